// The pixel work of the software device.
//
// Coverage is decided from vertex positions in 24.8 fixed point with integer edge
// functions, so the top-left fill rule is exact and shared edges are drawn once.
// Attributes (texel position, colour) step in 32.32 / 48.16 fixed point with
// wrapping 64-bit arithmetic: a quad that maps one texel to one pixel hits texel
// column 512 u + i at pixel x + i by construction, whatever float rounding does.
#include "platform/soft/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The AVX2 loop is compiled for the processors that have it and chosen at run time.
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RASTER_AVX2 1
#include <immintrin.h>
#endif
#if defined(__i386__)
// A Win32 thread's stack may be aligned to 4 bytes only, and spilled vectors
// need 32: on 32-bit x86 the AVX2 loop realigns its frame on entry.
#define WIDE_ENTRY __attribute__((force_align_arg_pointer))
#else
#define WIDE_ENTRY
#endif


namespace {

using i128 = __int128;

constexpr double guard_band = 16384.0;  // keeps 24.8 positions and edge products small
constexpr int64_t subpixel = 256;

struct RasterVertex {
    double x, y;
    double u, v;     // texel units
    double r, g, b;  // 0..255
    double a;        // never drawn; a triangle is one colour only if all four channels agree
};

// The blend modes the frame uses get their own loops; every other pair of
// factors takes the general one. All give the same result for the same input:
// min(255, round((source factor x source + destination factor x destination) / 255)).
enum class BlendMode { opaque, add_square, twice_product, general };

struct Pipeline {
    RasterPath path;
    uint32_t* target;
    int32_t target_pitch;
    int32_t target_width;
    int32_t target_height;
    const uint32_t* texels;  // null: white
    int32_t texture_pitch;
    uint32_t texture_mask_u;
    uint32_t texture_mask_v;
    int32_t texture_height;
    const int32_t* uniform_until;  // see RasterTexture; null: not known
    BlendMode mode;
    uint32_t src_blend;
    uint32_t dest_blend;
    // For one-colour triangles: destination channel -> result, for the source
    // colour table_source. Kept across spans and triangles of one draw.
    mutable bool table_ready;
    mutable uint32_t table_source;
    mutable uint32_t table_candidate;     // the last source blended without the table
    mutable int32_t table_candidate_run;  // how many pixels in a row it has come
    // Read only once table_ready is set, so it is left unset when a draw starts.
    mutable uint8_t table[3][256];
};

int64_t floor_div(int64_t a, int64_t b)  // b > 0
{
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

int64_t ceil_div(int64_t a, int64_t b)  // b > 0
{
    return -floor_div(-a, b);
}

i128 floor_div128(i128 a, i128 b)  // b > 0
{
    // Most quotients of a triangle's set-up fit in 64 bits, where dividing
    // needs no library call.
    constexpr i128 low = std::numeric_limits<int64_t>::min();
    constexpr i128 high = std::numeric_limits<int64_t>::max();
    if (a >= low && a <= high && b <= high)
        return floor_div(int64_t(a), int64_t(b));
    i128 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// std::llround (halves away from zero) without the library call: below 2^62
// the truncation and the remainder x - t are exact, so the same integer comes out.
int64_t round_half_away(double x)
{
    if (!(std::fabs(x) < 4611686018427387904.0))
        return std::llround(x);
    const int64_t t = int64_t(x);
    const double rest = x - double(t);
    return rest >= 0.5 ? t + 1 : rest <= -0.5 ? t - 1 : t;
}

uint32_t mul255(uint32_t a, uint32_t b)
{
    uint32_t x = a * b + 128;
    return (x + (x >> 8)) >> 8;
}

uint32_t blend_factor(uint32_t which, uint32_t src, uint32_t dest)
{
    switch (which) {
    case GPU_BLEND_ONE:
        return 255;
    case GPU_BLEND_SRCCOLOR:
        return src;
    case GPU_BLEND_DESTCOLOR:
        return dest;
    default:
        return 0;
    }
}

uint32_t blend_channel(const Pipeline& p, uint32_t src, uint32_t dest)
{
    uint32_t sum =
        blend_factor(p.src_blend, src, dest) * src + blend_factor(p.dest_blend, src, dest) * dest;
    uint32_t result = (sum + 127) / 255;
    return result > 255 ? 255 : result;
}

// One attribute as an affine function of the pixel position, in fixed point.
// Wrapping arithmetic keeps texel positions exact modulo the texture size and
// never overflows; colour stays within range on covered pixels.
struct Plane {
    int64_t origin;  // value at the first vertex
    i128 step_x;     // per pixel
    i128 step_y;
};

Plane make_plane(int64_t a0, int64_t a1, int64_t a2, int64_t dx1, int64_t dy1, int64_t dx2,
                 int64_t dy2, int64_t area)
{
    i128 da1 = i128(a1) - a0;
    i128 da2 = i128(a2) - a0;
    Plane plane;
    plane.origin = a0;
    // One value at every vertex (a one-coloured triangle's colour): no slope to divide out.
    if (da1 == 0 && da2 == 0) {
        plane.step_x = 0;
        plane.step_y = 0;
        return plane;
    }
    plane.step_x = floor_div128((da1 * dy2 - da2 * dy1) * subpixel, area);
    plane.step_y = floor_div128((da2 * dx1 - da1 * dx2) * subpixel, area);
    return plane;
}

// The attribute along the rows of one triangle. At pixel centre (px, py) the
// value is origin + floor((step_x (256 px - x0) + step_y (256 py - y0)) / 256),
// kept modulo 2^64. Both pixel terms are whole multiples of 256, so they leave
// the floor and the value is row + step_x px, with row moving by step_y from
// one row to the next: the same bits, without a wide product or a division per row.
struct PlaneRows {
    uint64_t row;  // value at pixel (0, py) of the current row py
    uint64_t step_x;
    uint64_t step_y;
};

PlaneRows plane_rows(const Plane& plane, int64_t py, int64_t x0, int64_t y0)
{
    const i128 rest = plane.step_x * -x0 + plane.step_y * (py * subpixel - y0);
    // Arithmetic shift: floor, matching the fixed-point steps.
    return {uint64_t(plane.origin) + uint64_t(rest >> 8), uint64_t(plane.step_x),
            uint64_t(plane.step_y)};
}

uint64_t plane_value(const PlaneRows& rows, int64_t px)
{
    return rows.row + rows.step_x * uint64_t(px);
}

int64_t texel_fixed(double t)
{
    return round_half_away(t * 4294967296.0);  // 32.32
}

int64_t colour_fixed(double c)
{
    return round_half_away(c * 65536.0);  // 48.16
}

uint32_t colour_channel(uint64_t value)
{
    int64_t c = int64_t(value) >> 16;
    return uint32_t(std::clamp<int64_t>(c, 0, 255));
}

constexpr int32_t table_worth_building = 64;

struct Span {
    uint32_t* out;
    int64_t count;
    uint64_t u, v, r, g, b;       // at the first pixel
    uint64_t su, sv, sr, sg, sb;  // per pixel
};

uint32_t sample(const Pipeline& p, uint64_t u, uint64_t v)
{
    if (!p.texels)
        return 0x00FFFFFF;
    return p.texels[size_t((v >> 32) & p.texture_mask_v) * size_t(p.texture_pitch) +
                    ((u >> 32) & p.texture_mask_u)];
}

// The texel under the span's current pixel; moves the span on to the next pixel.
uint32_t take_texel(const Pipeline& p, Span& span)
{
    const uint32_t texel = sample(p, span.u, span.v);
    span.u += span.su;
    span.v += span.sv;
    return texel;
}

uint32_t modulate(uint32_t texel, uint32_t r, uint32_t g, uint32_t b)
{
    return mul255((texel >> 16) & 0xFF, r) << 16 | mul255((texel >> 8) & 0xFF, g) << 8 |
           mul255(texel & 0xFF, b);
}

template <BlendMode Mode>
uint32_t blend_pixel(const Pipeline& p, uint32_t src, uint32_t dest)
{
    if constexpr (Mode == BlendMode::opaque) {
        return src;
    } else {
        uint32_t result = 0;
        for (int shift = 16; shift >= 0; shift -= 8) {
            const uint32_t s = (src >> shift) & 0xFF, d = (dest >> shift) & 0xFF;
            uint32_t c;
            if constexpr (Mode == BlendMode::add_square)
                c = d + (s * s + 127) / 255;
            else if constexpr (Mode == BlendMode::twice_product)
                c = (2 * s * d + 127) / 255;
            else
                c = blend_channel(p, s, d);
            result |= (c > 255 ? 255 : c) << shift;
        }
        return result;
    }
}

// A triangle of one colour: the source depends on the texel alone, and while the
// texel stays the same each destination channel maps through a table.
// True when every pixel of the span samples rows that all hold the one colour
// *texel (the white part of the font texture under the fade quad and the border).
bool span_in_uniform_rows(const Pipeline& p, const Span& span, uint32_t* texel)
{
    if (!p.texels || !p.uniform_until)
        return false;
    const int64_t step = int64_t(span.sv);
    if (step > (int64_t(1) << 40) || step < -(int64_t(1) << 40))
        return false;
    const int64_t period = int64_t(p.texture_height) << 32;
    const int64_t first = int64_t(span.v & uint64_t(period - 1));
    const int64_t last = first + step * (span.count - 1);
    const int64_t low = std::min(first, last) >> 32, high = std::max(first, last) >> 32;
    if (low < 0 || high >= p.texture_height || p.uniform_until[low] < high)
        return false;
    *texel = p.texels[size_t(low) * size_t(p.texture_pitch)];
    return true;
}

// 2 x source x destination for one source over a whole span (the fade quad over
// the finished picture), eight channels at a time. Per channel this is exactly
// min(255, (2 s d + 127) / 255): with s d + 64 < 65536, the high half of its
// product with 514 equals that quotient for every s and d, and the pack
// saturates it at 255. The alpha lane has s = 0, so it comes out 0 like the
// plain blend's.
#if RASTER_AVX2
// scale_twice's loop eight pixels at a time, the lanes worked exactly as there;
// returns how many pixels it did (a multiple of eight).
__attribute__((target("avx2"))) WIDE_ENTRY int64_t scale_twice_avx2(uint32_t* out, int64_t count,
                                                                    uint32_t src)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i source = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(src & 0x00FFFFFF)), zero);
    const __m256i half = _mm256_set1_epi16(64), divisor = _mm256_set1_epi16(514);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(out + i);
        const __m256i dest = _mm256_loadu_si256(at);
        const __m256i low = _mm256_unpacklo_epi8(dest, zero);
        const __m256i high = _mm256_unpackhi_epi8(dest, zero);
        const __m256i scaled_low =
            _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(low, source), half), divisor);
        const __m256i scaled_high =
            _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(high, source), half), divisor);
        _mm256_storeu_si256(at, _mm256_packus_epi16(scaled_low, scaled_high));
    }
    return i;
}
#endif

