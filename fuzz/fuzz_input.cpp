/*
 * Hands a fuzz input to the module layer either as a memory file behind callbacks or as a path to
 * one in-memory file that later calls overwrite.
 */
#include "fuzz/fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "module/file_stream.h"

namespace {

void* open_fuzz_image(const void* source)
{
    const auto* image = static_cast<const FuzzImage*>(source);
    size_t size = image->size;
    // A larger size would not survive the cast to int32_t below.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        size = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    return open_memory_file(image->data, static_cast<int32_t>(size));
}

int file_descriptor = -1;
char file_path[64];

}  // namespace

void register_fuzz_image_callbacks()
{
    set_file_callbacks(open_fuzz_image, mem_close, mem_read, mem_seek, mem_tell);
}

const char* write_fuzz_file(const uint8_t* data, size_t size)
{
    if (file_descriptor < 0) {
        file_descriptor = memfd_create("fuzz-input", 0);
        if (file_descriptor < 0)
            return nullptr;
        std::snprintf(file_path, sizeof file_path, "/proc/self/fd/%d", file_descriptor);
    }
    // Emptied first, or 4 bytes written over 10 would leave 6 old ones behind.
    if (ftruncate(file_descriptor, 0) != 0)
        return nullptr;
    size_t written = 0;
    // pwrite may take fewer bytes than asked, so each turn resumes after those already written.
    while (written < size) {
        ssize_t n = pwrite(file_descriptor, data + written, size - written,
                           static_cast<off_t>(written));
        if (n <= 0)
            return nullptr;
        written += static_cast<size_t>(n);
    }
    return file_path;
}
