// The encoder's rate control: the sequence values at DVD rates, the K refusals, the
// macroblock quantiser's edge cases (flat macroblock, QMin, the overrun state's rhythm), the
// I-picture base after an overrun, the reserve bank raising an easy picture's base, the buffer
// room and vbv_delay, and two hours of pictures at 9.6 Mbit/s (one of them still) against an
// independent VBV model.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "disc-writer/video-transcoder/encoder/mve_encoder.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/rate_control.h"
#include "disc-writer/video-transcoder/encoder/tests/encoder_handle.h"
#include "disc-writer/video-transcoder/encoder/transform_kernels.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"

namespace {

using mve_test::Handle;

constexpr double kRate = 9600000;
constexpr double kFrameRate = 30000.0 / 1001.0;

// A handle configured as the front end configures it, at 9.6 Mbit/s average and peak.
struct Rc {
  Handle e;
  Trc_params* p = nullptr;
  explicit Rc(int32_t w = 720, int32_t ht = 480) {
    e.front_end(1, w, ht, int32_t(kRate));
    EXPECT_EQ(e.detect(), 0);
    p = rc_params(e.h);
    e.h->dyn.picture_structure = 3;  // frame pictures, as the encode loop codes them
  }
  stMpegVideoEncoder* h() const { return e.h; }
  RcState& s() const { return p->s; }
};

TEST(RateControl, SequenceValuesAtDvdRates) {
  Rc rc;
  const RcTm5& t = rc.s().tm5;
  EXPECT_DOUBLE_EQ(rc.h()->frame_rate, kFrameRate);
  EXPECT_EQ(t.r, 640640);
  EXPECT_EQ(t.Xi, 13356522);
  EXPECT_EQ(t.Xp, 5008696);
  EXPECT_EQ(t.Xb, 3506087);
  EXPECT_EQ(t.d0i, 206658);
  EXPECT_EQ(t.d0p, 206658);
  EXPECT_EQ(t.d0b, 289321);
  EXPECT_EQ(rc.s().d_min, -208695);
  // A picture whose TM5 target falls below bit_rate / (8 x frame_rate) gets exactly that.
  rc.s().R = 0;
  rc.h()->dyn.picture_coding_type = 2;
  rc_init_pict(rc.h(), rc.h()->current);
  EXPECT_EQ(rc.s().T, 40040);
  // K values outside (0, 3] are refused and the old value kept.
  struct KCase {
    float k;
    int32_t result;
    float kept;
  };
  for (const KCase& c : {KCase{0.0f, 1, 1.0f}, KCase{3.5f, 1, 1.0f}, KCase{-1.0f, 1, 1.0f}, KCase{3.0f, 0, 3.0f}}) {
    EXPECT_EQ(setQuantizeRateKp(rc.h(), c.k), c.result) << c.k;
    EXPECT_EQ(getQuantizeRateKp(rc.h()), c.kept) << c.k;
    EXPECT_EQ(setQuantizeRateKp(rc.h(), 1.0f), 0);
  }
  EXPECT_EQ(setQuantizeRateKb(rc.h(), 3.5f), 1);
  EXPECT_FLOAT_EQ(getQuantizeRateKb(rc.h()), 1.4f);
  // Items 1 and 2 reach the rate control at detection: d0p = rnd(Kp x 10 r / 31).
  Handle e;
  e.front_end(1, 720, 480, int32_t(kRate));
  EXPECT_EQ(e.setf(1, 2.0f), 0);
  EXPECT_EQ(e.detect(), 0);
  EXPECT_FLOAT_EQ(getQuantizeRateKp(e.h), 2.0f);
  EXPECT_EQ(rc_params(e.h)->s.tm5.d0p, llround(2.0 * 10 * 640640 / 31));
}

// The Laplacian magnitude read directly: each pixel against its neighbours inside the block.
template <typename T>
int64_t direct_laplacian(const T* p, int stride) {
  int64_t total = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int64_t sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dy || dx) && y + dy >= 0 && y + dy < 8 && x + dx >= 0 && x + dx < 8) {
            sum += p[(y + dy) * stride + x + dx];
            ++n;
          }
      total += llabs(sum - n * p[y * stride + x]);
    }
  return total;
}

