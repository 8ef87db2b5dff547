// The ticks after tick 0: the continuous half of the effects and of the volume
// column, read from the same cells the row step read.
#include <cstdint>

#include "player/player.h"
#include "player/row_selection.h"

namespace {

int32_t clamp_volume(int32_t volume) { return volume < 0 ? 0 : (volume > 64 ? 64 : volume); }
int32_t clamp_panning(int32_t panning) { return panning < 0 ? 0 : (panning > 255 ? 255 : panning); }

// Multi-retrigger volume change by code 1..15 (code 0 leaves the volume alone).
int32_t retrigger_volume(int32_t volume, uint8_t code)
{
    switch (code) {
    case 1: return volume - 1;
    case 2: return volume - 2;
    case 3: return volume - 4;
    case 4: return volume - 8;
    case 5: return volume - 16;
    case 6: return volume * 2 / 3;
    case 7: return volume >> 1;
    case 9: return volume + 1;
    case 10: return volume + 2;
    case 11: return volume + 4;
    case 12: return volume + 8;
    case 13: return volume + 16;
    case 14: return volume * 3 / 2;
    case 15: return volume * 2;
    default: return volume;
    }
}

void advance_vibrato_position(Channel* channel)
{
    int32_t position = channel->vibrato_position + channel->vibrato_speed;
    if (position > 31)
        position -= 64;
    channel->vibrato_position = static_cast<int8_t>(position);
}

void slide_volume(Channel* channel)
{
    const uint8_t up = channel->volume_slide >> 4;
    const uint8_t down = channel->volume_slide & 0x0F;
    if (up > 0)
        channel->volume = clamp_volume(channel->volume + up);
    else if (down > 0)
        channel->volume = clamp_volume(channel->volume - down);
    channel->update_flags |= UPDATE_VOLUME;
}

void apply_volume_column_tick(const Song* song, Channel* channel, uint8_t volume_column)
{
    const uint8_t y = volume_column & 0x0F;
    switch (volume_column >> 4) {
    case 0x6:
        channel->volume = clamp_volume(channel->volume - y);
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0x7:
        channel->volume = clamp_volume(channel->volume + y);
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0xB:
        channel->vibrato_depth = y;
        apply_vibrato(channel);
        advance_vibrato_position(channel);
        break;
    case 0xD:
        channel->panning = clamp_panning(channel->panning - y);
        channel->update_flags |= UPDATE_PANNING;
        break;
    case 0xE:
        channel->panning = clamp_panning(channel->panning + y);
        channel->update_flags |= UPDATE_PANNING;
        break;
    case 0xF:
        tone_portamento_step(channel, song->rules);
        break;
    default:
        break;
    }
}

void apply_arpeggio(const Song* song, Channel* channel, const Sample* sample, uint8_t p)
{
    if (p == 0)
        return;
    const int32_t remainder = song->tick % 3;
    const int32_t step = remainder == 0 ? 0 : (remainder == 1 ? p >> 4 : p & 0x0F);
    if (song->song_flags & 1)
        channel->period_delta = 64 * step;
    else if (step == 0)
        channel->period_delta = 0;
    else
        channel->period_delta = amiga_period(channel->real_note + step, sample->finetune) -
                                amiga_period(channel->real_note, sample->finetune);
    channel->update_flags |= UPDATE_FREQUENCY;
}

// The tracker's note delay on its tick: the cell held back on tick 0 plays now.
// Envelopes always start again; volume and panning come from the sample only
// with an instrument number; the volume column sets volume or panning only; a
// cell without a note plays the channel's last one; a key-off cell starts no
// note and restarts the envelopes, releasing the note only where there is no
// volume envelope. From here on the voice follows every tick.
void start_delayed_cell(Song* song, Channel* channel, const NoteCell& cell)
{
    if (cell.instrument != 0)
        channel->instrument = static_cast<uint8_t>(cell.instrument - 1);
    if (is_playable_note(cell.note))
        channel->note = static_cast<uint8_t>(cell.note - 1);
    const ChannelSelection selected = select_channel_sample(song, *channel);
    restart_envelopes(channel);
    if (cell.note != key_off_note) {
        const int32_t volume = channel->volume, panning = channel->panning;
        trigger_instrument(channel, selected.sample, selected.instrument);
        if (cell.instrument == 0) {
            channel->volume = volume;
            channel->panning = panning;
        }
        const Sample* sample = selected.sample;
        channel->real_note = static_cast<uint8_t>(channel->note + sample->relative_note);
        if (song->song_flags & 1)
            channel->note_period = 7680 - 64 * channel->real_note - sample->finetune / 2;
        else
            channel->note_period = amiga_period(channel->real_note, sample->finetune);
        channel->period = channel->note_period;
        channel->update_flags |= UPDATE_NOTE_START | UPDATE_FREQUENCY;
    } else {
        // With a volume envelope the restart is all; without one the release
        // silences the channel as a key-off does. An instrument number, valid
        // or not, brings back the volume and panning of the sample that plays,
        // whichever instrument it names.
        if (!(selected.instrument->volume_flags & 1))
            release_note_ft2(channel, selected.instrument);
        // The restart holds the note again: the sustain waits, the fade-out
        // starts over, and so does the tremor's count.
        channel->key_off = 0;
        channel->fadeout_volume = 65536;
        channel->tremor_counter = 0;
        if (cell.instrument != 0) {
            const Voice* voice = channel->voice;
            restore_sample_sound(channel, voice && voice->sample ? voice->sample : selected.sample);
        }
    }
    const uint8_t b = cell.volume_column;
    if (b >= 0x10 && b <= 0x50)
        channel->volume = b - 0x10;
    else if ((b >> 4) == 0xC)
        channel->panning = 16 * (b & 0x0F);
    channel->update_flags |= UPDATE_VOLUME | UPDATE_PANNING;
    step_instrument_envelopes(song, channel, selected.instrument);
}

// The tick within the row. The tracker counts each repetition of a pattern
// delay from 0 again for the note delay and the retrigger.
int32_t repeated_row_tick(const Song* song)
{
    return ft2_rules(song) && song->speed > 0 ? song->tick % song->speed : song->tick;
}

// What sets the tracker's channel volume on a later tick (and so ends a
// tremor's mute): the volume slides of the effect and of the volume column,
// tremolo, and EC or ED on their tick.
bool sets_volume_on_tick_ft2(const Song* song, const NoteCell& cell)
{
    const uint8_t column = cell.volume_column >> 4;
    const uint8_t x = cell.effect_param >> 4;
    const uint8_t y = cell.effect_param & 0x0F;
    switch (cell.effect) {
    case EFFECT_VOLUME_SLIDE:
    case EFFECT_TONE_PORTA_VOLUME_SLIDE:
    case EFFECT_VIBRATO_VOLUME_SLIDE:
    case EFFECT_TREMOLO:
        return true;
    case EFFECT_EXTENDED:
        if ((x == 0xC || x == 0xD) && repeated_row_tick(song) == y)
            return true;
        break;
    default:
        break;
    }
    return column == 0x6 || column == 0x7;
}

void apply_extended_tick(Song* song, Channel* channel, const NoteCell& cell, Sample* sample)
{
    const uint8_t y = cell.effect_param & 0x0F;
    const int32_t t = repeated_row_tick(song);
    switch (cell.effect_param >> 4) {
    case 0x9:
        if (y > 0 && t % y == 0 && t > 0)
            channel->update_flags |= UPDATE_NOTE_START | UPDATE_FREQUENCY | UPDATE_VOLUME;
        break;
    case 0xC:
        if (song->tick == y) {
            channel->volume = 0;
            channel->update_flags |= UPDATE_VOLUME | UPDATE_NOTE_CUT;
        }
        break;
    case 0xD:
        if (ft2_rules(song)) {
            if (t == y)
                start_delayed_cell(song, channel, cell);
            break;
        }
        if (t == y) {
            reset_channel(channel, sample);
            channel->period = channel->note_period;
            channel->update_flags |= UPDATE_FREQUENCY;
            if (cell.volume_column != 0)
                apply_volume_column(channel, cell.volume_column);
            channel->update_flags |= UPDATE_NOTE_START;
        } else {
            // Every other tick of a delay row leaves the voice alone.
            channel->update_flags &= static_cast<uint8_t>(
                ~(UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PANNING | UPDATE_NOTE_START));
        }
        break;
    default:
        break;
    }
}

void apply_effect_tick(Song* song, Channel* channel, const NoteCell& cell, Sample* sample,
                       const Instrument* instrument)
{
    const uint8_t p = cell.effect_param;
    switch (cell.effect) {
    case EFFECT_ARPEGGIO:
        apply_arpeggio(song, channel, sample, p);
        break;
    case EFFECT_PORTA_UP:
        channel->period -= 4 * channel->porta_up_speed;
        if (channel->period < 56)
            channel->period = 56;
        channel->update_flags |= UPDATE_FREQUENCY;
        break;
    case EFFECT_PORTA_DOWN:
        channel->period += 4 * channel->porta_down_speed;
        channel->update_flags |= UPDATE_FREQUENCY;
        break;
    case EFFECT_TONE_PORTA:
        tone_portamento_step(channel, song->rules);
        break;
    case EFFECT_VIBRATO:
        apply_vibrato(channel);
        advance_vibrato_position(channel);
        break;
    case EFFECT_TONE_PORTA_VOLUME_SLIDE:
        tone_portamento_step(channel, song->rules);
        slide_volume(channel);
        break;
    case EFFECT_VIBRATO_VOLUME_SLIDE:
        apply_vibrato(channel);
        advance_vibrato_position(channel);
        slide_volume(channel);
        break;
    case EFFECT_TREMOLO:
        apply_tremolo(channel);
        break;
    case EFFECT_VOLUME_SLIDE:
        slide_volume(channel);
        break;
    case EFFECT_EXTENDED:
        apply_extended_tick(song, channel, cell, sample);
        break;
    case EFFECT_GLOBAL_VOLUME_SLIDE: {
        const uint8_t up = song->global_volume_slide >> 4;
        const uint8_t down = song->global_volume_slide & 0x0F;
        if (up > 0)
            song->global_volume = clamp_volume(song->global_volume + up);
        else if (down > 0)
            song->global_volume = clamp_volume(song->global_volume - down);
        break;
    }
    case EFFECT_PANNING_SLIDE: {
        const uint8_t right = channel->panning_slide >> 4;
        const uint8_t left = channel->panning_slide & 0x0F;
        if (right > 0)
            channel->panning = clamp_panning(channel->panning + right);
        else if (left > 0)
            channel->panning = clamp_panning(channel->panning - left);
        channel->update_flags |= UPDATE_PANNING;
        break;
    }
    case EFFECT_MULTI_RETRIG:
        apply_multi_retrigger(song, channel);
        break;
    case EFFECT_TREMOR:
        apply_tremor(channel);
        // The tracker switches the tremor's sound on and off as quickly as a cut.
        if (ft2_rules(song))
            channel->update_flags |= UPDATE_NOTE_CUT;
        break;
    case EFFECT_KEY_OFF:
        // The tracker's Kxx releases the note on tick xx, if the row has it.
        if (ft2_rules(song) && song->tick == p && p < song->speed) {
            release_note_ft2(channel, instrument);
            step_fadeout(song, channel, instrument);  // the fade starts on this tick, as at tick 0
        }
        break;
    default:
        break;
    }
}

void process_channel_tick(Song* song, Channel* channel, const NoteCell& cell)
{
    const ChannelSelection selected = select_channel_sample(song, *channel);
    const Instrument* instrument = selected.instrument;

    channel->volume_delta = 0;
    channel->period_delta = 0;
    channel->update_flags = 0;

    step_instrument_envelopes(song, channel, instrument);
    step_fadeout(song, channel, instrument);

    apply_volume_column_tick(song, channel, cell.volume_column);
    apply_effect_tick(song, channel, cell, selected.sample, instrument);

    // A tremor sets its own mute on its ticks.
    if (channel->tremor_muted &&
        (cell.effect == EFFECT_TREMOR || sets_volume_on_tick_ft2(song, cell)))
        channel->tremor_muted = 0;
    if (channel->tremor_muted)
        mute_by_tremor(channel);
    // The tracker's note delay may have changed instrument and note on this
    // tick: the voice gets what the channel plays now.
    const ChannelSelection playing =
        ft2_rules(song) && is_note_delay(cell) ? select_channel_sample(song, *channel) : selected;
    apply_auto_vibrato(channel, playing.instrument);
    update_voice(channel, playing.sample, song);
}

}  // namespace

