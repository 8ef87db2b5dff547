#pragma once
// Generators for every built-in asset. Each returns the exact bytes of its data
// file under assets/data and depends on nothing but its own source, so the same
// bytes come out on every run.
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes make_logo_palette();    // 216-byte RIFF palette
Bytes make_logo_picture();    // logo_width x logo_height indices, font strip included
Bytes make_scroll_text();     // three pages, the end mark and the terminating zero
Bytes make_builtin_module();  // the XM image

// The picture through its palette, font strip included, as 8-bit RGB rows (for
// the preview image).
Bytes render_logo_preview(const Bytes& picture, const Bytes& palette);

// 14 x 14 bitmap of one GlyphTable character, row-major, 1 = lit; all zero for
// characters without a drawn shape (the full stop, anything unknown).
std::vector<uint8_t> glyph_bitmap(char ch);

// Lines of the scroll text as written, 42 of them, each at most 28 characters.
const char* const* scroll_text_lines();
constexpr int scroll_text_line_count = 42;

// The worst case the module can reach on either output side: for each channel the
// largest (sample peak x side gain) any of its notes can have, summed over the
// channels. The mixer's 16-bit output cannot clip while this stays below 32767.
struct ModuleLevels {
    double worst_left;
    double worst_right;
};
ModuleLevels measure_module_levels();
