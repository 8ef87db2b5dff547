#pragma once
// What a library handle holds, for the files of the C interface. Only
// library/ sees it; callers get the opaque KestruneXm.
#include <cstddef>
#include <cstdint>

#include "library/kestrune_xm.h"
#include "library/song_length.h"
#include "module/module.h"
#include "player/channel.h"
#include "player/play_state.h"
#include "player/voice.h"

struct HandleControl;

struct KestruneXm {
    Song* song;
    int32_t mix_rate;
    int32_t block_frames;
    float* block;           // block_frames stereo frames
    int32_t block_used;     // frames of the block already handed out
    int32_t block_order;    // the row playing as the block began
    int32_t block_row;
    int64_t song_frame;     // song time of the next frame handed out
    int64_t end_frame;      // song time where rendering stops; -1 never
    bool walked;            // first_pass holds the walk's findings
    bool end_set;           // end_frame was set by the caller, not the first pass
    SongLength first_pass;  // where each order is first reached, and one pass's length
    int32_t passes;         // as kestrune_xm_set_passes last asked; 1 from load
    bool started;           // rendered or moved since load: the rules are fixed
    HandleControl* control; // seeking, live controls, events and sound effects
};

// The library's own tick bookkeeping, kept with every saved state.
struct TickHookState {
    int64_t next_tick_frame;  // song time at which the next tick begins
    int32_t last_order;       // the row started last; -1 before any
    int32_t last_row;
};

// One playing song's state at a block boundary: everything playing changes.
// The channels the song uses, their voices (n and its partner n + 32) and every
// sample's finetune are kept beside it, in the arrays of HandleControl.
struct SongSnapshot {
    int64_t frame;
    Song song;
    TickHookState hook;
    bool settled;  // no voice in the middle of a volume ramp: see ramps_settled
};

// Fourteen states spaced 2 s apart cover the first 28 s; past that the spacing
// doubles, so a seek anywhere moves on through at most one spacing without
// sound while a handle, with the four slots below, keeps no more states than a
// module's own data is worth.
constexpr int32_t snapshot_capacity = 14;
// More slots: the state the block being handed out began with, one put aside
// while the ticks are walked again, and two states of the song entering the
// row that ended its first pass, to find where it repeats itself.
constexpr int32_t block_start_slot = snapshot_capacity;
constexpr int32_t scratch_slot = snapshot_capacity + 1;
constexpr int32_t repeat_slot = snapshot_capacity + 2;
constexpr int32_t repeat_slot_count = 2;
constexpr int32_t slot_count = snapshot_capacity + 2 + repeat_slot_count;
constexpr int32_t event_capacity = 256;
constexpr int32_t sound_voice_count = 8;

struct SoundSlot {
    int32_t serial;      // part of the id handed out; 0: never used
    uint8_t pending;     // a cell waits for the next tick
    uint8_t busy;        // pending or sounding
    uint8_t cut;         // silenced at once: ends when its ramp has
    int64_t started;     // order of starting, for giving way
    NoteCell cell;
};

// The sound effects' state at a block boundary: their channels' voices n and
// partners n + 32 are all they use.
struct SoundSnapshot {
    Song song;
    Channel channels[sound_voice_count];
    Voice voices[2 * sound_voice_count];
    SoundSlot slots[sound_voice_count];
    int32_t next_serial;
    bool active;
};

struct SampleOwner {
    const Sample* sample;
    int32_t instrument;
};

struct HandleControl {
    // Live mixing controls. Gains are 16.16 so that 1.0 is exact.
    // What the caller asked for, and what the voices play with: a change is
    // taken over once the frames already handed out have been played again.
    float channel_volume[channel_table_size];
    int32_t channel_gain[channel_table_size];
    uint8_t instrument_muted[256];
    int32_t active_gain[channel_table_size];
    uint8_t active_muted[256];
    bool gains_set;      // some channel gain or instrument mute is not the default
    bool gains_applied;  // voices carry scaled gains that need putting back
    bool instruments_muted;
    bool controls_used;  // a control was set once: keep each block's starting state
    bool state_read;     // channel state was asked for once: the same
    // Channel state as of the last frame handed out, worked out once per frame.
    KestruneXmChannelState heard[channel_table_size];
    int64_t heard_frame;
    uint64_t heard_serial;
    uint64_t mix_serial;  // counts the blocks mixed, re-mixed or thrown away
    float master_gain;
    double tempo_factor;            // in force
    double requested_tempo_factor;  // taken over as the gains are

