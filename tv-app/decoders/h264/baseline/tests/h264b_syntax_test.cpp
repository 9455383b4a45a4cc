// NAL-unit cutting, the bit reader and the syntax checks of the baseline decoder on hand-made
// bytes: what it accepts, what it refuses, and the limits that keep broken input in bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tv-app/decoders/h264/baseline/h264b_internal.h"
#include "tv-app/decoders/h264/baseline/qvh264bdec.h"

namespace {

// Writes syntax elements MSB first; nal() adds the start code, the header and the
// emulation-prevention bytes.
class BitWriter {
 public:
  void u(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(int((uint64_t(v) >> i) & 1));
  }
  void ue(uint32_t v) {
    const uint32_t code = v + 1;
    int len = 0;
    while ((code >> len) > 1) ++len;
    u(len, 0);
    u(len + 1, code);
  }
  void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
  void align_zero() {
    while (bits_.size() % 8) bits_.push_back(0);
  }
  void trailing() {
    bits_.push_back(1);
    while (bits_.size() % 8) bits_.push_back(0);
  }
  std::vector<uint8_t> rbsp() const {
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
  }
  std::vector<uint8_t> nal(uint8_t header) const {
    std::vector<uint8_t> out = {0, 0, 0, 1, header};
    int zeros = 0;
    for (uint8_t b : rbsp()) {
      if (zeros >= 2 && b <= 3) out.push_back(3), zeros = 0;
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<int> bits_;
};

struct SpsFields {
  uint32_t profile = 66, cs0 = 0, level = 30, numRefFrames = 1, widthMbs = 1, heightMbs = 1;
  uint32_t frameMbsOnly = 1, cropRight = 0;
  bool vui = false;  // aspect_ratio_idc 14, timing 1001/30000, pic_struct_present_flag
};

BitWriter sps_bits(const SpsFields& f) {
  BitWriter w;
  w.u(8, f.profile);
  w.u(1, f.cs0);
  w.u(3, 0);
  w.u(4, 0);
  w.u(8, f.level);
  w.ue(0);  // seq_parameter_set_id
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(2);  // pic_order_cnt_type
  w.ue(f.numRefFrames);
  w.u(1, 0);
  w.ue(f.widthMbs - 1);
  w.ue(f.heightMbs - 1);
  w.u(1, f.frameMbsOnly);
  if (!f.frameMbsOnly) w.u(1, 0);
  w.u(1, 1);  // direct_8x8_inference_flag
  w.u(1, f.cropRight ? 1 : 0);
  if (f.cropRight) {
    w.ue(0);
    w.ue(f.cropRight);
    w.ue(0);
    w.ue(0);
  }
  w.u(1, f.vui ? 1 : 0);
  if (f.vui) {
    w.u(1, 1);
    w.u(8, 14);
    w.u(1, 0);  // overscan
    w.u(1, 0);  // video signal type
    w.u(1, 0);  // chroma location
    w.u(1, 1);
    w.u(32, 1001);
    w.u(32, 30000);
    w.u(1, 1);
    w.u(1, 0);  // NAL HRD
    w.u(1, 0);  // VCL HRD
    w.u(1, 1);  // pic_struct_present_flag
    w.u(1, 0);  // bitstream restriction
  }
  w.trailing();
  return w;
}

struct PpsFields {
  uint32_t id = 0, cabac = 0, weighted = 0;
};

BitWriter pps_bits(const PpsFields& f) {
  BitWriter w;
  w.ue(f.id);
  w.ue(0);
  w.u(1, f.cabac);
  w.u(1, 0);
  w.ue(0);
  w.ue(0);
  w.ue(0);
  w.u(1, f.weighted);
  w.u(2, 0);
  w.se(0);
  w.se(0);
  w.se(0);
  w.u(1, 1);  // deblocking_filter_control_present_flag
  w.u(1, 0);
  w.u(1, 0);
  w.trailing();
  return w;
}

int32_t parse_sps(const BitWriter& w) {
  const auto bytes = w.rbsp();
  NALUStream s;
  NALUStream_Init(&s, bytes.data(), uint32_t(bytes.size()), 3, 7);
  SPS* sps = SPS_Create();
  const int32_t r = SPS_Parse(sps, &s);
  SPS_Destroy(sps);
  return r;
}

int32_t parse_pps(const BitWriter& w) {
  const auto bytes = w.rbsp();
  NALUStream s;
  NALUStream_Init(&s, bytes.data(), uint32_t(bytes.size()), 3, 8);
  PPS* pps = PPS_Create();
  const int32_t r = PPS_Parse(pps, &s);
  PPS_Destroy(pps);
  return r;
}

TEST(H264BaselineSyntax, SequenceParameterSetChecks) {
  struct Case {
    const char* name;
    SpsFields f;
    int32_t result;
  };
  Case cases[] = {
      {"baseline", {}, 0},
      {"main_without_constraint_set0", {77, 0}, -1},
      {"main_declaring_baseline", {77, 1}, 0},
      {"level_3_1", {66, 0, 31}, -3},
      {"sixteen_reference_frames", {66, 0, 30, 16}, 0},
      {"seventeen_reference_frames", {66, 0, 30, 17}, -1},
      {"1280x720", {66, 0, 30, 1, 80, 45}, -3},
      {"720x576", {66, 0, 30, 1, 45, 36}, 0},
      {"field_coding", {66, 0, 30, 1, 1, 1, 0}, -1},
      {"cropped_to_nothing", {66, 0, 30, 1, 1, 1, 1, 8}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sps(sps_bits(c.f)), c.result) << c.name;
}

TEST(H264BaselineSyntax, PictureParameterSetChecks) {
  EXPECT_EQ(parse_pps(pps_bits({})), 0);
  EXPECT_EQ(parse_pps(pps_bits({255})), 0);
  EXPECT_EQ(parse_pps(pps_bits({256})), -1);
  EXPECT_EQ(parse_pps(pps_bits({0, 1})), -1) << "CABAC";
  EXPECT_EQ(parse_pps(pps_bits({0, 0, 1})), -1) << "weighted prediction";
}

TEST(H264BaselineSyntax, NalUnitsAreCutAtStartCodes) {
  NALUManager* m = NALUManager_Create(1);
  const uint8_t in[] = {0x55, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 3, 1, 0x10, 0, 0, 1, 0x09, 0xF0};
  ASSERT_EQ(NALUManager_AddStream(m, in, sizeof in), 1);
  ASSERT_EQ(NALUManager_GetNumOfNalu(m), 2);
  NALU* sps = NALUManager_GetFrontNalu(m);
  EXPECT_EQ(sps->nalUnitType, 7);
  EXPECT_EQ(sps->nalRefIdc, 3);
  const uint8_t payload[] = {0x42, 0, 0, 1, 0x10};
  ASSERT_EQ(sps->buffer->length, sizeof payload) << "emulation prevention removed, 00 00 03 01 kept inside";
  EXPECT_EQ(0, std::memcmp(sps->buffer->data, payload, sizeof payload));
  for (uint32_t i = 0; i < kPayloadPadding; ++i) ASSERT_EQ(sps->buffer->data[sps->buffer->length + i], 0);
  NALUManager_DequeueNalu(m);
  NALU* aud = NALUManager_GetFrontNalu(m);
  EXPECT_EQ(aud->nalUnitType, 9);
  EXPECT_EQ(aud->buffer->length, 1u);
  NALUManager_Destroy(m);

  // Streaming input: start codes split across calls, the unit closed by the next start code.
  m = NALUManager_Create(0);
  const uint8_t a[] = {0, 0, 0, 1, 0x09, 0xF0, 0};
  const uint8_t b[] = {0};
  const uint8_t c[] = {1, 0x65, 0x88};
  NALUManager_AddStream(m, a, sizeof a);
  EXPECT_EQ(NALUManager_GetNumOfNalu(m), 0);
  NALUManager_AddStream(m, b, sizeof b);
  NALUManager_AddStream(m, c, sizeof c);
  ASSERT_EQ(NALUManager_GetNumOfNalu(m), 1);
  EXPECT_EQ(NALUManager_GetFrontNalu(m)->buffer->length, 1u);
  EXPECT_EQ(m->currentNALU->nalUnitType, 5);
  NALUManager_Destroy(m);
}

TEST(H264BaselineSyntax, BitReaderLimits) {
  // ue(v) 65534 is the largest code; 16 leading zeros are refused.
  BitWriter w;
  w.ue(65534);
  w.u(16, 0);
  w.u(8, 0xff);
  const auto bytes = w.rbsp();
  NALUStream s;
  NALUStream_Init(&s, bytes.data(), uint32_t(bytes.size()), 0, 1);
  int32_t st = 0;
  EXPECT_EQ(NALUStream_GetUEV(&s, &st), 65534u);
  EXPECT_EQ(st, 0);
  NALUStream_GetUEV(&s, &st);
  EXPECT_EQ(st, -1);

  const uint8_t last[] = {0x80};
  NALUStream_Init(&s, last, 1, 0, 1);
  EXPECT_EQ(NALUStream_HaveMoreRbspData(&s), 0);
  const uint8_t two[] = {0x80, 0x80};
  NALUStream_Init(&s, two, 2, 0, 1);
  EXPECT_EQ(NALUStream_HaveMoreRbspData(&s), 1);

  // A skip past the end of the payload stops there.
  const uint8_t four[] = {1, 2, 3, 4};
  NALUStream_Init(&s, four, 4, 0, 6);
  BSMan_Seek(&s, 40, &st);
  EXPECT_EQ(st, -2);
  EXPECT_EQ(BSMan_GetNumOfRemain(&s), 0);
}

// One 16x16 IDR picture: SPS, PPS and an I slice with one Intra_16x16 DC macroblock.
std::vector<uint8_t> one_macroblock_picture(uint32_t chromaMode) {
  std::vector<uint8_t> au = sps_bits({}).nal(0x67);
  const auto pps = pps_bits({}).nal(0x68);
  au.insert(au.end(), pps.begin(), pps.end());
  BitWriter w;
  w.ue(0);  // first_mb_in_slice
  w.ue(7);  // I slice
  w.ue(0);
  w.u(4, 0);  // frame_num
  w.ue(0);    // idr_pic_id
  w.u(1, 0);
  w.u(1, 0);
  w.se(0);  // slice_qp_delta
  w.ue(1);  // no deblocking
  w.ue(3);  // I_16x16_2_0_0: DC prediction, no coded blocks
  w.ue(chromaMode);
  w.se(0);    // mb_qp_delta
  w.u(1, 1);  // DC block: coeff_token of no coefficients
  w.trailing();
  const auto slice = w.nal(0x65);
  au.insert(au.end(), slice.begin(), slice.end());
  return au;
}

// Reads of every width over payloads of every parity: each read inside the payload gives its
// bits with status 0 (whichever refill it triggers); past the end it reads zeros and says so.
TEST(H264BaselineSyntax, BitReadsFollowThePayloadToItsEnd) {
  for (uint32_t length = 1; length <= 9; ++length) {
    // Ones behind the payload: a read that strays past its end shows.
    std::vector<uint8_t> payload(length + 4, 0xff);
    for (uint32_t i = 0; i < length; ++i) payload[i] = uint8_t(0x9d * (i + 1) + 0x35);
    const auto bit = [&](uint32_t at) { return at < length * 8 ? (payload[at / 8] >> (7 - at % 8)) & 1 : 0u; };
    for (int32_t width : {1, 3, 7, 8, 13, 16}) {
      NALUStream s;
      NALUStream_Init(&s, payload.data(), length, 0, 1);
      uint32_t at = 0;
      bool endReported = false;
      while (at < length * 8 + 32) {
        int32_t st = 0;
        const uint32_t v = BSMan_GetBits(&s, width, &st);
        uint32_t expected = 0;
        for (int32_t b = 0; b < width; ++b) expected = expected << 1 | bit(at + uint32_t(b));
        ASSERT_EQ(v, expected) << "length " << length << " width " << width << " at " << at;
        at += uint32_t(width);
        if (at < length * 8) {
          ASSERT_EQ(st, 0) << "length " << length << " width " << width << " at " << at;
        }
        endReported = endReported || st == -2;
      }
      EXPECT_TRUE(endReported) << "length " << length << " width " << width;
    }
  }
}

// ue(v) and se(v) read as the leading zeros, then the zeros and the suffix: codes of every length
// up to 31 bits, cut off at every byte, give the value, status and reader state of those reads
// bit for bit, inside the payload, across its end and past it.
TEST(H264BaselineSyntax, ExpGolombCodesReadAsTheirZerosThenTheirSuffix) {
  BitWriter w;
  for (uint32_t v : {0u, 1u, 2u, 6u, 7u, 14u, 30u, 62u, 126u, 254u, 255u, 510u, 1022u, 65534u, 3u, 0u, 100u, 0u, 9u})
    w.ue(v);
  const std::vector<uint8_t> bits = w.rbsp();
  const auto two_reads = [](NALUStream* s, int32_t* st) -> uint32_t {
    const int32_t z = BSMan_LeadingZeros(s);
    if (z >= 16) {
      *st = -1;
      return 0;
    }
    BSMan_flush(s, z, st);
    if (*st) return 0;
    return BSMan_GetBits(s, z + 1, st);
  };
  for (uint32_t length = 1; length <= bits.size(); ++length) {
    std::vector<uint8_t> payload(bits.begin(), bits.begin() + length);
    payload.resize(length + 8, 0xff);  // ones behind the payload: a read that strays shows
    for (const bool sev : {false, true}) {
      NALUStream got, want;
      NALUStream_Init(&got, payload.data(), length, 0, 1);
      NALUStream_Init(&want, payload.data(), length, 0, 1);
      for (int code = 0; code < 24; ++code) {
        int32_t gotSt = 0, wantSt = 0;
        const uint32_t wantSuffix = two_reads(&want, &wantSt);
        int64_t wantValue = wantSt ? 0 : int64_t(wantSuffix) - 1;
        if (sev && !wantSt) wantValue = (wantSuffix & 1) ? -int64_t(wantSuffix / 2) : int64_t(wantSuffix / 2);
        const int64_t gotValue = sev ? int64_t(NALUStream_GetSEV(&got, &gotSt)) : int64_t(NALUStream_GetUEV(&got, &gotSt));
        const std::string where = "length " + std::to_string(length) + " code " + std::to_string(code);
        ASSERT_EQ(gotSt, wantSt) << where;
        ASSERT_EQ(gotValue, wantValue) << where;
        ASSERT_EQ(got.current, want.current) << where;
        ASSERT_EQ(got.bitCount, want.bitCount) << where;
        ASSERT_EQ(got.cache, want.cache) << where;
        if (wantSt) break;
      }
    }
  }
}

// Residual blocks read from random bytes. The reader takes blocks far from the payload's end
// without its end checks and blocks without coefficients inline: neither may change a value, a
// status or the reader's state. Payloads of many lengths are read block by block to their end
// with zeros and with ones behind them (no read may depend on those), through the inline entry,
// and once more inside a much longer payload while the short one's refills stay inside it.
TEST(H264BaselineSyntax, ResidualBlocksReadAlikeFarFromAndNearThePayloadsEnd) {
  struct Case {
    int32_t nC, maxNumCoeff;
  };
  const Case cases[] = {{0, 16}, {1, 15}, {2, 16}, {3, 15}, {5, 16}, {7, 15}, {8, 16}, {12, 15}};
  constexpr uint32_t kBehind = 300;
  std::mt19937 rng(20261221);
  int32_t empty = 0, coded = 0, nearEnd = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    const uint32_t length = 20 + uint32_t(rng() % 180);
    // A third of the bytes zero, for runs of short codes.
    std::vector<uint8_t> zeros(length + kBehind, 0), ones(length + kBehind, 0xff), longer(length + kBehind);
    for (uint32_t i = 0; i < length + kBehind; ++i) longer[i] = uint8_t(rng() % 3 == 0 ? 0 : rng());
    std::copy(longer.begin(), longer.begin() + length, zeros.begin());
    std::copy(longer.begin(), longer.begin() + length, ones.begin());
    NALUStream a, b, inlined, inside;
    NALUStream_Init(&a, zeros.data(), length, 0, 1);
    NALUStream_Init(&b, ones.data(), length, 0, 1);
    NALUStream_Init(&inlined, zeros.data(), length, 0, 1);
    NALUStream_Init(&inside, longer.data(), length + kBehind, 0, 1);
    bool insideAgrees = true;
    for (int blk = 0; blk < 400; ++blk) {
      const Case c = cases[(trial + blk) % 8];
      // Within a block's reach of the end (88 bytes at most), the short payload's reads check it.
      const bool near = a.end - a.current < 88;
      int16_t ca[16], cb[16], ci[16], cl[16];
      int32_t ta = -1, tb = -1, ti = -1, tl = -1;
      const int32_t ra = Cavlc_GetMatrix4x4(&a, c.nC, ca, c.maxNumCoeff, &ta);
      const int32_t rb = Cavlc_GetMatrix4x4(&b, c.nC, cb, c.maxNumCoeff, &tb);
      const int32_t ri = Cavlc_GetCodedMatrix4x4(&inlined, c.nC, ci, c.maxNumCoeff, &ti);
      const int32_t rl = Cavlc_GetMatrix4x4(&inside, c.nC, cl, c.maxNumCoeff, &tl);
      // Until a refill of the short payload has met its end, the longer one reads alike.
      insideAgrees = insideAgrees && a.current - zeros.data() <= int64_t(length);
      const std::string where = "trial " + std::to_string(trial) + " block " + std::to_string(blk);
      const auto same = [&](const NALUStream& s, int32_t r, int32_t t, const int16_t* coeffs, const uint8_t* base) {
        ASSERT_EQ(r, ra) << where;
        ASSERT_EQ(t, ta) << where;
        ASSERT_EQ(s.current - base, a.current - zeros.data()) << where;
        ASSERT_EQ(s.bitCount, a.bitCount) << where;
        ASSERT_EQ(s.cache, a.cache) << where;
        if (!ra && ta) {
          ASSERT_EQ(memcmp(coeffs, ca, sizeof ca), 0) << where;
        }
      };
      same(b, rb, tb, cb, ones.data());
      same(inlined, ri, ti, ci, zeros.data());
      if (insideAgrees) same(inside, rl, tl, cl, longer.data());
      if (HasFatalFailure() || ra) break;
      ++(ta ? coded : empty);
      nearEnd += near && insideAgrees;
    }
  }
  // Every kind of block was met often enough to mean something.
  EXPECT_GT(coded, 1000);
  EXPECT_GT(empty, 300);
  EXPECT_GT(nearEnd, 1000);

  // The longest block there is: sixteen levels, each an escape of 28 bits, after a 6-bit
  // coeff_token (nC 8). Read from payloads ending at every byte after it, with zeros and with
  // ones behind them, it reads alike: the end checks are left out only where no read reaches it.
  BitWriter w;
  w.u(6, 60);  // TotalCoeff 16, no trailing ones
  for (uint32_t i = 0; i < 16; ++i) {
    w.u(15, 0);
    w.u(1, 1);
    w.u(12, i * 97 % 4096);
  }
  const std::vector<uint8_t> block = w.rbsp();
  for (uint32_t extra = 0; extra < 100; ++extra) {
    const uint32_t length = uint32_t(block.size()) + extra;
    std::vector<uint8_t> zeros(length + 8, 0x55), ones(length + 8, 0x55);
    std::copy(block.begin(), block.end(), zeros.begin());
    std::copy(block.begin(), block.end(), ones.begin());
    std::fill(zeros.begin() + length, zeros.end(), 0);
    std::fill(ones.begin() + length, ones.end(), 0xff);
    NALUStream a, b;
    NALUStream_Init(&a, zeros.data(), length, 0, 1);
    NALUStream_Init(&b, ones.data(), length, 0, 1);
    int16_t ca[16], cb[16];
    int32_t ta = -1, tb = -1;
    const int32_t ra = Cavlc_GetMatrix4x4(&a, 8, ca, 16, &ta);
    const int32_t rb = Cavlc_GetMatrix4x4(&b, 8, cb, 16, &tb);
    const std::string where = "extra " + std::to_string(extra);
    ASSERT_EQ(ra, 0) << where;
    ASSERT_EQ(ta, 16) << where;
    ASSERT_EQ(rb, 0) << where;
    ASSERT_EQ(tb, 16) << where;
    ASSERT_EQ(memcmp(ca, cb, sizeof ca), 0) << where;
    ASSERT_EQ(a.current - zeros.data(), b.current - ones.data()) << where;
    ASSERT_EQ(a.bitCount, b.bitCount) << where;
    ASSERT_EQ(a.cache, b.cache) << where;
  }
}

TEST(H264BaselineSyntax, ChromaPredictionModeAboveThreeIsAMacroblockError) {
  for (uint32_t mode : {0u, 3u, 4u, 200u}) {
    QvxH264BDecHandler* h = nullptr;
    ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
    const auto au = one_macroblock_picture(mode);
    QvH264BDecPictureInfo info{};
    EXPECT_EQ(QvH264BDec_Decode(h, au.data(), int32_t(au.size()), &info), mode <= 3 ? 1 : 2) << mode;
    EXPECT_EQ(info.width, 16);
    alignas(16) uint8_t out[384];
    int32_t number = -1;
    EXPECT_EQ(QvH264BDec_GetOutputBuffer(h, out, &number), 0);
    if (mode <= 3) {
      EXPECT_EQ(out[0], 128) << "DC prediction without neighbours";
    }
    QvH264BDec_DestroyHandle(h);
  }
}

TEST(H264BaselineSyntax, PictureTimingOfAFieldIsRefusedAndEarlierMessagesStay) {
  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  SpsFields f;
  f.vui = true;
  std::vector<uint8_t> au = sps_bits(f).nal(0x67);
  BitWriter sei;
  sei.u(8, 2);  // pan-scan rectangle, cancelled
  sei.u(8, 1);
  sei.ue(1);
  sei.u(1, 1);
  sei.u(4, 8);  // bit_equal_to_one and the zero bits to the byte boundary
  sei.u(8, 1);  // picture timing with pic_struct 3 (a field pair)
  sei.u(8, 1);
  sei.u(4, 3);
  sei.u(1, 0);
  sei.u(3, 4);
  sei.trailing();
  const auto seiNal = sei.nal(0x06);
  au.insert(au.end(), seiNal.begin(), seiNal.end());
  EXPECT_EQ(QvH264BDec_SetQvH264BDecPictureInfo(h, au.data(), int32_t(au.size())), 3);
  QvH264BDecPictureInfo info{};
  EXPECT_EQ(QvH264BDec_GetQvH264BDecPictureInfo(h, &info), 3);
  EXPECT_EQ(info.hasPanScan, 1);
  EXPECT_EQ(info.hasPictureTiming, 0);
  EXPECT_EQ(info.hasVUI, 1);
  EXPECT_EQ(info.sarWidth, 4);
  EXPECT_EQ(info.sarHeight, 3);
  EXPECT_EQ(info.numUnitsInTick, 1001);
  EXPECT_EQ(info.timeScale, 30000);
  EXPECT_EQ(info.fixedFrameRateFlag, 1);

  BitWriter frame;
  frame.u(8, 1);  // picture timing of a frame without clock timestamp
  frame.u(8, 1);
  frame.u(4, 0);
  frame.u(1, 0);
  frame.u(3, 4);
  frame.trailing();
  const auto frameNal = frame.nal(0x06);
  EXPECT_EQ(QvH264BDec_SetQvH264BDecPictureInfo(h, frameNal.data(), int32_t(frameNal.size())), 0);
  EXPECT_EQ(QvH264BDec_GetQvH264BDecPictureInfo(h, &info), 3);
  EXPECT_EQ(info.hasPictureTiming, 1);
  EXPECT_EQ(info.hasPanScan, 0) << "a new SEI NAL unit replaces the messages held";
  QvH264BDec_DestroyHandle(h);
}

TEST(H264BaselineSyntax, PcmMacroblockSamplesAreCopied) {
  std::vector<uint8_t> au = sps_bits({}).nal(0x67);
  const auto pps = pps_bits({}).nal(0x68);
  au.insert(au.end(), pps.begin(), pps.end());
  BitWriter w;
  w.ue(0);
  w.ue(7);
  w.ue(0);
  w.u(4, 0);
  w.ue(0);
  w.u(1, 0);
  w.u(1, 0);
  w.se(0);
  w.ue(0);  // deblocking on: an I_PCM macroblock alone in the picture has no edge to filter
  w.se(0);
  w.se(0);
  w.ue(25);  // I_PCM
  w.align_zero();
  std::vector<uint8_t> samples(384);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + (i >> 4));
  for (uint8_t b : samples) w.u(8, b);
  w.trailing();
  const auto slice = w.nal(0x65);
  au.insert(au.end(), slice.begin(), slice.end());
  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  QvH264BDecPictureInfo info{};
  ASSERT_EQ(QvH264BDec_Decode(h, au.data(), int32_t(au.size()), &info), 1);
  alignas(16) uint8_t out[384];
  int32_t number = -1;
  EXPECT_EQ(QvH264BDec_GetOutputBuffer(h, out, &number), 0);
  EXPECT_EQ(0, std::memcmp(out, samples.data(), 384));
  QvH264BDec_DestroyHandle(h);
}

// Two one-macroblock I slices side by side at QP 51: the left one flat at 128, the right one
// raised by a luma DC level of 2 (28 after scaling). The edge between them is filtered unless
// the slices say otherwise.
std::vector<uint8_t> two_slice_picture(uint32_t idc) {
  SpsFields f;
  f.widthMbs = 2;
  std::vector<uint8_t> au = sps_bits(f).nal(0x67);
  const auto pps = pps_bits({}).nal(0x68);
  au.insert(au.end(), pps.begin(), pps.end());
  for (uint32_t mb = 0; mb < 2; ++mb) {
    BitWriter w;
    w.ue(mb);  // first_mb_in_slice
    w.ue(7);
    w.ue(0);
    w.u(4, 0);
    w.ue(0);
    w.u(1, 0);
    w.u(1, 0);
    w.se(25);  // QP 51
    w.ue(idc);
    if (idc != 1) {
      w.se(0);
      w.se(0);
    }
    w.ue(3);  // I_16x16 with DC prediction, no AC or chroma blocks
    w.ue(0);
    w.se(0);
    if (mb == 0) {
      w.u(1, 1);  // no DC coefficients
    } else {
      w.u(6, 5);  // one coefficient, no trailing ones
      w.u(1, 1);  // level 2
      w.u(1, 1);  // total_zeros 0
    }
    w.trailing();
    const auto nal = w.nal(0x65);
    au.insert(au.end(), nal.begin(), nal.end());
  }
  return au;
}

TEST(H264BaselineSyntax, SliceEdgesFollowTheFilterIdcAsFfmpegDoes) {
  const std::string path = std::string(getenv("QUARN_HOME")) + "/two-slices.264";
  for (uint32_t idc : {0u, 1u, 2u}) {
    const auto au = two_slice_picture(idc);
    QvxH264BDecHandler* h = nullptr;
    ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
    QvH264BDecPictureInfo info{};
    ASSERT_EQ(QvH264BDec_Decode(h, au.data(), int32_t(au.size()), &info), 1) << idc;
    alignas(16) uint8_t out[32 * 16 * 3 / 2];
    int32_t number = -1;
    EXPECT_EQ(QvH264BDec_GetOutputBuffer(h, out, &number), 0);
    QvH264BDec_DestroyHandle(h);
    EXPECT_EQ(out[15] == 128 && out[16] == 156, idc != 0) << idc;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(au.data(), 1, au.size(), f);
    std::fclose(f);
    const std::string yuv = path + ".yuv";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i " + path + " -f rawvideo -pix_fmt yuv420p " + yuv;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> reference(sizeof out);
    f = std::fopen(yuv.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(reference.data(), 1, reference.size(), f), reference.size());
    std::fclose(f);
    EXPECT_EQ(0, std::memcmp(out, reference.data(), sizeof out)) << "disable_deblocking_filter_idc " << idc;
  }
}

TEST(H264BaselineSyntax, SkipRunPastTheLastMacroblockBreaksThePicture) {
  for (uint32_t run : {1u, 2u}) {
    QvxH264BDecHandler* h = nullptr;
    ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
    const auto idr = one_macroblock_picture(0);
    QvH264BDecPictureInfo info{};
    ASSERT_EQ(QvH264BDec_Decode(h, idr.data(), int32_t(idr.size()), &info), 1);
    alignas(16) uint8_t first[384], second[384];
    int32_t number = -1;
    QvH264BDec_GetOutputBuffer(h, first, &number);
    BitWriter w;
    w.ue(0);
    w.ue(5);  // P slice
    w.ue(0);
    w.u(4, 1);  // frame_num
    w.u(1, 0);  // num_ref_idx_active_override_flag
    w.u(1, 0);  // ref_pic_list_reordering_flag_l0
    w.u(1, 0);  // adaptive_ref_pic_marking_mode_flag
    w.se(0);
    w.ue(1);
    w.ue(run);
    w.trailing();
    const auto p = w.nal(0x41);
    EXPECT_EQ(QvH264BDec_Decode(h, p.data(), int32_t(p.size()), &info), run == 1 ? 1 : 2) << run;
    EXPECT_EQ(QvH264BDec_GetOutputBuffer(h, second, &number), 0);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(0, std::memcmp(first, second, sizeof first)) << "skipped or concealed from the IDR picture";
    QvH264BDec_DestroyHandle(h);
  }
}

TEST(H264BaselineSyntax, SeiPayloadsStopAtTheirEnd) {
  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  std::vector<uint8_t> au = sps_bits({}).nal(0x67);
  // A user-data payload that claims more bytes than the NAL unit holds.
  const uint8_t sei[] = {0, 0, 0, 1, 0x06, 0x05, 0xff, 0xff, 0x40, 0x11, 0x22, 0x80};
  au.insert(au.end(), sei, sei + sizeof sei);
  EXPECT_EQ(QvH264BDec_SetQvH264BDecPictureInfo(h, au.data(), int32_t(au.size())), 3);
  // A pan-scan rectangle that is cancelled holds its id and the flag only.
  BitWriter w;
  w.u(8, 2);
  w.u(8, 1);
  w.ue(5);
  w.u(1, 1);
  w.trailing();
  const auto pan = w.nal(0x06);
  EXPECT_EQ(QvH264BDec_SetQvH264BDecPictureInfo(h, pan.data(), int32_t(pan.size())), 0);
  QvH264BDecPictureInfo info{};
  EXPECT_EQ(QvH264BDec_GetQvH264BDecPictureInfo(h, &info), 3);
  EXPECT_EQ(info.hasPanScan, 1);
  EXPECT_EQ(info.panScanRectId, 5);
  EXPECT_EQ(info.panScanRectCancelFlag, 1);
  QvH264BDec_DestroyHandle(h);
}

}  // namespace
