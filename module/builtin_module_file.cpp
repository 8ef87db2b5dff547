// The show's module as a memory file. Kept apart from the memory file itself,
// so a program that loads other modules does not carry the show's.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "assets/assets.h"
#include "module/file_stream.h"

void* mem_open(const void*)
{
    size_t size = builtin_module_size;
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        size = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    return open_memory_file(builtin_module, static_cast<int32_t>(size));
}
