#include "audio/output_ring.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/mixer.h"
#include "module/file_stream.h"
#include "platform/thread.h"
#include "platform/wave_out.h"
#include "player/channel.h"
#include "player/player.h"

OutputRing output_ring{};
std::atomic<int32_t> mixing_poll_microseconds{5000};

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

void set_up_play_start(Song* song)
{
    OutputRing& ring = output_ring;
    ring.block_samples = (mix_rate * 20 / 1000 + 3) & ~3;
    ring.ring_samples = (buffer_length_ms / 20) * ring.block_samples * 2;
    ring.block_count = ring.ring_samples / ring.block_samples;
    ramp_length = mix_rate * 128 / 44100;
    ramp_length_inverse = 1.0f / static_cast<float>(ramp_length);

    std::memset(static_cast<void*>(voices), 0, sizeof(voices));
    for (int i = 0; i < voice_count; ++i) {
        voices[i].index = i;
        voices[i].step_int = 1;
    }

    song->global_volume = song->initial_global_volume;
    song->next_order = -1;
    song->speed = song->default_speed;
    song->next_row = -1;
    song->row = 0;
    song->order = 0;
    song->tick_samples_left = 0;
    song->tick = 0;
    song->pattern_delay_ticks = 0;
    set_bpm(song, song->default_bpm);

    // The channel table has 32 records, whatever the module claims.
    int channel_count = song->channel_count < 0 ? 0 : song->channel_count;
    if (channel_count > channel_table_size)
        channel_count = channel_table_size;
    for (int i = 0; i < channel_count; ++i) {
        channels[i] = Channel{};
        channels[i].voice = &voices[i];
    }

    ring.playing_song = song;
}

}  // namespace

bool prepare_playback(Song* song)
{
    if (!song)
        return false;
    stop_playback(song);
    if (!file_callbacks_registered())
        return false;
    set_up_play_start(song);
    return allocate_buffers(output_ring);
}

bool start_playback(Song* song)
{
    OutputRing& ring = output_ring;
    if (!prepare_playback(song))
        return false;
    ring.wave_device = wave_open_device(mix_rate);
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

    int32_t done = 0;
    int32_t left = song->tick_samples_left;
    float* cursor = block;
    while (done < block_samples) {
        if (left <= 0) {
            if (song->tick_callback)
                song->tick_callback(song);
            left = song->samples_per_tick;
            // A tempo that gives no samples would tick for ever: let it last
            // the rest of the block instead.
            if (left <= 0)
                left = block_samples - done;
        }
        int32_t run = left > block_samples - done ? block_samples - done : left;
        mix_voices(cursor, run);
        done += run;
        left -= run;
        cursor += 2 * run;
    }
    song->tick_samples_left = left;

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
        thread_sleep_microseconds(static_cast<uint32_t>(mixing_poll_microseconds.load()));
    }
    ring.thread_finished = 1;
    return 0;
}

void float_to_pcm16(int16_t* destination, const float* source, int32_t count)
{
    if (!destination || !source || count <= 0)
        return;
    int32_t values = 2 * count;
    int32_t i = 0;
#if defined(__SSE2__)
    // Clipping before rounding gives the same integers as rounding first: both
    // ends of the range are whole numbers. The maximum takes its second operand
    // for a value that is not a number, which then ends at -32768 as below.
    // Conversion rounds in the current mode, as nearbyint does.
    const __m128 lowest = _mm_set1_ps(-32768.0f);
    const __m128 highest = _mm_set1_ps(32767.0f);
    for (; i + 8 <= values; i += 8) {
        __m128 first = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + i), lowest), highest);
        __m128 second = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + i + 4), lowest), highest);
        __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(first), _mm_cvtps_epi32(second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
#endif
    for (; i < values; ++i) {
        float rounded = std::nearbyint(source[i]);  // halves to even
        int16_t sample;
        if (rounded >= 32767.0f)
            sample = 32767;
        else if (rounded >= -32768.0f)
            sample = static_cast<int16_t>(rounded);
        else  // below the range, or not a number
            sample = -32768;
        destination[i] = sample;
    }
}
