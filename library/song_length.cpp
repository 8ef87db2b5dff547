#include "library/song_length.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "player/play_state.h"
#include "player/player.h"

namespace {

void append_int(std::string* key, int32_t value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key->append(bytes, sizeof value);
}

int32_t used_channel_count(const Song* song)
{
    if (song->channel_count < 0)
        return 0;
    return song->channel_count < channel_table_size ? song->channel_count : channel_table_size;
}

// The pattern-loop half of a row's identity, as it stands before the row plays.
// A channel outside a loop (count 0) adds nothing: its remembered loop row only
// matters once another loop starts, and that loop sets it again.
std::string loop_state(const Song* song)
{
    const Channel* channels = song->play_state->channels;
    std::string state;
    for (int32_t c = 0; c < used_channel_count(song); ++c) {
        if (channels[c].loop_count == 0)
            continue;
        append_int(&state, c);
        append_int(&state, channels[c].loop_row);
        append_int(&state, channels[c].loop_count);
    }
    return state;
}

}  // namespace

bool measure_song_length(Song* song, int32_t mix_rate, int32_t passes, int64_t limit_samples,
                         SongLength* length)
{
    *length = SongLength{};
    if (!song || !set_play_start(song, mix_rate))
        return false;
    std::unordered_set<std::string> played_rows;
    int32_t passes_done = 0;
    int64_t elapsed = 0;
    // The fastest tick's samples follow the rate; at least one.
    const int64_t fastest_tick = walk_tick_samples_at_fastest * mix_rate / 44100;
    const int64_t limit_ticks = limit_samples / (fastest_tick > 0 ? fastest_tick : 1);
    for (int64_t ticks = 0; elapsed < limit_samples && ticks < limit_ticks; ++ticks) {
        if (song->tick != 0) {
            play_tick(song);
        } else {
            const int32_t speed = song->speed, bpm = song->bpm, global_volume = song->global_volume;
            std::string key = loop_state(song);
            play_tick(song);  // enters the next row and plays its first tick
            if (song->stopped) {  // a rule ended the song on this row: so do the passes
                length->found = true;
                length->samples = elapsed;
                break;
            }
            append_int(&key, song->order);
            append_int(&key, song->row);
            if (!played_rows.insert(key).second) {
                if (++passes_done >= passes) {
                    length->found = true;
                    length->samples = elapsed;
                    break;
                }
                // The next pass starts here and ends when it comes back again.
                played_rows.clear();
                played_rows.insert(key);
            }
            if (passes_done == 0 && song->order >= 0 && song->order < 256 &&
                !length->orders[song->order].reached)
                length->orders[song->order] =
                    OrderEntry{true, song->row, elapsed, speed, bpm, global_volume};
        }
        elapsed += song->samples_per_tick;
    }
    return true;
}
