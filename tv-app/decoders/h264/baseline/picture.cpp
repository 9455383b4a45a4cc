// Picture layer: pooled pictures with replicated borders, the parameter-set store, the sliding
// reference window, list 0, and output in decoding order, cropped and converted.
#include <string.h>

#include "platform/ipp/ipp.h"
#include "tv-app/decoders/h264/baseline/h264b_internal.h"
#include "tv-app/decoders/h264/baseline/qvx_memcheck.h"

// ---------------------------------------------------------------------------------------------
// Colour conversion

namespace {

// Integer conversion: luma has 7 fraction bits and is truncated, chroma has 13 and is rounded by
// the added 4096. Y = 16 gives 149 * 16 - 2384 = 0, so black lands exactly on 0, while Y = 255
// gives 278 before clipping. The results pass through Clip1 because the callers narrow them to
// bytes.
inline void to_rgb(int Y, int cb, int cr, int& R, int& G, int& B) {
  const int y = (149 * Y - 2384) >> 7;
  const int r = (13075 * (cr - 128) + 4096) >> 13;
  const int g = (3209 * (cb - 128) + 6660 * (cr - 128) + 4096) >> 13;
  const int b = (16525 * (cb - 128) + 4096) >> 13;
  R = Clip1(y + r);
  G = Clip1(y - g);
  B = Clip1(y + b);
}

// Handles the packed 16-bit formats: 3 is BGR565, 4 is BGR555, 5 is YCbCr 4:2:2, and every other
// value takes the CbYCr path. Picture_cropping keeps 0, 1 and 2 away from here.
void convert_with_ipp(uint32_t colorSpace, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                      int32_t lumaStep, int32_t chromaStep, uint8_t* dst, int32_t dstStep,
                      int32_t width, int32_t height) {
  const IppiSize roi = {width, height};
  const int32_t steps[3] = {lumaStep, chromaStep, chromaStep};
  if (colorSpace == 3 || colorSpace == 4) {
    const Ipp8u* planes[3] = {y, cb, cr};
    if (colorSpace == 3)
      ippiYCbCr420ToBGR565_8u16u_P3C3R(planes, steps, reinterpret_cast<Ipp16u*>(dst), dstStep, roi);
    else
      ippiYCbCr420ToBGR555_8u16u_P3C3R(planes, steps, reinterpret_cast<Ipp16u*>(dst), dstStep, roi);
    return;
  }
  // The YCrCb functions expect Cr before Cb, unlike the two RGB functions above, so the plane
  // order is swapped here. Both chroma planes share one step, which is why the steps array serves
  // both orders.
  const Ipp8u* planes[3] = {y, cr, cb};
  if (colorSpace == 5)
    ippiYCrCb420ToYCbCr422_8u_P3C2R(planes, steps, dst, dstStep, roi);
  else
    ippiYCrCb420ToCbYCr422_8u_P3C2R(planes, steps, dst, dstStep, roi);
}

}  // namespace

// One chroma sample serves a 2x2 block of luma, hence the shifts by one: rows 0 and 1 both read
// chroma row 0. Bytes go out as B, G, R, and the fourth byte of each pixel is not written, so it
// keeps what the destination held.
void CColorConvertYCbCr420ToBGRA_C(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                   int32_t lumaStep, int32_t chromaStep, uint8_t* dst,
                                   int32_t dstStep, int32_t width, int32_t height) {
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* Y = y + row * lumaStep;
    const uint8_t* u = cb + (row >> 1) * chromaStep;
    const uint8_t* v = cr + (row >> 1) * chromaStep;
    uint8_t* out = dst + row * dstStep;
    for (int32_t x = 0; x < width; ++x) {
      int R, G, B;
      to_rgb(Y[x], u[x >> 1], v[x >> 1], R, G, B);
      out[4 * x] = uint8_t(B);
      out[4 * x + 1] = uint8_t(G);
      out[4 * x + 2] = uint8_t(R);
    }
  }
}

