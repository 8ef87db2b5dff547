#include "audio/mixer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/mix_kernels.h"

MixKernel choose_mix_kernel()
{
#if KESTRUNE_X86_KERNELS
    if (processor_has_avx512())
        return MixKernel::avx512;
    return processor_has_avx2() ? MixKernel::avx2 : MixKernel::sse2;
#else
    return MixKernel::plain;
#endif
}

namespace {

// KESTRUNE_MIX_KERNEL=plain|sse2|avx2|avx512 holds a program to one loop, so
// that each can be measured on one machine; a loop the processor cannot run,
// or any other value, leaves the choice to the processor.
// Where there is only the plain loop (WebAssembly among them) there is nothing
// to choose, and the environment is not read.
MixKernel choose_kernel_at_start()
{
    const MixKernel best = choose_mix_kernel();
#if KESTRUNE_X86_KERNELS
    if (const char* wanted = std::getenv("KESTRUNE_MIX_KERNEL")) {
        static const char* const names[] = {"plain", "sse2", "avx2", "avx512"};
        for (int k = 0; k < 4; ++k) {
            if (std::strcmp(wanted, names[k]) == 0 && k <= static_cast<int>(best))
                return static_cast<MixKernel>(k);
        }
    }
#endif
    return best;
}

}  // namespace

MixerPaths mixer_paths = {true, choose_kernel_at_start()};

namespace {

constexpr float volume_scale = 1.0f / 255.0f;  // 0x3B808081
constexpr float level_scale = 1.0f / 256.0f;
constexpr double weight_scale = 1.0 / 2147483648.0;
constexpr double level_range = 255.0 * 256.0;
constexpr uint64_t boundary_reach = uint64_t{1} << 24;
// Stands in for a zero step when counting samples to a boundary (256 Hz).
constexpr uint64_t substitute_step = 0x17C6F8C;
// A sample buffer holds length + 8 frames; the frames past length are slack.
constexpr uint64_t slack_frames = 8;

uint64_t make_fixed(int32_t whole, uint32_t fraction)
{
    return (uint64_t{static_cast<uint32_t>(whole)} << 32) | fraction;
}

int32_t whole_part(uint64_t position) { return static_cast<int32_t>(position >> 32); }

// The 16-bit value of a frame: an 8-bit frame is the high byte.
int32_t widen(int16_t frame) { return frame; }
int32_t widen(int8_t frame) { return frame * 256; }

// Reads every frame straight from the buffer: the run's reach was checked.
template <class Frame>
struct DirectFrames {
    const Frame* data;
    int32_t operator()(int32_t i) const { return widen(data[i]); }
};

// Reads zero outside the buffer. Used for the rare run that would reach before
// the first frame (a reflection landing exactly on loop start 0 leaves the
// position one unit below it) or past the slack behind the last.
template <class Frame>
struct BoundedFrames {
    const Frame* data;
    uint64_t readable;
    int32_t operator()(int32_t i) const
    {
        return i >= 0 && static_cast<uint64_t>(i) < readable ? widen(data[i]) : 0;
    }
};

// a + t x (b - a) with t = (fraction >> 1) x 2^-31. Every step of that is exact
// in double precision (the product has at most 48 significant bits, and the sum
// is a whole multiple of 2^-31 below 2^16), so where 64-bit integers are cheap
// the same value comes from a x 2^31 + (fraction >> 1) x (b - a), an integer
// below 2^47, converted once (WebAssembly has 64-bit integers of its own).
template <class Frames>
double interpolate(const Frames& frames, uint64_t position)
{
    int32_t i = whole_part(position);
#if UINTPTR_MAX > 0xFFFFFFFFu || defined(__wasm__)
    const int64_t a = frames(i);
    const int64_t rise = frames(i + 1) - a;
    const int64_t t = static_cast<uint32_t>(position) >> 1;
    return static_cast<double>(a * (int64_t{1} << 31) + t * rise) * weight_scale;
#else
    double a = frames(i);
    double b = frames(i + 1);
    double t = static_cast<double>(static_cast<uint32_t>(position) >> 1) * weight_scale;
    return a + t * (b - a);
#endif
}

template <bool Backward>
uint64_t advance(uint64_t position, uint64_t step)
{
    position &= ~uint64_t{1};
    return Backward ? position - step : position + step;
}

void add_sample(float* out, double value, float left_gain, float right_gain)
{
    out[0] = static_cast<float>(out[0] + value * left_gain);
    out[1] = static_cast<float>(out[1] + value * right_gain);
}

// Gains move by their increments after every sample; the first sample uses the
// starting gains. The gains are float32 on purpose: that is what lands a full
// ramp exactly on gain 1.
template <bool Backward, class Frames>
uint64_t mix_ramp(const Frames& frames, uint64_t position, uint64_t step, float* out, int32_t n,
                  float& left_gain, float& right_gain, float left_step, float right_step)
{
    float gl = left_gain;
    float gr = right_gain;
    for (int32_t k = 0; k < n; ++k) {
        add_sample(out + 2 * k, interpolate(frames, position), gl, gr);
        position = advance<Backward>(position, step);
        gl += left_step;
        gr += right_step;
    }
    left_gain = gl;
    right_gain = gr;
    return position;
}

// Constant gains two samples at a time; an odd last sample takes the level gains.
template <bool Backward, class Frames>
uint64_t mix_steady(const Frames& frames, uint64_t position, uint64_t step, float* out, int32_t n,
                    float left_gain, float right_gain, float odd_left_gain, float odd_right_gain)
{
    int32_t pairs = n / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        double first = interpolate(frames, position);
        position = advance<Backward>(position, step);
        double second = interpolate(frames, position);
        position = advance<Backward>(position, step);
        float* pair = out + 4 * k;
        add_sample(pair, first, left_gain, right_gain);
        add_sample(pair + 2, second, left_gain, right_gain);
    }
    if (n & 1) {
        add_sample(out + 4 * pairs, interpolate(frames, position), odd_left_gain, odd_right_gain);
        position = advance<Backward>(position, step);
    }
    return position;
}

// True when every frame the run reads lies inside the buffer (length + slack),
// with whole parts that stay below 2^31. Unsigned 64-bit arithmetic throughout,
// so 32-bit targets need nothing wider.
bool run_stays_inside(const Sample* sample, uint64_t position, uint64_t step, int32_t n,
                      bool backward)
{
    if (!sample->data || n <= 0)
        return n <= 0;
    if (whole_part(position) < 0)
        return false;
    uint64_t readable = uint64_t{sample->length} + slack_frames;
    uint64_t frames_below_limit = readable - 1 < (uint64_t{1} << 31) ? readable - 1
                                                                      : uint64_t{1} << 31;
    // Reading frames i and i + 1 stays inside while the position is below this.
    uint64_t limit = frames_below_limit << 32;
    if (position >= limit)
        return false;
    uint64_t steps = static_cast<uint64_t>(n - 1);
    if (steps == 0)
        return true;
    // steps < 2^31, so a product with a factor below 2^33 fits in 64 bits and
    // needs no division.
    constexpr uint64_t product_fits = uint64_t{1} << 33;
    if (!backward) {  // the last position, position + steps x step, stays below limit
        if (step < product_fits)
            return steps * step <= limit - 1 - position;
        return step <= (limit - 1 - position) / steps;
    }
    // Clearing the lowest bit before each step can take one more unit per sample:
    // position - steps x (step + 1) must not fall below frame 0.
    if (step == ~uint64_t{0})
        return false;
    if (step + 1 < product_fits)
        return steps * (step + 1) <= position;
    return step + 1 <= position / steps;
}

