// The built-in module: a slow synth piece in A minor, 6 channels at speed 8 and
// 100 BPM (a row is 200 ms, a bar 16 rows). Every pattern is written from the
// score below and every sample is synthesised (music_instruments.cpp), so the
// same bytes come out on every run.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "module/module.h"
#include "tools/assets/asset_makers.h"
#include "tools/assets/music_instruments.h"
#include "tools/common/xm_writer.h"

namespace {

constexpr int channel_count = 6;
constexpr int rows_per_bar = 16;
// Four bars. Every pattern is allocated at this length, so a section may name at most four chords;
// a fifth would write past the end of the cells.
constexpr int pattern_rows = 64;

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
// With 8 ticks to a row, ">4" puts a note half a row (100 ms) late. The closing "=" falls on row
// 60 and silences the lead before the next section.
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

// The number of chords sets the length of the section: four fill the pattern, two make it 32 rows.
// A section with a melody needs a non-zero lead, and its melody needs one token for each of those
// rows.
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
// The order list and the pattern list both get this length. The 25 sections come to 24 x 64 + 32 =
// 1568 rows, or about 314 seconds before the first loop.
constexpr int section_count = int(std::size(sections));
// Looping to order 1 leaves out the swelling intro. write_section uses the same value to strike
// the pad afresh where the loop comes in.
constexpr int restart_order = 1;

// The values are column indices into a pattern row, so there must be exactly channel_count of
// them.
enum Channel { DRUM_CHANNEL, HAT_CHANNEL, BASS_CHANNEL, ARP_CHANNEL, PAD_CHANNEL, LEAD_CHANNEL };

constexpr uint8_t KEY_OFF = 97;
// Effect 0 with parameter 0 is an empty effect column, so only a non-zero parameter makes an
// arpeggio.
constexpr uint8_t EFFECT_ARPEGGIO = 0x0;
constexpr uint8_t EFFECT_SET_VOLUME = 0xC;
constexpr uint8_t EFFECT_PATTERN_BREAK = 0xD;
// The high digit of the parameter picks the sub-command. The score uses D, note delay, with the
// number of ticks in the low digit: 0xD4 starts the note 4 ticks into its row.
constexpr uint8_t EFFECT_EXTENDED = 0xE;

// The offset keeps "set volume 0" (0x10) apart from an empty volume column (0). Volume 56 becomes
// 0x48, and the top value 64 becomes 0x50.
uint8_t volume_column(int volume) { return uint8_t(0x10 + volume); }  // 0..64

struct Chord {
    int root;  // pitch class, C = 0
    bool minor;
};

// Reads capital letters A to G, each with an optional "m", separated by spaces. Nothing else is
// checked: another character would index outside the table. "Dm Am F E" gives the roots 2, 9, 5
// and 4, the first two minor.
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
    // Written as a single digit, and it must stay below the module's speed of 8, or the row ends
    // before the note starts.
    int delay;     // ticks
};

// Turns tokens into events with absolute rows. Bar lines are skipped without being checked, so a
// missing token pulls everything after it one row early. "a4 . . . c5" gives note 58 on row 0 and
// note 61 on row 4.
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
        // The last token has no separator after it.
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
            // A sharp moves the octave digit one place along: "g#4" has pitch class 8 and becomes
            // note 57.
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
        // Holds and key-offs take up a row just as notes do.
        ++row;
    }
    return events;
}

struct ScorePattern {
    std::vector<NoteCell> cells;  // pattern_rows x channel_count
    // Cells lie row by row with the channels side by side, the layout in which make_builtin_module
    // hands them on. The indices are not checked.
    NoteCell& at(int row, int channel) { return cells[size_t(row) * channel_count + channel]; }
};

// Carried from each section to the next, so the sections have to be written in playing order.
struct ScoreState {
    uint8_t pad_note = 0;      // the pad note still sounding
    bool lead_sounding = false;
};

