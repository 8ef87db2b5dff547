// Where the show's 800 x 600 frame lands in a window or on a screen of another size.
#include <gtest/gtest.h>

#include "platform/frame_fit.h"

namespace {

struct FitCase {
    int32_t output_width, output_height;
    FramePlacement expected;
};

void expect_placement(const FramePlacement& got, const FramePlacement& expected)
{
    EXPECT_EQ(got.x, expected.x);
    EXPECT_EQ(got.y, expected.y);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_EQ(got.smooth, expected.smooth);
}

}  // namespace

TEST(FrameFit, AWindowShowsTheWholePictureAsLargeAsItGoesWithItsAspect)
{
    const FitCase cases[] = {
        {800, 600, {0, 0, 800, 600, false}},        // its own size: pixel for pixel
        {1000, 600, {100, 0, 800, 600, false}},     // wider: bars left and right
        {1600, 1300, {0, 50, 1600, 1200, false}},   // twice as large: sharp
        {2400, 1800, {0, 0, 2400, 1800, false}},    // three times
        {1024, 768, {0, 0, 1024, 768, true}},       // 1.28 times: filtered
        {1280, 720, {160, 0, 960, 720, true}},      // a wide screen: bars at the sides
        {400, 500, {0, 100, 400, 300, true}},       // smaller than the frame
        {801, 601, {0, 0, 801, 601, true}},         // the odd pixel rounds, not truncates
        {1, 1, {0, 0, 1, 1, true}},
        {0, 600, {0, 0, 0, 0, false}},              // nothing to show in
        {-5, 600, {0, 0, 0, 0, false}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output_width << " x " << c.output_height);
        expect_placement(fit_frame(800, 600, c.output_width, c.output_height), c.expected);
    }
}

TEST(FrameFit, FullscreenScalesByWholeStepsOnly)
{
    const FitCase cases[] = {
        {800, 600, {0, 0, 800, 600, false}},
        {1920, 1080, {560, 240, 800, 600, false}},   // 1.8 times fits: shown once
        {2560, 1440, {480, 120, 1600, 1200, false}},
        {640, 480, {-80, -60, 800, 600, false}},     // too small: the middle shows
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output_width << " x " << c.output_height);
        expect_placement(fit_frame_by_whole_steps(800, 600, c.output_width, c.output_height),
                         c.expected);
    }
}