// The measures against a direct reading of their definitions, with the plain and SSE2 forms
// (selected by the instruction-set bit 0x20) giving the same values.
TEST(RateControl, MeasuresOfBlocks) {
  const auto interlaced = std::make_unique<stMpegVideoEncoder>();  // only its two flags are read
  uint32_t seed = 7;
  uint8_t pixels[16 * 16];
  int16_t residual[64];
  for (int round = 0; round < 50; ++round) {
    for (uint8_t& v : pixels) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    if (round == 0) memset(pixels, 255, sizeof pixels);
    for (int i = 0; i < 64; ++i) residual[i] = int16_t(pixels[i] - 128);
    // The largest coefficient magnitudes, in a checkerboard of signs.
    if (round == 1)
      for (int i = 0; i < 64; ++i) residual[i] = int16_t(((i / 8 + i) & 1) ? 2047 : -2048);
    const int64_t direct = direct_laplacian(pixels, 16);
    for (uint32_t flags : {0u, 0x20u}) {
      setup_rcCompute(flags);
      setup_ratectl(flags);
      EXPECT_EQ(ComputeLaplacian(pixels, 16), direct) << round << " " << flags;
      // A macroblock's six blocks: the four luminance blocks of the 16x16 area and two chroma
      // blocks (here the area's top half, stride 16, and its second row of blocks).
      int64_t six = direct_laplacian(pixels + 128, 16) + direct_laplacian(pixels + 136, 16);
      for (int b = 0; b < 4; ++b) six += direct_laplacian(pixels + 128 * (b >> 1) + 8 * (b & 1), 16);
      EXPECT_EQ(rc_intra_mb_laplacian(pixels, 16, pixels + 128, pixels + 136, 16), six) << round << " " << flags;
      EXPECT_EQ(rc_ComputeLaplacian(residual), double(direct_laplacian(residual, 8))) << round << " " << flags;
      // The smallest block variance x 4096 over the four blocks, plus 4096, over 4096.
      int64_t v = INT64_MAX;
      for (int b = 0; b < 4; ++b) {
        int64_t s = 0, q = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const int64_t p = pixels[(y + 8 * (b >> 1)) * 16 + x + 8 * (b & 1)];
            s += p;
            q += p * p;
          }
        v = std::min(v, 64 * q - s * s);
      }
      EXPECT_EQ(ComputeMBActj(nullptr, pixels, 16), double(v + 4096) / 4096.0) << round;
      // An interlaced frame picture also takes the four field blocks (alternate lines).
      for (int b = 0; b < 4; ++b) {
        int64_t s = 0, q = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const int64_t p = pixels[(2 * y + (b >> 1)) * 16 + x + 8 * (b & 1)];
            s += p;
            q += p * p;
          }
        v = std::min(v, 64 * q - s * s);
      }
      interlaced->progressive_sequence = 0;
      interlaced->dyn.picture_structure = 3;
      EXPECT_EQ(ComputeMBActj(interlaced.get(), pixels, 16), double(v + 4096) / 4096.0) << round;
    }
  }
  // The residual form reads a 16-bit block with stride 8.
  EXPECT_EQ(rc_ComputeLaplacian(residual), double(direct_laplacian(residual, 8)));
  // Size classes at their bounds.
  struct ClassCase {
    double c;
    int32_t g;
  };
  for (const ClassCase& c : {ClassCase{0, 0}, ClassCase{499, 0}, ClassCase{500, 1}, ClassCase{1000, 2},
                             ClassCase{1001, 2}, ClassCase{2000, 3}, ClassCase{20000, 21}, ClassCase{20001, 21},
                             ClassCase{50000, 27}, ClassCase{50001, 27}})
    EXPECT_EQ(rc_size_class(c.c), c.g) << c.c;
  // The class curves' anchored rows.
  EXPECT_EQ(rc_lap_row(1, 0)[0], 70);
  EXPECT_EQ(rc_lap_row(1, 27)[15], 512);
  EXPECT_EQ(rc_lap_row(0, 13)[30], 26);
  EXPECT_EQ(rc_lap_row(0, 27)[33], 271);
}

// The intra bit estimate of a macroblock (the AVX2 quantiser's capped magnitudes in scan order
// where the processor has AVX2, else the levels) against a direct reading of its definition
// over the SSE2 levels, for both scans, two matrices, every quantiser, dense and sparse blocks.
TEST(RateControl, IntraBitEstimateOfEveryQuantiserAndMatrix) {
  const auto h = std::make_unique<stMpegVideoEncoder>();  // only the quantiser's items are read
  const QuantIntraFn saved = mve_kernels.quant_intra.load();
  uint8_t flat[64];
  for (int i = 0; i < 64; ++i) flat[i] = uint8_t(1 + (i * 37) % 255);
  const uint8_t* matrices[2] = {default_intra_quantizer_matrix, flat};
  uint32_t seed = 11;
  alignas(32) int16_t blocks[6 * 64];
  for (int round = 0; round < 40; ++round) {
    // Dense blocks, then blocks with one coefficient in 2^(round % 5) nonzero (long runs).
    for (int i = 0; i < 6 * 64; ++i) {
      seed = seed * 1103515245u + 12345u;
      const bool keep = round < 8 || (seed >> 8) % (1u << (round % 5)) == 0;
      blocks[i] = keep ? int16_t(int((seed >> 12) % 4096) - 2048) >> (round % 7) : 0;
    }
    for (int m = 0; m < 2; ++m)
      for (int alternate = 0; alternate < 2; ++alternate)
        for (int q = 1; q <= 112; ++q) {
          h->fix.intra_q = matrices[m];
          h->fix.mpeg1 = q & 1;
          h->dyn.alternate_scan = alternate;
          h->dyn.intra_dc_precision = q & 3;
          const uint8_t* scan = alternate ? alternate_scan_order : zig_zag_scan;
          int32_t want = 0;
          for (int n = 0; n < 6; ++n) {
            int16_t lv[64];
            quant_intra_SSE2(blocks + 64 * n, lv, q & 3, matrices[m], q, q & 1 ? 255 : 2047);
            for (int i = 1, next = 1; i < 64; ++i) {
              const int32_t l = std::abs(int(lv[scan[i]])), run = i - next;
              if (!l) continue;
              want += l * (run + 1) < 16 ? (run + 2) * l : 24;
              next = i + 1;
            }
          }
          mve_kernels.quant_intra.store(quant_intra_SSE2);
          ASSERT_EQ(ComputeIntraMBBits(h.get(), blocks, q), want) << round << " " << m << " " << q;
          if (fdct_avx2_usable()) {
            mve_kernels.quant_intra.store(quant_intra_AVX2);
            ASSERT_EQ(ComputeIntraMBBits(h.get(), blocks, q), want) << "AVX2 " << round << " " << m << " " << q;
          }
        }
  }
  mve_kernels.quant_intra.store(saved);
}

