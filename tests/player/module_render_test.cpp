// Whole modules through the sequencer and the mixer, checked without listening:
// sound wherever a note plays, no storm of clipped samples, the pitch of a known
// note, and the same bytes on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "audio/output_ring.h"
#include "tests/player/effects_fixture.h"
#include "tests/support/test_paths.h"

namespace {

using namespace effects_test;

struct Render {
    std::vector<int16_t> pcm;        // interleaved stereo
    int32_t blocks_with_voice = 0;   // blocks after which some voice was audible
    int32_t silent_blocks_with_voice = 0;
    int64_t clipped_values = 0;
};

// A voice counts as audible when it plays a sample with data at a volume.
bool some_voice_audible(const Song* song)
{
    for (int i = 0; i < mixed_voice_count; ++i) {
        const Voice& voice = song->play_state->voices[i];
        if (voice.sample && voice.sample->data && voice.sample->length > 0 &&
            (voice.left_volume > 0 || voice.right_volume > 0))
            return true;
    }
    return false;
}

bool sample_has_sound(const Sample* sample)
{
    for (uint32_t i = 0; i < sample->length; ++i)
        if (frame_value(sample, sample->data, i) != 0)
            return true;
    return false;
}

// Renders `seconds` of the song from play start through mix_block.
Render render_song(Song* song, double seconds)
{
    Render result;
    if (!prepare_playback(song))
        return result;
    const int32_t block_samples = output_ring.block_samples;
    const auto total = static_cast<int64_t>(seconds * show_mix_rate);
    result.pcm.reserve(static_cast<size_t>(total + block_samples) * 2);
    while (static_cast<int64_t>(result.pcm.size()) / 2 < total) {
        const int32_t block = output_ring.write_block;
        mix_block();
        const int16_t* pcm = output_ring.pcm_buffer + size_t{2} * block * block_samples;
        const bool silent =
            std::all_of(pcm, pcm + 2 * block_samples, [](int16_t v) { return v == 0; });
        if (some_voice_audible(song)) {
            ++result.blocks_with_voice;
            result.silent_blocks_with_voice += silent ? 1 : 0;
        }
        result.clipped_values += std::count_if(pcm, pcm + 2 * block_samples, [](int16_t v) {
            return v == 32767 || v == -32768;
        });
        result.pcm.insert(result.pcm.end(), pcm, pcm + 2 * block_samples);
    }
    stop_playback(song);
    return result;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Song* load_bytes(const std::vector<uint8_t>& image)
{
    set_file_callbacks(open_image, mem_close, mem_read, mem_seek, mem_tell);
    return song_create(&image, nullptr);
}

// Whether any instrument of the song has a sample with sound in it.
bool song_has_sound(const Song* song)
{
    for (int i = 0; i < song->instrument_count; ++i)
        for (int s = 0; s < song->instruments[i].sample_count; ++s) {
            const Sample* sample = song->instruments[i].samples[s];
            if (sample && sample->data && sample_has_sound(sample))
                return true;
        }
    return false;
}

// Positive-going zero crossings of the left channel per second.
double left_frequency(const std::vector<int16_t>& pcm, size_t first_frame, size_t frames)
{
    int crossings = 0;
    size_t first_crossing = 0, last_crossing = 0;
    for (size_t i = first_frame + 1; i < first_frame + frames; ++i) {
        if (pcm[2 * (i - 1)] < 0 && pcm[2 * i] >= 0) {
            if (crossings == 0)
                first_crossing = i;
            last_crossing = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * double{show_mix_rate} / static_cast<double>(last_crossing - first_crossing);
}

void expect_sounds_right(const std::string& name, const Render& render)
{
    ASSERT_FALSE(render.pcm.empty()) << name;
    // A block after which a voice still plays may hold a note's silent start or
    // a pause inside the sample; a few are fine, long stretches are not.
    EXPECT_LE(render.silent_blocks_with_voice, render.blocks_with_voice / 10 + 2) << name;
    const auto values = static_cast<int64_t>(render.pcm.size());
    EXPECT_LE(render.clipped_values, values / 200) << name << ": clipping storm";
}

std::vector<std::filesystem::path> modules_in(const std::filesystem::path& folder, bool recursive)
{
    std::vector<std::filesystem::path> found;
    if (folder.empty() || !std::filesystem::is_directory(folder))
        return found;
    auto take = [&](const std::filesystem::directory_entry& entry) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && extension != ".md")
            found.push_back(entry.path());
    };
    if (recursive)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            take(entry);
    else
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            take(entry);
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ModuleRenderPitch, KnownNoteOfAOneCycleSineOnBothTables)
{
    // A 32-frame cycle: A-4 plays the sample at 8363 x 2^(9/12) Hz on the linear
    // table and at 14317056 / 1017 Hz on the Amiga table (period of note 57).
    for (const auto& [flags, expected] :
         {std::pair{uint16_t{1}, 8363.0 * std::pow(2.0, 0.75) / 32.0},
          std::pair{uint16_t{0}, 14317056.0 / 1017.0 / 32.0}}) {
        ModuleBuilder module(1, 64, 6);
        module.spec.flags = flags;
        module.spec.instruments[0] = one_sample_instrument(sine_sample(32));
        module.set(0, 0, cell(58, 1));
        const std::vector<uint8_t> image = write_xm(module.spec);
        Song* song = load_bytes(image);
        ASSERT_NE(song, nullptr);
        const Render render = render_song(song, 2.0);
        song_free(song);
        const double measured = left_frequency(render.pcm, 4410, 44100);
        EXPECT_NEAR(measured, expected, 0.5) << "flags " << flags;
    }
}

TEST(ModuleRenderBuiltIn, SoundsRightAndRendersTheSameBytesTwice)
{
    if (builtin_module_size == 0)
        GTEST_SKIP() << "no built-in module in this build";
    const std::vector<uint8_t> image(builtin_module, builtin_module + builtin_module_size);
    std::vector<int16_t> first;
    for (int run = 0; run < 2; ++run) {
        Song* song = load_bytes(image);
        ASSERT_NE(song, nullptr) << last_load_error();
        const Render render = render_song(song, 30.0);
        song_free(song);
        expect_sounds_right("built-in module", render);
        if (run == 0)
            first = render.pcm;
        else
            EXPECT_TRUE(render.pcm == first) << "renders differ";
    }
}

TEST(ModuleRenderCorpus, EveryWellFormedModuleSoundsRight)
{
    const std::vector<std::filesystem::path> files = modules_in(shared_xm_dir(), false);
    if (files.empty())
        GTEST_SKIP() << "no shared module corpus";
    for (const auto& path : files) {
        const std::vector<uint8_t> image = read_file(path);
        Song* song = load_bytes(image);
        ASSERT_NE(song, nullptr) << path << ": " << last_load_error();
        const bool has_sound = song_has_sound(song);
        const Render render = render_song(song, 12.0);
        song_free(song);
        expect_sounds_right(path.filename().string(), render);

        if (has_sound) {
            EXPECT_GT(render.blocks_with_voice, 0) << path;
        }
    }
}

TEST(ModuleRenderCorpus, RendersAreDeterministic)
{
    const std::vector<std::filesystem::path> files = modules_in(shared_xm_dir(), false);
    if (files.empty())
        GTEST_SKIP() << "no shared module corpus";
    // The largest module: the most channels, samples and effects in one render.
    const auto by_size = [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) < std::filesystem::file_size(b);
    };
    const auto largest = *std::max_element(files.begin(), files.end(), by_size);
    const std::vector<uint8_t> image = read_file(largest);
    std::vector<int16_t> renders[2];
    for (auto& pcm : renders) {
        Song* song = load_bytes(image);
        ASSERT_NE(song, nullptr) << largest;
        pcm = render_song(song, 8.0).pcm;
        song_free(song);
    }
    EXPECT_TRUE(renders[0] == renders[1]) << largest;
}

TEST(ModuleRenderCorpus, OddAndBehaviourFilesPlaySafely)
{
    const std::filesystem::path root = shared_xm_dir();
    const std::vector<std::filesystem::path> files =
        root.empty() ? std::vector<std::filesystem::path>{} : modules_in(root / "odd", true);
    if (files.empty())
        GTEST_SKIP() << "no shared module corpus";
    int played = 0;
    for (const auto& path : files) {
        const std::vector<uint8_t> image = read_file(path);
        Song* song = load_bytes(image);
        if (!song)
            continue;  // refused by the loader: nothing to play
        const Render render = render_song(song, 4.0);
        song_free(song);
        EXPECT_FALSE(render.pcm.empty()) << path;
        ++played;
    }
    EXPECT_GT(played, 0);
}

}  // namespace
