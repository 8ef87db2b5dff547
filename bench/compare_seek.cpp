// Seek cost and memory per handle, side by side with libxmp and libopenmpt:
//
//   compare_seek MODULE...
//
// For each module and player: the heap a loaded, started handle holds
// (mallinfo2 before and after, mapped blocks included), the CPU time of rendering from the start to
// points in the last fifth of one pass, and of seeking a fresh handle there
// (cold) and an already used one (warm), averaged over 5 points. Built only
// where Debian's libxmp-dev and libopenmpt-dev are installed.
#include <libopenmpt/libopenmpt.h>
#include <malloc.h>
#include <xmp.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kestrune_xm.h"

namespace {

constexpr int rate = 44100;

double cpu_now()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

size_t heap_in_use()
{
    // Large blocks are mapped apart from the heap; both count.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// One player behind the same few calls.
struct Player {
    std::function<void()> open;
    std::function<void()> close;
    std::function<void(double)> seek;
    std::function<void(size_t)> render;  // frames
};

Player kestrune(const std::vector<uint8_t>& bytes)
{
    auto xm = std::make_shared<KestruneXm*>(nullptr);
    auto pcm = std::make_shared<std::vector<int16_t>>(2 * 4096);
    return Player{
        [=] { *xm = kestrune_xm_load(bytes.data(), bytes.size(), rate, nullptr, 0); },
        [=] { kestrune_xm_free(*xm); },
        [=](double s) { kestrune_xm_seek_frame(*xm, static_cast<int64_t>(s * rate)); },
        [=](size_t frames) {
            for (size_t done = 0; done < frames;)
                done += kestrune_xm_render_int16(*xm, pcm->data(), std::min<size_t>(4096, frames - done));
        }};
}

Player xmp(const std::vector<uint8_t>& bytes)
{
    auto context = std::make_shared<xmp_context>(nullptr);
    auto pcm = std::make_shared<std::vector<int16_t>>(2 * 4096);
    return Player{
        [=] {
            *context = xmp_create_context();
            xmp_load_module_from_memory(*context, bytes.data(), static_cast<long>(bytes.size()));
            xmp_start_player(*context, rate, 0);
            xmp_set_player(*context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        },
        [=] {
            xmp_end_player(*context);
            xmp_release_module(*context);
            xmp_free_context(*context);
        },
        [=](double s) { xmp_seek_time(*context, static_cast<int>(s * 1000)); },
        [=](size_t frames) {
            for (size_t done = 0; done < frames;) {
                const size_t n = std::min<size_t>(4096, frames - done);
                xmp_play_buffer(*context, pcm->data(), static_cast<int>(4 * n), 0);
                done += n;
            }
        }};
}

Player openmpt(const std::vector<uint8_t>& bytes)
{
    auto module = std::make_shared<openmpt_module*>(nullptr);
    auto pcm = std::make_shared<std::vector<int16_t>>(2 * 4096);
    return Player{
        [=] {
            *module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr);
            openmpt_module_set_render_param(*module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
        },
        [=] { openmpt_module_destroy(*module); },
        [=](double s) { openmpt_module_set_position_seconds(*module, s); },
        [=](size_t frames) {
            for (size_t done = 0; done < frames;)
                done += openmpt_module_read_interleaved_stereo(
                    *module, rate, std::min<size_t>(4096, frames - done), pcm->data());
        }};
}

void measure(const char* name, Player player, const std::vector<double>& points)
{
    const size_t before = heap_in_use();
    player.open();
    const size_t memory = heap_in_use() - before;
    player.close();

    double render = 0, cold = 0, warm = 0;
    for (double point : points) {
        player.open();
        double t = cpu_now();
        player.render(static_cast<size_t>(point * rate));
        render += cpu_now() - t;
        player.close();

        player.open();
        t = cpu_now();
        player.seek(point);
        cold += cpu_now() - t;
        player.render(1024);
        t = cpu_now();
        player.seek(point * 0.97);
        warm += cpu_now() - t;
        player.close();
    }
    const double n = static_cast<double>(points.size());
    std::printf("  %-10s heap %7.1f KiB  render-to %8.2f ms  seek cold %8.3f ms (1/%.0f)  "
                "warm %7.3f ms (1/%.0f)\n",
                name, static_cast<double>(memory) / 1024.0, render / n * 1e3, cold / n * 1e3,
                render / cold, warm / n * 1e3, render / warm);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
        KestruneXm* probe = kestrune_xm_load(bytes.data(), bytes.size(), rate, nullptr, 0);
        if (!probe) {
            std::fprintf(stderr, "%s: does not load\n", argv[i]);
            continue;
        }
        const double pass = static_cast<double>(kestrune_xm_pass_frames(probe)) / rate;
        kestrune_xm_free(probe);
        std::printf("%s (one pass %.1f s; seeks into %.1f..%.1f s)\n", argv[i], pass, pass * 0.8,
                    pass * 0.99);
        std::mt19937 random(5);
        std::uniform_real_distribution<double> late(pass * 0.8, pass * 0.99);
        std::vector<double> points;
        for (int k = 0; k < 5; ++k)
            points.push_back(late(random));
        measure("kestrune", kestrune(bytes), points);
        measure("libxmp", xmp(bytes), points);
        measure("libopenmpt", openmpt(bytes), points);
    }
    return 0;
}
