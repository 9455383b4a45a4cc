// The SBR decoder's entry points and its element reader: the ten Huffman books, the 7-bit start
// value of a one-envelope FIXFIX frame, the results of applySBR for refused payloads, plain
// upsampling before the first header, the bypass switch, and the core with SBR decoding off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/sbr_bitstream.h"
#include "tv-app/decoders/aac/sbr_decoder.h"
#include "tv-app/decoders/aac/sbr_freq_tables.h"
#include "tv-app/decoders/aac/sbr_qmf.h"
#include "tv-app/decoders/aac/sbr_tables.h"
#include "tv-app/decoders/aac/simd.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

using namespace aac_test;

namespace {

struct Bits {
  std::vector<uint8_t> bytes;
  uint32_t n = 0;
  Bits& put(uint32_t v, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> b) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
    return *this;
  }
  uint32_t bit(uint32_t i) const { return (bytes[i / 8] >> (7 - i % 8)) & 1; }
  Bits& append(const Bits& o) {
    for (uint32_t i = 0; i < o.n; ++i) put(o.bit(i), 1);
    return *this;
  }
};

// Value -> codeword of a decoding tree.
struct Code {
  uint32_t bits;
  int len;
};
void walk(const int8_t (*tree)[2], int node, uint32_t code, int len, std::map<int, Code>* out) {
  for (int b = 0; b < 2; ++b) {
    const int e = tree[node][b];
    if (e < 0) {
      (*out)[e + 64] = Code{(code << 1) | static_cast<uint32_t>(b), len + 1};
    } else {
      walk(tree, e, (code << 1) | static_cast<uint32_t>(b), len + 1, out);
    }
  }
}
std::map<int, Code> codes(const int8_t (*tree)[2]) {
  std::map<int, Code> m;
  walk(tree, 0, 0, 0, &m);
  return m;
}

