// MPEG-2 / MPEG-1 video decoder: a flat C interface of seven MVD_ functions over one decoder
// object. The caller creates a handle, sets numbered items, commits them with
// MVD_detectConfigure, then feeds elementary-stream bytes with MVD_decode; each call writes at
// most one frame, in display order, into the caller's buffer.
//
// A handle is used by one thread at a time. The caller owns its input bytes and its output
// buffer (valid for the one call); the decoder owns everything else and frees it in
// MVD_deleteHandle. A picture is decoded once the start code that ends it has arrived, so one
// picture fed per call gives its frame on the next call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* MVD_HANDLE;

// Result codes.
enum {
  MVD_OK = 0,             // success; from MVD_decode: a frame was written
  MVD_NEED_DATA = 1,      // no frame in this call
  MVD_INVALID = 2,        // NULL handle, unknown item, bad value or NULL pointer
  MVD_NO_MEMORY = 3,      // no output buffer, or memory exhausted
  MVD_UNKNOWN_QUERY = 5,  // unknown item for MVD_getConfigure
  MVD_BAD_STATE = 7,      // not allowed in the current configuration state
};

// Items of MVD_setConfigure / MVD_getConfigure.
enum {
  MVD_ITEM_VERSION = 0,             // get: 0x02010101
  MVD_ITEM_OUTPUT_FORMAT = 1,       // int: 11, 14 or 22 (10, 12, 18..21 have no writer)
  MVD_ITEM_DISPLAY_SIZE = 2,        // int width (multiple of 16), int height
  MVD_ITEM_OUTPUT_PICT_TYPE = 3,    // int: 12 I pictures only, 13 all pictures
  MVD_ITEM_FREE_POSITION = 4,       // tagSequenceInfo* (may be NULL), int count
  MVD_ITEM_PICTURE_SIZE = 5,        // int width, int height
  MVD_ITEM_REF_DECODE_ON = 6,       // tagSequenceInfo* (may be NULL)
  MVD_ITEM_REF_DECODE_OFF = 7,      // no value
  MVD_ITEM_OUT_BUF_SIZE = 8,        // get: uint64_t
  MVD_ITEM_B_SKIP = 9,              // int
  MVD_ITEM_NO_DATA_INPUT = 15,      // int: 16 an empty call flushes, 17 it only reports 1
  MVD_ITEM_TEMPORAL_REFERENCE = 33, // get: int, of the frame last written
  MVD_ITEM_PICTURE_CODING_TYPE = 34,
  MVD_ITEM_TOP_FIELD_FIRST = 35,
  MVD_ITEM_FRAME_CENTER_OFFSET = 36,  // get: int horizontal, int vertical
  MVD_ITEM_PICTURE_DISPLAY_SIZE = 37, // get: int, int
  MVD_ITEM_DOWN_SCALE_HORI = 40,    // int, applied at the next detect
  MVD_ITEM_TEXTURE_STRIDE = 41,     // int (bytes per output row)
  MVD_ITEM_YUV_FORMAT = 42,
  MVD_ITEM_SOC_TYPE = 43,
  MVD_ITEM_DOWN_SCALE_VERT = 44,    // int, applied at the next detect
  MVD_ITEM_RENDERER_TYPE = 45,
};

enum {
  MVD_NO_DATA_FLUSH = 16,
  MVD_NO_DATA_REPORT = 17,
  MVD_PICT_TYPE_I_ONLY = 12,
  MVD_PICT_TYPE_ALL = 13,
  MVD_FORMAT_YV12_TEXTURE = 14,  // what both callers use
};

// Sequence information a caller may load with items 4 and 6 (all fields 64-bit, in order).
typedef struct tagSequenceInfo {
  int64_t intra_quantiser_matrix[64];      // transmission (zigzag) order
  int64_t non_intra_quantiser_matrix[64];  // transmission order
  int64_t horizontal_size, vertical_size, aspect_ratio_information, frame_rate_code;
  int64_t bit_rate_value, vbv_buffer_size, constrained_parameters_flag;
  int64_t load_intra_quantiser_matrix, load_non_intra_quantiser_matrix;
  int64_t scalable_mode, layer_id, lower_layer_prediction_horizontal_size,
      lower_layer_prediction_vertical_size, horizontal_subsampling_factor_m,
      horizontal_subsampling_factor_n, vertical_subsampling_factor_m, vertical_subsampling_factor_n;
  int64_t unused0[4];
  int64_t profile_and_level_indication, progressive_sequence, chroma_format,
      horizontal_size_extension, vertical_size_extension, bit_rate_extension,
      vbv_buffer_size_extension, low_delay, frame_rate_extension_n, frame_rate_extension_d;
  int64_t video_format, colour_description, colour_primaries, transfer_characteristics,
      matrix_coefficients, display_horizontal_size, display_vertical_size;
  int64_t flags;  // bit 0 sequence extension valid, bit 1 display extension, bit 2 scalable
  int64_t unused1;
} tagSequenceInfo;

int32_t MVD_createHandle(MVD_HANDLE* handle);
int32_t MVD_deleteHandle(MVD_HANDLE handle);
// data NULL: an empty call (flush or report, item 15); data non-NULL with length 0 goes on
// decoding what is held without adding bytes.
int32_t MVD_decode(MVD_HANDLE handle, const uint8_t* data, size_t length, uint8_t* output);
int32_t MVD_setConfigure(MVD_HANDLE handle, int32_t item, const void* value, const void* value2);
int32_t MVD_getConfigure(MVD_HANDLE handle, int32_t item, void* out, void* out2);
int32_t MVD_detectConfigure(MVD_HANDLE handle);
int32_t MVD_releaseConfigure(MVD_HANDLE handle);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(tagSequenceInfo) == 168 * 8, "tagSequenceInfo is 168 64-bit words");
#endif
