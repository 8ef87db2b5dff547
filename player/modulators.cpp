// Vibrato, tremolo, tremor, auto-vibrato, envelopes, the volume column's tick-0
// commands and the Amiga period table. Each works on one channel and reports
// what it changed through the channel's update flags.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "math/exact_math.h"
#include "player/memo_table.h"
#include "player/player.h"

namespace {

// trunc(256 x |sin(2 x p x 0.049087375)|) for p = 0..31; p and p + 32 give the
// same value, so negative positions index it with their low five bits.
constexpr uint8_t sine_table[32] = {
    0,   25,  49,  74,  97,  120, 142, 162, 181, 197, 212, 225, 236, 244, 251, 254,
    255, 254, 251, 244, 236, 225, 212, 197, 181, 162, 142, 120, 97,  74,  49,  25,
};

// Wave value 0..255 at a position of -32..31 (any int8 is accepted).
int32_t wave_value(int waveform, int8_t position)
{
    switch (waveform) {
    case 0:
        return sine_table[position & 31];
    case 1:
        // 0..248 on the first half, 255 falling to 7 on the second.
        return position >= 0 ? (8 * position) & 255 : 255 - ((8 * position) & 255);
    default:
        return 255;
    }
}

// Adds speed to a waveform position and keeps it in -32..31.
int8_t advance_position(int8_t position, int speed)
{
    return static_cast<int8_t>(((position + speed + 32) & 63) - 32);
}

// The sine and the power of two cost far more than a tick's other work, and
// take only these few arguments.
MemoTable<0, 256> auto_vibrato_sine;  // positions 0..255
MemoTable<0, 256> amiga_periods;      // note indexes; more than a song reaches

int32_t auto_vibrato_wave(int type, int32_t a)
{
    switch (type) {
    case 0:
        // The constant is single precision; the product and the sine are not.
        return auto_vibrato_sine.get(a, [](int64_t angle) {
            return static_cast<int32_t>(64.0 *
                                        exact_sin(static_cast<double>(angle) *
                                                  static_cast<double>(0.024543688f)));
        });
    case 1:
        return a < 128 ? 64 : -64;
    case 2:
        return (128 - ((a + 128) & 255)) >> 1;
    case 3:
        return (128 - ((384 - a) & 255)) >> 1;
    default:
        // The file format has no further types; play them without auto-vibrato.
        return 0;
    }
}

// Period of the plain Amiga table for any non-negative note index.
int32_t amiga_table(int32_t k)
{
    return amiga_periods.get(k, [](int64_t note) {
        const double exponent = static_cast<double>(0.0833333358f) * static_cast<double>(132 - note);
        return static_cast<int32_t>(13.375 * exact_pow2(exponent));
    });
}

constexpr int envelope_capacity = static_cast<int>(std::size(Instrument{}.volume_envelope));

// The loop end lies on a later tick than the loop start, so a count from the
// start reaches it.
bool loop_end_follows(const EnvelopePoint* points, int n, uint8_t loop_start, uint8_t loop_end)
{
    return loop_start < loop_end && loop_end < n &&
           points[loop_end].position > points[loop_start].position;
}

// When the tracker's loop has just wrapped onto the sustain point of a held
// note, the hold keeps the tick count running toward the loop end's position,
// where the loop brings it back to the sustain point. So a release is heard
// only once the count reaches the loop end: until then the envelope stays at
// the sustain value. (A sustain point reached on the way there holds as the
// show's does, its count stopped.)
void hold_counting_to_loop_end(EnvelopeState* state, const EnvelopePoint* points, int sustain,
                               uint8_t loop_end)
{
    state->level = static_cast<int32_t>(static_cast<int64_t>(points[sustain].value) * 65536);
    state->increment = 0;
    state->next_point = loop_end;
    ++state->position;
}

} // namespace

void apply_vibrato(Channel* channel)
{
    const int32_t w = wave_value(channel->waveforms & 3, channel->vibrato_position);
    const int32_t d = ((channel->vibrato_depth * w) >> 5) & ~3;
    channel->period_delta = channel->vibrato_position < 0 ? d : -d;
    channel->update_flags |= UPDATE_FREQUENCY;
}

void apply_tremolo(Channel* channel)
{
    // Waveform 3 of the tremolo is the sine, unlike the vibrato's square.
    int waveform = (channel->waveforms >> 4) & 3;
    if (waveform == 3)
        waveform = 0;
    const int32_t w = wave_value(waveform, channel->tremolo_position);
    const int32_t d = (channel->tremolo_depth * w) >> 6;
    if (channel->tremolo_position >= 0)
        channel->volume_delta = channel->volume + d > 64 ? 64 - channel->volume : d;
    else
        channel->volume_delta = d > channel->volume ? -channel->volume : -d;
    channel->tremolo_position = advance_position(channel->tremolo_position, channel->tremolo_speed);
    channel->update_flags |= UPDATE_VOLUME;
}

