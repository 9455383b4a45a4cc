// The GOP loop through the handle: the standard GOP mode's GOPs and temporal references, the
// overflow protection (a P overflow, a second-B overflow; in the picture-type entry the same
// bytes however the output is drained; an I picture that breaks a small buffer coded again),
// the sub-GOP engine's tables and item 20, the picture-type entry's B-run windows, still
// pictures under their size limit, and the address check.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "disc-writer/video-transcoder/encoder/rate_control.h"
#include "disc-writer/video-transcoder/encoder/tests/encoder_handle.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"

namespace gop_loop_test {
namespace {

using mve_test::Handle;

constexpr int kW = 352, kH = 240;
constexpr size_t kFrame = size_t(kW) * kH * 3 / 2;

// One 16-byte aligned input picture.
struct Input {
  uint8_t* p = static_cast<uint8_t*>(AlignedMalloc(kFrame + 16, 16));
  ~Input() { AlignedFree(p); }
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  // A smooth picture with a little detail that moves with n.
  void smooth(int n) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) p[y * kW + x] = uint8_t(60 + ((x + n) / 8 + y / 8) % 2 * 40 + (x + y) % 16);
    memset(p + kW * kH, 128, kFrame - size_t(kW) * kH);
  }
  // Noise of the given amplitude around mid grey (256: the whole range).
  void noise(uint32_t seed, int amplitude = 256) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < kFrame; ++i)
      p[i] = amplitude >= 256 ? uint8_t(rng()) : uint8_t(128 - amplitude / 2 + int(rng() % uint32_t(amplitude)));
  }
};

struct Coded {
  int type;
  int tr;
};

// The pictures of a stream (type, temporal_reference) and its GOP headers' closed_gop flags.
std::vector<Coded> pictures_of(const std::vector<uint8_t>& es, std::vector<int>* closed = nullptr) {
  std::vector<Coded> out;
  for (size_t at : mvt_test::start_codes(es, 0x00)) {
    if (at + 6 > es.size()) break;
    const uint32_t v = uint32_t(es[at + 4]) << 8 | es[at + 5];
    out.push_back({int(v >> 3) & 7, int(v >> 6)});
  }
  if (closed)
    for (size_t at : mvt_test::start_codes(es, 0xB8)) closed->push_back((es[at + 7] >> 6) & 1);
  return out;
}

std::string types_of(const std::vector<Coded>& v) {
  std::string s;
  for (const Coded& c : v) s += "?IPB"[c.type & 3];
  return s;
}

// The pictures in display order of one GOP (by temporal_reference) as a type string.
std::string display_types(const std::vector<Coded>& v) {
  std::string s(v.size(), '?');
  for (const Coded& c : v)
    if (c.tr >= 0 && size_t(c.tr) < s.size()) s[size_t(c.tr)] = "?IPB"[c.type & 3];
  return s;
}

std::vector<uint8_t> drained(stMpegVideoEncoder* h) {
  uint8_t* d = nullptr;
  uint32_t n = 0;
  MVE_getOutput(h, &d, &n);
  return std::vector<uint8_t>(d, d + n);
}

void append(std::vector<uint8_t>& to, const uint8_t* d, uint32_t n) { to.insert(to.end(), d, d + n); }

int32_t item14(Handle& e) {
  int32_t v = -1;
  e.get(14, &v);
  return v;
}

// The stream against the independent VBV model of the tests' support.
bool vbv_holds(const std::vector<uint8_t>& es, double frameRate, std::string* why) {
  double rate = 0, buffer = 0;
  return mvt_test::sequence_rate_and_buffer(es, &rate, &buffer) &&
         mvt_test::vbv_holds(mvt_test::picture_bits(es), rate, buffer, frameRate, why);
}

constexpr double kFrameRate = 30000.0 / 1001.0;

// The handles are made on two processors: two workers share each picture's jobs, as on the
// smallest machine, without the cost of one worker a processor beside other tests.
class GopLoop : public ::testing::Test {
 protected:
  mvt_test::ScopedProcessors two_{2};
};

