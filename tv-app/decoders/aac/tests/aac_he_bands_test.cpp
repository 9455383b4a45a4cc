// This decoder's HE-AAC output against FFmpeg's full (complex-valued) SBR decode of the same
// stream, band by band: the mean power spectrum over the whole file (FFT of 4096, Hann window,
// half overlap), in bands of 1 kHz from the crossover to the top of the SBR range, and the SNR
// of the low band (below the crossover) after both are low-passed there. The stream is the
// benchmark's: 10 s of noise and two tones in ffmpeg's 24 kHz LC core with esgen's SBR payloads.
// The table of the bands is printed.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/sbr_freq_tables.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

using namespace aac_test;

namespace {

constexpr size_t kFft = 4096;
constexpr int kCoreRate = 24000, kRate = 48000;

// esgen_options: more of esgen's options for the SBR payloads.
std::string he_stream(const std::string& name, const std::string& esgen_options) {
  const std::string dir = quarn::testing::home();
  const std::string core = dir + "/core.aac", he = dir + "/" + name + ".aac";
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=r=24000:a=0.1:d=10:seed=3' -f lavfi -i "
      "'aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=24000:d=10' -filter_complex "
      "'[1]pan=stereo|c0=c0|c1=c1[s];[0]aformat=channel_layouts=stereo[n];[s][n]amix=inputs=2' -c:a aac "
      "-b:a 48k -aac_pns 0 -f adts '" + core + "' && '" + quarn::testing::bin_dir() + "/esgen' sbr '" + core +
      "' '" + he + "' " + esgen_options;
  return run(cmd) == 0 ? he : std::string();
}

std::vector<double> channel(const std::vector<int16_t>& pcm, int channels, int c, size_t skip) {
  std::vector<double> v;
  for (size_t i = skip; i < pcm.size() / size_t(channels); ++i) v.push_back(pcm[i * size_t(channels) + size_t(c)]);
  return v;
}

// Mean power spectrum of the whole signal.
std::vector<double> spectrum(const std::vector<double>& x) {
  std::vector<double> p(kFft / 2, 0.0);
  int blocks = 0;
  for (size_t s = 0; s + kFft <= x.size(); s += kFft / 2, ++blocks) {
    std::vector<std::complex<double>> a(kFft);
    for (size_t i = 0; i < kFft; ++i) a[i] = x[s + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / kFft));
    fft(a);
    for (size_t i = 0; i < kFft / 2; ++i) p[i] += std::norm(a[i]);
  }
  for (double& v : p) v /= blocks > 0 ? blocks : 1;
  return p;
}

// The part below fc Hz: the spectrum zeroed above it, by FFT over the whole signal (zero padded).
std::vector<double> below(const std::vector<double>& x, double fc) {
  size_t n = 1;
  while (n < x.size()) n <<= 1;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < x.size(); ++i) a[i] = x[i];
  fft(a);
  const size_t cut = size_t(fc / kRate * double(n));
  for (size_t i = cut; i <= n - cut; ++i) a[i] = 0;
  for (auto& v : a) v = std::conj(v);
  fft(a);
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = a[i].real() / double(n);
  return y;
}

double snr(const std::vector<double>& test, const std::vector<double>& ref, size_t from, size_t to) {
  double s = 0, e = 0;
  for (size_t i = from; i < to; ++i) {
    s += ref[i] * ref[i];
    e += (test[i] - ref[i]) * (test[i] - ref[i]);
  }
  return 10.0 * std::log10((s + 1e-9) / (e + 1e-9));
}

struct Stream {
  const char* name;
  const char* esgen_options;
  // The highest difference allowed, ours over FFmpeg's, in dB. Both decoders set each band to
  // its transmitted envelope, but what they set differs in what their synthesis banks can pass:
  // this decoder's real-valued banks are critically sampled and give out all of a subband
  // signal's energy, while the complex banks of a full decoder are oversampled twice and pass
  // only the part of a subband signal that an analysis could have given. The patches whitened
  // by inverse filtering and the added noise are largely not of that kind, and up to half of
  // their energy (3 dB) does not come out of FFmpeg. Without inverse filtering only the noise
  // floor's share is lost, and the bands are held at 1.5 dB.
  double upper;
};