void put(ScorePattern& p, int row, int channel, uint8_t note, uint8_t instrument, int volume,
         uint8_t effect = 0, uint8_t param = 0)
{
    // The whole cell is replaced, so a later put on the same row and channel wipes out the earlier
    // one. A negative volume leaves the volume column empty.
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
                // The last hit comes 4 ticks late, halfway between row 15 and the next downbeat.
                put(p, r + 15, DRUM_CHANNEL, 49, SNARE, 48, EFFECT_EXTENDED, 0xD4);
            }
            continue;
        }
        put(p, r, DRUM_CHANNEL, 49, KICK, 56);
        put(p, r + 4, DRUM_CHANNEL, 49, SNARE, 56);
        put(p, r + 8, DRUM_CHANNEL, 49, KICK, 56);
        // The fill replaces the rest of the bar. Without the continue, the regular kick on row 10
        // and snare on row 12 would overwrite hits of the roll.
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
        // These are the second and fourth bars. Six ticks of delay put the kick 50 ms before the
        // next bar begins.
        if (bar % 2 == 1)  // a late ghost kick pushes into the next bar
            put(p, r + 15, DRUM_CHANNEL, 49, KICK, 32, EFFECT_EXTENDED, 0xD6);
    }
}

void write_hats(ScorePattern& p, const Section& s, int rows)
{
    // The third row of each beat, the offbeat, is the loudest in every hat pattern. With NO_HATS
    // the loop writes nothing.
    for (int row = 0; row < rows; ++row) {
        int beat_row = row % 4;
        if (s.hats == EIGHTHS) {
            if (beat_row % 2 == 0)
                put(p, row, HAT_CHANNEL, 49, HIHAT, beat_row == 2 ? 36 : 24);
        } else if (s.hats == SIXTEENTHS) {
            put(p, row, HAT_CHANNEL, 49, HIHAT, beat_row == 2 ? 36 : beat_row == 0 ? 26 : 16);
        } else if (s.hats == SHUFFLE) {
            // Delaying the fourth row of the beat by half a row makes the shuffle; the other three
            // rows are the same as in SIXTEENTHS.
            if (beat_row == 3)
                put(p, row, HAT_CHANNEL, 49, HIHAT, 22, EFFECT_EXTENDED, 0xD4);
            else
                put(p, row, HAT_CHANNEL, 49, HIHAT, beat_row == 2 ? 36 : beat_row == 0 ? 26 : 16);
        }
    }
}

// Switching octave at F keeps the roots within one octave, F-1 (18) to E-2 (29), so A at 22 lies
// below C at 25. The octave jumps in write_section add 12 to this.
uint8_t bass_note(const Chord& chord) { return note_number(chord.root >= 5 ? 1 : 2, chord.root); }
// The same folding for the arpeggio, here between E-4 (53) and D#-5 (64).
uint8_t arp_note(const Chord& chord) { return note_number(chord.root >= 4 ? 4 : 5, chord.root); }

// The pad plays one chord tone per bar: the one nearest the note before, so
// the line moves by small steps, kept between G-4 and F-5.
uint8_t pad_note(const Chord& chord, uint8_t previous)
{
    int third = chord.minor ? 3 : 4;
    // Folding with % 12 drops the inversion; the search below picks the octave. A minor gives 9, 0
    // and 4.
    int tones[3] = {chord.root, (chord.root + third) % 12, (chord.root + 7) % 12};
    // The allowed range of notes 56 to 66 holds every pitch class but F#, so a triad always has a
    // tone in it and best never stays -1.
    int best = -1, best_distance = 1000;
    for (int octave = 4; octave <= 5; ++octave)
        for (int tone : tones) {
            int note = note_number(octave, tone);
            if (note < note_number(4, 7) || note > note_number(5, 5))
                continue;
            // Before the first pad note the distance is measured from C-5 (61). Am F C G then
            // gives 61, 61, 61 and 60: C is common to the first three chords, and B is one step
            // below it.
            int distance = std::abs(note - int(previous ? previous : note_number(5, 0)));
            if (distance < best_distance) {
                best_distance = distance;
                best = note;
            }
        }
    return uint8_t(best);
}

