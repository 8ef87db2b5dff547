// Stand-ins for symbols that other parts of the engine define. This file goes
// away as soon as the sequencer is in the tree.
#include "audio/output_ring.h"
#include "player/channel.h"
#include "player/player.h"

Channel channels[channel_table_size];

void set_bpm(Song* song, int32_t bpm)
{
    song->bpm = bpm;
    song->samples_per_tick = bpm > 0 ? 5 * mix_rate / (2 * bpm) : 0;
}

