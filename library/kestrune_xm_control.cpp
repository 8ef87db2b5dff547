// The 1.1 calls: seeking, live mixing control, channel state, pattern cells,
// sync events and sound effects. Everything here works on what the handle
// allocated at load.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "library/handle.h"
#include "player/player.h"
#include "player/row_selection.h"

namespace {

HandleControl* control_of(const KestruneXm* xm)
{
    return xm ? xm->control : nullptr;
}

int32_t channel_count_of(const KestruneXm* xm)
{
    const int32_t count = xm->song->channel_count;
    return count < 0 ? 0 : std::min<int32_t>(count, channel_table_size);
}

int32_t owner_of(const HandleControl* control, const Sample* sample)
{
    const SampleOwner* begin = control->owners;
    const SampleOwner* end = begin + control->owner_count;
    const SampleOwner* at = std::lower_bound(
        begin, end, sample,
        [](const SampleOwner& owner, const Sample* s) { return owner.sample < s; });
    return at != end && at->sample == sample ? at->instrument : -1;
}

// A control changed: hear it from the next frame handed out.
void controls_changed(KestruneXm* xm)
{
    xm->control->controls_used = true;
    remix_current_block(xm);
    commit_controls(xm);
}

int32_t sound_slot_of(const HandleControl* control, int32_t sound)
{
    if (sound <= 0)
        return -1;
    const int32_t slot = sound % sound_voice_count;
    const SoundSlot& s = control->slots[slot];
    return s.busy && s.serial == sound / sound_voice_count ? slot : -1;
}

bool settled(const Voice& voice)
{
    return voice.ramp_samples_left == 0 && voice.left_volume == 0 && voice.right_volume == 0 &&
           voice.left_level == 0 && voice.right_level == 0;
}

}  // namespace

void commit_controls(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    control->tempo_factor = control->requested_tempo_factor;
    bool set = false;
    for (int32_t c = 0; c < channel_table_size; ++c) {
        control->active_gain[c] = control->channel_gain[c];
        set = set || control->channel_gain[c] != 65536;
    }
    bool muted = false;
    for (int32_t i = 0; i < 256; ++i) {
        control->active_muted[i] = control->instrument_muted[i];
        muted = muted || control->instrument_muted[i] != 0;
    }
    control->instruments_muted = muted;
    control->gains_set = set || muted;
    if (control->gains_set || control->gains_applied)
        apply_gains(xm);
}

void apply_gains(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    Voice* voices = xm->song->play_state->voices;
    for (int32_t v = 0; v < mixed_voice_count; ++v) {
        Voice& voice = voices[v];
        if (!voice.sample)
            continue;
        int64_t gain = control->active_gain[v % channel_table_size];
        if (control->instruments_muted) {
            const int32_t instrument = owner_of(control, voice.sample);
            if (instrument >= 0 && control->active_muted[instrument])
                gain = 0;
        }
        // The voice update's split of volume over the sides, scaled.
        const int64_t left = (255 - voice.panning) * voice.volume / 255;
        const int64_t right = voice.volume * voice.panning / 255;
        voice.left_volume = static_cast<int32_t>(left * gain >> 16);
        voice.right_volume = static_cast<int32_t>(right * gain >> 16);
    }
    control->gains_applied = control->gains_set;
}

void push_event(HandleControl* control, const KestruneXmEvent& event)
{
    if (event.frame < control->record_from)
        return;
    if (control->event_count == event_capacity) {
        control->event_first = (control->event_first + 1) % event_capacity;
        --control->event_count;
        ++control->events_dropped;
    }
    control->events[(control->event_first + control->event_count) % event_capacity] = event;
    ++control->event_count;
}

