// render --start, --mute and --stems: where a render begins, which channels
// it leaves out, and each channel on its own.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/xm/xm_tool.h"

namespace {

// Seconds ("90.5") or minutes and seconds ("1:30.5"); -1 when it is neither.
double parse_time(const std::string& text)
{
    const size_t colon = text.find(':');
    const std::string minutes = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string seconds = colon == std::string::npos ? text : text.substr(colon + 1);
    // Checking the characters first keeps out what strtod would take by itself: signs, exponents,
    // leading spaces, "inf" and "nan". Differing first and last dot positions mean two dots, so
    // "1.2.3" gives -1; with no dot both are npos and match.
    auto number = [](const std::string& s, bool whole) {
        if (s.empty() || s.find_first_not_of(whole ? "0123456789" : "0123456789.") !=
                             std::string::npos || s.find('.') != s.rfind('.'))
            return -1.0;
        return std::strtod(s.c_str(), nullptr);
    };
    const double s = number(seconds, false);
    if (colon == std::string::npos)
        return s;
    const double m = number(minutes, true);
    // After a colon the seconds must stay below 60, while a plain "90.5" may exceed it. "1:30.5"
    // gives 1 * 60 + 30.5 = 90.5. A second colon stays in the seconds text and is refused there.
    return m < 0 || s < 0 || s >= 60 ? -1.0 : m * 60 + s;
}

// Channels from 1 as "1,3,5-8" into flags by channel from 0; false when a
// part is not a channel of the song.
bool parse_channels(const std::string& text, int32_t channel_count, std::vector<bool>* muted)
{
    muted->assign(static_cast<size_t>(channel_count), false);
    size_t at = 0;
    // The test is <= so that an empty text, or the empty part after a trailing comma as in "1,",
    // still gets a pass and is refused.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string part = text.substr(at, comma - at);
        // Without a dash, substr(0, npos) takes the whole part, and last copies first, so "3" is
        // handled as the range 3-3. In "1-2-3" last becomes "2-3", which the digit check refuses.
        const size_t dash = part.find('-');
        const std::string first = part.substr(0, dash);
        const std::string last = dash == std::string::npos ? first : part.substr(dash + 1);
        // Three digits at most keep atoi far from overflow.
        for (const std::string& s : {first, last})
            if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
                return false;
        const int32_t from = std::atoi(first.c_str()), to = std::atoi(last.c_str());
        // Together these tests hold every c in the loop below within 1..channel_count, so c - 1 is
        // a valid index. Repeated or overlapping channels just set the same flag again.
        if (from < 1 || to > channel_count || from > to)
            return false;
        for (int32_t c = from; c <= to; ++c)
            (*muted)[static_cast<size_t>(c - 1)] = true;
        at = comma + 1;
    }
    return true;
}

int32_t channel_count(const KestruneXm* xm)
{
    KestruneXmModuleInfo info;
    kestrune_xm_get_module_info(xm, &info);
    return info.channel_count;
}

// Lowest byte first, as WAV wants, whatever the host's byte order: 44100 is 0xAC44 and is stored
// as 44 AC 00 00.
void put_u32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 32-bit float stereo WAV header (format 3) for data_bytes of samples.
void make_float_wav_header(uint8_t header[44], uint32_t data_bytes)
{
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    put_u32(header + 4, 36 + data_bytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    header[20] = 3, header[21] = 0;  // IEEE float
    header[22] = 2, header[23] = 0;
    put_u32(header + 24, tool_mix_rate);
    // Bytes per second, at 2 channels * 4 bytes = 8 bytes a frame: 44100 * 8 = 352800. The 8 and
    // 32 below are the same frame size and the bits per sample.
    put_u32(header + 28, tool_mix_rate * 8);
    header[32] = 8, header[33] = 0;
    header[34] = 32, header[35] = 0;
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes);
}

// The count is in floats, two for each stereo frame. A little-endian host can write its memory as
// it is; others go through put_u32 one sample at a time.
bool write_floats(std::FILE* file, const float* samples, size_t count)
{
    if constexpr (std::endian::native == std::endian::little)
        return std::fwrite(samples, sizeof(float), count, file) == count;
    std::vector<uint8_t> bytes(4 * count);
    for (size_t i = 0; i < count; ++i)
        put_u32(&bytes[4 * i], std::bit_cast<uint32_t>(samples[i]));
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// The song's length as render finds it, before --start.
uint64_t stem_length(const RenderRequest& request, KestruneXm* xm)
{
    if (request.seconds_given) {
        kestrune_xm_set_passes(xm, 0);
        const auto frames = static_cast<uint64_t>(std::llround(request.seconds * tool_mix_rate));
        // At least one frame, because callers take 0 as a failure already reported.
        return frames > 0 ? frames : 1;
    }
    // No upper limit is checked here; run_stems does that after --start has shortened the total.
    const int64_t end = kestrune_xm_set_passes(xm, request.loops);
    if (end <= 0) {
        report_failure(request.path, "no end found; give --seconds");
        return 0;
    }
    return static_cast<uint64_t>(end);
}

}  // namespace

