#pragma once
// Output files of the tools are written beside their final name and renamed into
// place only when complete, so a failed run never leaves a file that looks
// finished (and never spoils an earlier one under that name).
#include <cstdio>
#include <string>
#include <vector>

struct OutputFile {
    std::string final_path;
    std::string temp_path;
    std::FILE* file = nullptr;
};

// A hidden name beside final_path ending in XXXXXX, for mkstemp or mkdtemp,
// terminated and ready to be written over.
std::vector<char> temporary_name_beside(const std::string& final_path);
// Opens a temporary file in the final file's directory. False with errno set.
bool open_output_file(OutputFile* out, const std::string& final_path);
// Flushes, closes and renames into place. False with errno set; the temporary
// file is removed then.
bool commit_output_file(OutputFile* out);
// Closes and removes the temporary file; harmless when nothing is open.
void discard_output_file(OutputFile* out);
