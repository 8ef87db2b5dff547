#pragma once
// What the row step and the later ticks share: finding the current row's cells
// and the instrument and sample a channel plays on this tick.
#include <cstdint>

#include "module/module.h"
#include "player/channel.h"

// Cell notes 1..96 are notes; 255 is key-off; every other value (97..254 included)
// is treated as no note, so the channel's note always stays inside sample_map.
inline bool is_playable_note(uint8_t cell_note) { return cell_note >= 1 && cell_note <= 96; }
constexpr uint8_t key_off_note = 255;

// The cells of the current row, or null when there is nothing to read: a pattern
// without cells, or a position outside the order table, the pattern slots or the
// pattern's rows. The caller then leaves every channel untouched.
inline const NoteCell* find_row_cells(const Song* song)
{
    if (song->order < 0 || song->order >= 256 || song->row < 0)
        return nullptr;
    const int32_t pattern_index = song->orders[song->order];
    if (!song->patterns || pattern_index >= song->pattern_slots)
        return nullptr;
    const Pattern& pattern = song->patterns[pattern_index];
    if (!pattern.cells || song->row >= pattern.row_count)
        return nullptr;
    return pattern.cells + static_cast<int64_t>(song->row) * song->channel_count;
}

struct ChannelSelection {
    Instrument* instrument;  // empty_instrument when the channel has none
    Sample* sample;          // empty_sample when nothing playable is mapped
};

inline ChannelSelection select_channel_sample(Song* song, const Channel& channel)
{
    if (channel.instrument >= song->instrument_count || !song->instruments)
        return {&empty_instrument, &empty_sample};
    Instrument* instrument = &song->instruments[channel.instrument];
    const uint8_t slot = channel.note < 96 ? instrument->sample_map[channel.note] : 16;
    Sample* sample = slot < 16 ? instrument->samples[slot] : nullptr;
    return {instrument, sample ? sample : &empty_sample};
}

// Channels a row can hold: the song's count, never more than the channel table.
inline int32_t played_channel_count(const Song* song)
{
    const int32_t count = song->channel_count;
    return count < 0 ? 0 : (count > channel_table_size ? channel_table_size : count);
}
