#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/mixer.h"
#include "audio/output_ring.h"
#include "audio_fixtures.h"
#include "platform/virtual/wave_out_virtual.h"
#include "module/file_stream.h"
#include "player/channel.h"

#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif

namespace {

constexpr int32_t BLOCK = 884;
constexpr int32_t BLOCK_BYTES = BLOCK * 4;
constexpr int32_t RING_BLOCKS = 100;

// A sawtooth the test songs play on voice 0.
std::unique_ptr<TestSample> tone;

// A song whose ticks start a note on voice 0 and then change its volumes on
// every tick, so any slip in tick or block order changes the sound.
void tick_tone(Song* song)
{
    Voice& v = song->play_state->voices[0];
    if (song->tick == 0) {
        v.sample = &tone->sample;
        v.position_int = 0;
        v.position_frac = 0;
        v.step_int = 1;
        v.step_frac = 0x9E3779B9;
        v.direction = 1;
        v.left_level = v.right_level = 0;
        v.ramp_samples_left = 0;
    }
    v.left_volume = (song->tick * 37) % 256;
    v.right_volume = (song->tick * 91 + 60) % 256;
    ++song->tick;
}

// Records the output sample at which every tick happens: voice 0 plays one
// frame per sample from the first tick on, so its position counts the samples.
std::vector<int32_t> tick_positions;
int32_t tempo_change_at_tick = -1;
int32_t tempo_change_samples = 0;

void tick_recorder(Song* song)
{
    Voice& v = song->play_state->voices[0];
    if (!v.sample) {
        v.sample = &tone->sample;
        v.step_int = 1;
        v.step_frac = 0;
        v.direction = 1;
    }
    tick_positions.push_back(v.position_int);
    if (static_cast<int32_t>(tick_positions.size()) - 1 == tempo_change_at_tick)
        song->samples_per_tick = tempo_change_samples;
}

class OutputRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<int16_t> saw(8192);
        for (size_t k = 0; k < saw.size(); ++k)
            saw[k] = static_cast<int16_t>((k % 256) * 256 - 32768);
        tone = make_sample(saw, 2, 0, 8192);
        song = Song{};
        song.channel_count = 4;
        song.default_speed = 6;
        song.default_bpm = 125;
        song.initial_global_volume = 64;
        song.tick_callback = tick_tone;
        tick_positions.clear();
        tempo_change_at_tick = -1;
        wave_virtual_set_available(true);
        set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, mem_tell);
    }

    void TearDown() override
    {
        stop_playback(&song);
        std::free(song.play_state);
        wave_virtual_set_available(true);
        tone.reset();
    }

    // Block after block exactly as the ring would hold them, without a device.
    std::vector<int16_t> render_blocks(int blocks)
    {
        std::vector<int16_t> pcm;
        EXPECT_TRUE(prepare_playback(&song));
        for (int b = 0; b < blocks; ++b) {
            int32_t block = output_ring.write_block;
            mix_block();
            const int16_t* first = output_ring.pcm_buffer + 2 * block * BLOCK;
            pcm.insert(pcm.end(), first, first + 2 * BLOCK);
        }
        stop_playback(&song);
        return pcm;
    }

    Song song{};
};

// Waits until the mixing thread has seen the device's latest position and
// finished the refill it started on it.
void wait_for_refill(WaveDevice* device)
{
    ASSERT_TRUE(wave_virtual_wait_for_refill(device, 10000)) << "the mixing thread stopped polling";
}

std::vector<int16_t> play_blocks(WaveDevice* device, int blocks)
{
    std::vector<int16_t> played(2 * static_cast<size_t>(blocks) * BLOCK);
    for (int b = 0; b < blocks; ++b) {
        uint8_t* into = reinterpret_cast<uint8_t*>(played.data() + 2 * static_cast<size_t>(b) * BLOCK);
        EXPECT_EQ(wave_virtual_advance(device, BLOCK_BYTES, into), uint64_t{BLOCK_BYTES});
        wait_for_refill(device);
    }
    return played;
}