// Fills one pattern channel by channel, then adds the pattern break for a short section. The state
// must be what the previous order left, since both the pad line and the lead's key-off depend on
// it.
ScorePattern write_section(const Section& s, int order, ScoreState& state)
{
    ScorePattern p;
    // A two-bar section keeps its 32 unused rows empty; the break at the end of this function
    // stops them from being played.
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
            // Notes fall on every second row. Rows 6 and 14 jump up an octave, and rows 0 and 8
            // are accented.
            for (int step = 0; step < 16; step += 2) {
                bool octave_up = step % 8 == 6;
                put(p, r + step, BASS_CHANNEL, uint8_t(root + (octave_up ? 12 : 0)), BASS,
                    step % 8 == 0 ? 52 : 42);
            }
            // Row 15 is odd and so free of the regular notes; this one sounds 50 ms before the
            // next bar.
            if (s.fill && bar == bars - 1)
                put(p, r + 15, BASS_CHANNEL, uint8_t(root + 12), BASS, 32, EFFECT_EXTENDED, 0xD6);
        }

        // The two digits are semitones above the played note, taken in turn with it tick by tick:
        // 3 and 7 spell a minor triad, 4 and 7 a major one.
        uint8_t arp_param = chord.minor ? 0x37 : 0x47;
        if (s.arp == TRIADS) {
            for (int step = 0; step < 16; step += 2)
                put(p, r + step, ARP_CHANNEL, arp_note(chord), PLUCK, step % 4 == 0 ? 44 : 32,
                    EFFECT_ARPEGGIO, arp_param);
        } else if (s.arp == FIFTHS) {
            // 0x70 alternates the root and its fifth and leaves out the third, so major and minor
            // chords use the same parameter.
            for (int step = 0; step < 16; step += 4)
                put(p, r + step, ARP_CHANNEL, arp_note(chord), PLUCK, step == 0 ? 44 : 34,
                    EFFECT_ARPEGGIO, 0x70);
        }

        uint8_t pad = pad_note(chord, state.pad_note);
        // The state only follows the way in from order 0. The loop arrives from the last order,
        // where another pad note may be sounding, so the note is struck here in any case.
        bool restart = bar == 0 && order == restart_order;
        // The pad is struck again in each bar, and between strikes the volume is raised every four
        // rows without a new note. Row 0 has volume 8, row 24 has 22, and row 48 reaches the full
        // 36.
        if (s.pad == SWELL) {
            // Fades in from almost nothing over the first three bars.
            auto swell = [](int row) { return std::min(36, 8 + row * 28 / 48); };
            put(p, r, PAD_CHANNEL, pad, PAD, swell(r));
            for (int step = 4; step < 16; step += 4)
                put(p, r + step, PAD_CHANNEL, 0, 0, -1, EFFECT_SET_VOLUME,
                    uint8_t(swell(r + step)));
        } else if (pad != state.pad_note || restart) {
            // When the chord keeps the same tone nothing is written, and the earlier note rings on
            // through the bar.
            put(p, r, PAD_CHANNEL, pad, PAD, 36);
        }
        state.pad_note = pad;
    }

    std::vector<MelodyEvent> melody =
        s.melody ? parse_melody(s.melody) : std::vector<MelodyEvent>{};
    bool melody_starts_at_once = !melody.empty() && melody.front().row == 0;
    // A melody may end without "=". If the next section does not play a note on its first row, the
    // lead would hang on into it, so it is released here. A melody that starts on row 0 replaces
    // the old note by itself.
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
        // The delay takes up the effect column, so the volume has to travel in the volume column.
        // A delay of 4 becomes 0xD4.
        if (e.delay)
            put(p, e.row, LEAD_CHANNEL, e.note, s.lead, volume, EFFECT_EXTENDED,
                uint8_t(0xD0 | e.delay));
        else
            put(p, e.row, LEAD_CHANNEL, e.note, s.lead, volume);
        // BELL notes do not count as sounding, so no key-off is written for them at the start of
        // the next section.
        state.lead_sounding = s.lead == LEAD;
    }

    // The break goes on the last used row, 31 for two bars. Pad notes and swell steps fall on
    // multiples of four, so this cell is free, and only its effect fields are changed. Parameter 0
    // enters the next order at its first row.
    if (rows < pattern_rows) {
        NoteCell& last = p.at(rows - 1, PAD_CHANNEL);
        last.effect = EFFECT_PATTERN_BREAK;
        last.effect_param = 0;
    }
    return p;
}

// Gives one pattern per order, even where sections repeat, because the pad line depends on what
// came before. It starts from a fresh state, so both callers get the same score.
std::vector<ScorePattern> write_score()
{
    std::vector<ScorePattern> patterns;
    ScoreState state;
    for (int order = 0; order < section_count; ++order)
        patterns.push_back(write_section(sections[order], order, state));
    return patterns;
}

// ---------------------------------------------------------------- the file

