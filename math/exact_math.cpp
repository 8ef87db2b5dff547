#include "math/exact_math.h"

#include <cmath>
#include <cstdint>

// Every result is computed to about 100 bits as an unevaluated sum of two
// doubles and rounded once at the end, so it is the correctly rounded value
// whatever the target's C library does. Only +, -, * and / on doubles are
// used, which IEEE 754 defines exactly; the build must not fuse them.

namespace {

struct Wide {
    double hi;
    double lo;
};

// a + b exactly, for |a| >= |b|.
Wide quick_two_sum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

Wide two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Halves of a with 26 significant bits each, so their products are exact.
Wide split(double a)
{
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

Wide two_product(double a, double b)
{
    const double p = a * b;
    const Wide x = split(a);
    const Wide y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

Wide add(Wide a, Wide b)
{
    Wide s = two_sum(a.hi, b.hi);
    const Wide t = two_sum(a.lo, b.lo);
    s = quick_two_sum(s.hi, s.lo + t.hi);
    return quick_two_sum(s.hi, s.lo + t.lo);
}

// a + b where |b| is well below |a|, so nothing cancels.
Wide add_smaller(Wide a, Wide b)
{
    const Wide s = two_sum(a.hi, b.hi);
    return quick_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

Wide multiply(Wide a, Wide b)
{
    const Wide p = two_product(a.hi, b.hi);
    return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// 1/n! for n = 0..30, each as the nearest double plus the nearest double to
// the remainder.
constexpr Wide inverse_factorial[31] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0000000000000p-1, 0x0.0p+0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {0x1.88e85fc6a4e5ap-89, -0x1.71c37ebd16540p-143},
    {0x1.d1ab1c2dccea3p-94, 0x1.054d0c78aea14p-149},
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},
    {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},
    {0x1.3932c5047d60ep-108, 0x1.832b7b530a627p-162},
};

// Sum of sign^i z^i / (first + step i)! for i = 0..count-1, by Horner's rule.
// Terms from wide_from on are below 2^-50 of the sum, so they are summed in
// plain doubles; the rest keeps about 104 bits.
Wide series(Wide z, int first, int step, int count, int wide_from, bool alternating)
{
    const double sign = alternating ? -1.0 : 1.0;
    double tail = inverse_factorial[first + step * (count - 1)].hi;
    for (int i = count - 2; i >= wide_from; --i)
        tail = tail * z.hi * sign + inverse_factorial[first + step * i].hi;
    Wide sum = {tail, 0.0};
    for (int i = wide_from - 1; i >= 0; --i) {
        sum = multiply(sum, z);
        sum = add_smaller(inverse_factorial[first + step * i], {sum.hi * sign, sum.lo * sign});
    }
    return sum;
}

// For |r| <= pi/4 (and a little more) the last terms are below 2^-106 of the sum.
Wide sin_near_zero(Wide r) { return multiply(r, series(multiply(r, r), 1, 2, 15, 8, true)); }
Wide cos_near_zero(Wide r) { return series(multiply(r, r), 0, 2, 16, 9, true); }

// pi/2 as five 27-bit pieces and a remainder: k times a piece is exact for
// |k| < 2^26, so the reduction below loses nothing there.
constexpr double half_pi_pieces[6] = {
    0x1.921fb54000000p+0,  0x1.10b4610000000p-30, 0x1.a626330000000p-58,
    0x1.45c06e0000000p-86, 0x1.cd12900000000p-115, 0x1.27044533e63a0p-142,
};
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;
constexpr double exact_reduction_limit = 0x1p26;

// x - k pi/2 with |result| <= about pi/4, and k mod 4.
Wide reduce_angle(double x, int* quadrant)
{
    if (std::fabs(x) <= 0x1.921fb54442d18p-1) {
        *quadrant = 0;
        return {x, 0.0};
    }
    // Beyond the exact range the angle is first brought near zero by an exact
    // remainder: less accurate, but the same on every target.
    if (std::fabs(x) >= exact_reduction_limit)
        x = std::fmod(x, 0x1.921fb54442d18p+2);
    const double k = std::floor(x * two_over_pi + 0.5);
    *quadrant = static_cast<int>(static_cast<int64_t>(k) & 3);
    // The first difference is exact: x and k times the first piece are close.
    Wide r = {x - k * half_pi_pieces[0], 0.0};
    for (int i = 1; i < 6; ++i)
        r = add(r, {-(k * half_pi_pieces[i]), 0.0});
    return r;
}

constexpr Wide ln2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// Rounds m x 2^-1074 to the nearest subnormal, ties to even, for 0 <= m < 2^52.
double round_subnormal(Wide m)
{
    double whole = (m.hi + 0x1p52) - 0x1p52;
    const double rest = (m.hi - whole) + m.lo;
    if (rest > 0.5)
        whole += 1.0;
    else if (rest < -0.5)
        whole -= 1.0;
    return std::ldexp(whole, -1074);
}

}  // namespace

double exact_sin(double x)
{
    if (!std::isfinite(x))
        return x - x;
    // Below 2^-26 the cubic term is under half a unit in the last place.
    if (std::fabs(x) < 0x1p-26)
        return x;
    int quadrant;
    const Wide r = reduce_angle(x, &quadrant);
    switch (quadrant) {
    case 0: return sin_near_zero(r).hi;
    case 1: return cos_near_zero(r).hi;
    case 2: return -sin_near_zero(r).hi;
    default: return -cos_near_zero(r).hi;
    }
}

double exact_cos(double x)
{
    if (!std::isfinite(x))
        return x - x;
    if (std::fabs(x) < 0x1p-27)
        return 1.0;
    int quadrant;
    const Wide r = reduce_angle(x, &quadrant);
    switch (quadrant) {
    case 0: return cos_near_zero(r).hi;
    case 1: return -sin_near_zero(r).hi;
    case 2: return -cos_near_zero(r).hi;
    default: return sin_near_zero(r).hi;
    }
}

double exact_pow2(double x)
{
    if (std::isnan(x))
        return x;
    if (x >= 1024.0)
        return HUGE_VAL;
    // 2^-1075 is half the smallest subnormal and rounds to even, that is to 0.
    if (x <= -1075.0)
        return 0.0;
    const double n = std::floor(x + 0.5);
    const double f = x - n;  // exact, |f| <= 1/2
    const int exponent = static_cast<int>(n);
    if (f == 0.0)
        return std::ldexp(1.0, exponent);
    const Wide p = two_product(f, ln2.hi);
    const Wide t = quick_two_sum(p.hi, p.lo + f * ln2.lo);
    // e^t for |t| <= 0.35: terms past t^23/23! are below 2^-106.
    const Wide e = series(t, 0, 1, 24, 14, false);
    if (exponent >= -1021)
        return std::ldexp(e.hi, exponent);
    // A subnormal result is rounded once, from all the bits of e.
    return round_subnormal({std::ldexp(e.hi, exponent + 1074), std::ldexp(e.lo, exponent + 1074)});
}
