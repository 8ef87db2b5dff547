// The built-in module: its bytes read by a small walker of the XM layout that
// is independent of the loader (header facts, patterns and effects, the eight
// instruments), and the module as the loader makes it through the memory file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "module/file_stream.h"
#include "module/xm_loader.h"
#include "tools/assets/asset_makers.h"

namespace {

// Checks the embedded module from two sides that share only its byte array. walk() carries one
// offset through header, patterns and instruments, so a wrong size anywhere shifts all that
// follows. The tests that use it each walk the bytes again and keep no common state. LoadedBuiltin
// instead sends the same bytes through the real loader and owns the resulting song, and the last
// test looks only at measured levels.
struct Cell {
    uint8_t note, instrument, volume, effect, param;
};

struct WalkedSample {
    uint32_t length_bytes;
    uint8_t type;
};

struct WalkedModule {
    uint16_t song_length, restart, channels, patterns, instruments, flags, speed, bpm;
    // Counted from its own field at offset 60, not from the start of the file.
    uint32_t header_size;
    std::vector<uint8_t> orders;
    std::vector<std::vector<Cell>> cells;  // per pattern
    std::vector<uint32_t> instrument_header_sizes;
    std::vector<uint16_t> sample_counts;
    std::vector<WalkedSample> samples;
    size_t end;  // offset after the last sample's data
};

uint16_t read16(size_t at) { return uint16_t(builtin_module[at] | builtin_module[at + 1] << 8); }
// The upper half is widened before the shift; as a promoted int, a value of 0x8000 or more would
// shift into the sign bit.
uint32_t read32(size_t at) { return read16(at) | uint32_t(read16(at + 2)) << 16; }

WalkedModule walk()
{
    WalkedModule m{};
    m.header_size = read32(60);
    m.song_length = read16(64);
    m.restart = read16(66);
    m.channels = read16(68);
    m.patterns = read16(70);
    m.instruments = read16(72);
    m.flags = read16(74);
    m.speed = read16(76);
    m.bpm = read16(78);
    m.orders.assign(builtin_module + 80, builtin_module + 80 + m.song_length);
    // With a header size of 276 the first pattern starts at 60 + 276 = 336, just behind a 256-byte
    // order table that begins at 80.
    size_t at = 60 + m.header_size;
    for (int p = 0; p < m.patterns; ++p) {
        uint16_t rows = read16(at + 5);
        uint16_t packed = read16(at + 7);
        // Rows and packed size must be read before this step, since both lie relative to the start
        // of the pattern header.
        at += read32(at);
        size_t end = at + packed;
        std::vector<Cell> cells;
        while (at < end) {
            uint8_t b = builtin_module[at++];
            uint8_t fields[5] = {};
            // With the top bit set, the low five bits tell which fields follow and the others stay
            // 0: 0x83 is followed by a note and an instrument only. Without it the byte is itself
            // the note and four more follow.
            if (b & 0x80) {
                for (int i = 0; i < 5; ++i)
                    if (b & (1 << i))
                        fields[i] = builtin_module[at++];
            } else {
                fields[0] = b;
                for (int i = 1; i < 5; ++i)
                    fields[i] = builtin_module[at++];
            }
            cells.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
        }
        // An EXPECT because ASSERT cannot be used in a function that returns a value. 64 rows of 6
        // channels must unpack to 384 cells.
        EXPECT_EQ(cells.size(), size_t(rows) * m.channels) << "pattern " << p;
        m.cells.push_back(cells);
    }
    for (int i = 0; i < m.instruments; ++i) {
        size_t start = at;
        uint32_t size = read32(at);
        uint16_t count = read16(at + 27);
        m.instrument_header_sizes.push_back(size);
        m.sample_counts.push_back(count);
        at = start + size;
        // An instrument's sample headers all come before its first sample data, so the lengths are
        // kept until the last header is passed.
        std::vector<WalkedSample> own;
        for (int s = 0; s < count; ++s) {
            own.push_back({read32(at), builtin_module[at + 14]});
            at += 40;
        }
        for (const WalkedSample& s : own) {
            at += s.length_bytes;
            m.samples.push_back(s);
        }
    }
    m.end = at;
    return m;
}


// The destructor frees the song even when an ASSERT leaves the test early. A failed load leaves
// song null, so a test must check it before use.
struct LoadedBuiltin {
    Song* song;
    LoadedBuiltin()
    {
        set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, mem_tell);
        song = song_create(builtin_module, nullptr);
    }
    ~LoadedBuiltin()
    {
        if (song)
            song_free(song);
    }
};

}  // namespace

TEST(BuiltinModule, HeaderCarriesTheShowsFacts)
{
    ASSERT_GE(builtin_module_size, 25u * 1024);
    ASSERT_LE(builtin_module_size, 50u * 1024);
    EXPECT_EQ(std::memcmp(builtin_module, "Extended Module: ", 17), 0);
    WalkedModule m = walk();
    EXPECT_EQ(m.header_size, 276u);
    EXPECT_EQ(m.channels, 6);
    EXPECT_EQ(m.restart, 1);
    EXPECT_EQ(m.flags & 1, 1) << "linear frequency table";
    EXPECT_EQ(m.speed, 8);
    EXPECT_EQ(m.bpm, 100);
    EXPECT_GE(m.song_length, 20);
    EXPECT_LE(m.song_length, 30);
    EXPECT_EQ(m.instruments, 8);
    // ScoreUsesTheEffectsTheShowReliesOn indexes the walked patterns with these orders, so each
    // must name a stored pattern.
    for (uint8_t order : m.orders)
        EXPECT_LT(order, m.patterns);
}