template <bool Backward, class Frame>
uint64_t mix_run(const Sample* sample, bool inside, uint64_t position, uint64_t step, float* out,
                 int32_t n, bool ramp, float& left_gain, float& right_gain, float left_step,
                 float right_step, float odd_left_gain, float odd_right_gain)
{
    const auto* data = reinterpret_cast<const Frame*>(sample->data);
    if (inside) {
        DirectFrames<Frame> frames{data};
        return ramp ? mix_ramp<Backward>(frames, position, step, out, n, left_gain, right_gain,
                                         left_step, right_step)
                    : mix_steady<Backward>(frames, position, step, out, n, left_gain, right_gain,
                                           odd_left_gain, odd_right_gain);
    }
    BoundedFrames<Frame> frames{data, data ? uint64_t{sample->length} + slack_frames : 0};
    return ramp ? mix_ramp<Backward>(frames, position, step, out, n, left_gain, right_gain,
                                     left_step, right_step)
                : mix_steady<Backward>(frames, position, step, out, n, left_gain, right_gain,
                                       odd_left_gain, odd_right_gain);
}

// The plain loops over the sample's frames, 8 or 16 bits. On a 64-byte
// boundary, as the kernels are (see mix_kernels.cpp), so that the loops keep
// their place in the fetch windows whatever code comes before them.
__attribute__((aligned(64))) uint64_t mix_plain(const Sample* sample, bool backward, bool inside,
                                                uint64_t position, uint64_t step, float* out,
                                                int32_t n, bool ramp, float& left_gain,
                                                float& right_gain, float left_step,
                                                float right_step, float odd_left_gain,
                                                float odd_right_gain)
{
    if (sample->bits == 8)
        return backward ? mix_run<true, int8_t>(sample, inside, position, step, out, n, ramp,
                                                left_gain, right_gain, left_step, right_step,
                                                odd_left_gain, odd_right_gain)
                        : mix_run<false, int8_t>(sample, inside, position, step, out, n, ramp,
                                                 left_gain, right_gain, left_step, right_step,
                                                 odd_left_gain, odd_right_gain);
    return backward ? mix_run<true, int16_t>(sample, inside, position, step, out, n, ramp,
                                             left_gain, right_gain, left_step, right_step,
                                             odd_left_gain, odd_right_gain)
                    : mix_run<false, int16_t>(sample, inside, position, step, out, n, ramp,
                                              left_gain, right_gain, left_step, right_step,
                                              odd_left_gain, odd_right_gain);
}

// Where the plain loop's steps leave the position after count samples: the
// clearing of the lowest bit before each step makes an odd step move a cleared
// position by S - 1 forward and S + 1 backward, so from the first step on every
// sample moves it by the same amount.
uint64_t step_lowest_bit_cleared(uint64_t step, bool backward)
{
    return backward ? uint64_t{0} - ((step + 1) & ~uint64_t{1}) : step & ~uint64_t{1};
}

uint64_t advance_by(uint64_t position, uint64_t step, bool backward, int32_t count)
{
    if (count <= 0)
        return position;
    uint64_t cleared = position & ~uint64_t{1};
    return cleared + static_cast<uint64_t>(count) * step_lowest_bit_cleared(step, backward) +
           (step & 1);
}

// The kernels read 16-bit frames: an 8-bit sample's frames are widened for
// them a stretch of widened_samples at a time, into a buffer that holds what a
// stretch reads at steps below widened_step_frames frames; a longer step mixes
// on the plain loop.
constexpr int32_t widened_samples = 512;
constexpr uint64_t widened_step_frames = 4;
// The frames after the widened ones are zeros that no sample reads: they only
// keep a kernel off its slower reads near the end of what it may read.
constexpr size_t widened_padding_frames = 32;
constexpr size_t widened_buffer_frames =
    widened_samples * (widened_step_frames + 1) + 4 + widened_padding_frames;

bool kernel_runs(const Sample* sample, bool inside, int32_t n, bool ramp, uint64_t step)
{
    // Two samples a step do not win back a ramp's per-sample gains (measured
    // slower than the plain loop's ramp), so SSE2 leaves ramps to the plain loop.
#if !KESTRUNE_X86_KERNELS
    // Only the plain loops here: saying so where it is known lets the build
    // leave out everything that serves the kernels.
    return false;
#endif
    MixKernel kernel = mixer_paths.kernel;
    if (kernel == MixKernel::plain || (ramp && kernel == MixKernel::sse2))
        return false;
    if (sample->bits == 8 && (step >> 32) >= widened_step_frames)
        return false;
    return inside && n > 0 && sample->data;
}

// The frames a kernel run over an 8-bit sample reads, widened into buffer, and
// the run moved onto it: the positions lose the same whole frames, so every
// sample reads the values it would read from 16-bit frames.
KernelRun widen_run(const Sample* sample, const KernelRun& run, bool backward, int16_t* buffer,
                    uint64_t* buffer_frames)
{
    const uint64_t last = run.position + static_cast<uint64_t>(run.count - 1) * run.advance;
    const uint64_t low = (backward ? last : run.position) >> 32;
    const uint64_t high = ((backward ? run.position : last) >> 32) + 1;
    const auto* frames = reinterpret_cast<const int8_t*>(sample->data) + low;
    const uint64_t count = high - low + 1;
    uint64_t i = 0;
#if defined(__SSE2__)
    // Each byte into the high byte of its word: 16 frames an instruction pair.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + i), _mm_unpacklo_epi8(zero, bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + i + 8),
                         _mm_unpackhi_epi8(zero, bytes));
    }
#endif
    for (; i < count; ++i)
        buffer[i] = static_cast<int16_t>(widen(frames[i]));
    std::memset(buffer + count, 0, widened_padding_frames * sizeof(int16_t));
    *buffer_frames = count + widened_padding_frames;
    return KernelRun{buffer, run.position - (low << 32), run.advance, run.out, run.count};
}

void run_steady_kernel(const KernelRun& run, float left_gain, float right_gain,
                       uint64_t readable_frames)
{
#if KESTRUNE_X86_KERNELS
    if (mixer_paths.kernel == MixKernel::avx512)
        mix_steady_avx512(run, left_gain, right_gain, readable_frames);
    else if (mixer_paths.kernel == MixKernel::avx2)
        mix_steady_avx2(run, left_gain, right_gain);
    else
        mix_steady_sse2(run, left_gain, right_gain);
#else
    (void)run, (void)left_gain, (void)right_gain, (void)readable_frames;
#endif
}

