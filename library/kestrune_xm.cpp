// The C door to the replayer: a handle holds one Song with its play state and
// a block of mixed sound, and hands the block out as the caller asks. Blocks are
// as long as the show's output blocks, so any way of asking gives the same
// samples as the show's ring.
#include "library/kestrune_xm.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/mixer.h"
#include "library/handle.h"
#include "library/song_length.h"
#include "module/format_text.h"
#include "module/xm_loader.h"
#include "player/player.h"

static_assert(KESTRUNE_XM_RULES_SHOW == RULES_SHOW && KESTRUNE_XM_RULES_FT2 == RULES_FT2);

namespace {

void copy_text(char* destination, size_t size, const char* text)
{
    if (destination && size > 0)
        format_text(destination, size, "%s", text);
}

// What playing changes in a song, so a walk can run on the handle's own song and
// leave it as it was: the song's own fields, its play state, and the finetunes
// of its samples (a row may set them). A second load of the module would cost
// more than the walk, and would need the file's bytes kept.
struct PlayingState {
    Song song;
    PlayState* play_state;
    int8_t* finetunes;
};

bool save_playing_state(const Song* song, PlayingState* saved)
{
    saved->song = *song;
    size_t samples = 0;
    for (int32_t i = 0; i < song->instrument_count; ++i)
        samples += static_cast<size_t>(song->instruments[i].sample_count);
    saved->play_state = static_cast<PlayState*>(std::malloc(sizeof(PlayState)));
    saved->finetunes = static_cast<int8_t*>(std::malloc(samples > 0 ? samples : 1));
    if (!saved->play_state || !saved->finetunes) {
        std::free(saved->play_state);
        std::free(saved->finetunes);
        return false;
    }
    std::memcpy(saved->play_state, song->play_state, sizeof(PlayState));
    size_t k = 0;
    for (int32_t i = 0; i < song->instrument_count; ++i)
        for (int32_t j = 0; j < song->instruments[i].sample_count; ++j)
            saved->finetunes[k++] = song->instruments[i].samples[j]->finetune;
    return true;
}

void restore_playing_state(Song* song, PlayingState* saved)
{
    PlayState* play_state = song->play_state;
    *song = saved->song;
    song->play_state = play_state;
    std::memcpy(play_state, saved->play_state, sizeof(PlayState));
    size_t k = 0;
    for (int32_t i = 0; i < song->instrument_count; ++i)
        for (int32_t j = 0; j < song->instruments[i].sample_count; ++j)
            song->instruments[i].samples[j]->finetune = saved->finetunes[k++];
    std::free(saved->play_state);
    std::free(saved->finetunes);
}

// Walks `passes` passes on the handle's own song and puts it back as it was,
// wherever it was playing. False, with length cleared, when out of memory.
bool walk_passes(KestruneXm* xm, int32_t passes, int64_t channel_tick_limit, SongLength* length)
{
    PlayingState saved;
    if (!save_playing_state(xm->song, &saved)) {
        *length = SongLength{};
        return false;
    }
    const bool walked = measure_song_length(xm->song, xm->mix_rate, passes,
                                            walk_limit_seconds * passes * xm->mix_rate,
                                            channel_tick_limit, length);
    restore_playing_state(xm->song, &saved);
    return walked;
}

// The first pass is walked when something first needs where it ends (rendering,
// which stops there, or a question about it), not at load: most programs that
// load a module never ask. Out of memory leaves the pass without an end.
}  // namespace

void ensure_walked(KestruneXm* xm)
{
    if (xm->walked)
        return;
    xm->walked = true;
    walk_passes(xm, 1, walk_channel_tick_limit, &xm->first_pass);
    if (!xm->end_set)
        xm->end_frame = xm->first_pass.found ? xm->first_pass.samples : -1;
    // Seeking, events and the tempo factor time themselves by the first pass.
    note_first_pass(xm);
    note_passes(xm);
}