TEST(SbrBooks, EveryTreeCodesItsWholeRangeOnceWithACompleteCode) {
  struct Book {
    const char* name;
    const int8_t (*tree)[2];
    int lav;
  };
  const Book books[] = {{"env level 1.5 dB time", bookSbrEnvLevel10T, 60},
                        {"env level 1.5 dB freq", bookSbrEnvLevel10F, 60},
                        {"env balance 1.5 dB time", bookSbrEnvBalance10T, 24},
                        {"env balance 1.5 dB freq", bookSbrEnvBalance10F, 24},
                        {"env level 3 dB time", bookSbrEnvLevel11T, 31},
                        {"env level 3 dB freq", bookSbrEnvLevel11F, 31},
                        {"env balance 3 dB time", bookSbrEnvBalance11T, 12},
                        {"env balance 3 dB freq", bookSbrEnvBalance11F, 12},
                        {"noise level time", bookSbrNoiseLevel11T, 31},
                        {"noise balance time", bookSbrNoiseBalance11T, 12}};
  for (const Book& b : books) {
    const auto m = codes(b.tree);
    EXPECT_EQ(m.size(), static_cast<size_t>(2 * b.lav + 1)) << b.name;
    EXPECT_EQ(m.begin()->first, -b.lav) << b.name;
    EXPECT_EQ(m.rbegin()->first, b.lav) << b.name;
    double kraft = 0.0;
    int shortest = 99;
    for (const auto& [v, c] : m) {
      kraft += std::ldexp(1.0, -c.len);
      if (c.len < shortest) shortest = c.len;
      // Each codeword decodes back to its value.
      Bits w;
      w.put(c.bits, c.len).put(0, 8);
      BIT_BUFFER r;
      initBitBuffer(&r, w.bytes.data(), w.bytes.size() * 8);
      int32_t ok = 0;
      EXPECT_EQ(decode_huff_cw(b.tree, &r, &ok), v) << b.name;
      EXPECT_EQ(r.consumed_bits, static_cast<uint64_t>(c.len));
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << b.name;
    // Zero, the most frequent difference, has the shortest codeword.
    EXPECT_EQ(m.at(0).len, shortest) << b.name;
  }
}

// The folded banks against their defining sums, evaluated in double precision, at every kernel
// level.
TEST(SbrQmf, FoldedBanksMatchTheDefiningSums) {
  namespace simd = qvx_aac_dec::simd;
  for (auto l : {simd::Level::Plain, simd::Level::Sse2, simd::Level::Avx2}) {
  simd::force_level(l);
  static SbrQmfTables t;
  InitSbrQmfTables(&t);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-20000.0f, 20000.0f);
  static SbrAnalysisState a_state;
  static SbrSynthesisState s_state;
  static double x[320], v[1280];
  float input[320] = {};
  // 70 slots: both histories wrap round their buffers twice.
  for (int slot = 0; slot < 70; ++slot) {
    for (int i = 0; i < 32; ++i) input[288 + i] = u(rng);
    float out[32];
    CalculateSbrAnaFilterbank_C(&a_state, &t, input, out, 20);
    for (int i = 319; i >= 32; --i) x[i] = x[i - 32];
    for (int i = 0; i < 32; ++i) x[31 - i] = input[288 + i];
    double un[64];
    for (int n = 0; n < 64; ++n) {
      un[n] = 0.0;
      for (int j = 0; j < 5; ++j) un[n] += x[n + 64 * j] * sbrQmfPrototype[2 * (n + 64 * j)];
    }
    for (int k = 0; k < 32; ++k) {
      double want = 0.0;
      for (int n = 0; n < 64; ++n) want += un[n] * 2.0 * std::cos(M_PI * (k + 0.5) * (2 * n - 96) / 64.0);
      if (k >= 20) want = 0.0;  // above the band limit
      ASSERT_NEAR(out[k], want, 1e-3 * 20000.0) << "analysis slot " << slot << " band " << k;
    }
    float bands[64], synth[64];
    for (float& b : bands) b = u(rng);
    CalculateSbrSynFilterbank_C(&s_state, &t, bands, synth);
    for (int i = 1279; i >= 128; --i) v[i] = v[i - 128];
    for (int n = 0; n < 128; ++n) {
      v[n] = 0.0;
      for (int k = 0; k < 64; ++k) v[n] += bands[k] * std::cos(M_PI * (k + 0.5) * (2 * n - 64) / 128.0) / 32.0;
    }
    for (int n = 0; n < 64; ++n) {
      double want = 0.0;
      for (int j = 0; j < 5; ++j) {
        want += v[256 * j + n] * sbrQmfPrototype[128 * j + n];
        want += v[256 * j + 192 + n] * sbrQmfPrototype[128 * j + 64 + n];
      }
      ASSERT_NEAR(synth[n], want, 1e-4 * 20000.0) << "synthesis slot " << slot << " sample " << n;
    }
  }
  }
  simd::force_level(simd::Level::Avx2);
}

