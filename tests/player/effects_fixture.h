#pragma once
// Small modules for the row-step and tick-effect tests: one looped instrument,
// a pattern filled cell by cell, the song loaded through the real loader and
// the sequencer driven tick by tick without any mixing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "module/file_stream.h"
#include "module/xm_loader.h"
#include "player/player.h"
#include "tools/common/xm_writer.h"

namespace effects_test {

constexpr uint8_t C4 = 49;  // cell note of C-4: note index 48, linear period 4608
constexpr uint8_t key_off = 97;

inline void* open_image(const void* source)
{
    const auto* image = static_cast<const std::vector<uint8_t>*>(source);
    return open_memory_file(image->data(), static_cast<int32_t>(image->size()));
}

// One cycle of a sine in `length` frames, looped forward (or not looped).
inline XmSampleSpec sine_sample(int length = 64, bool looped = true)
{
    XmSampleSpec sample;
    sample.sixteen_bit = true;
    for (int i = 0; i < length; ++i)
        sample.frames.push_back(static_cast<int16_t>(
            std::lround(16000.0 * std::sin(2.0 * 3.14159265358979 * i / length))));
    if (looped) {
        sample.loop_start = 0;
        sample.loop_length = static_cast<uint32_t>(length);
        sample.type_loop_bits = 1;
    }
    return sample;
}

inline XmInstrumentSpec one_sample_instrument(XmSampleSpec sample = sine_sample())
{
    XmInstrumentSpec instrument;
    instrument.samples.push_back(std::move(sample));
    return instrument;  // sample_map all 0: every note plays the one sample
}

// A module of `channels` channels and one pattern of `rows` rows, filled with set().
struct ModuleBuilder {
    XmModuleSpec spec;

    explicit ModuleBuilder(uint16_t channels = 1, uint16_t rows = 16, uint16_t speed = 6)
    {
        spec.channel_count = channels;
        spec.default_speed = speed;
        spec.patterns[0].row_count = rows;
        spec.patterns[0].cells.assign(size_t{rows} * channels, NoteCell{});
        spec.instruments.push_back(one_sample_instrument());
    }
    ModuleBuilder& set(int row, int channel, NoteCell value, int pattern = 0)
    {
        XmPatternSpec& target = spec.patterns[static_cast<size_t>(pattern)];
        target.cells[static_cast<size_t>(row) * spec.channel_count + channel] = value;
        return *this;
    }
    ModuleBuilder& add_pattern(uint16_t rows)
    {
        XmPatternSpec pattern;
        pattern.row_count = rows;
        pattern.cells.assign(size_t{rows} * spec.channel_count, NoteCell{});
        spec.patterns.push_back(std::move(pattern));
        return *this;
    }
};

// The channels and voices of the song the current test plays.
inline Channel* channels = nullptr;
inline Voice* voices = nullptr;

// Play start at the show's rate, without a device.
inline void begin_song(Song* song)
{
    ASSERT_TRUE(set_play_start(song, 44100));
    channels = song->play_state->channels;
    voices = song->play_state->voices;
}

// Owns a loaded song for one test.
struct LoadedSong {
    std::vector<uint8_t> image;
    Song* song = nullptr;

    explicit LoadedSong(const XmModuleSpec& spec) : image(write_xm(spec))
    {
        set_file_callbacks(open_image, mem_close, mem_read, mem_seek, mem_tell);
        song = song_create(&image, nullptr);
        if (song)
            begin_song(song);
    }
    ~LoadedSong() { song_free(song); }
    LoadedSong(const LoadedSong&) = delete;
    LoadedSong& operator=(const LoadedSong&) = delete;

    // Plays one tick and returns the tick number it played.
    int32_t tick()
    {
        const int32_t played = song->tick;
        play_tick(song);
        return played;
    }
    // Plays every tick of the current row.
    void row()
    {
        do
            play_tick(song);
        while (song->tick != 0);
    }
};

// Fixed step of the mixer for a frequency, as the voice update computes it.
inline uint32_t step_fraction(uint32_t frequency)
{
    return static_cast<uint32_t>((uint64_t{frequency % 44100} << 32) / 44100);
}

}  // namespace effects_test
