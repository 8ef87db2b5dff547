#ifndef KESTRUNE_XM_H
#define KESTRUNE_XM_H
/*
 * An XM module player: load a module from bytes, render it as interleaved
 * stereo, ask what it holds and where it is playing.
 *
 * One handle is one playing song. Handles share nothing that changes, so any
 * number may play at once, in one thread or each in a thread of its own; one
 * handle must not be used by two threads at the same time. Rendering allocates
 * nothing and takes no lock, so it may run in an audio callback, once the song
 * has been walked: the first call that needs where a pass ends (the first
 * render, kestrune_xm_pass_frames, kestrune_xm_set_passes or
 * kestrune_xm_go_to_order) walks the song once without mixing, which takes a
 * little time and memory (bounded, whatever the file). Call
 * kestrune_xm_pass_frames after loading to have that done outside the callback.
 *
 * The same module at the same rate always gives the same samples, on every
 * machine. Names are the module's own bytes (no encoding is stated; usually
 * ASCII or Latin-1), NUL-terminated, owned by the handle and valid until it is
 * freed. Instruments, samples, patterns and orders count from 0.
 */
#include <stddef.h>
#include <stdint.h>

#define KESTRUNE_XM_VERSION_MAJOR 1
#define KESTRUNE_XM_VERSION_MINOR 1
#define KESTRUNE_XM_VERSION_PATCH 0
#define KESTRUNE_XM_VERSION_STRING "1.1.0"
/* major * 10000 + minor * 100 + patch, for comparisons in the preprocessor */
#define KESTRUNE_XM_VERSION 10100

#define KESTRUNE_XM_LOWEST_RATE 8000
#define KESTRUNE_XM_HIGHEST_RATE 192000
/* Room enough for any reason kestrune_xm_load gives. */
#define KESTRUNE_XM_REASON_SIZE 256

#if defined(__GNUC__) && !defined(_WIN32)
#define KESTRUNE_XM_API __attribute__((visibility("default")))
#else
#define KESTRUNE_XM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KestruneXm KestruneXm;

typedef struct KestruneXmModuleInfo {
    int32_t channel_count;    /* 1..32 */
    int32_t order_count;      /* entries of orders in use, 1..256 */
    int32_t restart_position; /* the order play goes on at after the last */
    int32_t flags;            /* bit 0: linear frequency table, else Amiga */
    int32_t default_speed;    /* ticks per row at the start */
    int32_t default_bpm;
    int32_t pattern_count;    /* one more than the highest pattern the orders name */
    int32_t pattern_slots;    /* patterns the module has, stored or named */
    int32_t instrument_count;
    uint8_t orders[256];      /* pattern of each order */
} KestruneXmModuleInfo;

typedef struct KestruneXmSampleInfo {
    const char* name;
    uint32_t length;          /* frames */
    uint32_t loop_start;      /* frames; 0 without a loop */
    uint32_t loop_length;     /* frames; the length without a loop */
    int32_t loop_mode;        /* 1 none, 2 forward, 4 ping-pong */
    int32_t volume;           /* 0..64 */
    int32_t finetune;         /* -128..127 */
    int32_t panning;          /* 0..255, 128 the centre */
    int32_t relative_note;    /* semitones */
} KestruneXmSampleInfo;

typedef struct KestruneXmPosition {
    int32_t order;            /* of the last frame rendered (order 0 before any) */
    int32_t pattern;
    int32_t row;
    int64_t frame;            /* song time in frames from the start of the song */
} KestruneXmPosition;

/* Since 1.1: one channel's sound as of the last frame handed out. */
typedef struct KestruneXmChannelState {
    int32_t active;           /* 1 while a note sounds on the channel */
    int32_t note;             /* 0..95 (C-0 is 0) of the last note, -1 none */
    int32_t instrument;       /* of the last note, -1 none */
    int32_t sample;           /* within the instrument, -1 none */
    float volume;             /* 0..1 with envelopes, fadeout and global volume */
    float panning;            /* 0 left, 0.5 centre, 1 right, envelope applied */
    float frequency;          /* Hz the sample plays at, 0 when idle */
    float peak;               /* highest output level of its louder side over the
                                 last block mixed, on the float output's scale */
} KestruneXmChannelState;