bool scale_twice(RasterPath path, uint32_t* out, int64_t count, uint32_t src)
{
#if defined(__SSE2__)
    if (path == RasterPath::plain)
        return false;
#if RASTER_AVX2
    // A full-screen fade is worked out more than twice as fast eight pixels at a time.
    if (path == RasterPath::avx2) {
        const int64_t done = scale_twice_avx2(out, count, src);
        out += done;
        count -= done;
    }
#endif
    const __m128i zero = _mm_setzero_si128();
    const __m128i source = _mm_unpacklo_epi8(_mm_set1_epi32(int(src & 0x00FFFFFF)), zero);
    const __m128i half = _mm_set1_epi16(64), divisor = _mm_set1_epi16(514);
    auto scale = [&](__m128i dest) {
        const __m128i low = _mm_unpacklo_epi8(dest, zero), high = _mm_unpackhi_epi8(dest, zero);
        const __m128i scaled_low =
            _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(low, source), half), divisor);
        const __m128i scaled_high =
            _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(high, source), half), divisor);
        return _mm_packus_epi16(scaled_low, scaled_high);
    };
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(at, scale(_mm_loadu_si128(at)));
    }
    if (i < count) {
        alignas(16) uint32_t rest[4] = {};
        std::memcpy(rest, out + i, size_t(count - i) * sizeof(uint32_t));
        __m128i* at = reinterpret_cast<__m128i*>(rest);
        _mm_store_si128(at, scale(_mm_load_si128(at)));
        std::memcpy(out + i, rest, size_t(count - i) * sizeof(uint32_t));
    }
    return true;
