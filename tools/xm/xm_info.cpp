#include <cstdio>
#include <string>

#include "audio/output_ring.h"
#include "module/xm_loader.h"
#include "tools/xm/module_names.h"
#include "tools/xm/song_length.h"
#include "tools/xm/xm_tool.h"

namespace {

void print_text(const Song* song, const ModuleNames& names, const SongLength& length)
{
    // One "key: value" per line, patterns and samples one line each, so that two
    // runs can be compared with diff. Instruments and samples count from 1, as
    // the pattern cells name them.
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
            std::printf(
                "sample %d.%d: length %u loop_start %u loop_length %u loop_mode %d "
                "volume %d finetune %d panning %d relative_note %d\n",
                i + 1, j + 1, sample.length, sample.loop_start, sample.loop_length,
                sample.loop_mode, sample.volume, sample.finetune, sample.panning,
                sample.relative_note);
        }
    }

    // Names last, so the lines above read the same as they always have.
    std::printf("song_name: %s\n", latin1_to_utf8(names.song, true).c_str());
    std::printf("tracker_name: %s\n", latin1_to_utf8(names.tracker, true).c_str());
    char duration[32];
    if (length.found) {
        format_duration(length.samples, duration, sizeof duration);
        std::printf("duration: %s\n", duration);
    } else {
        std::printf("duration: unknown (no end within %lld hours)\n",
                    static_cast<long long>(walk_limit_hours));
    }
    for (int i = 0; i < song->instrument_count; ++i) {
        std::printf("instrument_name %d: %s\n", i + 1,
                    latin1_to_utf8(names.instruments[i], true).c_str());
        for (size_t j = 0; j < names.samples[i].size(); ++j)
            std::printf("sample_name %d.%zu: %s\n", i + 1, j + 1,
                        latin1_to_utf8(names.samples[i][j], true).c_str());
    }
}

void print_json(const Song* song, const ModuleNames& names, const SongLength& length)
{
    std::printf("{\n  \"song_name\": %s,\n", json_string(names.song).c_str());
    std::printf("  \"tracker_name\": %s,\n", json_string(names.tracker).c_str());
    if (length.found)
        std::printf("  \"duration_seconds\": %.3f,\n  \"duration_samples\": %lld,\n",
                    static_cast<double>(length.samples) / mix_rate,
                    static_cast<long long>(length.samples));
    else
        std::printf("  \"duration_seconds\": null,\n  \"duration_samples\": null,\n");
    std::printf("  \"sample_rate\": %d,\n", mix_rate);
    std::printf("  \"channel_count\": %d,\n", song->channel_count);
    std::printf("  \"song_length\": %d,\n", song->song_length);
    std::printf("  \"restart_position\": %d,\n", song->restart_position);
    std::printf("  \"song_flags\": %d,\n", song->song_flags);
    std::printf("  \"frequency_table\": \"%s\",\n", (song->song_flags & 1) ? "linear" : "amiga");
    std::printf("  \"default_speed\": %d,\n", song->default_speed);
    std::printf("  \"default_bpm\": %d,\n", song->default_bpm);
    std::printf("  \"orders\": [");
    for (int i = 0; i < song->song_length; ++i)
        std::printf("%s%d", i ? ", " : "", song->orders[i]);
    std::printf("],\n");
    std::printf("  \"pattern_count\": %d,\n", song->pattern_count);
    std::printf("  \"pattern_rows\": [");
    for (int i = 0; i < song->pattern_slots; ++i)
        std::printf("%s%d", i ? ", " : "", song->patterns[i].row_count);
    std::printf("],\n");
    std::printf("  \"instruments\": [");
    for (int i = 0; i < song->instrument_count; ++i) {
        const Instrument& instrument = song->instruments[i];
        std::printf("%s\n    {\"name\": %s, \"samples\": [", i ? "," : "",
                    json_string(names.instruments[i]).c_str());
        for (int j = 0; j < instrument.sample_count; ++j) {
            const Sample& sample = *instrument.samples[j];
            std::printf(
                "%s\n      {\"name\": %s, \"length\": %u, \"loop_start\": %u, "
                "\"loop_length\": %u, \"loop_mode\": %d, \"volume\": %d, "
                "\"finetune\": %d, \"panning\": %d, \"relative_note\": %d}",
                j ? "," : "", json_string(names.samples[i][j]).c_str(), sample.length,
                sample.loop_start, sample.loop_length, sample.loop_mode, sample.volume,
                sample.finetune, sample.panning, sample.relative_note);
        }
        std::printf("%s]}", instrument.sample_count ? "\n    " : "");
    }
    std::printf("%s]\n}\n", song->instrument_count ? "\n  " : "");
}

}  // namespace

int run_info(const std::string& path, bool json)
{
    Song* song = load_song_or_report(path);
    if (!song)
        return 1;
    SongLength length;
    if (!measure_song_file(path, 1, walk_limit_samples, &length)) {
        song_free(song);
        return 1;
    }
    const ModuleNames names = read_module_names(path, *song);
    if (json)
        print_json(song, names, length);
    else
        print_text(song, names, length);
    song_free(song);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
