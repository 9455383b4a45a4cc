// The encoder's bitstream: element codes written bit by bit (DC differentials, escapes in
// MPEG-1 and MPEG-2, time codes), intra pictures at 720x480 through the picture-type entry
// with their headers read back field by field and FFmpeg's decode against the encoder's own
// reconstruction, the switches of items 29 and 32, and an output buffer that grows past its
// first capacity.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disc-writer/video-transcoder/encoder/mve_encoder.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/tests/encoder_handle.h"
#include "disc-writer/video-transcoder/encoder/transform_kernels.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"

namespace {

using mve_test::Handle;

class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint32_t get(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++pos_) v = v << 1 | ((pos_ / 8 < n_) ? (p_[pos_ / 8] >> (7 - pos_ % 8)) & 1 : 0);
    return v;
  }

 private:
  const uint8_t* p_;
  size_t n_, pos_ = 0;
};

TEST(EncoderBitstream, ElementCodes) {
  Handle e;
  e.set(3, 1);
  ASSERT_EQ(e.set(4, 720, 480), 0);
  ASSERT_EQ(MVE_detectConfigure(e.h), 0);
  // A DC differential of -3: dct_dc_size 2 ("01" in luma) and the bits 00.
  EXPECT_EQ(e.bits_of([&] { putDClum(e.h, -3); }), "0100");
  EXPECT_EQ(e.bits_of([&] { putDCchrom(e.h, -3); }), "1000");
  // Level 300 after run 0 in MPEG-2: escape, run 0, then the 12 bits of the level.
  EXPECT_EQ(e.bits_of([&] { putAC(e.h, 0, 300, 0); }), "000001" "000000" "000100101100");
  EXPECT_EQ(e.bits_of([&] { putAC(e.h, 0, -300, 0); }), "000001" "000000" "111011010100");
  // Table codes with their sign, and the first coefficient of a non-intra block.
  EXPECT_EQ(e.bits_of([&] { putAC(e.h, 0, 1, 0); }), "110");
  EXPECT_EQ(e.bits_of([&] { putACfirst(e.h, 0, -1); }), "11");
  EXPECT_EQ(e.bits_of([&] { putAC(e.h, 1, 19, 0); }).substr(0, 6), "000001");  // run 1 has codes to level 18
  EXPECT_EQ(e.bits_of([&] { putmv(e.h, -1, 1); }), "011");
  EXPECT_EQ(e.bits_of([&] { putmv(e.h, 3, 2); }), "0010" "0");  // motion_code +2, residual 0
  EXPECT_EQ(e.bits_of([&] { putaddrinc(e.h, 35); }), "00000001000" "011");
  // A GOP at picture 1800 at 29.97 pictures/s: time code 00:01:00:00.
  const std::string gop = e.bits_of([&] { putgophdr(e.h, 1800, 0); });
  const size_t at = gop.find("00000000000000000000000110111000");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(gop.substr(at + 32, 27), "0" "00000" "000001" "1" "000000" "000000" "0" "0");

  Handle m1;  // MPEG-1: the level clipped to 255 is coded as escape, run, 0x00, 0xFF
  ASSERT_EQ(MVE_detectConfigure(m1.h), 0);
  alignas(16) int16_t blk[64] = {}, out[64];
  blk[1] = 2047;
  quant_intra_C(blk, out, 0, default_intra_quantizer_matrix, 2, 255);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(m1.bits_of([&] { putAC(m1.h, 0, out[1], 0); }), "000001" "000000" "00000000" "11111111");
  EXPECT_EQ(m1.bits_of([&] { putAC(m1.h, 0, -255, 0); }), "000001" "000000" "10000000" "00000001");
  EXPECT_EQ(m1.bits_of([&] { putAC(m1.h, 0, -100, 0); }), "000001" "000000" "10011100");
}