TEST_F(OutputRingTest, RingIsHundredBlocksOf884Samples)
{
    ASSERT_TRUE(prepare_playback(&song));
    EXPECT_EQ(output_ring.block_samples, 884);
    EXPECT_EQ(output_ring.ring_samples, 88400);
    EXPECT_EQ(output_ring.block_count, 100);
    EXPECT_EQ(output_ring.write_block, 0);
    EXPECT_EQ(song.mix_rate, 44100);
    EXPECT_EQ(song.play_state->ramp_length, 128);
    EXPECT_EQ(song.play_state->ramp_length_inverse, 0.0078125f);
    uintptr_t mix = reinterpret_cast<uintptr_t>(output_ring.mix_buffer);
    uintptr_t allocation = reinterpret_cast<uintptr_t>(output_ring.mix_allocation);
    EXPECT_EQ(mix % 16, 0u);
    EXPECT_LT(mix - allocation, 16u);
    for (int32_t i = 0; i < 2 * 88400; ++i)
        ASSERT_EQ(output_ring.pcm_buffer[i], 0) << i;
}

TEST_F(OutputRingTest, PlayStartResetsSongVoicesAndChannels)
{
    ASSERT_TRUE(prepare_playback(&song));
    Voice* voices = song.play_state->voices;
    Channel* channels = song.play_state->channels;
    song.global_volume = 3;
    song.next_order = 7;
    song.next_row = 9;
    song.row = 12;
    song.order = 4;
    song.speed = 31;
    song.tick = 5;
    song.tick_samples_left = 77;
    song.pattern_delay_ticks = 2;
    std::memset(static_cast<void*>(voices), 0x5A, sizeof(Voice) * voice_count);
    std::memset(static_cast<void*>(channels), 0x5A, sizeof(Channel) * channel_table_size);
    Channel untouched = channels[4];

    ASSERT_TRUE(prepare_playback(&song));
    EXPECT_EQ(song.global_volume, 64);
    EXPECT_EQ(song.next_order, -1);
    EXPECT_EQ(song.next_row, -1);
    EXPECT_EQ(song.row, 0);
    EXPECT_EQ(song.order, 0);
    EXPECT_EQ(song.speed, 6);
    EXPECT_EQ(song.tick, 0);
    EXPECT_EQ(song.tick_samples_left, 0);
    EXPECT_EQ(song.pattern_delay_ticks, 0);
    EXPECT_EQ(song.bpm, 125);
    EXPECT_EQ(song.samples_per_tick, 882);
    EXPECT_EQ(output_ring.playing_song, &song);

    Voice expected{};
    for (int i = 0; i < voice_count; ++i) {
        expected.index = i;
        expected.step_int = 1;
        ASSERT_EQ(std::memcmp(&voices[i], &expected, sizeof(Voice)), 0) << "voice " << i;
    }
    for (int i = 0; i < 4; ++i) {
        Channel zero{};
        zero.voice = &voices[i];
        ASSERT_EQ(std::memcmp(&channels[i], &zero, sizeof(Channel)), 0) << "channel " << i;
    }
    EXPECT_EQ(std::memcmp(&channels[4], &untouched, sizeof(Channel)), 0);
}

TEST_F(OutputRingTest, TicksRunWhenThePreviousTickIsUsedUpAcrossBlocks)
{
    song.tick_callback = tick_recorder;
    song.tick_samples_left = 123;  // play start must clear it: the first block opens with a tick
    ASSERT_TRUE(prepare_playback(&song));
    song.samples_per_tick = 500;
    // The first tick sets its own length: samples_per_tick is read after the call.
    tempo_change_at_tick = 0;
    tempo_change_samples = 500;
    mix_block();
    EXPECT_EQ(tick_positions, (std::vector<int32_t>{0, 500}));
    EXPECT_EQ(song.tick_samples_left, 1000 - 884);

    // A tempo change on the tick at 1000 already shortens that tick.
    tempo_change_at_tick = 2;
    tempo_change_samples = 300;
    mix_block();
    EXPECT_EQ(tick_positions, (std::vector<int32_t>{0, 500, 1000, 1300, 1600}));
    EXPECT_EQ(song.tick_samples_left, 1900 - 2 * 884);
    EXPECT_EQ(output_ring.write_block, 2);
}

