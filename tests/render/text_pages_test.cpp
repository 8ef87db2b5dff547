#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/text_pages.h"
#include "show_on_soft_device.h"

namespace {

constexpr PageScroller held_page = {0, PagePhase::hold, 0.0f, 250.0f, 272.0f, 350};

// A text of whole pages of one character each, then the end mark; exactly
// sized, so a read past its end is caught by the address sanitizer.
std::vector<uint8_t> make_pages(const std::string& fills, bool end_mark = true)
{
    std::vector<uint8_t> text;
    for (char fill : fills)
        text.insert(text.end(), page_characters, uint8_t(fill));
    if (end_mark)
        text.push_back('#');
    return text;
}

std::vector<uint8_t> make_page(const std::string& start)
{
    std::vector<uint8_t> text(page_characters, ' ');
    std::copy(start.begin(), start.end(), text.begin());
    return text;
}

class TextPages : public ::testing::Test {
protected:
    void SetUp() override { build_text_grid(); }
    ScreenVertex quads[page_characters * 4];
};

TEST(GlyphLookup, CellsFollowTheFontStripLayout)
{
    struct Case {
        char ch;
        int column, row;
    } cases[] = {{'a', 0, 0}, {'b', 16, 0}, {'z', 400, 0}, {'(', 416, 0}, {')', 432, 0},
                 {'-', 0, 18}, {'1', 16, 18}, {'9', 144, 18}, {':', 160, 18}, {'!', 192, 18},
                 {'.', 208, 18}};
    for (const Case& c : cases) {
        GlyphCell cell{-1.0f, -1.0f};
        ASSERT_TRUE(find_glyph_cell(uint8_t(c.ch), &cell)) << c.ch;
        EXPECT_EQ(cell.u, c.column / 512.0f) << c.ch;
        EXPECT_EQ(cell.v, c.row / 512.0f) << c.ch;
    }
}

TEST(GlyphLookup, CharactersWithoutAGlyphAreNotFound)
{
    // The lookup ends on its own; none of these may match the table's closing zero.
    for (int ch : {int(' '), int('A'), int('Z'), int('0'), int('#'), int(','), 0, 0x7F, 0xFF}) {
        GlyphCell cell;
        EXPECT_FALSE(find_glyph_cell(uint8_t(ch), &cell)) << ch;
    }
}

TEST_F(TextPages, GridRunsLineByLineColumnFastest)
{
    struct Case {
        int index, x, y;
    } cases[] = {{0, -224, -112}, {1, -208, -112}, {27, 208, -112}, {28, -224, -96},
                 {14 + 7 * 28, 0, 0}, {391, 208, 96}};
    for (const Case& c : cases) {
        EXPECT_EQ(TextGrid[c.index].x, c.x) << c.index;
        EXPECT_EQ(TextGrid[c.index].y, c.y) << c.index;
        EXPECT_EQ(TextGrid[c.index].z, 0) << c.index;
    }
}

TEST_F(TextPages, HeldPageQuadIsUprightWithTintedCorner)
{
    GlyphCell cell;
    ASSERT_TRUE(find_glyph_cell(')', &cell));
    ScreenVertex quad[4];
    ASSERT_TRUE(fill_glyph_quad(held_page, TextGrid[0], cell, quad));

    // Facing the viewer at distance 250 the projection is a plain shift. On
    // whole pixels the corners take the cell's texel coordinates half a texel
    // in, so that pixel centres meet texel centres.
    const float x[4] = {176, 191, 191, 176};
    const float y[4] = {160, 160, 176, 176};
    const float u[4] = {432.5f / 512, 447.5f / 512, 447.5f / 512, 432.5f / 512};
    const float v[4] = {0.5f / 512, 0.5f / 512, 16.5f / 512, 16.5f / 512};
    const uint32_t colour[4] = {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00CCBBAA};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(quad[i].x, x[i]) << i;
        EXPECT_EQ(quad[i].y, y[i]) << i;
        EXPECT_EQ(quad[i].rhw, 1.0f) << i;
        EXPECT_EQ(quad[i].u, u[i]) << i;
        EXPECT_EQ(quad[i].v, v[i]) << i;
        EXPECT_EQ(quad[i].diffuse, colour[i]) << i;
    }

