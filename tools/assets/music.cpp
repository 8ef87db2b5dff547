// The built-in module: a slow synth piece in A minor, 6 channels at speed 8 and
// 100 BPM (a row is 200 ms, a bar 16 rows). Every sample is synthesised here and
// every pattern is written from the score below, so the same bytes come out on
// every run. Noise comes from a fixed-seed generator.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "module/module.h"
#include "tools/assets/asset_makers.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int channel_count = 6;
constexpr int rows_per_bar = 16;
constexpr int pattern_rows = 64;

// ---------------------------------------------------------------- samples

struct SynthSample {
    std::vector<int16_t> frames;  // 16-bit scale; an 8-bit sample keeps multiples of 256
    bool sixteen_bit = false;
    uint32_t loop_start = 0;      // frames
    uint32_t loop_length = 0;     // frames; 0 = no loop
    uint8_t volume = 64;
    uint8_t panning = 128;
    int8_t relative_note = 0;
};

struct SynthInstrument {
    const char* name;
    SynthSample sample;
    std::vector<EnvelopePoint> volume_envelope;
    uint8_t volume_sustain = 0;
    uint8_t volume_flags = 0;  // bit 0 on, bit 1 sustain
    uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    uint16_t fadeout = 0;      // as stored
};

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

enum InstrumentNumber : uint8_t { BASS = 1, LEAD, PAD, PLUCK, BELL, KICK, SNARE, HIHAT };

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

// ---------------------------------------------------------------- the score

enum Drums { NO_DRUMS, BEAT, HALF_TIME };
enum Hats { NO_HATS, EIGHTHS, SIXTEENTHS, SHUFFLE };
enum Bass { NO_BASS, HELD, DRIVING };
enum Arp { NO_ARP, TRIADS, FIFTHS };
enum Pad { PAD_ON, SWELL };

// Melodies: one token per row, bars split by '|'. A note is its name and octave
// ("a4", "g#4"); ">4" after it delays it by that many ticks; "." holds, "=" lets
// go of the note.
const char* const intro_bells =
    "e5 . . . a5 . . . c6 . . . a5 . . . | f5 . . . a5 . . . c6 . . . a5 . . . |"
    "e5 . . . g5 . . . c6 . . . g5 . . . | d5 . . . g5 . . . b5 . . . d6 . . .";
const char* const theme_a =
    "a4 . . . c5 . e5 . . . . . d5 . c5 . | a4 . . . . . . . g4 . a4 . c5 . . . |"
    "g4 . . . e4 . g4 . c5 . . . . . d5 . | b4 . . . . . . . d5 . . . b4 . g4 .";
const char* const theme_a_answer =
    "e5 . . . . . d5 . c5 . . . b4 . c5 . | a4 . . . . . . . c5>4 . d5>4 . f5 . . . |"
    "e5 . . . d5 . c5 . g4 . . . c5 . d5 . | d5 . . . . . . . b4 . . . = . . .";
const char* const theme_b =
    "f5 . . . e5 . d5 . a4 . . . d5 . f5 . | e5 . . . . . . . c5 . . . a4 . c5 . |"
    "d5 . . . c5 . a4 . f4 . . . a4 . c5 . | b4 . . . . . g#4 . . . . . b4 . . .";
const char* const theme_b_answer =
    "a5 . . . g5 . f5 . e5 . f5 . d5 . . . | e5 . . . . . c5 . . . a4 . . . . . |"
    "c5 . d5>4 . e5>4 . f5 . . . e5 . d5 . c5 . | b4 . . . g#4 . . . e4 . . . = . . .";
const char* const bridge_bells =
    "c6 . . . a5 . . . f5 . . . a5 . . . | b5 . . . g5 . . . d5 . . . g5 . . . |"
    "b5 . . . g5 . . . e5 . . . g5 . b5 . | c6 . . . . . . . a5 . . . e5 . . .";
const char* const bridge_lead =
    "a5 . . . . . g5 . f5 . . . e5 . f5 . | g5 . . . . . . . d5 . . . = . . . |"
    "e5 . g5 . b5 . . . a5 . g5 . e5 . . . | a5 . . . . . . . . . . . = . . .";
