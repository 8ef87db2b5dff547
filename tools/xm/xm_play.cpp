// kestrune-xm play: the module on the audio device, with a one-line status of
// where the song is. The device's callback renders straight from the library;
// the status loop takes the device's lock for the few calls it makes between.
#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "tools/xm/module_names.h"
#include "tools/xm/xm_tool.h"

namespace {

std::atomic<int> quit_signal{0};  // written by the signal handler, read by the status loop

void on_quit_signal(int number)
{
    quit_signal.store(number);
}

// Runs on the audio thread: render, and silence once the song has ended.
void fill_audio(void* userdata, Uint8* stream, int length)
{
    auto* xm = static_cast<KestruneXm*>(userdata);
    const size_t frames = static_cast<size_t>(length) / 4;
    auto* samples = reinterpret_cast<int16_t*>(stream);
    const size_t got = kestrune_xm_render_int16(xm, samples, frames);
    std::memset(samples + 2 * got, 0, (frames - got) * 4);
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

enum class Key {
    none, quit, pause, previous_order, next_order, back, forward,
    mute_1, mute_2, mute_3, mute_4, mute_5, mute_6, mute_7, mute_8, mute_9, mute_10
};

// Reads the keys that have arrived; arrows come as ESC [ C or ESC O C (right),
// D (left), A (up) and B (down), possibly with modifiers (ESC [ 1 ; 5 C),
// possibly split across reads.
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
            switch (byte) {
            case 'C': return Key::forward;
            case 'D': return Key::back;
            case 'A': return Key::next_order;
            case 'B': return Key::previous_order;
            default: return Key::none;
            }
        }
        if (byte == 0x1B) {
            escape_state = 1;
            return Key::none;
        }
        if (byte == 'q' || byte == 'Q')
            return Key::quit;
        if (byte == ' ')
            return Key::pause;
        if (byte >= '1' && byte <= '9')
            return static_cast<Key>(static_cast<int>(Key::mute_1) + (byte - '1'));
        if (byte == '0')
            return Key::mute_10;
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
    int32_t order_count;
    int32_t channel_count;
    int32_t latency = 0;  // frames the device holds before they are heard
};

// What the status line shows: the position handed out, the row heard (from
// the row events, the device's buffer later) and a meter per channel.
struct Heard {
    KestruneXmPosition at{};
    int32_t row = 0;
    std::deque<KestruneXmEvent> rows;  // row events not yet heard
    std::string meters;
    bool muted[10] = {};
};

void print_status(const PlayView& view, const Heard& heard, bool paused)
{
    const KestruneXmPosition& at = heard.at;
    const int64_t seconds = at.frame / tool_mix_rate;
    std::printf("\r%s  order %3d/%-3d  pattern %3d  row %2d  %3lld:%02lld / %s %s  heard %2d [%s]",
                view.name.c_str(), at.order, view.order_count, at.pattern, at.row,
                static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60),
                view.duration, paused ? "paused" : "      ", heard.row, heard.meters.c_str());
    std::fflush(stdout);
}

void look(SDL_AudioDeviceID device, KestruneXm* xm, const PlayView& view, Heard* heard)
{
    static const char levels[] = " .:-=+*#";
    KestruneXmEvent events[64];
    SDL_LockAudioDevice(device);
    kestrune_xm_get_position(xm, &heard->at);
    for (size_t n; (n = kestrune_xm_read_events(xm, events, 64)) > 0;)
        for (size_t i = 0; i < n; ++i)
            if (events[i].type == KESTRUNE_XM_EVENT_ROW)
                heard->rows.push_back(events[i]);
    heard->meters.clear();
    for (int32_t c = 0; c < view.channel_count && c < 16; ++c) {
        KestruneXmChannelState state;
        kestrune_xm_get_channel_state(xm, c, &state);
        const int level = static_cast<int>(std::min(1.0f, state.peak * 4.0f) * 7.0f + 0.5f);
        heard->meters.push_back(c < 10 && heard->muted[c] ? 'm' : levels[level]);
    }
    SDL_UnlockAudioDevice(device);
    const int64_t heard_frame = heard->at.frame - view.latency;
    while (!heard->rows.empty() && heard->rows.front().frame <= heard_frame) {
        heard->row = heard->rows.front().row;
        heard->rows.pop_front();
    }
}

