#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/sha256.h"
#include "support/test_paths.h"

// Renders pinned byte for byte: any change to the loader, the sequencer, the
// mixer, the 16-bit conversion or the WAV writing that alters a single output
// byte of these 60 s renders shows up here. The hashes were taken from renders
// made before the mixer gained its fast paths; change them only on purpose.

namespace {

struct PinnedRender {
    const char* module;  // under the shared corpus folder
    const char* sha256;  // of the whole WAV file; null: the loader refuses the module
};

void PrintTo(const PinnedRender& pinned, std::ostream* out) { *out << pinned.module; }

const PinnedRender corpus_renders[] = {
    {"BEYONDRE.xm",
     "5128635a8130c365c3ed2326ae63e2c5dd8be589db2d6f9ea7c3e147e3d4ec9e"},
    {"INTROC14.xm",
     "66696163984d0cfa9666fb4aa82dca85b50d3a6064974b2c1e006bad56e05eef"},
    {"among_the_stars.xm",
     "a9113cbe35d566c56ab6fe44210f06cc7c22943f71ca00b32ced9bba4a6c31e3"},
    {"axel_f.xm",
     "1a6859dc039cff59db88c6042c7f128ea6e78dad59a42bdbe02097decb77beaf"},
    {"dag_4.xm",
     "e2da73bc4cdc662838915b67c5da307fd24b8c628367eab1877379b6dadacbaf"},
    {"lovetrp.xm",
     "4f648157ee547dcab1e4f40ce8e97a8a95039848399e26af2c56b6c9786b96a1"},
    {"ma2e_and_aceman_-_evolution.xm",
     "92cec929ce4f67ffcf6827690646410fd59cc391268d526d7974fdb92decc0a1"},
    {"milky.xm",
     "82e2b700369606554fe7cfeb9e5ff82c321d909345bb16114873bbfa2c57e33b"},
    {"mini1111.xm",
     "be47999c163f74b991f03d134ba1b3f7740ca04d8956da9e00db8576e74396f1"},
    {"odd/JUHO_-_Ihana_paiva.xm",
     "dfce4a382a121ac6464be3da7db1637da9eec5d4ba95fcb83fe4dd17ec291779"},
    {"odd/MRHPx-HBTN_LUCiFER.xm",
     "152fa3571266d68e9451d6c23f21b2b58ba748b3ed8f7ff8344edc163134f1cc"},
    {"odd/ZALZA_-_Tekilla_groove.xm",
     "77687f1358aeab1d1bba11db967090dc2cfd6d9c0545327ee8f6fcbfe14a8bfc"},
    {"odd/beep.oxm",
     "bf10180b93c9de455a916bbb9751502e90236374612663106448a9e97261a78f"},
    {"odd/behaviour/libxmp/bidi_sync.xm",
     "b223e7f3b714f555eec503c9943563fbb9e9ce693747f4ad24927c67dac8a66d"},
    {"odd/behaviour/libxmp/finefx_ft2.xm",
     "1f823e73a36db4cf7bc5437af7a79c0ad9844ad881287c4aa3483e2bc8673023"},
    {"odd/behaviour/libxmp/ft2_delay_defaults.xm",
     "7f18e27dce4f683050eb1dedda8b34fc16d7e4d1d3b45e9b5444a397c72d881d"},
    {"odd/behaviour/libxmp/ft2_delay_envelope_off.xm",
     "834a68ab2e6a29f01996b9b504fbc2ac49c809de8efc59cb8af90acc941f5a55"},
    {"odd/behaviour/libxmp/ft2_delay_envelope_on.xm",
     "cb14725833d101281519595f95efeb302b2b13691c6527b4a3b95706071b17a5"},
    {"odd/behaviour/libxmp/ft2_delay_envelope_sustain.xm",
     "790e0acc1a6497647f9a55927ff72cd9c5079879edf612e34890d54371c6abef"},
    {"odd/behaviour/libxmp/ft2_delay_note_memory.xm",
     "65374b1e5bdff3a1257d58182ba8e182ec8e311ad056255bcb318f6f960dff1c"},
    {"odd/behaviour/libxmp/ft2_delay_volume_column.xm",
     "317b5367e1bc846f16f0c04c81b82f3307e71c44baec826017f924c773f13f3a"},
    {"odd/behaviour/libxmp/ft2_double_toneporta.xm",
     "872c9cdd85f33e5a825cdee27decec172103f34e52510a9cd1d1435d70a7e7a4"},
    {"odd/behaviour/libxmp/ft2_envelope_invalid_ins.xm",
     "9bcf80dcac9d3625aada482c7e8d47ebcab2229c6a315d7f8e3118e66a7ba619"},
    {"odd/behaviour/libxmp/ft2_envelope_reset.xm",
     "017c724956149426cd02c5a50e6b361027dc8eac54b6635168e99405bbf481ab"},
    {"odd/behaviour/libxmp/ft2_instrument_fade_update.xm",
     "0ddea5cbeb87473daef63b8fa382bf81b5d8cb2704302a5148aa3aa9bc25507d"},
    {"odd/behaviour/libxmp/ft2_instrument_memory_default.xm",
     "ade243f16d8d483fdb23102fa16b185c27fa388ebfd1513a7e781130dae214c4"},
    {"odd/behaviour/libxmp/ft2_invalid_ins_defaults.xm",
     "53180117e35cdb7f43f991687a658f2133ffe85565c28ec4eeb70b96492ab320"},
    {"odd/behaviour/libxmp/ft2_invalid_porta_target.xm",
     "8dae3973d904ea83aa897949679ad9e8fe0ec379987b1e5d16e6cb461bb09c52"},
    {"odd/behaviour/libxmp/ft2_k00_defaults.xm",
     "4ffbf7574eb6ef11e2c2175689d187f4084ecea9c7bd313933bd67b7c12116bf"},
    {"odd/behaviour/libxmp/ft2_k00_is_note_off.xm",
     "e7cbdbc577d2cd1cdf538c133318441bebb48310218b40631af31bd61fd1d908"},
    {"odd/behaviour/libxmp/ft2_kxx.xm",
     "a22a2c8652e4156152eb834a0979fc5b60abfd6d4c17fa6fa765f963c93439b0"},
    {"odd/behaviour/libxmp/ft2_no_note_ins_envelope.xm",
     "4dde5d198d104c76299541461355a543877653e1fb2eb9413b7e910464b6b13f"},
    {"odd/behaviour/libxmp/ft2_note_invalid_subins.xm",
     "49758bb896e36f9e9790fffb8f697a66995a9a34ef76ac9563be2554dcfa2b8b"},
    {"odd/behaviour/libxmp/ft2_note_no_fadeout_reset.xm",
     "d34648342d7afb5fe7aaba62565e38215798592fef7431f4703fd145059428c3"},
    {"odd/behaviour/libxmp/ft2_note_off_after_invalid_ins.xm",
     "4b19f9286dfab0130e37fb40d0fb2f742a15c31a1463460bc1e95470c3f40ce7"},
    {"odd/behaviour/libxmp/ft2_note_off_fade.xm",
     "b408b501b173740966e8c4b309415fd815597c7b0ef838c21a54f01d32b88e23"},
    {"odd/behaviour/libxmp/ft2_note_off_sustain.xm",
     "743998d0153f5540e080d6126bd1d9f2fa7a7f8cfec8fe39d927cebc000e9233"},
    {"odd/behaviour/libxmp/ft2_note_range.xm",
     "e32daa52d6b7837a69bbfa5a5e5aa078e607de179c9cb627c49290b264e777a0"},
    {"odd/behaviour/libxmp/ft2_note_range_instrument_fade.xm",
     "689f3928f35b0fc1b08b55cdd745438f7f15ab5728283759a5ed9ef93a61dc49"},
    {"odd/behaviour/libxmp/ft2_offset_memory.xm",
     "221541e7e6c4fa705dc6d01fdbe184f88ff139883c7ebc55fd43d4482ef68b9c"},
    {"odd/behaviour/libxmp/ft2_tremor_delay.xm",
     "14d90f876739e64d6df917af20fa69644b4cfebe8ffe4a7aa5941997a479b4ef"},
    {"odd/behaviour/libxmp/ft2_tremor_reset.xm",
     "217ab19dfa540c3fc0b46824da4c19e9a06d5aa29090b0675c631087878ad3b3"},
    {"odd/behaviour/libxmp/ft2_volume_fadeout.xm",
     "e5405b4e5881c258e136243fee83f9b1ded9a5d9437afaea75fb7f3eb41280c4"},
    {"odd/behaviour/libxmp/lxx_after_loop.xm",
     "368ab531ebff7148e22c47d016f3ec6573d0b90d0565a9fa08ccdb075cc564d0"},
    {"odd/behaviour/libxmp/mpt_xm_double_toneporta.xm",
     "9789dcf0d7284df24cd266df10bb7b539ead0c926d43a95e367e0c1336a9249f"},
    {"odd/behaviour/libxmp/mt2_xm_double_toneporta.xm",
     "c25c0f0a0f63f25829f96010f568b0f2dd3a8e711fa3fdcfd2bce73a671c5f11"},
    {"odd/behaviour/libxmp/pattern_jump_ft2_break.xm",
     "04e206cc2471eded66fae57a23a7ec0726be87d61d070578ad5d59e3ae2d2b62"},
    {"odd/behaviour/libxmp/pattern_jump_mpt_break.xm",
     "36c0909a629df7307a3ff8c9b6b2713755274475648196cca7f63686c038c4f5"},
    {"odd/behaviour/libxmp/pattern_jump_skale_break.xm",
     "ccddf826ff7e61b8048eae6e94a6c4ab41ca76857770c65e3287348c684163b2"},
    {"odd/behaviour/libxmp/pattern_loop_mpt.xm",
     "938e1a59c0120db7fd7db3738f0b08fe3394fbae8dbc92f24c90f2205a8f3c8a"},
    {"odd/behaviour/libxmp/pattern_loop_mpt_breakjump.xm",
     "134800dd6e30397af4d500c7ad81b763c06f625794a335c2dc9bae351a45de2c"},
    {"odd/behaviour/libxmp/read_event_ft2.xm",
     "bf9afc767b2dab4d7c93067685b85e3266d521a10ca0b7156ed339615e3d5db7"},
    {"odd/behaviour/libxmp/reverse_xm.xm",
     "df01e593fe4cac00b9dc91a0ae6cf26976df1ad1fef26a0b2ac8fbbcd6fb1299"},
    {"odd/behaviour/libxmp/rstst_double_toneporta.xm",
     "98f1c93d26b73b9a49e6c605dad7796a9553e74178b7210735a61923112619fd"},
    {"odd/behaviour/libxmp/set_position_mid_pattdelay.xm",
     "53bd72dd41d0105083cb3320d860a4fb6aaadebe4cd731d09c6150182170d816"},
    {"odd/behaviour/libxmp/xm_no_cxx_dxx_memory.xm",
     "0ad9c671e10582be293c8de36e932029b7c00215cd5ea476674173c15a7d1d0a"},
    {"odd/behaviour/libxmp/xm_portamento_envelope_reset.xm",
     "54acb6b3e55f8626bbf82bf7abde8ea5eb6a46740b779257c25ee0f0c90677e5"},
    {"odd/behaviour/libxmp/xm_portamento_target.xm",
     "d3a391dbcda5d7b6b4a01253af41a55059523be72900e89c66fd371d3fa4af7b"},
    {"odd/behaviour/openmpt/3xx-no-old-samp-noft.xm",
     "f0a39107503f6a36d8686d95be3665909f09c62fb386082288071a80035541bc"},
    {"odd/behaviour/openmpt/3xx-no-old-samp.xm",
     "f0a39107503f6a36d8686d95be3665909f09c62fb386082288071a80035541bc"},
    {"odd/behaviour/openmpt/ArpeggioClamp.xm",
     "c1e983c6e22f9f6b65178852ea67c8bf4ede4585d1b46090ee3d69e71b336e58"},
    {"odd/behaviour/openmpt/BidiPrecision.xm",
     "e907b0c3ce0cd72109401be96f434275a749295d723981c504ba4d2e64aede59"},
    {"odd/behaviour/openmpt/DelayCombination.xm",
     "1be2aa631f98bd454cc76ecce742157bdd42a8e5af2302013815286308df3382"},
    {"odd/behaviour/openmpt/DelayVolume.xm",
     "3ac5e9581835391e4e8ba78e7bbbc41dbaabfcc3089281e39f0b7dc33f97d080"},
    {"odd/behaviour/openmpt/E90.xm",
     "047baff9038fdd393be6967af65a96766c1e4d988be003a782b0e65535daca29"},
    {"odd/behaviour/openmpt/EnvOff.xm",
     "950c9f3ac931459dd633c7c2846ff4abd7eaa49b448c05f85f93e4ebdd93bc14"},
    {"odd/behaviour/openmpt/FineVol-LinkMem.xm",
     "93d2d172e989b2b9d8d0d852241683a0f11314dd93b569dee79eac85371522f6"},
    {"odd/behaviour/openmpt/GlobalVolume.xm",
     "8ddcf373404931f25d0efa52552053d3387a202168d35d77c222b7bbb4018bdc"},
    {"odd/behaviour/openmpt/NoteOffFade.xm",
     "b223e7f3b714f555eec503c9943563fbb9e9ce693747f4ad24927c67dac8a66d"},
    {"odd/behaviour/openmpt/Off-Porta.xm",
     "e87e9c1feb1b14bc134f3903bb5a0cc52966d39c0c9ffdc2284ed8cc2ab995fa"},
    {"odd/behaviour/openmpt/OffsetRange.xm",
     "c204cd63ce6413f8921ff313e8c03fee2e3f0e01f143afd000a5cecc47865d2d"},
    {"odd/behaviour/openmpt/PanMemory.xm",
     "4a5b375b2601ff8b9f523459d140c64629b0ba4651d263c2e28d068886209aea"},
    {"odd/behaviour/openmpt/PanMemory2.xm",
     "6063dfa5f1a0f6235365b84531c14cdd4f6ec2cf76e243386d3a8b297ab08ce5"},
    {"odd/behaviour/openmpt/PanSlideMem.xm",
     "c834332396c07c645624617fbc443df2222d2e1d754b3bb617ba2366d148cd21"},
    {"odd/behaviour/openmpt/PanSustainRelease.xm",
     "c3fcda08513fb886b99becf49bcb98c95f0d6700ffd847ea5add19bb5a3523fd"},
    {"odd/behaviour/openmpt/PatLoop-Break.xm",
     "7f43930de7167b36e427688ac43d1585d1e645f9b6844222ae69816802907ba1"},
    {"odd/behaviour/openmpt/PatLoop-Infinite.xm",
     "16ab444784ca81df7eca6b31b92e9cd42d34a1b4a54ad248ae41deee79756a3a"},
    {"odd/behaviour/openmpt/PatLoop-Overflow.xm",
     "43fde63008ac291d1ad27c406d5c58aefd4a5695cebb5dd4fc3f4679bdd100eb"},
    {"odd/behaviour/openmpt/PatLoop-Various.xm",
     "8adf5f9efea0c5dea80904f0e97bb556f6e7133c229496e9d3fe05341620dacc"},
    {"odd/behaviour/openmpt/PatLoop-Weird.xm",
     "3cd1872b1227ed7b2cee063222727e53becf3bafb6a17f42c3d771a37d169c01"},
    {"odd/behaviour/openmpt/PatternDelay-NoteDelay.xm",
     "f8c7dd55d17dde26392fb3747ebffab07c43158e7cf54272cfa83b62c4ec417d"},
    {"odd/behaviour/openmpt/Pickup.xm",
     "cc13482c62ff3b27b0ffe94621493203c977dafa61d3abf736b91a9b9eef4eec"},
    {"odd/behaviour/openmpt/Porta-LinkMem.xm",
     "4b1e6efa50524ee0650c8fcbb45bda1c6f8197875032fc7c1567dd050a9314a5"},
    {"odd/behaviour/openmpt/Porta-LinkMem_old.xm",
     "12e15ed8325ff29706a03070cdcb2f10721af3492ecd5816f6476f52f37c8518"},
    {"odd/behaviour/openmpt/PortaJustStoppedNote.xm",
     "cfb46bbdd41a1dfd9f7a2c6513cc0c707141c84dc8d33b3cb9fe7bbf0274a00b"},
    {"odd/behaviour/openmpt/PortaResetDirection.xm",
     "45e807883027e3cdbe4fb343e7e9ff8b3f0f943865e8e7689c7847a76c775921"},
    {"odd/behaviour/openmpt/SamplePortaInInstrument.xm",
     "bde26ad201aef4949cf005ff0d80971fa817723d6a4ab7fcf9c2eefd956c6f65"},
    {"odd/behaviour/openmpt/SetEnvPos.xm",
     "390010c092756ff716940608148bc81d069d0195cbf04cbd3f9b11d5a73de770"},
    {"odd/behaviour/openmpt/TremorRecover.xm",
     "7fbcf8aaef30196b202fc62d25c29e6b199b1b9521713cb9d216497e8c705d9b"},
    {"odd/behaviour/openmpt/VolColDelay.xm",
     "b449e045934e23193c1f1fc225ed3432cf948315fa93d7c16eb3e193e9ff9650"},
    {"odd/behaviour/openmpt/delay2.xm",
     "6043c7225dd3232a9cba6b7a1733345f0487810654c151538a8cc88723c6ca68"},
    {"odd/behaviour/openmpt/envretrig.xm",
     "e19080a02c3cdfa5f2417e639e64051b228406a6b08801e8102d3d8f11e46bac"},
    {"odd/depack_oxm_invalid.oxm", nullptr},
    {"odd/dontyou.xm",
     "00813bef450c28076449e9b4b32975592fc29892b6c5b96e8171b50c8debe2af"},
    {"odd/format_xm_pattrunc.xm",
     "74e84fa19508b1cbf9dcc00ac488eb29ef7f7e82e85b3e2756c4a38d66b3b97e"},
    {"odd/grass_near_the_house.xm",
     "8cb2794e86a705d2dafa76d30e9637d3b9f58c1f3c399eb67510b06ffe49fc10"},
    {"odd/ice21_ambiguous.xm", nullptr},
    {"odd/invalid.xm", nullptr},
    {"odd/load_xm_invalid_comment_length.xm",
     "70ab9ee8f02bc8cf0b380cb9951a896f6ce96799bf9372f60e4d619eff049727"},
    {"odd/load_xm_invalid_instsize.xm", nullptr},
    {"odd/load_xm_invalid_pattern_length.xm", nullptr},
    {"odd/load_xm_orders_mismatch.xm", nullptr},
    {"odd/load_xm_vorbis_crash.oxm", nullptr},
    {"odd/load_xm_vorbis_truncated.oxm", nullptr},
    {"odd/load_xm_zero_samples.xm", nullptr},
    {"odd/no_samples.xm",
     "b223e7f3b714f555eec503c9943563fbb9e9ce693747f4ad24927c67dac8a66d"},
    {"odd/pathead.xm",
     "a85ef3a5d3d27185a42b6d5bd45119f6b11da0c2c18d0a2cbc012caa31a0d145"},
    {"odd/play_xm_bad_env_sustain.xm",
     "84012f8fbb7a172c4e7f320d3f4fc8f8b47f7a36bdbfaa4d14ee9ba42ac339ea"},
    {"odd/play_xm_bad_instrument.xm",
     "b223e7f3b714f555eec503c9943563fbb9e9ce693747f4ad24927c67dac8a66d"},
    {"odd/play_xm_vol_env_clamp.xm",
     "f36d16f8e2d4346fb725cb9a7fc50aa29fe0bdc7136b0a898d0f365b8b9af676"},
    {"odd/sb-joint.xm",
     "70705661bd5a6ae242db94036f809fb0c01ab03b17563092550e8078f91972e0"},
    {"odd/stereo.xm",
     "755194874628601e5ba7631355454976977a08bd88629af87aa319214f0226f9"},
    {"odd/test.xm",
     "b223e7f3b714f555eec503c9943563fbb9e9ce693747f4ad24927c67dac8a66d"},
    {"odd/vagyakozas.xm",
     "dc75939462aa49ef081d3919e89c9ca578314a3dbe4b3eadcef8372e5663499d"},
    {"rhino_sting.xm",
     "9d5df36c31e46179714992d0db0800c0b09776ec94aea5ab63714cce490710a9"},
    {"roadblas.xm",
     "3971f5962497d9c54bcdcc97854694851cdfcfc2c64f18ede50ea648252e0d02"},
    {"skuter_-_memoirs.xm",
     "c88754a61efe7303ad50936ad40b1439e2c8abaa85f0d435da7fdf41080d5a24"},
    {"slumberjack.xm",
     "2d2b780c36d3386b9b602036f6e76ba1a303bdde0dd0512e300d7abf05f0716a"},
    {"sv_ttt.xm",
     "7bae1ba2eec76a9986e2a019932c92d03afe64df9fdc09bdcef28aee7efda1ba"},
    {"theday.xm",
     "8f7d8b64ae943f041cb5459be321696a0de0a7ea5a0f3a15181b710319d9fa37"},
};

const char* const builtin_render_sha256 =
    "49ff809dd511e876dad385d8f3520b6836a60e9fefc926337abe5fe0610e5792";

// A module's path as a test and file name.
std::string plain_name(const char* module)
{
    std::string name;
    for (const char* c = module; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

struct Render {
    int status;  // exit status, -1 when the tool did not exit normally
    std::vector<uint8_t> wav;
};

Render render_sixty_seconds(const std::filesystem::path& module, const std::string& name)
{
    std::filesystem::path dir = scratch_dir("render_hashes_scratch");
    std::filesystem::path wav = dir / (name + ".wav");
    std::filesystem::remove(wav);
    std::string command = "ASAN_OPTIONS=exitcode=97:detect_leaks=1 "
                          "UBSAN_OPTIONS=exitcode=98:halt_on_error=1 '" +
                          std::string(KESTRUNE_XM_TOOL) + "' render '" + module.string() +
                          "' -o '" + wav.string() + "' --seconds 60 2>/dev/null";
    int raw = std::system(command.c_str());
    Render render{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file_bytes(wav)};
    std::filesystem::remove(wav);
    return render;
}

TEST(RenderHashes, Sha256MatchesKnownDigests)
{
    auto bytes = [](const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits behind the padding, a second block follows.
    EXPECT_EQ(sha256_hex(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(RenderHashes, BuiltInModuleRendersAsPinned)
{
    Render render = render_sixty_seconds(source_dir() / "assets" / "data" / "builtin_module.xm",
                                         "builtin");
    ASSERT_EQ(render.status, 0);
    EXPECT_EQ(sha256_hex(render.wav), builtin_render_sha256);
}

class CorpusRenderHash : public ::testing::TestWithParam<PinnedRender> {};

TEST_P(CorpusRenderHash, RendersAsPinnedOrIsRefused)
{
    std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        GTEST_SKIP() << "no shared corpus in this checkout";
    const PinnedRender& pinned = GetParam();
    std::filesystem::path module = dir / pinned.module;
    ASSERT_TRUE(std::filesystem::is_regular_file(module)) << module;
    Render render = render_sixty_seconds(module, plain_name(pinned.module));
    if (!pinned.sha256) {
        EXPECT_EQ(render.status, 1);
        EXPECT_TRUE(render.wav.empty());
        return;
    }
    ASSERT_EQ(render.status, 0);
    EXPECT_EQ(sha256_hex(render.wav), pinned.sha256);
}

std::string test_name(const ::testing::TestParamInfo<PinnedRender>& info)
{
    return plain_name(info.param.module);
}

INSTANTIATE_TEST_SUITE_P(SharedCorpus, CorpusRenderHash, ::testing::ValuesIn(corpus_renders),
                         test_name);

}  // namespace
