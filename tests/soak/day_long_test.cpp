// A whole day of the show, simulated as fast as the machine goes: 24 hours of
// the built-in module through the ring, the mixing thread and the virtual wave
// device, and 24 hours of frames of the animation state. KESTRUNE_SOAK_HOURS
// shortens both for a quick look (the figures below then cover that span).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "audio/output_ring.h"
#include "module/file_stream.h"
#include "module/xm_loader.h"
#include "platform/virtual/wave_out_virtual.h"
#include "render/border.h"
#include "render/display.h"
#include "render/frame.h"
#include "render/text_pages.h"

namespace {

constexpr int32_t block_samples = 884;
constexpr uint64_t block_bytes = block_samples * 4;
constexpr int32_t ring_blocks = 100;
constexpr int frames_per_second = 75;

double soak_hours()
{
    const char* hours = std::getenv("KESTRUNE_SOAK_HOURS");
    double value = hours ? std::atof(hours) : 24.0;
    return value > 0.0 ? value : 24.0;
}

uint64_t hash_block(const int16_t* samples)
{
    uint64_t hash = 0x9E3779B97F4A7C15u;
    for (int32_t i = 0; i < 2 * block_samples; i += 4) {
        uint64_t word;
        std::memcpy(&word, samples + i, sizeof word);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
        hash ^= hash >> 29;
    }
    return hash;
}

// Longest run of silent stereo samples, carried from block to block.
struct SilenceMeter {
    int64_t run = 0;
    int64_t longest = 0;
    void add(const int16_t* samples, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i) {
            if (samples[2 * i] == 0 && samples[2 * i + 1] == 0) {
                longest = std::max(longest, ++run);
            } else {
                run = 0;
            }
        }
    }
};

// Largest change between neighbouring samples inside blocks, and across the
// boundary from one block to the next.
struct JumpMeter {
    int last_left = 0, last_right = 0;
    bool started = false;
    int inside = 0, across = 0;
    void add_block(const int16_t* samples)
    {
        if (started) {
            across = std::max({across, std::abs(samples[0] - last_left),
                               std::abs(samples[1] - last_right)});
        }
        for (int32_t i = 1; i < block_samples; ++i) {
            inside = std::max({inside, std::abs(samples[2 * i] - samples[2 * i - 2]),
                               std::abs(samples[2 * i + 1] - samples[2 * i - 1])});
        }
        last_left = samples[2 * block_samples - 2];
        last_right = samples[2 * block_samples - 1];
        started = true;
    }
};

void wait_for_refill(WaveDevice* device)
{
    ASSERT_TRUE(wave_virtual_wait_for_refill(device, 30000)) << "the mixing thread stopped polling";
}

