// kestrune-xm play: the module on the audio device through the show's own
// output ring, with a one-line status of what is heard right now. Pausing and
// changing order stop playback and start it again: the mixing thread takes no
// requests while it runs, and the ring already holds the next two seconds.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/output_ring.h"
#include "module/xm_loader.h"
#include "platform/wave_out.h"
#include "player/player.h"
#include "tools/xm/module_names.h"
#include "tools/xm/song_length.h"
#include "tools/xm/xm_tool.h"

namespace {

std::atomic<int> quit_signal{0};  // written by the signal handler, read by the status loop

void on_quit_signal(int number)
{
    quit_signal.store(number);
}

// Where each tick began in the mixed output, so the status can show the tick
// the device plays now rather than the one mixed two seconds ahead. Written by
// the mixing thread in the tick callback, read by the status loop; every field
// is atomic, so a reader racing a wrap-around sees stale values, never torn ones.
struct TickMark {
    std::atomic<int64_t> start_sample;  // in the output since playback started
    std::atomic<int64_t> song_sample;   // in the song, counted from its start
    std::atomic<int32_t> order;
    std::atomic<int32_t> pattern;
    std::atomic<int32_t> row;
};
constexpr int32_t tick_mark_count = 1024;  // about 20 s of ticks, far more than the ring holds
TickMark tick_marks[tick_mark_count];
std::atomic<int64_t> tick_marks_written{0};  // written by the mixing thread only
int64_t mixed_samples = 0;                   // mixing thread only
int64_t song_samples = 0;                    // mixing thread only: song time of the next tick

// Everything a tick starts from, kept for the ticks still in the ring, so a pause
// can resume at the tick that was heard. Written by the tick callback; read by the
// status loop only once stop_playback has joined the mixing thread. Sample
// finetunes changed by a later row are not undone: they are few and rarely change.
struct TickState {
    Song song;
    Channel channels[channel_table_size];
    Voice voices[mixed_voice_count];  // the voice update drives no others
    int64_t song_sample;
};
// The ring holds at most 205 ticks (the fastest tempo); this keeps all of them.
constexpr int32_t tick_state_count = 256;
TickState tick_states[tick_state_count];

// How the next playback start begins: set by the status loop while nothing plays,
// taken by the first tick of the start's pre-fill, which runs on the status loop's
// own thread before the mixing thread exists.
enum class StartKind { play_start, resume, jump };
struct PendingStart {
    StartKind kind = StartKind::play_start;
    TickState resume_state;
    int32_t order = 0;  // for jump
    OrderEntry entry{};
    int64_t song_sample = 0;  // for jump: the song time shown from there on
};
PendingStart pending_start;

void save_tick_state(const Song* song, int64_t index)
{
    TickState& state = tick_states[index % tick_state_count];
    state.song = *song;
    for (int c = 0; c < channel_table_size; ++c)
        state.channels[c] = channels[c];
    for (int v = 0; v < mixed_voice_count; ++v)
        state.voices[v] = voices[v];
    state.song_sample = song_samples;
}

void restore_tick_state(Song* song, const TickState& state)
{
    *song = state.song;
    for (int c = 0; c < channel_table_size; ++c)
        channels[c] = state.channels[c];
    for (int v = 0; v < mixed_voice_count; ++v)
        voices[v] = state.voices[v];
    song_samples = state.song_sample;
}

// Starts the song at an order as the walk first reached it: row, speed, tempo and
// global volume as they were then; the channels start silent.
void enter_order(Song* song, int32_t order, const OrderEntry& entry, int64_t song_sample)
{
    song->next_order = order;
    song->next_row = entry.reached ? entry.row : 0;
    if (entry.reached) {
        song->speed = entry.speed;
        set_bpm(song, entry.bpm);
        song->global_volume = entry.global_volume;
    }
    song_samples = song_sample;
}

void play_tick_and_mark(Song* song)
{
    if (pending_start.kind != StartKind::play_start) {
        if (pending_start.kind == StartKind::resume)
            restore_tick_state(song, pending_start.resume_state);
        else
            enter_order(song, pending_start.order, pending_start.entry, pending_start.song_sample);
        pending_start.kind = StartKind::play_start;
    }

    const int64_t index = tick_marks_written.load(std::memory_order_relaxed);
    save_tick_state(song, index);
    play_tick(song);
    TickMark& mark = tick_marks[index % tick_mark_count];
    mark.start_sample.store(mixed_samples, std::memory_order_relaxed);
    mark.song_sample.store(song_samples, std::memory_order_relaxed);
    mark.order.store(song->order, std::memory_order_relaxed);
    mark.pattern.store(song->order >= 0 && song->order < 256 ? song->orders[song->order] : 0,
                       std::memory_order_relaxed);
    mark.row.store(song->row, std::memory_order_relaxed);
    tick_marks_written.store(index + 1, std::memory_order_release);
    // The block mixing plays samples_per_tick samples for this tick.
    const int64_t tick_samples = song->samples_per_tick > 0 ? song->samples_per_tick : 0;
    mixed_samples += tick_samples;
    song_samples += tick_samples;
}

struct HeardTick {
    int64_t index;
    int64_t song_sample;  // the song time heard now, inside that tick
    int32_t order, pattern, row;
};

// The last tick that had begun by `played` samples: found by walking back from
// the newest mark.
bool find_heard_tick(int64_t played, HeardTick* heard)
{
    const int64_t written = tick_marks_written.load(std::memory_order_acquire);
    const int64_t oldest = written > tick_mark_count ? written - tick_mark_count : 0;
    for (int64_t i = written - 1; i >= oldest; --i) {
        const TickMark& mark = tick_marks[i % tick_mark_count];
        const int64_t start = mark.start_sample.load(std::memory_order_relaxed);
        if (start <= played) {
            *heard = HeardTick{i, mark.song_sample.load(std::memory_order_relaxed) + played - start,
                               mark.order.load(std::memory_order_relaxed),
                               mark.pattern.load(std::memory_order_relaxed),
                               mark.row.load(std::memory_order_relaxed)};
            return true;
        }
    }
    return false;
}

// Keys arrive one by one without echo while playing; Ctrl-C still raises SIGINT.
struct RawTerminal {
    bool active = false;
    termios saved{};