/* Since 1.1: one cell of a pattern, as stored. */
typedef struct KestruneXmCell {
    uint8_t note;             /* 0 none, 1..96 C-0..B-7, 97 key off */
    uint8_t instrument;       /* 0 none, 1..128 */
    uint8_t volume;           /* the volume column byte */
    uint8_t effect;           /* 0..35: 0..9, then A = 10 up to Z = 35 */
    uint8_t parameter;
} KestruneXmCell;

/* Since 1.1: what the sync events tell. */
enum {
    KESTRUNE_XM_EVENT_ROW = 1,       /* a row starts: order, row */
    KESTRUNE_XM_EVENT_ORDER = 2,     /* an order other than the last row's starts */
    KESTRUNE_XM_EVENT_NOTE = 3,      /* a note starts: channel, instrument, note */
    KESTRUNE_XM_EVENT_PASS_END = 4,  /* a pass through the song ends here */
    KESTRUNE_XM_EVENT_LOOP = 5       /* the song goes back to an earlier row */
};

typedef struct KestruneXmEvent {
    int64_t frame;            /* song time of the event's first frame (its tick's) */
    int32_t type;             /* KESTRUNE_XM_EVENT_* */
    int32_t order;
    int32_t row;
    int32_t channel;          /* NOTE: 0..channel_count - 1, else -1 */
    int32_t instrument;       /* NOTE: from 0 */
    int32_t note;             /* NOTE: 0..95 */
} KestruneXmEvent;

/* "1.1.0": the version of the library actually linked. */
KESTRUNE_XM_API const char* kestrune_xm_version(void);

/*
 * Loads an XM module from size bytes at data for output at mix_rate frames a
 * second (KESTRUNE_XM_LOWEST_RATE..KESTRUNE_XM_HIGHEST_RATE). The bytes are
 * copied; the caller may free them once this returns. Returns a new handle,
 * positioned at the start and set to stop after one pass, or NULL when the
 * module is refused;
 * then, when reason is not NULL, the reason ("channel count 0 (1..32
 * supported)") is written there, NUL-terminated and cut to reason_size bytes.
 */
KESTRUNE_XM_API KestruneXm* kestrune_xm_load(const void* data, size_t size, int32_t mix_rate,
                                             char* reason, size_t reason_size);
/* Releases the handle and everything it owns. NULL does nothing. */
KESTRUNE_XM_API void kestrune_xm_free(KestruneXm* xm);

/*
 * Renders up to frame_count frames of interleaved stereo (left first) into out
 * and returns the frames written: fewer than asked only once the song has
 * reached its end (see kestrune_xm_set_passes), then 0. 16-bit samples are
 * rounded and clipped; float samples are the same mix scaled by 1/32768,
 * unclipped. Both kinds may be mixed freely on one handle.
 */
KESTRUNE_XM_API size_t kestrune_xm_render_int16(KestruneXm* xm, int16_t* out, size_t frame_count);
KESTRUNE_XM_API size_t kestrune_xm_render_float(KestruneXm* xm, float* out, size_t frame_count);

/*
 * Where rendering ends: after passes passes through the song (a pass ends where
 * the song would come back to a row it has already played), or never for 0.
 * The first pass starts at the song's start; later passes go on from where the
 * song comes back. Returns the song time in frames at which rendering stops, or
 * -1 when it never stops (passes 0, or a song whose end cannot be found within
 * six hours or the walk's bounds: it then plays on, or memory ran out). Walking
 * the passes costs time and memory: call it before rendering, not from an audio
 * callback.
 */
KESTRUNE_XM_API int64_t kestrune_xm_set_passes(KestruneXm* xm, int32_t passes);
/*
 * The rules the song plays by. KESTRUNE_XM_RULES_SHOW, the default, is the
 * player's own; KESTRUNE_XM_RULES_FT2 plays the song as FastTracker 2 does (its
 * pan law, note delay, F00 stopping the song and the other points where its
 * playback differs). Choose before the first frame is rendered: the length of a
 * pass follows the rules, so the pass is walked again (as many passes as
 * kestrune_xm_set_passes last asked for). Returns 1, or 0 and changes nothing
 * for an unknown value, a NULL handle or once rendering, a go-to, a seek or a
 * tempo factor has begun. Sound effects keep the player's own rules.
 */
#define KESTRUNE_XM_RULES_SHOW 0
#define KESTRUNE_XM_RULES_FT2 1
KESTRUNE_XM_API int kestrune_xm_set_rules(KestruneXm* xm, int32_t rules);
/* The rules the handle plays by; KESTRUNE_XM_RULES_SHOW for NULL. */
KESTRUNE_XM_API int32_t kestrune_xm_rules(const KestruneXm* xm);

