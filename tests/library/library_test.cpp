// The C interface as a program that links the library uses it: songs side by
// side, other rates, ends of passes, seeking and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "audio/mixer.h"
#include "library/kestrune_xm.h"
#include "module/xm_loader.h"
#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

// One cycle of a sine in 64 frames, looped: C-4 on the linear table plays it at
// 8363 frames a second, a tone of 8363 / 64 Hz.
XmModuleSpec tone_module(int rows = 64, int orders = 1)
{
    // Only the first row holds a note and every order plays pattern 0, so a pass is orders * rows
    // rows and the looped tone rings on from its one start.
    XmModuleSpec spec;
    spec.song_length = static_cast<uint16_t>(orders);
    spec.orders.assign(static_cast<size_t>(orders), 0);
    XmSampleSpec sample;
    sample.name = "sine";
    sample.sixteen_bit = true;
    for (int i = 0; i < 64; ++i)
        sample.frames.push_back(
            static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * i / 64.0))));
    // The loop spans exactly the one cycle stored, so the wave joins up with itself and the pitch
    // depends on nothing but the playing rate.
    sample.loop_length = 64;
    sample.type_loop_bits = 1;
    XmInstrumentSpec instrument;
    instrument.name = "tone";
    instrument.samples.push_back(sample);
    spec.instruments.push_back(instrument);
    spec.patterns[0].row_count = static_cast<uint16_t>(rows);
    spec.patterns[0].cells.assign(static_cast<size_t>(rows), NoteCell{});
    spec.patterns[0].cells[0] = cell(49, 1);
    return spec;
}

// Owns one loaded song for a scope. A refused load leaves xm null and the text in reason, so each
// test checks xm before using it.
struct Handle {
    KestruneXm* xm = nullptr;
    std::string reason;

    Handle(const std::vector<uint8_t>& bytes, int32_t rate)
    {
        // Copied into reason after every load, successful ones included, so the load must leave a
        // terminated string here even when nothing went wrong.
        char text[KESTRUNE_XM_REASON_SIZE];
        xm = kestrune_xm_load(bytes.data(), bytes.size(), rate, text, sizeof text);
        reason = text;
    }
    // Two copies would hold the same pointer and free it twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { kestrune_xm_free(xm); }
};

std::vector<uint8_t> builtin_bytes()
{
    return std::vector<uint8_t>(builtin_module, builtin_module + builtin_module_size);
}

// frames of the song, asked for in pieces of the given sizes, round and round.
std::vector<int16_t> render(KestruneXm* xm, size_t frames, const std::vector<size_t>& pieces)
{
    std::vector<int16_t> pcm(2 * frames);
    size_t done = 0;
    for (size_t i = 0; done < frames; ++i) {
        // The last piece is cut to what is still missing, so the buffer is never overrun. Offsets
        // are 2 * done because a frame is a left and a right value.
        const size_t want = std::min(pieces[i % pieces.size()], frames - done);
        const size_t got = kestrune_xm_render_int16(xm, pcm.data() + 2 * done, want);
        EXPECT_EQ(got, want);
        // A song that has ended gives 0 frames for ever; without this exit the loop would never
        // finish. What was not rendered stays zero.
        if (got == 0)
            break;
        done += got;
    }
    return pcm;
}

