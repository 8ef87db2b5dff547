#include "tools/capture/video_pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        *reason = std::string("cannot start ffmpeg: ") + std::strerror(error);
        return -1;
    }
    return pid;
}

// Waits for ffmpeg to end, or ends it when an interrupt comes first.
bool wait_ffmpeg(pid_t pid, const std::string& log_path, const std::atomic<int>* interrupt,
                 std::string* reason)
{
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            *reason = std::string("cannot wait for ffmpeg: ") + std::strerror(errno);
            return false;
        }
        if (interrupt && interrupt->load() != 0) {
            kill(pid, SIGTERM);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            *reason = "interrupted";
            return false;
        }
        usleep(5000);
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
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

bool start_video(VideoPipe* video, const std::string& temp_folder, const std::string& final_name,
                 const VideoFormat& format, std::string* reason)
{
    if (!find_program("ffmpeg")) {
        *reason = "video needs the ffmpeg program, which is not installed (not found on PATH)";
        return false;
    }
    const std::string base = std::filesystem::path(final_name).filename().string();
    std::vector<char> name =
        temporary_name_beside((std::filesystem::path(temp_folder) / base).string());
    if (!mkdtemp(name.data())) {
        *reason = std::strerror(errno);
        return false;
    }
    video->temp_dir = name.data();
    video->extension = extension_of(final_name);
    video->video_only = video->temp_dir + "/frames" + video->extension;
    video->log_path = video->temp_dir + "/ffmpeg.log";

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        *reason = std::strerror(errno);
        abort_video(video);
        return false;
    }
    fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
    // Room for half a frame or more, so the show renders its next frame while
    // the encoder still reads this one (the call fails harmlessly where the
    // size is capped lower).
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    const std::string size = std::to_string(format.width) + "x" + std::to_string(format.height);
    // Scaled first, in RGB, so each chroma sample of 4:2:0 covers show pixels of
    // one colour from a scale of 2 on; then converted with the matrix and range
    // the stream is tagged with.
    const std::string filter = "scale=" + std::to_string(format.width * format.scale) + ":" +
                               std::to_string(format.height * format.scale) +
                               ":flags=neighbor+accurate_rnd+full_chroma_int"
                               ":out_color_matrix=bt709:out_range=tv,format=yuv420p";
    video->encoder = spawn_ffmpeg(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
         // The input is plain sRGB pixels.
         "-f", "rawvideo", "-pix_fmt", "bgr0", "-s", size, "-r", std::to_string(format.frame_rate),
         "-i", "pipe:0", "-an", "-vf", filter, "-c:v", "libx264", "-preset", "veryfast", "-crf",
         "16", "-profile:v", "high", "-colorspace", "bt709", "-color_primaries", "bt709",
         "-color_trc", "bt709", "-color_range", "tv",
         // The same bytes whatever the machine and its load: a fixed number of
         // threads, and threads that split each frame into slices. Threads on
         // whole frames are faster, but what they encode depends on their timing.
         "-threads", "2", "-x264-params", "sliced-threads=1", "-filter_threads", "1", "-fflags",
         "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1", video->video_only},
        pipe_fds[0], video->log_path, reason);
    close(pipe_fds[0]);
    video->frames_fd = pipe_fds[1];
    if (video->encoder < 0) {
        abort_video(video);
        return false;
    }
    return true;
}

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
    close(video->frames_fd);
    video->frames_fd = -1;
    pid_t encoder = video->encoder;
    video->encoder = -1;
    if (!wait_ffmpeg(encoder, video->log_path, video->interrupt, reason))
        return false;
    video->muxed = video->temp_dir + "/muxed" + video->extension;
    std::vector<std::string> arguments = {
        "ffmpeg",   "-hide_banner", "-loglevel",     "error", "-y",   "-i",      video->video_only,
        "-i",       wav_path,       "-map",          "0:v",   "-map", "1:a",     "-c:v",
        "copy",     "-c:a",         "aac",           "-b:a",  "192k", "-fflags", "+bitexact",
        "-flags:a", "+bitexact",    "-map_metadata", "-1"};
    // The index first, so a browser can start playing before the whole file is in.
    if (video->extension == ".mp4" || video->extension == ".mov" || video->extension == ".m4v") {
        arguments.push_back("-movflags");
        arguments.push_back("+faststart");
    }
    arguments.push_back(video->muxed);
    pid_t muxer = spawn_ffmpeg(arguments, -1, video->log_path, reason);
    return muxer >= 0 && wait_ffmpeg(muxer, video->log_path, video->interrupt, reason);
}

void abort_video(VideoPipe* video)
{
    if (video->frames_fd >= 0)
        close(video->frames_fd);
    video->frames_fd = -1;
    if (video->encoder > 0) {
        kill(video->encoder, SIGTERM);
        int status;
        waitpid(video->encoder, &status, 0);
    }
    video->encoder = -1;
    if (!video->temp_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(video->temp_dir, ignored);
    }
    video->temp_dir.clear();
}