TEST_F(GopLoop, StandardModeGopsOfThirteenThenFifteenWithTheirTemporalReferences) {
  Handle e;
  e.front_end(1, kW, kH, 4000000);
  ASSERT_EQ(e.detect(), 0);
  Input in;
  std::vector<std::vector<uint8_t>> gops;
  std::vector<int> returnedAt;
  for (int n = 0; n < 28; ++n) {
    in.smooth(n);
    uint8_t* d = reinterpret_cast<uint8_t*>(1);
    uint32_t len = 1;
    ASSERT_EQ(MVE_makeGOP(e.h, in.p, &d, &len), 0);
    if (len) {
      gops.emplace_back(d, d + len);
      returnedAt.push_back(n + 1);
    } else {
      EXPECT_EQ(d, nullptr);
    }
  }
  ASSERT_EQ(returnedAt, (std::vector<int>{13, 28}));
  std::vector<int> closed;
  const std::vector<Coded> first = pictures_of(gops[0], &closed);
  EXPECT_EQ(types_of(first), "IPBBPBBPBBPBB");
  EXPECT_EQ(display_types(first), "IBBPBBPBBPBBP");
  ASSERT_EQ(closed, std::vector<int>{1});
  closed.clear();
  const std::vector<Coded> second = pictures_of(gops[1], &closed);
  EXPECT_EQ(types_of(second), "IBBPBBPBBPBBPBB");
  ASSERT_GE(second.size(), 4u);
  EXPECT_EQ(second[0].tr, 2);
  EXPECT_EQ(second[1].tr, 0);
  EXPECT_EQ(second[2].tr, 1);
  EXPECT_EQ(second[3].tr, 5);
  EXPECT_EQ(closed, std::vector<int>{0});
  // Every GOP header follows a sequence header.
  for (const auto& g : gops) EXPECT_EQ(mvt_test::start_codes(g, 0xB3).size(), 1u);
  std::vector<uint8_t> stream = gops[0];
  stream.insert(stream.end(), gops[1].begin(), gops[1].end());
  EXPECT_EQ(mvt_test::decode(stream).pictures.frames.size(), 28u);
}

// A noise picture among smooth ones, 16 buffer units: where it falls decides what overflows.
struct OverflowCase {
  const char* name;
  int noisy;          // display number of the noise picture
  int skipped;        // item 14 after the first GOP
  const char* types;  // coding order of the first seven pictures
};

TEST_F(GopLoop, StandardModeOverflowCodesTheGroupAsSkippedPictures) {
  for (const OverflowCase& c :
       {OverflowCase{"P overflow", 3, 3, "IPBBPBB"}, OverflowCase{"second B", 2, 2, "IPBBPBB"}}) {
    SCOPED_TRACE(c.name);
    Handle e;
    e.front_end(1, kW, kH, 4000000);
    e.set(10, 16);
    ASSERT_EQ(e.detect(), 0);
    Input in;
    std::vector<uint8_t> gop;
    int32_t skipped = -1;
    for (int n = 0; n < 13; ++n) {
      if (n == c.noisy)
        in.noise(7);
      else
        in.smooth(0);
      uint8_t* d = nullptr;
      uint32_t len = 0;
      ASSERT_EQ(MVE_makeGOP(e.h, in.p, &d, &len), 0);
      append(gop, d, len);
      if (n == 6) skipped = item14(e);
    }
    EXPECT_EQ(skipped, c.skipped);
    const std::vector<Coded> pics = pictures_of(gop);
    EXPECT_EQ(types_of(pics).substr(0, 7), c.types);
    std::string why;
    EXPECT_TRUE(vbv_holds(gop, kFrameRate, &why)) << why;
    EXPECT_EQ(mvt_test::decode(gop).pictures.frames.size(), 13u);
  }
}