TEST(Library, TwoSongsSideBySideEachGiveTheBytesTheyGiveAlone)
{
    // The first block renders each song alone as the reference. The later blocks load fresh
    // handles, so every run starts from the same state and any difference comes from sharing
    // between songs or from the piece sizes.
    const std::vector<uint8_t> show = builtin_bytes();
    const std::vector<uint8_t> tone = write_xm(tone_module());
    constexpr size_t frames = 5 * 44100;
    std::vector<int16_t> show_alone, tone_alone;
    {
        Handle a(show, 44100), b(tone, 44100);
        ASSERT_NE(a.xm, nullptr) << a.reason;
        ASSERT_NE(b.xm, nullptr) << b.reason;
        // 0 passes lifts the default limit of one, so neither song can end inside the five seconds
        // compared.
        kestrune_xm_set_passes(a.xm, 0);
        kestrune_xm_set_passes(b.xm, 0);
        show_alone = render(a.xm, frames, {frames});
        tone_alone = render(b.xm, frames, {frames});
    }

    // In turns, in pieces that never line up with the mixer's blocks.
    {
        Handle a(show, 44100), b(tone, 44100);
        kestrune_xm_set_passes(a.xm, 0);
        kestrune_xm_set_passes(b.xm, 0);
        std::vector<int16_t> show_turns(2 * frames), tone_turns(2 * frames);
        // 883 and 885 lie just above the 882 frames of a 20 ms tick at 44100, so the cuts drift
        // through the ticks instead of repeating at one place.
        const size_t pieces[] = {1, 883, 885, 4096, 37, 10000};
        size_t done = 0;
        for (size_t i = 0; done < frames; ++i) {
            const size_t want = std::min(pieces[i % std::size(pieces)], frames - done);
            // Both songs render the same stretch before done moves on, so any state they shared
            // would be disturbed between one piece and the next.
            ASSERT_EQ(kestrune_xm_render_int16(a.xm, show_turns.data() + 2 * done, want), want);
            ASSERT_EQ(kestrune_xm_render_int16(b.xm, tone_turns.data() + 2 * done, want), want);
            done += want;
        }
        EXPECT_TRUE(show_turns == show_alone);
        EXPECT_TRUE(tone_turns == tone_alone);
    }

    // Each in a thread of its own, at the same time.
    {
        Handle a(show, 44100), b(tone, 44100);
        kestrune_xm_set_passes(a.xm, 0);
        kestrune_xm_set_passes(b.xm, 0);
        std::vector<int16_t> show_thread, tone_thread;
        // Each thread writes a vector of its own and uses a handle of its own. The lambdas hold
        // references to locals, so both joins must come before the comparison and before the
        // handles are freed.
        std::thread first([&] { show_thread = render(a.xm, frames, {512}); });
        std::thread second([&] { tone_thread = render(b.xm, frames, {700}); });
        first.join();
        second.join();
        EXPECT_TRUE(show_thread == show_alone);
        EXPECT_TRUE(tone_thread == tone_alone);
    }
}

// Zero crossings upwards per second over the render.
double measured_frequency(const std::vector<int16_t>& pcm, int32_t rate)
{
    int64_t first = -1, last = -1, crossings = 0;
    // Looks at the left channel only, and starts at the second frame because each step compares
    // with the frame before.
    for (size_t i = 2; i < pcm.size(); i += 2) {
        if (pcm[i - 2] < 0 && pcm[i] >= 0) {
            const int64_t at = static_cast<int64_t>(i / 2);
            first = first < 0 ? at : first;
            last = at;
            ++crossings;
        }
    }
    // n crossings enclose n - 1 whole cycles, so the part cycles at both ends do not count.
    // Crossings at frames 61, 122 and 183 at 8000 a second give 2 * 8000 / 122, about 131 Hz.
    // Fewer than two enclose no cycle and would divide by zero.
    return crossings < 2 ? 0.0 : static_cast<double>(crossings - 1) * rate / (last - first);
}

