// The AAC decoder's HE-AAC SBR: esgen's SBR streams (24 and 22.05 kHz cores) against FFmpeg's
// decode (complex SBR as well), CRC failures and recovery, a stream that stops carrying SBR,
// a payload before any header and the 48 kHz core with SBR.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "disc-writer/audio-codecs/aac/aacd_block.h"
#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"
#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/aac_tables.h"

using namespace tolva::aacd;

namespace {

// FFmpeg's float decode in the 16-bit scale, channel c of `channels` (FFmpeg gives a mono
// HE-AAC stream two channels), its first frame of 2048 samples dropped as ours writes none.
std::vector<double> ffmpeg_channel(const std::vector<uint8_t>& stream, int channels, int c) {
  const std::string in = quarn::testing::home() + "/ref.aac", out = quarn::testing::home() + "/ref.f32";
  aacd_test::write_file(in, stream);
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + in + "' -f f32le '" + out + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  const auto bytes = quarn::testing::read_bytes(out);
  std::vector<double> v;
  for (size_t i = (2048 * size_t(channels) + c) * 4; i + 4 <= bytes.size(); i += 4 * size_t(channels)) {
    float f;
    std::memcpy(&f, bytes.data() + i, 4);
    v.push_back(f * 32768.0);
  }
  return v;
}

std::vector<double> channel_of(const std::vector<double>& interleaved, int channels, int c) {
  std::vector<double> v;
  for (size_t i = size_t(c); i < interleaved.size(); i += size_t(channels)) v.push_back(interleaved[i]);
  return v;
}

// SNR of b against a at the best of a few sample offsets, over the common length.
double aligned_snr(const std::vector<double>& a, const std::vector<double>& b, int* lag = nullptr) {
  double best = -1e9;
  for (int d = -4; d <= 4; ++d) {
    double s = 0, e = 0;
    for (size_t i = 64; i + 64 < a.size() && i + 64 < b.size(); ++i) {
      const double r = a[i], t = b[size_t(long(i) + d)];
      s += r * r, e += (r - t) * (r - t);
    }
    const double v = 10 * std::log10((s + 1e-9) / (e + 1e-9));
    if (v > best) best = v, lag ? *lag = d : 0;
  }
  return best;
}

// Energy in dB of x in [lo, hi) cycles per sample, Hann-windowed DFT of n samples from `from`.
double band_db(const std::vector<double>& x, size_t from, int n, double lo, double hi) {
  double e = 1e-9;
  for (int k = int(lo * n); k < int(hi * n); ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      const double w = (0.5 - 0.5 * std::cos(2 * M_PI * i / n)) * x[from + i];
      re += w * std::cos(2 * M_PI * k * i / n), im -= w * std::sin(2 * M_PI * k * i / n);
    }
    e += re * re + im * im;
  }
  return 10 * std::log10(e);
}

const std::vector<aacd_test::Item> kSbrItems = {{QVAACD_SBR_DECODE, 1}, {QVAACD_PCM_24BIT, 1}, {QVAACD_MIXDOWN_PCM, 0}};

TEST(AacSbr, EsgenStreamsMatchFfmpeg) {
  struct Case {
    int rate, channels;
    const char* options;
  } cases[] = {{24000, 2, ""}, {24000, 2, "--crc --header-every 8"}, {22050, 1, "--header-every 8"}, {22050, 1, "--crc"},
                 // A header in every frame that changes only bs_amp_res: no reset, so the
                 // smoothing of the first envelopes keeps the previous frame's gains.
                 {24000, 1, "--header-every 1 --smoothing 0"}};
  for (const Case& c : cases) {
    const auto stream = aacd_test::make_he_stream(c.rate, c.channels, c.options);
    ASSERT_FALSE(stream.empty()) << c.options;
    const auto run = aacd_test::decode(stream, 4096, false, kSbrItems);
    const size_t frames = aacd_test::adts_frames(stream).size();
    EXPECT_EQ(run.freq, uint32_t(2 * c.rate)) << c.options;
    EXPECT_EQ(run.pcm.size(), (frames - 1) * 2048 * 3 * size_t(c.channels)) << c.options;
    const auto ours = aacd_test::samples(run.pcm, true);
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto ref = ffmpeg_channel(stream, c.channels == 1 ? 2 : c.channels, ch);
      const auto mine = channel_of(ours, c.channels, ch);
      ASSERT_GT(ref.size(), 40000u);
      EXPECT_GE(aligned_snr(ref, mine), 60.0) << c.rate << " " << c.options << " channel " << ch;
      // Band energies of the replicated range (above the core's top, a quarter of the rate).
      for (double lo = 0.26; lo < 0.46; lo += 0.04)
        EXPECT_NEAR(band_db(mine, 20000, 1024, lo, lo + 0.04), band_db(ref, 20000, 1024, lo, lo + 0.04), 0.3)
            << c.rate << " " << c.options << " band " << lo;
    }
    // With item 11 clear the payloads are ignored: 1024 samples at the core rate.
    const auto core = aacd_test::decode(stream, 4096, false, {{QVAACD_PCM_24BIT, 1}, {QVAACD_MIXDOWN_PCM, 0}});
    EXPECT_EQ(core.freq, uint32_t(c.rate));
    EXPECT_EQ(core.pcm.size(), (frames - 1) * 1024 * 3 * size_t(c.channels));
  }
}

