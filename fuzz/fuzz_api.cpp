// The input through the public C interface alone, as a program linking the
// library would drive it, checking what the header promises at every step.
// The last 8 bytes are a trailer: the rate (8,000..192,000) and a seed for the
// calls made; the bytes before it are the module.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <kestrune_xm.h>

namespace {

[[noreturn]] void broken(const char* promise)
{
    // The message goes out before the abort, because the abort ends the process; a fuzzer takes
    // the abort as a crash and keeps the input that led to it.
    std::fprintf(stderr, "fuzz_api: broken promise: %s\n", promise);
    std::abort();
}

// A function rather than assert, so a library call written inside the condition still runs when
// NDEBUG is defined.
void require(bool holds, const char* promise)
{
    if (!holds)
        broken(promise);
}

// Reads little-endian whatever the host is, from four bytes the caller must own: 01 02 03 80 gives
// 0x80030201. The top byte is cast first because it would otherwise be shifted as a signed int,
// and 0x80 << 24 does not fit in one.
uint32_t read32(const uint8_t* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The calls come from a small generator, so each seed is one program of calls.
struct Calls {
    // Must not be zero: the shifts and XORs in next() would then give zero for ever. The entry
    // point sets the lowest bit of the seed for this reason.
    uint32_t state;
    // A 32-bit xorshift step, so the same seed repeats the same calls and a failing input can be
    // replayed. From state 1 the first result is 270369.
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Gives 0..bound - 1; a bound of 0 would divide by zero, so callers must rule it out.
    uint32_t below(uint32_t bound) { return next() % bound; }
};

// The size counts the terminator: 21 allows 20 characters and the NUL. A null text counts as not
// terminated, so callers that allow NULL test for it first.
bool terminated_within(const char* text, size_t size)
{
    return text && std::memchr(text, '\0', size) != nullptr;
}

void check_null_handle()
{
    int16_t pcm[4];
    float pcm_float[4];
    require(kestrune_xm_render_int16(nullptr, pcm, 2) == 0, "render_int16(NULL) gives 0");
    require(kestrune_xm_render_float(nullptr, pcm_float, 2) == 0, "render_float(NULL) gives 0");
    require(kestrune_xm_set_passes(nullptr, 1) == -1, "set_passes(NULL) gives -1");
    require(kestrune_xm_pass_frames(nullptr) == -1, "pass_frames(NULL) gives -1");
    require(kestrune_xm_mix_rate(nullptr) == 0, "mix_rate(NULL) gives 0");
    require(kestrune_xm_go_to_order(nullptr, 0) == 0, "go_to_order(NULL) fails");
    KestruneXmPosition position;
    // Filled with a non-zero pattern first, so the zeroes checked below can only have been written
    // by the call.
    std::memset(&position, 0xA5, sizeof position);
    kestrune_xm_get_position(nullptr, &position);
    require(position.order == 0 && position.row == 0 && position.frame == 0,
            "get_position(NULL) zeroes the position");
    require(kestrune_xm_song_name(nullptr) == nullptr, "song_name(NULL) is NULL");
    require(kestrune_xm_tracker_name(nullptr) == nullptr, "tracker_name(NULL) is NULL");
    KestruneXmModuleInfo info;
    std::memset(&info, 0xA5, sizeof info);
    kestrune_xm_get_module_info(nullptr, &info);
    require(info.channel_count == 0 && info.order_count == 0, "module_info(NULL) zeroes");
    require(kestrune_xm_pattern_rows(nullptr, 0) == -1, "pattern_rows(NULL) gives -1");
    require(kestrune_xm_instrument_name(nullptr, 0) == nullptr, "instrument_name(NULL) is NULL");
    require(kestrune_xm_sample_count(nullptr, 0) == -1, "sample_count(NULL) gives -1");
    KestruneXmSampleInfo sample;
    require(kestrune_xm_get_sample_info(nullptr, 0, 0, &sample) == 0 && sample.name == nullptr,
            "sample_info(NULL) fails and zeroes");
    require(kestrune_xm_warning_count(nullptr) == 0, "warning_count(NULL) gives 0");
    require(kestrune_xm_warning(nullptr, 0) == nullptr, "warning(NULL) is NULL");
    // There is no result to check here; the promise is kept if the call returns.
    kestrune_xm_free(nullptr);
}

// Indices around every edge a caller could pass.
int32_t hostile_index(Calls* calls, int32_t count)
{
    // An edge is not certain to be out of range: with a count of 300, 255 is a valid index.
    // Callers therefore work out from the index itself whether it lies inside.
    const int32_t edges[] = {-1, count, count + 1, INT32_MIN, INT32_MAX, 255, 256, 65535};
    // About one draw in three asks for a valid index. The test on count also keeps below() from
    // getting a bound of 0 when there is nothing to index.
    if (calls->below(3) == 0 && count > 0)
        return static_cast<int32_t>(calls->below(static_cast<uint32_t>(count)));
    return edges[calls->below(sizeof edges / sizeof edges[0])];
}

// Run straight after loading and again between renders and jumps, so these facts must also survive
// playback. Each run draws new indices from the shared generator.
void check_facts(KestruneXm* xm, Calls* calls, int32_t rate)
{
    require(kestrune_xm_mix_rate(xm) == rate, "mix_rate is the rate loaded at");
    KestruneXmModuleInfo info;
    kestrune_xm_get_module_info(xm, &info);
    require(info.channel_count >= 1 && info.channel_count <= 32, "channel_count 1..32");
    require(info.order_count >= 1 && info.order_count <= 256, "order_count 1..256");
    require(terminated_within(kestrune_xm_song_name(xm), 21), "song name NUL-terminated");
    require(terminated_within(kestrune_xm_tracker_name(xm), 21), "tracker name NUL-terminated");
    const int32_t warnings = kestrune_xm_warning_count(xm);
    require(warnings >= 0 && warnings <= 32, "at most 32 warnings");
    for (int i = 0; i < 3; ++i) {
        const int32_t index = hostile_index(calls, warnings);
        const char* warning = kestrune_xm_warning(xm, index);
        // Both sides are compared as booleans, so a text outside the range fails just as a missing
        // one inside it does. With no warnings, every index must give NULL.
        require((index >= 0 && index < warnings) == (warning != nullptr),
                "warning is NULL exactly outside 0..warning_count - 1");
        require(!warning || (warning[0] != '\0' && terminated_within(warning, 4096)),
                "a warning says something, NUL-terminated");
    }
    for (int i = 0; i < 4; ++i) {
        const int32_t pattern = hostile_index(calls, info.pattern_slots);
        const int32_t rows = kestrune_xm_pattern_rows(xm, pattern);
        require((pattern >= 0 && pattern < info.pattern_slots) == (rows != -1),
                "pattern_rows is -1 exactly outside 0..pattern_slots - 1");
        const int32_t instrument = hostile_index(calls, info.instrument_count);
        const bool inside = instrument >= 0 && instrument < info.instrument_count;
        const char* name = kestrune_xm_instrument_name(xm, instrument);
        require(inside == (name != nullptr), "instrument_name is NULL exactly outside");
        require(!name || terminated_within(name, 23), "instrument name NUL-terminated");
        const int32_t samples = kestrune_xm_sample_count(xm, instrument);
        require(inside ? samples >= 0 : samples == -1, "sample_count is -1 exactly outside");
        // An instrument outside the module has a sample count of -1, which is passed on as 0; the
        // index then comes from the edges alone.
        const int32_t sample = hostile_index(calls, samples > 0 ? samples : 0);
        KestruneXmSampleInfo sample_info;
        const int got = kestrune_xm_get_sample_info(xm, instrument, sample, &sample_info);
        // The int result is compared with a bool, so success has to be exactly 1 and failure
        // exactly 0.
        require(got == (inside && sample >= 0 && sample < samples),
                "sample_info succeeds exactly inside the instrument");
        if (got)
            require(terminated_within(sample_info.name, 23) && sample_info.volume >= 0 &&
                        sample_info.volume <= 64,
                    "sample info named and in range");
        else
            require(sample_info.name == nullptr && sample_info.length == 0,
                    "sample info zeroed outside");
    }
}

void check_position(KestruneXm* xm, int64_t frames_before, size_t got)
{
    KestruneXmPosition position;
    kestrune_xm_get_position(xm, &position);
    KestruneXmModuleInfo info;
    kestrune_xm_get_module_info(xm, &info);
    // Has to come before the next check, which uses the order as an index into info.orders.
    require(position.order >= 0 && position.order < 256, "position order 0..255");
    require(position.pattern == info.orders[position.order], "position pattern is the order's");
    // Counts the frames delivered, not those asked for: from frame 1000, a request for 700 that
    // gives 300 must read 1300.
    require(position.frame == frames_before + static_cast<int64_t>(got),
            "position frame moves on by the frames rendered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The null-handle checks do not depend on the input, so once per process is enough.
    static bool null_checked = false;
    if (!null_checked) {
        check_null_handle();
        null_checked = true;
    }
    // These defaults stand when the input is shorter than a trailer; all of it is then taken as
    // the module.
    int32_t rate = 44100;
    uint32_t seed = 1;
    if (size >= 8) {
        // The + 1 makes both end rates reachable: with 8,000..192,000 the remainder is taken by
        // 184,001, so 184,000 gives the highest rate and 184,001 wraps to the lowest.
        rate = KESTRUNE_XM_LOWEST_RATE +
               static_cast<int32_t>(read32(data + size - 8) %
                                    (KESTRUNE_XM_HIGHEST_RATE - KESTRUNE_XM_LOWEST_RATE + 1));
        // Setting the lowest bit keeps the generator's state from being zero; seeds 6 and 7 thus
        // make the same calls.
        seed = read32(data + size - 4) | 1;
        size -= 8;
    }
    Calls calls{seed};

    // The reason is cut to its room and always NUL-terminated, never written past.
    char reason[KESTRUNE_XM_REASON_SIZE + 8];
    std::memset(reason, 0x7E, sizeof reason);
    // From 1 to the full size. It is never 0, since a reason without room could not hold even its
    // terminator.
    const size_t reason_size = 1 + calls.below(KESTRUNE_XM_REASON_SIZE);
    KestruneXm* xm = kestrune_xm_load(data, size, rate, reason, reason_size);
    require(terminated_within(reason, reason_size), "reason NUL-terminated within its room");
    // The array is 8 bytes longer than the largest room, so an overrun shows even when the full
    // size was offered.
    for (size_t i = reason_size; i < sizeof reason; ++i)
        require(reason[i] == 0x7E, "nothing written past the reason's room");
    if (!xm) {
        // A room of 1 holds only the NUL, so an empty reason is accepted there.
        require(reason_size == 1 || reason[0] != '\0', "a refusal says why");
        return 0;
    }
    require(reason[0] == '\0', "a loaded module has an empty reason");

    check_facts(xm, &calls, rate);
    // Kept as the reference for the set_passes checks below; a negative value marks a song without
    // a known end.
    const int64_t pass = kestrune_xm_pass_frames(xm);
    require(pass >= -1, "pass_frames is -1 or a length");
    KestruneXmModuleInfo info;
    kestrune_xm_get_module_info(xm, &info);

    // Rendering is held to a few seconds of sound a unit, whatever the calls ask.
    int64_t budget = 3 * static_cast<int64_t>(rate);
    std::vector<int16_t> pcm;
    std::vector<float> pcm_float;
    // The budget is tested before a step, so the last render may overshoot it: at 8,000 Hz three
    // blocks of 9,000 frames take 24,000 down to -3,000.
    for (int step = 0; step < 24 && budget > 0; ++step) {
        switch (calls.below(6)) {
        case 0:
        case 1: {
            // Odd block sizes, some longer than the library's own blocks.
            const size_t want = 1 + calls.below(calls.below(4) == 0 ? 9000 : 700);
            KestruneXmPosition before;
            kestrune_xm_get_position(xm, &before);
            size_t got;
            if (calls.below(2) == 0) {
                // One stereo frame more than asked for serves as a guard. Refilling the whole
                // buffer each time clears what an earlier, longer block left where the guard now
                // lies.
                pcm.assign(2 * want + 2, 0x5A5A);
                got = kestrune_xm_render_int16(xm, pcm.data(), want);
                require(got <= want, "no more frames than asked");
                require(pcm[2 * want] == 0x5A5A && pcm[2 * want + 1] == 0x5A5A,
                        "nothing written past the frames asked");
            } else {
                pcm_float.assign(2 * want + 2, 1234.5f);
                got = kestrune_xm_render_float(xm, pcm_float.data(), want);
                require(got <= want, "no more frames than asked");
                require(pcm_float[2 * want] == 1234.5f, "nothing written past the frames asked");
            }
            check_position(xm, before.frame, got);
            if (got < want)
                require(kestrune_xm_render_int16(xm, pcm.data(), 1) == 0,
                        "after a short render, only 0");
            // Charged by the frames asked for, so renders after the song's end, which deliver
            // nothing, still use up the budget.
            budget -= static_cast<int64_t>(want);
            break;
        }
        case 2: {
            const int32_t order = hostile_index(&calls, info.order_count);
            const int moved = kestrune_xm_go_to_order(xm, order);
            require(moved == (order >= 0 && order < info.order_count),
                    "go_to_order succeeds exactly inside the song");
            if (moved) {
                KestruneXmPosition position;
                // Read before anything is rendered, so the jump itself must have updated the
                // position.
                kestrune_xm_get_position(xm, &position);
                require(position.order == order, "the position reads as the order gone to");
            }
            break;
        }
        case 3: {
            const int32_t choices[] = {-1, 0, 1, 2, 3, INT32_MIN, INT32_MAX};
            const int32_t passes = choices[calls.below(sizeof choices / sizeof choices[0])];
            const int64_t end = kestrune_xm_set_passes(xm, passes);
            // Zero and negative counts are treated alike: none of them sets an end. For a finite
            // song, two or more passes may still report -1, which the last branch allows.
            if (passes <= 0 || pass < 0)
                require(end == -1, "no end for no passes or an endless song");
            else if (passes == 1)
                require(end == pass, "one pass ends at pass_frames");
            else
                require(end == -1 || end >= pass, "more passes end no earlier than one");
            // Compared with the length taken right after loading, so a change made by an earlier
            // render or jump would show here too.
            require(kestrune_xm_pass_frames(xm) == pass, "set_passes leaves pass_frames alone");
            break;
        }
        case 4:
            check_facts(xm, &calls, rate);
            break;
        default: {
            // Asking for nothing, or rendering into nothing, gives nothing.
            require(kestrune_xm_render_int16(xm, nullptr, 16) == 0, "render into NULL gives 0");
            // The null buffer comes with a real frame count and the real buffer below with a count
            // of 0, so each refusal is tested by itself.
            require(kestrune_xm_render_float(xm, nullptr, 16) == 0, "render into NULL gives 0");
            int16_t one[2];
            require(kestrune_xm_render_int16(xm, one, 0) == 0, "render of 0 frames gives 0");
            break;
        }
        }
    }
    // The handle is released only here: a refused load returns earlier without one, and a broken
    // promise aborts.
    kestrune_xm_free(xm);
    return 0;
}