// The synthesis's fast transform against its defining sum, y(m) = 1/32 sum_k x(k) cos(pi (k + 0.5) m
// / 64), in double precision: every error is within 1e-6 of 1/32 sum_k |x(k)| (the float rounding
// of the factorisation's stages grows with the input's size, not with each output's: about 1e-7 of
// it), and every kernel level gives the plain kernel's values to the bit. Single bands catch a wrong index or twiddle on their own;
// random and mixed-scale bands the summation.
TEST(SbrQmf, FastSynthesisTransformMatchesTheDefiningSum) {
  namespace simd = qvx_aac_dec::simd;
  static SbrQmfTables t;
  InitSbrQmfTables(&t);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<std::vector<float>> cases;
  for (int k = 0; k < 64; ++k) {
    std::vector<float> x(64, 0.0f);
    x[k] = k % 2 ? -32768.0f : 1.0f;
    cases.push_back(x);
  }
  for (int i = 0; i < 20; ++i) {
    std::vector<float> x(64);
    for (float& b : x) b = 20000.0f * u(rng);
    cases.push_back(x);
  }
  for (int i = 0; i < 20; ++i) {
    std::vector<float> x(64);
    for (int k = 0; k < 64; ++k) x[k] = u(rng) * (k % 3 == 0 ? 30000.0f : 0.01f);
    cases.push_back(x);
  }
  for (size_t c = 0; c < cases.size(); ++c) {
    const std::vector<float>& x = cases[c];
    std::vector<float> want(64);
    simd::force_level(simd::Level::Plain);
    SbrSynthesisTransform(&t, x.data(), want.data());
    double mag = 0.0;
    for (float b : x) mag += std::fabs(b) / 32.0;
    for (int m = 0; m < 64; ++m) {
      double sum = 0.0;
      for (int k = 0; k < 64; ++k) sum += x[k] * std::cos(M_PI * (k + 0.5) * m / 64.0) / 32.0;
      ASSERT_NEAR(want[m], sum, 1e-6 * mag) << "case " << c << " output " << m;
    }
    for (auto l : {simd::Level::Sse2, simd::Level::Avx2}) {
      simd::force_level(l);
      std::vector<float> got(64);
      SbrSynthesisTransform(&t, x.data(), got.data());
      ASSERT_EQ(got, want) << "case " << c << " level " << static_cast<int>(l);
    }
  }
  simd::force_level(simd::Level::Avx2);
}

// The header this file writes: 3 dB resolution, start 9, stop 5, crossover 0, scale 2, alter 1,
// two noise bands per octave.
SBR_FREQ_TABLES tables_at_48k(int start = 9, int stop = 5, int xover = 0) {
  SBR_HEADER_DATA h;
  initHeaderData(&h, 24000);
  h.start_freq = start;
  h.stop_freq = stop;
  h.xover_band = xover;
  SBR_FREQ_TABLES t{};
  sbrdecResetFreqTables(&t, &h, 48000);
  return t;
}

Bits header(int start = 9, int stop = 5, int xover = 0, int amp_res = 1) {
  Bits b;
  b.put(1, 1);  // bs_header_flag
  b.put(static_cast<uint32_t>(amp_res), 1).put(static_cast<uint32_t>(start), 4).put(static_cast<uint32_t>(stop), 4);
  b.put(static_cast<uint32_t>(xover), 3).put(0, 2).put(1, 1).put(0, 1);
  b.put(2, 2).put(1, 1).put(2, 2);
  return b;
}

// One channel of a one-envelope FIXFIX frame at high resolution: the envelope starts at `start`
// and stays there, the noise floor at 8.
struct Channel {
  Bits grid, dtdf, invf, env, noise, sines;
};
Channel fixfix_channel(const SBR_FREQ_TABLES& t, int start) {
  static const auto level10f = codes(bookSbrEnvLevel10F), level11f = codes(bookSbrEnvLevel11F);
  Channel c;
  c.grid.put(SBR_FIXFIX, 2).put(0, 2).put(1, 1);
  c.dtdf.put(0, 1).put(0, 1);
  for (int i = 0; i < t.n_noise; ++i) c.invf.put(2, 2);
  c.env.put(static_cast<uint32_t>(start), 7);
  for (int k = 1; k < t.n_high; ++k) c.env.put(level10f.at(0).bits, level10f.at(0).len);
  c.noise.put(8, 5);
  for (int k = 1; k < t.n_noise; ++k) c.noise.put(level11f.at(0).bits, level11f.at(0).len);
  c.sines.put(0, 1);
  return c;
}

Bits sce_frame(const SBR_FREQ_TABLES& t, int start) {
  const Channel c = fixfix_channel(t, start);
  Bits b;
  b.put(0, 1);
  b.append(c.grid).append(c.dtdf).append(c.invf).append(c.env).append(c.noise).append(c.sines);
  b.put(0, 1);
  return b;
}

Bits cpe_frame(const SBR_FREQ_TABLES& t, int start) {
  const Channel l = fixfix_channel(t, start), r = fixfix_channel(t, start - 10);
  Bits b;
  b.put(0, 1).put(0, 1);  // no data extra, not coupled
  b.append(l.grid).append(r.grid).append(l.dtdf).append(r.dtdf).append(l.invf).append(r.invf);
  b.append(l.env).append(r.env).append(l.noise).append(r.noise).append(l.sines).append(r.sines);
  b.put(0, 1);
  return b;
}