    // The last position, line 13 column 27, starts at column 608.
    ASSERT_TRUE(fill_glyph_quad(held_page, TextGrid[391], cell, quad));
    EXPECT_EQ(quad[0].x, 608.0f);
    EXPECT_EQ(quad[0].y, 368.0f);
}

TEST_F(TextPages, TurnedPageFollowsThePerspective)
{
    // A quarter turn past facing: the right half of the page comes nearer.
    // Hand calculation for x = 208, y = -112 at angle 0.5, distance 300, row 400:
    //   X = 208 cos 0.5 = 182.5372, Z = -208 sin 0.5 = -99.7185, t = 300 - 19.9437 = 280.0563
    //   sx = 400 + 250 X / t = 562.9470, sy = 400 - 28000 / t = 300.0201
    PageScroller scroller = {0, PagePhase::spin_in, 0.5f, 300.0f, 400.0f, 350};
    GlyphCell cell{0, 0};
    ScreenVertex quad[4];
    ASSERT_TRUE(fill_glyph_quad(scroller, TextGrid[27], cell, quad));
    EXPECT_NEAR(quad[0].x, 562.9470, 1e-3);
    EXPECT_NEAR(quad[0].y, 300.0201, 1e-3);
    // The shape itself is not turned: still 15 x 16.
    EXPECT_EQ(quad[2].x - quad[0].x, 15.0f);
    EXPECT_EQ(quad[2].y - quad[0].y, 16.0f);
}

// Where pixel p of a quad samples: pixel centres lie on whole coordinates,
// vertices are put on a 1/256-pixel grid, and the quad's left and top edges take
// the centres that lie on them. A coordinate in the middle half of a texel picks
// that texel whichever way a device rounds; one on a texel edge picks either.
TEST_F(TextPages, EveryCoveredPixelCentreFallsInTheMiddleOfItsTexel)
{
    struct Case {
        float distance, page_y;
    } cases[] = {{250.0f, 272.0f},          {250.0f, 272.0f + 1.0f / 1024},
                 {250.0f, 272.25f},         {250.0f, 272.5f},
                 {250.0f, 273.0f - 1.0f / 1024}, {249.3f, 272.75f},
                 {263.1f, 300.6f},          {237.0f, -40.5f}};
    const struct {
        char ch;
        int column, row;
    } glyphs[] = {{')', 432, 0}, {'-', 0, 18}};
    auto first_centre = [](float edge) { return std::ceil(std::round(edge * 256.0) / 256.0); };
    for (const Case& c : cases) {
        PageScroller scroller = held_page;
        scroller.page_distance = c.distance;
        scroller.page_y = c.page_y;
        for (const auto& glyph : glyphs) {
            GlyphCell cell;
            ASSERT_TRUE(find_glyph_cell(uint8_t(glyph.ch), &cell));
            for (int point : {0, 200, 391}) {
                ScreenVertex q[4];
                ASSERT_TRUE(fill_glyph_quad(scroller, TextGrid[point], cell, q));
                const double u_per_pixel = (double(q[1].u) - q[0].u) * 512 / (double(q[1].x) - q[0].x);
                const double v_per_pixel = (double(q[3].v) - q[0].v) * 512 / (double(q[3].y) - q[0].y);
                for (int i = 0; i < 15; ++i) {
                    double u = q[0].u * 512.0 + (first_centre(q[0].x) + i - q[0].x) * u_per_pixel;
                    EXPECT_NEAR(u, glyph.column + i + 0.5, 0.25)
                        << glyph.ch << " point " << point << " at " << q[0].x << ", column " << i;
                }
                for (int j = 0; j < 16; ++j) {
                    double v = q[0].v * 512.0 + (first_centre(q[0].y) + j - q[0].y) * v_per_pixel;
                    EXPECT_NEAR(v, glyph.row + j + 0.5, 0.25)
                        << glyph.ch << " point " << point << " at " << q[0].y << ", row " << j;
                }
            }
        }
    }
}

