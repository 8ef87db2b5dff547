#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/capture/yuv_frame.h"

namespace {

namespace fs = std::filesystem;

// 588 samples of four bytes: 2352 bytes a frame, so 200 frames hold 470,400 bytes of sound.
constexpr size_t bytes_per_frame_of_sound = 588 * 4;

// Clears what an earlier run left, as tests list the folder or expect it empty. The path is not
// private to the process, so each test needs names of its own.
fs::path fresh_dir(const std::string& name)
{
    fs::path dir = binary_dir() / "tests" / "capture_scratch" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Keeps the shell from splitting or expanding a path; the path must not contain a single quote.
std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

struct ToolRun {
    int status;
    std::string err;
};

// Arguments go into the command line unquoted, so they may carry redirections, and environment
// holds NAME=value words for this command alone. The sanitizers get exit codes of their own
// because their usual 1 would look like the tool's ordinary refusal.
ToolRun run(const std::string& program, const std::string& arguments,
            const std::string& environment = "")
{
    // Later runs in the same process overwrite this file, so its text is read before returning.
    fs::path err = scratch_dir("capture_scratch") / "stderr.txt";
    std::string command = environment + " ASAN_OPTIONS=exitcode=97 UBSAN_OPTIONS=exitcode=98 '" +
                          program + "' " + arguments + " 2>" + quoted(err);
    // A command that did not exit normally gives -1; one killed under a surviving shell gives a
    // status above 128.
    int raw = std::system(command.c_str());
    return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file_text(err)};
}

ToolRun capture(const std::string& arguments, const std::string& environment = "")
{
    return run(KESTRUNE_CAPTURE_TOOL, arguments, environment);
}

std::vector<std::string> file_names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified. The zero-padded names sort by frame number, so back() is the
    // last frame.
    std::sort(names.begin(), names.end());
    return names;
}

// RGB bytes of an 8-bit PNG, or empty when it cannot be read.
std::vector<uint8_t> read_png_rgb(const fs::path& path, uint32_t* width, uint32_t* height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.string().c_str()))
        return {};
    // The format has to be set between the two calls: PNG_IMAGE_SIZE and the conversion depend on
    // it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    *width = image.width;
    *height = image.height;
    return rgb;
}

// Also true for an empty vector, which is what an unreadable picture gives.
bool all_black(const std::vector<uint8_t>& rgb)
{
    return std::all_of(rgb.begin(), rgb.end(), [](uint8_t byte) { return byte == 0; });
}

}  // namespace

TEST(Capture, WritesTheChosenFramesAsNumberedPngs)
{
    fs::path dir = fresh_dir("numbering");
    ASSERT_EQ(capture("--frames 7 --png-dir " + quoted(dir / "every")).status, 0);
    EXPECT_EQ(file_names(dir / "every"),
              (std::vector<std::string>{"000001.png", "000002.png", "000003.png", "000004.png",
                                        "000005.png", "000006.png", "000007.png"}));

    // --frames is the last frame number, not a count: 2, 5 and 8 are written and 11 is past 9.
    ASSERT_EQ(capture("--frames 9 --every 3 --start 2 --png-dir " + quoted(dir / "some")).status,
              0);
    EXPECT_EQ(file_names(dir / "some"),
              (std::vector<std::string>{"000002.png", "000005.png", "000008.png"}));

    uint32_t width = 0, height = 0;
    std::vector<uint8_t> first = read_png_rgb(dir / "every" / "000001.png", &width, &height);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    // Frame 1 is already faded in to level 2 of 136: dark, but not black.
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(all_black(first));
}

