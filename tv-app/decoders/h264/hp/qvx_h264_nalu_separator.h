// C interface of the NAL-unit separator: turns an Annex B byte stream delivered in blocks of any
// size into single NAL units (from the header byte on, start code and emulation-prevention bytes
// removed), the form QvxH264HPDec_Decode takes. One handle serves one thread; it has no lock.
// A pointer handed out by Lock stays valid until Unlock, Reset or DestroyHandle.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int QvxH264NALUSeparatorStat;
enum {
  QVX_NALU_SEP_OK = 0,
  QVX_NALU_SEP_ALREADY_LOCKED = 2,
  QVX_NALU_SEP_EMPTY = 3,
  QVX_NALU_SEP_NOT_LOCKED = 4,
  QVX_NALU_SEP_INVALID_ARG = 6,
  QVX_NALU_SEP_NO_MEMORY = 7,
};

typedef struct QvxH264NALUSeparatorCell* QvxH264NALUSeparatorHandle;

QvxH264NALUSeparatorStat QvxH264NALUSeparator_CreateHandle(QvxH264NALUSeparatorHandle* handleOut);
QvxH264NALUSeparatorStat QvxH264NALUSeparator_CreateHanldle(QvxH264NALUSeparatorHandle* handleOut);
QvxH264NALUSeparatorStat QvxH264NALUSeparator_Parse(QvxH264NALUSeparatorHandle handle, const uint8_t* data,
                                                    int length, int* count);
QvxH264NALUSeparatorStat QvxH264NALUSeparator_InterruptParse(QvxH264NALUSeparatorHandle handle, int* count);
QvxH264NALUSeparatorStat QvxH264NALUSeparator_Reset(QvxH264NALUSeparatorHandle handle);
QvxH264NALUSeparatorStat QvxH264NALUSeparator_Lock(QvxH264NALUSeparatorHandle handle, uint8_t** data, int* length,
                                                   int* nalUnitType);
QvxH264NALUSeparatorStat QvxH264NALUSeparator_Unlock(QvxH264NALUSeparatorHandle handle);
void QvxH264NALUSeparator_DestroyHandle(QvxH264NALUSeparatorHandle handle);

#ifdef __cplusplus
}
#endif
