// Loading time of song_create through the memory-file callbacks: the built-in
// module, and a large module made here (32 channels, 64 full patterns, 16
// samples of 64K frames).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "module/file_stream.h"
#include "module/xm_loader.h"

namespace {

// Builds an XM image in memory with little-endian writers, then times loading and freeing it, and
// does the same with the built-in module. Files are read through globally installed callbacks, so
// both benchmarks install their own set before the first song_create. The large image reaches the
// loader through the served pointer, not through the song_create argument.
void put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::vector<uint8_t> large_module()
{
    constexpr int channels = 32, patterns = 64, rows = 64, instruments = 16;
    constexpr uint32_t frames = 65536;
    const char id[] = "Extended Module: ";
    std::vector<uint8_t> out(60, 0);
    std::memcpy(out.data(), id, 17);
    // The size counts from this field itself: 4 bytes, eight 16-bit fields and 256 orders make 4 +
    // 16 + 256 = 276, so the patterns begin at byte 336.
    put32(out, 276);
    put16(out, patterns);   // song length
    put16(out, 0);
    put16(out, channels);
    put16(out, patterns);
    put16(out, instruments);
    put16(out, 1);
    put16(out, 6);
    put16(out, 125);
    for (int i = 0; i < 256; ++i)
        out.push_back(static_cast<uint8_t>(i < patterns ? i : 0));
    for (int p = 0; p < patterns; ++p) {
        std::vector<uint8_t> packed;
        for (int cell = 0; cell < rows * channels; ++cell) {
            // 0x9F marks a packed cell with all five fields present. A cell thus takes 6 bytes and
            // a pattern 64 * 32 * 6 = 12288, which fits the 16-bit size field.
            packed.push_back(0x80 | 0x1F);
            packed.insert(packed.end(), {static_cast<uint8_t>(1 + cell % 96),
                                         static_cast<uint8_t>(1 + cell % instruments), 0x40,
                                         0x0C, 0x20});
        }
        put32(out, 9);
        out.push_back(0);
        put16(out, rows);
        put16(out, static_cast<uint32_t>(packed.size()));
        out.insert(out.end(), packed.begin(), packed.end());
    }
    for (int i = 0; i < instruments; ++i) {
        size_t start = out.size();
        put32(out, 263);
        out.resize(start + 27, 0);
        put16(out, 1);
        out.resize(start + 263, 0);
        // Length and loop length count bytes, so 65536 frames of 16 bits give 131072.
        put32(out, frames * 2);
        put32(out, 0);
        put32(out, frames * 2);
        out.insert(out.end(), {64, 0, 0x11, 128, 0, 0});
        out.resize(out.size() + 22, 0);
        for (uint32_t k = 0; k < frames; ++k)
            put16(out, k % 7);
    }
    return out;
}

const std::vector<uint8_t>* served = nullptr;

// Ignores its argument, which is why load_large_module can pass a null source; served must be set
// first.
void* open_served(const void*)
{
    return open_memory_file(served->data(), static_cast<int32_t>(served->size()));
}

void load_large_module(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count, and served needs an image that outlives the call.
    static const std::vector<uint8_t> image = large_module();
    served = &image;
    set_file_callbacks(open_served, mem_close, mem_read, mem_seek, mem_tell);
    for (auto _ : state) {
        Song* song = song_create(nullptr, nullptr);
        if (!song) {
            state.SkipWithError(last_load_error());
            break;
        }
        song_free(song);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(image.size()));
}
BENCHMARK(load_large_module)->Unit(benchmark::kMillisecond);

void load_builtin_module(benchmark::State& state)
{
    set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, mem_tell);
    for (auto _ : state) {
        Song* song = song_create(builtin_module, nullptr);
        if (!song) {
            state.SkipWithError("the built-in module does not load");
            break;
        }
        song_free(song);
    }
}
BENCHMARK(load_builtin_module)->Unit(benchmark::kMicrosecond);

}  // namespace
