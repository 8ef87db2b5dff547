#include "support/test_paths.h"

#include <fstream>
#include <iterator>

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

std::filesystem::path scratch_dir(const std::string& name)
{
    std::filesystem::path dir = binary_dir() / "tests" / name;
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
