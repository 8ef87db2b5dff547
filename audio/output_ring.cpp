#include "audio/output_ring.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/mixer.h"
#include "module/file_stream.h"
#include "platform/thread.h"
#include "platform/wave_out.h"
#include "player/play_state.h"

OutputRing output_ring{};
std::atomic<int32_t> mixing_poll_microseconds{5000};

namespace {

// A device that says when it takes sound still wakes the thread this often when
// it stops taking any, so a stop is seen however the device fares.
constexpr uint32_t longest_wait_for_play_microseconds = 50000;

}  // namespace

namespace {

void release_buffers(OutputRing& ring)
{
    std::free(ring.mix_allocation);
    ring.mix_allocation = nullptr;
    ring.mix_buffer = nullptr;
    std::free(ring.pcm_buffer);
    ring.pcm_buffer = nullptr;
}

bool allocate_buffers(OutputRing& ring)
{
    size_t samples = static_cast<size_t>(ring.ring_samples);
    ring.pcm_buffer = static_cast<int16_t*>(std::calloc(samples * 2, sizeof(int16_t)));
    ring.mix_allocation = std::calloc(samples * 8 + 256, 1);
    if (!ring.pcm_buffer || !ring.mix_allocation) {
        release_buffers(ring);
        return false;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(ring.mix_allocation);
    ring.mix_buffer = reinterpret_cast<float*>((address + 15) & ~uintptr_t{15});
    return true;
}

bool set_up_play_start(Song* song)
{
    OutputRing& ring = output_ring;
    ring.block_samples = (show_mix_rate * 20 / 1000 + 3) & ~3;
    ring.ring_samples = (buffer_length_ms / 20) * ring.block_samples * 2;
    ring.block_count = ring.ring_samples / ring.block_samples;
    if (!set_play_start(song, show_mix_rate))
        return false;
    ring.playing_song = song;
    return true;
}

}  // namespace

bool prepare_playback(Song* song)
{
    if (!song)
        return false;
    stop_playback(song);
    if (!file_callbacks_registered())
        return false;
    return set_up_play_start(song) && allocate_buffers(output_ring);
}

bool start_playback(Song* song)
{
    OutputRing& ring = output_ring;
    if (!prepare_playback(song))
        return false;
    ring.wave_device = wave_open_device(show_mix_rate);
    if (!ring.wave_device) {
        // Silent from here on; the set-up stays until stop_playback.
        release_buffers(ring);
        return false;
    }
    for (int32_t b = 0; b < ring.block_count; ++b)
        mix_block();
    wave_play_looping(ring.wave_device, ring.pcm_buffer,
                      static_cast<uint32_t>(ring.ring_samples) * 4);
    ring.stop_requested = 0;
    // Where the platform has no threads, the wave device calls refill_ring
    // itself each time it has taken sound from the ring.
    if (!threads_available())
        return true;
    // Without the thread nothing refills the ring and the device would repeat its
    // first two seconds for ever: such a start ends silent, like one without a device.
    ring.thread = thread_start_raised(mixing_thread);
    if (!ring.thread) {
        stop_playback(song);
        return false;
    }
    return true;
}

bool stop_playback(Song* song)
{
    OutputRing& ring = output_ring;
    if (!song)
        return false;
    ring.stop_requested = 1;
    while (ring.block_being_mixed)
        thread_yield();
    // Joining also covers a thread that has not yet begun its loop.
    if (ring.thread) {
        thread_join(ring.thread);
        ring.thread = nullptr;
    }
    if (ring.wave_device)
        wave_reset(ring.wave_device);
    release_buffers(ring);
    ring.playing_song = nullptr;
    if (ring.wave_device) {
        wave_close_device(ring.wave_device);
        ring.wave_device = nullptr;
    }
    ring.write_block = 0;
    return true;
}

void mix_block()
{
    OutputRing& ring = output_ring;
    Song* song = ring.playing_song;
    if (!song || !ring.mix_buffer || !ring.pcm_buffer)
        return;
    int32_t block_samples = ring.block_samples;
    int32_t first = ring.write_block * block_samples;
    float* block = ring.mix_buffer + 2 * first;
    std::memset(block, 0, sizeof(float) * 2 * static_cast<size_t>(block_samples));

    mix_song(song, block, block_samples);

    float_to_pcm16(ring.pcm_buffer + 2 * first, block, block_samples);
    if (++ring.write_block >= ring.block_count)
        ring.write_block = 0;
}

void refill_ring()
{
    OutputRing& ring = output_ring;
    if (!ring.wave_device || ring.ring_samples <= 0 || ring.block_samples <= 0)
        return;
    // The device's count is 64 bits wide, so the position inside the ring
    // moves on smoothly however long the show runs.
    uint64_t bytes = wave_get_position(ring.wave_device);
    uint64_t ring_samples = static_cast<uint64_t>(ring.ring_samples);
    int32_t playing = static_cast<int32_t>((bytes / 4) % ring_samples / ring.block_samples);
    while (ring.write_block != playing) {
        ring.block_being_mixed = 1;
        mix_block();
        ring.block_being_mixed = 0;
    }
}

int mixing_thread()
{
    OutputRing& ring = output_ring;
    ring.thread_finished = 0;
    while (!ring.stop_requested) {
        refill_ring();
        // Polling every few milliseconds costs a wake-up each time; where the
        // device says when it has taken sound, the thread wakes only then, which
        // is when finished blocks can first be seen.
        if (!wave_wait_for_play(ring.wave_device, longest_wait_for_play_microseconds))
            thread_sleep_microseconds(static_cast<uint32_t>(mixing_poll_microseconds.load()));
    }
    ring.thread_finished = 1;
    return 0;
}
