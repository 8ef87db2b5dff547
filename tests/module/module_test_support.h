#pragma once
// Module images served from test memory, and the invariants every loaded Song
// must keep whatever file it came from.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "module/file_stream.h"
#include "module/xm_loader.h"

// The source handed to song_create is a std::vector<uint8_t>* holding the image;
// reading goes through the real memory-file callbacks.
inline void* open_test_image(const void* source)
{
    const auto* image = static_cast<const std::vector<uint8_t>*>(source);
    return open_memory_file(image->data(), static_cast<int32_t>(image->size()));
}

inline void register_test_image_callbacks()
{
    set_file_callbacks(open_test_image, mem_close, mem_read, mem_seek, mem_tell);
}

inline Song* load_image(const std::vector<uint8_t>& image, SampleLoaderHook hook = nullptr)
{
    register_test_image_callbacks();
    return song_create(&image, hook);
}

// A Song released at the end of the test whatever happens in between.
struct LoadedSong {
    Song* song;
    explicit LoadedSong(const std::vector<uint8_t>& image, SampleLoaderHook hook = nullptr)
        : song(load_image(image, hook)) {}
    ~LoadedSong() { song_free(song); }
    LoadedSong(const LoadedSong&) = delete;
    LoadedSong& operator=(const LoadedSong&) = delete;
    Song* operator->() const { return song; }
};

// Frame k of a sample (of its right half) as a 16-bit value, whatever bits it keeps.
inline int32_t frame_at(const Sample& sample, int64_t k)
{
    return frame_value(&sample, sample.data, k);
}
inline int32_t right_frame_at(const Sample& sample, int64_t k)
{
    return frame_value(&sample, sample.right_data, k);
}

// Everything the player and the mixer index with must stay inside the records.
inline void expect_song_invariants(const Song* song)
{
    ASSERT_NE(song, nullptr);
    EXPECT_GE(song->channel_count, 1);
    EXPECT_LE(song->channel_count, 32);
    EXPECT_GE(song->song_length, 1);
    EXPECT_LE(song->song_length, 256);
    EXPECT_GE(song->restart_position, 0);
    EXPECT_LT(song->restart_position, song->song_length);
    EXPECT_GE(song->pattern_slots, song->pattern_count);
    ASSERT_NE(song->patterns, nullptr);
    for (int i = 0; i < song->song_length; ++i)
        EXPECT_LT(song->orders[i], song->pattern_count);
    for (int i = 0; i < song->pattern_slots; ++i) {
        const Pattern& pattern = song->patterns[i];
        EXPECT_GE(pattern.row_count, 0);
        EXPECT_EQ(pattern.cells != nullptr, pattern.row_count > 0) << "pattern " << i;
    }
    EXPECT_GE(song->instrument_count, 0);
    EXPECT_LE(song->instrument_count, 128);
    EXPECT_EQ(song->instruments != nullptr, song->instrument_count > 0);
    for (int i = 0; i < song->instrument_count; ++i) {
        const Instrument& instrument = song->instruments[i];
        ASSERT_GE(instrument.sample_count, 0);
        ASSERT_LE(instrument.sample_count, instrument_sample_slots);
        EXPECT_LE(instrument.volume_point_count, 12);
        EXPECT_LE(instrument.panning_point_count, 12);
        EXPECT_LE(instrument.volume_sustain, 11);
        EXPECT_LE(instrument.volume_loop_start, 11);
        EXPECT_LE(instrument.volume_loop_end, 11);
        EXPECT_LE(instrument.panning_sustain, 11);
        EXPECT_LE(instrument.panning_loop_start, 11);
        EXPECT_LE(instrument.panning_loop_end, 11);
        if (instrument.volume_point_count < 2) {
            EXPECT_EQ(instrument.volume_flags, 0);
        }
        if (instrument.panning_point_count < 2) {
            EXPECT_EQ(instrument.panning_flags, 0);
        }
        for (int j = 0; j < instrument_sample_slots; ++j) {
            const Sample* sample = instrument.samples[j];
            ASSERT_NE(sample, nullptr);
            if (j >= instrument.sample_count) {
                EXPECT_EQ(sample, &empty_sample);
                continue;
            }
            EXPECT_NE(sample, &empty_sample);
            EXPECT_EQ(sample->data != nullptr, sample->length > 0);
            EXPECT_LE(sample->volume, 64);
            EXPECT_TRUE(sample->loop_mode == 1 || sample->loop_mode == 2 ||
                        sample->loop_mode == 4);
            EXPECT_LE(uint64_t{sample->loop_start} + sample->loop_length, sample->length);
            if (sample->loop_mode == 1) {
                EXPECT_EQ(sample->loop_start, 0u);
                EXPECT_EQ(sample->loop_length, sample->length);
            } else {
                EXPECT_GT(sample->loop_length, 0u);
            }
            if (!sample->data)
                continue;
            EXPECT_TRUE(sample->bits == 8 || sample->bits == 16);
            uint32_t end = sample->loop_start + sample->loop_length;
            // A right half is laid out as the left: guard frame and zero slack.
            for (const int16_t* frames : {sample->data, sample->right_data}) {
                if (!frames)
                    continue;
                auto at = [&](uint32_t k) { return frame_value(sample, frames, k); };
                if (sample->loop_mode == 2) {
                    EXPECT_EQ(at(end), at(sample->loop_start));
                }
                if (sample->loop_mode == 4) {
                    EXPECT_EQ(at(end), at(end - 1));
                }
                for (uint32_t k = sample->length; k < sample->length + 8; ++k) {
                    if (k != end) {
                        EXPECT_EQ(at(k), 0) << "slack frame " << k;
                    }
                }
            }
        }
    }
}
