/*
 * play_sdl IN.xm [PASSES]
 *
 * Plays an XM module through SDL2's audio callback with libkestrune-xm, for
 * ever (PASSES 0, the default) or PASSES times through the song, printing where
 * it is once a second. Ctrl-C stops it.
 */
#define _POSIX_C_SOURCE 200809L /* sigaction */
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <kestrune_xm.h>

#define NAME_SIZE 64

static const char* program = "play_sdl";

typedef struct Player {
    KestruneXm* xm;
    SDL_atomic_t ended; /* set by the audio callback once the passes are over */
} Player;

static volatile sig_atomic_t quit_signal = 0;

static void on_quit_signal(int number)
{
    quit_signal = number;
}

/* With sigaction the handler stays: plain C signal() may reset it to the default
   on the first signal, and a second Ctrl-C would then kill the process mid-way. */
static void catch_quit_signals(void)
{
#ifdef _WIN32
    signal(SIGINT, on_quit_signal);
    signal(SIGTERM, on_quit_signal);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
#endif
}

/* Runs on SDL's audio thread: rendering takes no lock and allocates nothing. */
static void fill_audio(void* userdata, Uint8* stream, int length)
{
    Player* player = userdata;
    int16_t* samples = (int16_t*)stream;
    const size_t frames = (size_t)length / 4;
    const size_t got = kestrune_xm_render_int16(player->xm, samples, frames);
    if (got < frames) {
        memset(samples + 2 * got, 0, (frames - got) * 4);
        SDL_AtomicSet(&player->ended, 1);
    }
}

static int fail(const char* what, const char* why)
{
    fprintf(stderr, "%s: %s: %s\n", program, what, why);
    return 1;
}

/* The whole file in a new buffer, or NULL after reporting why not. */
static unsigned char* read_file(const char* path, size_t* size)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        fail(path, strerror(errno));
        return NULL;
    }
    size_t capacity = 1 << 16, used = 0;
    unsigned char* data = malloc(capacity);
    while (data) {
        used += fread(data + used, 1, capacity - used, file);
        if (used < capacity)
            break;
        unsigned char* grown = realloc(data, capacity * 2);
        if (!grown)
            free(data);
        data = grown;
        capacity *= 2;
    }
    const int error = ferror(file) ? errno : 0;
    fclose(file);
    if (!data) {
        fail(path, "out of memory");
    } else if (error) {
        free(data);
        data = NULL;
        fail(path, strerror(error));
    }
    *size = used;
    return data;
}

/* The song's name with control bytes shown as '?', trailing spaces dropped. */
static void printable_name(const char* stored, char name[NAME_SIZE])
{
    size_t length = 0;
    for (; stored[length] != '\0' && length < NAME_SIZE - 1; ++length) {
        const unsigned char byte = (unsigned char)stored[length];
        name[length] = byte < 32 || byte == 127 ? '?' : (char)byte;
    }
    while (length > 0 && name[length - 1] == ' ')
        --length;
    name[length] = '\0';
}

static void print_position(SDL_AudioDeviceID device, const Player* player, const char* name,
                           int32_t order_count)
{
    KestruneXmPosition at;
    /* The callback changes the position while it renders. */
    SDL_LockAudioDevice(device);
    kestrune_xm_get_position(player->xm, &at);
    SDL_UnlockAudioDevice(device);
    const long seconds = (long)(at.frame / kestrune_xm_mix_rate(player->xm));
    printf("\"%s\"  order %3d/%d  pattern %3d  row %2d  %ld:%02ld\n", name, (int)at.order,
           (int)order_count, (int)at.pattern, (int)at.row, seconds / 60, seconds % 60);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s IN.xm [PASSES]\n"
                        "Plays IN.xm PASSES times through (default 0: for ever; Ctrl-C stops).\n"
                        "libkestrune-xm %s.\n",
                program, kestrune_xm_version());
        return 2;
    }
    const char* path = argv[1];
    long passes = 0;
    if (argc == 3) {
        char* end = NULL;
        passes = strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || passes < 0 || passes > 1000) {
            fail(argv[2], "PASSES must be a whole number from 0 to 1000");
            return 2;
        }
    }

    size_t size = 0;
    unsigned char* data = read_file(path, &size);
    if (!data)
        return 1;
    /* SDL would turn Ctrl-C into an event nobody reads here. */
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        free(data);
        return fail("SDL audio", SDL_GetError());
    }

    /* The device picks its own rate and the song is mixed at that rate: no resampling.
       It opens paused, so the callback runs only once the song is loaded. */
    Player player = {NULL, {0}};
    SDL_AudioSpec wanted, got;
    SDL_zero(wanted);
    wanted.freq = 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 2048;
    wanted.callback = fill_audio;
    wanted.userdata = &player;
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(NULL, 0, &wanted, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        fail("audio device", SDL_GetError());
        free(data);
        SDL_Quit();
        return 1;
    }

    char reason[KESTRUNE_XM_REASON_SIZE];
    player.xm = kestrune_xm_load(data, size, got.freq, reason, sizeof reason);
    free(data);
    if (!player.xm) {
        fail(path, reason);
        SDL_CloseAudioDevice(device);
        SDL_Quit();
        return 1;
    }
    if (kestrune_xm_set_passes(player.xm, (int32_t)passes) < 0 && passes > 0)
        fprintf(stderr, "%s: %s: no end found; playing until Ctrl-C\n", program, path);

    char name[NAME_SIZE];
    printable_name(kestrune_xm_song_name(player.xm), name);
    KestruneXmModuleInfo info;
    kestrune_xm_get_module_info(player.xm, &info);
    printf("playing \"%s\" at %d Hz; Ctrl-C stops\n", name, got.freq);

    catch_quit_signals();
    SDL_PauseAudioDevice(device, 0);
    Uint32 next_status = SDL_GetTicks();
    while (!quit_signal && !SDL_AtomicGet(&player.ended)) {
        if (SDL_TICKS_PASSED(SDL_GetTicks(), next_status)) {
            print_position(device, &player, name, info.order_count);
            next_status += 1000;
        }
        SDL_Delay(20);
    }
    if (!quit_signal) {
        /* The last blocks rendered are still on their way to the speaker. */
        SDL_Delay(2 * 1000u * got.samples / (Uint32)got.freq);
        printf("end of the song\n");
    } else {
        print_position(device, &player, name, info.order_count);
    }

    SDL_CloseAudioDevice(device); /* the callback has stopped once this returns */
    kestrune_xm_free(player.xm);
    SDL_Quit();
    return 0;
}
