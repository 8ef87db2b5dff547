// The wave seam on WinMM: one header looping over the caller's buffer on the
// default output, and the device's 32-bit byte position widened to 64 bits.
#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>

#include "platform/wave_out.h"
#include "platform/wide_byte_count.h"

struct WaveDevice {
    HWAVEOUT handle;
    WAVEHDR header;
    bool header_prepared;
    WideByteCount played;  // read and written by the one thread that polls
};

WaveDevice* wave_open_device(int32_t sample_rate)
{
    if (sample_rate <= 0)
        return nullptr;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = static_cast<DWORD>(sample_rate);
    format.nAvgBytesPerSec = static_cast<DWORD>(sample_rate) * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    // calloc, not new: the show then links none of the C++ exception support.
    WaveDevice* device = static_cast<WaveDevice*>(std::calloc(1, sizeof(WaveDevice)));
    if (!device)
        return nullptr;
    if (waveOutOpen(&device->handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) !=
        MMSYSERR_NOERROR) {
        std::free(device);
        return nullptr;
    }
    return device;
}

void wave_play_looping(WaveDevice* device, const int16_t* buffer, uint32_t bytes)
{
    if (!device || !buffer || bytes < 4)
        return;
    device->header = WAVEHDR{};
    device->header.lpData = reinterpret_cast<LPSTR>(const_cast<int16_t*>(buffer));
    device->header.dwBufferLength = bytes & ~uint32_t{3};
    device->header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    device->header.dwLoops = 0xFFFFFFFF;  // the largest count: for as long as the show runs
    device->played = WideByteCount{};
    waveOutPrepareHeader(device->handle, &device->header, sizeof(WAVEHDR));
    device->header_prepared = true;
    waveOutWrite(device->handle, &device->header, sizeof(WAVEHDR));
}

uint64_t wave_get_position(WaveDevice* device)
{
    if (!device)
        return 0;
    MMTIME time{};
    time.wType = TIME_BYTES;
    // A failed reading leaves the count where it was.
    if (waveOutGetPosition(device->handle, &time, sizeof(MMTIME)) != MMSYSERR_NOERROR)
        return device->played.bytes;
    uint32_t reading = 0;
    if (time.wType == TIME_BYTES)
        reading = time.u.cb;
    else if (time.wType == TIME_SAMPLES)  // a driver may answer in another unit
        reading = time.u.sample * 4;
    else
        return device->played.bytes;
    return widen_byte_count(&device->played, reading);
}

// The looping buffer plays on without telling anyone: its position is polled.
bool wave_wait_for_play(WaveDevice*, uint32_t)
{
    return false;
}

void wave_reset(WaveDevice* device)
{
    if (!device)
        return;
    waveOutReset(device->handle);
    if (device->header_prepared) {
        waveOutUnprepareHeader(device->handle, &device->header, sizeof(WAVEHDR));
        device->header_prepared = false;
    }
    device->played = WideByteCount{};
}

void wave_close_device(WaveDevice* device)
{
    if (!device)
        return;
    wave_reset(device);
    waveOutClose(device->handle);
    std::free(device);
}
