// Mutated parameter sets, slice headers and SEI messages of libx264 streams (built with AddressSanitizer and
// UBSan): every mutation is read without a crash, is at worst a stream error, and never leaves
// the handle fatal.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/decoders/h264/hp/decoder.h"
#include "tv-app/decoders/h264/hp/parameter_sets.h"
#include "tv-app/decoders/h264/hp/pipeline.h"
#include "tv-app/decoders/h264/hp/slice_header.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"
#include "tv-app/decoders/h264/hp/tests/seam.h"

namespace {

uint32_t feed(seam::Decoder& d, const std::vector<uint8_t>& unit) {
  int ready = 0;
  return QvxH264HPDec_Decode(d.h, unit.data(), static_cast<int>(unit.size()), &ready, 0);
}

int read_header(seam::Decoder& d, const std::vector<uint8_t>& unit) {
  NALUnit n;
  if (!ConvertRBSPtoNALU(unit.data(), int(unit.size()), &n)) return -100;
  DecoderContext* c = d.c;
  c->idrFlag = n.nalUnitType == 5;
  c->nalUnitType = n.nalUnitType;
  c->nalRefIdc = n.nalRefIdc;
  Bitstream s;
  InitBitstream(&s, n.payload, int32_t(n.len), &c->errorCode);
  try {
    FirstPartOfSliceHeader(c, &s);
    if (!UseParameterSet(d.h, c->header.pic_parameter_set_id, &n)) return -8;
    RestOfSliceHeader(c, &s);
  } catch (const DecodeFault& f) {
    return f.code;
  }
  return 0;
}

// Flips bits, overwrites bytes and cuts the unit short (its header byte stays).
std::vector<uint8_t> mutate(const std::vector<uint8_t>& u, std::mt19937& rng) {
  std::vector<uint8_t> m = u;
  if (m.size() < 2) return m;
  std::uniform_int_distribution<size_t> pos(1, m.size() - 1);
  switch (rng() % 4) {
    case 0:
      for (int i = 0; i < 3; ++i) m[pos(rng)] ^= uint8_t(1u << (rng() % 8));
      break;
    case 1:
      m[pos(rng)] = uint8_t(rng());
      break;
    case 2:
      m[pos(rng)] = rng() % 2 ? 0xff : 0x00;
      break;
    default:
      m.resize(pos(rng));
      break;
  }
  return m;
}

TEST(Mutation, ParameterSetsSliceHeadersAndSei) {
  const auto stream = hp_test::make_stream("testsrc=size=320x240:rate=25", 5,
                                           "-profile:v high -x264-params "
                                           "tff=1:nal-hrd=vbr:bitrate=500:vbv-maxrate=600:vbv-bufsize=600:"
                                           "pic-struct=1:bframes=2:ref=3:slices=2:cqm=jvt:open-gop=1:keyint=3");
  ASSERT_FALSE(stream.empty());
  const auto units = hp_test::nal_units(stream);
  std::vector<std::vector<uint8_t>> params, slices, seis;
  for (const auto& u : units) {
    const int type = u[0] & 0x1f;
    if (type == 7 || type == 8) params.push_back(u);
    if (type == 1 || type == 5) slices.push_back(u);
    if (type == 6) seis.push_back(u);
  }
  ASSERT_FALSE(seis.empty());
  ASSERT_FALSE(params.empty());
  ASSERT_FALSE(slices.empty());
  std::mt19937 rng(1234);
  seam::Decoder d(2);
  int errors = 0;
  for (int round = 0; round < 400; ++round) {
    // The intact sets first, then a mutated one of them, then the slices against whatever is
    // stored now.
    for (const auto& p : params) ASSERT_EQ(feed(d, p), 0u);
    const auto& victim = params[rng() % params.size()];
    const uint32_t r = feed(d, mutate(victim, rng));
    EXPECT_TRUE(r == 0 || r == 0x8000000au) << std::hex << r;
    errors += r != 0;
    ASSERT_EQ(d.h->fatalError.load(), 0u);
    for (int k = 0; k < 3; ++k) {
      const auto& s = slices[rng() % slices.size()];
      const int fault = read_header(d, k == 0 ? s : mutate(s, rng));
      EXPECT_TRUE(fault == 0 || fault == -3 || fault == -8) << fault;
      // Clean and mutated subset parameter sets built from the SPS.
      (void)fault;
    }
    const uint32_t rsei = feed(d, mutate(seis[rng() % seis.size()], rng));
    EXPECT_TRUE(rsei == 0 || rsei == 0x80000007u || rsei == 0x8000000au) << std::hex << rsei;
    std::vector<uint8_t> subset = mutate(params[0], rng);
    subset[0] = 0x6f;
    const uint32_t rs = feed(d, subset);
    EXPECT_TRUE(rs == 0 || rs == 0x8000000au);
    ASSERT_EQ(d.h->fatalError.load(), 0u);
  }
  EXPECT_GT(errors, 0);
}

// Decodes the units `rounds` times with two workers, every third slice mutated: no stream
// error turns fatal, pictures come out and some of them broken.
void run_mutated(const std::vector<std::vector<uint8_t>>& units, uint32_t seed, int rounds) {
  std::mt19937 rng(seed);
  int broken = 0, pictures = 0;
  for (int round = 0; round < rounds; ++round) {
    H264HPDecHandler* h = nullptr;
    ASSERT_EQ(CreateDecoderWithWorkers(&h, 2), 0u);
    auto take = [&](int ready) {
      for (int i = 0; i < ready; ++i) {
        QvxH264HPDecPictureInfo info;
        if (QvxH264HPDec_Lock(h, &info) != 0) return;
        broken += info.broken ? 1 : 0;
        ++pictures;
        QvxH264HPDec_Unlock(h, 0);
      }
    };
    for (const auto& u : units) {
      const int type = u[0] & 0x1f;
      const bool slice = type == 1 || type == 5;
      const auto unit = slice && rng() % 3 == 0 ? mutate(u, rng) : u;
      int ready = 0;
      const uint32_t r = QvxH264HPDec_Decode(h, unit.data(), int(unit.size()), &ready, 0);
      EXPECT_TRUE(r == 0 || r == 0x8000000au || r == 0x80000007u) << std::hex << r;
      ASSERT_EQ(h->fatalError.load(), 0u);
      take(ready);
    }
    for (;;) {
      int ready = 0;
      if (QvxH264HPDec_FinishDecode(h, 0, &ready) != 0 || ready == 0) break;
      take(ready);
    }
    ASSERT_EQ(h->fatalError.load(), 0u);
    QvxH264HPDec_DestroyHandle(h);
  }
  EXPECT_GT(pictures, 0);
  EXPECT_GT(broken, 0);
}

// Mutated CAVLC slices (intra, and P and B of an MBAFF stream) through the whole decoder: macroblock layer, residual readers and
// reconstruction never read outside a payload or crash; a damaged picture comes out broken.
TEST(Mutation, CavlcSlices) {
  auto stream = hp_test::make_stream("testsrc2=size=352x288:rate=25", 4,
                                     "-profile:v high -x264-params "
                                     "keyint=1:cabac=0:no-deblock=1:8x8dct=1:slices=3:cqm=jvt");
  const auto inter = hp_test::make_stream("mandelbrot=size=320x240:rate=50,tinterlace=4", 6,
                                          "-profile:v high -x264-params "
                                          "cabac=0:tff=1:bframes=2:ref=2:8x8dct=1:partitions=all:keyint=3");
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(inter.empty());
  stream.insert(stream.end(), inter.begin(), inter.end());
  run_mutated(hp_test::nal_units(stream), 99, 40);
}

// Mutated P and B slices (progressive and MBAFF) with the loop filter on, temporal direct prediction,
// implicit bi-predictive and explicit P weights: the strengths, the filter, the co-located
// lookup and the weight tables see damaged indices and vectors without reading outside
// their arrays.
TEST(Mutation, CavlcInterSlicesFilteredTemporalDirectWeighted) {
  const auto stream = hp_test::make_stream("testsrc=size=320x240:rate=25,fade=in:0:8", 9,
                                           "-profile:v high -x264-params "
                                           "cabac=0:bframes=3:b-pyramid=normal:direct=temporal:weightb=1:weightp=2:"
                                           "ref=3:8x8dct=1:partitions=all:slices=2:keyint=30");
  ASSERT_FALSE(stream.empty());
  run_mutated(hp_test::nal_units(stream), 7, 40);
  // The same in MBAFF frames: field and frame pairs, mixed edges, co-located pairs.
  const auto mbaff = hp_test::make_stream("testsrc=size=320x240:rate=50,scroll=vertical=0.02,tinterlace=4", 9,
                                          "-profile:v high -x264-params "
                                          "cabac=0:tff=1:bframes=3:b-pyramid=normal:direct=temporal:weightb=1:"
                                          "ref=3:8x8dct=1:partitions=all:slices=2:keyint=30");
  ASSERT_FALSE(mbaff.empty());
  run_mutated(hp_test::nal_units(mbaff), 8, 40);
}

// Mutated field pairs and frame pictures of one stream (written by esgen): field slices, I_PCM
// samples, skip runs, and direct prediction between fields and frame-coded co-located
// pictures with damaged indices and vectors.
TEST(Mutation, FieldAndFramePictures) {
  const std::string out = quarn::testing::home() + "/mixed.264";
  int status = -1;
  quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/esgen' h264-fields '" + out +
                                     "' --mixed 1 --frames 13 --slices 2 --deblock 0",
                                 &status);
  ASSERT_EQ(status, 0);
  const auto stream = quarn::testing::read_bytes(out);
  ASSERT_FALSE(stream.empty());
  run_mutated(hp_test::nal_units(stream), 11, 40);
  // The frame pictures as MBAFF frames.
  const std::string mbaff = quarn::testing::home() + "/mbaff.264";
  quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/esgen' h264-fields '" + mbaff +
                                     "' --mixed 2 --frames 13 --slices 2 --deblock 0",
                                 &status);
  ASSERT_EQ(status, 0);
  run_mutated(hp_test::nal_units(quarn::testing::read_bytes(mbaff)), 12, 40);
}