/* Frames one pass lasts, or -1 when no end was found within six hours or the
 * walk's bounds, or memory ran out for the walk. */
KESTRUNE_XM_API int64_t kestrune_xm_pass_frames(const KestruneXm* xm);
KESTRUNE_XM_API int32_t kestrune_xm_mix_rate(const KestruneXm* xm);

/*
 * Moves playback to the start of an order, with the speed, tempo and global
 * volume the song has when it first reaches it (its first row played and its
 * song time, too); notes that sound stop. False for an order outside the song.
 * Frames already rendered are not taken back.
 */
KESTRUNE_XM_API int kestrune_xm_go_to_order(KestruneXm* xm, int32_t order);
KESTRUNE_XM_API void kestrune_xm_get_position(const KestruneXm* xm, KestruneXmPosition* position);

KESTRUNE_XM_API const char* kestrune_xm_song_name(const KestruneXm* xm);
KESTRUNE_XM_API const char* kestrune_xm_tracker_name(const KestruneXm* xm);
KESTRUNE_XM_API void kestrune_xm_get_module_info(const KestruneXm* xm, KestruneXmModuleInfo* info);
/* Rows of a pattern; -1 outside 0..pattern_slots - 1. */
KESTRUNE_XM_API int32_t kestrune_xm_pattern_rows(const KestruneXm* xm, int32_t pattern);
/* NULL outside 0..instrument_count - 1. */
KESTRUNE_XM_API const char* kestrune_xm_instrument_name(const KestruneXm* xm, int32_t instrument);
/* Samples of an instrument; -1 for an instrument outside the module. */
KESTRUNE_XM_API int32_t kestrune_xm_sample_count(const KestruneXm* xm, int32_t instrument);
/* False, and info zeroed, for a sample outside the instrument. */
KESTRUNE_XM_API int kestrune_xm_get_sample_info(const KestruneXm* xm, int32_t instrument,
                                                int32_t sample, KestruneXmSampleInfo* info);

/*
 * Since 1.1: seeking, live control, channel state, patterns, sync events and
 * sound effects. All take the handle as the calls above do: one thread at a
 * time per handle; failures return 0 (or -1, or NULL) and change nothing.
 *
 * What each costs, and where it may be called:
 *   seek_frame, seek_order_row   allocation-free and lock-free, so an audio
 *       callback may call them. They restore a state the handle saved on the
 *       way (one every 2 s of song time or more; at most 32) and move on from
 *       it without mixing, which costs a tenth to a fifth of rendering the
 *       same stretch: typically under a millisecond once the handle has been
 *       there. A first seek far into a song not yet played moves on from the
 *       last saved state and keeps states on the way; in a song that repeats
 *       itself exactly, as most loop back to the same state after one or two
 *       passes, a seek past the first repeat moves on only to there.
 *   set_channel_volume, set_instrument_mute
 *       allocation-free and lock-free; they re-mix the block being handed out
 *       (about 20 ms of sound) so the change is heard from the next frame.
 *   set_master_gain   at once, on every frame handed out after it.
 *   set_tempo_factor   allocation-free and lock-free, but walks the song's
 *       ticks once to time the pass again (as long as the walk at load):
 *       call it from the thread that renders, not in every callback.
 *   get_channel_state   allocation-free and lock-free. The first call makes
 *       the handle keep each block's starting state from then on (a copy of
 *       about 10 KB per 20 ms block); the first call after each render plays
 *       the block's handed-out frames again without sound (microseconds).
 *   get_pattern_cell, read_events, events_dropped, play_sound, stop_sound,
 *   sound_playing, and every getter
 *       cheap, allocation-free and lock-free: any time, from an audio callback.
 * Rendering with every control at its default gives the 1.0 samples.
 */

/*
 * Moves playback to song time frame (from 0): rendering then gives exactly the
 * frames a render from the start gives from there on, notes, effects and
 * envelopes included. False for a frame past where rendering stops (see
 * kestrune_xm_set_passes) or before 0. Queued events are dropped; sound
 * effects play on.
 */
KESTRUNE_XM_API int kestrune_xm_seek_frame(KestruneXm* xm, int64_t frame);
/*
 * As kestrune_xm_seek_frame to where the song first reaches the row of the
 * order. False for an order outside the song, a row outside its pattern, or a
 * row the first pass never plays.
 */
