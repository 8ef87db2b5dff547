#include "platform/frame_pacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A present on a display refreshing at display_hz: it returns at the next
// vertical blank when the display waits for one, otherwise at once.
struct StandInDisplay {
    int32_t display_hz;  // 0: presents return at once
    PacingClock::time_point present(PacingClock::time_point now) const
    {
        if (display_hz == 0)
            return now + microseconds(50);
        const auto period = std::chrono::nanoseconds(1000000000LL / display_hz);
        const auto since_start = now.time_since_epoch();
        return PacingClock::time_point(
            std::chrono::duration_cast<PacingClock::duration>((since_start / period + 1) * period));
    }
};

struct PacedRun {
    std::vector<PacingClock::time_point> presented;  // when each present returned
    int64_t switched_at_frame;  // the first frame paced by the clock; -1: never switched
};

// The window's present loop: wait for the frame's time, present, check the pace.
PacedRun run_frames(StandInDisplay display, bool vertical_blank, int frames)
{
    PacedRun run{{}, -1};
    PacingClock::time_point now{milliseconds(1000)};
    FramePacing pacing;
    start_frame_pacing(&pacing, 75, vertical_blank, now);
    restart_frame_pacing(&pacing, now);
    for (int frame = 0; frame < frames; ++frame) {
        const auto frame_time = take_frame_time(&pacing, now);
        if (frame_time > now)
            now = frame_time;  // the sleep
        now = display.present(now);
        check_present_pace(&pacing, now);
        run.presented.push_back(now);
        if (run.switched_at_frame < 0 && vertical_blank && !pacing.by_vertical_blank)
            run.switched_at_frame = frame + 1;
    }
    return run;
}

TEST(FramePacing, PresentsThatDoNotWaitHandThePacingToTheClockWithinASecond)
{
    const PacedRun run = run_frames(StandInDisplay{0}, true, 750);
    ASSERT_GT(run.switched_at_frame, 0);
    const auto switched = run.presented[size_t(run.switched_at_frame - 1)];
    EXPECT_LT(switched - run.presented.front(), milliseconds(1000));
    // From there on a frame every 1/75 s, and 735 frames take 9.8 s as they should.
    const auto period = std::chrono::nanoseconds(1000000000LL / 75);
    for (size_t i = size_t(run.switched_at_frame) + 1; i < run.presented.size(); ++i)
        ASSERT_EQ(run.presented[i] - run.presented[i - 1], period) << "frame " << i;
    EXPECT_GE(run.presented.back() - switched,
              period * int64_t(run.presented.size() - size_t(run.switched_at_frame)));
}

TEST(FramePacing, ADisplayThatWaitsKeepsThePacingUnlessItIsOverATenthFast)
{
    struct Case {
        int32_t display_hz;
        bool keeps_vertical_blank;
    };
    const Case cases[] = {{75, true}, {60, true}, {80, true}, {84, false}, {100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display_hz);
        const PacedRun run = run_frames(StandInDisplay{c.display_hz}, true, 75 * 10);
        EXPECT_EQ(run.switched_at_frame < 0, c.keeps_vertical_blank);
        if (!c.keeps_vertical_blank) {
            // Caught at the end of the first second's check.
            EXPECT_EQ(run.switched_at_frame, 76);
        }
    }
}

TEST(FramePacing, TheClockStartsAfreshAfterAStallRatherThanRacing)
{
    PacingClock::time_point now{milliseconds(5000)};
    FramePacing pacing;
    start_frame_pacing(&pacing, 75, false, now);
    restart_frame_pacing(&pacing, now);
    EXPECT_EQ(take_frame_time(&pacing, now), now);  // the first frame goes at once
    const auto period = pacing.period;
    EXPECT_EQ(take_frame_time(&pacing, now), now + period);
    now += milliseconds(500);  // the window was hidden for a while
    EXPECT_EQ(take_frame_time(&pacing, now), now);
    EXPECT_EQ(take_frame_time(&pacing, now), now + period);
}

}  // namespace
