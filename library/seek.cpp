// The handle's timeline: its blocks are mixed here, tick by tick, and the state
// the song had at some block boundaries is kept, so that a seek restores the
// nearest one and moves on from it without mixing. Moving on uses the mixer's
// own stepping (advance_voices) over the same runs the mixing takes, so the
// voices land exactly where mixing would have left them, and the block that
// holds the target is then mixed for real: frames after a seek are the frames
// a render from the start gives. A song that comes back exactly to a state it
// was in repeats itself from there; a seek past that period goes back by whole
// periods to a state kept within it.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "audio/mixer.h"
#include "library/handle.h"
#include "player/player.h"

namespace {

// States are kept this far apart at first; when all slots are taken the
// distance doubles and every other state goes.
constexpr int64_t first_snapshot_seconds = 2;

// True when no voice of the song's channels is in the middle of a volume ramp.
// A ramp's levels are rounded wherever a run of the mixer ends, block ends
// included; a finished one leaves them at the volumes. So only then is the
// state what the song alone makes it, whatever frames the blocks began at.
bool ramps_settled(const PlayState& state, int32_t channels)
{
    for (int32_t c = 0; c < channels; ++c) {
        const Voice& voice = state.voices[c];
        const Voice& partner = state.voices[c + channel_table_size];
        if ((voice.sample && voice.ramp_samples_left != 0) ||
            (partner.sample && partner.ramp_samples_left != 0))
            return false;
    }
    return true;
}

void save_state(KestruneXm* xm, int32_t slot, int64_t frame)
{
    HandleControl* control = xm->control;
    const PlayState& state = *xm->song->play_state;
    const int32_t n = control->kept_channels;
    SongSnapshot& snapshot = control->snapshots[slot];
    snapshot.frame = frame;
    snapshot.song = *xm->song;
    snapshot.hook = control->hook;
    snapshot.settled = ramps_settled(state, n);
    std::memcpy(control->kept_channel_data + slot * n, state.channels, n * sizeof(Channel));
    Voice* voices = control->kept_voice_data + 2 * slot * n;
    std::memcpy(voices, state.voices, n * sizeof(Voice));
    std::memcpy(voices + n, state.voices + channel_table_size, n * sizeof(Voice));
    int8_t* finetunes = control->kept_finetunes + slot * control->sample_total;
    for (int32_t i = 0; i < control->sample_total; ++i)
        finetunes[i] = control->samples[i]->finetune;
}

void restore_state(KestruneXm* xm, int32_t slot)
{
    HandleControl* control = xm->control;
    PlayState& state = *xm->song->play_state;
    const int32_t n = control->kept_channels;
    const SongSnapshot& snapshot = control->snapshots[slot];
    *xm->song = snapshot.song;
    control->hook = snapshot.hook;
    std::memcpy(state.channels, control->kept_channel_data + slot * n, n * sizeof(Channel));
    const Voice* voices = control->kept_voice_data + 2 * slot * n;
    std::memcpy(state.voices, voices, n * sizeof(Voice));
    std::memcpy(state.voices + channel_table_size, voices + n, n * sizeof(Voice));
    const int8_t* finetunes = control->kept_finetunes + slot * control->sample_total;
    for (int32_t i = 0; i < control->sample_total; ++i)
        control->samples[i]->finetune = finetunes[i];
}

void copy_slot(HandleControl* control, int32_t to, int32_t from)
{
    const int32_t n = control->kept_channels;
    control->snapshots[to] = control->snapshots[from];
    std::memcpy(control->kept_channel_data + to * n, control->kept_channel_data + from * n,
                n * sizeof(Channel));
    std::memcpy(control->kept_voice_data + 2 * to * n, control->kept_voice_data + 2 * from * n,
                2 * n * sizeof(Voice));
    std::memcpy(control->kept_finetunes + to * control->sample_total,
                control->kept_finetunes + from * control->sample_total,
                static_cast<size_t>(control->sample_total));
}

void save_sound_state(HandleControl* control, SoundSnapshot* snapshot)
{
    snapshot->active = control->sounds_active;
    snapshot->next_serial = control->next_serial;
    std::memcpy(snapshot->slots, control->slots, sizeof snapshot->slots);
    if (!control->sounds_active)
        return;
    snapshot->song = control->sound_song;
    std::memcpy(snapshot->channels, control->sound_state->channels, sizeof snapshot->channels);
    std::memcpy(snapshot->voices, control->sound_state->voices,
                sound_voice_count * sizeof(Voice));
    std::memcpy(snapshot->voices + sound_voice_count,
                control->sound_state->voices + channel_table_size,
                sound_voice_count * sizeof(Voice));
}

void restore_sound_state(HandleControl* control, const SoundSnapshot* snapshot)
{
    // Sounds started after the block began stay started.
    if (control->next_serial != snapshot->next_serial)
        return;
    control->sounds_active = snapshot->active;
    std::memcpy(control->slots, snapshot->slots, sizeof snapshot->slots);
    if (!snapshot->active)
        return;
    control->sound_song = snapshot->song;
    std::memcpy(control->sound_state->channels, snapshot->channels, sizeof snapshot->channels);
    std::memcpy(control->sound_state->voices, snapshot->voices,
                sound_voice_count * sizeof(Voice));
    std::memcpy(control->sound_state->voices + channel_table_size,
                snapshot->voices + sound_voice_count, sound_voice_count * sizeof(Voice));
}

// Keeps the state at frame when it falls on the spacing and is newer than the
// newest kept. Only states of the play from the start are kept.
void keep_state(KestruneXm* xm, int64_t frame)
{
    HandleControl* control = xm->control;
    if (!control->canonical || frame % control->snapshot_interval != 0)
        return;
    // Past one period the states kept within it stand for every later one.
    if (control->periodic && frame >= control->period_start + control->period_frames)
        return;
    if (control->snapshot_count > 0 &&
        control->snapshots[control->snapshot_count - 1].frame >= frame)
        return;
    if (control->snapshot_count == snapshot_capacity) {
        control->snapshot_interval *= 2;
        int32_t kept = 0;
        for (int32_t i = 0; i < control->snapshot_count; ++i) {
            if (control->snapshots[i].frame % control->snapshot_interval != 0)
                continue;
            if (kept != i)
                copy_slot(control, kept, i);
            ++kept;
        }
        control->snapshot_count = kept;
        if (frame % control->snapshot_interval != 0)
            return;
    }
    save_state(xm, control->snapshot_count++, frame);
}

void on_tick(KestruneXm* xm)
{
    Song* song = xm->song;
    HandleControl* control = xm->control;
    const bool row_started = song->tick == 0;
    const int64_t frame = control->hook.next_tick_frame;
    if (song->tick_callback)
        song->tick_callback(song);
    if (control->tempo_factor != 1.0)
        song->samples_per_tick = scaled_tick_samples(song, control->tempo_factor);
    control->hook.next_tick_frame += song->samples_per_tick;
    if (control->gains_set || control->gains_applied)
        apply_gains(xm);
    if (!control->dry) {
        record_tick_events(xm, frame, row_started);
        if (control->sounds_active)
            play_sound_tick(xm, row_started);
    } else if (row_started && control->search_found < 0 && song->order == control->search_order &&
               song->row == control->search_row) {
        control->search_found = frame;
    }
    if (row_started) {
        control->hook.last_order = song->order;
        control->hook.last_row = song->row;
    }
}

// A voice that is not its channel's and can no longer be heard: silent, with
// no ramp left, it plays on unheard until the channel's next note overwrites it.
bool unheard(const Voice& voice, const Channel& channel)
{
    return channel.voice != &voice &&
           (!voice.sample || (voice.volume == 0 && voice.left_volume == 0 &&
                              voice.right_volume == 0 && voice.left_level == 0 &&
                              voice.right_level == 0 && voice.ramp_samples_left == 0));
}

// A voice no one can hear again only costs moving on, and is overwritten before
// it is heard: it ends here, as one would whose sample had ended.
void forget_unheard_voices(PlayState* state, int32_t channels)
{
    for (int32_t c = 0; c < channels; ++c) {
        const Channel& channel = state->channels[c];
        Voice& other = channel.voice == &state->voices[c] ? state->voices[c + channel_table_size]
                                                          : state->voices[c];
        if (other.sample && unheard(other, channel))
            other.sample = nullptr;
    }
}

// Whether two records hold the same voice, wherever in the table they are.
bool same_voice(const Voice& kept, const Voice& voice, const Channel& kept_channel,
                const Channel& channel)
{
    if (unheard(kept, kept_channel) && unheard(voice, channel))
        return true;
    constexpr size_t after_index = offsetof(Voice, index) + sizeof(Voice::index);
    return std::memcmp(reinterpret_cast<const char*>(&kept) + after_index,
                       reinterpret_cast<const char*>(&voice) + after_index,
                       sizeof(Voice) - after_index) == 0;
}

// Whether the song now stands exactly as in slot, but for channels whose two
// voices have traded places (*swaps, a bit per channel): then it plays on from
// here as it did from there, with those voices traded.
bool matches_state(const KestruneXm* xm, int32_t slot, uint32_t* swaps)
{
    const HandleControl* control = xm->control;
    const PlayState& state = *xm->song->play_state;
    const int32_t n = control->kept_channels;
    const SongSnapshot& snapshot = control->snapshots[slot];
    if (std::memcmp(&snapshot.song, xm->song, sizeof(Song)) != 0 ||
        snapshot.hook.last_order != control->hook.last_order ||
        snapshot.hook.last_row != control->hook.last_row)
        return false;
    const Channel* channels = control->kept_channel_data + slot * n;
    const Voice* voices = control->kept_voice_data + 2 * slot * n;
    constexpr size_t pointer_at = offsetof(Channel, voice);
    constexpr size_t after_pointer = pointer_at + sizeof(Channel::voice);
    *swaps = 0;
    for (int32_t c = 0; c < n; ++c) {
        const Channel& live = state.channels[c];
        const char* a = reinterpret_cast<const char*>(&channels[c]);
        const char* b = reinterpret_cast<const char*>(&live);
        if (std::memcmp(a, b, pointer_at) != 0 ||
            std::memcmp(a + after_pointer, b + after_pointer, sizeof(Channel) - after_pointer) != 0)
            return false;
        const Voice* own = &state.voices[c];
        const Voice* partner = &state.voices[c + channel_table_size];
        // Channels point at their voices in the play state: the kept ones too.
        Channel kept = channels[c];
        kept.voice = kept.voice == own ? const_cast<Voice*>(&voices[c])
                                       : const_cast<Voice*>(&voices[n + c]);
        const bool swapped = (channels[c].voice == own) != (live.voice == own);
        if (swapped)
            *swaps |= uint32_t{1} << c;
        if (!same_voice(voices[c], swapped ? *partner : *own, kept, live) ||
            !same_voice(voices[n + c], swapped ? *own : *partner, kept, live))
            return false;
    }
    const int8_t* finetunes = control->kept_finetunes + slot * control->sample_total;
    for (int32_t i = 0; i < control->sample_total; ++i)
        if (control->samples[i]->finetune != finetunes[i])
            return false;
    return true;
}

// Trades the two voices of each channel in swaps, each record keeping its number.
void swap_voices(PlayState* state, uint32_t swaps, int32_t channels)
{
    for (int32_t c = 0; c < channels; ++c) {
        if (!(swaps & (uint32_t{1} << c)))
            continue;
        Voice& own = state->voices[c];
        Voice& partner = state->voices[c + channel_table_size];
        std::swap(own, partner);
        std::swap(own.index, partner.index);
        Channel& channel = state->channels[c];
        channel.voice = channel.voice == &own ? &partner : &own;
    }
}

// At a tick that enters a row, before it plays: when the row is the one that
// ended the first pass, the song is compared with the states it had on entering
// it before, and kept as the newest of them. The play from the start repeats
// itself from a state it comes back to exactly, or to with some channels'
// voices traded (a channel starting an odd number of notes a pass alternates
// its two voices pass by pass). Two are kept, for songs that come back only
// every second pass for other reasons.
//
// A song whose first pass starts from a state it never comes back to (nothing
// playing yet, or an introduction before the row it goes back to) may still
// repeat itself from some row within its first loop on, once every channel has
// played on past what came before: so the state at one row entry past three
// fifths of the loop (from the row it goes back to, first reached, to the end
// of the first pass) is kept too, and compared with the song one loop later,
// which finds the period that much sooner than the third entry of the row
// that ended the pass would.
void watch_period(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    Song* song = xm->song;
    const int32_t order = song->next_order >= 0 ? song->next_order : song->order;
    const int32_t row = song->next_row >= 0 ? song->next_row : song->row;
    const int64_t frame = control->hook.next_tick_frame;
    const int64_t pass = control->pass_frames;
    const int32_t repeat_order = control->repeat_order;
    const int64_t loop_start = control->order_rows[repeat_order] == control->repeat_row &&
                                       control->order_frames[repeat_order] >= 0
                                   ? control->order_frames[repeat_order]
                                   : 0;
    const int64_t loop = pass > loop_start ? pass - loop_start : 0;
    const int64_t window = loop_start + loop / 5 * 3;
    const int32_t first = repeat_slot;
    const int32_t newest = repeat_slot + control->repeat_states - 1;
    const bool repeat_row = order == repeat_order && row == control->repeat_row;
    bool loop_on = false;  // a kept state lies one loop back
    bool within = false;   // a state of the window is kept
    for (int32_t slot = first; slot <= newest; ++slot) {
        const int64_t kept = control->snapshots[slot].frame;
        loop_on = loop_on || (loop > 0 && kept + loop == frame);
        within = within || (kept >= window && kept < pass);
    }
    const bool candidate = loop > 0 && frame >= window && frame < pass && !within;
    if (!repeat_row && !loop_on && !candidate)
        return;
    if (control->repeat_states > 0 && control->snapshots[newest].frame >= frame)
        return;  // met again after going back: nothing new
    // The state as the tick begins, as a run starting here would find it.
    const int32_t left = song->tick_samples_left;
    song->tick_samples_left = 0;
    uint32_t swaps = 0;
    for (int32_t slot = newest; slot >= first; --slot) {
        const int64_t kept = control->snapshots[slot].frame;
        if ((repeat_row || kept + loop == frame) && matches_state(xm, slot, &swaps)) {
            // With voices traded, the song is back as it was after as long again.
            control->periodic = true;
            control->period_start = kept;
            control->period_frames = (swaps ? 2 : 1) * (frame - kept);
            control->period_swaps = swaps;
            song->tick_samples_left = left;
            return;
        }
    }
    if ((repeat_row || candidate) && ramps_settled(*song->play_state, control->kept_channels)) {
        if (control->repeat_states == repeat_slot_count) {
            for (int32_t i = 1; i < repeat_slot_count; ++i)
                copy_slot(control, repeat_slot + i - 1, repeat_slot + i);
            --control->repeat_states;
        }
        save_state(xm, repeat_slot + control->repeat_states++, frame);
    }
    song->tick_samples_left = left;
}

// Each row's first tick, while the song's period is still to be found.
inline void watch_period_when_due(KestruneXm* xm)
{
    const HandleControl* control = xm->control;
    if (xm->song->tick == 0 && control->repeat_order >= 0 && !control->periodic &&
        control->canonical)
        watch_period(xm);
}

// mix_song's walk through a stretch of output, with the handle's tick hook:
// mixed into out, or without sound when out is null. Tick marks count from
// the block's start, which lies `base` frames before the stretch.
void run_block(KestruneXm* xm, float* out, int32_t count, int32_t base = 0)
{
    Song* song = xm->song;
    HandleControl* control = xm->control;
    PlayState& state = *song->play_state;
    if (base == 0)
        state.tick_mark_count = 0;
    int32_t done = 0;
    int32_t left = song->tick_samples_left;
    float* cursor = out;
    while (done < count) {
        if (left <= 0) {
            watch_period_when_due(xm);
            on_tick(xm);
            mark_tick(state, base + done, *song);
            left = song->samples_per_tick;
            if (left <= 0)
                left = count - done;
        }
        const int32_t run = left > count - done ? count - done : left;
        if (out) {
            mix_voices(&state, cursor, run);
            if (control->sounds_active)
                mix_voices(control->sound_state, cursor, run);
            cursor += 2 * run;
        } else {
            forget_unheard_voices(&state, control->kept_channels);
            advance_channel_voices(&state, run, control->kept_channels);
            if (!control->dry && control->sounds_active)
                advance_voices(control->sound_state, run);
        }
        done += run;
        left -= run;
    }
    song->tick_samples_left = left;
}

// Song time of the state the handle holds: the end of the block mixed last.
int64_t state_frame(const KestruneXm* xm)
{
    return xm->song_frame + (xm->block_frames - xm->block_used);
}

void clear_events(HandleControl* control)
{
    control->event_first = 0;
    control->event_count = 0;
}

// Moves the held state, at block boundary `from`, on to block boundary `to`
// without sound, keeping states on the way. Stops early, false, where it finds
// that the song repeats itself and `to` lies past the first period.
//
// Block after block this is run_block(xm, nullptr, block), but for the voices
// that have no ramp as a tick begins, or one that ends before the block does
// or before the tick and the next block do (advance_voices_but_alike): a
// block's end splits their tick in two calls that leave them as one call would,
// and a call costs about as much as the sequencer's work for the voice, so
// those are moved on once, as the tick ends or before the state is read, which
// happens only at a block's end.
bool move_on(KestruneXm* xm, int64_t from, int64_t to)
{
    Song* song = xm->song;
    HandleControl* control = xm->control;
    PlayState& state = *song->play_state;
    const int32_t block = xm->block_frames;
    const int32_t channels = control->kept_channels;
    const bool periodic = control->periodic;
    control->dry = true;
    int32_t left = song->tick_samples_left;
    uint64_t deferred = 0;  // voices moved on as their tick ends
    // The others: at first every voice of the song's channels, as the tick
    // under way began before this call.
    const uint64_t own = channels >= 32 ? 0xFFFFFFFFu : (uint64_t{1} << channels) - 1;
    uint64_t moving = own | own << channel_table_size;
    int32_t owed = 0;       // the samples they have yet to move on by
    auto catch_up = [&] {
        advance_chosen_voices(&state, owed, deferred);
        owed = 0;
        song->tick_samples_left = left;
    };
    for (int64_t frame = from; frame < to; frame += block) {
        if (control->periodic != periodic && to - frame > 2 * control->snapshot_interval) {
            catch_up();
            control->dry = false;
            return false;
        }
        if (frame % control->snapshot_interval == 0) {
            catch_up();
            keep_state(xm, frame);
        }
        state.tick_mark_count = 0;
        for (int32_t done = 0; done < block;) {
            if (left <= 0) {
                catch_up();
                watch_period_when_due(xm);
                on_tick(xm);
                mark_tick(state, done, *song);
                left = song->samples_per_tick;
                if (left <= 0)
                    left = block - done;
                // Within a tick no volume changes, so a voice unheard at its
                // start is all a later run would find; one found later costs a
                // tick's moving on, and is no more heard for that.
                forget_unheard_voices(&state, channels);
                const int32_t run = left > block - done ? block - done : left;
                deferred = advance_voices_but_alike(&state, run, left, block - done,
                                                    2 * block - done, channels, &moving);
                owed += run;
                done += run;
                left -= run;
                continue;
            }
            const int32_t run = left > block - done ? block - done : left;
            advance_chosen_voices(&state, run, moving);
            owed += run;
            done += run;
            left -= run;
        }
    }
    catch_up();
    control->dry = false;
    return true;
}

// Puts the held state at block boundary `at`, past the first period, from a
// state within the first period that can stand for a later one: a settled
// state (ramps_settled) is the same whichever frames blocks began at, so it
// is taken whole periods on and moved on from there, in blocks of the handle's
// own timing. Where the voices trade places halfway through the period, a
// state of the first half with its voices traded stands for one of the second.
bool reach_block_by_period(KestruneXm* xm, int64_t at, bool held_known = true)
{
    HandleControl* control = xm->control;
    const int64_t start = control->period_start;
    const int64_t period = control->period_frames;
    const int64_t half = control->period_swaps ? period / 2 : period;
    if (!control->periodic || at < start + half)
        return false;
    const int64_t shift = (at - start) / period * period;
    const int64_t within = at - shift;
    // The latest state that stands for one at or before `within`, as the frame
    // it stands for; the states the period starts from are settled, at a tick's start.
    int32_t best_slot = -1;
    int64_t best_frame = -1;
    bool best_swapped = false;
    auto consider = [&](int32_t slot) {
        const SongSnapshot& snapshot = control->snapshots[slot];
        if (!snapshot.settled || snapshot.frame < start)
            return;
        if (snapshot.frame <= within && snapshot.frame > best_frame) {
            best_slot = slot;
            best_frame = snapshot.frame;
            best_swapped = false;
        }
        if (control->period_swaps && snapshot.frame < start + half &&
            snapshot.frame + half <= within && snapshot.frame + half > best_frame) {
            best_slot = slot;
            best_frame = snapshot.frame + half;
            best_swapped = true;
        }
    };
    for (int32_t i = 0; i < control->snapshot_count; ++i)
        consider(i);
    for (int32_t i = 0; i < control->repeat_states; ++i)
        if (control->snapshots[repeat_slot + i].frame == start)
            consider(repeat_slot + i);
    if (best_slot < 0)
        return false;
    const int64_t from = best_frame + shift;
    const int64_t held = state_frame(xm);
    const int32_t block = xm->block_frames;
    if (held_known && control->canonical && held % block == 0 && held <= at && held >= from) {
        move_on(xm, held, at);
        return true;
    }
    restore_state(xm, best_slot);
    if (best_swapped)
        swap_voices(xm->song->play_state, control->period_swaps, control->kept_channels);
    control->hook.next_tick_frame += from - control->snapshots[best_slot].frame;
    control->canonical = true;
    const int32_t into_block = static_cast<int32_t>(from % block);
    int64_t aligned = from;
    if (into_block != 0) {
        control->dry = true;
        run_block(xm, nullptr, block - into_block, into_block);
        control->dry = false;
        aligned = from - into_block + block;
    }
    move_on(xm, aligned, at);
    return true;
}

// Puts the held state at block boundary `at` of the play from the start.
void reach_block(KestruneXm* xm, int64_t at)
{
    HandleControl* control = xm->control;
    if (reach_block_by_period(xm, at)) {
        if (control->gains_set || control->gains_applied)
            apply_gains(xm);
        return;
    }
    int64_t from = 0;
    const SongSnapshot* best = nullptr;
    int32_t best_slot = -1;
    for (int32_t i = 0; i < control->snapshot_count; ++i) {
        if (control->snapshots[i].frame > at)
            break;
        best = &control->snapshots[i];
        best_slot = i;
    }
    const int64_t held = state_frame(xm);
    if (control->canonical && held % xm->block_frames == 0 && held <= at &&
        (!best || held >= best->frame)) {
        from = held;
    } else if (best) {
        restore_state(xm, best_slot);
        from = best->frame;
    } else {
        restart_timeline(xm);
        from = 0;
    }
    control->canonical = true;
    // Stopped where the period was found, which the handle's frames do not tell.
    if (!move_on(xm, from, at))
        reach_block_by_period(xm, at, false);
    if (control->gains_set || control->gains_applied)
        apply_gains(xm);
}

}  // namespace