TEST(AacSbr, CrcFailureAndAStreamThatStopsCarryingSbr) {
  const auto stream = aacd_test::make_he_stream(24000, 2, "--crc");
  ASSERT_FALSE(stream.empty());
  auto frames = aacd_test::adts_frames(stream);
  ASSERT_GT(frames.size(), 12u);
  // A flipped bit near the end of frame 5's SBR payload (the last element before END) fails
  // that frame only.
  frames[5][frames[5].size() - 3] ^= 0x10;
  QVAACD_HANDLE h = aacd_test::make_handle(kSbrItems);
  std::vector<uint8_t> out(921600);
  std::vector<int32_t> results;
  std::vector<size_t> written;
  uint32_t freq = 0;
  auto feed = [&](const std::vector<uint8_t>& f) {
    size_t w = 0;
    results.push_back(QVAACD_decode(h, f.data(), f.size(), out.data(), &w));
    written.push_back(w);
    QVAACD_getConfigure(h, QVAACD_FREQ_HZ, &freq, nullptr);
  };
  for (size_t i = 0; i < 10; ++i) feed(frames[i]);
  for (size_t i = 1; i < 10; ++i) {
    EXPECT_EQ(results[i], i == 5 ? QVAACD_ERR_DECODE : QVAACD_ERR_NONE) << i;
    EXPECT_EQ(written[i], i == 5 ? 0u : 2048u * 2 * 3) << i;
  }
  EXPECT_EQ(freq, 48000u);
  {
    // The flipped bit lies in the SBR payload: without SBR decoding the frame decodes.
    QVAACD_HANDLE core_only = aacd_test::make_handle({{QVAACD_PCM_24BIT, 1}});
    for (size_t i = 0; i < 7; ++i) {
      size_t w = 0;
      EXPECT_EQ(QVAACD_decode(core_only, frames[i].data(), frames[i].size(), out.data(), &w), QVAACD_ERR_NONE) << i;
    }
    QVAACD_deleteHandle(core_only);
  }
  // The same stream going on without SBR (its LC core): 1024 samples at 24 kHz from then on.
  const auto core = aacd_test::adts_frames(aacd_test::make_stream("adts", 24000, 2, 1.0, "-b:a 64k"));
  for (size_t i = 10; i < 14; ++i) feed(core[i]);
  for (size_t i = 10; i < 14; ++i) EXPECT_EQ(written[i], 1024u * 2 * 3) << i;
  EXPECT_EQ(freq, 24000u);
  QVAACD_deleteHandle(h);
}