TEST(Library, AtOtherRatesAPassLastsAsLongAndATonePlaysAtItsPitch)
{
    // 64 rows at speed 6 and 125 BPM: 384 ticks of 20 ms, 7.68 s.
    const std::vector<uint8_t> tone = write_xm(tone_module());
    Handle at44(tone, 44100);
    ASSERT_NE(at44.xm, nullptr) << at44.reason;
    EXPECT_EQ(kestrune_xm_pass_frames(at44.xm), 384 * 882);
    for (int32_t rate : {8000, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        Handle xm(tone, rate);
        ASSERT_NE(xm.xm, nullptr) << xm.reason;
        EXPECT_EQ(kestrune_xm_mix_rate(xm.xm), rate);
        // Scaled from the 44100 figure: at 8000 this is 61440 frames, 384 ticks of 160. One frame
        // either way is allowed.
        const double scaled = 384.0 * 882 * rate / 44100.0;
        EXPECT_LE(std::abs(static_cast<double>(kestrune_xm_pass_frames(xm.xm)) - scaled), 1.0);
        // One second is well inside the 7.68 s pass, so the default single pass cannot cut it
        // short.
        const std::vector<int16_t> pcm = render(xm.xm, static_cast<size_t>(rate), {4096});
        // The allowance is 0.2 percent, about 0.26 Hz around 130.7 Hz.
        EXPECT_NEAR(measured_frequency(pcm, rate), 8363.0 / 64.0, 8363.0 / 64.0 * 0.002);
    }
}

TEST(Library, RenderStopsAfterItsPassesOrNever)
{
    // Two orders of 16 rows: 192 ticks of 882 frames a pass.
    const std::vector<uint8_t> tone = write_xm(tone_module(16, 2));
    Handle xm(tone, 44100);
    ASSERT_NE(xm.xm, nullptr) << xm.reason;
    const int64_t pass = 2 * 16 * 6 * 882;
    EXPECT_EQ(kestrune_xm_pass_frames(xm.xm), pass);

    std::vector<int16_t> pcm(2 * 100000);
    size_t total = 0, got;
    // A pass is 169344 frames, so the calls return 100000, then 69344, then the 0 that ends the
    // loop. Each call overwrites the buffer, as only the count matters here.
    while ((got = kestrune_xm_render_int16(xm.xm, pcm.data(), 100000)) > 0)
        total += got;
    EXPECT_EQ(static_cast<int64_t>(total), pass) << "one pass by default";
    // The last frame belongs to the last row, though the mixer has gone on.
    KestruneXmPosition at;
    kestrune_xm_get_position(xm.xm, &at);
    EXPECT_EQ(at.order, 1);
    EXPECT_EQ(at.row, 15);
    EXPECT_EQ(at.frame, pass);

    // The return value is the length of all the passes together, here 508032 frames, or -1 when
    // there is no end.
    EXPECT_EQ(kestrune_xm_set_passes(xm.xm, 3), 3 * pass);
    EXPECT_EQ(kestrune_xm_set_passes(xm.xm, 0), -1);
    // The song had already stopped after one pass, so lifting the limit must also set it going
    // again. With the pass already played, these 500000 frames go beyond the three passes set just
    // before.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kestrune_xm_render_int16(xm.xm, pcm.data(), 100000), 100000u)
            << "looping for ever";

    // Float is the same mix, scaled and unclipped.
    Handle a(tone, 44100), b(tone, 44100);
    // Two fresh handles start at the same frame, so the values can be compared one by one. The
    // cast needs the scaled float to stay within 16 bits, which this single tone does.
    std::vector<int16_t> ints(2 * 3000);
    std::vector<float> floats(2 * 3000);
    ASSERT_EQ(kestrune_xm_render_int16(a.xm, ints.data(), 3000), 3000u);
    ASSERT_EQ(kestrune_xm_render_float(b.xm, floats.data(), 3000), 3000u);
    for (size_t i = 0; i < ints.size(); ++i)
        ASSERT_EQ(static_cast<int16_t>(std::nearbyint(floats[i] * 32768.0f)), ints[i]) << i;
}

// F00 on row 4 of 16: the show plays rows 4..15 a tick each, the tracker's
// rules end the song at row 4; the pass, and what is rendered, follows.
TEST(Library, RulesChosenBeforeTheFirstRenderSetThePassLength)
{
    XmModuleSpec spec = tone_module(16, 1);
    spec.patterns[0].cells[4] = cell(0, 0, 0, 15, 0);
    const std::vector<uint8_t> bytes = write_xm(spec);
    Handle xm(bytes, 44100);
    ASSERT_NE(xm.xm, nullptr) << xm.reason;
    EXPECT_EQ(kestrune_xm_rules(xm.xm), KESTRUNE_XM_RULES_SHOW);
    EXPECT_EQ(kestrune_xm_pass_frames(xm.xm), (4 * 6 + 12) * 882);

    // The second pass keeps the speed of 0: a tick a row.
    EXPECT_EQ(kestrune_xm_set_passes(xm.xm, 2), (4 * 6 + 12 + 16) * 882);
    EXPECT_EQ(kestrune_xm_set_rules(xm.xm, 7), 0);
    ASSERT_EQ(kestrune_xm_set_rules(xm.xm, KESTRUNE_XM_RULES_FT2), 1);
    EXPECT_EQ(kestrune_xm_rules(xm.xm), KESTRUNE_XM_RULES_FT2);
    const int64_t pass = 4 * 6 * 882;
    EXPECT_EQ(kestrune_xm_pass_frames(xm.xm), pass);

    // Both passes asked for end where the song stops.
    std::vector<int16_t> pcm(2 * 100000);
    size_t total = 0, got;
    while ((got = kestrune_xm_render_int16(xm.xm, pcm.data(), 100000)) > 0)
        total += got;
    EXPECT_EQ(static_cast<int64_t>(total), pass);
    EXPECT_EQ(kestrune_xm_set_rules(xm.xm, KESTRUNE_XM_RULES_SHOW), 0) << "fixed once rendered";
    EXPECT_EQ(kestrune_xm_rules(xm.xm), KESTRUNE_XM_RULES_FT2);
    EXPECT_EQ(kestrune_xm_set_rules(nullptr, KESTRUNE_XM_RULES_FT2), 0);
}

TEST(Library, ManyPassesCountFromPassesThatEndAlike)
{
    // Two orders of 16 rows, going back to the second: the first pass is 192
    // ticks of 882 frames, every later one the second order's 96.
    XmModuleSpec spec = tone_module(16, 2);
    spec.restart_position = 1;
    Handle xm(write_xm(spec), 44100);
    ASSERT_NE(xm.xm, nullptr) << xm.reason;
    EXPECT_EQ(kestrune_xm_pass_frames(xm.xm), 192 * 882);
    EXPECT_EQ(kestrune_xm_set_passes(xm.xm, 2), (192 + 96) * 882);
    EXPECT_EQ(kestrune_xm_set_passes(xm.xm, 1000), (192 + 999 * 96) * 882);
    // Walked pass by pass, a million passes would cost far more than a walk
    // may: the later passes are counted, not walked.
    EXPECT_EQ(kestrune_xm_set_passes(xm.xm, 1000000), (192 + int64_t{999999} * 96) * 882);
    EXPECT_EQ(kestrune_xm_set_passes(xm.xm, INT32_MAX),
              (192 + int64_t{INT32_MAX - 1} * 96) * 882);
}

TEST(Library, WalkingMorePassesLeavesThePlayingSongAsItWas)
{
    // The second order sets the sample's finetune and slides the global volume;
    // the walk, asked for early in the first order, plays through both, and the
    // first order's second note must still sound as it did before.
    XmModuleSpec spec = tone_module(16, 2);
    spec.orders = {0, 1};
    spec.patterns[0].cells[8] = cell(49, 1);
    spec.patterns.push_back(spec.patterns[0]);
    spec.patterns[1].cells[4] = cell(49, 1, 0, 0x0E, 0x57);
    spec.patterns[1].cells[9] = cell(0, 0, 0, 0x11, 0x03);
    const std::vector<uint8_t> bytes = write_xm(spec);
    Handle asked(bytes, 44100);
    ASSERT_NE(asked.xm, nullptr) << asked.reason;
    const std::vector<int16_t> first = render(asked.xm, 2000, {883});
    EXPECT_EQ(kestrune_xm_set_passes(asked.xm, 4), 4 * 192 * 882);
    const std::vector<int16_t> second = render(asked.xm, 200000, {883});
    std::vector<int16_t> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    // What the song sounds like with no walk at all: the mixer on a song of its
    // own, in the library's blocks of 20 ms.
    Song* song = song_create_from_bytes(bytes.data(), bytes.size());
    ASSERT_TRUE(song && set_play_start(song, 44100));
    std::vector<int16_t> heard(2 * 202000);
    std::vector<float> block(2 * 882);
    for (size_t at = 0; at < 202000; at += 882) {
        std::fill(block.begin(), block.end(), 0.0f);
        mix_song(song, block.data(), 882);
        const size_t count = std::min<size_t>(882, 202000 - at);
        float_to_pcm16(heard.data() + 2 * at, block.data(), static_cast<int32_t>(count));
    }
    song_free(song);
    EXPECT_EQ(joined, heard);
}

TEST(Library, GoingToAnOrderStartsItWhereTheSongFirstReachesIt)
{
    const std::vector<uint8_t> tone = write_xm(tone_module(16, 3));
    Handle xm(tone, 44100);
    ASSERT_NE(xm.xm, nullptr) << xm.reason;
    // Order 2 is first reached after two orders of 16 rows, 192 ticks or 169344 frames, and the
    // position must show that before anything is rendered.
    EXPECT_TRUE(kestrune_xm_go_to_order(xm.xm, 2));
    KestruneXmPosition at;
    kestrune_xm_get_position(xm.xm, &at);
    EXPECT_EQ(at.order, 2);
    EXPECT_EQ(at.row, 0);
    EXPECT_EQ(at.frame, 2 * 16 * 6 * 882);
    // Six ticks fill row 0, so the seventh is the first of row 1.
    std::vector<int16_t> pcm(2 * 882 * 7);
    ASSERT_EQ(kestrune_xm_render_int16(xm.xm, pcm.data(), 882 * 7), 882u * 7);
    kestrune_xm_get_position(xm.xm, &at);
    EXPECT_EQ(at.order, 2);
    EXPECT_EQ(at.row, 1);
    // Valid orders are 0 to 2; both neighbours of that range are refused.
    EXPECT_FALSE(kestrune_xm_go_to_order(xm.xm, 3));
    EXPECT_FALSE(kestrune_xm_go_to_order(xm.xm, -1));
}

TEST(Library, FactsAreTheModulesOwn)
{
    const std::vector<uint8_t> tone = write_xm(tone_module(16, 2));
    Handle xm(tone, 44100);
    ASSERT_NE(xm.xm, nullptr) << xm.reason;
    EXPECT_STREQ(kestrune_xm_version(), KESTRUNE_XM_VERSION_STRING);
    // tone_module sets neither this name nor the tracker's, so both are the writer's defaults.
    EXPECT_STREQ(kestrune_xm_song_name(xm.xm), "test module");
    EXPECT_STREQ(kestrune_xm_tracker_name(xm.xm), "xm_writer");
    KestruneXmModuleInfo info;
    kestrune_xm_get_module_info(xm.xm, &info);
    EXPECT_EQ(info.channel_count, 1);
    EXPECT_EQ(info.order_count, 2);
    EXPECT_EQ(info.instrument_count, 1);
    EXPECT_EQ(kestrune_xm_pattern_rows(xm.xm, 0), 16);
    // Both orders name pattern 0, so index 1 is past the end. Numbers answer that with -1, names
    // with null.
    EXPECT_EQ(kestrune_xm_pattern_rows(xm.xm, 1), -1);
    EXPECT_STREQ(kestrune_xm_instrument_name(xm.xm, 0), "tone");
    EXPECT_EQ(kestrune_xm_instrument_name(xm.xm, 1), nullptr);
    EXPECT_EQ(kestrune_xm_sample_count(xm.xm, 0), 1);
    KestruneXmSampleInfo sample;
    ASSERT_TRUE(kestrune_xm_get_sample_info(xm.xm, 0, 0, &sample));
    EXPECT_STREQ(sample.name, "sine");
    // Counted in frames: the 64 16-bit frames take 128 bytes in the file.
    EXPECT_EQ(sample.length, 64u);
    // The file's loop bits 1 are reported as mode 2.
    EXPECT_EQ(sample.loop_mode, 2);
    EXPECT_FALSE(kestrune_xm_get_sample_info(xm.xm, 0, 1, &sample));
}

// One note on an 8-frame forward loop from frame 0, four octaves down, at speed 6
// and 32 BPM: 664 bytes that once kept render turning on one loop end for ever
// at 8,000, 44,100, 48,000 and 96,000 Hz. Odd rates between are rendered too.
TEST(Library, AShortLoopFromFrameZeroRendersToItsEndAtEveryRate)
{
    XmModuleSpec spec;
    spec.default_speed = 6;
    spec.default_bpm = 32;
    XmSampleSpec sample;
    sample.frames = {0, 12000, 24000, 12000, 0, -12000, -24000, -12000};
    sample.loop_length = 8;
    sample.type_loop_bits = 1;
    sample.relative_note = -48;
    XmInstrumentSpec instrument;
    instrument.samples.push_back(sample);
    spec.instruments.push_back(instrument);
    spec.patterns[0].row_count = 6;
    spec.patterns[0].cells.assign(6, NoteCell{});
    spec.patterns[0].cells[0] = cell(45, 1);  // G#-3
    const std::vector<uint8_t> bytes = write_xm(spec);
    ASSERT_EQ(bytes.size(), 664u);
    std::vector<int32_t> rates = {8000, 44100, 48000, 96000, 192000};
    for (int32_t rate = 8017; rate < 192000; rate += 9973)
        rates.push_back(rate);
    for (int32_t rate : rates) {
        SCOPED_TRACE(rate);
        Handle song(bytes, rate);
        ASSERT_NE(song.xm, nullptr) << song.reason;
        const int64_t pass = kestrune_xm_pass_frames(song.xm);
        // 36 ticks of 2.5 / 32 s each.
        ASSERT_EQ(pass, int64_t{36} * (rate * 5 / 64)) << "pass length";
        std::vector<int16_t> pcm(2 * 4096);
        int64_t rendered = 0;
        while (size_t got = kestrune_xm_render_int16(song.xm, pcm.data(), 4096))
            rendered += static_cast<int64_t>(got);
        EXPECT_EQ(rendered, pass);
    }
}

// A real module cut at points all through it: each cut either loads and says
// what it lost, or is refused with the reason; the whole file says nothing.
TEST(Library, ACutModuleSaysWhatItLostAndAWholeOneNothing)
{
    const std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        GTEST_SKIP() << "no shared corpus in this checkout";
    const std::vector<uint8_t> bytes = read_file_bytes(dir / "among_the_stars.xm");
    ASSERT_FALSE(bytes.empty());
    auto warnings = [](const KestruneXm* xm) {
        std::vector<std::string> texts;
        for (int32_t i = 0; i < kestrune_xm_warning_count(xm); ++i)
            texts.emplace_back(kestrune_xm_warning(xm, i));
        EXPECT_EQ(kestrune_xm_warning(xm, kestrune_xm_warning_count(xm)), nullptr);
        return texts;
    };
    {
        Handle whole(bytes, 44100);
        ASSERT_NE(whole.xm, nullptr) << whole.reason;
        EXPECT_EQ(warnings(whole.xm), std::vector<std::string>{});
    }
    int loaded = 0;
    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        Handle song(part, 44100);
        if (!song.xm) {
            EXPECT_FALSE(song.reason.empty());
            continue;
        }
        ++loaded;
        EXPECT_FALSE(warnings(song.xm).empty());
    }
    EXPECT_GT(loaded, 1000);
    EXPECT_EQ(kestrune_xm_warning_count(nullptr), 0);
    EXPECT_EQ(kestrune_xm_warning(nullptr, 0), nullptr);
}

