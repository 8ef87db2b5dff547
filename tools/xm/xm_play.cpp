// kestrune-xm play: the module on the audio device through the show's own
// output ring, with a one-line status of what is heard right now.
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
#include "tools/xm/file_callbacks_stdio.h"
#include "tools/xm/xm_tool.h"

namespace {

std::atomic<int> quit_signal{0};  // written by the signal handler, read by the status loop

void on_quit_signal(int number) { quit_signal.store(number); }

// Where each tick began in the mixed output, so the status can show the tick
// the device plays now rather than the one mixed two seconds ahead. Written by
// the mixing thread in the tick callback, read by the status loop; every field
// is atomic, so a reader racing a wrap-around sees stale values, never torn ones.
struct TickMark {
    std::atomic<int64_t> start_sample;
    std::atomic<int32_t> order;
    std::atomic<int32_t> pattern;
    std::atomic<int32_t> row;
};
constexpr int32_t tick_mark_count = 1024;  // about 20 s of ticks, far more than the ring holds
TickMark tick_marks[tick_mark_count];
std::atomic<int64_t> tick_marks_written{0};  // written by the mixing thread only
int64_t mixed_samples = 0;                     // mixing thread only

void play_tick_and_mark(Song* song)
{
    play_tick(song);
    const int64_t index = tick_marks_written.load(std::memory_order_relaxed);
    TickMark& mark = tick_marks[index % tick_mark_count];
    mark.start_sample.store(mixed_samples, std::memory_order_relaxed);
    mark.order.store(song->order, std::memory_order_relaxed);
    mark.pattern.store(song->order >= 0 && song->order < 256 ? song->orders[song->order] : 0,
                       std::memory_order_relaxed);
    mark.row.store(song->row, std::memory_order_relaxed);
    tick_marks_written.store(index + 1, std::memory_order_release);
    // The block mixing plays samples_per_tick samples for this tick.
    mixed_samples += song->samples_per_tick > 0 ? song->samples_per_tick : 0;
}

// The last tick that had begun by `played` samples: found by walking back from
// the newest mark.
bool find_heard_tick(int64_t played, int32_t* order, int32_t* pattern, int32_t* row)
{
    const int64_t written = tick_marks_written.load(std::memory_order_acquire);
    const int64_t oldest = written > tick_mark_count ? written - tick_mark_count : 0;
    for (int64_t i = written - 1; i >= oldest; --i) {
        const TickMark& mark = tick_marks[i % tick_mark_count];
        if (mark.start_sample.load(std::memory_order_relaxed) <= played) {
            *order = mark.order.load(std::memory_order_relaxed);
            *pattern = mark.pattern.load(std::memory_order_relaxed);
            *row = mark.row.load(std::memory_order_relaxed);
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
    struct sigaction action{};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a signal ends the wait in poll at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Waits up to 100 ms for a key; true when it was q. Clears *input_open at end of input.
bool wait_for_quit_key(bool* input_open)
{
    if (!*input_open) {
        poll(nullptr, 0, 100);
        return false;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 100) <= 0)
        return false;
    char key = 0;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got <= 0) {
        if (got == 0 || !(input.revents & POLLIN))
            *input_open = false;
        return false;
    }
    return key == 'q' || key == 'Q';
}

void print_status(const Song* song)
{
    const int64_t played_bytes = static_cast<int64_t>(wave_get_position(output_ring.wave_device));
    const int64_t played = played_bytes / 4;
    int32_t order = 0, pattern = 0, row = 0;
    if (!find_heard_tick(played, &order, &pattern, &row))
        return;
    const int64_t seconds = played / mix_rate;
    std::printf("\rorder %3d/%-3d  pattern %3d  row %2d  %3lld:%02lld ", order, song->song_length,
                pattern, row, static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
    std::fflush(stdout);
}

}  // namespace

int run_play(const std::string& path)
{
    if (!register_stdio_callbacks()) {
        std::fputs("kestrune-xm: cannot register the file callbacks\n", stderr);
        return 1;
    }
    Song* song = song_create(path.c_str(), nullptr);
    if (!song) {
        const char* why = *stdio_open_error() ? stdio_open_error() : last_load_error();
        std::fprintf(stderr, "kestrune-xm: cannot load %s: %s\n", path.c_str(), why);
        return 1;
    }

    // Our handlers first; the audio backend then leaves SIGINT to us.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
    install_quit_handlers();
    song->tick_callback = play_tick_and_mark;
    if (!start_playback(song)) {
        stop_playback(song);
        song_free(song);
        std::fputs("kestrune-xm: no audio output device could be opened; nothing to play on\n",
                   stderr);
        return 1;
    }

    RawTerminal terminal;
    terminal.enter();
    std::printf("playing %s: q or Ctrl-C quits\n", path.c_str());
    bool input_open = true;
    while (quit_signal.load() == 0) {
        print_status(song);
        if (wait_for_quit_key(&input_open))
            break;
    }
    terminal.leave();
    std::printf("\n");

    stop_playback(song);
    song_free(song);
    return 0;
}
