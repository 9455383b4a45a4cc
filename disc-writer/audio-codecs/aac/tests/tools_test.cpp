// The AAC decoder's prediction, coupling and dynamic range control: Main-profile streams of
// FFmpeg's encoder against FFmpeg's decode, and frames written bit by bit for predictor resets,
// coupling channel elements and dynamic_range_info().
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "disc-writer/audio-codecs/aac/aacd_block.h"
#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"
#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/aac_tables.h"

using namespace tolva::aacd;

namespace {

struct ToolBits {
  std::vector<uint8_t> bytes;
  int used = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((v >> i) & 1) << (7 - used));
      used = (used + 1) & 7;
    }
  }
};

// An ADTS frame (MPEG-2, no CRC; 48 kHz unless another sampling frequency index is given) of the
// given profile (0 Main, 1 LC) and channel configuration around a raw data block.
std::vector<uint8_t> tool_frame(const std::function<void(ToolBits&)>& block, int profile = 1, int config = 1,
                                int sfi = 3) {
  ToolBits b;
  block(b);
  b.put(7, 3);  // END
  std::vector<uint8_t> f = {0xFF, 0xF9, uint8_t((profile << 6) | (sfi << 2) | (config >> 2)), uint8_t((config & 3) << 6),
                            0, 0x1F, 0xFC};
  f.insert(f.end(), b.bytes.begin(), b.bytes.end());
  const size_t len = f.size();
  f[3] = uint8_t(f[3] | (len >> 11));
  f[4] = uint8_t(len >> 3);
  f[5] = uint8_t(((len & 7) << 5) | 0x1F);
  return f;
}

// An individual channel stream with one long window and band 0 (four lines at 48 kHz) carrying
// the values 1, 0, 0, 0 through book 1 at a scale factor of `gain`.
void tone_ics(ToolBits& b, int gain = 180) {
  b.put(uint32_t(gain), 8);
  b.put(0, 1), b.put(0, 2), b.put(0, 1), b.put(1, 6), b.put(0, 1);  // ics_info: long, max_sfb 1
  b.put(1, 4), b.put(1, 5);                                          // one section of book 1
  b.put(0, 1);                                                       // scale factor difference 0
  b.put(0, 3);                                                       // pulse, tns, gain control
  const uint32_t e = qvx_aac_dec::kHuffSpectral1[2 * 27 + 9 + 3 + 1];
  b.put(e >> 5, int(e & 31));
}
void silent_ics(ToolBits& b) {
  b.put(100, 8), b.put(0, 1), b.put(0, 2), b.put(0, 1), b.put(0, 6), b.put(0, 1), b.put(0, 3);
}
void sce(ToolBits& b, const std::function<void(ToolBits&)>& ics) {
  b.put(0, 3), b.put(0, 4);
  ics(b);
}
// A coupling channel element onto the single channel of tag 0 carrying tone_ics.
void cce(ToolBits& b, int ind_sw, int domain) {
  b.put(2, 3), b.put(0, 4);
  b.put(uint32_t(ind_sw), 1);
  b.put(0, 3);             // one coupled element
  b.put(0, 1), b.put(0, 4);  // a single channel, tag 0
  b.put(uint32_t(domain), 1), b.put(0, 1), b.put(0, 2);
  tone_ics(b);
}

struct Decoded {
  std::vector<QVAACD_ERR> results;
  std::vector<std::vector<double>> frames;  // each call's PCM, 24-bit as 16-bit scale
};

QVAACD_HANDLE tool_handle(bool drc, float cut = 0.0f, float boost = 0.0f) {
  QVAACD_HANDLE h = nullptr;
  QVAACD_createHandle(&h);
  const uint32_t max_input = 12288, wide = 1, mix = 0;
  QVAACD_setConfigure(h, QVAACD_MAX_INPUT_SIZE, &max_input, nullptr);
  QVAACD_setConfigure(h, QVAACD_PCM_24BIT, &wide, nullptr);
  QVAACD_setConfigure(h, QVAACD_MIXDOWN_PCM, &mix, nullptr);
  if (drc) {
    uint32_t c, bo;
    std::memcpy(&c, &cut, 4);
    std::memcpy(&bo, &boost, 4);
    QVAACD_setConfigure(h, QVAACD_DRC_FACTORS, &c, &bo);
  }
  QVAACD_detectConfigure(h);
  return h;
}

