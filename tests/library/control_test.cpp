// The 1.1 calls as a program that links the library uses them: seeking, live
// control, channel state, pattern cells, sync events and sound effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "counting_allocator.h"
#include "library/handle.h"
#include "library/kestrune_xm.h"
#include "support/test_paths.h"
#include "tools/common/xm_writer.h"


namespace {

constexpr int32_t rate = 44100;

struct Handle {
    KestruneXm* xm = nullptr;
    Handle(const std::vector<uint8_t>& bytes, int32_t mix_rate = rate)
    {
        xm = kestrune_xm_load(bytes.data(), bytes.size(), mix_rate, nullptr, 0);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { kestrune_xm_free(xm); }
};

std::vector<uint8_t> builtin_bytes()
{
    return std::vector<uint8_t>(builtin_module, builtin_module + builtin_module_size);
}

XmSampleSpec sine_sample(int cycle_frames = 64, double amplitude = 16000.0)
{
    XmSampleSpec sample;
    sample.sixteen_bit = true;
    for (int i = 0; i < cycle_frames; ++i)
        sample.frames.push_back(static_cast<int16_t>(
            std::lround(amplitude * std::sin(2.0 * M_PI * i / cycle_frames))));
    sample.loop_length = static_cast<uint32_t>(cycle_frames);
    sample.type_loop_bits = 1;
    return sample;
}

// channels channels, one pattern of rows rows, instrument 1 a looped sine,
// instrument 2 the same with a volume envelope and fadeout.
XmModuleSpec module_spec(int channels, int rows = 64)
{
    XmModuleSpec spec;
    spec.channel_count = static_cast<uint16_t>(channels);
    XmInstrumentSpec tone;
    tone.samples.push_back(sine_sample());
    spec.instruments.push_back(tone);
    XmInstrumentSpec shaped;
    shaped.samples.push_back(sine_sample(50, 12000.0));
    shaped.volume_envelope = {{0, 64}, {10, 20}, {30, 48}, {60, 0}};
    shaped.volume_flags = 1 | 2;  // on, sustain
    shaped.volume_sustain = 2;
    shaped.fadeout = 2000;
    shaped.vibrato_type = 0;
    shaped.vibrato_depth = 4;
    shaped.vibrato_rate = 10;
    spec.instruments.push_back(shaped);
    spec.patterns[0].row_count = static_cast<uint16_t>(rows);
    spec.patterns[0].cells.assign(static_cast<size_t>(rows * channels), NoteCell{});
    return spec;
}

NoteCell& at(XmModuleSpec& spec, int row, int channel)
{
    return spec.patterns[0].cells[static_cast<size_t>(row * spec.channel_count + channel)];
}

std::vector<int16_t> render_all(KestruneXm* xm, size_t limit = SIZE_MAX)
{
    std::vector<int16_t> pcm;
    std::vector<int16_t> piece(2 * 1000);
    while (pcm.size() / 2 < limit) {
        const size_t want = std::min<size_t>(1000, limit - pcm.size() / 2);
        const size_t got = kestrune_xm_render_int16(xm, piece.data(), want);
        if (got == 0)
            break;
        pcm.insert(pcm.end(), piece.begin(), piece.begin() + 2 * static_cast<long>(got));
    }
    return pcm;
}

std::vector<float> render_float(KestruneXm* xm, size_t frames)
{
    std::vector<float> out(2 * frames);
    size_t done = 0;
    while (done < frames) {
        const size_t got = kestrune_xm_render_float(xm, out.data() + 2 * done,
                                                    std::min<size_t>(777, frames - done));
        if (got == 0)
            break;
        done += got;
    }
    out.resize(2 * done);
    return out;
}

std::vector<KestruneXmEvent> drain(KestruneXm* xm)
{
    std::vector<KestruneXmEvent> all;
    KestruneXmEvent events[64];
    for (size_t n; (n = kestrune_xm_read_events(xm, events, 64)) > 0;)
        all.insert(all.end(), events, events + n);
    return all;
}

// Renders frames from the handle's position in uneven pieces and compares them
// with the same frames of a render from the start.
void expect_frames_match(KestruneXm* xm, const std::vector<int16_t>& whole, int64_t from,
                         size_t count, const std::string& what)
{
    const size_t end = std::min(whole.size() / 2, static_cast<size_t>(from) + count);
    std::vector<int16_t> got(2 * (end - static_cast<size_t>(from)) + 2);
    size_t done = 0;
    const size_t pieces[] = {1, 313, 884, 57};
    for (size_t i = 0; static_cast<size_t>(from) + done < end; ++i) {
        const size_t want = std::min(pieces[i % 4], end - static_cast<size_t>(from) - done);
        const size_t n = kestrune_xm_render_int16(xm, got.data() + 2 * done, want);
        ASSERT_EQ(n, want) << what;
        done += n;
    }
    ASSERT_EQ(0, std::memcmp(got.data(), whole.data() + 2 * from, 4 * done)) << what;
}

struct CorpusSong {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<CorpusSong> corpus_songs()
{
    std::vector<CorpusSong> songs;
    const std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        return songs;
    for (const char* name : {"axel_f.xm", "dag_4.xm", "milky.xm", "slumberjack.xm", "sv_ttt.xm",
                             "odd/stereo.xm"}) {
        std::vector<uint8_t> bytes = read_file_bytes(dir / name);
        if (!bytes.empty())
            songs.push_back({name, std::move(bytes)});
    }
    return songs;
}

// Seeking to 1,000 random frames of each song gives the frames a render from
// the start gives there, and seeking to an order and row gives those from where
// the row is first heard (as the row events of the render tell).
TEST(LibraryCorpus, SeeksLandOnTheFramesARenderFromTheStartGives)
{
    const std::vector<CorpusSong> songs = corpus_songs();
    if (songs.empty())
        GTEST_SKIP() << "no shared XM corpus in this checkout";
    std::mt19937_64 random(29);
    for (const CorpusSong& song : songs) {
        SCOPED_TRACE(song.name);
        Handle reference(song.bytes);
        ASSERT_NE(reference.xm, nullptr);
        std::vector<int16_t> whole;
        std::map<std::pair<int32_t, int32_t>, int64_t> first_heard;
        std::vector<int16_t> piece(2 * 884);
        for (size_t n; (n = kestrune_xm_render_int16(reference.xm, piece.data(), 884)) > 0;) {
            whole.insert(whole.end(), piece.begin(), piece.begin() + 2 * static_cast<long>(n));
            for (const KestruneXmEvent& e : drain(reference.xm))
                if (e.type == KESTRUNE_XM_EVENT_ROW)
                    first_heard.emplace(std::make_pair(e.order, e.row), e.frame);
        }
        const int64_t end = kestrune_xm_pass_frames(reference.xm);
        ASSERT_EQ(static_cast<int64_t>(whole.size() / 2), end);

        Handle xm(song.bytes);
        std::uniform_int_distribution<int64_t> anywhere(0, end);
        for (int i = 0; i < 1000; ++i) {
            const int64_t frame = anywhere(random);
            ASSERT_EQ(kestrune_xm_seek_frame(xm.xm, frame), 1) << frame;
            KestruneXmPosition position;
            kestrune_xm_get_position(xm.xm, &position);
            ASSERT_EQ(position.frame, frame);
            expect_frames_match(xm.xm, whole, frame, 2000, "frame " + std::to_string(frame));
        }
        EXPECT_EQ(kestrune_xm_seek_frame(xm.xm, end + 1), 0);
        EXPECT_EQ(kestrune_xm_seek_frame(xm.xm, -1), 0);

        std::vector<std::pair<std::pair<int32_t, int32_t>, int64_t>> rows(first_heard.begin(),
                                                                         first_heard.end());
        std::shuffle(rows.begin(), rows.end(), random);
        rows.resize(std::min<size_t>(rows.size(), 150));
        for (const auto& [order_row, frame] : rows) {
            const std::string what = "order " + std::to_string(order_row.first) + " row " +
                                     std::to_string(order_row.second);
            ASSERT_EQ(kestrune_xm_seek_order_row(xm.xm, order_row.first, order_row.second), 1)
                << what;
            KestruneXmPosition position;
            kestrune_xm_get_position(xm.xm, &position);
            ASSERT_EQ(position.frame, frame) << what;
            expect_frames_match(xm.xm, whole, frame, 1500, what);
        }
    }
}

// A song that comes back to where it was, with its voices, every second pass:
// channel 1 starts three notes a pass, so the voice it plays on alternates.
// Envelope, fadeout, auto-vibrato, vibrato, a volume slide and a panning change
// each leave state that a seek past the first passes must find as it was.
std::vector<uint8_t> repeating_song()
{
    XmModuleSpec spec = module_spec(3, 16);
    at(spec, 0, 0) = NoteCell{49, 2, 0, 0, 0};
    at(spec, 8, 0) = NoteCell{97, 0, 0, 0, 0};
    at(spec, 0, 1) = NoteCell{37, 1, 0, 0, 0};
    at(spec, 5, 1) = NoteCell{44, 1, 0, 0x4, 0x46};
    at(spec, 6, 1) = NoteCell{0, 0, 0, 0x4, 0x00};
    at(spec, 11, 1) = NoteCell{40, 1, 0x30, 0, 0};
    at(spec, 2, 2) = NoteCell{30, 1, 0, 0xA, 0x04};
    at(spec, 3, 2) = NoteCell{0, 0, 0, 0xA, 0x00};
    // A tremolo changes the volume on every tick, so that ramps are under way
    // at many block ends.
    for (int row = 4; row < 16; ++row)
        at(spec, row, 2) = NoteCell{0, 0, 0, 0x7, 0x28};
    at(spec, 12, 2) = NoteCell{0, 0, 0, 0x8, 0x30};
    return write_xm(spec);
}

// The float frames from the handle's position, in uneven pieces, against the
// same frames of a render from the start: bit for bit, so that a volume ramp
// rounded elsewhere than in the render shows even where 16 bits would hide it.
void expect_floats_match(KestruneXm* xm, const std::vector<float>& whole, int64_t from,
                         size_t count, const std::string& what)
{
    const size_t start = static_cast<size_t>(from);
    const size_t end = std::min(whole.size() / 2, start + count);
    std::vector<float> got(2 * (end - start) + 2);
    size_t done = 0;
    const size_t pieces[] = {1, 313, 884, 57};
    for (size_t i = 0; start + done < end; ++i) {
        const size_t want = std::min(pieces[i % 4], end - start - done);
        const size_t n = kestrune_xm_render_float(xm, got.data() + 2 * done, want);
        ASSERT_EQ(n, want) << what;
        done += n;
    }
    ASSERT_EQ(0, std::memcmp(got.data(), whole.data() + 2 * start, 8 * done)) << what;
}

// Seeks fresh handles and a used one to frames over many passes of a song
// played on for ever, against one render from the start.
void expect_endless_seeks_match(const std::vector<uint8_t>& bytes, int32_t rules, int64_t frames,
                                int seeks, uint64_t seed)
{
    Handle reference(bytes);
    ASSERT_NE(reference.xm, nullptr);
    kestrune_xm_set_rules(reference.xm, rules);
    kestrune_xm_set_passes(reference.xm, 0);
    const std::vector<float> whole = render_float(reference.xm, static_cast<size_t>(frames));
    ASSERT_EQ(static_cast<int64_t>(whole.size() / 2), frames);
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int64_t> anywhere(0, frames - 2000);
    for (int i = 0; i < 4; ++i) {
        Handle fresh(bytes);
        kestrune_xm_set_rules(fresh.xm, rules);
        kestrune_xm_set_passes(fresh.xm, 0);
        const int64_t frame = i == 0 ? frames - 2000 : anywhere(random);
        ASSERT_EQ(kestrune_xm_seek_frame(fresh.xm, frame), 1);
        expect_floats_match(fresh.xm, whole, frame, 2000, "fresh, frame " + std::to_string(frame));
    }
    Handle xm(bytes);
    kestrune_xm_set_rules(xm.xm, rules);
    kestrune_xm_set_passes(xm.xm, 0);
    for (int i = 0; i < seeks; ++i) {
        const int64_t frame = anywhere(random);
        ASSERT_EQ(kestrune_xm_seek_frame(xm.xm, frame), 1);
        expect_floats_match(xm.xm, whole, frame, 2000, "frame " + std::to_string(frame));
    }
}

TEST(Library, SeeksPastTheFirstPassesOfARepeatingSongAreExact)
{
    const std::vector<uint8_t> bytes = repeating_song();
    Handle probe(bytes);
    const int64_t pass = kestrune_xm_pass_frames(probe.xm);
    ASSERT_GT(pass, 0);
    for (int32_t rules : {KESTRUNE_XM_RULES_SHOW, KESTRUNE_XM_RULES_FT2}) {
        SCOPED_TRACE(rules);
        expect_endless_seeks_match(bytes, rules, 14 * pass, 300, 3);
    }
    // The seeks went back by whole periods: the handle found where the song
    // repeats itself, one second pass after the other.
    Handle xm(bytes);
    kestrune_xm_set_passes(xm.xm, 0);
    kestrune_xm_seek_frame(xm.xm, 10 * pass);
    ASSERT_TRUE(xm.xm->control->periodic);
    EXPECT_EQ(xm.xm->control->period_frames, 2 * pass);

    // Just after each state kept within the first period, a whole number of
    // periods on: where a seek moves on from that state, through a ramp it may
    // have been in the middle of, under the rules that ramp over a whole tick.
    for (int32_t rules : {KESTRUNE_XM_RULES_SHOW, KESTRUNE_XM_RULES_FT2}) {
        SCOPED_TRACE(rules);
        Handle reference(bytes);
        kestrune_xm_set_rules(reference.xm, rules);
        kestrune_xm_set_passes(reference.xm, 0);
        const std::vector<float> whole = render_float(reference.xm, 14 * pass);
        Handle seeker(bytes);
        kestrune_xm_set_rules(seeker.xm, rules);
        kestrune_xm_set_passes(seeker.xm, 0);
        kestrune_xm_seek_frame(seeker.xm, 13 * pass);
        const HandleControl* control = seeker.xm->control;
        ASSERT_TRUE(control->periodic);
        std::vector<int64_t> kept;
        for (int32_t i = 0; i < control->snapshot_count; ++i)
            if (control->snapshots[i].frame >= control->period_start &&
                control->snapshots[i].frame < control->period_start + control->period_frames)
                kept.push_back(control->snapshots[i].frame);
        ASSERT_FALSE(kept.empty());
        const int64_t block = seeker.xm->block_frames;
        for (int64_t frame : kept)
            for (int64_t periods = 1; periods <= 4; ++periods)
                for (int64_t blocks : {0, 1}) {
                    // From the first frame of a block that starts soon after.
                    const int64_t from = frame + periods * control->period_frames;
                    const int64_t target = (from / block + 1 + blocks) * block + 1;
                    ASSERT_EQ(kestrune_xm_seek_frame(seeker.xm, target), 1);
                    expect_floats_match(seeker.xm, whole, target, 1200,
                                        "frame " + std::to_string(target));
                }
    }
}

// The first loop starts from a state the song never comes back to (silence,
// or an introduction's note still sounding), so the row that ended the first
// pass finds the song as it was there only on its third entry; but one loop
// on, a row past three fifths of the loop already stands as it stood then
// (channel 1's note of row 4, keyed off at row 8, plays the same in every
// loop), so the period is found there, and seeks past it are exact: a song
// that goes back to its start, and one that goes back past an introduction.
TEST(Library, APeriodStartingWithinTheFirstLoopIsFoundOneLoopOn)
{
    XmModuleSpec whole = module_spec(2, 16);
    at(whole, 0, 0) = NoteCell{49, 1, 0, 0, 0};
    at(whole, 4, 1) = NoteCell{37, 1, 0, 0, 0};
    at(whole, 8, 1) = NoteCell{97, 0, 0, 0, 0};
    XmModuleSpec introduced = whole;
    XmPatternSpec introduction = whole.patterns[0];
    introduction.cells.assign(introduction.cells.size(), NoteCell{});
    introduction.cells[1] = NoteCell{30, 1, 0, 0, 0};  // row 0, channel 1: sounds on
    introduced.patterns.push_back(introduction);
    introduced.orders = {1, 0};
    introduced.song_length = 2;
    introduced.restart_position = 1;
    struct Case {
        const char* what;
        XmModuleSpec spec;
        int loop_from_row;  // rows before the row it goes back to
    };
    const Case cases[] = {{"back to its start", whole, 0},
                          {"back past an introduction", introduced, 16}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = write_xm(c.spec);
        Handle probe(bytes);
        const int64_t pass = kestrune_xm_pass_frames(probe.xm);
        ASSERT_GT(pass, 0);
        const int64_t row = pass / (16 + c.loop_from_row);
        const int64_t loop = 16 * row;
        for (int32_t rules : {KESTRUNE_XM_RULES_SHOW, KESTRUNE_XM_RULES_FT2}) {
            SCOPED_TRACE(std::string(c.what) + (rules == KESTRUNE_XM_RULES_FT2 ? ", ft2" : ""));
            expect_endless_seeks_match(bytes, rules, pass + 6 * loop, 150, 5);
            Handle xm(bytes);
            kestrune_xm_set_rules(xm.xm, rules);
            kestrune_xm_set_passes(xm.xm, 0);
            kestrune_xm_seek_frame(xm.xm, pass + 5 * loop);
            const HandleControl* control = xm.xm->control;
            ASSERT_TRUE(control->periodic);
            // Row 10 of the loop's 16 is the first past 3/5 of it.
            EXPECT_EQ(control->period_start, (c.loop_from_row + 10) * row);
            // Channel 0's one note a loop trades its voices loop by loop.
            EXPECT_EQ(control->period_frames, 2 * loop);
        }
    }
}

// Songs of the shared corpus with short passes, over several of them.
TEST(LibraryCorpus, SeeksPastTheFirstPassesLandWhereARenderFromTheStartIs)
{
    const std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        GTEST_SKIP() << "no shared XM corpus in this checkout";
    for (const char* name : {"BEYONDRE.xm", "dag_4.xm", "milky.xm", "mini1111.xm", "rhino_sting.xm",
                             "roadblas.xm", "skuter_-_memoirs.xm", "sv_ttt.xm"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = read_file_bytes(dir / name);
        if (bytes.empty())
            continue;
        Handle probe(bytes);
        const int64_t pass = kestrune_xm_pass_frames(probe.xm);
        ASSERT_GT(pass, 0);
        expect_endless_seeks_match(bytes, KESTRUNE_XM_RULES_SHOW,
                                   std::min<int64_t>(4 * pass, 300 * int64_t{rate}), 150, 11);
    }
}

// Fresh handles move on from the start without sound through minutes of songs
// whose ticks are cut by blocks' ends while voices ramp (every tick under the
// tracker's rules), loop turns and ping-pong turns; what they mix from there is
// what a render from the start mixes, float for float, under both rule sets.
TEST(LibraryCorpus, ColdSeeksThroughMinutesOfSongAreExactUnderBothRules)
{
    const std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        GTEST_SKIP() << "no shared XM corpus in this checkout";
    for (const char* name : {"lovetrp.xm", "INTROC14.xm", "theday.xm", "axel_f.xm"}) {
        const std::vector<uint8_t> bytes = read_file_bytes(dir / name);
        if (bytes.empty())
            continue;
        for (int32_t rules : {KESTRUNE_XM_RULES_SHOW, KESTRUNE_XM_RULES_FT2}) {
            SCOPED_TRACE(std::string(name) + (rules == KESTRUNE_XM_RULES_FT2 ? ", ft2" : ""));
            expect_endless_seeks_match(bytes, rules, 150 * int64_t{rate}, 20, 17);
        }
    }
}

// A 16-bit two-channel sample as a file stores it: the left half's deltas, then
// the right half's, lengths and loop in bytes of both halves.
XmSampleSpec two_channel_sample(const std::vector<int16_t>& left,
                                const std::vector<int16_t>& right, uint8_t loop_bits,
                                uint32_t loop_start, uint32_t loop_length)
{
    XmSampleSpec sample;
    sample.sixteen_bit = true;
    sample.raw_lengths = true;
    for (const std::vector<int16_t>* half : {&left, &right}) {
        int16_t previous = 0;
        for (int16_t frame : *half) {
            const auto delta = static_cast<uint16_t>(frame - previous);
            sample.raw_data.push_back(static_cast<uint8_t>(delta & 0xFF));
            sample.raw_data.push_back(static_cast<uint8_t>(delta >> 8));
            previous = frame;
        }
    }
    sample.raw_length = static_cast<uint32_t>(sample.raw_data.size());
    sample.raw_loop_start = 4 * loop_start;
    sample.raw_loop_length = 4 * loop_length;
    sample.raw_type = static_cast<uint8_t>(0x20 | loop_bits);
    return sample;
}

// Two channels playing two-channel samples: a ping-pong loop under a panning
// envelope that sweeps from side to side, a forward loop with volume slides, a
// note that cuts in over a sounding one, and a one-shot that ends.
XmModuleSpec two_channel_spec()
{
    XmModuleSpec spec = module_spec(2, 48);
    std::vector<int16_t> left, right;
    for (int i = 0; i < 300; ++i) {
        left.push_back(static_cast<int16_t>(std::lround(15000.0 * std::sin(i * 0.21))));
        right.push_back(static_cast<int16_t>(std::lround(9000.0 * std::sin(i * 0.05 + 1.0))));
    }
    XmInstrumentSpec sweep;
    sweep.samples.push_back(two_channel_sample(left, right, 2, 40, 200));
    sweep.panning_envelope = {{0, 0}, {20, 64}, {40, 0}};
    sweep.panning_flags = 1 | 4;  // on, loop
    sweep.panning_loop_start = 0;
    sweep.panning_loop_end = 2;
    XmInstrumentSpec looped;
    looped.samples.push_back(two_channel_sample(right, left, 1, 100, 77));
    XmInstrumentSpec once;
    once.samples.push_back(two_channel_sample(left, right, 0, 0, 0));
    spec.instruments = {sweep, looped, once};
    at(spec, 0, 0) = cell(49, 1);
    at(spec, 0, 1) = cell(37, 2);
    for (int row = 4; row < 20; ++row)
        at(spec, row, 1) = cell(0, 0, 0, 10, row < 12 ? 0x04 : 0x30);  // A04 down, A30 up
    at(spec, 20, 0) = cell(61, 2);
    at(spec, 26, 1) = cell(25, 3);
    at(spec, 30, 0) = cell(49, 1, 0x20);
    at(spec, 40, 1) = cell(13, 3);
    return spec;
}

// Seeking in a song of two-channel samples lands on the frames a render from
// the start gives, whatever the halves, ramps and loop turns the seek moved on
// without sound.
TEST(Library, SeekingASongOfTwoChannelSamplesIsExact)
{
    const std::vector<uint8_t> bytes = write_xm(two_channel_spec());
    Handle reference(bytes);
    ASSERT_NE(reference.xm, nullptr);
    const std::vector<int16_t> whole = render_all(reference.xm);
    const int64_t end = kestrune_xm_pass_frames(reference.xm);
    ASSERT_EQ(static_cast<int64_t>(whole.size() / 2), end);
    ASSERT_GT(end, 48 * 6 * 882 - 1) << "48 rows at speed 6";
    Handle xm(bytes);
    std::mt19937_64 random(31);
    std::uniform_int_distribution<int64_t> anywhere(0, end);
    for (int i = 0; i < 300; ++i) {
        const int64_t frame = anywhere(random);
        ASSERT_EQ(kestrune_xm_seek_frame(xm.xm, frame), 1) << frame;
        expect_frames_match(xm.xm, whole, frame, 3000, "frame " + std::to_string(frame));
    }
}

// Each half on its side, through the whole library: a sample panned hard left
// leaves the right side silent, and the other way round, though both halves
// are loud; centred, both sides sound.
TEST(Library, TwoChannelSamplesPlayEachHalfOnItsSide)
{
    struct Case {
        uint8_t panning;
        bool left_heard, right_heard;
    };
    for (const Case& c : {Case{0, true, false}, Case{255, false, true}, Case{128, true, true}}) {
        SCOPED_TRACE(static_cast<int>(c.panning));
        XmModuleSpec spec = two_channel_spec();
        spec.patterns[0].cells.assign(spec.patterns[0].cells.size(), NoteCell{});
        at(spec, 0, 0) = cell(49, 2);
        spec.instruments[1].samples[0].panning = c.panning;
        Handle xm(write_xm(spec));
        ASSERT_NE(xm.xm, nullptr);
        const std::vector<int16_t> pcm = render_all(xm.xm, 20000);
        int32_t loudest[2] = {0, 0};
        for (size_t i = 0; i < pcm.size(); ++i)
            loudest[i % 2] = std::max(loudest[i % 2], std::abs(static_cast<int32_t>(pcm[i])));
        EXPECT_EQ(loudest[0] > 1000, c.left_heard) << loudest[0];
        EXPECT_EQ(loudest[1] > 1000, c.right_heard) << loudest[1];
        EXPECT_EQ(loudest[0] == 0, !c.left_heard) << loudest[0];
        EXPECT_EQ(loudest[1] == 0, !c.right_heard) << loudest[1];
    }
}

// A sound effect of a two-channel sample sounds as the same note in the song,
// both halves on their sides under the panning envelope's sweep.
TEST(Library, ASoundEffectOfATwoChannelSampleIsTheNoteInAFreeChannel)
{
    XmModuleSpec without = two_channel_spec();
    without.patterns[0].cells.assign(without.patterns[0].cells.size(), NoteCell{});
    at(without, 0, 0) = cell(37, 2);
    XmModuleSpec with_note = without;
    at(with_note, 0, 1) = cell(61, 1, 0x30);  // C-5, volume 32
    Handle song(write_xm(with_note)), effects(write_xm(without));
    ASSERT_GT(kestrune_xm_play_sound(effects.xm, 0, 60, 0.5f, -1.0f), 0);
    const std::vector<int16_t> expected = render_all(song.xm, 150000);
    EXPECT_EQ(render_all(effects.xm, 150000), expected);
}

TEST(Library, SeekingTheBuiltInSongIsExactAndPastTheEndIsRefused)
{
    Handle reference(builtin_bytes());
    kestrune_xm_set_passes(reference.xm, 2);
    const std::vector<int16_t> whole = render_all(reference.xm);
    Handle xm(builtin_bytes());
    const int64_t end = kestrune_xm_set_passes(xm.xm, 2);
    ASSERT_EQ(static_cast<int64_t>(whole.size() / 2), end);
    std::mt19937_64 random(1);
    std::vector<int64_t> frames = {0, 1, 883, 884, 885, end - 1, end};
    for (int i = 0; i < 40; ++i)
        frames.push_back(std::uniform_int_distribution<int64_t>(0, end)(random));
    for (int64_t frame : frames) {
        ASSERT_EQ(kestrune_xm_seek_frame(xm.xm, frame), 1) << frame;
        expect_frames_match(xm.xm, whole, frame, 3000, "frame " + std::to_string(frame));
    }
    EXPECT_EQ(kestrune_xm_seek_frame(xm.xm, end + 1), 0);
    // Refused seeks leave the handle where it was.
    kestrune_xm_seek_frame(xm.xm, 5000);
    EXPECT_EQ(kestrune_xm_seek_frame(xm.xm, end + 1), 0);
    expect_frames_match(xm.xm, whole, 5000, 2000, "after a refusal");
}

// Under the tracker's rules a seek lands where a render from the start under
// those rules is, and the rules cannot change once the handle has moved.
TEST(Library, SeekingFollowsTheRulesChosenAndFixesThem)
{
    Handle reference(builtin_bytes());
    ASSERT_EQ(kestrune_xm_set_rules(reference.xm, KESTRUNE_XM_RULES_FT2), 1);
    const std::vector<int16_t> whole = render_all(reference.xm);
    Handle xm(builtin_bytes());
    ASSERT_EQ(kestrune_xm_set_rules(xm.xm, KESTRUNE_XM_RULES_FT2), 1);
    const int64_t end = kestrune_xm_pass_frames(xm.xm);
    ASSERT_EQ(static_cast<int64_t>(whole.size() / 2), end);
    for (int64_t frame : {int64_t{0}, int64_t{12345}, end / 2, end - 1}) {
        ASSERT_EQ(kestrune_xm_seek_frame(xm.xm, frame), 1) << frame;
        expect_frames_match(xm.xm, whole, frame, 3000, "frame " + std::to_string(frame));
    }
    EXPECT_EQ(kestrune_xm_set_rules(xm.xm, KESTRUNE_XM_RULES_SHOW), 0);
    Handle sped(builtin_bytes());
    ASSERT_EQ(kestrune_xm_set_tempo_factor(sped.xm, 1.5), 1);
    EXPECT_EQ(kestrune_xm_set_rules(sped.xm, KESTRUNE_XM_RULES_FT2), 0);
    EXPECT_EQ(kestrune_xm_rules(sped.xm), KESTRUNE_XM_RULES_SHOW);
}

// Each channel alone, summed, is the whole mix, within the rounding of adding
// the channels in another order.
TEST(Library, ChannelsRenderedAloneSumToTheMix)
{
    const std::vector<uint8_t> bytes = builtin_bytes();
    constexpr size_t frames = 20 * rate;
    Handle full(bytes);
    const std::vector<float> mix = render_float(full.xm, frames);
    KestruneXmModuleInfo info;
    kestrune_xm_get_module_info(full.xm, &info);
    ASSERT_GT(info.channel_count, 1);
    std::vector<double> sum(mix.size(), 0.0);
    for (int32_t solo = 0; solo < info.channel_count; ++solo) {
        Handle alone(bytes);
        for (int32_t c = 0; c < info.channel_count; ++c)
            ASSERT_EQ(kestrune_xm_set_channel_volume(alone.xm, c, c == solo ? 1.0f : 0.0f), 1);
        const std::vector<float> part = render_float(alone.xm, frames);
        ASSERT_EQ(part.size(), mix.size());
        for (size_t i = 0; i < part.size(); ++i)
            sum[i] += part[i];
    }
    double worst = 0.0, loudest = 0.0;
    for (size_t i = 0; i < mix.size(); ++i) {
        worst = std::max(worst, std::fabs(sum[i] - mix[i]));
        loudest = std::max(loudest, std::fabs(static_cast<double>(mix[i])));
    }
    EXPECT_GT(loudest, 0.05);
    EXPECT_LT(worst, 1e-5);

    // Every control back at its default gives the 1.0 samples.
    Handle back(bytes);
    kestrune_xm_set_channel_volume(back.xm, 0, 0.0f);
    kestrune_xm_set_instrument_mute(back.xm, 0, 1);
    kestrune_xm_set_master_gain(back.xm, 0.5f);
    kestrune_xm_set_channel_volume(back.xm, 0, 1.0f);
    kestrune_xm_set_instrument_mute(back.xm, 0, 0);
    kestrune_xm_set_master_gain(back.xm, 1.0f);
    EXPECT_EQ(render_float(back.xm, frames), mix);
}

// A channel at volume 0 still plays its effects: a global volume slide there
// turns the other channel down as it does unmuted.
TEST(Library, AMutedChannelStillRunsItsEffects)
{
    XmModuleSpec spec = module_spec(2);
    at(spec, 0, 0) = cell(49, 1);
    XmModuleSpec quiet = spec;
    for (int row = 4; row < 40; ++row)
        at(quiet, row, 1) = cell(0, 0, 0, 17, 0x02);  // H02: global volume down
    Handle plain(write_xm(spec)), sliding(write_xm(quiet)), muted(write_xm(quiet));
    ASSERT_EQ(kestrune_xm_set_channel_volume(muted.xm, 1, 0.0f), 1);
    const std::vector<int16_t> a = render_all(plain.xm, 150000);
    const std::vector<int16_t> b = render_all(sliding.xm, 150000);
    const std::vector<int16_t> c = render_all(muted.xm, 150000);
    EXPECT_NE(a, b);
    EXPECT_EQ(b, c);

    // Muting the sounding channel's instrument, or its channel, silences it.
    Handle by_instrument(write_xm(spec)), by_channel(write_xm(spec));
    kestrune_xm_set_instrument_mute(by_instrument.xm, 0, 1);
    kestrune_xm_set_channel_volume(by_channel.xm, 0, 0.0f);
    const std::vector<int16_t> silence(a.size(), 0);
    EXPECT_EQ(render_all(by_instrument.xm, 150000), silence);
    EXPECT_EQ(render_all(by_channel.xm, 150000), silence);
}

// A control set while a block is being handed out is heard from the next frame.
TEST(Library, AControlChangeIsHeardFromTheNextFrame)
{
    XmModuleSpec spec = module_spec(1);
    at(spec, 0, 0) = cell(49, 1);
    Handle xm(write_xm(spec));
    std::vector<float> out(2 * 500);
    kestrune_xm_render_float(xm.xm, out.data(), 500);
    kestrune_xm_set_master_gain(xm.xm, 0.0f);
    kestrune_xm_render_float(xm.xm, out.data(), 500);
    EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));
    kestrune_xm_set_master_gain(xm.xm, 1.0f);
    kestrune_xm_set_channel_volume(xm.xm, 0, 0.0f);
    // The volume falls over the mixer's usual ramp (128 samples at this rate).
    kestrune_xm_render_float(xm.xm, out.data(), 500);
    EXPECT_NE(out[0], 0.0f);
    EXPECT_EQ(std::vector<float>(out.begin() + 2 * 200, out.end()),
              std::vector<float>(out.size() - 2 * 200, 0.0f));
}

// 64 rows of 6 ticks: at 125 BPM and 44,100 Hz a tick is 882 samples
// (2.5 s / 125 of them); the factor divides the tick, not the pitch.
TEST(Library, TheTempoFactorChangesTickLengthsNotPitch)
{
    XmModuleSpec spec = module_spec(1);
    at(spec, 0, 0) = cell(49, 1);
    const std::vector<uint8_t> bytes = write_xm(spec);
    struct Case {
        double factor;
        int64_t tick_samples;
    };
    for (const Case& c : {Case{1.0, 882}, Case{2.0, 441}, Case{0.5, 1764}, Case{1.5, 588},
                          Case{0.75, 1176}}) {
        SCOPED_TRACE(c.factor);
        Handle xm(bytes);
        ASSERT_EQ(kestrune_xm_set_tempo_factor(xm.xm, c.factor), 1);
        EXPECT_EQ(kestrune_xm_tempo_factor(xm.xm), c.factor);
        EXPECT_EQ(kestrune_xm_pass_frames(xm.xm), 64 * 6 * c.tick_samples);
        const std::vector<int16_t> pcm = render_all(xm.xm);
        EXPECT_EQ(static_cast<int64_t>(pcm.size() / 2), 64 * 6 * c.tick_samples);
        // 8363 / 64 Hz: count rising zero crossings of the left side over 1 s.
        int crossings = 0;
        for (size_t i = 1; i < static_cast<size_t>(rate); ++i)
            crossings += pcm[2 * (i - 1)] < 0 && pcm[2 * i] >= 0;
        EXPECT_NEAR(crossings, 8363.0 / 64.0, 1.5);
        // Row events come a row of ticks apart.
        Handle again(bytes);
        kestrune_xm_set_tempo_factor(again.xm, c.factor);
        render_all(again.xm, 20000);
        const std::vector<KestruneXmEvent> events = drain(again.xm);
        ASSERT_GE(events.size(), 3u);
        std::vector<int64_t> rows;
        for (const KestruneXmEvent& e : events)
            if (e.type == KESTRUNE_XM_EVENT_ROW)
                rows.push_back(e.frame);
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[1] - rows[0], 6 * c.tick_samples);
    }
    Handle xm(bytes);
    EXPECT_EQ(kestrune_xm_set_tempo_factor(xm.xm, 0.49), 0);
    EXPECT_EQ(kestrune_xm_set_tempo_factor(xm.xm, 2.01), 0);
}

// Row and order events carry the frames at which the position a render reports
// moves on; note events name the channel, instrument and note of the cell.
TEST(Library, EventsComeAtTheFramesWherePositionsChange)
{
    const std::vector<uint8_t> bytes = builtin_bytes();
    Handle xm(bytes);
    std::vector<std::pair<int64_t, std::pair<int32_t, int32_t>>> changes;
    std::vector<KestruneXmEvent> events;
    KestruneXmPosition last{-1, -1, -1, 0};
    int16_t frame_pcm[2];
    for (int64_t f = 0; f < 30 * rate; ++f) {
        ASSERT_EQ(kestrune_xm_render_int16(xm.xm, frame_pcm, 1), 1u);
        KestruneXmPosition p;
        kestrune_xm_get_position(xm.xm, &p);
        if (p.order != last.order || p.row != last.row)
            changes.push_back({f, {p.order, p.row}});
        last = p;
        const std::vector<KestruneXmEvent> more = drain(xm.xm);
        events.insert(events.end(), more.begin(), more.end());
    }
    std::vector<std::pair<int64_t, std::pair<int32_t, int32_t>>> rows;
    int notes = 0, orders = 0;
    for (const KestruneXmEvent& e : events) {
        if (e.frame >= 30 * rate)
            continue;
        if (e.type == KESTRUNE_XM_EVENT_ROW &&
            (rows.empty() || rows.back().second != std::make_pair(e.order, e.row)))
            rows.push_back({e.frame, {e.order, e.row}});
        if (e.type == KESTRUNE_XM_EVENT_ORDER)
            ++orders;
        if (e.type == KESTRUNE_XM_EVENT_NOTE) {
            ++notes;
            KestruneXmModuleInfo info;
            kestrune_xm_get_module_info(xm.xm, &info);
            KestruneXmCell c;
            ASSERT_EQ(kestrune_xm_get_pattern_cell(xm.xm, info.orders[e.order], e.row, e.channel,
                                                   &c), 1);
            if (c.note >= 1 && c.note <= 96 && c.effect != 3 && c.effect != 5 &&
                (c.volume & 0xF0) != 0xF0) {
                EXPECT_EQ(e.note, c.note - 1);
            }
            if (c.instrument != 0) {
                EXPECT_EQ(e.instrument, c.instrument - 1);
            }
        }
    }
    EXPECT_EQ(rows, changes);
    EXPECT_GT(notes, 20);
    EXPECT_GT(orders, 1);
    EXPECT_EQ(kestrune_xm_events_dropped(xm.xm), 0u);

    // Undrained, the queue keeps the newest 256 and counts the rest.
    Handle undrained(bytes);
    render_all(undrained.xm, 30 * rate);
    std::vector<KestruneXmEvent> kept(300);
    const size_t n = kestrune_xm_read_events(undrained.xm, kept.data(), kept.size());
    EXPECT_EQ(n, 256u);
    EXPECT_EQ(kestrune_xm_events_dropped(undrained.xm) + n, events.size());
    EXPECT_EQ(kept[n - 1].frame, events.back().frame);
}

TEST(Library, APassEndAndALoopAreEvents)
{
    XmModuleSpec spec = module_spec(1, 8);
    at(spec, 0, 0) = cell(49, 1);
    Handle xm(write_xm(spec));
    kestrune_xm_set_passes(xm.xm, 2);
    render_all(xm.xm);
    std::vector<int64_t> ends, loops;
    for (const KestruneXmEvent& e : drain(xm.xm)) {
        if (e.type == KESTRUNE_XM_EVENT_PASS_END)
            ends.push_back(e.frame);
        if (e.type == KESTRUNE_XM_EVENT_LOOP)
            loops.push_back(e.frame);
    }
    EXPECT_EQ(ends, std::vector<int64_t>({8 * 6 * 882, 2 * 8 * 6 * 882}));
    EXPECT_EQ(loops, std::vector<int64_t>({8 * 6 * 882}));
}

// A note played as a sound effect is the same note written into a free
// channel of the song, its release too.
TEST(Library, ASoundEffectIsTheNoteInAFreeChannel)
{
    XmModuleSpec with_note = module_spec(2);
    at(with_note, 0, 0) = cell(49, 1);
    XmModuleSpec without = with_note;
    at(with_note, 0, 1) = cell(61, 2, 0x30);       // C-5, volume 32
    at(with_note, 16, 1) = cell(97);               // key off at row 16
    Handle song(write_xm(with_note)), effects(write_xm(without));
    const int32_t sound = kestrune_xm_play_sound(effects.xm, 1, 60, 0.5f, -1.0f);
    ASSERT_GT(sound, 0);
    EXPECT_EQ(kestrune_xm_sound_playing(effects.xm, sound), 1);
    // Row 16 starts at frame 16 x 6 x 882 = 84672, inside the block of 884
    // frames that begins at 95 x 884: the release is asked for before it mixes.
    const std::vector<int16_t> expected = render_all(song.xm, 200000);
    std::vector<int16_t> got = render_all(effects.xm, 95 * 884);
    ASSERT_EQ(kestrune_xm_stop_sound(effects.xm, sound, 1), 1);
    const std::vector<int16_t> rest = render_all(effects.xm, 200000 - 95 * 884);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected);
    // The fadeout ends it.
    render_all(effects.xm, 100000);
    EXPECT_EQ(kestrune_xm_sound_playing(effects.xm, sound), 0);
    EXPECT_EQ(kestrune_xm_stop_sound(effects.xm, sound, 0), 0);