namespace {

void mix_next_block(KestruneXm* xm)
{
    mix_handle_block(xm);
}

// The block's frames scaled by the master gain, a stretch at a time.
template <class Convert>
void convert_with_gain(const KestruneXm* xm, const float* mixed, size_t at, size_t count,
                       Convert convert)
{
    const float gain = xm->control->master_gain;
    if (gain == 1.0f) {
        convert(mixed, at, count);
        return;
    }
    constexpr size_t stretch = 256;
    float scaled[2 * stretch];
    for (size_t done = 0; done < count;) {
        const size_t n = count - done < stretch ? count - done : stretch;
        for (size_t i = 0; i < 2 * n; ++i)
            scaled[i] = mixed[2 * done + i] * gain;
        convert(scaled, at + done, n);
        done += n;
    }
}

// Frames the caller may have of the frame_count asked for, given the end.
size_t frames_allowed(const KestruneXm* xm, size_t frame_count)
{
    if (xm->end_frame < 0)
        return frame_count;
    const int64_t left = xm->end_frame - xm->song_frame;
    if (left <= 0)
        return 0;
    return static_cast<uint64_t>(left) < frame_count ? static_cast<size_t>(left) : frame_count;
}

// Hands out up to frame_count frames, a stretch of the block at a time.
template <class Convert>
size_t render(KestruneXm* xm, size_t frame_count, Convert convert)
{
    if (!xm)
        return 0;
    xm->started = true;
    ensure_walked(xm);
    const size_t wanted = frames_allowed(xm, frame_count);
    size_t done = 0;
    while (done < wanted) {
        if (xm->block_used == xm->block_frames)
            mix_next_block(xm);
        const size_t available = static_cast<size_t>(xm->block_frames - xm->block_used);
        const size_t run = wanted - done < available ? wanted - done : available;
        convert_with_gain(xm, xm->block + 2 * static_cast<size_t>(xm->block_used), done, run,
                          convert);
        xm->block_used += static_cast<int32_t>(run);
        done += run;
    }
    xm->song_frame += static_cast<int64_t>(done);
    return done;
}

}  // namespace

