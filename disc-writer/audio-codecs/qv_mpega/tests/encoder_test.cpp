// The Layer II encoder: frame lengths and padding, silence, short pieces, channel modes, the
// CRC's bits, quantisation at the scale factor, its tables, and its streams read by FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "disc-writer/audio-codecs/qv_mpega/encode.h"
#include "disc-writer/audio-codecs/qv_mpega/fft4g.h"
#include "disc-writer/audio-codecs/qv_mpega/tests/mpa_test_support.h"
#include "tools/testing/testing.h"

namespace {

// Checks the Layer II encoder from its single parts up to whole streams. Encoder owns one
// MieEncoder, and its frame method returns just the bytes written, so tests can compare frames
// directly. Longer inputs go through encode_pcm, and parse_layer2 turns the stream back into
// fields such as padding, allocation and bits used. Other tests call the psychoacoustic analysis,
// the quantiser, the tables and the FFT directly, and the last one sets the streams against FFmpeg
// and twolame where these are installed.
struct Encoder {
  MieEncoder* enc = nullptr;
  Encoder(int rate, int kbps, int channels, int mode, int crc) {
    const MieHeaderOptions o{0, 0, 0, crc, 0};
    EXPECT_EQ(qv_mpeg_Encode1FrameInit(&enc, rate, kbps, channels, mode, &o), 0);
  }
  ~Encoder() { qv_mpeg_Encode1FrameTerm(enc); }
  std::vector<uint8_t> frame(const std::vector<int16_t>& pcm, uint32_t frames) {
    // 1728 bytes is the longest Layer II frame, 144 * 384000 / 32000.
    std::vector<uint8_t> out(1728 + 3);
    uint32_t written = 0;
    EXPECT_EQ(qv_mpeg_Encode1Frame(enc, pcm.data(), frames, out.data(), &written), 0);
    out.resize(written);
    return out;
  }
};

TEST(MpegAudioEncoder, InitRefusals) {
  // Init reports a refused sampling rate as 1 and a refused bit rate as 2. A bit rate of 0 is
  // refused here as well; the default of 128 kbit/s belongs to the MAF_ handle.
  MieEncoder* e = nullptr;
  EXPECT_EQ(qv_mpeg_Encode1FrameInit(&e, 22050, 192, 2, 0, nullptr), 1);
  EXPECT_EQ(qv_mpeg_Encode1FrameInit(&e, 48000, 200, 2, 0, nullptr), 2);
  EXPECT_EQ(qv_mpeg_Encode1FrameInit(&e, 48000, 0, 2, 0, nullptr), 2);
  ASSERT_EQ(qv_mpeg_Encode1FrameInit(&e, 48000, 192, 2, 0, nullptr), 0);
  uint8_t out[8];
  // Starts at 7 so that the check below shows the failed call setting it to 0.
  uint32_t written = 7;
  EXPECT_EQ(qv_mpeg_Encode1Frame(e, nullptr, 0, out, &written), -1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(e->fr.error_protection, 1) << "without options the CRC is on";
  qv_mpeg_Encode1FrameTerm(e);
}

TEST(MpegAudioEncoder, FrameLengthsAndPadding) {
  const auto pcm = mpa_test::music_like(44100, 2, 1152 * 20, 7);
  const auto s44 = mpa_test::encode_pcm(pcm, 44100, 2, 0, 192, 1);
  const auto f44 = mpa_test::parse_layer2(s44);
  // Stops here if the stream is shorter, since the loop indexes twenty frames.
  ASSERT_GE(f44.size(), 20u);
  std::string pads;
  for (int i = 0; i < 20; ++i) {
    pads += static_cast<char>('0' + f44[i].padding);
    EXPECT_EQ(f44[i].bytes, 626u + f44[i].padding);
  }
  // A frame at 44.1 kHz needs 144 * 192000 / 44100 = 626.94 bytes, so nearly every one is padded.
  // The sixteenth is not: sixteen frames need 10031.02 bytes, and 16 * 626 + 15 is 10031.
  EXPECT_EQ(pads, "11111111111111101111");
  // At these rates 144 * 192000 / rate is whole, 576 or 864, so no padding may appear.
  for (int rate : {48000, 32000}) {
    const auto frames = mpa_test::parse_layer2(mpa_test::encode_pcm(mpa_test::music_like(rate, 2, 1152 * 8, 8), rate, 2, 0, 192, 1));
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) {
      EXPECT_EQ(f.padding, 0) << rate;
      EXPECT_EQ(f.bytes, rate == 48000 ? 576u : 864u);
    }
  }
}

TEST(MpegAudioEncoder, SilentStart) {
  MieEncoder* e = nullptr;
  ASSERT_EQ(qv_mpeg_Encode1FrameInit(&e, 44100, 192, 2, 0, nullptr), 0);
  const std::vector<int16_t> zeros(1152 * 2, 0);
  float smr[32];
  // Runs the analysis alone on the encoder's own state. The frame further down comes from a new
  // encoder, whose analysis has seen no block yet.
  mie_psycho_anal(zeros.data(), 0, smr, e->psycho);
  for (float v : smr) EXPECT_NEAR(v, -379.3, 0.05);
  qv_mpeg_Encode1FrameTerm(e);
  // Every scale factor 62; every sub-band and channel gets its first step in scan order
  // before any gets a second; the frame is still whole + padding bytes.
  Encoder enc(44100, 192, 2, 0, 1);
  const auto frame = enc.frame(zeros, 1152);
  // 626 bytes and the padding byte that a first frame at 44.1 kHz gets.
  EXPECT_EQ(frame.size(), 627u);
  const auto parsed = mpa_test::parse_layer2(frame);
  ASSERT_EQ(parsed.size(), 1u);
  const auto& f = parsed[0];
  uint32_t lowest = 99, highest = 0;
  for (int c = 0; c < 2; ++c)
    for (int sb = 0; sb < f.sblimit; ++sb) {
      lowest = std::min(lowest, f.alloc[c][sb]);
      highest = std::max(highest, f.alloc[c][sb]);
      // A sub-band with allocation 0 has no scale factor in the stream, so there is nothing to
      // check.
      if (f.alloc[c][sb]) {
        for (int p = 0; p < 3; ++p) EXPECT_EQ(f.sf[c][p][sb], 62u);
      }
    }
  // The values are unsigned: if nothing had been allocated, highest - 1 would wrap round and the
  // check would fail, so it also shows that bits were spent.
  EXPECT_GE(lowest, highest - 1) << "no second step before every first";
  EXPECT_LE(f.used_bits, f.available_bits);
}

TEST(MpegAudioEncoder, OneSampleFrameAndChannelModes) {
  // inFrame 1: one sample and 1151 zeros, the same as a whole frame of that.
  std::vector<int16_t> one(1152 * 2, 0), junk(1152 * 2, 12345);
  // Both inputs share the first stereo sample. The 12345s after it in junk lie past the one frame
  // passed in, so they must not reach the output.
  one[0] = junk[0] = 20000;
  one[1] = junk[1] = -20000;
  Encoder a(48000, 192, 2, 0, 1), b(48000, 192, 2, 0, 1);
  EXPECT_EQ(a.frame(junk, 1), b.frame(one, 1152));
  // Mono: mode 3, channel 0 only; dual channel: mode 2, coded as stereo.
  const auto mono = mpa_test::parse_layer2(mpa_test::encode_pcm(mpa_test::music_like(48000, 1, 1152 * 3, 9), 48000, 1, 3, 96, 1));
  ASSERT_FALSE(mono.empty());
  EXPECT_EQ(mono[0].mode, 3);
  EXPECT_EQ(mono[0].channels, 1);
  EXPECT_EQ(mono[0].bytes, 288u);
  const auto dual = mpa_test::parse_layer2(mpa_test::encode_pcm(mpa_test::music_like(48000, 2, 1152 * 3, 9), 48000, 2, 2, 192, 1));
  ASSERT_FALSE(dual.empty());
  EXPECT_EQ(dual[0].mode, 2);
  EXPECT_EQ(dual[0].mode_ext, 0);
}

// MAF_INPUT_BYTE_SWAP: two-channel samples arrive byte-swapped; one-channel input is taken
// as it is.
TEST(MpegAudioEncoder, ByteSwapAppliesToTwoChannels) {
  // Encodes at 96 kbit/s per channel, feeding blocks of one whole input frame: 1152 samples of 2
  // bytes for each channel.
  const auto encode = [](const std::vector<int16_t>& pcm, int channels, int swap) {
    MafHandle* h = mpa_test::make_handle({{MAF_INPUT_FREQ_HZ, 48000}, {MAF_INPUT_CHANNEL, static_cast<unsigned long>(channels)},
                                          {MAF_OUTPUT_FORMAT, 2}, {MAF_OUTPUT_RATE_KBPS, 96ul * channels},
                                          {MAF_INPUT_BYTE_SWAP, static_cast<unsigned long>(swap)}});
    EXPECT_NE(h, nullptr);
    auto out = mpa_test::encode_stream(h, pcm, static_cast<size_t>(channels) * 2304);
    MAF_deleteHandle(h);
    return out;
  };
  for (int channels : {1, 2}) {
    const auto pcm = mpa_test::music_like(48000, channels, 1152 * 3, 15);
    std::vector<int16_t> swapped(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i)
      swapped[i] = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(pcm[i])));
    if (channels == 2) {
      // Swapped samples with the item set must give the very bytes of plain samples without it.
      EXPECT_EQ(encode(swapped, 2, 1), encode(pcm, 2, 0));
    } else {
      // The input is plain both times, so equal output means the item did nothing for one channel.
      EXPECT_EQ(encode(pcm, 1, 1), encode(pcm, 1, 0));
    }
  }
}

