#pragma once
// The subcommands of kestrune-xm. Each returns the process exit status and
// reports its own errors on stderr, one line naming the file and the reason.
// Modules are loaded, measured and played through the library's C interface.
#include <cstdint>
#include <string>

#include "library/kestrune_xm.h"

// What the tools render and play at: the show's rate.
constexpr int32_t tool_mix_rate = 44100;
// A pass that has not ended after this much song time counts as endless.
constexpr int64_t endless_after_hours = 6;

struct RenderRequest {
    std::string path;
    std::string output_path;  // "-": standard output
    bool seconds_given = false;
    double seconds = 0;  // with seconds_given: this length instead of the song's
    int32_t loops = 1;   // passes through the song when no seconds are given
    std::string start;        // --start: where to begin, seconds or M:SS.sss; empty: the start
    std::string mute;         // --mute: channels from 1, "1,3,5-8"; empty: none
    std::string stems_dir;    // --stems: one float WAV per channel there instead of -o
};

int run_info(const std::string& path, bool json);
int run_render(const RenderRequest& request);
// --start and --mute on a handle set to render total frames from the song's
// start: seeks and mutes, and returns the frames left to render, or 0 after
// reporting why the options cannot be met.
uint64_t apply_render_controls(const RenderRequest& request, KestruneXm* xm, uint64_t total);
// --stems: each channel not muted rendered alone, as 32-bit float WAVs whose
// sum is the mix.
int run_stems(const RenderRequest& request);
int run_play(const std::string& path);

// The program that plays, kept apart so info and render load no audio backend.
constexpr const char* player_program = "kestrune-xm-play";
// Runs player_program from the folder this program lies in, in this process's
// place and with path to play; returns only after reporting why it could not.
int launch_player(const std::string& path);

// Reads and loads path at tool_mix_rate. Null after printing
// "kestrune-xm: PATH: REASON" on stderr.
KestruneXm* load_module_or_report(const std::string& path);
// Prints "kestrune-xm: WHAT: REASON" on stderr and returns 1.
int report_failure(const std::string& what, const std::string& reason);

// "3:05.250" for a duration in frames at tool_mix_rate; hours are shown when
// there are any.
void format_duration(int64_t frames, char* text, int size);