// A picture of the handle started as the encode path starts it, with every macroblock's
// record set by `setup`.
template <typename Setup>
void start_picture(Rc& rc, int32_t type, Setup setup) {
  stMpegVideoEncoder* h = rc.h();
  h->dyn.picture_coding_type = type;
  memset(h->blocks, 0, size_t(h->fix.mb_count) * 6 * 64 * sizeof(int16_t));
  for (int32_t k = 0; k < h->fix.mb_count; ++k) {
    h->mbi[k] = mbinfo{};
    h->mbi[k].mb_type = type == 1 ? kMbIntra : kMbMotionForward;
    setup(h->mbi[k]);
  }
  rc_init_pict(h, h->current);
  calc_vbv_delay(h);
}

TEST(RateControl, MacroblockQuantiserEdgeCases) {
  Rc rc;
  stMpegVideoEncoder* h = rc.h();
  memset(h->current->Y, 128, size_t(h->fix.width) * h->fix.height);
  start_picture(rc, 2, [](mbinfo& m) { m.complexity = 0; });
  rc.s().level = rc.s().level_q_add = rc.s().level_f_add = 0;
  rc.s().overrun = 0;
  rc.s().delay_level = 0;
  rc.s().mb.deviation = 0;
  // A flat macroblock (activity 1, complexity 0): quantiser 2 and target 50.
  int32_t m = 0, f = -1;
  rc_ComputeMQuant(h, 5, &m, &f);
  EXPECT_EQ(h->mbi[5].act, 1.0);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(h->mbi[5].target_used, 50);
  // A coefficient above the QMin threshold keeps the quantiser at 4 or more.
  for (bool intra : {false, true}) {
    h->mbi[6].mb_type = intra ? kMbIntra : kMbMotionForward;
    int16_t* b = h->blocks + 6 * 6 * 64 + 64 * 3;
    memset(b, 0, 64 * sizeof(int16_t));
    EXPECT_EQ(rc_DeterminQMin(h, h->mbi[6].mb_type, 6), 2);
    b[1] = int16_t(rc.s().qmin[intra ? 0 : 3] + 1);
    EXPECT_EQ(rc_DeterminQMin(h, h->mbi[6].mb_type, 6), 4) << intra;
    int32_t count = 0;
    rc_calc_mquant(h, &m, &count, 6, h->mbi[6].mb_type);
    EXPECT_GE(m, 4) << intra;
    EXPECT_EQ(m % 2, 0);
  }
  // The thresholds come from the matrices: (W x 8188 - 1) / 32.
  EXPECT_EQ(rc.s().qmin[0], (h->fix.intra_q[1] * 8188 - 1) / 32);
  // A negative target falls back to 8 (activity below 50) or 62.
  rc.s().mb.deviation = -1;
  h->mbi[7].target_bits = -10;
  h->mbi[7].act = 10;
  rc_ComputeMQuant(h, 7, &m, &f);
  EXPECT_EQ(m, 8);
  EXPECT_EQ(f, 10);
  h->mbi[7].act = 60;
  rc_ComputeMQuant(h, 7, &m, &f);
  EXPECT_EQ(m, 62);
  EXPECT_EQ(f, 14);
}

