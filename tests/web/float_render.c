/*
 * float_render IN.xm OUT.f32 SECONDS
 *
 * The library's float output of the first SECONDS of a module at 44,100 Hz, as
 * raw interleaved float32 (native order, left first): what the web package's
 * float renders are held to.
 */
#include <stdio.h>
#include <stdlib.h>

#include "kestrune_xm.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: float_render IN.xm OUT.f32 SECONDS\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    static unsigned char data[1 << 24];
    size_t size = fread(data, 1, sizeof data, in);
    fclose(in);
    char reason[KESTRUNE_XM_REASON_SIZE];
    KestruneXm* xm = kestrune_xm_load(data, size, 44100, reason, sizeof reason);
    if (!xm) {
        fprintf(stderr, "%s: %s\n", argv[1], reason);
        return 1;
    }
    kestrune_xm_set_passes(xm, 0);
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    size_t left = (size_t)(atof(argv[3]) * 44100 + 0.5);
    static float chunk[2 * 4096];
    while (left > 0) {
        size_t frames = kestrune_xm_render_float(xm, chunk, left < 4096 ? left : 4096);
        fwrite(chunk, sizeof(float), 2 * frames, out);
        left -= frames;
    }
    fclose(out);
    kestrune_xm_free(xm);
    return 0;
}
