// Baseline H.264 decoder for one-segment video: a C interface over one decoder object that
// decodes one access unit per call on the caller's thread and hands finished pictures out in
// decoding order, cropped and converted to the configured colour space.
// The handle owns every picture and parameter set; the caller owns only its input bytes and
// its output buffer. One thread at a time per handle.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvxH264BDecHandler QvxH264BDecHandler;

// Picture information: 23 32-bit fields, the layout callers copy as it stands.
typedef struct QvH264BDecPictureInfo {
  int32_t pictureNumber;
  int32_t width;
  int32_t height;
  int32_t sarWidth;
  int32_t sarHeight;
  int32_t dataSize;
  int32_t hasVUI;
  int32_t hasPictureTiming;
  int32_t hasPanScan;
  int32_t hasBufferingPeriod;
  int32_t numUnitsInTick;
  int32_t timeScale;
  int32_t fixedFrameRateFlag;
  int32_t cpbRemovalDelay;
  int32_t dpbOutputDelay;
  int32_t panScanRectId;
  int32_t panScanLeftOffset;
  int32_t panScanRightOffset;
  int32_t panScanTopOffset;
  int32_t panScanBottomOffset;
  int32_t panScanRectCancelFlag;
  int32_t panScanRectRepetitionPeriod;
  int32_t isIDR;
} QvH264BDecPictureInfo;

#ifdef __cplusplus
static_assert(sizeof(QvH264BDecPictureInfo) == 23 * 4, "picture record is 23 int32 fields");
#endif

// Configuration items of QvH264BDec_SetConfiguration.
enum {
  QvH264BDecItemColorSpace = 0,
  QvH264BDecItemMaximumSize = 1,
  QvH264BDecItemBGColorType = 2,
  QvH264BDecItemDeblockingMode = 3,
  QvH264BDecItemAnalyzeType = 1000,
};

extern const uint32_t QvH264BDecDefaultMaxSize;  // 0x80000

int32_t QvH264BDec_CreateHandle(QvxH264BDecHandler** handle);
int32_t QvH264BDec_DestroyHandle(QvxH264BDecHandler* handle);
int32_t QvH264BDec_Decode(QvxH264BDecHandler* handle, const uint8_t* data, int32_t length,
                          QvH264BDecPictureInfo* info);
int32_t QvH264BDec_GetOutputBuffer(QvxH264BDecHandler* handle, void* buffer,
                                   int32_t* pictureNumber);
int32_t QvH264BDec_GetOutputBufferWithStride(QvxH264BDecHandler* handle, void* buffer,
                                             int32_t stride, int32_t* pictureNumber);
int32_t QvH264BDec_SetConfiguration(QvxH264BDecHandler* handle, uint32_t item, uint32_t value);
int32_t QvH264BDec_Clear(QvxH264BDecHandler* handle);
int32_t QvH264BDec_SetQvH264BDecPictureInfo(QvxH264BDecHandler* handle, const uint8_t* data,
                                            int32_t length);
int32_t QvH264BDec_GetQvH264BDecPictureInfo(QvxH264BDecHandler* handle,
                                            QvH264BDecPictureInfo* info);
uint32_t QvH264BDec_GetVersion(void);

#ifdef __cplusplus
}
#endif
