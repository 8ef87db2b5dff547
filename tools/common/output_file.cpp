#include "tools/common/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The most links followed, as the kernel allows.
constexpr int most_links_followed = 40;

std::string error_text(int error)
{
    return std::strerror(error);
}

// The descriptor a name of the form /proc/self/fd/N or /dev/fd/N stands for,
// or -1.
int descriptor_named(const std::string& path)
{
    for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        const size_t length = std::strlen(prefix);
        if (path.compare(0, length, prefix) != 0 || path.size() == length ||
            path.size() > length + 6 ||
            path.find_first_not_of("0123456789", length) != std::string::npos)
            continue;
        return std::atoi(path.c_str() + length);
    }
    return -1;
}

// Follows the chain of symbolic links at path to the name that is not a link
// (which may not exist yet), or to a name for one of this process's
// descriptors (*descriptor then >= 0). False when the chain does not end.
bool follow_links(const std::string& path, std::string* resolved, int* descriptor, int* error)
{
    std::filesystem::path at(path);
    *descriptor = -1;
    for (int i = 0; i < most_links_followed; ++i) {
        *descriptor = descriptor_named(at.string());
        if (*descriptor >= 0)
            return true;
        struct stat status;
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *resolved = at.string();
            return true;
        }
        std::vector<char> target(4096);
        const ssize_t length = readlink(at.c_str(), target.data(), target.size() - 1);
        if (length < 0) {
            *error = errno;
            return false;
        }
        const std::filesystem::path next(std::string(target.data(), static_cast<size_t>(length)));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    *error = ELOOP;
    return false;
}

// Standard output or an opened device: never a terminal, which the binary
// output would only garble.
bool refuse_terminal(int fd, std::string* reason)
{
    if (!isatty(fd))
        return false;
    *reason = "is a terminal; send the output into a pipe or a file instead";
    return true;
}

// What replaces a file keeps its owner (where this process may) and mode: a
// private file must not come back readable by everyone. The owner first, since
// changing it clears set-id bits.
void take_owner_and_mode(int fd, const struct stat& existing)
{
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    fchmod(fd, existing.st_mode & 07777);
}

bool write_all(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies all of from_fd (from its start) to to_fd at its position.
bool copy_fd(int from_fd, int to_fd, int* error)
{
    std::vector<char> buffer(1 << 20);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(from_fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = errno;
            return false;
        }
        if (got == 0)
            return true;
        if (!write_all(to_fd, buffer.data(), static_cast<size_t>(got))) {
            *error = errno;
            return false;
        }
        offset += got;
    }
}

