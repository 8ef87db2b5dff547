#pragma once
// Thread services the engine needs beyond the standard library.

// Raises the calling thread to the highest priority the system grants this
// process without special rights. A refusal is not an error: the thread keeps
// its priority and the result says whether anything changed.
bool raise_current_thread_priority();
