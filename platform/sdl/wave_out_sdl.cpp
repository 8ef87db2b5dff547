#include "platform/wave_out.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <new>

// buffer, bytes and cursor are changed only under the device lock, which SDL
// also holds while it runs the callback.
struct WaveDevice {
    SDL_AudioDeviceID id;
    const uint8_t* buffer;
    uint32_t bytes;
    uint32_t cursor;
    // Written by the callback, read by the poller. Both sides use read-modify-
    // write operations, so each poll also publishes the blocks mixed before it
    // to the callback that later plays them.
    std::atomic<uint64_t> played;
    // Posted by the callback each time it has taken sound, so the mixing thread
    // wakes when there is something to refill instead of polling in between.
    SDL_sem* took_sound;
};

namespace {

void SDLCALL play_from_loop(void* userdata, Uint8* stream, int length)
{
    WaveDevice* device = static_cast<WaveDevice*>(userdata);
    if (!device->buffer || device->bytes == 0 || length <= 0) {
        std::memset(stream, 0, length > 0 ? static_cast<size_t>(length) : 0);
        return;
    }
    uint32_t left = static_cast<uint32_t>(length);
    while (left > 0) {
        uint32_t chunk = device->bytes - device->cursor;
        if (chunk > left)
            chunk = left;
        std::memcpy(stream, device->buffer + device->cursor, chunk);
        stream += chunk;
        left -= chunk;
        device->cursor += chunk;
        if (device->cursor == device->bytes)
            device->cursor = 0;
    }
    device->played.fetch_add(static_cast<uint64_t>(length), std::memory_order_acq_rel);
    SDL_SemPost(device->took_sound);
}

}  // namespace

WaveDevice* wave_open_device(int32_t sample_rate)
{
    if (sample_rate <= 0 || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return nullptr;
    WaveDevice* device = new (std::nothrow) WaveDevice{};
    if (device)
        device->took_sound = SDL_CreateSemaphore(0);
    if (!device || !device->took_sound) {
        delete device;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 2048;
    wanted.callback = play_from_loop;
    wanted.userdata = device;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the hardware wants.
    device->id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device->id == 0) {
        SDL_DestroySemaphore(device->took_sound);
        delete device;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return device;
}

void wave_play_looping(WaveDevice* device, const int16_t* buffer, uint32_t bytes)
{
    if (!device)
        return;
    SDL_LockAudioDevice(device->id);
    device->buffer = reinterpret_cast<const uint8_t*>(buffer);
    device->bytes = buffer ? bytes & ~uint32_t{3} : 0;
    device->cursor = 0;
    device->played.store(0);
    SDL_UnlockAudioDevice(device->id);
    SDL_PauseAudioDevice(device->id, 0);
}

uint64_t wave_get_position(WaveDevice* device)
{
    if (!device)
        return 0;
    return device->played.fetch_add(0, std::memory_order_acq_rel);
}

bool wave_wait_for_play(WaveDevice* device, uint32_t timeout_microseconds)
{
    if (!device)
        return false;
    // Whole milliseconds, rounded up, so a short timeout still waits.
    SDL_SemWaitTimeout(device->took_sound, (timeout_microseconds + 999) / 1000);
    // Takes done in the meantime are all answered by one refill.
    while (SDL_SemTryWait(device->took_sound) == 0) {
    }
    return true;
}

void wave_reset(WaveDevice* device)
{
    if (!device)
        return;
    SDL_PauseAudioDevice(device->id, 1);
    SDL_LockAudioDevice(device->id);
    device->buffer = nullptr;
    device->bytes = 0;
    device->cursor = 0;
    device->played.store(0);
    SDL_UnlockAudioDevice(device->id);
}

void wave_close_device(WaveDevice* device)
{
    if (!device)
        return;
    SDL_CloseAudioDevice(device->id);
    SDL_DestroySemaphore(device->took_sound);
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