void run_ramp_kernel(const int16_t*, const KernelRun& run, GainLanes lanes,
                     uint64_t readable_frames)
{
#if KESTRUNE_X86_KERNELS
    if (mixer_paths.kernel == MixKernel::avx512)
        mix_ramp_avx512(run, lanes, readable_frames);
    else if (mixer_paths.kernel == MixKernel::avx2)
        mix_ramp_avx2(run, lanes);
    else
        mix_ramp_sse2(run, lanes);
#else
    (void)run, (void)lanes, (void)readable_frames;
#endif
}

#if KESTRUNE_X86_KERNELS
// 8-bit frames read in place, on the AVX2 or AVX-512 loop.
void run_ramp_kernel(const int8_t* frames, const KernelRun& run, GainLanes lanes,
                     uint64_t readable_frames)
{
    if (mixer_paths.kernel == MixKernel::avx512)
        mix_ramp_bytes_avx512(frames, run, lanes, readable_frames);
    else
        mix_ramp_bytes_avx2(frames, run, lanes);
}
#endif

float low_gain(uint64_t pair)
{
    const uint32_t bits = static_cast<uint32_t>(pair);
    float gain;
    std::memcpy(&gain, &bits, sizeof gain);
    return gain;
}

void mix_one_frame(const int16_t* data, uint64_t position, float* out, float left_gain,
                   float right_gain)
{
    mix_one_sample(data, position, out, left_gain, right_gain);
}

#if KESTRUNE_X86_KERNELS
void mix_one_frame(const int8_t* frames, uint64_t position, float* out, float left_gain,
                   float right_gain)
{
    const int32_t i = whole_part(position);
    const int16_t pair[2] = {static_cast<int16_t>(widen(frames[i])),
                             static_cast<int16_t>(widen(frames[i + 1]))};
    mix_one_sample(pair, static_cast<uint32_t>(position), out, left_gain, right_gain);
}
#endif

// The ramp through a kernel, a stretch of gains at a time whose bits step
// evenly; a sum that starts no stretch is formed as the plain loop forms it.
// The frames are 16-bit ones (data: an 8-bit sample's widened, or frames
// itself), or 8-bit ones read in place. The run is passed field by field: a
// record built here and copied whole into a call stalls on its loads.
template <class Frame>
void mix_ramp_stretches(const Frame* frames, const int16_t* data, uint64_t position,
                        uint64_t advance, float* out, int32_t n, uint64_t readable,
                        float& left_gain, float& right_gain, float left_step, float right_step)
{
    float gl = left_gain;
    float gr = right_gain;
    int32_t count;
    for (int32_t done = 0; done < n; done += count) {
        float* const part = out + 2 * done;
        GainLanes lanes;
        const int64_t stretch = plan_gain_stretch(gl, gr, left_step, right_step, n - done, &lanes);
        if (stretch == 0) {
            mix_one_frame(frames, position, part, gl, gr);
            gl += left_step;
            gr += right_step;
            count = 1;
        } else {
            count = static_cast<int32_t>(stretch);
            // A kernel's setup costs more than a few samples one by one.
            if (count < 8) {
                for (int32_t k = 0; k < count; ++k) {
                    const uint64_t pair = lanes.gains + static_cast<uint64_t>(k) * lanes.step;
                    const uint64_t at = position + static_cast<uint64_t>(k) * advance;
                    mix_one_frame(frames, at, part + 2 * k, low_gain(pair), low_gain(pair >> 32));
                }
            } else {
                const KernelRun run{data, position, advance, part, count};
                run_ramp_kernel(frames, run, lanes, readable);
            }
            const uint64_t reached = lanes.gains + static_cast<uint64_t>(count) * lanes.step;
            gl = low_gain(reached);
            gr = low_gain(reached >> 32);
        }
        position += static_cast<uint64_t>(count) * advance;
    }
    left_gain = gl;
    right_gain = gr;
}

#if KESTRUNE_X86_KERNELS
// Whether the AVX2 loop may read 8-bit frames in place for count samples from
// position on: it loads four bytes from each sample's frame on, two more than
// the sample reads.
bool bytes_readable_in_place(const Sample* sample, uint64_t position, uint64_t advance,
                             int32_t count, bool backward)
{
    const uint64_t last = position + static_cast<uint64_t>(count - 1) * advance;
    const uint64_t high = (backward ? position : last) >> 32;
    return count == 0 || high + 4 <= uint64_t{sample->length} + slack_frames;
}
#endif

// The ramp over an 8-bit sample's frames widened, widened_samples at a time;
// kept out of mix_ramp_fast so that the other runs do not set up its buffer.
__attribute__((noinline)) void mix_ramp_widened(const Sample* sample, uint64_t position,
                                                uint64_t advance, bool backward, float* out,
                                                int32_t n, float& left_gain, float& right_gain,
                                                float left_step, float right_step)
{
    int16_t widened[widened_buffer_frames];
    KernelRun run{sample->data, position, advance, out, 0};
    for (int32_t done = 0; done < n; done += run.count) {
        run.count = n - done < widened_samples ? n - done : widened_samples;
        run.out = out + 2 * done;
        uint64_t frames;
        const KernelRun part = widen_run(sample, run, backward, widened, &frames);
        mix_ramp_stretches(part.data, part.data, part.position, part.advance, part.out,
                           part.count, frames, left_gain, right_gain, left_step, right_step);
        run.position += static_cast<uint64_t>(run.count) * run.advance;
    }
}

uint64_t mix_ramp_fast(const Sample* sample, uint64_t position, uint64_t step, bool backward,
                       float* out, int32_t n, float& left_gain, float& right_gain,
                       float left_step, float right_step)
{
    const uint64_t first = position & ~uint64_t{1};
    const uint64_t advance = step_lowest_bit_cleared(step, backward);
    const uint64_t readable = uint64_t{sample->length} + slack_frames;
    if (sample->bits != 8) {
        mix_ramp_stretches(sample->data, sample->data, first, advance, out, n, readable,
                           left_gain, right_gain, left_step, right_step);
        return advance_by(position, step, backward, n);
    }
#if KESTRUNE_X86_KERNELS
    if (mixer_paths.kernel == MixKernel::avx512 ||
        (mixer_paths.kernel == MixKernel::avx2 &&
         bytes_readable_in_place(sample, first, advance, n, backward))) {
        mix_ramp_stretches(reinterpret_cast<const int8_t*>(sample->data), sample->data, first,
                           advance, out, n, readable, left_gain, right_gain, left_step,
                           right_step);
        return advance_by(position, step, backward, n);
    }
#endif
    mix_ramp_widened(sample, first, advance, backward, out, n, left_gain, right_gain, left_step,
                     right_step);
    return advance_by(position, step, backward, n);
}