TEST(Library, BadInputGivesNoHandleAndTheReason)
{
    XmModuleSpec no_channels = tone_module();
    no_channels.channel_count = 0;
    const std::vector<uint8_t> good = write_xm(tone_module());
    // Ten bytes end inside the 17-character text that opens a module.
    const std::vector<uint8_t> cut(good.begin(), good.begin() + 10);
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t rate;
        const char* reason;
    };
    // The texts are compared whole, so their wording is part of what callers see. The two rates
    // lie one step outside each end of the range.
    const Case cases[] = {
        {{}, 44100, "not an XM module (no \"Extended Module: \" at the start)"},
        {cut, 44100, "not an XM module (no \"Extended Module: \" at the start)"},
        {write_xm(no_channels), 44100, "channel count 0 (1..32 supported)"},
        {good, 7999, "mix rate 7999 (8000..192000 supported)"},
        {good, 192001, "mix rate 192001 (8000..192000 supported)"},
    };
    for (const Case& c : cases) {
        Handle xm(c.bytes, c.rate);
        EXPECT_EQ(xm.xm, nullptr);
        EXPECT_EQ(xm.reason, c.reason);
    }
    // Eight bytes hold seven characters and the terminator.
    char reason[8];
    // A null pointer with a size of 10 must be refused before any byte is read.
    EXPECT_EQ(kestrune_xm_load(nullptr, 10, 44100, reason, sizeof reason), nullptr);
    EXPECT_STREQ(reason, "nothing");  // cut to fit
    // The rate forces a refusal while there is no buffer for the reason, so nothing may be
    // written.
    EXPECT_EQ(kestrune_xm_load(good.data(), good.size(), 1, nullptr, 0), nullptr);

    // A null handle is harmless everywhere.
    int16_t pcm[4];
    EXPECT_EQ(kestrune_xm_render_int16(nullptr, pcm, 2), 0u);
    EXPECT_EQ(kestrune_xm_pass_frames(nullptr), -1);
    EXPECT_FALSE(kestrune_xm_go_to_order(nullptr, 0));
    kestrune_xm_free(nullptr);
}

}  // namespace
