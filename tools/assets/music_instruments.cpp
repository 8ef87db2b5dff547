// The instruments of the built-in module. Noise comes from fixed-seed
// generators; every other sound is a sum of sines.
#include "tools/assets/music_instruments.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

struct Noise {
    uint32_t state;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 23) - 1.0;
    }
};

// Scales a waveform to the given peak and quantises it; 8-bit samples keep only
// what their byte can hold, so the loaded frames equal these exactly.
std::vector<int16_t> quantise(const std::vector<double>& wave, double peak, bool sixteen_bit)
{
    double largest = 1e-12;
    for (double v : wave)
        largest = std::max(largest, std::fabs(v));
    std::vector<int16_t> frames(wave.size());
    for (size_t i = 0; i < wave.size(); ++i) {
        double v = wave[i] / largest * peak;
        if (sixteen_bit)
            frames[i] = int16_t(std::clamp(std::lround(v), -32767L, 32767L));
        else
            frames[i] = int16_t(std::clamp(std::lround(v / 256.0), -127L, 127L) * 256);
    }
    return frames;
}

// A tone of harmonics that are whole multiples of one cycle of cycle_frames,
// so any stretch of whole cycles loops seamlessly. amplitude(k, n) gives the
// strength of harmonic k at frame n.
template <typename Amplitude>
std::vector<double> harmonic_tone(int frame_count, int cycle_frames, int harmonics,
                                  Amplitude amplitude)
{
    std::vector<double> wave(frame_count, 0.0);
    for (int n = 0; n < frame_count; ++n)
        for (int k = 1; k <= harmonics; ++k) {
            double a = amplitude(k, n);
            if (a != 0.0)
                wave[n] += a * std::sin(2.0 * pi * k * (n % cycle_frames) / cycle_frames);
        }
    return wave;
}

// A decay that reaches its end value exactly at frame `until` and then holds,
// so the loop after it sees constant harmonics.
double settle(int n, int until, double start, double end)
{
    if (n >= until)
        return end;
    double t = 1.0 - double(n) / until;
    return end + (start - end) * t * t * t;
}

// One cycle of 128 frames: C-2 at 8,363 Hz, so relative note +24 makes written
// notes sound where they stand. A saw whose filter closes over the attack.
SynthSample make_bass()
{
    constexpr int cycle = 128, attack = 5 * cycle;
    auto wave = harmonic_tone(attack + cycle, cycle, 40, [](int k, int n) {
        double cutoff = settle(n, attack, 16.0, 4.5);
        double filter = 1.0 / std::sqrt(1.0 + std::pow(k / cutoff, 4.0));
        return (k == 1 ? 1.4 : 1.0) / k * filter;
    });
    SynthSample s;
    s.frames = quantise(wave, 30000, true);
    s.sixteen_bit = true;
    s.loop_start = attack;
    s.loop_length = cycle;
    s.volume = 56;
    s.relative_note = 24;
    return s;
}

// A soft pulse, 64-frame cycle (C-3 at 8,363 Hz, relative note +12).
SynthSample make_lead()
{
    constexpr int cycle = 64, attack = 4 * cycle;
    auto wave = harmonic_tone(attack + cycle, cycle, 20, [](int k, int n) {
        double cutoff = settle(n, attack, 18.0, 8.0);
        double filter = 1.0 / std::sqrt(1.0 + std::pow(k / cutoff, 4.0));
        return (k % 2 ? 1.0 : 0.35) / k * filter;
    });
    SynthSample s;
    s.frames = quantise(wave, 30000, true);
    s.sixteen_bit = true;
    s.loop_start = attack;
    s.loop_length = cycle;
    s.volume = 52;
    s.panning = 150;
    s.relative_note = 12;
    return s;
}

// Three detuned saws (63, 64 and 65 cycles in the loop) and a sub-octave: a
// slowly beating chorus that loops after 2,048 frames. 64 cycles of 32 frames
// is C-4 at 8,363 Hz.
SynthSample make_pad()
{
    constexpr int length = 2048;
    std::vector<double> wave(length, 0.0);
    const struct {
        int cycles;
        double gain, phase;
    } voices[] = {{63, 0.8, 0.3}, {64, 1.0, 0.0}, {65, 0.8, 1.7}, {32, 0.55, 0.9}};
    for (const auto& voice : voices)
        for (int k = 1; k <= 9; ++k)
            for (int n = 0; n < length; ++n)
                wave[n] += voice.gain / std::pow(k, 1.5) *
                           std::sin(2.0 * pi * voice.cycles * k * n / length + voice.phase * k);
    SynthSample s;
    s.frames = quantise(wave, 28000, true);
    s.sixteen_bit = true;
    s.loop_start = 0;
    s.loop_length = length;
    s.volume = 36;
    return s;
}

// A bright pluck that mellows into a held cycle; its envelope fades it.
SynthSample make_pluck()
{
    constexpr int cycle = 32, attack = 16 * cycle;
    auto wave = harmonic_tone(attack + cycle, cycle, 14, [](int k, int n) {
        double held = 1.0 / (1.0 + (k / 2.5) * (k / 2.5));
        return settle(n, attack, 1.0, held) / k;
    });
    SynthSample s;
    s.frames = quantise(wave, 31000, false);
    s.loop_start = attack;
    s.loop_length = cycle;
    s.volume = 44;
    s.panning = 96;
    return s;
}