// Synthetic pictures: gradients, a moving square and noise, 720 x 480 yuv420p.
std::vector<uint8_t> picture(int w, int ht, int n, unsigned seed) {
  std::vector<uint8_t> p(size_t(w) * ht * 3 / 2);
  std::mt19937 rng(seed + n);
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) {
      int v = (x + 2 * y + 5 * n) & 255;
      if (x > 200 + 8 * n && x < 320 + 8 * n && y > 100 && y < 220) v = 230;
      p[size_t(y) * w + x] = uint8_t(std::min(255, std::max(0, v + int(rng() % 9) - 4)));
    }
  for (size_t i = size_t(w) * ht; i < p.size(); ++i) p[i] = uint8_t(64 + (i * 13 + n) % 128);
  return p;
}

struct Encoded {
  std::vector<uint8_t> es;
  std::vector<std::vector<uint8_t>> reconstructed;
  std::vector<uint32_t> sizes;
};

Encoded encode(Handle& e, int w, int ht, int count, bool drain = true) {
  Encoded out;
  const size_t frame = size_t(w) * ht * 3 / 2;
  uint8_t* buf = static_cast<uint8_t*>(AlignedMalloc(frame, 16));
  for (int n = 0; n < count; ++n) {
    const std::vector<uint8_t> src = picture(w, ht, n, 7);
    memcpy(buf, src.data(), frame);
    stPicHdrInfo hdr{};
    hdr.picture_coding_type = 1;
    hdr.progressive_frame = 1;
    uint8_t* d = reinterpret_cast<uint8_t*>(1);
    uint32_t len = 7;
    EXPECT_EQ(MVE_makeGOP_with_pictType(e.h, buf, &d, &len, &hdr, 0, 0), 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(len, 0u);
    mve_complete_reconstructions(e.h);  // the entry puts off rebuilding I pictures
    const TpictureData_tag* r = e.h->reconstructed;
    out.reconstructed.emplace_back(r->Y, r->Y + frame);
    if (drain || n == count - 1) {
      EXPECT_EQ(MVE_getOutput(e.h, &d, &len), 0);
      out.sizes.push_back(len);
      out.es.insert(out.es.end(), d, d + len);
    }
  }
  AlignedFree(buf);
  uint8_t* d;
  uint32_t len;
  EXPECT_EQ(MVE_releaseConfigure(e.h, &d, &len), 0);
  if (d) out.es.insert(out.es.end(), d, d + len);
  return out;
}

struct RoundTripCase {
  int32_t type;
  const char* text;
};

TEST(EncoderBitstream, IntraPicturesRoundTripThroughTheirHeadersAndFfmpeg) {
  for (const RoundTripCase& c : {RoundTripCase{1, "Tavrel MPEG-2 Sequence, 29.97 frame/sec\n"},
                                 RoundTripCase{6, "Tavrel MPEG-2 DVD NTSC Sequence, 29.97 frames/sec\n"}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    Handle e;
    e.front_end(c.type, 720, 480);
    e.set(6, 3);  // N 3: one picture completes the first GOP, so release ends the stream
    ASSERT_EQ(MVE_detectConfigure(e.h), 0);
    const Encoded enc = encode(e, 720, 480, 3);
    const std::vector<uint8_t>& es = enc.es;
    // Headers, field by field.
    const std::vector<size_t> seq = mvt_test::start_codes(es, 0xB3);
    ASSERT_EQ(seq.size(), 3u);  // before every GOP
    BitReader s(es.data() + seq[0] + 4, es.size());
    EXPECT_EQ(s.get(12), 720u);
    EXPECT_EQ(s.get(12), 480u);
    EXPECT_EQ(s.get(4), 2u);  // 4:3
    EXPECT_EQ(s.get(4), 4u);  // 29.97
    EXPECT_EQ(s.get(18), 9600000u / 400);
    EXPECT_EQ(s.get(1), 1u);
    EXPECT_EQ(s.get(10), 112u);
    EXPECT_EQ(s.get(1), 0u);  // constrained_parameters_flag
    EXPECT_EQ(s.get(1), 0u);  // intra matrix: the default
    EXPECT_EQ(s.get(1), 1u);  // non-intra matrix loaded, in zigzag order
    for (int i = 0; i < 64; ++i) EXPECT_EQ(s.get(8), inter_quantizer_matrices[1][zig_zag_scan[i]]);
    const std::vector<size_t> ext = mvt_test::start_codes(es, 0xB5);
    ASSERT_GE(ext.size(), 3u);
    BitReader x(es.data() + ext[0] + 4, es.size());
    EXPECT_EQ(x.get(4), 1u);
    EXPECT_EQ(x.get(8), 0x48u);
    EXPECT_EQ(x.get(1), 1u);  // progressive_sequence (item 30)
    EXPECT_EQ(x.get(2), 1u);  // 4:2:0
    EXPECT_EQ(x.get(4), 0u);
    EXPECT_EQ(x.get(12), 0u);
    EXPECT_EQ(x.get(1), 1u);
    EXPECT_EQ(x.get(8), 0u);
    BitReader dx(es.data() + ext[1] + 4, es.size());
    EXPECT_EQ(dx.get(4), 2u);
    EXPECT_EQ(dx.get(3), 2u);  // NTSC
    EXPECT_EQ(dx.get(1), 1u);
    const uint32_t colour = c.type == 6 ? 6 : 5;
    EXPECT_EQ(dx.get(8), colour);
    EXPECT_EQ(dx.get(8), colour);
    EXPECT_EQ(dx.get(8), colour);
    EXPECT_EQ(dx.get(14), 720u);
    EXPECT_EQ(dx.get(1), 1u);
    EXPECT_EQ(dx.get(14), 480u);
    const std::vector<size_t> user = mvt_test::start_codes(es, 0xB2);
    ASSERT_EQ(user.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(es.data() + user[0] + 4), strlen(c.text)), c.text);
    EXPECT_EQ(es[user[0] + 4 + strlen(c.text)], 0);  // the next start code follows
    const std::vector<size_t> gops = mvt_test::start_codes(es, 0xB8);
    ASSERT_EQ(gops.size(), 3u);
    for (size_t g = 0; g < gops.size(); ++g) {
      BitReader gr(es.data() + gops[g] + 4, es.size());
      EXPECT_EQ(gr.get(25), (1u << 12) | uint32_t(g));  // 00:00:00:g
      EXPECT_EQ(gr.get(1), g == 0 ? 1u : 0u);            // closed_gop only at the first
    }
    // One slice per row, 01 to 1E, each starting at the row's first macroblock.
    const std::vector<size_t> pics = mvt_test::start_codes(es, 0x00);
    ASSERT_EQ(pics.size(), 3u);
    for (int row = 0; row < 30; ++row) {
      const std::vector<size_t> slices = mvt_test::start_codes(es, uint8_t(row + 1));
      ASSERT_EQ(slices.size(), 3u) << row;
      // A quantiser code from the rate control (never 0), extra bit 0, increment 1.
      EXPECT_NE(es[slices[0] + 4] >> 3, 0) << row;
      EXPECT_EQ(es[slices[0] + 4] & 0x06, 0x02) << row;
    }
    EXPECT_TRUE(mvt_test::start_codes(es, 0x1F).empty());
    ASSERT_EQ(es.size() >= 4 ? es[es.size() - 1] : 0, 0xB7);  // the sequence end code
    // FFmpeg's decode of each picture against the encoder's own reconstruction.
    const std::string path = mvt_test::write_temp(es, "intra_" + std::to_string(c.type) + ".m2v");
    const mvt_test::Frames ff = mvt_test::ffmpeg_frames(path, 720, 480);
    ASSERT_EQ(ff.frames.size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
      EXPECT_GE(mvt_test::luma_psnr(ff.frames[n], enc.reconstructed[n], 720, 480), 45.0) << n;
      EXPECT_GE(mvt_test::luma_psnr(ff.frames[n], picture(720, 480, int(n), 7), 720, 480), 30.0) << n;
    }
  }
}

TEST(EncoderBitstream, ItemsTwentyNineAndThirtyTwoSwitchTheEndCodeAndUserData) {
  Handle e;
  e.front_end(1, 720, 480);
  e.set(6, 3);
  e.set(29, 0);
  e.set(32, 0);
  ASSERT_EQ(MVE_detectConfigure(e.h), 0);
  const Encoded enc = encode(e, 720, 480, 1);
  EXPECT_TRUE(mvt_test::start_codes(enc.es, 0xB2).empty());
  EXPECT_TRUE(mvt_test::start_codes(enc.es, 0xB7).empty());
  EXPECT_EQ(mvt_test::start_codes(enc.es, 0xB3).size(), 1u);
}

TEST(EncoderBitstream, OutputGrowsPastItsFirstCapacityAndNothingIsWrittenOutside) {
  Handle e;
  e.front_end(1, 1920, 1088, 15000000);
  e.set(22, 0);
  e.set(33, 15000000, 0);
  ASSERT_EQ(MVE_detectConfigure(e.h), 0);
  // Noise pictures, not drained in between, until the output exceeds the first capacity.
  const size_t frame = size_t(1920) * 1088 * 3 / 2;
  uint8_t* buf = static_cast<uint8_t*>(AlignedMalloc(frame, 16));
  std::mt19937 rng(1);
  int pictures = 0;
  while (e.h->dyn.unit_bytes <= kMveOutputCapacity && pictures < 40) {
    for (size_t i = 0; i < frame; ++i) buf[i] = uint8_t(rng());
    stPicHdrInfo hdr{};
    hdr.picture_coding_type = 1;
    hdr.progressive_frame = 1;
    ASSERT_EQ(MVE_makeGOP_with_pictType(e.h, buf, nullptr, nullptr, &hdr, 0, 0), 0);
    ++pictures;
  }
  AlignedFree(buf);
  EXPECT_GT(e.h->dyn.unit_bytes, kMveOutputCapacity);
  EXPECT_GE(e.h->output_allocated, e.h->dyn.unit_bytes);
  uint8_t* d = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(MVE_getOutput(e.h, &d, &len), 0);
  ASSERT_GT(len, kMveOutputCapacity);
  const std::string path = mvt_test::write_temp(std::vector<uint8_t>(d, d + len), "grown.m2v");
  EXPECT_EQ(mvt_test::ffmpeg_frames(path, 1920, 1088).frames.size(), size_t(pictures));
  // Not configured is a state error.
  stPicHdrInfo p{};
  p.picture_coding_type = 2;
  alignas(16) static uint8_t dummy[16];
  Handle fresh;
  EXPECT_EQ(MVE_makeGOP_with_pictType(fresh.h, dummy, nullptr, nullptr, &p, 0, 0), 5);
}

}  // namespace