// Mutated CABAC slices: intra pictures with I_PCM macroblocks, and P and B slices of a
// progressive and of an MBAFF stream; the engine never takes a byte past the payload and the
// readers' indices stay inside their tables.
TEST(Mutation, CabacSlices) {
  auto stream = hp_test::make_stream(
      "testsrc=size=96x64:rate=25,format=yuv420p,geq=lum='if(lt(X,40),random(1)*255,p(X,Y))':cb='p(X,Y)':cr='p(X,Y)'", 3,
      "-profile:v high -x264-params cabac=1:qp=1:psy=0:subme=7:bframes=0:keyint=1");
  const auto inter = hp_test::make_stream("testsrc=size=320x240:rate=25,fade=in:0:8", 9,
                                          "-profile:v high -x264-params "
                                          "cabac=1:bframes=3:b-pyramid=normal:direct=temporal:weightb=1:weightp=2:"
                                          "ref=3:8x8dct=1:partitions=all:slices=2:keyint=30");
  const auto mbaff = hp_test::make_stream("testsrc=size=320x240:rate=50,scroll=vertical=0.02,tinterlace=4", 9,
                                          "-profile:v high -x264-params "
                                          "cabac=1:tff=1:bframes=3:b-pyramid=normal:direct=spatial:weightb=1:"
                                          "ref=3:8x8dct=1:partitions=all:slices=2:keyint=30");
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(inter.empty());
  ASSERT_FALSE(mbaff.empty());
  stream.insert(stream.end(), inter.begin(), inter.end());
  run_mutated(hp_test::nal_units(stream), 11, 40);
  run_mutated(hp_test::nal_units(mbaff), 12, 40);
}

}  // namespace