// mix_steady_fast over an 8-bit sample, widened_samples (an even number) at a time.
uint64_t mix_steady_widened(const Sample* sample, uint64_t position, uint64_t step, bool backward,
                            float* out, int32_t n, float left_gain, float right_gain,
                            float odd_left_gain, float odd_right_gain)
{
    int16_t widened[widened_buffer_frames];
    KernelRun run{nullptr, position & ~uint64_t{1}, step_lowest_bit_cleared(step, backward),
                  out, 0};
    for (int32_t done = 0; done < n; done += run.count) {
        run.count = n - done < widened_samples ? n - done : widened_samples;
        run.out = out + 2 * done;
        uint64_t frames;
        KernelRun stretch = widen_run(sample, run, backward, widened, &frames);
        stretch.count = run.count & ~1;
        if (stretch.count > 0)
            run_steady_kernel(stretch, left_gain, right_gain, frames);
        if (run.count & 1) {
            uint64_t last = stretch.position + static_cast<uint64_t>(run.count - 1) * run.advance;
            mix_one_sample(widened, last, out + 2 * (n - 1), odd_left_gain, odd_right_gain);
        }
        run.position += static_cast<uint64_t>(run.count) * run.advance;
    }
    return advance_by(position, step, backward, n);
}

#if KESTRUNE_X86_KERNELS
// mix_steady_fast over an 8-bit sample on the AVX2 or AVX-512 loop, which read
// the bytes in place.
uint64_t mix_steady_bytes(const Sample* sample, const KernelRun& run, uint64_t position,
                          uint64_t step, bool backward, int32_t n, float left_gain,
                          float right_gain, float odd_left_gain, float odd_right_gain)
{
    const auto* bytes = reinterpret_cast<const int8_t*>(sample->data);
    if (run.count > 0) {
        if (mixer_paths.kernel == MixKernel::avx512)
            mix_steady_bytes_avx512(bytes, run, left_gain, right_gain,
                                    uint64_t{sample->length} + slack_frames);
        else
            mix_steady_bytes_avx2(bytes, run, left_gain, right_gain);
    }
    if (n & 1) {
        const uint64_t last = run.position + static_cast<uint64_t>(n - 1) * run.advance;
        const uint64_t frame = last >> 32;
        const int16_t pair[2] = {static_cast<int16_t>(widen(bytes[frame])),
                                 static_cast<int16_t>(widen(bytes[frame + 1]))};
        mix_one_sample(pair, last - (frame << 32), run.out + 2 * (n - 1), odd_left_gain,
                       odd_right_gain);
    }
    return advance_by(position, step, backward, n);
}
#endif

// Pairs at the constant gains, an odd last sample at the level gains.
uint64_t mix_steady_fast(const Sample* sample, uint64_t position, uint64_t step, bool backward,
                         float* out, int32_t n, float left_gain, float right_gain,
                         float odd_left_gain, float odd_right_gain)
{
    if (sample->bits == 8) {
#if KESTRUNE_X86_KERNELS
        const MixKernel kernel = mixer_paths.kernel;
        if (kernel == MixKernel::avx512 || kernel == MixKernel::avx2) {
            const KernelRun run{nullptr, position & ~uint64_t{1},
                                step_lowest_bit_cleared(step, backward), out, n & ~1};
            if (kernel == MixKernel::avx512 ||
                bytes_readable_in_place(sample, run.position, run.advance, run.count, backward))
                return mix_steady_bytes(sample, run, position, step, backward, n, left_gain,
                                        right_gain, odd_left_gain, odd_right_gain);
        }
#endif
        return mix_steady_widened(sample, position, step, backward, out, n, left_gain,
                                  right_gain, odd_left_gain, odd_right_gain);
    }
    KernelRun run{sample->data, position & ~uint64_t{1}, step_lowest_bit_cleared(step, backward),
                  out, n & ~1};
    run_steady_kernel(run, left_gain, right_gain, uint64_t{sample->length} + slack_frames);
    if (n & 1) {
        uint64_t last = run.position + static_cast<uint64_t>(n - 1) * run.advance;
        mix_one_sample(sample->data, last, out + 2 * (n - 1), odd_left_gain, odd_right_gain);
    }
    return advance_by(position, step, backward, n);
}

// How soon a voice that does not move is carried to its boundary: the count the
// substitute step gives, from distance and step cut to multiples of 256 units.
uint64_t substitute_count(uint64_t distance, uint64_t step)
{
    uint64_t divisor = step >> 8;
    if (divisor == 0)
        return distance / step + (distance % step != 0);
    uint64_t dividend = distance >> 8;
    return dividend / divisor + (dividend % divisor != 0);
}

// Number of output samples after which the position has reached the boundary
// (forward: at or past it; backward: at or before it), counted exactly as the
// plain loop steps: each step first clears the position's lowest bit, so after
// k >= 1 steps a position P stands at (P & ~1) + k (S & ~1) + (S & 1) forward and
// (P & ~1) - k ((S + 1) & ~1) + (S & 1) backward. A count that stops short would
// leave the position just before the boundary, where a wrap could only move it
// by a whole loop or not at all. Never returns 0 unless the position is on the
// boundary already, so every run makes progress. distance is how far the
// boundary lies ahead in the direction of play, below 2^56 units.
uint64_t samples_to_boundary(uint64_t position, uint64_t distance, uint64_t step, bool backward)
{
    constexpr uint64_t never = ~uint64_t{0};
    if (distance == 0)
        return 0;
    if (step == 0)  // holds its place, but is carried to the boundary all the same
        return substitute_count(distance, substitute_step);
    const uint64_t per_step = backward ? (step + 1) & ~uint64_t{1} : step & ~uint64_t{1};
    const uint64_t odd = step & 1;
    if (per_step == 0)  // a step of one unit forward: the position never moves
        return (position & ~uint64_t{1}) + odd >= position + distance ? 1 : never;
    // Positions on either side are whole frames, so even: the cleared position
    // lies on the same side of the boundary as the position itself, and what is
    // left to cover after the first step's odd unit cannot be negative.
    const uint64_t cleared = position & ~uint64_t{1};
    const uint64_t to_cover = backward ? cleared + odd - (position - distance)
                                       : position + distance - cleared - odd;
    const uint64_t steps = to_cover / per_step + (to_cover % per_step != 0);
    return steps > 0 ? steps : 1;
}

void stop_voice(Voice& voice)
{
    voice.sample = nullptr;
    voice.position_int = 0;
    voice.position_frac = 0;
}

// Mirrors the position at the loop end (forward) or start (backward), one unit
// short of the mirror image, and again at the other end for as long as it lies
// outside the loop. Each pair of turns moves it by twice the loop length, so the
// turns are counted out with one division: a step many times the loop's length
// costs no more than a short one.
void reflect(Voice& voice, uint64_t& position, uint64_t start, uint64_t length)
{
    const uint64_t end = start + length;
    const uint64_t pass = 2 * length;
    if (voice.direction == 1) {
        // Distance past the end; up to 255 units short of it when the rounded
        // count of samples ended the run just before the end.
        // A run's end rarely lies a whole pass beyond: most turns need no division.
        const int64_t past = static_cast<int64_t>(position - end);
        const int64_t into = past < 0 || uint64_t(past) < pass
                                 ? past
                                 : static_cast<int64_t>(uint64_t(past) % pass);
        if (into < static_cast<int64_t>(length)) {
            position = end - 1 - static_cast<uint64_t>(into);
            voice.direction = 2;
        } else {
            position = end + static_cast<uint64_t>(into) - pass;
        }
    } else {
        const int64_t before = static_cast<int64_t>(start - position) - 1;
        const int64_t into = before < 0 || uint64_t(before) < pass
                                 ? before
                                 : static_cast<int64_t>(uint64_t(before) % pass);
        if (into < static_cast<int64_t>(length)) {
            position = start + static_cast<uint64_t>(into);
            voice.direction = 1;
        } else {
            position = start + pass - static_cast<uint64_t>(into) - 1;
        }
    }
}