int32_t scaled_tick_samples(const Song* song, double factor)
{
    if (factor == 1.0)
        return song->samples_per_tick;
    const double samples = 1000.0 / (song->bpm * static_cast<double>(0.4f)) * song->mix_rate *
                           static_cast<double>(0.001f) / factor;
    return samples >= 1.0 ? static_cast<int32_t>(samples) : 1;
}

bool attach_control(KestruneXm* xm)
{
    auto* control = static_cast<HandleControl*>(std::calloc(1, sizeof(HandleControl)));
    if (!control)
        return false;
    xm->control = control;
    Song* song = xm->song;
    for (int32_t c = 0; c < channel_table_size; ++c) {
        control->channel_volume[c] = 1.0f;
        control->channel_gain[c] = 65536;
        control->active_gain[c] = 65536;
    }
    control->master_gain = 1.0f;
    control->tempo_factor = 1.0;
    control->requested_tempo_factor = 1.0;
    control->canonical = true;
    control->search_order = -1;
    control->search_found = -1;
    control->hook = TickHookState{0, -1, -1};
    const int64_t blocks = (first_snapshot_seconds * xm->mix_rate + xm->block_frames - 1) /
                           xm->block_frames;
    control->snapshot_interval = blocks * xm->block_frames;

    for (int32_t i = 0; i < song->instrument_count; ++i)
        control->sample_total += song->instruments[i].sample_count;
    const size_t samples = static_cast<size_t>(control->sample_total);
    control->samples = static_cast<Sample**>(std::calloc(samples + 1, sizeof(Sample*)));
    control->owners = static_cast<SampleOwner*>(std::calloc(samples + 1, sizeof(SampleOwner)));
    control->original_finetunes = static_cast<int8_t*>(std::calloc(samples + 1, 1));
    const int32_t channels = song->channel_count < 0 ? 0 : song->channel_count;
    control->kept_channels = channels < channel_table_size ? channels : channel_table_size;
    const size_t kept = static_cast<size_t>(control->kept_channels);
    control->snapshots = static_cast<SongSnapshot*>(std::calloc(slot_count, sizeof(SongSnapshot)));
    control->kept_channel_data = static_cast<Channel*>(std::calloc(slot_count * kept + 1, sizeof(Channel)));
    control->kept_voice_data = static_cast<Voice*>(std::calloc(2 * slot_count * kept + 1, sizeof(Voice)));
    control->kept_finetunes = static_cast<int8_t*>(std::calloc(slot_count * samples + 1, 1));
    control->block_start_sound = static_cast<SoundSnapshot*>(std::calloc(1, sizeof(SoundSnapshot)));
    if (!control->samples || !control->owners || !control->original_finetunes ||
        !control->snapshots || !control->kept_channel_data || !control->kept_voice_data ||
        !control->kept_finetunes || !control->block_start_sound)
        return false;
    int32_t k = 0;
    for (int32_t i = 0; i < song->instrument_count; ++i)
        for (int32_t j = 0; j < song->instruments[i].sample_count; ++j, ++k) {
            control->samples[k] = song->instruments[i].samples[j];
            control->original_finetunes[k] = control->samples[k]->finetune;
            control->owners[k] = SampleOwner{control->samples[k], i};
        }
    control->owner_count = k;
    std::sort(control->owners, control->owners + k,
              [](const SampleOwner& a, const SampleOwner& b) { return a.sample < b.sample; });
    control->original_global_volume_slide = song->global_volume_slide;

    note_first_pass(xm);

    Song& sound = control->sound_song;
    sound.patterns = &control->sound_pattern;
    sound.pattern_slots = 1;
    sound.pattern_count = 1;
    sound.instruments = song->instruments;
    sound.instrument_count = song->instrument_count;
    sound.song_length = 1;
    sound.channel_count = sound_voice_count;
    sound.song_flags = song->song_flags;
    sound.default_speed = 6;
    sound.default_bpm = 125;
    sound.initial_global_volume = 64;
    control->sound_pattern.row_count = 1;
    control->sound_pattern.cells = control->sound_cells;
    if (!set_play_start(&sound, xm->mix_rate))
        return false;
    control->sound_state = sound.play_state;
    return true;
}