    void enter()
    {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
            return;
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    void leave()
    {
        if (active)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        active = false;
    }
};

void install_quit_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a signal ends the wait in poll at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

enum class Key { none, quit, pause, previous_order, next_order };

// Reads the keys that have arrived; arrows come as ESC [ C or ESC O C (right) and
// D (left), possibly with modifiers (ESC [ 1 ; 5 C), possibly split across reads.
struct KeyReader {
    bool input_open = true;
    int escape_state = 0;  // 0 plain, 1 after ESC, 2 inside the sequence

    Key decode(unsigned char byte)
    {
        if (escape_state == 1) {
            escape_state = (byte == '[' || byte == 'O') ? 2 : 0;
            if (escape_state == 2)
                return Key::none;
        } else if (escape_state == 2) {
            if ((byte >= '0' && byte <= '9') || byte == ';')
                return Key::none;
            escape_state = 0;
            return byte == 'C' ? Key::next_order : byte == 'D' ? Key::previous_order : Key::none;
        }
        if (byte == 0x1B) {
            escape_state = 1;
            return Key::none;
        }
        if (byte == 'q' || byte == 'Q')
            return Key::quit;
        if (byte == ' ')
            return Key::pause;
        return Key::none;
    }

    // Waits up to 100 ms for input; the first key of what arrived that does something.
    Key wait()
    {
        if (!input_open) {
            poll(nullptr, 0, 100);
            return Key::none;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 100) <= 0)
            return Key::none;
        unsigned char bytes[32];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
            if (got == 0 || !(input.revents & POLLIN))
                input_open = false;
            return Key::none;
        }
        Key found = Key::none;
        for (ssize_t i = 0; i < got; ++i) {
            const Key key = decode(bytes[i]);
            if (found == Key::none || key == Key::quit)
                found = key;
        }
        return found;
    }
};

struct PlayView {
    std::string name;   // printable UTF-8
    char duration[32];  // one pass, or "?" when the walk found no end
};

void print_status(const PlayView& view, const Song* song, int32_t order, int32_t pattern,
                  int32_t row, int64_t song_sample, bool paused)
{
    const int64_t seconds = song_sample / mix_rate;
    std::printf("\r%s  order %3d/%-3d  pattern %3d  row %2d  %3lld:%02lld / %s %s",
                view.name.c_str(), order, song->song_length, pattern, row,
                static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60),
                view.duration, paused ? "paused" : "      ");
    std::fflush(stdout);
}

