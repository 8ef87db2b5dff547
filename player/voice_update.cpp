// Turns a channel's pending changes into the parameters of the voice it drives.
#include <climits>
#include <cmath>
#include <cstdint>

#include "math/exact_math.h"
#include "player/memo_table.h"
#include "player/player.h"

namespace {

constexpr int partner_distance = 32;

// The power of two costs far more than the rest of a tick, and a song asks for
// the same few hundred pitches over and over. Every linear period of a note
// with its vibrato and slides lies well inside this range.
MemoTable<-8192, 16384> linear_frequencies;

int64_t clamp64(int64_t value, int64_t low, int64_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// Voice n's partner is n + 32 and the other way round; voice->index is its place
// in the table it belongs to.
Voice* partner_of(Voice* voice)
{
    return voice->index < partner_distance ? voice + partner_distance
                                           : voice - partner_distance;
}

// A still sounding note moves to the partner voice and fades out there, so the
// new note starts on a voice of its own instead of cutting the old one off.
void start_note(Channel* channel, Sample* sample)
{
    Voice* voice = channel->voice;
    if (voice->sample != nullptr) {
        Voice* partner = partner_of(voice);
        const int32_t partner_index = partner->index;
        *partner = *voice;
        partner->index = partner_index;
        voice->volume = 0;
        voice->left_volume = 0;
        voice->right_volume = 0;
        channel->voice = partner;
        voice = partner;
    }
    voice->sample = sample;
    const uint64_t end = sample ? uint64_t{sample->loop_start} + sample->loop_length : 0;
    if (uint64_t{static_cast<uint32_t>(voice->start_offset)} >= end)
        voice->start_offset = 0;
    voice->position_int = voice->start_offset;
    voice->position_frac = 0;
    voice->direction = 1;
    voice->start_offset = 0;
    voice->left_level = 0;
    voice->right_level = 0;
    voice->ramp_samples_left = 0;
}

// Under the tracker's rules the sides follow a square-root law, so a centred
// voice keeps its loudness (each side at 1/sqrt(2)) instead of losing 3 dB.
// sqrt is exact in IEEE arithmetic, so every target rounds it alike.
void set_side_volumes(Voice* voice, const Song* song)
{
    if (ft2_rules(song)) {
        const double left = std::sqrt((256.0 - voice->panning) / 256.0);
        const double right = std::sqrt(voice->panning / 256.0);
        voice->left_volume = static_cast<int32_t>(voice->volume * left + 0.5);
        voice->right_volume = static_cast<int32_t>(voice->volume * right + 0.5);
        return;
    }
    voice->left_volume = (255 - voice->panning) * voice->volume / 255;
    voice->right_volume = voice->volume * voice->panning / 255;
}

// The tracker's voice volume for a product P of volume, envelope, fade-out and
// global volume (at most 2^34): its resolution is 0..64, taken down from P, then
// scaled to 0..255 rounded to nearest; the voice keeps half of that scale, as the
// show's 0..127 does.
int32_t tracker_volume(int64_t p)
{
    const int64_t steps = p >> 28;
    return static_cast<int32_t>((steps * 255 + 32) >> 7);
}

// Whole hertz for a period; saturates instead of overflowing, so the step
// stays finite for any period.
int32_t period_frequency(int64_t period, int32_t period_delta, bool linear)
{
    if (linear)
        return linear_frequencies.get(4608 - period + period_delta, [](int64_t exponent) {
            const double f = 8363.0 * exact_pow2(static_cast<double>(exponent) *
                                                 static_cast<double>(0.0013020834f));
            return f >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(f);
        });
    return static_cast<int32_t>(14317056 / (period + period_delta));
}

// Whether the voice already steps by g / rate, as the division below would
// set it: most ticks keep their pitch, and the 64-bit division costs more than
// the rest of the update. The fraction f is floor(m * 2^32 / rate) for the
// remainder m exactly when f * rate <= m * 2^32 < f * rate + rate.
bool step_is(const Voice& voice, uint32_t g, uint32_t rate)
{
    const uint64_t whole = static_cast<uint32_t>(voice.step_int);
    if (voice.step_int < 0 || whole * rate > g || g - whole * rate >= rate)
        return false;
    const uint64_t scaled = uint64_t{g - static_cast<uint32_t>(whole * rate)} << 32;
    const uint64_t low = uint64_t{voice.step_frac} * rate;
    return low <= scaled && scaled < low + rate;
}

} // namespace

void update_voice(Channel* channel, Sample* sample, Song* song)
{
    // A channel that play start has not put on a voice has nothing to update.
    if (channel->voice == nullptr)
        return;
    const int64_t period_sum = int64_t{channel->period} + channel->period_delta;
    if (period_sum == 0)
        channel->update_flags &= static_cast<uint8_t>(~UPDATE_FREQUENCY);
    const uint8_t flags = channel->update_flags;

    Voice* const driven_before = channel->voice;
    if (flags & UPDATE_NOTE_START)
        start_note(channel, sample);
    Voice* voice = channel->voice;
    // The tracker ramps a volume change over the whole tick, a note start, a
    // note cut and the fade of the note it replaces over 5 ms.
    if (ft2_rules(song)) {
        const int32_t quick = song->mix_rate / 200;
        voice->ramp_length =
            (flags & (UPDATE_NOTE_START | UPDATE_NOTE_CUT)) ? quick : song->samples_per_tick;
        if (driven_before != voice)
            driven_before->ramp_length = quick;
    }
    if (flags & UPDATE_CUT)
        voice->sample = nullptr;

    if (flags & UPDATE_VOLUME) {
        // Each factor is held to its range, so the product stays within 2^34
        // and the voice volume within 0..127.
        const int64_t p = clamp64(int64_t{channel->volume} + channel->volume_delta, 0, 64) *
                          clamp64(channel->volume_env.output, 0, 64) *
                          clamp64(channel->fadeout_volume, 0, 65536) *
                          clamp64(song->global_volume, 0, 64);
        voice->volume = ft2_rules(song) ? tracker_volume(p) : static_cast<int32_t>(p * 255 >> 35);
    }

    if (flags & UPDATE_PANNING) {
        const int64_t panning = channel->panning;
        const int64_t distance = panning >= 128 ? panning - 128 : 128 - panning;
        const int64_t weight = (128 - distance) / 32;
        const int64_t p = panning + weight * (int64_t{channel->panning_env.output} - 32);
        voice->panning = static_cast<int32_t>(clamp64(p, 0, 255));
    }
    if (flags & (UPDATE_VOLUME | UPDATE_PANNING))
        set_side_volumes(voice, song);

    if (flags & UPDATE_FREQUENCY) {
        const bool linear = song->song_flags & 1;
        const int32_t f = period_frequency(channel->period, channel->period_delta, linear);
        const uint32_t g = static_cast<uint32_t>(f < 100 ? 100 : f);
        const uint32_t rate = static_cast<uint32_t>(song->mix_rate);
        if (!step_is(*voice, g, rate)) {
            voice->step_int = static_cast<int32_t>(g / rate);
            voice->step_frac = static_cast<uint32_t>((uint64_t{g % rate} << 32) / rate);
        }
    }

    // An offset beyond the sample restarts the playing sample from its first frame.
    // A ping-pong voice on its way back turns forward with the rewind, else it
    // would play backward from frame 0, away from its loop, into silence.
    if (flags & UPDATE_REWIND) {
        voice->position_int = 0;
        voice->position_frac = 0;
        voice->start_offset = 0;
        voice->direction = 1;
    }
}
