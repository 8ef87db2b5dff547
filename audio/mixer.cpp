#include "audio/mixer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>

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

MixerPaths mixer_paths = {true, choose_mix_kernel()};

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

// Reads every frame straight from the buffer: the run's reach was checked.
struct DirectFrames {
    const int16_t* data;
    int32_t operator()(int32_t i) const { return data[i]; }
};

// Reads zero outside the buffer. Used for the rare run that would reach before
// the first frame (a reflection landing exactly on loop start 0 leaves the
// position one unit below it) or past the slack behind the last.
struct BoundedFrames {
    const int16_t* data;
    uint64_t readable;
    int32_t operator()(int32_t i) const
    {
        return i >= 0 && static_cast<uint64_t>(i) < readable ? data[i] : 0;
    }
};

template <class Frames>
double interpolate(const Frames& frames, uint64_t position)
{
    int32_t i = whole_part(position);
    double a = frames(i);
    double b = frames(i + 1);
    double t = static_cast<double>(static_cast<uint32_t>(position) >> 1) * weight_scale;
    return a + t * (b - a);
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

template <bool Backward>
uint64_t mix_run(const Sample* sample, bool inside, uint64_t position, uint64_t step, float* out,
                 int32_t n, bool ramp, float& left_gain, float& right_gain, float left_step,
                 float right_step, float odd_left_gain, float odd_right_gain)
{
    if (inside) {
        DirectFrames frames{sample->data};
        return ramp ? mix_ramp<Backward>(frames, position, step, out, n, left_gain, right_gain,
                                         left_step, right_step)
                    : mix_steady<Backward>(frames, position, step, out, n, left_gain, right_gain,
                                           odd_left_gain, odd_right_gain);
    }
    BoundedFrames frames{sample->data, sample->data ? uint64_t{sample->length} + slack_frames : 0};
    return ramp ? mix_ramp<Backward>(frames, position, step, out, n, left_gain, right_gain,
                                     left_step, right_step)
                : mix_steady<Backward>(frames, position, step, out, n, left_gain, right_gain,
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

bool kernel_runs(const Sample* sample, bool inside, int32_t n, bool ramp)
{
    // A ramp's gains come one after the other; two samples a step do not win
    // that back, so SSE2 leaves ramps to the plain loop.
    MixKernel kernel = mixer_paths.kernel;
    if (kernel == MixKernel::plain || (ramp && kernel == MixKernel::sse2))
        return false;
    return inside && n > 0 && sample->data;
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

void run_varying_kernel(const KernelRun& run, const float* gains, uint64_t readable_frames)
{
#if KESTRUNE_X86_KERNELS
    if (mixer_paths.kernel == MixKernel::avx512)
        mix_varying_avx512(run, gains, readable_frames);
    else if (mixer_paths.kernel == MixKernel::avx2)
        mix_varying_avx2(run, gains);
    else
        mix_varying_sse2(run, gains);
#else
    (void)run, (void)gains, (void)readable_frames;
#endif
}

// The ramp through a kernel: the gains are a running float32 sum, so they are
// worked out one after the other in a short table first, then mixed.
uint64_t mix_ramp_fast(const Sample* sample, uint64_t position, uint64_t step, bool backward,
                       float* out, int32_t n, float& left_gain, float& right_gain,
                       float left_step, float right_step)
{
    constexpr int32_t chunk = 64;
    float gains[2 * chunk];
    KernelRun run{sample->data, position & ~uint64_t{1}, step_lowest_bit_cleared(step, backward),
                  out, 0};
    float gl = left_gain;
    float gr = right_gain;
    for (int32_t done = 0; done < n; done += run.count) {
        run.count = n - done < chunk ? n - done : chunk;
        for (int32_t k = 0; k < run.count; ++k) {
            gains[2 * k] = gl;
            gains[2 * k + 1] = gr;
            gl += left_step;
            gr += right_step;
        }
        run.out = out + 2 * done;
        run_varying_kernel(run, gains, uint64_t{sample->length} + slack_frames);
        run.position += static_cast<uint64_t>(run.count) * run.advance;
    }
    left_gain = gl;
    right_gain = gr;
    return advance_by(position, step, backward, n);
}

// Pairs at the constant gains, an odd last sample at the level gains.
uint64_t mix_steady_fast(const Sample* sample, uint64_t position, uint64_t step, bool backward,
                         float* out, int32_t n, float left_gain, float right_gain,
                         float odd_left_gain, float odd_right_gain)
{
    KernelRun run{sample->data, position & ~uint64_t{1}, step_lowest_bit_cleared(step, backward),
                  out, n & ~1};
    run_steady_kernel(run, left_gain, right_gain, uint64_t{sample->length} + slack_frames);
    if (n & 1) {
        uint64_t last = run.position + static_cast<uint64_t>(n - 1) * run.advance;
        mix_one_sample(sample->data, last, out + 2 * (n - 1), odd_left_gain, odd_right_gain);
    }
    return advance_by(position, step, backward, n);
}

// Number of output samples until the position reaches the boundary, rounded up.
uint64_t samples_to_boundary(uint64_t distance, uint64_t step)
{
    uint64_t counted_step = step ? step : substitute_step;
    uint64_t divisor = counted_step >> 8;
    if (divisor == 0)  // a step below 256 units: count exactly instead
        return distance / counted_step + (distance % counted_step != 0);
    uint64_t dividend = distance >> 8;
    return dividend / divisor + (dividend % divisor != 0);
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
        const int64_t past = static_cast<int64_t>(position - end);
        const int64_t into = past < 0 ? past : static_cast<int64_t>(uint64_t(past) % pass);
        if (into < static_cast<int64_t>(length)) {
            position = end - 1 - static_cast<uint64_t>(into);
            voice.direction = 2;
        } else {
            position = end + static_cast<uint64_t>(into) - pass;
        }
    } else {
        const int64_t before = static_cast<int64_t>(start - position) - 1;
        const int64_t into = before < 0 ? before : static_cast<int64_t>(uint64_t(before) % pass);
        if (into < static_cast<int64_t>(length)) {
            position = start + static_cast<uint64_t>(into);
            voice.direction = 1;
        } else {
            position = start + pass - static_cast<uint64_t>(into) - 1;
        }
    }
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
        uint32_t whole = static_cast<uint32_t>(position >> 32) - loop_length;
        if (whole >= loop_end)  // still beyond: the rest of a whole number of loops
            whole = loop_start + (whole - loop_start) % loop_length;
        position = (uint64_t{whole} << 32) | static_cast<uint32_t>(position);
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
        uint64_t to_boundary = samples_to_boundary(distance, step);
        if (to_boundary <= static_cast<uint64_t>(remaining)) {
            boundary = true;
            return static_cast<int32_t>(to_boundary);
        }
    }
    return remaining;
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

void mix_voice(Voice& voice, float* out, int32_t count, int32_t ramp_length,
               float ramp_length_inverse)
{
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

        int32_t ramp_count;
        if (voice.ramp_samples_left != 0 && voice.left_volume == voice.ramp_left_target &&
            voice.right_volume == voice.ramp_right_target) {
            ramp_count = voice.ramp_samples_left;
        } else {
            voice.ramp_left_target = voice.left_volume;
            voice.ramp_right_target = voice.right_volume;
            ramp_count = 0;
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
        }

        bool ramp = ramp_count > 0;
        bool cut_by_ramp = false;
        if (ramp && ramp_count < n) {
            n = ramp_count;
            cut_by_ramp = true;
        }

        float level_left = static_cast<float>(voice.left_level) * level_scale * volume_scale;
        float level_right = static_cast<float>(voice.right_level) * level_scale * volume_scale;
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
            bool inside = run_stays_inside(sample, position, step, audible, backward);
            if (kernel_runs(sample, inside, audible, ramp))
                position = ramp ? mix_ramp_fast(sample, position, step, backward, audible_out,
                                                audible, left_gain, right_gain,
                                                voice.ramp_left_step, voice.ramp_right_step)
                                : mix_steady_fast(sample, position, step, backward, audible_out,
                                                  audible, left_gain, right_gain, level_left,
                                                  level_right);
            else if (backward)
                position = mix_run<true>(sample, inside, position, step, audible_out, audible,
                                         ramp, left_gain, right_gain, voice.ramp_left_step,
                                         voice.ramp_right_step, level_left, level_right);
            else
                position = mix_run<false>(sample, inside, position, step, audible_out, audible,
                                          ramp, left_gain, right_gain, voice.ramp_left_step,
                                          voice.ramp_right_step, level_left, level_right);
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
// sample only when the run ends before the ramp does, since a finished ramp
// sets its levels from the volumes.
void advance_voice(Voice& voice, int32_t count, int32_t ramp_length, float ramp_length_inverse)
{
    if (mixer_paths.skip_silent && settled_silent(voice)) {
        skip_silent_voice(voice, count);
        return;
    }
    int32_t remaining = count;
    const uint64_t step = make_fixed(voice.step_int, voice.step_frac);
    while (remaining > 0) {
        uint64_t position = make_fixed(voice.position_int, voice.position_frac);
        const bool backward = voice.direction != 1;

        bool boundary;
        int32_t n = samples_in_run(voice, position, step, backward, remaining, boundary);

        int32_t ramp_count;
        if (voice.ramp_samples_left != 0 && voice.left_volume == voice.ramp_left_target &&
            voice.right_volume == voice.ramp_right_target) {
            ramp_count = voice.ramp_samples_left;
        } else {
            voice.ramp_left_target = voice.left_volume;
            voice.ramp_right_target = voice.right_volume;
            ramp_count = 0;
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
        }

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
            } else {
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

}  // namespace

void mix_voices(PlayState* state, float* out, int32_t count)
{
    if (!state || !out || count <= 0)
        return;
    for (Voice* voice = state->voices; voice < state->voices + mixed_voice_count; ++voice) {
        if (voice->sample)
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
            const int32_t mark = state.tick_mark_count < tick_mark_capacity
                                     ? state.tick_mark_count++
                                     : tick_mark_capacity - 1;
            state.tick_marks[mark] = TickMark{done, song->order, song->row};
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