// The picture-type entry codes one picture per call; a second-B overflow codes that B picture
// again alone as a skipped picture. The stream holds every picture once, and its bytes do not
// depend on when the caller drains the output.
TEST_F(GopLoop, PictureTypeEntrySecondBOverflowGivesEveryPictureOnceHoweverDrained) {
  struct Feed {
    int type, tr, display;
  };
  const Feed order[] = {{1, 0, 0}, {2, 3, 3}, {3, 1, 1}, {3, 2, 2}, {2, 6, 6}, {3, 4, 4}, {3, 5, 5}};
  std::vector<uint8_t> streams[2];
  int32_t skipped[2] = {-1, -1};
  for (int drainEach = 0; drainEach < 2; ++drainEach) {
    Handle e;
    e.front_end(1, kW, kH, 4000000);
    e.set(10, 16);
    ASSERT_EQ(e.detect(), 0);
    Input in;
    for (const Feed& f : order) {
      if (f.display == 2)
        in.noise(7);
      else
        in.smooth(0);
      stPicHdrInfo hdr{};
      hdr.picture_coding_type = uint32_t(f.type);
      hdr.temporal_reference = uint32_t(f.tr);
      hdr.progressive_frame = 1;
      uint8_t* d = reinterpret_cast<uint8_t*>(1);
      uint32_t len = 1;
      ASSERT_EQ(MVE_makeGOP_with_pictType(e.h, in.p, &d, &len, &hdr, 0, 0), 0);
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(len, 0u);
      if (drainEach) {
        const std::vector<uint8_t> part = drained(e.h);
        // Every picture ends on a byte boundary: the next call's bytes start a start code.
        ASSERT_GE(part.size(), 4u);
        EXPECT_EQ(part[0] | part[1], 0);
        streams[1].insert(streams[1].end(), part.begin(), part.end());
      }
    }
    if (!drainEach) streams[0] = drained(e.h);
    skipped[drainEach] = item14(e);
  }
  EXPECT_EQ(skipped[0], 1);
  EXPECT_EQ(skipped[1], 1);
  EXPECT_EQ(streams[0], streams[1]);
  const std::vector<Coded> pics = pictures_of(streams[1]);
  EXPECT_EQ(types_of(pics), "IPBBPBB");
  const std::string path = mvt_test::write_temp(streams[1], "second_b.m2v");
  EXPECT_EQ(mvt_test::ffmpeg_frames(path, kW, kH).frames.size(), 7u);
  std::string why;
  EXPECT_TRUE(vbv_holds(streams[1], kFrameRate, &why)) << why;
}

// The picture-type entry puts off rebuilding I pictures until a P or B picture predicts from
// them: two I pictures in a row, then B pictures between them and a P picture after them. The
// P and B pictures predict most macroblocks (a missing reference makes them intra), FFmpeg's
// decode of the P picture agrees with the encoder's reconstruction, and every picture stays
// close to its source (a reference rebuilt wrongly drifts the decode).
TEST_F(GopLoop, PictureTypeEntryRebuildsPutOffIPicturesWhenPredictedFrom) {
  struct Feed {
    int type, tr;
  };
  const Feed order[] = {{1, 0}, {1, 3}, {3, 1}, {3, 2}, {2, 6}, {3, 4}, {3, 5}};
  Handle e;
  e.front_end(1, kW, kH, 4000000);
  ASSERT_EQ(e.detect(), 0);
  Input in;
  std::vector<std::vector<uint8_t>> sources(7);
  std::vector<uint8_t> rebuiltP;
  for (const Feed& f : order) {
    in.smooth(3 * f.tr);
    sources[size_t(f.tr)].assign(in.p, in.p + kFrame);
    stPicHdrInfo hdr{};
    hdr.picture_coding_type = uint32_t(f.type);
    hdr.temporal_reference = uint32_t(f.tr);
    hdr.progressive_frame = 1;
    ASSERT_EQ(MVE_makeGOP_with_pictType(e.h, in.p, nullptr, nullptr, &hdr, 0, 0), 0);
    if (f.type == 1) continue;
    int intra = 0;
    for (int32_t k = 0; k < e.h->fix.mb_count; ++k) intra += (e.h->mbi[k].mb_type & kMbIntra) ? 1 : 0;
    EXPECT_LT(intra, e.h->fix.mb_count / 4) << f.tr;
    if (f.type == 2) rebuiltP.assign(e.h->reconstructed->Y, e.h->reconstructed->Y + kFrame);
  }
  const std::vector<uint8_t> es = drained(e.h);
  EXPECT_EQ(types_of(pictures_of(es)), "IIBBPBB");
  const mvt_test::Frames ff = mvt_test::ffmpeg_frames(mvt_test::write_temp(es, "put_off_i.m2v"), kW, kH);
  ASSERT_EQ(ff.frames.size(), 7u);
  EXPECT_GE(mvt_test::luma_psnr(ff.frames[6], rebuiltP, kW, kH), 45.0);
  for (size_t n = 0; n < 7; ++n) EXPECT_GE(mvt_test::luma_psnr(ff.frames[n], sources[n], kW, kH), 30.0) << n;
}