// A payload record as the core's fill-element reader leaves it: 4 zero bits, then the SBR data
// (with the CRC field first for type 14).
SbrPayload payload(const Bits& sbr, int element_type, bool crc = false, bool wrong_crc = false) {
  Bits body;
  if (crc) {
    uint32_t reg = 0;
    const uint32_t total = ((4 + 10 + sbr.n + 7) / 8) * 8 - 14;
    for (uint32_t i = 0; i < total; ++i) {
      const uint32_t bit = i < sbr.n ? sbr.bit(i) : 0;
      const uint32_t top = ((reg >> 9) & 1) ^ bit;
      reg = (reg << 1) & 0x3FF;
      if (top) reg ^= 0x233;
    }
    body.put(wrong_crc ? reg ^ 1 : reg, 10);
  }
  body.append(sbr);
  Bits all;
  all.put(0, 4).append(body);
  SbrPayload p{};
  p.element_type = element_type;
  p.ext_type = crc ? 14 : 13;
  p.length = static_cast<int32_t>(all.bytes.size());
  std::memcpy(p.data, all.bytes.data(), all.bytes.size());
  return p;
}

SbrPayloadList list_of(std::initializer_list<SbrPayload> ps) {
  SbrPayloadList l{};
  for (const auto& p : ps) l.payload[l.count++] = p;
  return l;
}

// 1024 core samples per channel of a sine, interleaved, in an array of 2048 x channels.
std::vector<float> core_block(int frame, int channels, double hz = 1000.0) {
  std::vector<float> d(2048 * static_cast<size_t>(channels), 0.0f);
  for (int i = 0; i < 1024; ++i)
    for (int c = 0; c < channels; ++c)
      d[static_cast<size_t>(i * channels + c)] =
          static_cast<float>(8000.0 * std::sin(2.0 * M_PI * hz * (frame * 1024 + i) / 24000.0));
  return d;
}

struct Instance {
  sbrDecoderInstance* s = openSBR();
  explicit Instance(int rate = 24000) { initSBR(s, rate); }
  ~Instance() { closeSBR(s); }
};

TEST(SbrElements, OneEnvelopeFixfixFrameReadsASevenBitStartValue) {
  const SBR_FREQ_TABLES t = tables_at_48k();
  const Bits frame = sce_frame(t, 100);  // 100 needs the seventh bit
  std::vector<uint8_t> bytes = frame.bytes;
  bytes.resize(bytes.size() + 2, 0);
  BIT_BUFFER r;
  initBitBuffer(&r, bytes.data(), bytes.size() * 8);
  SBR_FRAME_DATA f{};
  initSbrFrameData(&f, t.n_low, t.n_high, t.n_noise);
  f.amp_res = 1;  // the header asked for 3 dB steps
  ASSERT_EQ(sbrGetSingleChannelElement(&f, &r), 0);
  EXPECT_EQ(r.consumed_bits, frame.n);
  EXPECT_EQ(f.amp_res, 0);
  ASSERT_EQ(f.n_envelope_values, t.n_high);
  EXPECT_EQ(f.envelope[0], 100.0f);
  EXPECT_EQ(f.n_noise_values, t.n_noise);
  EXPECT_EQ(f.noise[0], 8.0f);
}

TEST(SbrEntry, UpsamplingFactorFollowsTheCoreRate) {
  EXPECT_EQ(getSBRUpsamplingFactor(Instance(24000).s), 2.0f);
  EXPECT_EQ(getSBRUpsamplingFactor(Instance(22050).s), 2.0f);
  EXPECT_EQ(getSBRUpsamplingFactor(Instance(32000).s), 1.0f);
  EXPECT_EQ(getSBRUpsamplingFactor(Instance(48000).s), 1.0f);
  closeSBR(nullptr);
}

