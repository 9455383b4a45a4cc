// The decoder object (QvxH264BDec_) and the public handle layer (QvH264BDec_): input cutting,
// dispatch of NAL units, configuration, and the hand-over of finished pictures.
#include <string.h>

#include "platform/ipp/ipp.h"
#include "tv-app/decoders/h264/baseline/h264b_internal.h"
#include "tv-app/decoders/h264/baseline/qvx_memcheck.h"

// Input bytes are cut into NAL units by the NAL-unit manager, each unit is decoded by type, and
// finished pictures wait in the picture manager until the caller fetches them. The handle
// functions check arguments, call the decoder object and translate its results into small public
// codes. A caller passes input to QvH264BDec_Decode and, when that reports a picture, fetches it
// with one of the output-buffer functions. The slice manager works on the picture manager it was
// given, so whoever replaces the picture manager must pass the new one on.
const uint32_t QvH264BDecDefaultMaxSize = 0x80000;

namespace {

// Internal results; the public functions turn these four into -2, 0, -4 and -1, in this order.
constexpr int32_t kBadInput = -1000;
constexpr int32_t kNothing = -1001;
constexpr int32_t kNoMemory = -1004;
constexpr int32_t kFailed = -8000;

}  // namespace

struct QvxH264BDec {
  NALUManager* naluManager;
  PicMan* picMan;
  SliceManager* sliceManager;
  // Largest output picture, in bytes of the chosen colour space, that the caller accepts.
  uint32_t maximumSize;
  // Kept so that the colour can be set again when the picture manager is replaced.
  uint32_t bgColorType;
  // 0 creates the NAL-unit manager with 0, other types with 1. Type 2 also creates the picture
  // manager with 1 and finishes the current picture at the end of each input. The public setter
  // stores only 0 or 2.
  uint32_t analyzeType;
  int32_t availableIPP;
};

struct QvxH264BDecHandler {
  QvxH264BDec* decoder;
};