const char* const turnaround_lead =
    "a4 . . . c5 . f5 . . . e5 . c5 . . . | b4 . . . d5 . g5 . . . f5 . d5 . . . |"
    "f5 . . . e5 . d5 . a4 . . . d5 . . . | b4 . . . . . . . g#4 . . . = . . .";

struct Section {
    const char* chords;   // one per bar
    Drums drums;
    bool fill;            // a snare roll in the last bar
    Hats hats;
    Bass bass;
    Arp arp;
    Pad pad;
    uint8_t lead;         // instrument of the melody channel, 0 for none
    const char* melody;
};

// One section per order entry; a two-bar section breaks to the next order.
const Section sections[] = {
    {"Am F C G", NO_DRUMS, false, NO_HATS, NO_BASS, NO_ARP, SWELL, BELL, intro_bells},
    // The song loops back here.
    {"Am F C G", NO_DRUMS, false, EIGHTHS, HELD, TRIADS, PAD_ON, 0, nullptr},
    {"Am F C G", BEAT, true, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, 0, nullptr},
    {"Am F C G", BEAT, false, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, theme_a},
    {"Am F C G", BEAT, true, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, theme_a_answer},
    {"Dm Am F E", BEAT, false, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, theme_b},
    {"Dm Am F E", BEAT, true, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, theme_b_answer},
    {"Am F C G", HALF_TIME, false, NO_HATS, HELD, FIFTHS, PAD_ON, BELL, intro_bells},
    {"Dm E", BEAT, true, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, 0, nullptr},
    {"Am F C G", BEAT, false, SHUFFLE, DRIVING, TRIADS, PAD_ON, LEAD, theme_a},
    {"Am F C G", BEAT, true, SHUFFLE, DRIVING, TRIADS, PAD_ON, LEAD, theme_a_answer},
    {"Dm Am F E", BEAT, false, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, theme_b},
    {"Dm Am F E", BEAT, true, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, theme_b_answer},
    {"F G Em Am", HALF_TIME, false, EIGHTHS, HELD, TRIADS, PAD_ON, BELL, bridge_bells},
    {"F G Em Am", BEAT, true, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, bridge_lead},
    {"Dm Am F E", NO_DRUMS, false, NO_HATS, HELD, FIFTHS, PAD_ON, LEAD, theme_b},
    {"Am F C G", BEAT, true, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, BELL, intro_bells},
    {"Am F C G", BEAT, false, SHUFFLE, DRIVING, TRIADS, PAD_ON, LEAD, theme_a},
    {"Am F C G", BEAT, true, SHUFFLE, DRIVING, TRIADS, PAD_ON, LEAD, theme_a_answer},
    {"Dm Am F E", BEAT, false, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, theme_b},
    {"Dm Am F E", BEAT, true, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, theme_b_answer},
    {"F G Em Am", BEAT, false, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, BELL, bridge_bells},
    {"F G Em Am", BEAT, true, SIXTEENTHS, DRIVING, TRIADS, PAD_ON, LEAD, bridge_lead},
    {"Am F C G", BEAT, false, EIGHTHS, DRIVING, TRIADS, PAD_ON, BELL, intro_bells},
    // A break on the last order would go to order 0, so the last section runs
    // its full length and the song's own end leads back to the restart order.
    {"F G Dm E", HALF_TIME, true, EIGHTHS, HELD, TRIADS, PAD_ON, LEAD, turnaround_lead},
};
constexpr int section_count = int(std::size(sections));
constexpr int restart_order = 1;

enum Channel { DRUM_CHANNEL, HAT_CHANNEL, BASS_CHANNEL, ARP_CHANNEL, PAD_CHANNEL, LEAD_CHANNEL };

constexpr uint8_t KEY_OFF = 97;
constexpr uint8_t EFFECT_ARPEGGIO = 0x0;
constexpr uint8_t EFFECT_SET_VOLUME = 0xC;
constexpr uint8_t EFFECT_PATTERN_BREAK = 0xD;
constexpr uint8_t EFFECT_EXTENDED = 0xE;

uint8_t volume_column(int volume) { return uint8_t(0x10 + volume); }  // 0..64

struct Chord {
    int root;  // pitch class, C = 0
    bool minor;
};

