#include "module/vorbis_sample.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "math/exact_math.h"

namespace {

constexpr int64_t prefix_bytes = 4;
constexpr char ogg_page_mark[] = "OggS";

}  // namespace

bool is_vorbis_sample(const uint8_t* bytes, int64_t size)
{
    return size >= prefix_bytes + 4 && std::memcmp(bytes + prefix_bytes, ogg_page_mark, 4) == 0;
}

#if KESTRUNE_VORBIS

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include KESTRUNE_STB_VORBIS_SOURCE

namespace {

constexpr int chunk_frames = 1024;

// ln 2 as the sum of two doubles, so that k ln 2 is exact enough for any k here.
constexpr double ln2_high = 0.6931471805598903;
constexpr double ln2_low = 5.497923018708371e-14;

}  // namespace

// The decoder calls these from its set-up. Only +, -, * and / on doubles, which
// every target rounds alike, and the exact sine and cosine.
extern "C" double kestrune_vorbis_sin(double x) { return exact_sin(x); }
extern "C" double kestrune_vorbis_cos(double x) { return exact_cos(x); }

extern "C" double kestrune_vorbis_log(double x)
{
    if (!(x > 0.0))
        return x == 0.0 ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::quiet_NaN();
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // exact: m in [0.5, 1)
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --exponent;
    }
    // log m = 2 atanh(z), z = (m - 1) / (m + 1), |z| below 0.18.
    const double z = (m - 1.0) / (m + 1.0);
    const double z2 = z * z;
    double term = z, sum = 0.0;
    for (int k = 1; k < 60; k += 2) {
        sum += term / k;
        term *= z2;
    }
    return exponent * ln2_high + (exponent * ln2_low + 2.0 * sum);
}

extern "C" double kestrune_vorbis_exp(double x)
{
    if (x != x)
        return x;
    if (x > 709.0)
        return std::numeric_limits<double>::infinity();
    if (x < -745.0)
        return 0.0;
    const double k = std::nearbyint(x / (ln2_high + ln2_low));
    const double r = (x - k * ln2_high) - k * ln2_low;  // |r| about ln 2 / 2 at most
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= r / n;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

// Whole exponents (all the decoder uses) by repeated squaring, exact while the
// result fits a double's 53 bits; others through the exact power of two.
extern "C" double kestrune_vorbis_pow(double x, double y)
{
    if (y == std::floor(y) && std::fabs(y) < 1024.0) {
        long n = static_cast<long>(std::fabs(y));
        double result = 1.0, base = x;
        while (n) {
            if (n & 1)
                result *= base;
            base *= base;
            n >>= 1;
        }
        return y < 0 ? 1.0 / result : result;
    }
    if (x > 0.0)
        return exact_pow2(y * kestrune_vorbis_log(x) / (ln2_high + ln2_low));
    return std::numeric_limits<double>::quiet_NaN();
}

bool vorbis_decoder_built() { return true; }

namespace {

// The pages' own check (CRC-32, polynomial 0x04C11DB7, no reflection, over the
// page with its check field zero): the decoder does not look at it, and a page
// whose bytes are damaged would otherwise decode to noise.
uint32_t page_check(const uint8_t* page, int64_t size)
{
    uint32_t crc = 0;
    for (int64_t i = 0; i < size; ++i) {
        const uint8_t byte = i >= 22 && i < 26 ? 0 : page[i];
        crc ^= uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// True when the stream is whole pages, each passing its check.
bool pages_intact(const uint8_t* stream, int64_t size)
{
    constexpr int64_t header_bytes = 27;
    int64_t at = 0;
    while (at < size) {
        if (size - at < header_bytes || std::memcmp(stream + at, ogg_page_mark, 4) != 0)
            return false;
        const uint8_t* page = stream + at;
        const int segments = page[26];
        if (size - at < header_bytes + segments)
            return false;
        int64_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += page[header_bytes + i];
        const int64_t page_size = header_bytes + segments + body;
        if (size - at < page_size)
            return false;
        const uint32_t stored = uint32_t{page[22]} | uint32_t{page[23]} << 8 |
                                uint32_t{page[24]} << 16 | uint32_t{page[25]} << 24;
        if (page_check(page, page_size) != stored)
            return false;
        at += page_size;
    }
    return true;
}

}  // namespace

VorbisFrames decode_vorbis_sample(const uint8_t* bytes, int64_t size, uint32_t wanted,
                                  const char** reason)
{
    VorbisFrames none{nullptr, 0};
    *reason = "";
    if (!is_vorbis_sample(bytes, size) || size - prefix_bytes > std::numeric_limits<int>::max()) {
        *reason = "no Ogg Vorbis stream";
        return none;
    }
    if (!pages_intact(bytes + prefix_bytes, size - prefix_bytes)) {
        *reason = "its Ogg Vorbis stream is cut short or damaged";
        return none;
    }
    int error = 0;
    stb_vorbis* stream = stb_vorbis_open_memory(bytes + prefix_bytes,
                                                static_cast<int>(size - prefix_bytes), &error,
                                                nullptr);
    if (!stream) {
        *reason = "its Ogg Vorbis stream cannot be decoded";
        return none;
    }
    const int channels = stb_vorbis_get_info(stream).channels;
    // The buffer grows with what is decoded, never with what the prefix claims.
    uint32_t capacity = wanted < 65536 ? wanted : 65536;
    auto* frames = static_cast<int16_t*>(std::malloc((size_t{capacity} + 1) * sizeof(int16_t)));
    auto* chunk = static_cast<short*>(
        std::malloc(sizeof(short) * chunk_frames * static_cast<size_t>(channels > 0 ? channels : 1)));
    uint32_t count = 0;
    bool out_of_memory = !frames || !chunk;
    while (!out_of_memory && channels > 0 && count < wanted) {
        const int got = stb_vorbis_get_samples_short_interleaved(stream, channels, chunk,
                                                                 chunk_frames * channels);
        if (got <= 0)
            break;
        const uint32_t take = static_cast<uint32_t>(got) < wanted - count
                                  ? static_cast<uint32_t>(got)
                                  : wanted - count;
        if (count + take > capacity) {
            uint32_t grown = capacity > wanted / 2 ? wanted : capacity * 2;
            if (grown < count + take)
                grown = count + take;
            auto* larger = static_cast<int16_t*>(
                std::realloc(frames, (size_t{grown} + 1) * sizeof(int16_t)));
            if (!larger) {
                out_of_memory = true;
                break;
            }
            frames = larger;
            capacity = grown;
        }
        // Every channel counts the same; the average is rounded down.
        for (uint32_t k = 0; k < take; ++k) {
            int32_t sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += chunk[k * static_cast<uint32_t>(channels) + static_cast<uint32_t>(c)];
            const int32_t floor_average =
                sum >= 0 ? sum / channels : -((-sum + channels - 1) / channels);
            frames[count + k] = static_cast<int16_t>(floor_average);
        }
        count += take;
    }
    std::free(chunk);
    stb_vorbis_close(stream);
    if (out_of_memory) {
        std::free(frames);
        *reason = "out of memory";
        return none;
    }
    if (count < wanted) {
        std::free(frames);
        *reason = "its Ogg Vorbis stream ends early or is broken";
        return none;
    }
    return VorbisFrames{frames, count};
}

#else

bool vorbis_decoder_built() { return false; }

VorbisFrames decode_vorbis_sample(const uint8_t*, int64_t, uint32_t, const char** reason)
{
    *reason = "it is stored as Ogg Vorbis, which this build cannot decode";
    return VorbisFrames{nullptr, 0};
}

#endif
