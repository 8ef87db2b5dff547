#pragma once
// The names an XM file carries (song, tracker, instruments, samples) are raw
// bytes with no encoding stated; the tool reads them as Latin-1 and prints them
// as UTF-8.
#include <cstddef>
#include <string>

// A name ends at its first NUL byte; trailing spaces are padding.
std::string clean_name(const char* bytes, size_t size);
// Latin-1 to UTF-8. With printable_only, control characters (C0, DEL and C1)
// become '?', so a name can never move the cursor or end a line.
std::string latin1_to_utf8(const std::string& bytes, bool printable_only);
// A JSON string literal, quotes included, for Latin-1 bytes.
std::string json_string(const std::string& latin1);