// An I picture larger than a 16-unit buffer is coded again at the coarsest quantiser, in both
// ways in that have the protection; the stream then passes the VBV check.
TEST_F(GopLoop, AnIPictureThatBreaksTheBufferIsCodedAgainCoarsely) {
  for (int standard = 0; standard < 2; ++standard) {
    SCOPED_TRACE(standard ? "standard" : "picture type");
    Handle e;
    e.front_end(1, kW, kH, 4000000);
    e.set(10, 16);
    ASSERT_EQ(e.detect(), 0);
    Input in;
    in.noise(3);
    std::vector<uint8_t> es;
    if (standard) {
      uint8_t* d = nullptr;
      uint32_t len = 0;
      ASSERT_EQ(MVE_makeGOP(e.h, in.p, &d, &len), 0);
    } else {
      stPicHdrInfo hdr{};
      hdr.picture_coding_type = 1;
      hdr.progressive_frame = 1;
      ASSERT_EQ(MVE_makeGOP_with_pictType(e.h, in.p, nullptr, nullptr, &hdr, 0, 0), 0);
    }
    es = drained(e.h);
    for (int32_t k = 0; k < e.h->fix.mb_count; ++k) ASSERT_EQ(e.h->mbi[k].mquant, e.h->dyn.q_scale_type ? 112 : 62);
    EXPECT_EQ(e.h->force_coarse, 0);
    std::string why;
    EXPECT_TRUE(vbv_holds(es, kFrameRate, &why)) << why;
    EXPECT_LT(es.size() * 8, size_t(16 * 16384));
    es.push_back(0);  // the decoder sees a stream end after the picture
    EXPECT_EQ(mvt_test::decode(es).pictures.frames.size(), 1u);
  }
}

TEST_F(GopLoop, PictureTypeTablesAndReferenceDistances) {
  Handle e;
  e.front_end(1, kW, kH, 4000000);
  ASSERT_EQ(e.detect(), 0);
  int32_t table[32] = {};
  auto text = [&](int32_t n) {
    std::string s;
    for (int32_t i = 0; i < n; ++i) s += "?IPB"[table[i] & 3];
    return s;
  };
  PicTypeTbl_Init(e.h, table, 15, 1);
  EXPECT_EQ(text(15), "IBBPBBPBBPBBPBP");
  EXPECT_EQ(PicTypeTbl_GetPPicNum(table, 15), 5);
  EXPECT_EQ(PicTypeTbl_GetBPicNum(table, 15), 9);
  TpictureData_tag p{};
  SetDistReferenceFrame(table, &p, 15, 13);  // B between P12 and P14
  EXPECT_EQ(p.fwd_dist, 1);
  EXPECT_EQ(p.bwd_dist, 1);
  PicTypeTbl_Init(e.h, table, 15, 0);
  EXPECT_EQ(text(15), "BBIBBPBBPBBPBBP");
  SetDistReferenceFrame(table, &p, 15, 0);  // a leading B: the previous GOP's last anchor
  EXPECT_EQ(p.fwd_dist, 1);
  EXPECT_EQ(p.bwd_dist, 2);
  SetDistReferenceFrame(table, &p, 15, 5);
  EXPECT_EQ(p.fwd_dist, 3);
  EXPECT_EQ(p.bwd_dist, 0);
  PicTypeTbl_Init(e.h, table, 3, 0);
  EXPECT_EQ(text(3), "BBI");
}

// The sub-GOP engine returns each GOP at its last picture: the first closed, the second open
// with its two leading B pictures unless item 19 is set. Item 20 is refused (7) mid-GOP and
// takes effect at a boundary.
TEST_F(GopLoop, SubGopEngineTablesClosedAndOpenAndItemTwenty) {
  for (int closeGop = 0; closeGop < 2; ++closeGop) {
    SCOPED_TRACE(closeGop ? "item 19 set" : "item 19 clear");
    Handle e;
    e.front_end(1, kW, kH, 4000000);
    e.set(18, 1);
    e.set(19, closeGop);
    ASSERT_EQ(e.detect(), 0);
    Input in;
    std::vector<std::vector<uint8_t>> gops;
    std::vector<uint8_t> all;
    for (int n = 0; n < 42; ++n) {
      in.smooth(n);
      uint8_t* d = nullptr;
      uint32_t len = 0;
      ASSERT_EQ(MVE_makeGOP(e.h, in.p, &d, &len), 0);
      int32_t atBoundary = -1;
      ASSERT_EQ(e.get(21, &atBoundary), 0);
      if (len) {
        gops.emplace_back(d, d + len);
        append(all, d, len);
        EXPECT_EQ(atBoundary, 1);
      } else {
        EXPECT_EQ(atBoundary, 0);
      }
      if (n == 20) EXPECT_EQ(e.set(20, 12), 7);
      if (n == 29) EXPECT_EQ(e.set(20, 12), 0);  // the third GOP has 12 pictures
    }
    ASSERT_EQ(gops.size(), 3u);
    std::vector<int> closed;
    EXPECT_EQ(display_types(pictures_of(gops[0], &closed)), "IBBPBBPBBPBBPBP");
    EXPECT_EQ(display_types(pictures_of(gops[1], &closed)), closeGop ? "IBBPBBPBBPBBPBP" : "BBIBBPBBPBBPBBP");
    EXPECT_EQ(pictures_of(gops[2]).size(), 12u);
    EXPECT_EQ(closed, (std::vector<int>{1, closeGop}));
    EXPECT_EQ(item14(e), 0);
    EXPECT_EQ(mvt_test::decode(all).pictures.frames.size(), 42u);
  }
}

