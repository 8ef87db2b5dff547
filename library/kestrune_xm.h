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
#define KESTRUNE_XM_VERSION_MINOR 0
#define KESTRUNE_XM_VERSION_PATCH 0
#define KESTRUNE_XM_VERSION_STRING "1.0.0"
/* major * 10000 + minor * 100 + patch, for comparisons in the preprocessor */
#define KESTRUNE_XM_VERSION 10000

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

/* "1.0.0": the version of the library actually linked. */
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