// Smallest row size in bytes. For the planar formats 0 and 2 it is the luma row alone; their
// chroma rows use half of it.
int32_t CommonResourceColorSpaceStride(uint32_t colorSpace, int32_t width) {
  if (colorSpace == 1) return width * 4;
  if (colorSpace >= 3 && colorSpace <= 6) return width * 2;
  return width;
}

// The product is widened to 64 bits before multiplying. A planar 176x144 picture needs 176 * 144 *
// 3 / 2 = 38016 bytes, the same picture in format 1 needs 101376.
int64_t CommonResourceColorSpaceSize(uint32_t colorSpace, int32_t width, int32_t height) {
  if (colorSpace == 0 || colorSpace == 2) return int64_t(width) * height * 3 / 2;
  return int64_t(height) * CommonResourceColorSpaceStride(colorSpace, width);
}

// ---------------------------------------------------------------------------------------------
// Picture

namespace {

// Accepts null because PicMan_MakePicture also comes here when the picture itself could not be
// allocated. The mbMan pointer is left alone, since the manager owns it and all pictures share it.
void Picture_Destroy(Picture* p) {
  if (!p) return;
  QVX_FREE(p->rawBuffer);
  QVX_FREE(p->pictureInfo);
  QVX_FREE(p);
}

// Crop offsets count units of two luma samples, so an offset of 4 removes 8 rows and turns 1088
// into 1080. The results are therefore even, and halving them for the chroma planes loses nothing.
void crop_fields(Picture* p) {
  const SPS* sps = p->sps;
  p->cropLeft = 2 * sps->frameCropLeftOffset;
  p->cropRight = 2 * sps->frameCropRightOffset;
  p->cropTop = 2 * sps->frameCropTopOffset;
  p->cropBottom = 2 * sps->frameCropBottomOffset;
}

// Reads p->sps (through crop_fields), p->width and p->height, so Picture_Init must set those
// first. The record is cleared because a pooled picture still carries the values of its previous
// use.
void Picture_initPictureInfo(Picture* p, const SPS* sps, const SEIMessages* sei, int32_t number) {
  QvH264BDecPictureInfo* info = p->pictureInfo;
  memset(info, 0, sizeof *info);
  info->pictureNumber = number;
  crop_fields(p);
  info->width = p->width - p->cropLeft - p->cropRight;
  info->height = p->height - p->cropTop - p->cropBottom;
  info->sarWidth = 1;
  info->sarHeight = 1;
  if (sps->vui) {
    info->hasVUI = 1;
    // An aspect ratio with either part zero counts as unspecified and leaves the 1:1 default.
    if (sps->vui->sarWidth && sps->vui->sarHeight) {
      info->sarWidth = sps->vui->sarWidth;
      info->sarHeight = sps->vui->sarHeight;
    }
    if (sps->vui->timingInfo) {
      info->numUnitsInTick = int32_t(sps->vui->timingInfo->numUnitsInTick);
      info->timeScale = int32_t(sps->vui->timingInfo->timeScale);
      info->fixedFrameRateFlag = sps->vui->timingInfo->fixedFrameRateFlag;
    }
  }
  if (sei->pictureTiming) {
    info->hasPictureTiming = 1;
    info->cpbRemovalDelay = int32_t(sei->pictureTiming->cpbRemovalDelay);
    info->dpbOutputDelay = int32_t(sei->pictureTiming->dpbOutputDelay);
  }
  if (sei->panScan) {
    info->hasPanScan = 1;
    info->panScanRectId = int32_t(sei->panScan->panScanRectId);
    info->panScanLeftOffset = sei->panScan->panScanLeftOffset;
    info->panScanRightOffset = sei->panScan->panScanRightOffset;
    info->panScanTopOffset = sei->panScan->panScanTopOffset;
    info->panScanBottomOffset = sei->panScan->panScanBottomOffset;
    info->panScanRectCancelFlag = int32_t(sei->panScan->panScanRectCancelFlag);
    info->panScanRectRepetitionPeriod = int32_t(sei->panScan->panScanRectRepetitionPeriod);
  }
  if (sei->bufferingPeriod) info->hasBufferingPeriod = 1;
}

// Sizes the picture for the slice's sequence; 1, or 0 when memory runs out.
int32_t Picture_Init(Picture* p, SliceHeader* h, int32_t number, const SEIMessages* sei) {
  const SPS* sps = h->sps;
  const int32_t wmb = sps->picWidthInMbs, hmb = sps->frameHeightInMbs;
  // The last argument is the same value as lineWidth below; macroblock code and planes must agree
  // on the row step.
  if (MBMan_ResetSize(p->mbMan, wmb, hmb, 16 * wmb + 2 * kLumaBorder) != 0) return 0;
  // A pooled picture of the same size keeps its buffer, plane pointers and old samples. Any other
  // size allocates anew, and reusing tells PicMan_MakePicture which case occurred.
  if (p->rawBuffer && wmb == p->widthInMbs && hmb == p->heightInMbs) {
    p->reusing = 1;
  } else {
    QVX_FREE(p->rawBuffer);
    // Four extra macroblocks each way make room for the borders, at 384 bytes each (256 luma, 2 *
    // 64 chroma). For 11x9 macroblocks that is 15 * 13 = 195, or 74880 bytes, plus 16 spare for
    // the alignment below. A larger kLumaBorder would need this formula changed too.
    p->allocatedMbs = (wmb + 4) * (hmb + 4);
    p->rawBuffer = static_cast<uint8_t*>(QVX_MALLOC(size_t(p->allocatedMbs) * 384 + 16));
    if (!p->rawBuffer) return 0;
    p->reusing = 0;
    p->widthInMbs = wmb;
    p->heightInMbs = hmb;
    p->width = wmb * 16;
    p->height = hmb * 16;
    p->lineWidth = p->width + 2 * kLumaBorder;
    // Rounds up to a multiple of 16. rawBuffer keeps the unrounded address, which is the one that
    // must be freed.
    uint8_t* area = reinterpret_cast<uint8_t*>((uintptr_t(p->rawBuffer) + 15) & ~uintptr_t(15));
    const int32_t lumaSize = p->lineWidth * (p->height + 2 * kLumaBorder);
    const int32_t cw = p->lineWidth / 2;
    // Each plane pointer addresses the first picture sample, not the start of its border, so small
    // negative offsets are valid memory. Cb begins after the whole bordered luma area, and Cr
    // follows one bordered chroma plane later, a quarter of the luma size.
    p->lumaPlane = area + kLumaBorder * p->lineWidth + kLumaBorder;
    p->cbPlane = area + lumaSize + (kLumaBorder / 2) * cw + kLumaBorder / 2;
    p->crPlane = p->cbPlane + lumaSize / 4;
  }
  p->pps = h->pps;
  p->sps = h->sps;
  p->frameNum = uint32_t(h->frameNum);
  // Starts equal to frameNum; PicMan_MakePicture lowers it later when the frame counter wraps.
  p->frameNumWrap = h->frameNum;
  // Clears the state left by the picture's previous use. isReferenced starts at 1 because the
  // caller puts each new picture into the reference window.
  p->wasFinished = 0;
  p->hasOutput = 0;
  p->hasBrokenData = 0;
  p->isReferenced = 1;
  p->topFieldOrderCnt = p->bottomFieldOrderCnt = p->frameNumOffset = 0;
  if (!p->pictureInfo) {
    p->pictureInfo =
        static_cast<QvH264BDecPictureInfo*>(QVX_CALLOC(1, sizeof(QvH264BDecPictureInfo)));
    if (!p->pictureInfo) return 0;
  }
  Picture_initPictureInfo(p, sps, sei, number);
  return 1;
}

// Fills only the visible area; the borders get their values from extend_plane when the picture is
// finished.
void Picture_CoverColor(Picture* p, uint8_t y, uint8_t cb, uint8_t cr) {
  for (int32_t r = 0; r < p->height; ++r) memset(p->lumaPlane + r * p->lineWidth, y, size_t(p->width));
  const int32_t cw = p->lineWidth / 2;
  for (int32_t r = 0; r < p->height / 2; ++r) {
    memset(p->cbPlane + r * cw, cb, size_t(p->width / 2));
    memset(p->crPlane + r * cw, cr, size_t(p->width / 2));
  }
}

// The pad a constant: each row's two fills are stores of a known size, not calls.
template <int32_t pad>
void extend_plane(uint8_t* plane, int32_t step, int32_t width, int32_t height) {
  // Sides first: with a pad of 2 the row 5 6 7 becomes 5 5 5 6 7 7 7. The loop after this one
  // copies whole padded rows up and down, which fills the corners as well, so the two loops cannot
  // be swapped. The pad must fit inside the border allocated by Picture_Init.
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* row = plane + r * step;
    memset(row - pad, row[0], size_t(pad));
    memset(row + width, row[width - 1], size_t(pad));
  }
  for (int32_t r = 1; r <= pad; ++r) {
    memcpy(plane - r * step - pad, plane - pad, size_t(width + 2 * pad));
    memcpy(plane + (height - 1 + r) * step - pad, plane + (height - 1) * step - pad,
           size_t(width + 2 * pad));
  }
}