void free_control(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    if (!control)
        return;
    std::free(control->samples);
    std::free(control->owners);
    std::free(control->original_finetunes);
    std::free(control->snapshots);
    std::free(control->kept_channel_data);
    std::free(control->kept_voice_data);
    std::free(control->kept_finetunes);
    std::free(control->block_start_sound);
    std::free(control->sound_state);
    std::free(control);
    xm->control = nullptr;
}

void restart_timeline(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    ++control->mix_serial;
    Song* song = xm->song;
    // Cannot fail: the play state exists and the rate was accepted at load.
    set_play_start(song, xm->mix_rate);
    for (int32_t i = 0; i < control->sample_total; ++i)
        control->samples[i]->finetune = control->original_finetunes[i];
    song->global_volume_slide = control->original_global_volume_slide;
    control->hook = TickHookState{0, -1, -1};
}

void mix_handle_block(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    const int64_t frame = xm->song_frame;
    keep_state(xm, frame);
    ++control->mix_serial;
    if (control->controls_used || control->state_read) {
        save_state(xm, block_start_slot, frame);
        save_sound_state(control, control->block_start_sound);
        control->block_start_valid = true;
    }
    xm->block_order = xm->song->order;
    xm->block_row = xm->song->row;
    std::memset(xm->block, 0, sizeof(float) * 2 * static_cast<size_t>(xm->block_frames));
    run_block(xm, xm->block, xm->block_frames);
    xm->block_used = 0;
}