void record_tick_events(KestruneXm* xm, int64_t frame, bool row_started)
{
    HandleControl* control = xm->control;
    const Song* song = xm->song;
    const Channel* channels = song->play_state->channels;
    const int32_t count = channel_count_of(xm);
    if (control->pass_frames > 0 && frame == control->pass_frames)
        push_event(control, KestruneXmEvent{frame, KESTRUNE_XM_EVENT_PASS_END, song->order,
                                            song->row, -1, -1, -1});
    else if (xm->end_frame > 0 && frame == xm->end_frame)
        push_event(control, KestruneXmEvent{frame, KESTRUNE_XM_EVENT_PASS_END, song->order,
                                            song->row, -1, -1, -1});
    // Nothing after the end of rendering is heard.
    if (xm->end_frame >= 0 && frame >= xm->end_frame)
        return;
    if (row_started) {
        const int32_t last_order = control->hook.last_order;
        if (last_order >= 0) {
            bool in_pattern_loop = false;
            for (int32_t c = 0; c < count; ++c)
                in_pattern_loop = in_pattern_loop || channels[c].loop_count > 0;
            if (song->order < last_order ||
                (song->order == last_order && song->row <= control->hook.last_row &&
                 !in_pattern_loop))
                push_event(control, KestruneXmEvent{frame, KESTRUNE_XM_EVENT_LOOP, song->order,
                                                    song->row, -1, -1, -1});
        }
        if (song->order != last_order)
            push_event(control, KestruneXmEvent{frame, KESTRUNE_XM_EVENT_ORDER, song->order,
                                                song->row, -1, -1, -1});
        push_event(control, KestruneXmEvent{frame, KESTRUNE_XM_EVENT_ROW, song->order, song->row,
                                            -1, -1, -1});
    }
    for (int32_t c = 0; c < count; ++c) {
        if (channels[c].update_flags & UPDATE_NOTE_START)
            push_event(control, KestruneXmEvent{frame, KESTRUNE_XM_EVENT_NOTE, song->order,
                                                song->row, c, channels[c].instrument,
                                                channels[c].note});
    }
}

// The sound effects' tick, beside the song's: a row for cells that wait (and
// on the song's own row starts, as a channel of the song would have), else
// the later-tick effects, so envelopes, fadeout and vibrato step with the song.
void play_sound_tick(KestruneXm* xm, bool row_started)
{
    HandleControl* control = xm->control;
    Song& sound = control->sound_song;
    bool pending = false;
    for (int32_t k = 0; k < sound_voice_count; ++k) {
        SoundSlot& slot = control->slots[k];
        control->sound_cells[k] = slot.pending ? slot.cell : NoteCell{};
        pending = pending || slot.pending;
        slot.pending = 0;
    }
    sound.order = 0;
    sound.row = 0;
    sound.tick = row_started || pending ? 0 : 1;
    if (row_started || pending)
        process_row(&sound);
    else
        process_tick_effects(&sound);
    sound.next_order = -1;
    sound.next_row = -1;

    bool active = false;
    Voice* voices = control->sound_state->voices;
    for (int32_t k = 0; k < sound_voice_count; ++k) {
        SoundSlot& slot = control->slots[k];
        const Channel& channel = control->sound_state->channels[k];
        Voice* voice = channel.voice;
        if (slot.busy && voice) {
            const bool ended = !voice->sample ||
                               ((slot.cut || channel.key_off) && voice->volume == 0 &&
                                settled(*voice));
            if (ended) {
                slot.busy = 0;
                voice->sample = nullptr;
            }
        }
        active = active || slot.busy;
    }
    for (int32_t v = 0; v < mixed_voice_count; ++v) {
        Voice& voice = voices[v];
        const bool playing_slot = v < sound_voice_count && control->slots[v].busy &&
                                  control->sound_state->channels[v].voice == &voice;
        const bool partner_playing = v >= 32 && v < 32 + sound_voice_count &&
                                     control->slots[v - 32].busy &&
                                     control->sound_state->channels[v - 32].voice == &voice;
        if (voice.sample && !playing_slot && !partner_playing && settled(voice))
            voice.sample = nullptr;
        active = active || voice.sample;
    }
    control->sounds_active = active;
}