namespace {

// The pixel-domain core on one picture with a handle made on `workers` processors: the
// coefficients after the transform and the reconstruction.
struct Core {
  std::vector<int16_t> coefficients;
  std::vector<uint8_t> reconstructed;
  std::vector<uint8_t> prediction;
};

Core run_core(int workers, const std::vector<uint8_t>& source) {
  std::unique_ptr<mvt_test::ScopedProcessors> narrow;
  if (workers) narrow = std::make_unique<mvt_test::ScopedProcessors>(workers);
  Handle e;
  narrow.reset();
  e.front_end(1, 720, 480);
  EXPECT_EQ(MVE_detectConfigure(e.h), 0);
  stMpegVideoEncoder* h = e.h;
  if (workers) EXPECT_EQ(h->workers, uint32_t(workers));
  memcpy(h->current->Y, source.data(), source.size());
  for (int32_t k = 0; k < h->fix.mb_count; ++k) {
    h->mbi[k] = mbinfo{};
    h->mbi[k].mb_type = kMbIntra;
    h->mbi[k].mquant = 8;
  }
  h->dyn.picture_coding_type = 1;
  h->dyn.frame_pred_frame_dct = 1;
  predict_picture(h, nullptr, nullptr, h->prediction, 0, h->mbi);
  transform(h, h->prediction, h->current, h->mbi, h->blocks);
  Core c;
  c.coefficients.assign(h->blocks, h->blocks + size_t(h->fix.mb_count) * 6 * 64);
  const size_t frame = source.size();
  c.prediction.assign(h->prediction->Y, h->prediction->Y + frame);
  for (int32_t k = 0; k < h->fix.mb_count * 6; ++k) {
    int16_t* b = h->blocks + 64 * k;
    mve_kernels.quant_intra.load()(b, b, 0, h->fix.intra_q, 8, 2047);
  }
  iquant_transform(h, h->prediction, h->reconstructed);
  c.reconstructed.assign(h->reconstructed->Y, h->reconstructed->Y + frame);
  return c;
}

TEST(EncoderCore, IntraPredictionTransformAndReconstructionOnAnyNumberOfWorkers) {
  const std::vector<uint8_t> source = picture(720, 480, 3, 11);
  const Core one = run_core(1, source);
  // An intra macroblock's prediction is 128, so its error block is source - 128.
  EXPECT_TRUE(std::all_of(one.prediction.begin(), one.prediction.end(), [](uint8_t v) { return v == 128; }));
  alignas(16) int16_t err[64], scratch[64];
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) err[8 * r + x] = int16_t(source[size_t(r) * 720 + x] - 128);
  mve_kernels.fdct.load()(err, scratch);
  EXPECT_EQ(memcmp(err, one.coefficients.data(), sizeof err), 0);
  EXPECT_GE(mvt_test::luma_psnr(one.reconstructed, source, 720, 480), 34.0);
  // The bands of 2, 7 and every processor give the same picture.
  for (int workers : {2, 7, 0}) {
    if (workers > mvt_test::usable_processors()) continue;
    const Core many = run_core(workers, source);
    EXPECT_EQ(many.coefficients, one.coefficients) << workers;
    EXPECT_EQ(many.reconstructed, one.reconstructed) << workers;
  }
}