KESTRUNE_XM_API int kestrune_xm_seek_order_row(KestruneXm* xm, int32_t order, int32_t row);

/* A channel's volume, 0..1 (0 mutes; the channel's effects still run). */
KESTRUNE_XM_API int kestrune_xm_set_channel_volume(KestruneXm* xm, int32_t channel, float volume);
/* The channel's volume, or -1 for a channel outside the song. */
KESTRUNE_XM_API float kestrune_xm_channel_volume(const KestruneXm* xm, int32_t channel);
/* Scales the whole output, 0..4, from the next frame handed out; 16-bit
 * output clips as ever. */
KESTRUNE_XM_API int kestrune_xm_set_master_gain(KestruneXm* xm, float gain);
/* Silences every note of an instrument, wherever it plays (muted 1), or not (0). */
KESTRUNE_XM_API int kestrune_xm_set_instrument_mute(KestruneXm* xm, int32_t instrument, int muted);
/*
 * Plays the song faster (factor 2: ticks half as long) or slower (0.5), pitch
 * unchanged, from the next tick. Pass length, order times and where rendering
 * stops follow the factor. 0.5..2; 1 is the song as written.
 */
KESTRUNE_XM_API int kestrune_xm_set_tempo_factor(KestruneXm* xm, double factor);
KESTRUNE_XM_API double kestrune_xm_tempo_factor(const KestruneXm* xm);

/* False, and state zeroed, for a channel outside the song. */
KESTRUNE_XM_API int kestrune_xm_get_channel_state(const KestruneXm* xm, int32_t channel,
                                                  KestruneXmChannelState* state);
/* False, and cell zeroed, outside the pattern's rows or the song's channels. */
KESTRUNE_XM_API int kestrune_xm_get_pattern_cell(const KestruneXm* xm, int32_t pattern,
                                                 int32_t row, int32_t channel,
                                                 KestruneXmCell* cell);

/*
 * Takes up to capacity of the oldest queued events, oldest first, and returns
 * how many. Rendering queues them as it mixes, up to 20 ms before the frame
 * they name is handed out. The queue holds 256; when it is full the oldest is
 * dropped and counted.
 */
KESTRUNE_XM_API size_t kestrune_xm_read_events(KestruneXm* xm, KestruneXmEvent* events,
                                               size_t capacity);
/* Events dropped since load because the queue was full. */
KESTRUNE_XM_API uint64_t kestrune_xm_events_dropped(const KestruneXm* xm);

/*
 * Plays note (0..95, C-0 is 0; 48 is C-4) of instrument on one of 8 voices of
 * the handle's own, over the song, from its next tick: volume 0..1 (or below 0
 * for the sample's), panning 0..1 (or below 0 for the sample's); envelopes,
 * fadeout and vibrato as in the song. When all 8 sound, the oldest gives way.
 * Returns an id (above 0), or 0 when refused.
 */
KESTRUNE_XM_API int32_t kestrune_xm_play_sound(KestruneXm* xm, int32_t instrument, int32_t note,
                                               float volume, float panning);
/* Releases the sound (key off: its envelope and fadeout end it), or cuts it at
 * once when release is 0. False for an id that is not playing. */
KESTRUNE_XM_API int kestrune_xm_stop_sound(KestruneXm* xm, int32_t sound, int release);
/* 1 while the sound plays; it ends by itself when its sample or fadeout do. */
KESTRUNE_XM_API int kestrune_xm_sound_playing(const KestruneXm* xm, int32_t sound);

/*
 * What loading cut or clamped because the file lacked it or held it out of
 * range, one sentence each ("file ends 1,234 bytes early: samples 3 to 7 of
 * instrument 5 are cut", "pattern 12 ends early: 80 of its 200 bytes are
 * there"). A whole, well-formed file gives none. At most 32 are listed; the
 * last then says how many more there were. Instruments and samples in the
 * texts count from 1, patterns from 0, as trackers show them.
 */
KESTRUNE_XM_API int32_t kestrune_xm_warning_count(const KestruneXm* xm);
/* NULL outside 0..kestrune_xm_warning_count - 1. */
KESTRUNE_XM_API const char* kestrune_xm_warning(const KestruneXm* xm, int32_t index);

#ifdef __cplusplus
}
#endif

#endif
