#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "tools/xm/xm_tool.h"

namespace {

// The whole file, or false with the reason in error.
bool read_module_file(const std::string& path, std::vector<uint8_t>* bytes, int* error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = errno;
        return false;
    }
    struct stat status {};
    *error = 0;
    if (fstat(fileno(file), &status) != 0)
        *error = errno;
    else if (S_ISDIR(status.st_mode))
        *error = EISDIR;
    else if (!S_ISREG(status.st_mode))
        *error = EINVAL;
    else if (status.st_size > std::numeric_limits<int32_t>::max())
        *error = EFBIG;
    if (*error == 0) {
        bytes->resize(static_cast<size_t>(status.st_size));
        if (std::fread(bytes->data(), 1, bytes->size(), file) != bytes->size())
            *error = std::ferror(file) ? errno : EIO;
    }
    std::fclose(file);
    return *error == 0;
}

}  // namespace

int report_failure(const std::string& what, const std::string& reason)
{
    std::fprintf(stderr, "kestrune-xm: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

KestruneXm* load_module_or_report(const std::string& path, int32_t rules)
{
    std::vector<uint8_t> bytes;
    int error = 0;
    if (!read_module_file(path, &bytes, &error)) {
        report_failure(path, std::strerror(error));
        return nullptr;
    }
    char reason[KESTRUNE_XM_REASON_SIZE];
    KestruneXm* xm = kestrune_xm_load(bytes.data(), bytes.size(), tool_mix_rate, reason,
                                      sizeof reason);
    if (!xm) {
        report_failure(path, reason);
        return nullptr;
    }
    if (!kestrune_xm_set_rules(xm, rules)) {
        report_failure(path, "out of memory");
        kestrune_xm_free(xm);
        return nullptr;
    }
    return xm;
}

void format_duration(int64_t frames, char* text, int size)
{
    const int64_t milliseconds = (frames * 1000 + tool_mix_rate / 2) / tool_mix_rate;
    const long long seconds = milliseconds / 1000, millis = milliseconds % 1000;
    if (seconds >= 3600)
        std::snprintf(text, static_cast<size_t>(size), "%lld:%02lld:%02lld.%03lld", seconds / 3600,
                      seconds / 60 % 60, seconds % 60, millis);
    else
        std::snprintf(text, static_cast<size_t>(size), "%lld:%02lld.%03lld", seconds / 60,
                      seconds % 60, millis);
}
