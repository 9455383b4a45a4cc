// stands in for: disc-writer/video-transcoder/frontend/mvt_transcoder.cpp
// The MPEG-2 transcoder front end's C interface: the configuration and its states as the
// transcoder keeps them, with QVX_MVT_makePictures giving a copy of its input in its own buffer
// (so the caller's rewrites of the output never reach the input).
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "disc-writer/move/dvd-graph/qvx_mvt.h"

struct QvxMvtTranscoder {
  bool locked = false;
  int32_t mpegType = 0;
  int32_t width = 0, height = 0;
  int32_t bitRate = 0;
  std::vector<uint8_t> output;
};

extern "C" {

int32_t QVX_MVT_createHandle(QVX_MVT_HANDLE* holder) {
  if (!holder) return 3;
  *holder = new (std::nothrow) QvxMvtTranscoder();
  return *holder ? 0 : 3;
}

int32_t QVX_MVT_setConfig(QVX_MVT_HANDLE h, int32_t item, const int32_t* value, const int32_t* value2) {
  if (!h || !value) return 1;
  if (h->locked) return 6;
  switch (item) {
    case QVX_MVT_MPEG_TYPE: h->mpegType = *value; return 0;
    case QVX_MVT_DISPLAY_SIZE:
      if (!value2) return 1;
      h->width = *value;
      h->height = *value2;
      return 0;
    case QVX_MVT_TARGET_BITRATE: h->bitRate = *value; return 0;
    default: return 4;
  }
}

int32_t QVX_MVT_lockConfig(QVX_MVT_HANDLE h) {
  if (!h) return 1;
  if (h->locked) return 6;
  h->locked = true;
  return 0;
}

int32_t QVX_MVT_makePictures(QVX_MVT_HANDLE h, const uint8_t* es, uint32_t length, uint8_t** out, uint32_t* outLength) {
  if (!h || !out || !outLength) return 1;
  *out = nullptr;
  *outLength = 0;
  if (!h->locked) return 3;
  // The user-data start code alone only pushes out a held picture; nothing is held here.
  static const uint8_t push[4] = {0, 0, 1, 0xB2};
  if (length == 4 && std::memcmp(es, push, 4) == 0) return 0;
  h->output.assign(es, es + length);
  *out = h->output.data();
  *outLength = length;
  return 0;
}

int32_t QVX_MVT_unlockConfig(QVX_MVT_HANDLE h, uint8_t** out, uint32_t* outLength) {
  if (!out || !outLength) return 9;
  *out = nullptr;
  *outLength = 0;
  if (!h || !h->locked) return 5;
  h->locked = false;
  return 0;
}

int32_t QVX_MVT_destroyHandle(QVX_MVT_HANDLE h) {
  if (!h) return 1;
  delete h;
  return 0;
}
}