TEST(MpegAudioEncoder, WithoutCrcTheAllocationHas16MoreBits) {
  const auto pcm = mpa_test::music_like(48000, 2, 1152 * 10, 10, 30000);
  const auto with = mpa_test::parse_layer2(mpa_test::encode_pcm(pcm, 48000, 2, 0, 192, 1));
  const auto without = mpa_test::parse_layer2(mpa_test::encode_pcm(pcm, 48000, 2, 0, 192, 0));
  ASSERT_EQ(with.size(), without.size());
  // The larger allowance alone would not show that the encoder makes use of it, so at least one
  // frame must spend past the CRC stream's limit.
  bool usedMore = false;
  for (size_t i = 0; i < with.size(); ++i) {
    EXPECT_EQ(without[i].available_bits, with[i].available_bits + 16);
    EXPECT_LE(with[i].used_bits, with[i].available_bits);
    EXPECT_LE(without[i].used_bits, without[i].available_bits);
    usedMore |= without[i].used_bits > with[i].available_bits;
    EXPECT_EQ(with[i].protection, 1);
    EXPECT_EQ(without[i].protection, 0);
  }
  EXPECT_TRUE(usedMore) << "some frame spends bits the CRC would have taken";
}

TEST(MpegAudioEncoder, SampleAtItsScaleFactorQuantisesBelowL) {
  const MieAllocTable& t = mie_alloc_table(MIE_TABLE_B);
  for (int q = 1; q < 16; ++q) {
    const MieAllocEntry& e = t[3][q];  // classes 0 .. 13 and 16 across sub-band 3
    for (int s : {0, 1, 20, 61, 62}) {
      // A sample equal to its scale factor is the edge of the range. Unclamped it would quantise
      // to steps, one above the top code; with 3 steps the codes are 0 to 2, so three of them
      // group to at most 2 + 6 + 18 = 26, which fits 5 bits.
      const float scale = static_cast<float>(kMieScale[s]);
      EXPECT_EQ(mie_II_quantize(scale, s, e), e.steps - 1u) << "steps " << e.steps << " scale " << s;
      // The next float towards zero must land on the same top code, so the clamp leaves no jump at
      // the edge.
      EXPECT_EQ(mie_II_quantize(std::nextafter(scale, 0.0f), s, e), e.steps - 1u);
      EXPECT_EQ(mie_II_quantize(-scale, s, e), 0u);
    }
  }
  // The grouped classes overflowed their fields without the clamp: 3 + 3*3 + 9*3 = 39 > 31.
  const MieAllocEntry& three = mie_alloc_table(MIE_TABLE_A)[11][1];
  ASSERT_EQ(three.steps, 3);
  // Zero falls on the middle of the three codes.
  EXPECT_EQ(mie_II_quantize(0.0f, 10, three), 1u);
}

