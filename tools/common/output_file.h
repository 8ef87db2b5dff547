#pragma once
// Where the tools write, and how, so that no run ever damages what it writes over.
//
// A regular file is written as a temporary beside it and put in place only when
// complete, so a failed or interrupted run never leaves a file that looks
// finished and never spoils an earlier one under that name. What replaces a file
// keeps its mode (and owner, where this process may set it). A symbolic link is
// followed: its target is what gets written and the link stays. A file with
// other hard links is written over in place once the temporary is complete, so
// every name still shows the same file.
//
// Anything else (a device, a FIFO, standard output) is written through as it is:
// a name for one of this process's descriptors (/dev/stdout, /dev/fd/N) through
// that descriptor, whoever may open what it leads to;
// it cannot be put in place, and renaming over it would replace a device with a
// regular file. A terminal is refused: the output is binary.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

enum class OutputKind {
    descriptor,     // "-" (standard output), /dev/stdout, /dev/fd/N: written through it
    through_path,   // a device, a FIFO: opened and written as it is
    new_file,       // nothing there yet
    replaced_file,  // a regular file with one name: temporary, then rename
    linked_file,    // a regular file with other names: temporary, then copied over it
};

struct OutputTarget {
    std::string name;     // as given, or "standard output", for messages
    std::string path;     // what is written: a link's target, or the path as given
    int descriptor = -1;  // with OutputKind::descriptor
    OutputKind kind = OutputKind::new_file;
    struct stat existing {};  // with replaced_file and linked_file
};

// True for the kinds that are put in place only when complete (and can be
// rewound, as a WAV header patched at the end needs).
bool writes_a_file(const OutputTarget& target);

// Decides where `given` is written ("-": standard output). False with a reason
// for what can never be written: a directory, a link chain without end, a path
// that cannot be looked at.
bool resolve_output(const std::string& given, OutputTarget* target, std::string* reason);
// True when the output would be the very file at input_path (same device and
// inode), which writing would destroy.
bool output_is_input(const OutputTarget& target, const std::string& input_path);

struct OutputFile {
    OutputTarget target;
    std::string temp_path;  // empty when written through
    std::FILE* file = nullptr;
};

// A hidden name beside final_path ending in XXXXXX, for mkstemp or mkdtemp,
// terminated and ready to be written over.
std::vector<char> temporary_name_beside(const std::string& final_path);
// Resolves final_path and opens what is to be written. False with a reason
// (a terminal is refused here).
bool open_output_file(OutputFile* out, const std::string& final_path, std::string* reason);
bool open_output_file(OutputFile* out, const OutputTarget& target, std::string* reason);
// Flushes and puts the file in place. False with a reason; the temporary file is
// removed then, and whatever was at the target before is as it was.
bool commit_output_file(OutputFile* out, std::string* reason);
// Closes and removes the temporary file; harmless when nothing is open. What is
// written through cannot be taken back.
void discard_output_file(OutputFile* out);

// For output another program makes (an encoder that needs a seekable file): a
// folder for its temporaries, beside the final file when that is a file, else
// the system's folder for temporaries.
std::string choose_temporaries_folder(const OutputTarget& target);
// Appends the whole file at path to out. False with a reason.
bool copy_file_into(OutputFile* out, const std::string& path, std::string* reason);
