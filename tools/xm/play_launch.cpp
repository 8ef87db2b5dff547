#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "tools/xm/xm_tool.h"

namespace {

// The folder this program was started from; empty when it cannot be told.
std::string own_folder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    const std::string self(path, static_cast<size_t>(length));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

}  // namespace

int launch_player(const std::string& path, int32_t rules)
{
    const std::string folder = own_folder();
    if (folder.empty())
        return report_failure("play", "cannot find the folder kestrune-xm lies in");
    const std::string player = folder + "/" + player_program;
    // "--" keeps a file whose name starts with a dash a file name.
    const char* rules_name = rules == KESTRUNE_XM_RULES_FT2 ? "ft2" : "show";
    char* const arguments[] = {const_cast<char*>(player_program), const_cast<char*>("--rules"),
                               const_cast<char*>(rules_name), const_cast<char*>("--"),
                               const_cast<char*>(path.c_str()), nullptr};
    execv(player.c_str(), arguments);
    return report_failure(player, std::string("cannot start the player: ") + std::strerror(errno));
}
