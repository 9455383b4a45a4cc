// Slice layer: new-picture detection, picture order count, the macroblock loop of a slice and
// the concealment of every macroblock no slice delivered; the macroblock manager whose records
// all pictures of a decoder share.
#include <string.h>

#include "tv-app/decoders/h264/baseline/h264b_internal.h"
#include "tv-app/decoders/h264/baseline/qvx_memcheck.h"

// ---------------------------------------------------------------------------------------------
// MBMan

namespace {

// Null pointers and zero dimensions make a second call harmless. They also force the next
// MBMan_ResetSize to allocate again, since it accepts only positive sizes and these can never
// equal zero.
void mbman_free(MBMan* m) {
  QVX_FREE(m->macroBlocks);
  QVX_FREE(m->mvPool);
  QVX_FREE(m->totalCoeffPool);
  QVX_FREE(m->totalCoeffChromaPool);
  QVX_FREE(m->intra4x4PredModePool);
  m->macroBlocks = nullptr;
  m->mvPool = nullptr;
  m->totalCoeffPool = nullptr;
  m->totalCoeffChromaPool = nullptr;
  m->intra4x4PredModePool = nullptr;
  m->mbSize = 0;
  m->widthInMBs = m->heightInMBs = 0;
}

}  // namespace

MBMan* MBMan_Create(void) { return static_cast<MBMan*>(QVX_CALLOC(1, sizeof(MBMan))); }

void MBMan_Destroy(MBMan* m) {
  if (!m) return;
  mbman_free(m);
  QVX_FREE(m);
}

int32_t MBMan_ResetSize(MBMan* m, int32_t w, int32_t h, int32_t lineWidth) {
  if (w <= 0 || h <= 0) return -3;
  // An unchanged size keeps the pools and what they hold; clearing the records for a new picture
  // is left to MBMan_ClearAllOfMB.
  if (w == m->widthInMBs && h == m->heightInMBs) return 0;
  mbman_free(m);
  const size_t n = size_t(w) * size_t(h);
  m->macroBlocks = static_cast<MacroBlock*>(QVX_CALLOC(n, sizeof(MacroBlock)));
  m->mvPool = static_cast<MotionEntry*>(QVX_CALLOC(n * 16, sizeof(MotionEntry)));
  m->totalCoeffPool = static_cast<int32_t*>(QVX_CALLOC(n * 16, sizeof(int32_t)));
  m->totalCoeffChromaPool = static_cast<int32_t*>(QVX_CALLOC(n * 8, sizeof(int32_t)));
  m->intra4x4PredModePool = static_cast<uint8_t*>(QVX_CALLOC(n * 16, 1));
  if (!m->macroBlocks || !m->mvPool || !m->totalCoeffPool || !m->totalCoeffChromaPool ||
      !m->intra4x4PredModePool) {
    // Some of the five allocations may have succeeded; mbman_free takes the null ones too and
    // leaves the manager empty but usable for another attempt.
    mbman_free(m);
    return -4;
  }
  for (size_t i = 0; i < n * 16; ++i) m->mvPool[i] = {0, 0, -1, 1};
  m->mbSize = uint32_t(n);
  m->widthInMBs = w;
  m->heightInMBs = h;
  for (int32_t row = 0; row < h; ++row) {
    for (int32_t col = 0; col < w; ++col) {
      const size_t k = size_t(row) * size_t(w) + size_t(col);
      MacroBlock* mb = &m->macroBlocks[k];
      MacroBlock_Initialize(mb);
      // Records own no memory of their own: each points at its fixed share of the pools. Record 5,
      // for example, uses motion entries 80 to 95 and chroma counts 40 to 47, so the pools must
      // live as long as the records.
      mb->blockMVs = m->mvPool + 16 * k;
      mb->totalCoeffs = m->totalCoeffPool + 16 * k;
      mb->totalCoeffsChromas = m->totalCoeffChromaPool + 8 * k;
      mb->intra4x4PredModes = m->intra4x4PredModePool + 16 * k;
      mb->coordXInPixels = 16 * col;
      mb->coordYInPixels = 16 * row;
      mb->lineWidth = lineWidth;
      // Neighbours are left, above, above right and above left, null at the picture edge. In a
      // picture 20 wide, record 45 (row 2, column 5) gets 44, 25, 26 and 24. Only the position
      // counts here, not whether the neighbour belongs to the same slice.
      mb->neighbourMBA = col > 0 ? mb - 1 : nullptr;
      mb->neighbourMBB = row > 0 ? mb - w : nullptr;
      mb->neighbourMBC = (row > 0 && col < w - 1) ? mb - w + 1 : nullptr;
      mb->neighbourMBD = (row > 0 && col > 0) ? mb - w - 1 : nullptr;
    }
  }
  return 0;
}