void note_order_jump(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    control->canonical = false;
    control->block_start_valid = false;
    const int32_t order = xm->song->order;
    if (control->tempo_factor != 1.0 && order >= 0 && order < 256 &&
        control->order_frames[order] >= 0)
        xm->song_frame = control->order_frames[order];
    control->hook = TickHookState{xm->song_frame, -1, -1};
    clear_events(control);
    control->record_from = xm->song_frame;
}

void forget_period(HandleControl* control)
{
    control->repeat_states = 0;
    control->periodic = false;
    control->period_swaps = 0;
}

void note_first_pass(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    forget_period(control);
    const bool repeats = xm->first_pass.found && xm->first_pass.repeat_order >= 0;
    control->repeat_order = repeats ? xm->first_pass.repeat_order : -1;
    control->repeat_row = repeats ? xm->first_pass.repeat_row : -1;
    control->pass_frames = xm->first_pass.found ? xm->first_pass.samples : -1;
    control->end_frame_base = xm->end_frame;
    for (int32_t o = 0; o < 256; ++o) {
        const OrderEntry& entry = xm->first_pass.orders[o];
        control->order_frames[o] = entry.reached ? entry.start_sample : -1;
        control->order_rows[o] = entry.reached ? entry.row : 0;
    }
}

void note_passes(KestruneXm* xm)
{
    xm->control->end_frame_base = xm->end_frame;
    if (xm->control->tempo_factor != 1.0)
        retime(xm);
}

