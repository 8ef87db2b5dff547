#pragma once
// Playback: one looping PCM ring on the wave device, refilled block by block by
// the mixing thread. The three byte flags are the whole hand-over protocol
// between the thread that starts and stops playback and the mixing thread.
#include <atomic>
#include <cstdint>
#include <thread>

#include "module/module.h"

struct WaveDevice;

constexpr int32_t mix_rate = 44100;
constexpr int32_t buffer_length_ms = 1000;

struct OutputRing {
    WaveDevice* wave_device;        // null while closed
    int16_t* pcm_buffer;            // 2 x ring_samples, played by the device in a loop
    float* mix_buffer;              // 2 x ring_samples, 16-byte aligned inside mix_allocation
    void* mix_allocation;
    int32_t block_samples;
    int32_t ring_samples;
    int32_t block_count;
    int32_t write_block;            // next block to mix
    Song* playing_song;             // null when stopped
    std::thread thread;             // the mixing thread; not joinable when none runs
    std::atomic<uint8_t> stop_requested;     // written by start/stop, read by the thread
    std::atomic<uint8_t> block_being_mixed;  // written by the thread, read by stop and song_free
    std::atomic<uint8_t> thread_finished;    // written by the thread, read by stop; starts 1
};

extern OutputRing output_ring;

bool start_playback(Song* song);
bool stop_playback(Song* song);
void mix_block();
int mixing_thread();
void float_to_pcm16(int16_t* destination, const float* source, int32_t count);