TEST_F(TextPages, TurnAndProjectionRoundWhereTheyStore)
{
    // Frame 144 of the first page, worked out by hand in double arithmetic with
    // each stored value rounded to float32: 143 steps from 4.7 leave the angle at
    // 2.5549958, the distance 250 - 220 sin(angle) at 128.22340, the row at 614.
    std::vector<uint8_t> text = make_pages("abc");
    PageScroller s = initial_page_scroller;
    for (int frame = 1; frame < 144; ++frame)
        step_page_scroller(&s, text.data(), text.size());
    EXPECT_EQ(s.page_angle, 2.5549957752227783f);
    EXPECT_EQ(s.page_distance, 128.22340393066406f);
    EXPECT_EQ(s.page_y, 614.0f);

    // Line 0, column 27 (x 208, y -112): X = 208 cos a and Z = -208 sin a rounded
    // to float32, t = distance + 0.2 Z kept in double. Leaving X and Z unrounded,
    // rounding t, or working in float all land a few float steps away.
    GlyphCell cell{0, 0};
    ScreenVertex quad[4];
    ASSERT_TRUE(fill_glyph_quad(s, TextGrid[27], cell, quad));
    EXPECT_EQ(quad[0].x, -11.678133964538574f);
    EXPECT_EQ(quad[0].y, 347.8315734863281f);
}

TEST_F(TextPages, SpacesAndUnknownCharactersKeepTheirPositions)
{
    // 'A' has no glyph: it draws nothing, like the space, and moves nothing.
    std::vector<uint8_t> text = make_page("a b.A-");
    ASSERT_EQ(fill_page_quads(held_page, text.data(), text.size(), quads), 4);
    const float columns[4] = {176, 208, 224, 256};  // columns 0, 2, 3, 5
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(quads[4 * q].x, columns[q]) << q;
        EXPECT_EQ(quads[4 * q].y, 160.0f) << q;
    }
    EXPECT_EQ(quads[4 * 2].u, 208.5f / 512);  // the full stop's (empty) cell
    EXPECT_EQ(quads[4 * 3].v, 18.5f / 512);
}

TEST_F(TextPages, PageOfAShortTextDrawsOnlyWhatIsThere)
{
    std::vector<uint8_t> text = make_pages("a", false);
    text.insert(text.end(), {'x', 'y', 'z'});  // a broken second page, three characters long
    PageScroller scroller = held_page;
    scroller.page_start = page_characters;
    ASSERT_EQ(fill_page_quads(scroller, text.data(), text.size(), quads), 3);
    EXPECT_EQ(quads[4 * 2].x, 208.0f);
}

TEST_F(TextPages, FirstFrameLiesBelowTheScreen)
{
    std::vector<uint8_t> text = make_pages("m");
    int count = fill_page_quads(initial_page_scroller, text.data(), text.size(), quads);
    ASSERT_EQ(count, page_characters);
    for (int q = 0; q < count; ++q)
        EXPECT_GT(quads[4 * q].y, 600.0f) << q;
}

TEST_F(TextPages, QuadWithoutAPlaceIsSkipped)
{
    std::vector<uint8_t> text = make_pages("m");
    // Facing the viewer at distance 0 every denominator is exactly 0.
    PageScroller scroller = held_page;
    scroller.page_distance = 0.0f;
    EXPECT_EQ(fill_page_quads(scroller, text.data(), text.size(), quads), 0);

    // At a tiny distance every position overflows float except the centre
    // point (x 0, y 0), which lands on (400, page_y).
    scroller.page_distance = 1e-37f;
    ASSERT_EQ(fill_page_quads(scroller, text.data(), text.size(), quads), 1);
    EXPECT_EQ(quads[0].x, 400.0f);
    EXPECT_EQ(quads[0].y, 272.0f);
}

