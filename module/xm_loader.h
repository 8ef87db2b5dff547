#pragma once
// XM loading. Every function returns its failure (null or false); nothing is thrown
// or logged.
#include <cstddef>
#include <cstdint>

#include "module/module.h"

struct ModuleStream;

// Opens a stream on source through the registered file callbacks and loads it.
// Returns a new Song, or null when the source cannot be opened or is refused.
Song* song_create(const void* source, SampleLoaderHook sample_loader_hook);
// Loads from bytes the caller keeps; they are not needed once this returns.
// Needs no registered file callbacks. Null when refused.
Song* song_create_from_bytes(const uint8_t* data, size_t size);
bool load_xm(Song* song, ModuleStream* stream);
// Releases everything the Song owns, its play state included. A song that plays
// must be stopped first (stop_playback). False only for a null Song.
bool song_free(Song* song);

// What loading the song cut or clamped because the file lacked it or held it
// out of range, one text each ("pattern 12 ends early"); none for a whole,
// well-formed file. Texts live as long as the Song.
int32_t song_warning_count(const Song* song);
// Null outside 0..song_warning_count - 1.
const char* song_warning(const Song* song, int32_t index);

// Why the last song_create or load_xm on this thread failed, in a few words for
// a person ("channel count 0 (1..32 supported)"); empty after a success.
const char* last_load_error();