Decoded feed(QVAACD_HANDLE h, const std::vector<std::vector<uint8_t>>& frames) {
  Decoded d;
  std::vector<uint8_t> out(921600);
  for (const auto& f : frames) {
    size_t w = 0;
    d.results.push_back(QVAACD_decode(h, f.data(), f.size(), out.data(), &w));
    d.frames.push_back(aacd_test::samples(std::vector<uint8_t>(out.begin(), out.begin() + long(w)), true));
  }
  return d;
}

Decoded run(const std::vector<std::vector<uint8_t>>& frames, bool drc = false, float cut = 0.0f) {
  QVAACD_HANDLE h = tool_handle(drc, cut);
  Decoded d = feed(h, frames);
  QVAACD_deleteHandle(h);
  return d;
}

void expect_scaled(const std::vector<double>& got, const std::vector<double>& base, double factor, const char* what) {
  ASSERT_EQ(got.size(), base.size()) << what;
  double peak = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], base[i] * factor, 0.02) << what << " at " << i;
    peak = std::max(peak, std::fabs(base[i]));
  }
  EXPECT_GT(peak, 100.0) << what;  // the fixture is loud enough to tell
}

TEST(AacPrediction, MainProfileStreamsMatchFfmpeg) {
  const auto stream =
      aacd_test::make_stream("adts", 48000, 2, 1.0, "-profile:a aac_main -aac_pred 1 -b:a 192k");
  ASSERT_FALSE(stream.empty());
  const auto run = aacd_test::decode(stream, 4096, false, {{QVAACD_PCM_24BIT, 1}, {QVAACD_MIXDOWN_PCM, 0}});
  const auto ref = aacd_test::reference(stream, "adts", 2);
  const auto test = aacd_test::samples(run.pcm, true);
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(test.size(), ref.size());
  for (double snr : aacd_test::snr_db(ref, test, 2)) EXPECT_GE(snr, 80.0);
}

TEST(AacPrediction, ResetsAndProfiles) {
  // Predictor data in an LC channel fails it (-11, the frame gives 5).
  const auto lc = tool_frame([](ToolBits& b) {
    b.put(0, 3), b.put(0, 4), b.put(100, 8), b.put(0, 1), b.put(0, 2), b.put(0, 1), b.put(0, 6);
    b.put(1, 1), b.put(0, 1);  // predictor_data_present, no reset
    b.put(0, 3);
  });
  EXPECT_EQ(run({lc, lc}).results[1], QVAACD_ERR_DECODE);
  // A Main common-window pair: reset group 5 resets predictors 4, 34, 64, ... of both channels;
  // an EIGHT_SHORT block resets all.
  auto pair = [](int seq, bool reset) {
    return tool_frame(
        [=](ToolBits& b) {
          b.put(1, 3), b.put(0, 4), b.put(1, 1);  // CPE, common_window
          b.put(0, 1), b.put(uint32_t(seq), 2), b.put(0, 1);
          if (seq == EIGHT_SHORT) {
            b.put(0, 4), b.put(0, 7);
          } else {
            b.put(0, 6), b.put(1, 1), b.put(reset ? 1 : 0, 1);
            if (reset) b.put(5, 5);
          }
          b.put(0, 2);  // ms_mask_present
          for (int c = 0; c < 2; ++c) b.put(100, 8), b.put(0, 3);
        },
        0, 2);
  };
  for (int seq : {int(ONLY_LONG), int(EIGHT_SHORT)}) {
    QVAACD_HANDLE h = tool_handle(false);
    ASSERT_EQ(feed(h, {pair(ONLY_LONG, false)}).results[0], QVAACD_ERR_NONE);
    int left = 0;  // the pair's slots (a pair of configuration 2 follows the front centre's slot)
    while (left < 8 && !(h->mc.ch_info[left].present && h->mc.ch_info[left].cpe)) ++left;
    ASSERT_LT(left, 8);
    const PredState set = {0x42C8, 0x4120, 0x3F80, 0x3F00, 0x4248, 0x4248};  // 100, 10, 1, .5, 50, 50
    for (int s = left; s < left + 2; ++s)
      for (auto& p : h->block->slot[s].pred) p = set;
    ASSERT_EQ(feed(h, {pair(seq, seq == ONLY_LONG)}).results[0], QVAACD_ERR_NONE);
    auto is_reset = [](const PredState& p) {
      return p.r0 == 0 && p.r1 == 0 && p.c0 == 0 && p.c1 == 0 && p.v0 == 0x3F80 && p.v1 == 0x3F80;
    };
    for (int s = left; s < left + 2; ++s)
      for (int k = 0; k < 1024; ++k) {
        const PredState& p = h->block->slot[s].pred[k];
        if (seq == EIGHT_SHORT || k % 30 == 4) {
          ASSERT_TRUE(is_reset(p)) << seq << " slot " << s << " line " << k;
        } else {
          // Other lines ran (below line 672) or kept their state.
          ASSERT_FALSE(is_reset(p)) << "slot " << s << " line " << k;
          if (k >= 672) {
            ASSERT_EQ(std::memcmp(&p, &set, sizeof(p)), 0) << k;
          }
        }
      }
    QVAACD_deleteHandle(h);
  }
}