TEST_F(TextPages, EdgeOnPositionsStayFinite)
{
    // Through a whole page course, including both edge-on moments, every quad
    // that is drawn has finite corners.
    std::vector<uint8_t> text = make_pages("mmm");
    PageScroller scroller = initial_page_scroller;
    bool saw_huge = false;
    for (int frame = 1; frame <= 866; ++frame) {
        int count = fill_page_quads(scroller, text.data(), text.size(), quads);
        for (int i = 0; i < 4 * count; ++i) {
            ASSERT_TRUE(std::isfinite(quads[i].x) && std::isfinite(quads[i].y)) << frame;
            saw_huge = saw_huge || std::fabs(quads[i].x) > 1e4f;
        }
        step_page_scroller(&scroller, text.data(), text.size());
    }
    EXPECT_TRUE(saw_huge);
}

TEST(PageCourse, OnePageRisesHoldsAndLeaves)
{
    std::vector<uint8_t> text = make_pages("abc");
    PageScroller s = initial_page_scroller;
    int frame = 0;
    auto step = [&] {
        step_page_scroller(&s, text.data(), text.size());
        ++frame;
    };

    while (frame < 314) {
        step();
        ASSERT_EQ(s.page_phase, PagePhase::spin_in) << frame;
    }
    EXPECT_EQ(s.page_y, 272.0f);
    EXPECT_LT(s.page_angle, 0.0f);
    EXPECT_GT(s.page_angle, -0.015f);

    step();  // frame 315
    EXPECT_EQ(s.page_phase, PagePhase::hold);
    EXPECT_EQ(s.page_y, 272.0f);
    EXPECT_EQ(s.page_angle, 0.0f);
    EXPECT_EQ(s.page_distance, 250.0f);

    while (frame < 664) {
        step();
        ASSERT_EQ(s.page_phase, PagePhase::hold) << frame;
    }
    step();  // frame 665: the 350th frame of holding
    EXPECT_EQ(s.page_phase, PagePhase::spin_out);
    EXPECT_EQ(s.page_y, 272.0f);

    int spin_out_steps = 0;
    float least_distance = 250.0f;
    while (s.page_phase == PagePhase::spin_out && s.page_start == 0) {
        float before = s.page_y;
        step();
        if (s.page_phase == PagePhase::spin_out) {
            ++spin_out_steps;
            EXPECT_EQ(s.page_y, before - 2.0f);
            least_distance = std::min(least_distance, s.page_distance);
        }
    }
    EXPECT_EQ(spin_out_steps, 200);
    EXPECT_EQ(frame, 866);
    EXPECT_NEAR(least_distance, 30.0f, 0.01f);  // edge-on at -pi/2

    // The next page entered with its first step already taken.
    EXPECT_EQ(s.page_start, uint32_t(page_characters));
    EXPECT_EQ(s.page_phase, PagePhase::spin_in);
    EXPECT_EQ(s.hold_frames, 350);
    EXPECT_EQ(s.page_y, 898.0f);
    EXPECT_EQ(s.page_angle, 4.685f);
    EXPECT_NEAR(s.page_distance, 250.0 - 220.0 * std::sin(4.685), 1e-4);
}

TEST(PageCourse, SpinOutEndsPastTheLimit)
{
    std::vector<uint8_t> text = make_pages("abc");
    PageScroller s = {0, PagePhase::spin_out, 0.0f, 250.0f, 272.0f, 0};
    for (int i = 0; i < 200; ++i)
        step_page_scroller(&s, text.data(), text.size());
    EXPECT_EQ(s.page_phase, PagePhase::spin_out);
    EXPECT_NEAR(s.page_angle, -3.0000052, 5e-7);
    EXPECT_EQ(s.page_y, -128.0f);
    EXPECT_NEAR(s.page_distance, 250.0 + 220.0 * std::sin(-3.0000052), 1e-3);  // about 219
}

