// Samples stored as Ogg Vorbis: a whole stream decodes to the frames its prefix
// counts; a stream cut anywhere or damaged anywhere refuses the module with the
// reason instead of playing what part of it decodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/vorbis_sample.h"
#include "module/xm_loader.h"
#include "support/test_paths.h"

namespace {

// beep.oxm: one 16-bit sample of 18,752 bytes (9,376 frames) before
// compression, stored as 3,769 bytes from offset 1,162 on.
constexpr size_t beep_data = 1162;
constexpr size_t beep_stored = 3769;

std::vector<uint8_t> beep_bytes()
{
    const std::filesystem::path dir = shared_xm_dir();
    return dir.empty() ? std::vector<uint8_t>{} : read_file_bytes(dir / "odd" / "beep.oxm");
}

TEST(VorbisSample, AWholeStreamDecodesToTheFramesItsPrefixCounts)
{
    const std::vector<uint8_t> bytes = beep_bytes();
    if (bytes.empty())
        GTEST_SKIP() << "no shared corpus in this checkout";
    if (!vorbis_decoder_built()) {
        EXPECT_EQ(song_create_from_bytes(bytes.data(), bytes.size()), nullptr);
        EXPECT_EQ(std::string(last_load_error()),
                  "instrument 1 sample 1: it is stored as Ogg Vorbis, which this build cannot "
                  "decode");
        return;
    }
    Song* song = song_create_from_bytes(bytes.data(), bytes.size());
    ASSERT_NE(song, nullptr) << last_load_error();
    const Sample& sample = *song->instruments[0].samples[0];
    EXPECT_EQ(sample.length, 9376u);
    EXPECT_EQ(sample.loop_mode, LOOP_NONE);
    EXPECT_EQ(sample.loop_length, 9376u);
    int peak = 0;
    for (uint32_t k = 0; k < sample.length; ++k)
        peak = std::max(peak, std::abs(int{sample.data[k]}));
    EXPECT_GT(peak, 1000) << "decoded to silence";
    for (uint32_t k = sample.length; k < sample.length + 8; ++k)
        EXPECT_EQ(sample.data[k], 0) << "slack " << k;
    song_free(song);
}

TEST(VorbisSample, AStreamCutOrDamagedAnywhereIsRefused)
{
    const std::vector<uint8_t> whole = beep_bytes();
    if (whole.empty())
        GTEST_SKIP() << "no shared corpus in this checkout";
    if (!vorbis_decoder_built())
        GTEST_SKIP() << "no decoder in this build";
    const std::string reason =
        "instrument 1 sample 1: its Ogg Vorbis stream is cut short or damaged";
    // Cut: the file ends inside the stream.
    for (size_t cut = beep_data + 8; cut < beep_data + beep_stored; cut += 37) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Song* song = song_create_from_bytes(whole.data(), cut);
        EXPECT_EQ(song, nullptr);
        song_free(song);
        EXPECT_EQ(std::string(last_load_error()), reason);
    }
    // Damaged: one byte of the stream changed, in headers and in audio alike
    // (past the first page mark, which is what tells the stream from PCM).
    for (size_t at = beep_data + 8; at < beep_data + beep_stored; at += 41) {
        SCOPED_TRACE("byte changed at " + std::to_string(at));
        std::vector<uint8_t> bytes = whole;
        bytes[at] ^= 0x10;
        Song* song = song_create_from_bytes(bytes.data(), bytes.size());
        EXPECT_EQ(song, nullptr);
        song_free(song);
        EXPECT_EQ(std::string(last_load_error()), reason);
    }
}

}  // namespace