bool seek_to_frame(KestruneXm* xm, int64_t frame)
{
    HandleControl* control = xm->control;
    if (frame < 0 || (xm->end_frame >= 0 && frame > xm->end_frame))
        return false;
    const int32_t block = xm->block_frames;
    clear_events(control);
    control->record_from = frame;
    control->block_start_valid = false;
    if (frame == 0) {
        restart_timeline(xm);
        control->canonical = true;
        xm->song_frame = 0;
        xm->block_used = block;
        xm->block_order = xm->song->order;
        xm->block_row = xm->song->row;
        xm->song->play_state->tick_mark_count = 0;
        return true;
    }
    // The block that holds the frame before the target is mixed, so the
    // position reads as a render that stopped there.
    const int64_t mixed_at = (frame - 1) / block * block;
    reach_block(xm, mixed_at);
    xm->song_frame = mixed_at;
    mix_handle_block(xm);
    xm->block_used = static_cast<int32_t>(frame - mixed_at);
    xm->song_frame = frame;
    return true;
}

int64_t find_row_frame(KestruneXm* xm, int32_t order, int32_t row)
{
    HandleControl* control = xm->control;
    const int64_t order_frame = control->order_frames[order];
    if (order_frame < 0)
        return -1;
    if (xm->first_pass.orders[order].row == row)
        return order_frame;
    // The order's first visit is where the search starts; no earlier tick can
    // play one of its rows.
    const int64_t limit = control->pass_frames >= 0 ? control->pass_frames : xm->end_frame;
    const int64_t start = order_frame / xm->block_frames * xm->block_frames;
    const int64_t was_at = xm->song_frame;
    clear_events(control);
    control->block_start_valid = false;
    reach_block(xm, start);
    control->search_order = order;
    control->search_row = row;
    control->search_found = -1;
    control->dry = true;
    int64_t frame = start;
    for (; control->search_found < 0 && (limit < 0 || frame < limit); frame += xm->block_frames) {
        keep_state(xm, frame);
        run_block(xm, nullptr, xm->block_frames);
    }
    control->dry = false;
    const int64_t found = control->search_found;
    control->search_order = -1;
    control->search_found = -1;
    // The handle holds the state at the end of the walk, with nothing to hand out.
    xm->song_frame = frame;
    xm->block_used = xm->block_frames;
    xm->song->play_state->tick_mark_count = 0;
    if (found < 0 || (limit >= 0 && found >= limit)) {
        seek_to_frame(xm, was_at);
        return -1;
    }
    return found;
}

