#pragma once
// File callbacks over real files, for the stream fuzzer: the same five operations as the
// show's memory file, with a path (a NUL-terminated string) as the source. Like
// the memory file, the position never leaves 0..size and reads past the end are
// short.
#include <cstdint>

// Registers the five stdio callbacks with set_file_callbacks.
bool register_stdio_callbacks();

void* stdio_open(const void* path);  // null when the file cannot be opened
void stdio_close(void* handle);
int32_t stdio_read(void* destination, int32_t count, void* handle);
void stdio_seek(void* handle, int32_t offset, uint8_t origin);
int32_t stdio_tell(void* handle);

// Why the last stdio_open failed ("No such file or directory"); empty if it did not.
const char* stdio_open_error();
