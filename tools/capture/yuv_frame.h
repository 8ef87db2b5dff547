#pragma once
// A captured frame as the video stores it: scaled up by a whole number with
// nearest-neighbour, then converted to 8-bit 4:2:0 Y'CbCr with the BT.709
// matrix at TV range (Y' 16..235, Cb and Cr 16..240), the matrix and range the
// video is tagged with. Integer arithmetic throughout: the same bytes on every
// machine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yuv_detail {

constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
constexpr double luma_scale = 219.0 / 255, chroma_scale = 224.0 / 255;

constexpr int32_t fixed(double value, int bits)
{
    const double scaled = value * double(int64_t{1} << bits);
    return static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

// Y' from 8-bit R, G, B, 16 bits of fraction.
constexpr int32_t y_r = fixed(luma_scale * kr, 16), y_g = fixed(luma_scale * kg, 16),
                  y_b = fixed(luma_scale * kb, 16);
// Cb and Cr from sums of four pixels' R, G, B: 16 bits of fraction and 2 more
// for the sum.
constexpr double cb_scale = chroma_scale / (2 * (1 - kb)), cr_scale = chroma_scale / (2 * (1 - kr));
constexpr int32_t cb_r = fixed(-kr * cb_scale, 16), cb_g = fixed(-kg * cb_scale, 16),
                  cb_b = fixed((1 - kb) * cb_scale, 16);
constexpr int32_t cr_r = fixed((1 - kr) * cr_scale, 16), cr_g = fixed(-kg * cr_scale, 16),
                  cr_b = fixed(-kb * cr_scale, 16);

inline uint8_t luma(uint32_t pixel)
{
    const int32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return static_cast<uint8_t>(16 + ((y_r * r + y_g * g + y_b * b + (1 << 15)) >> 16));
}

}  // namespace yuv_detail

// Bytes of one yuv420p frame of width x height (both even).
inline size_t yuv420_frame_bytes(int32_t width, int32_t height)
{
    return size_t(width) * height * 3 / 2;
}

namespace yuv_detail {

constexpr int32_t chroma_half = 1 << 17;

inline uint8_t cb_of(int32_t r, int32_t g, int32_t b)
{
    return static_cast<uint8_t>(128 + ((cb_r * r + cb_g * g + cb_b * b + chroma_half) >> 18));
}

inline uint8_t cr_of(int32_t r, int32_t g, int32_t b)
{
    return static_cast<uint8_t>(128 + ((cr_r * r + cr_g * g + cr_b * b + chroma_half) >> 18));
}

// With the scale known when compiled, the loops that repeat each value become
// plain stores.
template <int32_t scale>
void convert_scaled(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* y_plane,
                    uint8_t* cb_plane, uint8_t* cr_plane)
{
    const size_t wide = size_t(width) * scale, high = size_t(height) * scale;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = y_plane + size_t(y) * scale * wide;
        const uint32_t* source = pixels + size_t(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t value = luma(source[x]);
            for (int32_t copy = 0; copy < scale; ++copy)
                row[size_t(x) * scale + copy] = value;
        }
        for (int32_t copy = 1; copy < scale; ++copy)
            std::copy_n(row, wide, row + size_t(copy) * wide);
    }

    const size_t chroma_wide = wide / 2, chroma_high = high / 2;
    if constexpr (scale % 2 == 0) {
        // Every 2 x 2 block is one show pixel: its chroma, repeated scale / 2 times.
        constexpr int32_t repeat = scale / 2;
        for (int32_t y = 0; y < height; ++y) {
            const uint32_t* source = pixels + size_t(y) * width;
            uint8_t* cb_row = cb_plane + size_t(y) * repeat * chroma_wide;
            uint8_t* cr_row = cr_plane + size_t(y) * repeat * chroma_wide;
            for (int32_t x = 0; x < width; ++x) {
                const int32_t r = 4 * int32_t((source[x] >> 16) & 0xFF),
                              g = 4 * int32_t((source[x] >> 8) & 0xFF),
                              b = 4 * int32_t(source[x] & 0xFF);
                const uint8_t cb = cb_of(r, g, b), cr = cr_of(r, g, b);
                for (int32_t copy = 0; copy < repeat; ++copy) {
                    cb_row[size_t(x) * repeat + copy] = cb;
                    cr_row[size_t(x) * repeat + copy] = cr;
                }
            }
            for (int32_t copy = 1; copy < repeat; ++copy) {
                std::copy_n(cb_row, chroma_wide, cb_row + size_t(copy) * chroma_wide);
                std::copy_n(cr_row, chroma_wide, cr_row + size_t(copy) * chroma_wide);
            }
        }
    } else {
        for (size_t cy = 0; cy < chroma_high; ++cy) {
            const uint32_t* top = pixels + (2 * cy / scale) * width;
            const uint32_t* bottom = pixels + ((2 * cy + 1) / scale) * width;
            for (size_t cx = 0; cx < chroma_wide; ++cx) {
                const size_t left = 2 * cx / scale, right = (2 * cx + 1) / scale;
                const uint32_t four[4] = {top[left], top[right], bottom[left], bottom[right]};
                int32_t r = 0, g = 0, b = 0;
                for (uint32_t pixel : four) {
                    r += (pixel >> 16) & 0xFF;
                    g += (pixel >> 8) & 0xFF;
                    b += pixel & 0xFF;
                }
                cb_plane[cy * chroma_wide + cx] = cb_of(r, g, b);
                cr_plane[cy * chroma_wide + cx] = cr_of(r, g, b);
            }
        }
    }
}

}  // namespace yuv_detail

// Converts 0x00RRGGBB pixels (width x height) scaled up by scale (1 to 4) into
// out, resized to the Y plane followed by the Cb and Cr planes. Each chroma
// sample is the mean of the 2 x 2 output pixels it covers: from a scale of 2 on
// those are one show pixel, whose colour it then keeps exactly.
inline void convert_to_yuv420(const uint32_t* pixels, int32_t width, int32_t height, int32_t scale,
                              std::vector<uint8_t>* out)
{
    const size_t wide = size_t(width) * scale, high = size_t(height) * scale;
    out->resize(yuv420_frame_bytes(int32_t(wide), int32_t(high)));
    uint8_t* y_plane = out->data();
    uint8_t* cb_plane = y_plane + wide * high;
    uint8_t* cr_plane = cb_plane + wide * high / 4;
    switch (scale) {
    case 1:
        return yuv_detail::convert_scaled<1>(pixels, width, height, y_plane, cb_plane, cr_plane);
    case 2:
        return yuv_detail::convert_scaled<2>(pixels, width, height, y_plane, cb_plane, cr_plane);
    case 3:
        return yuv_detail::convert_scaled<3>(pixels, width, height, y_plane, cb_plane, cr_plane);
    default:
        return yuv_detail::convert_scaled<4>(pixels, width, height, y_plane, cb_plane, cr_plane);
    }
}