extern "C" {

int kestrune_xm_seek_frame(KestruneXm* xm, int64_t frame)
{
    if (!control_of(xm))
        return 0;
    xm->started = true;
    ensure_walked(xm);
    return seek_to_frame(xm, frame) ? 1 : 0;
}

int kestrune_xm_seek_order_row(KestruneXm* xm, int32_t order, int32_t row)
{
    HandleControl* control = control_of(xm);
    if (!control || order < 0 || order >= xm->song->song_length || order >= 256)
        return 0;
    ensure_walked(xm);
    const int32_t rows = kestrune_xm_pattern_rows(xm, xm->song->orders[order]);
    if (row < 0 || row >= rows || control->order_frames[order] < 0)
        return 0;
    xm->started = true;
    const int64_t found = find_row_frame(xm, order, row);
    return found >= 0 && seek_to_frame(xm, found) ? 1 : 0;
}

int kestrune_xm_set_channel_volume(KestruneXm* xm, int32_t channel, float volume)
{
    HandleControl* control = control_of(xm);
    if (!control || channel < 0 || channel >= channel_count_of(xm) || !(volume >= 0.0f) ||
        volume > 1.0f)
        return 0;
    const int32_t gain = static_cast<int32_t>(std::lround(volume * 65536.0));
    control->channel_volume[channel] = volume;
    if (gain == control->channel_gain[channel])
        return 1;
    control->channel_gain[channel] = gain;
    controls_changed(xm);
    return 1;
}

float kestrune_xm_channel_volume(const KestruneXm* xm, int32_t channel)
{
    const HandleControl* control = control_of(xm);
    if (!control || channel < 0 || channel >= channel_count_of(xm))
        return -1.0f;
    return control->channel_volume[channel];
}

int kestrune_xm_set_master_gain(KestruneXm* xm, float gain)
{
    HandleControl* control = control_of(xm);
    if (!control || !(gain >= 0.0f) || gain > 4.0f)
        return 0;
    control->master_gain = gain;
    return 1;
}

int kestrune_xm_set_instrument_mute(KestruneXm* xm, int32_t instrument, int muted)
{
    HandleControl* control = control_of(xm);
    if (!control || instrument < 0 || instrument >= xm->song->instrument_count ||
        instrument >= 256)
        return 0;
    if (control->instrument_muted[instrument] == (muted ? 1 : 0))
        return 1;
    control->instrument_muted[instrument] = muted ? 1 : 0;
    controls_changed(xm);
    return 1;
}

int kestrune_xm_set_tempo_factor(KestruneXm* xm, double factor)
{
    HandleControl* control = control_of(xm);
    if (!control || !(factor >= 0.5) || factor > 2.0)
        return 0;
    if (factor == control->requested_tempo_factor)
        return 1;
    control->requested_tempo_factor = factor;
    xm->started = true;
    ensure_walked(xm);
    const bool at_start = xm->song_frame == 0 && xm->block_used == xm->block_frames;
    controls_changed(xm);
    // States kept so far were timed at the old factor; from the start the
    // song now plays as if written at the new one.
    control->snapshot_count = 0;
    forget_period(control);
    control->canonical = at_start;
    control->block_start_valid = false;
    retime(xm);
    return 1;
}

double kestrune_xm_tempo_factor(const KestruneXm* xm)
{
    const HandleControl* control = control_of(xm);
    return control ? control->tempo_factor : 0.0;
}

}  // extern "C"

