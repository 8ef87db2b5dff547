#include "audio/mix_kernels.h"

#include <cstring>

namespace {

uint32_t float_bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

[[maybe_unused]] float bits_float(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

#if KESTRUNE_X86_KERNELS

// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined
// vector, which its own check for uninitialised use then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cpuid.h>
#include <immintrin.h>

// What the AVX-512 loops are compiled for, and what processor_has_avx512 asks.
#define AVX512_TARGET "avx512f,avx512bw,avx512dq,avx2"

// A Win32 thread's stack may be aligned to 4 bytes only, and spilled vectors
// need 16 or 32: on 32-bit x86 each kernel realigns its frame on entry.
// Each kernel also starts on a 64-byte boundary, so that where its loop falls
// in the fetch windows does not change with the code linked before it: the
// SSE2 loop measured a fifth slower when an unrelated change moved it by 16 bytes.
#if defined(__i386__)
#define KERNEL_ENTRY __attribute__((force_align_arg_pointer, aligned(64)))
#else
#define KERNEL_ENTRY __attribute__((aligned(64)))
#endif

namespace {

constexpr double weight_scale = 1.0 / 2147483648.0;

// Frames i and i + 1 in one load (little-endian: frame i in the low half).
inline int32_t frame_pair(const int16_t* data, uint64_t position)
{
    int32_t pair;
    std::memcpy(&pair, data + static_cast<int32_t>(position >> 32), sizeof(pair));
    return pair;
}

inline void mix_tail(const KernelRun& run, int32_t k, uint64_t position, float left_gain,
                     float right_gain, const GainLanes* lanes)
{
    for (; k < run.count; ++k) {
        float* out = run.out + 2 * k;
        if (lanes) {
            const uint64_t pair = lanes->gains + static_cast<uint64_t>(k) * lanes->step;
            mix_one_sample(run.data, position, out, bits_float(static_cast<uint32_t>(pair)),
                           bits_float(static_cast<uint32_t>(pair >> 32)));
        } else {
            mix_one_sample(run.data, position, out, left_gain, right_gain);
        }
        position += run.advance;
    }
}

// Adds two samples' values (value's two lanes) times their gains to the four
// buffer values at out; varying gains come as the bits of two left, right pairs.
template <bool Varying>
__attribute__((target("sse2"), always_inline)) inline void add_two_sse2(float* out,
                                                                        __m128d value,
                                                                        __m128d steady,
                                                                        __m128i gain_bits)
{
    __m128 mix = _mm_loadu_ps(out);
    __m128d gains_first = steady;
    __m128d gains_second = steady;
    if constexpr (Varying) {
        __m128 g = _mm_castsi128_ps(gain_bits);
        gains_first = _mm_cvtps_pd(g);
        gains_second = _mm_cvtps_pd(_mm_movehl_ps(g, g));
    }
    __m128d first =
        _mm_add_pd(_mm_cvtps_pd(mix), _mm_mul_pd(_mm_unpacklo_pd(value, value), gains_first));
    __m128d second = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(mix, mix)),
                                _mm_mul_pd(_mm_unpackhi_pd(value, value), gains_second));
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(first), _mm_cvtpd_ps(second)));
}

#if !defined(__x86_64__)
// a + t x (b - a) for the two samples in the low lanes of first, rise (b - a,
// exact in 32 bits) and fraction (already shifted right once). Only the 32-bit
// loop below needs it.
__attribute__((target("sse2"), always_inline)) inline __m128d interpolate_two_sse2(
    __m128i first, __m128i rise, __m128i fraction)
{
    const __m128d t = _mm_mul_pd(_mm_cvtepi32_pd(fraction), _mm_set1_pd(weight_scale));
    return _mm_add_pd(_mm_cvtepi32_pd(first), _mm_mul_pd(t, _mm_cvtepi32_pd(rise)));
}
#endif