// Whether handle_boundary always brings the voice back into its loop: it never
// stops a voice of this sample.
bool loops_for_ever(const Sample& sample)
{
    return (sample.loop_mode & (LOOP_FORWARD | LOOP_PING_PONG)) && sample.loop_length != 0 &&
           uint64_t{sample.loop_start} + sample.loop_length <= 0x7FFFFFFF;
}

// Wraps, reflects or stops the voice at the boundary its position reached.
// Returns false when the voice stopped.
bool handle_boundary(Voice& voice, uint64_t& position)
{
    const Sample* sample = voice.sample;
    uint32_t loop_start = sample->loop_start;
    uint32_t loop_length = sample->loop_length;
    uint64_t loop_end = uint64_t{loop_start} + loop_length;
    bool looped = sample->loop_mode & (LOOP_FORWARD | LOOP_PING_PONG);
    // A loop that is empty or ends beyond what a position can hold never brings
    // the position back; such a sample plays once.
    if (looped && (loop_length == 0 || loop_end > 0x7FFFFFFF)) {
        stop_voice(voice);
        return false;
    }
    if (sample->loop_mode & LOOP_FORWARD) {
        // Back (or, for a position before the loop, on) by as many whole loops as
        // bring the position into the loop: a voice that holds still is carried
        // here wherever it stands, and a count that ended a run at the boundary
        // leaves it anywhere up to many loops beyond.
        // Mostly the position stands less than a loop past the end: no division.
        const uint64_t whole = position >> 32;
        const uint64_t into = whole - loop_start;
        const uint64_t wrapped =
            whole >= loop_start
                ? loop_start + (into < 2 * uint64_t{loop_length}
                                    ? (into < loop_length ? into : into - loop_length)
                                    : into % loop_length)
                : loop_start + (loop_length - (loop_start - whole) % loop_length) % loop_length;
        position = make_fixed(static_cast<int32_t>(wrapped), static_cast<uint32_t>(position));
        return true;
    }
    if (sample->loop_mode & LOOP_PING_PONG) {
        reflect(voice, position, uint64_t{loop_start} << 32, uint64_t{loop_length} << 32);
        return true;
    }
    stop_voice(voice);
    return false;
}

// How many of the remaining samples the voice plays before its position reaches
// the loop end, the sample end or (backward) the loop start; boundary tells
// whether it reaches one within them.
int32_t samples_in_run(const Voice& voice, uint64_t position, uint64_t step, bool backward,
                       int32_t remaining, bool& boundary)
{
    const Sample* sample = voice.sample;
    boundary = false;
    uint64_t distance;
    if (!backward) {
        uint32_t bound = sample->loop_start + sample->loop_length;
        if (voice.position_int > static_cast<int32_t>(bound))
            bound = sample->length;
        distance = (uint64_t{bound} << 32) - position;
    } else {
        distance = position - (uint64_t{sample->loop_start} << 32);
    }
    if ((distance >> 32) < boundary_reach) {
        uint64_t to_boundary = samples_to_boundary(position, distance, step, backward);
        if (to_boundary <= static_cast<uint64_t>(remaining)) {
            boundary = true;
            return static_cast<int32_t>(to_boundary);
        }
    }
    return remaining;
}

// A forward loop the position already lies in, with a step that moves it:
// every run then ends exactly on the loop end and the wrap takes the position
// back by whole loops into the loop, so after any number of samples it stands
// where the unwrapped position lands, brought into the loop modulo its length.
// That costs the same for one loop turn as for thousands. False, with the voice
// untouched, when the case does not hold and the runs must be walked.
bool wrap_forward_loop(Voice& voice, uint64_t step, int32_t count)
{
    const Sample* sample = voice.sample;
    if (!(sample->loop_mode & LOOP_FORWARD) || voice.direction != 1 || count <= 0)
        return false;
    const uint64_t loop_start = sample->loop_start;
    const uint64_t loop_length = sample->loop_length;
    // A longer loop lies beyond the reach within which runs look for their end.
    if (loop_length == 0 || loop_length >= boundary_reach || loop_start + loop_length > 0x7FFFFFFF)
        return false;
    const uint64_t per_step = step & ~uint64_t{1};
    if (per_step == 0 || (per_step >> 32) >= uint64_t{1} << 31)
        return false;
    const uint64_t whole = static_cast<uint32_t>(voice.position_int);
    if (whole < loop_start || whole >= loop_start + loop_length)
        return false;
    // The steps' sum split into whole frames and fraction: with fewer than 2^31
    // samples of fewer than 2^31 frames each, the frames stay below 2^63.
    const uint64_t n = static_cast<uint64_t>(count);
    const uint64_t fraction_sum = n * (per_step & 0xFFFFFFFF);
    const uint64_t fraction =
        (voice.position_frac & ~uint32_t{1}) + (fraction_sum & 0xFFFFFFFF) + (step & 1);
    const uint64_t frames = whole - loop_start + n * (per_step >> 32) + (fraction_sum >> 32) +
                            (fraction >> 32);
    voice.position_int = static_cast<int32_t>(loop_start + frames % loop_length);
    voice.position_frac = static_cast<uint32_t>(fraction);
    return true;
}

// Whether a kernel can mix the voice's whole call through the turns of its
// forward loop at once (see KernelLoop): it plays inside the loop, which reads
// only inside the buffer (and, of 8-bit frames, fits the widening buffer), at
// a step that moves it.
bool loop_turns_in_kernel(const Voice& voice, uint64_t position, uint64_t step)
{
#if !KESTRUNE_X86_KERNELS
    return false;
#endif
    const MixKernel kernel = mixer_paths.kernel;
    const Sample* sample = voice.sample;
    if ((kernel != MixKernel::avx2 && kernel != MixKernel::avx512) || !sample->data ||
        !(sample->loop_mode & LOOP_FORWARD) || voice.direction != 1)
        return false;
    const uint64_t loop_start = sample->loop_start;
    const uint64_t loop_length = sample->loop_length;
    const uint64_t loop_end = loop_start + loop_length;
    const uint64_t whole = position >> 32;
    if (loop_length == 0 || loop_length >= boundary_reach || loop_end > 0x7FFFFFFF ||
        loop_end + 1 >= uint64_t{sample->length} + slack_frames || whole < loop_start ||
        whole >= loop_end ||
        frame_value(sample, sample->data, static_cast<int64_t>(loop_end)) !=
            frame_value(sample, sample->data, static_cast<int64_t>(loop_start)) ||
        (sample->bits == 8 && loop_length + 1 + widened_padding_frames > widened_buffer_frames))
        return false;
    return (step & ~uint64_t{1}) != 0;
}

