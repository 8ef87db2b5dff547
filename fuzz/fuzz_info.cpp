// The input as a file given to `kestrune-xm info`: every fact and name it reads.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/xm/xm_tool.h"

namespace {

// Both report formats read the file their own way; each must be safe.
void run_every_info_path(const std::string& path)
{
    run_info(path, false);
    run_info(path, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The report itself is not checked, only that producing it is safe.
    int null_output = open("/dev/null", O_WRONLY);
    if (null_output >= 0) {
        dup2(null_output, STDOUT_FILENO);
        close(null_output);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = write_fuzz_file(data, size);
    if (path)
        run_every_info_path(path);
    return 0;
}
