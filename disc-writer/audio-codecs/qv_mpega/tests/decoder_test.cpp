// The Layer I/II decoder against FFmpeg's float decoders: twolame's and FFmpeg's Layer II
// streams, Layer I frames of a small writer of ours, damaged frames and output rounding.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "disc-writer/audio-codecs/qv_mpega/decode.h"
#include "disc-writer/audio-codecs/qv_mpega/tests/mpa_test_support.h"
#include "tools/testing/testing.h"

namespace {

class MpegAudioDecoderStreams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!mpa_test::have_tool("ffmpeg") || !mpa_test::have_tool("twolame")) return;
    dir_ = new quarn::testing::TempDir("mpa-dec");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A skip in SetUp keeps the test body from running, so the bodies use dir_ without a null check.
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "ffmpeg or twolame is not installed";
  }
  // Our decode of a stream file against FFmpeg's decoder of it.
  static double decode_snr(const std::string& path, const char* decoder, int channels) {
    const auto bytes = quarn::testing::read_bytes(path);
    const auto ours = mpa_test::to_double(mpa_test::decode_stream(bytes, 3000));
    const auto theirs = mpa_test::ffmpeg_decode(path, decoder);
    // ASSERT_EQ needs a void function, so a wrong size is recorded here and the comparison still
    // goes on.
    EXPECT_EQ(ours.size(), theirs.size()) << path;
    // An empty decode scores 0 dB, which fails the callers' bars of 60 and 80.
    if (ours.empty()) return 0;
    return mpa_test::snr_db(theirs, ours, channels);
  }
  static quarn::testing::TempDir* dir_;
};
quarn::testing::TempDir* MpegAudioDecoderStreams::dir_ = nullptr;

TEST_F(MpegAudioDecoderStreams, TwolameAndFfmpegLayer2) {
  struct Case { int rate; char mode; int kbps; bool crc; };
  const Case cases[] = {
      {48000, 's', 192, true},  {44100, 'j', 224, false}, {32000, 'd', 256, true}, {48000, 'm', 96, false},
      {44100, 'm', 64, true},   {32000, 's', 64, false},  {16000, 's', 64, true},  {22050, 'j', 96, false},
      {24000, 'm', 48, true},   {24000, 'd', 160, false}, {48000, 'j', 384, true},
  };
  for (const Case& c : cases) {
    const int channels = c.mode == 'm' ? 1 : 2;
    // The first case gives "48000s192p"; the tag keeps the cases' files apart in the shared
    // directory.
    const std::string tag = std::to_string(c.rate) + c.mode + std::to_string(c.kbps) + (c.crc ? "p" : "");
    const std::string pcm = dir_->path() + "/" + tag + ".pcm", mp2 = dir_->path() + "/" + tag + ".mp2";
    ASSERT_TRUE(mpa_test::write_vector(pcm, mpa_test::music_like(c.rate, channels, c.rate, 12, 28000)));
    ASSERT_EQ(mpa_test::run("twolame --quiet -r -s " + std::to_string(c.rate) + " -N " + std::to_string(channels) +
                            " -m " + c.mode + " -b " + std::to_string(c.kbps) + (c.crc ? " -p '" : " '") + pcm + "' '" +
                            mp2 + "'"),
              0)
        << tag;
    EXPECT_GE(decode_snr(mp2, "mp2float", channels), 80.0) << tag;
  }
  const std::string pcm = dir_->path() + "/ff.pcm", mp2 = dir_->path() + "/ff.mp2";
  ASSERT_TRUE(mpa_test::write_vector(pcm, mpa_test::music_like(48000, 2, 48000, 13, 28000)));
  ASSERT_EQ(mpa_test::run("ffmpeg -nostdin -v error -y -f s16le -ar 48000 -ac 2 -i '" + pcm + "' -c:a mp2 -b:a 256k '" +
                          mp2 + "'"),
            0);
  EXPECT_GE(decode_snr(mp2, "mp2float", 2), 80.0);
}