TEST_F(OutputRingTest, WriteBlockWrapsAfterTheLastBlock)
{
    ASSERT_TRUE(prepare_playback(&song));
    for (int b = 0; b < RING_BLOCKS - 1; ++b)
        mix_block();
    EXPECT_EQ(output_ring.write_block, 99);
    mix_block();
    EXPECT_EQ(output_ring.write_block, 0);
}

TEST_F(OutputRingTest, DevicePlaysThePrefillThenEachBlockRefilledAfterItLeftIt)
{
    std::vector<int16_t> reference = render_blocks(RING_BLOCKS + 3);
    ASSERT_NE(std::count(reference.begin(), reference.end(), int16_t{0}),
              static_cast<std::ptrdiff_t>(reference.size()));

    ASSERT_TRUE(start_playback(&song));
    WaveDevice* device = output_ring.wave_device;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(wave_virtual_open_count(), 1);
    // The whole ring is pre-filled with the song's first 100 blocks, in order.
    ASSERT_EQ(std::memcmp(output_ring.pcm_buffer, reference.data(), RING_BLOCKS * BLOCK_BYTES), 0);

    // One sample short of the end of block 0: nothing is refilled yet.
    wave_virtual_advance(device, BLOCK_BYTES - 4, nullptr);
    wait_for_refill(device);
    EXPECT_EQ(std::memcmp(output_ring.pcm_buffer, reference.data(), BLOCK_BYTES), 0);
    // Once the device has left block 0, block 0 holds the song's block 100.
    wave_virtual_advance(device, 4, nullptr);
    wait_for_refill(device);
    EXPECT_EQ(std::memcmp(output_ring.pcm_buffer, reference.data() + 2 * 100 * BLOCK, BLOCK_BYTES), 0);
    EXPECT_EQ(std::memcmp(output_ring.pcm_buffer + 2 * BLOCK, reference.data() + 2 * BLOCK,
                          BLOCK_BYTES), 0);

    // What the device plays from there on is the song without a seam.
    std::vector<int16_t> played = play_blocks(device, RING_BLOCKS + 2);
    ASSERT_EQ(std::memcmp(played.data(), reference.data() + 2 * BLOCK, played.size() * 2), 0);

    EXPECT_TRUE(stop_playback(&song));
    EXPECT_EQ(wave_virtual_open_count(), 0);
    EXPECT_EQ(output_ring.wave_device, nullptr);
    EXPECT_EQ(output_ring.pcm_buffer, nullptr);
    EXPECT_EQ(output_ring.mix_buffer, nullptr);
    EXPECT_EQ(output_ring.playing_song, nullptr);
    EXPECT_EQ(output_ring.write_block, 0);
    EXPECT_EQ(output_ring.thread_finished, 1);
}

TEST_F(OutputRingTest, StartWhilePlayingRestartsFromTheBeginning)
{
    std::vector<int16_t> reference = render_blocks(RING_BLOCKS);
    ASSERT_TRUE(start_playback(&song));
    play_blocks(output_ring.wave_device, 7);
    ASSERT_TRUE(start_playback(&song));
    EXPECT_EQ(wave_virtual_open_count(), 1);
    std::vector<int16_t> played = play_blocks(output_ring.wave_device, RING_BLOCKS);
    EXPECT_EQ(played, reference);
}