TEST(AacCoupling, DependentAndIndependentlySwitchedElements) {
  const auto tone = tool_frame([](ToolBits& b) { sce(b, [](ToolBits& x) { tone_ics(x); }); });
  const Decoded alone = run({tone, tone});
  ASSERT_EQ(alone.results[1], QVAACD_ERR_NONE);
  // A dependent coupling (gain 1.0 of the first list, before TNS) into a silent channel gives
  // the channel the coupling spectrum.
  const auto dependent = tool_frame([](ToolBits& b) {
    sce(b, silent_ics);
    cce(b, 0, 0);
  });
  const Decoded d = run({dependent, dependent});
  ASSERT_EQ(d.results[1], QVAACD_ERR_NONE);
  expect_scaled(d.frames[1], alone.frames[1], 1.0, "dependent");
  // Four and eight independently switched elements in one block, each with its own overlap:
  // four and eight times the tone.
  for (int n : {4, 8}) {
    const auto many = tool_frame([n](ToolBits& b) {
      sce(b, silent_ics);
      for (int i = 0; i < n; ++i) cce(b, 1, 0);
    });
    const Decoded m = run({many, many, many});
    ASSERT_EQ(m.results[2], QVAACD_ERR_NONE) << n;
    expect_scaled(m.frames[2], alone.frames[1], n, "independently switched");
  }
  // A ninth coupling element in one block fails it.
  const auto nine = tool_frame([](ToolBits& b) {
    sce(b, silent_ics);
    for (int i = 0; i < 9; ++i) cce(b, 1, 0);
  });
  EXPECT_EQ(run({tone, nine}).results[1], QVAACD_ERR_DECODE);
}

// A fill element with dynamic_range_info(): one band, dyn_rng_sgn 1, the given control, and
// `groups` exclusion groups of the given mask (0: none sent).
void drc_fill(ToolBits& b, int ctl, int groups = 0, uint32_t mask = 0) {
  const int bytes = 1 + groups + 1;
  b.put(6, 3), b.put(uint32_t(bytes), 4);
  b.put(11, 4);
  b.put(0, 1), b.put(groups ? 1 : 0, 1);
  for (int g = 0; g < groups; ++g) b.put(g == 0 ? mask : 0, 7), b.put(g + 1 < groups ? 1 : 0, 1);
  b.put(0, 1), b.put(0, 1);
  b.put(1, 1), b.put(uint32_t(ctl), 7);
}

