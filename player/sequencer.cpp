// The tick sequencer: walks the order table, patterns, rows and ticks of a song.
// The walk keeps every position it hands to the row step inside the order table
// and inside the cells of the pattern, whatever the module's header claims.
#include <cstdint>
#include <iterator>

#include "player/player.h"
#include "player/row_selection.h"

namespace {

// A tempo of 0 or less cannot be played; the format's usual tempo stands in.
constexpr int32_t fallback_bpm = 125;

constexpr int32_t order_table_size = static_cast<int32_t>(std::size(Song{}.orders));

int32_t playable_order_count(const Song* song)
{
    if (song->song_length <= 0)
        return 0;
    return song->song_length < order_table_size ? song->song_length : order_table_size;
}

// The order to continue at after the last one; 0 when the restart position is
// outside the table.
int32_t restart_order(const Song* song)
{
    const int32_t restart = song->restart_position;
    return restart >= 0 && restart < playable_order_count(song) ? restart : 0;
}

const Pattern* pattern_at(const Song* song, int32_t order)
{
    if (order < 0 || order >= playable_order_count(song) || song->patterns == nullptr)
        return nullptr;
    const int32_t index = song->orders[order];
    return index < song->pattern_slots ? &song->patterns[index] : nullptr;
}

// Rows of the pattern at an order; a missing pattern counts as one without rows.
int32_t row_count_at(const Song* song, int32_t order)
{
    const Pattern* pattern = pattern_at(song, order);
    if (pattern == nullptr)
        return 0;
    return played_row_count(song, *pattern);
}

// True when the current row lies inside a pattern's cells.
bool row_playable(const Song* song)
{
    const Pattern* pattern = pattern_at(song, song->order);
    return pattern != nullptr && song->row >= 0 && song->row < played_row_count(song, *pattern) &&
           (pattern->cells != nullptr || plays_as_blank(song, *pattern));
}

// Moves order and row to where the next row step goes, and keeps them inside
// the order table and the target pattern: an order past the table continues
// as at the table's end, a row past the pattern's last row becomes row 0.
void enter_next_row(Song* song)
{
    if (song->next_order >= 0)
        song->order = song->next_order;
    if (song->next_row >= 0)
        song->row = song->next_row;
    if (song->order < 0 || song->order >= playable_order_count(song))
        song->order = restart_order(song);
    if (song->row < 0 || song->row >= row_count_at(song, song->order))
        song->row = 0;
}

} // namespace

void set_bpm(Song* song, int32_t bpm)
{
    if (bpm <= 0)
        bpm = fallback_bpm;
    song->bpm = bpm;
    const double samples = 1000.0 / (bpm * static_cast<double>(0.4f)) * song->mix_rate *
                           static_cast<double>(0.001f);
    // At least one sample, so the block mixing always moves forward between ticks.
    song->samples_per_tick = samples >= 1.0 ? static_cast<int32_t>(samples) : 1;
}

void play_tick(Song* song)
{
    // F00 under the tracker's rules: the song has ended and nothing moves on.
    if (song->stopped)
        return;
    if (song->tick != 0) {
        if (row_playable(song))
            process_tick_effects(song);
    } else {
        enter_next_row(song);
        if (row_playable(song)) {
            process_row(song);
        } else {
            // A pattern without rows still takes one row of time, in silence.
            song->next_order = -1;
            song->next_row = -1;
        }
        if (song->next_row == -1) {
            song->next_row = song->row + 1;
            if (song->next_row >= row_count_at(song, song->order)) {
                const int32_t following = song->order + 1;
                song->next_order =
                    following < playable_order_count(song) ? following : restart_order(song);
                song->next_row = 0;
                // The tracker starts the next pattern at the row its last
                // finished pattern loop went back to.
                if (ft2_rules(song) && song->carried_row < row_count_at(song, song->next_order))
                    song->next_row = song->carried_row;
                song->carried_row = 0;
            }
        } else if (song->next_order >= 0 && ft2_rules(song)) {
            // A break or a jump names its own row, and the tracker's carried
            // loop row is spent with it.
            song->carried_row = 0;
        }
    }
    ++song->tick;
    if (song->tick >= song->speed + song->pattern_delay_ticks) {
        song->pattern_delay_ticks = 0;
        song->tick = 0;
    }
}

void reset_channel(Channel* channel, const Sample* sample)
{
    const Sample& s = sample ? *sample : empty_sample;
    channel->volume = s.volume;
    channel->panning = s.panning;

    restart_envelopes(channel);

    channel->key_off = 0;
    channel->fadeout_volume = 65536;
    channel->auto_vibrato_sweep = 0;
    channel->auto_vibrato_position = 0;
    channel->tremor_counter = 0;

    // A waveform control of 4 or more keeps the wave running across notes.
    if ((channel->waveforms & 15) < 4)
        channel->vibrato_position = 0;
    if ((channel->waveforms >> 4) < 4)
        channel->tremolo_position = 0;

    channel->update_flags |= UPDATE_VOLUME | UPDATE_PANNING;
}