TEST(SbrEntry, RefusedPayloads) {
  const SBR_FREQ_TABLES t = tables_at_48k();
  Bits with_header = header();
  with_header.append(sce_frame(t, 60));
  Bits cpe_with_header = header();
  cpe_with_header.append(cpe_frame(t, 60));
  Bits bad_header = header(15, 15);  // 33 bands above k0 = 31: too wide at 48 kHz
  bad_header.append(sce_frame(t, 60));
  Bits truncated = header();
  truncated.put(0, 3);  // the frame stops inside its grid
  SbrPayload too_short{};
  too_short.ext_type = 13;
  too_short.length = 0;
  SbrPayload crc_too_short = payload(with_header, 0, true);
  crc_too_short.length = 1;
  SbrPayload odd_type = payload(with_header, 0);
  odd_type.element_type = 3;
  struct Case {
    const char* what;
    SbrPayloadList list;
    int32_t result;
  };
  const Case cases[] = {
      {"single channel with header", list_of({payload(with_header, 0)}), 0},
      {"single channel with CRC", list_of({payload(with_header, 0, true)}), 0},
      {"wrong CRC", list_of({payload(with_header, 0, true, true)}), 14},
      {"CRC payload of one byte", list_of({crc_too_short}), 14},
      {"no room for the lead", list_of({too_short}), 15},
      {"unknown element type", list_of({odd_type}), 10},
      {"header that cannot be laid out", list_of({payload(bad_header, 0)}), 13},
      {"element cut short", list_of({payload(truncated, 0)}), 5},
      {"channel pair behind a listed payload", list_of({payload(with_header, 0), payload(cpe_with_header, 1)}), 2},
  };
  for (const Case& c : cases) {
    Instance in;
    auto data = core_block(0, 2);
    EXPECT_EQ(applySBR(in.s, &c.list, data.data(), 2, 0), c.result) << c.what;
  }
  // A wrong CRC in the second payload refuses the block before the first is parsed: the
  // instance is still waiting for its first header afterwards, so a frame without one only
  // upsamples.
  Instance in;
  auto list = list_of({payload(with_header, 0), payload(with_header, 0, true, true)});
  auto data = core_block(0, 1);
  EXPECT_EQ(applySBR(in.s, &list, data.data(), 1, 0), 14);
  Bits no_header;
  no_header.put(0, 1).put(0, 8);
  const auto plain = list_of({payload(no_header, 0)});
  Instance fresh;
  auto a = core_block(1, 1), b = core_block(1, 1);
  ASSERT_EQ(applySBR(in.s, &plain, a.data(), 1, 0), 0);
  ASSERT_EQ(applySBR(fresh.s, &plain, b.data(), 1, 0), 0);
  EXPECT_EQ(a, b);
}

// Output of a run of frames through one instance, channel 0, 2048 samples per frame.
std::vector<float> run_frames(sbrDecoderInstance* s, const SbrPayloadList& first, const SbrPayloadList& rest,
                              int frames, int channels, int bypass = 0) {
  std::vector<float> out;
  for (int f = 0; f < frames; ++f) {
    auto data = core_block(f, channels);
    EXPECT_EQ(applySBR(s, f == 0 ? &first : &rest, data.data(), channels, bypass), 0);
    for (int i = 0; i < 2048; ++i) out.push_back(data[static_cast<size_t>(i * channels)]);
  }
  return out;
}

double tone_amplitude(const std::vector<float>& x, size_t from, double hz) {
  double re = 0.0, im = 0.0;
  for (size_t i = from; i < x.size(); ++i) {
    re += x[i] * std::cos(2.0 * M_PI * hz * static_cast<double>(i) / 48000.0);
    im += x[i] * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 48000.0);
  }
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(x.size() - from);
}