PlayView make_view(const KestruneXm* xm)
{
    PlayView view;
    const char* stored = kestrune_xm_song_name(xm);
    // Built by appending: GCC 12 at -O3 misreads "\"" + name as overlapping copies.
    view.name = latin1_to_utf8(clean_name(stored, std::strlen(stored)), true);
    view.name.insert(view.name.begin(), '"');
    view.name.push_back('"');
    const int64_t pass = kestrune_xm_pass_frames(xm);
    if (pass >= 0) {
        const int64_t seconds = (pass + tool_mix_rate / 2) / tool_mix_rate;
        std::snprintf(view.duration, sizeof view.duration, "%lld:%02lld",
                      static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(view.duration, sizeof view.duration, "?");
    }
    KestruneXmModuleInfo info;
    kestrune_xm_get_module_info(xm, &info);
    view.order_count = info.order_count;
    view.channel_count = info.channel_count;
    return view;
}

// The audio device playing xm, started; 0 after reporting why there is none.
SDL_AudioDeviceID open_audio(const std::string& path, KestruneXm* xm, PlayView* view)
{
    const char* no_device = "no audio output device could be opened; nothing to play on";
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        report_failure(path, no_device);
        return 0;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = tool_mix_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 2048;
    wanted.callback = fill_audio;
    wanted.userdata = xm;
    // No changes allowed: the device converts whatever it plays natively.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        report_failure(path, no_device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    view->latency = wanted.samples;
    SDL_PauseAudioDevice(device, 0);
    return device;
}

}  // namespace

int run_play(const std::string& path)
{
    KestruneXm* xm = load_module_or_report(path);
    if (!xm)
        return 1;
    // Played until quit: the song goes on past its end as it would in the show.
    kestrune_xm_set_passes(xm, 0);
    PlayView view = make_view(xm);

    // Our handlers first; the audio backend then leaves SIGINT to us.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
    install_quit_handlers();
    const SDL_AudioDeviceID device = open_audio(path, xm, &view);
    if (device == 0) {
        kestrune_xm_free(xm);
        return 1;
    }

    RawTerminal terminal;
    terminal.enter();
    std::printf("playing %s: space pauses, left/right seek 10 s, up/down change order, "
                "1-9 and 0 mute channels, q or Ctrl-C quits\n",
                path.c_str());
    KeyReader keys;
    Heard heard;
    bool paused = false;
    while (quit_signal.load() == 0) {
        if (!paused) {
            look(device, xm, view, &heard);
            print_status(view, heard, false);
        }
        const Key key = keys.wait();
        if (key == Key::quit)
            break;
        if (key == Key::pause) {
            paused = !paused;
            SDL_PauseAudioDevice(device, paused ? 1 : 0);
        } else if (key == Key::previous_order || key == Key::next_order) {
            SDL_LockAudioDevice(device);
            KestruneXmPosition at;
            kestrune_xm_get_position(xm, &at);
            int32_t order = at.order + (key == Key::next_order ? 1 : -1);
            order = order < 0 ? 0 : (order >= view.order_count ? view.order_count - 1 : order);
            kestrune_xm_go_to_order(xm, order);
            SDL_UnlockAudioDevice(device);
            heard.rows.clear();
        } else if (key == Key::back || key == Key::forward) {
            SDL_LockAudioDevice(device);
            KestruneXmPosition at;
            kestrune_xm_get_position(xm, &at);
            const int64_t step = 10LL * tool_mix_rate;
            const int64_t to = key == Key::forward ? at.frame + step
                                                   : (at.frame > step ? at.frame - step : 0);
            kestrune_xm_seek_frame(xm, to);
            SDL_UnlockAudioDevice(device);
            heard.rows.clear();
        } else if (key >= Key::mute_1 && key <= Key::mute_10) {
            const int channel = static_cast<int>(key) - static_cast<int>(Key::mute_1);
            if (channel < view.channel_count) {
                heard.muted[channel] = !heard.muted[channel];
                SDL_LockAudioDevice(device);
                kestrune_xm_set_channel_volume(xm, channel, heard.muted[channel] ? 0.0f : 1.0f);
                SDL_UnlockAudioDevice(device);
            }
        }
        if (paused) {
            look(device, xm, view, &heard);
            print_status(view, heard, true);
        }
    }
    terminal.leave();
    std::printf("\n");

    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    kestrune_xm_free(xm);
    return 0;
}
