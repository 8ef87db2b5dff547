#pragma once
#include <cstdint>
#include <string>
#include <vector>

// SHA-256 of bytes as 64 lower-case hex digits; renders are pinned by it.
std::string sha256_hex(const std::vector<uint8_t>& bytes);
