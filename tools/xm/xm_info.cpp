#include <cstdio>

#include "module/xm_loader.h"
#include "tools/xm/file_callbacks_stdio.h"
#include "tools/xm/xm_tool.h"

// One "key: value" per line, patterns and samples one line each, so that two
// runs can be compared with diff. Instruments and samples count from 1, as the
// pattern cells name them.
int run_info(const std::string& path)
{
    if (!register_stdio_callbacks()) {
        std::fprintf(stderr, "kestrune-xm: %s: file callbacks cannot be registered\n",
                     path.c_str());
        return 1;
    }
    Song* song = song_create(path.c_str(), nullptr);
    if (!song) {
        const char* reason = stdio_open_error()[0] ? stdio_open_error() : last_load_error();
        std::fprintf(stderr, "kestrune-xm: %s: %s\n", path.c_str(), reason);
        return 1;
    }

    std::printf("channel_count: %d\n", song->channel_count);
    std::printf("song_length: %d\n", song->song_length);
    std::printf("restart_position: %d\n", song->restart_position);
    std::printf("song_flags: %d\n", song->song_flags);
    std::printf("frequency_table: %s\n", (song->song_flags & 1) ? "linear" : "amiga");
    std::printf("default_speed: %d\n", song->default_speed);
    std::printf("default_bpm: %d\n", song->default_bpm);
    std::printf("orders:");
    for (int i = 0; i < song->song_length; ++i)
        std::printf(" %d", song->orders[i]);
    std::printf("\n");
    std::printf("pattern_count: %d\n", song->pattern_count);
    std::printf("pattern_slots: %d\n", song->pattern_slots);
    for (int i = 0; i < song->pattern_slots; ++i)
        std::printf("pattern %d: rows %d\n", i, song->patterns[i].row_count);
    std::printf("instrument_count: %d\n", song->instrument_count);
    for (int i = 0; i < song->instrument_count; ++i) {
        const Instrument& instrument = song->instruments[i];
        std::printf("instrument %d: samples %d\n", i + 1, instrument.sample_count);
        for (int j = 0; j < instrument.sample_count; ++j) {
            const Sample& sample = *instrument.samples[j];
            std::printf("sample %d.%d: length %u loop_start %u loop_length %u loop_mode %d "
                        "volume %d finetune %d panning %d relative_note %d\n",
                        i + 1, j + 1, sample.length, sample.loop_start, sample.loop_length,
                        sample.loop_mode, sample.volume, sample.finetune, sample.panning,
                        sample.relative_note);
        }
    }
    song_free(song);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
