#pragma once
// One looping PCM buffer on an audio output and the count of bytes it has played.
// The format is fixed: 16-bit signed stereo, left sample first, native byte order.
// A null device is accepted everywhere and does nothing; nothing here throws.
#include <cstdint>

struct WaveDevice;

// Opens the default output at sample_rate Hz. Null when there is no output or it
// refuses the format; the caller then runs silent.
WaveDevice* wave_open_device(int32_t sample_rate);

// Starts playing buffer from its first byte and repeats it until wave_reset. The
// buffer stays owned by the caller and must outlive the playing; bytes is a
// multiple of 4. The caller may rewrite any part the device has already played.
void wave_play_looping(WaveDevice* device, const int16_t* buffer, uint32_t bytes);

// Bytes played since wave_play_looping, counting on across the passes of the
// buffer. 64 bits wide, so it never wraps while the process lives: the byte count
// modulo the buffer length is always the play position inside the buffer.
uint64_t wave_get_position(WaveDevice* device);

// Where the device says when it takes sound from the buffer: waits until it has
// taken some since the last wait (at once if it already has), or for at most
// timeout_microseconds, and returns true. False at once where the device cannot
// tell; its position then has to be polled.
bool wave_wait_for_play(WaveDevice* device, uint32_t timeout_microseconds);

// Stops playing and lets go of the buffer: once this returns, the device no
// longer reads it. The count starts again at 0.
void wave_reset(WaveDevice* device);

// Stops and closes the device; the handle is invalid afterwards.
void wave_close_device(WaveDevice* device);