XmInstrumentSpec instrument_spec(const SynthInstrument& instrument)
{
    const SynthSample& s = instrument.sample;
    XmInstrumentSpec spec;
    spec.name = instrument.name;
    spec.volume_envelope = instrument.volume_envelope;
    spec.volume_sustain = instrument.volume_sustain;
    spec.volume_flags = instrument.volume_flags;
    spec.vibrato_type = instrument.vibrato_type;
    spec.vibrato_sweep = instrument.vibrato_sweep;
    spec.vibrato_depth = instrument.vibrato_depth;
    spec.vibrato_rate = instrument.vibrato_rate;
    spec.fadeout = instrument.fadeout;
    XmSampleSpec sample;
    sample.name = instrument.name;
    sample.frames = s.frames;
    sample.sixteen_bit = s.sixteen_bit;
    sample.loop_start = s.loop_start;
    sample.loop_length = s.loop_length;
    // A loop length of zero marks a one-shot sample.
    sample.type_loop_bits = s.loop_length ? 1 : 0;  // forward
    sample.volume = s.volume;
    sample.panning = s.panning;
    sample.relative_note = s.relative_note;
    spec.samples.push_back(sample);
    return spec;
}

}  // namespace

Bytes make_builtin_module()
{
    XmModuleSpec module;
    module.name = "kestrune";
    module.tracker_name = "kestrune-make-assets";
    module.song_length = section_count;
    module.restart_position = restart_order;
    module.channel_count = channel_count;
    module.flags = 1;  // linear frequency table
    module.default_speed = 8;
    module.default_bpm = 100;
    // Order i plays pattern i, so orders and patterns must be added in the same sequence. An order
    // is one byte, which limits the song to 256 sections.
    module.orders.clear();
    for (int i = 0; i < section_count; ++i)
        module.orders.push_back(uint8_t(i));
    module.patterns.clear();
    for (const ScorePattern& p : write_score()) {
        XmPatternSpec pattern;
        pattern.row_count = pattern_rows;
        pattern.cells = p.cells;
        pattern.full_cells_unpacked = true;
        pattern.store_empty_as_zero_size = false;
        module.patterns.push_back(pattern);
    }
    // Instrument numbers in the score count from 1 in the order make_instruments returns them, so
    // that order must agree with KICK, SNARE and the other constants.
    for (const SynthInstrument& instrument : make_instruments())
        module.instruments.push_back(instrument_spec(instrument));
    return write_xm(module);
}

// Goes through the same score and instruments as make_builtin_module, but computes levels instead
// of mixing. The result is an upper bound: it adds up the loudest moments of the channels as if
// they coincided.
ModuleLevels measure_module_levels()
{
    std::vector<ScorePattern> patterns = write_score();
    std::vector<SynthInstrument> instruments = make_instruments();
    ModuleLevels levels{0, 0};
    for (int channel = 0; channel < channel_count; ++channel) {
        double worst_left = 0, worst_right = 0;
        // Kept across rows and patterns, since a cell that only sets the volume acts on the
        // instrument named earlier in its channel.
        int instrument = 0;
        for (ScorePattern& p : patterns)
            for (int row = 0; row < pattern_rows; ++row) {
                const NoteCell& c = p.at(row, channel);
                if (c.instrument)
                    instrument = c.instrument;
                // This leaves out key-off, 97, which starts no sound.
                bool starts = c.note >= 1 && c.note <= 96;
                bool sets = c.effect == EFFECT_SET_VOLUME ||
                            (c.volume_column >= 0x10 && c.volume_column <= 0x50);
                if ((!starts && !sets) || instrument == 0)
                    continue;
                const SynthSample& s = instruments[instrument - 1].sample;
                // The sample's own volume applies unless the volume column sets one, and the
                // volume effect overrides both, capped at 64.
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
                // Both divisions round down as integers. Volume 64 gives voice 127, and panning
                // 128 then gives 63 on each side, so a sample peaking at 32767 adds about 8095 to
                // either output.
                int left = (255 - s.panning) * voice / 255;
                int right = voice * s.panning / 255;
                // The two sides are tracked separately, so their maxima may come from different
                // notes.
                worst_left = std::max(worst_left, peak * left / 255.0);
                worst_right = std::max(worst_right, peak * right / 255.0);
            }
        levels.worst_left += worst_left;
        levels.worst_right += worst_right;
    }
    return levels;
}
