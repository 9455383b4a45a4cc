// The AC-3 encoder kit's C interface as the DVD conversion graph calls it: a stereo encoder
// (1+1, 1/0, 2/0) and a 5.1 encoder (3/2 with or without LFE), configured by numbered items,
// taking interleaved 16-bit PCM and writing one AC-3 frame per 1536 samples. Results: 0 ok,
// -40002 no memory, -40003 bad parameter, -40004 wrong state. This declaration goes when the
// kit's own layer is written.
#pragma once

#include <cstdint>

extern "C" {

typedef struct Ac3eEncoder* AC3E_HANDLE;

constexpr int32_t AC3E_OK = 0;
constexpr int32_t AC3E_ERR_MEMORY = -40002;
constexpr int32_t AC3E_ERR_PARAM = -40003;
constexpr int32_t AC3E_ERR_STATE = -40004;

enum AC3E_ITEM : int32_t {
  AC3E_AUDIO_CODING_MODE = 1,  // 0 1+1, 1 1/0, 2 2/0; 5.1: 7 = 3/2
  AC3E_BITRATE_CODE = 2,       // 4..15
  AC3E_SAMPLE_RATE_CODE = 3,   // 0 = 48 kHz
  AC3E_MAX_IN_SIZE = 7,
  AC3E_MAX_OUT_SIZE = 8,
  AC3E_INPUT_CHANNEL_COUNT = 10,
  AC3E_5_1_LFE_CHANNEL_PRESENT = 11,
  // -6 .. -1: the speaker ('L' 'R' 'C' 's' 'l' 'r') fed by input channel 0 .. 5.
  AC3E_5_1_CHANNEL_ROUTING_INFO_0 = -6,
};

int32_t AC3E_CreateHandle(AC3E_HANDLE* handle);
int32_t AC3E_SetConfigure(AC3E_HANDLE handle, int32_t item, int32_t value);
int32_t AC3E_DetectConfigure(AC3E_HANDLE handle);
int32_t AC3E_GetConfigure(AC3E_HANDLE handle, int32_t item, int32_t* value);
int32_t AC3E_Encode(AC3E_HANDLE handle, const uint8_t* pcm, uint32_t length, uint8_t* out, uint32_t* outLength);
// Ends the configuration; what is still held is encoded into out when given, else dropped.
int32_t AC3E_ReleaseConfigure(AC3E_HANDLE handle, uint8_t* out, uint32_t* outLength);
int32_t AC3E_DeleteHandle(AC3E_HANDLE handle);

int32_t AC3E_5_1_CreateHandle(AC3E_HANDLE* handle);
int32_t AC3E_5_1_SetConfigure(AC3E_HANDLE handle, int32_t item, int32_t value);
int32_t AC3E_5_1_DetectConfigure(AC3E_HANDLE handle);
int32_t AC3E_5_1_GetConfigure(AC3E_HANDLE handle, int32_t item, int32_t* value);
int32_t AC3E_5_1_Encode(AC3E_HANDLE handle, const uint8_t* pcm, uint32_t length, uint8_t* out, uint32_t* outLength);
int32_t AC3E_5_1_ReleaseConfigure(AC3E_HANDLE handle, uint8_t* out, uint32_t* outLength);
int32_t AC3E_5_1_DeleteHandle(AC3E_HANDLE handle);
}
