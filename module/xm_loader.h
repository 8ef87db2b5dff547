#pragma once
// XM loading. Every function returns its failure (null or false); nothing is thrown
// or logged.
#include "module/module.h"

struct ModuleStream;

// Opens a stream on source through the registered file callbacks and loads it.
// Returns a new Song, or null when the source cannot be opened or is refused.
Song* song_create(const void* source, SampleLoaderHook sample_loader_hook);
bool load_xm(Song* song, ModuleStream* stream);
// Waits until the mixing thread is between blocks, stops playback, releases
// everything the Song owns. False only for a null Song.
bool song_free(Song* song);

// Why the last song_create or load_xm on this process failed, in a few words for
// a person ("channel count 0 (1..32 supported)"); empty after a success.
const char* last_load_error();