void MBMan_ClearAllOfMB(MBMan* m) {
  for (uint32_t i = 0; i < m->mbSize; ++i) MacroBlock_Clear(&m->macroBlocks[i]);
}

// ---------------------------------------------------------------------------------------------
// SliceManager

namespace {

// The vector owns the headers, so firstSlice and currentSlice dangle after this call unless the
// caller resets them.
void release_headers(SliceManager* sm) {
  for (int32_t i = 0; i < VectorSize(sm->sliceHeaders); ++i)
    SliceHeader_Destroy(static_cast<SliceHeader*>(VectorAt(sm->sliceHeaders, i)));
  VectorClear(sm->sliceHeaders);
}

// Runs once per picture, from its first slice: it reads the prev fields of the slice manager and
// then overwrites them for the next picture, so a second call would count from the wrong state.
void set_poc(SliceManager* sm, const SliceHeader* h, Picture* p) {
  const SPS* sps = h->sps;
  const bool idr = h->nalUnitType == 5;
  const bool mmco5 = h->mmcoSeen[5] != 0;
  int32_t top = -1, bottom = -1, frameNumOffset = 0, msb = 0;
  if (sps->picOrderCntType == 0) {
    int32_t prevMsb = sm->prevPicOrderCntMsb, prevLsb = sm->prevPicOrderCntLsb;
    if (idr) {
      prevMsb = prevLsb = 0;
    } else if (mmco5) {
      prevMsb = 0;
      prevLsb = sm->prevTopFieldOrderCnt;
    }
    const int32_t lsb = h->picOrderCntLsb, max = sps->maxPicOrderCntLsb;
    // The low bits wrap at max, and a jump of half the range or more means a wrap. With max 16,
    // prevMsb 0 and prevLsb 14, an lsb of 2 gives msb 16 and top 18.
    if (lsb < prevLsb && prevLsb - lsb >= max / 2) msb = prevMsb + max;
    else if (lsb > prevLsb && lsb - prevLsb > max / 2) msb = prevMsb - max;
    else msb = prevMsb;
    top = msb + lsb;
    bottom = top + h->deltaPicOrderCntBottom;
  } else if (sps->picOrderCntType == 1 || sps->picOrderCntType == 2) {
    if (!idr) {
      frameNumOffset = mmco5 ? 0 : sm->prevFrameNumOffset;
      // A frame number below the previous one has wrapped: going from 15 to 0 with maxFrameNum 16
      // adds 16 to the offset.
      if (sm->prevFrameNum > h->frameNum) frameNumOffset += sps->maxFrameNum;
    }
    if (sps->picOrderCntType == 1) {
      int64_t absFrameNum = 0;
      if (sps->numRefFramesInPicOrderCntCycle) absFrameNum = int64_t(frameNumOffset) + h->frameNum;
      if (h->nalRefIdc == 0 && absFrameNum > 0) --absFrameNum;
      int64_t expected = 0;
      if (absFrameNum > 0) {
        int64_t delta = 0;
        for (int32_t i = 0; i < sps->numRefFramesInPicOrderCntCycle; ++i) delta += sps->offsetForRefFrame[i];
        // Whole cycles are multiplied out and the partial one is added entry by entry. With
        // offsets 2 and 4 and absFrameNum 5, there are two cycles of 6 plus the first entry,
        // giving 14.
        const int64_t cycles = (absFrameNum - 1) / sps->numRefFramesInPicOrderCntCycle;
        const int64_t inCycle = (absFrameNum - 1) % sps->numRefFramesInPicOrderCntCycle;
        expected = cycles * delta;
        for (int64_t i = 0; i <= inCycle; ++i) expected += sps->offsetForRefFrame[i];
      }
      if (h->nalRefIdc == 0) expected += sps->offsetForNonRefPic;
      top = int32_t(expected + h->deltaPicOrderCnt0);
      bottom = top + sps->offsetForTopToBottomField + h->deltaPicOrderCnt1;
    } else {
      // Order follows decoding order: with no offset, frame number 3 gives 6 for a reference
      // picture and 5 for one that is not, just ahead of it.
      int64_t v = idr ? 0 : 2 * (int64_t(frameNumOffset) + h->frameNum) - (h->nalRefIdc == 0 ? 1 : 0);
      top = bottom = int32_t(v);
    }
  }
  p->topFieldOrderCnt = top;
  p->bottomFieldOrderCnt = bottom;
  p->frameNumOffset = frameNumOffset;
  sm->prevPicOrderCntLsb = h->picOrderCntLsb;
  sm->prevPicOrderCntMsb = msb;
  sm->prevTopFieldOrderCnt = top;
  sm->prevBottomFieldOrderCnt = bottom;
  sm->prevFrameNumOffset = frameNumOffset;
  sm->prevFrameNum = h->frameNum;
}

// Decodes the macroblocks of one slice; failures inside the data mark the picture broken.
int32_t decode_slice_data(SliceManager* sm, SliceHeader* h, NALUStream* s) {
  // Missing slice data is the one case returned as an error. Later failures still return 0, and
  // SliceManager_FinishPicture conceals the records left unavailable.
  if (!NALUStream_HaveMoreRbspData(s)) return -2;
  SliceHeader_SetL0List(h, sm->picMan);
  int32_t qp = h->pps->picInitQp + h->sliceQpDelta;
  h->lastQP = qp;
  MBMan* man = sm->picMan->mbMan;
  const int32_t size = int32_t(man->mbSize);
  int32_t addr = h->firstMbInSlice;
  Picture* pic = sm->currentPicture;
  bool failed = false;
  int32_t st = 0;
  while (addr < size && !failed) {
    if (h->sliceType == 0) {
      // In these slices a count of skipped macroblocks precedes each coded one. A run of 3 at
      // address 10 fills 10 to 12 by inter skip, and the coded macroblock is 13.
      const uint32_t run = NALUStream_GetUEV(s, &st);
      if (st) {
        failed = true;
        break;
      }
      for (uint32_t i = 0; i < run; ++i) {
        // The run comes from the stream and may exceed the picture, so the address is checked
        // before every record access.
        if (addr >= size) {
          failed = true;
          break;
        }
        MacroBlock* mb = &man->macroBlocks[addr];
        MacroBlock_Clear(mb);
        MacroBlock_PreprocessDecode(mb, pic, h, qp);
        if (MacroBlock_DecodeForInterSkip(mb) != 0) {
          failed = true;
          break;
        }
        ++addr;
      }
      if (failed) break;
      // A slice may end with a skip run, with no coded macroblock behind it. After a run of 0 the
      // address is unchanged and still below size, so decoding goes on.
      if (run > 0 && (!NALUStream_HaveMoreRbspData(s) || addr >= size)) break;
    }
    MacroBlock* mb = &man->macroBlocks[addr];
    MacroBlock_Clear(mb);
    MacroBlock_PreprocessDecode(mb, pic, h, qp);
    // The quantiser is passed by pointer, so a change made here carries over to the following
    // macroblocks and to lastQP, which concealment uses.
    if (MacroBlock_Decode(mb, s, &qp) != 0) {
      failed = true;
      break;
    }
    ++addr;
    if (!NALUStream_HaveMoreRbspData(s)) break;
  }
  h->lastQP = qp;
  if (failed) pic->hasBrokenData = 1;
  return 0;
}

}  // namespace

