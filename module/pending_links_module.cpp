// Stand-in for the sequencer's tick until it lands; delete at merge.
#include "player/player.h"

void play_tick(Song*) {}
