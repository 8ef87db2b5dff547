#include <cstdio>

#include "module/xm_loader.h"
#include "tools/xm/file_callbacks_stdio.h"
#include "tools/xm/xm_tool.h"

int report_failure(const std::string& what, const std::string& reason)
{
    std::fprintf(stderr, "kestrune-xm: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

Song* load_song_or_report(const std::string& path)
{
    if (!register_stdio_callbacks()) {
        report_failure(path, "file callbacks cannot be registered");
        return nullptr;
    }
    Song* song = song_create(path.c_str(), nullptr);
    if (!song)
        report_failure(path, stdio_open_error()[0] ? stdio_open_error() : last_load_error());
    return song;
}

bool measure_song_file(const std::string& path, int32_t passes, int64_t limit_samples,
                       SongLength* length)
{
    Song* song = load_song_or_report(path);
    if (!song)
        return false;
    const bool measured = measure_song_length(song, passes, limit_samples, length);
    song_free(song);
    if (!measured)
        report_failure(path, "cannot prepare playback (out of memory)");
    return measured;
}