#else
    (void)path;
    (void)out;
    (void)count;
    (void)src;
    return false;
#endif
}

// The text's blend (each channel: destination + (source x source + 127) / 255,
// saturated) over a span that reads one texel row from left to right, one
// texel to a pixel, four pixels at a time. The colour's channels must stay
// within 0..255 over the whole span, so that no pixel needs clamping; with
// flat, the span's first colour holds throughout. False, with nothing drawn,
// when the span is not such a span or the path is the plain one.
// Inlined: the span is then read from registers, not from the stores just made.
__attribute__((always_inline)) inline bool add_texel_squares(const Pipeline& p, const Span& span,
                                                             bool flat)
{
#if defined(__SSE2__)
    const int64_t count = span.count;
    if (p.path == RasterPath::plain || !p.texels || span.sv != 0 || span.su == 0 ||
        span.su >= (uint64_t(1) << 33))
        return false;
    // With a step below two texels, each pixel moves on by one texel exactly
    // when the last pixel lies count - 1 texels on from the first.
    const uint64_t u_last = span.u + uint64_t(count - 1) * span.su;
    if (uint32_t(u_last >> 32) - uint32_t(span.u >> 32) != uint32_t(count - 1))
        return false;
    const uint32_t column = uint32_t(span.u >> 32) & p.texture_mask_u;
    if (int64_t(column) + count > int64_t(p.texture_mask_u) + 1)
        return false;
    const uint32_t* texels =
        p.texels + size_t((span.v >> 32) & p.texture_mask_v) * size_t(p.texture_pitch) + column;

    // Channels in 8.16 fixed point, blue first as in a pixel's bytes.
    int32_t first[3], step[3];
    const uint64_t values[3] = {span.b, span.g, span.r}, steps[3] = {span.sb, span.sg, span.sr};
    for (int k = 0; k < 3; ++k) {
        if (flat) {
            first[k] = int32_t(colour_channel(values[k]) << 16);
            step[k] = 0;
            continue;
        }
        const int64_t at_first = int64_t(values[k]), per_pixel = int64_t(steps[k]);
        const int64_t at_last = int64_t(values[k] + uint64_t(count - 1) * steps[k]);
        constexpr int64_t top = 0xFFFFFF, reach = int64_t(1) << 24;
        if (at_first < 0 || at_first > top || at_last < 0 || at_last > top || per_pixel < -reach ||
            per_pixel > reach)
            return false;
        first[k] = int32_t(at_first);
        step[k] = int32_t(per_pixel);
    }

    const __m128i zero = _mm_setzero_si128();
    const __m128i round_product = _mm_set1_epi16(128), round_square = _mm_set1_epi16(127);
    // (y x 0x8081) >> 23 is y / 255 for every y up to 65535.
    const __m128i reciprocal = _mm_set1_epi16(int16_t(0x8081));
    const __m128i keep_colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i colour_step = _mm_setr_epi32(step[0], step[1], step[2], 0);
    __m128i colour = _mm_setr_epi32(first[0], first[1], first[2], 0);
    // The channels of this pixel and the next as 16-bit lanes; the colour moves on by two.
    auto two_colours = [&]() {
        const __m128i one = _mm_srli_epi32(colour, 16);
        colour = _mm_add_epi32(colour, colour_step);
        const __m128i other = _mm_srli_epi32(colour, 16);
        colour = _mm_add_epi32(colour, colour_step);
        return _mm_packs_epi32(one, other);
    };
    // The rounded product with 255 as the divisor (mul255), then the rounded square.
    auto squares = [&](__m128i texel, __m128i channels) {
        __m128i product = _mm_add_epi16(_mm_mullo_epi16(texel, channels), round_product);
        product = _mm_srli_epi16(_mm_add_epi16(product, _mm_srli_epi16(product, 8)), 8);
        const __m128i square = _mm_add_epi16(_mm_mullo_epi16(product, product), round_square);
        return _mm_srli_epi16(_mm_mulhi_epu16(square, reciprocal), 7);
    };
    // The colourless lane squares to 0 and leaves the destination's top byte,
    // which the mask clears as the plain loops do.
    auto four = [&](__m128i texel, __m128i dest) {
        const __m128i low = squares(_mm_unpacklo_epi8(texel, zero), two_colours());
        const __m128i high = squares(_mm_unpackhi_epi8(texel, zero), two_colours());
        return _mm_and_si128(_mm_adds_epu8(dest, _mm_packus_epi16(low, high)), keep_colour);
    };
    uint32_t* out = span.out;
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(at, four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i)),
                                  _mm_loadu_si128(at)));
    }
    // The last one to three pixels go through the same lanes, gathered and
    // scattered one by one: spans of text are short, and most end this way.
    const int64_t left = count - i;
    if (left > 0) {
        const uint32_t* t = texels + i;
        uint32_t* d = out + i;
        const __m128i texel = _mm_setr_epi32(int(t[0]), left > 1 ? int(t[1]) : 0,
                                             left > 2 ? int(t[2]) : 0, 0);
        const __m128i dest =
            _mm_setr_epi32(int(d[0]), left > 1 ? int(d[1]) : 0, left > 2 ? int(d[2]) : 0, 0);
        __m128i done = four(texel, dest);
        d[0] = uint32_t(_mm_cvtsi128_si32(done));
        if (left > 1) {
            done = _mm_srli_si128(done, 4);
            d[1] = uint32_t(_mm_cvtsi128_si32(done));
        }
        if (left > 2)
            d[2] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(done, 4)));
    }
    return true;