TEST(PageCourse, EveryPageHoldsAtTheSameRowAndTheFirstComesBackAfterTheLast)
{
    std::vector<uint8_t> text = make_pages("abc");
    PageScroller s = initial_page_scroller;
    std::vector<uint32_t> pages_held;
    for (int frame = 1; frame <= 866 + 3 * 865; ++frame) {
        PagePhase before = s.page_phase;
        step_page_scroller(&s, text.data(), text.size());
        if (before == PagePhase::spin_in && s.page_phase == PagePhase::hold) {
            pages_held.push_back(s.page_start);
            EXPECT_EQ(s.page_y, 272.0f) << frame;
            // Each page lasts 865 frames; the first reaches hold in frame 315.
            EXPECT_EQ((frame - 315) % 865, 0) << frame;
        }
        if (frame == 866 + 2 * 865) {
            EXPECT_EQ(s.page_start, 0u);
            EXPECT_EQ(s.page_y, 898.0f);
            EXPECT_EQ(s.page_angle, 4.685f);
        }
    }
    EXPECT_EQ(pages_held, (std::vector<uint32_t>{0, 392, 784, 0}));
}

TEST(PageCourse, TextWithoutEndMarkNeverReadsPastItsEnd)
{
    // Two whole pages and no mark; then a text whose last page is cut short.
    std::vector<uint8_t> two_pages = make_pages("ab", false);
    std::vector<uint8_t> cut = make_pages("a", false);
    cut.insert(cut.end(), {'x', 'y'});
    struct Case {
        const std::vector<uint8_t>* text;
        std::vector<uint32_t> starts;
    } cases[] = {{&two_pages, {392, 0, 392}}, {&cut, {0, 0}}};
    for (const Case& c : cases) {
        PageScroller s = initial_page_scroller;
        std::vector<uint32_t> starts;
        for (int frame = 1; frame <= 866 + 865 * int(c.starts.size() - 1); ++frame) {
            PagePhase phase = s.page_phase;
            step_page_scroller(&s, c.text->data(), c.text->size());
            if (phase == PagePhase::spin_out && s.page_phase == PagePhase::spin_in)
                starts.push_back(s.page_start);
        }
        EXPECT_EQ(starts, c.starts);
    }
}


using TextOnSoftDevice = ShowOnSoftDevice;

TEST_F(TextOnSoftDevice, HeldGlyphsCoverTheirCellsAndShowTheBlackBeyondTheStrip)
{
    fill_font_strip_white();
    page_scroller = held_page;
    std::vector<uint8_t> text = make_page(")                          a");
    present_pass(0x00000000, true, [&] { draw_page_text(text.data(), text.size()); });

    for (int32_t y = 160; y < 176; ++y) {
        // ')' samples texel columns 432..446: the last three lie past the strip.
        for (int32_t x = 176; x < 188; ++x)
            ASSERT_NE(pixel(x, y), 0u) << x << "," << y;
        for (int32_t x : {175, 188, 189, 190, 191})
            ASSERT_EQ(pixel(x, y), 0u) << x << "," << y;
        // 'a' in the last column covers 608..622.
        for (int32_t x = 608; x < 623; ++x)
            ASSERT_NE(pixel(x, y), 0u) << x << "," << y;
        for (int32_t x : {607, 623})
            ASSERT_EQ(pixel(x, y), 0u) << x << "," << y;
    }
    for (int32_t y : {159, 176})
        EXPECT_EQ(pixel(180, y), 0u) << y;

    // White at the top left; towards the bottom left the warm grey corner,
    // squared by the blend: red above green above blue, none saturated.
    EXPECT_EQ(pixel(176, 160), 0x00FFFFFFu);
    uint32_t tinted = pixel(176, 175);
    uint32_t red = tinted >> 16 & 0xFF, green = tinted >> 8 & 0xFF, blue = tinted & 0xFF;
    EXPECT_LT(red, 0xFFu);
    EXPECT_GT(red, green);
    EXPECT_GT(green, blue);
}

