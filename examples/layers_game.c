/*
 * layers_game IN.xm [LAYER_CHANNEL [INSTRUMENT]]
 *
 * The music of a small game: the module plays through SDL2's audio callback
 * with one channel (LAYER_CHANNEL, from 1; default the last) held back as a
 * layer the game brings in and out, a sound effect played with one of the
 * song's own instruments (INSTRUMENT, from 1; default 1), and the rows printed
 * as they are heard. Keys, one per line on standard input or typed:
 *   l  bring the layer in, or take it out again (a half-second fade)
 *   s  play the sound effect (C-5 of the instrument, over the music)
 *   q  quit (Ctrl-C and the end of input too)
 */
#define _POSIX_C_SOURCE 200809L /* poll, sigaction */
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <kestrune_xm.h>

static const char* program = "layers_game";

typedef struct Game {
    KestruneXm* xm;
    int32_t layer;
    float layer_volume; /* where the fade is; only the audio callback moves it */
    float layer_target; /* written under the device's lock */
} Game;

static volatile sig_atomic_t quit_signal = 0;

static void on_quit_signal(int number)
{
    quit_signal = number;
}

/* Runs on SDL's audio thread: the fade steps once per callback, and every call
   made here allocates nothing and takes no lock. */
static void fill_audio(void* userdata, Uint8* stream, int length)
{
    Game* game = userdata;
    const size_t frames = (size_t)length / 4;
    const float step = (float)frames / (0.5f * 44100.0f);
    const float before = game->layer_volume;
    if (game->layer_volume < game->layer_target)
        game->layer_volume = game->layer_volume + step < game->layer_target
                                 ? game->layer_volume + step : game->layer_target;
    else if (game->layer_volume > game->layer_target)
        game->layer_volume = game->layer_volume - step > game->layer_target
                                 ? game->layer_volume - step : game->layer_target;
    if (game->layer_volume != before)
        kestrune_xm_set_channel_volume(game->xm, game->layer, game->layer_volume);
    const size_t got = kestrune_xm_render_int16(game->xm, (int16_t*)stream, frames);
    memset(stream + 4 * got, 0, 4 * (frames - got));
}

static unsigned char* read_file(const char* path, size_t* size)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return NULL;
    unsigned char* bytes = NULL;
    size_t used = 0, room = 0;
    for (;;) {
        if (used == room) {
            room = room ? 2 * room : 65536;
            unsigned char* grown = realloc(bytes, room);
            if (!grown) {
                free(bytes);
                fclose(file);
                return NULL;
            }
            bytes = grown;
        }
        const size_t got = fread(bytes + used, 1, room - used, file);
        used += got;
        if (got == 0)
            break;
    }
    fclose(file);
    *size = used;
    return bytes;
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: %s IN.xm [LAYER_CHANNEL [INSTRUMENT]]\n", program);
        return 2;
    }
    size_t size = 0;
    unsigned char* bytes = read_file(argv[1], &size);
    if (!bytes) {
        fprintf(stderr, "%s: %s: cannot be read\n", program, argv[1]);
        return 1;
    }
    char reason[KESTRUNE_XM_REASON_SIZE];
    Game game = {0};
    game.xm = kestrune_xm_load(bytes, size, 44100, reason, sizeof reason);
    free(bytes);
    if (!game.xm) {
        fprintf(stderr, "%s: %s\n", program, reason);
        return 1;
    }
    KestruneXmModuleInfo info;
    kestrune_xm_get_module_info(game.xm, &info);
    game.layer = argc > 2 ? atoi(argv[2]) - 1 : info.channel_count - 1;
    const int32_t instrument = argc > 3 ? atoi(argv[3]) - 1 : 0;
    if (game.layer < 0 || game.layer >= info.channel_count || instrument < 0 ||
        instrument >= info.instrument_count) {
        fprintf(stderr, "%s: channel 1..%d and instrument 1..%d\n", program,
                (int)info.channel_count, (int)info.instrument_count);
        kestrune_xm_free(game.xm);
        return 2;
    }
    kestrune_xm_set_passes(game.xm, 0); /* a game's music plays on */
    /* The layer starts out: set before the first frame, so it is never heard. */
    kestrune_xm_set_channel_volume(game.xm, game.layer, 0.0f);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "%s: %s\n", program, SDL_GetError());
        kestrune_xm_free(game.xm);
        return 1;
    }
    SDL_AudioSpec wanted, got;
    memset(&wanted, 0, sizeof wanted);
    wanted.freq = 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = fill_audio;
    wanted.userdata = &game;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &wanted, &got, 0);
    if (device == 0) {
        fprintf(stderr, "%s: %s\n", program, SDL_GetError());
        SDL_Quit();
        kestrune_xm_free(game.xm);
        return 1;
    }
    printf("playing with channel %d as the layer: l brings it in and out, s plays "
           "instrument %d, q quits\n", (int)game.layer + 1, (int)instrument + 1);
    fflush(stdout);
    SDL_PauseAudioDevice(device, 0);

    /* Rows are printed once the device has played what was handed out before them. */
    KestruneXmEvent pending[256];
    size_t pending_count = 0;
    int64_t last_row_frame = -1;
    int input_open = 1;
    while (!quit_signal) {
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        char key = 0;
        if (input_open && poll(&input, 1, 20) > 0) {
            char line[64];
            const ssize_t n = read(STDIN_FILENO, line, sizeof line);
            if (n <= 0)
                input_open = 0;
            for (ssize_t i = 0; i < n; ++i)
                if (line[i] == 'l' || line[i] == 's' || line[i] == 'q')
                    key = line[i];
        } else if (!input_open) {
            SDL_Delay(20);
        }
        if (key == 'q')
            break;

        KestruneXmPosition at;
        SDL_LockAudioDevice(device);
        if (key == 'l') {
            game.layer_target = game.layer_target > 0.5f ? 0.0f : 1.0f;
            printf("layer %s\n", game.layer_target > 0.5f ? "in" : "out");
        } else if (key == 's') {
            const int32_t sound = kestrune_xm_play_sound(game.xm, instrument, 60, 1.0f, 0.5f);
            printf("sound %d\n", (int)sound);
        }
        kestrune_xm_get_position(game.xm, &at);
        KestruneXmEvent events[64];
        size_t n;
        while ((n = kestrune_xm_read_events(game.xm, events, 64)) > 0)
            for (size_t i = 0; i < n; ++i)
                /* A control change queues the rows not yet heard again. */
                if (events[i].type == KESTRUNE_XM_EVENT_ROW && pending_count < 256 &&
                    events[i].frame > last_row_frame) {
                    pending[pending_count++] = events[i];
                    last_row_frame = events[i].frame;
                }
        SDL_UnlockAudioDevice(device);

        const int64_t heard = at.frame - got.samples;
        size_t done = 0;
        while (done < pending_count && pending[done].frame <= heard) {
            printf("row %02d:%02d at %.3f s\n", (int)pending[done].order, (int)pending[done].row,
                   (double)pending[done].frame / 44100.0);
            ++done;
        }
        memmove(pending, pending + done, (pending_count - done) * sizeof pending[0]);
        pending_count -= done;
        fflush(stdout);
    }
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    kestrune_xm_free(game.xm);
    return 0;
}
