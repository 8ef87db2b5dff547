#pragma once
// Thread services the engine needs beyond the standard library: one worker
// thread at raised priority, waiting for it, and the short waits of its loop.
// Nothing here throws.
#include <cstdint>

struct PlatformThread;

// Runs procedure on a new thread raised to the highest priority the system
// grants this process. Null when no thread can be started.
PlatformThread* thread_start_raised(int (*procedure)());
// Waits until the thread's procedure has returned and frees the handle. Null
// does nothing.
void thread_join(PlatformThread* thread);

void thread_sleep_microseconds(uint32_t microseconds);
// Lets another thread run before the caller goes on.
void thread_yield();

// Raises the calling thread to the highest priority the system grants this
// process without special rights. A refusal is not an error: the thread keeps
// its priority and the result says whether anything changed.
bool raise_current_thread_priority();

// False where the platform runs everything on one thread (the browser): playback
// then starts no mixing thread, and the wave device drives the refill itself.
bool threads_available();
