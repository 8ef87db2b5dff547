// The input as the module: load it, play it on the virtual wave device through
// the ring and the mixing thread for a few seconds, stop, free.
#include <cstddef>
#include <cstdint>

#include "audio/output_ring.h"
#include "fuzz/fuzz_input.h"
#include "module/xm_loader.h"
#include "platform/virtual/wave_out_virtual.h"

namespace {

constexpr uint64_t block_bytes = 884 * 4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The virtual device plays only when told, so the thread need not wait long.
    mixing_poll_microseconds = 50;
    wave_virtual_set_available(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    register_fuzz_image_callbacks();
    FuzzImage image{data, size};
    Song* song = song_create(&image, nullptr);
    if (!song)
        return 0;
    // Two seconds are pre-filled by start_playback; one more comes from the thread.
    if (start_playback(song)) {
        for (int pass = 0; pass < 2; ++pass) {
            wave_virtual_advance(output_ring.wave_device, 25 * block_bytes, nullptr);
            wave_virtual_wait_for_refill(output_ring.wave_device, 30000);
        }
    }
    stop_playback(song);
    song_free(song);
    return 0;
}
