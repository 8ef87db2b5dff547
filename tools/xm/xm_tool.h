#pragma once
// The subcommands of kestrune-xm. Each returns the process exit status and
// reports its own errors on stderr.
#include <string>

int run_info(const std::string& path);
int run_render(const std::string& path, const std::string& output_path, double seconds);
int run_play(const std::string& path);