// On 32-bit x86 four samples a step: the fractions, the low words of the
// positions, step in 32-bit lanes on their own; only the frame loads need the
// whole positions.
template <bool Varying>
__attribute__((target("sse2"), always_inline)) inline void run_sse2(const KernelRun& run,
                                                                    float left_gain,
                                                                    float right_gain,
                                                                    const GainLanes* lanes)
{
    const int16_t* data = run.data;
    float* const out_base = run.out;
    const int32_t count = run.count;
    const uint64_t advance = run.advance;
    const __m128d steady = _mm_setr_pd(left_gain, right_gain);
    uint64_t position = run.position;
    int32_t k = 0;
    // Two samples' gain pairs, stepped two samples at a time.
    __m128i gain_bits = _mm_setzero_si128();
    __m128i gain_step = _mm_setzero_si128();
    if constexpr (Varying) {
        gain_bits = _mm_set_epi64x(static_cast<long long>(lanes->gains + lanes->step),
                                   static_cast<long long>(lanes->gains));
        gain_step = _mm_set1_epi64x(static_cast<long long>(2 * lanes->step));
    }
#if defined(__x86_64__)
    // With 64-bit integers at hand each value comes from one exact integer sum,
    // times 2^31 (see mix_one_sample), in place of three conversions; the
    // steady gains carry the 2^-31 (see add_to_buffer). Measured a quarter
    // faster than the four-sample loop below, whose conversions wait on few units.
    const __m128d steady_scaled = _mm_mul_pd(steady, _mm_set1_pd(weight_scale));
    auto scaled_value = [data](uint64_t at) {
        const int32_t i = static_cast<int32_t>(at >> 32);
        const int64_t a = data[i];
        const int64_t t = static_cast<uint32_t>(at) >> 1;
        return static_cast<double>(a * (int64_t{1} << 31) + t * (data[i + 1] - a));
    };
    for (; k + 2 <= count; k += 2) {
        const uint64_t next = position + advance;
        __m128d value = _mm_setr_pd(scaled_value(position), scaled_value(next));
        if constexpr (Varying)
            value = _mm_mul_pd(value, _mm_set1_pd(weight_scale));
        add_two_sse2<Varying>(out_base + 2 * k, value, steady_scaled, gain_bits);
        gain_bits = _mm_add_epi64(gain_bits, gain_step);
        position = next + advance;
    }
#else
    const uint32_t low = static_cast<uint32_t>(position);
    const uint32_t low_step = static_cast<uint32_t>(advance);
    __m128i fractions = _mm_setr_epi32(static_cast<int32_t>(low),
                                       static_cast<int32_t>(low + low_step),
                                       static_cast<int32_t>(low + 2 * low_step),
                                       static_cast<int32_t>(low + 3 * low_step));
    const __m128i fraction_step = _mm_set1_epi32(static_cast<int32_t>(4 * low_step));
    for (; k + 4 <= count; k += 4) {
        const uint64_t p1 = position + advance;
        const uint64_t p2 = p1 + advance;
        const uint64_t p3 = p2 + advance;
        const __m128i pairs = _mm_setr_epi32(frame_pair(data, position), frame_pair(data, p1),
                                             frame_pair(data, p2), frame_pair(data, p3));
        const __m128i first = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        const __m128i rise = _mm_sub_epi32(_mm_srai_epi32(pairs, 16), first);
        const __m128i fraction = _mm_srli_epi32(fractions, 1);
        float* out = out_base + 2 * k;
        add_two_sse2<Varying>(out, interpolate_two_sse2(first, rise, fraction), steady,
                              gain_bits);
        gain_bits = _mm_add_epi64(gain_bits, gain_step);
        add_two_sse2<Varying>(out + 4,
                              interpolate_two_sse2(_mm_shuffle_epi32(first, 0x0E),
                                                   _mm_shuffle_epi32(rise, 0x0E),
                                                   _mm_shuffle_epi32(fraction, 0x0E)),
                              steady, gain_bits);
        gain_bits = _mm_add_epi64(gain_bits, gain_step);
        fractions = _mm_add_epi32(fractions, fraction_step);
        position = p3 + advance;
    }
    if (k + 2 <= count) {
        const uint64_t next = position + advance;
        const __m128i pairs =
            _mm_setr_epi32(frame_pair(data, position), frame_pair(data, next), 0, 0);
        const __m128i first = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        const __m128i rise = _mm_sub_epi32(_mm_srai_epi32(pairs, 16), first);
        add_two_sse2<Varying>(out_base + 2 * k,
                              interpolate_two_sse2(first, rise, _mm_srli_epi32(fractions, 1)),
                              steady, gain_bits);
        position = next + advance;
        k += 2;
    }
#endif
    mix_tail(run, k, position, left_gain, right_gain, lanes);
}

// The AVX2 loops take four samples a step and hold them in 64-bit lanes in the
// order 0, 2, 1, 3: duplicating the even and the odd lanes within each half
// then gives the left, right order of the buffer without a shuffle across the
// halves.

// Frames i and i + 1 of one sample in the low half of a vector (frame i in the
// low word), from 16-bit frames, or from 8-bit frames as the four bytes from i
// on (see widen_pairs_avx2).
inline __m128i pair_vector(const int16_t* data, uint64_t position)
{
    return _mm_cvtsi32_si128(frame_pair(data, position));
}

inline __m128i pair_vector(const int8_t* data, uint64_t position)
{
    int32_t bytes;
    std::memcpy(&bytes, data + static_cast<int32_t>(position >> 32), sizeof(bytes));
    return _mm_cvtsi32_si128(bytes);
}

// Each lane's first two bytes moved into the high bytes of its two lowest
// words: the values 8-bit frames have as 16-bit frames.
__attribute__((target("avx2"), always_inline)) inline __m256i widen_pairs_avx2(__m256i pairs)
{
    const __m256i into_high_bytes = _mm256_setr_epi8(
        -1, 0, -1, 1, -1, -1, -1, -1, -1, 8, -1, 9, -1, -1, -1, -1, -1, 0, -1, 1, -1, -1, -1, -1,
        -1, 8, -1, 9, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(pairs, into_high_bytes);
}

// The frame pairs of four samples at positions p0..p3, in lanes 0, 2, 1, 3.
template <class Frame>
__attribute__((target("avx2"), always_inline)) inline __m256i four_pairs_avx2(
    const Frame* data, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3)
{
    const __m128i even = _mm_unpacklo_epi64(pair_vector(data, p0), pair_vector(data, p2));
    const __m128i odd = _mm_unpacklo_epi64(pair_vector(data, p1), pair_vector(data, p3));
    const __m256i pairs = _mm256_inserti128_si256(_mm256_castsi128_si256(even), odd, 1);
    if constexpr (sizeof(Frame) == 1)
        return widen_pairs_avx2(pairs);
    return pairs;
}

// a + t x (b - a) for each lane's frame pair and position (the fraction is
// the low half of the position), exactly, from the integer a x 2^31 +
// (fraction >> 1) x (b - a) as in interpolate_lanes, below 2^49 in magnitude
// and worked out exactly in 64-bit lanes. AVX2 has no conversion of 64-bit
// integers, but 2^21 + 2^20 is a double whose last bit is worth 2^-31: such an
// integer added to its bits gives the bits of 2^21 + 2^20 plus the value,
// exactly, and taking 2^21 + 2^20 away again leaves the value, exactly.
__attribute__((target("avx2"), always_inline)) inline __m256d values_avx2(__m256i pairs,
                                                                       __m256i positions)
{
    const __m256i rise = _mm256_madd_epi16(pairs, _mm256_set1_epi64x(0x0001FFFF));
    // The first frame in the top half of the low 32 bits is it times 2^16, a
    // signed 32-bit value the multiply takes as it is.
    const __m256i first_part =
        _mm256_mul_epi32(_mm256_slli_epi32(pairs, 16), _mm256_set1_epi64x(1 << 15));
    const __m256i scaled =
        _mm256_add_epi64(first_part, _mm256_mul_epi32(_mm256_srli_epi32(positions, 1), rise));
    const __m256i offset = _mm256_set1_epi64x(0x4148000000000000);  // 2^21 + 2^20
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(scaled, offset)),
                         _mm256_castsi256_pd(offset));
}