void Picture_Finish(Picture* p, int32_t deblockingMode) {
  // Deblocking has to come before the padding, otherwise the borders would repeat unfiltered edge
  // samples. Only mode 0 runs the filter.
  if (deblockingMode == 0) Deblocking(p->mbMan, p->lineWidth, p->lineWidth / 2);
  extend_plane<kLumaPad>(p->lumaPlane, p->lineWidth, p->width, p->height);
  extend_plane<kChromaPad>(p->cbPlane, p->lineWidth / 2, p->width / 2, p->height / 2);
  extend_plane<kChromaPad>(p->crPlane, p->lineWidth / 2, p->width / 2, p->height / 2);
  // From here on PicMan_GetRefL0 may list the picture, and a second PicMan_ClosePicture does
  // nothing.
  p->wasFinished = 1;
}

// Writes the cropped picture; 1, -1 for a negative crop size, -2 for one above the picture.
int32_t Picture_cropping(Picture* p, uint8_t* dst, int32_t stride, uint32_t colorSpace) {
  const int32_t w = p->width - p->cropLeft - p->cropRight;
  const int32_t h = p->height - p->cropTop - p->cropBottom;
  if (w < 0 || h < 0) return -1;
  if (w > p->width || h > p->height) return -2;
  // A stride of 0 asks for tightly packed rows; one too short for a row is refused with -2.
  if (stride == 0) stride = CommonResourceColorSpaceStride(colorSpace, w);
  if (stride < CommonResourceColorSpaceStride(colorSpace, w)) return -2;
  const bool planar = colorSpace == 0 || colorSpace == 2;
  const uint8_t* y = p->lumaPlane + p->cropTop * p->lineWidth + p->cropLeft;
  const int32_t cw = p->lineWidth / 2;
  const int32_t coff = (p->cropTop / 2) * cw + p->cropLeft / 2;
  const uint8_t* cb = p->cbPlane + coff;
  const uint8_t* cr = p->crPlane + coff;
  if (planar) {
    for (int32_t r = 0; r < h; ++r) memcpy(dst + int64_t(r) * stride, y + r * p->lineWidth, size_t(w));
    // The chroma planes follow the luma directly, each with h / 2 rows of stride / 2 bytes. At
    // 176x144 with stride 176 they start at 25344 and 31680. Format 0 stores Cb first, format 2 Cr
    // first. output_bytes repeats this layout and must change with it.
    if (h >= 2) {
      uint8_t* first = dst + int64_t(h) * stride;
      uint8_t* second = first + int64_t(h / 2) * (stride / 2);
      const uint8_t* a = colorSpace == 0 ? cb : cr;
      const uint8_t* b = colorSpace == 0 ? cr : cb;
      for (int32_t r = 0; r < h / 2; ++r) {
        memcpy(first + int64_t(r) * (stride / 2), a + r * cw, size_t(w / 2));
        memcpy(second + int64_t(r) * (stride / 2), b + r * cw, size_t(w / 2));
      }
    }
    return 1;
  }
  if (colorSpace == 1)
    CColorConvertYCbCr420ToBGRA_C(y, cb, cr, p->lineWidth, cw, dst, stride, w, h);
  else
    convert_with_ipp(colorSpace, y, cb, cr, p->lineWidth, cw, dst, stride, w, h);
  return 1;
}

}  // namespace