namespace {

// The slice manager goes first because it refers to the picture manager. QvxH264BDec_Create also
// calls this on a partly built object, whose missing managers are still null from the zeroed
// allocation.
void QvxH264BDec_Destroy(QvxH264BDec* d) {
  if (!d) return;
  SliceManager_Destroy(d->sliceManager);
  PicMan_Destroy(d->picMan);
  NALUManager_Destroy(d->naluManager);
  QVX_FREE(d);
}

QvxH264BDec* QvxH264BDec_Create(int32_t* ok) {
  *ok = 0;
  QvxH264BDec* d = static_cast<QvxH264BDec*>(QVX_CALLOC(1, sizeof(QvxH264BDec)));
  if (!d) return nullptr;
  d->maximumSize = 0x100000;
  d->analyzeType = 1;
  // Each manager is created only if the one before it succeeded, so the single test of
  // sliceManager below covers all three.
  d->naluManager = NALUManager_Create(1);
  d->picMan = d->naluManager ? PicMan_Create(0) : nullptr;
  d->sliceManager = d->picMan ? SliceManager_Create(d->picMan) : nullptr;
  if (!d->sliceManager) {
    QvxH264BDec_Destroy(d);
    return nullptr;
  }
  // A failed library start does not fail the creation; it is only recorded, and
  // QvH264BDec_CreateHandle and QvH264BDec_Clear act on it.
  d->availableIPP = ippStaticInit() >= 0 ? 1 : 0;
  *ok = 1;
  return d;
}

// Types without a case, 0 among them, give Y 0 with both chroma values at 128, which is black.
void set_bg_color(QvxH264BDec* d, uint32_t type) {
  d->bgColorType = type;
  uint8_t y = 0, cb = 128, cr = 128;
  switch (type) {
    case 1: y = 80, cb = 255, cr = 128; break;
    case 2: y = 80, cb = 128, cr = 255; break;
    case 4: y = 80, cb = 0, cr = 0; break;
    case 7: y = 255, cb = 128, cr = 128; break;
    case 8: y = 128, cb = 128, cr = 128; break;
    default: break;
  }
  d->picMan->bgColorY = y;
  d->picMan->bgColorCb = cb;
  d->picMan->bgColorCr = cr;
}

// Returns 1 on success and 0 when memory runs out. A real change replaces both the NAL-unit
// manager and the picture manager, so queued input, parameter sets and waiting pictures are lost;
// setting the current type again keeps them.
int32_t QvxH264BDec_SetAnalyzeType(QvxH264BDec* d, uint32_t type) {
  if (type == d->analyzeType) return 1;
  // Created before the old one is destroyed, so a failure here leaves the decoder as it was.
  NALUManager* nalu = NALUManager_Create(type == 0 ? 0 : 1);
  if (!nalu) return 0;
  NALUManager_Destroy(d->naluManager);
  d->naluManager = nalu;
  PicMan* pm = PicMan_Create(type == 2 ? 1 : 0);
  if (!pm) return 0;
  pm->colorSpace = d->picMan->colorSpace;
  PicMan_Destroy(d->picMan);
  d->picMan = pm;
  set_bg_color(d, d->bgColorType);
  // The slice manager still refers to the destroyed picture manager and must get the new one
  // before the next slice.
  SliceManager_Clear(d->sliceManager, pm);
  d->analyzeType = type;
  return 1;
}

bool same_payload(const uint8_t* a, uint32_t na, const uint8_t* b, uint32_t nb) {
  return a && b && na == nb && memcmp(a, b, na) == 0;
}

uint8_t* copy_payload(const NALU* nalu) {
  const uint32_t n = nalu->buffer->length;
  // An empty payload still allocates one byte, so null can only mean that memory ran out.
  uint8_t* raw = static_cast<uint8_t*>(QVX_MALLOC(n ? n : 1));
  if (raw && n) memcpy(raw, nalu->buffer->data, n);
  return raw;
}

// Returns 2 in analysis mode for a valid set, new or repeated, which tells the caller that stream
// information is available. The set belongs to this function until PicMan_AddSPS succeeds; every
// earlier exit destroys it.
int32_t decode_sps(QvxH264BDec* d, NALU* nalu, NALUStream* s, int32_t analyseOnly) {
  SPS* sps = SPS_Create();
  if (!sps) return kNoMemory;
  const int32_t r = SPS_Parse(sps, s);
  if (r) {
    SPS_Destroy(sps);
    return r == -4 ? kNoMemory : kFailed;
  }
  // A repeated, unchanged set keeps the stored one, so the sequence does not look changed.
  SPS* stored = PicMan_GetSPS(d->picMan, sps->seqParameterSetId);
  // Equal bytes are not enough: the set must also be the latest, the one QvxH264BDec_GetLatestInfo
  // reads. If sets 0 and 1 are stored and 1 is the latest, a repeat of 0 is added again.
  if (stored && stored == PicMan_GetLatestSPS(d->picMan) &&
      same_payload(stored->raw, stored->rawLength, nalu->buffer->data, nalu->buffer->length)) {
    SPS_Destroy(sps);
    return analyseOnly ? 2 : 0;
  }
  // The payload is copied because the NAL unit is dequeued right after decoding and its record may
  // be reused.
  sps->raw = copy_payload(nalu);
  sps->rawLength = nalu->buffer->length;
  if (!sps->raw || PicMan_AddSPS(d->picMan, sps) != 0) {
    SPS_Destroy(sps);
    return kNoMemory;
  }
  return analyseOnly ? 2 : 0;
}

int32_t decode_pps(QvxH264BDec* d, NALU* nalu, NALUStream* s) {
  PPS* pps = PPS_Create();
  if (!pps) return kNoMemory;
  const int32_t r = PPS_Parse(pps, s);
  if (r) {
    PPS_Destroy(pps);
    return r == -4 ? kNoMemory : kFailed;
  }
  // Unlike a sequence set, a repeated picture set need not be the latest to be skipped.
  PPS* stored = PicMan_GetPPS(d->picMan, pps->picParameterSetId);
  if (stored &&
      same_payload(stored->raw, stored->rawLength, nalu->buffer->data, nalu->buffer->length)) {
    PPS_Destroy(pps);
    return 0;
  }
  pps->raw = copy_payload(nalu);
  pps->rawLength = nalu->buffer->length;
  if (!pps->raw || PicMan_AddPPS(d->picMan, pps) != 0) {
    PPS_Destroy(pps);
    return kNoMemory;
  }
  return 0;
}

// Types 1, 5 and 19 are slices, 6 is SEI, 7 and 8 are parameter sets, 9 is the access unit
// delimiter and 11 the end of the stream. Analysis mode skips slices but still stores parameter
// sets and SEI.
int32_t Decode1Nalu(QvxH264BDec* d, NALU* nalu, NALUStream* s, int32_t analyseOnly) {
  switch (nalu->nalUnitType) {
    case 1:
    case 19:
    case 5: {
      if (analyseOnly) return 0;
      const int32_t r = SliceManager_DecodeSlice(d->sliceManager, s);
      if (r == -4) return kNoMemory;
      if (nalu->nalUnitType != 5 && r != 0) return kFailed;
      return 0;
    }
    case 6: {
      const int32_t r = SEIManager_Parse(d->picMan->seiManager, s);
      if (r == -4) return kNoMemory;
      return r ? kFailed : 0;
    }
    case 7:
      return decode_sps(d, nalu, s, analyseOnly);
    case 8:
      return decode_pps(d, nalu, s);
    case 9:
      // A delimiter starts a new access unit, so no further slice can belong to the current
      // picture.
      SliceManager_FinishPicture(d->sliceManager);
      return 0;
    case 11:
      // The open picture is finished while its parameter sets still exist. Afterwards the active
      // pointers are reset, since the sets they named have been cleared.
      SliceManager_FinishPicture(d->sliceManager);
      PicMan_ClearParameterSet(d->picMan, nullptr);
      PicMan_ClearDPB(d->picMan);
      d->sliceManager->activeSPS = nullptr;
      d->sliceManager->activePPS = nullptr;
      return 0;
    default:
      return 0;
  }
}

// Decoding returns 1 for a waiting picture, 4 if that picture is broken, 0 while a NAL unit is
// still open and kNothing otherwise. Length 0 adds no input and only asks for this state. Analysis
// returns 2 if a sequence set was seen, else 0.
int32_t QvxH264BDec_Decode(QvxH264BDec* d, const uint8_t* data, int32_t length,
                           int32_t analyseOnly) {
  if (length != 0) {
    if (!data || length < 0 || !NALUManager_AddStream(d->naluManager, data, uint32_t(length)))
      return kBadInput;
    int32_t remembered = 0;
    const int32_t n = NALUManager_GetNumOfNalu(d->naluManager);
    for (int32_t i = 0; i < n; ++i) {
      NALU* nalu = NALUManager_GetFrontNalu(d->naluManager);
      NALUStream* s = NALU_GetStream(nalu);
      int32_t r = s ? Decode1Nalu(d, nalu, s, analyseOnly) : 0;
      // Dequeued only after decoding, because the stream reads from the unit's own buffer.
      NALUManager_DequeueNalu(d->naluManager);
      // Only lack of memory stops the loop; after kFailed the next unit is decoded. The units left
      // over are dropped, so they are not decoded by a later call.
      if (r == kNoMemory) {
        while (NALUManager_DequeueNalu(d->naluManager)) {
        }
        return kNoMemory;
      }
      if (analyseOnly && r == 2) remembered = 1;
    }
    if (analyseOnly) return remembered ? 2 : 0;
    // In type 2 the end of the input also ends the picture, so it need not wait for the next one
    // to begin.
    if (d->analyzeType == 2) SliceManager_FinishPicture(d->sliceManager);
  } else if (analyseOnly) {
    return 0;
  }
  if (PicMan_GetNumOfOutputablePicture(d->picMan) > 0)
    return PicMan_IsOutputPictureBroken(d->picMan) ? 4 : 1;
  return NALUManager_HasOpenNalu(d->naluManager) ? 0 : kNothing;
}

// Hands out the first ready picture: -8000 when its cropping is invalid, else 1 while more
// pictures remain ready and 0 when none do.
int32_t QvxH264BDec_GetOneFrame(QvxH264BDec* d, void* buffer, int32_t stride,
                                int32_t* pictureNumber) {
  const int32_t r = PicMan_GetOutputBufferWithStride(d->picMan, buffer, stride, pictureNumber,
                                                     int64_t(int32_t(d->maximumSize)));
  if (r < 0) return kFailed;
  return PicMan_GetNumOfOutputablePicture(d->picMan) > 0 ? 1 : 0;
}

int32_t QvxH264BDec_GetLatestInfo(QvxH264BDec* d, QvH264BDecPictureInfo* info) {
  memset(info, 0, sizeof *info);
  SPS* sps = PicMan_GetLatestSPS(d->picMan);
  if (!sps) return kFailed;
  // Cropping counts in steps of two luma samples. With 68 macroblock rows and a bottom offset of
  // 4, the height is 16 * 68 - 2 * 4 = 1080.
  info->width = 16 * sps->picWidthInMbs - 2 * (sps->frameCropLeftOffset + sps->frameCropRightOffset);
  info->height =
      16 * sps->frameHeightInMbs - 2 * (sps->frameCropTopOffset + sps->frameCropBottomOffset);
  // The ratio stays 1:1 unless the stream gives both parts as non-zero.
  info->sarWidth = 1;
  info->sarHeight = 1;
  if (sps->vui) {
    info->hasVUI = 1;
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
  SEIMessages sei;
  // The records fetched here are released at the end of this function, so only their values go
  // into info.
  SEIManager_GetSEIMessages(d->picMan->seiManager, &sei);
  if (sei.pictureTiming) {
    info->hasPictureTiming = 1;
    info->cpbRemovalDelay = int32_t(sei.pictureTiming->cpbRemovalDelay);
    info->dpbOutputDelay = int32_t(sei.pictureTiming->dpbOutputDelay);
  }
  if (sei.panScan) {
    info->hasPanScan = 1;
    info->panScanRectId = int32_t(sei.panScan->panScanRectId);
    info->panScanLeftOffset = sei.panScan->panScanLeftOffset;
    info->panScanRightOffset = sei.panScan->panScanRightOffset;
    info->panScanTopOffset = sei.panScan->panScanTopOffset;
    info->panScanBottomOffset = sei.panScan->panScanBottomOffset;
    info->panScanRectCancelFlag = int32_t(sei.panScan->panScanRectCancelFlag);
    info->panScanRectRepetitionPeriod = int32_t(sei.panScan->panScanRectRepetitionPeriod);
  }
  if (sei.bufferingPeriod) info->hasBufferingPeriod = 1;
  SEIMessages_Destroy(&sei);
  return 1;
}

// On failure result is -4, and the return is either null or a decoder that lacks the requested
// settings.
QvxH264BDec* make_configured(uint32_t maxSize, uint32_t analyzeType, uint32_t colorSpace,
                             uint32_t bgType, int32_t* result) {
  int32_t ok = 0;
  QvxH264BDec* d = QvxH264BDec_Create(&ok);
  if (!d) {
    *result = -4;
    return nullptr;
  }
  if (!QvxH264BDec_SetAnalyzeType(d, analyzeType)) {
    *result = -4;
    return d;
  }
  // Set after the analyze type, because changing that type replaces the picture manager, which
  // holds the colour space and background.
  d->maximumSize = maxSize;
  d->picMan->colorSpace = colorSpace;
  set_bg_color(d, bgType);
  *result = 0;
  return d;
}

}  // namespace

extern "C" {

int32_t QvH264BDec_CreateHandle(QvxH264BDecHandler** handle) {
  if (!handle) return -2;
  *handle = nullptr;
  QvxH264BDecHandler* h = static_cast<QvxH264BDecHandler*>(QVX_CALLOC(1, sizeof(QvxH264BDecHandler)));
  if (!h) return -1;
  int32_t ok = 0;
  h->decoder = QvxH264BDec_Create(&ok);
  // The tests run in this order so that a missing decoder is never dereferenced. The caller's
  // handle stays null on any failure.
  if (!h->decoder || h->decoder->availableIPP != 1 || !QvxH264BDec_SetAnalyzeType(h->decoder, 2)) {
    QvxH264BDec_Destroy(h->decoder);
    QVX_FREE(h);
    return -1;
  }
  h->decoder->maximumSize = QvH264BDecDefaultMaxSize;
  h->decoder->picMan->colorSpace = 0;
  *handle = h;
  return 0;
}

int32_t QvH264BDec_DestroyHandle(QvxH264BDecHandler* handle) {
  if (!handle) return -2;
  QvxH264BDec_Destroy(handle->decoder);
  QVX_FREE(handle);
  return 0;
}

// Returns 1 when a picture is ready, 2 when it is broken, 0 when there is none to fetch, and a
// negative code on error. The picture stays queued until an output-buffer function takes it; info
// may be null.
int32_t QvH264BDec_Decode(QvxH264BDecHandler* handle, const uint8_t* data, int32_t length,
                          QvH264BDecPictureInfo* info) {
  if (!handle || !handle->decoder || (!data && length != 0)) return -2;
  QvxH264BDec* d = handle->decoder;
  const int32_t r = QvxH264BDec_Decode(d, data, length, 0);
  if (r == 1 || r == 4) {
    // Every picture handed out is checked against the caller's maximum: one that does not
    // fit is consumed without copying, and the next one is looked at.
    for (;;) {
      const int64_t size = PicMan_FirstOutputSize(d->picMan);
      // No picture is left, for instance because all the waiting ones were too large.
      if (size == 0) return 0;
      if (int64_t(int32_t(d->maximumSize)) >= size) break;
      int32_t number = 0;
      QvxH264BDec_GetOneFrame(d, nullptr, 0, &number);
    }
    QvH264BDecPictureInfo record;
    if (!PicMan_GetOutputInfo(d->picMan, &record)) return 0;
    if (info) {
      *info = record;
      info->dataSize = int32_t(PicMan_FirstOutputSize(d->picMan));
    }
    // Asked again because the loop may have moved past the picture that r described.
    return PicMan_IsOutputPictureBroken(d->picMan) ? 2 : 1;
  }
  if (r == 0 || r == kNothing) return 0;
  if (r == kNoMemory) return -4;
  if (r == kBadInput) return -2;
  return -1;
}

// Returns 1 while more pictures wait, so the caller can repeat the call until it gets 0.
int32_t QvH264BDec_GetOutputBufferWithStride(QvxH264BDecHandler* handle, void* buffer,
                                             int32_t stride, int32_t* pictureNumber) {
  if (!handle || !handle->decoder) return -2;
  int32_t number = 0;
  const int32_t r = QvxH264BDec_GetOneFrame(handle->decoder, buffer, stride, &number);
  if (pictureNumber) *pictureNumber = number;
  if (r == kFailed) return -1;
  return r;
}

int32_t QvH264BDec_GetOutputBuffer(QvxH264BDecHandler* handle, void* buffer,
                                   int32_t* pictureNumber) {
  return QvH264BDec_GetOutputBufferWithStride(handle, buffer, 0, pictureNumber);
}

int32_t QvH264BDec_SetConfiguration(QvxH264BDecHandler* handle, uint32_t item, uint32_t value) {
  if (!handle || !handle->decoder) return -2;
  QvxH264BDec* d = handle->decoder;
  switch (item) {
    case QvH264BDecItemColorSpace:
      if (value > 6) return -2;
      d->picMan->colorSpace = value;
      return 0;
    case QvH264BDecItemMaximumSize:
      d->maximumSize = value;
      return 0;
    case QvH264BDecItemBGColorType:
      set_bg_color(d, value);
      return 0;
    case QvH264BDecItemDeblockingMode:
      d->picMan->deblockingMode = int32_t(value);
      return 0;
    case QvH264BDecItemAnalyzeType:
      // Any non-zero value selects type 2.
      return QvxH264BDec_SetAnalyzeType(d, value == 0 ? 0 : 2) ? 0 : -4;
    default:
      return 0;
  }
}

// Starts over with a new decoder that keeps the size limit, analyze type, colour space and
// background. A handle without a decoder gets a default one, yet the call still returns -1.
int32_t QvH264BDec_Clear(QvxH264BDecHandler* handle) {
  if (!handle) return -2;
  QvxH264BDec* old = handle->decoder;
  int32_t result = 0;
  if (!old) {
    handle->decoder = make_configured(QvH264BDecDefaultMaxSize, 2, 0, 0, &result);
    return -1;
  }
  // Read before the old decoder is destroyed, since the colour space lives in its picture manager.
  const uint32_t maxSize = old->maximumSize, type = old->analyzeType,
                 colorSpace = old->picMan->colorSpace, bg = old->bgColorType;
  const int32_t ipp = old->availableIPP;
  QvxH264BDec_Destroy(old);
  handle->decoder = make_configured(maxSize, type, colorSpace, bg, &result);
  if (result) return -4;
  if (ipp != 1 || handle->decoder->availableIPP != ipp) return -1;
  return 0;
}

// Runs the input in analysis mode, without decoding slices. 3 means a sequence set was found, so
// QvH264BDec_GetQvH264BDecPictureInfo can then describe the stream.
int32_t QvH264BDec_SetQvH264BDecPictureInfo(QvxH264BDecHandler* handle, const uint8_t* data,
                                            int32_t length) {
  if (!handle || !handle->decoder || (!data && length != 0)) return -2;
  if (length == 0) return 0;
  const int32_t r = QvxH264BDec_Decode(handle->decoder, data, length, 1);
  if (r == 2) return 3;
  if (r == kNoMemory) return -4;
  if (r == kBadInput) return -2;
  return 0;
}

int32_t QvH264BDec_GetQvH264BDecPictureInfo(QvxH264BDecHandler* handle,
                                            QvH264BDecPictureInfo* info) {
  if (!handle || !handle->decoder || !info) return -2;
  // 0 means that no sequence set is stored yet; info is then all zero.
  return QvxH264BDec_GetLatestInfo(handle->decoder, info) == 1 ? 3 : 0;
}

uint32_t QvH264BDec_GetVersion(void) { return 0x06000101; }

}  // extern "C"