// Adds four samples' values (lanes 0, 2, 1, 3) times their gains to the eight
// buffer values at out; varying gains come as the bits of four left, right
// pairs in order.
template <bool Varying>
__attribute__((target("avx2"), always_inline)) inline void add_four_avx2(float* out,
                                                                         __m256d value,
                                                                         __m256d steady,
                                                                         __m256i gain_bits)
{
    __m256d gains_first = steady;
    __m256d gains_second = steady;
    if constexpr (Varying) {
        gains_first = _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_castsi256_si128(gain_bits)));
        gains_second = _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_extracti128_si256(gain_bits, 1)));
    }
    const __m256d first = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out)),
                                        _mm256_mul_pd(_mm256_movedup_pd(value), gains_first));
    const __m256d second =
        _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + 4)),
                      _mm256_mul_pd(_mm256_unpackhi_pd(value, value), gains_second));
    _mm_storeu_ps(out, _mm256_cvtpd_ps(first));
    _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(second));
}

// Positions p, p + 2 step, p + step, p + 3 step: the lanes' order.
__attribute__((target("avx2"), always_inline)) inline __m256i four_positions_avx2(uint64_t p,
                                                                               uint64_t step)
{
    return _mm256_setr_epi64x(static_cast<long long>(p), static_cast<long long>(p + 2 * step),
                              static_cast<long long>(p + step),
                              static_cast<long long>(p + 3 * step));
}

__attribute__((target("avx2"), always_inline)) inline __m256d steady_gains_avx2(float left_gain,
                                                                             float right_gain)
{
    return _mm256_setr_pd(left_gain, right_gain, left_gain, right_gain);
}

// The last samples of a run over 8-bit frames, each pair widened first.
inline void mix_tail(const int8_t* frames, const KernelRun& run, int32_t k, uint64_t position,
                     float left_gain, float right_gain, const GainLanes* lanes)
{
    for (; k < run.count; ++k) {
        const int32_t i = static_cast<int32_t>(position >> 32);
        const int16_t pair[2] = {static_cast<int16_t>(frames[i] * 256),
                                 static_cast<int16_t>(frames[i + 1] * 256)};
        float* out = run.out + 2 * k;
        const uint64_t fraction = static_cast<uint32_t>(position);
        if (lanes) {
            const uint64_t gains = lanes->gains + static_cast<uint64_t>(k) * lanes->step;
            mix_one_sample(pair, fraction, out, bits_float(static_cast<uint32_t>(gains)),
                           bits_float(static_cast<uint32_t>(gains >> 32)));
        } else {
            mix_one_sample(pair, fraction, out, left_gain, right_gain);
        }
        position += run.advance;
    }
}

inline void mix_tail(const int16_t*, const KernelRun& run, int32_t k, uint64_t position,
                     float left_gain, float right_gain, const GainLanes* lanes)
{
    mix_tail(run, k, position, left_gain, right_gain, lanes);
}

// Frame loads stay scalar: gathers are slow on many processors with AVX2.
// Frame is int16_t, or int8_t for 8-bit frames read in place, whose four bytes
// from each sample's frame on must be readable.
template <bool Varying, class Frame>
__attribute__((target("avx2"), always_inline)) inline void run_avx2(const Frame* data,
                                                                    const KernelRun& run,
                                                                    float left_gain,
                                                                    float right_gain,
                                                                    const GainLanes* lanes)
{
    float* const out_base = run.out;
    const int32_t count = run.count;
    const uint64_t advance = run.advance;
    const __m256d steady = steady_gains_avx2(left_gain, right_gain);
    uint64_t position = run.position;
    __m256i positions = four_positions_avx2(position, advance);
    const __m256i positions_step = _mm256_set1_epi64x(static_cast<long long>(4 * advance));
    // Four samples' gain pairs, stepped four samples at a time.
    __m256i gain_bits = _mm256_setzero_si256();
    __m256i gain_step = _mm256_setzero_si256();
    if constexpr (Varying) {
        const uint64_t g = lanes->gains, d = lanes->step;
        gain_bits = _mm256_setr_epi64x(static_cast<long long>(g), static_cast<long long>(g + d),
                                       static_cast<long long>(g + 2 * d),
                                       static_cast<long long>(g + 3 * d));
        gain_step = _mm256_set1_epi64x(static_cast<long long>(4 * d));
    }
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const uint64_t p1 = position + advance;
        const uint64_t p2 = p1 + advance;
        const uint64_t p3 = p2 + advance;
        const __m256i pairs = four_pairs_avx2(data, position, p1, p2, p3);
        add_four_avx2<Varying>(out_base + 2 * k, values_avx2(pairs, positions), steady,
                               gain_bits);
        positions = _mm256_add_epi64(positions, positions_step);
        if constexpr (Varying)
            gain_bits = _mm256_add_epi64(gain_bits, gain_step);
        position = p3 + advance;
    }
    mix_tail(data, run, k, position, left_gain, right_gain, lanes);
}

