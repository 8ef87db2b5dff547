#pragma once
// The voice mixer: voices 0..63 of a song's voice table are interpolated, ramped
// and added into an interleaved float32 stereo buffer at 16-bit sample scale.
#include <cstdint>

#include "module/module.h"
#include "player/play_state.h"




// The loops mix_voices runs. Every choice writes the same bytes; the plain loops
// are the reference and the fallback.
enum class MixKernel : uint8_t {
    plain,
    sse2,  // two samples a step
    avx2,    // four samples a step
    avx512,  // eight samples a step
};
struct MixerPaths {
    bool skip_silent;  // a run at gain 0 only moves the position on
    MixKernel kernel;  // for audible runs whose frames all lie inside the sample
};
// Chosen before main from what the processor offers, or a slower loop named by
// the environment variable KESTRUNE_MIX_KERNEL (plain, sse2, avx2, avx512) for
// measuring; tests switch it to hold the paths against each other. Changed only
// while nothing mixes.
extern MixerPaths mixer_paths;
// The fastest kernel this build and processor run.
MixKernel choose_mix_kernel();

// Adds voices 0..63 of state into count stereo pairs from out on. count <= 0
// or a null state does nothing.
// A two-channel sample plays its data on the left side and its right_data on
// the right, each with that side's gain.
// Reads a Sample's data only within its length + 8 frames (the loader's zero
// slack); a run that would reach outside them, before frame 0 after a ping-pong
// turn at loop start 0 or past the end of a damaged loop, reads zeros there.
void mix_voices(PlayState* state, float* out, int32_t count);
// Moves voices 0..63 of state on by count samples exactly as mix_voices would,
// without mixing them: positions, loop turns, ramps and levels end the same.
void advance_voices(PlayState* state, int32_t count);
// The same for the voices of the first channels only, c and its partner c + 32
// for each c below channels: a song with few channels drives no others.
void advance_channel_voices(PlayState* state, int32_t count, int32_t channels);
// advance_channel_voices by run samples, the first of a stretch of count, but
// for the voices that end the same moved on by count samples in one call as in
// calls that add up to it, cut at split (the first run's end) and anywhere from
// next_cut on: a ramp under way or about to start ends by split, or within the
// count and before next_cut on a looped voice, and the step is short enough
// that count samples meet every boundary a shorter call would. Those are left
// as they are, and returned; *moved tells the voices moved. Bit v stands for
// voice v (c or its partner c + 32).
uint64_t advance_voices_but_alike(PlayState* state, int32_t run, int32_t count, int32_t split,
                                  int32_t next_cut, int32_t channels, uint64_t* moved);
// advance_voices for the voices whose bits are set in chosen only.
void advance_chosen_voices(PlayState* state, int32_t count, uint64_t chosen);
// Mixes count stereo pairs of the song into out (added to what is there),
// calling its tick callback whenever the samples of the current tick are used
// up, and marks where each tick began in the song's tick_marks. The song must be
// at play start or later (set_play_start).
void mix_song(Song* song, float* out, int32_t count);
// Rounds count stereo samples to 16 bits, halves to even, clipping at the ends.
void float_to_pcm16(int16_t* destination, const float* source, int32_t count);