void remix_current_block(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    if (xm->block_used >= xm->block_frames)
        return;  // the next block is mixed with the controls as they are
    const int64_t block_frame = xm->song_frame - xm->block_used;
    if (control->block_start_valid) {
        restore_state(xm, block_start_slot);
        restore_sound_state(control, control->block_start_sound);
    } else if (control->canonical) {
        reach_block(xm, block_frame);
        save_state(xm, block_start_slot, block_frame);
        save_sound_state(control, control->block_start_sound);
        control->block_start_valid = control->controls_used || control->state_read;
    } else {
        return;  // heard from the next block
    }
    ++control->mix_serial;
    // Events not yet heard are queued again as the block now plays them.
    while (control->event_count > 0) {
        const int32_t last = (control->event_first + control->event_count - 1) % event_capacity;
        if (control->events[last].frame < xm->song_frame)
            break;
        --control->event_count;
    }
    control->record_from = xm->song_frame;
    // The frames handed out are played again without sound, then the rest of
    // the block is mixed with the controls as they now are.
    xm->block_order = xm->song->order;
    xm->block_row = xm->song->row;
    run_block(xm, nullptr, xm->block_used);
    commit_controls(xm);
    float* rest = xm->block + 2 * static_cast<size_t>(xm->block_used);
    std::memset(rest, 0, sizeof(float) * 2 * static_cast<size_t>(xm->block_frames - xm->block_used));
    run_block(xm, rest, xm->block_frames - xm->block_used, xm->block_used);
}