int32_t pattern_at(const Song* song, int32_t order)
{
    return order >= 0 && order < 256 ? song->orders[order] : 0;
}

void forget_tick_marks()
{
    tick_marks_written.store(0, std::memory_order_relaxed);
    mixed_samples = 0;
}

}  // namespace

int run_play(const std::string& path)
{
    Song* song = load_song_or_report(path);
    if (!song)
        return 1;
    SongLength length;
    if (!measure_song_file(path, 1, walk_limit_samples, &length)) {
        song_free(song);
        return 1;
    }
    PlayView view;
    // Built by appending: GCC 12 at -O3 misreads "\"" + name as overlapping copies.
    view.name = latin1_to_utf8(read_module_names(path, *song).song, true);
    view.name.insert(view.name.begin(), '"');
    view.name.push_back('"');
    if (length.found) {
        const int64_t seconds = (length.samples + mix_rate / 2) / mix_rate;
        std::snprintf(view.duration, sizeof view.duration, "%lld:%02lld",
                      static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(view.duration, sizeof view.duration, "?");
    }

    // Our handlers first; the audio backend then leaves SIGINT to us.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
    install_quit_handlers();
    song->tick_callback = play_tick_and_mark;
    const char* no_device = "no audio output device could be opened; nothing to play on";
    if (!start_playback(song)) {
        stop_playback(song);
        song_free(song);
        return report_failure(path, no_device);
    }

    RawTerminal terminal;
    terminal.enter();
    std::printf("playing %s: space pauses, left/right arrows change order, q or Ctrl-C quits\n",
                path.c_str());
    KeyReader keys;
    bool paused = false;
    HeardTick heard{};
    int status = 0;
    while (quit_signal.load() == 0) {
        if (!paused) {
            const int64_t played =
                static_cast<int64_t>(wave_get_position(output_ring.wave_device)) / 4;
            if (find_heard_tick(played, &heard))
                print_status(view, song, heard.order, heard.pattern, heard.row, heard.song_sample,
                             false);
        }
        const Key key = keys.wait();
        if (key == Key::quit)
            break;
        if (key == Key::none)
            continue;
        if (!paused) {
            // Whatever the key, the sound stops first; a pause resumes at the tick heard.
            const int64_t played =
                static_cast<int64_t>(wave_get_position(output_ring.wave_device)) / 4;
            const bool found = find_heard_tick(played, &heard);
            stop_playback(song);
            const int64_t written = tick_marks_written.load(std::memory_order_relaxed);
            if (found && heard.index >= written - tick_state_count) {
                pending_start.kind = StartKind::resume;
                pending_start.resume_state = tick_states[heard.index % tick_state_count];
            } else {
                pending_start.kind = StartKind::jump;
                pending_start.order = heard.order;
                pending_start.entry = length.orders[heard.order & 255];
                pending_start.song_sample = heard.song_sample;
            }
        }
        if (key == Key::previous_order || key == Key::next_order) {
            int32_t order = heard.order + (key == Key::next_order ? 1 : -1);
            if (order < 0)
                order = 0;
            if (order >= song->song_length)
                order = song->song_length - 1;
            pending_start.kind = StartKind::jump;
            pending_start.order = order;
            pending_start.entry = length.orders[order & 255];
            heard.order = order;
            heard.pattern = pattern_at(song, order);
            heard.row = pending_start.entry.reached ? pending_start.entry.row : 0;
            if (pending_start.entry.reached)
                heard.song_sample = pending_start.entry.start_sample;
            pending_start.song_sample = heard.song_sample;
        }
        paused = key == Key::pause ? !paused : paused;
        if (paused) {
            print_status(view, song, heard.order, heard.pattern, heard.row, heard.song_sample,
                         true);
            continue;
        }
        forget_tick_marks();
        if (!start_playback(song)) {
            std::printf("\n");
            report_failure(path, no_device);
            status = 1;
            break;
        }
    }
    terminal.leave();
    std::printf("\n");

    stop_playback(song);
    song_free(song);
    return status;
}
