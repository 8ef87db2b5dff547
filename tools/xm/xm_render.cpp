#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/output_ring.h"
#include "module/xm_loader.h"
#include "tools/xm/file_callbacks_stdio.h"
#include "tools/xm/xm_tool.h"

namespace {

constexpr int bytes_per_sample = 4;  // 16-bit stereo
constexpr int wav_header_bytes = 44;

void put_u16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value)
{
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

void make_wav_header(uint8_t* header, uint32_t data_bytes)
{
    std::memcpy(header, "RIFF", 4);
    put_u32(header + 4, 36 + data_bytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    put_u16(header + 20, 1);  // PCM
    put_u16(header + 22, 2);
    put_u32(header + 24, mix_rate);
    put_u32(header + 28, mix_rate * bytes_per_sample);
    put_u16(header + 32, bytes_per_sample);
    put_u16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes);
}

// The WAV is written beside its final name and renamed into place only when
// complete, so a failed render never leaves a file that looks finished.
struct TempFile {
    std::string path;
    std::FILE* file = nullptr;

    bool open_beside(const std::string& final_path)
    {
        std::filesystem::path target(final_path);
        std::filesystem::path dir = target.parent_path();
        std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0)
            return false;
        path = name.data();
        // mkstemp makes the file private; give it the usual permissions.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            std::remove(path.c_str());
            path.clear();
            return false;
        }
        return true;
    }

    void discard()
    {
        if (file)
            std::fclose(file);
        file = nullptr;
        if (!path.empty())
            std::remove(path.c_str());
        path.clear();
    }
};

int fail(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "kestrune-xm: %s: %s\n", path.c_str(), reason.c_str());
    return 1;
}

}  // namespace

int run_render(const std::string& path, const std::string& output_path, double seconds)
{
    // A WAV counts its data in 32 bits.
    const double longest = (4294967295.0 - wav_header_bytes) / bytes_per_sample / mix_rate;
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > longest)
        return fail("--seconds", "must be above 0 and at most " +
                                     std::to_string(static_cast<long>(longest)) +
                                     " (the longest a WAV file holds)");
    uint32_t total_samples = static_cast<uint32_t>(std::llround(seconds * mix_rate));
    if (total_samples == 0)
        total_samples = 1;

    if (!register_stdio_callbacks())
        return fail(path, "file callbacks cannot be registered");
    Song* song = song_create(path.c_str(), nullptr);
    if (!song) {
        const char* reason = stdio_open_error()[0] ? stdio_open_error() : last_load_error();
        return fail(path, reason);
    }
    if (!prepare_playback(song)) {
        song_free(song);
        return fail(path, "cannot prepare playback (out of memory)");
    }

    TempFile out;
    if (!out.open_beside(output_path)) {
        int error = errno;
        song_free(song);
        return fail(output_path, std::strerror(error));
    }

    uint8_t header[wav_header_bytes];
    make_wav_header(header, total_samples * bytes_per_sample);
    bool written = std::fwrite(header, 1, sizeof(header), out.file) == sizeof(header);

    const bool progress = isatty(fileno(stderr));
    const int32_t block_samples = output_ring.block_samples;
    std::vector<uint8_t> bytes(static_cast<size_t>(block_samples) * bytes_per_sample);
    uint32_t done = 0;
    int32_t blocks = 0;
    while (written && done < total_samples) {
        int32_t block = output_ring.write_block;
        mix_block();
        const int16_t* pcm = output_ring.pcm_buffer + 2 * static_cast<size_t>(block) * block_samples;
        uint32_t count = total_samples - done < static_cast<uint32_t>(block_samples)
                             ? total_samples - done
                             : static_cast<uint32_t>(block_samples);
        // WAV is little-endian whatever the machine.
        for (uint32_t i = 0; i < 2 * count; ++i)
            put_u16(&bytes[2 * i], static_cast<uint16_t>(pcm[i]));
        written = std::fwrite(bytes.data(), bytes_per_sample, count, out.file) == count;
        done += count;
        if (progress && (++blocks % 50 == 0 || done == total_samples))
            std::fprintf(stderr, "\rrendering %s: %.1f / %.1f s", path.c_str(),
                         done / static_cast<double>(mix_rate), total_samples / double{mix_rate});
    }
    if (progress)
        std::fputc('\n', stderr);
    int error = written ? 0 : errno;
    song_free(song);

    if (written && std::fflush(out.file) != 0)
        error = errno, written = false;
    if (written) {
        int result = std::fclose(out.file);
        out.file = nullptr;
        if (result != 0)
            error = errno, written = false;
    }
    if (!written) {
        out.discard();
        return fail(output_path, error ? std::strerror(error) : "write failed");
    }
    if (std::rename(out.path.c_str(), output_path.c_str()) != 0) {
        error = errno;
        out.discard();
        return fail(output_path, std::strerror(error));
    }
    return 0;
}