SliceManager* SliceManager_Create(PicMan* picMan) {
  SliceManager* sm = static_cast<SliceManager*>(QVX_CALLOC(1, sizeof(SliceManager)));
  if (!sm) return nullptr;
  if (VectorCreateHdl(&sm->sliceHeaders) != 0) {
    QVX_FREE(sm);
    return nullptr;
  }
  sm->picMan = picMan;
  // Starting closed sends the first slice down the new-picture path.
  sm->pictureClosed = 1;
  return sm;
}

int32_t SliceManager_Clear(SliceManager* sm, PicMan* picMan) {
  release_headers(sm);
  // The header vector is kept across the memset, so its handle is neither leaked nor created
  // again.
  DslVector* headers = sm->sliceHeaders;
  memset(sm, 0, sizeof *sm);
  sm->sliceHeaders = headers;
  sm->picMan = picMan;
  sm->pictureClosed = 1;
  return 0;
}

void SliceManager_Destroy(SliceManager* sm) {
  if (!sm) return;
  SliceManager_Clear(sm, nullptr);
  VectorDestroyHdl(sm->sliceHeaders);
  QVX_FREE(sm);
}

void SliceManager_FinishPicture(SliceManager* sm) {
  sm->pictureClosed = 1;
  Picture* pic = sm->currentPicture;
  if (!pic || pic->wasFinished) return;
  SliceHeader* h = sm->currentSlice;
  if (h) {
    MBMan* man = sm->picMan->mbMan;
    Picture* last = sm->picMan->lastPicture;
    // Inter pictures are concealed by inter skip, others by copying from the last picture. The
    // first inter skip that fails switches the rest of the picture to copying.
    bool copy = h->sliceType != 0;
    for (uint32_t i = 0; i < man->mbSize; ++i) {
      MacroBlock* mb = &man->macroBlocks[i];
      if (mb->isAvailable) continue;
      if (copy && !last) continue;
      MacroBlock_PreprocessDecode(mb, pic, h, h->lastQP);
      if (!copy) {
        if (MacroBlock_DecodeForInterSkip(mb) == 0) continue;
        copy = true;
      }
      MacroBlock_DecodeForIntraSkip(mb, last);
    }
    // Released only after the loop, because inter skip still predicts from the reference list.
    SliceHeader_ReleaseL0List(h);
  }
  sm->currentSlice = nullptr;
  PicMan_ClosePicture(sm->picMan, pic);
}

