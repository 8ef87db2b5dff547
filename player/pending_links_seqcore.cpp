// Temporary stand-ins for functions and tables that other branches provide
// (row processing, tick effects, the voice table). Delete this file once those
// are merged.
#include "player/player.h"

Voice voices[voice_count];

// Only the row step's control of the walk: jumps, breaks, pattern delay, speed
// and tempo. Channels are not touched.
void process_row(Song* song)
{
    song->next_order = -1;
    song->next_row = -1;
    const Pattern& pattern = song->patterns[song->orders[song->order]];
    if (pattern.cells == nullptr)
        return;
    bool jumped = false;
    for (int c = 0; c < song->channel_count && c < channel_table_size; ++c) {
        const NoteCell& cell = pattern.cells[song->row * song->channel_count + c];
        const int p = cell.effect_param, x = p >> 4, y = p & 15;
        switch (cell.effect) {
        case 11:
            song->next_row = 0;
            song->next_order = p < song->song_length ? p : 0;
            jumped = true;
            break;
        case 13:
            song->next_row = x * 10 + y > 63 ? 0 : x * 10 + y;
            if (!jumped)
                song->next_order = song->order + 1;
            if (song->next_order >= song->song_length)
                song->next_order = 0;
            break;
        case 14:
            if (x == 14)
                song->pattern_delay_ticks = y * song->speed;
            break;
        case 15:
            if (p < 32)
                song->speed = p;
            else
                set_bpm(song, p);
            break;
        default:
            break;
        }
    }
}

void process_tick_effects(Song*)
{
}
