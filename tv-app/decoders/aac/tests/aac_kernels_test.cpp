// Transform, window and PCM kernels: the inverse MDCT against its definition, and every
// optimised kernel (SSE2, AVX2) against the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/simd.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

namespace qvx_aac_dec {
namespace {

using simd::Level;

std::unique_ptr<DecoderHandle> handle() {
  auto h = std::make_unique<DecoderHandle>();
  fft_tables(h.get());
  InitBlock(h.get());
  return h;
}

struct LevelGuard {
  ~LevelGuard() { simd::force_level(Level::Avx2); }
};

const Level kLevels[] = {Level::Plain, Level::Sse2, Level::Avx2};

std::vector<double> imdct_direct(const std::vector<float>& X, int N) {
  std::vector<double> y(N);
  for (int n = 0; n < N; ++n) {
    double s = 0;
    for (int k = 0; k < N / 2; ++k) s += X[k] * std::cos(2 * M_PI / N * (n + N / 4.0 + 0.5) * (k + 0.5));
    y[n] = 2.0 / N * s;
  }
  return y;
}

TEST(Kernels, InverseMdctFollowsItsDefinitionAtEveryLevel) {
  LevelGuard guard;
  auto h = handle();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (Level l : kLevels) {
    simd::force_level(l);
    // Alternating lengths: the kept tables of both lengths are never mixed.
    for (int N : {2048, 256, 2048, 256}) {
      std::vector<float> X(N / 2);
      if (N == 2048 && l == Level::Plain) {
        X[0] = 1.0f;  // a single unit coefficient
      } else {
        for (auto& x : X) x = u(rng);
      }
      auto want = imdct_direct(X, N);
      std::vector<float> data(2048, 0.0f);
      std::copy(X.begin(), X.end(), data.begin());
      ITransform(h.get(), data.data(), N, N / 2);
      double err = 0, sig = 0;
      for (int n = 0; n < N; ++n) {
        err += (data[n] - want[n]) * (data[n] - want[n]);
        sig += want[n] * want[n];
      }
      EXPECT_LT(10 * std::log10(err / sig), -100.0) << "N " << N << " level " << static_cast<int>(l);
    }
  }
}

TEST(Kernels, FftWindowAndOverlapMatchThePlainCode) {
  LevelGuard guard;
  auto h = handle();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n : {64, 512}) {
    std::vector<float> in(2 * n);
    for (auto& x : in) x = u(rng);
    std::vector<float> ref = in;
    fft_plain(h.get(), ref.data(), n);
    for (Level l : {Level::Sse2, Level::Avx2}) {
      simd::force_level(l);
      std::vector<float> got = in;
      simd::fft(h.get(), got.data(), n);
      for (int i = 0; i < 2 * n; ++i) ASSERT_NEAR(got[i], ref[i], 1e-4) << n << " " << i;
    }
  }
  for (auto [left, right] : {std::pair{1024, 1024}, {128, 128}}) {
    std::vector<float> data(left + right), rise(left), fall(right), y(1024), ov(1024);
    for (auto* v : {&data, &rise, &fall, &y, &ov})
      for (auto& x : *v) x = u(rng);
    std::vector<float> ref = data, ref_out(1024);
    simd::plain::window_rise_fall(ref.data(), rise.data(), left, fall.data(), right);
    simd::plain::add_overlap(ref_out.data(), ov.data(), y.data(), 1024);
    // The one-pass windowing and overlap-add of a long block: the separate passes' samples.
    std::vector<float> fused_out(left), fused_ov(ov.begin(), ov.begin() + left);
    simd::plain::window_overlap(fused_out.data(), fused_ov.data(), data.data(), rise.data(), fall.data(), left);
    if (left == right) {
      for (int i = 0; i < left; ++i) {
        ASSERT_EQ(fused_out[i], ov[i] + ref[i]) << i;
        ASSERT_EQ(fused_ov[i], ref[left + i]) << i;
      }
    }
    for (Level l : {Level::Sse2, Level::Avx2}) {
      simd::force_level(l);
      std::vector<float> got = data, out(1024);
      simd::window_rise_fall(got.data(), rise.data(), left, fall.data(), right);
      simd::add_overlap(out.data(), ov.data(), y.data(), 1024);
      EXPECT_EQ(got, ref);
      EXPECT_EQ(out, ref_out);
      std::vector<float> got_out(left), got_ov(ov.begin(), ov.begin() + left);
      simd::window_overlap(got_out.data(), got_ov.data(), data.data(), rise.data(), fall.data(), left);
      EXPECT_EQ(got_out, fused_out) << "level " << static_cast<int>(l);
      EXPECT_EQ(got_ov, fused_ov) << "level " << static_cast<int>(l);
    }
  }
}

TEST(Kernels, PcmConversionRoundsAndSaturatesAtEveryLevel) {
  LevelGuard guard;
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{32767.5f, 32767},   {-32768.4f, -32768}, {0.5f, 1},     {-0.5f, -1},    {0.49f, 0},
               {-0.49f, 0},         {1.5f, 2},           {-1.5f, -2},   {1e9f, 32767},  {-1e9f, -32768},
               {std::numeric_limits<float>::infinity(), 32767},         {-std::numeric_limits<float>::infinity(), -32768},
               {std::numeric_limits<float>::quiet_NaN(), 0},            {12345.4f, 12345},
               {-32768.6f, -32768}, {-3e9f, -32768},    {3e9f, 32767}};
  std::vector<float> in;
  for (int rep = 0; rep < 5; ++rep)
    for (const auto& c : cases) in.push_back(c.in);
  for (Level l : kLevels) {
    simd::force_level(l);
    for (int stride : {1, 2, 6}) {
      std::vector<int16_t> out(in.size() * stride, 777);
      simd::to_pcm16(in.data(), static_cast<int>(in.size()), out.data(), stride);
      for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i * stride], cases[i % std::size(cases)].out) << i << " level " << static_cast<int>(l);
      if (stride > 1) {
        ASSERT_EQ(out[1], 777);
      }
    }
  }
}

