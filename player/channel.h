#pragma once
// Per-channel playback state and what one tick changed for the voice update.
#include <cstdint>

#include "player/voice.h"

enum : uint8_t {
    UPDATE_FREQUENCY = 0x01,
    UPDATE_VOLUME = 0x02,
    UPDATE_PANNING = 0x04,
    UPDATE_NOTE_START = 0x08,
    UPDATE_REWIND = 0x20,
    UPDATE_CUT = 0x40,  // the note starts and falls silent at once (RULES_FT2 offsets)
    UPDATE_NOTE_CUT = 0x80,  // the volume went to 0 by a note cut (RULES_FT2 ramps it quickly)
};

// Effect numbers as cells store them: 0..9, then A = 10 up to Z = 35.
enum : uint8_t {
    EFFECT_ARPEGGIO = 0,
    EFFECT_PORTA_UP = 1,
    EFFECT_PORTA_DOWN = 2,
    EFFECT_TONE_PORTA = 3,
    EFFECT_VIBRATO = 4,
    EFFECT_TONE_PORTA_VOLUME_SLIDE = 5,
    EFFECT_VIBRATO_VOLUME_SLIDE = 6,
    EFFECT_TREMOLO = 7,
    EFFECT_SET_PANNING = 8,
    EFFECT_SAMPLE_OFFSET = 9,
    EFFECT_VOLUME_SLIDE = 10,          // A
    EFFECT_POSITION_JUMP = 11,         // B
    EFFECT_SET_VOLUME = 12,            // C
    EFFECT_PATTERN_BREAK = 13,         // D
    EFFECT_EXTENDED = 14,              // E, the subcommand in the high nibble
    EFFECT_SET_SPEED = 15,             // F
    EFFECT_SET_GLOBAL_VOLUME = 16,     // G
    EFFECT_GLOBAL_VOLUME_SLIDE = 17,   // H
    EFFECT_KEY_OFF = 20,               // K
    EFFECT_SET_ENVELOPE_POSITION = 21, // L
    EFFECT_PANNING_SLIDE = 25,         // P
    EFFECT_MULTI_RETRIG = 27,          // R
    EFFECT_TREMOR = 29,                // T
    EFFECT_EXTRA_FINE_PORTA = 33,      // X
};

struct EnvelopeState {
    int32_t position;     // ticks since the envelope started
    int32_t next_point;
    int32_t level;        // 16.16
    int32_t output;       // volume 0..64, panning 0..64 with 32 the centre
    int32_t increment;    // 16.16 per tick
    uint8_t finished;
};

struct Channel {
    uint8_t note;                 // 0..95
    uint8_t update_flags;         // UPDATE_* pending this tick
    Voice* voice;                 // voice n or its partner n + 32
    int32_t period;
    int32_t volume;               // 0..64
    int32_t panning;              // 0..255
    int32_t volume_delta;
    int32_t period_delta;
    EnvelopeState volume_env;
    EnvelopeState panning_env;
    int32_t fadeout_volume;       // 65536 = full
    int32_t auto_vibrato_position;
    int32_t auto_vibrato_sweep;
    uint8_t key_off;
    uint8_t instrument;           // 0-based
    uint8_t real_note;
    int32_t note_period;
    uint8_t previous_effect;
    int32_t sample_offset;        // units of 256 frames
    uint8_t porta_down_speed;
    uint8_t porta_up_speed;
    uint8_t extra_fine_down;
    uint8_t extra_fine_up;
    uint8_t volume_slide;
    uint8_t panning_slide;
    uint8_t retrig_volume_change;
    uint8_t retrig_interval;
    int32_t porta_target;
    uint8_t porta_speed;
    int8_t vibrato_position;      // -32..31
    uint8_t vibrato_speed;
    uint8_t vibrato_depth;
    int8_t tremolo_position;      // -32..31
    uint8_t tremolo_speed;
    uint8_t tremolo_depth;
    uint8_t tremor_counter;
    uint8_t tremor_on;
    uint8_t tremor_off;
    int32_t loop_row;
    int32_t loop_count;
    uint8_t waveforms;            // low nibble vibrato, high nibble tremolo
    uint8_t fine_volume_slide;
    uint8_t fine_porta_up;
    uint8_t fine_porta_down;
    uint8_t fine_volume_down;     // RULES_FT2: EB's own memory (EA keeps fine_volume_slide)
    uint8_t pending_instrument;   // RULES_FT2: 1-based number for the next note; 0 none
    int8_t porta_direction;       // RULES_FT2: tone portamento's sense, set at the note: +1
                                  // period rising, -1 falling, 0 none
    uint8_t retrig_counter;       // RULES_FT2: ticks of R counted across rows
    uint16_t fadeout_rate;        // RULES_FT2: the fade-out step of the instrument last triggered
    uint8_t panning_sustain_held; // RULES_FT2: the panning envelope stopped at its sustain
                                  // point while the note was held
    uint8_t tremor_muted;         // RULES_FT2: the tremor's last tick muted the channel and no
                                  // volume has been set since (volume keeps the unmuted value)
};

constexpr int channel_table_size = 32;