// A run of four B pictures between anchors with temporal references 0 and 5: windows 1 and 2
// for the first two, then the nearer anchor's: 2 for temporal references 3 and 4.
TEST_F(GopLoop, PictureTypeEntryFourBRunWindows) {
  Handle e;
  e.front_end(1, kW, kH, 4000000);
  ASSERT_EQ(e.detect(), 0);
  Input in;
  in.smooth(0);
  const int types[] = {1, 2, 3, 3, 3, 3};
  const int trs[] = {0, 5, 1, 2, 3, 4};
  std::vector<int> positions;
  for (int k = 0; k < 6; ++k) {
    stPicHdrInfo hdr{};
    hdr.picture_coding_type = uint32_t(types[k]);
    hdr.temporal_reference = uint32_t(trs[k]);
    hdr.progressive_frame = 1;
    ASSERT_EQ(MVE_makeGOP_with_pictType(e.h, in.p, nullptr, nullptr, &hdr, 0, 0), 0);
    if (types[k] == 3) positions.push_back(e.h->ep.b_pos);
  }
  EXPECT_EQ(positions, (std::vector<int>{1, 2, 2, 2}));
}

// Still type 3: every call returns one GOP (sequence header, GOP header, one I picture under
// the size limit), only the first closed. A picture too large is coded again with the target
// 1 % of the limit and the bit rate a tenth of 11,029,000 (1,102,900 bit/s) lower per attempt.
// The rate control aims the first coding at the type's 46,000 bytes; the limit is lowered to
// 40,000 here so that a noise picture (about 44,000 bytes at this size) needs the loop.
TEST_F(GopLoop, StillPicturesAreBroughtUnderTheirSizeLimit) {
  Handle e;
  e.set(3, 3);
  e.set(4, kW, kH);
  e.set(8, 5);
  ASSERT_EQ(e.detect(), 0);
  EXPECT_EQ(e.h->still_size_limit, 46000);
  const int32_t L = 40000;
  e.h->still_size_limit = L;
  Input in;
  std::vector<int> closed;
  // Two pictures that fit after some attempts, between them one that cannot fit: the target
  // falls to nothing, it is left out, and the next starts again from the configured rate.
  const int amplitude[] = {150, 256, 150};
  for (int n = 0; n < 3; ++n) {
    in.noise(11 + uint32_t(n), amplitude[n]);
    uint8_t* d = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(MVE_makeGOP(e.h, in.p, &d, &len), 0);
    const std::vector<uint8_t> gop(d, d + len);
    ASSERT_GT(e.h->still_last_bytes, L);
    const int32_t a = e.h->still_last_attempts;
    EXPECT_GE(a, 1);
    EXPECT_EQ(e.h->bit_rate, 11029000);
    EXPECT_EQ(e.h->still_rate_step, 10000000);
    if (n == 1) {
      EXPECT_EQ(len, 0u);
      continue;
    }
    EXPECT_LE(len, uint32_t(L));
    EXPECT_EQ(e.h->still_last_target, L - L / 100 * a);
    int64_t rate = 11029000, step = 1102900;
    for (int k = 0; k < a; ++k) {
      rate -= step;
      if (rate <= step) step /= 10;
    }
    EXPECT_EQ(e.h->still_last_rate, rate);
    EXPECT_EQ(types_of(pictures_of(gop, &closed)), "I");
    EXPECT_EQ(mvt_test::start_codes(gop, 0xB3).size(), 1u);
  }
  EXPECT_EQ(closed, (std::vector<int>{1, 0}));
}