TEST(RateControl, LinearAndNonLinearQuantisersStayInTheirSets) {
  Rc rc;
  stMpegVideoEncoder* h = rc.h();
  for (int32_t qst : {0, 1}) {
    start_picture(rc, 2, [](mbinfo& m) {
      m.complexity = 30000;
      m.act = 20;
      m.bits_q4 = 400;
    });
    h->dyn.q_scale_type = qst;
    for (int32_t k = 0; k < h->fix.mb_count; ++k) {
      int32_t m = 0, count = 0;
      h->mbi[k].target_bits = (k * 37) % 900 + 1;
      rc_calc_mquant(h, &m, &count, k, h->mbi[k].mb_type);
      if (qst) {
        EXPECT_NE(std::find(std::begin(non_linear_mquant_table), std::end(non_linear_mquant_table), m),
                  std::end(non_linear_mquant_table))
            << m;
      } else {
        EXPECT_EQ(m % 2, 0) << k;
        EXPECT_LE(m, 32) << k;
        EXPECT_GE(m, 2) << k;
      }
      h->bits->bytes += 40;
      rc_ExamineEncodeResult(h, k, 320);
    }
  }
}

TEST(RateControl, OverrunStateOnlyAfterEveryEighthMacroblock) {
  Rc rc;
  stMpegVideoEncoder* h = rc.h();
  start_picture(rc, 2, [](mbinfo& m) { m.complexity = 5000; });
  rc.s().delay_level = 0;
  for (int32_t k = 0; k < h->fix.mb_count; ++k) h->mbi[k].target_bits = h->mbi[k].target_used = 0;
  // Every macroblock spends 8000 bits against a target of 0.
  for (int32_t k = 0; k < 24; ++k) {
    h->bits->bytes += 1000;
    rc_ExamineEncodeResult(h, k, 8000);
    const bool evaluated = (k + 1) % 8 == 0;
    EXPECT_EQ(rc.s().overrun, k < 7 ? 0 : 3) << k << (evaluated ? " evaluated" : "");
  }
  // A positive deviation between evaluations resets the state.
  rc.s().mb.cumulative += 1000000;
  rc_ExamineEncodeResult(h, 24, 0);
  EXPECT_EQ(rc.s().overrun, 0);
}

TEST(RateControl, IPictureBaseFollowsThePreviousGopsOverrun) {
  struct Case {
    int32_t level;
    double factor;
  };
  for (const Case& c : {Case{4, 0.62}, Case{3, 0.72}, Case{2, 0.85}}) {
    Rc rc;
    rc.s().gop_overrun = c.level;
    start_picture(rc, 1, [](mbinfo&) {});
    const RcSizeSet& i = rc.s().set[0];
    rc.s().cur = i;
    rc_init_pict(rc.h(), rc.h()->current);
    EXPECT_EQ(rc.s().cur.ref, i.ref) << c.level;
    if (rc.s().level == 0) EXPECT_EQ(rc.s().cur.base, llround(double(i.ref) * c.factor)) << c.level;
  }
  // The level is set at a GOP's last picture from the non-I bits against their share.
  Rc rc;
  stMpegVideoEncoder* h = rc.h();
  const double D = double(rc.s().b998 - rc.s().set[0].base);
  struct LevelCase {
    double share;
    int32_t level;
  };
  for (const LevelCase& c : {LevelCase{1.22, 4}, LevelCase{1.13, 3}, LevelCase{1.06, 2}, LevelCase{1.02, 1},
                             LevelCase{1.0, 0}}) {
    rc.s().pict_in_gop = h->N - 1;
    rc.s().non_i_bits = int64_t(D * c.share);
    rc.s().S = bitcount(h);
    h->dyn.picture_coding_type = 3;
    rc_update_pict(h, h->current);
    EXPECT_EQ(rc.s().gop_overrun, c.level) << c.share;
  }
}

// Bits a picture left unspent go to the reserve bank; an easy picture (level 0) takes them back
// in steps of a tenth of its base, five at most, while the bank holds enough, whatever the
// buffer slack (with the DVD buffer the slack stays below the 20000 ticks that a hard picture
// needs for a boost, so without this the bits went to padding and the stream came out well
// under its rate). A hard picture with little slack gets no boost.
TEST(RateControl, ReserveBankRaisesAnEasyPicturesBase) {
  struct Case {
    const char* what;
    int32_t complexity;    // 0: flat macroblocks (level 0); large: the picture over its high mark
    double reserve;        // in B bases
    int32_t boosts;
  };
  for (const Case& c : {Case{"empty bank", 0, 0.0, 0}, Case{"two steps", 0, 0.25, 2},
                        Case{"five at most", 0, 10.0, 5}, Case{"hard picture", 60000, 10.0, 0}}) {
    Rc rc;
    const RcSizeSet b = rc.s().set[2];
    const int64_t threshold = llround(double(rc.s().set[0].base) * 0.0982046);
    const int64_t step = llround(double(b.base) * 0.1);
    // The bank in steps above the threshold, so that `boosts` of them fit.
    rc.s().reserve = c.reserve == 0 ? threshold - 1 : int32_t(threshold + llround(c.reserve * double(b.base)) - step);
    const int64_t before = rc.s().reserve;
    stMpegVideoEncoder* h = rc.h();
    h->dyn.picture_coding_type = 3;
    for (int32_t k = 0; k < h->fix.mb_count; ++k) {
      h->mbi[k] = mbinfo{};
      h->mbi[k].mb_type = c.complexity ? kMbIntra : kMbMotionForward;  // intra: the larger estimate
      h->mbi[k].complexity = c.complexity;
    }
    rc_init_pict(h, h->current);
    ASSERT_LT(rc_get_buffer_delay(h), 20000) << c.what;
    EXPECT_EQ(rc.s().level == 0, c.complexity == 0) << c.what;
    EXPECT_EQ(rc.s().cur.ref, b.ref + c.boosts * step) << c.what;
    EXPECT_EQ(rc.s().reserve, before - c.boosts * step) << c.what;
  }
}

