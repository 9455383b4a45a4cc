// The MPEG-2 transcoder's C interface (decoder, scaler, motion-information converter and
// MPEG-2 encoder behind one handle), as the DVD conversion graph calls it. Results: 0 ok,
// 1 null argument, 2 no memory, 3 not created / not locked, 4 unknown item, 5 not locked,
// 6 already locked, 8 codec missing, 9 null output arguments. Output bytes belong to the
// handle and stay valid until its next call. This declaration, as the filter calls it, goes
// when the transcoder's own front-end header is exported (the filter then includes that one).
#pragma once

#include <cstdint>

extern "C" {

typedef struct QvxMvtTranscoder* QVX_MVT_HANDLE;

enum QVX_MVT_ITEM : int32_t {
  QVX_MVT_MPEG_TYPE = 3,        // 1 = DVD
  QVX_MVT_DISPLAY_SIZE = 4,     // width, height
  QVX_MVT_TARGET_BITRATE = 33,  // bit/s
};

int32_t QVX_MVT_createHandle(QVX_MVT_HANDLE* holder);
int32_t QVX_MVT_setConfig(QVX_MVT_HANDLE handle, int32_t item, const int32_t* value, const int32_t* value2);
int32_t QVX_MVT_lockConfig(QVX_MVT_HANDLE handle);
int32_t QVX_MVT_makePictures(QVX_MVT_HANDLE handle, const uint8_t* es, uint32_t length, uint8_t** out,
                             uint32_t* outLength);
int32_t QVX_MVT_unlockConfig(QVX_MVT_HANDLE handle, uint8_t** out, uint32_t* outLength);
int32_t QVX_MVT_destroyHandle(QVX_MVT_HANDLE handle);
}
