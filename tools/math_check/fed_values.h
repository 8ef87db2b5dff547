#pragma once

// Every argument the show and the player give sine, cosine and 2^x, in the
// order they first meet them. Mirrors the float arithmetic of the text page,
// the border, the logo shake, the auto-vibrato and both frequency tables.
#include <cstdint>

enum class MathFunction { sine, cosine, power_of_two };

// visit(set name, function, argument) for every value; frames bounds the
// ever-growing border and shake angles (75 frames a second).
template <class Visit>
void visit_fed_values(long frames, Visit&& visit)
{
    auto sin_cos = [&](const char* set, float angle) {
        visit(set, MathFunction::sine, double(angle));
        visit(set, MathFunction::cosine, double(angle));
    };

    // All text pages follow the same course of angles.
    const double page_step = double(0.015f);
    float page_angle = 4.7f;
    sin_cos("page", page_angle);
    while (page_angle > 0.0f) {
        page_angle = static_cast<float>(double(page_angle) - page_step);
        sin_cos("page", page_angle);
    }
    page_angle = 0.0f;
    sin_cos("page", page_angle);
    while (page_angle > -3.0f) {
        page_angle = static_cast<float>(double(page_angle) - page_step);
        sin_cos("page", page_angle);
    }

    float border_angle = 0.0f;
    float shake_phase = 0.0f;
    bool shaking = true;
    int shake_frames = 50;
    for (long frame = 0; frame < frames; ++frame) {
        sin_cos("border", border_angle);
        border_angle = static_cast<float>(double(border_angle) + double(0.01f));
        if (shaking) {
            visit("shake", MathFunction::sine, double(shake_phase));
            visit("shake", MathFunction::cosine, double(shake_phase) + 4.0);
            shake_phase = static_cast<float>(double(shake_phase) + 0.8);
        }
        if (--shake_frames == 0) {
            shaking = !shaking;
            shake_frames = shaking ? 50 : 500;
        }
    }

    for (int32_t a = 0; a < 256; ++a)
        visit("vibrato", MathFunction::sine, a * static_cast<double>(0.024543688f));
    // Amiga note indices reach 255 + 15 + 1; a few more cost nothing.
    for (int32_t k = 0; k < 1024; ++k)
        visit("amiga", MathFunction::power_of_two, static_cast<double>(0.0833333358f) * (132 - k));
    // Linear exponents beyond these give 0 or infinity on every target.
    for (int64_t e = -830000; e <= 790000; ++e)
        visit("linear", MathFunction::power_of_two,
              static_cast<double>(e) * static_cast<double>(0.0013020834f));
}
