// CABAC streams from libx264 bit-exact with FFmpeg's h264 decoder: intra, P and B pictures with
// both direct modes, the 8x8 transform, several slices and references, weighted prediction, and
// macroblock-adaptive frames; one and several workers.
#include <gtest/gtest.h>

#include <string>

#include "tv-app/decoders/h264/hp/tests/decode_compare.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"

namespace {

const std::string kCabac = "-profile:v high -x264-params cabac=1:";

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
