#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The shared corpus of real-world modules, or an empty path when this checkout has none.
std::filesystem::path shared_xm_dir();
std::filesystem::path source_dir();
std::filesystem::path binary_dir();
// A directory of the build tree for one test file's outputs, created if missing;
// private to this process and removed when it exits.
std::filesystem::path scratch_dir(const std::string& name);
// A whole file; empty when it cannot be read.
std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path);
std::string read_file_text(const std::filesystem::path& path);
