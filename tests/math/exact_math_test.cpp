#include "math/exact_math.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "tools/math_check/fed_values.h"

namespace {

// One hour of frames at 75 a second.
constexpr long frames_checked = 270000;

long double reference(MathFunction function, double x)
{
    switch (function) {
    case MathFunction::sine:
        return std::sin(static_cast<long double>(x));
    case MathFunction::cosine:
        return std::cos(static_cast<long double>(x));
    default:
        return std::exp2(static_cast<long double>(x));
    }
}

double ours(MathFunction function, double x)
{
    switch (function) {
    case MathFunction::sine:
        return exact_sin(x);
    case MathFunction::cosine:
        return exact_cos(x);
    default:
        return exact_pow2(x);
    }
}

double library(MathFunction function, double x)
{
    switch (function) {
    case MathFunction::sine:
        return std::sin(x);
    case MathFunction::cosine:
        return std::cos(x);
    default:
        return std::pow(2.0, x);
    }
}

// No neighbouring double lies nearer the wider reference than the result;
// the slack covers the reference's own last bits.
bool is_nearest_double(double result, long double wide)
{
    if (std::isinf(result))
        return std::fabs(wide) >= static_cast<long double>(DBL_MAX) + 0x1p970L;
    const long double slack = std::fabs(wide) * 0x1p-60L;
    const long double distance = std::fabs(result - wide);
    const double neighbours[2] = {std::nextafter(result, -HUGE_VAL),
                                  std::nextafter(result, HUGE_VAL)};
    for (double neighbour : neighbours) {
        if (std::fabs(neighbour - wide) + slack < distance)
            return false;
    }
    return true;
}

TEST(ExactMath, EveryFedValueIsCorrectlyRounded)
{
    if (LDBL_MANT_DIG < 64)
        GTEST_SKIP() << "long double is too narrow to judge the last bit";
    long failures = 0;
    visit_fed_values(frames_checked, [&](const char* set, MathFunction function, double x) {
        const double result = ours(function, x);
        if (!is_nearest_double(result, reference(function, x)) && ++failures <= 5)
            ADD_FAILURE() << set << " " << static_cast<int>(function) << " of " << std::hexfloat
                          << x << " gave " << result;
    });
    EXPECT_EQ(failures, 0);
}

// The C library this suite is checked on is nearly correctly rounded: wherever
// ours differs from it, it is by one unit in the last place.
TEST(ExactMath, FedValuesStayWithinOneUnitOfTheCLibrary)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "compared with the GNU C library only";
#endif
    long failures = 0;
    visit_fed_values(frames_checked, [&](const char* set, MathFunction function, double x) {
        const double result = ours(function, x);
        const double expected = library(function, x);
        if (result != expected && std::nextafter(expected, result) != result && ++failures <= 5)
            ADD_FAILURE() << set << " " << static_cast<int>(function) << " of " << std::hexfloat
                          << x << " gave " << result << ", the C library " << expected;
    });
    EXPECT_EQ(failures, 0);
}

TEST(ExactMath, KnownValuesAndEdges)
{
    // sin(pi) and cos(pi/2) of the nearest doubles are the gap to true pi.
    EXPECT_EQ(exact_sin(std::numbers::pi), 0x1.1a62633145c07p-53);
    EXPECT_EQ(exact_cos((std::numbers::pi / 2)), 0x1.1a62633145c07p-54);
    EXPECT_EQ(exact_cos(std::numbers::pi), -1.0);
    EXPECT_EQ(exact_sin(-(std::numbers::pi / 2)), -1.0);
    // Square roots are correctly rounded by every IEEE 754 machine.
    EXPECT_EQ(exact_pow2(0.5), std::sqrt(2.0));
    EXPECT_EQ(exact_pow2(-0.5), std::sqrt(0.5));
    EXPECT_EQ(exact_pow2(-1074.0), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(exact_pow2(-1075.0), 0.0);
    EXPECT_EQ(exact_pow2(-1074.5), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(exact_pow2(1023.0), 0x1p1023);
    EXPECT_EQ(exact_pow2(1024.0), HUGE_VAL);
    EXPECT_EQ(exact_pow2(-HUGE_VAL), 0.0);

    EXPECT_TRUE(std::signbit(exact_sin(-0.0)));
    EXPECT_EQ(exact_sin(0x1p-30), 0x1p-30);
    EXPECT_EQ(exact_cos(0x1p-30), 1.0);
    EXPECT_TRUE(std::isnan(exact_sin(HUGE_VAL)));
    EXPECT_TRUE(std::isnan(exact_cos(-HUGE_VAL)));
    EXPECT_TRUE(std::isnan(exact_pow2(std::nan(""))));
    // Angles beyond exact reduction still give a sine, not garbage.
    const double far_sine = exact_sin(1e300);
    EXPECT_TRUE(far_sine >= -1.0 && far_sine <= 1.0);
}

}  // namespace
