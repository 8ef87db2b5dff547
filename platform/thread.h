#pragma once
// Thread services the engine needs beyond the standard library.

// Raises the calling thread to the highest priority the system grants this
// process without special rights. A refusal is not an error: the thread keeps
// its priority and the result says whether anything changed.
bool raise_current_thread_priority();

// False where the platform runs everything on one thread (the browser): playback
// then starts no mixing thread, and the wave device drives the refill itself.
bool threads_available();
