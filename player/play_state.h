#pragma once
// Everything that changes while one song plays, beside the position the Song
// record keeps: the channels, the voices they drive and the mixer's ramp. Each
// Song owns its own, so songs can play side by side; nothing here is shared.
#include <cstdint>

#include "module/module.h"
#include "player/channel.h"
#include "player/voice.h"

struct PlayState {
    Channel channels[channel_table_size];
    Voice voices[voice_count];
    int32_t ramp_length;          // samples a volume change is spread over
    float ramp_length_inverse;
};

// The output rates a song can be played at.
constexpr int32_t lowest_mix_rate = 8000;
constexpr int32_t highest_mix_rate = 192000;

// Sets the song, its channels and its voices to play start for output at
// mix_rate, allocating the song's PlayState the first time (the only
// allocation of playback; the song owns it). False for a null song, a rate
// outside lowest_mix_rate..highest_mix_rate, or when out of memory.
bool set_play_start(Song* song, int32_t mix_rate);
