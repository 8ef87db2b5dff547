/*
 * Routes stream calls to five callbacks, either the registered set or the memory file's own.
 * Opening yields a handle, which open_with pairs with a copy of the callbacks that serve it;
 * reads, seeks and tells go through that copy until stream_close releases both. The registered set
 * is global and must be in place before stream_open, while stream_open_bytes does not consult it.
 */
#include "module/file_stream.h"

#include <cstdlib>
#include <cstring>
#include <limits>


FileCallbacks file_callbacks{};

void set_file_callbacks(FileOpen open, FileClose close, FileRead read, FileSeek seek,
                        FileTell tell)
{
    if (open && close && read && seek && tell)
        file_callbacks = FileCallbacks{open, close, read, seek, tell};
    else
        file_callbacks = FileCallbacks{};
}

bool file_callbacks_registered()
{
    return file_callbacks.open && file_callbacks.close && file_callbacks.read &&
           file_callbacks.seek && file_callbacks.tell;
}

void* open_memory_file(const uint8_t* data, int32_t length)
{
    auto* file = static_cast<MemoryFile*>(std::calloc(1, sizeof(MemoryFile)));
    if (!file)
        return nullptr;
    // Null data counts as length 0, so mem_read finds nothing left and does not touch the pointer.
    file->length = data && length > 0 ? length : 0;
    file->position = 0;
    file->data = data;
    return file;
}

void mem_close(void* handle)
{
    std::free(handle);
}

int32_t mem_read(void* destination, int32_t count, void* handle)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (!file || !destination || count <= 0)
        return 0;
    // Not negative, since position stays within 0..length. With length 10 and position 8, a
    // request for 5 copies 2 bytes and leaves position at 10; the next read returns 0.
    int32_t left = file->length - file->position;
    if (count > left)
        count = left;
    if (count > 0)
        std::memcpy(destination, file->data + file->position, static_cast<size_t>(count));
    file->position += count;
    return count;
}

bool find_seek_target(int32_t position, int32_t length, int32_t offset, uint8_t origin,
                      int32_t* target)
{
    int64_t at;
    switch (origin) {
    case 0: at = offset; break;
    // Widening one operand makes the whole sum 64-bit; position 5 plus offset 2147483647 would
    // overflow int32_t before the clamp saw it.
    case 1: at = int64_t{position} + offset; break;
    // From the end, offsets are normally negative: length 100 with offset -30 lands on 70, and
    // -120 gives -20, held to 0.
    case 2: at = int64_t{length} + offset; break;
    default: return false;
    }
    *target = static_cast<int32_t>(at < 0 ? 0 : (at > length ? length : at));
    return true;
}

void mem_seek(void* handle, int32_t offset, uint8_t origin)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (!file)
        return;
    int32_t target;
    if (find_seek_target(file->position, file->length, offset, origin, &target))
        file->position = target;
}

int32_t mem_tell(void* handle)
{
    auto* file = static_cast<MemoryFile*>(handle);
    return file ? file->position : 0;
}

namespace {

ModuleStream* open_with(const FileCallbacks& callbacks, void* handle)
{
    if (!handle)
        return nullptr;
    auto* stream = static_cast<ModuleStream*>(std::calloc(1, sizeof(ModuleStream)));
    if (!stream) {
        // The handle already belongs to this function, so it is closed here; the caller gets only
        // null and could not release it.
        callbacks.close(handle);
        return nullptr;
    }
    stream->handle = handle;
    // A copy, so registering other callbacks later cannot send this handle to functions that did
    // not open it.
    stream->callbacks = callbacks;
    return stream;
}

}  // namespace

ModuleStream* stream_open(const void* source)
{
    if (!file_callbacks_registered())
        return nullptr;
    return open_with(file_callbacks, file_callbacks.open(source));
}

ModuleStream* stream_open_bytes(const uint8_t* data, int32_t length)
{
    // The memory file's own operations; open is never called on this stream.
    constexpr FileOpen never_opened = [](const void*) -> void* { return nullptr; };
    constexpr FileCallbacks memory_file{never_opened, mem_close, mem_read, mem_seek, mem_tell};
    return open_with(memory_file, open_memory_file(data, length));
}

void stream_close(ModuleStream* stream)
{
    if (!stream)
        return;
    if (stream->callbacks.close)
        stream->callbacks.close(stream->handle);
    std::free(stream);
}

int32_t stream_read(void* destination, int32_t count, ModuleStream* stream)
{
    if (!stream || !stream->callbacks.read)
        return 0;
    return stream->callbacks.read(destination, count, stream->handle);
}

void stream_seek(ModuleStream* stream, int32_t offset, uint8_t origin)
{
    if (stream && stream->callbacks.seek)
        stream->callbacks.seek(stream->handle, offset, origin);
}

int32_t stream_tell(ModuleStream* stream)
{
    if (!stream || !stream->callbacks.tell)
        return 0;
    return stream->callbacks.tell(stream->handle);
}