// The look-ahead: estimates from the pre-search records by the F and G curves, shares of the GOP
// budget (entries 0 to 2 of the block), and the fitting to the buffer in at most five passes.
TEST_F(GopLoop, LookAheadEstimatesSharesAndAtMostFivePasses) {
  Handle e;
  e.front_end(1, kW, kH, 4000000);
  e.set(18, 1);
  ASSERT_EQ(e.detect(), 0);
  stMpegVideoEncoder* h = e.h;
  rc_InitGOPPS(h, 3);
  const int32_t* blk = GetRateControlInfo(h);
  const int32_t n = h->fix.mb_count;
  std::vector<TpreMBInfo_tag> records[3];
  TpictureData_tag pics[3] = {};
  const int types[3] = {1, 3, 2};  // display order I B P
  for (int k = 0; k < 3; ++k) {
    records[k].assign(size_t(n), TpreMBInfo_tag{});
    for (TpreMBInfo_tag& r : records[k]) {
      r.variance[0] = 60000;   // G: (60000 - 50000) x 0.0017142857142857142 + 1030
      r.mv[0][0].cost = 1000;  // F: 0.3570236903570237 x 1000 + 30
      r.mv[0][1].cost = 1400;  // 2 (1400 - 1000) < 1000: B times 0.8
    }
    pics[k].premb = records[k].data();
    pics[k].picture_coding_type = types[k];
  }
  TelemQueue_tag* q = EQNewElemQueue(4);
  for (TpictureData_tag& p : pics) ASSERT_TRUE(EQAddElem(q, &p));
  EstimatePicInEncQueue(h, q);
  EXPECT_EQ(EQGetNumElem(q), 3);  // the caller's queue keeps its pictures in display order
  const double G = (60000 - 50000) * 0.0017142857142857142 + 1030, F = 0.3570236903570237 * 1000 + 30;
  EXPECT_EQ(pics[0].size_estimate, int32_t(G * n));
  EXPECT_EQ(pics[2].size_estimate, int32_t(F * n * 0.86));
  EXPECT_EQ(pics[1].size_estimate, int32_t(F * 0.8 * n * 0.365));
  EXPECT_EQ(h->estimate_sum, int64_t(pics[0].size_estimate) + pics[1].size_estimate + pics[2].size_estimate);
  // The I picture's share passes entry 1 and is capped there; the uncapped pictures then share
  // what is left of entry 0 between them.
  EXPECT_EQ(pics[0].lookahead_target, blk[1]);
  EXPECT_EQ(pics[0].lookahead_target + pics[1].lookahead_target + pics[2].lookahead_target, blk[0]);
  EXPECT_GT(pics[2].lookahead_target, pics[1].lookahead_target);
  // I pictures at the smallest I target of a 15-picture budget, each larger than what a
  // one-unit buffer can deliver: the first pass takes bits from the first picture, a later
  // one fits the rest to the buffer, within five passes.
  h->vbv_buffer_size = 1;
  rc_InitGOPPS(h, 15);
  TelemQueue_tag* big = EQNewElemQueue(16);
  TpictureData_tag many[12] = {};
  for (TpictureData_tag& p : many) {
    p.picture_coding_type = 1;
    p.size_estimate = 1000;
    p.lookahead_target = blk[3];
    ASSERT_TRUE(EQAddElem(big, &p));
  }
  const int32_t passes = AdjustEstimatePicSizeToVBVBuffer(h, big);
  EXPECT_GE(passes, 2);
  EXPECT_LE(passes, 5);
  EXPECT_LT(many[0].lookahead_target, blk[3]);
  EXPECT_EQ(EQGetNumElem(big), 12);
  // Targets that fit need one pass.
  for (TpictureData_tag& p : many) p.lookahead_target = 1000;
  EXPECT_EQ(AdjustEstimatePicSizeToVBVBuffer(h, big), 1);
  EQReleaseElemQueue(big);
  EQReleaseElemQueue(q);
}

TEST_F(GopLoop, EntryPointResultsForStateAndAlignment) {
  Handle e;
  Input in;
  stPicHdrInfo hdr{};
  hdr.picture_coding_type = 1;
  uint8_t* d = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(MVE_makeGOP(e.h, in.p, &d, &len), 5);
  EXPECT_EQ(MVE_makeGOP_with_pictType(e.h, in.p, &d, &len, &hdr, 0, 0), 5);
  e.front_end(1, kW, kH, 4000000);
  ASSERT_EQ(e.detect(), 0);
  EXPECT_EQ(MVE_makeGOP(e.h, in.p + 8, &d, &len), 1);
  EXPECT_EQ(MVE_makeGOP_with_pictType(e.h, in.p + 8, &d, &len, &hdr, 0, 0), 1);
  EXPECT_EQ(e.h->coded_pictures, 0);
}

}  // namespace
}  // namespace gop_loop_test