// Layer I frames with random valid allocations, scale factors and samples.
std::vector<uint8_t> layer1_stream(int frames, int mode, bool crc, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  const int channels = mode == 3 ? 1 : 2;
  for (int n = 0; n < frames; ++n) {
    // 12 * 448 / 48 is 112 four-byte slots, so 448 bytes; the division leaves no remainder, hence
    // no padding bit below.
    const int bytes = 12 * 448 / 48 * 4;  // 448 kbit/s at 48 kHz
    std::vector<uint8_t> f(bytes, 0);
    size_t pos = 0;
    // Writes the low bits of v, highest first, at bit position pos. It only ORs ones in, so f must
    // start zeroed. Put(0xFFF, 12) fills f[0] and the top four bits of f[1].
    auto put = [&](uint32_t v, int bits) {
      for (int b = bits - 1; b >= 0; --b, ++pos)
        if ((v >> b) & 1) f[pos >> 3] |= static_cast<uint8_t>(0x80 >> (pos & 7));
    };
    put(0xFFF, 12);
    put(1, 1);
    put(3, 2);
    // The header bit is inverted: 0 announces a CRC. Without one, mode 0 gives the header FF FF E4
    // 00.
    put(crc ? 0 : 1, 1);
    put(14, 4);
    put(1, 2);
    put(0, 2);
    put(static_cast<uint32_t>(mode), 2);
    put(mode == 1 ? 1 : 0, 2);  // joint stereo bound 8
    put(0, 4);
    // The same header fields again, as mie_hdr_to_frps needs them to fill in jsbound, which the
    // budget, the loops and the CRC below rely on.
    MieFrameParams fr{};
    fr.version = 1;
    fr.layer = 1;
    fr.mode = mode;
    fr.mode_ext = mode == 1 ? 1 : 0;
    fr.bitrate_index = 14;
    fr.sampling_frequency = 1;
    mie_hdr_to_frps(&fr);
    uint32_t alloc[2][32] = {};
    // Bits left after the header, the CRC and the 4-bit allocations. Joint stereo with bound 8 and
    // a CRC: 3584 - 32 - 16 - 4 * (16 + 24) = 3376.
    int budget = bytes * 8 - 32 - (crc ? 16 : 0) - 4 * (fr.jsbound * channels + (32 - fr.jsbound));
    for (int sb = 0; sb < 32; ++sb)
      for (int c = 0; c < (sb < fr.jsbound ? channels : 1); ++c) {
        uint32_t a = rng() % 15;
        // From the bound up, two channels share one set of samples but keep a 6-bit scale factor
        // apiece. Allocation 3 there costs 12 * 4 + 6 * 2 = 60 bits; the loop lowers a until its
        // cost fits, if need be to 0, which costs nothing.
        const int shared = (sb >= fr.jsbound && channels == 2) ? 2 : 1;
        while (a != 0 && static_cast<int>(12 * (a + 1) + 6 * shared) > budget) --a;
        if (a) budget -= 12 * static_cast<int>(a + 1) + 6 * shared;
        alloc[c][sb] = a;
        // The scale-factor loop runs over both channels even above the bound, so channel 1 needs
        // the shared allocation too.
        if (sb >= fr.jsbound && channels == 2) alloc[1][sb] = a;
      }
    // The CRC covers the allocation yet precedes it in the frame, so the whole allocation is drawn
    // before a bit of it is written.
    if (crc) put(mie_I_CRC_calc(&fr, alloc), 16);
    for (int sb = 0; sb < 32; ++sb)
      for (int c = 0; c < (sb < fr.jsbound ? channels : 1); ++c) put(alloc[c][sb], 4);
    for (int sb = 0; sb < 32; ++sb)
      for (int c = 0; c < channels; ++c)
        if (alloc[c][sb]) put(14 + rng() % 12, 6);  // levels that keep the sum inside full scale
    for (int blk = 0; blk < 12; ++blk)
      for (int sb = 0; sb < 32; ++sb)
        for (int c = 0; c < (sb < fr.jsbound ? channels : 1); ++c)
          if (alloc[c][sb]) {
            const int nb = static_cast<int>(alloc[c][sb]) + 1;
            // With nb = 4 the remainder by 15 gives 0 to 14.
            put(rng() % ((1u << nb) - 1), nb);  // never the forbidden all-ones code
          }
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST_F(MpegAudioDecoderStreams, Layer1FramesOfOurWriter) {
  for (int mode : {0, 1, 3}) {
    for (bool crc : {false, true}) {
      const std::string path = dir_->path() + "/l1_" + std::to_string(mode) + (crc ? "p" : "") + ".mp1";
      // The same seed with and without CRC; the allocations may still differ, since the CRC takes
      // 16 bits of the budget.
      const auto s = layer1_stream(40, mode, crc, 100 + mode);
      ASSERT_TRUE(mpa_test::write_vector(path, s));
      const auto ours = mpa_test::decode_stream(s, 1000);
      EXPECT_EQ(ours.size(), 40u * 384 * (mode == 3 ? 1 : 2)) << "384 sample frames per Layer I frame";
      EXPECT_GE(decode_snr(path, "mp1float", mode == 3 ? 1 : 2), 60.0) << "mode " << mode << " crc " << crc;
    }
  }
}

TEST(MpegAudioDecoder, DamagedFramesGiveNoPcm) {
  const auto s = mpa_test::encode_pcm(mpa_test::music_like(48000, 2, 1152 * 2, 14), 48000, 2, 0, 192, 1);
  ASSERT_EQ(s.size(), 1152u);
  MieDecoder* dec = nullptr;
  ASSERT_EQ(qv_mpeg_Decode1FrameInit(&dec), 0);
  std::vector<uint8_t> out(1152 * 4);
  uint32_t written = 0, length = 0;
  // Both frames are passed in, but one call decodes one frame and reports its 576 bytes in length,
  // so a caller can step on.
  EXPECT_EQ(qv_mpeg_Decode1Frame(dec, s.data(), static_cast<uint32_t>(s.size()), out.data(), &written, &length), 0);
  EXPECT_EQ(written, 1152u * 4);
  EXPECT_EQ(length, 576u);
  // Allocation bits altered under the CRC.
  std::vector<uint8_t> bad(s.begin() + 576, s.end());
  // Bytes 0 to 3 are the header and 4 to 5 the CRC, so byte 6 is the first that holds allocation
  // bits.
  bad[6] ^= 0x10;
  EXPECT_EQ(qv_mpeg_Decode1Frame(dec, bad.data(), static_cast<uint32_t>(bad.size()), out.data(), &written, &length), 5);
  EXPECT_EQ(written, 0u);
  // Too short for its side information; longer than the bytes at hand; a refused header.
  EXPECT_EQ(MIE_mpeg_get1FrameSize(s.data(), dec, nullptr), 576u);
  EXPECT_EQ(qv_mpeg_Decode1FrameWithoutHeader(dec, s.data() + 4, 20, out.data(), &written), 5);
  EXPECT_EQ(written, 0u);
  // One byte short of the frame is code 11, apart from the 5 for a bad frame or header.
  EXPECT_EQ(qv_mpeg_Decode1Frame(dec, s.data(), 575, out.data(), &written, &length), 11);
  const uint8_t layer3[4] = {0xFF, 0xFB, 0x90, 0x00};
  EXPECT_EQ(qv_mpeg_Decode1Frame(dec, layer3, 4, out.data(), &written, &length), 5);
  qv_mpeg_Decode1FrameTerm(dec);

  // Through a decode handle: the damaged frame is one sync loss, skipped whole.
  std::vector<uint8_t> stream(s.begin(), s.end());
  stream[576 + 6] ^= 0x10;
  const auto pcm = mpa_test::decode_stream(stream, 8192);
  EXPECT_EQ(pcm.size(), 1152u * 2);
}

TEST(MpegAudioDecoder, HeaderLengthsAndRounding) {
  MieDecoder* dec = nullptr;
  ASSERT_EQ(qv_mpeg_Decode1FrameInit(&dec), 0);
  const struct { uint8_t h[4]; uint32_t length; int rate, channels, kbps; } headers[] = {
      {{0xFF, 0xFD, 0x80, 0x00}, 417, 44100, 2, 128},  // 128 kbit/s 44.1 kHz, no padding
      {{0xFF, 0xFD, 0x82, 0xC0}, 418, 44100, 1, 128},  // padded, mono
      {{0xFF, 0xFF, 0xE4, 0x00}, 448, 48000, 2, 448},  // Layer I
      {{0xFF, 0xF5, 0x64, 0x40}, 288, 24000, 2, 48},   // MPEG-2 Layer II 48 kbit/s 24 kHz
      {{0xFF, 0xFD, 0xF4, 0x00}, 0xFFFFFFFF, 0, 0, 0}, // bit-rate index 15
      {{0xFF, 0xFD, 0x04, 0x00}, 0xFFFFFFFF, 0, 0, 0}, // free format
      {{0xFF, 0xF9, 0x94, 0x00}, 0xFFFFFFFF, 0, 0, 0}, // reserved layer
  };
  for (const auto& c : headers) {
    EXPECT_EQ(MIE_mpeg_get1FrameSize(c.h, dec, nullptr), c.length);
    // A refused header has no rate, channels or bit rate to compare.
    if (c.length == 0xFFFFFFFF) continue;
    EXPECT_EQ(MIE_mpeg_getFreqHz(dec), c.rate);
    EXPECT_EQ(MIE_mpeg_getChannel(dec), c.channels);
    EXPECT_EQ(MIE_mpeg_getKbps(dec), c.kbps);
  }
  qv_mpeg_Decode1FrameTerm(dec);
  const struct { float v; int layer; int16_t pcm; } rounding[] = {
      {0.49999f / 32768, 2, 0}, {0.5f / 32768, 2, 1}, {-0.5f / 32768, 2, -1}, {0.99999f / 32768, 1, 0},
      {1.0f, 2, 32767},         {-1.0f, 2, -32768},   {1.0f, 1, 32767},      {-1.0f, 1, -32768},
  };
  for (const auto& r : rounding) EXPECT_EQ(mie_pcm_from_synthesis(r.v, r.layer), r.pcm) << r.v << " layer " << r.layer;
}

}  // namespace
