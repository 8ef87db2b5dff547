// render --start, --mute and --stems, through the built kestrune-xm.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace {

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// Returns only the exit status. The error text goes to one file that each run overwrites, so after
// a failure it holds the last run's messages.
int run_tool(const std::string& arguments)
{
    const std::filesystem::path err = scratch_dir("xm_render_controls") / "stderr.txt";
    const std::string command = "'" + std::string(KESTRUNE_XM_TOOL) + "' " + arguments + " 2>" +
                                quoted(err);
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Skips the 44 header bytes and copies the rest as 16-bit values in the machine's byte order, left
// and right interleaved. A missing body gives an empty vector, and the memcpy is then skipped.
std::vector<int16_t> pcm16(const std::filesystem::path& path)
{
    const std::vector<uint8_t> bytes = read_file_bytes(path);
    std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data() + 44, 2 * samples.size());
    return samples;
}

// Same as pcm16, but for the stems, which hold 4-byte floats.
std::vector<float> pcm_float(const std::filesystem::path& path)
{
    const std::vector<uint8_t> bytes = read_file_bytes(path);
    std::vector<float> samples(bytes.size() > 44 ? (bytes.size() - 44) / 4 : 0);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data() + 44, 4 * samples.size());
    return samples;
}

const std::filesystem::path module = source_dir() / "assets" / "data" / "builtin_module.xm";

TEST(XmRenderControls, StartGivesTheRestOfTheRenderFromTheBeginning)
{
    const std::filesystem::path dir = scratch_dir("xm_render_controls");
    ASSERT_EQ(run_tool("render " + quoted(module) + " -o " + quoted(dir / "whole.wav") +
                       " --seconds 12"), 0);
    ASSERT_EQ(run_tool("render " + quoted(module) + " -o " + quoted(dir / "late.wav") +
                       " --seconds 3 --start 0:08.5"), 0);
    const std::vector<int16_t> whole = pcm16(dir / "whole.wav");
    const std::vector<int16_t> late = pcm16(dir / "late.wav");
    // 8.5 s is 374850 frames, and two channels make that index 749700. The late render needs the
    // whole one up to 8.5 + 3 = 11.5 s, which its 12 seconds cover.
    const size_t from = 2 * static_cast<size_t>(8.5 * 44100);
    ASSERT_EQ(late.size(), 2u * 3 * 44100);
    EXPECT_TRUE(std::equal(late.begin(), late.end(), whole.begin() + static_cast<long>(from)));
    // Each value is wrong in its own way, such as 75 seconds in a minute, channel 7 of a
    // six-channel module, a range running backwards or an empty list item. All must end in exit
    // status 1.
    for (const char* bad : {"--start 99:00", "--start x", "--start 1:75", "--mute 0",
                            "--mute 7", "--mute 2-1", "--mute 1,,2"})
        EXPECT_EQ(run_tool("render " + quoted(module) + " -o " + quoted(dir / "bad.wav") + " " +
                           bad), 1) << bad;
    // Neither -o nor --stems is given, so there is nowhere to write.
    EXPECT_EQ(run_tool("render " + quoted(module)), 1);
}

// The stems sum to the mix (the 16-bit mix is the float mix rounded), and a
// muted channel is left out of both.
TEST(XmRenderControls, StemsSumToTheMixWithAndWithoutMutedChannels)
{
    const std::filesystem::path dir = scratch_dir("xm_render_controls");
    // Shared by the three renders, so that index i means the same moment in each of them.
    const std::string common = " --seconds 6 --start 3";
    ASSERT_EQ(run_tool("render " + quoted(module) + " --stems " + quoted(dir / "stems") + common),
              0);
    ASSERT_EQ(run_tool("render " + quoted(module) + " -o " + quoted(dir / "mix.wav") + common), 0);
    ASSERT_EQ(run_tool("render " + quoted(module) + " -o " + quoted(dir / "muted.wav") + common +
                       " --mute 2,4-5"), 0);
    const std::vector<int16_t> mix = pcm16(dir / "mix.wav");
    const std::vector<int16_t> muted = pcm16(dir / "muted.wav");
    // Summed in double, so that adding six stems brings in almost no error of its own.
    std::vector<double> all(mix.size(), 0.0), kept(mix.size(), 0.0);
    for (int c = 1; c <= 6; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, "channel_%02d.wav", c);
        const std::vector<float> stem = pcm_float(dir / "stems" / name);
        ASSERT_EQ(stem.size(), mix.size()) << c;
        for (size_t i = 0; i < stem.size(); ++i) {
            all[i] += stem[i];
            // Leaves out the channels that --mute 2,4-5 names.
            if (c != 2 && c != 4 && c != 5)
                kept[i] += stem[i];
        }
    }
    double worst_all = 0, worst_kept = 0, loudest = 0;
    for (size_t i = 0; i < mix.size(); ++i) {
        // Full scale is 32768, so a float sum of 0.25 stands for 8192. Rounding to 16 bits moves a
        // value by at most 0.5; the limit of 0.51 below leaves a little room for float error.
        worst_all = std::max(worst_all, std::fabs(all[i] * 32768.0 - mix[i]));
        worst_kept = std::max(worst_kept, std::fabs(kept[i] * 32768.0 - muted[i]));
        loudest = std::max(loudest, std::fabs(static_cast<double>(mix[i])));
    }
    // Silent files would pass the sum checks, so the mix must be audibly loud.
    EXPECT_GT(loudest, 1000);
    EXPECT_LE(worst_all, 0.51);
    EXPECT_LE(worst_kept, 0.51);
    EXPECT_NE(mix, muted);

    // Stems left by an earlier run would make the check for an absent channel 1 fail.
    std::filesystem::remove_all(dir / "some");
    ASSERT_EQ(run_tool("render " + quoted(module) + " --stems " + quoted(dir / "some") +
                       " --seconds 1 --mute 1-5"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "some" / "channel_01.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "some" / "channel_06.wav"));
}

}  // namespace
