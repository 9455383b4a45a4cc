#include "disc-writer/video-transcoder/decoder/slice_decoder.h"

#include <string.h>

#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"
#include "tv-app/decoders/mpeg2/mpv_vlc.h"

namespace Pelkin {
namespace {

// The standard's code tables (13818-2 Annex B) as lookups of the next bits.
constexpr auto kIncrementTable = mpv_vlc::build<11>(mpv_vlc::kMba);
constexpr auto kPTypeTable = mpv_vlc::build<6>(mpv_vlc::kPMbType);
constexpr auto kBTypeTable = mpv_vlc::build<6>(mpv_vlc::kBMbType);
constexpr auto kCbpTable = mpv_vlc::build<9>(mpv_vlc::kCbp);
constexpr auto kMotionTable = mpv_vlc::build<10>(mpv_vlc::kMotion);

}  // namespace

SliceDecoder::SliceDecoder(const BlockDecoder& blockDecoder, uint32_t instructionSet, bool* ok)
    : k_(SelectBlockKernels(instructionSet)) {
  block_ = blockDecoder.Clone();
  if (block_) block_->UseSse2((instructionSet & QVX_PI_SSE2) != 0);
  coef_ = static_cast<int16_t*>(AlignedMalloc(12 * 64 * sizeof(int16_t), 16));
  if (ok) *ok = block_ && coef_;
}

SliceDecoder::~SliceDecoder() {
  delete block_;
  if (coef_) AlignedFree(coef_);
}

void SliceDecoder::SetPictureInfo(const HeaderData& header) {
  if (block_) block_->ChangePicture(header);
  mpeg1_ = !header.sequence_extension.present;
}

bool SliceDecoder::readIncrement(BitstreamManager& bits, uint32_t* increment) {
  uint32_t sum = 0;
  // Escapes add 33 each; stuffing (MPEG-1) is skipped. The filler past the element (zeros)
  // is not a code, so the loop ends there at the latest.
  for (int guard = 0; guard < (1 << 16); ++guard) {
    const uint32_t v = bits.ShowBits(11);
    if (v >= 24) {
      const auto& e = kIncrementTable[v];
      bits.Flush(e.len);
      *increment = sum + uint32_t(e.value);
      return true;
    }
    if (v == 15) {
      bits.Flush(11);
    } else if (v == 8) {
      bits.Flush(11);
      sum += 33;
    } else {
      return false;
    }
  }
  return false;
}

bool SliceDecoder::readSliceHeader(BitstreamManager& bits, const HeaderData& header, uint32_t* quantiserScaleCode,
                                   uint32_t* address, uint64_t* incrementStart) {
  const uint32_t code = bits.GetBits(32);
  if (!IsSliceStartCode(code)) return false;
  const bool mpeg1 = !header.sequence_extension.present;
  const uint32_t extension = !mpeg1 && header.sequence_header.vertical_size > 2800 ? bits.GetBits(3) : 0;
  *quantiserScaleCode = bits.GetBits(5);
  if (!mpeg1 && bits.ShowBits(1)) {
    bits.Flush(1);     // intra_slice_flag
    bits.GetBits(8);  // intra_slice, reserved_bits
  }
  for (int guard = 0; bits.GetBit1() && guard < (1 << 20); ++guard) bits.GetBits(8);  // extra_information_slice
  if (incrementStart) *incrementStart = bits.BitPosition();
  uint32_t increment = 0;
  if (!readIncrement(bits, &increment) || header.mb_width == 0) return false;
  const uint64_t row = uint64_t(extension) * 128 + (code & 0xFF) - 1;
  const uint64_t a = row * header.mb_width + increment - 1;
  *address = a > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(a);
  return true;
}

bool SliceDecoder::FirstMacroblockAddress(const uint8_t* element, uint32_t length, const HeaderData& header,
                                          uint32_t* address) {
  if (!element || length < 4 || !address) return false;
  BitstreamManager bits;
  bits.Initialize(element, length);
  uint32_t q = 0;
  return readSliceHeader(bits, header, &q, address, nullptr);
}

void SliceDecoder::setQuantiser(uint32_t code) {
  const auto& s = h_->quant_matrix_extension.scaled;
  const uint32_t t = qScaleType_;
  block_->SetScaledQuantMatrices(s[kIntraLuma][t][code], s[kNonIntraLuma][t][code], s[kIntraChroma][t][code],
                                 s[kNonIntraChroma][t][code]);
}

void SliceDecoder::resetVectors() { memset(pmv_, 0, sizeof pmv_); }

int SliceDecoder::DecodeSlice(const uint8_t* element, uint32_t length, const HeaderData& header,
                              PictureManager& pictures, stMBInfo* mbInfo, uint32_t endAddress) {
  if (!block_ || !coef_ || !element || length < 4) return -1;
  h_ = &header;
  bits_.Initialize(element, length);
  uint32_t q = 0, address = 0;
  uint64_t start = 0;  // where the macroblock's bits begin: its address increment included
  if (!readSliceHeader(bits_, header, &q, &address, &start)) return -1;
  const uint32_t count = header.mb_per_picture;
  if (address >= count) return 1;
  if (address >= endAddress) return 0;

  // The picture's settings.
  const auto& pc = header.picture_coding_extension;
  const auto& ph = header.picture_header;
  mpeg1_ = !header.sequence_extension.present;
  if (header.sequence_extension.chroma_format != 1) return -1;  // the buffers are 4:2:0
  pictureType_ = ph.picture_coding_type;
  structure_ = mpeg1_ ? kFramePicture : pc.picture_structure;
  frame_ = structure_ == kFramePicture;
  secondField_ = !frame_ && header.second_field;
  framePredFrameDct_ = mpeg1_ || pc.frame_pred_frame_dct;
  concealment_ = !mpeg1_ && pc.concealment_motion_vectors;
  qScaleType_ = mpeg1_ ? 0 : pc.q_scale_type;
  if (mpeg1_) {
    fCode_[0][0] = fCode_[0][1] = ph.forward_f_code;
    fCode_[1][0] = fCode_[1][1] = ph.backward_f_code;
    fullPel_[0] = ph.full_pel_forward_vector != 0;
    fullPel_[1] = ph.full_pel_backward_vector != 0;
  } else {
    memcpy(fCode_, pc.f_code, sizeof fCode_);
    fullPel_[0] = fullPel_[1] = false;
  }
  width_ = pictures.Width();
  height_ = int(pictures.Height());
  mbWidth_ = header.mb_width;
  // The macroblock grid must lie inside the buffers.
  if (uint64_t(mbWidth_) * 16 > uint64_t(width_) || uint64_t(header.mb_height) * 16 > uint64_t(height_)) return -1;
  dst_ = pictures.GetDecodeBuffer();
  if (!dst_.y) return -1;
  current_ = pictures.GetCurrentBuffer();
  forward_ = pictures.GetForwardPredictionBuffer();
  backward_ = pictures.GetBackwardPredictionBuffer();
  mbInfo_ = mbInfo;
  mbInfoOffset_ = secondField_ ? header.mb_width * header.mb_height / 2 : 0;

  setQuantiser(q);
  block_->ResetDcDctPred();
  resetVectors();
  previousType_ = 0;
  address_ = address;
  uint32_t skipRun = 0;
  for (;;) {
    x_ = int(address_ % mbWidth_) * 16;
    y_ = int(address_ / mbWidth_) * 16;
    if (skipRun > 0) {
      decodeSkippedMacroBlock();
      --skipRun;
    } else if (!decodeMacroblock()) {
      return -1;
    }
    processMotionCompensation();
    // A skipped macroblock has no bits of its own: the increment that skips it belongs to the
    // coded macroblock it leads to.
    if (!vlcError_) writeRecord(skipped_ ? 0 : bits_.BitPosition() - start);
    k_.TermEmms();
    if (vlcError_) return -1;
    previousType_ = type_;
    ++address_;
    if (address_ >= count) return 1;
    if (address_ >= endAddress) return 0;
    // After a coded macroblock comes the next increment; after a skipped one the run goes on
    // (or ends with the coded macroblock the increment led to).
    if (!skipped_) {
      start = bits_.BitPosition();
      // 22 or more zero bits: a start code, or the filler past the element.
      if (bits_.ShowBits32() < 1024) return 0;
      uint32_t increment = 0;
      if (!readIncrement(bits_, &increment)) return 0;
      skipRun = increment - 1;
    }
  }
}

void* SliceDecoder::TaskProc(void* task) {
  auto* t = static_cast<SliceTask*>(task);
  SliceBatch& b = *t->batch;
  // Slices write disjoint macroblocks (each ends where the next begins), so any thread may take
  // any of them; the counter only has to hand each out once.
  for (uint32_t i = b.next.fetch_add(1, std::memory_order_relaxed); i < b.count;
       i = b.next.fetch_add(1, std::memory_order_relaxed))
    t->decoder->DecodeSlice(b.elements[i], b.lengths[i], *b.header, *b.pictures, b.mbInfo, b.endAddresses[i]);
  return nullptr;
}

__attribute__((always_inline)) inline int SliceDecoder::readDmv(BitstreamManager& bits) {
  if (!bits.GetBit1()) return 0;
  return bits.GetBit1() ? -1 : 1;
}

__attribute__((always_inline)) inline int SliceDecoder::decodeMotion(BitstreamManager& bits, int fCode, int predictor) {
  const auto& e = kMotionTable[bits.ShowBits(10)];
  if (e.len == 0) {
    vlcError_ = true;
    return predictor;
  }
  bits.Flush(e.len);
  const int code = e.value;
  if (code == 0) return predictor;
  const bool negative = bits.GetBit1() != 0;
  const int rSize = fCode - 1;
  int delta = rSize ? ((code - 1) << rSize) + int(bits.GetBits(rSize)) + 1 : code;
  if (negative) delta = -delta;
  // Wrapped into -16f..16f - 1 (7.6.3.1): the value's low 5 + r_size bits, sign-extended.
  const int shift = 32 - 5 - rSize;
  return int32_t(uint32_t(predictor + delta) << shift) >> shift;
}

__attribute__((always_inline)) inline bool SliceDecoder::readMotionVectors(BitstreamManager& bits, int s) {
  const int fx = int(fCode_[s][0]), fy = int(fCode_[s][1]);
  if (fx < 1 || fy < 1 || fx > (mpeg1_ ? 7 : 9) || fy > (mpeg1_ ? 7 : 9)) return false;
  if (mpeg1_) {
    const int vx = decodeMotion(bits, fx, pmv_[0][s][0]), vy = decodeMotion(bits, fy, pmv_[0][s][1]);
    pmv_[0][s][0] = pmv_[1][s][0] = vx;
    pmv_[0][s][1] = pmv_[1][s][1] = vy;
    const int shift = fullPel_[s] ? 1 : 0;
    mv_[0][s][0] = mv_[1][s][0] = vx * (1 << shift);
    mv_[0][s][1] = mv_[1][s][1] = vy * (1 << shift);
    return !vlcError_;
  }
  if (motionType_ == kMotionDualPrime) {
    if (s != 0) return false;  // dual prime exists in P pictures only
    const int vx = decodeMotion(bits, fx, pmv_[0][0][0]);
    dmv_[0] = readDmv(bits);
    const int vy = decodeMotion(bits, fy, frame_ ? pmv_[0][0][1] >> 1 : pmv_[0][0][1]);
    dmv_[1] = readDmv(bits);
    pmv_[0][0][0] = pmv_[1][0][0] = vx;
    pmv_[0][0][1] = pmv_[1][0][1] = frame_ ? vy * 2 : vy;
    mv_[0][0][0] = mv_[1][0][0] = vx;
    mv_[0][0][1] = mv_[1][0][1] = vy;
    return !vlcError_;
  }
  // Frame pictures: frame motion one vector, field motion two field vectors (vertical halved
  // against the predictor). Field pictures: field motion one vector, 16x8 two, each with its
  // field select.
  const bool two = frame_ ? motionType_ == kMotionField : motionType_ == kMotionFrame;
  const bool fieldFormat = !frame_ || motionType_ == kMotionField;
  for (int r = 0; r < (two ? 2 : 1); ++r) {
    if (fieldFormat) fieldSelect_[r][s] = bits.GetBit1();
    const int vx = decodeMotion(bits, fx, pmv_[r][s][0]);
    const bool halve = frame_ && motionType_ == kMotionField;
    const int vy = decodeMotion(bits, fy, halve ? pmv_[r][s][1] >> 1 : pmv_[r][s][1]);
    pmv_[r][s][0] = vx;
    pmv_[r][s][1] = halve ? vy * 2 : vy;
    mv_[r][s][0] = vx;
    mv_[r][s][1] = vy;
  }
  if (!two) {
    pmv_[1][s][0] = pmv_[0][s][0];
    pmv_[1][s][1] = pmv_[0][s][1];
    mv_[1][s][0] = mv_[0][s][0];
    mv_[1][s][1] = mv_[0][s][1];
    if (fieldFormat) fieldSelect_[1][s] = fieldSelect_[0][s];
  }
  return !vlcError_;
}

bool SliceDecoder::decodeMacroblock() {
  // The reader itself: a copy gained nothing (its refills keep it in memory, and the copy's
  // wide loads wait on the narrow stores that just wrote the member).
  BitstreamManager& bits = bits_;
  uint32_t t;
  switch (pictureType_) {
    case kPictureI:
      if (bits.GetBit1()) t = kMbIntra;
      else if (bits.GetBit1()) t = kMbIntra | kMbQuant;
      else return false;
      break;
    case kPictureP: {
      const auto& e = kPTypeTable[bits.ShowBits(6)];
      if (e.len == 0) return false;
      bits.Flush(e.len);
      t = uint32_t(e.value);
      break;
    }
    case kPictureB: {
      const auto& e = kBTypeTable[bits.ShowBits(6)];
      if (e.len == 0) return false;
      bits.Flush(e.len);
      t = uint32_t(e.value);
      break;
    }
    default:
      return false;  // D pictures are not decoded
  }
  type_ = t;
  skipped_ = false;
  vlcError_ = false;
  memset(mv_, 0, sizeof mv_);
  memset(fieldSelect_, 0, sizeof fieldSelect_);
  const bool intra = t & kMbIntra, pattern = t & kMbPattern;
  predictForward_ = (t & kMbMotionForward) != 0;
  predictBackward_ = (t & kMbMotionBackward) != 0;
  if (predictForward_ || predictBackward_) {
    if (frame_) motionType_ = framePredFrameDct_ ? kMotionFrame : bits.GetBits(2);
    else motionType_ = bits.GetBits(2);
    if (motionType_ == 0) return false;
  } else {
    // Concealment vectors of intra macroblocks have frame format in frame pictures and field
    // format in field pictures.
    motionType_ = frame_ ? kMotionFrame : kMotionField;
  }
  dctType_ = frame_ && !framePredFrameDct_ && (intra || pattern) ? bits.GetBit1() : 0;
  if (t & kMbQuant) setQuantiser(bits.GetBits(5));
  if (predictForward_ || (intra && concealment_)) {
    if (!readMotionVectors(bits, 0)) return false;
  }
  if (predictBackward_) {
    if (!readMotionVectors(bits, 1)) return false;
  }
  if (intra && concealment_ && !bits.GetBit1()) return false;  // marker_bit
  if (intra) {
    if (!concealment_) resetVectors();
    memset(mv_, 0, sizeof mv_);
    memset(fieldSelect_, 0, sizeof fieldSelect_);
  } else {
    block_->ResetDcDctPred();
  }
  if (pictureType_ == kPictureP && !intra && !predictForward_) {
    // No motion compensation: a zero forward vector, frame motion (a field picture predicts
    // from the field of the same parity).
    resetVectors();
    predictForward_ = true;
    motionType_ = frame_ ? kMotionFrame : kMotionField;
    fieldSelect_[0][0] = fieldSelect_[1][0] = structure_ == kBottomField ? 1 : 0;
  }
  if (pattern) {
    const auto& e = kCbpTable[bits.ShowBits(9)];
    if (e.len == 0 || (mpeg1_ && e.value == 0)) return false;
    bits.Flush(e.len);
    cbp_ = uint32_t(e.value);
  } else {
    cbp_ = intra ? 63 : 0;
  }
  if (!intra && cbp_ != 0) {
    // The references' lines this macroblock's prediction reads, asked for now: they arrive
    // while its coefficients are decoded. (formPredictions in this mode only prefetches; the
    // vectors it copies are copied again when it predicts.)
    prefetchOnly_ = true;
    formPredictions();
    prefetchOnly_ = false;
  }
  return decodeBlocks();
}

bool SliceDecoder::decodeBlocks() {
  return block_->DecodeMacroblockBlocks(bits_, coef_, cbp_, (type_ & kMbIntra) != 0, notCoded_, lastPosition_,
                                        &coefficients_);
}

void SliceDecoder::decodeSkippedMacroBlock() {
  skipped_ = true;
  vlcError_ = false;
  cbp_ = 0;
  coefficients_ = 0;
  dctType_ = 0;
  for (int b = 0; b < 6; ++b) notCoded_[b] = 1;
  type_ = previousType_ & ~kMbIntra;
  block_->ResetDcDctPred();
  memset(mv_, 0, sizeof mv_);
  motionType_ = frame_ ? kMotionFrame : kMotionField;
  const uint32_t parity = structure_ == kBottomField ? 1 : 0;
  for (int r = 0; r < 2; ++r)
    for (int s = 0; s < 2; ++s) fieldSelect_[r][s] = frame_ ? 0 : parity;
  if (pictureType_ == kPictureB) {
    // The previous macroblock's directions with the vector predictors as vectors.
    predictForward_ = (previousType_ & kMbMotionForward) != 0;
    predictBackward_ = (previousType_ & kMbMotionBackward) != 0;
    if (!predictForward_ && !predictBackward_) predictForward_ = true;
    for (int s = 0; s < 2; ++s)
      for (int r = 0; r < 2; ++r) {
        mv_[r][s][0] = pmv_[0][s][0];
        mv_[r][s][1] = pmv_[0][s][1];
      }
  } else {
    resetVectors();
    predictForward_ = true;
    predictBackward_ = false;
  }
  if (frame_) memset(fieldSelect_, 0, sizeof fieldSelect_);
}

SliceDecoder::Reference SliceDecoder::frameOf(int s) const {
  const PicturePlanes& p = s == 0 ? forward_ : backward_;
  return {p.y, p.cb, p.cr};
}

SliceDecoder::Reference SliceDecoder::fieldOf(int s, int parity) const {
  // In the second field of a P picture the field of the other parity is the first field of
  // the frame being decoded.
  const uint32_t own = structure_ == kBottomField ? 1 : 0;
  const PicturePlanes& p = !frame_ && s == 0 && pictureType_ == kPictureP && secondField_ && uint32_t(parity) != own
                               ? current_
                               : (s == 0 ? forward_ : backward_);
  if (!p.y) return {nullptr, nullptr, nullptr};
  const int64_t w = width_, cw = width_ / 2;
  return {p.y + parity * w, p.cb + parity * cw, p.cr + parity * cw};
}

void SliceDecoder::predict(const Reference& ref, int64_t refPitch, int refRows, uint8_t* dstY, uint8_t* dstCb,
                           uint8_t* dstCr, int64_t dstPitch, int x, int y, int height, int mvX, int mvY, bool second,
                           int32_t* stored) {
  if (!ref.y) {
    if (!prefetchOnly_) vlcError_ = true;  // a reference the picture does not have
    return;
  }
  // The area read, with the extra column and row of half-sample interpolation, must lie in
  // the reference; otherwise the co-located area is used.
  const int sx = x + (mvX >> 1), sy = y + (mvY >> 1);
  const bool inside = !(sx < 0 || sy < 0 || sx + 16 + (mvX & 1) > width_ || sy + height + (mvY & 1) > refRows);
  if (prefetchOnly_) {
    // Only the lines the prediction will read, asked for while the blocks' coefficients are
    // decoded: its rows and the extra one, 16 + 1 samples each (two prefetches reach both
    // lines a row may straddle); chroma 8 + 1 in both planes.
    if (!inside) mvX = mvY = 0;
    const uint8_t* a = ref.y + int64_t(y + (mvY >> 1)) * refPitch + x + (mvX >> 1);
    for (int r = 0; r <= height; ++r, a += refPitch) {
      __builtin_prefetch(a);
      __builtin_prefetch(a + 16);
    }
    const int cmx = mvX / 2, cmy = mvY / 2;
    const int64_t cPitch = refPitch / 2;
    const int64_t o = int64_t(y / 2 + (cmy >> 1)) * cPitch + x / 2 + (cmx >> 1);
    const uint8_t* b = ref.cb + o;
    const uint8_t* c = ref.cr + o;
    for (int r = 0; r <= height / 2; ++r, b += cPitch, c += cPitch) {
      __builtin_prefetch(b);
      __builtin_prefetch(b + 8);
      __builtin_prefetch(c);
      __builtin_prefetch(c + 8);
    }
    return;
  }
  if (!inside) {
    mvX = mvY = 0;
    if (stored) stored[0] = stored[1] = 0;
  }
  int cmx = mvX / 2, cmy = mvY / 2;
  const int cx = x / 2, cy = y / 2, ch = height / 2;
  const int csx = cx + (cmx >> 1), csy = cy + (cmy >> 1);
  if (csx < 0 || csy < 0 || csx + 8 + (cmx & 1) > width_ / 2 || csy + ch + (cmy & 1) > refRows / 2) cmx = cmy = 0;
  const int64_t cPitch = refPitch / 2, cdPitch = dstPitch / 2;
  const uint8_t* sY = ref.y + int64_t(y) * refPitch + x;
  const int64_t cOff = int64_t(cy) * cPitch + cx;
  uint8_t* dY = dstY + int64_t(y) * dstPitch + x;
  uint8_t* dCb = dstCb + int64_t(cy) * cdPitch + cx;
  uint8_t* dCr = dstCr + int64_t(cy) * cdPitch + cx;
  // A second prediction of the same samples is averaged into the first.
  k_.FormPredictionY(sY, refPitch, dY, dstPitch, mvX, mvY, height, second);
  k_.FormPredictionC(ref.cb + cOff, ref.cr + cOff, cPitch, dCb, dCr, cdPitch, cmx, cmy, ch, second);
  // The reference area the macroblocks ahead are likely to read, fetched a little at a time
  // (four rows a macroblock: over four macroblocks the sixteen): the prediction waits on memory
  // otherwise. A prefetch never faults, wherever it points.
  const uintptr_t at = reinterpret_cast<uintptr_t>(sY) + uintptr_t(intptr_t((mvY >> 1) * refPitch + (mvX >> 1)));
  const intptr_t rows = ((x >> 4) & 3) * 4;
  for (intptr_t r = 0; r < 4; ++r)
    __builtin_prefetch(reinterpret_cast<const void*>(at + uintptr_t((rows + r) * refPitch + 64)));
  const uintptr_t cAt = reinterpret_cast<uintptr_t>(ref.cb + cOff) + uintptr_t(intptr_t((cmy >> 1) * cPitch + (cmx >> 1)));
  const intptr_t cRows = rows / 2, crDistance = ref.cr - ref.cb;
  for (intptr_t r = 0; r < 2; ++r) {
    __builtin_prefetch(reinterpret_cast<const void*>(cAt + uintptr_t((cRows + r) * cPitch + 32)));
    __builtin_prefetch(reinterpret_cast<const void*>(cAt + uintptr_t((cRows + r) * cPitch + 32 + crDistance)));
  }
}

void SliceDecoder::formPredictions() {
  const int64_t w = width_, cw = width_ / 2;
  const bool tff = h_->picture_coding_extension.top_field_first != 0;
  bool second = false;
  for (int s = 0; s < 2; ++s) {
    if (!(s == 0 ? predictForward_ : predictBackward_)) continue;
    if (frame_) {
      if (motionType_ == kMotionFrame) {
        const Reference ref = frameOf(s);
        predict(ref, w, height_, dst_.y, dst_.cb, dst_.cr, w, x_, y_, 16, mv_[0][s][0], mv_[0][s][1], second,
                mv_[0][s]);
        mv_[1][s][0] = mv_[0][s][0];
        mv_[1][s][1] = mv_[0][s][1];
      } else if (motionType_ == kMotionField) {
        for (int r = 0; r < 2; ++r)
          predict(fieldOf(s, int(fieldSelect_[r][s])), 2 * w, height_ / 2, dst_.y + r * w, dst_.cb + r * cw,
                  dst_.cr + r * cw, 2 * w, x_, y_ / 2, 8, mv_[r][s][0], mv_[r][s][1], second, mv_[r][s]);
      } else {
        // Dual prime: each field of the macroblock from the reference field of its parity with
        // the vector, averaged with the other parity's with the derived vector (7.6.3.6).
        const int mx = mv_[0][0][0], my = mv_[0][0][1];
        for (int r = 0; r < 2; ++r) {
          const int m = (r == 0) == tff ? 1 : 3, e = r == 0 ? -1 : 1;
          const int dx = ((mx * m + (mx > 0)) >> 1) + dmv_[0];
          const int dy = ((my * m + (my > 0)) >> 1) + e + dmv_[1];
          predict(fieldOf(0, r), 2 * w, height_ / 2, dst_.y + r * w, dst_.cb + r * cw, dst_.cr + r * cw, 2 * w, x_,
                  y_ / 2, 8, mx, my, false, mv_[0][0]);
          predict(fieldOf(0, 1 - r), 2 * w, height_ / 2, dst_.y + r * w, dst_.cb + r * cw, dst_.cr + r * cw, 2 * w,
                  x_, y_ / 2, 8, dx, dy, true, nullptr);
        }
        mv_[1][0][0] = mv_[0][0][0];
        mv_[1][0][1] = mv_[0][0][1];
      }
    } else {
      const int fieldRows = height_ / 2;
      if (motionType_ == kMotionField) {
        predict(fieldOf(s, int(fieldSelect_[0][s])), 2 * w, fieldRows, dst_.y, dst_.cb, dst_.cr, 2 * w, x_, y_, 16,
                mv_[0][s][0], mv_[0][s][1], second, mv_[0][s]);
        mv_[1][s][0] = mv_[0][s][0];
        mv_[1][s][1] = mv_[0][s][1];
      } else if (motionType_ == kMotionFrame) {  // 16x8
        for (int r = 0; r < 2; ++r)
          predict(fieldOf(s, int(fieldSelect_[r][s])), 2 * w, fieldRows, dst_.y, dst_.cb, dst_.cr, 2 * w, x_,
                  y_ + 8 * r, 8, mv_[r][s][0], mv_[r][s][1], second, mv_[r][s]);
      } else {
        const int own = structure_ == kBottomField ? 1 : 0;
        const int mx = mv_[0][0][0], my = mv_[0][0][1];
        const int dx = ((mx + (mx > 0)) >> 1) + dmv_[0];
        const int dy = ((my + (my > 0)) >> 1) + (own == 0 ? -1 : 1) + dmv_[1];
        predict(fieldOf(0, own), 2 * w, fieldRows, dst_.y, dst_.cb, dst_.cr, 2 * w, x_, y_, 16, mx, my, false,
                mv_[0][0]);
        predict(fieldOf(0, 1 - own), 2 * w, fieldRows, dst_.y, dst_.cb, dst_.cr, 2 * w, x_, y_, 16, dx, dy, true,
                nullptr);
        mv_[1][0][0] = mv_[0][0][0];
        mv_[1][0][1] = mv_[0][0][1];
      }
    }
    second = true;
  }
}

void SliceDecoder::processMotionCompensation() {
  const int64_t w = width_, cw = width_ / 2;
  const int64_t lumaPitch = frame_ ? w : 2 * w, chromaPitch = frame_ ? cw : 2 * cw;
  const bool intra = (type_ & kMbIntra) && !skipped_;
  {
    // The rows of the picture being decoded that the macroblocks ahead write, fetched a little
    // at a time as the references are (a line holds four macroblocks' rows): a store to a line
    // not yet held waits on memory as a load does.
    const uintptr_t at = reinterpret_cast<uintptr_t>(dst_.y + y_ * lumaPitch + x_ + 64);
    const intptr_t rows = ((x_ >> 4) & 3) * 4;
    for (intptr_t r = 0; r < 4; ++r)
      __builtin_prefetch(reinterpret_cast<const void*>(at + uintptr_t((rows + r) * lumaPitch)), 1);
    const int64_t c = (y_ / 2) * chromaPitch + x_ / 2 + 32;
    const uintptr_t cb = reinterpret_cast<uintptr_t>(dst_.cb + c), cr = reinterpret_cast<uintptr_t>(dst_.cr + c);
    for (intptr_t r = 0; r < 2; ++r) {
      __builtin_prefetch(reinterpret_cast<const void*>(cb + uintptr_t((rows / 2 + r) * chromaPitch)), 1);
      __builtin_prefetch(reinterpret_cast<const void*>(cr + uintptr_t((rows / 2 + r) * chromaPitch)), 1);
    }
  }
  if (!intra) {
    formPredictions();
    if (vlcError_) return;
  }
  const PutBlockFn put = intra ? k_.PutIntraBlock : k_.PutNonIntraBlock;
  for (int b = 0; b < 4; ++b) {
    if (notCoded_[b]) continue;
    uint8_t* d;
    int64_t step;
    if (frame_ && dctType_) {
      d = dst_.y + (y_ + (b >> 1)) * w + x_ + 8 * (b & 1);
      step = 2 * w;
    } else {
      d = dst_.y + (y_ + 8 * (b >> 1)) * lumaPitch + x_ + 8 * (b & 1);
      step = lumaPitch;
    }
    block_->OutputBlock(coef_ + 64 * b, lastPosition_[b], d, step, intra, put);
  }
  const int64_t c = (y_ / 2) * chromaPitch + x_ / 2;
  if (!notCoded_[4]) block_->OutputBlock(coef_ + 64 * 4, lastPosition_[4], dst_.cb + c, chromaPitch, intra, put);
  if (!notCoded_[5]) block_->OutputBlock(coef_ + 64 * 5, lastPosition_[5], dst_.cr + c, chromaPitch, intra, put);
}

void SliceDecoder::writeRecord(uint64_t bits) {
  if (!mbInfo_) return;
  stMBInfo& r = mbInfo_[mbInfoOffset_ + address_];
  // The words written of a record a few macroblocks ahead (a record spans lines of its own):
  // prefetched for writing, as the picture's rows are. Past the array's end the prefetch is
  // harmless (it never faults).
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(&r) + 4 * sizeof(stMBInfo);
  __builtin_prefetch(reinterpret_cast<const void*>(ahead), 1);
  __builtin_prefetch(reinterpret_cast<const void*>(ahead + 17 * 4 - 1), 1);
  memcpy(r.motion_vector, mv_, sizeof r.motion_vector);
  r.coded_bits = uint32_t(bits);
  r.coefficient_count = coefficients_;
  r.skipped = skipped_ ? 1 : 0;
  r.macroblock_type = type_;
  const bool moving = skipped_ || !(type_ & kMbIntra);
  r.motion_type = moving ? motionType_ : 0;
  if (moving && motionType_ == kMotionField) memcpy(r.motion_vertical_field_select, fieldSelect_, sizeof fieldSelect_);
}

}  // namespace Pelkin
