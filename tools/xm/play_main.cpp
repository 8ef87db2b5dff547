// kestrune-xm-play: the program behind `kestrune-xm play`, which runs it in its
// own place with the same arguments.
#include <CLI/CLI.hpp>

#include "tools/xm/rules_option.h"
#include "tools/xm/xm_tool.h"

int main(int argc, char** argv)
{
    CLI::App app{"kestrune-xm-play: play an XM module on the audio device "
                 "(what kestrune-xm play runs)"};
    std::string path;
    app.add_option("FILE", path, "XM module")->required();
    int32_t rules = KESTRUNE_XM_RULES_SHOW;
    add_rules_option(&app, &rules);
    CLI11_PARSE(app, argc, argv);
    return run_play(path, rules);
}
