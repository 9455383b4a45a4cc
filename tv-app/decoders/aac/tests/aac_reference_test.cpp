// Decoding of streams made by ffmpeg's aac encoder, compared channel by channel with ffmpeg's
// aac decoder (the decoder withholds its first two blocks, so the reference is skipped by 2048
// frames).
#include <gtest/gtest.h>

#include <cmath>

#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

using namespace aac_test;

namespace {

// Tools a fixture must be seen to use, so each case really covers what it is named after.
enum Uses : unsigned { kShort = 1, kTns = 2, kMs = 4, kIntensity = 8, kPrediction = 16, kPce = 32 };

struct Case {
  Fixture fixture;
  bool multichannel;
  double min_snr;
  unsigned uses;
};

unsigned tools_seen(QVAACD_HANDLE handle) {
  auto* h = static_cast<qvx_aac_dec::DecoderHandle*>(handle);
  unsigned seen = 0;
  if (!h->implicit_config) seen |= kPce;
  for (int s = 0; s < qvx_aac_dec::kSlots; ++s) {
    const auto& ci = h->mc.ch_info[s];
    if (!ci.present) continue;
    const auto& slot = h->slot[s];
    const auto& wi = h->slot[ci.widx].wi;
    if (wi.window_sequence == qvx_aac_dec::EIGHT_SHORT) seen |= kShort;
    for (const auto& t : slot.tns) seen |= t.n_filt ? kTns : 0u;
    if (wi.ms_present) seen |= kMs;
    if (wi.predictor_data_present) seen |= kPrediction;
    for (int g = 0; g < wi.num_groups; ++g)
      for (int b = 0; b < wi.max_sfb; ++b)
        if (slot.cb[g][b] == qvx_aac_dec::INTENSITY_HCB || slot.cb[g][b] == qvx_aac_dec::INTENSITY_HCB2)
          seen |= kIntensity;
  }
  return seen;
}

Fixture F(const char* name, int rate, int channels, const char* args, const char* source = "") {
  Fixture f;
  f.name = name;
  f.rate = rate;
  f.channels = channels;
  f.args = args;
  f.source = source;
  return f;
}

class Reference : public ::testing::TestWithParam<Case> {};

TEST_P(Reference, MatchesFfmpegChannelByChannel) {
  const Case& c = GetParam();
  std::string path = make_adts(c.fixture);
  ASSERT_FALSE(path.empty());
  auto ref = reference_pcm(path);
  ASSERT_FALSE(ref.empty());
  unsigned seen = 0;
  Config cfg;
  cfg.multichannel = c.multichannel;
  Decoded d = decode_file(path, cfg, [&](QVAACD_HANDLE h) { seen |= tools_seen(h); });
  EXPECT_EQ(d.failures, 0);
  EXPECT_EQ(d.rate, static_cast<uint32_t>(c.fixture.rate));
  const int ch = c.fixture.channels;
  ASSERT_GT(d.pcm.size(), 40000u);
  EXPECT_EQ((d.pcm.size() / ch) % 1024, 0u);
  for (int k = 0; k < ch; ++k) EXPECT_GE(snr_db(d.pcm, ref, ch, k, 2048), c.min_snr) << "channel " << k;
  EXPECT_EQ(seen & c.uses, c.uses) << "tools seen " << seen;
}

// M/S and Main fixtures are made without intensity stereo: ffmpeg inverts intensity signs
// under ms_mask_present 2, where ISO/IEC 14496-3 (and this decoder) do not, and it runs
// prediction before intensity stereo.
INSTANTIATE_TEST_SUITE_P(
    Aac, Reference,
    ::testing::Values(
        Case{F("lc48", 48000, 2, "-b:a 128k -aac_pns 0"), false, 70, kShort},
        Case{F("tns", 48000, 2, "-b:a 128k -aac_pns 0",
               "aevalsrc=0.5*sin(2*PI*(300+2000*t)*t)*exp(-mod(t\\,0.1)*60):s=48000:d=1.5"),
             false, 70, kTns},
        Case{F("lc51", 48000, 6, "-b:a 256k -aac_pns 0"), true, 70, kShort},
        Case{F("lc44", 44100, 2, "-b:a 96k -aac_pns 0"), false, 70, 0},
        Case{F("lc32", 32000, 2, "-b:a 64k -aac_pns 0"), false, 70, 0},
        Case{F("lc24", 24000, 2, "-b:a 48k -aac_pns 0"), false, 70, 0},
        Case{F("mono", 48000, 1, "-b:a 64k -aac_pns 0"), false, 70, 0},
        Case{F("ms", 48000, 2, "-b:a 128k -aac_pns 0 -aac_ms 1 -aac_is 0"), false, 70, kMs},
        Case{F("intensity", 48000, 2, "-b:a 40k -aac_pns 0 -aac_is 1"), false, 70, kIntensity},
        Case{F("pce", 48000, 2, "-b:a 128k -aac_pns 0 -aac_pce 1"), false, 70, kPce},
        Case{F("main", 48000, 2, "-b:a 128k -aac_pns 0 -aac_is 0 -profile:a aac_main -aac_pred 1"), false, 40,
             kPrediction}),
    [](const auto& info) { return info.param.fixture.name; });

// The down-mix of a 5.1 stream against the down-mix formula applied to ffmpeg's channels
// (L R C LFE Ls Rs).
TEST(Downmix, FiveOneFollowsTheFormula) {
  std::string path = make_adts(F("dmx51", 48000, 6, "-b:a 256k -aac_pns 0"));
  ASSERT_FALSE(path.empty());
  auto ref = reference_pcm(path);
  Decoded d = decode_file(path, Config{});
  ASSERT_GT(d.pcm.size(), 20000u);
  const float c = 0.70710677f;
  std::vector<float> want, got;
  for (size_t i = 0; i < d.pcm.size() / 2 && (i + 2048) * 6 + 5 < ref.size(); ++i) {
    const int16_t* r = &ref[(i + 2048) * 6];
    want.push_back((r[0] + c * r[2] + c * r[4]) * c);
    want.push_back((r[1] + c * r[2] + c * r[5]) * c);
    got.push_back(d.pcm[2 * i]);
    got.push_back(d.pcm[2 * i + 1]);
  }
  EXPECT_GE(snr_db(got, want), 70.0);
}

// Perceptual noise substitution: only decoded with item 14 on; band energies follow ffmpeg's
// within 0.5 dB (the noise itself differs: each decoder has its own generator).
TEST(Pns, BandEnergiesFollowFfmpegAndNeedItem14) {
  std::string path = make_adts(F("pns", 48000, 1, "-b:a 32k -aac_pns 1"));
  ASSERT_FALSE(path.empty());
  Config off;
  Decoded refused = decode_file(path, off);
  EXPECT_GT(refused.failures, 0);
  Config on;
  on.lc_tools = true;
  bool noise_seen = false;
  Decoded d = decode_file(path, on, [&](QVAACD_HANDLE handle) {
    auto* h = static_cast<qvx_aac_dec::DecoderHandle*>(handle);
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < qvx_aac_dec::kMaxBands; ++b)
        noise_seen |= h->slot[0].cb[g][b] == qvx_aac_dec::NOISE_HCB;
  });
  EXPECT_EQ(d.failures, 0);
  ASSERT_TRUE(noise_seen);
  auto ref = reference_pcm(path);
  // Energies per band of 32 DFT bins (750 Hz) over the stream, from 3 kHz up where the
  // substituted bands lie: Hann-windowed 1024-sample blocks of both decodings.
  const size_t n = std::min(d.pcm.size(), ref.size() - 2048);
  const int kBins = 512, kBand = 32;
  std::vector<double> cos_t(1024), sin_t(1024), hann(1024);
  for (int i = 0; i < 1024; ++i) {
    cos_t[i] = std::cos(2 * M_PI * i / 1024);
    sin_t[i] = std::sin(2 * M_PI * i / 1024);
    hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / 1024);
  }
  std::vector<double> e_dec(kBins / kBand, 0.0), e_ref(kBins / kBand, 0.0);
  auto accumulate = [&](const int16_t* x, std::vector<double>& e) {
    for (int k = 64; k < kBins; ++k) {
      double re = 0, im = 0;
      for (int t = 0; t < 1024; ++t) {
        const int a = (k * t) & 1023;
        re += x[t] * hann[t] * cos_t[a];
        im -= x[t] * hann[t] * sin_t[a];
      }
      e[k / kBand] += re * re + im * im;
    }
  };
  for (size_t b = 0; b + 1024 <= n; b += 1024) {
    accumulate(&d.pcm[b], e_dec);
    accumulate(&ref[b + 2048], e_ref);
  }
  int compared = 0;
  for (size_t band = 4; band < e_ref.size(); ++band) {
    if (e_ref[band] < 1e6 * (n / 1024)) continue;  // bands with next to nothing in them
    ++compared;
    EXPECT_NEAR(10 * std::log10(e_dec[band] / e_ref[band]), 0.0, 0.5) << "band " << band;
  }
  EXPECT_GE(compared, 4);
}

}  // namespace