void apply_tremor(Channel* channel)
{
    if (channel->tremor_counter >= channel->tremor_on)
        channel->volume_delta = -channel->volume;
    // A new T parameter may shorten the cycle below a running count, so the
    // wrap is taken from the cycle length down, not only at equality.
    const int next = channel->tremor_counter + 1;
    channel->tremor_counter =
        next >= channel->tremor_on + channel->tremor_off ? 0 : static_cast<uint8_t>(next);
    channel->update_flags |= UPDATE_VOLUME;
}

void apply_auto_vibrato(Channel* channel, const Instrument* instrument)
{
    const Instrument& ins = instrument ? *instrument : empty_instrument;
    const int32_t a = channel->auto_vibrato_position & 255;
    int32_t v = auto_vibrato_wave(ins.vibrato_type, a) * ins.vibrato_depth;
    if (ins.vibrato_sweep != 0)
        v = channel->auto_vibrato_sweep * v / ins.vibrato_sweep;
    channel->period_delta += v >> 6;
    if (channel->auto_vibrato_sweep < ins.vibrato_sweep)
        ++channel->auto_vibrato_sweep;
    else
        channel->auto_vibrato_sweep = ins.vibrato_sweep;
    channel->auto_vibrato_position = (a + ins.vibrato_rate) & 255;
    channel->update_flags |= UPDATE_FREQUENCY;
}

void step_envelope(Channel* channel, EnvelopeState* state, uint8_t flags, uint8_t point_count,
                   const EnvelopePoint* points, uint8_t loop_end, uint8_t loop_start,
                   uint8_t sustain, uint8_t update_flag, uint8_t rules)
{
    // Never look past the points an instrument record can hold.
    const int n = point_count < envelope_capacity ? point_count : envelope_capacity;
    if (state->next_point >= 0 && state->next_point < n) {
        if (state->position != points[state->next_point].position) {
            // Before its first point an envelope holds that point's value,
            // not whatever level the previous note left behind.
            if (state->next_point == 0)
                state->level = static_cast<int32_t>(static_cast<int64_t>(points[0].value) * 65536);
            else
                state->level =
                    static_cast<int32_t>(static_cast<int64_t>(state->level) + state->increment);
        } else {
            bool wrapped = false;
            if ((flags & 4) && state->next_point == loop_end && loop_start < n) {
                state->next_point = loop_start;
                state->position = points[loop_start].position;
                wrapped = true;
            }
            const int i = state->next_point;
            if (i == n - 1) {
                state->output = points[i].value;
                state->finished = 1;
                channel->update_flags |= update_flag;
                return;
            }
            if ((flags & 2) && i == sustain && channel->key_off == 0) {
                state->output = points[i].value;
                channel->update_flags |= update_flag;
                if (rules == RULES_FT2 && wrapped && loop_end_follows(points, n, loop_start, loop_end))
                    hold_counting_to_loop_end(state, points, i, loop_end);
                return;
            }
            const int32_t span = points[i + 1].position - points[i].position;
            const int64_t rise =
                (static_cast<int64_t>(points[i + 1].value) - points[i].value) * 65536;
            state->increment = span != 0 ? static_cast<int32_t>(rise / span) : 0;
            state->level = static_cast<int32_t>(static_cast<int64_t>(points[i].value) * 65536);
            state->next_point = i + 1;
        }
    }
    state->output = state->level >> 16;
    ++state->position;
    channel->update_flags |= update_flag;
}

void apply_volume_column(Channel* channel, uint8_t volume_column)
{
    const int32_t y = volume_column & 15;
    switch (volume_column >> 4) {
    case 0x1: case 0x2: case 0x3: case 0x4:
        channel->volume = volume_column - 16;
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0x5:
        if (volume_column == 0x50) {
            channel->volume = 64;
            channel->update_flags |= UPDATE_VOLUME;
        }
        break;
    case 0x6: case 0x8:
        channel->volume = channel->volume - y < 0 ? 0 : channel->volume - y;
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0x7: case 0x9:
        channel->volume = channel->volume + y > 64 ? 64 : channel->volume + y;
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0xA:
        channel->vibrato_speed = static_cast<uint8_t>(y);
        break;
    case 0xB:
        channel->vibrato_depth = static_cast<uint8_t>(y);
        break;
    case 0xC:
        channel->panning = 16 * y;
        channel->update_flags |= UPDATE_PANNING;
        break;
    case 0xD:
        channel->panning = channel->panning - y < 0 ? 0 : channel->panning - y;
        channel->update_flags |= UPDATE_PANNING;
        break;
    case 0xE:
        channel->panning = channel->panning + y > 255 ? 255 : channel->panning + y;
        channel->update_flags |= UPDATE_PANNING;
        break;
    case 0xF:
        if (y > 0)
            channel->porta_speed = static_cast<uint8_t>(16 * y);
        channel->porta_target = channel->note_period;
        channel->update_flags &= static_cast<uint8_t>(~UPDATE_NOTE_START);
        break;
    default:
        break;
    }
}

int32_t amiga_period(int32_t note, int32_t finetune)
{
    if (note < 0)
        note = 0;
    const int32_t a = amiga_table(note);
    if (finetune >= 0 || note == 0)
        return a - (a - amiga_table(note + 1)) * finetune / 128;
    return a + (amiga_table(note - 1) - a) * -finetune / 128;
}