TEST(SbrEntry, WithoutAHeaderTheBanksOnlyUpsample) {
  Bits no_header;
  no_header.put(0, 1).put(0xFFFF, 16);  // the frame behind is never read
  const auto list = list_of({payload(no_header, 0)});
  Instance in;
  const auto out = run_frames(in.s, list, list, 12, 1);
  ASSERT_EQ(out.size(), 12u * 2048);
  // The tone keeps its level at the doubled rate; its image above 12 kHz stays 80 dB down.
  EXPECT_NEAR(tone_amplitude(out, 8192, 1000.0), 8000.0, 40.0);
  EXPECT_LT(tone_amplitude(out, 8192, 23000.0), 1.0);
  EXPECT_LT(tone_amplitude(out, 8192, 13000.0), 1.0);
}

TEST(SbrEntry, AHeaderMakesTheChannelActiveAndFillsTheSbrRange) {
  const SBR_FREQ_TABLES t = tables_at_48k();
  Bits first = header();
  first.append(sce_frame(t, 70));
  Bits rest;
  rest.put(0, 1).append(sce_frame(t, 70));
  Instance in;
  const auto out = run_frames(in.s, list_of({payload(first, 0)}), list_of({payload(rest, 0)}), 12, 1);
  // The patched copy of the 1 kHz tone lies above the crossover.
  const double shift = (t.kx - 1) * 375.0;
  double best = 0.0;
  for (double hz = 1000.0 + 2 * 375.0; hz < 24000.0; hz += 375.0 / 4) best = std::max(best, tone_amplitude(out, 8192, hz));
  EXPECT_GT(best, 100.0) << "no energy above the crossover at " << shift << " Hz";
  EXPECT_NEAR(tone_amplitude(out, 8192, 1000.0), 8000.0, 80.0);
}

TEST(SbrEntry, ASilentCoreGetsOnlyNoiseAboveTheCrossover) {
  const SBR_FREQ_TABLES t = tables_at_48k();
  Bits first = header();
  first.append(sce_frame(t, 70));
  Bits rest;
  rest.put(0, 1).append(sce_frame(t, 70));
  Instance in;
  const auto p0 = list_of({payload(first, 0)}), p1 = list_of({payload(rest, 0)});
  double below = 0.0, above = 0.0;
  for (int f = 0; f < 12; ++f) {
    std::vector<float> data(2048, 0.0f);
    ASSERT_EQ(applySBR(in.s, f == 0 ? &p0 : &p1, data.data(), 1, 0), 0);
    if (f < 4) continue;
    // Split at the crossover with a Hann-windowed DFT over the block's bins.
    for (int bin = 1; bin < 1024; bin += 3) {
      double re = 0.0, im = 0.0;
      for (int i = 0; i < 2048; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / 2048.0);
        re += w * data[static_cast<size_t>(i)] * std::cos(2.0 * M_PI * bin * i / 2048.0);
        im += w * data[static_cast<size_t>(i)] * std::sin(2.0 * M_PI * bin * i / 2048.0);
      }
      const double hz = bin * 48000.0 / 2048.0;
      if (hz < (t.kx - 1) * 375.0) below += re * re + im * im;
      if (hz > (t.kx + 1) * 375.0 && hz < (t.kx + t.m - 1) * 375.0) above += re * re + im * im;
    }
  }
  EXPECT_GT(above, 1e6);
  EXPECT_LT(below, above * 1e-6);
}

TEST(SbrEntry, BypassRepeatsEveryCoreSample) {
  const SBR_FREQ_TABLES t = tables_at_48k();
  Bits first = header();
  first.append(cpe_frame(t, 70));
  const auto list = list_of({payload(first, 1)});
  Instance in;
  auto data = core_block(3, 2);
  const auto core = data;
  ASSERT_EQ(applySBR(in.s, &list, data.data(), 2, 1), 0);
  for (int i = 0; i < 1024; ++i)
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(data[static_cast<size_t>((2 * i) * 2 + c)], core[static_cast<size_t>(i * 2 + c)]);
      ASSERT_EQ(data[static_cast<size_t>((2 * i + 1) * 2 + c)], core[static_cast<size_t>(i * 2 + c)]);
    }
}

