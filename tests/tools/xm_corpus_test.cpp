// Every file of the shared corpus either plays, and is heard, or is refused with
// its reason: nothing loads as garbage and plays as silence.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

std::string tool_command(const std::string& arguments, const std::filesystem::path& err)
{
    return "ASAN_OPTIONS=exitcode=97:detect_leaks=1 "
           "UBSAN_OPTIONS=exitcode=98:halt_on_error=1 '" +
           std::string(KESTRUNE_XM_TOOL) + "' " + arguments + " 2>" + quoted(err);
}

// A sample this far from 0 (about -66 dBFS) counts as heard.
constexpr int audible_level = 16;

struct Outcome {
    bool refused = false;
    bool audible = false;
    std::string reason;  // the refusal's reason, after "kestrune-xm: PATH: "
    std::string err;
};

// Renders one pass to a pipe and reads it until the first audible sample, or to
// its end; a refused file writes nothing and names the reason on stderr.
Outcome render_and_listen(const std::filesystem::path& module)
{
    std::filesystem::path err = scratch_dir("xm_corpus_scratch") / "stderr.txt";
    std::FILE* pipe = popen(tool_command("render " + quoted(module) + " -o -", err).c_str(), "r");
    Outcome outcome;
    if (!pipe)
        return outcome;
    uint8_t header[44];
    size_t got = std::fread(header, 1, sizeof header, pipe);
    uint8_t buffer[1 << 16];
    while (got == sizeof header && !outcome.audible) {
        size_t count = std::fread(buffer, 1, sizeof buffer, pipe);
        if (count == 0)
            break;
        for (size_t i = 0; i + 1 < count; i += 2) {
            int sample = static_cast<int16_t>(buffer[i] | buffer[i + 1] << 8);
            if (sample >= audible_level || sample <= -audible_level) {
                outcome.audible = true;
                break;
            }
        }
    }
    pclose(pipe);
    outcome.err = read_file_text(err);
    if (got == 0) {
        outcome.refused = true;
        const std::string prefix = "kestrune-xm: " + module.string() + ": ";
        if (outcome.err.rfind(prefix, 0) == 0) {
            outcome.reason = outcome.err.substr(prefix.size());
            if (!outcome.reason.empty() && outcome.reason.back() == '\n')
                outcome.reason.pop_back();
        }
    }
    return outcome;
}

// Files the loader refuses, with the reason it gives. Both peer players refuse
// or crash on each of these as well, or make nothing of them, as noted.
const std::map<std::string, std::string> refusals = {
    {"odd/invalid.xm", "not an XM module (no \"Extended Module: \" at the start)"},
    {"odd/ice21_ambiguous.xm", "not an XM module (no \"Extended Module: \" at the start)"},
    // One peer refuses, the other loads a song of no length.
    {"odd/load_xm_zero_samples.xm", "channel count 0 (1..32 supported)"},
    {"odd/load_xm_orders_mismatch.xm",
     "song length 210 runs past the module header (header size 22)"},
    // One peer refuses, the other loads a song of no length.
    {"odd/load_xm_invalid_instsize.xm",
     "instrument 1 header size 4294967183 moves the stream before the instrument"},
    // The first sample's Ogg Vorbis stream runs into the next instrument's
    // header, which is more Ogg data: openmpt123 plays what decodes, xmp fails
    // to depack the file.
    {"odd/depack_oxm_invalid.oxm",
     "instrument 1 sample 1: its Ogg Vorbis stream is cut short or damaged"},
    // The Ogg Vorbis stream is cut inside its set-up: openmpt123 plays a short
    // burst, xmp writes nothing.
    {"odd/load_xm_vorbis_truncated.oxm",
     "instrument 1 sample 1: its Ogg Vorbis stream is cut short or damaged"},
    // One peer stops reading patterns there and plays what it has, the other refuses.
    {"odd/load_xm_invalid_pattern_length.xm",
     "pattern 0 header length 2147483648 runs past the end of the file"},
    // The Ogg Vorbis stream is broken (and the next instrument's header size 0):
    // openmpt123 plays a short burst, xmp crashes.
    {"odd/load_xm_vorbis_crash.oxm",
     "instrument 1 sample 1: its Ogg Vorbis stream is cut short or damaged"},
};