void run_looped_kernel(const KernelRun& run, float left_gain, float right_gain, KernelLoop loop,
                       uint64_t readable_frames)
{
#if KESTRUNE_X86_KERNELS
    if (mixer_paths.kernel == MixKernel::avx512)
        mix_looped_avx512(run, left_gain, right_gain, loop, readable_frames);
    else
        mix_looped_avx2(run, left_gain, right_gain, loop);
#else
    (void)run, (void)left_gain, (void)right_gain, (void)loop, (void)readable_frames;
#endif
}

// The whole count at the volume gains through the forward loop's turns, when
// the runs it replaces would all be steady: no ramp, and level gains (which an
// odd run's last sample takes) equal to the volume gains. The position ends
// where the runs would leave it, worked out in one step as for a silent voice.
// A side the voice is not heard on gets gain 0, as in the runs.
bool mix_loop_turns(Voice& voice, float* out, int32_t count, uint64_t position, uint64_t step,
                    float level_left, float level_right, bool heard_left, bool heard_right)
{
    float left_gain = static_cast<float>(voice.left_volume) * volume_scale;
    float right_gain = static_cast<float>(voice.right_volume) * volume_scale;
    if (left_gain != level_left || right_gain != level_right ||
        (left_gain == 0.0f && right_gain == 0.0f) || !loop_turns_in_kernel(voice, position, step))
        return false;
    if (!heard_left)
        left_gain = 0.0f;
    if (!heard_right)
        right_gain = 0.0f;
    Voice moved = voice;
    if (!wrap_forward_loop(moved, step, count))
        return false;
    const Sample* sample = voice.sample;
    const uint64_t loop_length = sample->loop_length;
    uint64_t loop_start = sample->loop_start;
    KernelRun run{sample->data, position & ~uint64_t{1}, step & ~uint64_t{1}, out, count};
    uint64_t readable = uint64_t{sample->length} + slack_frames;
    int16_t widened[widened_buffer_frames];
    if (sample->bits == 8) {
        // The loop and its guard frame widened once, the positions moved onto them.
        const KernelRun whole_loop{sample->data, loop_start << 32, uint64_t{1} << 32, out,
                                   static_cast<int32_t>(loop_length)};
        run.data = widen_run(sample, whole_loop, false, widened, &readable).data;
        run.position -= loop_start << 32;
        loop_start = 0;
    }
    run_looped_kernel(run, left_gain, right_gain,
                      KernelLoop{(loop_start + loop_length) << 32, loop_length << 32}, readable);
    voice.position_int = moved.position_int;
    voice.position_frac = moved.position_frac;
    return true;
}

// A voice at volume 0 with no ramp and no level left over adds nothing, however
// many loop turns it makes: only its position moves on, turn after turn,
// exactly as the full loop below would move it.
void skip_silent_voice(Voice& voice, int32_t remaining)
{
    voice.ramp_left_target = 0;
    voice.ramp_right_target = 0;
    voice.ramp_left_step = 0.0f;
    voice.ramp_right_step = 0.0f;
    const uint64_t step = make_fixed(voice.step_int, voice.step_frac);
    while (remaining > 0) {
        if (wrap_forward_loop(voice, step, remaining))
            return;
        uint64_t position = make_fixed(voice.position_int, voice.position_frac);
        const bool backward = voice.direction != 1;
        bool boundary;
        const int32_t n = samples_in_run(voice, position, step, backward, remaining, boundary);
        position = advance_by(position, step, backward, n);
        remaining -= n;
        if (boundary && !handle_boundary(voice, position))
            return;
        voice.position_int = whole_part(position);
        voice.position_frac = static_cast<uint32_t>(position);
    }
}

bool settled_silent(const Voice& voice)
{
    return voice.ramp_samples_left == 0 && voice.left_volume == 0 && voice.right_volume == 0 &&
           voice.left_level == 0 && voice.right_level == 0;
}

// A voice may ask for ramps of its own length (the tracker's rules do); else
// the song's stands.
void take_voice_ramp_length(const Voice& voice, int32_t* ramp_length, float* ramp_length_inverse)
{
    if (voice.ramp_length > 0) {
        *ramp_length = voice.ramp_length;
        *ramp_length_inverse = 1.0f / static_cast<float>(voice.ramp_length);
    }
}

// The samples of ramp left for the voice's run: the ramp under way while its
// targets stand, or a new one towards volumes that changed (none when they did not).
int32_t plan_ramp(Voice& voice, int32_t ramp_length, float ramp_length_inverse)
{
    if (voice.ramp_samples_left != 0 && voice.left_volume == voice.ramp_left_target &&
        voice.right_volume == voice.ramp_right_target)
        return voice.ramp_samples_left;
    voice.ramp_left_target = voice.left_volume;
    voice.ramp_right_target = voice.right_volume;
    int32_t ramp_count = 0;
    int32_t left_change = voice.left_volume - (voice.left_level >> 8);
    int32_t right_change = voice.right_volume - (voice.right_level >> 8);
    voice.ramp_left_step = 0.0f;
    voice.ramp_right_step = 0.0f;
    if (left_change != 0) {
        voice.ramp_left_step = static_cast<float>(
            left_change * static_cast<double>(volume_scale) * ramp_length_inverse);
        ramp_count = ramp_length;
    }
    if (right_change != 0) {
        voice.ramp_right_step = static_cast<float>(
            right_change * static_cast<double>(volume_scale) * ramp_length_inverse);
        ramp_count = ramp_length;
    }
    voice.ramp_samples_left = ramp_count;
    return ramp_count;
}

// The sides a voice's run is heard on. A half of a two-channel sample sounds
// on its own side only.
enum : uint8_t {
    SIDE_LEFT = 1,
    SIDE_RIGHT = 2,
    SIDE_BOTH = SIDE_LEFT | SIDE_RIGHT,
};

// Where a ramp's float32 gain stands after n samples, summed as the loops sum it.
float ramp_gain_after(float gain, float step, int32_t n)
{
    for (int32_t k = 0; k < n; ++k)
        gain += step;
    return gain;
}