    // Eight at once; a ninth takes the oldest's place; a cut ends one.
    Handle many(write_xm(without));
    std::vector<int32_t> ids;
    for (int i = 0; i < 9; ++i)
        ids.push_back(kestrune_xm_play_sound(many.xm, 0, 40 + i, -1.0f, 0.25f));
    render_all(many.xm, 2000);
    EXPECT_EQ(kestrune_xm_sound_playing(many.xm, ids[0]), 0);
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(kestrune_xm_sound_playing(many.xm, ids[i]), 1) << i;
    EXPECT_EQ(kestrune_xm_stop_sound(many.xm, ids[3], 0), 1);
    render_all(many.xm, 5000);
    EXPECT_EQ(kestrune_xm_sound_playing(many.xm, ids[3]), 0);
    EXPECT_EQ(kestrune_xm_sound_playing(many.xm, ids[4]), 1);
}

// The state a visualiser reads: a full-volume centred sine C-4 at 8363 Hz,
// whose loudest output sample the peak names.
TEST(Library, ChannelStateShowsTheNoteAsHeard)
{
    XmModuleSpec spec = module_spec(2);
    at(spec, 0, 0) = cell(49, 1);
    Handle xm(write_xm(spec));
    const std::vector<float> out = render_float(xm.xm, 5000);
    float loudest = 0.0f;
    for (size_t i = out.size() - 2 * 884; i < out.size(); ++i)
        loudest = std::max(loudest, std::fabs(out[i]));
    KestruneXmChannelState state;
    ASSERT_EQ(kestrune_xm_get_channel_state(xm.xm, 0, &state), 1);
    EXPECT_EQ(state.active, 1);
    EXPECT_EQ(state.note, 48);
    EXPECT_EQ(state.instrument, 0);
    EXPECT_EQ(state.sample, 0);
    EXPECT_NEAR(state.volume, 1.0f, 0.01f);
    EXPECT_NEAR(state.panning, 0.5f, 0.01f);
    EXPECT_NEAR(state.frequency, 8363.0f, 1.0f);
    EXPECT_NEAR(state.peak, loudest, loudest * 0.02f);
    ASSERT_EQ(kestrune_xm_get_channel_state(xm.xm, 1, &state), 1);
    EXPECT_EQ(state.active, 0);
    EXPECT_EQ(state.note, -1);
    EXPECT_EQ(state.peak, 0.0f);
}

