// Stand-ins for the sequencer's tick and the output ring until those land; delete at merge.
#include "audio/output_ring.h"
#include "player/player.h"

void play_tick(Song*) {}
bool stop_playback(Song*) { return true; }
OutputRing output_ring{};