TEST(RateControl, BufferRoomAndVbvDelay) {
  Rc rc;
  stMpegVideoEncoder* h = rc.h();
  // The first picture sees the buffer 7/8 full, filled at the peak rate in rate mode 2.
  EXPECT_EQ(h->fix.bitrate_mode, 2);
  h->dyn.picture_coding_type = 1;
  rc_init_pict(h, h->current);
  const int64_t before = bitcount(h);
  calc_vbv_delay(h);
  const double fill = double(h->vbv_buffer_size) * 14336;
  EXPECT_DOUBLE_EQ(rc_GetDecodingTime(h), fill * 90000 / h->max_bit_rate);
  EXPECT_EQ(h->dyn.vbv_delay, int32_t(fill * 90000 / h->max_bit_rate - double(before) * 90000 / kRate));
  // An I picture that does not fit the room is given 3/4 of the room.
  rc.s().peak_fullness = 0;
  h->dyn.picture_coding_type = 1;
  rc_init_pict(h, h->current);
  const int64_t base = rc.s().cur.base;
  calc_vbv_delay(h);
  const int64_t room = int64_t(3003.0 * h->max_bit_rate / 90000) - 2000;
  ASSERT_LT(room, base);
  EXPECT_EQ(rc.s().room, room);
  EXPECT_EQ(rc.s().cur.base, room * 3 / 4);
  // vbv_delay stays in [0, 65535] on both sides.
  rc.s().decoding_time = 1e12;
  calc_vbv_delay(h);
  EXPECT_EQ(h->dyn.vbv_delay, 65535);
  rc.s().decoding_time = 1;
  h->bits->bytes += 100000000;
  calc_vbv_delay(h);
  EXPECT_EQ(h->dyn.vbv_delay, 0);
  EXPECT_TRUE(check_overflow(h) || h->fix.bitrate_mode == 2);
}

TEST(RateModel, ElementQueueHoldsExactlyItsCapacity) {
  TelemQueue_tag* q = EQNewElemQueue(3);
  ASSERT_NE(q, nullptr);
  int v[5];
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(EQAddElem(q, &v[i])) << i;
  EXPECT_FALSE(EQAddElem(q, &v[3]));  // full: refused and the queue unchanged
  EXPECT_EQ(EQGetNumElem(q), 3);
  EXPECT_EQ(EQGetElem(q), &v[0]);
  EXPECT_TRUE(EQAddElem(q, &v[4]));  // the ring wraps
  for (int* want : {&v[1], &v[2], &v[4]}) EXPECT_EQ(EQGetElem(q), want);
  EXPECT_EQ(EQGetNumElem(q), 0);
  EXPECT_EQ(EQGetElem(q), nullptr);
  EXPECT_TRUE(EQAddElem(q, &v[0]));
  EQClearQueue(q);
  EXPECT_EQ(EQGetNumElem(q), 0);
  EQReleaseElemQueue(q);
  EQReleaseElemQueue(nullptr);
}