TEST(EncoderCore, DctTypeFollowsTheFieldCorrelation) {
  Handle e;
  e.set(3, 1);
  e.set(4, 32, 16);
  ASSERT_EQ(MVE_detectConfigure(e.h), 0);
  stMpegVideoEncoder* h = e.h;
  h->dyn.frame_pred_frame_dct = 0;
  h->dyn.picture_structure = 3;
  TpictureData_tag* src = h->current;
  TpictureData_tag* pred = h->prediction;
  memset(pred->Y, 100, 32 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      // Macroblock 0: both fields carry the same pattern (correlation 1). Macroblock 1: a flat
      // top field.
      const int v = x < 16 ? (x * 7 + (y / 2) * 13) % 50 : ((y & 1) ? (x * 5 + y * 3) % 40 : 0);
      src->Y[y * 32 + x] = uint8_t(100 + v);
    }
  for (DctCorrFn corr : {dct_type_estimation_corr_C, dct_type_estimation_corr_SSE2}) {
    mve_kernels.dct_type_estimation_corr.store(corr);
    dct_type_estimation(h, pred, src, h->mbi);
    EXPECT_EQ(h->mbi[0].dct_type, 0);
    EXPECT_EQ(h->mbi[1].dct_type, 1);
  }
  h->dyn.frame_pred_frame_dct = 1;  // other pictures: frame DCT everywhere
  dct_type_estimation(h, pred, src, h->mbi);
  EXPECT_EQ(h->mbi[1].dct_type, 0);
}

}  // namespace
