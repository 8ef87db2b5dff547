/*
 * Encodes the show's frames with one ffmpeg process and then joins them with the finished sound in
 * a second. The caller starts with start_video, queues pictures with write_video_frame and ends
 * with finish_video; abort_video clears up after success and failure alike. Pictures pass through
 * the two slots of a FrameWriter to a thread that converts them and writes them to the encoder's
 * pipe, so conversion and rendering overlap. The lock guards the slot counters and flags, and a
 * failure in the thread reaches the caller at its next call.
 */
#include "tools/capture/video_pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/capture/yuv_frame.h"
#include "tools/common/output_file.h"

extern char** environ;

// Two frames in hand: one being converted and written, one filling.
struct FrameWriter {
    std::mutex lock;
    // Signalled both ways: by the caller when a slot is filled or the end is near, by the thread
    // when a slot is free or writing has failed.
    std::condition_variable changed;
    std::vector<uint32_t> slots[2];
    // The slots form a ring of two: filled runs from 0 to 2, and each index flips between 0 and 1,
    // so frames leave in the order they came.
    int filled = 0, next_read = 0, next_write = 0;
    bool closing = false;
    // Set once by the thread, which then ends; nothing empties the slots after that, so a waiting
    // caller must test it too.
    bool failed = false;
    std::string reason;
    std::thread thread;
};