void apply_multi_retrigger(const Song* song, Channel* channel)
{
    const uint8_t interval = channel->retrig_interval;
    bool due = false;
    if (ft2_rules(song)) {
        // The tracker counts R's ticks, tick 0 included, and carries the count
        // from row to row instead of reading the tick within the row.
        if (interval > 0 && ++channel->retrig_counter >= interval) {
            channel->retrig_counter = 0;
            due = true;
        }
    } else {
        due = interval > 0 && song->tick % interval == 0;
    }
    if (!due)
        return;
    if (channel->retrig_volume_change == 0) {
        channel->update_flags |= UPDATE_NOTE_START;
    } else {
        channel->volume =
            clamp_volume(retrigger_volume(channel->volume, channel->retrig_volume_change));
        channel->update_flags |= UPDATE_VOLUME | UPDATE_NOTE_START;
    }
}

void tone_portamento_step(Channel* channel, uint8_t rules)
{
    const int32_t step = 4 * channel->porta_speed;
    if (rules == RULES_FT2) {
        // The direction the note set; a period already past the target lands on
        // it. Once there the slide turns to rising periods, so after a slide
        // the other way a later tone portamento lands at once.
        if (channel->porta_direction > 0) {
            channel->period += step;
            if (channel->period >= channel->porta_target)
                channel->period = channel->porta_target;
        } else if (channel->porta_direction < 0) {
            channel->period -= step;
            if (channel->period <= channel->porta_target) {
                channel->period = channel->porta_target;
                channel->porta_direction = 1;
            }
        }
        channel->update_flags |= UPDATE_FREQUENCY;
        return;
    }
    if (channel->period < channel->porta_target) {
        channel->period += step;
        if (channel->period > channel->porta_target)
            channel->period = channel->porta_target;
    } else if (channel->period > channel->porta_target) {
        channel->period -= step;
        if (channel->period < channel->porta_target)
            channel->period = channel->porta_target;
    }
    channel->update_flags |= UPDATE_FREQUENCY;
}

void process_tick_effects(Song* song)
{
    const NoteCell* cells = find_row_cells(song);
    if (!cells || !song->play_state)
        return;
    const int32_t count = played_channel_count(song);
    for (int32_t c = 0; c < count; ++c)
        process_channel_tick(song, &song->play_state->channels[c], cells[c]);
}
