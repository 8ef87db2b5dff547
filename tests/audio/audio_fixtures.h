#pragma once
// Samples and voices for mixer and ring tests, laid out as the loader lays them
// out: length + 8 frames in one allocation of their own, zero slack behind the
// data and the guard frame at the loop end, so a read before the first frame or
// past the slack is caught by the address sanitizer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/mixer.h"
#include "module/module.h"

struct TestSample {
    std::unique_ptr<int16_t[]> frames;
    std::unique_ptr<int16_t[]> right_frames;  // a two-channel sample's right half
    Sample sample{};
};

// loop_mode 1 (none), 2 (forward) or 4 (ping-pong); without a loop the loop
// fields become 0 and the length, as the loader stores them.
inline std::unique_ptr<TestSample> make_sample(const std::vector<int16_t>& data, uint8_t loop_mode,
                                               uint32_t loop_start = 0, uint32_t loop_length = 0)
{
    auto made = std::make_unique<TestSample>();
    uint32_t length = static_cast<uint32_t>(data.size());
    made->frames = std::make_unique<int16_t[]>(length + 8);  // value-initialised: zero
    std::copy(data.begin(), data.end(), made->frames.get());
    Sample& s = made->sample;
    s.data = made->frames.get();
    s.length = length;
    s.loop_mode = loop_mode;
    s.bits = 16;
    if (loop_mode == 1) {
        s.loop_start = 0;
        s.loop_length = length;
    } else {
        s.loop_start = loop_start;
        s.loop_length = loop_length;
        uint32_t end = loop_start + loop_length;
        s.data[end] = loop_mode == 4 ? s.data[end - 1] : s.data[loop_start];
    }
    return made;
}

// An 8-bit sample as the loader keeps one: length + 8 bytes, zero slack, the
// guard frame at the loop end; frame k sounds as data[k] x 256.
inline std::unique_ptr<TestSample> make_eight_bit_sample(const std::vector<int8_t>& data,
                                                         uint8_t loop_mode,
                                                         uint32_t loop_start = 0,
                                                         uint32_t loop_length = 0)
{
    auto made = std::make_unique<TestSample>();
    const auto length = static_cast<uint32_t>(data.size());
    // As many int16 as hold length + 8 bytes, so the allocation ends where the
    // loader's does (within one byte).
    made->frames = std::make_unique<int16_t[]>((length + 9) / 2);
    auto* bytes = reinterpret_cast<int8_t*>(made->frames.get());
    std::copy(data.begin(), data.end(), bytes);
    Sample& s = made->sample;
    s.data = made->frames.get();
    s.length = length;
    s.loop_mode = loop_mode;
    s.bits = 8;
    s.loop_start = loop_mode == 1 ? 0 : loop_start;
    s.loop_length = loop_mode == 1 ? length : loop_length;
    if (loop_mode != 1) {
        const uint32_t end = loop_start + loop_length;
        bytes[end] = loop_mode == 4 ? bytes[end - 1] : bytes[loop_start];
    }
    return made;
}

// A two-channel sample: left in data, right (of the same length) in right_data,
// each laid out as make_sample lays out one channel.
inline std::unique_ptr<TestSample> make_two_channel_sample(const std::vector<int16_t>& left,
                                                           const std::vector<int16_t>& right,
                                                           uint8_t loop_mode,
                                                           uint32_t loop_start = 0,
                                                           uint32_t loop_length = 0)
{
    std::unique_ptr<TestSample> made = make_sample(left, loop_mode, loop_start, loop_length);
    std::unique_ptr<TestSample> right_half = make_sample(right, loop_mode, loop_start, loop_length);
    made->right_frames = std::move(right_half->frames);
    made->sample.right_data = made->right_frames.get();
    return made;
}

// The voices the mixer tests drive, as one playing song's at 44,100 Hz.
inline PlayState mixer_state{};
inline Voice* const voices = mixer_state.voices;

inline void clear_voices()
{
    std::memset(static_cast<void*>(voices), 0, sizeof mixer_state.voices);
    for (int i = 0; i < voice_count; ++i) {
        voices[i].index = i;
        voices[i].step_int = 1;
    }
    mixer_state.ramp_length = 128;
    mixer_state.ramp_length_inverse = 0.0078125f;
}

// A voice playing forward at the given 32.32 position and step. With steady set
// its ramp is over (levels at the volumes); otherwise it is a fresh note that
// ramps in from silence.
inline Voice& start_voice(int index, Sample* sample, int32_t left_volume, int32_t right_volume,
                          uint64_t position, uint64_t step, bool steady)
{
    Voice& v = voices[index];
    v.sample = sample;
    v.left_volume = left_volume;
    v.right_volume = right_volume;
    v.position_int = static_cast<int32_t>(position >> 32);
    v.position_frac = static_cast<uint32_t>(position);
    v.step_int = static_cast<int32_t>(step >> 32);
    v.step_frac = static_cast<uint32_t>(step);
    v.direction = 1;
    v.left_level = steady ? left_volume * 256 : 0;
    v.right_level = steady ? right_volume * 256 : 0;
    v.ramp_left_target = steady ? left_volume : 0;
    v.ramp_right_target = steady ? right_volume : 0;
    v.ramp_samples_left = 0;
    return v;
}

constexpr uint64_t FRAME = uint64_t{1} << 32;
