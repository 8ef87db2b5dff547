#pragma once
// The show's built-in data, embedded from the files under assets/data at build time.
// Each array is followed by one zero byte that is not counted in its size.
#include <cstddef>
#include <cstdint>

extern const uint8_t builtin_module[];  // an XM image
extern const size_t builtin_module_size;
