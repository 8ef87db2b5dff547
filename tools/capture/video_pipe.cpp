/*
 * Makes a video in two ffmpeg runs that share a private directory beside the final file.
 * start_video creates the directory and an encoder reading a pipe, write_video_frame feeds that
 * pipe, and finish_video ends the encoder, muxes in the sound with a second run and renames the
 * result. The VideoPipe carries the state between the calls. abort_video is the one cleanup for
 * failure and success alike, and it resets what it releases, so calling it again does nothing.
 */
#include "tools/capture/video_pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tools/common/output_file.h"

extern char** environ;

namespace {

// Runs ffmpeg with argv as given (never through a shell, so no path is ever
// read as a command), stdin from stdin_fd (or /dev/null), messages to log_path.
pid_t spawn_ffmpeg(const std::vector<std::string>& arguments, int stdin_fd,
                   const std::string& log_path, std::string* reason)
{
    // These pointers refer to the strings in arguments, which must outlive the spawn call. The
    // null pointer marks the end of the list.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without the /dev/null case the muxer would share this tool's stdin, from which ffmpeg reads
    // key commands.
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Stdout and stderr are opened separately, so O_APPEND keeps them from overwriting each other.
    // It also keeps the encoder's messages when the muxer opens the same log.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, hence strerror(error) below.
    int error = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        *reason = std::string("cannot start ffmpeg: ") + std::strerror(error);
        return -1;
    }
    return pid;
}

// Only a normal exit with status 0 counts as success; death by a signal is a failure. The reason
// then quotes the last non-empty log line, or is just "ffmpeg failed" when the log has none.
bool wait_ffmpeg(pid_t pid, const std::string& log_path, std::string* reason)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *reason = std::string("cannot wait for ffmpeg: ") + std::strerror(errno);
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::ifstream log(log_path);
    std::string line, last;
    while (std::getline(log, line))
        if (!line.empty())
            last = line;
    *reason = "ffmpeg failed" + (last.empty() ? std::string() : ": " + last);
    return false;
}

// ffmpeg chooses the container from the extension, so the temporary files need the final one's:
// "show.mkv" gives ".mkv". A bare "show" is encoded as ".mp4" but still ends up named "show".
std::string extension_of(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    return extension.empty() ? ".mp4" : extension;
}

}  // namespace

bool find_program(const char* program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current directory: "/usr/bin::/opt" tries /usr/bin, then
        // ".", then /opt.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat info;
        // Directories can pass the X_OK test too, so the regular file check is needed.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

bool start_video(VideoPipe* video, const std::string& final_path, int32_t width, int32_t height,
                 int32_t frame_rate, std::string* reason)
{
    if (!find_program("ffmpeg")) {
        *reason = "video needs the ffmpeg program, which is not installed (not found on PATH)";
        return false;
    }
    // mkdtemp replaces the XXXXXX in place, so name holds the real path only after the call. Being
    // beside the final file keeps the later rename within one directory tree.
    std::vector<char> name = temporary_name_beside(final_path);
    if (!mkdtemp(name.data())) {
        *reason = std::strerror(errno);
        return false;
    }
    // Filled in as soon as the directory exists, so that abort_video can remove it if a later step
    // fails.
    video->final_path = final_path;
    video->temp_dir = name.data();
    video->video_only = video->temp_dir + "/frames" + extension_of(final_path);
    video->log_path = video->temp_dir + "/ffmpeg.log";

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        *reason = std::strerror(errno);
        abort_video(video);
        return false;
    }
    // If ffmpeg inherited the write end, it would hold its own input open and never see the end of
    // the frames.
    fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    // bgr0 is how 0x00RRGGBB pixels lie in memory on a little-endian machine: blue, green, red,
    // unused. yuv420p halves the colour resolution both ways, so libx264 needs an even width and
    // height.
    video->encoder = spawn_ffmpeg({"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "bgr0",
                                   "-s",
                                   size,
                                   "-r",
                                   std::to_string(frame_rate),
                                   "-i",
                                   "pipe:0",
                                   "-an",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "veryfast",
                                   "-crf",
                                   "16",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-threads",
                                   "1",
                                   "-fflags",
                                   "+bitexact",
                                   "-flags:v",
                                   "+bitexact",
                                   "-map_metadata",
                                   "-1",
                                   video->video_only},
                                  pipe_fds[0], video->log_path, reason);
    // ffmpeg has its own copy by now. Keeping this one open would leave a reader on the pipe after
    // ffmpeg dies, and a write could block forever instead of failing.
    close(pipe_fds[0]);
    // Stored before the check below, so that abort_video also closes the pipe when the spawn
    // failed.
    video->frames_fd = pipe_fds[1];
    if (video->encoder < 0) {
        abort_video(video);
        return false;
    }
    return true;
}

