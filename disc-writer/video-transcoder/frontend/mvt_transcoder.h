// The MPEG-2 transcoder's C interface, exported by TolvaMain: one handle owns a broadcast
// MPEG-1/2 video decoder, the picture scaler, the macroblock-information converter and an
// MPEG-2 encoder, and turns chunks of one elementary stream into the bytes of a new one at the
// configured size.
//
// Use: QVX_MVT_createHandle; QVX_MVT_setConfig items (QVX_MVT_MPEG_TYPE, QVX_MVT_DISPLAY_SIZE,
// QVX_MVT_TARGET_BITRATE ...) while unlocked; QVX_MVT_lockConfig; QVX_MVT_makePictures per
// chunk (a chunk that yields nothing is followed by the four bytes 00 00 01 B2 alone, which
// finishes the picture its last slice ended); QVX_MVT_unlockConfig (the end of the stream);
// QVX_MVT_destroyHandle. One handle sees one source picture size and one thread at a time.
//
// Output ownership: the bytes makePictures and unlockConfig hand back live in the handle's
// encoder buffer; they stay valid, and writable by the caller, until the next call on the
// handle. A zero output length leaves the output pointer untouched.
//
// Results (every function): 0 success; 1 null handle, null value pointer, or null second value
// of QVX_MVT_DISPLAY_SIZE; 2 a buffer could not be allocated; 3 the transcoder could not be
// created, or makePictures on an unlocked handle; 4 unknown item, or a value the item does not
// take; 5 unlockConfig on an unlocked handle; 6 the configuration is locked; 8 decoder or
// encoder missing; 9 null or empty input, or null output arguments. Forwarded encoder items,
// lockConfig and makePictures return the encoder's own non-zero code when it refuses the
// configuration or a picture (lockConfig then leaves the handle unlocked). Input the decoder
// cannot use is dropped without an error.
#pragma once

#include <stdint.h>

#include "disc-writer/base/export.h"

extern "C" {

typedef struct QvxMvtTranscoder* QVX_MVT_HANDLE;

// Items; values are 32-bit signed integers unless noted.
enum QVX_MVT_ITEM : int32_t {
  QVX_MVT_MPEG_TYPE = 3,           // 1 MPEG-2 NTSC (DVD), 6 DVD NTSC, 51/56 the PAL ones
  QVX_MVT_DISPLAY_SIZE = 4,        // target width (value), height (second value)
  QVX_MVT_VBV_BUFFER = 10,         // encoder items forwarded as they stand
  QVX_MVT_SKIPPED_PICTURES = 14,
  QVX_MVT_MOTION_MODE = 15,
  QVX_MVT_SEARCH_RANGE = 17,
  QVX_MVT_SUB_GOP = 18,            // only 0
  QVX_MVT_BITRATE_MODE = 22,
  QVX_MVT_VERSION = 24,            // getConfig only: a 64-bit value, 0x3000101
  QVX_MVT_HIGHEST_BITRATE = 26,    // getConfig only
  QVX_MVT_LOWEST_BITRATE = 27,     // getConfig only
  QVX_MVT_PROGRESSIVE = 30,        // progressive_sequence of the output (default 1)
  QVX_MVT_USER_DATA = 32,
  QVX_MVT_TARGET_BITRATE = 33,     // bit/s (the maximum is fixed at 9,600,000)
  QVX_MVT_KEEP_FULL_FRAME = 34,    // 1: no crop to the source's display size, which is signalled
};

TOLVA_API int32_t QVX_MVT_createHandle(QVX_MVT_HANDLE* holder);
TOLVA_API int32_t QVX_MVT_setConfig(QVX_MVT_HANDLE handle, long item, const void* value, const void* value2);
TOLVA_API int32_t QVX_MVT_getConfig(QVX_MVT_HANDLE handle, long item, void* value, void* value2);
TOLVA_API int32_t QVX_MVT_lockConfig(QVX_MVT_HANDLE handle);
TOLVA_API int32_t QVX_MVT_makePictures(QVX_MVT_HANDLE handle, const uint8_t* input, uint32_t length, uint8_t** out,
                                       uint32_t* outLength);
TOLVA_API int32_t QVX_MVT_unlockConfig(QVX_MVT_HANDLE handle, uint8_t** out, uint32_t* outLength);
TOLVA_API int32_t QVX_MVT_destroyHandle(QVX_MVT_HANDLE handle);
}

// The adjuster of the source's GOP structure: output GOPs between a lower and an upper length
// bound (in fields), temporal references renumbered per output GOP.
class TemporalReferenceAdjuster {
 public:
  void SetBound(int32_t upper, int32_t lower) {
    upper_ = upper;
    lower_ = lower;
  }
  void Initialize();
  // type, temporalReference and bits are rewritten.
  void Adjust(uint32_t* type, uint32_t* temporalReference, int32_t* bits, bool closedGop, uint32_t progressiveSequence,
              uint32_t progressiveFrame, uint32_t repeatFirstField, uint32_t topFieldFirst);
  int32_t Upper() const { return upper_; }
  int32_t Lower() const { return lower_; }

 private:
  int32_t upper_ = 15;
  int32_t lower_ = 1;
  bool offsetActive_ = false;
  uint32_t previous_ = 15;
  int32_t offset_ = 0;
  bool firstGop_ = true;
  int32_t extraFields_ = 0;
  bool progressiveLatch_ = false;
};
