#pragma once
// What the row step and the later ticks share: finding the current row's cells
// and the instrument and sample a channel plays on this tick.
#include <cstdint>

#include "module/module.h"
#include "player/channel.h"
#include "player/player.h"

// Cell notes 1..96 are notes; 255 is key-off; every other value (97..254 included)
// is treated as no note, so the channel's note always stays inside sample_map.
inline bool is_playable_note(uint8_t cell_note) { return cell_note >= 1 && cell_note <= 96; }
constexpr uint8_t key_off_note = 255;

// Under the tracker's rules a stored pattern whose cells are all empty plays 64
// rows, whatever row count it stores.
constexpr int32_t blank_pattern_rows = 64;
inline bool plays_as_blank(const Song* song, const Pattern& pattern)
{
    return ft2_rules(song) && pattern.blank;
}
inline int32_t played_row_count(const Song* song, const Pattern& pattern)
{
    if (plays_as_blank(song, pattern))
        return blank_pattern_rows;
    return pattern.row_count > 0 ? pattern.row_count : 0;
}
// One empty row for the rows of a blank pattern beyond what it stores.
inline constexpr NoteCell blank_row[channel_table_size] = {};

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
    if (plays_as_blank(song, pattern))
        return song->row < blank_pattern_rows ? blank_row : nullptr;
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
    const uint8_t slot =
        channel.note < 96 ? instrument->sample_map[channel.note] : instrument_sample_slots;
    Sample* sample = slot < instrument_sample_slots ? instrument->samples[slot] : nullptr;
    return {instrument, sample ? sample : &empty_sample};
}

// Channels a row can hold: the song's count, never more than the channel table.
inline int32_t played_channel_count(const Song* song)
{
    const int32_t count = song->channel_count;
    return count < 0 ? 0 : (count > channel_table_size ? channel_table_size : count);
}

// Each envelope that is on and still running takes one step per tick.
inline void step_instrument_envelopes(const Song* song, Channel* channel,
                                      const Instrument* instrument)
{
    if ((instrument->volume_flags & 1) && !channel->volume_env.finished)
        step_envelope(channel, &channel->volume_env, instrument->volume_flags,
                      instrument->volume_point_count, instrument->volume_envelope,
                      instrument->volume_loop_end, instrument->volume_loop_start,
                      instrument->volume_sustain, UPDATE_VOLUME, song->rules);
    if ((instrument->panning_flags & 1) && !channel->panning_env.finished) {
        // The tracker never releases a panning sustain it has reached while the
        // note was held: the panning envelope steps as if the note still were.
        // A sustain point it comes to after the key-off it passes.
        const uint8_t key_off = channel->key_off;
        const int32_t position = channel->panning_env.position;
        if (ft2_rules(song) && channel->panning_sustain_held)
            channel->key_off = 0;
        step_envelope(channel, &channel->panning_env, instrument->panning_flags,
                      instrument->panning_point_count, instrument->panning_envelope,
                      instrument->panning_loop_end, instrument->panning_loop_start,
                      instrument->panning_sustain, UPDATE_PANNING, song->rules);
        // Held: this step stayed on the sustain point (a step on its way
        // there moves the position on).
        if (ft2_rules(song))
            channel->panning_sustain_held =
                channel->key_off == 0 && (instrument->panning_flags & 2) &&
                channel->panning_env.next_point == instrument->panning_sustain &&
                channel->panning_env.position == position;
        channel->key_off = key_off;
    }
}

// A released note fades by the instrument's step on every tick, down to silence.
// The tracker takes the step from the instrument when it was triggered, not
// from the one the channel's number names now (a key-off beside another
// instrument's number changes the number only).
inline void step_fadeout(const Song* song, Channel* channel, const Instrument* instrument)
{
    if (!channel->key_off)
        return;
    channel->fadeout_volume -= ft2_rules(song) ? channel->fadeout_rate : instrument->fadeout;
    if (channel->fadeout_volume < 0)
        channel->fadeout_volume = 0;
    channel->update_flags |= UPDATE_VOLUME;
}

// A note delay EDy with y above 0: under the tracker's rules the whole cell
// waits for tick y.
inline bool is_note_delay(const NoteCell& cell)
{
    return cell.effect == EFFECT_EXTENDED && (cell.effect_param >> 4) == 0xD &&
           (cell.effect_param & 0x0F) != 0;
}

// The tracker's key-off: the note is released, and an instrument without a
// volume envelope drops the channel's volume to 0, which an instrument number
// or a volume command undoes (the show silences the envelope instead).
inline void release_note_ft2(Channel* channel, const Instrument* instrument)
{
    channel->key_off = 1;
    if (!(instrument->volume_flags & 1)) {
        channel->volume = 0;
        channel->update_flags |= UPDATE_VOLUME | UPDATE_NOTE_CUT;  // a cut, quickly ramped
    }
}

// The tracker's instrument number beside a key-off: the sample's volume and
// panning come back, which also undoes the release's volume of 0.
inline void restore_sample_sound(Channel* channel, const Sample* sample)
{
    channel->volume = sample->volume;
    channel->panning = sample->panning;
    channel->update_flags |= UPDATE_VOLUME | UPDATE_PANNING;
}

// An instrument number starts its instrument: reset_channel, and the fade-out
// step the tracker's rules keep from here on (step_fadeout).
inline void trigger_instrument(Channel* channel, const Sample* sample, const Instrument* instrument)
{
    reset_channel(channel, sample);
    channel->fadeout_rate = instrument->fadeout;
}

// The tracker's tremor mute on a tick: the output falls silent, the volume stays.
inline void mute_by_tremor(Channel* channel)
{
    channel->volume_delta = -channel->volume;
    channel->update_flags |= UPDATE_VOLUME;
}

// Envelopes start again from their first point, as reset_channel starts them.
inline void restart_envelopes(Channel* channel)
{
    channel->volume_env.output = 64;
    channel->volume_env.position = 0;
    channel->volume_env.next_point = 0;
    channel->volume_env.increment = 0;
    channel->volume_env.finished = 0;
    channel->panning_env.output = 32;
    channel->panning_env.position = 0;
    channel->panning_env.next_point = 0;
    channel->panning_env.increment = 0;
    channel->panning_env.finished = 0;
    channel->panning_sustain_held = 0;
}