TEST(Capture, SoundIsWhatTheDevicePlaysFromFrameOneAndEqualsTheRender)
{
    fs::path dir = fresh_dir("sound");
    ASSERT_EQ(capture("--frames 200 --wav " + quoted(dir / "show.wav")).status, 0);
    std::vector<uint8_t> show = read_file_bytes(dir / "show.wav");
    ASSERT_EQ(show.size(), 44 + 200 * bytes_per_frame_of_sound);

    // 200 frames run past one whole ring (about 148 frames), so refilled blocks count too.
    ToolRun render =
        run(KESTRUNE_XM_TOOL, "render " +
                                  quoted(source_dir() / "assets" / "data" / "builtin_module.xm") +
                                  " -o " + quoted(dir / "render.wav") + " --seconds 3");
    ASSERT_EQ(render.status, 0) << render.err;
    std::vector<uint8_t> rendered = read_file_bytes(dir / "render.wav");
    // The comparison below reads as many bytes from the render as the show has, so the render must
    // not be shorter.
    ASSERT_GE(rendered.size(), show.size());
    // The 44 header bytes are skipped, since they hold the lengths, which may differ.
    EXPECT_TRUE(std::equal(show.begin() + 44, show.end(), rendered.begin() + 44));
    // Two silent files would also be equal.
    EXPECT_TRUE(std::any_of(show.begin() + 44, show.end(), [](uint8_t byte) { return byte != 0; }));
}

TEST(Capture, AClickEndsTheCaptureOnTheBlackFrameTheShowClosesOn)
{
    fs::path dir = fresh_dir("click");
    ToolRun result =
        capture("--click-at 10 --png-dir " + quoted(dir) + " --wav " + quoted(dir / "s.wav"));
    ASSERT_EQ(result.status, 0) << result.err;
    // Leaves only pictures for the count below.
    fs::remove(dir / "s.wav");
    // Frame n shows fade level n + 1, so after the click at frame 10 (level 11)
    // frame 21 reaches level 0; the pass that closes the window draws one more.
    std::vector<std::string> names = file_names(dir);
    ASSERT_EQ(names.size(), 22u);
    EXPECT_EQ(names.back(), "000022.png");
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(all_black(read_png_rgb(dir / "000020.png", &width, &height)));
    EXPECT_TRUE(all_black(read_png_rgb(dir / "000021.png", &width, &height)));
    EXPECT_TRUE(all_black(read_png_rgb(dir / "000022.png", &width, &height)));
}

TEST(Capture, TheSameOptionsGiveTheSameBytes)
{
    fs::path first = fresh_dir("same_1"), second = fresh_dir("same_2");
    for (const fs::path& dir : {first, second})
        ASSERT_EQ(capture("--frames 160 --every 40 --png-dir " + quoted(dir / "png") + " --wav " +
                          quoted(dir / "show.wav"))
                      .status,
                  0);
    EXPECT_EQ(read_file_bytes(first / "show.wav"), read_file_bytes(second / "show.wav"));
    // A picture missing from the second folder reads as empty and so differs.
    for (const std::string& name : file_names(first / "png"))
        EXPECT_EQ(read_file_bytes(first / "png" / name), read_file_bytes(second / "png" / name)) << name;
}