// a + t x (b - a) for eight frame pairs (frame i in the low word, i + 1 in the
// next, in the low half of each 64-bit lane), t being the position's fraction
// shifted right once, times 2^-31. Each step of that is exact in double
// precision: the product has at most 48 significant bits and so has the sum.
// The same sum, times 2^31, is therefore an integer below 2^49 worked out
// exactly in 64-bit lanes and converted once, exactly. The result is the
// value times 2^31; see add_to_buffer for where the 2^-31 goes.
__attribute__((target(AVX512_TARGET), always_inline)) inline __m512d interpolate_lanes(
    __m512i pairs, __m512i positions)
{
    // b - a in one multiply-add of the words by -1 and 1 (the lane's upper
    // words by 0).
    const __m512i rise = _mm512_madd_epi16(pairs, _mm512_set1_epi64(0x0001FFFF));
    // The multiply takes the low half of each lane: here the fraction shifted once.
    const __m512i fraction = _mm512_srli_epi32(positions, 1);
    // The first frame moved to the top of the lane is it times 2^48.
    const __m512i first_part = _mm512_srai_epi64(_mm512_slli_epi64(pairs, 48), 17);
    const __m512i scaled = _mm512_add_epi64(first_part, _mm512_mul_epi32(fraction, rise));
    return _mm512_cvtepi64_pd(scaled);
}

// Adds value x gains to the sixteen buffer values of eight samples, from the
// values times 2^31; the mask chooses which of them are written. Steady gains
// come already times 2^-31: scaling by a power of two is exact and, far from
// the ends of the double range, commutes with the rounding of the product, so
// (v 2^31)(g 2^-31) rounds to the same double as v g.
template <bool Varying>
__attribute__((target(AVX512_TARGET), always_inline)) inline void add_to_buffer(
    float* out, __m512d scaled_value, __m512d steady, __m512i gain_bits, __mmask16 written)
{
    const __m512d value =
        Varying ? _mm512_mul_pd(scaled_value, _mm512_set1_pd(weight_scale)) : scaled_value;
    const __m512i first_four = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3);
    const __m512i last_four = _mm512_setr_epi64(4, 4, 5, 5, 6, 6, 7, 7);
    const bool whole = written == 0xFFFF;
    __m256 mix_first, mix_second;
    if (whole) {
        mix_first = _mm256_loadu_ps(out);
        mix_second = _mm256_loadu_ps(out + 8);
    } else {
        const __m512 mix = _mm512_maskz_loadu_ps(written, out);
        mix_first = _mm512_castps512_ps256(mix);
        mix_second = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(mix), 1));
    }
    __m512d gains_first = steady;
    __m512d gains_second = steady;
    if constexpr (Varying) {
        const __m512 g = _mm512_castsi512_ps(gain_bits);
        gains_first = _mm512_cvtps_pd(_mm512_castps512_ps256(g));
        gains_second =
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(g), 1)));
    }
    const __m512d first = _mm512_add_pd(
        _mm512_cvtps_pd(mix_first), _mm512_mul_pd(_mm512_permutexvar_pd(first_four, value), gains_first));
    const __m512d second = _mm512_add_pd(
        _mm512_cvtps_pd(mix_second), _mm512_mul_pd(_mm512_permutexvar_pd(last_four, value), gains_second));
    if (whole) {
        _mm256_storeu_ps(out, _mm512_cvtpd_ps(first));
        _mm256_storeu_ps(out + 8, _mm512_cvtpd_ps(second));
        return;
    }
    const __m512 sums = _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(_mm512_cvtpd_ps(first))),
                           _mm256_castps_pd(_mm512_cvtpd_ps(second)), 1));
    _mm512_mask_storeu_ps(out, written, sums);
}

// The 32 frames from base on, as far as they are readable; the rest read as zero
// and are never picked, since every frame a run uses is readable. The load is
// masked only near the end of the buffer, where it would otherwise run past it.
__attribute__((target(AVX512_TARGET), always_inline)) inline __m512i frame_window(
    const int16_t* frames, uint64_t base, uint64_t readable_frames)
{
    const uint64_t available = readable_frames - base;
    if (available >= 32)
        return _mm512_loadu_si512(frames + base);
    return _mm512_maskz_loadu_epi16(static_cast<__mmask32>((uint32_t{1} << available) - 1),
                                    frames + base);
}

// The same window over 8-bit frames, each byte moved up into the high byte of
// its word: the value the frame has as a 16-bit frame.
__attribute__((target(AVX512_TARGET), always_inline)) inline __m512i frame_window(
    const int8_t* frames, uint64_t base, uint64_t readable_frames)
{
    const uint64_t available = readable_frames - base;
    const __m256i bytes =
        available >= 32
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + base))
            : _mm512_castsi512_si256(_mm512_maskz_loadu_epi8(
                  static_cast<__mmask64>((uint64_t{1} << available) - 1), frames + base));
    return _mm512_slli_epi16(_mm512_cvtepi8_epi16(bytes), 8);
}

// Frames i and i + 1 of each lane's position (frame i in the low word) from a
// window of 32 frames starting at base, which holds them all.
__attribute__((target(AVX512_TARGET), always_inline)) inline __m512i pairs_from_window(
    __m512i window, __m512i positions, int32_t base)
{
    // Copies each position's lowest frame word into the lane's two lowest words.
    const __m512i frame_word_twice = _mm512_set4_epi32(-1, 0x0D0C0D0C, -1, 0x05040504);
    // Word indices i - base and i + 1 - base at the bottom of each lane, in
    // 16-bit arithmetic: the shuffle reads only their lowest 5 bits.
    const uint32_t from_base =
        static_cast<uint16_t>(base) | uint32_t{static_cast<uint16_t>(base - 1)} << 16;
    const __m512i words = _mm512_sub_epi16(_mm512_shuffle_epi8(positions, frame_word_twice),
                                           _mm512_set1_epi32(static_cast<int32_t>(from_base)));
    return _mm512_permutexvar_epi16(words, window);
}

