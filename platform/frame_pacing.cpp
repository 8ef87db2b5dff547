#include "platform/frame_pacing.h"

void start_frame_pacing(FramePacing* pacing, int32_t refresh_hz, bool vertical_blank,
                        PacingClock::time_point now)
{
    const int32_t hz = refresh_hz > 0 ? refresh_hz : 1;
    *pacing = FramePacing{};
    pacing->by_vertical_blank = vertical_blank;
    pacing->period = std::chrono::duration_cast<PacingClock::duration>(
        std::chrono::nanoseconds(1000000000LL / hz));
    pacing->presents_per_check = hz;
    pacing->next_frame = now;
}

void restart_frame_pacing(FramePacing* pacing, PacingClock::time_point now)
{
    pacing->next_frame = now - pacing->period;
    pacing->presents_checked = 0;
}

PacingClock::time_point take_frame_time(FramePacing* pacing, PacingClock::time_point now)
{
    if (pacing->by_vertical_blank)
        return now;
    pacing->next_frame += pacing->period;
    if (pacing->next_frame < now - pacing->period)
        pacing->next_frame = now;
    return pacing->next_frame > now ? pacing->next_frame : now;
}

void check_present_pace(FramePacing* pacing, PacingClock::time_point presented)
{
    if (!pacing->by_vertical_blank)
        return;
    if (pacing->presents_checked == 0) {
        pacing->check_started = presented;
        pacing->presents_checked = 1;
        return;
    }
    if (pacing->presents_checked++ < pacing->presents_per_check)
        return;
    // presents_per_check periods have passed since the first present of this check.
    const auto expected = pacing->period * pacing->presents_per_check;
    if ((presented - pacing->check_started) * 10 < expected * 9) {
        pacing->by_vertical_blank = false;
        pacing->next_frame = presented;
        return;
    }
    pacing->check_started = presented;
    pacing->presents_checked = 1;
}