TEST(DayLongRun, SoundThroughTheRingNeverStopsRepeatsOrJumps)
{
    const double hours = soak_hours();
    const int64_t blocks = static_cast<int64_t>(hours * 3600.0 * show_mix_rate / block_samples);
    // The music's own longest silence: a quarter of an hour covers the intro and
    // two passes of the song.
    const int64_t own_span = std::min<int64_t>(blocks, int64_t{15} * 60 * show_mix_rate / block_samples);

    set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, mem_tell);
    Song* song = song_create(builtin_module, nullptr);
    ASSERT_NE(song, nullptr);

    // What every block must hold: the song mixed block after block on this thread.
    std::vector<uint64_t> expected(static_cast<size_t>(blocks));
    SilenceMeter own_silence;
    ASSERT_TRUE(prepare_playback(song));
    for (int64_t b = 0; b < blocks; ++b) {
        const int16_t* block = output_ring.pcm_buffer + 2 * output_ring.write_block * block_samples;
        mix_block();
        expected[static_cast<size_t>(b)] = hash_block(block);
        if (b < own_span)
            own_silence.add(block, block_samples);
    }
    stop_playback(song);

    // The same day through the device, which the mixing thread refills as it
    // plays. Advances of 1 to 99 blocks, so every distance between the thread
    // and the play cursor comes up; the thread polls every 50 us instead of 5 ms.
    mixing_poll_microseconds = 50;
    wave_virtual_set_available(true);
    ASSERT_TRUE(start_playback(song));
    WaveDevice* device = output_ring.wave_device;
    std::vector<int16_t> played(2 * size_t{ring_blocks} * block_samples);
    SilenceMeter silence;
    JumpMeter jumps;
    int64_t played_blocks = 0, mismatches = 0, first_mismatch = -1;
    uint64_t played_bytes = 0, seed = 12345;
    while (played_blocks < blocks) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        int64_t step = std::min<int64_t>(1 + static_cast<int64_t>((seed >> 33) % (ring_blocks - 1)),
                                         blocks - played_blocks);
        uint64_t bytes = static_cast<uint64_t>(step) * block_bytes;
        ASSERT_EQ(wave_virtual_advance(device, bytes, reinterpret_cast<uint8_t*>(played.data())), bytes);
        played_bytes += bytes;
        ASSERT_EQ(wave_get_position(device), played_bytes);
        for (int64_t k = 0; k < step; ++k) {
            const int16_t* block = played.data() + 2 * k * block_samples;
            if (hash_block(block) != expected[static_cast<size_t>(played_blocks)]) {
                if (mismatches++ == 0)
                    first_mismatch = played_blocks;
            }
            silence.add(block, block_samples);
            jumps.add_block(block);
            ++played_blocks;
        }
        wait_for_refill(device);
        if (HasFatalFailure())
            break;
    }
    stop_playback(song);
    mixing_poll_microseconds = 5000;
    song_free(song);

    EXPECT_EQ(played_blocks, blocks);
    EXPECT_EQ(mismatches, 0) << "first block that was not the freshly mixed one: " << first_mismatch;
    if (hours >= 24.0) {
        EXPECT_GT(played_bytes, uint64_t{1} << 32)
            << "a full day passes the point where a 32-bit byte count would wrap";
    }
    EXPECT_LE(silence.longest, own_silence.longest)
        << "a silence longer than any in the music's first quarter hour";
    EXPECT_LE(jumps.across, jumps.inside) << "a step at a block boundary larger than any in the music";
    std::printf("[ day-long sound ] %.2f h: %lld blocks of %d samples, %llu bytes played; "
                "longest silence %lld samples (music's own %lld); largest step %d inside "
                "blocks, %d across boundaries\n",
                hours, static_cast<long long>(played_blocks), block_samples,
                static_cast<unsigned long long>(played_bytes), static_cast<long long>(silence.longest),
                static_cast<long long>(own_silence.longest), jumps.inside, jumps.across);
}

// Angle steps the float32 state actually takes, over a window of frames.
struct StepRange {
    double smallest = INFINITY, largest = 0.0;
    void add(double step)
    {
        smallest = std::min(smallest, step);
        largest = std::max(largest, step);
    }
};

// Where a float32 angle's step may change: only where the angle or its sum
// crosses a power of two, since between those the float32 spacing is fixed and
// the same step rounds the same way. A change anywhere else is a stutter.
struct StepWatch {
    double last_step = -1.0;
    int last_exponent = 0;
    int64_t changes = 0, stutters = 0;
    void add(float before, float after)
    {
        double step = double(after) - double(before);
        int exponent = std::ilogb(before);
        if (last_step >= 0.0 && step != last_step) {
            ++changes;
            if (exponent == last_exponent && std::ilogb(after) == exponent)
                ++stutters;
        }
        last_step = step;
        last_exponent = exponent;
    }
};

