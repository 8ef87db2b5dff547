// The three pages of the scroll text as they read on the screen. Lines are
// written as they should appear (leading spaces centre them); the generator pads
// every line to 28 characters, with no line breaks, and appends the end mark
// and the terminating zero.
// Only lower case, the digits 1 to 9, ( ) - : * ! . and the space have glyphs;
// a full stop draws nothing.
#include <cstring>

#include "assets/assets.h"
#include "tools/assets/asset_makers.h"

namespace {

const char* const lines[scroll_text_line_count] = {
    // Page one: the release notice.
    "----------------------------",
    "     quillmoth presents",
    "----------------------------",
    "",
    "       orbit garden 3",
    "   the seedship expansion",
    "",
    "   a space gardening sim",
    "from brasswillow interactive",
    "",
    "   six new moons to plant",
    "   and one very old comet",
    "",
    "  released on 21 may 1998",
    // Page two: greetings.
    "----------------------------",
    "    greetings fly out to",
    "",
    "     * velvet static *",
    "    * the pebble union *",
    "        * moonkiln *",
    "   * orange ferret club *",
    "       * hexlantern *",
    "      * dusk patrol *",
    "     * cobalt amoeba *",
    "        * ninefold *",
    "",
    "and to everyone who came to",
    "  the harbourlight party!",
    // Page three: how to leave, and the credits.
    "    that is all for now!",
    "",
    "  keep your seeds dry and",
    "     your comets close",
    "",
    "click the left mouse button",
    "    to leave this intro",
    " - the escape key will not",
    "      help you here -",
    "",
    "----------------------------",
    "    logo and font: wren",
    "    music: tamsin kettle",
    "----------------------------",
};

constexpr int line_characters = 28;

}  // namespace

const char* const* scroll_text_lines() { return lines; }

Bytes make_scroll_text()
{
    Bytes text;
    text.reserve(scroll_text_line_count * line_characters + 2);
    for (const char* line : lines) {
        size_t length = std::strlen(line);
        for (int column = 0; column < line_characters; ++column)
            text.push_back(size_t(column) < length ? uint8_t(line[column]) : uint8_t(' '));
    }
    text.push_back('#');
    text.push_back(0);
    return text;
}