// The picture's order count is the smaller of its two field counts.
int32_t Picture_GetPOC(const Picture* p) {
  return p->topFieldOrderCnt < p->bottomFieldOrderCnt ? p->topFieldOrderCnt : p->bottomFieldOrderCnt;
}

// ---------------------------------------------------------------------------------------------
// Picture manager

PicMan* PicMan_Create(int32_t outputAtClose) {
  PicMan* m = static_cast<PicMan*>(QVX_CALLOC(1, sizeof(PicMan)));
  if (!m) return nullptr;
  m->outputAtClose = outputAtClose;
  m->bgColorY = 0;
  m->bgColorCb = 128;
  m->bgColorCr = 128;
  // The chain stops at the first failure. The manager was allocated zeroed, so the members not
  // reached are null when PicMan_Destroy clears up the partial object.
  bool ok = VectorCreateHdl(&m->spsList) == 0 && VectorCreateHdl(&m->ppsList) == 0 &&
            VectorCreateHdl(&m->refPictures) == 0 && VectorCreateHdl(&m->outputPictures) == 0 &&
            VectorCreateHdl(&m->allPictures) == 0 && QueueCreateHdl(&m->freePictures) == 0;
  if (ok) m->seiManager = SEIManager_Create(m);
  if (ok && m->seiManager) m->mbMan = MBMan_Create();
  if (!ok || !m->seiManager || !m->mbMan) {
    PicMan_Destroy(m);
    return nullptr;
  }
  return m;
}

