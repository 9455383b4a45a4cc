// C interface of the multithreaded high-profile H.264 decoder. A caller creates a handle, feeds
// it one NAL unit per QvxH264HPDec_Decode (from the header byte on, emulation-prevention bytes
// removed, as the NAL-unit separator hands them out) and takes decoded pictures back in display
// order with QvxH264HPDec_Lock and QvxH264HPDec_Unlock. One thread at a time calls a handle; the
// decoder runs its own worker threads, one per logical processor, for the life of the handle.
// A picture described by Lock stays valid until the next Unlock, Clear or DestroyHandle.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t QvxH264HPDecStat;
enum {
  QVX_H264HP_OK = 0,
  QVX_H264HP_BEHAVIOR_OUT_OF_RANGE = 1,
  QVX_H264HP_FAILURE = 0x80000000u,
  QVX_H264HP_INVALID_ARG = 0x80000001u,
  QVX_H264HP_NO_MEMORY = 0x80000002u,
  QVX_H264HP_UNSUPPORTED_NALU = 0x80000003u,
  QVX_H264HP_NO_PICTURE = 0x80000004u,
  QVX_H264HP_NOT_LOCKED = 0x80000005u,
  QVX_H264HP_IPP_INIT_FAILED = 0x80000006u,
  QVX_H264HP_UNUSABLE_SEI_OR_PARAMETER_SET = 0x80000007u,
  QVX_H264HP_THREAD_FAILURE = 0x80000008u,
  QVX_H264HP_STREAM_ERROR = 0x8000000au,
  QVX_H264HP_DRAINING = 0x8000000bu,
  QVX_H264HP_INNER_12 = 0x8000000cu,
};

typedef enum QvxH264FrameStructrue {
  QVX_H264_FRAME_PROGRESSIVE = 0,
  QVX_H264_FRAME_TOP_FIRST = 1,
  QVX_H264_FRAME_BOTTOM_FIRST = 2,
  QVX_H264_FRAME_TOP_BOTTOM_TOP = 3,
  QVX_H264_FRAME_BOTTOM_TOP_BOTTOM = 4,
  QVX_H264_FRAME_DOUBLING = 5,
  QVX_H264_FRAME_TRIPLING = 6,
} QvxH264FrameStructrue;

typedef struct QvxH264HPDecPictureInfo {
  uint32_t accessUnitNumber;
  uint32_t chromaFormatIdc;
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  int32_t width;
  int32_t height;
  uint32_t yPitch;
  uint32_t cbWidth, cbHeight, cbPitch;
  uint32_t crWidth, crHeight, crPitch;
  uint32_t panScanTop, panScanBottom, panScanLeft;
  int32_t panScanRight;
  uint32_t aspectX, aspectY;
  uint32_t timingPresent, numUnitsInTick, timeScale;
  int32_t elapsed;
  uint32_t idrFlag;
  uint32_t poc;
  uint32_t skipped;
  QvxH264FrameStructrue structure;
  uint32_t broken;
  uint32_t firstFieldType, secondFieldType;
  int32_t sideBySide;
  uint32_t numViews, viewOrderIndex, priorityId, viewId, temporalId;
} QvxH264HPDecPictureInfo;

typedef struct QvxH264HPDecBehaviors {
  uint32_t deblocking;  // 0 every picture, 1 reference pictures only, 2 none
  uint32_t extraMode;   // 0..2, kept and reported only
} QvxH264HPDecBehaviors;

typedef struct H264HPDecHandler H264HPDecHandler;

QvxH264HPDecStat QvxH264HPDec_CreateHandle(H264HPDecHandler** handleOut);
QvxH264HPDecStat QvxH264HPDec_CreateHanldle(H264HPDecHandler** handleOut);
void QvxH264HPDec_DestroyHandle(H264HPDecHandler* handle);
QvxH264HPDecStat QvxH264HPDec_Decode(H264HPDecHandler* handle, const uint8_t* nalUnit, int length, int* readyCount,
                                     uint32_t skipLevel);
QvxH264HPDecStat QvxH264HPDec_FinishDecode(H264HPDecHandler* handle, uint32_t mode, int* readyCount);
QvxH264HPDecStat QvxH264HPDec_Lock(H264HPDecHandler* handle, QvxH264HPDecPictureInfo* info);
QvxH264HPDecStat QvxH264HPDec_Unlock(H264HPDecHandler* handle, uint32_t ignored);
QvxH264HPDecStat QvxH264HPDec_Clear(H264HPDecHandler* handle);
QvxH264HPDecStat QvxH264HPDec_GetDecoderType(H264HPDecHandler* handle, int* type);
QvxH264HPDecStat QvxH264HPDec_SetDecoderType(H264HPDecHandler* handle, int type);
QvxH264HPDecStat QvxH264HPDec_SetBehaviors(H264HPDecHandler* handle, QvxH264HPDecBehaviors behaviors);
QvxH264HPDecStat QvxH264HPDec_GetBehaviors(H264HPDecHandler* handle, QvxH264HPDecBehaviors* behaviors);

// Processor information. NumOfProcessors writes 1, 0, 1 and then the number of logical
// processors this process may run on (its affinity mask, so taskset sets it); returns 1.
int QVX_PI_NumOfProcessors(int* processorCount, int* second, int* third);
int QVX_PI_InstructionSet(void);
int QVX_PI_ProcessorType(void);
uint32_t QVX_PI_GetVersion(void);

#ifdef __cplusplus
}
#endif