namespace {

void read_channel_state(const KestruneXm* xm, int32_t channel, KestruneXmChannelState* state)
{
    *state = KestruneXmChannelState{};
    const HandleControl* control = xm->control;
    const Channel& ch = xm->song->play_state->channels[channel];
    const Voice* voice = ch.voice;
    state->note = -1;
    state->instrument = -1;
    state->sample = -1;
    if (!voice || !voice->sample || voice->sample == &empty_sample)
        return;
    const Sample* sample = voice->sample;
    state->active = 1;
    state->note = ch.note;
    const int32_t instrument = owner_of(control, sample);
    state->instrument = instrument;
    if (instrument >= 0) {
        const Instrument& in = xm->song->instruments[instrument];
        for (int32_t j = 0; j < in.sample_count; ++j)
            if (in.samples[j] == sample)
                state->sample = j;
    }
    state->volume = static_cast<float>(voice->volume) / 127.0f;
    state->panning = static_cast<float>(voice->panning) / 255.0f;
    const double step = voice->step_int + voice->step_frac / 4294967296.0;
    state->frequency = static_cast<float>(step * xm->mix_rate);
    // The loudest frame the voice read over the block, times its gain: the
    // frames a block reads lie behind the position, within the loop once it
    // has wrapped.
    if (sample->data && sample->length > 0) {
        const int64_t span = static_cast<int64_t>(step * xm->block_frames) + 2;
        int64_t last = voice->position_int;
        int64_t first = last - span;
        const bool looped = sample->loop_mode & (LOOP_FORWARD | LOOP_PING_PONG);
        if (looped && span >= static_cast<int64_t>(sample->loop_length)) {
            first = sample->loop_start;
            last = int64_t{sample->loop_start} + sample->loop_length;
        }
        first = std::max<int64_t>(first, 0);
        last = std::min<int64_t>(last, sample->length - 1);
        // At most 4096 frames are looked at, evenly spread.
        const int64_t stride = std::max<int64_t>(1, (last - first) / 4096);
        int32_t peak = 0;
        for (int64_t i = first; i <= last; i += stride) {
            peak = std::max(peak, std::abs(frame_value(sample, sample->data, i)));
            if (sample->right_data)
                peak = std::max(peak, std::abs(frame_value(sample, sample->right_data, i)));
        }
        const int32_t gain = std::max(voice->left_volume, voice->right_volume);
        state->peak = std::min(1.0f, static_cast<float>(peak) / 32768.0f *
                                         static_cast<float>(gain) / 255.0f);
    }
}

void read_all_channel_states(KestruneXm* xm)
{
    for (int32_t c = 0; c < channel_count_of(xm); ++c)
        read_channel_state(xm, c, &xm->control->heard[c]);
}

}  // namespace