TEST(MpegAudioEncoder, TablesAgainstTheStandard) {
  // Analysis window: C[i] of table 3-C.1 times 2^-15.
  const struct { int i; double c; } window[] = {{0, 0.0}, {1, -0.000000477}, {64, 0.000101566}, {128, 0.000971317},
                                                {256, 0.035780907}, {257, 0.035758972}, {511, 0.000000477}};
  for (const auto& w : window) EXPECT_NEAR(mie_analysis_window(w.i) * 32768.0, w.c, 1e-9) << w.i;
  // Absolute thresholds: rows of the threshold in quiet, the 96 dB top from the table's end
  // on, and the partitions (59 at 32 kHz, 63 at 44.1 and 48 kHz).
  const struct { int rate; int line; double value; } rows[] = {
      {44100, 1, 5.89845e6}, {44100, 50, 11136.2}, {44100, 200, 77756.7}, {48000, 1, 3.98784e6}, {48000, 50, 8907.13},
      {48000, 200, 140197},  {32000, 1, 3.37083e7}, {32000, 100, 4872.34}, {32000, 300, 114482},
      {44100, 464, 60776765194240.0}, {48000, 428, 60776765194240.0}, {32000, 480, 60776765194240.0},
      {44100, 512, 60776765194240.0}};
  for (const auto& r : rows) {
    MieEncoder* e = nullptr;
    ASSERT_EQ(qv_mpeg_Encode1FrameInit(&e, r.rate, 192, 2, 0, nullptr), 0);
    // The values run from thousands to about 6e13, so the tolerance is a share of the value, 2
    // parts in 100000.
    EXPECT_NEAR(mie_psycho_absthr(e->psycho, r.line), r.value, r.value * 2e-5) << r.rate << " line " << r.line;
    EXPECT_EQ(mie_psycho_partitions(e->psycho), r.rate == 32000 ? 59 : 63);
    if (r.line == 464) {
      EXPECT_LT(mie_psycho_absthr(e->psycho, 463), 1e12f);
    }
    qv_mpeg_Encode1FrameTerm(e);
  }
  // The FFT against a direct transform.
  std::vector<float> a(1024);
  // A sine that falls between bins plus a sawtooth of period 7 puts energy in many bins, real and
  // imaginary.
  for (int i = 0; i < 1024; ++i) a[i] = static_cast<float>(std::sin(i * 0.37) * 1000 + (i % 7) * 50);
  // The transform overwrites its input, so the direct sum needs this copy.
  const std::vector<float> x = a;
  // A zero in ip[0] tells this FFT to build its tables in ip and w on the first call.
  std::vector<int> ip(512, 0);
  std::vector<float> w(1024);
  mie_rdft(1024, 1, a.data(), ip.data(), w.data());
  for (int k : {0, 1, 5, 100, 256, 300, 511, 512}) {
    std::complex<double> sum = 0;
    for (int n = 0; n < 1024; ++n) sum += static_cast<double>(x[n]) * std::polar(1.0, -2 * M_PI * k * n / 1024.0);
    // Bins 0 and 512 are purely real and share the first pair: a[0] and a[1]. Bin k between them
    // is at a[2k] and a[2k + 1], so bin 5 is a[10] and a[11].
    const double re = k == 0 ? a[0] : k == 512 ? a[1] : a[2 * k];
    const double im = (k == 0 || k == 512) ? 0.0 : a[2 * k + 1];
    EXPECT_NEAR(re, sum.real(), 0.05) << k;
    EXPECT_NEAR(im, sum.imag(), 0.05) << k;
  }
}

