/*
 * float_render IN.xm OUT.f32 SECONDS [--start SECONDS] [--mute CHANNEL]...
 *              [--events EVENTS.txt]
 *
 * The library's float output of SECONDS of a module at 44,100 Hz, as raw
 * interleaved float32 (native order, left first): from the start, or from song
 * time --start (a seek), with the channels --mute names (from 1) silenced.
 * --events writes the sync events of the frames rendered, one a line:
 * frame type order row channel instrument note. What the web package's
 * renders, its worklet player and its events are held to.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrune_xm.h"

static int usage(void)
{
    fprintf(stderr, "usage: float_render IN.xm OUT.f32 SECONDS [--start SECONDS] "
                    "[--mute CHANNEL]... [--events EVENTS.txt]\n");
    return 2;
}

int main(int argc, char** argv)
{
    if (argc < 4 || (argc - 4) % 2 != 0)
        return usage();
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
    FILE* events = NULL;
    const char* start = NULL;
    for (int i = 4; i < argc; i += 2) {
        if (strcmp(argv[i], "--start") == 0) {
            start = argv[i + 1];
        } else if (strcmp(argv[i], "--mute") == 0) {
            if (!kestrune_xm_set_channel_volume(xm, atoi(argv[i + 1]) - 1, 0.0f)) {
                fprintf(stderr, "no channel %s\n", argv[i + 1]);
                return 1;
            }
        } else if (strcmp(argv[i], "--events") == 0) {
            events = fopen(argv[i + 1], "w");
            if (!events) {
                perror(argv[i + 1]);
                return 1;
            }
        } else {
            return usage();
        }
    }
    // After the mutes, as kestrune-xm render does: a mute after the seek would
    // be heard fading out.
    if (start && !kestrune_xm_seek_frame(xm, (int64_t)(atof(start) * 44100 + 0.5))) {
        fprintf(stderr, "cannot seek to %s s\n", start);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    size_t left = (size_t)(atof(argv[3]) * 44100 + 0.5);
    KestruneXmPosition position;
    kestrune_xm_get_position(xm, &position);
    // Events are queued a little ahead of the frames handed out; those past
    // the last frame rendered are not heard.
    const int64_t last = position.frame + (int64_t)left;
    static float chunk[2 * 4096];
    static KestruneXmEvent queued[64];
    while (left > 0) {
        size_t frames = kestrune_xm_render_float(xm, chunk, left < 4096 ? left : 4096);
        fwrite(chunk, sizeof(float), 2 * frames, out);
        left -= frames;
        size_t count;
        while (events && (count = kestrune_xm_read_events(xm, queued, 64)) > 0)
            for (size_t i = 0; i < count; ++i)
                if (queued[i].frame < last)
                    fprintf(events, "%lld %d %d %d %d %d %d\n", (long long)queued[i].frame,
                            queued[i].type, queued[i].order, queued[i].row, queued[i].channel,
                            queued[i].instrument, queued[i].note);
    }
    fclose(out);
    if (events)
        fclose(events);
    kestrune_xm_free(xm);
    return 0;
}
