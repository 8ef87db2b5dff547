// The shell over the headless window: start-up order, the main loop's ending,
// the set-up failure, and device loss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell.h"
#include "audio/output_ring.h"
#include "module/xm_loader.h"
#include "platform/soft/soft_gpu_probes.h"
#include "platform/virtual/wave_out_virtual.h"
#include "platform/virtual/window_virtual.h"
#include "render/display.h"
#include "render/frame.h"
#include "render/text_pages.h"

namespace {

struct ShellRun : ::testing::Test {
    void SetUp() override
    {
        virtual_window_reset();
        soft_gpu_set_failure(SoftGpuFailure::none);
    }

    void TearDown() override
    {
        // The show keeps its song to the end of the process; these tests run
        // many shows in one process, so each frees its own.
        stop_playback(shell.song);
        song_free(shell.song);
        shell.song = nullptr;
        release_display(false);
        soft_gpu_set_failure(SoftGpuFailure::none);
    }

    static uint64_t frames() { return virtual_window_record().frames_presented; }

    // Runs passes until the predicate holds or the loop ends; false if it ended.
    template <typename Predicate>
    static bool run_until(Predicate done)
    {
        for (int pass = 0; pass < 100000; ++pass) {
            if (done())
                return true;
            if (!shell_run_pass())
                return false;
        }
        return false;
    }

    // Runs on to frame 150 and returns its pixels; empty if the loop ended first.
    static std::vector<uint32_t> frame_150_pixels()
    {
        EXPECT_TRUE(run_until([] { return frames() == 150; }));
        int32_t width = 0, height = 0;
        const uint32_t* frame = soft_gpu_presented_frame(display.device, &width, &height);
        return frame ? std::vector<uint32_t>(frame, frame + width * height)
                     : std::vector<uint32_t>{};
    }

    static void run_to_end()
    {
        while (shell_run_pass()) {
        }
    }
};

TEST_F(ShellRun, StartsInOrderAndShowsTheWindowLast)
{
    TextGrid[page_characters - 1] = TextPoint{};
    ASSERT_TRUE(shell_start(ShellOptions{}));
    const std::vector<std::string> expected = {"create", "open_display", "sleep 1000",
                                               "hide_cursor", "show"};
    EXPECT_EQ(virtual_window_record().calls, expected);
    EXPECT_TRUE(virtual_window_record().message_box_caption.empty());
    EXPECT_EQ(frames(), 0u);
    // Before the first frame: the module loaded, the text grid built, the sound playing.
    EXPECT_NE(shell.song, nullptr);
    EXPECT_EQ(TextGrid[page_characters - 1].x, 208);
    EXPECT_EQ(TextGrid[page_characters - 1].y, 96);
    EXPECT_EQ(wave_virtual_open_count(), 1);
    EXPECT_EQ(shell_stop(), 0);
    EXPECT_EQ(wave_virtual_open_count(), 0);
    EXPECT_EQ(display.device, nullptr);
}

TEST_F(ShellRun, DisplayFailureShowsTheMessageAndExitsZero)
{
    const SoftGpuFailure failures[] = {SoftGpuFailure::none, SoftGpuFailure::device,
                                       SoftGpuFailure::texture};
    for (SoftGpuFailure failure : failures) {
        virtual_window_reset();
        // none: the window cannot show 800 x 600 frames at all.
        virtual_window_fail_display(failure == SoftGpuFailure::none);
        soft_gpu_set_failure(failure);
        EXPECT_EQ(shell_main(ShellOptions{}), 0);
        const VirtualWindowRecord& record = virtual_window_record();
        EXPECT_EQ(record.message_box_caption, "Couldn\xC2\xB4t set up DirectX.");
        EXPECT_EQ(record.message_box_text, "What the...?!");
        EXPECT_FALSE(record.shown);
        EXPECT_FALSE(record.cursor_hidden);
        EXPECT_EQ(record.milliseconds_slept, 0u);
        EXPECT_EQ(display.device, nullptr);
        // Nothing else was started: no module loaded, no sound.
        EXPECT_EQ(shell.song, nullptr);
        EXPECT_EQ(wave_virtual_open_count(), 0);
    }
}

TEST_F(ShellRun, ClickFadesOutAndTheLoopClosesTheWindowAtBlack)
{
    virtual_window_inject(WindowMessage::left_button_down, 200);
    ASSERT_TRUE(shell_start(ShellOptions{true}));
    // Level 0x88 from frame 135; the click comes before frame 201, which shows 135;
    // frame 336 shows 0, entirely black.
    ASSERT_TRUE(run_until([] { return frames() == 336; }));
    int32_t width = 0, height = 0;
    const uint32_t* frame = soft_gpu_presented_frame(display.device, &width, &height);
    ASSERT_NE(frame, nullptr);
    for (int32_t i = 0; i < width * height; ++i)
        ASSERT_EQ(frame[i], 0u) << i;
    EXPECT_FALSE(virtual_window_record().destroyed);
    // The next idle pass sends the close and still draws one frame; then the
    // close, destroy and quit messages end the loop.
    run_to_end();
    EXPECT_EQ(frames(), 337u);
    EXPECT_TRUE(virtual_window_record().destroyed);
    EXPECT_EQ(shell.message, WindowMessage::quit);
    EXPECT_EQ(shell_stop(), 0);
    EXPECT_EQ(display.device, nullptr);
}

// The web page starts the show again in the same process after it has ended.
TEST_F(ShellRun, StartingAgainBeginsEveryAnimationAfresh)
{
    ASSERT_TRUE(shell_start(ShellOptions{true}));
    const std::vector<uint32_t> first = frame_150_pixels();
    // On until a page has risen into view and the border has turned further.
    ASSERT_TRUE(run_until([] { return frames() == 400; }));
    shell_stop();
    song_free(shell.song);
    virtual_window_reset();

    ASSERT_TRUE(shell_start(ShellOptions{true}));
    const std::vector<uint32_t> again = frame_150_pixels();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == again);
}

