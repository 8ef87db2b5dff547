#include <CLI/CLI.hpp>

#include "tools/xm/xm_tool.h"

int main(int argc, char** argv)
{
    CLI::App app{"kestrune-xm: inspect, render and play XM modules"};
    app.require_subcommand(1);

    std::string info_path;
    CLI::App* info = app.add_subcommand("info", "Print what the loader makes of FILE");
    info->add_option("FILE", info_path, "XM module")->required();

    std::string render_path, output_path;
    double seconds = 60.0;
    CLI::App* render = app.add_subcommand("render", "Render FILE to a 16-bit stereo 44,100 Hz WAV");
    render->add_option("FILE", render_path, "XM module")->required();
    render->add_option("-o,--output", output_path, "WAV file to write")->required();
    render->add_option("--seconds", seconds, "Length to render (above 0, at most 24347)")
        ->capture_default_str();

    std::string play_path;
    CLI::App* play =
        app.add_subcommand("play", "Play FILE on the audio device (q or Ctrl-C quits)");
    play->add_option("FILE", play_path, "XM module")->required();

    CLI11_PARSE(app, argc, argv);

    if (info->parsed())
        return run_info(info_path);
    if (render->parsed())
        return run_render(render_path, output_path, seconds);
    return run_play(play_path);
}
