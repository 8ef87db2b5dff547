#pragma once
// Where a song ends. A song never stops by itself: after its last order it goes
// on at the restart position, and jumps can send it anywhere. It is counted as
// over the first time playback would enter a row it has already played with the
// same pattern-loop state (the order, the row, and for every channel inside a
// pattern loop its loop row and count). The walk finds that point by running the
// real sequencer tick by tick without mixing, so every speed, tempo, pattern
// delay and jump counts exactly as it does when the song is heard.
#include <cstdint>

#include "module/module.h"

// A pass that has not ended after this much song time counts as endless: a module
// whose loops never line up again has no end the walk can find.
constexpr int64_t walk_limit_hours = 6;
constexpr int64_t walk_limit_seconds = walk_limit_hours * 60 * 60;
// The walk also stops after as many ticks as that song time holds at the fastest
// tempo a pattern can set (255, 432 samples a tick; this is a little less). Only a
// file whose header asks for a faster tempo reaches it first, and its ticks of a
// few samples each would otherwise keep the walk going for minutes.
// In samples at 44,100 Hz; other rates scale it.
constexpr int64_t walk_tick_samples_at_fastest = 400;
// What one walk may cost, whatever the file asks for: channel-ticks played (a
// tick of a 32-channel song counts 32) and rows entered inside pattern loops,
// each kept as a 64-bit key. A real song's pass is far inside both (an hour of
// 32 channels at speed 6 and tempo 125 is 5.8 million channel-ticks); a song
// that reaches either has no end the walk can find, as for six hours. The fuzz
// build, many times slower, sets a lower limit so that a walk to the limit stays
// inside the second its units are allowed.
#ifndef KESTRUNE_WALK_CHANNEL_TICK_LIMIT
#define KESTRUNE_WALK_CHANNEL_TICK_LIMIT (int64_t{1} << 24)
#endif
constexpr int64_t walk_channel_tick_limit = KESTRUNE_WALK_CHANNEL_TICK_LIMIT;
constexpr int64_t walk_looped_row_limit = int64_t{1} << 20;

// The sequencer state as the walk first entered an order, so a player can start
// there with the speed, tempo and global volume the song has reached by then.
struct OrderEntry {
    bool reached;
    int32_t row;           // the first row played of it (a jump may enter mid-pattern)
    int64_t start_sample;  // song time at that row's first tick, in samples at the song's rate
    int32_t speed;
    int32_t bpm;
    int32_t global_volume;
};

struct SongLength {
    bool found;              // false: the passes did not end within the limits
    int64_t samples;         // the passes, in samples at the song's rate; 0 when not found
    int64_t channel_ticks;   // what the walk cost, against walk_channel_tick_limit
    OrderEntry orders[256];  // by order index, from the first pass
    // The row whose second entry ended the first pass; -1 when it ended otherwise.
    int32_t repeat_order = -1;
    int32_t repeat_row = -1;
};

// Plays the song from play start at mix_rate until it has repeated `passes` times
// (1 = once through), limit_samples of song time have passed, or the walk has
// cost channel_tick_limit (at most walk_channel_tick_limit). Steps the song
// without mixing and leaves it played-through, with changes a later row made to
// its samples (finetune): the caller puts back what it needs. False when the
// song cannot be set to play start (a rate that cannot be played) or out of
// memory.
bool measure_song_length(Song* song, int32_t mix_rate, int32_t passes, int64_t limit_samples,
                         int64_t channel_tick_limit, SongLength* length);