// Eight samples a step. The positions stay in 64-bit lanes; their high words
// are the frames, their low words the weights. Frame pairs come from one
// 32-frame load and a word shuffle when the eight samples span few enough
// frames (steps of up to four frames), otherwise from a gather. Frame is
// int16_t, or int8_t for 8-bit frames read in place, which the caller gives
// only steps below four frames, so that every step's frames come from a window.
template <bool Varying, class Frame>
__attribute__((target(AVX512_TARGET), always_inline)) inline void run_avx512(
    const Frame* frames_base, const KernelRun& run, float left_gain, float right_gain,
    const GainLanes* lanes, uint64_t readable_frames)
{
    // The run's fields are read once: stores to the buffer could alias them.
    const int* data = reinterpret_cast<const int*>(frames_base);
    float* const out_base = run.out;
    const int32_t count = run.count;
    const uint64_t advance = run.advance;
    const bool backward = advance >> 63;
    const uint64_t distance = backward ? uint64_t{0} - advance : advance;
    // Eight samples then reach at most 7 x 4 + 1 frames past the lowest one.
    const bool shuffled = sizeof(Frame) == 1 || distance <= uint64_t{4} << 32;
    const double left = left_gain * weight_scale, right = right_gain * weight_scale;
    const __m512d steady = _mm512_setr_pd(left, right, left, right, left, right, left, right);
    const uint64_t p = run.position;
    __m512i positions = _mm512_setr_epi64(
        static_cast<long long>(p), static_cast<long long>(p + advance),
        static_cast<long long>(p + 2 * advance), static_cast<long long>(p + 3 * advance),
        static_cast<long long>(p + 4 * advance), static_cast<long long>(p + 5 * advance),
        static_cast<long long>(p + 6 * advance), static_cast<long long>(p + 7 * advance));
    const __m512i step = _mm512_set1_epi64(static_cast<long long>(8 * advance));
    // The lowest of the eight positions: the first forward, the last backward.
    uint64_t lowest = backward ? p + 7 * advance : p;
    // Eight samples' gain pairs, stepped eight samples at a time.
    __m512i gain_bits = _mm512_setzero_si512();
    __m512i gain_step = _mm512_setzero_si512();
    if constexpr (Varying) {
        const uint64_t g = lanes->gains, d = lanes->step;
        gain_bits = _mm512_setr_epi64(
            static_cast<long long>(g), static_cast<long long>(g + d),
            static_cast<long long>(g + 2 * d), static_cast<long long>(g + 3 * d),
            static_cast<long long>(g + 4 * d), static_cast<long long>(g + 5 * d),
            static_cast<long long>(g + 6 * d), static_cast<long long>(g + 7 * d));
        gain_step = _mm512_set1_epi64(static_cast<long long>(8 * d));
    }
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const int32_t base = static_cast<int32_t>(lowest >> 32);
        __m512i pairs;
        if (shuffled) {
            pairs = pairs_from_window(
                frame_window(frames_base, static_cast<uint64_t>(base), readable_frames),
                positions, base);
        } else {
            // Frames i and i + 1 together: a 32-bit load at byte 2 x i.
            pairs = _mm512_cvtepu32_epi64(
                _mm512_i64gather_epi32(_mm512_srli_epi64(positions, 32), data, 2));
        }
        add_to_buffer<Varying>(out_base + 2 * k, interpolate_lanes(pairs, positions), steady,
                               gain_bits, 0xFFFF);
        gain_bits = _mm512_add_epi64(gain_bits, gain_step);
        positions = _mm512_add_epi64(positions, step);
        lowest += 8 * advance;
    }
    if (k == count)
        return;
    // The last one to seven samples: the same operations in the lanes that hold
    // them; masks keep the others from touching the buffer, and the frames come
    // as above, from lanes that hold samples of the run.
    const int32_t rest = count - k;
    __m512i pairs;
    if (shuffled) {
        // Backward, the lowest of them is the last one in the run.
        const uint64_t lowest_in_run = backward ? lowest - static_cast<uint64_t>(8 - rest) * advance
                                                : lowest;
        const int32_t base = static_cast<int32_t>(lowest_in_run >> 32);
        pairs = pairs_from_window(
            frame_window(frames_base, static_cast<uint64_t>(base), readable_frames), positions,
            base);
    } else {
        const __mmask8 samples_in_run = static_cast<__mmask8>((1u << rest) - 1);
        pairs = _mm512_cvtepu32_epi64(_mm512_mask_i64gather_epi32(
            _mm256_setzero_si256(), samples_in_run, _mm512_srli_epi64(positions, 32), data, 2));
    }
    add_to_buffer<Varying>(out_base + 2 * k, interpolate_lanes(pairs, positions), steady,
                           gain_bits, static_cast<__mmask16>((1u << (2 * rest)) - 1));
}

// The moves of 0 to 8 samples, each reduced modulo the loop's length: a
// position inside the loop plus one of them is brought back inside by at most
// one subtraction, however short the loop.
inline void loop_moves(uint64_t advance, uint64_t length, uint64_t* moves)
{
    const uint64_t move = advance % length;
    moves[0] = 0;
    for (int j = 1; j <= 8; ++j) {
        const uint64_t next = moves[j - 1] + move;
        moves[j] = next >= length ? next - length : next;
    }
}

