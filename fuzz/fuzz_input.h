#pragma once
// What every fuzz target shares: the input served as a module through the real
// memory-file callbacks, and the input written to a file the stdio callbacks open.
#include <cstddef>
#include <cstdint>

struct FuzzImage {
    const uint8_t* data;
    size_t size;
};

// Registers mem_close, mem_read, mem_seek, mem_tell with an open that takes a
// FuzzImage* as its source.
void register_fuzz_image_callbacks();

// A path whose file holds exactly the given bytes (an anonymous in-memory file,
// rewritten on each call). Null when it cannot be made.
const char* write_fuzz_file(const uint8_t* data, size_t size);