void PicMan_Destroy(PicMan* m) {
  if (!m) return;
  for (int32_t i = 0; i < VectorSize(m->spsList); ++i) SPS_Destroy(static_cast<SPS*>(VectorAt(m->spsList, i)));
  for (int32_t i = 0; i < VectorSize(m->ppsList); ++i) PPS_Destroy(static_cast<PPS*>(VectorAt(m->ppsList, i)));
  // Every picture is owned by either allPictures or freePictures, never both, so each is freed
  // once. refPictures and outputPictures only point at the same objects, so just their containers
  // are destroyed.
  for (int32_t i = 0; i < VectorSize(m->allPictures); ++i)
    Picture_Destroy(static_cast<Picture*>(VectorAt(m->allPictures, i)));
  while (QueueSize(m->freePictures) > 0) {
    Picture_Destroy(static_cast<Picture*>(QueueFront(m->freePictures)));
    QueuePop(m->freePictures);
  }
  MBMan_Destroy(m->mbMan);
  SEIManager_Destroy(m->seiManager);
  VectorDestroyHdl(m->spsList);
  VectorDestroyHdl(m->ppsList);
  VectorDestroyHdl(m->refPictures);
  VectorDestroyHdl(m->outputPictures);
  VectorDestroyHdl(m->allPictures);
  QueueDestroyHdl(m->freePictures);
  QVX_FREE(m);
}

// A set with an id already present is appended, not replaced, because pictures may still point to
// the older one. Once stored, the set belongs to the manager. Returns -3 for null and -4 when the
// list cannot grow.
int32_t PicMan_AddSPS(PicMan* m, SPS* sps) {
  if (!sps) return -3;
  return VectorPush_Back(m->spsList, sps) == 0 ? 0 : -4;
}

int32_t PicMan_AddPPS(PicMan* m, PPS* pps) {
  if (!pps) return -3;
  return VectorPush_Back(m->ppsList, pps) == 0 ? 0 : -4;
}

SPS* PicMan_GetSPS(PicMan* m, int32_t id) {
  // Searches from the end so that the newest set with this id wins over earlier ones.
  for (int32_t i = VectorSize(m->spsList) - 1; i >= 0; --i) {
    SPS* sps = static_cast<SPS*>(VectorAt(m->spsList, i));
    if (sps->seqParameterSetId == id) return sps;
  }
  return nullptr;
}

