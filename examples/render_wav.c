/*
 * render_wav IN.xm OUT.wav [PASSES]
 *
 * Renders an XM module to a 16-bit stereo 44,100 Hz WAV through libkestrune-xm:
 * PASSES times through the song (default 1), then a plain stop. The bytes are
 * the same as `kestrune-xm render IN.xm -o OUT.wav --loops PASSES` writes.
 */
#define _POSIX_C_SOURCE 200809L /* fileno and fstat, to remove only a regular file */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <kestrune_xm.h>

#define MIX_RATE 44100
#define BYTES_PER_FRAME 4
#define HEADER_BYTES 44
#define FRAMES_PER_CHUNK 8192
/* A WAV counts its bytes in 32 bits. */
#define LONGEST_FRAMES ((4294967295u - HEADER_BYTES) / BYTES_PER_FRAME)
/*
 * A song whose end the library cannot find plays on for ever; like kestrune-xm
 * render, one pass of it is taken as ten minutes. More passes of it have no
 * meaning and are refused.
 */
#define ENDLESS_SECONDS (10 * 60)

static const char* program = "render_wav";

static int fail(const char* what, const char* why)
{
    fprintf(stderr, "%s: %s: %s\n", program, what, why);
    return 0;
}

/* The whole file in a new buffer; 0 after reporting why not. */
static int read_file(const char* path, unsigned char** data, size_t* size)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return fail(path, strerror(errno));
    size_t capacity = 1 << 16, used = 0;
    unsigned char* bytes = malloc(capacity);
    for (;;) {
        if (!bytes)
            break;
        used += fread(bytes + used, 1, capacity - used, file);
        if (used < capacity)
            break;
        unsigned char* grown = realloc(bytes, capacity * 2);
        if (!grown) {
            free(bytes);
            bytes = NULL;
            break;
        }
        bytes = grown;
        capacity *= 2;
    }
    const int error = ferror(file) ? errno : 0;
    fclose(file);
    if (!bytes)
        return fail(path, "out of memory");
    if (error) {
        free(bytes);
        return fail(path, strerror(error));
    }
    *data = bytes;
    *size = used;
    return 1;
}

static void put_u16(unsigned char* at, uint32_t value)
{
    at[0] = (unsigned char)(value & 0xFF);
    at[1] = (unsigned char)(value >> 8 & 0xFF);
}

static void put_u32(unsigned char* at, uint32_t value)
{
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

static void make_header(unsigned char header[HEADER_BYTES], uint32_t data_bytes)
{
    memcpy(header, "RIFF", 4);
    put_u32(header + 4, 36 + data_bytes);
    memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    put_u16(header + 20, 1); /* PCM */
    put_u16(header + 22, 2);
    put_u32(header + 24, MIX_RATE);
    put_u32(header + 28, MIX_RATE * BYTES_PER_FRAME);
    put_u16(header + 32, BYTES_PER_FRAME);
    put_u16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes);
}

/* Frames to render, with the handle set to stop there; 0 after reporting why not. */
static uint32_t find_length(KestruneXm* xm, const char* path, int32_t passes)
{
    const int64_t end = kestrune_xm_set_passes(xm, passes);
    if (end < 0) {
        if (passes > 1) {
            fail(path, "no end found, so passes cannot be counted");
            return 0;
        }
        fprintf(stderr, "%s: %s: no end found; rendering %d s\n", program, path, ENDLESS_SECONDS);
        return (uint32_t)ENDLESS_SECONDS * MIX_RATE;
    }
    if (end == 0 || end > (int64_t)LONGEST_FRAMES) {
        fail(path, "the passes last longer than a WAV file holds");
        return 0;
    }
    return (uint32_t)end;
}

/* Writes the WAV; 0 with errno set (or 0 when the library stopped early). */
static int write_wav(KestruneXm* xm, FILE* file, uint32_t total_frames)
{
    static int16_t pcm[2 * FRAMES_PER_CHUNK];
    static unsigned char bytes[BYTES_PER_FRAME * FRAMES_PER_CHUNK];
    unsigned char header[HEADER_BYTES];
    make_header(header, total_frames * BYTES_PER_FRAME);
    if (fwrite(header, 1, sizeof header, file) != sizeof header)
        return 0;
    uint32_t done = 0;
    while (done < total_frames) {
        const uint32_t left = total_frames - done;
        const size_t wanted = left < FRAMES_PER_CHUNK ? left : FRAMES_PER_CHUNK;
        const size_t got = kestrune_xm_render_int16(xm, pcm, wanted);
        if (got != wanted) {
            errno = 0;
            return 0;
        }
        /* A WAV is little-endian whatever the host is. */
        for (size_t i = 0; i < 2 * wanted; ++i)
            put_u16(bytes + 2 * i, (uint16_t)pcm[i]);
        if (fwrite(bytes, BYTES_PER_FRAME, wanted, file) != wanted)
            return 0;
        done += (uint32_t)wanted;
    }
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s IN.xm OUT.wav [PASSES]\n"
                        "Renders IN.xm PASSES times through (1..1000, default 1) to a 16-bit\n"
                        "stereo %d Hz WAV. libkestrune-xm %s.\n",
                program, MIX_RATE, kestrune_xm_version());
        return 2;
    }
    const char* in_path = argv[1];
    const char* out_path = argv[2];
    long passes = 1;
    if (argc == 4) {
        char* end = NULL;
        errno = 0;
        passes = strtol(argv[3], &end, 10);
        if (errno || end == argv[3] || *end != '\0' || passes < 1 || passes > 1000) {
            fail(argv[3], "PASSES must be a whole number from 1 to 1000");
            return 2;
        }
    }

    unsigned char* data = NULL;
    size_t size = 0;
    if (!read_file(in_path, &data, &size))
        return 1;
    char reason[KESTRUNE_XM_REASON_SIZE];
    KestruneXm* xm = kestrune_xm_load(data, size, MIX_RATE, reason, sizeof reason);
    free(data); /* the handle keeps its own copy */
    if (!xm) {
        fail(in_path, reason);
        return 1;
    }
    const uint32_t total_frames = find_length(xm, in_path, (int32_t)passes);
    if (total_frames == 0) {
        kestrune_xm_free(xm);
        return 1;
    }

    FILE* file = fopen(out_path, "wb");
    if (!file) {
        fail(out_path, strerror(errno));
        kestrune_xm_free(xm);
        return 1;
    }
    struct stat status;
    const int regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    int written = write_wav(xm, file, total_frames);
    int error = written ? 0 : errno;
    kestrune_xm_free(xm);
    if (fclose(file) != 0 && written) {
        written = 0;
        error = errno;
    }
    if (!written) {
        /* A cut-short WAV would look whole to a player, so none is left behind;
           a device or a pipe given as OUT.wav is not ours to remove. */
        if (regular)
            remove(out_path);
        fail(out_path, error ? strerror(error) : "the library stopped before the end");
        return 1;
    }
    return 0;
}
