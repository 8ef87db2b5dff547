#include <gtest/gtest.h>

#include <cmath>

#include "assets/assets.h"
#include "render/border.h"
#include "show_on_soft_device.h"

namespace {

constexpr int deepest_tip = 14;     // outline point (-150, -150)

TEST(BorderVertices, RestingBorderAtAngleZero)
{
    ScreenVertex outline[border_vertex_count];
    ScreenVertex mirrored[border_vertex_count];
    fill_border_vertices(0.0f, 330.0f, false, outline);
    fill_border_vertices(0.0f, 330.0f, true, mirrored);

    // 400 - 450 * 150 / 330 = 195.4545..., 300 - 150 = 150.
    EXPECT_NEAR(outline[deepest_tip].x, 195.4545, 1e-4);
    EXPECT_NEAR(outline[deepest_tip].y, 150.0, 1e-4);
    EXPECT_NEAR(mirrored[deepest_tip].x, 604.5455, 1e-4);
    EXPECT_NEAR(mirrored[deepest_tip].y, 450.0, 1e-4);

    // The band's inner edge (y -300) lies on the top row, its mirror on row 600,
    // and the band reaches from 400 - 450 * 400 / 330 to its mirror across.
    for (int i : {2, 3, 5, 6, 7, 9}) {
        EXPECT_NEAR(outline[i].y, 0.0, 1e-4) << i;
        EXPECT_NEAR(mirrored[i].y, 600.0, 1e-4) << i;
    }
    EXPECT_NEAR(outline[0].x, 400.0 - 450.0 * 400.0 / 330.0, 1e-4);
    EXPECT_NEAR(outline[0].y, -300.0, 1e-4);
}

TEST(BorderVertices, ColoursAndTextureCornersByPlace)
{
    ScreenVertex outline[border_vertex_count];
    ScreenVertex mirrored[border_vertex_count];
    fill_border_vertices(1.0f, 330.0f, false, outline);
    fill_border_vertices(1.0f, 330.0f, true, mirrored);
    const float u[3] = {0.0f, 1.0f, 1.0f};
    const float v[3] = {0.625f, 0.625f, 1.0f};
    for (int i = 0; i < border_vertex_count; ++i) {
        EXPECT_EQ(outline[i].diffuse, 0x00252228u) << i;
        EXPECT_EQ(mirrored[i].diffuse, 0x00353338u) << i;
        for (const ScreenVertex* vertex : {&outline[i], &mirrored[i]}) {
            EXPECT_EQ(vertex->u, u[i % 3]) << i;
            EXPECT_EQ(vertex->v, v[i % 3]) << i;
            EXPECT_EQ(vertex->rhw, 1.0f) << i;
        }
    }
}

TEST(BorderVertices, TurnMovesPointsOnStretchedEllipses)
{
    // Scaled back by 450 / d across and 330 / d down, every point keeps its
    // distance from the centre and is turned clockwise on the screen (y down).
    for (float angle : {0.3f, 1.5707964f, 2.5f, 4.0f, 100.0f}) {
        for (float distance : {60.0f, 200.0f, 330.0f}) {
            ScreenVertex vertices[border_vertex_count];
            fill_border_vertices(angle, distance, false, vertices);
            for (int i = 0; i < border_vertex_count; ++i) {
                double px = BorderOutline[i].x, py = BorderOutline[i].y;
                double x = (vertices[i].x - 400.0) * distance / 450.0;
                double y = (vertices[i].y - 300.0) * distance / 330.0;
                double tolerance = 1e-3 * std::hypot(px, py) + 0.05;
                EXPECT_NEAR(x, px * std::cos(angle) - py * std::sin(angle), tolerance);
                EXPECT_NEAR(y, px * std::sin(angle) + py * std::cos(angle), tolerance);
            }
        }
    }
    // A quarter turn carries the deepest tip (-150, -150) to (150, -150).
    ScreenVertex vertices[border_vertex_count];
    fill_border_vertices(1.5707964f, 330.0f, false, vertices);
    EXPECT_NEAR(vertices[deepest_tip].x, 400.0 + 450.0 * 150.0 / 330.0, 1e-3);
    EXPECT_NEAR(vertices[deepest_tip].y, 150.0, 1e-3);
}

TEST(BorderVertices, TurnAndProjectionRoundWhereTheyStore)
{
    // Worked out by hand for outline point 13 (-100, -300) at the angle of 57
    // steps and distance 174: X and Y of the turn rounded to float32, the
    // projection in double from them, each position rounded once. The mirrored
    // set is its own projection, not 800 - x, 600 - y of the outline set.
    ScreenVertex outline[border_vertex_count];
    ScreenVertex mirrored[border_vertex_count];
    fill_border_vertices(0.5699997544288635f, 174.0f, false, outline);
    fill_border_vertices(0.5699997544288635f, 174.0f, true, mirrored);
    EXPECT_EQ(outline[13].x, 600.9468383789062f);
    EXPECT_EQ(outline[13].y, -281.3566589355469f);
    EXPECT_EQ(mirrored[13].x, 199.0531768798828f);
    EXPECT_EQ(mirrored[13].y, 881.3566284179688f);
}

TEST(BorderVertices, WholeBorderOffScreenAtTheStart)
{
    ScreenVertex outline[border_vertex_count];
    ScreenVertex mirrored[border_vertex_count];
    fill_border_vertices(0.0f, 60.0f, false, outline);
    fill_border_vertices(0.0f, 60.0f, true, mirrored);
    // Scale 5.5 down: the point nearest the centre, the deepest tip at y -150,
    // lands on row 300 - 5.5 * 150 = -525, its mirror on row 1125.
    EXPECT_NEAR(outline[deepest_tip].y, -525.0, 1e-3);
    for (int i = 0; i < border_vertex_count; ++i) {
        EXPECT_LE(outline[i].y, -525.0f + 1e-3f) << i;
        EXPECT_GE(mirrored[i].y, 1125.0f - 1e-3f) << i;
    }
}

TEST(BorderVertices, NoDistanceGivesNoFiniteBorder)
{
    // Converting an out-of-range double to float would be undefined: the
    // projection must saturate instead (watched by the sanitizers).
    ScreenVertex vertices[border_vertex_count];
    for (float distance : {0.0f, 1e-40f, -1e-40f}) {
        fill_border_vertices(0.3f, distance, false, vertices);
        for (int i = 0; i < border_vertex_count; ++i)
            EXPECT_FALSE(std::isfinite(vertices[i].x) && std::isfinite(vertices[i].y)) << i;
    }
}


using BorderOnSoftDevice = ShowOnSoftDevice;

TEST_F(BorderOnSoftDevice, NothingOnScreenAtTheStart)
{
    ASSERT_EQ(frame_state.border_distance, 60.0f);
    present_pass(0x00808080, false, draw_border);
    int32_t width = 0, height = 0;
    const uint32_t* frame = soft_gpu_presented_frame(display.device, &width, &height);
    ASSERT_NE(frame, nullptr);
    int32_t changed = 0;
    for (int32_t i = 0; i < width * height; ++i)
        changed += frame[i] != 0x00808080;
    EXPECT_EQ(changed, 0);
}

TEST_F(BorderOnSoftDevice, RestingBorderHidesWhatLiesBelow)
{
    frame_state.border_distance = 330.0f;
    present_pass(0x00FFFFFF, false, draw_border);
    struct Case {
        int32_t x, y;
        uint32_t colour;
    } cases[] = {
        {195, 147, 0x00252228}, {195, 153, 0x00FFFFFF},   // just above and below the deepest tip
        {604, 453, 0x00353338}, {604, 447, 0x00FFFFFF},   // its mirror, pointing up
        {59, 45, 0x00252228},                             // inside the tooth from -300 to -200
        {400, 300, 0x00FFFFFF},                           // the centre stays free
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(c.x, c.y), c.colour) << c.x << "," << c.y;
}

TEST_F(BorderOnSoftDevice, EachPassTurnsTheBorderOneStep)
{
    frame_state.border_distance = 330.0f;
    present_pass(0x00000000, false, draw_border);
    EXPECT_EQ(border_state.border_angle, 0.01f);
    for (int i = 1; i < 628; ++i) {
        draw_border();
        // Stored as float32 after every step: 57 steps of 0.0099999998 are not 0.57.
        if (i + 1 == 57) {
            EXPECT_EQ(border_state.border_angle, 0.5699997544288635f);
        }
    }
    EXPECT_NEAR(border_state.border_angle, 6.28, 1e-3);  // a full turn about every 628 frames
}

TEST_F(BorderOnSoftDevice, BorderAtNoDistanceDrawsNothing)
{
    frame_state.border_distance = 0.0f;
    present_pass(0x00808080, false, draw_border);
    EXPECT_EQ(pixel(400, 300), 0x00808080u);
    EXPECT_EQ(pixel(0, 0), 0x00808080u);
}

}  // namespace
