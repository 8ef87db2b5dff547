#pragma once
// Modules made to cost the pass walk as much as a file can: every channel inside
// a pattern loop, the fastest ticks, passes of hours, songs that never come back.
// Written with the test XM writer; fuzz/regressions/ holds copies of these files.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/xm_writer.h"

struct HostileModule {
    std::string name;
    std::vector<uint8_t> bytes;
};

namespace hostile {

constexpr uint8_t effect_speed = 0x0F, effect_extended = 0x0E, effect_jump = 0x0B;

inline XmInstrumentSpec short_loop_instrument()
{
    XmSampleSpec sample;
    for (int i = 0; i < 32; ++i)
        sample.frames.push_back(static_cast<int16_t>(i < 16 ? 8000 : -8000));
    sample.loop_start = 0;
    sample.loop_length = 32;
    sample.type_loop_bits = 1;
    XmInstrumentSpec instrument;
    instrument.samples.push_back(sample);
    return instrument;
}

// 32 channels, each looping its own stretch of rows 15 times, stretches of
// different lengths, so the loop state rarely lines up; speed 1 and the fastest
// tempo. The pass is long and every row of it is entered inside loops.
inline XmModuleSpec loops_on_every_channel(int channels = 32)
{
    XmModuleSpec spec;
    spec.channel_count = static_cast<uint16_t>(channels);
    spec.default_speed = 1;
    spec.default_bpm = 255;
    XmPatternSpec& pattern = spec.patterns[0];
    pattern.row_count = 64;
    pattern.cells.assign(64 * static_cast<size_t>(channels), NoteCell{});
    for (int c = 0; c < channels; ++c) {
        const int start = c % 3, end = start + 2 + c % 13;
        pattern.cells[static_cast<size_t>(start * channels + c)] =
            cell(c == 0 ? 49 : 0, c == 0 ? 1 : 0, 0, effect_extended, 0x60);
        pattern.cells[static_cast<size_t>(end * channels + c)] =
            cell(0, 0, 0, effect_extended, 0x6F);
    }
    spec.instruments.push_back(short_loop_instrument());
    return spec;
}

// One channel, speed 1 at tempo 255, 256 orders of 256 rows, each row delayed
// 15 times: a pass of about 11 hours, past the six hours a pass may last.
inline XmModuleSpec six_hour_pass(int channels = 1)
{
    XmModuleSpec spec;
    spec.channel_count = static_cast<uint16_t>(channels);
    spec.default_speed = 31;
    spec.default_bpm = 32;
    spec.song_length = 256;
    spec.orders.assign(256, 0);
    XmPatternSpec& pattern = spec.patterns[0];
    pattern.row_count = 256;
    pattern.cells.assign(256 * static_cast<size_t>(channels), NoteCell{});
    for (int row = 0; row < 256; ++row)
        pattern.cells[static_cast<size_t>(row * channels)] =
            cell(0, 0, 0, effect_extended, 0xEF);
    return spec;
}

// The fastest ticks a file can ask for (a header tempo far above a pattern's
// 255) and no way back for hours: every tick costs a few samples of song time.
inline XmModuleSpec fastest_ticks(int channels = 32)
{
    XmModuleSpec spec = six_hour_pass(channels);
    spec.default_speed = 1;
    spec.default_bpm = 65535;
    return spec;
}

// Loops on every channel and, at the end of the pattern, a jump back to the
// first order's row the loops never leave in the same state: the song keeps
// going round loops of loops.
inline XmModuleSpec loops_and_jumps(int channels = 32)
{
    XmModuleSpec spec = loops_on_every_channel(channels);
    spec.song_length = 2;
    spec.orders = {0, 0};
    spec.patterns[0].cells[static_cast<size_t>(63 * channels + channels - 1)] =
        cell(0, 0, 0, effect_jump, 1);
    return spec;
}

inline std::vector<HostileModule> modules()
{
    return {
        {"loops_on_every_channel", write_xm(loops_on_every_channel())},
        {"loops_and_jumps", write_xm(loops_and_jumps())},
        {"six_hour_pass", write_xm(six_hour_pass())},
        {"six_hour_pass_32_channels", write_xm(six_hour_pass(32))},
        {"fastest_ticks", write_xm(fastest_ticks())},
    };
}

}  // namespace hostile