TEST(Capture, VideoWithoutFfmpegSaysSoAndLeavesNoFile)
{
    fs::path dir = fresh_dir("no_ffmpeg");
    // The search path is the empty output folder, so no ffmpeg can be found there.
    ToolRun result =
        capture("--frames 3 --video " + quoted(dir / "show.mp4"), "PATH=" + dir.string());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("ffmpeg"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(Capture, BadOptionsAndUnwritableOutputsFailCleanly)
{
    fs::path dir = fresh_dir("errors");
    EXPECT_NE(capture("--frames 3").status, 0);  // nothing to write
    EXPECT_NE(capture("--frames 0 --wav x.wav").status, 0);
    ToolRun result = capture("--frames 3 --wav " + quoted(dir / "missing" / "show.wav"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("show.wav"), std::string::npos) << result.err;
    // More sound than a WAV can count is refused before any work is done.
    result = capture("--frames 1826092 --wav " + quoted(dir / "long.wav"));
    // 1826092 frames of 2352 bytes are 4,294,968,384 bytes, 1088 more than 2^32, while one frame
    // fewer would still fit the 32-bit sizes in the header.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("does not fit a WAV file"), std::string::npos) << result.err;
    // Neither the refused WAV nor the missing parent folder may have been created.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(Capture, VideoHoldsFramesAndSoundWhenFfmpegIsInstalled)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    fs::path dir = fresh_dir("video");
    ToolRun result = capture("--frames 30 --video " + quoted(dir / "show.mp4"));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(file_names(dir), std::vector<std::string>{"show.mp4"});
    EXPECT_GT(fs::file_size(dir / "show.mp4"), 1000u);
    if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
        // The redirection takes the stream list; run itself captures the errors.
        ToolRun probe =
            run("ffprobe", "-v error -show_entries stream=codec_type -of csv=p=0 " +
                               quoted(dir / "show.mp4") + " >" + quoted(dir / "streams.txt"));
        ASSERT_EQ(probe.status, 0) << probe.err;
        std::vector<uint8_t> streams = read_file_bytes(dir / "streams.txt");
        std::string text(streams.begin(), streams.end());
        EXPECT_NE(text.find("video"), std::string::npos);
        EXPECT_NE(text.find("audio"), std::string::npos);
    }
}

// The screenshot in docs/ is what a reader takes for the running show, so it must
// be the frame the tool records today (the README gives the command).
TEST(Capture, DocsScreenshotIsTheFrameTheToolRecordsNow)
{
    fs::path dir = fresh_dir("screenshot");
    // Starting at the last frame writes just that one.
    ASSERT_EQ(capture("--frames 700 --start 700 --png-dir " + quoted(dir)).status, 0);
    uint32_t width = 0, height = 0, docs_width = 0, docs_height = 0;
    // Decoded pixels are compared, so a different PNG compression of the same picture still
    // matches.
    const std::vector<uint8_t> made = read_png_rgb(dir / "000700.png", &width, &height);
    const std::vector<uint8_t> docs =
        read_png_rgb(source_dir() / "docs" / "show.png", &docs_width, &docs_height);
    // Two unreadable pictures would compare equal as empty vectors, so both are checked first.
    ASSERT_FALSE(made.empty());
    ASSERT_FALSE(docs.empty()) << "docs/show.png cannot be read";
    EXPECT_EQ(docs_width, width);
    EXPECT_EQ(docs_height, height);
    EXPECT_TRUE(made == docs) << "docs/show.png is out of date: make it again as the README says";
}

namespace {

std::string png_name(int64_t frame)
{
    char name[16];
    std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(frame));
    return name;
}

std::string command_output(const std::string& command)
{
    fs::path out = scratch_dir("capture_scratch") / "command_output.txt";
    if (std::system((command + " >" + quoted(out)).c_str()) != 0)
        return std::string();
    return read_file_text(out);
}

}  // namespace

// Frame k (from 0) at 60 fps is what is on screen at k/60 s: show frame
// floor(k * 75 / 60) + 1, so show frames 5, 10, 15 ... are never shown. The
// sound does not depend on the rate.
TEST(Capture, AtSixtyFramesASecondEachFrameIsTheShowFrameOnScreenThen)
{
    fs::path dir = fresh_dir("fps60");
    ASSERT_EQ(capture("--frames 75 --png-dir " + quoted(dir / "75") + " --wav " +
                      quoted(dir / "75.wav"))
                  .status,
              0);
    ASSERT_EQ(capture("--fps 60 --frames 60 --png-dir " + quoted(dir / "60") + " --wav " +
                      quoted(dir / "60.wav"))
                  .status,
              0);
    ASSERT_EQ(file_names(dir / "60").size(), 60u);
    // By hand: 0 -> 1, 1 -> 2, 3 -> 4, 4 -> 6 (show frame 5 is skipped), 59 -> 74.
    const std::pair<int, int> by_hand[] = {{0, 1}, {1, 2}, {3, 4}, {4, 6}, {59, 74}};
    for (const auto& [k, show] : by_hand)
        EXPECT_EQ(read_file_bytes(dir / "60" / png_name(k + 1)),
                  read_file_bytes(dir / "75" / png_name(show)))
            << k;
    for (int k = 0; k < 60; ++k)
        EXPECT_EQ(read_file_bytes(dir / "60" / png_name(k + 1)),
                  read_file_bytes(dir / "75" / png_name(k * 75 / 60 + 1)))
            << k;
    // Neighbouring show frames differ, so the comparison above tells them apart.
    EXPECT_NE(read_file_bytes(dir / "75" / png_name(5)), read_file_bytes(dir / "75" / png_name(6)));
    EXPECT_EQ(read_file_bytes(dir / "60.wav"), read_file_bytes(dir / "75.wav"));
}

TEST(Capture, ScaleTwoMakesEveryPixelATwoByTwoBlock)
{
    fs::path dir = fresh_dir("scale");
    ASSERT_EQ(capture("--frames 2 --png-dir " + quoted(dir / "1")).status, 0);
    ASSERT_EQ(capture("--frames 2 --scale 2 --png-dir " + quoted(dir / "2")).status, 0);
    for (const char* name : {"000001.png", "000002.png"}) {
        uint32_t width = 0, height = 0, wide = 0, high = 0;
        const std::vector<uint8_t> small = read_png_rgb(dir / "1" / name, &width, &height);
        const std::vector<uint8_t> big = read_png_rgb(dir / "2" / name, &wide, &high);
        ASSERT_EQ(wide, 1600u);
        ASSERT_EQ(high, 1200u);
        size_t mismatches = 0;
        for (uint32_t y = 0; y < high; ++y)
            for (uint32_t x = 0; x < wide; ++x)
                for (int c = 0; c < 3; ++c)
                    mismatches += big[(size_t(y) * wide + x) * 3 + c] !=
                                  small[(size_t(y / 2) * width + x / 2) * 3 + c];
        EXPECT_EQ(mismatches, 0u) << name;
    }
}

// What an upload wants: H.264 and AAC in MP4, 4:2:0, tagged BT.709 at TV range,
// as many frames at the rate asked, and a picture that decodes to the PNG
// within the codec's error.
TEST(Capture, TheUploadVideoDecodesToTheCapturedFrames)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") !=
        0)
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    fs::path dir = fresh_dir("upload");
    const fs::path video = dir / "show.mp4";
    ToolRun result = capture("--fps 60 --scale 2 --frames 60 --video " + quoted(video) +
                             " --png-dir " + quoted(dir / "png") + " --start 30 --every 30");
    ASSERT_EQ(result.status, 0) << result.err;

    const std::string probe = "ffprobe -v error -of default=noprint_wrappers=1 ";
    EXPECT_EQ(command_output(probe + "-show_entries stream=codec_type,codec_name " + quoted(video)),
              "codec_name=h264\ncodec_type=video\ncodec_name=aac\ncodec_type=audio\n");
    EXPECT_EQ(command_output(probe + "-select_streams v -count_frames -show_entries "
                                     "stream=width,height,pix_fmt,color_range,color_space,"
                                     "color_transfer,color_primaries,r_frame_rate,nb_read_frames " +
                             quoted(video)),
              "width=1600\nheight=1200\npix_fmt=yuv420p\ncolor_range=tv\ncolor_space=bt709\n"
              "color_transfer=bt709\ncolor_primaries=bt709\nr_frame_rate=60/1\n"
              "nb_read_frames=60\n");
    // One second of picture, 75 show frames (one second) of sound.
    const double video_seconds = std::atof(
        command_output(probe + "-select_streams v -show_entries stream=duration -of csv=p=0 " +
                       quoted(video))
            .c_str());
    const double sound_seconds = std::atof(
        command_output(probe + "-select_streams a -show_entries stream=duration -of csv=p=0 " +
                       quoted(video))
            .c_str());
    EXPECT_NEAR(video_seconds, 1.0, 1e-6);
    EXPECT_NEAR(sound_seconds, video_seconds, 1.0 / 60);

    // Frame 30 decoded to RGB with the tagged matrix, against its PNG.
    const fs::path decoded = dir / "frame30.rgb";
    ASSERT_EQ(std::system(("ffmpeg -v error -i " + quoted(video) +
                           " -vf 'select=eq(n\\,29)' -frames:v 1 -f rawvideo -pix_fmt rgb24 " +
                           quoted(decoded))
                              .c_str()),
              0);
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> png = read_png_rgb(dir / "png" / "000030.png", &width, &height);
    const std::vector<uint8_t> frame = read_file_bytes(decoded);
    ASSERT_EQ(frame.size(), png.size());
    double total_error = 0, squared = 0;
    for (size_t i = 0; i < png.size(); ++i) {
        const double difference = double(frame[i]) - png[i];
        total_error += std::abs(difference);
        squared += difference * difference;
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / png.size()));
    EXPECT_LT(total_error / png.size(), 2.0);
    EXPECT_GT(psnr, 38.0);
}