// Writes the complete temporary over a file that has other names. Interrupts
// wait until the copy is done: a copy cut short would spoil every name.
bool copy_over_linked_file(int temp_fd, const std::string& path, int* error)
{
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigaddset(&interrupts, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    bool ok = false;
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = errno;
    } else {
        ok = copy_fd(temp_fd, fd, error);
        if (close(fd) != 0 && ok) {
            *error = errno;
            ok = false;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

}  // namespace

bool writes_a_file(const OutputTarget& target)
{
    return target.kind == OutputKind::new_file || target.kind == OutputKind::replaced_file ||
           target.kind == OutputKind::linked_file;
}

bool resolve_output(const std::string& given, OutputTarget* target, std::string* reason)
{
    *target = OutputTarget{};
    if (given == "-") {
        target->name = "standard output";
        target->kind = OutputKind::descriptor;
        target->descriptor = STDOUT_FILENO;
        return true;
    }
    target->name = given;
    target->path = given;
    int error = 0, descriptor = -1;
    std::string resolved;
    if (!follow_links(given, &resolved, &descriptor, &error)) {
        *reason = error_text(error);
        return false;
    }
    if (descriptor >= 0) {
        if (fcntl(descriptor, F_GETFD) < 0) {
            *reason = error_text(EBADF);
            return false;
        }
        target->kind = OutputKind::descriptor;
        target->descriptor = descriptor;
        return true;
    }
    struct stat status;
    if (stat(given.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            *reason = error_text(errno);
            return false;
        }
        // Nothing there, or a link to nothing: the file is made where the chain ends.
        target->path = resolved;
        target->kind = OutputKind::new_file;
        return true;
    }
    if (S_ISDIR(status.st_mode)) {
        *reason = "is a directory; give the name of a file to write";
        return false;
    }
    struct stat at_end;
    const bool same_file = lstat(resolved.c_str(), &at_end) == 0 &&
                           at_end.st_dev == status.st_dev && at_end.st_ino == status.st_ino;
    // A regular file reached through something other than plain links (the
    // descriptor links of /proc) is written through as well: its name is not
    // known for certain.
    if (!S_ISREG(status.st_mode) || !same_file) {
        target->kind = OutputKind::through_path;
        return true;
    }
    target->path = resolved;
    target->existing = status;
    target->kind = status.st_nlink > 1 ? OutputKind::linked_file : OutputKind::replaced_file;
    return true;
}

bool output_is_input(const OutputTarget& target, const std::string& input_path)
{
    struct stat input, output;
    if (stat(input_path.c_str(), &input) != 0)
        return false;
    if (target.kind == OutputKind::descriptor) {
        if (fstat(target.descriptor, &output) != 0)
            return false;
    } else if (stat(target.path.c_str(), &output) != 0) {
        return false;
    }
    return input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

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

bool open_output_file(OutputFile* out, const std::string& final_path, std::string* reason)
{
    OutputTarget target;
    return resolve_output(final_path, &target, reason) && open_output_file(out, target, reason);
}

bool open_output_file(OutputFile* out, const OutputTarget& target, std::string* reason)
{
    *out = OutputFile{};
    if (target.kind == OutputKind::descriptor) {
        if (refuse_terminal(target.descriptor, reason))
            return false;
        std::FILE* file = stdout;
        if (target.descriptor != STDOUT_FILENO) {
            const int fd = dup(target.descriptor);
            file = fd < 0 ? nullptr : fdopen(fd, "wb");
            if (!file) {
                *reason = error_text(errno);
                if (fd >= 0)
                    close(fd);
                return false;
            }
        }
        out->target = target;
        out->file = file;
        return true;
    }
    if (target.kind == OutputKind::through_path) {
        // Truncating does nothing to a device or a FIFO.
        const int fd = open(target.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *reason = error_text(errno);
            return false;
        }
        std::FILE* file = refuse_terminal(fd, reason) ? nullptr : fdopen(fd, "wb");
        if (!file) {
            if (reason->empty())
                *reason = error_text(errno);
            close(fd);
            return false;
        }
        out->target = target;
        out->file = file;
        return true;
    }

    std::vector<char> name = temporary_name_beside(target.path);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *reason = error_text(errno);
        return false;
    }
    if (target.kind == OutputKind::new_file) {
        // mkstemp makes the file private; give it the permissions a new file gets.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    } else if (target.kind == OutputKind::replaced_file) {
        take_owner_and_mode(fd, target.existing);
    }
    std::FILE* file = fdopen(fd, "w+b");
    if (!file) {
        *reason = error_text(errno);
        close(fd);
        std::remove(name.data());
        return false;
    }
    out->target = target;
    out->temp_path = name.data();
    out->file = file;
    return true;
}

bool commit_output_file(OutputFile* out, std::string* reason)
{
    if (!out->file) {
        *reason = "nothing was opened";
        return false;
    }
    if (out->target.kind == OutputKind::descriptor) {
        std::FILE* file = out->file;
        out->file = nullptr;
        bool ok = std::fflush(file) == 0;
        const int error = errno;
        if (file != stdout)
            ok = std::fclose(file) == 0 && ok;
        if (!ok)
            *reason = error_text(error ? error : errno);
        return ok;
    }
    int error = 0;
    bool ok = std::fflush(out->file) == 0;
    if (!ok)
        error = errno;
    if (ok && out->target.kind == OutputKind::linked_file)
        ok = copy_over_linked_file(fileno(out->file), out->target.path, &error);
    if (std::fclose(out->file) != 0 && ok) {
        error = errno;
        ok = false;
    }
    out->file = nullptr;
    if (ok && out->target.kind == OutputKind::linked_file)
        std::remove(out->temp_path.c_str());
    else if (ok && !out->temp_path.empty() &&
             std::rename(out->temp_path.c_str(), out->target.path.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (ok) {
        out->temp_path.clear();
        return true;
    }
    discard_output_file(out);
    *reason = error_text(error);
    return false;
}

void discard_output_file(OutputFile* out)
{
    if (out->file && out->file != stdout)
        std::fclose(out->file);
    out->file = nullptr;
    if (!out->temp_path.empty())
        std::remove(out->temp_path.c_str());
    out->temp_path.clear();
}

std::string choose_temporaries_folder(const OutputTarget& target)
{
    if (writes_a_file(target)) {
        const std::string parent = std::filesystem::path(target.path).parent_path().string();
        return parent.empty() ? "." : parent;
    }
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

bool copy_file_into(OutputFile* out, const std::string& path, std::string* reason)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = error_text(errno);
        return false;
    }
    int error = 0;
    bool ok = std::fflush(out->file) == 0;
    if (!ok)
        error = errno;
    ok = ok && copy_fd(fd, fileno(out->file), &error);
    close(fd);
    if (!ok)
        *reason = error_text(error);
    return ok;
}