TEST(MpegAudioEncoderDeathTest, FftAndFrameContracts) {
  // The threadsafe style runs the test program anew for the dying statement, so the parent's
  // encoder stays usable and is still freed at the end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<float> a(2048);
  std::vector<int> ip(512, 0);
  std::vector<float> w(1024);
  EXPECT_DEATH(mie_rdft(2048, 1, a.data(), ip.data(), w.data()), "n == 1024 && isgn == 1");
  MieEncoder* e = nullptr;
  ASSERT_EQ(qv_mpeg_Encode1FrameInit(&e, 48000, 192, 2, 0, nullptr), 0);
  // Room for all 1153 frames, so it is the length contract that stops the call, not a read past
  // the input.
  std::vector<int16_t> pcm(1153 * 2);
  std::vector<uint8_t> out(2000);
  uint32_t written = 0;
  EXPECT_DEATH(qv_mpeg_Encode1Frame(e, pcm.data(), 1153, out.data(), &written), "inFrame <= ENC_FRAME");
  qv_mpeg_Encode1FrameTerm(e);
}

// Our streams through FFmpeg's CRC gate and decoder, against twolame's CRC streams of the
// same input and FFmpeg's own encoder, and ffprobe's reading.
TEST(MpegAudioEncoder, StreamsAgainstTheOracles) {
  if (!mpa_test::have_tool("ffmpeg") || !mpa_test::have_tool("twolame")) GTEST_SKIP() << "ffmpeg or twolame missing";
  quarn::testing::TempDir dir("mpa-enc");
  const auto pcm = mpa_test::music_like(48000, 2, 48000 * 3, 11);
  const std::string in = dir.path() + "/in.pcm";
  ASSERT_TRUE(mpa_test::write_vector(in, pcm));
  const auto ref = mpa_test::to_double(pcm);
  // With these options ffmpeg exits with an error at a CRC mismatch instead of going on, so run's
  // 0 means that the CRCs were accepted.
  const std::string gate = "ffmpeg -nostdin -v error -xerror -err_detect crccheck+explode -f mp3 -i '";
  for (const int kbps : {192, 256, 320, 384}) {
    for (const int mode : {0, 2}) {
      const std::string tag = std::to_string(kbps) + "_" + std::to_string(mode);
      const std::string ours = dir.path() + "/ours" + tag + ".mp2", theirs = dir.path() + "/tl" + tag + ".mp2";
      ASSERT_TRUE(mpa_test::write_vector(ours, mpa_test::encode_pcm(pcm, 48000, 2, mode, kbps, 1)));
      EXPECT_EQ(mpa_test::run(gate + ours + "' -f null -"), 0) << tag;
      ASSERT_EQ(mpa_test::run("twolame --quiet -r -s 48000 -N 2 -p -m " + std::string(mode == 0 ? "s" : "d") + " -b " +
                              std::to_string(kbps) + " '" + in + "' '" + theirs + "'"),
                0);
      // twolame's stream passes the same gate, which shows that the gate accepts CRCs from an
      // independent encoder.
      EXPECT_EQ(mpa_test::run(gate + theirs + "' -f null -"), 0) << "twolame " << tag;
      const double snrOurs = mpa_test::snr_db(ref, mpa_test::ffmpeg_decode(ours, "mp2float"), 2, 1200, 2000);
      const double snrTheirs = mpa_test::snr_db(ref, mpa_test::ffmpeg_decode(theirs, "mp2float"), 2, 1200, 2000);
      std::printf("%d kbit/s mode %d: ours %.2f dB, twolame %.2f dB\n", kbps, mode, snrOurs, snrTheirs);
      // The bar is relative: at most 3 dB below twolame at the same mode and bit rate, as the
      // ratio reached depends on the input.
      EXPECT_GE(snrOurs, snrTheirs - 3.0) << tag;
      const std::string probe = quarn::testing::command_output(
          "ffprobe -v error -show_entries stream=codec_name,sample_rate,bit_rate -of csv=p=0 '" + ours + "'");
      // For 192 kbit/s the line is "mp2,48000,192000".
      EXPECT_EQ(probe, "mp2,48000," + std::to_string(kbps * 1000) + "\n");
    }
  }
  const std::string ff = dir.path() + "/ff.mp2";
  ASSERT_EQ(mpa_test::run("ffmpeg -nostdin -v error -y -f s16le -ar 48000 -ac 2 -i '" + in + "' -c:a mp2 -b:a 192k '" + ff + "'"), 0);
  // This figure is printed for comparison and has no bar of its own.
  const double snrFf = mpa_test::snr_db(ref, mpa_test::ffmpeg_decode(ff, "mp2float"), 2, 1200, 2000);
  std::printf("192 kbit/s: ffmpeg's mp2 encoder %.2f dB\n", snrFf);
}

}  // namespace
