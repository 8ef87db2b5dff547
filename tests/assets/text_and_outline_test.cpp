// The scroll text's pages and character set, the glyph table, the border outline.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assets/assets.h"

namespace {

std::string_view page(int index)
{
    return std::string_view(reinterpret_cast<const char*>(scroll_text) + 392 * index, 392);
}

std::string_view line(int page_index, int line_index)
{
    return page(page_index).substr(28 * line_index, 28);
}

}  // namespace

TEST(ScrollText, IsThreePagesThenTheEndMarkAndItsZero)
{
    ASSERT_EQ(scroll_text_size, 1178u);
    EXPECT_EQ(page_characters, 392);
    EXPECT_EQ(scroll_text[1176], '#');
    EXPECT_EQ(scroll_text[1177], 0);
    for (size_t i = 0; i < 1176; ++i)
        ASSERT_NE(scroll_text[i], '#') << "an early end mark at " << i;
}

TEST(ScrollText, EveryCharacterIsASpaceOrHasAGlyph)
{
    // The explicit length keeps the closing zero out of the set, so a zero byte inside the text
    // fails.
    std::string_view table(GlyphTable, 42);
    for (size_t i = 0; i < 1176; ++i) {
        char ch = char(scroll_text[i]);
        ASSERT_TRUE(ch == ' ' || table.find(ch) != std::string_view::npos)
            << "character " << int(ch) << " at " << i;
    }
}

TEST(ScrollText, PagesSaySoWhatTheyAreFor)
{
    auto has_dashed_line = [](int p) {
        // Searching line by line ignores dashes that only join up across a line end.
        for (int l = 0; l < 14; ++l)
            if (line(p, l).find("-----") != std::string_view::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has_dashed_line(0));
    EXPECT_NE(page(0).find("presents"), std::string_view::npos);
    EXPECT_NE(page(1).find("greetings"), std::string_view::npos);
    EXPECT_NE(page(2).find("left mouse button"), std::string_view::npos);
    EXPECT_NE(page(2).find("escape"), std::string_view::npos);
    EXPECT_NE(page(2).find("logo"), std::string_view::npos);
}

TEST(GlyphTable, HoldsTheFortyTwoCharactersInStripOrder)
{
    EXPECT_EQ(std::string(GlyphTable), "abcdefghijklmnopqrstuvwxyz()-123456789:*!.");
}

TEST(BorderOutline, IsTheBandAndItsEightTeeth)
{
    // Two triangles make the band from y -600 to -300; each of the other eight is a tooth on a
    // 100-wide base at -300.
    const OutlinePoint expected[30] = {
        {-400, -600}, {400, -600}, {-400, -300}, {-400, -300}, {400, -600}, {400, -300},
        {-400, -300}, {-300, -300}, {-360, -200}, {-300, -300}, {-200, -300}, {-250, -250},
        {-200, -300}, {-100, -300}, {-150, -150}, {-100, -300}, {0, -300}, {-50, -270},
        {0, -300}, {100, -300}, {50, -190}, {100, -300}, {200, -300}, {150, -240},
        {200, -300}, {300, -300}, {250, -230}, {300, -300}, {400, -300}, {350, -200},
    };
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(BorderOutline[i].x, expected[i].x) << "point " << i;
        EXPECT_EQ(BorderOutline[i].y, expected[i].y) << "point " << i;
    }
}

// With y pointing down, a clockwise triangle has a positive cross product.
TEST(BorderOutline, EveryTriangleIsClockwiseOnTheScreen)
{
    for (int t = 0; t < 10; ++t) {
        const OutlinePoint& a = BorderOutline[3 * t];
        const OutlinePoint& b = BorderOutline[3 * t + 1];
        const OutlinePoint& c = BorderOutline[3 * t + 2];
        // The first triangle gives 800 * 300 - 0 * 0 = 240000. A triangle with no area gives 0 and
        // fails too.
        double cross = double(b.x - a.x) * (c.y - a.y) - double(b.y - a.y) * (c.x - a.x);
        EXPECT_GT(cross, 0) << "triangle " << t;
    }
}