// After 2^32 bytes (about 6.8 hours) a 32-bit byte count would wrap, and since
// 2^30 samples are no whole number of rings, the position inside the ring would
// jump. The ring must go on from where the device really is.
TEST_F(OutputRingTest, PositionInsideTheRingStaysTrueBeyondFourGigabytesPlayed)
{
    std::vector<int16_t> reference = render_blocks(RING_BLOCKS + 6);
    ASSERT_TRUE(start_playback(&song));
    WaveDevice* device = output_ring.wave_device;
    const uint64_t ring_bytes = uint64_t{RING_BLOCKS} * BLOCK_BYTES;
    const uint64_t passes = 12147;  // the first whole number of rings beyond 2^32 bytes
    ASSERT_GT(passes * ring_bytes, uint64_t{1} << 32);
    ASSERT_LT((passes - 1) * ring_bytes, uint64_t{1} << 32);
    // Played as one long stretch: the ring sees only the end of it, 5 blocks into
    // a pass. Wrapped at 32 bits it would read as block 64.
    wave_virtual_advance(device, passes * ring_bytes + 5 * BLOCK_BYTES, nullptr);
    wait_for_refill(device);
    for (int b = 0; b < 5; ++b) {
        ASSERT_EQ(std::memcmp(output_ring.pcm_buffer + 2 * b * BLOCK,
                              reference.data() + 2 * (RING_BLOCKS + b) * BLOCK, BLOCK_BYTES), 0)
            << "block " << b;
    }
    for (int b = 5; b < RING_BLOCKS; b += 7) {
        ASSERT_EQ(std::memcmp(output_ring.pcm_buffer + 2 * b * BLOCK,
                              reference.data() + 2 * b * BLOCK, BLOCK_BYTES), 0)
            << "block " << b;
    }
}

TEST_F(OutputRingTest, StopIsHarmlessWithoutStartAndTwice)
{
    EXPECT_FALSE(stop_playback(nullptr));
    EXPECT_TRUE(stop_playback(&song));
    EXPECT_TRUE(stop_playback(&song));
    ASSERT_TRUE(start_playback(&song));
    EXPECT_TRUE(stop_playback(&song));
    EXPECT_TRUE(stop_playback(&song));
    EXPECT_EQ(wave_virtual_open_count(), 0);
    EXPECT_FALSE(start_playback(nullptr));
    EXPECT_FALSE(prepare_playback(nullptr));
}

TEST_F(OutputRingTest, PlaybackNeedsTheFileCallbacksRegistered)
{
    ASSERT_TRUE(start_playback(&song));
    set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, nullptr);
    song.tick = 9;
    // The running playback is stopped first, then the start is refused.
    EXPECT_FALSE(start_playback(&song));
    EXPECT_EQ(wave_virtual_open_count(), 0);
    EXPECT_EQ(output_ring.playing_song, nullptr);
    EXPECT_EQ(song.tick, 9);
    EXPECT_FALSE(prepare_playback(&song));
    EXPECT_EQ(output_ring.pcm_buffer, nullptr);
}

TEST_F(OutputRingTest, WithoutADeviceStartFailsAndLeavesThePlayStartSetUp)
{
    wave_virtual_set_available(false);
    song.tick = 9;
    EXPECT_FALSE(start_playback(&song));
    EXPECT_EQ(output_ring.playing_song, &song);
    EXPECT_EQ(song.tick, 0);
    EXPECT_EQ(output_ring.wave_device, nullptr);
    EXPECT_EQ(output_ring.pcm_buffer, nullptr);
    EXPECT_EQ(output_ring.thread, nullptr);
    EXPECT_TRUE(stop_playback(&song));
    EXPECT_EQ(output_ring.playing_song, nullptr);
}

