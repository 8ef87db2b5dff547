// Writes the seed corpora of the fuzz targets into OUT/module and OUT/stream:
// the built-in module, small modules from the test writer that reach every
// effect, envelopes, both loop kinds, 8- and 16-bit samples, 1 and 32 channels,
// ADPCM samples, the 1.02 and 1.03 layouts, long stored headers, an instrument
// of 32 samples, and a few read/seek/tell programs. With a second argument, the
// files of that folder of real modules that fit the fuzzers' length limit are
// added too.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "tools/common/xm_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t largest_seed = 65536;

bool write_file(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

XmSampleSpec wave_sample(int length, bool sixteen_bit, uint8_t loop_bits)
{
    XmSampleSpec sample;
    sample.sixteen_bit = sixteen_bit;
    for (int i = 0; i < length; ++i)
        sample.frames.push_back(static_cast<int16_t>(
            std::lround(20000.0 * std::sin(6.283185307179586 * i / length))));
    sample.type_loop_bits = loop_bits;
    if (loop_bits) {
        sample.loop_start = static_cast<uint32_t>(length / 4);
        sample.loop_length = static_cast<uint32_t>(length / 2);
    }
    return sample;
}

// Two samples split over the keyboard, both envelopes with sustain and loop,
// auto-vibrato and a fade-out.
XmInstrumentSpec rich_instrument(bool sixteen_bit, uint8_t loop_bits, uint8_t second_loop_bits)
{
    XmInstrumentSpec instrument;
    instrument.samples.push_back(wave_sample(48, sixteen_bit, loop_bits));
    instrument.samples.push_back(wave_sample(40, !sixteen_bit, second_loop_bits));
    for (int note = 48; note < 96; ++note)
        instrument.sample_map[note] = 1;
    instrument.volume_envelope = {{0, 64}, {4, 40}, {10, 56}, {20, 16}, {40, 0}};
    instrument.panning_envelope = {{0, 0}, {6, 64}, {12, 32}};
    instrument.volume_sustain = 1;
    instrument.volume_loop_start = 1;
    instrument.volume_loop_end = 3;
    instrument.volume_flags = 1 | 2 | 4;
    instrument.panning_sustain = 2;
    instrument.panning_loop_start = 0;
    instrument.panning_loop_end = 2;
    instrument.panning_flags = 1 | 4;
    instrument.vibrato_type = 1;
    instrument.vibrato_sweep = 8;
    instrument.vibrato_depth = 6;
    instrument.vibrato_rate = 20;
    instrument.fadeout = 600;
    return instrument;
}

// Every effect 0..35 with a few parameters, every volume-column range and every
// extended subcommand, over four channels and two patterns.
XmModuleSpec every_effect_module(bool linear)
{
    XmModuleSpec module;
    module.channel_count = 4;
    module.flags = linear ? 1 : 0;
    module.default_speed = 3;
    module.song_length = 3;
    module.restart_position = 1;
    module.orders = {0, 1, 0};
    module.instruments.push_back(rich_instrument(true, 1, 2));
    module.instruments.push_back(rich_instrument(false, 2, 1));
    module.patterns.clear();
    for (int p = 0; p < 2; ++p) {
        XmPatternSpec pattern;
        pattern.row_count = 48;
        pattern.pack = p == 0;
        for (int row = 0; row < 48; ++row) {
            int r = row + 48 * p;
            uint8_t effect = static_cast<uint8_t>(r % 36);
            uint8_t param = static_cast<uint8_t>(r % 3 == 0 ? 0 : 0x10 * (r % 16) + r % 7 + 1);
            // Jumps and breaks only in the last rows, so the rest is heard.
            if ((effect == 0x0B || effect == 0x0D) && row < 44)
                effect = 0x0A;
            if (effect == 0x0F && param == 0)
                param = 4;
            uint8_t note = static_cast<uint8_t>(row % 8 == 7 ? 97 : 1 + (r * 7) % 96);
            pattern.cells.push_back(cell(note, static_cast<uint8_t>(1 + r % 2), 0, effect, param));
            pattern.cells.push_back(cell(static_cast<uint8_t>(30 + r % 40), static_cast<uint8_t>(1 + (r / 2) % 2),
                                         static_cast<uint8_t>(0x10 + (r * 5) % 0xF0), 0, 0));
            pattern.cells.push_back(cell(row % 4 == 0 ? static_cast<uint8_t>(60 + r % 20) : 0,
                                         row % 4 == 0 ? 1 : 0, 0, 0x0E,
                                         static_cast<uint8_t>((r % 16) << 4 | (r % 5 + 1))));
            pattern.cells.push_back(cell(row % 6 == 0 ? 49 : 0, row % 6 == 0 ? 2 : 0, 0x40,
                                         static_cast<uint8_t>(r % 2 ? 0x21 : 0x1B),
                                         static_cast<uint8_t>(r % 2 ? 0x13 : 0x34)));
        }
        module.patterns.push_back(pattern);
    }
    return module;
}

XmModuleSpec channels_module(uint16_t channels, bool sixteen_bit, uint8_t loop_bits)
{
    XmModuleSpec module;
    module.channel_count = channels;
    module.instruments.push_back(rich_instrument(sixteen_bit, loop_bits, loop_bits ? 0 : 1));
    XmPatternSpec& pattern = module.patterns[0];
    pattern.row_count = 16;
    for (int row = 0; row < 16; ++row)
        for (int c = 0; c < channels; ++c)
            pattern.cells.push_back((row + c) % 4 == 0 ? cell(static_cast<uint8_t>(25 + (row * 3 + c) % 60), 1)
                                                       : NoteCell{});
    return module;
}

// Samples packed as 4-bit ADPCM (a looped one and one of odd length), next to a
// 16-bit sample carrying the same mark, which stays plain.
XmSampleSpec adpcm_sample(uint32_t frames, bool looped)
{
    const uint8_t table[16] = {0, 1, 2, 4, 8, 16, 32, 64, 0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};
    XmSampleSpec sample;
    sample.raw_lengths = true;
    sample.raw_length = frames;
    sample.raw_data.assign(table, table + 16);
    for (uint32_t k = 0; k < (frames + 1) / 2; ++k)
        sample.raw_data.push_back(static_cast<uint8_t>(k % 12 < 6 ? 0x33 : 0xBB));
    sample.reserved = 0xAD;
    if (looped) {
        sample.type_loop_bits = 1;
        sample.raw_loop_start = frames / 4;
        sample.raw_loop_length = frames / 2;
    }
    return sample;
}

XmModuleSpec adpcm_module()
{
    XmModuleSpec module = channels_module(2, false, 1);
    XmInstrumentSpec& instrument = module.instruments[0];
    XmSampleSpec marked = wave_sample(20, true, 2);
    marked.reserved = 0xAD;
    instrument.samples = {adpcm_sample(96, true), adpcm_sample(33, false), marked};
    for (int note = 0; note < 96; ++note)
        instrument.sample_map[note] = static_cast<uint8_t>(note % 3);
    return module;
}

// The layout of versions 1.02 and 1.03: instruments and sample headers first,
// sample data after the patterns.
XmModuleSpec older_layout_module(uint16_t version)
{
    XmModuleSpec module = channels_module(4, version == 0x0102, 2);
    module.version = version;
    module.instruments.push_back(rich_instrument(version != 0x0102, 1, 0));
    module.patterns.push_back(module.patterns[0]);
    module.patterns[1].row_count = 256;
    module.patterns[1].cells.resize(256 * 4);
    module.song_length = 2;
    module.orders = {0, 1};
    if (version == 0x0102)
        for (XmPatternSpec& pattern : module.patterns)
            pattern.header_length = 8;
    return module;
}

// Stored header lengths other than the usual: a pattern header of 272 bytes,
// sample headers of 64, a module header that ends with its order list.
XmModuleSpec long_headers_module()
{
    XmModuleSpec module = channels_module(3, true, 1);
    module.header_size = 20 + module.song_length;
    module.patterns[0].header_length = 272;
    module.instruments[0].sample_header_size = 64;
    return module;
}

// An instrument with every one of its 32 sample slots used, the map spread over them.
XmModuleSpec many_samples_module()
{
    XmModuleSpec module = channels_module(2, false, 0);
    XmInstrumentSpec& instrument = module.instruments[0];
    instrument.samples.clear();
    for (int j = 0; j < 32; ++j)
        instrument.samples.push_back(wave_sample(8 + j, j % 2 == 0, static_cast<uint8_t>(j % 3)));
    for (int note = 0; note < 96; ++note)
        instrument.sample_map[note] = static_cast<uint8_t>(note % 34);
    return module;
}

std::vector<uint8_t> stream_program(uint16_t file_length, std::vector<uint8_t> ops)
{
    std::vector<uint8_t> bytes{static_cast<uint8_t>(file_length), static_cast<uint8_t>(file_length >> 8)};
    bytes.insert(bytes.end(), ops.begin(), ops.end());
    for (uint16_t i = 0; i < file_length; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_seeds OUT [FOLDER_OF_MODULES]\n");
        return 2;
    }
    fs::path out = argv[1];
    std::error_code error;
    fs::create_directories(out / "module", error);
    fs::create_directories(out / "stream", error);
    if (error) {
        std::fprintf(stderr, "make_seeds: %s: %s\n", out.c_str(), error.message().c_str());
        return 1;
    }

    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules;
    modules.emplace_back("builtin.xm", std::vector<uint8_t>(builtin_module, builtin_module + builtin_module_size));
    modules.emplace_back("every_effect_linear.xm", write_xm(every_effect_module(true)));
    modules.emplace_back("every_effect_amiga.xm", write_xm(every_effect_module(false)));
    modules.emplace_back("one_channel_16bit_forward.xm", write_xm(channels_module(1, true, 1)));
    modules.emplace_back("one_channel_8bit_pingpong.xm", write_xm(channels_module(1, false, 2)));
    modules.emplace_back("32_channels_8bit_unlooped.xm", write_xm(channels_module(32, false, 0)));
    modules.emplace_back("32_channels_16bit_pingpong.xm", write_xm(channels_module(32, true, 2)));
    modules.emplace_back("empty.xm", write_xm(XmModuleSpec{}));
    modules.emplace_back("adpcm_samples.xm", write_xm(adpcm_module()));
    modules.emplace_back("version_1_02.xm", write_xm(older_layout_module(0x0102)));
    modules.emplace_back("version_1_03.xm", write_xm(older_layout_module(0x0103)));
    modules.emplace_back("long_headers.xm", write_xm(long_headers_module()));
    modules.emplace_back("32_samples.xm", write_xm(many_samples_module()));

    bool ok = true;
    for (const auto& [name, bytes] : modules)
        ok = write_file(out / "module" / name, bytes) && ok;

    if (argc == 3 && fs::is_directory(argv[2], error)) {
        for (const auto& entry : fs::directory_iterator(argv[2], error)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".xm" || entry.file_size() > largest_seed)
                continue;
            fs::path copy = out / "module" / ("real_" + entry.path().filename().string());
            fs::remove(copy, error);
            fs::copy_file(entry.path(), copy, error);
            // A read-only original must not make the next run's copy fail.
            if (!error)
                fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, error);
            ok = !error && ok;
        }
    }

    // Op bytes: 0 read (count kind, count), 1 seek (offset kind, offset, origin),
    // 2 tell, 3 short read, 4 calls on no stream.
    ok = write_file(out / "stream" / "read_to_end.bin", stream_program(40, {0, 0, 10, 2, 0, 1, 0, 2, 3, 16, 2})) && ok;
    ok = write_file(out / "stream" / "seek_every_origin.bin",
                    stream_program(64, {1, 0, 20, 0, 2, 1, 0, 0xEF, 2, 2, 1, 1, 0x00, 0x00, 0x01, 0x00, 1, 2,
                                        1, 0, 5, 3, 2, 0, 1, 0, 2})) && ok;
    ok = write_file(out / "stream" / "extreme_counts.bin",
                    stream_program(16, {0, 2, 0xFF, 0xFF, 0xFF, 0x7F, 2, 1, 1, 0x00, 0x00, 0x00, 0x80, 1, 2,
                                        0, 3, 0, 0, 0, 0x80, 4, 0, 0, 0, 0x80})) && ok;
    ok = write_file(out / "stream" / "empty_file.bin", stream_program(0, {0, 0, 1, 1, 0, 5, 2, 2})) && ok;
    if (!ok) {
        std::fprintf(stderr, "make_seeds: could not write every seed under %s\n", out.c_str());
        return 1;
    }
    return 0;
}
