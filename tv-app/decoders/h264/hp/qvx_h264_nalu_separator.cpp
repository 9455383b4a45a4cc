// C interface of the NAL-unit separator: one line of logic per call over the classes; memory
// failures (std::bad_alloc) end here as result 7, nothing is thrown to the caller.
#include "tv-app/decoders/h264/hp/qvx_h264_nalu_separator.h"

#include <new>

#include "tv-app/decoders/h264/hp/nalu_separator.h"

// The caller's handle points at this cell, so that a reset can replace the separator inside.
// A cell whose reset failed holds no separator and answers 7 until it is destroyed.
struct QvxH264NALUSeparatorCell {
  NaluSeparator::NALUSeparator* separator = nullptr;
};

extern "C" {

QvxH264NALUSeparatorStat QvxH264NALUSeparator_CreateHandle(QvxH264NALUSeparatorHandle* handleOut) {
  if (!handleOut) return QVX_NALU_SEP_INVALID_ARG;
  *handleOut = nullptr;
  auto* cell = new (std::nothrow) QvxH264NALUSeparatorCell;
  if (!cell) return QVX_NALU_SEP_NO_MEMORY;
  try {
    cell->separator = new NaluSeparator::NALUSeparator();
  } catch (const std::bad_alloc&) {
    delete cell;
    return QVX_NALU_SEP_NO_MEMORY;
  }
  *handleOut = cell;
  return QVX_NALU_SEP_OK;
}

QvxH264NALUSeparatorStat QvxH264NALUSeparator_CreateHanldle(QvxH264NALUSeparatorHandle* handleOut) {
  return QvxH264NALUSeparator_CreateHandle(handleOut);
}

QvxH264NALUSeparatorStat QvxH264NALUSeparator_InterruptParse(QvxH264NALUSeparatorHandle handle, int* count) {
  if (count) *count = 0;
  if (!handle || !count) return QVX_NALU_SEP_INVALID_ARG;
  if (!handle->separator) return QVX_NALU_SEP_NO_MEMORY;
  handle->separator->InterruptSeparation(count);
  return QVX_NALU_SEP_OK;
}

QvxH264NALUSeparatorStat QvxH264NALUSeparator_Parse(QvxH264NALUSeparatorHandle handle, const uint8_t* data,
                                                    int length, int* count) {
  if (!handle || !count) return QVX_NALU_SEP_INVALID_ARG;
  *count = 0;
  if (!data || length <= 0) return QvxH264NALUSeparator_InterruptParse(handle, count);
  if (!handle->separator) return QVX_NALU_SEP_NO_MEMORY;
  try {
    // Byte-stream errors are absorbed by the separator and not reported.
    handle->separator->SeparateNALU(data, static_cast<uint32_t>(length), count);
  } catch (const std::bad_alloc&) {
    *count = 0;
    QvxH264NALUSeparator_Reset(handle);
    return QVX_NALU_SEP_NO_MEMORY;
  }
  return QVX_NALU_SEP_OK;
}

QvxH264NALUSeparatorStat QvxH264NALUSeparator_Reset(QvxH264NALUSeparatorHandle handle) {
  if (!handle) return QVX_NALU_SEP_INVALID_ARG;
  delete handle->separator;
  handle->separator = nullptr;
  try {
    handle->separator = new NaluSeparator::NALUSeparator();
  } catch (const std::bad_alloc&) {
    return QVX_NALU_SEP_NO_MEMORY;
  }
  return QVX_NALU_SEP_OK;
}

QvxH264NALUSeparatorStat QvxH264NALUSeparator_Lock(QvxH264NALUSeparatorHandle handle, uint8_t** data, int* length,
                                                   int* nalUnitType) {
  if (!handle || !data || !length || !nalUnitType) return QVX_NALU_SEP_INVALID_ARG;
  if (!handle->separator) return QVX_NALU_SEP_NO_MEMORY;
  NaluSeparator::NALUStream* stream = nullptr;
  if (!handle->separator->LockStream(&stream)) return QVX_NALU_SEP_ALREADY_LOCKED;
  if (!stream) return QVX_NALU_SEP_EMPTY;
  *data = stream->data();
  *length = static_cast<int>(stream->length());
  *nalUnitType = stream->length() ? stream->data()[0] & 0x1f : 0;
  return QVX_NALU_SEP_OK;
}

QvxH264NALUSeparatorStat QvxH264NALUSeparator_Unlock(QvxH264NALUSeparatorHandle handle) {
  if (!handle) return QVX_NALU_SEP_INVALID_ARG;
  if (!handle->separator) return QVX_NALU_SEP_NO_MEMORY;
  return handle->separator->UnlockStream() ? QVX_NALU_SEP_OK : QVX_NALU_SEP_NOT_LOCKED;
}

void QvxH264NALUSeparator_DestroyHandle(QvxH264NALUSeparatorHandle handle) {
  if (!handle) return;
  delete handle->separator;
  delete handle;
}

}  // extern "C"
