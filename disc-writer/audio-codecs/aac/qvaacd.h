// The disc writer's AAC decoder: a handle, configured by numbered items, that takes ADTS, ADIF
// or LOAS/LATM bytes and writes interleaved little-endian 16- or 24-bit PCM. A handle is used by
// one thread at a time; handles share only constant tables. The caller's input is read only
// during a call; the PCM area is the caller's, at least QVAACD_MAX_OUTPUT_SIZE bytes, and one
// call never writes more than that. The names live in tolva::aacd so that they never meet the
// playback decoder's plain-C functions of the same names in one program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolva::aacd {

enum QVAACD_ERR : int32_t {
  QVAACD_ERR_NONE = 0,
  QVAACD_ERR_NO_MEMORY = 1,
  QVAACD_ERR_PARAMETER = 2,
  QVAACD_ERR_DECODE = 5,
  QVAACD_ERR_BAD_ITEM = 8,
  QVAACD_ERR_NOT_AVAILABLE = 10,
  QVAACD_ERR_STREAM_BUFFER = 11,
  QVAACD_ERR_UNSUPPORTED = 12,
  QVAACD_ERR_NOT_DETECTED = 13,
  QVAACD_ERR_DETECTED = 14,
  QVAACD_ERR_INPUT = 15,
  QVAACD_ERR_CONFIG_CHANGED = 17,
};

enum QVAACD_AUDIO_CODING_MODE_TYPE : int32_t {
  QVAACD_ACMT_NONE = -1,
  QVAACD_ACMT_1_0 = 1,
  QVAACD_ACMT_2_0 = 2,
  QVAACD_ACMT_3_0 = 3,
  QVAACD_ACMT_3_1 = 4,
  QVAACD_ACMT_3_2 = 5,
  QVAACD_ACMT_3_2LFE = 6,
  QVAACD_ACMT_1_1 = 16,
  QVAACD_ACMT_2_1 = 17,
  QVAACD_ACMT_2_2 = 18,
};

enum QVAACD_ITEM : uintptr_t {
  QVAACD_FREQ_HZ = 1,
  QVAACD_CHANNEL_CONFIG = 2,
  QVAACD_MAX_INPUT_SIZE = 3,
  QVAACD_MAX_OUTPUT_SIZE = 4,
  QVAACD_FRAME_COUNT = 5,
  QVAACD_CHANNELS = 6,
  QVAACD_MIXDOWN_PCM = 7,
  QVAACD_SSR_BAND = 8,
  QVAACD_DRC_FACTORS = 9,  // value: cut factor, value2: boost factor, both IEEE single bits
  QVAACD_PCM_24BIT = 10,
  QVAACD_SBR_DECODE = 11,
  QVAACD_CORE_FREQ_HZ = 12,
  QVAACD_SBR_PRESENT = 13,
  QVAACD_MPEG4_LC = 14,
  QVAACD_OUTPUT_CHANNELS = 15,
  QVAACD_AUDIO_CODING_MODE = 16,
  QVAACD_VERSION = 1023,
};

struct QvaacdDecoder;
using QVAACD_HANDLE = QvaacdDecoder*;

QVAACD_ERR QVAACD_createHandle(QVAACD_HANDLE* handle);
QVAACD_ERR QVAACD_deleteHandle(QVAACD_HANDLE handle);
// value and value2 point at 32-bit words; value2 is read only by QVAACD_DRC_FACTORS.
QVAACD_ERR QVAACD_setConfigure(QVAACD_HANDLE handle, uintptr_t item, const uint32_t* value, const uint32_t* value2);
QVAACD_ERR QVAACD_detectConfigure(QVAACD_HANDLE handle);
QVAACD_ERR QVAACD_getConfigure(QVAACD_HANDLE handle, uintptr_t item, uint32_t* value, void* spare);
QVAACD_ERR QVAACD_releaseConfigure(QVAACD_HANDLE handle);
// Appends length bytes to the held input and writes the PCM of the frames it completes into pcm
// (never more than QVAACD_MAX_OUTPUT_SIZE bytes: further frames stay held and come out first in
// the next call, also one with length 0). written receives the byte count.
QVAACD_ERR QVAACD_decode(QVAACD_HANDLE handle, const uint8_t* data, size_t length, uint8_t* pcm, size_t* written);
QVAACD_ERR QVAACD_flush(QVAACD_HANDLE handle);

}  // namespace tolva::aacd
