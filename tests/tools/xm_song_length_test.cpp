// How long one pass of a song lasts, as kestrune-xm info reports it and render
// plays it. Expected lengths are counted by hand: rows x ticks x samples per tick,
// with 882 samples per tick at 125 BPM and 1102 at 100 BPM.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/json_reader.h"
#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

constexpr int64_t tick_125 = 882;
constexpr int64_t tick_100 = 1102;
constexpr int64_t row_125 = 6 * tick_125;  // the writer's default speed 6

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

struct ToolRun {
    int status;  // exit status, -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

ToolRun run_tool(const std::string& arguments)
{
    const std::filesystem::path dir = scratch_dir("xm_song_length_scratch");
    // ctest runs each case in a process of its own, side by side: one pair each.
    const std::string own = std::to_string(getpid());
    const std::filesystem::path out = dir / ("stdout." + own), err = dir / ("stderr." + own);
    const std::string command =
        "ASAN_OPTIONS=exitcode=97:detect_leaks=1 "
        "UBSAN_OPTIONS=exitcode=98:halt_on_error=1 '" +
        std::string(KESTRUNE_XM_TOOL) + "' " + arguments + " >" + quoted(out) + " 2>" + quoted(err);
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file_text(out), read_file_text(err)};
}

std::filesystem::path write_module(const std::string& name, const XmModuleSpec& spec)
{
    const std::filesystem::path path = scratch_dir("xm_song_length_scratch") / name;
    const std::vector<uint8_t> bytes = write_xm(spec);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Patterns of the given row counts, played in the given order, on two channels.
XmModuleSpec song_of(const std::vector<uint16_t>& pattern_rows, const std::vector<uint8_t>& orders)
{
    XmModuleSpec spec;
    spec.channel_count = 2;
    spec.patterns.clear();
    for (uint16_t rows : pattern_rows) {
        XmPatternSpec pattern;
        pattern.row_count = rows;
        pattern.cells.assign(size_t{rows} * 2, NoteCell{});
        spec.patterns.push_back(pattern);
    }
    spec.orders = orders;
    spec.song_length = static_cast<uint16_t>(orders.size());
    return spec;
}

void put_effect(XmModuleSpec* spec, int pattern, int row, int channel, uint8_t effect,
                uint8_t param)
{
    spec->patterns[pattern].cells[size_t(row) * spec->channel_count + channel] =
        cell(0, 0, 0, effect, param);
}

// The one-pass length info --json reports, in samples; -1 when it is null.
int64_t reported_samples(const std::filesystem::path& module)
{
    const ToolRun run = run_tool("info --json " + quoted(module));
    EXPECT_EQ(run.status, 0) << run.err;
    JsonValue info;
    std::string error;
    EXPECT_TRUE(parse_json(run.out, &info, &error)) << error << "\n" << run.out;
    const JsonValue& samples = info["duration_samples"];
    if (samples.type != JsonValue::Type::number)
        return -1;
    EXPECT_NEAR(info["duration_seconds"].number, samples.number / 44100, 0.0005);
    return static_cast<int64_t>(samples.number);
}

struct LengthCase {
    const char* what;
    XmModuleSpec spec;
    int64_t samples;
};

TEST(SongLength, EndsWhereThePlaybackWouldComeBack)
{
    std::vector<LengthCase> cases;

    cases.push_back({"end of the order list", song_of({64, 16}, {0, 1}), 80 * row_125});

    // After the last order the song goes on at order 1, which has been played.
    XmModuleSpec restart = song_of({16, 32, 8}, {0, 1, 2});
    restart.restart_position = 1;
    cases.push_back({"restart position", restart, 56 * row_125});

    // B01 on row 5 of order 1 sends the song back to order 1, row 0.
    XmModuleSpec jump_back = song_of({16, 32, 8}, {0, 1, 2});
    put_effect(&jump_back, 1, 5, 1, 0x0B, 0x01);
    cases.push_back({"position jump back", jump_back, (16 + 6) * row_125});

    // D10 (decimal: row 10) on row 3 of order 0 skips to row 10 of order 1.
    XmModuleSpec pattern_break = song_of({64, 32}, {0, 1});
    put_effect(&pattern_break, 0, 3, 0, 0x0D, 0x10);
    cases.push_back({"pattern break", pattern_break, (4 + 22) * row_125});

    // E60 on row 4 and E62 on row 8: rows 4..8 play three times, then the song goes on.
    XmModuleSpec pattern_loop = song_of({16}, {0});
    put_effect(&pattern_loop, 0, 4, 1, 0x0E, 0x60);
    put_effect(&pattern_loop, 0, 8, 1, 0x0E, 0x62);
    cases.push_back({"pattern loop", pattern_loop, (16 + 2 * 5) * row_125});

    // Speed 3 from row 0, 100 BPM from row 8, and on row 12 a pattern delay of two
    // rows' worth of ticks.
    XmModuleSpec tempo = song_of({16}, {0});
    put_effect(&tempo, 0, 0, 0, 0x0F, 0x03);
    put_effect(&tempo, 0, 8, 1, 0x0F, 0x64);
    put_effect(&tempo, 0, 12, 0, 0x0E, 0xE2);
    cases.push_back({"speed, tempo and pattern delay", tempo,
                     8 * 3 * tick_125 + 8 * 3 * tick_100 + 2 * 3 * tick_100});

    // B00 then D08 on row 3 of order 1: order 0, row 8, played before.
    XmModuleSpec into_middle = song_of({16, 16}, {0, 1});
    put_effect(&into_middle, 1, 3, 0, 0x0B, 0x00);
    put_effect(&into_middle, 1, 3, 1, 0x0D, 0x08);
    cases.push_back({"jump into the middle of a played pattern", into_middle, (16 + 4) * row_125});

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::filesystem::path module =
            write_module("length_" + std::to_string(i) + ".xm", cases[i].spec);
        EXPECT_EQ(reported_samples(module), cases[i].samples);

        // Render plays exactly that much by default.
        const std::filesystem::path wav =
            scratch_dir("xm_song_length_scratch") / ("length_" + std::to_string(i) + ".wav");
        const ToolRun render = run_tool("render " + quoted(module) + " -o " + quoted(wav));
        ASSERT_EQ(render.status, 0) << render.err;
        EXPECT_EQ(std::filesystem::file_size(wav), uint64_t(44 + 4 * cases[i].samples));
    }
}