// The AVX2 loop through loop turns: each of four positions is worked out from
// the first and brought back into the loop on its own, so the turns add no
// chain from one sample to the next.
__attribute__((target("avx2"), always_inline)) inline void run_looped_avx2(const KernelRun& run,
                                                                           float left_gain,
                                                                           float right_gain,
                                                                           KernelLoop loop)
{
    const int16_t* data = run.data;
    float* const out_base = run.out;
    const int32_t count = run.count;
    const uint64_t advance = run.advance;
    const uint64_t end = loop.end;
    const uint64_t length = loop.length;
    auto inside = [end, length](uint64_t p) { return p >= end ? p - length : p; };
    uint64_t moves[9];
    loop_moves(advance, length, moves);
    const __m256d steady = steady_gains_avx2(left_gain, right_gain);
    uint64_t position = run.position;
    // Turns move positions by whole frames, so the fractions, the low halves
    // of the lanes, step evenly through them.
    __m256i positions = four_positions_avx2(position, advance);
    const __m256i positions_step = _mm256_set1_epi64x(static_cast<long long>(4 * advance));
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const uint64_t p1 = inside(position + moves[1]);
        const uint64_t p2 = inside(position + moves[2]);
        const uint64_t p3 = inside(position + moves[3]);
        const __m256i pairs = four_pairs_avx2(data, position, p1, p2, p3);
        add_four_avx2<false>(out_base + 2 * k, values_avx2(pairs, positions), steady,
                             _mm256_setzero_si256());
        positions = _mm256_add_epi64(positions, positions_step);
        position = inside(position + moves[4]);
    }
    for (; k < count; ++k) {
        mix_one_sample(data, position, out_base + 2 * k, left_gain, right_gain);
        position = inside(position + moves[1]);
    }
}

// The AVX-512 loop through loop turns. The lanes hold positions unwrapped from
// the first one on, which is kept inside the loop (all lanes go back by whole
// loops once it has passed the end). With steps of up to four frames the
// frames come from two windows of 32: one from the lowest frame on, and the
// loop repeated from its start, which stands for every frame at or past the
// loop end (the guard frame at the end repeats the start, so the frame after
// the last one of the loop reads the same from either). Otherwise each lane
// holds the first position plus its move reduced modulo the loop (see
// loop_moves), is brought inside on its own and its frames gathered.
template <bool Whole>
__attribute__((target(AVX512_TARGET), always_inline)) inline void looped_step_avx512(
    const int16_t* frames_base, float* out, __m512i positions, uint64_t first, KernelLoop loop,
    bool windowed, __m512i start_window, __m512d steady, uint64_t readable_frames,
    __mmask16 written, __mmask8 samples)
{
    const int32_t base = static_cast<int32_t>(first >> 32);
    __m512i pairs;
    if (windowed) {
        const __m512i window =
            frame_window(frames_base, static_cast<uint64_t>(base), readable_frames);
        const __m512i frame_word_twice = _mm512_set4_epi32(-1, 0x0D0C0D0C, -1, 0x05040504);
        const uint32_t from_base =
            static_cast<uint16_t>(base) | uint32_t{static_cast<uint16_t>(base - 1)} << 16;
        __m512i words = _mm512_sub_epi16(_mm512_shuffle_epi8(positions, frame_word_twice),
                                         _mm512_set1_epi32(static_cast<int32_t>(from_base)));
        // Frames at or past the loop end come from the start's window: index
        // 32 + (frame - end), the second table of the two-table shuffle.
        const int32_t to_end = static_cast<int32_t>(loop.end >> 32) - base;
        const __mmask32 past =
            _mm512_cmpge_epu16_mask(words, _mm512_set1_epi16(static_cast<short>(to_end)));
        words = _mm512_mask_add_epi16(words, past, words,
                                      _mm512_set1_epi16(static_cast<short>(32 - to_end)));
        pairs = _mm512_permutex2var_epi16(window, words, start_window);
    } else {
        const __m512i end = _mm512_set1_epi64(static_cast<long long>(loop.end));
        const __m512i wrapped = _mm512_mask_sub_epi64(
            positions, _mm512_cmpge_epu64_mask(positions, end), positions,
            _mm512_set1_epi64(static_cast<long long>(loop.length)));
        const int* data = reinterpret_cast<const int*>(frames_base);
        if (Whole)
            pairs = _mm512_cvtepu32_epi64(
                _mm512_i64gather_epi32(_mm512_srli_epi64(wrapped, 32), data, 2));
        else
            pairs = _mm512_cvtepu32_epi64(_mm512_mask_i64gather_epi32(
                _mm256_setzero_si256(), samples, _mm512_srli_epi64(wrapped, 32), data, 2));
    }
    add_to_buffer<false>(out, interpolate_lanes(pairs, positions), steady, _mm512_setzero_si512(),
                         written);
}

