/*
 * Serves a disk file through the five file callbacks, using a heap handle that pairs the FILE with
 * its size and a position of its own. Opening accepts just regular files whose size fits in 32
 * bits, and leaves the reason for a refusal in one static buffer. Reads and seeks keep the
 * handle's position in step with the FILE, so tell answers from the handle alone.
 */
#include "fuzz/file_callbacks_stdio.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "module/file_stream.h"

namespace {

struct StdioFile {
    std::FILE* file;
    int32_t size;
    int32_t position;
};

char open_error[128];

// The error code arrives by value, so an fclose that changes errno cannot alter the message.
void* fail_open(std::FILE* file, int error)
{
    if (file)
        std::fclose(file);
    std::snprintf(open_error, sizeof open_error, "%s", std::strerror(error));
    return nullptr;
}

}  // namespace

bool register_stdio_callbacks()
{
    set_file_callbacks(stdio_open, stdio_close, stdio_read, stdio_seek, stdio_tell);
    return file_callbacks_registered();
}

const char* stdio_open_error()
{
    return open_error;
}

void* stdio_open(const void* path)
{
    open_error[0] = 0;
    if (!path)
        return fail_open(nullptr, EINVAL);
    std::FILE* file = std::fopen(static_cast<const char*>(path), "rb");
    if (!file)
        return fail_open(nullptr, errno);
    struct stat status {};
    if (fstat(fileno(file), &status) != 0)
        return fail_open(file, errno);
    // On Linux, fopen with "rb" succeeds on a directory, so it has to be refused here.
    if (S_ISDIR(status.st_mode))
        return fail_open(file, EISDIR);
    if (!S_ISREG(status.st_mode))
        return fail_open(file, EINVAL);
    // Positions are 32-bit throughout the file layer.
    if (status.st_size > std::numeric_limits<int32_t>::max())
        return fail_open(file, EFBIG);
    // Zeroed memory starts position at 0, matching the newly opened FILE.
    auto* handle = static_cast<StdioFile*>(std::calloc(1, sizeof(StdioFile)));
    if (!handle)
        return fail_open(file, ENOMEM);
    handle->file = file;
    handle->size = static_cast<int32_t>(status.st_size);
    return handle;
}

void stdio_close(void* handle)
{
    auto* file = static_cast<StdioFile*>(handle);
    if (!file)
        return;
    std::fclose(file->file);
    std::free(file);
}

int32_t stdio_read(void* destination, int32_t count, void* handle)
{
    auto* file = static_cast<StdioFile*>(handle);
    if (!file || !destination || count <= 0)
        return 0;
    size_t got = std::fread(destination, 1, static_cast<size_t>(count), file->file);
    // Advances by what fread delivered: at 6 of 10, a count of 8 moves position to 10.
    file->position += static_cast<int32_t>(got);
    return static_cast<int32_t>(got);
}

void stdio_seek(void* handle, int32_t offset, uint8_t origin)
{
    auto* file = static_cast<StdioFile*>(handle);
    if (!file)
        return;
    int32_t target;
    // Position changes only once fseek has succeeded, so a failed seek leaves both as they were.
    if (find_seek_target(file->position, file->size, offset, origin, &target) &&
        std::fseek(file->file, target, SEEK_SET) == 0)
        file->position = target;
}

int32_t stdio_tell(void* handle)
{
    auto* file = static_cast<StdioFile*>(handle);
    return file ? file->position : 0;
}