uint64_t apply_render_controls(const RenderRequest& request, KestruneXm* xm, uint64_t total)
{
    if (!request.mute.empty()) {
        std::vector<bool> muted;
        if (!parse_channels(request.mute, channel_count(xm), &muted)) {
            report_failure("--mute", "'" + request.mute + "' is not a list of channels 1.." +
                                         std::to_string(channel_count(xm)) + " (1,3,5-8)");
            return 0;
        }
        // This only silences channels and never turns one up, so the volumes run_stems set
        // beforehand stay in force.
        for (size_t c = 0; c < muted.size(); ++c)
            if (muted[c])
                kestrune_xm_set_channel_volume(xm, static_cast<int32_t>(c), 0.0f);
    }
    if (request.start.empty())
        return total;
    const double seconds = parse_time(request.start);
    if (seconds < 0) {
        report_failure("--start", "'" + request.start + "' is not a time (90.5 or 1:30.5)");
        return 0;
    }
    const auto frame = static_cast<uint64_t>(std::llround(seconds * tool_mix_rate));
    // With --seconds the length counts from the starting point, so the total stays whole.
    // Otherwise only the rest of the song is left: 180 s started at 1:30 leaves 90 * 44100 =
    // 3969000 frames.
    if (request.seconds_given) {
        kestrune_xm_seek_frame(xm, static_cast<int64_t>(frame));
        return total;
    }
    // Starting exactly at the end is refused too, since the 0 frames left would read as a failure.
    if (frame >= total) {
        char length[32];
        format_duration(static_cast<int64_t>(total), length, sizeof length);
        report_failure("--start", "'" + request.start + "' is past the end of the song (" +
                                      length + ")");
        return 0;
    }
    kestrune_xm_seek_frame(xm, static_cast<int64_t>(frame));
    return total - frame;
}

// A first handle serves only to count channels and check --mute before any directory is made. Each
// stem then gets a freshly loaded module, so no playing position or volume carries over from the
// one before. The first failure ends the run, and stems already finished stay on disk.
int run_stems(const RenderRequest& request)
{
    KestruneXm* probe = load_module_or_report(request.path);
    if (!probe)
        return 1;
    const int32_t channels = channel_count(probe);
    std::vector<bool> muted(static_cast<size_t>(channels), false);
    if (!request.mute.empty() && !parse_channels(request.mute, channels, &muted)) {
        kestrune_xm_free(probe);
        return report_failure("--mute", "'" + request.mute + "' is not a list of channels 1.." +
                                            std::to_string(channels) + " (1,3,5-8)");
    }
    kestrune_xm_free(probe);
    std::error_code error;
    std::filesystem::create_directories(request.stems_dir, error);
    if (error)
        return report_failure(request.stems_dir, error.message());

    for (int32_t c = 0; c < channels; ++c) {
        if (muted[static_cast<size_t>(c)])
            continue;
        KestruneXm* xm = load_module_or_report(request.path);
        if (!xm)
            return 1;
        // Alone from the song's start, so the seek lands on what it would have been.
        for (int32_t other = 0; other < channels; ++other)
            if (other != c)
                kestrune_xm_set_channel_volume(xm, other, 0.0f);
        uint64_t total = stem_length(request, xm);
        if (total > 0)
            total = apply_render_controls(request, xm, total);
        // A float WAV counts its data in 32 bits, 8 bytes a frame.
        if (total == 0 || total > (4294967295ull - 44) / 8) {
            kestrune_xm_free(xm);
            return total == 0 ? 1 : report_failure(request.path, "too long for a WAV; give --seconds");
        }
        char name[32];
        // Files carry the channel's number from 1, as --mute does, so muted channels leave gaps in
        // the numbering.
        std::snprintf(name, sizeof name, "channel_%02d.wav", c + 1);
        const std::filesystem::path path = std::filesystem::path(request.stems_dir) / name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            // Saved first, as freeing the module may change errno.
            const int why = errno;
            kestrune_xm_free(xm);
            return report_failure(path.string(), std::strerror(why));
        }
        uint8_t header[44];
        make_float_wav_header(header, static_cast<uint32_t>(total * 8));
        bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
        std::vector<float> pcm(2 * 65536);
        for (uint64_t done = 0; written && done < total;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(65536, total - done));
            const size_t got = kestrune_xm_render_float(xm, pcm.data(), want);
            // A short render counts as a failure, because the header has already promised total
            // frames.
            written = got == want && write_floats(file, pcm.data(), 2 * got);
            done += want;
        }
        // fclose comes first in the expression so the file is closed even after a failed write.
        // Its result matters because buffered samples may only reach the disk here.
        written = std::fclose(file) == 0 && written;
        kestrune_xm_free(xm);
        if (!written)
            return report_failure(path.string(), "write failed");
    }
    return 0;
}
