// The C door to the replayer: a handle holds one Song with its play state and
// a block of mixed sound, and hands the block out as the caller asks. Blocks are
// as long as the show's output blocks, so any way of asking gives the same
// samples as the show's ring.
#include "library/kestrune_xm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/mixer.h"
#include "library/handle.h"
#include "library/song_length.h"
#include "module/xm_loader.h"
#include "player/player.h"

namespace {

void copy_text(char* destination, size_t size, const char* text)
{
    if (destination && size > 0)
        std::snprintf(destination, size, "%s", text);
}

// Walks the first pass on the handle's own song before it plays, then puts back
// what playing changes beyond play start (sample finetunes and the remembered
// global volume slide): a second load of the module would cost more than the walk.
bool walk_first_pass(KestruneXm* xm)
{
    Song* song = xm->song;
    std::vector<int8_t> finetunes;
    for (int32_t i = 0; i < song->instrument_count; ++i)
        for (int32_t j = 0; j < song->instruments[i].sample_count; ++j)
            finetunes.push_back(song->instruments[i].samples[j]->finetune);
    const uint8_t global_volume_slide = song->global_volume_slide;
    const bool walked = measure_song_length(song, xm->mix_rate, 1,
                                            walk_limit_seconds * xm->mix_rate, &xm->first_pass);
    size_t k = 0;
    for (int32_t i = 0; i < song->instrument_count; ++i)
        for (int32_t j = 0; j < song->instruments[i].sample_count; ++j)
            song->instruments[i].samples[j]->finetune = finetunes[k++];
    song->global_volume_slide = global_volume_slide;
    return walked && set_play_start(song, xm->mix_rate);
}

// Walks `passes` passes on a fresh copy of the song: the walk changes the song it
// plays, and the handle's song may be playing already.
bool walk_passes(const KestruneXm* xm, int32_t passes, SongLength* length)
{
    Song* scratch = song_create_from_bytes(xm->bytes, xm->size);
    if (!scratch)
        return false;
    const bool walked = measure_song_length(scratch, xm->mix_rate, passes,
                                            walk_limit_seconds * passes * xm->mix_rate, length);
    song_free(scratch);
    return walked;
}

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
        std::snprintf(text, sizeof text, "mix rate %d (%d..%d supported)", mix_rate,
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
        xm->size = size;
        xm->bytes = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
        xm->block = static_cast<float*>(
            std::calloc(2 * static_cast<size_t>(xm->block_frames), sizeof(float)));
    }
    if (!xm || !xm->bytes || !xm->block || !set_play_start(song, mix_rate)) {
        if (!xm)
            song_free(song);
        kestrune_xm_free(xm);
        copy_text(reason, reason_size, "out of memory");
        return nullptr;
    }
    if (size > 0)
        std::memcpy(xm->bytes, data, size);
    if (!walk_first_pass(xm)) {
        kestrune_xm_free(xm);
        copy_text(reason, reason_size, "out of memory");
        return nullptr;
    }
    xm->end_frame = xm->first_pass.found ? xm->first_pass.samples : -1;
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
    std::free(xm->bytes);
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
    xm->end_frame = -1;
    if (passes <= 0 || !xm->first_pass.found)
        return -1;
    if (passes == 1) {
        xm->end_frame = xm->first_pass.samples;
        return xm->end_frame;
    }
    // Later passes may differ from the first (a restart position past an
    // introduction), so they are walked as well.
    SongLength* length = static_cast<SongLength*>(std::malloc(sizeof(SongLength)));
    if (length && walk_passes(xm, passes, length) && length->found)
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

int64_t kestrune_xm_pass_frames(const KestruneXm* xm)
{
    return xm && xm->first_pass.found ? xm->control->pass_frames : -1;
}

int32_t kestrune_xm_mix_rate(const KestruneXm* xm)
{
    return xm ? xm->mix_rate : 0;
}

int kestrune_xm_go_to_order(KestruneXm* xm, int32_t order)
{
    if (!xm || order < 0 || order >= xm->song->song_length)
        return 0;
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

}  // extern "C"
