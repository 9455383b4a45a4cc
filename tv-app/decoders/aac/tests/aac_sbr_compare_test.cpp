// HE-AAC streams written by esgen (SBR payloads in ffmpeg's LC core at 24 or 22.05 kHz), decoded
// by this decoder and by FFmpeg: same rate and length, the core band alike after alignment, and
// the energy of every SBR band close (this decoder's SBR is real-valued, FFmpeg's complex). faad
// decodes the same streams to the same rate and length as FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/sbr_freq_tables.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

using namespace aac_test;

namespace {

std::string bin(const char* name) { return quarn::testing::bin_dir() + "/" + name; }

// The core (24 kHz LC unless given), band-limited at `cutoff` Hz as an HE-AAC encoder leaves it
// near the crossover (by default QMF band 17 at 24 kHz, 6375 Hz), and its HE-AAC form with the
// given esgen options.
std::string make_he(const std::string& name, int channels, const std::string& options, int core_rate = 24000,
                    int cutoff = 6375) {
  Fixture f;
  f.name = name + "_core";
  f.rate = core_rate;
  f.channels = channels;
  f.seconds = 3.0;
  f.args = "-b:a 48k -aac_pns 0 -cutoff " + std::to_string(cutoff);
  const std::string core = make_adts(f);
  if (core.empty()) return {};
  const std::string out = quarn::testing::home() + "/" + name + ".aac";
  if (run(bin("esgen") + " sbr '" + core + "' '" + out + "' " + options) != 0) return {};
  return out;
}

std::vector<float> channel(const std::vector<int16_t>& pcm, int channels, int c) {
  std::vector<float> v(pcm.size() / static_cast<size_t>(channels));
  for (size_t i = 0; i < v.size(); ++i) v[i] = pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
  return v;
}

constexpr size_t kFft = 1024;  // 8 bins per QMF band at any rate (46.875 Hz at 48 kHz)

// Mean power spectrum (Hann window, half overlap) of x[from, to).
std::vector<double> spectrum(const std::vector<float>& x, size_t from, size_t to) {
  std::vector<double> p(kFft / 2, 0.0);
  int blocks = 0;
  for (size_t s = from; s + kFft <= to; s += kFft / 2, ++blocks) {
    std::vector<std::complex<double>> a(kFft);
    for (size_t i = 0; i < kFft; ++i)
      a[i] = x[s + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kFft));
    fft(a);
    for (size_t i = 0; i < kFft / 2; ++i) p[i] += std::norm(a[i]);
  }
  for (auto& v : p) v /= blocks > 0 ? blocks : 1;
  return p;
}

// A windowed-sinc low-pass at fc Hz for the sampling rate `rate`, 255 taps.
std::vector<float> lowpass(const std::vector<float>& x, double fc, double rate) {
  const int taps = 255, half = taps / 2;
  std::vector<double> h(taps);
  const double w = fc / rate;
  for (int i = 0; i < taps; ++i) {
    const int m = i - half;
    const double sinc = m == 0 ? 2.0 * w : std::sin(2.0 * M_PI * w * m) / (M_PI * m);
    h[static_cast<size_t>(i)] = sinc * (0.42 - 0.5 * std::cos(2.0 * M_PI * i / (taps - 1)) +
                                        0.08 * std::cos(4.0 * M_PI * i / (taps - 1)));
  }
  std::vector<float> y(x.size(), 0.0f);
  for (size_t n = half; n + half < x.size(); ++n) {
    double s = 0.0;
    for (int i = 0; i < taps; ++i) s += h[static_cast<size_t>(i)] * x[n + static_cast<size_t>(i) - half];
    y[n] = static_cast<float>(s);
  }
  return y;
}

struct Case {
  const char* name;
  int channels;
  const char* options;  // esgen options besides --start and --stop
  int start = 9, stop = 5;
  bool whitening_free = false;  // --invf 0: no inverse filtering
  // The lowest band FFmpeg leaves without gain (0: none). With bs_stop_freq 14 at k0 = 17 the
  // narrow last patch (32 to 34) is dropped, and the top limiter border 34 merges away in FFmpeg
  // and faad (it is no patch border there), so their last limiter band ends at 30; this decoder
  // keeps the limiter bands up to k2' = 34.
  int ffmpeg_top = 0;
  int core_rate = 24000;  // the output rate is twice it
};

class SbrAgainstFfmpeg : public ::testing::TestWithParam<Case> {};