TEST(RateModel, RegressionFallbackAndIntercept) {
  Trc_mb_quant q{};
  mbinfo mb{};
  mb.mb_type = kMbMotionForward;
  mb.complexity = 40000;
  // Fewer than two samples: a = 4, b = 1; quantiser (int)(sqrt(4 c / (t - 1)) + 1) + 1, even.
  EXPECT_EQ(rcMBQuant_ComputeMquant(&q, &mb, 401), (int32_t(sqrt(4.0 * 40000 / 400) + 1) + 1) & ~1);
  EXPECT_EQ(q.model[1].a, 4.0);
  EXPECT_EQ(q.model[1].b, 1.0);
  // A target no larger than the intercept gives 62.
  EXPECT_EQ(rcMBQuant_ComputeMquant(&q, &mb, 1), 62);
  // Samples with no spread of x (the model's spread, sum x^2 - (sum x)^2 / n^2) keep the fallback.
  mbinfo flat = mb;
  flat.complexity = 0;
  flat.mquant = 10;
  for (int i = 0; i < 4; ++i) rcMBQuant_UpdateModelParam(&flat, &q.model[1], 300);
  rcMBQuant_ComputeMquant(&q, &mb, 500);
  EXPECT_EQ(q.model[1].a, 4.0);
  EXPECT_EQ(q.model[1].n, 4);
  // Samples along bits = 2 x + 50 fit a positive slope and intercept.
  Trc_mb_quant fit{};
  for (int quant : {4, 6, 8, 12, 16}) {
    mb.mquant = quant;
    rcMBQuant_UpdateModelParam(&mb, &fit.model[1], 2 * 40000.0 / (quant * quant) + 50);
  }
  const int32_t m = rcMBQuant_ComputeMquant(&fit, &mb, 2000);
  EXPECT_GT(fit.model[1].a, 0);
  EXPECT_EQ(m % 2, 0);
  EXPECT_GE(m, 2);
  EXPECT_LE(m, 62);
  // The warn level raises or lowers the quantiser by warn x 15 / 4, rounded down to even.
  struct WarnCase {
    int32_t warn, m, want;
  };
  for (const WarnCase& c : {WarnCase{0, 10, 10}, WarnCase{1, 10, 14}, WarnCase{4, 10, 26}, WarnCase{-2, 20, 14},
                            WarnCase{8, 4, 34}}) {
    Trc_mb_quant w{};
    w.warn = c.warn;
    EXPECT_EQ(rcMBQuant_AdjustMquant_WithWarnLevel(&w, c.m), c.want) << c.warn;
  }
}

// Pictures coded through the handle with the sub-GOP engine (item 18) take their quantisers from
// the regression model: even, within [2, 62], and the model learns from every macroblock.
TEST(RateModel, SubGopPicturesThroughTheHandle) {
  Handle e;
  e.front_end(1, 720, 480, 6000000);
  e.set(18, 1);
  ASSERT_EQ(e.detect(), 0);
  stMpegVideoEncoder* h = e.h;
  ASSERT_EQ(h->pict_table_in_use, 1);
  const size_t frame = size_t(720) * 480 * 3 / 2;
  uint8_t* buf = static_cast<uint8_t*>(AlignedMalloc(frame, 16));
  uint32_t seed = 5;
  for (int n = 0; n < 3; ++n) {
    for (size_t i = 0; i < frame; ++i) buf[i] = uint8_t(((seed = seed * 1103515245u + 12345u) >> 25) + (i % 720) / 6);
    stPicHdrInfo hdr{};
    hdr.picture_coding_type = 1;
    hdr.progressive_frame = 1;
    ASSERT_EQ(MVE_makeGOP_with_pictType(h, buf, nullptr, nullptr, &hdr, 0, 0), 0);
    for (int32_t k = 0; k < h->fix.mb_count; ++k) {
      ASSERT_EQ(h->mbi[k].mquant % 2, 0) << k;
      ASSERT_GE(h->mbi[k].mquant, 2) << k;
      ASSERT_LE(h->mbi[k].mquant, 62) << k;
    }
    uint8_t* d = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(MVE_getOutput(h, &d, &len), 0);
    EXPECT_GT(len, 1000u);
  }
  EXPECT_GE(rc_Get_MBquant(h)->model[0].n, 2);
  AlignedFree(buf);
}

// Two hours into a recording the bits since the start are far past 2^31: the bounds and the
// padding still come out of the 64-bit totals, and a quiet stretch neither wraps the reserve
// bank nor overflows the complexities.
TEST(RateControl, TotalsPastTwoToTheThirtyFirst) {
  Rc rc;
  stMpegVideoEncoder* h = rc.h();
  const double buffer = double(h->vbv_buffer_size) * 16384;
  rc.s().decoding_time = 90000.0 * 7200;
  const int64_t total = int64_t(kRate / kFrameRate + rc.s().decoding_time * kRate / 90000);
  ASSERT_GT(total, int64_t(1) << 36);
  struct PadCase {
    int32_t mode;
    int64_t under;  // bits below the overflow limit before the padding (negative: over it)
    int64_t written, counted;
  };
  for (const PadCase& c : {PadCase{0, 5000, 5000, 5000}, PadCase{2, 5000, 0, 5000}, PadCase{1, 4000, 0, 4000},
                           PadCase{0, -100, 0, 0}}) {
    h->fix.bitrate_mode = c.mode;
    h->dyn.write_position = h->dyn.unit_bytes = 0;
    h->bits->used = 0;
    h->bits->pending = 0;
    h->bits->bytes = uint64_t(total - int64_t(buffer) - c.under) / 8;
    const int64_t before = bitcount(h);
    EXPECT_EQ(rc_GetMinPictureBits(h, before), total - before - int64_t(buffer)) << c.mode;
    EXPECT_EQ(rc_GetMaxPictureBits(h, before),
              int64_t(rc.s().decoding_time * kRate / 90000 + 2 * kRate / kFrameRate) - before);
    rc_OverFlowPadding(h);
    const int64_t excess = total - before - int64_t(buffer);
    EXPECT_EQ(bitcount(h) - before, excess > 0 ? (c.mode == 0 ? excess : excess / 8 * 8) : 0) << c.mode;
    EXPECT_EQ(int64_t(h->dyn.unit_bytes) * 8 + h->bits->used, c.mode == 0 && excess > 0 ? excess : 0) << c.mode;
  }
  // The reserve bank is held to 32-bit values; the complexities to 2^31 - 1 while the virtual
  // buffer sits at its lower limit.
  rc.s().reserve = INT32_MAX - 10;
  rc.s().cur.ref = 1000000;
  rc.s().tm5.Xi = rc.s().tm5.Xp = 2e9;
  for (int i = 0; i < 3; ++i) {
    rc.s().d = rc.s().d_min - 1000000;
    rc.s().T = 0;
    rc.s().S = bitcount(h);
    h->dyn.picture_coding_type = 3;
    rc_update_pict(h, h->current);
    EXPECT_EQ(rc.s().reserve, INT32_MAX);
    EXPECT_EQ(rc.s().tm5.Xi, 2147483647.0);
    EXPECT_EQ(rc.s().tm5.Xp, 2147483647.0);
    EXPECT_EQ(rc.s().tm5.d0b, rc.s().d_min);
  }
}

