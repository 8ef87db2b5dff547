// Memory running out inside the library reaches the caller as a refusal: every
// allocation through operator new in turn is made to fail, and the load gives no
// handle and "out of memory", a walk of more passes gives -1, and nothing leaves
// the C functions as an exception (which would end the program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "library/kestrune_xm.h"
#include "tools/common/xm_writer.h"

namespace {

// Two orders of 16 rows with a note and a pattern loop, so the walks keep rows.
std::vector<uint8_t> small_song()
{
    XmModuleSpec spec;
    spec.song_length = 2;
    spec.orders = {0, 0};
    XmSampleSpec sample;
    sample.frames.assign(64, 9000);
    sample.loop_length = 64;
    sample.type_loop_bits = 1;
    XmInstrumentSpec instrument;
    instrument.samples.push_back(sample);
    spec.instruments.push_back(instrument);
    spec.patterns[0].row_count = 16;
    spec.patterns[0].cells.assign(16, NoteCell{});
    spec.patterns[0].cells[0] = cell(49, 1, 0, 0xE, 0x60);
    spec.patterns[0].cells[3] = cell(0, 0, 0, 0xE, 0x62);
    return write_xm(spec);
}

TEST(OutOfMemory, LoadAndMorePassesFailWithTheReasonAtEveryAllocation)
{
    const std::vector<uint8_t> bytes = small_song();
    for (long n = 0;; ++n) {
        char reason[KESTRUNE_XM_REASON_SIZE] = "unset";
        allocations_until_failure = n;
        KestruneXm* xm = kestrune_xm_load(bytes.data(), bytes.size(), 44100, reason, sizeof reason);
        const bool failure_spent = allocations_until_failure < 0;
        allocations_until_failure = -1;
        if (!failure_spent) {  // the load needed fewer allocations than n
            ASSERT_NE(xm, nullptr) << reason;
            kestrune_xm_free(xm);
            break;
        }
        ASSERT_EQ(xm, nullptr) << "allocation " << n;
        EXPECT_EQ(std::string(reason), "out of memory") << "allocation " << n;
    }
    // Loading itself may allocate nothing through operator new since the pass
    // walk moved out of it; the walks below are where such allocations fail.

    {
        // The first walk, asked for by pass_frames, failing: no end, and the
        // handle still plays.
        char text[KESTRUNE_XM_REASON_SIZE];
        KestruneXm* song = kestrune_xm_load(bytes.data(), bytes.size(), 44100, text, sizeof text);
        ASSERT_NE(song, nullptr) << text;
        allocations_until_failure = 0;
        EXPECT_EQ(kestrune_xm_pass_frames(song), -1);
        EXPECT_LT(allocations_until_failure, 0) << "the walk met the failing allocation";
        allocations_until_failure = -1;
        std::vector<int16_t> pcm(2 * 1024);
        EXPECT_EQ(kestrune_xm_render_int16(song, pcm.data(), 1024), 1024u);
        kestrune_xm_free(song);
    }

    char reason[KESTRUNE_XM_REASON_SIZE];
    KestruneXm* xm = kestrune_xm_load(bytes.data(), bytes.size(), 44100, reason, sizeof reason);
    ASSERT_NE(xm, nullptr) << reason;
    const int64_t three_passes = kestrune_xm_set_passes(xm, 3);
    ASSERT_GT(three_passes, 0);
    int walks_failed = 0;
    for (long n = 0;; ++n) {
        allocations_until_failure = n;
        const int64_t end = kestrune_xm_set_passes(xm, 3);
        const bool failure_spent = allocations_until_failure < 0;
        allocations_until_failure = -1;
        if (!failure_spent) {
            EXPECT_EQ(end, three_passes);
            break;
        }
        ++walks_failed;
        ASSERT_EQ(end, -1) << "allocation " << n;
    }
    EXPECT_GT(walks_failed, 0);
    // The handle still plays after every failed walk.
    std::vector<int16_t> pcm(2 * 1024);
    EXPECT_EQ(kestrune_xm_render_int16(xm, pcm.data(), 1024), 1024u);
    kestrune_xm_free(xm);
}

}  // namespace
