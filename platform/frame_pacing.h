#pragma once
// When a presented frame may go out: at the display's vertical blank where the
// display really waits for it, otherwise on a steady clock at the show's rate.
//
// A vertical blank that was asked for and granted can still be ignored (vsync
// off in the driver, some compositors, remote displays): presents then return at
// once and the picture would race ahead of the music. So the time presents take
// is checked a second's worth at a time, and presents that come more than a tenth
// too fast hand the pacing to the clock for the rest of the run.
#include <chrono>
#include <cstdint>

using PacingClock = std::chrono::steady_clock;

struct FramePacing {
    bool by_vertical_blank;
    PacingClock::duration period;
    PacingClock::time_point next_frame;  // when the clock paces: the next frame's time
    int32_t presents_per_check;          // one second's worth at the requested rate
    int32_t presents_checked;            // since check_started; 0: none yet
    PacingClock::time_point check_started;
};

void start_frame_pacing(FramePacing* pacing, int32_t refresh_hz, bool vertical_blank,
                        PacingClock::time_point now);
// The next present goes out at once, the clock and the check running from there.
void restart_frame_pacing(FramePacing* pacing, PacingClock::time_point now);
// When the frame about to be presented may go: now when the display paces it.
// After a stall the clock starts afresh rather than racing to catch up.
PacingClock::time_point take_frame_time(FramePacing* pacing, PacingClock::time_point now);
// Called once a present has returned.
void check_present_pace(FramePacing* pacing, PacingClock::time_point presented);