extern "C" {

const char* kestrune_xm_version(void)
{
    return KESTRUNE_XM_VERSION_STRING;
}

KestruneXm* kestrune_xm_load(const void* data, size_t size, int32_t mix_rate, char* reason,
                             size_t reason_size)
{
    copy_text(reason, reason_size, "");
    if (mix_rate < lowest_mix_rate || mix_rate > highest_mix_rate) {
        char text[80];
        format_text(text, sizeof text, "mix rate %d (%d..%d supported)", mix_rate,
                    lowest_mix_rate, highest_mix_rate);
        copy_text(reason, reason_size, text);
        return nullptr;
    }
    Song* song = song_create_from_bytes(static_cast<const uint8_t*>(data), size);
    if (!song) {
        copy_text(reason, reason_size, last_load_error());
        return nullptr;
    }
    auto* xm = static_cast<KestruneXm*>(std::calloc(1, sizeof(KestruneXm)));
    if (xm) {
        xm->song = song;
        xm->mix_rate = mix_rate;
        xm->block_frames = (mix_rate * 20 / 1000 + 3) & ~3;
        xm->block_used = xm->block_frames;
        xm->end_frame = -1;
        xm->block = static_cast<float*>(
            std::calloc(2 * static_cast<size_t>(xm->block_frames), sizeof(float)));
    }
    if (!xm || !xm->block || !set_play_start(song, mix_rate)) {
        if (!xm)
            song_free(song);
        kestrune_xm_free(xm);
        copy_text(reason, reason_size, "out of memory");
        return nullptr;
    }
    xm->passes = 1;
    if (!attach_control(xm)) {
        kestrune_xm_free(xm);
        copy_text(reason, reason_size, "out of memory");
        return nullptr;
    }
    return xm;
}

void kestrune_xm_free(KestruneXm* xm)
{
    if (!xm)
        return;
    free_control(xm);
    song_free(xm->song);
    std::free(xm->block);
    std::free(xm);
}

size_t kestrune_xm_render_int16(KestruneXm* xm, int16_t* out, size_t frame_count)
{
    if (!out)
        return 0;
    return render(xm, frame_count, [out](const float* mixed, size_t at, size_t count) {
        float_to_pcm16(out + 2 * at, mixed, static_cast<int32_t>(count));
    });
}

size_t kestrune_xm_render_float(KestruneXm* xm, float* out, size_t frame_count)
{
    if (!out)
        return 0;
    return render(xm, frame_count, [out](const float* mixed, size_t at, size_t count) {
        constexpr float scale = 1.0f / 32768.0f;
        for (size_t i = 0; i < 2 * count; ++i)
            out[2 * at + i] = mixed[i] * scale;
    });
}

namespace {

int64_t find_passes_end(KestruneXm* xm, int32_t passes)
{
    ensure_walked(xm);
    xm->end_set = true;
    xm->end_frame = -1;
    xm->passes = passes;
    if (passes <= 0 || !xm->first_pass.found)
        return -1;
    if (passes == 1) {
        xm->end_frame = xm->first_pass.samples;
        return xm->end_frame;
    }
    // Later passes may differ from the first (a restart position past an
    // introduction), so they are walked as well, until two end alike.
    SongLength* length = static_cast<SongLength*>(std::malloc(sizeof(SongLength)));
    if (length && walk_passes(xm, passes, walk_channel_tick_limit, length) && length->found)
        xm->end_frame = length->samples;
    std::free(length);
    return xm->end_frame;
}

}  // namespace

int64_t kestrune_xm_set_passes(KestruneXm* xm, int32_t passes)
{
    if (!xm)
        return -1;
    find_passes_end(xm, passes);
    note_passes(xm);
    return xm->end_frame;
}

int kestrune_xm_set_rules(KestruneXm* xm, int32_t rules)
{
    if (!xm || xm->started || (rules != KESTRUNE_XM_RULES_SHOW && rules != KESTRUNE_XM_RULES_FT2))
        return 0;
    if (rules == xm->song->rules)
        return 1;
    set_play_rules(xm->song, static_cast<uint8_t>(rules));
    // Cannot fail: the play state exists and the rate was accepted at load.
    set_play_start(xm->song, xm->mix_rate);
    // A pass already walked was walked by the other rules: walk it again, and
    // as many passes as were asked for.
    if (xm->walked) {
        xm->walked = false;
        const bool end_set = xm->end_set;
        xm->end_set = false;
        ensure_walked(xm);
        if (end_set)
            kestrune_xm_set_passes(xm, xm->passes);
    }
    return 1;
}

int32_t kestrune_xm_rules(const KestruneXm* xm)
{
    return xm ? xm->song->rules : KESTRUNE_XM_RULES_SHOW;
}

int64_t kestrune_xm_pass_frames(const KestruneXm* xm)
{
    if (!xm)
        return -1;
    // Asking changes nothing the caller can see but the time it takes.
    ensure_walked(const_cast<KestruneXm*>(xm));
    return xm->first_pass.found ? xm->control->pass_frames : -1;
}

int32_t kestrune_xm_mix_rate(const KestruneXm* xm)
{
    return xm ? xm->mix_rate : 0;
}

int kestrune_xm_go_to_order(KestruneXm* xm, int32_t order)
{
    if (!xm || order < 0 || order >= xm->song->song_length)
        return 0;
    xm->started = true;
    ensure_walked(xm);
    Song* song = xm->song;
    // Cannot fail: the play state exists and the rate was accepted at load.
    set_play_start(song, xm->mix_rate);
    const OrderEntry& entry = xm->first_pass.orders[order];
    // The position reads as the target at once; the next tick enters it.
    song->order = song->next_order = order;
    song->row = song->next_row = entry.reached ? entry.row : 0;
    if (entry.reached) {
        song->speed = entry.speed;
        set_bpm(song, entry.bpm);
        song->global_volume = entry.global_volume;
        xm->song_frame = entry.start_sample;
    }
    xm->block_used = xm->block_frames;
    xm->block_order = order;
    xm->block_row = song->row;
    song->play_state->tick_mark_count = 0;
    note_order_jump(xm);
    return 1;
}

void kestrune_xm_get_position(const KestruneXm* xm, KestruneXmPosition* position)
{
    if (!position)
        return;
    *position = KestruneXmPosition{};
    if (!xm)
        return;
    // The row of the last frame handed out: the last tick that began at or
    // before it in the current block, else the row playing as the block began.
    const PlayState& state = *xm->song->play_state;
    int32_t order = xm->block_order, row = xm->block_row;
    for (int32_t i = 0; i < state.tick_mark_count; ++i) {
        if (state.tick_marks[i].offset > xm->block_used - 1)
            break;
        order = state.tick_marks[i].order;
        row = state.tick_marks[i].row;
    }
    order = order >= 0 && order < 256 ? order : 0;
    position->order = order;
    position->pattern = xm->song->orders[order];
    position->row = row;
    position->frame = xm->song_frame;
}

const char* kestrune_xm_song_name(const KestruneXm* xm)
{
    return xm ? xm->song->name : nullptr;
}

const char* kestrune_xm_tracker_name(const KestruneXm* xm)
{
    return xm ? xm->song->tracker_name : nullptr;
}

void kestrune_xm_get_module_info(const KestruneXm* xm, KestruneXmModuleInfo* info)
{
    if (!info)
        return;
    *info = KestruneXmModuleInfo{};
    if (!xm)
        return;
    const Song* song = xm->song;
    info->channel_count = song->channel_count;
    info->order_count = song->song_length;
    info->restart_position = song->restart_position;
    info->flags = song->song_flags;
    info->default_speed = song->default_speed;
    info->default_bpm = song->default_bpm;
    info->pattern_count = song->pattern_count;
    info->pattern_slots = song->pattern_slots;
    info->instrument_count = song->instrument_count;
    std::memcpy(info->orders, song->orders, sizeof info->orders);
}

int32_t kestrune_xm_pattern_rows(const KestruneXm* xm, int32_t pattern)
{
    if (!xm || pattern < 0 || pattern >= xm->song->pattern_slots)
        return -1;
    return xm->song->patterns[pattern].row_count;
}

const char* kestrune_xm_instrument_name(const KestruneXm* xm, int32_t instrument)
{
    if (!xm || instrument < 0 || instrument >= xm->song->instrument_count)
        return nullptr;
    return xm->song->instruments[instrument].name;
}

int32_t kestrune_xm_sample_count(const KestruneXm* xm, int32_t instrument)
{
    if (!xm || instrument < 0 || instrument >= xm->song->instrument_count)
        return -1;
    return xm->song->instruments[instrument].sample_count;
}

int kestrune_xm_get_sample_info(const KestruneXm* xm, int32_t instrument, int32_t sample,
                                KestruneXmSampleInfo* info)
{
    if (!info)
        return 0;
    *info = KestruneXmSampleInfo{};
    if (sample < 0 || sample >= kestrune_xm_sample_count(xm, instrument))
        return 0;
    const Sample& s = *xm->song->instruments[instrument].samples[sample];
    info->name = s.name;
    info->length = s.length;
    info->loop_start = s.loop_start;
    info->loop_length = s.loop_length;
    info->loop_mode = s.loop_mode;
    info->volume = s.volume;
    info->finetune = s.finetune;
    info->panning = s.panning;
    info->relative_note = s.relative_note;
    return 1;
}

int32_t kestrune_xm_warning_count(const KestruneXm* xm)
{
    return xm ? song_warning_count(xm->song) : 0;
}

const char* kestrune_xm_warning(const KestruneXm* xm, int32_t index)
{
    return xm ? song_warning(xm->song, index) : nullptr;
}

}  // extern "C"
