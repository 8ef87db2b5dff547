#pragma once
// Everything that changes while one song plays, beside the position the Song
// record keeps: the channels, the voices they drive and the mixer's ramp. Each
// Song owns its own, so songs can play side by side; nothing here is shared.
#include <cstdint>

#include "module/module.h"
#include "player/channel.h"
#include "player/voice.h"

// Where a tick began in the output of one mix_song call, and the row it played.
struct TickMark {
    int32_t offset;  // output sample of the call
    int32_t order;
    int32_t row;
};
constexpr int32_t tick_mark_capacity = 64;

struct PlayState {
    Channel channels[channel_table_size];
    Voice voices[voice_count];
    int32_t ramp_length;          // samples a volume change is spread over
    float ramp_length_inverse;
    // The ticks of the last mix_song call, so a caller can tell which row an
    // output sample belongs to. Past the capacity the last mark is overwritten.
    TickMark tick_marks[tick_mark_capacity];
    int32_t tick_mark_count;
};

// Notes a tick that began at output sample offset of the call, playing the
// song's present row; past the capacity the last mark is overwritten.
inline void mark_tick(PlayState& state, int32_t offset, const Song& song)
{
    const int32_t mark = state.tick_mark_count < tick_mark_capacity ? state.tick_mark_count++
                                                                    : tick_mark_capacity - 1;
    state.tick_marks[mark] = TickMark{offset, song.order, song.row};
}

// The output rates a song can be played at.
constexpr int32_t lowest_mix_rate = 8000;
constexpr int32_t highest_mix_rate = 192000;

// Sets the song, its channels and its voices to play start for output at
// mix_rate, allocating the song's PlayState the first time (the only
// allocation of playback; the song owns it). False for a null song, a rate
// outside lowest_mix_rate..highest_mix_rate, or when out of memory.
bool set_play_start(Song* song, int32_t mix_rate);

// Chooses the rules the song plays by (RULES_SHOW or RULES_FT2), before play
// start; marks the patterns whose cells are all empty, which one set of rules
// plays differently. False for a null song or an unknown rules value.
bool set_play_rules(Song* song, uint8_t rules);