namespace {

bool write_all(int fd, const uint8_t* at, size_t bytes, std::string* reason)
{
    // A pipe may take only part of a frame, so the loop goes on from where the last write stopped.
    // EPIPE can show up here only if SIGPIPE does not have its default action, which would end the
    // process.
    while (bytes > 0) {
        const ssize_t written = write(fd, at, bytes);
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

void convert_and_write_frames(FrameWriter* writer, int fd, VideoFormat format)
{
    std::vector<uint8_t> yuv;
    std::unique_lock<std::mutex> hold(writer->lock);
    for (;;) {
        // Closing does not cut the queue short: the thread returns when it is closing and no slot
        // is filled.
        writer->changed.wait(hold, [writer] { return writer->filled > 0 || writer->closing; });
        if (writer->filled == 0)
            return;
        const std::vector<uint32_t>& frame = writer->slots[writer->next_read];
        // Conversion and the blocking write run without the lock, so the caller can fill the other
        // slot meanwhile. This slot stays untouched because filled still counts it.
        hold.unlock();
        convert_to_yuv420(frame.data(), format.width, format.height, format.scale, &yuv);
        std::string reason;
        const bool written = write_all(fd, yuv.data(), yuv.size(), &reason);
        hold.lock();
        writer->next_read ^= 1;
        // Lowered only now, after the write; any earlier and write_video_frame could overwrite the
        // pixels being converted.
        --writer->filled;
        if (!written) {
            writer->failed = true;
            writer->reason = reason;
        }
        writer->changed.notify_all();
        if (!written)
            return;
    }
}

// Lets the writer finish what it holds (or give up, once the encoder is gone)
// and waits for it.
void stop_writer(VideoPipe* video)
{
    if (!video->writer)
        return;
    {
        // Set under the lock so that the thread cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> hold(video->writer->lock);
        video->writer->closing = true;
        video->writer->changed.notify_all();
    }
    // A second call finds the thread already joined and passes, as when abort_video follows
    // finish_video.
    if (video->writer->thread.joinable())
        video->writer->thread.join();
}

// Runs ffmpeg with argv as given (never through a shell, so no path is ever
// read as a command), stdin from stdin_fd (or /dev/null), messages to log_path.
pid_t spawn_ffmpeg(const std::vector<std::string>& arguments, int stdin_fd,
                   const std::string& log_path, std::string* reason)
{
    // The pointers refer to the strings in arguments, which must outlive the spawn call; the list
    // ends with a null pointer as exec requires.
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
    // Output and errors open the same file separately, so both append; otherwise each would write
    // from its own position over the other. Appending also keeps the encoder's messages when the
    // muxer runs.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    pid_t pid = -1;
    // The error number is the return value here, not errno.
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
        // Polls every 5 ms instead of blocking, so that an interrupt is noticed while ffmpeg
        // works. A result of 0 means it is still running.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            *reason = std::string("cannot wait for ffmpeg: ") + std::strerror(errno);
            return false;
        }
        if (interrupt && interrupt->load() != 0) {
            kill(pid, SIGTERM);
            // Collects the ended process so that it does not remain as a zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            *reason = "interrupted";
            return false;
        }
        usleep(5000);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // The last non-empty line of the log serves as the reason.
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
    // ffmpeg picks the container from the ending: show.mkv keeps .mkv, and a bare show becomes
    // .mp4.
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
        // An empty PATH entry stands for the current directory.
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
    // mkdtemp writes the final name into its argument, so it needs a writable buffer rather than a
    // string.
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
    // The encoder must not inherit the write end. Holding it open itself, it would not see the end
    // of its input when finish_video closes this side.
    fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
    // Room for half a frame or more, so the show renders its next frame while
    // the encoder still reads this one (the call fails harmlessly where the
    // size is capped lower).
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    const std::string size = std::to_string(format.width * format.scale) + "x" +
                             std::to_string(format.height * format.scale);
    // Frames come converted and tagged; the encoder takes them as they are.
    video->encoder = spawn_ffmpeg(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
         "yuv420p", "-s", size, "-r", std::to_string(format.frame_rate), "-color_range", "tv",
         "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-i", "pipe:0",
         "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-profile:v", "high",
         "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
         "bt709", "-color_range", "tv",
         // The same bytes whatever the machine and its load: a fixed number of
         // threads, and threads that split each frame into slices. Threads on
         // whole frames are faster, but what they encode depends on their timing.
         "-threads", "2", "-x264-params", "sliced-threads=1", "-fflags", "+bitexact", "-flags:v",
         "+bitexact", "-map_metadata", "-1", video->video_only},
        pipe_fds[0], video->log_path, reason);
    // With the reading end held by ffmpeg alone, its exit makes writes fail instead of blocking
    // once the pipe is full.
    close(pipe_fds[0]);
    // Stored before the check below so that abort_video closes it when the spawn failed.
    video->frames_fd = pipe_fds[1];
    if (video->encoder < 0) {
        abort_video(video);
        return false;
    }
    video->format = format;
    video->writer = std::make_shared<FrameWriter>();
    // The thread gets a bare pointer, so it must be joined before the FrameWriter is released;
    // abort_video keeps that order.
    video->writer->thread =
        std::thread(convert_and_write_frames, video->writer.get(), video->frames_fd, format);
    return true;
}

// True means the frame is queued, not that it is encoded; a write error turns up in a later call
// or in finish_video. The pixels are copied, so the caller may reuse them at once. Made for a
// single calling thread, as the slot is filled without the lock.
bool write_video_frame(VideoPipe* video, const uint32_t* pixels, std::string* reason)
{
    FrameWriter* writer = video->writer.get();
    std::unique_lock<std::mutex> hold(writer->lock);
    writer->changed.wait(hold, [writer] { return writer->filled < 2 || writer->failed; });
    if (writer->failed) {
        *reason = writer->reason;
        return false;
    }
    std::vector<uint32_t>& slot = writer->slots[writer->next_write];
    hold.unlock();
    // The slot is this thread's until it is counted as filled.
    slot.assign(pixels, pixels + size_t(video->format.width) * video->format.height);
    hold.lock();
    writer->next_write ^= 1;
    ++writer->filled;
    writer->changed.notify_all();
    return true;
}

bool finish_video(VideoPipe* video, const std::string& wav_path, std::string* reason)
{
    // The thread must have written its last frame before the descriptor is closed below.
    stop_writer(video);
    if (video->writer && video->writer->failed) {
        *reason = video->writer->reason;
        return false;
    }
    // Closing the pipe is the end of input that makes the encoder complete its file.
    close(video->frames_fd);
    video->frames_fd = -1;
    pid_t encoder = video->encoder;
    // Cleared before waiting so that abort_video does not signal or wait for a process already
    // collected here.
    video->encoder = -1;
    if (!wait_ffmpeg(encoder, video->log_path, video->interrupt, reason))
        return false;
    video->muxed = video->temp_dir + "/muxed" + video->extension;
    // Takes the picture from the first input and the sound from the second. The encoded video is
    // copied unchanged; the sound alone is encoded, to AAC.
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

// Undoes whatever start_video got as far as. Each step tests for something to undo and then marks
// it gone, so a second call does nothing.
void abort_video(VideoPipe* video)
{
    // The encoder goes first: the writer may be blocked writing to it, and its
    // end makes that write fail.
    if (video->encoder > 0)
        kill(video->encoder, SIGTERM);
    stop_writer(video);
    video->writer.reset();
    if (video->frames_fd >= 0)
        close(video->frames_fd);
    video->frames_fd = -1;
    if (video->encoder > 0) {
        int status;
        // Collects the encoder after the signal above, before its working folder is deleted.
        waitpid(video->encoder, &status, 0);
    }
    video->encoder = -1;
    if (!video->temp_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(video->temp_dir, ignored);
    }
    video->temp_dir.clear();
}
