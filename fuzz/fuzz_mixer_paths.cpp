// The input mixed through every mixer path this processor runs (the plain
// loops, the silent-run skip, and each vector kernel with and without it); all
// must give the plain loops' bytes. The address checker does not see a vector
// gather read past a sample, but the bytes it brings back differ from the plain
// loops' zeros, so this is where those reads show. The last 4 bytes, when there
// are more than 4, pick the rate (8,000..192,000).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/mixer.h"
#include "module/xm_loader.h"
#include "player/play_state.h"

namespace {

std::vector<MixerPaths> every_path()
{
    std::vector<MixerPaths> paths;
    const MixKernel best = choose_mix_kernel();
    for (MixKernel kernel : {MixKernel::plain, MixKernel::sse2, MixKernel::avx2, MixKernel::avx512})
        if (static_cast<int>(kernel) <= static_cast<int>(best))
            for (bool skip : {false, true})
                paths.push_back({skip, kernel});
    return paths;
}

// Half a second (at most 16,000 frames, so that eight paths at the highest
// rates stay inside a unit's second) in blocks of odd lengths, from a fresh
// load: playing changes the song (finetunes), so each path starts where the
// first did.
bool mix(const uint8_t* data, size_t size, int32_t rate, std::vector<float>* out)
{
    Song* song = song_create_from_bytes(data, size);
    if (!song)
        return false;
    if (!set_play_start(song, rate)) {
        song_free(song);
        return false;
    }
    size_t frames = static_cast<size_t>(rate / 2 < 16000 ? rate / 2 : 16000);
    // A header may ask for a tempo far above a pattern's 255, ticks of a sample
    // or two; every tick costs each path all its channels, so those songs are
    // mixed for at most 2,000 ticks.
    const size_t tick_frames = 2000 * static_cast<size_t>(song->samples_per_tick);
    frames = frames < tick_frames ? frames : tick_frames;
    out->assign(2 * frames, 0.0f);
    const size_t blocks[] = {1, 37, 256, 883, 4097};
    size_t done = 0;
    for (size_t i = 0; done < frames; ++i) {
        size_t count = blocks[i % 5];
        if (count > frames - done)
            count = frames - done;
        mix_song(song, out->data() + 2 * done, static_cast<int32_t>(count));
        done += count;
    }
    song_free(song);
    return true;
}

const char* name(const MixerPaths& paths)
{
    static const char* const names[] = {"plain", "sse2", "avx2", "avx512"};
    return names[static_cast<int>(paths.kernel)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t rate = 44100;
    if (size > 4) {
        const uint32_t trailer = data[size - 4] | data[size - 3] << 8 | data[size - 2] << 16 |
                                 static_cast<uint32_t>(data[size - 1]) << 24;
        rate = lowest_mix_rate + static_cast<int32_t>(trailer % (highest_mix_rate - lowest_mix_rate + 1));
        size -= 4;
    }
    static const std::vector<MixerPaths> paths = every_path();
    const MixerPaths saved = mixer_paths;
    std::vector<float> reference, other;
    mixer_paths = paths[0];
    const bool loaded = mix(data, size, rate, &reference);
    for (size_t p = 1; loaded && p < paths.size(); ++p) {
        mixer_paths = paths[p];
        mix(data, size, rate, &other);
        if (other.size() != reference.size() ||
            std::memcmp(other.data(), reference.data(), reference.size() * sizeof(float)) != 0) {
            size_t at = 0;
            while (at < reference.size() && at < other.size() &&
                   std::memcmp(&other[at], &reference[at], sizeof(float)) == 0)
                ++at;
            std::fprintf(stderr, "fuzz_mixer_paths: %s%s differs from plain at sample %zu of %zu\n",
                         name(paths[p]), paths[p].skip_silent ? " skipping silence" : "", at,
                         reference.size());
            std::abort();
        }
    }
    mixer_paths = saved;
    return 0;
}