TEST(AacDrc, RecordsMappingAndTheCutFactor) {
  const auto tone = tool_frame([](ToolBits& b) { sce(b, [](ToolBits& x) { tone_ics(x); }); });
  const Decoded base = run({tone, tone});
  auto with = [](const std::function<void(ToolBits&)>& fill) {
    return tool_frame([=](ToolBits& b) {
      sce(b, [](ToolBits& x) { tone_ics(x); });
      fill(b);
    });
  };
  const auto half = with([](ToolBits& b) { drc_fill(b, 24); });
  // ctl 24, sgn 1 with cut 1.0 halves the channel; without item 9 nothing changes.
  expect_scaled(run({half, half}, true, 1.0f).frames[1], base.frames[1], 0.5, "cut");
  expect_scaled(run({half, half}).frames[1], base.frames[1], 1.0, "item 9 unset");
  // Twelve exclusion groups are all read; channel 0 is not excluded, so the record applies.
  const auto twelve = with([](ToolBits& b) { drc_fill(b, 24, 12, 0); });
  const Decoded t = run({twelve, twelve}, true, 1.0f);
  ASSERT_EQ(t.results[1], QVAACD_ERR_NONE);
  expect_scaled(t.frames[1], base.frames[1], 0.5, "twelve groups");
  // A record that excludes every channel applies to none.
  const auto none = with([](ToolBits& b) { drc_fill(b, 24, 1, 0x7F); });
  expect_scaled(run({none, none}, true, 1.0f).frames[1], base.frames[1], 1.0, "all excluded");
  // Two records covering one channel fail the block (-6, the frame gives 5).
  const auto two = with([](ToolBits& b) {
    drc_fill(b, 24, 1, 0);
    drc_fill(b, 12, 1, 0);
  });
  EXPECT_EQ(run({tone, two}, true, 1.0f).results[1], QVAACD_ERR_DECODE);
  // A fourth record in one block is refused and its fill element passed over.
  const auto four = with([](ToolBits& b) {
    drc_fill(b, 24);
    for (int i = 0; i < 3; ++i) drc_fill(b, 0, 1, 0x7F);
  });
  const Decoded f = run({four, four}, true, 1.0f);
  EXPECT_EQ(f.results[1], QVAACD_ERR_NONE);
}

// A 5.1 HE-AAC frame (24 kHz core): centre, two pairs and the LFE, silent but for the LFE's
// line; each single channel and pair element is followed by an SBR payload without a header (the
// core upsampled through the banks). The LFE carries no SBR: each of its samples is written twice.
TEST(AacSbrFiveOne, TheLfeIsDoubledBySampleRepetition) {
  auto sbr_fill = [](ToolBits& b) { b.put(6, 3), b.put(2, 4), b.put(13, 4), b.put(0, 12); };
  auto cpe = [](ToolBits& b, int tag) {
    b.put(1, 3), b.put(uint32_t(tag), 4), b.put(0, 1);
    silent_ics(b), silent_ics(b);
  };
  const auto frame = tool_frame(
      [&](ToolBits& b) {
        sce(b, silent_ics), sbr_fill(b);
        cpe(b, 0), sbr_fill(b);
        cpe(b, 1), sbr_fill(b);
        b.put(3, 3), b.put(0, 4), tone_ics(b);  // LFE
      },
      1, 6, 6);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 6; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  const auto sbr = aacd_test::decode(stream, 0, false, {{QVAACD_SBR_DECODE, 1}, {QVAACD_PCM_24BIT, 1}, {QVAACD_MIXDOWN_PCM, 0}});
  const auto core = aacd_test::decode(stream, 0, false, {{QVAACD_PCM_24BIT, 1}, {QVAACD_MIXDOWN_PCM, 0}});
  ASSERT_EQ(sbr.channels, 6u);
  EXPECT_EQ(sbr.freq, 48000u);
  EXPECT_EQ(core.freq, 24000u);
  const auto a = aacd_test::samples(sbr.pcm, true), b = aacd_test::samples(core.pcm, true);
  ASSERT_EQ(a.size(), 5u * 2048 * 6);
  ASSERT_EQ(b.size(), 5u * 1024 * 6);
  // The LFE is the one channel with signal in the core decode.
  int lfe = -1;
  for (int c = 0; c < 6; ++c)
    for (size_t i = size_t(c); i < b.size(); i += 6)
      if (b[i] != 0) lfe = c;
  ASSERT_GE(lfe, 0);
  double peak = 0;
  for (size_t n = 0; n < 5 * 1024; ++n) {
    ASSERT_EQ(a[12 * n + size_t(lfe)], b[6 * n + size_t(lfe)]) << n;
    ASSERT_EQ(a[12 * n + 6 + size_t(lfe)], b[6 * n + size_t(lfe)]) << n;
    peak = std::max(peak, std::fabs(b[6 * n + size_t(lfe)]));
    for (int c = 0; c < 6; ++c)
      if (c != lfe) ASSERT_EQ(a[12 * n + size_t(c)], 0.0) << "channel " << c;
  }
  EXPECT_GT(peak, 100.0);
}

