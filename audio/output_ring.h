#pragma once
// Playback: one looping PCM ring on the wave device, refilled block by block by
// the mixing thread. The three byte flags are the whole hand-over protocol
// between the thread that starts and stops playback and the mixing thread.
#include <atomic>
#include <cstdint>

#include "module/module.h"

struct PlatformThread;
struct WaveDevice;

// The show plays its song at this rate.
constexpr int32_t show_mix_rate = 44100;
constexpr int32_t buffer_length_ms = 1000;

struct OutputRing {
    WaveDevice* wave_device;        // null while closed
    int16_t* pcm_buffer;            // 2 x ring_samples, played by the device in a loop
    float* mix_buffer;              // 2 x ring_samples, 16-byte aligned inside mix_allocation
    void* mix_allocation;
    int32_t block_samples;          // stereo samples per block (884)
    int32_t ring_samples;           // stereo samples in the ring (100 blocks)
    int32_t block_count;
    int32_t write_block;            // next block to mix
    Song* playing_song;             // null when stopped
    PlatformThread* thread;         // the mixing thread; null when none runs
    std::atomic<uint8_t> stop_requested;     // written by start/stop, read by the thread
    std::atomic<uint8_t> block_being_mixed;  // written by the thread, read by stop
    std::atomic<uint8_t> thread_finished{1}; // written by the thread, read by stop
};

extern OutputRing output_ring;

// How long the mixing thread sleeps between polls of a device that does not say
// when it takes sound (wave_wait_for_play): 5 ms. Only long runs on the virtual
// device, which plays as fast as it is told, shorten it.
extern std::atomic<int32_t> mixing_poll_microseconds;

// Stops whatever plays, then sets the song, the voices and the channels to play
// start and opens the device, pre-fills the whole ring, starts the device and
// the mixing thread. False for a null song, without registered file callbacks,
// when no device opens (the song stays prepared until stop_playback), or when the
// mixing thread cannot be started (then everything is stopped again).
bool start_playback(Song* song);
// Ends the mixing thread, stops and closes the device, frees the ring. Safe
// without a start and twice in a row. False only for a null song.
bool stop_playback(Song* song);
// The part of start_playback that needs no device: play start set-up and the two
// buffers. Rendering without a device calls this and then mix_block block after
// block on its own thread; stop_playback releases it. False as start_playback.
bool prepare_playback(Song* song);
// Mixes block write_block of playing_song into both buffers and moves on to the
// next block. Does nothing when nothing is prepared.
void mix_block();
// Mixes, in order, every block the device has finished playing since the last
// call; the block being played is never touched. The mixing thread calls it
// every 5 ms, or each time the device has taken sound where it says so; without
// threads the wave device calls it after each buffer it plays.
void refill_ring();
int mixing_thread();
