// Playback AAC decoder: a plain C interface of eight functions on an opaque handle. It turns
// ADTS or ADIF AAC (Main, LC, SSR; HE-AAC through the SBR stage) into interleaved signed 16-bit
// PCM. A handle is used by one thread at a time; configuration items 18 and 19 may be set from
// another thread while a decode call runs. Every status is returned, 0 meaning success.
#pragma once

#include <stdint.h>

#include "tv-app/decoders/aac/aac_crc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* QVAACD_HANDLE;

// Channel mode read through item 6: the number of decoded channels of the stream's layout.
typedef enum {
  QVAACD_AUDIO_CODING_MODE_NONE = 0,
  QVAACD_AUDIO_CODING_MODE_1_0 = 1,   // mono (centre)
  QVAACD_AUDIO_CODING_MODE_2_0 = 2,   // stereo pair or dual mono
  QVAACD_AUDIO_CODING_MODE_3_0 = 3,   // L R C
  QVAACD_AUDIO_CODING_MODE_3_1 = 4,   // L R C S
  QVAACD_AUDIO_CODING_MODE_3_2 = 5,   // L R C Ls Rs
  QVAACD_AUDIO_CODING_MODE_3_2_1 = 6  // L R C Ls Rs LFE
} QVAACD_AUDIO_CODING_MODE_TYPE;

// Results.
enum {
  QVAACD_OK = 0,
  QVAACD_ERR_MEMORY = 1,
  QVAACD_ERR_PARAM = 2,           // value out of range, or null handle for decode
  QVAACD_ERR_DECODE = 5,          // one or more blocks failed
  QVAACD_ERR_UNKNOWN_ITEM = 8,
  QVAACD_ERR_NOT_DECODED = 10,    // stream item asked before a block was decoded
  QVAACD_ERR_OVERFLOW = 11,       // held input exceeds the staging buffer
  QVAACD_ERR_CHANNELS = 12,       // channel configuration of 7 or more
  QVAACD_ERR_NOT_DETECTED = 13,   // item asked before detection
  QVAACD_ERR_LOCKED = 14,         // item not settable after detection
  QVAACD_ERR_NO_DATA = 15         // null data and nothing held
};

// Configuration items.
enum {
  QVAACD_ITEM_SAMPLING_RATE = 1,
  QVAACD_ITEM_CHANNEL_CONFIGURATION = 2,
  QVAACD_ITEM_MAX_INPUT = 3,
  QVAACD_ITEM_MAX_OUTPUT = 4,
  QVAACD_ITEM_FRAME_COUNT = 5,
  QVAACD_ITEM_CHANNEL_MODE = 6,
  QVAACD_ITEM_DOWNMIX = 7,
  QVAACD_ITEM_SSR_BANDS = 8,
  QVAACD_ITEM_DRC = 9,
  QVAACD_ITEM_24BIT = 10,
  QVAACD_ITEM_SBR = 11,
  QVAACD_ITEM_CORE_RATE = 12,
  QVAACD_ITEM_SBR_PRESENT = 13,
  QVAACD_ITEM_LC_TOOLS = 14,
  QVAACD_ITEM_DUAL_MONO = 17,
  QVAACD_ITEM_STEREO_MODE = 18,
  QVAACD_ITEM_SBR_BYPASS = 19
};

int32_t QVAACD_createHandle(QVAACD_HANDLE* handle);
int32_t QVAACD_deleteHandle(QVAACD_HANDLE handle);
// value is read as a 32-bit integer (item 9: as the address of the float cut factor, extra the
// address of the float boost factor).
int32_t QVAACD_setConfigure(QVAACD_HANDLE handle, uint32_t item, uint64_t value, void* extra);
int32_t QVAACD_detectConfigure(QVAACD_HANDLE handle);
int32_t QVAACD_getConfigure(QVAACD_HANDLE handle, uint32_t item, uint32_t* result, void* spare);
int32_t QVAACD_releaseConfigure(QVAACD_HANDLE handle);
// Decodes the whole blocks that the held and new bytes contain, appending their PCM at output;
// never writes more than item 4 bytes per call (further blocks stay held for the next call).
int32_t QVAACD_decode(QVAACD_HANDLE handle, const uint8_t* data, uint64_t length, uint8_t* output,
                      uint64_t* written);
int32_t QVAACD_flush(QVAACD_HANDLE handle);

#ifdef __cplusplus
}
#endif