#else
    (void)p;
    (void)span;
    (void)flat;
    return false;
#endif
}

template <BlendMode Mode>
void build_table(const Pipeline& p, uint32_t src)
{
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t mixed = blend_pixel<Mode>(p, src, c << 16 | c << 8 | c);
        p.table[0][c] = uint8_t(mixed >> 16);
        p.table[1][c] = uint8_t(mixed >> 8);
        p.table[2][c] = uint8_t(mixed);
    }
    p.table_ready = true;
    p.table_source = src;
}

template <BlendMode Mode>
void shade_flat(const Pipeline& p, Span& span)
{
    const uint32_t r = colour_channel(span.r), g = colour_channel(span.g),
                   b = colour_channel(span.b);
    uint32_t uniform_texel = 0;
    // Filling and the fade's vector loop need no table: for them every span
    // over one-coloured rows is worth taking the shortcut.
    constexpr bool needs_table =
        Mode != BlendMode::opaque && Mode != BlendMode::twice_product;
    const int64_t worth = needs_table ? table_worth_building : 2;
    if (span.count >= worth && span_in_uniform_rows(p, span, &uniform_texel)) {
        const uint32_t src = modulate(uniform_texel, r, g, b);
        if constexpr (Mode == BlendMode::opaque) {
            std::fill_n(span.out, span.count, src);
        } else if (Mode == BlendMode::twice_product &&
                   scale_twice(p.path, span.out, span.count, src)) {
            return;
        } else {
            if (!p.table_ready || p.table_source != src)
                build_table<Mode>(p, src);
            // Where black stays black (the fade quad) the black pixels, much of
            // the screen, need no work.
            // Runs of one colour (the border, flat parts of the logo) reuse the last result.
            const bool keeps_black = p.table[0][0] == 0 && p.table[1][0] == 0 && p.table[2][0] == 0;
            uint32_t last_in = 0, last_out = keeps_black ? 0 : ~0u;
            for (int64_t i = 0; i < span.count; ++i) {
                const uint32_t d = span.out[i];
                if (d == last_in && last_out != ~0u) {
                    span.out[i] = last_out;
                    continue;
                }
                last_in = d;
                last_out = uint32_t(p.table[0][(d >> 16) & 0xFF]) << 16 |
                           uint32_t(p.table[1][(d >> 8) & 0xFF]) << 8 | p.table[2][d & 0xFF];
                span.out[i] = last_out;
            }
        }
        return;
    }
    uint32_t last_texel = ~0u, src = 0;
    if constexpr (Mode == BlendMode::add_square) {
        if (add_texel_squares(p, span, true))
            return;
        // The text: what a texel adds to each channel depends on the texel alone,
        // so it is worked out once per change of texel and added with saturation.
        uint32_t square = 0;
        for (int64_t i = 0; i < span.count; ++i) {
            const uint32_t texel = take_texel(p, span);
            if (texel != last_texel) {
                last_texel = texel;
                square = blend_pixel<Mode>(p, modulate(texel, r, g, b), 0);
            }
            const uint32_t d = span.out[i];
            // A black texel of a glyph adds nothing to the pixel below.
            if (square == 0 && d <= 0xFFFFFF)
                continue;
            const uint32_t red = std::min<uint32_t>(255, ((d >> 16) & 0xFF) + (square >> 16));
            const uint32_t green =
                std::min<uint32_t>(255, ((d >> 8) & 0xFF) + ((square >> 8) & 0xFF));
            const uint32_t blue = std::min<uint32_t>(255, (d & 0xFF) + (square & 0xFF));
            span.out[i] = red << 16 | green << 8 | blue;
        }
        return;
    }
    for (int64_t i = 0; i < span.count; ++i) {
        const uint32_t texel = take_texel(p, span);
        if (texel != last_texel) {
            last_texel = texel;
            src = modulate(texel, r, g, b);
        }
        if constexpr (Mode == BlendMode::opaque) {
            span.out[i] = src;
        } else {
            const uint32_t d = span.out[i];
            if (p.table_ready && p.table_source == src) {
                span.out[i] = uint32_t(p.table[0][(d >> 16) & 0xFF]) << 16 |
                              uint32_t(p.table[1][(d >> 8) & 0xFF]) << 8 | p.table[2][d & 0xFF];
                continue;
            }
            span.out[i] = blend_pixel<Mode>(p, src, d);
            // A table costs 256 blends: build one only for a source that keeps coming
            // (the fade quad), not for glyph pixels that switch between black and colour.
            p.table_candidate_run = p.table_candidate == src ? p.table_candidate_run + 1 : 1;
            p.table_candidate = src;
            if (p.table_candidate_run >= table_worth_building)
                build_table<Mode>(p, src);
        }
    }
}