class HeAacBands : public ::testing::TestWithParam<Stream> {};

TEST_P(HeAacBands, EveryBandAboveTheCrossoverNearFfmpegsAndTheLowBandAlike) {
  const Stream& stream = GetParam();
  const std::string path = he_stream(stream.name, stream.esgen_options);
  ASSERT_FALSE(path.empty());
  SBR_HEADER_DATA h;
  initHeaderData(&h, kCoreRate);
  h.start_freq = 9;
  h.stop_freq = 5;
  SBR_FREQ_TABLES t{};
  ASSERT_EQ(sbrdecResetFreqTables(&t, &h, kRate), 0);
  const double crossover = t.kx * kRate / 128.0, top = t.high[t.n_high] * kRate / 128.0;
  // Both banks' bands overlap their neighbours by half a band (187.5 Hz at 48 kHz): there the
  // last core band meets the first SBR band, whose waveform no two SBR decoders share.
  const double low_top = crossover - kRate / 256.0;

  Config processing;
  processing.sbr_bypass = 0;
  const Decoded ours = decode_file(path, processing);
  ASSERT_EQ(ours.failures, 0);
  ASSERT_EQ(ours.rate, uint32_t(kRate));
  const std::vector<int16_t> ref = reference_pcm(path);
  ASSERT_FALSE(ref.empty());
  std::printf("%s (esgen sbr %s): crossover %.0f Hz (QMF band %d), SBR range to %.0f Hz\n", stream.name,
              stream.esgen_options, crossover, t.kx, top);
  std::printf("channel  band (Hz)        ours (dB)  FFmpeg (dB)  difference (dB)\n");
  for (int c = 0; c < 2; ++c) {
    // This decoder withholds its first two blocks: its sample i is FFmpeg's i + 4096.
    const std::vector<double> a = channel(ours.pcm, 2, c, 0), b = channel(ref, 2, c, 2 * 2048);
    const size_t n = std::min(a.size(), b.size());
    ASSERT_GT(n, size_t(9 * kRate));
    const std::vector<double> x(a.begin(), a.begin() + long(n)), y(b.begin(), b.begin() + long(n));
    const std::vector<double> pa = spectrum(x), pb = spectrum(y);
    const double hz = double(kRate) / kFft;
    for (double from = crossover; from + 1 < top; from += 1000.0) {
      const double to = std::min(from + 1000.0, top);
      double ea = 0, eb = 0;
      for (size_t bin = size_t(std::ceil(from / hz)); double(bin) * hz < to; ++bin) {
        ea += pa[bin];
        eb += pb[bin];
      }
      const double da = 10.0 * std::log10(ea + 1e-9), db = 10.0 * std::log10(eb + 1e-9);
      std::printf("%7d  %5.0f - %5.0f  %9.2f  %11.2f  %15.2f\n", c, from, to, da, db, da - db);
      const std::string where = "channel " + std::to_string(c) + ", " + std::to_string(int(from)) + " Hz";
      EXPECT_GE(da - db, -1.5) << where;
      EXPECT_LE(da - db, stream.upper) << where;
    }
    // The low band over the file's middle (clear of both ends).
    const double low = snr(below(x, low_top), below(y, low_top), 8192, n - 8192);
    std::printf("%7d  low band (below %.0f Hz) SNR %.1f dB\n", c, low_top, low);
    EXPECT_GE(low, 60.0) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, HeAacBands,
                         ::testing::Values(Stream{"benchmark", "", 3.5}, Stream{"no_inverse_filtering", "--invf 0", 1.5}),
                         [](const ::testing::TestParamInfo<Stream>& i) { return std::string(i.param.name); });

}  // namespace
