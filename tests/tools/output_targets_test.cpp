// What the tools write over: a device is written through (never replaced by a
// regular file), a link keeps pointing where it did, a replaced file keeps its
// mode, and the input is never its own output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

struct ShellRun {
    int status;
    std::string err;
};

ShellRun shell(const std::string& command, const fs::path& err)
{
    const int raw = std::system((command + " 2>" + quoted(err)).c_str());
    return ShellRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file_text(err)};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

fs::path short_module(const fs::path& dir)
{
    XmModuleSpec spec;
    spec.patterns[0].row_count = 4;
    const fs::path path = dir / "short.xm";
    write_file(path, write_xm(spec));
    return path;
}

// In a mount namespace of its own, with a fresh /dev holding its own null and
// full devices and the descriptor links, each device is written through as
// root and as an ordinary user; afterwards the devices are still devices and
// nothing else is in /dev. Needs root (mknod, mount); skipped elsewhere.
TEST(OutputTargets, DevicesAreWrittenThroughAsRootAndAsAnOrdinaryUser)
{
    if (geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0 ||
        std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root, unshare -m and setpriv";
    const fs::path dir = scratch_dir("output_devices");
    // Reachable by the ordinary user: the scratch folder is private.
    const fs::path shared =
        fs::temp_directory_path() / ("kestrune-devices-" + std::to_string(getpid()));
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    fs::copy_file(short_module(dir), shared / "short.xm", fs::copy_options::overwrite_existing);
    fs::permissions(shared / "short.xm",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Copies of the tools, which the ordinary user may run wherever the build lies.
    const std::string xm = (shared / "kestrune-xm").string();
    const std::string capture = (shared / "kestrune-capture").string();
    fs::copy_file(KESTRUNE_XM_TOOL, xm, fs::copy_options::overwrite_existing);
    fs::copy_file(KESTRUNE_CAPTURE_TOOL, capture, fs::copy_options::overwrite_existing);
    for (const std::string& tool : {xm, capture})
        fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const std::string module = (shared / "short.xm").string();
    const bool video = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;

    // Each case: the command, whether it succeeds, and at least how many bytes
    // reach the stream it writes (the WAV header: 44).
    std::string cases = "check ok 44 '" + xm + "' render " + module +
                        " -o /dev/stdout\n"
                        "check ok 0 '" +
                        xm + "' render " + module +
                        " -o /dev/null\n"
                        "check fails 0 '" +
                        xm + "' render " + module +
                        " -o /dev/full\n"
                        "check ok 44 '" +
                        capture +
                        "' --frames 3 --wav /dev/stdout\n"
                        "check ok 44 '" +
                        capture +
                        "' --frames 3 --wav -\n"
                        "check ok 0 '" +
                        capture +
                        "' --frames 3 --wav /dev/null\n"
                        "check fails 0 '" +
                        capture + "' --frames 3 --wav /dev/full\n";
    if (video)
        cases += "check ok 0 '" + capture + "' --frames 3 --video /dev/null\n";
    // The stderr case: standard error goes into the pipe, standard output nowhere.
    const std::string script =
        "set -u\n"
        "mount -t tmpfs -o mode=755 kestrune-dev /dev || exit 3\n"
        "mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/full c 1 7 || exit 3\n"
        "ln -s /proc/self/fd/1 /dev/stdout; ln -s /proc/self/fd/2 /dev/stderr\n"
        "failed=0\n"
        "check() {\n"
        "  want=$1 least=$2; shift 2\n"
        "  bytes=$($as \"$@\" 2>/tmp/kestrune-devices-err | wc -c); status=$?\n"
        "  code=$($as \"$@\" >/dev/null 2>&1; echo $?)\n"
        "  if [ $want = ok ] && [ $code != 0 ]; then echo \"$who: $* failed: $(cat "
        "/tmp/kestrune-devices-err)\"; failed=1; fi\n"
        "  if [ $want = fails ] && [ $code = 0 ]; then echo \"$who: $* did not fail\"; failed=1; "
        "fi\n"
        "  if [ $bytes -lt $least ]; then echo \"$who: $* wrote $bytes bytes\"; failed=1; fi\n"
        "  if [ ! -c /dev/null ] || [ ! -c /dev/full ] || [ ! -L /dev/stdout ]; then\n"
        "    echo \"$who: $* replaced a device\"; ls -l /dev; failed=1\n"
        "    rm -f /dev/null /dev/full; mknod -m 666 /dev/null c 1 3; mknod -m 666 /dev/full c 1 "
        "7\n"
        "  fi\n"
        "  if [ $(ls -A /dev | wc -l) != 4 ]; then echo \"$who: $* left $(ls -A /dev)\"; failed=1; "
        "fi\n"
        "}\n"
        "for who in root nobody; do\n"
        "  if [ $who = root ]; then as=env; else as='setpriv --reuid=65534 --regid=65534 "
        "--clear-groups env TMPDIR=/tmp'; fi\n" +
        cases + "  n=$($as '" + xm + "' render " + module +
        " -o /dev/stderr 2>&1 >/dev/null | wc -c)\n"
        "  if [ $n -lt 44 ]; then echo \"$who: render -o /dev/stderr wrote $n bytes\"; failed=1; "
        "fi\n"
        "done\n"
        "exit $failed\n";
    const fs::path script_path = shared / "devices.sh";
    write_file(script_path, std::vector<uint8_t>(script.begin(), script.end()));
    const fs::path log = dir / "devices.log";
    const ShellRun run =
        shell("unshare -m --propagation private sh " + quoted(script_path) + " >" + quoted(log),
              dir / "devices.err");
    const std::string output = read_file_text(log);
    fs::remove_all(shared);
    if (run.status == 3)
        GTEST_SKIP() << "no private /dev could be made: " << run.err;
    EXPECT_EQ(run.status, 0) << output << run.err;
}

struct Files {
    fs::path dir, module, target;
};

Files fresh_files(const std::string& name)
{
    Files files;
    files.dir = scratch_dir("output_targets") / name;
    fs::remove_all(files.dir);
    fs::create_directories(files.dir);
    files.module = short_module(files.dir);
    files.target = files.dir / "target.wav";
    write_file(files.target, {'o', 'l', 'd'});
    return files;
}

ShellRun render(const Files& files, const std::string& output)
{
    return shell(
        "'" + std::string(KESTRUNE_XM_TOOL) + "' render " + quoted(files.module) + " -o " + output,
        files.dir / "err.txt");
}

bool holds_a_wav(const fs::path& path)
{
    const std::vector<uint8_t> bytes = read_file_bytes(path);
    return bytes.size() > 44 && std::string(bytes.begin(), bytes.begin() + 4) == "RIFF";
}

TEST(OutputTargets, ASymbolicLinkHasItsTargetWrittenAndStays)
{
    const Files files = fresh_files("symlink");
    fs::create_symlink("target.wav", files.dir / "link.wav");
    ASSERT_EQ(render(files, quoted(files.dir / "link.wav")).status, 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(files.dir / "link.wav")));
    EXPECT_EQ(fs::read_symlink(files.dir / "link.wav"), "target.wav");
    EXPECT_TRUE(holds_a_wav(files.target));

    // A link to a file not there yet makes it.
    fs::create_symlink("made.wav", files.dir / "ahead.wav");
    ASSERT_EQ(render(files, quoted(files.dir / "ahead.wav")).status, 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(files.dir / "ahead.wav")));
    EXPECT_TRUE(holds_a_wav(files.dir / "made.wav"));
}