template <BlendMode Mode>
void shade_gouraud(const Pipeline& p, Span& span)
{
    if constexpr (Mode == BlendMode::add_square) {
        if (add_texel_squares(p, span, false))
            return;
    }
    for (int64_t i = 0; i < span.count; ++i) {
        const uint32_t texel = sample(p, span.u, span.v);
        // Added light: a black texel (a glyph's background) adds nothing, whatever
        // the colour, so the pixel below stays as it is.
        if (Mode == BlendMode::add_square && (texel & 0x00FFFFFF) == 0 &&
            span.out[i] <= 0x00FFFFFF) {
            span.u += span.su;
            span.v += span.sv;
            span.r += span.sr;
            span.g += span.sg;
            span.b += span.sb;
            continue;
        }
        const uint32_t src =
            modulate(texel, colour_channel(span.r), colour_channel(span.g), colour_channel(span.b));
        span.out[i] = blend_pixel<Mode>(p, src, span.out[i]);
        span.u += span.su;
        span.v += span.sv;
        span.r += span.sr;
        span.g += span.sg;
        span.b += span.sb;
    }
}

void shade_span(const Pipeline& p, Span& span, bool flat)
{
    switch (p.mode) {
    case BlendMode::opaque:
        return flat ? shade_flat<BlendMode::opaque>(p, span)
                    : shade_gouraud<BlendMode::opaque>(p, span);
    case BlendMode::add_square:
        return flat ? shade_flat<BlendMode::add_square>(p, span)
                    : shade_gouraud<BlendMode::add_square>(p, span);
    case BlendMode::twice_product:
        return flat ? shade_flat<BlendMode::twice_product>(p, span)
                    : shade_gouraud<BlendMode::twice_product>(p, span);
    case BlendMode::general:
        return flat ? shade_flat<BlendMode::general>(p, span)
                    : shade_gouraud<BlendMode::general>(p, span);
    }
}