// The SBR adjuster's band loops at every width the SBR range can take (1 to 64 bands, so every
// vector tail), against the plain code: equal to the bit.
TEST(Kernels, SbrAdjusterLoopsMatchThePlainCode) {
  LevelGuard guard;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  const float w[5] = {0.0318305f, 0.11516383f, 0.2181695f, 0.30150282f, 0.33333333f};
  for (int n = 1; n <= 64; ++n) {
    std::vector<float> x(n), acc(n), cur(n), g(n), y(n), h0(n), h1(n), h2(n), h3(n);
    for (auto* v : {&x, &acc, &cur, &g, &y, &h0, &h1, &h2, &h3})
      for (auto& e : *v) e = u(rng);
    const float* hist[4] = {h0.data(), h1.data(), h2.data(), h3.data()};
    std::vector<float> ref_acc = acc, ref_out(n), ref_y = y;
    simd::plain::add_squares(ref_acc.data(), x.data(), n);
    simd::plain::smooth(ref_out.data(), cur.data(), hist, w, n);
    simd::plain::multiply(ref_y.data(), g.data(), n);
    for (Level l : {Level::Sse2, Level::Avx2}) {
      simd::force_level(l);
      std::vector<float> a = acc, out(n), yy = y;
      simd::add_squares(a.data(), x.data(), n);
      simd::smooth(out.data(), cur.data(), hist, w, n);
      simd::multiply(yy.data(), g.data(), n);
      EXPECT_EQ(a, ref_acc) << n << " level " << static_cast<int>(l);
      EXPECT_EQ(out, ref_out) << n << " level " << static_cast<int>(l);
      EXPECT_EQ(yy, ref_y) << n << " level " << static_cast<int>(l);
    }
  }
}

// A channel pair into one interleaved array and back, at lengths with every vector tail: the same
// floats in the same places at every level.
TEST(Kernels, PairInterleavingMatchesThePlainCode) {
  LevelGuard guard;
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  for (int n : {1, 3, 4, 7, 8, 9, 15, 17, 1024, 2048}) {
    std::vector<float> a(n), b(n), mixed(2 * n + 1);
    for (auto* v : {&a, &b, &mixed})
      for (auto& e : *v) e = u(rng);
    std::vector<float> ref_mixed = mixed, ref_a(n), ref_b(n);
    simd::plain::interleave2(a.data(), b.data(), n, ref_mixed.data());
    simd::plain::deinterleave2(mixed.data(), n, ref_a.data(), ref_b.data());
    EXPECT_EQ(ref_mixed[2 * n], mixed[2 * n]);  // nothing written past the pair
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(ref_mixed[2 * i], a[i]);
      EXPECT_EQ(ref_mixed[2 * i + 1], b[i]);
    }
    for (Level l : {Level::Sse2, Level::Avx2}) {
      simd::force_level(l);
      std::vector<float> m = mixed, aa(n), bb(n);
      simd::interleave2(a.data(), b.data(), n, m.data());
      simd::deinterleave2(mixed.data(), n, aa.data(), bb.data());
      EXPECT_EQ(m, ref_mixed) << n << " level " << static_cast<int>(l);
      EXPECT_EQ(aa, ref_a) << n << " level " << static_cast<int>(l);
      EXPECT_EQ(bb, ref_b) << n << " level " << static_cast<int>(l);
    }
  }
}