TEST_F(TextOnSoftDevice, GlyphsStartWithTheirCellsFirstTexelAtAnySubPixelPlace)
{
    // Of the strip only texel column 432 (the first of ')') and texel row 0 lit.
    fill_font_strip(0x00000000);
    int32_t pitch_bytes = 0;
    uint32_t* texels = gpu_lock_texture(display.font_texture, &pitch_bytes);
    ASSERT_NE(texels, nullptr);
    for (int32_t y = 0; y < 32; ++y)
        texels[y * (pitch_bytes / 4) + 432] = 0x00FFFFFF;
    for (int32_t x = 0; x < 444; ++x)
        texels[x] = 0x00FFFFFF;
    gpu_unlock_texture(display.font_texture);
    std::vector<uint8_t> text = make_page(")");
    GlyphCell cell;
    ASSERT_TRUE(find_glyph_cell(')', &cell));

    // On whole pixels, a hair past one (which the device's 1/256-pixel grid puts
    // back on it), and between.
    const struct {
        float distance, page_y;
    } cases[] = {{250.0f, 272.0f},   {250.0f, 272.0f + 1.0f / 1024}, {250.0f, 272.5f},
                 {250.0f, 272.8f},   {250.5f, 272.3f},               {249.5f, 273.0f - 1.0f / 1024},
                 {250.01f, 271.6f}};
    for (const auto& c : cases) {
        page_scroller = held_page;
        page_scroller.page_distance = c.distance;
        page_scroller.page_y = c.page_y;
        ScreenVertex quad[4];
        ASSERT_TRUE(fill_glyph_quad(page_scroller, TextGrid[0], cell, quad));
        present_pass(0x00000000, true, [&] { draw_page_text(text.data(), text.size()); });
        const auto first = [](float edge) {
            return int32_t(std::ceil(std::round(edge * 256.0) / 256.0));
        };
        const int32_t left = first(quad[0].x), top = first(quad[0].y);
        for (int32_t y = top - 1; y <= top + 16; ++y)
            for (int32_t x = left - 1; x <= left + 15; ++x) {
                const bool inside = x >= left && x < left + 15 && y >= top && y < top + 16;
                // Texel columns 444 on lie past the strip, black.
                const bool lit = inside && (x == left || (y == top && x < left + 12));
                ASSERT_EQ(pixel(x, y) != 0, lit) << c.distance << " " << c.page_y << ": pixel "
                                                 << x << ", " << y << " of a quad at " << quad[0].x
                                                 << ", " << quad[0].y;
            }
    }
}

TEST_F(TextOnSoftDevice, EdgeOnPagesDrawWithoutFault)
{
    // Around both edge-on moments positions grow huge, flip sign and come back
    // mirrored; each such frame must draw and stay inside the screen.
    fill_font_strip_white();
    std::vector<uint8_t> text = make_pages("mmm");
    int frames_drawn = 0;
    for (int frame = 1; frame <= 866; ++frame) {
        double from_edge = std::fabs(std::fabs(double(page_scroller.page_angle)) - 1.5707963);
        if (from_edge < 0.2 || std::fabs(double(page_scroller.page_angle) - 4.712389) < 0.2) {
            present_pass(0x00000000, true, [&] { draw_page_text(text.data(), text.size()); });
            ++frames_drawn;
        }
        step_page_scroller(&page_scroller, text.data(), text.size());
    }
    EXPECT_GT(frames_drawn, 40);
    EXPECT_EQ(soft_gpu_present_count(display.device), uint64_t(frames_drawn));
}

}  // namespace