bool top_left(int64_t dx, int64_t dy)
{
    // Triangles kept run clockwise on the screen (y down): the left edges go up,
    // the top edges run to the right.
    return dy < 0 || (dy == 0 && dx > 0);
}

void rasterize_fixed(const Pipeline& p, const RasterVertex& a, const RasterVertex& b,
                     const RasterVertex& c)
{
    const int64_t x0 = round_half_away(a.x * subpixel), y0 = round_half_away(a.y * subpixel);
    const int64_t x1 = round_half_away(b.x * subpixel), y1 = round_half_away(b.y * subpixel);
    const int64_t x2 = round_half_away(c.x * subpixel), y2 = round_half_away(c.y * subpixel);
    const int64_t dx1 = x1 - x0, dy1 = y1 - y0, dx2 = x2 - x0, dy2 = y2 - y0;
    const int64_t area = dx1 * dy2 - dx2 * dy1;
    if (area <= 0)
        return;

    int64_t min_x = std::max<int64_t>(0, ceil_div(std::min({x0, x1, x2}), subpixel));
    int64_t max_x =
        std::min<int64_t>(p.target_width - 1, floor_div(std::max({x0, x1, x2}), subpixel));
    int64_t min_y = std::max<int64_t>(0, ceil_div(std::min({y0, y1, y2}), subpixel));
    int64_t max_y =
        std::min<int64_t>(p.target_height - 1, floor_div(std::max({y0, y1, y2}), subpixel));
    if (min_x > max_x || min_y > max_y)
        return;

    // Edge k runs from ex[k], ey[k] by (edx[k], edy[k]); inside means E >= bias.
    const int64_t ex[3] = {x1, x2, x0}, ey[3] = {y1, y2, y0};
    const int64_t edx[3] = {x2 - x1, x0 - x2, x1 - x0};
    const int64_t edy[3] = {y2 - y1, y0 - y2, y1 - y0};
    // Each sloped edge bounds the row at min_x plus a rounded quotient whose
    // dividend moves by the same amount every row: quotient and remainder are
    // carried from row to row instead of divided afresh. Left edges (edy < 0)
    // round bias - E up over -256 edy, right edges round E - bias down over 256 edy;
    // both are kept as floor quotients with remainders in [0, divisor).
    struct EdgeRows {
        int64_t e;            // edge function at (min_x, py)
        int64_t step_e;       // per row
        int64_t bias;
        int64_t divisor;      // 256 |edy|; 0 for a level edge
        int64_t quotient;     // floor of the dividend over the divisor
        int64_t remainder;
        int64_t step_quotient, step_remainder;
    };
    EdgeRows edges[3];
    for (int k = 0; k < 3; ++k) {
        EdgeRows& edge = edges[k];
        edge.bias = top_left(edx[k], edy[k]) ? 0 : 1;
        edge.e = edx[k] * (min_y * subpixel - ey[k]) - edy[k] * (min_x * subpixel - ex[k]);
        edge.step_e = edx[k] * subpixel;
        edge.divisor = (edy[k] < 0 ? -edy[k] : edy[k]) * subpixel;
        if (edge.divisor == 0)
            continue;
        const int64_t dividend = edy[k] < 0 ? edge.bias - edge.e : edge.e - edge.bias;
        const int64_t step = edy[k] < 0 ? -edge.step_e : edge.step_e;
        edge.quotient = floor_div(dividend, edge.divisor);
        edge.remainder = dividend - edge.quotient * edge.divisor;
        edge.step_quotient = floor_div(step, edge.divisor);
        edge.step_remainder = step - edge.step_quotient * edge.divisor;
    }

    const Plane pu =
        make_plane(texel_fixed(a.u), texel_fixed(b.u), texel_fixed(c.u), dx1, dy1, dx2, dy2, area);
    const Plane pv =
        make_plane(texel_fixed(a.v), texel_fixed(b.v), texel_fixed(c.v), dx1, dy1, dx2, dy2, area);
    const Plane pr = make_plane(colour_fixed(a.r), colour_fixed(b.r), colour_fixed(c.r), dx1, dy1,
                                dx2, dy2, area);
    const Plane pg = make_plane(colour_fixed(a.g), colour_fixed(b.g), colour_fixed(c.g), dx1, dy1,
                                dx2, dy2, area);
    const Plane pb = make_plane(colour_fixed(a.b), colour_fixed(b.b), colour_fixed(c.b), dx1, dy1,
                                dx2, dy2, area);
    PlaneRows planes[5] = {plane_rows(pu, min_y, x0, y0), plane_rows(pv, min_y, x0, y0),
                           plane_rows(pr, min_y, x0, y0), plane_rows(pg, min_y, x0, y0),
                           plane_rows(pb, min_y, x0, y0)};
    const bool flat = a.r == b.r && a.r == c.r && a.g == b.g && a.g == c.g && a.b == b.b &&
                      a.b == c.b && a.a == b.a && a.a == c.a;

    for (int64_t py = min_y; py <= max_y; ++py) {
        if (py != min_y) {
            for (PlaneRows& plane : planes)
                plane.row += plane.step_y;
            for (EdgeRows& edge : edges) {
                edge.e += edge.step_e;
                if (edge.divisor == 0)
                    continue;
                edge.quotient += edge.step_quotient;
                edge.remainder += edge.step_remainder;
                if (edge.remainder >= edge.divisor) {
                    edge.remainder -= edge.divisor;
                    ++edge.quotient;
                }
            }
        }
        int64_t lo = min_x, hi = max_x;
        for (int k = 0; k < 3; ++k) {
            const EdgeRows& edge = edges[k];
            if (edy[k] == 0) {
                if (edge.e < edge.bias)
                    hi = lo - 1;
            } else if (edy[k] < 0) {
                lo = std::max(lo, min_x + edge.quotient + (edge.remainder != 0));
            } else {
                hi = std::min(hi, min_x + edge.quotient);
            }
        }
        if (lo > hi)
            continue;

        Span span;
        span.out = p.target + py * p.target_pitch + lo;
        span.count = hi - lo + 1;
        span.u = plane_value(planes[0], lo);
        span.v = plane_value(planes[1], lo);
        span.r = plane_value(planes[2], lo);
        span.g = plane_value(planes[3], lo);
        span.b = plane_value(planes[4], lo);
        span.su = planes[0].step_x;
        span.sv = planes[1].step_x;
        span.sr = planes[2].step_x;
        span.sg = planes[3].step_x;
        span.sb = planes[4].step_x;
        shade_span(p, span, flat);
    }
}

