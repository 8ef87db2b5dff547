#pragma once
// --rules, shared by the subcommands and the player program: which rules the
// song plays by.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "library/kestrune_xm.h"

inline CLI::Option* add_rules_option(CLI::App* app, int32_t* rules)
{
    static const std::map<std::string, int32_t> names = {
        {"show", KESTRUNE_XM_RULES_SHOW},
        {"ft2", KESTRUNE_XM_RULES_FT2},
    };
    return app
        ->add_option("--rules", *rules,
                     "Playback rules: show (the player's own, the default) or ft2 (as "
                     "FastTracker 2 plays it)")
        ->transform(CLI::CheckedTransformer(names, CLI::ignore_case));
}