std::vector<Chord> parse_chords(std::string_view text)
{
    std::vector<Chord> chords;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        static const int classes[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
        Chord chord{classes[text[i] - 'A'], false};
        ++i;
        if (i < text.size() && text[i] == 'm') {
            chord.minor = true;
            ++i;
        }
        chords.push_back(chord);
    }
    return chords;
}

// XM note number: C-0 is 1, C-4 is 49.
uint8_t note_number(int octave, int pitch_class) { return uint8_t(12 * octave + pitch_class + 1); }

struct MelodyEvent {
    int row;
    uint8_t note;  // 0 none, KEY_OFF
    int delay;     // ticks
};

std::vector<MelodyEvent> parse_melody(std::string_view text)
{
    std::vector<MelodyEvent> events;
    int row = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '|') {
            ++i;
            continue;
        }
        size_t end = text.find_first_of(" |", i);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view token = text.substr(i, end - i);
        i = end;
        if (token == "=") {
            events.push_back({row, KEY_OFF, 0});
        } else if (token != ".") {
            static const int classes[7] = {9, 11, 0, 2, 4, 5, 7};
            int pitch = classes[token[0] - 'a'];
            size_t at = 1;
            if (token[at] == '#') {
                ++pitch;
                ++at;
            }
            int octave = token[at] - '0';
            ++at;
            int delay = 0;
            if (at < token.size() && token[at] == '>')
                delay = token[at + 1] - '0';
            events.push_back({row, note_number(octave, pitch), delay});
        }
        ++row;
    }
    return events;
}

struct ScorePattern {
    std::vector<NoteCell> cells;  // pattern_rows x channel_count
    NoteCell& at(int row, int channel) { return cells[size_t(row) * channel_count + channel]; }
};

struct ScoreState {
    uint8_t pad_note = 0;      // the pad note still sounding
    bool lead_sounding = false;
};

void put(ScorePattern& p, int row, int channel, uint8_t note, uint8_t instrument, int volume,
         uint8_t effect = 0, uint8_t param = 0)
{
    p.at(row, channel) = {note, instrument, volume >= 0 ? volume_column(volume) : uint8_t(0),
                          effect, param};
}

void write_drums(ScorePattern& p, const Section& s, int bars)
{
    if (s.drums == NO_DRUMS)
        return;
    for (int bar = 0; bar < bars; ++bar) {
        int r = bar * rows_per_bar;
        bool last = bar == bars - 1;
        if (s.drums == HALF_TIME) {
            put(p, r, DRUM_CHANNEL, 49, KICK, 56);
            put(p, r + 8, DRUM_CHANNEL, 49, SNARE, 56);
            if (last && s.fill) {
                put(p, r + 12, DRUM_CHANNEL, 49, SNARE, 28);
                put(p, r + 14, DRUM_CHANNEL, 49, SNARE, 40);
                put(p, r + 15, DRUM_CHANNEL, 49, SNARE, 48, EFFECT_EXTENDED, 0xD4);
            }
            continue;
        }
        put(p, r, DRUM_CHANNEL, 49, KICK, 56);
        put(p, r + 4, DRUM_CHANNEL, 49, SNARE, 56);
        put(p, r + 8, DRUM_CHANNEL, 49, KICK, 56);
        if (last && s.fill) {
            // A roll that swells into the next downbeat.
            put(p, r + 6, DRUM_CHANNEL, 49, SNARE, 24);
            put(p, r + 10, DRUM_CHANNEL, 49, SNARE, 28);
            put(p, r + 11, DRUM_CHANNEL, 49, SNARE, 24, EFFECT_EXTENDED, 0xD4);
            put(p, r + 12, DRUM_CHANNEL, 49, SNARE, 40);
            put(p, r + 13, DRUM_CHANNEL, 49, SNARE, 44);
            put(p, r + 14, DRUM_CHANNEL, 49, SNARE, 50);
            put(p, r + 15, DRUM_CHANNEL, 49, SNARE, 56, EFFECT_EXTENDED, 0xD4);
            continue;
        }
        put(p, r + 10, DRUM_CHANNEL, 49, KICK, 44);
        put(p, r + 12, DRUM_CHANNEL, 49, SNARE, 56);
        if (bar % 2 == 1)  // a late ghost kick pushes into the next bar
            put(p, r + 15, DRUM_CHANNEL, 49, KICK, 32, EFFECT_EXTENDED, 0xD6);
    }
}