// The state is that of the last frame handed out, not of the block mixed
// ahead: row 1's note starts at 6 x 882 = 5292, inside the block 4420..5304.
TEST(Library, ChannelStateIsThatOfTheLastFrameHandedOut)
{
    XmModuleSpec spec = module_spec(1);
    at(spec, 1, 0) = cell(61, 1);
    Handle xm(write_xm(spec));
    KestruneXmChannelState state;
    kestrune_xm_get_channel_state(xm.xm, 0, &state);
    render_float(xm.xm, 5292);
    ASSERT_EQ(kestrune_xm_get_channel_state(xm.xm, 0, &state), 1);
    EXPECT_EQ(state.active, 0);
    render_float(xm.xm, 1);
    ASSERT_EQ(kestrune_xm_get_channel_state(xm.xm, 0, &state), 1);
    EXPECT_EQ(state.active, 1);
    EXPECT_EQ(state.note, 60);
    // Reading put everything back: the frames that follow are a plain render's.
    Handle plain(write_xm(spec));
    const std::vector<float> expected = render_float(plain.xm, 20000);
    std::vector<float> got = render_float(xm.xm, 20000 - 5293);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + 2 * 5293));
}

TEST(Library, PatternCellsAreAsStored)
{
    XmModuleSpec spec = module_spec(2, 16);
    at(spec, 3, 1) = cell(61, 2, 0x30, 10, 0x0F);
    at(spec, 5, 0) = cell(97);
    Handle xm(write_xm(spec));
    KestruneXmCell c;
    ASSERT_EQ(kestrune_xm_get_pattern_cell(xm.xm, 0, 3, 1, &c), 1);
    EXPECT_EQ(c.note, 61);
    EXPECT_EQ(c.instrument, 2);
    EXPECT_EQ(c.volume, 0x30);
    EXPECT_EQ(c.effect, 10);
    EXPECT_EQ(c.parameter, 0x0F);
    ASSERT_EQ(kestrune_xm_get_pattern_cell(xm.xm, 0, 5, 0, &c), 1);
    EXPECT_EQ(c.note, 97);
    ASSERT_EQ(kestrune_xm_get_pattern_cell(xm.xm, 0, 4, 0, &c), 1);
    EXPECT_EQ(c.note, 0);
}