PPS* PicMan_GetPPS(PicMan* m, int32_t id) {
  for (int32_t i = VectorSize(m->ppsList) - 1; i >= 0; --i) {
    PPS* pps = static_cast<PPS*>(VectorAt(m->ppsList, i));
    if (pps->picParameterSetId == id) return pps;
  }
  return nullptr;
}

SPS* PicMan_GetLatestSPS(PicMan* m) {
  return static_cast<SPS*>(VectorAt(m->spsList, VectorSize(m->spsList) - 1));
}

namespace {

// Looks only at allPictures. Pictures in the free queue may still hold old set pointers, but
// Picture_Init overwrites them before they are read.
bool set_in_use(PicMan* m, const void* set) {
  for (int32_t i = 0; i < VectorSize(m->allPictures); ++i) {
    const Picture* p = static_cast<Picture*>(VectorAt(m->allPictures, i));
    if (p->sps == set || p->pps == set) return true;
  }
  return false;
}

}  // namespace

void PicMan_ClearParameterSet(PicMan* m, PPS* kept) {
  // Resolved before anything is erased, as it needs the list intact. With kept null, only the sets
  // that pictures use survive.
  SPS* keptSps = kept ? PicMan_GetSPS(m, kept->seqParameterSetId) : nullptr;
  // Sets that pictures still waiting for output or reference refer to stay as well.
  for (int32_t i = VectorSize(m->ppsList) - 1; i >= 0; --i) {
    PPS* pps = static_cast<PPS*>(VectorAt(m->ppsList, i));
    if (pps == kept || set_in_use(m, pps)) continue;
    VectorEraseAt(m->ppsList, i);
    PPS_Destroy(pps);
  }
  // Runs backwards, so erasing an entry does not shift those still to be visited.
  for (int32_t i = VectorSize(m->spsList) - 1; i >= 0; --i) {
    SPS* sps = static_cast<SPS*>(VectorAt(m->spsList, i));
    if (sps == keptSps || set_in_use(m, sps)) continue;
    VectorEraseAt(m->spsList, i);
    SPS_Destroy(sps);
  }
}

namespace {

// A picture returns to the pool only when it has been output and is no longer referenced,
// whichever comes last. The VectorRemove result keeps it from being queued twice. If the queue
// cannot grow the picture is freed, so callers must not touch p afterwards.
void release_if_done(PicMan* m, Picture* p) {
  if (p->hasOutput && !p->isReferenced && VectorRemove(m->allPictures, p)) {
    if (QueuePush(m->freePictures, p) != 0) Picture_Destroy(p);
  }
}

}  // namespace

int32_t PicMan_MakePicture(PicMan* m, SliceHeader* h, Picture** out) {
  *out = nullptr;
  if (!h->sps || !h->pps) return -3;
  SEIMessages sei;
  SEIManager_GetSEIMessages(m->seiManager, &sei);
  Picture* p = nullptr;
  // Must be read before the pop below, which may empty the queue.
  const bool fresh = QueueSize(m->freePictures) == 0;
  if (fresh) {
    p = static_cast<Picture*>(QVX_CALLOC(1, sizeof(Picture)));
  } else {
    p = static_cast<Picture*>(QueueFront(m->freePictures));
    QueuePop(m->freePictures);
  }
  if (p) p->mbMan = m->mbMan;
  // On any failure here the picture is in no list yet and can be freed directly. The later
  // refPictures failure must first take it out of allPictures.
  if (!p || !Picture_Init(p, h, m->pictureCount, &sei) || VectorPush_Back(m->allPictures, p) != 0) {
    Picture_Destroy(p);
    SEIMessages_Destroy(&sei);
    return -4;
  }
  if (VectorPush_Back(m->refPictures, p) != 0) {
    VectorRemove(m->allPictures, p);
    Picture_Destroy(p);
    SEIMessages_Destroy(&sei);
    return -4;
  }
  // Planes allocated for this picture (new, or reused at another size) hold no samples yet:
  // they show the background colour wherever no slice and no concealment writes.
  if (fresh || !p->reusing) Picture_CoverColor(p, m->bgColorY, m->bgColorCb, m->bgColorCr);
  // Counted only on success, so a failed attempt leaves no gap in the picture numbers.
  ++m->pictureCount;
  // References with a larger frame number come from before the counter wrapped. With maxFrameNum
  // 16 and a new frame 0, a reference numbered 15 becomes -1 and so sorts as older.
  for (int32_t i = 0; i < VectorSize(m->refPictures); ++i) {
    Picture* r = static_cast<Picture*>(VectorAt(m->refPictures, i));
    if (r != p && r->frameNumWrap > h->frameNum) r->frameNumWrap -= h->sps->maxFrameNum;
  }
  SEIMessages_Destroy(&sei);
  *out = p;
  return 0;
}

