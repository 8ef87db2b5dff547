#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/xm/module_names.h"
#include "tools/xm/xm_tool.h"

namespace {

std::string name_of(const char* stored)
{
    return stored ? clean_name(stored, std::strlen(stored)) : std::string();
}

// Everything info prints, read through the library.
struct ModuleFacts {
    KestruneXmModuleInfo module;
    std::string song_name, tracker_name;
    std::vector<int32_t> pattern_rows;
    std::vector<std::string> instrument_names;
    std::vector<std::vector<KestruneXmSampleInfo>> samples;
    int64_t pass_frames;  // -1: no end found
    std::vector<std::string> warnings;  // what loading cut or clamped
};

ModuleFacts read_facts(const KestruneXm* xm)
{
    ModuleFacts facts;
    kestrune_xm_get_module_info(xm, &facts.module);
    facts.song_name = name_of(kestrune_xm_song_name(xm));
    facts.tracker_name = name_of(kestrune_xm_tracker_name(xm));
    for (int32_t p = 0; p < facts.module.pattern_slots; ++p)
        facts.pattern_rows.push_back(kestrune_xm_pattern_rows(xm, p));
    for (int32_t i = 0; i < facts.module.instrument_count; ++i) {
        facts.instrument_names.push_back(name_of(kestrune_xm_instrument_name(xm, i)));
        facts.samples.emplace_back(static_cast<size_t>(kestrune_xm_sample_count(xm, i)));
        for (size_t j = 0; j < facts.samples.back().size(); ++j)
            kestrune_xm_get_sample_info(xm, i, static_cast<int32_t>(j), &facts.samples.back()[j]);
    }
    facts.pass_frames = kestrune_xm_pass_frames(xm);
    for (int32_t i = 0; i < kestrune_xm_warning_count(xm); ++i)
        facts.warnings.emplace_back(kestrune_xm_warning(xm, i));
    return facts;
}

void print_text(const ModuleFacts& facts)
{
    const KestruneXmModuleInfo& song = facts.module;
    // One "key: value" per line, patterns and samples one line each, so that two
    // runs can be compared with diff. Instruments and samples count from 1, as
    // the pattern cells name them.
    std::printf("channel_count: %d\n", song.channel_count);
    std::printf("song_length: %d\n", song.order_count);
    std::printf("restart_position: %d\n", song.restart_position);
    std::printf("song_flags: %d\n", song.flags);
    std::printf("frequency_table: %s\n", (song.flags & 1) ? "linear" : "amiga");
    std::printf("default_speed: %d\n", song.default_speed);
    std::printf("default_bpm: %d\n", song.default_bpm);
    std::printf("orders:");
    for (int i = 0; i < song.order_count; ++i)
        std::printf(" %d", song.orders[i]);
    std::printf("\n");
    std::printf("pattern_count: %d\n", song.pattern_count);
    std::printf("pattern_slots: %d\n", song.pattern_slots);
    for (int i = 0; i < song.pattern_slots; ++i)
        std::printf("pattern %d: rows %d\n", i, facts.pattern_rows[static_cast<size_t>(i)]);
    std::printf("instrument_count: %d\n", song.instrument_count);
    for (int i = 0; i < song.instrument_count; ++i) {
        const std::vector<KestruneXmSampleInfo>& samples = facts.samples[static_cast<size_t>(i)];
        std::printf("instrument %d: samples %zu\n", i + 1, samples.size());
        for (size_t j = 0; j < samples.size(); ++j) {
            const KestruneXmSampleInfo& sample = samples[j];
            std::printf(
                "sample %d.%zu: length %u loop_start %u loop_length %u loop_mode %d "
                "volume %d finetune %d panning %d relative_note %d\n",
                i + 1, j + 1, sample.length, sample.loop_start, sample.loop_length,
                sample.loop_mode, sample.volume, sample.finetune, sample.panning,
                sample.relative_note);
        }
    }

    // Names last, so the lines above read the same as they always have.
    std::printf("song_name: %s\n", latin1_to_utf8(facts.song_name, true).c_str());
    std::printf("tracker_name: %s\n", latin1_to_utf8(facts.tracker_name, true).c_str());
    char duration[32];
    if (facts.pass_frames >= 0) {
        format_duration(facts.pass_frames, duration, sizeof duration);
        std::printf("duration: %s\n", duration);
    } else {
        std::printf("duration: unknown (no end within %lld hours)\n",
                    static_cast<long long>(endless_after_hours));
    }
    for (int i = 0; i < song.instrument_count; ++i) {
        std::printf("instrument_name %d: %s\n", i + 1,
                    latin1_to_utf8(facts.instrument_names[static_cast<size_t>(i)], true).c_str());
        for (size_t j = 0; j < facts.samples[static_cast<size_t>(i)].size(); ++j)
            std::printf("sample_name %d.%zu: %s\n", i + 1, j + 1,
                        latin1_to_utf8(name_of(facts.samples[static_cast<size_t>(i)][j].name), true)
                            .c_str());
    }
    // A whole file prints none, so its lines stay as they were.
    for (const std::string& warning : facts.warnings)
        std::printf("warning: %s\n", warning.c_str());
}

void print_json(const ModuleFacts& facts)
{
    const KestruneXmModuleInfo& song = facts.module;
    std::printf("{\n  \"song_name\": %s,\n", json_string(facts.song_name).c_str());
    std::printf("  \"tracker_name\": %s,\n", json_string(facts.tracker_name).c_str());
    if (facts.pass_frames >= 0)
        std::printf("  \"duration_seconds\": %.3f,\n  \"duration_samples\": %lld,\n",
                    static_cast<double>(facts.pass_frames) / tool_mix_rate,
                    static_cast<long long>(facts.pass_frames));
    else
        std::printf("  \"duration_seconds\": null,\n  \"duration_samples\": null,\n");
    std::printf("  \"sample_rate\": %d,\n", tool_mix_rate);
    std::printf("  \"channel_count\": %d,\n", song.channel_count);
    std::printf("  \"song_length\": %d,\n", song.order_count);
    std::printf("  \"restart_position\": %d,\n", song.restart_position);
    std::printf("  \"song_flags\": %d,\n", song.flags);
    std::printf("  \"frequency_table\": \"%s\",\n", (song.flags & 1) ? "linear" : "amiga");
    std::printf("  \"default_speed\": %d,\n", song.default_speed);
    std::printf("  \"default_bpm\": %d,\n", song.default_bpm);
    std::printf("  \"orders\": [");
    for (int i = 0; i < song.order_count; ++i)
        std::printf("%s%d", i ? ", " : "", song.orders[i]);
    std::printf("],\n");
    std::printf("  \"pattern_count\": %d,\n", song.pattern_count);
    std::printf("  \"pattern_rows\": [");
    for (int i = 0; i < song.pattern_slots; ++i)
        std::printf("%s%d", i ? ", " : "", facts.pattern_rows[static_cast<size_t>(i)]);
    std::printf("],\n");
    std::printf("  \"instruments\": [");
    for (int i = 0; i < song.instrument_count; ++i) {
        const std::vector<KestruneXmSampleInfo>& samples = facts.samples[static_cast<size_t>(i)];
        std::printf("%s\n    {\"name\": %s, \"samples\": [", i ? "," : "",
                    json_string(facts.instrument_names[static_cast<size_t>(i)]).c_str());
        for (size_t j = 0; j < samples.size(); ++j) {
            const KestruneXmSampleInfo& sample = samples[j];
            std::printf(
                "%s\n      {\"name\": %s, \"length\": %u, \"loop_start\": %u, "
                "\"loop_length\": %u, \"loop_mode\": %d, \"volume\": %d, "
                "\"finetune\": %d, \"panning\": %d, \"relative_note\": %d}",
                j ? "," : "", json_string(name_of(sample.name)).c_str(), sample.length,
                sample.loop_start, sample.loop_length, sample.loop_mode, sample.volume,
                sample.finetune, sample.panning, sample.relative_note);
        }
        std::printf("%s]}", samples.empty() ? "" : "\n    ");
    }
    std::printf("%s],\n", song.instrument_count ? "\n  " : "");
    std::printf("  \"warnings\": [");
    for (size_t i = 0; i < facts.warnings.size(); ++i)
        std::printf("%s\n    %s", i ? "," : "", json_string(facts.warnings[i]).c_str());
    std::printf("%s]\n}\n", facts.warnings.empty() ? "" : "\n  ");
}

}  // namespace

int run_info(const std::string& path, bool json)
{
    KestruneXm* xm = load_module_or_report(path);
    if (!xm)
        return 1;
    // Sample names point into the handle: it stays until they are printed.
    const ModuleFacts facts = read_facts(xm);
    if (json)
        print_json(facts);
    else
        print_text(facts);
    kestrune_xm_free(xm);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