// Every new call refuses a null handle and arguments outside their ranges,
// leaving what it fills zeroed.
TEST(Library, NewCallsRefuseNullHandlesAndArgumentsOutOfRange)
{
    XmModuleSpec spec = module_spec(2, 16);
    Handle xm(write_xm(spec));
    KestruneXm* null = nullptr;
    KestruneXmChannelState state;
    KestruneXmCell c;
    KestruneXmEvent e;
    EXPECT_EQ(kestrune_xm_seek_frame(null, 0), 0);
    EXPECT_EQ(kestrune_xm_seek_order_row(null, 0, 0), 0);
    EXPECT_EQ(kestrune_xm_set_channel_volume(null, 0, 1.0f), 0);
    EXPECT_EQ(kestrune_xm_channel_volume(null, 0), -1.0f);
    EXPECT_EQ(kestrune_xm_set_master_gain(null, 1.0f), 0);
    EXPECT_EQ(kestrune_xm_set_instrument_mute(null, 0, 1), 0);
    EXPECT_EQ(kestrune_xm_set_tempo_factor(null, 1.0), 0);
    EXPECT_EQ(kestrune_xm_tempo_factor(null), 0.0);
    EXPECT_EQ(kestrune_xm_get_channel_state(null, 0, &state), 0);
    EXPECT_EQ(kestrune_xm_get_pattern_cell(null, 0, 0, 0, &c), 0);
    EXPECT_EQ(kestrune_xm_read_events(null, &e, 1), 0u);
    EXPECT_EQ(kestrune_xm_events_dropped(null), 0u);
    EXPECT_EQ(kestrune_xm_play_sound(null, 0, 48, 1.0f, 0.5f), 0);
    EXPECT_EQ(kestrune_xm_stop_sound(null, 1, 1), 0);
    EXPECT_EQ(kestrune_xm_sound_playing(null, 1), 0);

    const float nan = std::nanf("");
    EXPECT_EQ(kestrune_xm_seek_order_row(xm.xm, 1, 0), 0);
    EXPECT_EQ(kestrune_xm_seek_order_row(xm.xm, 0, 16), 0);
    EXPECT_EQ(kestrune_xm_seek_order_row(xm.xm, -1, 0), 0);
    EXPECT_EQ(kestrune_xm_seek_order_row(xm.xm, 0, -1), 0);
    for (float volume : {-0.01f, 1.01f, nan})
        EXPECT_EQ(kestrune_xm_set_channel_volume(xm.xm, 0, volume), 0) << volume;
    EXPECT_EQ(kestrune_xm_set_channel_volume(xm.xm, 2, 1.0f), 0);
    EXPECT_EQ(kestrune_xm_set_channel_volume(xm.xm, -1, 1.0f), 0);
    EXPECT_EQ(kestrune_xm_channel_volume(xm.xm, 2), -1.0f);
    EXPECT_EQ(kestrune_xm_channel_volume(xm.xm, 1), 1.0f);
    for (float gain : {-0.5f, 4.5f, nan})
        EXPECT_EQ(kestrune_xm_set_master_gain(xm.xm, gain), 0) << gain;
    EXPECT_EQ(kestrune_xm_set_instrument_mute(xm.xm, 2, 1), 0);
    EXPECT_EQ(kestrune_xm_set_instrument_mute(xm.xm, -1, 1), 0);
    EXPECT_EQ(kestrune_xm_set_tempo_factor(xm.xm, std::nan("")), 0);
    EXPECT_EQ(kestrune_xm_tempo_factor(xm.xm), 1.0);
    EXPECT_EQ(kestrune_xm_get_channel_state(xm.xm, 2, &state), 0);
    EXPECT_EQ(kestrune_xm_get_channel_state(xm.xm, 0, nullptr), 0);
    EXPECT_EQ(kestrune_xm_get_pattern_cell(xm.xm, 1, 0, 0, &c), 0);
    EXPECT_EQ(kestrune_xm_get_pattern_cell(xm.xm, 0, 16, 0, &c), 0);
    EXPECT_EQ(kestrune_xm_get_pattern_cell(xm.xm, 0, 0, 2, &c), 0);
    EXPECT_EQ(kestrune_xm_get_pattern_cell(xm.xm, 0, -1, 0, &c), 0);
    EXPECT_EQ(kestrune_xm_read_events(xm.xm, nullptr, 4), 0u);
    for (auto [instrument, note] : {std::pair{2, 48}, {-1, 48}, {0, 96}, {0, -1}})
        EXPECT_EQ(kestrune_xm_play_sound(xm.xm, instrument, note, 1.0f, 0.5f), 0);
    EXPECT_EQ(kestrune_xm_play_sound(xm.xm, 0, 48, 1.5f, 0.5f), 0);
    EXPECT_EQ(kestrune_xm_play_sound(xm.xm, 0, 48, 1.0f, nan), 0);
    EXPECT_EQ(kestrune_xm_stop_sound(xm.xm, 0, 1), 0);
    EXPECT_EQ(kestrune_xm_stop_sound(xm.xm, 12345, 1), 0);
}