// Sutherland-Hodgman against one side of the guard band; attributes follow linearly.
int clip_polygon(const RasterVertex* in, int count, RasterVertex* out, int axis, double limit,
                 bool keep_below)
{
    auto coordinate = [axis](const RasterVertex& v) { return axis == 0 ? v.x : v.y; };
    auto inside = [&](const RasterVertex& v) {
        return keep_below ? coordinate(v) <= limit : coordinate(v) >= limit;
    };
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const RasterVertex& s = in[i];
        const RasterVertex& e = in[(i + 1) % count];
        const bool s_in = inside(s), e_in = inside(e);
        if (s_in)
            out[n++] = s;
        if (s_in != e_in) {
            const double t = (limit - coordinate(s)) / (coordinate(e) - coordinate(s));
            RasterVertex m;
            m.x = s.x + (e.x - s.x) * t;
            m.y = s.y + (e.y - s.y) * t;
            m.u = s.u + (e.u - s.u) * t;
            m.v = s.v + (e.v - s.v) * t;
            m.r = s.r + (e.r - s.r) * t;
            m.g = s.g + (e.g - s.g) * t;
            m.b = s.b + (e.b - s.b) * t;
            m.a = s.a + (e.a - s.a) * t;
            if (axis == 0)
                m.x = limit;
            else
                m.y = limit;
            out[n++] = m;
        }
    }
    return n;
}

bool within_guard_band(const RasterVertex& v)
{
    return v.x >= -guard_band && v.x <= guard_band && v.y >= -guard_band && v.y <= guard_band;
}

double finite_texel(float t, int32_t size)
{
    if (!std::isfinite(t))
        return 0.0;
    double d = t;
    // Far outside 0..1 only the position within the wrap matters, and keeping it
    // near zero keeps the fixed-point steps in range.
    if (std::fabs(d) > 1024.0)
        d -= std::floor(d);
    return d * size;
}

