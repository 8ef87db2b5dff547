#include "library/song_length.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "player/play_state.h"
#include "player/player.h"

namespace {

int32_t used_channel_count(const Song* song)
{
    if (song->channel_count < 0)
        return 0;
    return song->channel_count < channel_table_size ? song->channel_count : channel_table_size;
}

uint64_t mix64(uint64_t value)
{
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ull;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBull;
    value ^= value >> 31;
    return value;
}

// The rows a pass has entered. Most rows are entered with no channel inside a
// pattern loop, and those are one bit each of a table by order and row, exact.
// Rows entered inside loops are told apart by their loop state as well, kept as
// 64-bit keys in an open-addressed table that grows up to walk_looped_row_limit.
struct PlayedRows {
    uint64_t plain[256 * 256 / 64];
    uint64_t* keys;  // 0 marks a free slot
    size_t capacity;  // a power of two, or 0
    size_t key_count;

    void clear()
    {
        std::memset(plain, 0, sizeof plain);
        if (keys)
            std::memset(keys, 0, capacity * sizeof *keys);
        key_count = 0;
    }
};

enum class Insert { added, present, full };

Insert insert_plain(PlayedRows* rows, int32_t order, int32_t row)
{
    const uint32_t index = static_cast<uint32_t>(order) << 8 | static_cast<uint32_t>(row);
    const uint64_t bit = uint64_t{1} << (index & 63);
    if (rows->plain[index >> 6] & bit)
        return Insert::present;
    rows->plain[index >> 6] |= bit;
    return Insert::added;
}

bool place_key(uint64_t* keys, size_t capacity, uint64_t key)
{
    for (size_t slot = key & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
        if (keys[slot] == key)
            return false;
        if (keys[slot] == 0) {
            keys[slot] = key;
            return true;
        }
    }
}

Insert insert_key(PlayedRows* rows, uint64_t key)
{
    key = key ? key : 1;
    // Kept at most half full, so a probe meets a free slot soon.
    if (2 * (rows->key_count + 1) > rows->capacity) {
        if (rows->key_count >= static_cast<size_t>(walk_looped_row_limit))
            return Insert::full;
        const size_t capacity = rows->capacity ? 2 * rows->capacity : 1024;
        auto* keys = new (std::nothrow) uint64_t[capacity]();
        if (!keys)
            return Insert::full;
        for (size_t i = 0; i < rows->capacity; ++i)
            if (rows->keys[i])
                place_key(keys, capacity, rows->keys[i]);
        delete[] rows->keys;
        rows->keys = keys;
        rows->capacity = capacity;
    }
    if (!place_key(rows->keys, rows->capacity, key))
        return Insert::present;
    ++rows->key_count;
    return Insert::added;
}

// The pattern-loop half of a row's identity, as it stands before the row plays,
// folded into a key; 0 when no channel is inside a loop. A channel outside a
// loop (count 0) adds nothing: its remembered loop row only matters once another
// loop starts, and that loop sets it again.
uint64_t loop_state(const Song* song)
{
    const Channel* channels = song->play_state->channels;
    uint64_t key = 0;
    for (int32_t c = 0; c < used_channel_count(song); ++c) {
        if (channels[c].loop_count == 0)
            continue;
        key = mix64(key ^ (static_cast<uint64_t>(c) << 48 ^
                           static_cast<uint64_t>(static_cast<uint32_t>(channels[c].loop_row)) << 24 ^
                           static_cast<uint32_t>(channels[c].loop_count)));
    }
    return key;
}

Insert enter_row(PlayedRows* rows, uint64_t loops, int32_t order, int32_t row)
{
    const bool in_table = order >= 0 && order < 256 && row >= 0 && row < 256;
    if (loops == 0 && in_table)
        return insert_plain(rows, order, row);
    return insert_key(rows, mix64(loops ^ (static_cast<uint64_t>(static_cast<uint32_t>(order)) << 32 |
                                           static_cast<uint32_t>(row))));
}

// The whole state the sequencer plays on from, as it stands where a pass ends.
// A pass that ends in the state an earlier one ended in is followed by the same
// passes again, so the rest need not be walked. The voices a channel alternates
// between for each new note make many songs come back every second pass.
struct PassEnd {
    unsigned char song[sizeof(Song)];
    PlayState play_state;
    int64_t samples;
    int64_t ticks;
    int8_t* finetunes;  // of every sample in order; owned
};
constexpr int32_t remembered_pass_ends = 2;

size_t sample_count(const Song* song)
{
    size_t count = 0;
    for (int32_t i = 0; i < song->instrument_count; ++i)
        count += static_cast<size_t>(song->instruments[i].sample_count);
    return count;
}

void note_pass_end(const Song* song, int64_t samples, int64_t ticks, PassEnd* end)
{
    std::memcpy(end->song, song, sizeof(Song));
    std::memcpy(&end->play_state, song->play_state, sizeof(PlayState));
    end->samples = samples;
    end->ticks = ticks;
    size_t k = 0;
    for (int32_t i = 0; i < song->instrument_count; ++i)
        for (int32_t j = 0; j < song->instruments[i].sample_count; ++j)
            end->finetunes[k++] = song->instruments[i].samples[j]->finetune;
}

bool same_pass_end(const Song* song, const PassEnd& end)
{
    if (std::memcmp(end.song, song, sizeof(Song)) != 0 ||
        std::memcmp(&end.play_state, song->play_state, sizeof(PlayState)) != 0)
        return false;
    // Finetunes are the one thing a row changes outside the song and its play state.
    size_t k = 0;
    for (int32_t i = 0; i < song->instrument_count; ++i)
        for (int32_t j = 0; j < song->instruments[i].sample_count; ++j)
            if (end.finetunes[k++] != song->instruments[i].samples[j]->finetune)
                return false;
    return true;
}

// The pass ends remembered, the latest at index (count - 1) % remembered_pass_ends.
struct PassEnds {
    PassEnd* ends[remembered_pass_ends];
    int32_t count;
};

bool make_pass_ends(const Song* song, PassEnds* ends)
{
    *ends = PassEnds{};
    for (PassEnd*& end : ends->ends) {
        end = static_cast<PassEnd*>(std::malloc(sizeof(PassEnd)));
        if (!end)
            return false;
        end->finetunes = static_cast<int8_t*>(std::malloc(sample_count(song) + 1));
        if (!end->finetunes)
            return false;
    }
    return true;
}

void free_pass_ends(PassEnds* ends)
{
    for (PassEnd* end : ends->ends) {
        if (end)
            std::free(end->finetunes);
        std::free(end);
    }
}

const PassEnd& pass_end_back(const PassEnds& ends, int32_t back)
{
    return *ends.ends[(ends.count - back) % remembered_pass_ends];
}

// When the song now stands as it did `period` pass ends ago, the passes from
// here are those of the last period again: counts `rest` more of them, as the
// walk would have found them, into *samples; false when the walk would have
// stopped at a limit first.
bool count_repeating_passes(const PassEnds& ends, int32_t period, int64_t elapsed, int64_t ticks,
                            int64_t rest, int64_t limit_samples, int64_t limit_ticks,
                            int64_t* samples)
{
    int64_t at_samples = elapsed, at_ticks = ticks;
    // The passes of one period, oldest first: from `period` ends ago to now.
    int64_t pass_samples[remembered_pass_ends], pass_ticks[remembered_pass_ends];
    for (int32_t i = 0; i < period; ++i) {
        const int64_t start_samples = pass_end_back(ends, period - i).samples;
        const int64_t start_ticks = pass_end_back(ends, period - i).ticks;
        const int64_t end_samples = i + 1 < period ? pass_end_back(ends, period - i - 1).samples : elapsed;
        const int64_t end_ticks = i + 1 < period ? pass_end_back(ends, period - i - 1).ticks : ticks;
        pass_samples[i] = end_samples - start_samples;
        pass_ticks[i] = end_ticks - start_ticks;
    }
    int64_t cycle_samples = 0, cycle_ticks = 0;
    for (int32_t i = 0; i < period; ++i) {
        cycle_samples += pass_samples[i];
        cycle_ticks += pass_ticks[i];
    }
    if (cycle_samples <= 0 || cycle_ticks <= 0)
        return false;
    const int64_t cycles = rest / period;
    if (cycles > (limit_samples - at_samples) / cycle_samples ||
        cycles > (limit_ticks - at_ticks) / cycle_ticks)
        return false;
    at_samples += cycles * cycle_samples;
    at_ticks += cycles * cycle_ticks;
    for (int64_t i = 0; i < rest % period; ++i) {
        at_samples += pass_samples[i];
        at_ticks += pass_ticks[i];
    }
    // The walk goes on while song time and ticks are below their limits, so it
    // finds the last pass's end only if that lies below both.
    if (at_samples >= limit_samples || at_ticks >= limit_ticks)
        return false;
    *samples = at_samples;
    return true;
}

}  // namespace

