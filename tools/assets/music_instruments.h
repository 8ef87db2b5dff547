#pragma once
// The built-in module's instruments, each with one sample synthesised from
// plain arithmetic, so the same frames come out on every run.
#include <cstdint>
#include <vector>

#include "module/module.h"

struct SynthSample {
    std::vector<int16_t> frames;  // 16-bit scale; an 8-bit sample keeps multiples of 256
    bool sixteen_bit = false;
    uint32_t loop_start = 0;      // frames
    uint32_t loop_length = 0;     // frames; 0 = no loop
    uint8_t volume = 64;
    uint8_t panning = 128;
    int8_t relative_note = 0;
};

struct SynthInstrument {
    const char* name;
    SynthSample sample;
    std::vector<EnvelopePoint> volume_envelope;
    uint8_t volume_sustain = 0;
    uint8_t volume_flags = 0;  // bit 0 on, bit 1 sustain
    uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    uint16_t fadeout = 0;      // as stored
};

// Instrument numbers as the score writes them.
enum InstrumentNumber : uint8_t { BASS = 1, LEAD, PAD, PLUCK, BELL, KICK, SNARE, HIHAT };

// The eight instruments, in the order of their numbers.
std::vector<SynthInstrument> make_instruments();