    // The timeline: saved states along the play from the start, at the current
    // tempo factor, every snapshot_interval frames (a whole number of blocks).
    bool canonical;  // the song plays as from its start (no order jump since)
    int32_t snapshot_count;
    int64_t snapshot_interval;
    SongSnapshot* snapshots;     // slot_count
    int32_t kept_channels;       // channels kept per slot
    Channel* kept_channel_data;  // kept_channels per slot
    Voice* kept_voice_data;      // 2 x kept_channels per slot
    int8_t* kept_finetunes;      // sample_total per slot
    SoundSnapshot* block_start_sound;
    bool block_start_valid;
    // Where the play from the start repeats itself: from period_start on, the
    // state at any frame is the state period_frames earlier (voices that can no
    // longer be heard aside), so a seek past one period goes back by whole
    // periods. Looked for at each entry of the row that ended the first pass.
    int32_t repeat_order;  // -1: not looked for
    int32_t repeat_row;
    int32_t repeat_states; // kept in repeat_slot on, oldest first
    bool periodic;
    int64_t period_start;
    int64_t period_frames;
    uint32_t period_swaps;  // channels whose voices trade places after half of it

    int32_t sample_total;
    Sample** samples;           // every sample of the song, in instrument order
    int8_t* original_finetunes;
    uint8_t original_global_volume_slide;
    SampleOwner* owners;        // sorted by sample address
    int32_t owner_count;

    // Times under the tempo factor.
    int64_t pass_frames;      // -1 not found
    int64_t end_frame_base;   // the end kestrune_xm_set_passes found, at factor 1
    int64_t order_frames[256];
    int32_t order_rows[256];

    TickHookState hook;
    bool dry;                 // moving on without sound: no events, no sound effects
    int64_t record_from;      // events before this song time are not queued
    KestruneXmEvent events[event_capacity];
    int32_t event_first;
    int32_t event_count;
    uint64_t events_dropped;
    // A row looked for while moving on without sound.
    int32_t search_order;
    int32_t search_row;
    int64_t search_found;

    // Sound effects: channels and voices of their own, played by a song of one
    // pattern row whose cells the slots fill.
    PlayState* sound_state;
    Song sound_song;
    Pattern sound_pattern;
    NoteCell sound_cells[sound_voice_count];
    SoundSlot slots[sound_voice_count];
    int32_t next_serial;
    bool sounds_active;
};

// library/seek.cpp
bool attach_control(KestruneXm* xm);
void free_control(KestruneXm* xm);
void mix_handle_block(KestruneXm* xm);
void restart_timeline(KestruneXm* xm);
void note_order_jump(KestruneXm* xm);
void note_passes(KestruneXm* xm);
// Walks the first pass, once, when something first needs where it ends; then
// tells the controls (note_first_pass, note_passes).
void ensure_walked(KestruneXm* xm);
// Takes over where each order is first reached and the pass's length, after
// the first pass was walked again (under other rules).
void note_first_pass(KestruneXm* xm);
// Forgets where the song repeats itself, with the states kept on the timeline.
void forget_period(HandleControl* control);
int32_t scaled_tick_samples(const Song* song, double factor);
bool seek_to_frame(KestruneXm* xm, int64_t frame);
int64_t find_row_frame(KestruneXm* xm, int32_t order, int32_t row);
void remix_current_block(KestruneXm* xm);
void retime(KestruneXm* xm);
// Puts the song, for the length of fill(xm), in the state it had after the
// frames of the block handed out so far, then back as it was.
void with_handed_out_state(KestruneXm* xm, void (*fill)(KestruneXm* xm));

// library/kestrune_xm_control.cpp
void apply_gains(KestruneXm* xm);
void commit_controls(KestruneXm* xm);
void record_tick_events(KestruneXm* xm, int64_t frame, bool row_started);
void play_sound_tick(KestruneXm* xm, bool row_started);
void push_event(HandleControl* control, const KestruneXmEvent& event);
