// The AAC decoder end to end: AAC-LC streams of FFmpeg's encoder against FFmpeg's decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"
#include "tools/testing/testing.h"

using namespace tolva::aacd;

namespace {

TEST(AacDecode, LcStreamsMatchFfmpeg) {
  struct Case {
    const char* format;
    int rate, channels, kbps;
  } cases[] = {
      {"adts", 48000, 2, 192}, {"adts", 44100, 1, 96},  {"adts", 32000, 6, 384},
      {"latm", 48000, 6, 384}, {"latm", 44100, 2, 128}, {"latm", 32000, 1, 96},
  };
  for (const Case& c : cases) {
    const auto stream = aacd_test::make_stream(c.format, c.rate, c.channels, 1.0, "-b:a " + std::to_string(c.kbps) + "k");
    ASSERT_FALSE(stream.empty());
    const auto run = aacd_test::decode(stream, 4096, false, {{QVAACD_PCM_24BIT, 1}, {QVAACD_MIXDOWN_PCM, 0}});
    const auto ref = aacd_test::reference(stream, c.format, c.channels);
    const auto test = aacd_test::samples(run.pcm, true);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(test.size(), ref.size()) << c.format << " " << c.rate << " " << c.channels;
    const auto snr = aacd_test::snr_db(ref, test, c.channels);
    for (int ch = 0; ch < c.channels; ++ch)
      EXPECT_GE(snr[ch], 90.0) << c.format << " " << c.rate << " " << c.channels << " channel " << ch;
    if (std::string(c.format) == "adts") {
      // faad, which also writes nothing for the first frame, gives as many samples.
      const std::string path = quarn::testing::home() + "/faad-in.aac";
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      std::fwrite(stream.data(), 1, stream.size(), f);
      std::fclose(f);
      const std::string bytes = quarn::testing::command_output("faad -q -f 2 -b 1 -w '" + path + "' | wc -c");
      // faad writes mono as two equal channels.
      const size_t faad_channels = c.channels == 1 ? 2 : size_t(c.channels);
      EXPECT_EQ(std::stoul(bytes) / 2 / faad_channels, test.size() / c.channels) << c.rate << " " << c.channels;
    }
  }
}

}  // namespace

