#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "tools/xm/xm_tool.h"

namespace {

// The whole file, or false with the reason. Opened without waiting, so that a
// FIFO nobody writes to is refused at once instead of blocking for ever.
bool read_module_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0)
        *reason = std::strerror(errno);
    else if (S_ISDIR(status.st_mode))
        *reason = std::strerror(EISDIR);
    else if (!S_ISREG(status.st_mode))
        *reason = "not a regular file (a module is read from a file, not a device or a pipe)";
    else if (status.st_size > std::numeric_limits<int32_t>::max())
        *reason = std::strerror(EFBIG);
    if (reason->empty()) {
        bytes->resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                *reason = got < 0 ? std::strerror(errno) : "the file shrank while it was read";
                break;
            }
            done += static_cast<size_t>(got);
        }
    }
    close(fd);
    return reason->empty();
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
    std::string reason_read;
    if (!read_module_file(path, &bytes, &reason_read)) {
        report_failure(path, reason_read);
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