TEST(SongLength, LoopsCountPassesFromWhereTheSongComesBack)
{
    XmModuleSpec restart = song_of({16, 32, 8}, {0, 1, 2});
    restart.restart_position = 1;
    const std::filesystem::path module = write_module("loops.xm", restart);
    const std::filesystem::path wav = scratch_dir("xm_song_length_scratch") / "loops.wav";
    const ToolRun run = run_tool("render " + quoted(module) + " -o " + quoted(wav) + " --loops 3");
    ASSERT_EQ(run.status, 0) << run.err;
    // The first pass plays orders 0..2, every later one orders 1..2.
    EXPECT_EQ(std::filesystem::file_size(wav), uint64_t(44 + 4 * (56 + 40 + 40) * row_125));

    // --seconds still sets the length, cutting the song short or playing on.
    for (const char* seconds : {"0.5", "20"}) {
        const ToolRun cut =
            run_tool("render " + quoted(module) + " -o " + quoted(wav) + " --seconds " + seconds);
        ASSERT_EQ(cut.status, 0) << cut.err;
        EXPECT_EQ(std::filesystem::file_size(wav),
                  uint64_t(44 + 4 * static_cast<int64_t>(std::stod(seconds) * 44100)));
    }
    EXPECT_NE(run_tool("render " + quoted(module) + " -o " + quoted(wav) + " --seconds 2 --loops 2")
                  .status,
              0);
}

// 256 orders of a 256-row pattern at speed 31 and 32 BPM last about 43 hours:
// longer than the walk looks, so the length is unknown, and render picks a
// length of its own (10 minutes) rather than hours of WAV.
TEST(SongLength, ASongThatDoesNotComeBackForHoursHasNoLength)
{
    XmModuleSpec spec = song_of({256}, std::vector<uint8_t>(256, 0));
    spec.default_speed = 31;
    spec.default_bpm = 32;
    const std::filesystem::path module = write_module("endless.xm", spec);
    EXPECT_EQ(reported_samples(module), -1);
    const ToolRun text = run_tool("info " + quoted(module));
    EXPECT_NE(text.out.find("duration: unknown"), std::string::npos) << text.out;

    const std::filesystem::path dir = scratch_dir("xm_song_length_scratch");
    const std::filesystem::path header = dir / "endless.head", err = dir / "endless.err";
    const std::string command = "'" + std::string(KESTRUNE_XM_TOOL) + "' render " + quoted(module) +
                                " -o - 2>" + quoted(err) + " | head -c 44 >" + quoted(header);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(read_file_text(err).find("no end found"), std::string::npos) << read_file_text(err);
    const std::vector<uint8_t> bytes = read_file_bytes(header);
    ASSERT_EQ(bytes.size(), 44u);
    const uint32_t data_bytes =
        bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t{bytes[43]} << 24;
    EXPECT_EQ(data_bytes, 600u * 44100 * 4);

    const std::filesystem::path wav = scratch_dir("xm_song_length_scratch") / "endless.wav";
    const ToolRun loops =
        run_tool("render " + quoted(module) + " -o " + quoted(wav) + " --loops 2");
    EXPECT_EQ(loops.status, 1);
    EXPECT_NE(loops.err.find(module.string()), std::string::npos) << loops.err;
    EXPECT_NE(loops.err.find("passes cannot be counted"), std::string::npos) << loops.err;
    EXPECT_FALSE(std::filesystem::exists(wav));

    // 24 orders of it last 4.1 hours: one pass fits a WAV, two do not.
    spec.orders.resize(24);
    spec.song_length = 24;
    const std::filesystem::path long_module = write_module("four_hours.xm", spec);
    EXPECT_EQ(reported_samples(long_module), 24 * 256 * 31 * int64_t{3445});  // 3445 at 32 BPM
    const ToolRun two = run_tool("render " + quoted(long_module) + " -o " + quoted(wav) +
                                 " --loops 2");
    EXPECT_EQ(two.status, 1);
    EXPECT_NE(two.err.find("longer than a WAV file holds"), std::string::npos) << two.err;
    EXPECT_FALSE(std::filesystem::exists(wav));
}

// A header may ask for a tempo no pattern can set: at 32000 BPM a tick is 3
// samples. This song ends after 32.5 million such ticks (37 minutes), more than
// the walk takes before it gives up, so it counts as endless instead of keeping
// info busy for minutes.
TEST(SongLength, AHeaderTempoBeyondAnyPatternsStopsTheWalkByTicks)
{
    XmModuleSpec spec = song_of({256}, std::vector<uint8_t>(256, 0));
    spec.default_speed = 31;
    spec.default_bpm = 32000;
    for (int32_t row = 0; row < 256; ++row)
        put_effect(&spec, 0, row, 0, 0x0E, 0xEF);  // every row held 16 times over
    const std::filesystem::path module = write_module("hasty.xm", spec);
    EXPECT_EQ(reported_samples(module), -1);
}

}  // namespace