// A raw data block written bit by bit: one 440 Hz-ish line in a single channel and a fill
// element with an SBR payload that carries no header.
std::vector<uint8_t> tone_with_sbr(int sfi) {
  std::vector<uint8_t> bytes;
  int used = 0;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((v >> i) & 1) << (7 - used));
      used = (used + 1) & 7;
    }
  };
  put(0, 3), put(0, 4), put(170, 8), put(0, 1), put(0, 2), put(0, 1), put(2, 6), put(0, 1);
  put(1, 4), put(2, 5), put(0, 1), put(0, 1), put(0, 3);  // book 1 over bands 0-1, factors +0
  const uint32_t one = qvx_aac_dec::kHuffSpectral1[1 * 27 + 2 * 9 + 1 * 3 + 1];  // 0, 1, 0, 0
  const uint32_t zero = qvx_aac_dec::kHuffSpectral1[40];                      // 0, 0, 0, 0
  put(one >> 5, int(one & 31)), put(zero >> 5, int(zero & 31));
  put(6, 3), put(2, 4), put(13, 4), put(0, 4), put(0, 8);  // fill: SBR payload, bs_header_flag 0
  put(7, 3);
  std::vector<uint8_t> f = {0xFF, 0xF9, uint8_t((1 << 6) | (sfi << 2)), uint8_t(1 << 6), 0, 0x1F, 0xFC};
  f.insert(f.end(), bytes.begin(), bytes.end());
  const size_t len = f.size();
  f[3] = uint8_t(f[3] | (len >> 11)), f[4] = uint8_t(len >> 3), f[5] = uint8_t(((len & 7) << 5) | 0x1F);
  return f;
}

TEST(AacSbr, PayloadBeforeAnyHeaderAndTheFortyEightKilohertzCore) {
  struct Case {
    int sfi;  // 6: 24 kHz (factor 2), 3: 48 kHz (factor 1)
    uint32_t freq;
    size_t samples;
  } cases[] = {{6, 48000, 2048}, {3, 48000, 1024}};
  for (const Case& c : cases) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 8; ++i) {
      const auto f = tone_with_sbr(c.sfi);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    const auto sbr = aacd_test::decode(stream, 0, false, {{QVAACD_SBR_DECODE, 1}, {QVAACD_PCM_24BIT, 1}});
    const auto plain = aacd_test::decode(stream, 0, false, {{QVAACD_PCM_24BIT, 1}});
    EXPECT_EQ(sbr.freq, c.freq) << c.sfi;
    ASSERT_EQ(sbr.pcm.size(), 7 * c.samples * 3) << c.sfi;
    const auto a = aacd_test::samples(sbr.pcm, true), b = aacd_test::samples(plain.pcm, true);
    if (c.samples == 2048) {
      // The upsampled core: nothing above the core's band (a quarter of the output rate).
      const double all = band_db(a, 4096, 2048, 0.0, 0.5), above = band_db(a, 4096, 2048, 0.27, 0.5);
      EXPECT_LT(above - all, -60.0);
    } else {
      // Through the 32-band synthesis: the core decode, delayed by the banks.
      double snr = -1e9;
      for (int d = 0; d < 700; ++d) {
        double s = 0, e = 0;
        for (size_t i = 1024; i + 1024 < b.size(); ++i) s += b[i] * b[i], e += (b[i] - a[i + d]) * (b[i] - a[i + d]);
        snr = std::max(snr, 10 * std::log10(s / (e + 1e-9)));
      }
      EXPECT_GE(snr, 40.0);
    }
  }
}

TEST(AacSbr, RefusedBandTablesFailWithStatus13) {
  // A payload of a header alone (24 kHz core, SBR at 48 kHz): start 0 and stop 9 give bands 7
  // to 45, 38 apart, above the 32 allowed at 48 kHz; start 5 and stop 9 (13 to 45) pass and the
  // missing element data then fails the payload (5).
  auto header_only = [](uint32_t start, uint32_t stop) {
    SbrStore st = {};
    st.count = 1;
    st.ext_type[0] = 13;
    st.bytes[0] = 4;
    // 4 bits after the extension type, bs_header_flag, amp_res, start, stop, xover 0,
    // reserved 0, no extra parts.
    const uint32_t bits = (0u << 28) | (1u << 27) | (1u << 26) | (start << 22) | (stop << 18);
    for (int i = 0; i < 4; ++i) st.data[0][i] = uint8_t(bits >> (24 - 8 * i));
    return st;
  };
  SbrInstance* s = openSBR();
  ASSERT_NE(s, nullptr);
  std::vector<float> pcm(2048, 100.0f);
  initSBR(s, 24000);
  const SbrStore refused = header_only(0, 9), accepted = header_only(5, 9);
  EXPECT_EQ(applySBR(s, &refused, pcm.data(), 1), 13);
  initSBR(s, 24000);
  EXPECT_EQ(applySBR(s, &accepted, pcm.data(), 1), 5);
  closeSBR(s);
}

}  // namespace
