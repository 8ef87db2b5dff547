#pragma once
// The tick sequencer and everything it calls. All of it acts on the song it is
// given and that song's PlayState (set_play_start), runs on the thread that
// mixes the song, allocates nothing and takes no locks.
#include <cstdint>

#include "module/module.h"
#include "player/channel.h"
#include "player/play_state.h"

// True when the song follows the tracker's rules instead of the show's.
inline bool ft2_rules(const Song* song) { return song->rules == RULES_FT2; }
// A channel instrument no module has (instruments count at most 128).
constexpr uint8_t no_instrument = 255;

// Sequencer
void set_bpm(Song* song, int32_t bpm);
void play_tick(Song* song);
void reset_channel(Channel* channel, const Sample* sample);

// Row step (tick 0) and the effects of the later ticks
void process_row(Song* song);
void process_tick_effects(Song* song);
// The tracker's rules slide in the direction the note set (porta_direction).
void tone_portamento_step(Channel* channel, uint8_t rules = RULES_SHOW);

// Multi-retrigger (R) on a tick: the show's on the later ticks the interval
// divides, the tracker's on every interval-th tick of R counted across rows,
// tick 0 included (process_row calls it there under those rules).
void apply_multi_retrigger(const Song* song, Channel* channel);

// Modulators and envelopes
void apply_vibrato(Channel* channel);
void apply_tremolo(Channel* channel);
void apply_tremor(Channel* channel);
void apply_auto_vibrato(Channel* channel, const Instrument* instrument);
void step_envelope(Channel* channel, EnvelopeState* state, uint8_t flags, uint8_t point_count,
                   const EnvelopePoint* points, uint8_t loop_end, uint8_t loop_start,
                   uint8_t sustain, uint8_t update_flag, uint8_t rules = RULES_SHOW);
void apply_volume_column(Channel* channel, uint8_t volume_column);
int32_t amiga_period(int32_t note, int32_t finetune);

// Voice update: turns the channel's pending changes into Voice parameters.
void update_voice(Channel* channel, Sample* sample, Song* song);
