#pragma once
// The subcommands of kestrune-xm. Each returns the process exit status and
// reports its own errors on stderr, one line naming the file and the reason.
#include <cstdint>
#include <string>

#include "module/module.h"
#include "tools/xm/song_length.h"

struct RenderRequest {
    std::string path;
    std::string output_path;  // "-": standard output
    bool seconds_given = false;
    double seconds = 0;  // with seconds_given: this length instead of the song's
    int32_t loops = 1;   // passes through the song when no seconds are given
};

int run_info(const std::string& path, bool json);
int run_render(const RenderRequest& request);
int run_play(const std::string& path);

// The program that plays, kept apart so info and render load no audio backend.
constexpr const char* player_program = "kestrune-xm-play";
// Runs player_program from the folder this program lies in, in this process's
// place and with path to play; returns only after reporting why it could not.
int launch_player(const std::string& path);

// Registers the stdio callbacks and loads path. Null after printing
// "kestrune-xm: PATH: REASON" on stderr.
Song* load_song_or_report(const std::string& path);
// Prints "kestrune-xm: WHAT: REASON" on stderr and returns 1.
int report_failure(const std::string& what, const std::string& reason);
// Loads a fresh copy of path and measures `passes` passes through it (the walk
// changes the Song it plays, so it never runs on the one to be heard). False
// after reporting, as load_song_or_report.
bool measure_song_file(const std::string& path, int32_t passes, int64_t limit_samples,
                       SongLength* length);