// The inverse MDCT's twiddles at both lengths and the interleaved PCM of a channel pair (at
// lengths with every vector tail, with the values that round or saturate), against the plain code:
// equal to the bit.
TEST(Kernels, MdctTwiddlesAndPairedPcmMatchThePlainCode) {
  LevelGuard guard;
  auto h = handle();
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (int M : {1024, 128}) {
    const float* tc = M == 1024 ? h->tw_cos2048 : h->tw_cos256;
    const float* ts = M == 1024 ? h->tw_sin2048 : h->tw_sin256;
    const uint16_t* rev = M == 1024 ? h->bitrev512 : h->bitrev64;
    std::vector<float> data(M), z(M);
    for (auto& x : data) x = u(rng);
    for (auto& x : z) x = u(rng);
    std::vector<float> ref_z(M, 0.0f), ref_y(2 * M, 0.0f);
    simd::plain::imdct_pre(ref_z.data(), data.data(), tc, ts, rev, M);
    simd::plain::imdct_post(ref_y.data(), z.data(), tc, ts, M, 2.0f / (2 * M));
    for (Level l : {Level::Sse2, Level::Avx2}) {
      simd::force_level(l);
      std::vector<float> got_z(M, 0.0f), got_y(2 * M, 0.0f);
      simd::imdct_pre(got_z.data(), data.data(), tc, ts, rev, M);
      simd::imdct_post(got_y.data(), z.data(), tc, ts, M, 2.0f / (2 * M));
      EXPECT_EQ(got_z, ref_z) << "M " << M << " level " << static_cast<int>(l);
      EXPECT_EQ(got_y, ref_y) << "M " << M << " level " << static_cast<int>(l);
    }
  }
  const float specials[] = {32767.5f, -32768.4f, 0.5f, -0.5f, -1.5f, 1e9f, -1e9f, -32768.6f, -3e9f,
                            std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  std::uniform_real_distribution<float> wide(-40000.0f, 40000.0f);
  for (int n : {2048, 1024, 37, 15, 1}) {
    std::vector<float> l(n), r(n);
    for (int i = 0; i < n; ++i) {
      l[i] = i % 7 == 0 ? specials[i % std::size(specials)] : wide(rng);
      r[i] = i % 5 == 0 ? specials[(i + 3) % std::size(specials)] : wide(rng);
    }
    std::vector<int16_t> ref(2 * n + 1, 777);
    simd::plain::to_pcm16_pair(l.data(), r.data(), n, ref.data());
    ASSERT_EQ(ref[2 * n], 777);
    for (Level lv : {Level::Sse2, Level::Avx2}) {
      simd::force_level(lv);
      std::vector<int16_t> got(2 * n + 1, 777);
      simd::to_pcm16_pair(l.data(), r.data(), n, got.data());
      EXPECT_EQ(got, ref) << "n " << n << " level " << static_cast<int>(lv);
    }
  }
}

// Whether two float arrays hold the same values bit for bit, any NaN matching any NaN (which of
// two NaN operands a sum passes on is the compiler's choice of operand order; every NaN becomes
// the same silent sample).
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
  }
  return true;
}

