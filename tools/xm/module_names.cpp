#include "tools/xm/module_names.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t sample_header_bytes = 40;

struct FileBytes {
    std::vector<uint8_t> bytes;

    bool has(int64_t at, int64_t count) const
    {
        return at >= 0 && count >= 0 && at + count <= static_cast<int64_t>(bytes.size());
    }
    uint32_t u16(int64_t at) const
    {
        return has(at, 2) ? uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 : 0;
    }
    uint32_t u32(int64_t at) const { return has(at, 4) ? u16(at) | u16(at + 2) << 16 : 0; }
    std::string name(int64_t at, int64_t size) const
    {
        if (!has(at, size))
            return {};
        return clean_name(reinterpret_cast<const char*>(bytes.data() + at),
                          static_cast<size_t>(size));
    }
};

bool is_control(unsigned char byte)
{
    return byte < 0x20 || (byte >= 0x7F && byte < 0xA0);
}

}  // namespace

std::string clean_name(const char* bytes, size_t size)
{
    size_t end = 0;
    while (end < size && bytes[end] != 0)
        ++end;
    while (end > 0 && bytes[end - 1] == ' ')
        --end;
    return std::string(bytes, end);
}

std::string latin1_to_utf8(const std::string& bytes, bool printable_only)
{
    std::string text;
    for (unsigned char byte : bytes) {
        if (printable_only && is_control(byte)) {
            text += '?';
        } else if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string json_string(const std::string& latin1)
{
    std::string text = "\"";
    for (unsigned char byte : latin1) {
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (is_control(byte)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            text += escaped;
        } else {
            text += latin1_to_utf8(std::string(1, static_cast<char>(byte)), false);
        }
    }
    return text + "\"";
}

// The walk follows the loader step by step: the module header's stated size,
// nine bytes of header and the packed bytes per stored pattern, the instrument
// header's stated size, 40 bytes per sample header, then the samples' stored
// bytes.
ModuleNames read_module_names(const std::string& path, const Song& song)
{
    ModuleNames names;
    const int32_t instrument_count = song.instrument_count > 0 ? song.instrument_count : 0;
    names.instruments.resize(static_cast<size_t>(instrument_count));
    names.samples.resize(static_cast<size_t>(instrument_count));
    for (int32_t i = 0; i < instrument_count; ++i)
        names.samples[i].resize(static_cast<size_t>(song.instruments[i].sample_count));

    FileBytes file;
    std::ifstream in(path, std::ios::binary);
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    names.song = file.name(17, 20);
    names.tracker = file.name(38, 20);

    int64_t at = 60 + int64_t{file.u32(60)};
    const uint32_t stored_patterns = file.u16(70);
    for (uint32_t p = 0; p < stored_patterns; ++p)
        at += 9 + int64_t{file.u16(at + 7)};

    for (int32_t i = 0; i < instrument_count; ++i) {
        const int64_t start = at;
        names.instruments[i] = file.name(start + 4, 22);
        at = start + int64_t{file.u32(start)};
        int64_t data_bytes = 0;
        for (std::string& sample_name : names.samples[i]) {
            data_bytes += file.u32(at);
            sample_name = file.name(at + 18, 22);
            at += sample_header_bytes;
        }
        at += data_bytes;
    }
    return names;
}