// A minimised window loses the device: no frames, a sleep on every pass, and
// once it shows again the show goes on from the frame where it stopped.
TEST_F(ShellRun, AHiddenWindowRestsAndTheShowResumesWhereItStopped)
{
    ASSERT_TRUE(shell_start(ShellOptions{true}));
    const std::vector<uint32_t> unbroken = frame_150_pixels();
    shell_stop();
    song_free(shell.song);
    virtual_window_reset();

    ASSERT_TRUE(shell_start(ShellOptions{true}));
    ASSERT_TRUE(run_until([] { return frames() == 100; }));
    const FrameState before = frame_state;
    const uint64_t slept = virtual_window_record().milliseconds_slept;
    virtual_window_set_hidden(true);
    for (int pass = 0; pass < 500; ++pass)
        ASSERT_TRUE(shell_run_pass());
    EXPECT_EQ(frames(), 100u);
    EXPECT_EQ(shell.frames_rendered, 100u);
    EXPECT_EQ(virtual_window_record().milliseconds_slept, slept + 500);
    EXPECT_EQ(gpu_test_cooperative_level(display.device), GpuResult::device_lost);
    EXPECT_EQ(frame_state.fade_quad.vertices[0].diffuse, before.fade_quad.vertices[0].diffuse);
    EXPECT_EQ(frame_state.shake_phase, before.shake_phase);
    EXPECT_EQ(frame_state.border_distance, before.border_distance);

    virtual_window_set_hidden(false);
    ASSERT_TRUE(shell_run_pass());  // release, Reset, set up again
    EXPECT_EQ(gpu_test_cooperative_level(display.device), GpuResult::ok);
    EXPECT_EQ(frames(), 100u);
    const std::vector<uint32_t> resumed = frame_150_pixels();
    ASSERT_FALSE(unbroken.empty());
    EXPECT_TRUE(unbroken == resumed);
    EXPECT_EQ(shell_stop(), 0);
}

TEST_F(ShellRun, ClickAtTheVeryStartEndsAfterTwoFrames)
{
    virtual_window_inject(WindowMessage::left_button_down, 0);
    EXPECT_EQ(shell_main(ShellOptions{true}), 0);
    EXPECT_EQ(frames(), 2u);
    EXPECT_EQ(shell.frames_rendered, 2u);
}

TEST_F(ShellRun, FurtherClicksAndKeysChangeNothing)
{
    for (int i = 0; i < 5; ++i)
        virtual_window_inject(WindowMessage::other, 10);  // keys, Escape included
    virtual_window_inject(WindowMessage::left_button_down, 50);
    virtual_window_inject(WindowMessage::left_button_down, 60);
    virtual_window_inject(WindowMessage::other, 70);
    EXPECT_EQ(shell_main(ShellOptions{true}), 0);
    // Frame 50 showed level 51; frames 51..101 fade it to 0; frame 102 is the last.
    EXPECT_EQ(frames(), 102u);
}

