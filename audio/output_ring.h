#pragma once
// Playback: one looping PCM ring on the wave device, refilled block by block by
// the mixing thread.
#include <cstdint>

#include "module/module.h"

constexpr int32_t mix_rate = 44100;
constexpr int32_t buffer_length_ms = 1000;

bool start_playback(Song* song);
bool stop_playback(Song* song);
void mix_block();
int mixing_thread();
void float_to_pcm16(int16_t* destination, const float* source, int32_t count);