int32_t SliceManager_DecodeSlice(SliceManager* sm, NALUStream* s) {
  SliceHeader* h = SliceHeader_Create(sm->picMan, sm->sliceCount);
  if (!h) return -4;
  int32_t r = SliceHeader_Parse(h, s);
  if (r) {
    SliceHeader_Destroy(h);
    return r;
  }
  const bool idr = h->nalUnitType == 5;
  // Slices join the open picture only if frame number and sequence match. Consecutive IDR pictures
  // can share frame number 0, so those are told apart by idrPicId.
  if (!sm->pictureClosed && sm->currentPicture && sm->firstSlice) {
    const SliceHeader* f = sm->firstSlice;
    // A slice of another sequence cannot share the open picture's macroblock records.
    const bool same = h->frameNum == f->frameNum && !(idr && h->idrPicId != f->idrPicId) &&
                      h->sps == sm->activeSPS;
    if (same) {
      if (VectorPush_Back(sm->sliceHeaders, h) != 0) {
        SliceHeader_Destroy(h);
        return -4;
      }
      sm->currentSlice = h;
      r = decode_slice_data(sm, h, s);
      ++sm->sliceCount;
      return r;
    }
  }
  // The old picture must be finished before release_headers and MBMan_ClearAllOfMB: concealment
  // reads its current header and its macroblock records.
  SliceManager_FinishPicture(sm);
  if (h->pps->numSliceGroupsMinus1 > 0) {
    SliceHeader_Destroy(h);
    return -1;
  }
  release_headers(sm);
  sm->firstSlice = nullptr;
  if (idr || h->sps != sm->activeSPS) PicMan_ClearDPB(sm->picMan);
  if (idr) PicMan_ClearParameterSet(sm->picMan, h->pps);
  sm->activePPS = h->pps;
  sm->activeSPS = h->sps;
  sm->pictureClosed = 0;
  r = PicMan_MakePicture(sm->picMan, h, &sm->currentPicture);
  if (r) {
    // Closing again makes the next slice start a picture instead of joining one that was never
    // made.
    sm->pictureClosed = 1;
    sm->currentPicture = nullptr;
    SliceHeader_Destroy(h);
    return r;
  }
  if (idr) sm->currentPicture->pictureInfo->isIDR = 1;
  set_poc(sm, h, sm->currentPicture);
  sm->firstSlice = h;
  MBMan_ClearAllOfMB(sm->picMan->mbMan);
  sm->currentSlice = h;
  if (VectorPush_Back(sm->sliceHeaders, h) != 0) {
    // The vector did not take the header, so it is destroyed here. With currentSlice null,
    // finishing skips concealment and just closes the picture.
    sm->firstSlice = sm->currentSlice = nullptr;
    SliceHeader_Destroy(h);
    SliceManager_FinishPicture(sm);
    return -4;
  }
  r = decode_slice_data(sm, h, s);
  ++sm->sliceCount;
  return r;
}