// The encoder and its filters split their work between threads; the video must
// not depend on how many cores they find or how busy those are. Four captures
// at once, one of them on a single core, give the same bytes.
TEST(Capture, TheVideoIsTheSameBytesWhateverTheCoresAndTheLoad)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v taskset >/dev/null 2>&1") !=
        0)
        GTEST_SKIP() << "ffmpeg and taskset are needed";
    fs::path dir = fresh_dir("video_cores");
    const std::string capture = "'" + std::string(KESTRUNE_CAPTURE_TOOL) +
                                "' --fps 60 --scale 2 --frames 240 --video ";
    const std::string script = "taskset -c 0 " + capture + quoted(dir / "0.mp4") + " & " +
                               capture + quoted(dir / "1.mp4") + " & " + capture +
                               quoted(dir / "2.mp4") + " & " + capture + quoted(dir / "3.mp4") +
                               " & wait";
    ASSERT_EQ(std::system(script.c_str()), 0);
    const std::vector<uint8_t> first = read_file_bytes(dir / "0.mp4");
    EXPECT_FALSE(first.empty());
    for (const char* name : {"1.mp4", "2.mp4", "3.mp4"})
        EXPECT_TRUE(read_file_bytes(dir / name) == first) << name;
}

// The BT.709 values at TV range of the primaries, white and black, worked out
// by hand (Y' = 16 + 219 (0.2126 R + 0.7152 G + 0.0722 B), Cb and Cr scaled by
// 224 around 128). At a scale of 2 each chroma sample is one show pixel's own.
TEST(Capture, FramesAreConvertedWithTheBt709MatrixAtTvRange)
{
    struct Colour {
        uint32_t rgb;
        uint8_t y, cb, cr;
    };
    const Colour colours[] = {{0xFFFFFF, 235, 128, 128}, {0x000000, 16, 128, 128},
                              {0xFF0000, 63, 102, 240},  {0x00FF00, 173, 42, 26},
                              {0x0000FF, 32, 240, 118}};
    for (const Colour& colour : colours) {
        SCOPED_TRACE(colour.rgb);
        // Two pixels, the second black, scaled up by 2: 4 x 2 Y', 2 x 1 Cb and Cr.
        const uint32_t pixels[2] = {colour.rgb, 0};
        std::vector<uint8_t> yuv;
        convert_to_yuv420(pixels, 2, 1, 2, &yuv);
        ASSERT_EQ(yuv.size(), 12u);
        EXPECT_EQ(std::vector<uint8_t>(yuv.begin(), yuv.begin() + 8),
                  (std::vector<uint8_t>{colour.y, colour.y, 16, 16, colour.y, colour.y, 16, 16}));
        EXPECT_EQ(std::vector<uint8_t>(yuv.begin() + 8, yuv.end()),
                  (std::vector<uint8_t>{colour.cb, 128, colour.cr, 128}));
    }
    // At a scale of 1 a chroma sample is the mean of four show pixels: red
    // over black gives R = 127.5, so Cb = 128 - 12.83 and Cr = 128 + 56.
    const uint32_t half_red[4] = {0xFF0000, 0xFF0000, 0, 0};
    std::vector<uint8_t> yuv;
    convert_to_yuv420(half_red, 2, 2, 1, &yuv);
    EXPECT_EQ(yuv, (std::vector<uint8_t>{63, 63, 16, 16, 115, 184}));
}