__attribute__((target(AVX512_TARGET), always_inline)) inline void run_looped_avx512(
    const KernelRun& run, float left_gain, float right_gain, KernelLoop loop,
    uint64_t readable_frames)
{
    const int16_t* frames_base = run.data;
    float* const out_base = run.out;
    const int32_t count = run.count;
    const uint64_t advance = run.advance;
    const uint64_t loop_start = loop.end - loop.length;
    const bool windowed = advance <= uint64_t{4} << 32;
    __m512i start_window = _mm512_setzero_si512();
    if (windowed) {
        // Word w holds frame start + (w mod length).
        const uint32_t frames = static_cast<uint32_t>(loop.length >> 32);
        alignas(64) uint16_t repeat[32];
        for (uint32_t w = 0; w < 32; ++w)
            repeat[w] = static_cast<uint16_t>(frames >= 32 ? w : w % frames);
        start_window =
            _mm512_permutexvar_epi16(_mm512_load_si512(repeat),
                                     frame_window(frames_base, loop_start >> 32, readable_frames));
    }
    const double left = left_gain * weight_scale, right = right_gain * weight_scale;
    const __m512d steady = _mm512_setr_pd(left, right, left, right, left, right, left, right);
    uint64_t first = run.position;
    __m512i positions = _mm512_setr_epi64(
        static_cast<long long>(first), static_cast<long long>(first + advance),
        static_cast<long long>(first + 2 * advance), static_cast<long long>(first + 3 * advance),
        static_cast<long long>(first + 4 * advance), static_cast<long long>(first + 5 * advance),
        static_cast<long long>(first + 6 * advance), static_cast<long long>(first + 7 * advance));
    const __m512i step = _mm512_set1_epi64(static_cast<long long>(8 * advance));
    const __m512i back = _mm512_set1_epi64(static_cast<long long>(loop.length));
    int32_t k = 0;
    if (!windowed) {
        uint64_t moves[9];
        loop_moves(advance, loop.length, moves);
        const __m512i lane_moves = _mm512_setr_epi64(
            static_cast<long long>(moves[0]), static_cast<long long>(moves[1]),
            static_cast<long long>(moves[2]), static_cast<long long>(moves[3]),
            static_cast<long long>(moves[4]), static_cast<long long>(moves[5]),
            static_cast<long long>(moves[6]), static_cast<long long>(moves[7]));
        for (;; k += 8) {
            positions = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(first)),
                                         lane_moves);
            if (k + 8 > count)
                break;
            looped_step_avx512<true>(frames_base, out_base + 2 * k, positions, first, loop,
                                     false, start_window, steady, readable_frames, 0xFFFF, 0xFF);
            first += moves[8];
            if (first >= loop.end)
                first -= loop.length;
        }
    }
    for (; k + 8 <= count; k += 8) {
        looped_step_avx512<true>(frames_base, out_base + 2 * k, positions, first, loop, windowed,
                                 start_window, steady, readable_frames, 0xFFFF, 0xFF);
        positions = _mm512_add_epi64(positions, step);
        first += 8 * advance;
        if (first >= loop.end) {
            // Once, unless the loop is shorter than 8 samples' steps.
            const uint64_t past = first - loop.end;
            if (past < loop.length) {
                first -= loop.length;
                positions = _mm512_sub_epi64(positions, back);
            } else {
                const uint64_t turns = past / loop.length + 1;
                first -= turns * loop.length;
                positions = _mm512_sub_epi64(
                    positions, _mm512_set1_epi64(static_cast<long long>(turns * loop.length)));
            }
        }
    }
    if (k == count)
        return;
    const int32_t rest = count - k;
    looped_step_avx512<false>(frames_base, out_base + 2 * k, positions, first, loop, windowed,
                              start_window, steady, readable_frames,
                              static_cast<__mmask16>((1u << (2 * rest)) - 1),
                              static_cast<__mmask8>((1u << rest) - 1));
}

}  // namespace

__attribute__((target("sse2"))) KERNEL_ENTRY void mix_steady_sse2(const KernelRun& run,
                                                                  float left_gain,
                                                                  float right_gain)
{
    run_sse2<false>(run, left_gain, right_gain, nullptr);
}

__attribute__((target("sse2"))) KERNEL_ENTRY void mix_ramp_sse2(const KernelRun& run,
                                                                GainLanes lanes)
{
    run_sse2<true>(run, 0.0f, 0.0f, &lanes);
}

__attribute__((target("avx2"))) KERNEL_ENTRY void mix_steady_avx2(const KernelRun& run,
                                                                  float left_gain,
                                                                  float right_gain)
{
    run_avx2<false>(run.data, run, left_gain, right_gain, nullptr);
}

__attribute__((target("avx2"))) KERNEL_ENTRY void mix_ramp_avx2(const KernelRun& run,
                                                                GainLanes lanes)
{
    run_avx2<true>(run.data, run, 0.0f, 0.0f, &lanes);
}

__attribute__((target("avx2"))) KERNEL_ENTRY void mix_steady_bytes_avx2(const int8_t* frames,
                                                                        const KernelRun& run,
                                                                        float left_gain,
                                                                        float right_gain)
{
    run_avx2<false>(frames, run, left_gain, right_gain, nullptr);
}

__attribute__((target(AVX512_TARGET))) KERNEL_ENTRY void mix_steady_avx512(
    const KernelRun& run, float left_gain, float right_gain, uint64_t readable_frames)
{
    run_avx512<false>(run.data, run, left_gain, right_gain, nullptr, readable_frames);
}

__attribute__((target(AVX512_TARGET))) KERNEL_ENTRY void mix_steady_bytes_avx512(
    const int8_t* frames, const KernelRun& run, float left_gain, float right_gain,
    uint64_t readable_frames)
{
    run_avx512<false>(frames, run, left_gain, right_gain, nullptr, readable_frames);
}

__attribute__((target("avx2"))) KERNEL_ENTRY void mix_ramp_bytes_avx2(const int8_t* frames,
                                                                      const KernelRun& run,
                                                                      GainLanes lanes)
{
    run_avx2<true>(frames, run, 0.0f, 0.0f, &lanes);
}

__attribute__((target(AVX512_TARGET))) KERNEL_ENTRY void mix_ramp_bytes_avx512(
    const int8_t* frames, const KernelRun& run, GainLanes lanes, uint64_t readable_frames)
{
    run_avx512<true>(frames, run, 0.0f, 0.0f, &lanes, readable_frames);
}

__attribute__((target(AVX512_TARGET))) KERNEL_ENTRY void mix_ramp_avx512(
    const KernelRun& run, GainLanes lanes, uint64_t readable_frames)
{
    run_avx512<true>(run.data, run, 0.0f, 0.0f, &lanes, readable_frames);
}

__attribute__((target("avx2"))) KERNEL_ENTRY void mix_looped_avx2(const KernelRun& run,
                                                                   float left_gain,
                                                                   float right_gain,
                                                                   KernelLoop loop)
{
    run_looped_avx2(run, left_gain, right_gain, loop);
}

