#include "support/test_paths.h"

std::filesystem::path shared_xm_dir()
{
    std::filesystem::path dir = KESTRUNE_SHARED_XM_DIR;
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error))
        return {};
    return dir;
}

std::filesystem::path source_dir() { return KESTRUNE_SOURCE_DIR; }
std::filesystem::path binary_dir() { return KESTRUNE_BINARY_DIR; }
