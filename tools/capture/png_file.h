#pragma once
#include <cstdint>
#include <string>

// Writes 0x00RRGGBB pixels as an 8-bit RGB PNG, atomically (temporary file, then
// rename). False with a reason on failure.
bool write_png_file(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height,
                    std::string* reason);