// Rendering, seeking and every live call allocate nothing.
TEST(Library, RenderSeekAndControlsAllocateNothing)
{
    Handle xm(builtin_bytes());
    std::vector<int16_t> pcm(2 * 4096);
    std::vector<float> fl(2 * 4096);
    KestruneXmEvent events[32];
    KestruneXmChannelState state;
    const long before = new_calls.load();
    for (int i = 0; i < 200; ++i) {
        kestrune_xm_render_int16(xm.xm, pcm.data(), 1000 + i);
        kestrune_xm_render_float(xm.xm, fl.data(), 333);
        if (i % 20 == 0)
            kestrune_xm_seek_frame(xm.xm, static_cast<int64_t>(i) * 9000);
        kestrune_xm_set_channel_volume(xm.xm, i % 4, (i % 3) * 0.5f);
        kestrune_xm_set_instrument_mute(xm.xm, i % 3, i % 2);
        kestrune_xm_set_master_gain(xm.xm, 0.75f);
        if (i % 50 == 0)
            kestrune_xm_set_tempo_factor(xm.xm, 1.0 + (i % 100) / 200.0);
        kestrune_xm_read_events(xm.xm, events, 32);
        kestrune_xm_get_channel_state(xm.xm, 0, &state);
        if (i % 10 == 0)
            kestrune_xm_play_sound(xm.xm, 0, 40, 1.0f, 0.5f);
    }
    kestrune_xm_seek_order_row(xm.xm, 2, 5);
    EXPECT_EQ(new_calls.load(), before);
}

// Handles in threads of their own give what they give alone.
TEST(Library, HandlesInSeveralThreadsSeekAndControlAlike)
{
    const std::vector<uint8_t> bytes = builtin_bytes();
    auto work = [&bytes]() {
        Handle xm(bytes);
        std::vector<int16_t> all;
        kestrune_xm_set_channel_volume(xm.xm, 1, 0.25f);
        kestrune_xm_play_sound(xm.xm, 0, 50, 1.0f, 0.5f);
        for (int i = 0; i < 6; ++i) {
            kestrune_xm_seek_frame(xm.xm, 40000 * i + 17);
            std::vector<int16_t> part = render_all(xm.xm, 3000);
            all.insert(all.end(), part.begin(), part.end());
            drain(xm.xm);
        }
        return all;
    };
    const std::vector<int16_t> alone = work();
    std::vector<std::vector<int16_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &work] { result = work(); });
    for (std::thread& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_EQ(result, alone);
}

}  // namespace
