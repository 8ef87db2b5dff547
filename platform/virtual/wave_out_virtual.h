#pragma once
// Controls of the virtual wave device: its play position moves only when the
// caller advances it, so tests and offline tools decide what has been "played".
#include <cstdint>

#include "platform/wave_out.h"

// When false, wave_open_device fails as if the machine had no audio output.
void wave_virtual_set_available(bool available);
// Devices open right now (0 or 1 in normal use).
int32_t wave_virtual_open_count();

// Plays bytes (a multiple of 4) from the cursor of the looping buffer. When
// played is not null, the bytes played are copied there in order. Returns the
// bytes advanced: 0 when nothing is playing.
uint64_t wave_virtual_advance(WaveDevice* device, uint64_t bytes, uint8_t* played);

// Number of wave_get_position calls so far. A caller that has advanced the
// device and then sees this grow by two knows the mixing thread has polled the
// new position and finished the refill that poll started.
uint64_t wave_virtual_poll_count(WaveDevice* device);

// Waits until the poll count has grown by two since the call, so that whatever
// was advanced before it has been refilled. False when that has not happened
// within timeout_ms (nobody is polling), or for a null device.
bool wave_virtual_wait_for_refill(WaveDevice* device, uint32_t timeout_ms);