// Files that load and play but are never heard, because the peers' renders are
// silent too.
const std::map<std::string, std::string> silent = {
    {"odd/no_samples.xm", "no instrument has a sample"},
    {"odd/test.xm", "both peers render silence"},
    {"odd/play_xm_bad_instrument.xm", "both peers render silence"},
    {"odd/behaviour/libxmp/bidi_sync.xm",
     "two ping-pong loops in opposite phase cancel; openmpt123 peaks at 4 of 32768"},
    {"odd/behaviour/openmpt/NoteOffFade.xm",
     "the only note starts at volume 0; xmp renders silence too"},
};

TEST(XmCorpus, EveryFilePlaysAudiblyOrIsRefusedWithItsReason)
{
    std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        GTEST_SKIP() << "no shared XM corpus in this checkout";
    int refused = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md")
            continue;
        const std::string name = std::filesystem::relative(entry.path(), dir).generic_string();
        SCOPED_TRACE(name);
        Outcome outcome = render_and_listen(entry.path());
        auto refusal = refusals.find(name);
        if (refusal != refusals.end()) {
            EXPECT_TRUE(outcome.refused) << "expected refusal: " << refusal->second;
            EXPECT_EQ(outcome.reason, refusal->second) << outcome.err;
            refused += outcome.refused;
            continue;
        }
        ASSERT_FALSE(outcome.refused) << outcome.err;
        EXPECT_EQ(outcome.audible, silent.count(name) == 0)
            << (outcome.audible ? "heard, yet listed as silent" : "loads but renders silence");
    }
    EXPECT_EQ(refused, static_cast<int>(refusals.size()));
}

// How long one pass lasts by `info`, in seconds; -1 when the tool says nothing.
double info_duration(const std::filesystem::path& module)
{
    std::filesystem::path out = scratch_dir("xm_corpus_scratch") / "info.txt";
    std::filesystem::path err = scratch_dir("xm_corpus_scratch") / "info_err.txt";
    std::system((tool_command("info " + quoted(module), err) + " >" + quoted(out)).c_str());
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        int minutes = 0;
        double seconds = 0;
        if (std::sscanf(line.c_str(), "duration: %d:%lf", &minutes, &seconds) == 2)
            return minutes * 60 + seconds;
    }
    return -1;
}

// Files other trackers wrote (an older layout, a long pattern header, ADPCM
// samples, an instrument of 23 samples) last as long as openmpt123 --info says.
TEST(XmCorpus, OtherTrackersFilesLastAsLongAsAPeerSays)
{
    std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        GTEST_SKIP() << "no shared XM corpus in this checkout";
    const std::pair<const char*, double> peers[] = {
        {"odd/dontyou.xm", 112.991},
        {"odd/pathead.xm", 1.920},
        {"odd/MRHPx-HBTN_LUCiFER.xm", 230.531},
        {"odd/grass_near_the_house.xm", 186.240},
        {"odd/vagyakozas.xm", 146.466},
    };
    for (auto [name, seconds] : peers) {
        SCOPED_TRACE(name);
        EXPECT_NEAR(info_duration(dir / name), seconds, 1.0);
    }
}

// A note mapped to the 20th sample of an instrument sounds; slots past 16 are
// as real as the first ones.
TEST(XmCorpus, TheTwentiethSampleOfAnInstrumentIsHeard)
{
    XmInstrumentSpec instrument;
    for (int j = 0; j < 20; ++j) {
        XmSampleSpec sample;
        sample.sixteen_bit = true;
        for (int k = 0; k < 64; ++k)
            sample.frames.push_back(static_cast<int16_t>(j == 19 ? k * 1024 - 32768 : 0));
        sample.type_loop_bits = 1;
        sample.loop_length = 64;
        instrument.samples.push_back(sample);
    }
    for (uint8_t& slot : instrument.sample_map)
        slot = 19;
    XmModuleSpec spec;
    spec.instruments = {instrument};
    spec.patterns[0].cells.assign(64, NoteCell{});
    spec.patterns[0].cells[0] = cell(49, 1);
    std::filesystem::path module = scratch_dir("xm_corpus_scratch") / "twenty_samples.xm";
    std::vector<uint8_t> bytes = write_xm(spec);
    std::ofstream(module, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Outcome outcome = render_and_listen(module);
    EXPECT_FALSE(outcome.refused) << outcome.err;
    EXPECT_TRUE(outcome.audible);
}

}  // namespace
