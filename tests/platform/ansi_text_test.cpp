#include "platform/win32/ansi_text.h"

#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"

namespace {

std::string ansi(const char* utf8, size_t capacity = 64)
{
    std::string out(capacity, 'X');
    ansi_from_utf8(utf8, out.data(), capacity);
    return out.substr(0, out.find('\0'));
}

TEST(AnsiText, TheStartUpCaptionCarriesItsAccentAsTheSingleByteB4)
{
    EXPECT_EQ(ansi(setup_failure_caption), "Couldn\xB4t set up DirectX.");
    EXPECT_EQ(ansi(setup_failure_text), "What the...?!");
}

TEST(AnsiText, CharactersOutsideTheCodePageAndBrokenSequencesBecomeQuestionMarks)
{
    struct Case {
        const char* utf8;
        const char* expected;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", "caf\xE9"},         // U+00E9 is in the code page
        {"\xE2\x82\xAC 5", "? 5"},          // the euro sign takes three bytes in UTF-8
        {"a\xC2\x80z", "a?z"},              // U+0080, a Latin-1 control
        {"\xB4x", "?x"},                    // a continuation byte with no lead
        {"\xC3", "?"},                      // a lead byte at the very end
        {"\xF0\x9F\x98\x80!", "?!"},        // four bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(ansi(c.utf8), c.expected) << c.utf8;
}

TEST(AnsiText, NeverWritesPastTheCapacity)
{
    char out[4] = {'X', 'X', 'X', 'X'};
    ansi_from_utf8("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", out, 3);
    EXPECT_EQ(std::string(out), "\xE9\xE9");
    EXPECT_EQ(out[3], 'X');
    ansi_from_utf8(nullptr, out, 3);
    EXPECT_EQ(out[0], '\0');
}

}  // namespace