extern "C" {

int kestrune_xm_get_channel_state(const KestruneXm* xm, int32_t channel,
                                  KestruneXmChannelState* state)
{
    if (!state)
        return 0;
    *state = KestruneXmChannelState{};
    HandleControl* control = control_of(xm);
    if (!control || channel < 0 || channel >= channel_count_of(xm))
        return 0;
    // Reading changes nothing a caller can see: the handle is put back as it was.
    auto* handle = const_cast<KestruneXm*>(xm);
    if (!control->state_read) {
        control->state_read = true;
        control->heard_serial = ~control->mix_serial;
    }
    if (control->heard_serial != control->mix_serial || control->heard_frame != xm->song_frame) {
        with_handed_out_state(handle, read_all_channel_states);
        control->heard_serial = control->mix_serial;
        control->heard_frame = xm->song_frame;
    }
    *state = control->heard[channel];
    return 1;
}

int kestrune_xm_get_pattern_cell(const KestruneXm* xm, int32_t pattern, int32_t row,
                                 int32_t channel, KestruneXmCell* cell)
{
    if (!cell)
        return 0;
    *cell = KestruneXmCell{};
    if (!xm || channel < 0 || channel >= xm->song->channel_count || pattern < 0 ||
        pattern >= xm->song->pattern_slots)
        return 0;
    const Pattern& p = xm->song->patterns[pattern];
    if (row < 0 || row >= p.row_count)
        return 0;
    if (!p.cells)
        return 1;
    const NoteCell& c = p.cells[static_cast<size_t>(row) * xm->song->channel_count + channel];
    cell->note = c.note == key_off_note ? 97 : c.note;
    cell->instrument = c.instrument;
    cell->volume = c.volume_column;
    cell->effect = c.effect;
    cell->parameter = c.effect_param;
    return 1;
}

size_t kestrune_xm_read_events(KestruneXm* xm, KestruneXmEvent* events, size_t capacity)
{
    HandleControl* control = control_of(xm);
    if (!control || !events)
        return 0;
    size_t taken = 0;
    while (taken < capacity && control->event_count > 0) {
        events[taken++] = control->events[control->event_first];
        control->event_first = (control->event_first + 1) % event_capacity;
        --control->event_count;
    }
    return taken;
}

uint64_t kestrune_xm_events_dropped(const KestruneXm* xm)
{
    const HandleControl* control = control_of(xm);
    return control ? control->events_dropped : 0;
}

int32_t kestrune_xm_play_sound(KestruneXm* xm, int32_t instrument, int32_t note, float volume,
                               float panning)
{
    HandleControl* control = control_of(xm);
    if (!control || instrument < 0 || instrument >= xm->song->instrument_count ||
        instrument >= 128 || note < 0 || note > 95 || volume > 1.0f || panning > 1.0f ||
        std::isnan(volume) || std::isnan(panning))
        return 0;
    int32_t chosen = -1;
    for (int32_t k = 0; k < sound_voice_count && chosen < 0; ++k)
        if (!control->slots[k].busy)
            chosen = k;
    if (chosen < 0) {
        chosen = 0;
        for (int32_t k = 1; k < sound_voice_count; ++k)
            if (control->slots[k].started < control->slots[chosen].started)
                chosen = k;
    }
    SoundSlot& slot = control->slots[chosen];
    NoteCell cell{};
    cell.note = static_cast<uint8_t>(note + 1);
    cell.instrument = static_cast<uint8_t>(instrument + 1);
    if (volume >= 0.0f)
        cell.volume_column = static_cast<uint8_t>(0x10 + std::lround(volume * 64.0f));
    if (panning >= 0.0f) {
        cell.effect = EFFECT_SET_PANNING;
        cell.effect_param = static_cast<uint8_t>(std::lround(panning * 255.0f));
    }
    ++control->next_serial;
    // Ids stay positive and name the slot in their low bits.
    if (control->next_serial > 0x7FFFFFFF / sound_voice_count - 1)
        control->next_serial = 1;
    slot.serial = control->next_serial;
    slot.started = control->next_serial;
    slot.cell = cell;
    slot.pending = 1;
    slot.busy = 1;
    slot.cut = 0;
    control->sounds_active = true;
    return slot.serial * sound_voice_count + chosen;
}

int kestrune_xm_stop_sound(KestruneXm* xm, int32_t sound, int release)
{
    HandleControl* control = control_of(xm);
    if (!control)
        return 0;
    const int32_t k = sound_slot_of(control, sound);
    if (k < 0)
        return 0;
    SoundSlot& slot = control->slots[k];
    NoteCell cell{};
    if (release) {
        cell.note = key_off_note;
    } else {
        cell.volume_column = 0x10;  // volume 0, ramped as any volume change
        slot.cut = 1;
    }
    if (slot.pending && slot.cell.note != 0 && slot.cell.note != key_off_note) {
        // Never heard: gone at once.
        slot.pending = 0;
        slot.busy = 0;
        return 1;
    }
    slot.cell = cell;
    slot.pending = 1;
    return 1;
}

int kestrune_xm_sound_playing(const KestruneXm* xm, int32_t sound)
{
    const HandleControl* control = control_of(xm);
    return control && sound_slot_of(control, sound) >= 0 ? 1 : 0;
}

}  // extern "C"
