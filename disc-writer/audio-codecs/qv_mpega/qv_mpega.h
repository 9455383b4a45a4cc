// The MPEG audio library's one entry: a handle that encodes 16-bit PCM to MPEG-1 audio
// Layer II, decodes MPEG-1/2 Layer I and II frames to 16-bit PCM, or converts the sampling
// rate of 16-bit PCM, configured by numbered items. A handle is used by one thread at a
// time; handles share only constant tables. The caller's input block is only read during a
// call; output areas are the caller's, sized for what one call can produce.
#pragma once

#include <cstdint>

extern "C" {

typedef struct MafHandle MafHandle;

enum MAF_ERR {
  MAF_ERR_NONE = 0,
  MAF_ERR_PARAM = 1,
  MAF_ERR_NO_MEMORY = 2,
  MAF_ERR_FORMAT = 4,
  MAF_ERR_INPUT_SIZE = 7,
  MAF_ERR_FREQ = 8,
  MAF_ERR_STATE = 9,
  MAF_ERR_SHORT_FRAME = 10,
};

enum MAF_ITEM {
  MAF_INPUT_FREQ_HZ = 1,
  MAF_OUTPUT_FREQ_HZ = 2,
  MAF_OUTPUT_RATE_KBPS = 3,
  MAF_INPUT_CHANNEL = 4,
  MAF_INPUT_FORMAT = 5,
  MAF_OUTPUT_FORMAT = 6,
  MAF_EMPHASIS = 7,
  MAF_COPYRIGHT = 8,
  MAF_ORIGINAL = 9,
  MAF_ERROR_PROTECTION = 10,
  MAF_FRAME_COUNT = 11,
  MAF_INPUT_DATA_SIZE = 12,
  MAF_INPUT_8BIT = 13,
  MAF_LOWPASS_FILTER = 14,
  MAF_SYNC_ERROR_COUNT = 15,
  MAF_VERSION = 16,
  MAF_INPUT_BYTE_SWAP = 17,
  MAF_MODE = 18,
};

enum MAF_STATUS { STATUS_NOT_INIT = 0, STATUS_DETECT = 1, STATUS_CONVERT = 2, STATUS_END = 3 };

int32_t MAF_createHandle(MafHandle** handle);
int32_t MAF_setConfigure(MafHandle* handle, unsigned long item, unsigned long value, void* unused);
int32_t MAF_detectConfigure(MafHandle* handle);
// For MAF_SYNC_ERROR_COUNT, *value holds the index (0: bytes skipped, 1: sync losses) and
// *value2 receives the count.
int32_t MAF_getConfigure(MafHandle* handle, unsigned long item, unsigned long* value, unsigned long* value2);
// An empty block ends the stream. The output area must hold what one call can produce: while
// encoding every frame of the call plus 3 bytes; while decoding 48 bytes per input byte of
// the call and of the largest frame kept from the call before (48 * (item 12 + 1,728)); while
// resampling frames * output rate / input rate + 1 sample frames.
int32_t MAF_convert(MafHandle* handle, const uint8_t* input, unsigned long inputSize, uint8_t* output,
                    unsigned long* outputSize);
int32_t MAF_releaseConfigure(MafHandle* handle);
int32_t MAF_deleteHandle(MafHandle* handle);

}  // extern "C"

// The constant that MAF_VERSION reads.
constexpr unsigned long kMafVersion = 0x9000303;
// The largest frame of a resampled encode job's conversion area.
constexpr uint32_t kMafConvBufBytes = 110592;