void mix_voice(Voice& voice, float* out, int32_t count, int32_t ramp_length,
               float ramp_length_inverse, uint8_t sides = SIDE_BOTH)
{
    take_voice_ramp_length(voice, &ramp_length, &ramp_length_inverse);
    if (mixer_paths.skip_silent && settled_silent(voice)) {
        skip_silent_voice(voice, count);
        return;
    }
    float* cursor = out;
    int32_t remaining = count;
    const uint64_t step = make_fixed(voice.step_int, voice.step_frac);
    while (remaining > 0) {
        const Sample* sample = voice.sample;
        uint64_t position = make_fixed(voice.position_int, voice.position_frac);
        bool backward = voice.direction != 1;

        bool boundary;
        int32_t n = samples_in_run(voice, position, step, backward, remaining, boundary);

        const int32_t ramp_count = plan_ramp(voice, ramp_length, ramp_length_inverse);

        bool ramp = ramp_count > 0;
        bool cut_by_ramp = false;
        if (ramp && ramp_count < n) {
            n = ramp_count;
            cut_by_ramp = true;
        }

        float level_left = static_cast<float>(voice.left_level) * level_scale * volume_scale;
        float level_right = static_cast<float>(voice.right_level) * level_scale * volume_scale;
        if (!ramp && boundary &&
            mix_loop_turns(voice, cursor, remaining, position, step, level_left, level_right,
                           sides & SIDE_LEFT, sides & SIDE_RIGHT))
            return;
        float left_gain = ramp ? level_left : static_cast<float>(voice.left_volume) * volume_scale;
        float right_gain = ramp ? level_right : static_cast<float>(voice.right_volume) * volume_scale;
        // A product with gain 0 added to the buffer leaves every value as it was
        // (the buffer never holds -0: it starts at +0 and no sum of finite
        // values rounds to -0), so a silent run only moves the position on.
        int32_t silent = 0;
        if (mixer_paths.skip_silent && !ramp && left_gain == 0.0f && right_gain == 0.0f)
            silent = (n & 1) && (level_left != 0.0f || level_right != 0.0f) ? n - 1 : n;
        position = advance_by(position, step, backward, silent);
        float* audible_out = cursor + 2 * silent;
        int32_t audible = n - silent;
        if (audible > 0) {
            // A side the run is not heard on gets gain 0, which leaves the buffer
            // as it was; its ramp still moves on, as if it sounded.
            float left_step = voice.ramp_left_step;
            float right_step = voice.ramp_right_step;
            float odd_left = level_left;
            float odd_right = level_right;
            const float unheard_left = left_gain;
            const float unheard_right = right_gain;
            if (!(sides & SIDE_LEFT))
                left_gain = left_step = odd_left = 0.0f;
            if (!(sides & SIDE_RIGHT))
                right_gain = right_step = odd_right = 0.0f;
            bool inside = run_stays_inside(sample, position, step, audible, backward);
            if (kernel_runs(sample, inside, audible, ramp, step))
                position = ramp ? mix_ramp_fast(sample, position, step, backward, audible_out,
                                                audible, left_gain, right_gain, left_step,
                                                right_step)
                                : mix_steady_fast(sample, position, step, backward, audible_out,
                                                  audible, left_gain, right_gain, odd_left,
                                                  odd_right);
            else
                position = mix_plain(sample, backward, inside, position, step, audible_out,
                                     audible, ramp, left_gain, right_gain, left_step, right_step,
                                     odd_left, odd_right);
            if (ramp && !(sides & SIDE_LEFT))
                left_gain = ramp_gain_after(unheard_left, voice.ramp_left_step, audible);
            if (ramp && !(sides & SIDE_RIGHT))
                right_gain = ramp_gain_after(unheard_right, voice.ramp_right_step, audible);
        }
        cursor += 2 * n;
        remaining -= n;

        if (ramp) {
            voice.left_level = static_cast<int32_t>(std::nearbyint(left_gain * level_range));
            voice.right_level = static_cast<int32_t>(std::nearbyint(right_gain * level_range));
            voice.ramp_samples_left -= n;
            if (voice.ramp_samples_left == 0) {
                voice.ramp_left_step = 0.0f;
                voice.ramp_right_step = 0.0f;
                voice.left_level = voice.left_volume * 256;
                voice.right_level = voice.right_volume * 256;
            }
        }

        if (boundary && !cut_by_ramp && !handle_boundary(voice, position))
            return;
        voice.position_int = whole_part(position);
        voice.position_frac = static_cast<uint32_t>(position);
    }
}

// What mix_voice does to the voice, without the sound: the same runs, ramps and
// boundaries, so a voice moved on by this is in the state mixing would leave it
// in. Positions move by whole runs; a ramp's float gains are summed sample by
// sample only when the count ends before the ramp does (or the voice may stop
// before its end), since a finished ramp sets its levels from the volumes.
void advance_voice(Voice& voice, int32_t count, int32_t ramp_length, float ramp_length_inverse)
{
    take_voice_ramp_length(voice, &ramp_length, &ramp_length_inverse);
    if (mixer_paths.skip_silent && settled_silent(voice)) {
        skip_silent_voice(voice, count);
        return;
    }
    int32_t remaining = count;
    const uint64_t step = make_fixed(voice.step_int, voice.step_frac);
    while (remaining > 0) {
        // A ramp that runs out within the count, whether running or about to
        // start, leaves the levels at the volumes however the runs split it,
        // and the runs' splits do not change where the position goes: the
        // rest of the count then only moves the position on.
        const bool ramp_goes_on = voice.ramp_samples_left != 0 &&
                                  voice.left_volume == voice.ramp_left_target &&
                                  voice.right_volume == voice.ramp_right_target;
        const bool ramp_starts = !ramp_goes_on && (voice.left_volume != voice.left_level >> 8 ||
                                                   voice.right_volume != voice.right_level >> 8);
        const int32_t ramp_left =
            ramp_goes_on ? voice.ramp_samples_left : (ramp_starts ? ramp_length : 0);
        if (ramp_left <= remaining && wrap_forward_loop(voice, step, remaining)) {
            voice.ramp_left_target = voice.left_volume;
            voice.ramp_right_target = voice.right_volume;
            voice.ramp_left_step = 0.0f;
            voice.ramp_right_step = 0.0f;
            voice.ramp_samples_left = 0;
            if (ramp_left > 0) {
                voice.left_level = voice.left_volume * 256;
                voice.right_level = voice.right_volume * 256;
            }
            return;
        }
        uint64_t position = make_fixed(voice.position_int, voice.position_frac);
        const bool backward = voice.direction != 1;

        bool boundary;
        int32_t n = samples_in_run(voice, position, step, backward, remaining, boundary);

        const int32_t ramp_count = plan_ramp(voice, ramp_length, ramp_length_inverse);

        const bool ramp = ramp_count > 0;
        bool cut_by_ramp = false;
        if (ramp && ramp_count < n) {
            n = ramp_count;
            cut_by_ramp = true;
        }
        position = advance_by(position, step, backward, n);
        remaining -= n;

        if (ramp) {
            voice.ramp_samples_left -= n;
            if (voice.ramp_samples_left == 0) {
                voice.ramp_left_step = 0.0f;
                voice.ramp_right_step = 0.0f;
                voice.left_level = voice.left_volume * 256;
                voice.right_level = voice.right_volume * 256;
            } else if (voice.ramp_samples_left > remaining || !loops_for_ever(*voice.sample)) {
                // Where the ramp ends within the count and no boundary can stop
                // the voice first, the levels of the runs before its end are
                // never read: the ramp's end sets them from the volumes.
                float gl = static_cast<float>(voice.left_level) * level_scale * volume_scale;
                float gr = static_cast<float>(voice.right_level) * level_scale * volume_scale;
                for (int32_t k = 0; k < n; ++k) {
                    gl += voice.ramp_left_step;
                    gr += voice.ramp_right_step;
                }
                voice.left_level = static_cast<int32_t>(std::nearbyint(gl * level_range));
                voice.right_level = static_cast<int32_t>(std::nearbyint(gr * level_range));
            }
        }

        if (boundary && !cut_by_ramp && !handle_boundary(voice, position))
            return;
        voice.position_int = whole_part(position);
        voice.position_frac = static_cast<uint32_t>(position);
    }
}