TEST(OutputTargets, AHardLinkStaysOneFileWithItsMode)
{
    const Files files = fresh_files("hardlink");
    fs::create_hard_link(files.target, files.dir / "other_name.wav");
    fs::permissions(files.target, fs::perms::owner_read | fs::perms::owner_write);
    struct stat before {};
    ASSERT_EQ(stat(files.target.c_str(), &before), 0);
    ASSERT_EQ(render(files, quoted(files.target)).status, 0);
    struct stat after {
    }, other{};
    ASSERT_EQ(stat(files.target.c_str(), &after), 0);
    ASSERT_EQ(stat((files.dir / "other_name.wav").c_str(), &other), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(other.st_ino, after.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_TRUE(holds_a_wav(files.dir / "other_name.wav"));
    for (const fs::directory_entry& entry : fs::directory_iterator(files.dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST(OutputTargets, AReplacedFileKeepsItsModeWhateverTheUmask)
{
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_all | fs::perms::group_read}) {
        const Files files = fresh_files("mode");
        fs::permissions(files.target, mode);
        ASSERT_EQ(shell("umask 022; '" + std::string(KESTRUNE_XM_TOOL) + "' render " +
                            quoted(files.module) + " -o " + quoted(files.target),
                        files.dir / "err.txt")
                      .status,
                  0);
        EXPECT_TRUE(holds_a_wav(files.target));
        EXPECT_EQ(fs::status(files.target).permissions(), mode);
    }
    // A new file gets what the umask leaves.
    const Files files = fresh_files("new_file");
    ASSERT_EQ(shell("umask 027; '" + std::string(KESTRUNE_XM_TOOL) + "' render " +
                        quoted(files.module) + " -o " + quoted(files.dir / "new.wav"),
                    files.dir / "err.txt")
                  .status,
              0);
    EXPECT_EQ(fs::status(files.dir / "new.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(OutputTargets, TheInputIsNeverItsOwnOutput)
{
    const Files files = fresh_files("input");
    const std::vector<uint8_t> module = read_file_bytes(files.module);
    fs::create_symlink("short.xm", files.dir / "alias.xm");
    fs::create_hard_link(files.module, files.dir / "same.xm");
    for (const std::string name : {"short.xm", "alias.xm", "same.xm"}) {
        SCOPED_TRACE(name);
        const ShellRun run = render(files, quoted(files.dir / name));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("is the module being rendered"), std::string::npos) << run.err;
        EXPECT_EQ(read_file_bytes(files.module), module);
    }
}

}  // namespace