void write_hats(ScorePattern& p, const Section& s, int rows)
{
    for (int row = 0; row < rows; ++row) {
        int beat_row = row % 4;
        if (s.hats == EIGHTHS) {
            if (beat_row % 2 == 0)
                put(p, row, HAT_CHANNEL, 49, HIHAT, beat_row == 2 ? 36 : 24);
        } else if (s.hats == SIXTEENTHS) {
            put(p, row, HAT_CHANNEL, 49, HIHAT, beat_row == 2 ? 36 : beat_row == 0 ? 26 : 16);
        } else if (s.hats == SHUFFLE) {
            if (beat_row == 3)
                put(p, row, HAT_CHANNEL, 49, HIHAT, 22, EFFECT_EXTENDED, 0xD4);
            else
                put(p, row, HAT_CHANNEL, 49, HIHAT, beat_row == 2 ? 36 : beat_row == 0 ? 26 : 16);
        }
    }
}

uint8_t bass_note(const Chord& chord) { return note_number(chord.root >= 5 ? 1 : 2, chord.root); }
uint8_t arp_note(const Chord& chord) { return note_number(chord.root >= 4 ? 4 : 5, chord.root); }

// The pad plays one chord tone per bar: the one nearest the note before, so
// the line moves by small steps, kept between G-4 and F-5.
uint8_t pad_note(const Chord& chord, uint8_t previous)
{
    int third = chord.minor ? 3 : 4;
    int tones[3] = {chord.root, (chord.root + third) % 12, (chord.root + 7) % 12};
    int best = -1, best_distance = 1000;
    for (int octave = 4; octave <= 5; ++octave)
        for (int tone : tones) {
            int note = note_number(octave, tone);
            if (note < note_number(4, 7) || note > note_number(5, 5))
                continue;
            int distance = std::abs(note - int(previous ? previous : note_number(5, 0)));
            if (distance < best_distance) {
                best_distance = distance;
                best = note;
            }
        }
    return uint8_t(best);
}