// Two hours at 29.97 Hz through the rate control alone: a fake bit writer gives each
// macroblock the bits its class curve predicts at its quantiser. The first hour is textured,
// the second still. Checked at every picture against an independent model of the decoding
// time and buffer: vbv_delay, the padding keeping the buffer from overflowing, the room and the
// slack within the buffer, and the 64-bit totals past 2^31 bits.
void two_hours(int32_t mode) {
  // One worker: the activity pass runs on this thread (its jobs are covered by the encoder's
  // tests).
  auto narrow = std::make_unique<mvt_test::ScopedProcessors>(1);
  Rc rc(256, 176);
  narrow.reset();
  ASSERT_LT(rc.h()->workers, 2u);
  stMpegVideoEncoder* h = rc.h();
  h->fix.bitrate_mode = mode;
  const double rate = h->bit_rate;
  const double peak = mode == 2 ? h->max_bit_rate : rate;
  const double buffer = double(h->vbv_buffer_size) * 16384;
  const int32_t pictures = 215784, hour = pictures / 2;
  const int32_t n = h->fix.mb_count;
  uint32_t seed = 1;
  auto texture = [&]() {
    for (int32_t i = 0; i < h->fix.width * h->fix.height; ++i) {
      seed = seed * 1103515245u + 12345u;
      h->current->Y[i] = uint8_t(seed >> 24);
    }
  };
  texture();
  double model_time = 0;
  for (int32_t pic = 0; pic < pictures; ++pic) {
    const bool still = pic >= hour;
    if (pic == hour) memset(h->current->Y, 90, size_t(h->fix.width) * h->fix.height);
    const int32_t inGop = pic % 15;
    const int32_t type = inGop == 0 ? 1 : inGop % 3 == 0 ? 2 : 3;
    if (type == 1) {
      rc_init_for_skip(h);
      rc_InitGOPPS(h, 15);
      rc_init_GOP(h, 4, 10);
    }
    h->dyn.picture_coding_type = type;
    for (int32_t k = 0; k < n; ++k) {
      mbinfo& m = h->mbi[k];
      m.mb_type = type == 1 ? kMbIntra : kMbMotionForward;
      m.complexity = still ? 0 : double(8000 + (k * 7919 + pic * 31) % 40000);
      m.act = still ? 1 : 30;
      m.bits_q4 = rc_lap_row(type == 1, rc_size_class(m.complexity))[1];
    }
    rc_init_pict(h, h->current);
    const int64_t atHeader = bitcount(h);
    calc_vbv_delay(h);
    model_time += pic == 0 ? (buffer * 7 / 8) * 90000 / peak : 90000 / kFrameRate;
    ASSERT_NEAR(rc_GetDecodingTime(h), model_time, 1e-6 * model_time) << pic;
    const int64_t expected = std::clamp<int64_t>(int64_t(rc_GetDecodingTime(h) - double(atHeader) * 90000 / rate), 0, 65535);
    ASSERT_EQ(h->dyn.vbv_delay, expected) << pic;
    ASSERT_LE(rc.s().room, int64_t(buffer)) << pic;
    ASSERT_LE(rc_get_buffer_delay(h), int32_t(buffer * 90000 / rate)) << pic;
    putbits(h, 0x100, 32);
    rc_start_mb(h);
    for (int32_t k = 0; k < n; ++k) {
      int32_t m = 0, count = 0;
      rc_calc_mquant(h, &m, &count, k, h->mbi[k].mb_type);
      const int32_t* curve = h->mbi[k].curve;
      const int32_t bits = curve[std::clamp((m - 2) / 2, 0, 30)];
      h->bits->bytes += uint64_t(bits / 8);
      putbits(h, 0, bits % 8);
      rc_ExamineEncodeResult(h, k, bits);
    }
    rc_OverFlowPadding(h);
    // After the padding the buffer cannot overflow at the next decoding time.
    const double arrived = rate / kFrameRate + rc_GetDecodingTime(h) * rate / 90000;
    ASSERT_LE(arrived - double(bitcount(h)), buffer + 8) << pic;
    rc_update_pict(h, h->current);
    vbv_end_of_picture(h);
    h->dyn.write_position = h->dyn.unit_bytes = 0;
    ++h->coded_pictures;
    ASSERT_GE(rc.s().tm5.Xi, 0);
    ASSERT_LE(rc.s().tm5.Xi, 2147483647.0);
    ASSERT_LE(rc.s().reserve, INT32_MAX);
  }
  EXPECT_GT(bitcount(h), int64_t(1) << 31);
  EXPECT_EQ(rc_GetBitcnt_EOP(h) % 8, 0);
  // The buffer limits hold over the totals: the bits written are within one buffer of the
  // bits that arrived.
  const double arrived = rc_GetDecodingTime(h) * rate / 90000;
  EXPECT_LE(arrived - double(bitcount(h)), buffer + rate / kFrameRate);
}

