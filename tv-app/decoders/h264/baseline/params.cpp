// Syntax layer: sequence and picture parameter sets with VUI and HRD, the SEI messages that
// reach the picture information, and slice headers. This is where the decoder decides what it
// accepts: Baseline (or declared Baseline conformance), levels up to 3.0, frames of at most
// 1620 macroblocks, CAVLC, no weighted prediction, P and I slices.
#include <string.h>

#include <initializer_list>

#include "tv-app/decoders/h264/baseline/h264b_internal.h"
#include "tv-app/decoders/h264/baseline/qvx_memcheck.h"

namespace {

// A 720x576 frame is 45 by 36 macroblocks, which is exactly 1620 and still accepted.
constexpr int32_t kMaxMacroblocks = 1620;
// The reference window holds num_ref_frames pictures; H.264 allows no more than 16.
constexpr uint32_t kMaxRefFrames = 16;

// Keeps -2, the end of the payload, apart from other read failures, which all become -1.
inline int32_t read_error(int32_t st) { return st == -2 ? -2 : -1; }

// The READ macros expect locals named s and st and return from the enclosing function on failure.
// Whatever a parser allocates therefore has to be attached to its owner before the next read, or
// it would leak.
#define READ_BITS(var, n)                         \
  do {                                            \
    var = BSMan_GetBits(s, (n), &st);             \
    if (st) return read_error(st);                \
  } while (0)
#define READ_LONG(var, n)                         \
  do {                                            \
    var = NALUStream_GetLongBits(s, (n), &st);    \
    if (st) return read_error(st);                \
  } while (0)
#define READ_UE(var)                              \
  do {                                            \
    var = NALUStream_GetUEV(s, &st);              \
    if (st) return read_error(st);                \
  } while (0)
#define READ_SE(var)                              \
  do {                                            \
    var = NALUStream_GetSEV(s, &st);              \
    if (st) return read_error(st);                \
  } while (0)

// Number of bits needed to tell v values apart: 1 gives 0, 5 gives 3, 8 gives 3.
int32_t ceil_log2(uint32_t v) {
  int32_t n = 0;
  while ((1u << n) < v) ++n;
  return n;
}

// Sample aspect ratios indexed by the VUI's aspect ratio code, 0 to 16. Entry 0 means unspecified.
const int32_t kSar[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33},
                             {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11},  {15, 11},
                             {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Accepts a partly parsed record: arrays that were not yet allocated are null from the zeroed
// allocation.
void HRD_Destroy(HRD* hrd) {
  if (!hrd) return;
  QVX_FREE(hrd->bitRateValueMinus1);
  QVX_FREE(hrd->cpbSizeValueMinus1);
  QVX_FREE(hrd->cbrFlag);
  QVX_FREE(hrd);
}

int32_t HRD_Parse(HRD* hrd, NALUStream* s) {
  int32_t st = 0;
  uint32_t v;
  READ_UE(v);
  hrd->cpbCnt = int32_t(v) + 1;
  READ_BITS(hrd->bitRateScale, 4);
  READ_BITS(hrd->cpbSizeScale, 4);
  // The count comes from the stream, but an Exp-Golomb value is at most 65534, so these arrays
  // have no more than 65535 entries.
  hrd->bitRateValueMinus1 = static_cast<uint32_t*>(QVX_CALLOC(size_t(hrd->cpbCnt), 4));
  hrd->cpbSizeValueMinus1 = static_cast<uint32_t*>(QVX_CALLOC(size_t(hrd->cpbCnt), 4));
  hrd->cbrFlag = static_cast<uint8_t*>(QVX_CALLOC(size_t(hrd->cpbCnt), 1));
  if (!hrd->bitRateValueMinus1 || !hrd->cpbSizeValueMinus1 || !hrd->cbrFlag) return -4;
  for (int32_t i = 0; i < hrd->cpbCnt; ++i) {
    READ_UE(hrd->bitRateValueMinus1[i]);
    READ_UE(hrd->cpbSizeValueMinus1[i]);
    READ_BITS(hrd->cbrFlag[i], 1);
  }
  READ_BITS(v, 5);
  // The three delay lengths are coded minus one, so they span 1 to 32 bits. The time offset length
  // is stored as read, and there 0 means that the field is absent.
  hrd->initialCpbRemovalDelayLength = uint8_t(v + 1);
  READ_BITS(v, 5);
  hrd->cpbRemovalDelayLength = uint8_t(v + 1);
  READ_BITS(v, 5);
  hrd->dpbOutputDelayLength = uint8_t(v + 1);
  READ_BITS(v, 5);
  hrd->timeOffsetLength = uint8_t(v);
  return 0;
}

int32_t parse_hrd_into(HRD** out, NALUStream* s) {
  // The record is attached to the VUI before it is parsed, so VUI_Destroy frees it even if parsing
  // stops halfway.
  HRD* hrd = static_cast<HRD*>(QVX_CALLOC(1, sizeof(HRD)));
  if (!hrd) return -4;
  *out = hrd;
  return HRD_Parse(hrd, s);
}

int32_t VUI_Parse(VUI* vui, NALUStream* s) {
  int32_t st = 0;
  uint32_t flag, v;
  READ_BITS(flag, 1);
  if (flag) {
    READ_BITS(v, 8);
    // Code 255 carries an explicit width and height, and 0 to 16 use the table. Other codes leave
    // both at the zeros of the fresh record.
    if (v == 255) {
      READ_BITS(vui->sarWidth, 16);
      READ_BITS(vui->sarHeight, 16);
    } else if (v <= 16) {
      vui->sarWidth = kSar[v][0];
      vui->sarHeight = kSar[v][1];
    }
  }
  READ_BITS(flag, 1);
  if (flag) READ_BITS(vui->overscanAppropriateFlag, 1);
  READ_BITS(flag, 1);  // video signal type
  if (flag) {
    READ_BITS(v, 5);
    READ_BITS(flag, 1);
    // Three one-byte colour fields, read in one go and dropped. The discarded reads in this
    // function matter because the following fields can only be found from the right bit position.
    if (flag) READ_LONG(v, 24);
  }
  READ_BITS(flag, 1);  // chroma location
  if (flag) {
    READ_UE(v);
    READ_UE(v);
  }
  READ_BITS(flag, 1);
  if (flag) {
    vui->timingInfo = static_cast<TimingInfo*>(QVX_CALLOC(1, sizeof(TimingInfo)));
    if (!vui->timingInfo) return -4;
    READ_LONG(vui->timingInfo->numUnitsInTick, 32);
    READ_LONG(vui->timingInfo->timeScale, 32);
    READ_BITS(vui->timingInfo->fixedFrameRateFlag, 1);
  }
  uint32_t nal, vcl;
  READ_BITS(nal, 1);
  if (nal) {
    int32_t r = parse_hrd_into(&vui->nalHrd, s);
    if (r) return r;
  }
  READ_BITS(vcl, 1);
  if (vcl) {
    int32_t r = parse_hrd_into(&vui->vclHrd, s);
    if (r) return r;
  }
  // The delay fields of the picture timing message exist if either HRD is present, and so does the
  // low-delay flag read next.
  vui->cpbDpbDelaysPresentFlag = (nal || vcl) ? 1 : 0;
  if (nal || vcl) READ_BITS(vui->lowDelayHrdFlag, 1);
  READ_BITS(vui->picStructPresentFlag, 1);
  READ_BITS(flag, 1);  // bitstream restriction
  if (flag) {
    READ_BITS(v, 1);
    // One flag and six Exp-Golomb values are skipped, so that SPS_Parse finds the trailing bits
    // behind the VUI.
    for (int i = 0; i < 6; ++i) READ_UE(v);
  }
  return 0;
}

}  // namespace

void VUI_Destroy(VUI* vui) {
  if (!vui) return;
  QVX_FREE(vui->timingInfo);
  HRD_Destroy(vui->nalHrd);
  HRD_Destroy(vui->vclHrd);
  QVX_FREE(vui);
}

// ---------------------------------------------------------------------------------------------
// SPS

SPS* SPS_Create(void) { return static_cast<SPS*>(QVX_CALLOC(1, sizeof(SPS))); }

// Also frees a set whose parse failed partway, as the members not reached are still null.
void SPS_Destroy(SPS* sps) {
  if (!sps) return;
  VUI_Destroy(sps->vui);
  QVX_FREE(sps->offsetForRefFrame);
  QVX_FREE(sps->raw);
  QVX_FREE(sps);
}

// Fills a zeroed SPS in bitstream order. Returns 0, -2 when the payload ends early, -3 for a level
// or frame size beyond the decoder's limits, -4 when memory runs out and -1 for other refusals.
// After a failure the structure is partly filled and only fit for SPS_Destroy.
int32_t SPS_Parse(SPS* sps, NALUStream* s) {
  int32_t st = 0;
  uint32_t v, profile, cs0;
  READ_BITS(profile, 8);
  READ_BITS(cs0, 1);
  // A profile other than 66 passes only if constraint flag 0 declares that the stream also
  // conforms to Baseline.
  if (profile != 66 && !cs0) return -1;
  READ_BITS(v, 3);
  READ_BITS(v, 4);
  if (v) return -1;
  READ_BITS(v, 8);
  if (v > 30) return -3;
  READ_UE(sps->seqParameterSetId);
  READ_UE(v);
  if (v > 12) return -1;
  // The range 4 to 16 keeps frame_num within the 16 bits that SliceHeader_Parse takes in one read;
  // the picture order count LSBs below have the same limit.
  sps->log2MaxFrameNum = int32_t(v) + 4;
  sps->maxFrameNum = 1 << sps->log2MaxFrameNum;
  READ_UE(sps->picOrderCntType);
  if (sps->picOrderCntType == 0) {
    READ_UE(v);
    if (v > 12) return -1;
    sps->log2MaxPicOrderCntLsb = int32_t(v) + 4;
    sps->maxPicOrderCntLsb = 1 << sps->log2MaxPicOrderCntLsb;
  } else if (sps->picOrderCntType == 1) {
    READ_BITS(sps->deltaPicOrderAlwaysZeroFlag, 1);
    READ_SE(sps->offsetForNonRefPic);
    READ_SE(sps->offsetForTopToBottomField);
    READ_UE(sps->numRefFramesInPicOrderCntCycle);
    if (sps->numRefFramesInPicOrderCntCycle) {
      // The allocation is bounded, since the count cannot exceed 65534. The array hangs on the SPS
      // at once, so an error in the loop does not lose it.
      sps->offsetForRefFrame =
          static_cast<int32_t*>(QVX_CALLOC(size_t(sps->numRefFramesInPicOrderCntCycle), 4));
      if (!sps->offsetForRefFrame) return -4;
      for (int32_t i = 0; i < sps->numRefFramesInPicOrderCntCycle; ++i)
        READ_SE(sps->offsetForRefFrame[i]);
    }
  }
  READ_UE(v);
  if (v > kMaxRefFrames) return -1;
  sps->numRefFrames = int32_t(v);
  READ_BITS(sps->gapsInFrameNumValueAllowedFlag, 1);
  READ_UE(v);
  sps->picWidthInMbs = int32_t(v) + 1;
  READ_UE(v);
  sps->picHeightInMapUnits = int32_t(v) + 1;
  // Map units equal macroblock rows only for frame-only streams, which the next flag has to
  // confirm.
  sps->frameHeightInMbs = sps->picHeightInMapUnits;
  READ_BITS(v, 1);
  if (!v) return -1;
  // Both factors can reach 65535, so the product is formed in 64 bits before it is compared.
  if (int64_t(sps->picWidthInMbs) * sps->frameHeightInMbs > kMaxMacroblocks) return -3;
  READ_BITS(v, 1);  // direct_8x8_inference_flag
  READ_BITS(v, 1);
  if (v) {
    READ_UE(sps->frameCropLeftOffset);
    READ_UE(sps->frameCropRightOffset);
    READ_UE(sps->frameCropTopOffset);
    READ_UE(sps->frameCropBottomOffset);
  }
  // Crop offsets count in units of two luma samples. A height of 17 macroblocks is 272 lines, and
  // a bottom offset of 1 leaves 270. Cropping that leaves no width or no height is refused.
  if (16 * sps->picWidthInMbs - 2 * (sps->frameCropLeftOffset + sps->frameCropRightOffset) <= 0 ||
      16 * sps->frameHeightInMbs - 2 * (sps->frameCropTopOffset + sps->frameCropBottomOffset) <= 0)
    return -1;
  READ_BITS(v, 1);
  if (v) {
    sps->vui = static_cast<VUI*>(QVX_CALLOC(1, sizeof(VUI)));
    if (!sps->vui) return -4;
    int32_t r = VUI_Parse(sps->vui, s);
    if (r) return r;
  }
  // The trailing-bits status is the result, so a set without a proper stop bit fails even though
  // its fields were read.
  NALUStream_TrailingBits(s, &st);
  return st;
}

// ---------------------------------------------------------------------------------------------
// PPS

PPS* PPS_Create(void) { return static_cast<PPS*>(QVX_CALLOC(1, sizeof(PPS))); }

void PPS_Destroy(PPS* pps) {
  if (!pps) return;
  QVX_FREE(pps->sliceGroupParams);
  QVX_FREE(pps->raw);
  QVX_FREE(pps);
}

namespace {

// Keeps the map type and the change rate, which slice header parsing needs. The rest of the slice
// group layout is read past to reach the PPS fields that follow.
int32_t PPS_ParseSliceGroup(PPS* pps, NALUStream* s) {
  int32_t st = 0;
  uint32_t v = 0;
  (void)v;
  READ_UE(pps->sliceGroupMapType);
  const int32_t groups = pps->numSliceGroupsMinus1 + 1;
  switch (pps->sliceGroupMapType) {
    case 0:
      for (int32_t i = 0; i < groups; ++i) READ_UE(v);
      return 0;
    case 1:
      return 0;
    case 2:
      // Two corner addresses per group, except for the last group, which takes whatever remains
      // and sends none.
      for (int32_t i = 0; i < pps->numSliceGroupsMinus1; ++i) {
        READ_UE(v);
        READ_UE(v);
      }
      return 0;
    case 3:
    case 4:
    case 5:
      READ_BITS(v, 1);
      READ_UE(pps->sliceGroupChangeRateMinus1);
      return 0;
    case 6: {
      uint32_t count;
      READ_UE(count);
      // Group ids take just enough bits for the number of groups: 1 bit for two groups, 3 bits for
      // five to eight. The count is coded minus one, hence the inclusive loop.
      const int32_t bits = ceil_log2(uint32_t(groups));
      for (uint32_t i = 0; i <= count; ++i) READ_BITS(v, bits);
      return 0;
    }
    default:
      return -1;
  }
}

}  // namespace

// Parses without looking up the SPS it names, so that set may arrive later; SliceHeader_Parse
// resolves the link when a slice uses it. Return codes are those of SPS_Parse, with -3 here for a
// null argument.
int32_t PPS_Parse(PPS* pps, NALUStream* s) {
  if (!pps || !s) return -3;
  int32_t st = 0;
  uint32_t v;
  int32_t sv;
  READ_UE(v);
  if (v > 255) return -1;
  pps->picParameterSetId = int32_t(v);
  READ_UE(v);
  if (v > 31) return -1;
  pps->seqParameterSetId = int32_t(v);
  READ_BITS(v, 1);
  if (v) return -1;  // CABAC
  READ_BITS(pps->picOrderPresentFlag, 1);
  READ_UE(v);
  if (v > 7) return -1;
  pps->numSliceGroupsMinus1 = int32_t(v);
  if (pps->numSliceGroupsMinus1 > 0) {
    int32_t r = PPS_ParseSliceGroup(pps, s);
    if (r) return r;
  }
  READ_UE(v);
  if (v + 1 > 32) return -1;
  pps->numRefIdxL0DefaultActive = int32_t(v) + 1;
  READ_UE(v);
  if (v + 1 > 32) return -1;
  READ_BITS(v, 1);
  if (v) return -1;  // weighted prediction
  READ_BITS(v, 2);
  if (v == 3) return -1;
  READ_SE(sv);
  // The QP is coded relative to 26, so a delta of -26 gives 0 and 25 gives 51, the two ends of the
  // range.
  if (26 + sv < 0 || 26 + sv > 51) return -1;
  pps->picInitQp = 26 + sv;
  READ_SE(sv);
  // This second QP is only used by switching slices, which are not decoded, so it is checked and
  // not stored.
  if (sv < -26 || sv > 25) return -1;
  READ_SE(sv);
  if (sv < -12 || sv > 12) return -1;
  pps->chromaQpIndexOffset = sv;
  READ_BITS(pps->deblockingFilterControlPresentFlag, 1);
  READ_BITS(pps->constrainedIntraPredFlag, 1);
  READ_BITS(pps->redundantPicCntPresentFlag, 1);
  NALUStream_TrailingBits(s, &st);
  return st;
}

// ---------------------------------------------------------------------------------------------
// SEI

SEIManager* SEIManager_Create(PicMan* picMan) {
  SEIManager* m = static_cast<SEIManager*>(QVX_CALLOC(1, sizeof(SEIManager)));
  if (m) m->picMan = picMan;
  return m;
}

// Frees the records but not the struct, then zeroes it, so calling it twice or on an empty set
// does no harm.
void SEIMessages_Destroy(SEIMessages* messages) {
  QVX_FREE(messages->bufferingPeriod);
  QVX_FREE(messages->pictureTiming);
  QVX_FREE(messages->panScan);
  memset(messages, 0, sizeof *messages);
}

void SEIManager_Destroy(SEIManager* m) {
  if (!m) return;
  SEIMessages_Destroy(&m->held);
  QVX_FREE(m);
}

// Moves the held messages out: the pointers now belong to the caller, who frees them with
// SEIMessages_Destroy. The held set is emptied so that the two never share a record. What out
// contained before is overwritten, not freed.
int32_t SEIManager_GetSEIMessages(SEIManager* m, SEIMessages* out) {
  if (!out) return -3;
  *out = m->held;
  memset(&m->held, 0, sizeof m->held);
  return 0;
}

namespace {

int32_t BufferingPeriod_Parse(BufferingPeriod* bp, NALUStream* s, PicMan* picMan) {
  int32_t st = 0;
  uint32_t v = 0;
  (void)v;
  READ_UE(bp->seqParameterSetId);
  // The message cannot be read without its SPS, since the number and width of its fields come from
  // the HRD parameters there.
  SPS* sps = PicMan_GetSPS(picMan, bp->seqParameterSetId);
  if (!sps) return -1;
  if (!sps->vui) return 0;
  // One pair of delays per buffer entry, first for the NAL HRD and then for the VCL HRD. The
  // values are dropped and only the SPS id is kept.
  for (HRD* hrd : {sps->vui->nalHrd, sps->vui->vclHrd}) {
    if (!hrd) continue;
    for (int32_t i = 0; i < hrd->cpbCnt; ++i) {
      READ_LONG(v, hrd->initialCpbRemovalDelayLength);
      READ_LONG(v, hrd->initialCpbRemovalDelayLength);
    }
  }
  return 0;
}

int32_t PictureTiming_Parse(PictureTiming* pt, NALUStream* s, const VUI* vui) {
  int32_t st = 0;
  uint32_t v;
  if (!vui) return 0;
  // Where both HRDs exist the lengths are taken from the NAL one.
  const HRD* hrd = vui->nalHrd ? vui->nalHrd : vui->vclHrd;
  if (vui->cpbDpbDelaysPresentFlag && hrd) {
    READ_LONG(pt->cpbRemovalDelay, hrd->cpbRemovalDelayLength);
    READ_LONG(pt->dpbOutputDelay, hrd->dpbOutputDelayLength);
  }
  if (vui->picStructPresentFlag) {
    READ_BITS(v, 4);
    if (v != 0) return -1;  // frames only: one clock timestamp
    uint32_t clock;
    READ_BITS(clock, 1);
    if (clock) {
      uint32_t full;
      READ_BITS(v, 2);  // ct_type
      READ_BITS(v, 1);  // nuit_field_based_flag
      READ_BITS(v, 5);  // counting_type
      READ_BITS(full, 1);
      READ_BITS(v, 1);  // discontinuity_flag
      READ_BITS(v, 1);  // cnt_dropped_flag
      READ_BITS(v, 8);  // n_frames
      if (full) {
        READ_BITS(v, 6);
        READ_BITS(v, 6);
        READ_BITS(v, 5);
      } else {
        // Short form of the clock: minutes are present only after seconds, and hours only after
        // minutes. None of the time is stored; it is read to reach the time offset and checked on
        // the way.
        uint32_t flag;
        READ_BITS(flag, 1);
        if (flag) {
          READ_BITS(v, 6);
          if (v > 59) return -1;
          READ_BITS(flag, 1);
          if (flag) {
            READ_BITS(v, 6);
            if (v > 59) return -1;
            READ_BITS(flag, 1);
            if (flag) {
              READ_BITS(v, 5);
              if (v > 23) return -1;
            }
          }
        }
      }
      // The offset is read as raw bits, its sign not interpreted, because the value is dropped.
      if (hrd && hrd->timeOffsetLength > 0) READ_LONG(v, hrd->timeOffsetLength);
    }
  }
  return 0;
}

int32_t PanScanRectangle_Parse(PanScanRectangle* ps, NALUStream* s) {
  int32_t st = 0;
  uint32_t v;
  READ_UE(ps->panScanRectId);
  READ_BITS(ps->panScanRectCancelFlag, 1);
  if (!ps->panScanRectCancelFlag) {
    // The rectangle count is coded minus one, so only messages with a single rectangle are
    // accepted.
    READ_UE(v);
    if (v != 0) return -1;
    READ_SE(ps->panScanLeftOffset);
    READ_SE(ps->panScanRightOffset);
    READ_SE(ps->panScanTopOffset);
    READ_SE(ps->panScanBottomOffset);
    READ_UE(ps->panScanRectRepetitionPeriod);
  }
  return 0;
}

// Parses into a fresh record and swaps it in only on success. A second message of the same type
// replaces the first, while a broken one is freed and leaves the earlier record in place. The ctx
// pointer hands the parser what it needs, as lambdas without captures become plain function
// pointers.
template <typename T>
int32_t parse_into(T*& held, NALUStream* s, int32_t (*parse)(T*, NALUStream*, void*), void* ctx) {
  T* record = static_cast<T*>(QVX_CALLOC(1, sizeof(T)));
  if (!record) return -4;
  int32_t r = parse(record, s, ctx);
  if (r) {
    QVX_FREE(record);
    return r;
  }
  QVX_FREE(held);
  held = record;
  return 0;
}

int32_t ParseSEIPayload(SEIManager* m, NALUStream* s, uint32_t payloadType, uint32_t payloadSize) {
  int32_t st = 0;
  const int32_t before = BSMan_GetNumOfRemain(s);
  int32_t r = 0;
  switch (payloadType) {
    case 0:
      r = parse_into<BufferingPeriod>(
          m->held.bufferingPeriod, s,
          [](BufferingPeriod* bp, NALUStream* st2, void* c) {
            return BufferingPeriod_Parse(bp, st2, static_cast<PicMan*>(c));
          },
          m->picMan);
      break;
    case 1: {
      // The picture timing message names no SPS, so the most recent one is assumed; without any,
      // the message cannot be parsed.
      SPS* sps = PicMan_GetLatestSPS(m->picMan);
      if (!sps) return -1;
      r = parse_into<PictureTiming>(
          m->held.pictureTiming, s,
          [](PictureTiming* pt, NALUStream* st2, void* c) {
            return PictureTiming_Parse(pt, st2, static_cast<const VUI*>(c));
          },
          sps->vui);
      break;
    }
    case 2:
      r = parse_into<PanScanRectangle>(
          m->held.panScan, s,
          [](PanScanRectangle* ps, NALUStream* st2, void*) { return PanScanRectangle_Parse(ps, st2); },
          nullptr);
      break;
    default:
      // Skipped by its declared size; a size past the payload's end stops the parse.
      BSMan_Seek(s, payloadSize * 8u, &st);
      return st ? -2 : 0;
  }
  if (r) return r;
  // A payload that ends inside a byte is filled up with a 1 and then zeros; other bits there are
  // an error.
  if (!BSMan_IsByteAligned(s)) {
    uint32_t bit = BSMan_Get1Bit(s, &st);
    if (st || bit != 1) return -1;
    while (!BSMan_IsByteAligned(s)) {
      bit = BSMan_Get1Bit(s, &st);
      if (st || bit != 0) return -1;
    }
  }
  // Skips what the parser left unread, so that the next message starts in the right place. With a
  // size of 10 bytes and 24 bits used, 56 bits are skipped.
  const int64_t used = int64_t(before) - BSMan_GetNumOfRemain(s);
  const int64_t rest = int64_t(payloadSize) * 8 - used;
  if (rest > 0) {
    BSMan_Seek(s, uint32_t(rest), &st);
    if (st) return -2;
  }
  return 0;
}

}  // namespace

// Reads messages until only trailing bits remain. Records held from an earlier SEI unit and not
// collected are freed first, so SEIManager_GetSEIMessages has to be called before the next parse.
int32_t SEIManager_Parse(SEIManager* m, NALUStream* s) {
  SEIMessages_Destroy(&m->held);
  int32_t st = 0;
  do {
    uint32_t type = 0, size = 0, byte;
    // Type and size are sums of bytes that continue while a byte is 255: FF 05 stands for 260.
    do {
      byte = BSMan_GetBits(s, 8, &st);
      // Running out of data inside a message header ends the parse without an error, and the
      // messages read so far stay held.
      if (st) return 0;
      type += byte;
    } while (byte == 255);
    do {
      byte = BSMan_GetBits(s, 8, &st);
      if (st) return 0;
      size += byte;
    } while (byte == 255);
    int32_t r = ParseSEIPayload(m, s, type, size);
    if (r) return r;
  } while (NALUStream_HaveMoreRbspData(s));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Slice header

SliceHeader* SliceHeader_Create(PicMan* picMan, int32_t sliceIndex) {
  SliceHeader* h = static_cast<SliceHeader*>(QVX_CALLOC(1, sizeof(SliceHeader)));
  if (!h) return nullptr;
  h->picMan = picMan;
  h->sliceIndex = sliceIndex;
  // Zero is a real value for both fields, so -1 marks them as not read; idrPicId stays -1 for
  // slices outside an IDR picture.
  h->sliceType = -1;
  h->idrPicId = -1;
  return h;
}

void SliceHeader_ReleaseL0List(SliceHeader* h) {
  QVX_FREE(h->l0List);
  h->l0List = nullptr;
  h->l0Count = 0;
}

void SliceHeader_Destroy(SliceHeader* h) {
  if (!h) return;
  SliceHeader_ReleaseL0List(h);
  QVX_FREE(h);
}

// Replaces the reference list with a newly fetched one. The header owns that array and frees it in
// SliceHeader_ReleaseL0List, so pointers to the old list are dead after this call.
int32_t SliceHeader_SetL0List(SliceHeader* h, PicMan* picMan) {
  SliceHeader_ReleaseL0List(h);
  h->l0List = PicMan_GetRefL0(picMan, &h->l0Count);
  return 1;
}

// Expects a fresh header from SliceHeader_Create, because optional fields that are absent keep
// their initial values. The PPS and SPS must already be known to the PicMan.
int32_t SliceHeader_Parse(SliceHeader* h, NALUStream* s) {
  int32_t st = 0;
  uint32_t v;
  h->nalUnitType = s->nalUnitType;
  h->nalRefIdc = s->nalRefIdc;
  READ_UE(h->firstMbInSlice);
  READ_UE(v);
  // Types 5 to 9 repeat 0 to 4 with the promise that the whole picture uses one type. So 5 becomes
  // 0 (P) and 7 becomes 2 (I); other results are refused with -3.
  if (v >= 5) v -= 5;
  if (v != 0 && v != 2) return -3;
  h->sliceType = int32_t(v);
  READ_UE(h->picParameterSetId);
  // The lookup has to come before frame_num, whose width is set in the SPS. A missing PPS or SPS
  // gives -1.
  PPS* pps = PicMan_GetPPS(h->picMan, h->picParameterSetId);
  SPS* sps = pps ? PicMan_GetSPS(h->picMan, pps->seqParameterSetId) : nullptr;
  if (!sps) return -1;
  h->picHeightInMbs = sps->frameHeightInMbs;
  h->picSizeInMbs = sps->picWidthInMbs * sps->frameHeightInMbs;
  READ_BITS(h->frameNum, sps->log2MaxFrameNum);
  if (h->nalUnitType == 5) READ_UE(h->idrPicId);
  if (sps->picOrderCntType == 0) {
    READ_BITS(h->picOrderCntLsb, sps->log2MaxPicOrderCntLsb);
    if (pps->picOrderPresentFlag) READ_SE(h->deltaPicOrderCntBottom);
  } else if (sps->picOrderCntType == 1 && !sps->deltaPicOrderAlwaysZeroFlag) {
    READ_SE(h->deltaPicOrderCnt0);
    if (pps->picOrderPresentFlag) READ_SE(h->deltaPicOrderCnt1);
  }
  if (pps->redundantPicCntPresentFlag) READ_UE(h->redundantPicCnt);
  // The PPS default applies unless the P slice carries its own count, coded minus one.
  h->numRefIdxL0Active = pps->numRefIdxL0DefaultActive;
  if (h->sliceType == 0) {
    READ_BITS(v, 1);
    if (v) {
      READ_UE(v);
      h->numRefIdxL0Active = int32_t(v) + 1;
    }
    // Reordering commands are read and not applied: list 0 is always the initial list.
    READ_BITS(v, 1);
    if (v) {
      for (;;) {
        uint32_t idc;
        READ_UE(idc);
        if (idc == 3) break;
        // Commands 0 to 2 carry one operand and 3 ends the list. A list without an end stops
        // through the read error at the end of the payload.
        if (idc <= 2) READ_UE(v);
      }
    }
  }
  if (h->nalRefIdc != 0) {
    if (h->nalUnitType == 5) {
      // An IDR picture has two plain flags here in place of the command list; both are dropped.
      READ_BITS(v, 2);
    } else {
      READ_BITS(v, 1);
      if (v) {
        for (;;) {
          uint32_t op;
          READ_UE(op);
          if (op == 0) break;
          // This check also protects mmcoSeen, which is indexed by the operation right after it.
          if (op > 6) return -1;
          h->mmcoSeen[op] = 1;
          // Only the fact that an operation occurred is recorded. Its operands are read past: one
          // for 1, 2, 4 and 6, two for 3 and none for 5.
          if (op == 1 || op == 3) READ_UE(v);
          if (op == 2) READ_UE(v);
          if (op == 3 || op == 6) READ_UE(v);
          if (op == 4) READ_UE(v);
        }
      }
    }
  }
  READ_SE(h->sliceQpDelta);
  // A slice QP outside 0..51 would index the scaling tables out of range.
  if (pps->picInitQp + h->sliceQpDelta < 0 || pps->picInitQp + h->sliceQpDelta > 51) return -1;
  if (pps->deblockingFilterControlPresentFlag) {
    READ_UE(v);
    h->disableDeblockingFilterIdc = uint8_t(v);
    if (v != 1) {
      int32_t a, b;
      READ_SE(a);
      READ_SE(b);
      if (a < -6 || a > 6 || b < -6 || b > 6) return -1;
      // The stream sends the offsets halved, so -6 to 6 becomes -12 to 12.
      h->filterOffsetA = a * 2;
      h->filterOffsetB = b * 2;
    }
  }
  if (pps->numSliceGroupsMinus1 > 0 && pps->sliceGroupMapType >= 3 && pps->sliceGroupMapType <= 5) {
    const uint32_t units = uint32_t(sps->picWidthInMbs * sps->picHeightInMapUnits);
    const uint32_t rate = uint32_t(pps->sliceGroupChangeRateMinus1) + 1;
    READ_LONG(v, ceil_log2(units / rate + 1));
  }
  // The pointers are set only after a complete parse, so they stay null if an earlier step failed.
  // They are borrowed: SliceHeader_Destroy does not free the parameter sets.
  h->sps = sps;
  h->pps = pps;
  return 0;
}
