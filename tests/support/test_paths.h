#pragma once
#include <filesystem>
#include <string>

// The shared corpus of real-world modules, or an empty path when this checkout has none.
std::filesystem::path shared_xm_dir();
std::filesystem::path source_dir();
std::filesystem::path binary_dir();