TEST(SbrEntry, TwoSingleChannelPayloadsOfAMonoElementTouchOnlyItsChannel) {
  const SBR_FREQ_TABLES t = tables_at_48k();
  Bits first = header();
  first.append(sce_frame(t, 70));
  const auto list = list_of({payload(first, 0), payload(first, 0)});
  Instance in;
  // Guard samples behind the element's 2048 floats must stay as they are.
  std::vector<float> data = core_block(0, 1);
  data.resize(4096, 12345.0f);
  ASSERT_EQ(applySBR(in.s, &list, data.data(), 1, 0), 0);
  for (size_t i = 2048; i < 4096; ++i) ASSERT_EQ(data[i], 12345.0f);
}

// Whole streams through the decoder: esgen's HE-AAC with SBR decoding on and off.
TEST(SbrStream, SbrOffDecodesTheCoreAndStillReportsSbr) {
  Fixture f;
  f.name = "sbr_item11";
  f.rate = 24000;
  f.channels = 2;
  f.seconds = 1.0;
  f.args = "-b:a 48k -aac_pns 0";
  const std::string core = make_adts(f);
  ASSERT_FALSE(core.empty());
  const std::string he = quarn::testing::home() + "/sbr_item11_he.aac";
  ASSERT_EQ(run(quarn::testing::bin_dir() + "/esgen sbr '" + core + "' '" + he + "' --header-every 4"), 0);
  Config off;
  off.sbr = false;
  uint32_t present = 0;
  const Decoded d = decode_file(he, off, [&](QVAACD_HANDLE h) {
    QVAACD_getConfigure(h, QVAACD_ITEM_SBR_PRESENT, &present, nullptr);
  });
  const Decoded plain = decode_file(core, off);
  EXPECT_EQ(d.failures, 0);
  EXPECT_EQ(d.rate, 24000u);
  EXPECT_EQ(present, 1u);
  EXPECT_EQ(d.pcm, plain.pcm);
  Config on;
  on.sbr_bypass = 0;
  const Decoded he_pcm = decode_file(he, on);
  EXPECT_EQ(he_pcm.failures, 0);
  EXPECT_EQ(he_pcm.rate, 48000u);
  EXPECT_EQ(he_pcm.pcm.size(), 2 * plain.pcm.size());
}

// Degree of aliasing from the reflection coefficients of the low bands: band k aliases where it
// and band k - 1 carry the sign of its parity (negative for even k), band k - 1 in part where
// band k - 2 has the other sign, and band k in part where only band k - 2 has the other sign.
TEST(SbrAliasingDegree, EvenAndOddBandRules) {
  struct Case {
    const char* what;
    std::vector<float> refl;  // bands 0 to 5
    std::vector<float> degree;
  } cases[] = {
      {"no sign pattern", {0, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f}, {0, 0, 0, 0, 0, 0}},
      {"even band 4 with band 3", {0, 0, 0, -0.5f, -0.2f, 0}, {0, 0, 0, 0, 1, 0}},
      {"even band 4, band 3 and band 2 opposite", {0, 0, 0.3f, -0.5f, -0.2f, 0}, {0, 0, 0, 0.75f, 1, 0}},
      {"even band 4 alone, band 2 opposite (odd band 3 with band 2)", {0, 0, 0.3f, 0.6f, -0.2f, 0}, {0, 0, 0, 1, 0.64f, 0}},
      {"odd band 3 with band 2", {0, 0, 0.4f, 0.1f, 0, 0}, {0, 0, 0, 1, 0, 0}},
      {"odd band 5 alone, band 3 opposite (even band 4 with band 3)", {0, 0, 0, -0.1f, -0.5f, 0.2f}, {0, 0, 0, 0, 1, 0.75f}},
      {"band 2 with band 1, band 0 never opposite", {0, -0.5f, -0.5f, 0, 0, 0}, {0, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    float degree[6];
    sbrAliasingDegree(c.refl.data(), 6, degree);
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(degree[k], c.degree[static_cast<size_t>(k)]) << c.what << ", band " << k;
  }
}

}  // namespace
