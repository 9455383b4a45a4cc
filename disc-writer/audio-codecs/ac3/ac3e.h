// The AC-3 encoder interface: two handle APIs over the AC-3 encoder kit (platform/ac3),
// AC3E_ for one or two channels (mono, dual mono, stereo) and AC3E_5_1_ for three to six.
// Each buffers 16-bit PCM until 1536 sample frames are present, converts them to doubles of
// full scale 1.0, has the kit code the frame and returns it in A/52 (big-endian) byte order.
// A handle is used by one thread at a time; output areas are the caller's, sized by item 8.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct EncoderHandle EncoderHandle;
typedef struct AC3E_5_1_EncHdl AC3E_5_1_EncHdl;

enum AC3E_ERR {
  AC3E_ERR_NONE = 0,
  AC3E_ERR_INPUT_SIZE = -40001,
  AC3E_ERR_NO_MEMORY = -40002,
  AC3E_ERR_PARAMETER = -40003,
  AC3E_ERR_STATE = -40004,
  AC3E_ERR_ENCODE = -40005,
  AC3E_ERR_NULL = -40006,
  AC3E_ERR_BUFFERING = -40007,
  AC3E_ERR_PARTIAL_FRAME = -40008,
};
typedef int32_t AC3E_5_1_ERR;

enum AC3E_ITEM {
  AC3E_AUDIO_CODING_MODE = 1,
  AC3E_BITRATE_CODE = 2,
  AC3E_SAMPLE_RATE_CODE = 3,
  AC3E_FLAG_BIT11 = 4,
  AC3E_FLAG_BIT10 = 5,
  AC3E_FRAME_COUNT = 6,
  AC3E_MAX_IN_SIZE = 7,
  AC3E_MAX_OUT_SIZE = 8,
  AC3E_VERSION = 9,
  AC3E_INPUT_CHANNEL_COUNT = 10,
  AC3E_5_1_LFE_CHANNEL_PRESENT = 11,
  AC3E_5_1_FLAG_SECOND_BIT10 = 12,
  // Routing: input channel item + 6 carries the kit channels the value names.
  AC3E_5_1_CHANNEL_ROUTING_INFO_0 = -6,
  AC3E_5_1_CHANNEL_ROUTING_INFO_1 = -5,
  AC3E_5_1_CHANNEL_ROUTING_INFO_2 = -4,
  AC3E_5_1_CHANNEL_ROUTING_INFO_3 = -3,
  AC3E_5_1_CHANNEL_ROUTING_INFO_4 = -2,
  AC3E_5_1_CHANNEL_ROUTING_INFO_5 = -1,
};
#define AC3E_5_1_AUDIO_CODING_MODE AC3E_AUDIO_CODING_MODE
#define AC3E_5_1_SAMPLE_RATE_CODE AC3E_SAMPLE_RATE_CODE
#define AC3E_5_1_MAX_IN_SIZE AC3E_MAX_IN_SIZE

// value points at the item's 32-bit value, or for a routing item at a text of channel letters
// (L, C, R, l, r, s; AC3E_5_1_ takes one letter).
int32_t AC3E_CreateHandle(EncoderHandle** handle);
int32_t AC3E_SetConfigure(EncoderHandle* h, int32_t item, const void* value);
int32_t AC3E_GetConfigure(EncoderHandle* h, int32_t item, uint32_t* value);
int32_t AC3E_DetectConfigure(EncoderHandle* h);
int32_t AC3E_Encode(EncoderHandle* h, const uint8_t* pcm, size_t size, uint8_t* out, size_t* written);
int32_t AC3E_ReleaseConfigure(EncoderHandle* h, uint8_t* out, size_t* written);
int32_t AC3E_DeleteHandle(EncoderHandle* h);
// The coding mode the kit codes (2 for a requested 1+1, which it codes as 2/0), after detection.
int32_t AC3E_CodedMode(const EncoderHandle* h);

int32_t AC3E_5_1_CreateHandle(AC3E_5_1_EncHdl** handle);
int32_t AC3E_5_1_SetConfigure(AC3E_5_1_EncHdl* h, int32_t item, const void* value);
int32_t AC3E_5_1_GetConfigure(AC3E_5_1_EncHdl* h, int32_t item, uint32_t* value);
int32_t AC3E_5_1_DetectConfigure(AC3E_5_1_EncHdl* h);
int32_t AC3E_5_1_Encode(AC3E_5_1_EncHdl* h, const uint8_t* pcm, size_t size, uint8_t* out, size_t* written);
int32_t AC3E_5_1_ReleaseConfigure(AC3E_5_1_EncHdl* h, uint8_t* out, size_t* written);
int32_t AC3E_5_1_DeleteHandle(AC3E_5_1_EncHdl* h);
int32_t AC3E_5_1_CodedMode(const AC3E_5_1_EncHdl* h);

}  // extern "C"
