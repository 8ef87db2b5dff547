#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdio>
#include <string>

#include "module/format_text.h"

// The loader's formatter must write what the C library's snprintf writes for
// every conversion it takes, cut to any buffer size.

namespace {

template <typename... Arguments>
void expect_as_snprintf(const char* format, Arguments... arguments)
{
    char expected[128];
    const int expected_length = std::snprintf(expected, sizeof expected, format, arguments...);
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{17}, sizeof expected}) {
        char ours[128];
        char theirs[128];
        std::memset(ours, '#', sizeof ours);
        std::memset(theirs, '#', sizeof theirs);
        const int length = format_text(ours, size, format, arguments...);
        std::snprintf(theirs, size, format, arguments...);
        EXPECT_EQ(length, expected_length) << format << " in " << size;
        EXPECT_EQ(std::string(ours, sizeof ours), std::string(theirs, sizeof theirs))
            << format << " in " << size;
    }
}

TEST(FormatText, WritesWhatSnprintfWrites)
{
    expect_as_snprintf("plain text");
    expect_as_snprintf("%d %d %d %i", 0, -1, 1234567, INT_MIN);
    expect_as_snprintf("%d", INT_MAX);
    expect_as_snprintf("%u %u", 0u, UINT_MAX);
    expect_as_snprintf("%llu %lld %lld", ULLONG_MAX, LLONG_MIN, 42LL);
    expect_as_snprintf("%lu %ld %zu", 123456789UL, -98765L, size_t{77});
    expect_as_snprintf("version %x.%02x", 1u, 4u);
    expect_as_snprintf("%02x %02x %x %5d %05d", 0u, 0xabcu, 0xdeadbeefu, -42, -42);
    expect_as_snprintf("%s and %s", "samples 3 to 7", "");
    expect_as_snprintf("%8s|%c|%%|100%%", "pad", 'k');
    expect_as_snprintf("file ends %s bytes early: samples %d to %d of instrument %d are cut",
                       "1,234", 3, 7, 5);
}

TEST(FormatText, StopsAtAConversionItDoesNotTake)
{
    // Held in variables, so the compiler's format check lets them through.
    const char* with_float = "left %f right";
    const char* cut_short = "ends in %";
    char text[32];
    EXPECT_EQ(format_text(text, sizeof text, with_float, 1.0), 5);
    EXPECT_STREQ(text, "left ");
    EXPECT_EQ(format_text(text, sizeof text, cut_short), 8);
    EXPECT_STREQ(text, "ends in ");
}

}  // namespace
