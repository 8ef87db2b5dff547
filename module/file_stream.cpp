#include "module/file_stream.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "assets/assets.h"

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
    file->length = data && length > 0 ? length : 0;
    file->position = 0;
    file->data = data;
    return file;
}

void* mem_open(const void*)
{
    size_t size = builtin_module_size;
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        size = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    return open_memory_file(builtin_module, static_cast<int32_t>(size));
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
    case 1: at = int64_t{position} + offset; break;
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

ModuleStream* stream_open(const void* source)
{
    if (!file_callbacks_registered())
        return nullptr;
    auto* stream = static_cast<ModuleStream*>(std::calloc(1, sizeof(ModuleStream)));
    if (!stream)
        return nullptr;
    stream->handle = file_callbacks.open(source);
    if (!stream->handle) {
        std::free(stream);
        return nullptr;
    }
    return stream;
}

void stream_close(ModuleStream* stream)
{
    if (!stream)
        return;
    if (file_callbacks.close)
        file_callbacks.close(stream->handle);
    std::free(stream);
}

int32_t stream_read(void* destination, int32_t count, ModuleStream* stream)
{
    if (!stream || !file_callbacks.read)
        return 0;
    return file_callbacks.read(destination, count, stream->handle);
}

void stream_seek(ModuleStream* stream, int32_t offset, uint8_t origin)
{
    if (stream && file_callbacks.seek)
        file_callbacks.seek(stream->handle, offset, origin);
}

int32_t stream_tell(ModuleStream* stream)
{
    if (!stream || !file_callbacks.tell)
        return 0;
    return file_callbacks.tell(stream->handle);
}
