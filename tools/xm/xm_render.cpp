#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/output_ring.h"
#include "module/xm_loader.h"
#include "tools/common/output_file.h"
#include "tools/common/wav_file.h"
#include "tools/xm/file_callbacks_stdio.h"
#include "tools/xm/xm_tool.h"

namespace {

int fail(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "kestrune-xm: %s: %s\n", path.c_str(), reason.c_str());
    return 1;
}

}  // namespace

int run_render(const std::string& path, const std::string& output_path, double seconds)
{
    // A WAV counts its data in 32 bits.
    const double longest = (4294967295.0 - wav_header_bytes) / wav_bytes_per_sample / mix_rate;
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

    OutputFile out;
    if (!open_output_file(&out, output_path)) {
        int error = errno;
        song_free(song);
        return fail(output_path, std::strerror(error));
    }

    uint8_t header[wav_header_bytes];
    make_wav_header(header, total_samples * wav_bytes_per_sample);
    bool written = std::fwrite(header, 1, sizeof(header), out.file) == sizeof(header);

    // Blocks are mixed a stretch at a time and the stretch, contiguous in the
    // ring, goes to the file in one write: a render is mostly bytes going out.
    const bool progress = isatty(fileno(stderr));
    const int32_t block_samples = output_ring.block_samples;
    const int32_t blocks_per_write = 25;
    uint32_t done = 0;
    while (written && done < total_samples) {
        int32_t first_block = output_ring.write_block;
        uint32_t mixed = 0;
        do {
            mix_block();
            mixed += static_cast<uint32_t>(block_samples);
        } while (output_ring.write_block != 0 &&
                 output_ring.write_block - first_block < blocks_per_write &&
                 mixed < total_samples - done);
        const int16_t* pcm =
            output_ring.pcm_buffer + 2 * static_cast<size_t>(first_block) * block_samples;
        uint32_t count = total_samples - done < mixed ? total_samples - done : mixed;
        written = write_wav_samples(out.file, pcm, count);
        done += count;
        if (progress)
            std::fprintf(stderr, "\rrendering %s: %.1f / %.1f s", path.c_str(),
                         done / static_cast<double>(mix_rate), total_samples / double{mix_rate});
    }
    if (progress)
        std::fputc('\n', stderr);
    int error = written ? 0 : errno;
    song_free(song);

    if (!written) {
        discard_output_file(&out);
        return fail(output_path, error ? std::strerror(error) : "write failed");
    }
    if (!commit_output_file(&out))
        return fail(output_path, std::strerror(errno));
    return 0;
}