ScorePattern write_section(const Section& s, int order, ScoreState& state)
{
    ScorePattern p;
    p.cells.assign(size_t(pattern_rows) * channel_count, NoteCell{});
    std::vector<Chord> chords = parse_chords(s.chords);
    int bars = int(chords.size());
    int rows = bars * rows_per_bar;

    write_drums(p, s, bars);
    write_hats(p, s, rows);

    for (int bar = 0; bar < bars; ++bar) {
        const Chord& chord = chords[bar];
        int r = bar * rows_per_bar;
        uint8_t root = bass_note(chord);
        if (s.bass == HELD) {
            put(p, r, BASS_CHANNEL, root, BASS, 52);
            put(p, r + 12, BASS_CHANNEL, uint8_t(root + 12), BASS, 36);
            put(p, r + 14, BASS_CHANNEL, root, BASS, 44);
        } else if (s.bass == DRIVING) {
            for (int step = 0; step < 16; step += 2) {
                bool octave_up = step % 8 == 6;
                put(p, r + step, BASS_CHANNEL, uint8_t(root + (octave_up ? 12 : 0)), BASS,
                    step % 8 == 0 ? 52 : 42);
            }
            if (s.fill && bar == bars - 1)
                put(p, r + 15, BASS_CHANNEL, uint8_t(root + 12), BASS, 32, EFFECT_EXTENDED, 0xD6);
        }

        uint8_t arp_param = chord.minor ? 0x37 : 0x47;
        if (s.arp == TRIADS) {
            for (int step = 0; step < 16; step += 2)
                put(p, r + step, ARP_CHANNEL, arp_note(chord), PLUCK, step % 4 == 0 ? 44 : 32,
                    EFFECT_ARPEGGIO, arp_param);
        } else if (s.arp == FIFTHS) {
            for (int step = 0; step < 16; step += 4)
                put(p, r + step, ARP_CHANNEL, arp_note(chord), PLUCK, step == 0 ? 44 : 34,
                    EFFECT_ARPEGGIO, 0x70);
        }

        uint8_t pad = pad_note(chord, state.pad_note);
        bool restart = bar == 0 && order == restart_order;
        if (s.pad == SWELL) {
            // Fades in from almost nothing over the first three bars.
            auto swell = [](int row) { return std::min(36, 8 + row * 28 / 48); };
            put(p, r, PAD_CHANNEL, pad, PAD, swell(r));
            for (int step = 4; step < 16; step += 4)
                put(p, r + step, PAD_CHANNEL, 0, 0, -1, EFFECT_SET_VOLUME,
                    uint8_t(swell(r + step)));
        } else if (pad != state.pad_note || restart) {
            put(p, r, PAD_CHANNEL, pad, PAD, 36);
        }
        state.pad_note = pad;
    }

    std::vector<MelodyEvent> melody =
        s.melody ? parse_melody(s.melody) : std::vector<MelodyEvent>{};
    bool melody_starts_at_once = !melody.empty() && melody.front().row == 0;
    if (state.lead_sounding && !melody_starts_at_once)
        put(p, 0, LEAD_CHANNEL, KEY_OFF, 0, -1);
    state.lead_sounding = false;
    for (const MelodyEvent& e : melody) {
        if (e.note == KEY_OFF) {
            put(p, e.row, LEAD_CHANNEL, KEY_OFF, 0, -1);
            state.lead_sounding = false;
            continue;
        }
        int volume = s.lead == BELL ? 36 : 44;
        if (e.delay)
            put(p, e.row, LEAD_CHANNEL, e.note, s.lead, volume, EFFECT_EXTENDED,
                uint8_t(0xD0 | e.delay));
        else
            put(p, e.row, LEAD_CHANNEL, e.note, s.lead, volume);
        state.lead_sounding = s.lead == LEAD;
    }

    if (rows < pattern_rows) {
        NoteCell& last = p.at(rows - 1, PAD_CHANNEL);
        last.effect = EFFECT_PATTERN_BREAK;
        last.effect_param = 0;
    }
    return p;
}

std::vector<ScorePattern> write_score()
{
    std::vector<ScorePattern> patterns;
    ScoreState state;
    for (int order = 0; order < section_count; ++order)
        patterns.push_back(write_section(sections[order], order, state));
    return patterns;
}

// ---------------------------------------------------------------- the file

struct Writer {
    Bytes bytes;
    void u8(int v) { bytes.push_back(uint8_t(v)); }
    void u16(int v)
    {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v)
    {
        u16(int(v & 0xFFFF));
        u16(int(v >> 16));
    }
    void text(std::string_view s, size_t width)
    {
        for (size_t i = 0; i < width; ++i)
            u8(i < s.size() ? s[i] : 0);
    }
};

void write_pattern(Writer& w, const ScorePattern& p)
{
    Writer packed;
    for (const NoteCell& c : p.cells) {
        uint8_t fields[5] = {c.note, c.instrument, c.volume_column, c.effect, c.effect_param};
        uint8_t mask = 0;
        for (int i = 0; i < 5; ++i)
            if (fields[i])
                mask |= uint8_t(1 << i);
        if (mask == 0x1F) {
            for (uint8_t f : fields)
                packed.u8(f);
            continue;
        }
        packed.u8(0x80 | mask);
        for (int i = 0; i < 5; ++i)
            if (fields[i])
                packed.u8(fields[i]);
    }
    w.u32(9);
    w.u8(0);
    w.u16(pattern_rows);
    w.u16(int(packed.bytes.size()));
    w.bytes.insert(w.bytes.end(), packed.bytes.begin(), packed.bytes.end());
}