bool is_finite_vertex(const ScreenVertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

TEST(DayLongRun, FramesStayFiniteInPlaceAndOnTime)
{
    const double hours = soak_hours();
    const int64_t frames = static_cast<int64_t>(hours * 3600.0 * frames_per_second);
    const int64_t minute = 60 * frames_per_second;
    ASSERT_GT(frames, 2 * minute);

    // No device: the frame's steps run in render_frame's order and draw nothing.
    // The text pass only draws, so it is left out; the border pass also turns.
    display = Display{};
    reset_frame_state();
    page_scroller = initial_page_scroller;
    border_state = BorderState{};
    build_text_grid();

    ScreenVertex quads[page_characters * 4];
    ScreenVertex border[border_vertex_count], mirrored[border_vertex_count];
    StepRange border_first, border_last, shake_first, shake_last;
    double first_border_step = 0.0;
    StepWatch border_watch, shake_watch;
    int64_t bad_text = 0, bad_border = 0, bad_logo = 0, first_bad = -1;
    int64_t last_page_change = 0, page_changes = 0, wrong_periods = 0, holds = 0, holds_off = 0;
    uint32_t page_before = page_scroller.page_start;
    auto fault = [&](int64_t& counter, int64_t frame) {
        if (counter++ == 0 && first_bad < 0)
            first_bad = frame;
    };

    for (int64_t frame = 1; frame <= frames; ++frame) {
        // What this frame draws, from the state the frame starts with.
        const PageScroller scroller = page_scroller;
        int count = fill_page_quads(scroller, scroll_text, scroll_text_size, quads);
        for (int q = 0; q < count; ++q) {
            const ScreenVertex* quad = &quads[4 * q];
            // Upright 15 x 16 pixels, to within the rounding of a corner crossing a
            // power of two; far off the screen only finiteness counts.
            bool upright = std::fabs(quad[1].x - quad[0].x - 15.0f) < 1e-3f &&
                           std::fabs(quad[2].y - quad[0].y - 16.0f) < 1e-3f &&
                           quad[3].x == quad[0].x && quad[1].y == quad[0].y;
            bool near_screen = std::fabs(quad[0].x) < 4096.0f && std::fabs(quad[0].y) < 4096.0f;
            if (!is_finite_vertex(quad[0]) || !is_finite_vertex(quad[2]) || (near_screen && !upright))
                fault(bad_text, frame);
        }
        if (scroller.page_phase == PagePhase::hold) {
            // Facing the viewer the page sits at columns 176.. and rows 160.. exactly.
            int q = 0;
            for (int j = 0; j < page_characters && q < count; ++j) {
                GlyphCell cell;
                if (!find_glyph_cell(scroll_text[scroller.page_start + j], &cell))
                    continue;
                if (quads[4 * q].x != 176.0f + 16.0f * (j % 28) || quads[4 * q].y != 160.0f + 16.0f * (j / 28))
                    fault(bad_text, frame);
                ++q;
            }
        }

        const float distance = frame_state.border_distance;
        const float angle_before = border_state.border_angle;
        fill_border_vertices(angle_before, distance, false, border);
        fill_border_vertices(angle_before, distance, true, mirrored);
        const double scale_x = 450.0 / distance, scale_y = 330.0 / distance;
        for (int i = 0; i < border_vertex_count; ++i) {
            // Each point keeps to its ellipse about the centre, and its mirror
            // image is its reflection through the centre.
            const OutlinePoint& p = BorderOutline[i];
            double dx = (border[i].x - 400.0) / scale_x, dy = (border[i].y - 300.0) / scale_y;
            double radius = std::hypot(double(p.x), double(p.y));
            if (!is_finite_vertex(border[i]) || !is_finite_vertex(mirrored[i]) ||
                std::fabs(std::hypot(dx, dy) - radius) > 1e-3 * radius ||
                std::fabs(border[i].x + mirrored[i].x - 800.0f) > 0.01f ||
                std::fabs(border[i].y + mirrored[i].y - 600.0f) > 0.01f)
                fault(bad_border, frame);
        }

        const bool shaking = frame_state.shaking;
        const float phase_before = frame_state.shake_phase;
        advance_text_page();
        draw_border();  // with no device: only the turn's step
        update_fade();
        update_shake();

        const GpuRect& logo = frame_state.logo_dest_rect;
        if (logo.right - logo.left != 660 || logo.bottom - logo.top != 340 || logo.left < 64 ||
            logo.left > 76 || logo.top < 117 || logo.top > 123)
            fault(bad_logo, frame);

        double border_step = double(border_state.border_angle) - double(angle_before);
        double shake_step = double(frame_state.shake_phase) - double(phase_before);
        if (frame == 1)
            first_border_step = border_step;
        if (angle_before > 0.0f)
            border_watch.add(angle_before, border_state.border_angle);
        if (shaking && phase_before > 0.0f)
            shake_watch.add(phase_before, frame_state.shake_phase);
        if (frame % (3600 * frames_per_second) == 0)
            std::printf("[ day-long frames ] hour %lld: border angle %.4f step %.10f, shake phase "
                        "%.4f step %.10f\n",
                        static_cast<long long>(frame / (3600 * frames_per_second)),
                        double(border_state.border_angle), border_step,
                        double(frame_state.shake_phase), shake_watch.last_step);
        if (frame <= minute) {
            border_first.add(border_step);
            if (shaking)
                shake_first.add(shake_step);
        }
        if (frame > frames - minute) {
            border_last.add(border_step);
            if (shaking)
                shake_last.add(shake_step);
        }

        if (page_scroller.page_start != page_before) {
            if (page_changes > 0 && frame - last_page_change != 865)
                ++wrong_periods;
            ++page_changes;
            last_page_change = frame;
            page_before = page_scroller.page_start;
        }
        if (scroller.page_phase == PagePhase::spin_in && page_scroller.page_phase == PagePhase::hold) {
            ++holds;
            if (page_scroller.page_y != 272.0f)
                ++holds_off;
        }
    }

    EXPECT_EQ(bad_text, 0) << "first bad frame " << first_bad;
    EXPECT_EQ(bad_border, 0) << "first bad frame " << first_bad;
    EXPECT_EQ(bad_logo, 0) << "first bad frame " << first_bad;
    // A page ends every 865 frames, the first one too (frame 866 shows the second page).
    EXPECT_EQ(page_changes, frames / 865);
    EXPECT_EQ(wrong_periods, 0);
    EXPECT_EQ(holds_off, 0) << "a page came to rest away from row 272";
    EXPECT_EQ(frame_state.fade_quad.vertices[0].diffuse, fade_full);
    EXPECT_EQ(frame_state.border_distance, 330.0f);

    // The turn keeps moving (no step rounds to nothing) and changes speed only
    // where the float32 spacing of its angle changes. At hour 0 the border's step
    // is the float32 of 0.01; after a day the angle is above 2^16 (it runs ahead
    // while 0.01 rounds up to 0.01171875 in [2^15, 2^16)), where float32 values
    // are 2^-7 apart and 0.01 rounds to one of them: the turn is 22 % slow.
    EXPECT_EQ(first_border_step, double(0.01f));
    EXPECT_GT(border_last.smallest, 0.0);
    EXPECT_GT(shake_last.smallest, 0.0);
    EXPECT_EQ(border_watch.stutters, 0);
    EXPECT_EQ(shake_watch.stutters, 0);
    if (hours == 24.0) {
        EXPECT_GE(border_state.border_angle, 65536.0f);
        EXPECT_LT(border_state.border_angle, 131072.0f);
        EXPECT_EQ(border_last.smallest, 0.0078125);
        EXPECT_EQ(border_last.largest, 0.0078125);
        // The shake phase grows 0.8 in 50 of every 550 frames: about 471,000 after a
        // day, in [2^18, 2^19) where values are 2^-5 apart; 0.8 rounds to 26 of them.
        EXPECT_EQ(shake_last.smallest, 0.8125);
        EXPECT_EQ(shake_last.largest, 0.8125);
    }
    std::printf("[ day-long frames ] %.2f h: %lld frames, %lld page changes; border angle %.6f "
                "rad, step %.10f..%.10f in the first minute, %.10f..%.10f in the last, %lld "
                "speed changes; shake phase %.4f rad, step %.10f..%.10f first minute, "
                "%.10f..%.10f last, %lld speed changes\n",
                hours, static_cast<long long>(frames), static_cast<long long>(page_changes),
                double(border_state.border_angle), border_first.smallest, border_first.largest,
                border_last.smallest, border_last.largest, static_cast<long long>(border_watch.changes),
                double(frame_state.shake_phase), shake_first.smallest, shake_first.largest,
                shake_last.smallest, shake_last.largest, static_cast<long long>(shake_watch.changes));
}

}  // namespace
