#include "support/test_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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

namespace {

std::filesystem::path process_scratch_root()
{
    return binary_dir() / "tests" / "scratch" / std::to_string(getpid());
}

void remove_process_scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(process_scratch_root(), ignored);
}

}  // namespace

// ctest runs the tests of one file side by side in separate processes; each
// process gets folders of its own, so no test reads a file another is writing.
std::filesystem::path scratch_dir(const std::string& name)
{
    static const bool cleanup_registered = std::atexit(remove_process_scratch) == 0;
    (void)cleanup_registered;
    std::filesystem::path dir = process_scratch_root() / name;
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