void write_instrument(Writer& w, const SynthInstrument& instrument)
{
    const SynthSample& s = instrument.sample;
    w.u32(263);
    w.text(instrument.name, 22);
    w.u8(0);
    w.u16(1);
    w.u32(40);
    for (int i = 0; i < 96; ++i)
        w.u8(0);
    for (int i = 0; i < 12; ++i) {
        EnvelopePoint point = i < int(instrument.volume_envelope.size())
                                  ? instrument.volume_envelope[i]
                                  : EnvelopePoint{};
        w.u16(point.position);
        w.u16(point.value);
    }
    for (int i = 0; i < 12; ++i) {
        w.u16(0);
        w.u16(0);
    }
    w.u8(int(instrument.volume_envelope.size()));
    w.u8(0);
    w.u8(instrument.volume_sustain);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u8(instrument.volume_flags);
    w.u8(0);
    w.u8(instrument.vibrato_type);
    w.u8(instrument.vibrato_sweep);
    w.u8(instrument.vibrato_depth);
    w.u8(instrument.vibrato_rate);
    w.u16(instrument.fadeout);
    for (int i = 0; i < 22; ++i)
        w.u8(0);

    uint32_t bytes_per_frame = s.sixteen_bit ? 2 : 1;
    w.u32(uint32_t(s.frames.size()) * bytes_per_frame);
    w.u32(s.loop_start * bytes_per_frame);
    w.u32(s.loop_length * bytes_per_frame);
    w.u8(s.volume);
    w.u8(0);
    w.u8((s.loop_length ? 0x01 : 0x00) | (s.sixteen_bit ? 0x10 : 0x00));
    w.u8(s.panning);
    w.u8(uint8_t(s.relative_note));
    w.u8(0);
    w.text(instrument.name, 22);

    int previous = 0;
    for (int16_t frame : s.frames) {
        if (s.sixteen_bit) {
            w.u16(uint16_t(frame - previous));
            previous = frame;
        } else {
            int byte = frame / 256;
            w.u8(uint8_t(int8_t(byte - previous)));
            previous = byte;
        }
    }
}

}  // namespace

Bytes make_builtin_module()
{
    std::vector<ScorePattern> patterns = write_score();
    std::vector<SynthInstrument> instruments = make_instruments();

    Writer w;
    w.text("Extended Module: ", 17);
    w.text("kestrune", 20);
    w.u8(0x1A);
    w.text("kestrune-make-assets", 20);
    w.u16(0x0104);
    w.u32(276);
    w.u16(section_count);
    w.u16(restart_order);
    w.u16(channel_count);
    w.u16(int(patterns.size()));
    w.u16(int(instruments.size()));
    w.u16(1);  // linear frequency table
    w.u16(8);
    w.u16(100);
    for (int i = 0; i < 256; ++i)
        w.u8(i < section_count ? i : 0);
    for (const ScorePattern& p : patterns)
        write_pattern(w, p);
    for (const SynthInstrument& instrument : instruments)
        write_instrument(w, instrument);
    return w.bytes;
}

ModuleLevels measure_module_levels()
{
    std::vector<ScorePattern> patterns = write_score();
    std::vector<SynthInstrument> instruments = make_instruments();
    ModuleLevels levels{0, 0};
    for (int channel = 0; channel < channel_count; ++channel) {
        double worst_left = 0, worst_right = 0;
        int instrument = 0;
        for (ScorePattern& p : patterns)
            for (int row = 0; row < pattern_rows; ++row) {
                const NoteCell& c = p.at(row, channel);
                if (c.instrument)
                    instrument = c.instrument;
                bool starts = c.note >= 1 && c.note <= 96;
                bool sets = c.effect == EFFECT_SET_VOLUME ||
                            (c.volume_column >= 0x10 && c.volume_column <= 0x50);
                if ((!starts && !sets) || instrument == 0)
                    continue;
                const SynthSample& s = instruments[instrument - 1].sample;
                int volume = s.volume;
                if (c.volume_column >= 0x10 && c.volume_column <= 0x50)
                    volume = c.volume_column - 0x10;
                if (c.effect == EFFECT_SET_VOLUME)
                    volume = std::min<int>(c.effect_param, 64);
                int peak = 0;
                for (int16_t frame : s.frames)
                    peak = std::max(peak, std::abs(int(frame)));
                // The voice volume at full envelope and global volume, then the
                // integer side volumes, as the player derives them.
                int voice = volume * 255 / 128;
                int left = (255 - s.panning) * voice / 255;
                int right = voice * s.panning / 255;
                worst_left = std::max(worst_left, peak * left / 255.0);
                worst_right = std::max(worst_right, peak * right / 255.0);
            }
        levels.worst_left += worst_left;
        levels.worst_right += worst_right;
    }
    return levels;
}