void PicMan_ClosePicture(PicMan* m, Picture* p) {
  if (!p || p->wasFinished) return;
  Picture_Finish(p, m->deblockingMode);
  m->lastPicture = p;
  // With outputAtClose set, the picture is queued for output now; otherwise it waits until it
  // leaves the window below. If queueing fails it is marked as output, so that it can still return
  // to the pool.
  if (m->outputAtClose && VectorPush_Back(m->outputPictures, p) != 0) p->hasOutput = 1;
  // Sliding window: index 0 is the oldest, since pictures are appended as they are made. With
  // numRefFrames 2, closing a third picture pushes out the first. With 0 and an otherwise empty
  // window, the picture just closed leaves at once.
  if (VectorSize(m->refPictures) > p->sps->numRefFrames) {
    Picture* old = static_cast<Picture*>(VectorAt(m->refPictures, 0));
    VectorEraseAt(m->refPictures, 0);
    old->isReferenced = 0;
    if (old->hasOutput) {
      release_if_done(m, old);
    } else if (!m->outputAtClose && !VectorContains(m->outputPictures, old)) {
      if (VectorPush_Back(m->outputPictures, old) != 0) old->hasOutput = 1, release_if_done(m, old);
    }
  }
}

// Empties the reference window, oldest first, so output stays in decoding order. release_if_done
// may free a picture while refPictures still holds its pointer, so each entry is visited once and
// the list is cleared at the end.
void PicMan_ClearDPB(PicMan* m) {
  for (int32_t i = 0; i < VectorSize(m->refPictures); ++i) {
    Picture* p = static_cast<Picture*>(VectorAt(m->refPictures, i));
    p->isReferenced = 0;
    if (p->hasOutput) {
      release_if_done(m, p);
    } else if (!VectorContains(m->outputPictures, p)) {
      if (VectorPush_Back(m->outputPictures, p) != 0) p->hasOutput = 1, release_if_done(m, p);
    }
  }
  VectorClear(m->refPictures);
}

// Builds the list newest first and leaves out the picture still being decoded: with 5, 6 and an
// open 7 it gives 6, 5. The array is newly allocated and no copy is kept, so releasing it falls to
// the caller. No references and no memory both give null with a count of 0.
Picture** PicMan_GetRefL0(PicMan* m, int32_t* count) {
  *count = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < VectorSize(m->refPictures); ++i)
    if (static_cast<Picture*>(VectorAt(m->refPictures, i))->wasFinished) ++n;
  if (!n) return nullptr;
  Picture** list = static_cast<Picture**>(QVX_MALLOC(sizeof(Picture*) * size_t(n)));
  if (!list) return nullptr;
  int32_t k = 0;
  for (int32_t i = VectorSize(m->refPictures) - 1; i >= 0; --i) {
    Picture* p = static_cast<Picture*>(VectorAt(m->refPictures, i));
    if (p->wasFinished) list[k++] = p;
  }
  *count = n;
  return list;
}

int32_t PicMan_GetNumOfOutputablePicture(PicMan* m) {
  int32_t n = 0;
  for (int32_t i = 0; i < VectorSize(m->outputPictures); ++i)
    if (!static_cast<Picture*>(VectorAt(m->outputPictures, i))->hasOutput) ++n;
  return n;
}