// Single-threaded throughout: ThreadSanitizer has nothing to check there, and both sanitizer
// builds would take minutes; the UBSan variant of the plain build runs it with float checks.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "single-threaded; minutes under a sanitizer build (the UBSan variant runs it)"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif
TEST(RateControl, TwoHoursInRateModeZero) {
  SKIP_UNDER_SANITIZERS();
  two_hours(0);
}
TEST(RateControl, TwoHoursInRateModeTwo) {
  SKIP_UNDER_SANITIZERS();
  two_hours(2);
}

// The activity pass split over the handle's workers gives the records and sums of one thread.
struct ActivityResult {
  std::vector<double> act, complexity;
  std::vector<int32_t> lum, O, classBits;
  int64_t est = 0, sumO = 0;
};
ActivityResult activity_with(int workers, int32_t type) {
  std::unique_ptr<mvt_test::ScopedProcessors> narrow;
  if (workers) narrow = std::make_unique<mvt_test::ScopedProcessors>(workers);
  Rc rc;
  narrow.reset();
  stMpegVideoEncoder* h = rc.h();
  if (workers > 1) EXPECT_EQ(h->workers, uint32_t(workers));
  uint32_t seed = 3;
  const size_t frame = size_t(h->fix.width) * h->fix.height * 3 / 2;
  for (size_t i = 0; i < frame; ++i) h->current->Y[i] = uint8_t(((seed = seed * 1103515245u + 12345u) >> 24) / 2 + (i % 720) / 8);
  h->dyn.picture_coding_type = type;
  for (int32_t k = 0; k < h->fix.mb_count; ++k) {
    h->mbi[k] = mbinfo{};
    h->mbi[k].mb_type = type == 1 ? kMbIntra : kMbMotionForward;
    h->mbi[k].bits_q4 = 40 + k % 300;
    h->mbi[k].act = 1 + k % 7;
    h->mbi[k].complexity = type == 1 ? 0 : k * 37 % 60000;
  }
  rc_init_pict(h, h->current);
  ActivityResult r;
  for (int32_t k = 0; k < h->fix.mb_count; ++k) {
    r.act.push_back(h->mbi[k].act);
    r.complexity.push_back(h->mbi[k].complexity);
    r.lum.push_back(h->mbi[k].lum_sum);
    r.O.push_back(h->mbi[k].size_O);
    r.classBits.push_back(h->mbi[k].class_bits);
  }
  r.est = rc.s().est_bits;
  r.sumO = rc.s().sum_O;
  return r;
}

TEST(RateControl, ActivityPassOnAnyNumberOfWorkers) {
  for (int32_t type : {1, 2}) {
    const ActivityResult one = activity_with(1, type);
    EXPECT_GT(one.est, 0);
    for (int workers : {2, 5}) {
      if (workers > mvt_test::usable_processors()) continue;
      const ActivityResult many = activity_with(workers, type);
      EXPECT_EQ(many.act, one.act) << workers;
      EXPECT_EQ(many.complexity, one.complexity) << workers;
      EXPECT_EQ(many.lum, one.lum) << workers;
      EXPECT_EQ(many.O, one.O) << workers;
      EXPECT_EQ(many.classBits, one.classBits) << workers;
      EXPECT_EQ(many.est, one.est) << workers;
      EXPECT_EQ(many.sumO, one.sumO) << workers;
    }
  }
}

}  // namespace
