// Prints the bits of every sine, cosine and power of two the show and the
// player compute, so that builds for different targets can be compared line
// by line: any difference between two outputs is a difference in sound or
// picture between those targets.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "math/exact_math.h"
#include "tools/math_check/fed_values.h"

namespace {

uint64_t bits_of(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double compute(MathFunction function, double x, bool exact)
{
    switch (function) {
    case MathFunction::sine:
        return exact ? exact_sin(x) : std::sin(x);
    case MathFunction::cosine:
        return exact ? exact_cos(x) : std::cos(x);
    default:
        return exact ? exact_pow2(x) : std::pow(2.0, x);
    }
}

const char* function_name(MathFunction function)
{
    switch (function) {
    case MathFunction::sine:
        return "sin";
    case MathFunction::cosine:
        return "cos";
    default:
        return "pow";
    }
}

void print_usage(FILE* out)
{
    std::fputs("usage: kestrune-math-check [--exact] [--frames N]\n"
               "Prints one line per value: set_function, argument bits, result bits, for\n"
               "every sine, cosine and power of two the show and the player compute.\n"
               "  --exact     use the project's own functions instead of the C library's\n"
               "  --frames N  frames of border and shake angles (default 270000, an hour)\n",
               out);
}

}  // namespace

int main(int argc, char** argv)
{
    bool exact = false;
    long frames = 270000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print_usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--exact") == 0) {
            exact = true;
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            char* end = nullptr;
            frames = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || frames < 0) {
                std::fprintf(stderr, "kestrune-math-check: bad frame count '%s'\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "kestrune-math-check: unknown argument '%s'\n", argv[i]);
            print_usage(stderr);
            return 2;
        }
    }
    visit_fed_values(frames, [&](const char* set, MathFunction function, double x) {
        std::printf("%s_%s %016llx %016llx\n", set, function_name(function),
                    static_cast<unsigned long long>(bits_of(x)),
                    static_cast<unsigned long long>(bits_of(compute(function, x, exact))));
    });
    return std::fflush(stdout) == 0 ? 0 : 1;
}
