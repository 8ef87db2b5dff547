#pragma once
// The records a loaded module lives in. The loader fills them once; the player
// reads them and keeps its playing position in the Song. Every record is
// allocated zero-filled, so a half-built Song has null pointers and is released
// by the same routine as a complete one.
#include <cstdint>

struct Song;
struct PlayState;
struct LoadWarnings;
using TickCallback = void (*)(Song* song);
// Supplies plain PCM for one sample instead of the stream: buffer, bytes wanted,
// bits per frame (8 or 16), instrument index, sample index (both from 0).
using SampleLoaderHook = void (*)(uint8_t* buffer, int32_t byte_count, int32_t bits,
                                  int32_t instrument_index, int32_t sample_index);

struct NoteCell {
    uint8_t note;           // 0 none, 1..96 C-0..B-7, 255 key off, others as stored
    uint8_t instrument;     // 0 none, 1..128
    uint8_t volume_column;
    uint8_t effect;
    uint8_t effect_param;
};
static_assert(sizeof(NoteCell) == 5);

struct Pattern {
    int32_t row_count;
    NoteCell* cells;  // row_count x channel_count, row-major; owned
    uint8_t blank = 0;  // every cell empty; marked by set_play_rules
};

struct EnvelopePoint {
    uint16_t position;  // ticks from the note start
    uint16_t value;     // volume 0..64, or panning 0..64 with 32 the centre
};

// Sample loop_mode values.
enum : uint8_t {
    LOOP_NONE = 1,
    LOOP_FORWARD = 2,
    LOOP_PING_PONG = 4,
};

struct Sample {
    char name[23];          // as stored: raw bytes, NUL-terminated
    int16_t* data;          // length + 8 frames of `bits` bits, zero slack; null when
                            // length is 0; owned. Read through frame_value: 8-bit frames
                            // are int8_t values, the high byte of the 16-bit frame.
    uint32_t length;        // frames
    uint32_t loop_start;    // frames; 0 without loop
    uint32_t loop_length;   // frames; equals length without loop
    uint8_t volume;         // 0..64
    int8_t finetune;
    int32_t panning;        // 0..255, 128 the centre
    uint8_t bits;           // 8 or 16: the frames as stored (Vorbis decodes to 16)
    uint8_t loop_mode;      // LOOP_NONE, LOOP_FORWARD or LOOP_PING_PONG
    int8_t relative_note;   // semitones
    int16_t* right_data;    // two-channel samples: the right half, laid out as data (which
                            // then holds the left); null for one channel; owned
};

// Frame i of a sample's frames (its data or right_data) as a 16-bit value.
inline int32_t frame_value(const Sample* sample, const int16_t* frames, int64_t i)
{
    return sample->bits == 8 ? reinterpret_cast<const int8_t*>(frames)[i] * 256 : frames[i];
}

// Sample slots of an instrument. The sample map addresses slots by byte; the
// trackers that save more than 16 samples in an instrument save at most 32.
constexpr int32_t instrument_sample_slots = 32;

struct Instrument {
    char name[23];                  // as stored: raw bytes, NUL-terminated
    int32_t sample_count;           // 0..instrument_sample_slots
    Sample* samples[instrument_sample_slots];  // below sample_count owned, the rest empty_sample
    uint8_t sample_map[96];         // slot per note 0..95; instrument_sample_slots and above
                                    // mean empty_sample
    EnvelopePoint volume_envelope[20];   // 12 loaded, the rest stay zero
    EnvelopePoint panning_envelope[20];
    uint8_t volume_point_count;
    uint8_t panning_point_count;
    uint8_t volume_sustain;
    uint8_t volume_loop_start;
    uint8_t volume_loop_end;
    uint8_t panning_sustain;
    uint8_t panning_loop_start;
    uint8_t panning_loop_end;
    uint8_t volume_flags;           // bit 0 on, bit 1 sustain, bit 2 loop
    uint8_t panning_flags;
    uint8_t vibrato_type;
    uint8_t vibrato_sweep;
    uint8_t vibrato_depth;
    uint8_t vibrato_rate;
    uint16_t fadeout;               // twice the stored value, 16-bit wrap
};

// The playback rules a song follows: the show's own, or those of the tracker
// most XM modules were written in. Each rule of the second set is a branch where
// the rule lives; RULES_SHOW leaves every branch on the show's side.
enum : uint8_t {
    RULES_SHOW = 0,
    RULES_FT2 = 1,
};

struct Song {
    Pattern* patterns;              // pattern_slots records; owned
    Instrument* instruments;        // instrument_count records; owned
    int32_t tick_samples_left;
    int32_t samples_per_tick;
    int16_t song_length;
    int16_t restart_position;
    int16_t channel_count;          // 1..32
    int32_t pattern_count;
    int32_t pattern_slots;
    int16_t instrument_count;
    int16_t song_flags;             // bit 0: linear frequency table
    int16_t default_speed;
    int16_t default_bpm;
    uint8_t orders[256];
    uint8_t initial_global_volume;
    int32_t global_volume;          // 0..64
    uint8_t global_volume_slide;
    int32_t tick;
    int32_t speed;
    int32_t bpm;
    int32_t row;
    int32_t order;
    int32_t pattern_delay_ticks;
    int32_t next_row;               // -1 none
    int32_t next_order;             // -1 none
    TickCallback tick_callback;     // null: play start installs play_tick
    SampleLoaderHook sample_loader_hook;
    int32_t mix_rate;               // output samples per second, set at play start
    PlayState* play_state;          // channels and voices; owned, null until play start
    char name[21];                  // as stored: raw bytes, NUL-terminated
    char tracker_name[21];
    LoadWarnings* load_warnings;    // what loading cut or clamped; null for none; owned
    uint8_t rules;                  // RULES_SHOW or RULES_FT2; set_play_rules
    uint8_t stopped;                // a rule ended the song (F00 under RULES_FT2)
    int32_t carried_row;            // RULES_FT2: the row the next pattern starts at
};

// Shared all-zero fallbacks; they live for the whole run and are never released.
extern Instrument empty_instrument;
extern Sample empty_sample;
