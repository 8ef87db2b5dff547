// Misuse a user may try: each is refused at once, in words that say what to do,
// and leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

namespace fs = std::filesystem;

// Makes the path one word for sh, spaces and all. The path must hold no single quote of its own,
// which would end the word early.
std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

struct Refusal {
    const char* what;
    // Runs inside a brace group, so it may be a list joined with &&, and a redirection written
    // here takes precedence over the one around the group.
    std::string command;  // run by sh in the scratch folder
    int status;
    const char* message;  // a piece of what stderr says
};

TEST(ToolMisuse, EachIsRefusedAtOnceWithWordsThatSayWhy)
{
    // Has to be an absolute path: the commands use paths built from it after a cd into it.
    const fs::path dir = scratch_dir("tool_misuse");
    const fs::path module = dir / "song.xm";
    {
        XmModuleSpec spec;
        const std::vector<uint8_t> bytes = write_xm(spec);
        // The stream is a temporary, closed at the end of this statement, so the module is
        // complete on disk before a tool reads it.
        std::ofstream(module, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Opening a FIFO to read waits for a writer. Should the tool hang there, timeout ends it after
    // 10 s with status 124, which fails the check for 1.
    const fs::path fifo = dir / "fifo.xm";
    // mkfifo fails on a name already taken, so a FIFO left by an earlier run has to go first;
    // removing a missing one is no error.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    const std::string xm = "'" + std::string(KESTRUNE_XM_TOOL) + "' ";
    const std::string capture = "'" + std::string(KESTRUNE_CAPTURE_TOOL) + "' ";
    const std::string render = xm + "render " + quoted(module);

    // CLI11 ends a parse error with status 105.
    const Refusal cases[] = {
        {"info on a FIFO nobody writes to", "timeout 10 " + xm + "info " + quoted(fifo), 1,
         "not a regular file"},
        {"info into a full device", xm + "info " + quoted(module) + " >/dev/full", 1,
         "standard output: No space left on device"},
        {"render into a folder", render + " -o " + quoted(dir / "folder") + " --seconds 20000", 1,
         "is a directory"},
        {"render into .", "cd " + quoted(dir) + " && " + render + " -o . --seconds 20000", 1,
         "is a directory"},
        {"hexadecimal seconds", render + " -o x.wav --seconds 0x10", 105,
         "\"0x10\" is not a decimal number"},
        {"seconds in exponent form", render + " -o x.wav --seconds 1e3", 105,
         "is not a decimal number"},
        {"loops not a number", render + " -o x.wav --loops abc", 105,
         "\"abc\" is not a whole number (give one from 1 to 1000)"},
        {"loops out of range", render + " -o x.wav --loops 1001", 105,
         "give a whole number from 1 to 1000"},
        {"capture frames 0", capture + "--frames 0 --wav x.wav", 105,
         "give a whole number 1 or more"},
        {"capture frames in hex", capture + "--frames 0x10 --wav x.wav", 105,
         "is not a whole number"},
        {"capture scale too big", capture + "--scale 5 --png-dir p", 105,
         "give a whole number from 1 to 4"},
        {"capture fps not served", capture + "--fps 24 --png-dir p", 105,
         "is not one of 75, 60, 50, 30 or 25"},
        {"capture into a folder", capture + "--frames 2 --wav " + quoted(dir / "folder"), 1,
         "is a directory"},
        {"capture sound and video into one file",
         capture + "--frames 2 --wav " + quoted(dir / "a.mp4") + " --video " +
             quoted(dir / "a.mp4"),
         1, "is also the --wav output"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path err = dir / "err.txt";
        const auto started = std::chrono::steady_clock::now();
        // The shell truncates err.txt for each case, so the text read back below belongs to this
        // case alone.
        const int raw = std::system(
            ("cd " + quoted(dir) + " && { " + c.command + "; } 2>" + quoted(err) + " >/dev/null")
                .c_str());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // system() returns a wait status, and WEXITSTATUS means something only after a normal
        // exit. A failure here ends the whole test, not just this case.
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), c.status);
        const std::string message = read_file_text(err);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // No bound that is not the real one: 1.797e308 printed in full has 309 digits.
        EXPECT_EQ(message.find("1797"), std::string::npos) << message;
        // The folder cases ask for 20000 seconds of sound, so a tool that renders first and looks
        // at the output path last is likely to overrun this.
        EXPECT_LT(seconds, 5.0);
    }
    // Looks once, after all the cases: an x.wav, p, a.mp4 or temporary file left by any of them
    // fails here. err.txt is the test's own.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "song.xm" || name == "fifo.xm" || name == "folder" || name == "err.txt")
            << name;
    }
}

// "-" is standard output for capture as it is for render; on a stream the WAV
// header is right from the start.
TEST(ToolMisuse, CaptureSoundToStandardOutputEqualsTheFile)
{
    const fs::path dir = scratch_dir("tool_misuse_stdout");
    const std::string capture = "'" + std::string(KESTRUNE_CAPTURE_TOOL) + "' --frames 40 --wav ";
    ASSERT_EQ(std::system((capture + quoted(dir / "file.wav")).c_str()), 0);
    // A pipeline's status is that of cat, so a capture that fails here shows up in the byte
    // comparison below.
    ASSERT_EQ(std::system((capture + "- | cat >" + quoted(dir / "piped.wav")).c_str()), 0);
    const std::vector<uint8_t> file = read_file_bytes(dir / "file.wav");
    // 44 bytes of header and 40 * 588 * 4 = 94080 of sound make 94124.
    EXPECT_EQ(file.size(), 44u + 40 * 588 * 4);
    // A pipe can't be rewound to fill in sizes later, so equal bytes show that the header went out
    // with its final values.
    EXPECT_EQ(read_file_bytes(dir / "piped.wav"), file);
    EXPECT_FALSE(fs::exists(dir / "-"));
}

}  // namespace