TEST_P(SbrAgainstFfmpeg, SameLengthCoreAlikeSbrBandsClose) {
  const Case& c = GetParam();
  const int rate = 2 * c.core_rate;
  SBR_HEADER_DATA h;
  initHeaderData(&h, c.core_rate);
  h.start_freq = c.start;
  h.stop_freq = c.stop;
  SBR_FREQ_TABLES t{};
  ASSERT_EQ(sbrdecResetFreqTables(&t, &h, rate), 0);
  const double crossover = t.kx * rate / 128.0;
  // The core is band-limited at QMF band 17 of its rate, whatever the crossover.
  const std::string path = make_he(
      c.name, c.channels,
      std::string(c.options) + " --start " + std::to_string(c.start) + " --stop " + std::to_string(c.stop),
      c.core_rate, 17 * c.core_rate / 64);
  ASSERT_FALSE(path.empty());
  Config processing;
  processing.sbr_bypass = 0;
  Decoded ours = decode_file(path, processing);
  EXPECT_EQ(ours.failures, 0);
  EXPECT_EQ(ours.rate, uint32_t(rate));
  const std::vector<int16_t> ref = reference_pcm(path);
  ASSERT_FALSE(ref.empty());
  // FFmpeg gives a mono HE-AAC stream two channels (it might carry parametric stereo).
  const int ref_channels = 2;
  const int our_channels = c.channels;
  const size_t ref_frames = ref.size() / ref_channels, our_frames = ours.pcm.size() / static_cast<size_t>(our_channels);
  // The decoder withholds its first two blocks.
  EXPECT_EQ(our_frames + 2 * 2048, ref_frames);

  // The fixture's own check: faad reads the same SBR data as FFmpeg (its output leaves out the
  // first frame).
  const std::string faad_out = path + ".faad.raw";
  ASSERT_EQ(run("faad -q -f 2 -o '" + faad_out + "' '" + path + "' >/dev/null 2>&1"), 0);
  const auto faad_bytes = quarn::testing::read_bytes(faad_out);
  std::vector<int16_t> faad(faad_bytes.size() / 2);
  std::memcpy(faad.data(), faad_bytes.data(), faad.size() * 2);
  EXPECT_EQ(faad.size() / ref_channels + 2048, ref_frames);

  for (int ch = 0; ch < our_channels; ++ch) {
    const auto a = channel(ours.pcm, our_channels, ch);
    const auto b = channel(ref, ref_channels, ch);
    const auto la = lowpass(a, 0.6 * crossover, rate), lb = lowpass(b, 0.6 * crossover, rate);
    // Compare over the aligned middle; the lag of the best correlation, refined to the best SNR.
    std::vector<float> ta, tb, fa, fb;
    auto align = [&](int lag) {
      ta.clear();
      tb.clear();
      fa.clear();
      fb.clear();
      for (size_t i = 8192; i + 8192 < lb.size(); ++i) {
        const long j = static_cast<long>(i) + lag;
        if (j < 0 || static_cast<size_t>(j) >= la.size()) continue;
        ta.push_back(la[static_cast<size_t>(j)]);
        tb.push_back(lb[i]);
        fa.push_back(a[static_cast<size_t>(j)]);
        fb.push_back(b[i]);
      }
      return ta.size() > 48000 ? snr_db(ta, tb) : -1e9;
    };
    // Both decoders delay alike; this one withholds its first two blocks (2 x 2048 samples).
    int lag = -4096;
    double snr = -1e9;
    for (int l = -4096 - 64; l <= -4096 + 64; ++l) {
      const double v = align(l);
      if (v > snr) {
        snr = v;
        lag = l;
      }
    }
    align(lag);
    ASSERT_GT(ta.size(), 48000u);
    EXPECT_EQ(lag, -4096) << c.name << " channel " << ch;
    EXPECT_GE(snr, 50.0) << c.name << " channel " << ch;
    const auto pa = spectrum(fa, 0, fa.size()), pb = spectrum(fb, 0, fb.size());
    const auto pf = spectrum(channel(faad, ref_channels, ch), 8192, faad.size() / ref_channels - 8192);
    const auto pr = spectrum(b, 8192 + 2048, b.size() - 8192);
    // This decoder reproduces the transmitted envelope energies whatever the inverse filtering
    // (above the bands next to the crossover the --invf 0 and --invf 3 streams come out within
    // 0.3 dB of each other); FFmpeg's complex bank does not. That bank is oversampled twice:
    // subband signals that no analysis could have given, as the whitening prediction and the
    // added noise make them, lose the part the synthesis cannot pass (up to 3 dB for white ones).
    // FFmpeg's bands thus come out quieter the more inverse filtering and noise a stream carries:
    // 0.2 to 0.9 dB with no inverse filtering, 0.5 to 3.3 dB with the modes cycling through 0 to
    // 3, 2.2 to 3.9 dB with mode 3 held. Next to the crossover the real-valued bank adds its own
    // part: the fixture's tones at or near the borders of the low bands (660 and 1500 Hz) alias
    // into the neighbouring band, and the patched copies, scaled apart, no longer cancel (2 to
    // 3.8 dB louder in the first four SBR bands, after the low-power aliasing reduction). Both
    // only ever make this decoder the louder one: the lower bound is the 1.5 dB aimed at
    // everywhere, and so is the upper one without inverse filtering above the first four SBR
    // bands; elsewhere the upper bound holds the margins above.
    const int first_far_band = t.kx + 4;
    for (int i = 0; i < t.n_high; ++i) {
      double ea = 0.0, eb = 0.0;
      for (size_t bin = static_cast<size_t>(t.high[i]) * 8; bin < static_cast<size_t>(t.high[i + 1]) * 8; ++bin) {
        ea += pa[bin];
        eb += pb[bin];
      }
      const double db = 10.0 * std::log10((ea + 1e-9) / (eb + 1e-9));
      double ef = 0.0, er = 0.0;
      for (size_t bin = static_cast<size_t>(t.high[i]) * 8; bin < static_cast<size_t>(t.high[i + 1]) * 8; ++bin) {
        ef += pf[bin];
        er += pr[bin];
      }
      EXPECT_NEAR(10.0 * std::log10((ef + 1e-9) / (er + 1e-9)), 0.0, 0.5) << c.name << " faad, SBR band " << i;
      const std::string where = std::string(c.name) + " channel " + std::to_string(ch) + " SBR band " +
                                std::to_string(i) + " (QMF " + std::to_string(t.high[i]) + " to " +
                                std::to_string(t.high[i + 1]) + ")";
      if (c.ffmpeg_top > 0 && t.high[i] >= c.ffmpeg_top) {
        // FFmpeg and faad leave the bands from the last limiter border they keep without gain:
        // silent here, where this decoder keeps the patched signal (the first such band) or the
        // leakage of it (above the end of the patches).
        if (t.high[i] == c.ffmpeg_top) {
          EXPECT_GT(db, 10.0) << where;
        }
        continue;
      }
      const double upper = c.whitening_free && t.high[i] >= first_far_band ? 1.5 : 4.0;
      EXPECT_GE(db, -1.5) << where;
      EXPECT_LE(db, upper) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, SbrAgainstFfmpeg,
                         ::testing::Values(Case{"he_mono", 1, ""}, Case{"he_stereo", 2, ""},
                                           Case{"he_stereo_crc", 2, "--crc --header-every 3 --smoothing 0"},
                                           Case{"he_mono_interpol0", 1, "--interpol 0 --limiter-gains 3"},
                                           Case{"he_mono_invf0", 1, "--invf 0", 9, 5, true}, Case{"he_mono_invf3", 1, "--invf 3"},
                                           Case{"he_mono_stop14", 1, "", 9, 14, false, 30}, Case{"he_stereo_stop15", 2, "", 5, 15},
                                           Case{"he_mono_stop0", 1, "", 9, 0},
                                           // 44.1 kHz output (22.05 kHz core): the tables of its rate.
                                           Case{"he_stereo_44k", 2, "", 9, 5, false, 0, 22050},
                                           Case{"he_mono_44k_invf0", 1, "--invf 0", 9, 5, true, 0, 22050}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The same envelopes and noise floors sent once without inverse filtering and once with the
// strongest: the adjuster scales whatever the generator patched to the transmitted energies, so
// from five QMF bands above the crossover (below, the patched copies of the core's tones alias in
// the real-valued bank, and scaled apart they no longer cancel) this decoder's band energies do
// not depend on the inverse-filtering mode, where FFmpeg's complex bank loses up to 3.9 dB.
TEST(SbrEnvelopeEnergy, BandEnergiesDoNotFollowTheInverseFiltering) {
  const std::string plain = make_he("he_energy_invf0", 1, "--invf 0 --start 9 --stop 5");
  const std::string whitened = make_he("he_energy_invf3", 1, "--invf 3 --start 9 --stop 5");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(whitened.empty());
  Config processing;
  processing.sbr_bypass = 0;
  const Decoded a = decode_file(plain, processing), b = decode_file(whitened, processing);
  ASSERT_EQ(a.failures, 0);
  ASSERT_EQ(b.failures, 0);
  ASSERT_EQ(a.pcm.size(), b.pcm.size());
  SBR_HEADER_DATA h;
  initHeaderData(&h, 24000);
  h.start_freq = 9;
  h.stop_freq = 5;
  SBR_FREQ_TABLES t{};
  ASSERT_EQ(sbrdecResetFreqTables(&t, &h, 48000), 0);
  const auto ca = channel(a.pcm, 1, 0), cb = channel(b.pcm, 1, 0);
  const auto pa = spectrum(ca, 8192, ca.size() - 8192), pb = spectrum(cb, 8192, cb.size() - 8192);
  int compared = 0;
  for (int i = 0; i < t.n_high; ++i) {
    if (t.high[i] < t.kx + 5) continue;
    double ea = 0.0, eb = 0.0;
    for (size_t bin = static_cast<size_t>(t.high[i]) * 8; bin < static_cast<size_t>(t.high[i + 1]) * 8; ++bin) {
      ea += pa[bin];
      eb += pb[bin];
    }
    EXPECT_NEAR(10.0 * std::log10((eb + 1e-9) / (ea + 1e-9)), 0.0, 0.75) << "SBR band " << i;
    ++compared;
  }
  EXPECT_GE(compared, 4);
}

}  // namespace
