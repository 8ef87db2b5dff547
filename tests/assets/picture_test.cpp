// The palette file, the picture's indices and the font strip cut from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "assets/assets.h"

namespace {

// Reads the embedded palette and picture bytes in place and checks them without drawing anything.
// The palette test goes through a RIFF header by fixed offsets; the picture tests fetch one
// palette index per pixel through pixel(). The glyph tests turn a character into its position k in
// glyph_order and then into a cell with cell_row and cell_column, so a change of order or cell
// layout moves what they look at.
uint32_t read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint8_t pixel(int row, int column) { return logo_picture[row * logo_width + column]; }

const std::string glyph_order = "abcdefghijklmnopqrstuvwxyz()-123456789:*!.";

// Top-left corner of the glyph cell of character k in picture coordinates.
int cell_column(int k) { return 216 + 16 * (k < 28 ? k : k - 28); }
// Cell rows are 18 apart though a cell is 16 high. The first row holds k 0 to 27, so '-' at k 28
// starts again at column 216, row 18.
int cell_row(int k) { return k < 28 ? 0 : 18; }

}  // namespace

TEST(LogoPalette, IsTheRiffPaletteWithBlackAndWhiteFirst)
{
    ASSERT_EQ(logo_palette_size, 216u);
    EXPECT_EQ(std::memcmp(logo_palette, "RIFF", 4), 0);
    // The RIFF size leaves out its own 8-byte header: 216 - 8 = 208. The data chunk below holds 4
    // bytes and 48 entries of 4, which makes 196.
    EXPECT_EQ(read32(logo_palette + 4), 208u);
    EXPECT_EQ(std::memcmp(logo_palette + 8, "PAL ", 4), 0);
    EXPECT_EQ(std::memcmp(logo_palette + 12, "data", 4), 0);
    EXPECT_EQ(read32(logo_palette + 16), 196u);
    EXPECT_EQ(read16(logo_palette + 20), 0x0300);
    EXPECT_EQ(read16(logo_palette + 22), 48);
    const uint8_t* entries = logo_palette + 24;
    EXPECT_EQ(entries[0], 0);
    EXPECT_EQ(entries[1], 0);
    EXPECT_EQ(entries[2], 0);
    EXPECT_EQ(entries[4], 255);
    EXPECT_EQ(entries[5], 255);
    EXPECT_EQ(entries[6], 255);
}

TEST(LogoPicture, HasItsSizeAndOnlyIndicesUpTo46)
{
    ASSERT_EQ(logo_picture_size, 660u * 340u);
    int above = 0;
    for (size_t i = 0; i < logo_picture_size; ++i)
        above += logo_picture[i] > 46;
    EXPECT_EQ(above, 0);
}

TEST(LogoPicture, UsesMostOfItsColoursOutsideTheFontStrip)
{
    // 256 flags, so that any byte value is a valid index even if the picture breaks its limit of
    // 46.
    bool used[256] = {};
    for (int row = 0; row < logo_height; ++row)
        for (int column = 0; column < logo_width; ++column)
            if (row > 34 || column < 216)
                used[pixel(row, column)] = true;
    int count = 0;
    for (bool u : used)
        count += u;
    EXPECT_GE(count, 40);
}

TEST(FontStrip, IsBlackAndWhiteOnly)
{
    for (int row = 0; row < 32; ++row)
        for (int column = 216; column < logo_width; ++column) {
            uint8_t p = pixel(row, column);
            ASSERT_TRUE(p == 0 || p == 1) << "row " << row << " column " << column;
        }
}

TEST(FontStrip, EachGlyphStaysInsideTheTopLeft14By14OfItsCell)
{
    // The loop below takes k from glyph_order, so the program's own table must agree before any
    // cell is judged.
    ASSERT_EQ(std::string(GlyphTable), glyph_order);
    for (int k = 0; k < 42; ++k) {
        int lit = 0, outside = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                int row = cell_row(k) + y, column = cell_column(k) + x;
                // Second-row cells reach rows 32 and 33, below the strip, and the cell of ')'
                // starts at 648 with only 12 columns left before 660.
                if (row > 31 || column >= logo_width)
                    continue;
                if (pixel(row, column) != 1)
                    continue;
                ++lit;
                if (x >= 14 || y >= 14)
                    ++outside;
            }
        EXPECT_EQ(outside, 0) << "glyph '" << glyph_order[k] << "'";
        if (glyph_order[k] == '.')
            EXPECT_EQ(lit, 0) << "the full stop's cell is empty";
        else
            EXPECT_GT(lit, 0) << "glyph '" << glyph_order[k] << "' is drawn";
    }
}

// The quad of ')' samples 15 texels from column 432; only 12 of them (picture
// columns 648..659) come from the picture, so the brackets must be narrower.
TEST(FontStrip, BracketsFitTheNarrowerRoomAtTheStripEnd)
{
    for (char bracket : {'(', ')'}) {
        int k = int(glyph_order.find(bracket));
        for (int y = 0; y < 16; ++y)
            for (int x = 12; x < 16; ++x) {
                // For '(' at k 26 these are columns 644 to 647; for ')' they would start at 660,
                // past the picture's edge.
                int column = cell_column(k) + x;
                if (column < logo_width) {
                    EXPECT_EQ(pixel(cell_row(k) + y, column), 0)
                        << bracket << " at " << x << "," << y;
                }
            }
    }
}

// Rows of a glyph read top to bottom: 'l' has its foot at the bottom, '7' its
// bar at the top, so a flipped or mirrored strip shows.
TEST(FontStrip, GlyphsAreUprightAndUnmirrored)
{
    auto lit = [](char ch, int x, int y) {
        int k = int(glyph_order.find(ch));
        return pixel(cell_row(k) + y, cell_column(k) + x) == 1;
    };
    EXPECT_TRUE(lit('l', 0, 0));
    // Either a mirrored or an upside-down 'l' would light this corner.
    EXPECT_FALSE(lit('l', 13, 0));
    EXPECT_TRUE(lit('l', 13, 13));
    EXPECT_TRUE(lit('7', 0, 0));
    EXPECT_TRUE(lit('7', 13, 0));
    EXPECT_FALSE(lit('7', 0, 13));
}