TEST_F(ShellRun, WindowManagerCloseEndsAtOnce)
{
    virtual_window_inject(WindowMessage::close, 10);
    EXPECT_EQ(shell_main(ShellOptions{true}), 0);
    EXPECT_EQ(frames(), 10u);
    EXPECT_TRUE(virtual_window_record().destroyed);
}

TEST_F(ShellRun, LostDeviceStopsTheFramesAndAResetRestoresTheDisplay)
{
    ASSERT_TRUE(shell_start(ShellOptions{true}));
    ASSERT_TRUE(run_until([] { return frames() == 20; }));
    std::vector<uint32_t> logo_before, texture_before;
    for (int32_t y = 0; y < 340; ++y)
        for (int32_t x = 0; x < 660; ++x)
            logo_before.push_back(soft_gpu_surface_pixel(display.logo_surface, x, y));
    for (int32_t y = 0; y < 512; ++y)
        for (int32_t x = 0; x < 512; ++x)
            texture_before.push_back(soft_gpu_texture_texel(display.font_texture, x, y));
    const uint32_t level = frame_state.fade_quad.vertices[0].diffuse;
    const uint64_t slept = virtual_window_record().milliseconds_slept;

    GpuDevice* device = display.device;
    soft_gpu_lose_device(device);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(shell_run_pass());
    EXPECT_EQ(frames(), 20u);
    EXPECT_EQ(virtual_window_record().milliseconds_slept, slept + 5);
    EXPECT_EQ(frame_state.fade_quad.vertices[0].diffuse, level);  // the animation pauses

    soft_gpu_allow_reset(device);
    ASSERT_TRUE(shell_run_pass());  // release, Reset, set up again
    EXPECT_EQ(gpu_test_cooperative_level(device), GpuResult::ok);
    EXPECT_EQ(display.device, device);
    size_t i = 0;
    for (int32_t y = 0; y < 340; ++y)
        for (int32_t x = 0; x < 660; ++x, ++i)
            ASSERT_EQ(soft_gpu_surface_pixel(display.logo_surface, x, y), logo_before[i]);
    i = 0;
    for (int32_t y = 0; y < 512; ++y)
        for (int32_t x = 0; x < 512; ++x, ++i)
            ASSERT_EQ(soft_gpu_texture_texel(display.font_texture, x, y), texture_before[i]);
    EXPECT_EQ(soft_gpu_render_state(device, GpuRenderState::lighting), 0u);
    EXPECT_EQ(soft_gpu_render_state(device, GpuRenderState::alpha_blend_enable), 1u);
    EXPECT_EQ(soft_gpu_render_state(device, GpuRenderState::dest_blend), uint32_t(GPU_BLEND_ONE));
    EXPECT_EQ(soft_gpu_bound_texture(device), display.font_texture);

    ASSERT_TRUE(shell_run_pass());
    EXPECT_EQ(frames(), 21u);
    EXPECT_EQ(frame_state.fade_quad.vertices[0].diffuse, level + 0x00010101);
    EXPECT_EQ(shell_stop(), 0);
}

TEST_F(ShellRun, DeviceLostDuringAFrameIsHandledInTheSamePass)
{
    ASSERT_TRUE(shell_start(ShellOptions{true}));
    ASSERT_TRUE(run_until([] { return frames() == 5; }));
    const uint64_t slept = virtual_window_record().milliseconds_slept;
    GpuDevice* device = display.device;
    // The sixth frame's Present finds the display taken away.
    soft_gpu_lose_device_at_present(device, 6);
    ASSERT_TRUE(shell_run_pass());
    EXPECT_EQ(frames(), 5u);
    EXPECT_EQ(shell.frames_rendered, 6u);  // rendered, but never seen
    EXPECT_EQ(gpu_test_cooperative_level(device), GpuResult::device_lost);
    // The pass asks again after its frame and already waits.
    EXPECT_EQ(virtual_window_record().milliseconds_slept, slept + 1);

    // Handed back: the same pass that sees it resets it, and frames go on.
    soft_gpu_allow_reset(device);
    ASSERT_TRUE(shell_run_pass());
    EXPECT_EQ(gpu_test_cooperative_level(device), GpuResult::ok);
    EXPECT_EQ(frames(), 5u);
    ASSERT_TRUE(shell_run_pass());
    EXPECT_EQ(frames(), 6u);
    EXPECT_EQ(shell_stop(), 0);
}

}  // namespace
