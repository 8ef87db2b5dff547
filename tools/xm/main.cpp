#include <CLI/CLI.hpp>

#include "tools/xm/xm_tool.h"

int main(int argc, char** argv)
{
    CLI::App app{"kestrune-xm: inspect, render and play XM modules"};
    app.require_subcommand(1);
    app.footer("Run kestrune-xm SUBCOMMAND --help for each subcommand's options and examples.");

    std::string info_path;
    bool info_json = false;
    CLI::App* info = app.add_subcommand(
        "info", "Print what the loader makes of FILE, its names and how long one pass lasts");
    info->add_option("FILE", info_path, "XM module")->required();
    info->add_flag("--json", info_json, "Print the same as one JSON object, for scripts");
    info->footer(
        "Names are stored as bytes without an encoding; they are read as Latin-1 and\n"
        "printed as UTF-8 (control characters become '?' in the text form).\n"
        "The duration is one pass: until the song ends or starts to repeat.\n\n"
        "Examples:\n"
        "  kestrune-xm info song.xm\n"
        "  kestrune-xm info --json song.xm | jq .duration_seconds");

    RenderRequest request;
    CLI::App* render = app.add_subcommand("render", "Render FILE to a 16-bit stereo 44,100 Hz WAV");
    render->add_option("FILE", request.path, "XM module")->required();
    CLI::Option* output = render->add_option(
        "-o,--output", request.output_path,
        "WAV file to write; - writes to standard output (not a terminal)");
    CLI::Option* stems = render->add_option(
        "--stems", request.stems_dir,
        "Folder to write one 32-bit float WAV per channel into instead (their sum is the mix)");
    output->excludes(stems);
    render->add_option("--start", request.start,
                       "Where to begin: seconds (90.5) or minutes and seconds (1:30.5)");
    render->add_option("--mute", request.mute, "Channels to silence, from 1: 1,3,5-8");
    CLI::Option* seconds =
        render->add_option("--seconds", request.seconds,
                           "Length to render instead of the song's own (above 0, at most 24347)");
    render->add_option("--loops", request.loops, "Passes through the song (default 1)")
        ->check(CLI::Range(1, 1000))
        ->excludes(seconds);
    render->footer(
        "Without --seconds the song plays once through, to where it ends or starts\n"
        "to repeat, and stops there without a fade.\n\n"
        "Examples:\n"
        "  kestrune-xm render song.xm -o song.wav\n"
        "  kestrune-xm render song.xm -o song.wav --loops 2\n"
        "  kestrune-xm render song.xm -o - --seconds 30 | ffmpeg -i - song.ogg\n"
        "  kestrune-xm render song.xm -o chorus.wav --start 1:12 --seconds 20 --mute 4\n"
        "  kestrune-xm render song.xm --stems stems/");

    std::string play_path;
    CLI::App* play = app.add_subcommand(
        "play", "Play FILE on the audio device (space pauses, arrows seek, 1-9 mute, q quits)");
    play->add_option("FILE", play_path, "XM module")->required();
    play->footer(
        "Keys while playing: space pauses and resumes, the left and right arrows go\n"
        "10 s back and forward, up and down to the previous and next order, 1 to 9\n"
        "and 0 mute and unmute channels 1 to 10, q or Ctrl-C quits.\n\n"
        "Example:\n"
        "  kestrune-xm play song.xm");

    CLI11_PARSE(app, argc, argv);

    if (info->parsed())
        return run_info(info_path, info_json);
    if (render->parsed()) {
        request.seconds_given = seconds->count() > 0;
        if (stems->count() > 0)
            return run_stems(request);
        if (output->count() == 0)
            return report_failure("render", "give -o FILE or --stems DIR");
        return run_render(request);
    }
    return launch_player(play_path);
}