namespace {

// Bytes the output of a picture covers in the destination with the given stride.
int64_t output_bytes(const Picture* p, int32_t stride, uint32_t colorSpace) {
  // A negative crop size yields 0 bytes, which passes the capacity test and lets Picture_cropping
  // report the error. At 176x144 with stride 192, a planar picture covers 27648 + 2 * 96 * 72 =
  // 41472 bytes.
  const int32_t w = p->width - p->cropLeft - p->cropRight;
  const int32_t h = p->height - p->cropTop - p->cropBottom;
  if (w < 0 || h < 0) return 0;
  if (stride == 0) stride = CommonResourceColorSpaceStride(colorSpace, w);
  if (colorSpace == 0 || colorSpace == 2)
    return int64_t(stride) * h + 2 * int64_t(stride / 2) * (h / 2);
  return int64_t(stride) * h;
}

// Finds the picture that PicMan_GetOutputBufferWithStride would hand out next, as that also skips
// entries already marked as output.
Picture* first_waiting(PicMan* m) {
  for (int32_t i = 0; i < VectorSize(m->outputPictures); ++i) {
    Picture* p = static_cast<Picture*>(VectorAt(m->outputPictures, i));
    if (!p->hasOutput) return p;
  }
  return nullptr;
}

}  // namespace

int32_t PicMan_IsOutputPictureBroken(PicMan* m) {
  Picture* p = first_waiting(m);
  return p ? p->hasBrokenData : 0;
}

// Size for tightly packed rows; a caller using a wider stride needs more than this.
int64_t PicMan_FirstOutputSize(PicMan* m) {
  Picture* p = first_waiting(m);
  if (!p) return 0;
  return CommonResourceColorSpaceSize(m->colorSpace, p->pictureInfo->width, p->pictureInfo->height);
}

int32_t PicMan_GetOutputInfo(PicMan* m, QvH264BDecPictureInfo* out) {
  Picture* best = nullptr;
  for (int32_t i = 0; i < VectorSize(m->outputPictures); ++i) {
    Picture* p = static_cast<Picture*>(VectorAt(m->outputPictures, i));
    if (p->hasOutput) continue;
    // Chooses the waiting picture with the highest order count rather than the head of the list;
    // on a tie the earlier one stays. Nothing is consumed.
    if (!best || Picture_GetPOC(p) > Picture_GetPOC(best)) best = p;
  }
  if (!best) return 0;
  *out = *best->pictureInfo;
  return 1;
}

int32_t PicMan_GetOutputBufferWithStride(PicMan* m, void* buffer, int32_t stride,
                                         int32_t* pictureNumber, int64_t capacity) {
  *pictureNumber = 0;
  // Entries already output are dropped on the way, and the loop ends at the first one still
  // waiting. Returns 1 when a picture was consumed, 0 when none was waiting, or the negative code
  // from Picture_cropping.
  while (VectorSize(m->outputPictures) > 0) {
    Picture* p = static_cast<Picture*>(VectorAt(m->outputPictures, 0));
    VectorEraseAt(m->outputPictures, 0);
    if (p->hasOutput) {
      release_if_done(m, p);
      continue;
    }
    int32_t result = 0;
    // A picture larger than the caller's buffer is consumed without being copied.
    if (buffer && (uintptr_t(buffer) & 15) == 0 &&
        output_bytes(p, stride, m->colorSpace) <= capacity) {
      result = Picture_cropping(p, static_cast<uint8_t*>(buffer), stride, m->colorSpace);
      // Success from Picture_cropping becomes 0, so that below only a negative result counts as
      // failure. A null or not 16-byte aligned buffer also leaves 0: the picture is consumed
      // without a copy.
      if (result == 1) result = 0;
    }
    *pictureNumber = p->pictureInfo->pictureNumber;
    // The picture counts as output even when cropping failed, so one bad picture cannot block the
    // queue. Its number is read before release_if_done, which may free it.
    p->hasOutput = 1;
    release_if_done(m, p);
    if (result < 0) return result;
    return 1;
  }
  return 0;
}