// Two bands split at line 128 of the long spectrum (3 kHz at 48 kHz): in a long block lines 0 to
// 127 are cut, in each of the eight short windows lines 0 to 15, the same frequencies.
TEST(AacDrc, BandsMeanTheSameFrequenciesInShortWindows) {
  QVAACD_HANDLE h = tool_handle(true, 1.0f);
  BlockData* b = h->block;
  b->prog_ref_level = 108;
  b->drc_bands[0] = {2, {31, 255}, {1, 0}, {24, 0}};
  for (const WindowSequence seq : {ONLY_LONG, EIGHT_SHORT}) {
    ChannelSlot& ch = b->slot[0];
    ch.ics.window_sequence = seq;
    for (float& x : ch.spec) x = 1.0f;
    apply_drc(h, 0);
    const int split = seq == EIGHT_SHORT ? 16 : 128, window = seq == EIGHT_SHORT ? 128 : 1024;
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(ch.spec[k], k % window < split ? 0.5f : 1.0f) << int(seq) << " line " << k;
  }
  QVAACD_deleteHandle(h);
}

// FFmpeg's AAC decoder reads dynamic_range_info() and applies none of it (-drc_scale is its
// AC-3 decoder's option), so the oracle is FFmpeg's decode of the same stream with the rule's
// gain applied to it: a record repeated in every block with one band over the whole spectrum
// scales the spectra, and so the output, by norm x 2^(+-ctl x factor / 24) exactly.
TEST(AacDrc, StreamMatchesFfmpegWithTheRulesGain) {
  const auto core = aacd_test::make_stream("adts", 48000, 2, 1.0, "-b:a 160k");
  ASSERT_FALSE(core.empty());
  const std::string in = quarn::testing::home() + "/drc-core.aac";
  aacd_test::write_file(in, core);
  struct Case {
    const char* options;
    bool drc;
    float cut, boost;
    double gain;
  } cases[] = {
      {"--ctl 24 --sgn 1 --ref 96", true, 1.0f, 0.0f, std::pow(0.5, 12 / 24.0) * 0.5},  // -3 dB level, -6 dB cut
      {"--ctl 12 --sgn 0", true, 0.0f, 0.5f, std::exp2(12 * 0.5 / 24)},                 // boost at half
      {"--ctl 40 --sgn 1 --ref 80", false, 0.0f, 0.0f, 1.0},                             // item 9 unset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = quarn::testing::home() + "/drc.aac";
    const std::string cmd = quarn::testing::bin_dir() + "/esgen drc '" + in + "' '" + out + "' " + c.options;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto stream = quarn::testing::read_bytes(out);
    std::vector<double> ref = aacd_test::reference(stream, "adts", 2);
    ASSERT_FALSE(ref.empty());
    for (double& x : ref) x *= c.gain;
    QVAACD_HANDLE h = tool_handle(c.drc, c.cut, c.boost);
    const Decoded d = feed(h, aacd_test::adts_frames(stream));
    QVAACD_deleteHandle(h);
    std::vector<double> test;
    for (size_t i = 0; i < d.results.size(); ++i) {
      EXPECT_EQ(d.results[i], QVAACD_ERR_NONE) << "frame " << i;
      test.insert(test.end(), d.frames[i].begin(), d.frames[i].end());
    }
    EXPECT_GE(test.size() + 2048, ref.size());
    for (double snr : aacd_test::snr_db(ref, test, 2)) EXPECT_GE(snr, 80.0);
  }
}

}  // namespace
