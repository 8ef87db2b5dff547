#include "platform/virtual/wave_out_virtual.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

// The buffer fields belong to the thread that starts, advances and resets the
// device; the mixing thread only reads the two counters.
struct WaveDevice {
    const uint8_t* buffer;
    uint32_t bytes;
    uint32_t cursor;                  // next byte to play inside buffer
    std::atomic<uint64_t> played;     // written by wave_virtual_advance, read by the poller
    std::atomic<uint64_t> polls;      // written by the poller, read by whoever waits on it
};

namespace {

std::atomic<bool> device_available{true};
std::atomic<int32_t> open_devices{0};

}  // namespace

void wave_virtual_set_available(bool available) { device_available = available; }

int32_t wave_virtual_open_count() { return open_devices; }

WaveDevice* wave_open_device(int32_t sample_rate)
{
    if (!device_available || sample_rate <= 0)
        return nullptr;
    WaveDevice* device = new (std::nothrow) WaveDevice{};
    if (device)
        ++open_devices;
    return device;
}

void wave_play_looping(WaveDevice* device, const int16_t* buffer, uint32_t bytes)
{
    if (!device)
        return;
    device->buffer = reinterpret_cast<const uint8_t*>(buffer);
    device->bytes = buffer ? bytes : 0;
    device->cursor = 0;
}

uint64_t wave_get_position(WaveDevice* device)
{
    if (!device)
        return 0;
    device->polls.fetch_add(1);
    return device->played.load();
}

// Played only as far as told, it cannot say when that will be.
bool wave_wait_for_play(WaveDevice*, uint32_t)
{
    return false;
}

void wave_reset(WaveDevice* device)
{
    if (!device)
        return;
    device->buffer = nullptr;
    device->bytes = 0;
    device->cursor = 0;
    device->played.store(0);
}

void wave_close_device(WaveDevice* device)
{
    if (!device)
        return;
    wave_reset(device);
    --open_devices;
    delete device;
}

uint64_t wave_virtual_advance(WaveDevice* device, uint64_t bytes, uint8_t* played)
{
    if (!device || !device->buffer || device->bytes == 0)
        return 0;
    bytes &= ~uint64_t{3};
    if (played) {
        uint64_t left = bytes;
        uint32_t cursor = device->cursor;
        while (left > 0) {
            uint64_t chunk = device->bytes - cursor;
            if (chunk > left)
                chunk = left;
            std::memcpy(played, device->buffer + cursor, chunk);
            played += chunk;
            left -= chunk;
            cursor = static_cast<uint32_t>((cursor + chunk) % device->bytes);
        }
    }
    device->cursor = static_cast<uint32_t>((device->cursor + bytes % device->bytes) % device->bytes);
    device->played.fetch_add(bytes);
    return bytes;
}

uint64_t wave_virtual_poll_count(WaveDevice* device)
{
    return device ? device->polls.load() : 0;
}

bool wave_virtual_wait_for_refill(WaveDevice* device, uint32_t timeout_ms)
{
    if (!device)
        return false;
    const uint64_t seen = device->polls.load();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    while (device->polls.load() < seen + 2) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Short naps for a poller that runs every few tens of microseconds (the
        // fuzzer, the soak run); longer ones once it is clearly a slower one.
        const bool slow_poller = now - start > std::chrono::milliseconds(1);
        std::this_thread::sleep_for(std::chrono::microseconds(slow_poller ? 200 : 20));
    }
    return true;
}
