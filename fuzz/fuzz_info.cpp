// The input as a file given to `kestrune-xm info`: every fact and name it reads.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/xm/xm_tool.h"

namespace {

// Both report formats read the file their own way, and the pass length follows
// either set of playback rules; each must be safe. One of the four per input,
// chosen by its length: the song-length walk they share takes seconds under the
// sanitizers, and running it more than once would divide the search.
void run_an_info_path(const std::string& path, size_t size)
{
    const int32_t rules = size / 2 % 2 == 1 ? KESTRUNE_XM_RULES_FT2 : KESTRUNE_XM_RULES_SHOW;
    run_info(path, size % 2 == 1, rules);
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
        run_an_info_path(path, size);
    return 0;
}
