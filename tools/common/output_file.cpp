/*
 * An OutputFile is filled in only once its temporary file is fully open, and commit_output_file or
 * discard_output_file then ends its use. Both leave no open file and no temporary path behind, so
 * a further discard does nothing.
 */
#include "tools/common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

// "out/show.wav" gives "out/.show.wav.XXXXXX". Staying in the same directory matters because
// rename cannot cross file systems.
std::vector<char> temporary_name_beside(const std::string& final_path)
{
    const std::filesystem::path target(final_path);
    // Appended piece by piece: GCC 12 warns falsely about "." + string at -O3.
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    const std::string pattern = (target.parent_path() / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return name;
}

bool open_output_file(OutputFile* out, const std::string& final_path)
{
    std::vector<char> name = temporary_name_beside(final_path);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    // mkstemp makes the file private; give it the permissions a new file gets.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives the
    // file mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        // close and remove may change errno, which the caller reads for the reason.
        int error = errno;
        close(fd);
        std::remove(name.data());
        errno = error;
        return false;
    }
    out->final_path = final_path;
    out->temp_path = name.data();
    out->file = file;
    return true;
}

bool commit_output_file(OutputFile* out)
{
    if (!out->file)
        return false;
    bool ok = std::fflush(out->file) == 0;
    int error = errno;
    // fclose stands first in the condition so that the file is closed even when the flush failed.
    ok = std::fclose(out->file) == 0 && ok;
    if (error == 0)
        error = errno;
    out->file = nullptr;
    if (ok && std::rename(out->temp_path.c_str(), out->final_path.c_str()) == 0) {
        out->temp_path.clear();
        return true;
    }
    error = errno ? errno : error;
    discard_output_file(out);
    errno = error;
    return false;
}

void discard_output_file(OutputFile* out)
{
    if (out->file)
        std::fclose(out->file);
    out->file = nullptr;
    if (!out->temp_path.empty())
        std::remove(out->temp_path.c_str());
    out->temp_path.clear();
}
