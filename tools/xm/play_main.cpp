// kestrune-xm-play: the program behind `kestrune-xm play`, which runs it in its
// own place with the same arguments.
#include <CLI/CLI.hpp>

#include "tools/xm/xm_tool.h"

int main(int argc, char** argv)
{
    CLI::App app{"kestrune-xm-play: play an XM module on the audio device "
                 "(what kestrune-xm play runs)"};
    std::string path;
    app.add_option("FILE", path, "XM module")->required();
    CLI11_PARSE(app, argc, argv);
    return run_play(path);
}
