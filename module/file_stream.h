#pragma once
// The file layer the loader reads through. Five callbacks are registered once for
// the process; a ModuleStream owns one handle opened through them. Handles are
// opaque to this layer. Every stream operation given a null stream does nothing
// and returns 0 where it returns a value.
#include <cstdint>

using FileOpen = void* (*)(const void* source);  // null when source cannot be opened
using FileClose = void (*)(void* handle);
using FileRead = int32_t (*)(void* destination, int32_t count, void* handle);  // bytes copied
// origin 0 from the start, 1 from the current position, 2 from the end
using FileSeek = void (*)(void* handle, int32_t offset, uint8_t origin);
using FileTell = int32_t (*)(void* handle);  // position in bytes

// Where a seek from `position` in a file of `length` bytes lands, held inside
// 0..length; false for an unknown origin. Worked in 64 bits so no offset wraps.
bool find_seek_target(int32_t position, int32_t length, int32_t offset, uint8_t origin,
                      int32_t* target);

// Either all five members are set or all five are null.
struct FileCallbacks {
    FileOpen open;
    FileClose close;
    FileRead read;
    FileSeek seek;
    FileTell tell;
};

extern FileCallbacks file_callbacks;

// Stores all five, or clears the registration when any of them is null.
void set_file_callbacks(FileOpen open, FileClose close, FileRead read, FileSeek seek,
                        FileTell tell);
bool file_callbacks_registered();

// A read-only view of bytes the memory file does not own. position stays within
// 0..length whatever the caller asks for.
struct MemoryFile {
    int32_t length;
    int32_t position;
    const uint8_t* data;
};

// A MemoryFile over any bytes, as a handle for the mem_* callbacks; null when the
// record cannot be allocated. A negative length serves nothing.
void* open_memory_file(const uint8_t* data, int32_t length);

// The callbacks the show registers. mem_open ignores its source and always serves
// builtin_module.
void* mem_open(const void* source);
void mem_close(void* handle);
int32_t mem_read(void* destination, int32_t count, void* handle);
void mem_seek(void* handle, int32_t offset, uint8_t origin);
int32_t mem_tell(void* handle);

struct ModuleStream {
    void* handle;             // from callbacks.open; closed with the stream
    FileCallbacks callbacks;  // as registered when the stream was opened
};

// Null when no callbacks are registered, the source cannot be opened or the
// record cannot be allocated.
ModuleStream* stream_open(const void* source);
// A stream over bytes the caller keeps alive while it is open, served by the
// memory file whatever is registered. Null when the records cannot be allocated.
ModuleStream* stream_open_bytes(const uint8_t* data, int32_t length);
void stream_close(ModuleStream* stream);
int32_t stream_read(void* destination, int32_t count, ModuleStream* stream);
void stream_seek(ModuleStream* stream, int32_t offset, uint8_t origin);
int32_t stream_tell(ModuleStream* stream);
