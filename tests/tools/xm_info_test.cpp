/*
 * Runs the built kestrune-xm as a child process and checks what its info command prints, as text
 * and as JSON, and how it refuses bad input. Most tests describe a module in an XmModuleSpec, turn
 * it into bytes with write_xm, store it with write_module, and hand the quoted path to run_tool.
 * run_tool sends both output streams to files, reads them back and returns them with the exit
 * status in a ToolRun. Tests share one scratch directory, so file names must not clash between
 * them. Two tests read existing modules instead: the built-in one and a shared corpus, which is
 * skipped where it is absent.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_reader.h"
#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

// Result of one run. out holds the same text as out_lines joined again, for whole-text comparison
// and searches that span line ends; err_lines is kept as lines because refusals are judged by
// their count.
struct ToolRun {
    int status;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::vector<std::string> out_lines;
    std::vector<std::string> err_lines;
};

// Lines come back without their newline. A file that cannot be opened gives an empty list, the
// same as an empty file, so callers cannot tell the two apart.
std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Sanitizer reports get their own exit codes, so a refusal (1) is never
// mistaken for one.
ToolRun run_tool(const std::string& arguments)
{
    // The directory is shared by the tests here, so the running test's name keeps their output
    // files apart. A second run within one test overwrites the first one's files, which is
    // harmless because their contents are already in the returned ToolRun. current_test_info() is
    // null outside a running test, so call this only from a test body.
    std::filesystem::path dir = scratch_dir("xm_info_scratch");
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::path out = dir / (test + ".stdout");
    std::filesystem::path err = dir / (test + ".stderr");
    // The arguments go into the shell command as they are and the shell splits them, so callers
    // must pass paths through quoted(). Only the tool path and the two redirect targets are quoted
    // here.
    std::string command =
        "ASAN_OPTIONS=exitcode=97:detect_leaks=1 "
        "UBSAN_OPTIONS=exitcode=98:halt_on_error=1:print_stacktrace=1 '" +
        std::string(KESTRUNE_XM_TOOL) + "' " + arguments + " >'" + out.string() + "' 2>'" +
        err.string() + "'";
    int raw = std::system(command.c_str());
    ToolRun run;
    // std::system returns a wait status, not an exit code. A tool killed by a signal shows up
    // either as -1 or as the shell's own code above 128, so it never looks like success (0) or a
    // refusal (1).
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out_lines = read_lines(out);
    run.err_lines = read_lines(err);
    // Each line gets a newline back, including the last, so out does not show whether the tool
    // ended its output with one.
    for (const std::string& line : run.out_lines)
        run.out += line + "\n";
    return run;
}

// Overwrites a file of the same name. The stream is closed when the function returns, so the bytes
// are on file before the caller starts the tool.
std::filesystem::path write_module(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::filesystem::path path = scratch_dir("xm_info_scratch") / name;
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Single quotes keep spaces and shell characters in the path literal; a path that itself holds a
// single quote would end the quoting early.
std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// Compares the entire text output, so a new, missing or reordered line fails here. The odd values
// in the spec each have a counterpart in the expected text.
TEST(XmInfo, PrintsWhatTheLoaderMade)
{
    XmModuleSpec spec;
    spec.channel_count = 3;
    spec.song_length = 3;
    spec.restart_position = 7;  // outside the order list: order 0
    spec.flags = 0;
    spec.default_speed = 4;
    spec.default_bpm = 150;
    spec.orders = {1, 0, 2};
    XmPatternSpec short_pattern;
    short_pattern.row_count = 16;
    spec.patterns = {XmPatternSpec{}, short_pattern};  // pattern 2 is named, not stored
    XmSampleSpec looped;
    looped.sixteen_bit = true;
    looped.frames.assign(100, 0);
    // At two bytes a frame, 200 bytes are 100 frames and the loop starts at 20 / 2 = 10. The loop
    // length of 300 bytes would be 150 frames and end at 160, so it is expected to be clamped to
    // 100 - 10 = 90.
    looped.raw_lengths = true;  // bytes: 200 long, loop 20 + 300 past the end
    looped.raw_length = 200;
    looped.raw_loop_start = 20;
    looped.raw_loop_length = 300;
    looped.type_loop_bits = 1;
    looped.volume = 48;
    looped.finetune = -5;
    looped.panning = 64;
    looped.relative_note = 12;
    // Left at the writer's defaults apart from its 30 frames. The expected line shows loop_mode 1
    // with a loop spanning the whole sample, whereas the looped sample above shows loop_mode 2.
    XmSampleSpec plain;
    plain.frames.assign(30, 0);
    XmInstrumentSpec two;
    two.samples = {looped, plain};
    XmInstrumentSpec none;
    none.header_size = 29;
    spec.instruments = {two, none};
    std::filesystem::path path = write_module("small.xm", write_xm(spec));

    ToolRun run = run_tool("info " + quoted(path));
    // err_lines may be empty even when the status is wrong, so it is checked before its first line
    // is used in the message.
    ASSERT_EQ(run.status, 0) << (run.err_lines.empty() ? "" : run.err_lines[0]);
    EXPECT_TRUE(run.err_lines.empty());
    // The 144 rows in the duration are orders 1, 0 and 2: 16 + 64 + 64, with the pattern that is
    // not stored counting as 64 empty rows. 144 x 4 x 735 = 423360 samples, which is 9.6 s at
    // 44100 per second.
    EXPECT_EQ(run.out,
              "channel_count: 3\n"
              "song_length: 3\n"
              "restart_position: 0\n"
              "song_flags: 0\n"
              "frequency_table: amiga\n"
              "default_speed: 4\n"
              "default_bpm: 150\n"
              "orders: 1 0 2\n"
              "pattern_count: 3\n"
              "pattern_slots: 3\n"
              "pattern 0: rows 64\n"
              "pattern 1: rows 16\n"
              "pattern 2: rows 64\n"
              "instrument_count: 2\n"
              "instrument 1: samples 2\n"
              "sample 1.1: length 100 loop_start 10 loop_length 90 loop_mode 2 volume 48 "
              "finetune -5 panning 64 relative_note 12\n"
              "sample 1.2: length 30 loop_start 0 loop_length 30 loop_mode 1 volume 64 "
              "finetune 0 panning 128 relative_note 0\n"
              "instrument 2: samples 0\n"
              "song_name: test module\n"
              "tracker_name: xm_writer\n"
              "duration: 0:09.600\n"  // 144 rows x 4 ticks x 735 samples at 150 BPM
              "instrument_name 1: instrument\n"
              "sample_name 1.1: sample\n"
              "sample_name 1.2: sample\n"
              "instrument_name 2: instrument\n"
              "warning: restart position 7 lies past the last order; play restarts at order 0\n");
}

// Names are bytes without an encoding: read as Latin-1, printed as UTF-8; quotes,
// backslashes and control bytes must not break the JSON or the text lines.
TEST(XmInfo, NamesAreEscapedForJsonAndMadePrintableForText)
{
    XmModuleSpec spec;
    spec.name = "Q\"\\\x01\t\xE9\x9B";  // quote, backslash, two controls, e-acute, a C1 control
    // The explicit length of 15 carries the NUL and the bytes after it into the string; without it
    // the constructor would stop at the NUL and the case would test nothing.
    spec.tracker_name = std::string("Tracker\0garbage", 15);  // the name ends at the NUL
    XmSampleSpec sample;
    sample.frames.assign(8, 0);
    sample.name = "abcdefghijklmnopqrstuv";  // all 22 bytes, no NUL
    XmInstrumentSpec instrument;
    instrument.name = "lead   ";  // trailing spaces are padding
    // Both entries are copies of sample, so renaming the second one below leaves the 22-byte name
    // of the first alone.
    instrument.samples = {sample, sample};
    instrument.samples[1].name = "\xFF";
    spec.instruments = {instrument, XmInstrumentSpec{}};
    spec.instruments[1].header_size = 29;
    spec.instruments[1].name = "no samples";
    const std::filesystem::path path = write_module("names.xm", write_xm(spec));

    ToolRun json = run_tool("info --json " + quoted(path));
    ASSERT_EQ(json.status, 0);
    JsonValue info;
    std::string error;
    ASSERT_TRUE(parse_json(json.out, &info, &error)) << error << "\n" << json.out;
    // JSON loses nothing: the control bytes come back as themselves, and bytes E9 and 9B as the
    // code points U+00E9 and U+009B.
    EXPECT_EQ(info["song_name"].text, "Q\"\\\x01\t\u00e9\u009b");
    EXPECT_EQ(info["tracker_name"].text, "Tracker");
    EXPECT_EQ(info["channel_count"].number, 1);
    EXPECT_EQ(info["orders"].items.size(), 1u);
    EXPECT_EQ(info["duration_samples"].number, 64 * 6 * 882);  // one 64-row pattern at 125 BPM
    const JsonValue& instruments = info["instruments"];
    ASSERT_EQ(instruments.items.size(), 2u);
    EXPECT_EQ(instruments.items[0]["name"].text, "lead");
    ASSERT_EQ(instruments.items[0]["samples"].items.size(), 2u);
    EXPECT_EQ(instruments.items[0]["samples"].items[0]["name"].text, "abcdefghijklmnopqrstuv");
    EXPECT_EQ(instruments.items[0]["samples"].items[0]["length"].number, 8);
    EXPECT_EQ(instruments.items[0]["samples"].items[1]["name"].text, "\u00ff");
    EXPECT_EQ(instruments.items[1]["name"].text, "no samples");
    EXPECT_TRUE(instruments.items[1]["samples"].items.empty());

    ToolRun text = run_tool("info " + quoted(path));
    ASSERT_EQ(text.status, 0);
    // The text form replaces 01, the tab and 9B with one question mark each, but keeps the quote
    // and the backslash, which need no escape there.
    EXPECT_NE(text.out.find("song_name: Q\"\\??\u00e9?\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("instrument_name 1: lead\n"), std::string::npos);
    EXPECT_NE(text.out.find("sample_name 1.2: \u00ff\n"), std::string::npos);
    EXPECT_NE(text.out.find("instrument_name 2: no samples\n"), std::string::npos);
}

// The module the show carries, read from its data file as any other tool would.
TEST(XmInfo, ShowsTheBuiltInModulesFacts)
{
    ToolRun run =
        run_tool("info " + quoted(source_dir() / "assets" / "data" / "builtin_module.xm"));
    ASSERT_EQ(run.status, 0) << (run.err_lines.empty() ? "" : run.err_lines[0]);
    EXPECT_TRUE(run.err_lines.empty());
    // The newline at the end of each fact makes the number exact: without it, "default_bpm: 100"
    // would also match 1000.
    for (const char* fact : {"channel_count: 6\n", "restart_position: 1\n", "song_flags: 1\n",
                             "frequency_table: linear\n", "default_speed: 8\n",
                             "default_bpm: 100\n", "instrument_count: 8\n"})
        EXPECT_NE(run.out.find(fact), std::string::npos) << fact << "missing from\n" << run.out;

    // sscanf leaves song_length alone on lines that do not match, so it stays 0 if the line is
    // missing and then fails the lower bound below.
    int song_length = 0, one_sample = 0, looped = 0, unlooped = 0, sample_lines = 0;
    for (const std::string& line : run.out_lines) {
        std::sscanf(line.c_str(), "song_length: %d", &song_length);
        // The space after "instrument" leaves out the instrument_count and instrument_name lines.
        // The comparison adds 1 or 0.
        one_sample +=
            line.rfind("instrument ", 0) == 0 && line.find(": samples 1") != std::string::npos;
        if (line.rfind("sample ", 0) == 0) {
            ++sample_lines;
            looped += line.find(" loop_mode 2 ") != std::string::npos;
            unlooped += line.find(" loop_mode 1 ") != std::string::npos;
        }
    }
    EXPECT_GE(song_length, 20);
    EXPECT_LE(song_length, 30);
    EXPECT_EQ(one_sample, 8) << "one sample in each instrument";
    EXPECT_EQ(sample_lines, 8);
    EXPECT_GT(looped, 0) << "forward loops";
    EXPECT_GT(unlooped, 0) << "unlooped samples";
    // With eight sample lines, this sum means that no sample uses a loop mode other than 1 or 2.
    EXPECT_EQ(looped + unlooped, 8);
}

// One input the tool must turn down. reason is a part of the expected message, not all of it, and
// empty bytes mean that no file exists at the path when the tool runs.
struct RefusalCase {
    const char* name;
    std::vector<uint8_t> bytes;  // empty name: the file is not written
    const char* reason;
};

TEST(XmInfo, RefusesWithOneLineNamingFileAndReason)
{
    XmModuleSpec no_channels;
    no_channels.channel_count = 0;
    no_channels.patterns.clear();
    const std::string text = "just some text, long enough to be mistaken for nothing";
    const RefusalCase cases[] = {
        {"missing.xm", {}, "No such file or directory"},
        {"text.xm", std::vector<uint8_t>(text.begin(), text.end()), "not an XM module"},
        {"empty.xm", std::vector<uint8_t>{0}, "not an XM module"},
        {"no_channels.xm", write_xm(no_channels), "channel count 0"},
    };
    for (const RefusalCase& c : cases) {
        std::filesystem::path path = scratch_dir("xm_info_scratch") / c.name;
        // Clears what an earlier run may have left, which the missing-file case depends on.
        // Removing a file that is not there is no error.
        std::filesystem::remove(path);
        if (!c.bytes.empty())
            write_module(c.name, c.bytes);
        ToolRun run = run_tool("info " + quoted(path));
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_TRUE(run.out_lines.empty()) << c.name;
        // Has to be an ASSERT, because the checks below index the first line.
        ASSERT_EQ(run.err_lines.size(), 1u) << c.name;
        EXPECT_NE(run.err_lines[0].find(path.string()), std::string::npos) << run.err_lines[0];
        EXPECT_NE(run.err_lines[0].find(c.reason), std::string::npos) << run.err_lines[0];
    }
    // A directory exists and has a name, so it must be refused with its own reason, not as a
    // missing file or a bad module.
    ToolRun directory = run_tool("info " + quoted(scratch_dir("xm_info_scratch")));
    EXPECT_EQ(directory.status, 1);
    ASSERT_EQ(directory.err_lines.size(), 1u);
    EXPECT_NE(directory.err_lines[0].find("Is a directory"), std::string::npos);
}

// Every real and broken file: printed (exit 0) or refused with one line (exit 1);
// anything else is a crash or a sanitizer report.
TEST(XmInfo, CorpusLoadsOrIsRefusedCleanly)
{
    std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        GTEST_SKIP() << "no shared XM corpus in this checkout";
    // Position in the tree tells what to expect: modules directly in the top directory are
    // well-formed and must load without warnings, while those in subdirectories may load, load
    // with warnings or be refused.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md")
            continue;
        SCOPED_TRACE(entry.path().string());
        ToolRun run = run_tool("info " + quoted(entry.path()));
        // An ASSERT ends the whole test, so after a crash the remaining files are not tried; the
        // trace above names the file that caused it.
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "exit " << run.status;
        if (run.status == 0) {
            EXPECT_TRUE(run.err_lines.empty());
            EXPECT_EQ(run.out.rfind("channel_count: ", 0), 0u);
            // A well-formed module is whole: nothing was cut or clamped.
            if (entry.path().parent_path() == dir) {
                // The leading newline ties the search to the start of a line, so a name containing
                // "warning: " does not count.
                EXPECT_EQ(run.out.find("\nwarning: "), std::string::npos) << run.out;
            }
        } else {
            EXPECT_NE(entry.path().parent_path(), dir) << "a well-formed module was refused";
            ASSERT_EQ(run.err_lines.size(), 1u);
            EXPECT_EQ(run.err_lines[0].rfind("kestrune-xm: " + entry.path().string() + ": ", 0),
                      0u);
        }
    }
}

// What the load cut is the last of the text lines and a list in the JSON; a
// whole file has none of the one and an empty list.
TEST(XmInfo, TellsWhatTheLoadCut)
{
    XmModuleSpec spec;
    XmSampleSpec sample;
    sample.frames.assign(1500, 100);
    XmInstrumentSpec instrument;
    instrument.samples = {sample, sample};
    spec.instruments = {instrument};
    const std::vector<uint8_t> whole = write_xm(spec);
    // 1234 is less than the 1500 frames of the last sample, so the cut falls inside that sample's
    // data and leaves the headers and the first sample whole.
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 1234);
    const std::filesystem::path whole_path = write_module("whole.xm", whole);
    const std::filesystem::path cut_path = write_module("cut.xm", cut);
    const std::string warning = "file ends 1,234 bytes early: sample 2 of instrument 1 is cut";

    ToolRun text = run_tool("info " + quoted(cut_path));
    ASSERT_EQ(text.status, 0);
    EXPECT_GE(text.out.size(), warning.size());
    // Takes everything from the last warning line to the end, so nothing may follow it. Without a
    // warning, rfind gives npos, adding 1 wraps to 0, and the whole output is compared and fails.
    EXPECT_EQ(text.out.substr(text.out.rfind("\nwarning: ") + 1), "warning: " + warning + "\n");
    ToolRun json = run_tool("info --json " + quoted(cut_path));
    ASSERT_EQ(json.status, 0);
    JsonValue info;
    std::string error;
    ASSERT_TRUE(parse_json(json.out, &info, &error)) << error << "\n" << json.out;
    ASSERT_EQ(info["warnings"].items.size(), 1u) << json.out;
    EXPECT_EQ(info["warnings"].items[0].text, warning);

    ToolRun whole_text = run_tool("info " + quoted(whole_path));
    EXPECT_EQ(whole_text.out.find("warning"), std::string::npos);
    ToolRun whole_json = run_tool("info --json " + quoted(whole_path));
    ASSERT_TRUE(parse_json(whole_json.out, &info, &error)) << error << "\n" << whole_json.out;
    EXPECT_TRUE(info["warnings"].items.empty()) << whole_json.out;
    // An empty item list alone would not prove that the key holds a list, so the type is checked
    // as well.
    EXPECT_EQ(info["warnings"].type, JsonValue::Type::array) << whole_json.out;
}

TEST(XmInfo, HelpAndMissingArgument)
{
    EXPECT_EQ(run_tool("info --help").status, 0);
    // Only failure is required here; the exact exit code is left open.
    EXPECT_NE(run_tool("info").status, 0);
}

TEST(XmInfo, EverySubcommandsHelpShowsAnExample)
{
    for (const char* subcommand : {"info", "render", "play"}) {
        ToolRun run = run_tool(std::string(subcommand) + " --help");
        EXPECT_EQ(run.status, 0) << subcommand;
        EXPECT_NE(run.out.find("Example"), std::string::npos) << run.out;
        // The example must name the subcommand itself, so help text shared by all three would not
        // pass.
        EXPECT_NE(run.out.find(std::string("kestrune-xm ") + subcommand + " song.xm"),
                  std::string::npos)
            << run.out;
    }
}

}  // namespace
