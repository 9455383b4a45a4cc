// The MPEG-2 (and MPEG-1) video encoder's handle interface: create a handle, set numbered
// configuration items, fix them with MVE_detectConfigure, encode pictures, collect the bytes
// with MVE_getOutput, end the stream with MVE_releaseConfigure, delete the handle. A handle is
// used by one thread at a time; the pointers it hands out stay valid until the next call on
// it. Results: 0 success, 1 bad value, 2 out of memory, 4 unknown item or refused parameter
// set, 5 wrong state, 6 configuration fixed, 7 GOP in progress, 8 not in the sub-GOP engine.
#pragma once

#include <stdint.h>

#include "disc-writer/video-transcoder/decoder/picture_records.h"

struct stMpegVideoEncoder;

enum enumMPEG_TYPE : int32_t {
  MPEG1_NTSC = 0,
  MPEG2_NTSC = 1,
  MPEG1_VCD_NTSC = 2,
  MPEG1_VCD_STILL_NTSC = 3,
  MPEG1_VCD_HIRES_STILL_NTSC = 4,
  MPEG1_DVD_NTSC = 5,
  MPEG2_DVD_NTSC = 6,
  MPEG2_DVD_STILL_NTSC = 7,
  MPEG1_PAL = 50,
  MPEG2_PAL = 51,
  MPEG1_VCD_PAL = 52,
  MPEG1_VCD_STILL_PAL = 53,
  MPEG1_VCD_HIRES_STILL_PAL = 54,
  MPEG1_DVD_PAL = 55,
  MPEG2_DVD_PAL = 56,
  MPEG2_DVD_STILL_PAL = 57,
};

enum : int32_t {
  MVE_OK = 0,
  MVE_ERR_VALUE = 1,
  MVE_ERR_MEMORY = 2,
  MVE_ERR_ITEM = 4,
  MVE_ERR_STATE = 5,
  MVE_ERR_FIXED = 6,
  MVE_ERR_GOP_BUSY = 7,
  MVE_ERR_NOT_SUBGOP = 8,
};

int32_t MVE_createHandle(stMpegVideoEncoder** handle);
int32_t MVE_deleteHandle(stMpegVideoEncoder* handle);
int32_t MVE_setConfigure(stMpegVideoEncoder* handle, uint64_t item, void* value, void* value2);
int32_t MVE_getConfigure(stMpegVideoEncoder* handle, uint64_t item, void* value, void* value2);
int32_t MVE_detectConfigure(stMpegVideoEncoder* handle);
int32_t MVE_releaseConfigure(stMpegVideoEncoder* handle, uint8_t** data, uint32_t* length);

// Encoding in display order: the standard GOP mode (item 18 clear; pictures wait for their
// group of M, each GOP's bytes are returned when it completes) or the sub-GOP engine (item 18
// set; the whole GOP is coded and returned at its last picture). data / length are null and 0
// except at the end of a GOP.
int32_t MVE_makeGOP(stMpegVideoEncoder* handle, const uint8_t* picture, uint8_t** data, uint32_t* length);
// Encoding with the caller's picture type (pictures in coding order); the picture is in the
// input format of item 8 and 16-byte aligned. data / length are always null and 0: the bytes
// are collected with MVE_getOutput.
int32_t MVE_makeGOP_with_pictType(stMpegVideoEncoder* handle, const uint8_t* picture, uint8_t** data, uint32_t* length,
                                  const stPicHdrInfo* header, int32_t averageBits, int32_t pictureBits);
int32_t MVE_makeGOP_with_pictType_with_MBInfo(stMpegVideoEncoder* handle, const uint8_t* picture, uint8_t** data,
                                              uint32_t* length, const stPicHdrInfo* header, const stMBInfo* mbInfo,
                                              const stSEQInfo* seqInfo, int32_t averageBits, int32_t pictureBits);
// The bytes written since the last call (the bit writer flushed to a byte boundary); always 0.
int32_t MVE_getOutput(stMpegVideoEncoder* handle, uint8_t** data, uint32_t* length);