// A pipe may take less than it is offered, so this loops until the whole frame is through: of
// 1,920,000 bytes (800 x 600 x 4), a first write of 65,536 leaves 1,854,464. EPIPE can be reported
// only if SIGPIPE does not end the process first.
bool write_video_frame(VideoPipe* video, const uint32_t* pixels, size_t bytes, std::string* reason)
{
    const uint8_t* at = reinterpret_cast<const uint8_t*>(pixels);
    while (bytes > 0) {
        ssize_t written = write(video->frames_fd, at, bytes);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            *reason = errno == EPIPE ? "ffmpeg stopped reading frames" : std::strerror(errno);
            return false;
        }
        at += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

bool finish_video(VideoPipe* video, const std::string& wav_path, std::string* reason)
{
    // Closing the pipe is what tells the encoder that the frames are over; waiting before this
    // would never end.
    close(video->frames_fd);
    video->frames_fd = -1;
    // Taken out of the struct first: the wait below reaps the process, and abort_video must not
    // signal or wait for that pid again.
    pid_t encoder = video->encoder;
    video->encoder = -1;
    if (!wait_ffmpeg(encoder, video->log_path, reason)) {
        abort_video(video);
        return false;
    }
    std::string muxed = video->temp_dir + "/muxed" + extension_of(video->final_path);
    // Picture comes from the first input and sound from the second. The encoded frames are copied
    // as they are; only the sound is encoded here, so the WAV must be complete on disk.
    pid_t muxer = spawn_ffmpeg(
        {"ffmpeg",   "-hide_banner", "-loglevel",     "error", "-y",   "-i",      video->video_only,
         "-i",       wav_path,       "-map",          "0:v",   "-map", "1:a",     "-c:v",
         "copy",     "-c:a",         "aac",           "-b:a",  "192k", "-fflags", "+bitexact",
         "-flags:a", "+bitexact",    "-map_metadata", "-1",    muxed},
        -1, video->log_path, reason);
    if (muxer < 0 || !wait_ffmpeg(muxer, video->log_path, reason)) {
        abort_video(video);
        return false;
    }
    // Replaces an earlier file of that name in one step, and only after both runs succeeded.
    if (std::rename(muxed.c_str(), video->final_path.c_str()) != 0) {
        *reason = std::strerror(errno);
        abort_video(video);
        return false;
    }
    abort_video(video);  // only the temporary directory is left to remove
    return true;
}

void abort_video(VideoPipe* video)
{
    if (video->frames_fd >= 0)
        close(video->frames_fd);
    video->frames_fd = -1;
    // The test matters: kill with a pid of -1 would signal every process it may. The wait reaps
    // the encoder and ensures that it no longer writes into the directory removed next.
    if (video->encoder > 0) {
        kill(video->encoder, SIGTERM);
        int status;
        waitpid(video->encoder, &status, 0);
    }
    video->encoder = -1;
    if (!video->temp_dir.empty()) {
        // With an error_code, remove_all reports a failure there instead of throwing, so cleanup
        // does not hide the original reason.
        std::error_code ignored;
        std::filesystem::remove_all(video->temp_dir, ignored);
    }
    video->temp_dir.clear();
}