__attribute__((target(AVX512_TARGET))) KERNEL_ENTRY void mix_looped_avx512(
    const KernelRun& run, float left_gain, float right_gain, KernelLoop loop,
    uint64_t readable_frames)
{
    run_looped_avx512(run, left_gain, right_gain, loop, readable_frames);
}

namespace {

struct VectorSupport {
    bool avx2 = false;
    bool avx512 = false;
};

// Asked of the processor directly: the compiler's run-time feature table, which
// __builtin_cpu_supports would link in, is as large as two of the kernels. A
// vector extension counts only where the system also saves its registers
// (XCR0), as that table decides too.
VectorSupport read_vector_support()
{
    VectorSupport support;
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return support;
    uint32_t saved_low = 0, saved_high = 0;
    __asm__ volatile("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
    const bool ymm_saved = (saved_low & 0x06) == 0x06;
    const bool zmm_saved = (saved_low & 0xE6) == 0xE6;
    if (__get_cpuid_max(0, nullptr) < 7)
        return support;
    __cpuid_count(7, 0, a, b, c, d);
    support.avx2 = ymm_saved && (b & bit_AVX2);
    support.avx512 = support.avx2 && zmm_saved && (b & bit_AVX512F) && (b & bit_AVX512BW) &&
                     (b & bit_AVX512DQ);
    return support;
}

}  // namespace

bool processor_has_avx2()
{
    return read_vector_support().avx2;
}

bool processor_has_avx512()
{
    return read_vector_support().avx512;
}

#endif

namespace {

constexpr int64_t unbounded = INT64_MAX;

// How many sums in a row, from gain on, add one constant (*increment) to the
// float's bits (unbounded when that holds for the wanted ones); 0 when the
// next sum must be formed as it is. For a positive
// normal gain m x u (m the 24-bit significand, u its unit in the last place)
// the exact sum is (m + sigma) x u with sigma = step / u; while that stays
// within [2^23, 2^24) it rounds to the nearest whole m, and the distance
// rounded to is the same every time except on a tie, where the even m is taken:
// from an even m that is again the same every time, from an odd one not.
int64_t bit_steps(float gain, float step, int32_t wanted, int32_t* increment)
{
    const uint32_t g = float_bits(gain);
    const uint32_t s = float_bits(step);
    // Adding zero keeps every gain but a not-a-number, and -0 plus +0 is +0.
    if ((s & 0x7FFFFFFF) == 0) {
        if ((g & 0x7FFFFFFF) > 0x7F800000 || (g == 0x80000000 && s == 0))
            return 0;
        *increment = 0;
        return unbounded;
    }
    const uint32_t exponent = g >> 23;  // the sign bit above it: negative gains fail below
    if (exponent == 0 || exponent >= 255)
        return 0;  // zero, subnormal, negative or not finite: sum by sum
    const uint32_t step_exponent = (s >> 23) & 0xFF;
    if (step_exponent == 255)
        return 0;
    const int64_t m = (g & 0x7FFFFF) | 0x800000;
    const int64_t step_significand =
        step_exponent != 0 ? (s & 0x7FFFFF) | 0x800000 : (s & 0x7FFFFF);
    const int32_t shift = static_cast<int32_t>(exponent) -
                          static_cast<int32_t>(step_exponent != 0 ? step_exponent : 1);
    int64_t whole;     // sigma rounded down
    int64_t distance;  // what each sum moves m by
    if (shift <= 0) {
        if (shift < -1)
            return 0;  // the step alone leaves the binade
        whole = step_significand << -shift;
        distance = whole;
    } else if (shift > 40) {
        whole = 0;
        distance = 0;  // under half a unit
    } else {
        whole = step_significand >> shift;
        const int64_t rest = step_significand & ((int64_t{1} << shift) - 1);
        const int64_t half = int64_t{1} << (shift - 1);
        if (rest == half) {
            if (m & 1)
                return 0;
            distance = whole + (whole & 1);
        } else {
            distance = whole + (rest > half);
        }
    }
    // Each sum taken must start from an m whose exact sum, less than whole + 1
    // away, stays inside the binade.
    int64_t room;
    if (s >> 31) {
        room = m - (int64_t{1} << 23) - whole - 1;
        *increment = static_cast<int32_t>(-distance);
    } else {
        room = (int64_t{1} << 24) - 2 - whole - m;
        *increment = static_cast<int32_t>(distance);
    }
    if (room < 0)
        return 0;
    // Dividing only where the stretch ends short of what is wanted (room and
    // distance are below 2^26, wanted below 2^31).
    if (distance == 0 || room >= int64_t{wanted - 1} * distance)
        return unbounded;
    return room / distance + 1;
}

}  // namespace

int64_t plan_gain_stretch(float left_gain, float right_gain, float left_step, float right_step,
                          int32_t wanted, GainLanes* lanes)
{
    int32_t left_increment = 0;
    int32_t right_increment = 0;
    const int64_t left_steps = bit_steps(left_gain, left_step, wanted, &left_increment);
    if (left_steps == 0)
        return 0;
    const int64_t right_steps = bit_steps(right_gain, right_step, wanted, &right_increment);
    // Both sides in one 64-bit sum: the left bits stay within 0..2^32 (they move
    // only inside a binade), so nothing carries into the right ones or borrows from them.
    lanes->gains = uint64_t{float_bits(left_gain)} | uint64_t{float_bits(right_gain)} << 32;
    lanes->step = static_cast<uint64_t>(int64_t{left_increment}) +
                  (static_cast<uint64_t>(int64_t{right_increment}) << 32);
    const int64_t steps = left_steps < right_steps ? left_steps : right_steps;
    return steps < wanted ? steps : wanted;
}