// The pre-twiddle and the FFT in one pass (the AVX2 level twiddles straight into the FFT's first
// stages) against the two kernels it replaces at the same level, bit for bit, at both transform
// lengths, on ordinary values and on values near and past float's range.
TEST(Kernels, FusedPreTwiddleAndFftMatchTheSeparatePasses) {
  LevelGuard guard;
  auto h = handle();
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  const float specials[] = {3e38f, -3e38f, 1e-40f, -0.0f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  for (int M : {1024, 128}) {
    const float* tc = M == 1024 ? h->tw_cos2048 : h->tw_cos256;
    const float* ts = M == 1024 ? h->tw_sin2048 : h->tw_sin256;
    const uint16_t* rev = M == 1024 ? h->bitrev512 : h->bitrev64;
    for (bool extreme : {false, true}) {
      std::vector<float> data(M);
      for (auto& x : data) x = u(rng);
      if (extreme)
        for (int i = 0; i < M; i += 7) data[i] = specials[(i / 7) % std::size(specials)];
      for (Level l : kLevels) {
        simd::force_level(l);
        std::vector<float> ref(M, 0.0f), got(M, 0.0f);
        simd::imdct_pre(ref.data(), data.data(), tc, ts, rev, M);
        simd::fft_reordered(h.get(), ref.data(), M / 2);
        simd::imdct_pre_fft(h.get(), got.data(), data.data(), tc, ts, rev, M);
        EXPECT_TRUE(same_bits(got, ref))
            << "M " << M << " level " << static_cast<int>(l) << (extreme ? " extreme" : "");
      }
    }
  }
}

// A long block's whole synthesis in one kernel (the AVX2 level puts the FFT's last stage straight
// into the post-twiddle) against its two parts at the same level, bit for bit, on ordinary
// coefficients and on coefficients near and past float's range.
TEST(Kernels, LongBlockSynthesisMatchesItsParts) {
  LevelGuard guard;
  auto h = handle();
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  const float specials[] = {3e38f, -3e38f, 1e-40f, -0.0f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  for (bool extreme : {false, true}) {
    std::vector<float> coef(1024), rise(1024), fall(1024), ov(1024);
    for (auto* v : {&coef, &rise, &fall, &ov})
      for (auto& x : *v) x = u(rng);
    if (extreme)
      for (int i = 0; i < 1024; i += 11) coef[i] = specials[(i / 11) % std::size(specials)];
    for (Level l : kLevels) {
      simd::force_level(l);
      std::vector<float> z(1024), ref_out(1024), ref_ov = ov, got_out(1024), got_ov = ov;
      simd::imdct_pre_fft(h.get(), z.data(), coef.data(), h->tw_cos2048, h->tw_sin2048, h->bitrev512, 1024);
      simd::imdct_post_window(ref_out.data(), ref_ov.data(), z.data(), h->tw_cos2048, h->tw_sin2048, 1024, 2.0f / 2048,
                              rise.data(), fall.data());
      simd::imdct_long_window(h.get(), coef.data(), got_out.data(), got_ov.data(), rise.data(), fall.data());
      EXPECT_TRUE(same_bits(got_out, ref_out))
          << "out, level " << static_cast<int>(l) << (extreme ? " extreme" : "");
      EXPECT_TRUE(same_bits(got_ov, ref_ov))
          << "overlap, level " << static_cast<int>(l) << (extreme ? " extreme" : "");
    }
  }
}

// A long block's post-twiddle, windowing and overlap-add in one pass against the plain twiddle and
// window passes it replaces, at every level, bit for bit: the real lengths' tables and the
// shortest length with random tables (the vectors' tails), with values near and past float's range
// (infinities and NaNs in the output) as well as ordinary ones; the old overlap read before the
// new one is written.
TEST(Kernels, FusedMdctWindowAndOverlapMatchTheSeparatePasses) {
  LevelGuard guard;
  auto h = handle();
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  const float specials[] = {3e38f, -3e38f, 1e-40f, -0.0f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  for (int M : {1024, 128, 32}) {
    std::vector<float> tc(M / 2), ts(M / 2);
    if (M == 1024 || M == 128) {
      std::copy_n(M == 1024 ? h->tw_cos2048 : h->tw_cos256, M / 2, tc.begin());
      std::copy_n(M == 1024 ? h->tw_sin2048 : h->tw_sin256, M / 2, ts.begin());
    } else {
      for (auto* v : {&tc, &ts})
        for (auto& x : *v) x = u(rng) / 1000.0f;
    }
    for (bool extreme : {false, true}) {
      std::vector<float> z(M), rise(M), fall(M), ov(M);
      for (auto* v : {&z, &rise, &fall, &ov})
        for (auto& x : *v) x = u(rng);
      if (extreme)
        for (int i = 0; i < M; i += 5) z[i] = specials[(i / 5) % std::size(specials)];
      std::vector<float> y(2 * M), ref_out(M), ref_ov = ov;
      simd::plain::imdct_post(y.data(), z.data(), tc.data(), ts.data(), M, 2.0f / (2 * M));
      simd::plain::window_overlap(ref_out.data(), ref_ov.data(), y.data(), rise.data(), fall.data(), M);
      for (Level l : kLevels) {
        simd::force_level(l);
        std::vector<float> got_out(M), got_ov = ov;
        simd::imdct_post_window(got_out.data(), got_ov.data(), z.data(), tc.data(), ts.data(), M, 2.0f / (2 * M),
                                rise.data(), fall.data());
        EXPECT_TRUE(same_bits(got_out, ref_out))
            << "out, M " << M << " level " << static_cast<int>(l) << (extreme ? " extreme" : "");
        EXPECT_TRUE(same_bits(got_ov, ref_ov))
            << "overlap, M " << M << " level " << static_cast<int>(l) << (extreme ? " extreme" : "");
      }
    }
  }
}

// Channels into interleaved PCM (the six of 5.1 by their own AVX2 path, other counts by the strided
// conversion) at lengths with every vector tail, with the values that round or saturate, against
// the plain code: equal to the bit, and nothing written past the last sample.
TEST(Kernels, InterleavedChannelPcmMatchesThePlainCode) {
  LevelGuard guard;
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> wide(-40000.0f, 40000.0f);
  const float specials[] = {32767.5f, -32768.4f, 0.5f, -0.5f, -1.5f, 1e9f, -1e9f, -32768.6f, -3e9f,
                            std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (int channels : {1, 3, 5, 6, 8})
    for (int n : {2048, 1024, 37, 16, 15, 1}) {
      std::vector<std::vector<float>> in(channels, std::vector<float>(n));
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i) in[c][i] = (i + c) % 7 == 0 ? specials[(i + 2 * c) % std::size(specials)] : wide(rng);
      std::vector<const float*> src;
      for (const auto& v : in) src.push_back(v.data());
      std::vector<int16_t> ref(static_cast<size_t>(channels) * n + 1, 777);
      simd::plain::to_pcm16_channels(src.data(), channels, n, ref.data());
      ASSERT_EQ(ref.back(), 777);
      for (Level l : {Level::Sse2, Level::Avx2}) {
        simd::force_level(l);
        std::vector<int16_t> got(ref.size(), 777);
        simd::to_pcm16_channels(src.data(), channels, n, got.data());
        EXPECT_EQ(got, ref) << channels << " channels, n " << n << ", level " << static_cast<int>(l);
      }
    }
}

// The spectral decoding's register-cache paths (the levels above plain; with BMI2 at the AVX2
// level) against the general reader that the plain level uses on x86-64, on streams of every codebook with
// short blocks and escapes, intact and with bits flipped (codewords then run into and past a
// frame's end, where the cached paths hand over to the tail copy and the general reader): the same
// result for every block and, where a block decodes, the same coefficients in every channel;
// between plain and SSE2, whose other kernels match to the bit, the same PCM.
TEST(Kernels, SpectralDecodingIsTheSameAtEveryLevel) {
  LevelGuard guard;
  struct Stream {
    int channels;
    const char* args;
  };
  for (const Stream& st : {Stream{2, "-b:a 128k"}, Stream{6, "-b:a 384k"}, Stream{1, "-b:a 40k"}}) {
    aac_test::Fixture f;
    f.name = "spectral_levels_" + std::to_string(st.channels);
    f.channels = st.channels;
    f.seconds = 1.0;
    f.args = std::string(st.args) + " -aac_pns 0";
    const std::string path = aac_test::make_adts(f);
    ASSERT_FALSE(path.empty());
    const std::vector<std::vector<uint8_t>> intact = aac_test::adts_frames(quarn::testing::read_bytes(path));
    ASSERT_GT(intact.size(), 40u);
    std::vector<std::vector<uint8_t>> damaged = intact;
    std::mt19937 rng(29);
    for (size_t i = 0; i < damaged.size(); i += 2) {
      auto& fr = damaged[i];
      std::uniform_int_distribution<size_t> byte(7, fr.size() - 1);  // past the ADTS header
      fr[byte(rng)] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    aac_test::Config cfg;
    cfg.multichannel = st.channels == 6;
    for (const std::vector<std::vector<uint8_t>>* frames : {&intact, static_cast<const std::vector<std::vector<uint8_t>>*>(&damaged)}) {
      const bool is_damaged = frames == &damaged;
      auto decode = [&](Level l, std::vector<std::vector<float>>* blocks) {
        simd::force_level(l);
        return aac_test::decode_frames(*frames, cfg, [&](QVAACD_HANDLE handle) {
          const auto* h = static_cast<const DecoderHandle*>(handle);
          std::vector<float> b{static_cast<float>(h->last_block_result)};
          for (int s = 0; s < kSlots && h->last_block_result == 0; ++s)
            if (h->mc.ch_info[s].present) b.insert(b.end(), h->slot[s].coef, h->slot[s].coef + 1024);
          blocks->push_back(std::move(b));
        });
      };
      std::vector<std::vector<float>> plain_blocks, sse2_blocks, avx2_blocks;
      const aac_test::Decoded plain = decode(Level::Plain, &plain_blocks);
      const aac_test::Decoded sse2 = decode(Level::Sse2, &sse2_blocks);
      decode(Level::Avx2, &avx2_blocks);
      if (!is_damaged) ASSERT_EQ(plain.failures, 0) << st.channels << " channels";
      EXPECT_EQ(sse2.pcm, plain.pcm) << st.channels << " channels" << (is_damaged ? ", damaged" : "");
      ASSERT_EQ(sse2_blocks.size(), plain_blocks.size());
      ASSERT_EQ(avx2_blocks.size(), plain_blocks.size());
      int decoded = 0;
      for (size_t i = 0; i < plain_blocks.size(); ++i) {
        decoded += plain_blocks[i][0] == 0;
        // Bitwise: a NaN from a damaged stream must match too.
        auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
          return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
        };
        EXPECT_TRUE(same(sse2_blocks[i], plain_blocks[i])) << st.channels << " channels, block " << i << (is_damaged ? ", damaged" : "");
        EXPECT_TRUE(same(avx2_blocks[i], plain_blocks[i])) << st.channels << " channels, block " << i << (is_damaged ? ", damaged" : "");
      }
      EXPECT_GT(decoded, static_cast<int>(plain_blocks.size()) / 3) << st.channels << " channels";
    }
  }
}

// The SBR banks' windows against the plain code, equal to the bit.
TEST(Kernels, SbrBankWindowsMatchThePlainCode) {
  LevelGuard guard;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  std::vector<float> v(1280), c(640), want(64), want_a(64);
  for (auto* p : {&v, &c})
    for (auto& e : *p) e = u(rng);
  simd::plain::synthesis_window(v.data(), c.data(), want.data());
  simd::plain::analysis_window(v.data(), c.data(), want_a.data());
  for (Level l : {Level::Sse2, Level::Avx2}) {
    simd::force_level(l);
    std::vector<float> got(64), got_a(64);
    simd::synthesis_window(v.data(), c.data(), got.data());
    simd::analysis_window(v.data(), c.data(), got_a.data());
    EXPECT_EQ(got, want) << "level " << static_cast<int>(l);
    EXPECT_EQ(got_a, want_a) << "level " << static_cast<int>(l);
  }
}

// The banks' column transform: SSE2 adds as the plain code does (equal to the bit), AVX2 fuses
// each product into its sum (within the rounding of the plain sums), for row counts below, at and
// past one 32-row block, column counts 0, 1 and the banks' 32, and a stride wider than the rows.
TEST(Kernels, SbrColumnSumsMatchThePlainCode) {
  LevelGuard guard;
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  std::vector<float> m(48 * 33), x(33);
  for (auto* v : {&m, &x})
    for (auto& e : *v) e = u(rng);
  for (int rows : {0, 8, 24, 32, 40})
    for (int n : {0, 1, 32}) {
      std::vector<float> want(rows + 1, 5.0f);
      std::vector<double> mags(rows + 1, 0.0);
      simd::plain::column_sums(m.data(), 48, x.data(), n, rows, want.data());
      for (int r = 0; r < rows; ++r) {
        double sum = 0.0, mag = 0.0;
        for (int k = 0; k < n; ++k) {
          sum += static_cast<double>(m[k * 48 + r]) * x[k];
          mag += std::fabs(static_cast<double>(m[k * 48 + r]) * x[k]);
        }
        mags[r] = mag;
        ASSERT_NEAR(want[r], sum, 1e-6 * mag) << "rows " << rows << " n " << n << " row " << r;
      }
      ASSERT_EQ(want[rows], 5.0f);
      for (Level l : {Level::Sse2, Level::Avx2}) {
        simd::force_level(l);
        std::vector<float> got(rows + 1, 5.0f);
        simd::column_sums(m.data(), 48, x.data(), n, rows, got.data());
        if (l == Level::Sse2 || simd::level() != Level::Avx2) {
          EXPECT_EQ(got, want) << "level " << static_cast<int>(l) << " rows " << rows << " n " << n;
          continue;
        }
        for (int r = 0; r <= rows; ++r)
          EXPECT_NEAR(got[r], want[r], 2e-6 * mags[r]) << "rows " << rows << " n " << n << " row " << r;
      }
    }
}

}  // namespace
}  // namespace qvx_aac_dec