namespace {

using aacd_test::decode;
using aacd_test::make_stream;

std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = quarn::testing::home() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

int run(const std::string& cmd) {
  const int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::vector<uint8_t> esgen(const std::string& args, const std::string& out, const std::string& options = "") {
  if (run(quarn::testing::bin_dir() + "/esgen " + args + " '" + out + "' " + options) != 0) return {};
  return quarn::testing::read_bytes(out);
}

// One call per ADTS frame: the results.
std::vector<int32_t> per_frame_results(const std::vector<uint8_t>& stream) {
  QVAACD_HANDLE h = aacd_test::make_handle();
  std::vector<uint8_t> out(614400);
  std::vector<int32_t> results;
  for (const auto& f : aacd_test::adts_frames(stream)) {
    size_t w = 0;
    results.push_back(QVAACD_decode(h, f.data(), f.size(), out.data(), &w));
  }
  QVAACD_deleteHandle(h);
  return results;
}

TEST(AacDecode, NoiseSubstitutionNeedsItem14AndKeepsTheEnergy) {
  // White noise at a low rate: the encoder substitutes many bands (make_stream adds the
  // source's seed "s" and duration "d").
  const auto stream = make_stream("adts", 48000, 2, 1.0, "-aac_pns 1 -b:a 48k", "anoisesrc=a=0.2");
  ASSERT_FALSE(stream.empty());
  const auto refused = decode(stream, 0);
  EXPECT_LT(refused.frames, aacd_test::adts_frames(stream).size());
  const auto run = decode(stream, 0, false, {{QVAACD_PCM_24BIT, 1}, {QVAACD_MPEG4_LC, 1}});
  const auto ref = aacd_test::reference(stream, "adts", 2);
  const auto test = aacd_test::samples(run.pcm, true);
  ASSERT_EQ(test.size(), ref.size());
  // Noise bands carry their energy, not their waveform: compare energies per block of 1024.
  double worst = 0;
  for (size_t b = 0; b + 2048 <= ref.size(); b += 2048) {
    double er = 0, et = 0;
    for (size_t i = b; i < b + 2048; ++i) er += ref[i] * ref[i], et += test[i] * test[i];
    worst = std::max(worst, std::fabs(10 * std::log10((et + 1) / (er + 1))));
  }
  EXPECT_LT(worst, 0.5);
}

TEST(AacDecode, EsgenFixturesCrcAdifDualMono) {
  const auto plain = make_stream("adts", 48000, 2, 0.5);
  const std::string in = write_temp("plain.aac", plain);
  const auto whole = decode(plain, 0);
  // Protected frames decode to the same PCM; a wrong crc_check breaks that frame only.
  const auto crc = esgen("crc '" + in + "'", quarn::testing::home() + "/crc.aac");
  ASSERT_FALSE(crc.empty());
  EXPECT_EQ(decode(crc, 0).pcm, whole.pcm);
  const auto bad = esgen("crc '" + in + "'", quarn::testing::home() + "/bad.aac", "--bad-crc 5");
  const auto results = per_frame_results(bad);
  ASSERT_GT(results.size(), 6u);
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i == 5 ? QVAACD_ERR_DECODE : QVAACD_ERR_NONE) << i;
  // ADIF carries the same raw data blocks.
  const auto adif = esgen("adif '" + in + "'", quarn::testing::home() + "/adif.aac");
  ASSERT_FALSE(adif.empty());
  EXPECT_EQ(decode(adif, 0).pcm, whole.pcm);
  // Dual mono: the main programme left, the sub programme right.
  const auto main_mono = make_stream("adts", 48000, 1, 0.5, "", "aevalsrc=0.3*sin(2*PI*440*t)");
  const auto sub_mono = make_stream("adts", 48000, 1, 0.5, "", "aevalsrc=0.2*sin(2*PI*1000*t)");
  const auto dual = esgen("dual-mono '" + write_temp("main.aac", main_mono) + "' '" + write_temp("sub.aac", sub_mono) + "'",
                          quarn::testing::home() + "/dual.aac");
  ASSERT_FALSE(dual.empty());
  const auto d = decode(dual, 0);
  EXPECT_EQ(d.mode, uint32_t(QVAACD_ACMT_1_1));
  const auto m = aacd_test::samples(decode(main_mono, 0).pcm, false);
  const auto s = aacd_test::samples(decode(sub_mono, 0).pcm, false);
  const auto lr = aacd_test::samples(d.pcm, false);
  ASSERT_EQ(lr.size(), 2 * m.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < m.size(); ++i) mismatches += lr[2 * i] != m[i] || lr[2 * i + 1] != s[i];
  EXPECT_EQ(mismatches, 0u);
}

TEST(AacDecode, FourBlockAdtsFrameGivesTheFourFrames) {
  const auto stream = make_stream("adts", 48000, 2, 0.5);
  const auto frames = aacd_test::adts_frames(stream);
  ASSERT_GE(frames.size(), 9u);
  // Frames 1-4 merged into one frame of four raw data blocks, between frames 0 and 5..8.
  std::vector<uint8_t> merged(frames[1].begin(), frames[1].begin() + 7);
  for (int i = 1; i <= 4; ++i) merged.insert(merged.end(), frames[i].begin() + 7, frames[i].end());
  const size_t len = merged.size();
  merged[3] = uint8_t((merged[3] & 0xFC) | (len >> 11));
  merged[4] = uint8_t(len >> 3);
  merged[5] = uint8_t(((len & 7) << 5) | (merged[5] & 0x1F));
  merged[6] = uint8_t((merged[6] & 0xFC) | 3);
  std::vector<uint8_t> a, b = frames[0];
  for (size_t i = 0; i <= 8; ++i) a.insert(a.end(), frames[i].begin(), frames[i].end());
  b.insert(b.end(), merged.begin(), merged.end());
  for (size_t i = 5; i <= 8; ++i) b.insert(b.end(), frames[i].begin(), frames[i].end());
  const auto ra = decode(a, 0), rb = decode(b, 0);
  EXPECT_EQ(rb.pcm.size(), 8u * 4096);
  EXPECT_EQ(rb.pcm, ra.pcm);
  // With CRC (protection_absent 0) several blocks are a broken frame.
  auto crc = b;
  const size_t at = frames[0].size();
  crc[at + 1] &= 0xFE;
  EXPECT_EQ(decode(crc, 0).results.front(), QVAACD_ERR_DECODE);
}

TEST(AacDecode, ObjectTypesAndMpeg4Adts) {
  // LATM with audio object type 4 (LTP) in every AudioSpecificConfig: refused, nothing decodes.
  auto latm = make_stream("latm", 48000, 2, 0.5);
  for (size_t pos = 0; pos + 6 < latm.size();) {
    if (!(latm[pos + 3] & 0x80)) latm[pos + 5] = uint8_t((latm[pos + 5] & 0x07) | (4 << 3));
    pos += (((latm[pos + 1] & 0x1Fu) << 8) | latm[pos + 2]) + 3;
  }
  const auto refused = decode(latm, 0);
  EXPECT_EQ(refused.frames, 0u);
  EXPECT_EQ(refused.results.front(), QVAACD_ERR_DECODE);
  // ADTS with ID 0 (MPEG-4) needs item 14.
  auto mpeg4 = make_stream("adts", 48000, 2, 0.3);
  aacd_test::set_adts_id(&mpeg4, 0);
  EXPECT_EQ(decode(mpeg4, 0).frames, 0u);
  EXPECT_EQ(decode(mpeg4, 0, false, {{QVAACD_MPEG4_LC, 1}}).frames, aacd_test::adts_frames(mpeg4).size());
}

// Every frame's raw data block of a 5.1 stream with a program config element in front that
// declares the stream's layout with matrix_mixdown_idx 3.
std::vector<uint8_t> with_pce(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out;
  for (const auto& f : aacd_test::adts_frames(stream)) {
    std::vector<uint8_t> pce;
    int used = 0;
    auto put = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i) {
        if (used == 0) pce.push_back(0);
        pce.back() |= uint8_t(((v >> i) & 1) << (7 - used));
        used = (used + 1) & 7;
      }
    };
    put(5, 3);                                    // PCE
    put(0, 4), put(1, 2), put(3, 4);              // tag, LC, 48 kHz
    put(2, 4), put(0, 4), put(1, 4), put(1, 2);   // front 2, side 0, back 1, LFE 1
    put(0, 3), put(0, 4), put(0, 1), put(0, 1);   // no data, coupling, mono or stereo mix-down
    put(1, 1), put(3, 2), put(0, 1);              // matrix_mixdown_idx 3
    put(0, 1), put(0, 4), put(1, 1), put(0, 4);   // front: SCE 0, CPE 0
    put(1, 1), put(1, 4);                         // back: CPE 1
    put(0, 4);                                    // LFE 0
    used = 0;                                     // byte alignment
    put(0, 8);                                    // no comment
    for (size_t i = 7; i < f.size(); ++i) put(f[i], 8);  // the frame's own block, bit for bit
    std::vector<uint8_t> g(f.begin(), f.begin() + 7);
    g.insert(g.end(), pce.begin(), pce.end());
    const size_t len = g.size();
    g[3] = uint8_t((g[3] & 0xFC) | (len >> 11));
    g[4] = uint8_t(len >> 3);
    g[5] = uint8_t(((len & 7) << 5) | (g[5] & 0x1F));
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

TEST(AacDecode, StereoDownmixOfFiveOneFollowsTheTable) {
  const auto stream = make_stream("adts", 48000, 6, 1.0, "-b:a 384k");
  const auto ref6 = aacd_test::reference(stream, "adts", 6);
  // Without a program config element A = 0.70710677; with matrix_mixdown_idx 3 the surround
  // channels drop out (A = 0).
  for (const double a : {0.70710677, 0.0}) {
    const auto run = decode(a ? stream : with_pce(stream), 0, false, {{QVAACD_PCM_24BIT, 1}});
    EXPECT_EQ(run.channels, 2u);
    EXPECT_EQ(run.mode, uint32_t(QVAACD_ACMT_3_2LFE));
    const auto test = aacd_test::samples(run.pcm, true);
    const double k = 0.70710677, c = 0.70710677;
    std::vector<double> ref;
    for (size_t i = 0; i + 6 <= ref6.size(); i += 6) {
      ref.push_back((ref6[i] + c * ref6[i + 2] + a * ref6[i + 4]) * k);
      ref.push_back((ref6[i + 1] + c * ref6[i + 2] + a * ref6[i + 5]) * k);
    }
    ASSERT_EQ(test.size(), ref.size()) << a;
    for (double snr : aacd_test::snr_db(ref, test, 2)) EXPECT_GE(snr, 90.0) << a;
  }
}

}  // namespace