// Partials at half-integer ratios of the 32-frame fundamental, so a 64-frame
// loop holds them all; the upper ones die away first.
SynthSample make_bell()
{
    constexpr int cycle = 64, attack = 16 * cycle;
    const struct {
        int harmonic;  // of the 64-frame loop: ratio = harmonic / 2
        double start, held;
    } partials[] = {{2, 1.0, 0.7},   {4, 0.55, 0.25}, {5, 0.5, 0.12}, {6, 0.3, 0.1},
                    {9, 0.35, 0.03}, {12, 0.2, 0.02}, {17, 0.15, 0.0}};
    std::vector<double> wave(attack + cycle, 0.0);
    for (const auto& p : partials)
        for (int n = 0; n < attack + cycle; ++n)
            wave[n] += settle(n, attack, p.start, p.held) *
                       std::sin(2.0 * pi * p.harmonic * (n % cycle) / cycle);
    SynthSample s;
    s.frames = quantise(wave, 31000, false);
    s.loop_start = attack;
    s.loop_length = cycle;
    s.volume = 36;
    s.panning = 110;
    return s;
}

SynthSample make_kick()
{
    constexpr double rate = 8363;
    constexpr int length = 2400;
    std::vector<double> wave(length);
    Noise noise{0x6B69636B};
    double phase = 0;
    for (int n = 0; n < length; ++n) {
        double t = n / rate;
        phase += 2.0 * pi * (44.0 + 120.0 * std::exp(-t * 28.0)) / rate;
        double body = std::sin(phase) * std::exp(-t * 8.0);
        double click = noise.next() * std::exp(-t * 500.0) * 0.35;
        double tail = std::min(1.0, (length - n) / 240.0);
        wave[n] = std::tanh(1.6 * (body + click)) * tail;
    }
    SynthSample s;
    s.frames = quantise(wave, 31000, false);
    s.volume = 60;
    return s;
}

// Played at relative note +12: 16,726 Hz at C-4, for a brighter noise.
SynthSample make_snare()
{
    constexpr double rate = 16726;
    constexpr int length = 3200;
    std::vector<double> wave(length);
    Noise noise{0x736E6172};
    double low = 0, previous = 0;
    for (int n = 0; n < length; ++n) {
        double t = n / rate;
        double tone = 0.55 * std::sin(2.0 * pi * 185.0 * t) * std::exp(-t * 22.0) +
                      0.25 * std::sin(2.0 * pi * 330.0 * t) * std::exp(-t * 30.0);
        double white = noise.next();
        low += 0.45 * (white - low);
        double band = low - previous;  // keep the middle of the noise
        previous = low;
        double rattle = (band * 1.6 + low * 0.5) * std::exp(-t * 13.0);
        double tail = std::min(1.0, (length - n) / 300.0);
        wave[n] = (tone + rattle) * tail;
    }
    SynthSample s;
    s.frames = quantise(wave, 30000, false);
    s.volume = 56;
    s.relative_note = 12;
    return s;
}

SynthSample make_hihat()
{
    constexpr double rate = 16726;
    constexpr int length = 1700;
    std::vector<double> wave(length);
    Noise noise{0x68617473};
    double previous = 0;
    for (int n = 0; n < length; ++n) {
        double t = n / rate;
        double white = noise.next();
        double high = white - previous;
        previous = white;
        double tail = std::min(1.0, (length - n) / 120.0);
        wave[n] = high * std::exp(-t * 28.0) * tail;
    }
    SynthSample s;
    s.frames = quantise(wave, 26000, false);
    s.volume = 36;
    s.panning = 160;
    s.relative_note = 12;
    return s;
}

}  // namespace

std::vector<SynthInstrument> make_instruments()
{
    std::vector<SynthInstrument> list;
    list.push_back({"bass", make_bass(), {{0, 64}, {4, 56}, {24, 40}}, 2, 3, 0, 0, 0, 0, 2048});
    list.push_back(
        {"lead", make_lead(), {{0, 0}, {2, 64}, {16, 50}, {64, 44}}, 3, 3, 0, 64, 3, 10, 1024});
    list.push_back({"pad", make_pad(), {{0, 16}, {24, 64}, {96, 48}}, 2, 3, 0, 0, 0, 0, 256});
    list.push_back({"pluck", make_pluck(), {{0, 64}, {6, 40}, {20, 16}, {48, 4}, {80, 0}},
                    0, 1, 0, 0, 0, 0, 1024});
    list.push_back({"bell", make_bell(), {{0, 64}, {10, 40}, {40, 20}, {120, 6}, {240, 0}},
                    0, 1, 0, 0, 0, 0, 1024});
    list.push_back({"kick", make_kick(), {}, 0, 0, 0, 0, 0, 0, 0});
    list.push_back({"snare", make_snare(), {}, 0, 0, 0, 0, 0, 0, 0});
    list.push_back({"hihat", make_hihat(), {}, 0, 0, 0, 0, 0, 0, 0});
    return list;
}
