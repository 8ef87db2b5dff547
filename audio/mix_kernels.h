#pragma once
// Loops for the mixer's audible runs, several samples at a time. Each sample
// gets exactly the plain loop's operations in the plain loop's order: the frame
// pair is interpolated, the value multiplied by each side's gain and added to
// the buffer value in double precision, and the sum stored as float32. Samples
// do not depend on each other once their positions are known, so the order in
// which they are worked through changes no result.
#include <cstdint>

// A run of one voice. The position has its lowest bit clear; sample k reads at
// position + k x advance (modulo 2^64), which is where the plain loop's clearing
// of the lowest bit before each step puts it. Every frame the run reads lies
// inside data.
struct KernelRun {
    const int16_t* data;
    uint64_t position;
    uint64_t advance;
    float* out;  // count interleaved left, right pairs
    int32_t count;
};

inline void mix_one_sample(const int16_t* data, uint64_t position, float* out, float left_gain,
                           float right_gain)
{
    int32_t i = static_cast<int32_t>(position >> 32);
#if UINTPTR_MAX > 0xFFFFFFFFu || defined(__wasm__)
    // The same value as below, each step of which is exact: see interpolate in mixer.cpp.
    const int64_t a = data[i];
    const int64_t t = static_cast<uint32_t>(position) >> 1;
    double value =
        static_cast<double>(a * (int64_t{1} << 31) + t * (data[i + 1] - a)) * (1.0 / 2147483648.0);
#else
    double a = data[i];
    double b = data[i + 1];
    double t = static_cast<double>(static_cast<uint32_t>(position) >> 1) * (1.0 / 2147483648.0);
    double value = a + t * (b - a);
#endif
    out[0] = static_cast<float>(out[0] + value * left_gain);
    out[1] = static_cast<float>(out[1] + value * right_gain);
}

// A ramp's gains through a run: sample k takes the float32 gains whose bits are
// the low (left) and high (right) halves of gains + k x step, modulo 2^64.
struct GainLanes {
    uint64_t gains;
    uint64_t step;
};

// A ramp's gains are a running float32 sum, the plain loop's: gain, gain +
// step, (gain + step) + step... While the sums stay within one binade the
// rounding adds the same constant to the float's bits every time, so a stretch
// of them is one integer step a sample, which vector lanes take side by side.
// Returns how many samples from left_gain and right_gain on lanes covers (both
// sides at once), at most wanted (at least 1), or 0 when the next sum must be
// formed as the plain loop forms it.
int64_t plan_gain_stretch(float left_gain, float right_gain, float left_step, float right_step,
                          int32_t wanted, GainLanes* lanes);

// A forward loop the run turns in, in the positions' 32.32 form: a position
// that reaches end goes back by whole loops. The run starts inside the loop,
// and the guard frame at the loop end repeats its first frame.
struct KernelLoop {
    uint64_t end;
    uint64_t length;
};

#if defined(__x86_64__) || defined(__i386__)
#define KESTRUNE_X86_KERNELS 1
// Constant gains for the whole run.
void mix_steady_sse2(const KernelRun& run, float left_gain, float right_gain);
void mix_steady_avx2(const KernelRun& run, float left_gain, float right_gain);
// The same over 8-bit frames read where they are (run.data is not used): the
// four bytes from each sample's frame on must lie inside frames.
void mix_steady_bytes_avx2(const int8_t* frames, const KernelRun& run, float left_gain,
                           float right_gain);
// readable_frames: how many frames from data on may be loaded (length + slack).
void mix_steady_avx512(const KernelRun& run, float left_gain, float right_gain,
                       uint64_t readable_frames);
// The same over 8-bit frames read where they are (run.data is not used); the
// run's step is below four frames.
void mix_steady_bytes_avx512(const int8_t* frames, const KernelRun& run, float left_gain,
                             float right_gain, uint64_t readable_frames);
// Gains per sample from one stretch of a ramp.
void mix_ramp_sse2(const KernelRun& run, GainLanes lanes);
void mix_ramp_avx2(const KernelRun& run, GainLanes lanes);
void mix_ramp_avx512(const KernelRun& run, GainLanes lanes, uint64_t readable_frames);
// The same over 8-bit frames read where they are, with the conditions of the
// steady loops over them.
void mix_ramp_bytes_avx2(const int8_t* frames, const KernelRun& run, GainLanes lanes);
void mix_ramp_bytes_avx512(const int8_t* frames, const KernelRun& run, GainLanes lanes,
                           uint64_t readable_frames);
void mix_looped_avx2(const KernelRun& run, float left_gain, float right_gain, KernelLoop loop);
void mix_looped_avx512(const KernelRun& run, float left_gain, float right_gain, KernelLoop loop,
                       uint64_t readable_frames);
bool processor_has_avx2();
bool processor_has_avx512();
#endif