void with_handed_out_state(KestruneXm* xm, void (*fill)(KestruneXm* xm))
{
    HandleControl* control = xm->control;
    if (xm->block_used >= xm->block_frames || !control->block_start_valid) {
        fill(xm);
        return;
    }
    PlayState& state = *xm->song->play_state;
    TickMark marks[tick_mark_capacity];
    std::memcpy(marks, state.tick_marks, sizeof marks);
    const int32_t mark_count = state.tick_mark_count;
    save_state(xm, scratch_slot, 0);
    restore_state(xm, block_start_slot);
    control->dry = true;
    run_block(xm, nullptr, xm->block_used);
    control->dry = false;
    fill(xm);
    restore_state(xm, scratch_slot);
    std::memcpy(state.tick_marks, marks, sizeof marks);
    state.tick_mark_count = mark_count;
}

void retime(KestruneXm* xm)
{
    HandleControl* control = xm->control;
    const double factor = control->tempo_factor;
    const SongLength& first = xm->first_pass;
    for (int32_t o = 0; o < 256; ++o) {
        const OrderEntry& entry = first.orders[o];
        control->order_frames[o] = entry.reached ? entry.start_sample : -1;
    }
    control->pass_frames = first.found ? first.samples : -1;
    xm->end_frame = control->end_frame_base;
    if (factor == 1.0 || !first.found)
        return;
    // Tick counts do not depend on the factor, only the samples of each tick:
    // the song's ticks are walked again, summing both.
    Song* song = xm->song;
    const int64_t held = state_frame(xm);
    save_state(xm, scratch_slot, held);
    restart_timeline(xm);
    const int64_t target = std::max(first.samples, control->end_frame_base);
    bool reached[256] = {};
    int64_t at_one = 0, at_factor = 0;
    while (at_one <= target) {
        if (at_one == first.samples)
            control->pass_frames = at_factor;
        if (at_one == control->end_frame_base)
            xm->end_frame = at_factor;
        if (at_one == target)
            break;
        const bool row_started = song->tick == 0;
        if (song->tick_callback)
            song->tick_callback(song);
        const int32_t order = song->order;
        if (row_started && at_one < first.samples && order >= 0 && order < 256 &&
            !reached[order]) {
            reached[order] = true;
            control->order_frames[order] = at_factor;
        }
        at_one += song->samples_per_tick;
        at_factor += scaled_tick_samples(song, factor);
    }
    restore_state(xm, scratch_slot);
}