// In a child process that may start no thread, start_playback fails like any other
// start that cannot play: it returns false with the device closed and the ring
// freed, and nothing is thrown out of it.
TEST_F(OutputRingTest, StartThatCannotCreateTheMixingThreadFailsAndClosesTheDevice)
{
#if defined(UNDER_THREAD_SANITIZER)
    GTEST_SKIP() << "the thread sanitizer does not start threads after a fork";
#else
    enum : int { failed_cleanly = 0, still_started = 1, cannot_forbid_threads = 3 };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root passes any process limit, so the child gives up root first.
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(cannot_forbid_threads);
        rlimit no_processes{0, 0};
        if (setrlimit(RLIMIT_NPROC, &no_processes) != 0)
            _exit(cannot_forbid_threads);
        try {
            std::thread probe([] {});
            probe.join();
            _exit(cannot_forbid_threads);
        } catch (...) {
        }
        bool started = false;
        try {
            started = start_playback(&song);
        } catch (...) {
            _exit(still_started);
        }
        const bool clean = !started && wave_virtual_open_count() == 0 &&
                           output_ring.pcm_buffer == nullptr && output_ring.mix_buffer == nullptr;
        _exit(clean ? failed_cleanly : still_started);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == cannot_forbid_threads)
        GTEST_SKIP() << "threads cannot be forbidden to a child process here";
    EXPECT_EQ(WEXITSTATUS(status), failed_cleanly);
#endif
}

// Run under the thread sanitizer: start, let the device and the thread race a
// little, stop, in many combinations. Also waits on block_being_mixed the way
// releasing a song does.
TEST_F(OutputRingTest, ManyStartStopCyclesAreCleanUnderTheThreadSanitizer)
{
    for (int cycle = 0; cycle < 40; ++cycle) {
        ASSERT_TRUE(start_playback(&song));
        WaveDevice* device = output_ring.wave_device;
        for (int step = 0; step < cycle % 4; ++step) {
            wave_virtual_advance(device, static_cast<uint64_t>(BLOCK_BYTES) * (1 + cycle % 3), nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(500 * (cycle % 7)));
        }
        if (cycle % 2) {
            while (output_ring.block_being_mixed)
                std::this_thread::yield();
        }
        ASSERT_TRUE(stop_playback(&song));
        ASSERT_EQ(output_ring.thread_finished, 1);
    }
    EXPECT_EQ(wave_virtual_open_count(), 0);
}

TEST(FloatToPcm16, RoundsHalvesToEvenAndClips)
{
    struct Case {
        float in;
        int16_t out;
    };
    const Case cases[] = {
        {0.0f, 0},          {std::numeric_limits<float>::quiet_NaN(), -32768},
        {0.5f, 0},           {1.5f, 2},         {2.5f, 2},
        {-0.5f, 0},         {-1.5f, -2},         {-2.5f, -2},       {0.49f, 0},
        {-0.51f, -1},       {32766.5f, 32766},   {32767.0f, 32767}, {32767.5f, 32767},
        {40000.0f, 32767},  {-32768.0f, -32768}, {-32768.5f, -32768},
        {-40000.0f, -32768}, {1e30f, 32767},     {-1e30f, -32768},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
    };
    constexpr int n = sizeof(cases) / sizeof(cases[0]);
    float source[n + 1];
    int16_t destination[n + 1];
    for (int i = 0; i < n; ++i)
        source[i] = cases[i].in;
    source[n] = 0.0f;
    std::memset(destination, 0x7F, sizeof(destination));
    float_to_pcm16(destination, source, (n + 1) / 2);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(destination[i], cases[i].out) << "input " << cases[i].in;
}

TEST(FloatToPcm16, NothingForAnEmptyCountOrNullPointers)
{
    float source[4] = {1, 2, 3, 4};
    int16_t destination[4] = {9, 9, 9, 9};
    float_to_pcm16(destination, source, 0);
    float_to_pcm16(destination, source, -3);
    float_to_pcm16(nullptr, source, 2);
    float_to_pcm16(destination, nullptr, 2);
    for (int16_t d : destination)
        EXPECT_EQ(d, 9);
    float_to_pcm16(destination, source, 1);  // one stereo sample: two values
    EXPECT_EQ(destination[1], 2);
    EXPECT_EQ(destination[2], 9);
}

}  // namespace
