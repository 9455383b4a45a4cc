// Streams that no encoder here writes, made from ffmpeg's ADTS by esgen: ADIF, CRC-protected
// frames and dual mono; decoded by this decoder, through aac-decode, and confirmed by faad.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

using namespace aac_test;

namespace {

std::string bin(const char* name) { return quarn::testing::bin_dir() + "/" + name; }
std::string home(const std::string& name) { return quarn::testing::home() + "/" + name; }

Fixture F(const char* name, int channels, const char* args, const char* source = "") {
  Fixture f;
  f.name = name;
  f.channels = channels;
  f.args = args;
  f.source = source;
  return f;
}

// Runs aac-decode and returns its PCM; *last_line gets the last line of its standard error.
std::vector<uint8_t> tool_decode(const std::string& in, const std::string& flags, std::string* last_line) {
  const std::string out = in + ".tool.pcm", err = in + ".tool.err";
  EXPECT_EQ(run(bin("aac-decode") + " '" + in + "' '" + out + "' " + flags + " 2>'" + err + "'"), 0);
  std::string text = quarn::testing::read_text(err);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  *last_line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  return quarn::testing::read_bytes(out);
}

// faad's decoding (PCM after the WAV header).
std::vector<uint8_t> faad_decode(const std::string& in) {
  const std::string out = in + ".faad.wav";
  if (run("faad -q -o '" + out + "' '" + in + "' >/dev/null 2>&1") != 0) return {};
  auto wav = quarn::testing::read_bytes(out);
  return wav.size() > 44 ? std::vector<uint8_t>(wav.begin() + 44, wav.end()) : std::vector<uint8_t>{};
}

std::vector<int16_t> as_s16(const std::vector<uint8_t>& b) {
  std::vector<int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

TEST(Esgen, AdifDecodesLikeTheAdtsOfTheSameBlocks) {
  for (const auto& f : {F("adif2", 2, "-b:a 128k -aac_pns 0"), F("adif51", 6, "-b:a 256k -aac_pns 0")}) {
    const std::string adts = make_adts(f), adif = home(f.name + ".adif");
    ASSERT_FALSE(adts.empty());
    ASSERT_EQ(run(bin("esgen") + " adif '" + adts + "' '" + adif + "'"), 0);
    const std::string flags = f.channels == 6 ? "--multichannel" : "";
    std::string line_adts, line_adif;
    auto a = tool_decode(adts, flags, &line_adts);
    auto b = tool_decode(adif, flags, &line_adif);
    ASSERT_GT(a.size(), 100000u);
    EXPECT_EQ(a, b) << f.name;
    EXPECT_EQ(line_adts, f.channels == 6 ? "48000 6" : "48000 2");
    EXPECT_EQ(line_adif, line_adts);
    // faad reads the ADIF stream as it reads the ADTS one.
    auto fa = faad_decode(adts), fb = faad_decode(adif);
    ASSERT_FALSE(fa.empty());
    EXPECT_EQ(fa, fb) << f.name;
  }
}

TEST(Esgen, AdifHeaderCallDecodesNoBlock) {
  const std::string adts = make_adts(F("adifcall", 2, "-b:a 128k -aac_pns 0"));
  const std::string adif = home("adifcall.adif");
  ASSERT_EQ(run(bin("esgen") + " adif '" + adts + "' '" + adif + "'"), 0);
  auto data = quarn::testing::read_bytes(adif);
  QVAACD_HANDLE h;
  ASSERT_EQ(QVAACD_createHandle(&h), 0);
  configure(h, Config{});
  std::vector<uint8_t> out(1 << 20);
  uint64_t w = 1;
  EXPECT_EQ(QVAACD_decode(h, data.data(), 64, out.data(), &w), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(static_cast<qvx_aac_dec::DecoderHandle*>(h)->adif_header_read, 1);
  EXPECT_EQ(QVAACD_decode(h, data.data() + 64, 12288, out.data(), &w), 0);
  EXPECT_GT(w, 0u);
  uint32_t v = 0;
  EXPECT_EQ(QVAACD_getConfigure(h, 1, &v, nullptr), 0);
  EXPECT_EQ(v, 48000u);
  EXPECT_EQ(QVAACD_getConfigure(h, 2, &v, nullptr), 0);
  EXPECT_EQ(v, 2u);
  QVAACD_deleteHandle(h);
}

TEST(Esgen, CrcProtectedFrames) {
  const std::string adts = make_adts(F("crc51", 6, "-b:a 256k -aac_pns 0"));
  const std::string crc = home("crc51.crc.aac"), bad = home("crc51.bad.aac");
  ASSERT_EQ(run(bin("esgen") + " crc '" + adts + "' '" + crc + "'"), 0);
  ASSERT_EQ(run(bin("esgen") + " crc '" + adts + "' '" + bad + "' --bad-crc 5"), 0);
  Config mc;
  mc.multichannel = true;
  Decoded plain = decode_file(adts, mc);
  Decoded protected_ = decode_file(crc, mc);
  EXPECT_EQ(protected_.failures, 0);
  EXPECT_EQ(plain.pcm, protected_.pcm);
  // The frame with the wrong CRC fails with block result 13; the others decode.
  std::vector<int32_t> results;
  Decoded d = decode_file(bad, mc, [&](QVAACD_HANDLE h) {
    results.push_back(static_cast<qvx_aac_dec::DecoderHandle*>(h)->last_block_result);
  });
  ASSERT_GT(results.size(), 10u);
  EXPECT_EQ(d.failures, 1);
  EXPECT_EQ(results[5], 13);
  EXPECT_EQ(results[4], 0);
  EXPECT_EQ(results[6], 0);
  EXPECT_EQ(faad_decode(adts), faad_decode(crc));
}

// Twelve bad blocks in one call end the call after the twelfth, with the rest held.
TEST(Esgen, TwelveBadBlocksEndTheCall) {
  const std::string adts = make_adts(F("crc12", 2, "-b:a 96k -aac_pns 0"));
  const std::string crc = home("crc12.crc.aac");
  ASSERT_EQ(run(bin("esgen") + " crc '" + adts + "' '" + crc + "'"), 0);
  auto frames = adts_frames(quarn::testing::read_bytes(crc));
  ASSERT_GT(frames.size(), 14u);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < 14; ++i) {
    frames[i][8] ^= 0x40;  // a wrong crc_check
    joined.insert(joined.end(), frames[i].begin(), frames[i].end());
  }
  ASSERT_LT(joined.size(), 6144u);
  QVAACD_HANDLE h;
  ASSERT_EQ(QVAACD_createHandle(&h), 0);
  configure(h, Config{});
  std::vector<uint8_t> out(1 << 20);
  uint64_t w = 1;
  EXPECT_EQ(QVAACD_decode(h, joined.data(), joined.size(), out.data(), &w), 5);
  EXPECT_EQ(w, 0u);
  uint32_t count = 0;
  QVAACD_getConfigure(h, QVAACD_ITEM_FRAME_COUNT, &count, nullptr);
  EXPECT_EQ(count, 11u);
  // Held: the last two frames, and the twelfth block's unfinished last byte (a failed block is
  // consumed by whole bytes without a final alignment).
  const size_t held = BufferingGetLength(static_cast<qvx_aac_dec::DecoderHandle*>(h)->staging);
  EXPECT_GE(held, frames[12].size() + frames[13].size());
  EXPECT_LE(held, frames[12].size() + frames[13].size() + 1);
  QVAACD_deleteHandle(h);
}

TEST(Esgen, DualMonoSelections) {
  const std::string a = make_adts(F("dm_main", 1, "-b:a 64k -aac_pns 0", "sine=f=440:r=48000:d=1.5"));
  const std::string b = make_adts(F("dm_sub", 1, "-b:a 64k -aac_pns 0", "sine=f=1000:r=48000:d=1.5"));
  const std::string dm = home("dm.aac");
  ASSERT_EQ(run(bin("esgen") + " dual-mono '" + a + "' '" + b + "' '" + dm + "'"), 0);
  Decoded main = decode_file(a, Config{}), sub = decode_file(b, Config{});
  ASSERT_FALSE(main.pcm.empty());
  Config c;
  Decoded both = decode_file(dm, c);
  c.dual_mono = 1;
  Decoded only_main = decode_file(dm, c);
  c.dual_mono = 2;
  Decoded only_sub = decode_file(dm, c);
  EXPECT_EQ(both.failures, 0);
  EXPECT_EQ(both.mode, 2u);
  // The first output block follows the slot change after the first block; compare from the next.
  auto from = [](const std::vector<int16_t>& v, size_t frames, int ch) {
    return std::vector<int16_t>(v.begin() + frames * ch, v.end());
  };
  auto mono_of = [](const std::vector<int16_t>& v, int which) {
    std::vector<int16_t> out;
    for (size_t i = which; i < v.size(); i += 2) out.push_back(v[i]);
    return out;
  };
  auto m = from(main.pcm, 1024, 1), s = from(sub.pcm, 1024, 1);
  EXPECT_GE(snr_db(from(mono_of(both.pcm, 0), 1024, 1), m, 1, 0, 0), 70.0);
  EXPECT_GE(snr_db(from(mono_of(both.pcm, 1), 1024, 1), s, 1, 0, 0), 70.0);
  EXPECT_EQ(mono_of(only_main.pcm, 0), mono_of(only_main.pcm, 1));
  EXPECT_GE(snr_db(from(mono_of(only_main.pcm, 0), 1024, 1), m, 1, 0, 0), 70.0);
  EXPECT_EQ(mono_of(only_sub.pcm, 0), mono_of(only_sub.pcm, 1));
  EXPECT_GE(snr_db(from(mono_of(only_sub.pcm, 1), 1024, 1), s, 1, 0, 0), 70.0);
  // faad decodes the two programmes as two channels (and writes a mono stream as two equal ones).
  auto fd = as_s16(faad_decode(dm));
  ASSERT_GT(fd.size(), 4096u);
  EXPECT_GE(snr_db(mono_of(fd, 0), mono_of(as_s16(faad_decode(a)), 0), 1, 0, 0), 70.0);
  EXPECT_GE(snr_db(mono_of(fd, 1), mono_of(as_s16(faad_decode(b)), 0), 1, 0, 0), 70.0);
}

}  // namespace
