#include "player/play_state.h"

#include <cstdlib>
#include <cstring>

#include "player/player.h"

bool set_play_start(Song* song, int32_t mix_rate)
{
    if (!song || mix_rate < lowest_mix_rate || mix_rate > highest_mix_rate)
        return false;
    if (!song->play_state) {
        song->play_state = static_cast<PlayState*>(std::calloc(1, sizeof(PlayState)));
        if (!song->play_state)
            return false;
    }
    PlayState& state = *song->play_state;
    song->mix_rate = mix_rate;
    state.ramp_length = mix_rate * 128 / 44100;
    state.ramp_length_inverse = 1.0f / static_cast<float>(state.ramp_length);

    for (int i = 0; i < voice_count; ++i) {
        state.voices[i] = Voice{};
        state.voices[i].index = i;
        state.voices[i].step_int = 1;
    }

    song->global_volume = song->initial_global_volume;
    song->next_order = -1;
    song->speed = song->default_speed;
    song->next_row = -1;
    song->row = 0;
    song->order = 0;
    song->tick_samples_left = 0;
    song->tick = 0;
    song->pattern_delay_ticks = 0;
    song->stopped = 0;
    song->carried_row = 0;
    set_bpm(song, song->default_bpm);

    // The channel table has 32 records, whatever the module claims.
    int channel_count = song->channel_count < 0 ? 0 : song->channel_count;
    if (channel_count > channel_table_size)
        channel_count = channel_table_size;
    for (int i = 0; i < channel_count; ++i) {
        state.channels[i] = Channel{};
        state.channels[i].voice = &state.voices[i];
        // The tracker's fresh channel has no instrument: a note alone plays nothing.
        if (ft2_rules(song))
            state.channels[i].instrument = no_instrument;
    }
    return true;
}

bool set_play_rules(Song* song, uint8_t rules)
{
    if (!song || (rules != RULES_SHOW && rules != RULES_FT2))
        return false;
    song->rules = rules;
    for (int32_t i = 0; song->patterns && i < song->pattern_slots; ++i) {
        Pattern& pattern = song->patterns[i];
        const int64_t cell_count =
            pattern.cells ? int64_t{pattern.row_count} * song->channel_count : 0;
        const NoteCell empty{};
        bool blank = true;
        for (int64_t k = 0; k < cell_count && blank; ++k)
            blank = std::memcmp(&pattern.cells[k], &empty, sizeof empty) == 0;
        pattern.blank = blank ? 1 : 0;
    }
    return true;
}
