// CABAC streams from libx264 bit-exact with FFmpeg's h264 decoder: intra, P and B pictures with
// both direct modes, the 8x8 transform, several slices and references, weighted prediction, and
// macroblock-adaptive frames; one and several workers.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "tv-app/decoders/h264/hp/cabac.h"
#include "tv-app/decoders/h264/hp/hp_types.h"
#include "tv-app/decoders/h264/hp/tests/decode_compare.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"

namespace {

const std::string kCabac = "-profile:v high -x264-params cabac=1:";

// The error code an engine call left with, 0 when it returned.
template <typename F>
int32_t fault_of(F f) {
  try {
    f();
  } catch (const DecodeFault& e) {
    return e.code;
  }
  return 0;
}

// Context bytes from (m, n) and the slice QP: the product is shifted arithmetically, the QP
// and the result are clipped.
TEST(CabacEngine, ContextInitialisation) {
  struct Case {
    int32_t m, n, qp;
    uint8_t byte;
  } const cases[] = {
      {20, -15, 26, 17},   // (520 >> 4) - 15
      {-28, 127, 51, 37},  // -1428 >> 4 is -90, not -89
      {-46, 127, 51, 1},   // clipped below
      {0, 127, 30, 126},   // clipped above
      {29, 0, -6, 1},      // a negative QP counts as 0
      {23, 33, 60, 106},   // QP above 51 counts as 51: (1173 >> 4) + 33
  };
  for (const Case& k : cases) EXPECT_EQ(biari_init_context(k.m, k.n, k.qp), k.byte) << k.m << "," << k.n << "," << k.qp;
}

// The engine's start, a decision of each kind at pStateIdx 0 with the MPS swap, bypass and
// terminate bins, the Exp-Golomb suffix bound, and the end of the data.
TEST(CabacEngine, StartDecisionsBypassTerminate) {
  int32_t error = 0;
  ArithmeticDecoder a{};
  const std::vector<uint8_t> one = {0x80};
  EXPECT_EQ(fault_of([&] { arideco_start_decoding(&a, one.data(), 1, 0, &error); }), -3);
  EXPECT_EQ(error, -3);

  const std::vector<uint8_t> zeros(8, 0x00), ones(8, 0xff);
  arideco_start_decoding(&a, zeros.data(), 8, 0, &error);
  EXPECT_EQ(a.range, 0xFF00u);
  uint8_t ctx = 64;  // pStateIdx 0, MPS 1: rLPS 240 at quarter 3
  EXPECT_EQ(biari_decode_symbol(&a, &ctx), 1);
  EXPECT_EQ(a.range, 0xFF00u - (240u << 7));
  EXPECT_EQ(ctx, 65);
  EXPECT_EQ(a.nextByte, zeros.data() + 2);

  arideco_start_decoding(&a, ones.data(), 8, 0, &error);
  ctx = 64;  // an LPS at pStateIdx 0 swaps the MPS
  EXPECT_EQ(biari_decode_symbol(&a, &ctx), 0);
  EXPECT_EQ(ctx, 63);
  EXPECT_EQ(a.range, 240u << 7);
  ctx = 63;
  arideco_start_decoding(&a, ones.data(), 8, 0, &error);
  EXPECT_EQ(biari_decode_symbol(&a, &ctx), 1);
  EXPECT_EQ(ctx, 64);

  arideco_start_decoding(&a, ones.data(), 8, 0, &error);
  EXPECT_EQ(biari_decode_final(&a), 1);
  arideco_start_decoding(&a, zeros.data(), 8, 0, &error);
  EXPECT_EQ(biari_decode_final(&a), 0);
  EXPECT_EQ(biari_decode_symbol_eq_prob(&a), 0);

  // Offset 509 of range 510 followed by one bits: every bypass bin is 1, so an Exp-Golomb
  // prefix never ends; past 16 bins it is a stream error, not a shift past 31 bits.
  std::vector<uint8_t> run(64, 0xff);
  run[0] = 0xfe;
  arideco_start_decoding(&a, run.data(), int32_t(run.size()), 0, &error);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(biari_decode_symbol_eq_prob(&a), 1);
  arideco_start_decoding(&a, run.data(), int32_t(run.size()), 0, &error);
  EXPECT_EQ(fault_of([&] { exp_golomb_decode_eq_prob(&a, 0); }), -3);
  arideco_start_decoding(&a, run.data(), int32_t(run.size()), 0, &error);
  EXPECT_EQ(fault_of([&] { exp_golomb_decode_eq_prob(&a, 3); }), -3);

  // A byte needed past the data leaves through the error exit.
  arideco_start_decoding(&a, run.data(), 3, 0, &error);
  EXPECT_EQ(fault_of([&] {
              for (int i = 0; i < 64; ++i) biari_decode_symbol_eq_prob(&a);
            }),
            -3);
}

// The residual loops' engine on locals against the engine functions on the same bytes: every
// decision, bypass bin, signed bin and Exp-Golomb value, the contexts, the state it stores back
// (after a run of bins, then the functions go on from it as between macroblocks), and the bin at
// which a byte past the data is wanted, in data of every length around its four-byte reads.
TEST(CabacEngine, LocalEngineMatchesTheFunctions) {
  std::mt19937 random(7);
  for (int length = 2; length <= 40; ++length) {
    for (int trial = 0; trial < 24; ++trial) {
      std::vector<uint8_t> data(static_cast<size_t>(length));
      // Skewed bytes as well as even ones, so that runs of MPS and of LPS both occur.
      const int skew = trial % 3;
      for (uint8_t& b : data) {
        const uint32_t v = random();
        b = static_cast<uint8_t>(skew == 0 ? v : skew == 1 ? (v | (v >> 8)) : (v & (v >> 8)));
      }
      int32_t errorLocal = 0, errorRef = 0;
      ArithmeticDecoder local{}, ref{};
      arideco_start_decoding(&local, data.data(), length, 0, &errorLocal);
      arideco_start_decoding(&ref, data.data(), length, 0, &errorRef);
      for (int i = 0; i < kCabacContexts; ++i) local.contexts[i] = ref.contexts[i] = static_cast<uint8_t>(1 + random() % 126);
      int stepLocal = -1, stepRef = -1;
      std::vector<int32_t> gotLocal, gotRef;
      // The same operations on both: a run of bins on locals, then one by the functions.
      std::vector<std::pair<int, int>> ops;
      const int count = static_cast<int>(random() % (12u * static_cast<uint32_t>(length)));
      for (int i = 0; i < count; ++i) ops.emplace_back(static_cast<int>(random() % 16), static_cast<int>(random() % 8));
      // One operation by the engine functions.
      auto plain = [](ArithmeticDecoder& a, int op, int arg) -> int32_t {
        if (op < 11) return biari_decode_symbol(&a, &a.contexts[arg]);
        if (op < 13) return biari_decode_symbol_eq_prob(&a);
        if (op < 15) return biari_decode_symbol_eq_prob(&a) ? -(arg + 1) : arg + 1;
        return exp_golomb_decode_eq_prob(&a, arg & 3);
      };
      const int32_t faultLocal = fault_of([&] {
        size_t i = 0;
        while (i < ops.size()) {
          CabacLocal e(&local);
          for (const size_t end = std::min(ops.size(), i + 1 + random() % 40); i < end; ++i) {
            stepLocal = static_cast<int>(i);
            const auto [op, arg] = ops[i];
            if (op < 11) gotLocal.push_back(e.decode(&local.contexts[arg]));
            else if (op < 13) gotLocal.push_back(e.bypass());
            else if (op < 15) gotLocal.push_back(e.signed_bypass(arg + 1));
            else gotLocal.push_back(e.exp_golomb(arg & 3));
          }
          e.store();
          if (i < ops.size()) {
            stepLocal = static_cast<int>(i);
            gotLocal.push_back(plain(local, ops[i].first, ops[i].second));
            ++i;
          }
        }
        stepLocal = -1;
      });
      const int32_t faultRef = fault_of([&] {
        for (size_t i = 0; i < ops.size(); ++i) {
          stepRef = static_cast<int>(i);
          gotRef.push_back(plain(ref, ops[i].first, ops[i].second));
        }
        stepRef = -1;
      });
      SCOPED_TRACE(testing::Message() << "length " << length << " trial " << trial);
      // The local runs' lengths differ from the functions' single steps only in where the
      // state is handed over, so the op at which each fails must be the same one.
      ASSERT_EQ(faultLocal, faultRef);
      ASSERT_EQ(stepLocal, stepRef);
      ASSERT_EQ(gotLocal, gotRef);
      EXPECT_EQ(0, memcmp(local.contexts, ref.contexts, sizeof local.contexts));
      if (faultRef == 0) {
        EXPECT_EQ(local.range, ref.range);
        EXPECT_EQ(local.offset, ref.offset);
        EXPECT_EQ(local.nextByte, ref.nextByte);
      }
    }
  }
}

// Intra macroblocks of every kind: 4x4 and 8x8 prediction with their transforms, 16x16 with
// its DC and AC blocks, chroma DC and AC.
TEST(Cabac, IntraPictures) {
  for (const char* dct : {"8x8dct=0", "8x8dct=1"}) {
    SCOPED_TRACE(dct);
    hp_test::expect_bit_exact(
        hp_test::make_stream("testsrc=size=176x144:rate=25", 3, kCabac + "keyint=1:" + dct), 1);
  }
}

// Noise at a low QP on the left of the picture: libx264 codes I_PCM macroblocks there, beside
// intra, inter and skipped ones, and the
// engine starts again after each one's samples.
TEST(Cabac, PcmMacroblocks) {
  const auto stream = hp_test::make_stream(
      "testsrc=size=96x64:rate=25,format=yuv420p,"
      "geq=lum='if(lt(X,40),random(1)*255,p(X,Y))':cb='if(lt(X,20),random(2)*255,p(X,Y))':cr='p(X,Y)'",
      3,
      kCabac + "qp=1:psy=0:subme=7:bframes=0:keyint=60");
  hp_test::expect_bit_exact(stream, 1);
}

// P pictures under each cabac_init_idc: every partition shape, skips, several references, four
// slices, the loop filter.
TEST(Cabac, PPicturesPartitionsReferencesSlices) {
  for (const char* idc : {"0", "1", "2"}) {
    SCOPED_TRACE(idc);
    const auto stream =
        hp_test::make_stream("testsrc=size=352x288:rate=25,scroll=horizontal=0.02:vertical=0.015", 8,
                             kCabac + "bframes=0:keyint=60:ref=3:partitions=all:subme=7:8x8dct=1:slices=4:cabac-idc=" + idc);
    hp_test::expect_bit_exact(stream, 1);
    hp_test::expect_bit_exact(stream, 3);
  }
}

// B pictures with both direct modes, B-pyramid, weighted P and implicit B, under each
// cabac_init_idc.
TEST(Cabac, BPicturesDirectWeighted) {
  for (const char* config : {"direct=spatial:cabac-idc=0", "direct=temporal:cabac-idc=1", "direct=spatial:cabac-idc=2"}) {
    SCOPED_TRACE(config);
    const auto stream = hp_test::make_stream(
        "testsrc=size=352x288:rate=25,scroll=horizontal=0.02:vertical=0.015,fade=in:0:8", 10,
        kCabac + "bframes=3:b-pyramid=normal:weightb=1:weightp=2:ref=3:keyint=60:partitions=all:8x8dct=1:" + config);
    hp_test::expect_bit_exact(stream, 1);
    hp_test::expect_bit_exact(stream, 3);
  }
}

// The deblocking modes over CABAC pictures: reference pictures only, and none.
TEST(Cabac, DeblockingModes) {
  const auto stream = hp_test::make_stream("testsrc=size=176x144:rate=25,scroll=horizontal=0.02", 7,
                                           kCabac + "bframes=2:b-pyramid=none:ref=2:keyint=60");
  hp_test::expect_bit_exact(stream, 3, 1);
  hp_test::expect_bit_exact(stream, 3, 2);
}

// Macroblock-adaptive frames: field and frame pairs, skipped tops, B pictures, slices.
TEST(Cabac, MbaffFrames) {
  for (const char* config : {"direct=spatial:cabac-idc=0", "direct=temporal:cabac-idc=2"}) {
    SCOPED_TRACE(config);
    const auto stream = hp_test::make_stream(
        "testsrc2=size=352x288:rate=50,tinterlace=4", 8,
        kCabac + "tff=1:bframes=3:b-pyramid=normal:weightb=1:weightp=2:ref=3:slices=2:keyint=30:" + config);
    hp_test::expect_bit_exact(stream, 1);
    hp_test::expect_bit_exact(stream, 3);
  }
}

}  // namespace