TEST(BuiltinModule, InstrumentsHoldOneSampleEachInTheShowsMixOfFormats)
{
    WalkedModule m = walk();
    ASSERT_EQ(m.samples.size(), 8u);
    int looped16 = 0, looped8 = 0, plain8 = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(m.instrument_header_sizes[i], 263u);
        EXPECT_EQ(m.sample_counts[i], 1);
        // Bit 0x10 marks 16-bit data and the low two bits the loop: 0 none, 1 forward. A ping-pong
        // or an unlooped 16-bit sample enters no count, and as 3 + 2 + 3 is all eight, neither can
        // be present.
        bool sixteen = m.samples[i].type & 0x10;
        bool forward = (m.samples[i].type & 0x03) == 0x01;
        bool none = (m.samples[i].type & 0x03) == 0;
        looped16 += sixteen && forward;
        looped8 += !sixteen && forward;
        plain8 += !sixteen && none;
    }
    EXPECT_EQ(looped16, 3);
    EXPECT_EQ(looped8, 2);
    EXPECT_EQ(plain8, 3);
    EXPECT_EQ(m.end, builtin_module_size) << "the last sample ends the file";
}

TEST(BuiltinModule, ScoreUsesTheEffectsTheShowReliesOn)
{
    WalkedModule m = walk();
    bool arpeggio = false, fifths = false, delay4 = false, delay6 = false, set_volume = false;
    bool column_volume = false, key_off = false;
    int breaks_on_last_order = 0, breaks = 0;
    // Goes by the order list, so a pattern that is never played proves nothing and a repeated one
    // counts each time.
    for (size_t o = 0; o < m.orders.size(); ++o)
        for (const Cell& c : m.cells[m.orders[o]]) {
            // Effect 0 with parameter 0 is an empty effect column, not an arpeggio.
            arpeggio |= c.effect == 0 && c.param != 0;
            fifths |= c.effect == 0 && c.param == 0x70;
            // Note delays of 4 and 6 ticks; at the default speed of 8 ticks a row both still sound
            // within their row.
            delay4 |= c.effect == 0xE && c.param == 0xD4;
            delay6 |= c.effect == 0xE && c.param == 0xD6;
            set_volume |= c.effect == 0xC;
            column_volume |= c.volume >= 0x10 && c.volume <= 0x50;
            key_off |= c.note == 97;
            if (c.effect == 0xD && c.param == 0) {
                ++breaks;
                breaks_on_last_order += o + 1 == m.orders.size();
            }
        }
    EXPECT_TRUE(arpeggio);
    EXPECT_TRUE(fifths);
    EXPECT_TRUE(delay4);
    EXPECT_TRUE(delay6);
    EXPECT_TRUE(set_volume);
    EXPECT_TRUE(column_volume);
    EXPECT_TRUE(key_off);
    EXPECT_GE(breaks, 1);
    // A break on the last order would restart at order 0 instead of the restart position.
    EXPECT_EQ(breaks_on_last_order, 0);
}

TEST(BuiltinModule, EveryNoteNamesAnInstrumentThatExists)
{
    WalkedModule m = walk();
    for (const std::vector<Cell>& cells : m.cells)
        for (const Cell& c : cells) {
            // 0 is no note and 97 is key-off, neither of which needs an instrument.
            if (c.note >= 1 && c.note <= 96) {
                EXPECT_GE(c.instrument, 1);
                EXPECT_LE(c.instrument, 8);
            }
        }
}

TEST(BuiltinModule, LoadsThroughTheMemoryFileWithTheShowsFacts)
{
    LoadedBuiltin loaded;
    Song* song = loaded.song;
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->channel_count, 6);
    EXPECT_EQ(song->song_length, 25);
    EXPECT_EQ(song->restart_position, 1);
    EXPECT_EQ(song->song_flags & 1, 1);
    EXPECT_EQ(song->default_speed, 8);
    EXPECT_EQ(song->default_bpm, 100);
    EXPECT_EQ(song->pattern_count, 25);
    ASSERT_EQ(song->instrument_count, 8);
    int looped = 0, unlooped = 0;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(song->instruments[i].sample_count, 1);
        const Sample* s = song->instruments[i].samples[0];
        ASSERT_NE(s->data, nullptr);
        EXPECT_LE(s->loop_start + s->loop_length, s->length);
        // Mode 2 is a forward loop and 1 is none, so the 5 here are the walker's 3 + 2 looped
        // samples.
        looped += s->loop_mode == 2;
        unlooped += s->loop_mode == 1;
    }
    EXPECT_EQ(looped, 5);
    EXPECT_EQ(unlooped, 3);
}

// Each channel at the loudest any of its notes can be, all at once: the mixer's
// 16-bit output must still hold the sum.
TEST(BuiltinModule, CannotClipWithEveryChannelAtItsLoudest)
{
    ModuleLevels levels = measure_module_levels();
    // The lower bounds, half of full scale, keep a measurement of silence from passing as one that
    // does not clip.
    EXPECT_GT(levels.worst_left, 16384);
    EXPECT_GT(levels.worst_right, 16384);
    EXPECT_LT(levels.worst_left, 32767);
    EXPECT_LT(levels.worst_right, 32767);
}
