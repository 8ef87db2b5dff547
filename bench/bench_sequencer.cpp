// Per-tick cost of the channel work the sequencer repeats on every tick: a
// vibrato, the instrument auto-vibrato, a volume envelope and the voice update
// with a new frequency on the linear table, for all 32 channels.
#include <benchmark/benchmark.h>

#include "player/player.h"

namespace {

// Gives every channel a playing sample, its own period and a running vibrato, then repeats one
// tick's work on all of them. Each pass clears the channel's update flags, lets the effect and
// envelope helpers run, and ends with update_voice, which must come last to see their results. The
// play state is reached through the song and freed once the timing is over.
void set_up(Song& song, Instrument& instrument, Sample& sample)
{
    song.song_flags = 1;
    song.global_volume = 64;
    instrument.vibrato_type = 0;
    instrument.vibrato_depth = 12;
    instrument.vibrato_rate = 9;
    instrument.volume_flags = 1 | 4;
    instrument.volume_point_count = 3;
    instrument.volume_envelope[0] = {0, 64};
    instrument.volume_envelope[1] = {40, 20};
    instrument.volume_envelope[2] = {80, 48};
    // Looping between points 1 and 2 keeps the envelope moving between ticks 40 and 80, so long
    // runs never reach a finished envelope.
    instrument.volume_loop_start = 1;
    instrument.volume_loop_end = 2;
    sample.length = sample.loop_length = 4096;
    sample.loop_mode = 2;
    set_play_start(&song, 44100);
    for (int i = 0; i < channel_table_size; ++i) {
        Channel& ch = song.play_state->channels[i];
        reset_channel(&ch, &sample);
        // Periods run from 4608 down to 4081 on channel 31, so no two channels share a frequency.
        ch.period = 4608 - 17 * i;
        ch.vibrato_speed = 5;
        ch.vibrato_depth = 7;
        ch.volume = 50;
    }
}

void BM_ChannelTick32(benchmark::State& state)
{
    Song song{};
    Instrument instrument{};
    Sample sample{};
    set_up(song, instrument, sample);
    for (auto _ : state) {
        for (int i = 0; i < channel_table_size; ++i) {
            Channel& ch = song.play_state->channels[i];
            ch.update_flags = 0;
            ch.period_delta = 0;
            apply_vibrato(&ch);
            // Keeps the position within -32 to 31: 30 + 5 = 35 becomes -29. The sum is an int, so
            // it is wrapped before it is narrowed to 8 bits.
            const int position = ch.vibrato_position + ch.vibrato_speed;
            ch.vibrato_position = static_cast<int8_t>(position > 31 ? position - 64 : position);
            step_envelope(&ch, &ch.volume_env, instrument.volume_flags,
                          instrument.volume_point_count,
                          instrument.volume_envelope, instrument.volume_loop_end,
                          instrument.volume_loop_start, instrument.volume_sustain, UPDATE_VOLUME);
            apply_auto_vibrato(&ch, &instrument);
            // Added with OR to keep the flags that the helpers raised earlier in this tick.
            ch.update_flags |= UPDATE_PANNING;
            update_voice(&ch, &sample, &song);
        }
        benchmark::DoNotOptimize(song.play_state->voices);
    }
    // One item is a tick of the whole channel table, not of one channel.
    state.SetItemsProcessed(state.iterations());
    std::free(song.play_state);
}
BENCHMARK(BM_ChannelTick32);

} // namespace