// A two-channel sample: the left half on the left side from the voice itself,
// the right half on the right side from a copy of the voice made before it
// moves. Both take the same runs, loop turns and ramps, so the copy ends where
// the voice does and is dropped; the voice is left as mixing one half would
// leave it, which is what advance_voice reproduces.
void mix_two_channel_voice(Voice& voice, float* out, int32_t count, int32_t ramp_length,
                           float ramp_length_inverse)
{
    Sample right_half = *voice.sample;
    right_half.data = voice.sample->right_data;
    Voice right = voice;
    right.sample = &right_half;
    mix_voice(right, out, count, ramp_length, ramp_length_inverse, SIDE_RIGHT);
    mix_voice(voice, out, count, ramp_length, ramp_length_inverse, SIDE_LEFT);
}

}  // namespace

void mix_voices(PlayState* state, float* out, int32_t count)
{
    if (!state || !out || count <= 0)
        return;
    for (Voice* voice = state->voices; voice < state->voices + mixed_voice_count; ++voice) {
        if (voice->sample && voice->sample->right_data)
            mix_two_channel_voice(*voice, out, count, state->ramp_length,
                                  state->ramp_length_inverse);
        else if (voice->sample)
            mix_voice(*voice, out, count, state->ramp_length, state->ramp_length_inverse);
    }
}

void advance_voices(PlayState* state, int32_t count)
{
    if (!state || count <= 0)
        return;
    for (Voice* voice = state->voices; voice < state->voices + mixed_voice_count; ++voice) {
        if (voice->sample)
            advance_voice(*voice, count, state->ramp_length, state->ramp_length_inverse);
    }
}

void advance_channel_voices(PlayState* state, int32_t count, int32_t channels)
{
    if (!state || count <= 0)
        return;
    const int32_t half = mixed_voice_count / 2;
    const int32_t used = channels < half ? channels : half;
    for (int32_t c = 0; c < used; ++c) {
        Voice& voice = state->voices[c];
        Voice& partner = state->voices[c + half];
        if (voice.sample)
            advance_voice(voice, count, state->ramp_length, state->ramp_length_inverse);
        if (partner.sample)
            advance_voice(partner, count, state->ramp_length, state->ramp_length_inverse);
    }
}

namespace {

// Whether advance_voice leaves the voice the same after count samples in one
// call as in calls cut at split and anywhere from next_cut on. The step must
// be so short that count samples never reach past boundary_reach, so every
// boundary a shorter call meets is met in one call too. A ramp (under way, or
// about to start towards new volumes) must end by the first cut, or else by
// the end of the count and before next_cut, on a voice no boundary can stop:
// a finished ramp sets the levels from the volumes, whatever the cut in its
// middle rounded them to, and nothing reads them before it finishes.
bool moves_alike_split(const Voice& voice, int32_t count, int32_t split, int32_t next_cut,
                       int32_t ramp_length)
{
    if (!voice.sample || count <= 0 ||
        (uint64_t{static_cast<uint32_t>(voice.step_int)} + 1) * static_cast<uint64_t>(count) >=
            boundary_reach)
        return false;
    if (split >= count)
        return true;
    if (voice.ramp_length > 0)
        ramp_length = voice.ramp_length;
    const bool goes_on = voice.ramp_samples_left != 0 &&
                         voice.left_volume == voice.ramp_left_target &&
                         voice.right_volume == voice.ramp_right_target;
    const bool starts = !goes_on && (voice.left_volume != voice.left_level >> 8 ||
                                     voice.right_volume != voice.right_level >> 8);
    const int32_t ramp = goes_on ? voice.ramp_samples_left : (starts ? ramp_length : 0);
    return ramp <= split ||
           (ramp <= count && ramp <= next_cut && loops_for_ever(*voice.sample));
}

}  // namespace

uint64_t advance_voices_but_alike(PlayState* state, int32_t run, int32_t count, int32_t split,
                                  int32_t next_cut, int32_t channels, uint64_t* moved)
{
    *moved = 0;
    if (!state || run <= 0)
        return 0;
    const int32_t half = mixed_voice_count / 2;
    const int32_t used = channels < half ? channels : half;
    uint64_t alike = 0;
    for (int32_t c = 0; c < used; ++c) {
        for (int32_t v = c; v < mixed_voice_count; v += half) {
            Voice& voice = state->voices[v];
            if (!voice.sample)
                continue;
            if (moves_alike_split(voice, count, split, next_cut, state->ramp_length)) {
                alike |= uint64_t{1} << v;
            } else {
                advance_voice(voice, run, state->ramp_length, state->ramp_length_inverse);
                *moved |= uint64_t{1} << v;
            }
        }
    }
    return alike;
}

void advance_chosen_voices(PlayState* state, int32_t count, uint64_t chosen)
{
    if (!state || count <= 0)
        return;
    for (; chosen != 0; chosen &= chosen - 1) {
        Voice& voice = state->voices[std::countr_zero(chosen)];
        if (voice.sample)
            advance_voice(voice, count, state->ramp_length, state->ramp_length_inverse);
    }
}

void mix_song(Song* song, float* out, int32_t count)
{
    if (!song || !song->play_state || !out)
        return;
    PlayState& state = *song->play_state;
    state.tick_mark_count = 0;
    int32_t done = 0;
    int32_t left = song->tick_samples_left;
    float* cursor = out;
    while (done < count) {
        if (left <= 0) {
            if (song->tick_callback)
                song->tick_callback(song);
            mark_tick(state, done, *song);
            left = song->samples_per_tick;
            // A tempo that gives no samples would tick for ever: let it last
            // the rest of the run instead.
            if (left <= 0)
                left = count - done;
        }
        int32_t run = left > count - done ? count - done : left;
        mix_voices(song->play_state, cursor, run);
        done += run;
        left -= run;
        cursor += 2 * run;
    }
    song->tick_samples_left = left;
}

void float_to_pcm16(int16_t* destination, const float* source, int32_t count)
{
    if (!destination || !source || count <= 0)
        return;
    int32_t values = 2 * count;
    int32_t i = 0;
#if defined(__SSE2__)
    // Clipping before rounding gives the same integers as rounding first: both
    // ends of the range are whole numbers. The maximum takes its second operand
    // for a value that is not a number, which then ends at -32768 as below.
    // Conversion rounds in the current mode, as nearbyint does.
    const __m128 lowest = _mm_set1_ps(-32768.0f);
    const __m128 highest = _mm_set1_ps(32767.0f);
    for (; i + 8 <= values; i += 8) {
        __m128 first = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + i), lowest), highest);
        __m128 second = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + i + 4), lowest), highest);
        __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(first), _mm_cvtps_epi32(second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
#endif
    for (; i < values; ++i) {
        float rounded = std::nearbyint(source[i]);  // halves to even
        int16_t sample;
        if (rounded >= 32767.0f)
            sample = 32767;
        else if (rounded >= -32768.0f)
            sample = static_cast<int16_t>(rounded);
        else  // below the range, or not a number
            sample = -32768;
        destination[i] = sample;
    }
}