RasterVertex raster_vertex(const ScreenVertex& v, const RasterTexture* texture)
{
    RasterVertex r;
    r.x = v.x;
    r.y = v.y;
    r.u = finite_texel(v.u, texture ? texture->width : 1);
    r.v = finite_texel(v.v, texture ? texture->height : 1);
    r.r = double((v.diffuse >> 16) & 0xFF);
    r.g = double((v.diffuse >> 8) & 0xFF);
    r.b = double(v.diffuse & 0xFF);
    r.a = double(v.diffuse >> 24);
    return r;
}

void draw_triangle(const Pipeline& p, const RasterTexture* texture, const ScreenVertex& a,
                   const ScreenVertex& b, const ScreenVertex& c)
{
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y) ||
        !std::isfinite(c.x) || !std::isfinite(c.y))
        return;
    // Counter-clockwise on the screen (and degenerate) triangles are culled.
    const double area =
        (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
    if (!(area > 0.0))
        return;

    RasterVertex polygon[3] = {raster_vertex(a, texture), raster_vertex(b, texture),
                               raster_vertex(c, texture)};
    if (within_guard_band(polygon[0]) && within_guard_band(polygon[1]) &&
        within_guard_band(polygon[2])) {
        rasterize_fixed(p, polygon[0], polygon[1], polygon[2]);
        return;
    }
    RasterVertex buffer_a[8], buffer_b[8];
    int n = clip_polygon(polygon, 3, buffer_a, 0, -guard_band, false);
    n = clip_polygon(buffer_a, n, buffer_b, 0, guard_band, true);
    n = clip_polygon(buffer_b, n, buffer_a, 1, -guard_band, false);
    n = clip_polygon(buffer_a, n, buffer_b, 1, guard_band, true);
    for (int i = 1; i + 1 < n; ++i)
        rasterize_fixed(p, buffer_b[0], buffer_b[i], buffer_b[i + 1]);
}

const RasterPath processor_path = best_raster_path();

}  // namespace

RasterPath best_raster_path()
{
#if RASTER_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return RasterPath::avx2;
#endif
#if defined(__SSE2__)
    return RasterPath::sse2;
#else
    return RasterPath::plain;
#endif
}

RasterPath raster_path = processor_path;

void find_uniform_rows(const uint32_t* texels, int32_t pitch_pixels, int32_t width,
                       int32_t height, int32_t* uniform_until)
{
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint32_t* row = texels + size_t(y) * size_t(pitch_pixels);
        uniform_until[y] = -1;
        if (!std::all_of(row, row + width, [row](uint32_t t) { return t == row[0]; }))
            continue;
        const uint32_t* next = row + pitch_pixels;
        const bool joins = y + 1 < height && uniform_until[y + 1] >= 0 && next[0] == row[0];
        uniform_until[y] = joins ? uniform_until[y + 1] : y;
    }
}

void rasterize_triangles(const RasterTarget& target, const RasterTexture* texture,
                         const RasterBlend& blend, GpuPrimitive type, const ScreenVertex* vertices,
                         int32_t primitive_count)
{
    // Every field but the table is set here; the table waits for table_ready.
    Pipeline p;
    p.table_ready = false;
    p.table_source = 0;
    p.table_candidate = 0;
    p.table_candidate_run = 0;
    p.texels = nullptr;
    p.texture_pitch = 0;
    p.texture_mask_u = 0;
    p.texture_mask_v = 0;
    p.texture_height = 0;
    p.uniform_until = nullptr;
    p.path = std::min(raster_path, processor_path);
    p.target = target.pixels;
    p.target_pitch = target.pitch_pixels;
    p.target_width = target.width;
    p.target_height = target.height;
    if (texture) {
        p.texels = texture->texels;
        p.texture_pitch = texture->pitch_pixels;
        p.texture_mask_u = uint32_t(texture->width - 1);
        p.texture_mask_v = uint32_t(texture->height - 1);
        p.texture_height = texture->height;
        p.uniform_until = texture->uniform_until;
    }
    p.src_blend = blend.src_blend;
    p.dest_blend = blend.dest_blend;
    if (!blend.enabled)
        p.mode = BlendMode::opaque;
    else if (p.src_blend == GPU_BLEND_SRCCOLOR && p.dest_blend == GPU_BLEND_ONE)
        p.mode = BlendMode::add_square;
    else if (p.src_blend == GPU_BLEND_DESTCOLOR && p.dest_blend == GPU_BLEND_SRCCOLOR)
        p.mode = BlendMode::twice_product;
    else
        p.mode = BlendMode::general;

    const ScreenVertex* v = vertices;
    for (int32_t i = 0; i < primitive_count; ++i) {
        if (type == GpuPrimitive::triangle_list)
            draw_triangle(p, texture, v[3 * i], v[3 * i + 1], v[3 * i + 2]);
        else
            draw_triangle(p, texture, v[0], v[i + 1], v[i + 2]);
    }
}