bool measure_song_length(Song* song, int32_t mix_rate, int32_t passes, int64_t limit_samples,
                         int64_t channel_tick_limit, SongLength* length)
{
    *length = SongLength{};
    if (!song || !set_play_start(song, mix_rate))
        return false;
    auto* rows = static_cast<PlayedRows*>(std::calloc(1, sizeof(PlayedRows)));
    PassEnds ends{};
    if (!rows || (passes > 1 && !make_pass_ends(song, &ends))) {
        std::free(rows);
        free_pass_ends(&ends);
        return false;
    }
    if (channel_tick_limit > walk_channel_tick_limit)
        channel_tick_limit = walk_channel_tick_limit;
    // A tick costs its channels' work, and at least something for an empty song;
    // noting where a pass ends costs about as much as a few hundred.
    const int64_t tick_cost = used_channel_count(song) > 0 ? used_channel_count(song) : 1;
    const int64_t pass_end_cost = static_cast<int64_t>(sizeof(PassEnd) / 32);
    int32_t passes_done = 0;
    int64_t elapsed = 0;
    bool failed = false;
    // The fastest tick's samples follow the rate; at least one.
    const int64_t fastest_tick = walk_tick_samples_at_fastest * mix_rate / 44100;
    const int64_t limit_ticks = limit_samples / (fastest_tick > 0 ? fastest_tick : 1);
    for (int64_t ticks = 0; elapsed < limit_samples && ticks < limit_ticks &&
                            length->channel_ticks < channel_tick_limit;
         ++ticks) {
        length->channel_ticks += tick_cost;
        if (song->tick != 0) {
            play_tick(song);
        } else {
            const int32_t speed = song->speed, bpm = song->bpm, global_volume = song->global_volume;
            const uint64_t loops = loop_state(song);
            play_tick(song);  // enters the next row and plays its first tick
            if (song->stopped) {  // a rule ended the song on this row: so do the passes
                length->found = true;
                length->samples = elapsed;
                break;
            }
            const Insert entered = enter_row(rows, loops, song->order, song->row);
            if (entered == Insert::full)
                break;  // too many rows to tell apart: no end found
            if (entered == Insert::present) {
                if (passes_done == 0) {
                    length->repeat_order = song->order;
                    length->repeat_row = song->row;
                }
                if (++passes_done >= passes) {
                    length->found = true;
                    length->samples = elapsed;
                    break;
                }
                bool repeating = false;
                for (int32_t period = 1; period <= remembered_pass_ends && !repeating; ++period)
                    if (ends.count >= period && same_pass_end(song, pass_end_back(ends, period))) {
                        repeating = true;
                        length->found = count_repeating_passes(
                            ends, period, elapsed, ticks, passes - passes_done, limit_samples,
                            limit_ticks, &length->samples);
                    }
                if (repeating)
                    break;
                note_pass_end(song, elapsed, ticks, ends.ends[ends.count % remembered_pass_ends]);
                ++ends.count;
                // Clearing a table grown by a long pass costs as much again for
                // each pass after it, however short.
                length->channel_ticks += pass_end_cost + static_cast<int64_t>(rows->capacity / 64);
                // The next pass starts here and ends when it comes back again.
                rows->clear();
                if (enter_row(rows, loops, song->order, song->row) == Insert::full) {
                    failed = true;
                    break;
                }
            }
            if (passes_done == 0 && song->order >= 0 && song->order < 256 &&
                !length->orders[song->order].reached)
                length->orders[song->order] =
                    OrderEntry{true, song->row, elapsed, speed, bpm, global_volume};
        }
        elapsed += song->samples_per_tick;
    }
    delete[] rows->keys;
    std::free(rows);
    free_pass_ends(&ends);
    return !failed;
}
