// The row step: tick 0 of every row reads the cells, triggers notes and
// instruments and carries out the tick-0 half of every effect.
#include <cstdint>

#include "player/player.h"
#include "player/row_selection.h"

namespace {

constexpr uint8_t held_back_flags =
    UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PANNING | UPDATE_NOTE_START;

int32_t clamp_volume(int32_t volume) { return volume < 0 ? 0 : (volume > 64 ? 64 : volume); }

bool is_tone_portamento_cell(const NoteCell& cell)
{
    return cell.effect == EFFECT_TONE_PORTA || cell.effect == EFFECT_TONE_PORTA_VOLUME_SLIDE ||
           cell.volume_column >= 0xF0;
}

// Moves an envelope to tick q of its points (effect L). Values are
// computed in 64 bits so that out-of-range points from a damaged file wrap
// instead of overflowing.
void seek_envelope(EnvelopeState& env, const EnvelopePoint* points, int32_t n, uint8_t q)
{
    constexpr int32_t capacity = sizeof(Instrument{}.volume_envelope) / sizeof(EnvelopePoint);
    if (n > capacity)
        n = capacity;
    if (n == 0)
        return;  // no point to seek to

    int32_t j = 0;
    while (j <= n - 2 && points[j + 1].position < q)
        ++j;
    if (j > n - 2) {
        env.output = points[n - 1].value;
        env.finished = 1;
        return;
    }
    const EnvelopePoint& from = points[j];
    const EnvelopePoint& to = points[j + 1];
    const int64_t span = static_cast<int64_t>(to.position) - from.position;
    const int64_t rise = (static_cast<int64_t>(to.value) - from.value) * 65536;
    env.finished = 0;
    env.position = q;
    env.increment = span != 0 ? static_cast<int32_t>(rise / span) : 0;
    env.next_point = j + 1;
    env.level = static_cast<int32_t>(static_cast<int64_t>(from.value) * 65536 +
                                     (static_cast<int64_t>(q) - from.position) * env.increment);
    env.output = env.level >> 16;
}

void seek_volume_envelope(Channel* channel, const Instrument* instrument, uint8_t q)
{
    seek_envelope(channel->volume_env, instrument->volume_envelope,
                  instrument->volume_point_count, q);
}

// The tracker's L landing on a point takes that point's step on the same tick,
// so the next tick is already past it; the show's seek leaves the point for
// the next step to arrive at again.
void step_from_landed_point_ft2(const Song* song, Channel* channel, EnvelopeState* env,
                                uint8_t flags, uint8_t point_count, const EnvelopePoint* points,
                                uint8_t loop_end, uint8_t loop_start, uint8_t sustain,
                                uint8_t update_flag)
{
    constexpr int32_t capacity = sizeof(Instrument{}.volume_envelope) / sizeof(EnvelopePoint);
    const int32_t n = point_count < capacity ? point_count : capacity;
    if (!(flags & 1) || env->finished || env->next_point < 0 || env->next_point >= n ||
        env->position != points[env->next_point].position)
        return;
    step_envelope(channel, env, flags, point_count, points, loop_end, loop_start, sustain,
                  update_flag, song->rules);
}

// The volume column's slides (6x, 7x, Dx, Ex), which the tracker runs on the
// ticks after tick 0 only.
bool is_volume_column_slide(uint8_t volume_column)
{
    const uint8_t command = volume_column >> 4;
    return command == 0x6 || command == 0x7 || command == 0xD || command == 0xE;
}

// The tracker fixes a tone portamento's direction where its note sets the
// target; later slides keep it even when another effect takes the period past
// the target.
void set_porta_direction(Channel* channel)
{
    const int32_t target = channel->note_period, period = channel->period;
    channel->porta_direction = static_cast<int8_t>(target > period ? 1 : (target < period ? -1 : 0));
}

// What sets the tracker's channel volume on tick 0 (and so ends a tremor's
// mute): an instrument number, a key-off, the volume column's set-volume and
// fine slides, C, EA, EB and EC0.
bool sets_volume_on_tick0_ft2(const NoteCell& cell)
{
    const uint8_t v = cell.volume_column;
    const uint8_t x = cell.effect_param >> 4;
    return cell.instrument != 0 || cell.note == key_off_note || (v >= 0x10 && v <= 0x50) ||
           (v >= 0x80 && v <= 0x9F) || cell.effect == EFFECT_SET_VOLUME ||
           (cell.effect == EFFECT_EXTENDED &&
            (x == 0xA || x == 0xB || cell.effect_param == 0xC0));
}

struct RememberedSound {
    int32_t volume;
    int32_t period;
    int32_t panning;
};

void apply_extended_tick0(Song* song, Channel* channel, Sample* sample, uint8_t y, uint8_t x,
                          const RememberedSound& before)
{
    switch (x) {
    case 0x1:
        if (y > 0)
            channel->fine_porta_up = y;
        channel->period -= 4 * channel->fine_porta_up;
        break;
    case 0x2:
        if (y > 0)
            channel->fine_porta_down = y;
        channel->period += 4 * channel->fine_porta_down;
        break;
    case 0x4:
        channel->waveforms = static_cast<uint8_t>((channel->waveforms & 0xF0) | y);
        break;
    case 0x5:
        // The finetune belongs to the sample record and so reaches every channel
        // playing it. The shared empty sample must stay all zero. (The tracker's
        // rules tune the cell's note only, in the row step.)
        if (sample != &empty_sample && !ft2_rules(song))
            sample->finetune = static_cast<int8_t>(y);
        break;
    case 0x6:
        if (y == 0) {
            channel->loop_row = song->row;
        } else {
            if (channel->loop_count == 0)
                channel->loop_count = y;
            else
                channel->loop_count -= 1;
            if (channel->loop_count != 0)
                song->next_row = channel->loop_row;
            else if (ft2_rules(song))
                song->carried_row = channel->loop_row;  // the next pattern starts there
        }
        break;
    case 0x7:
        channel->waveforms = static_cast<uint8_t>((channel->waveforms & 0x0F) | (y << 4));
        break;
    case 0x9:
        // The tracker's E90 restarts the note on tick 0, with or without one.
        if (y == 0 && ft2_rules(song))
            channel->update_flags |= UPDATE_NOTE_START | UPDATE_FREQUENCY | UPDATE_VOLUME;
        break;
    case 0x8:
        channel->panning = 16 * y;
        channel->update_flags |= UPDATE_PANNING;
        break;
    case 0xA:
        if (y > 0)
            channel->fine_volume_slide = y;
        channel->volume = clamp_volume(channel->volume + channel->fine_volume_slide);
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0xB:
        // The tracker remembers the fine slide down apart from the one up.
        if (ft2_rules(song)) {
            if (y > 0)
                channel->fine_volume_down = y;
            channel->volume = clamp_volume(channel->volume - channel->fine_volume_down);
            channel->update_flags |= UPDATE_VOLUME;
            break;
        }
        if (y > 0)
            channel->fine_volume_slide = y;
        channel->volume = clamp_volume(channel->volume - channel->fine_volume_slide);
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0xC:
        if (y == 0) {
            channel->volume = 0;
            channel->update_flags |= UPDATE_VOLUME | UPDATE_NOTE_CUT;
        }
        break;
    case 0xD:
        // The note waits for tick y; until then the old sound keeps playing.
        // (The tracker's rules hold the whole cell back before the row step.)
        if (y != 0 && !ft2_rules(song)) {
            channel->update_flags &= static_cast<uint8_t>(~held_back_flags);
            channel->volume = before.volume;
            channel->period = before.period;
            channel->panning = before.panning;
        }
        break;
    case 0xE:
        song->pattern_delay_ticks = y * song->speed;
        break;
    default:
        break;
    }
}

void apply_effect_tick0(Song* song, Channel* channel, const NoteCell& cell,
                        const ChannelSelection& selected, bool* row_jumped,
                        const RememberedSound& before)
{
    const uint8_t p = cell.effect_param;
    const uint8_t x = p >> 4;
    const uint8_t y = p & 0x0F;
    switch (cell.effect) {
    case EFFECT_PORTA_UP:
        if (p > 0)
            channel->porta_up_speed = p;
        break;
    case EFFECT_PORTA_DOWN:
        if (p > 0)
            channel->porta_down_speed = p;
        break;
    case EFFECT_TONE_PORTA:
        if (p > 0)
            channel->porta_speed = p;
        channel->porta_target = channel->note_period;
        channel->update_flags &= static_cast<uint8_t>(~(UPDATE_FREQUENCY | UPDATE_NOTE_START));
        break;
    case EFFECT_VIBRATO:
        if (x > 0)
            channel->vibrato_speed = x;
        if (y > 0)
            channel->vibrato_depth = y;
        apply_vibrato(channel);
        break;
    case EFFECT_TONE_PORTA_VOLUME_SLIDE:
        channel->porta_target = channel->note_period;
        if (p > 0)
            channel->volume_slide = p;
        channel->update_flags &= static_cast<uint8_t>(~(UPDATE_FREQUENCY | UPDATE_NOTE_START));
        break;
    case EFFECT_VIBRATO_VOLUME_SLIDE:
        if (p > 0)
            channel->volume_slide = p;
        apply_vibrato(channel);
        break;
    case EFFECT_TREMOLO:
        if (x > 0)
            channel->tremolo_speed = x;
        if (y > 0)
            channel->tremolo_depth = y;
        break;
    case EFFECT_SET_PANNING:
        channel->panning = p;
        channel->update_flags |= UPDATE_PANNING;
        break;
    case EFFECT_SAMPLE_OFFSET:
        // The tracker's offset acts only with a note that starts, and only then
        // is its value remembered.
        if (ft2_rules(song) && !(channel->update_flags & UPDATE_NOTE_START))
            break;
        if (p > 0)
            channel->sample_offset = p;
        if (channel->voice) {
            const uint32_t offset = 256u * static_cast<uint32_t>(channel->sample_offset);
            const uint32_t end = selected.sample->loop_start + selected.sample->loop_length;
            if (offset < end) {
                channel->voice->start_offset = static_cast<int32_t>(offset);
            } else if (ft2_rules(song)) {
                // The tracker starts the note past its end: the channel falls silent.
                if (channel->update_flags & UPDATE_NOTE_START)
                    channel->update_flags |= UPDATE_CUT;
            } else {
                // Past the end: the row's note does not start, the old sample restarts.
                channel->update_flags &= static_cast<uint8_t>(~UPDATE_NOTE_START);
                channel->update_flags |= UPDATE_REWIND;
            }
        }
        break;
    case EFFECT_VOLUME_SLIDE:
        if (p > 0)
            channel->volume_slide = p;
        break;
    case EFFECT_POSITION_JUMP:
        song->next_row = 0;
        song->next_order = p < song->song_length ? p : 0;
        *row_jumped = true;
        break;
    case EFFECT_SET_VOLUME:
        channel->volume = p > 64 ? 64 : p;
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case EFFECT_PATTERN_BREAK: {
        const int32_t target_row = x * 10 + y;
        song->next_row = target_row > 63 ? 0 : target_row;
        if (!*row_jumped)
            song->next_order = song->order + 1;
        if (song->next_order >= song->song_length)
            song->next_order = 0;
        break;
    }
    case EFFECT_EXTENDED:
        apply_extended_tick0(song, channel, selected.sample, y, x, before);
        break;
    case EFFECT_SET_SPEED:
        if (p == 0 && ft2_rules(song))
            song->stopped = 1;  // the tracker ends the song at F00
        else if (p < 32) {
            // The tracker repeats a delayed row at the row's own speed, also
            // when an EEx before this channel counted it at the old one.
            if (ft2_rules(song) && song->speed > 0)
                song->pattern_delay_ticks = song->pattern_delay_ticks / song->speed * p;
            song->speed = p;
        } else
            set_bpm(song, p);
        break;
    case EFFECT_SET_GLOBAL_VOLUME:
        song->global_volume = p > 64 ? 64 : p;
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case EFFECT_GLOBAL_VOLUME_SLIDE:
        if (p > 0)
            song->global_volume_slide = p;
        break;
    case EFFECT_SET_ENVELOPE_POSITION: {
        const Instrument& ins = *selected.instrument;
        if (ins.volume_flags & 1) {
            seek_volume_envelope(channel, &ins, p);
            if (ft2_rules(song))
                step_from_landed_point_ft2(song, channel, &channel->volume_env, ins.volume_flags,
                                           ins.volume_point_count, ins.volume_envelope,
                                           ins.volume_loop_end, ins.volume_loop_start,
                                           ins.volume_sustain, UPDATE_VOLUME);
        }
        // The tracker's L also moves the panning envelope, when the volume
        // envelope has its sustain flag (not the panning envelope its own).
        if (ft2_rules(song) && (ins.volume_flags & 2)) {
            seek_envelope(channel->panning_env, ins.panning_envelope, ins.panning_point_count, p);
            step_from_landed_point_ft2(song, channel, &channel->panning_env, ins.panning_flags,
                                       ins.panning_point_count, ins.panning_envelope,
                                       ins.panning_loop_end, ins.panning_loop_start,
                                       ins.panning_sustain, UPDATE_PANNING);
        }
        break;
    }
    case EFFECT_PANNING_SLIDE:
        if (p > 0) {
            channel->panning_slide = p;
            channel->update_flags |= UPDATE_PANNING;
        }
        break;
    case EFFECT_MULTI_RETRIG:
        if (p > 0) {
            channel->retrig_volume_change = x;
            channel->retrig_interval = y;
        }
        if (ft2_rules(song))
            apply_multi_retrigger(song, channel);
        break;
    case EFFECT_TREMOR:
        if (p > 0) {
            channel->tremor_on = static_cast<uint8_t>(x + 1);
            channel->tremor_off = static_cast<uint8_t>(y + 1);
        }
        if (!ft2_rules(song))  // the tracker's tremor starts on tick 1
            apply_tremor(channel);
        break;
    case EFFECT_EXTRA_FINE_PORTA:
        if (x == 1) {
            if (y > 0)
                channel->extra_fine_up = y;
            channel->period -= channel->extra_fine_up;
        } else if (x == 2) {
            if (y > 0)
                channel->extra_fine_down = y;
            channel->period += channel->extra_fine_down;
        }
        break;
    default:
        break;
    }
}

// Whether the tracker reads a cell's note as a note at all: with the relative
// note of the sample it maps to (the cell's instrument, else the one waiting,
// else the channel's) it must not pass A#9 (118) nor fall below B-(-1) (-1),
// which still starts the instrument without playing the note (the range check
// after the selection).
bool note_in_range_ft2(const Song* song, const Channel& channel, const NoteCell& cell)
{
    const int32_t number = cell.instrument != 0        ? cell.instrument - 1
                           : channel.pending_instrument ? channel.pending_instrument - 1
                                                        : channel.instrument;
    if (number >= song->instrument_count || !song->instruments)
        return true;  // nothing to play either way
    const Instrument& instrument = song->instruments[number];
    const uint8_t slot = instrument.sample_map[cell.note - 1];
    const Sample* sample = slot < instrument_sample_slots ? instrument.samples[slot] : nullptr;
    if (!sample)
        return true;
    const int32_t shifted = cell.note - 1 + sample->relative_note;
    return shifted >= -1 && shifted <= 118;
}

// The cell as the tracker's rules read it on tick 0.
NoteCell as_tracker_reads(const Song* song, const Channel& channel, NoteCell cell)
{
    // A note delay holds note, instrument and volume column back to its tick.
    if (is_note_delay(cell))
        return NoteCell{0, 0, 0, cell.effect, cell.effect_param};
    // K00 replaces the note with a key-off; beside the volume column's tone
    // portamento it is dropped instead.
    if (cell.effect == EFFECT_KEY_OFF && cell.effect_param == 0) {
        if (cell.volume_column >= 0xF0)
            cell.effect = 0;
        else
            cell.note = key_off_note;
    }
    // Without a note, a number past the module's instruments stands for the
    // channel's own (with a note it plays nothing, as under the show's rules);
    // the number itself still waits for the next note (process_row).
    if (cell.instrument > song->instrument_count && !is_playable_note(cell.note))
        cell.instrument = channel.instrument < song->instrument_count
                              ? static_cast<uint8_t>(channel.instrument + 1)
                              : 0;
    return cell;
}

void process_channel_row(Song* song, Channel* channel, const NoteCell& cell, bool* row_jumped)
{
    const bool tone_portamento = is_tone_portamento_cell(cell);
    bool has_note = is_playable_note(cell.note);
    const bool ft2 = ft2_rules(song);
    // A note the tracker ignores leaves a cell without a note: an instrument
    // number beside it is an instrument-only cell.
    const bool note_ignored =
        ft2 && has_note && !tone_portamento && !note_in_range_ft2(song, *channel, cell);
    if (note_ignored)
        has_note = false;
    // The tracker's instrument-only cell: the number waits for the next note;
    // volume and panning come from the sample last started.
    const bool instrument_only = ft2 && cell.instrument != 0 && !has_note &&
                                 cell.note != key_off_note && !tone_portamento;
    if (instrument_only)
        channel->pending_instrument = cell.instrument;
    else if (cell.instrument != 0 && !tone_portamento)
        channel->instrument = static_cast<uint8_t>(cell.instrument - 1);
    if (ft2 && has_note && cell.instrument == 0 && channel->pending_instrument != 0 &&
        !tone_portamento)
        channel->instrument = static_cast<uint8_t>(channel->pending_instrument - 1);
    if (ft2 && has_note && !tone_portamento)
        channel->pending_instrument = 0;
    const uint8_t previous_note = channel->note;
    if (has_note && !tone_portamento)
        channel->note = static_cast<uint8_t>(cell.note - 1);

    const ChannelSelection selected = select_channel_sample(song, *channel);
    const Instrument* instrument = selected.instrument;
    Sample* sample = selected.sample;

    // The tracker does not play a note that its sample's relative note takes
    // outside 0..118.
    const int32_t shifted_note = cell.note - 1 + sample->relative_note;
    if (ft2 && has_note && (shifted_note < 0 || shifted_note > 118)) {
        has_note = false;
        channel->note = previous_note;
        // B-(-1) counts as a note for the offset's memory, though none starts.
        if (cell.effect == EFFECT_SAMPLE_OFFSET && cell.effect_param > 0)
            channel->sample_offset = cell.effect_param;
    }

    const RememberedSound before{channel->volume, channel->period, channel->panning};

    // The tracker's tremor mutes the channel's output, not its volume: the
    // mute of its last tick stays (on tick 0, where it does not act, and after
    // the effect) until a volume is set, and a later tremor starts from the
    // volume it muted.
    if (ft2 && channel->previous_effect == EFFECT_TREMOR)
        channel->tremor_muted = channel->volume_delta != 0;
    if (ft2 && sets_volume_on_tick0_ft2(cell))
        channel->tremor_muted = 0;

    // A tremolo that ends leaves the channel at the volume of its last tick.
    if (channel->previous_effect == EFFECT_TREMOLO && cell.effect != EFFECT_TREMOLO)
        channel->volume += channel->volume_delta;
    channel->volume_delta = 0;
    channel->update_flags = 0;
    channel->previous_effect = cell.effect;

    if (has_note) {
        channel->real_note = static_cast<uint8_t>(cell.note - 1 + sample->relative_note);
        // The tracker's E5y tunes this cell's note only: finetune (y << 4) - 128.
        const bool set_finetune = ft2 && cell.effect == EFFECT_EXTENDED && (cell.effect_param >> 4) == 0x5;
        const int32_t finetune =
            set_finetune ? ((cell.effect_param & 0x0F) << 4) - 128 : sample->finetune;
        if (song->song_flags & 1)
            channel->note_period = 7680 - 64 * channel->real_note - finetune / 2;
        else
            channel->note_period = amiga_period(channel->real_note, finetune);
        if (!tone_portamento)
            channel->period = channel->note_period;
        else if (ft2)
            set_porta_direction(channel);
        // Tone portamento cells clear this again in their effect or volume column.
        channel->update_flags = UPDATE_NOTE_START;
    }

    channel->period_delta = 0;
    channel->update_flags |= UPDATE_FREQUENCY | UPDATE_VOLUME;

    if (cell.instrument != 0 && ft2 && cell.note == key_off_note) {
        // The tracker's key-off with an instrument restores volume and panning
        // only, after the release (below); envelopes and fade-out go on.
    } else if (instrument_only) {
        Sample* started = channel->voice && channel->voice->sample ? channel->voice->sample : sample;
        // While the channel has no valid instrument the envelopes stay where
        // they are (they did not move either).
        const EnvelopeState volume_env = channel->volume_env, panning_env = channel->panning_env;
        trigger_instrument(channel, started, instrument);
        if (instrument == &empty_instrument) {
            channel->volume_env = volume_env;
            channel->panning_env = panning_env;
        }
        // Beside an ignored note the number still sets the fade-out step.
        if (note_ignored && cell.instrument <= song->instrument_count)
            channel->fadeout_rate = song->instruments[cell.instrument - 1].fadeout;
    } else if (cell.instrument != 0) {
        trigger_instrument(channel, sample, instrument);
    }
    // The tracker releases a key-off note (K00 has become one; Kxx waits for its
    // tick) before the volume column, whose volume then undoes the release's 0.
    if (ft2 && cell.note == key_off_note) {
        release_note_ft2(channel, instrument);
        if (cell.instrument != 0)
            restore_sample_sound(channel, sample);
    }
    if (cell.volume_column != 0 && !(ft2 && is_volume_column_slide(cell.volume_column)))
        apply_volume_column(channel, cell.volume_column);
    if (ft2) {
        step_instrument_envelopes(song, channel, instrument);
    } else {
        if (cell.note == key_off_note || cell.effect == EFFECT_KEY_OFF)
            channel->key_off = 1;
        step_instrument_envelopes(song, channel, instrument);
        if (!(instrument->volume_flags & 1) && channel->key_off)
            channel->volume_env.output = 0;  // released without an envelope: silent at once
    }
    step_fadeout(song, channel, instrument);

    apply_effect_tick0(song, channel, cell, selected, row_jumped, before);

    if (channel->tremor_muted)
        mute_by_tremor(channel);
    apply_auto_vibrato(channel, instrument);
    update_voice(channel, sample, song);
}

}  // namespace

void process_row(Song* song)
{
    song->next_order = -1;
    song->next_row = -1;
    const NoteCell* cells = find_row_cells(song);
    if (!cells || !song->play_state)
        return;
    bool row_jumped = false;
    const int32_t count = played_channel_count(song);
    // The tracker sets every voice's volume after the whole row step, so a G
    // reaches the channels before its own on the same tick.
    if (ft2_rules(song))
        for (int32_t c = 0; c < count; ++c)
            if (cells[c].effect == EFFECT_SET_GLOBAL_VOLUME)
                song->global_volume = cells[c].effect_param > 64 ? 64 : cells[c].effect_param;
    for (int32_t c = 0; c < count; ++c) {
        Channel* channel = &song->play_state->channels[c];
        const NoteCell cell = ft2_rules(song) ? as_tracker_reads(song, *channel, cells[c]) : cells[c];
        process_channel_row(song, channel, cell, &row_jumped);
        // The tracker's invalid number beside no note: the next note plays
        // without an instrument.
        if (ft2_rules(song) && cells[c].instrument > song->instrument_count &&
            cell.instrument != cells[c].instrument && !is_note_delay(cells[c]))
            channel->pending_instrument = cells[c].instrument;
    }
}
