#pragma once
// The names an XM file carries (song, tracker, instruments, samples), which the
// loader skips. They are raw bytes in the file, with no encoding stated; the tool
// reads them as Latin-1 and prints them as UTF-8.
#include <string>
#include <vector>

#include "module/module.h"

struct ModuleNames {
    std::string song;  // raw bytes, as cut by clean_name
    std::string tracker;
    std::vector<std::string> instruments;           // one per instrument of the Song
    std::vector<std::vector<std::string>> samples;  // per instrument, one per sample
};

// Reads the names from the file the Song was loaded from, walking it the way the
// loader does; a name the walk cannot reach (a short or damaged file) is empty.
ModuleNames read_module_names(const std::string& path, const Song& song);

// A name ends at its first NUL byte; trailing spaces are padding.
std::string clean_name(const char* bytes, size_t size);
// Latin-1 to UTF-8. With printable_only, control characters (C0, DEL and C1)
// become '?', so a name can never move the cursor or end a line.
std::string latin1_to_utf8(const std::string& bytes, bool printable_only);
// A JSON string literal, quotes included, for Latin-1 bytes.
std::string json_string(const std::string& latin1);
