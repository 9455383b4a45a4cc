// The records that carry what the video decoder learnt from the broadcast stream to the
// transcoder's front end and on to the encoder: the picture's sizes and coding flags, the
// values the encoder copies into its headers, the sequence's colour description and one
// record per macroblock. Plain 32-bit words in a fixed order (the front end, the converter
// and the encoder index them); every array of them is 16-byte aligned and zero-filled.
#pragma once

#include <stdint.h>

namespace Pelkin {

// Filled by the decoder's Process for each new frame or first field.
struct stPictureInfo {
  uint32_t horizontal_size;
  uint32_t vertical_size;
  uint32_t aspect_ratio_information;
  uint32_t frame_rate_code;
  uint32_t progressive_sequence;     // 0 without a sequence extension
  uint32_t display_horizontal_size;  // both 0 without a sequence display extension
  uint32_t display_vertical_size;
  uint32_t temporal_reference;
  uint32_t picture_coding_type;
  uint32_t top_field_first;  // 1 for field pictures; 0 without a picture coding extension
  uint32_t repeat_first_field;
  uint32_t progressive_frame;  // both 0 without a picture coding extension
  uint32_t forward_reference_index;
  uint32_t backward_reference_index;
};
static_assert(sizeof(stPictureInfo) == 14 * 4);

}  // namespace Pelkin

// One per delivered picture, filled by the decoder's GetCurrentBuffer.
struct stPicHdrInfo {
  uint32_t skip;        // 0 for a delivered picture
  uint32_t coded_size;  // bytes
  uint32_t picture_coding_type;
  uint32_t temporal_reference;
  uint32_t top_field_first;  // 1 for field pictures
  uint32_t repeat_first_field;
  uint32_t progressive_frame;
  uint32_t field_picture;  // 1 when the picture was coded as two field pictures
};
static_assert(sizeof(stPicHdrInfo) == 8 * 4);

// Refreshed at every delivered I picture.
struct stSEQInfo {
  uint32_t video_format;  // this and the colour words are 0 without a sequence display extension
  uint32_t reserved1;
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  uint32_t reserved5;
  uint32_t reserved6;
  uint32_t closed_gop;  // of the last GOP header
  uint32_t progressive_sequence;
};
static_assert(sizeof(stSEQInfo) == 9 * 4);

// macroblock_type flags of stMBInfo.
enum : uint32_t {
  kMbIntra = 1,
  kMbPattern = 2,
  kMbMotionBackward = 4,
  kMbMotionForward = 8,
  kMbQuant = 16,
};
// motion_type of stMBInfo.
enum : uint32_t {
  kMotionField = 1,
  kMotionFrame = 2,  // 16x8 in field pictures
  kMotionDualPrime = 3,
};
constexpr int kMaxCandidates = 8;

// One per macroblock. Source records (the decoder's grid) use words 0 to 16; target records
// (the encoder's grid, written by the converter) use words 8 to 82 and leave 0 to 7 at 0,
// their candidates already scaled to the target picture, in half samples.
struct stMBInfo {
  int32_t motion_vector[2][2][2];  // [first/second][forward/backward][horizontal/vertical], half samples
  uint32_t coded_bits;             // the macroblock's size in bits
  uint32_t coefficient_count;      // decoded in its first 6 blocks, without the intra DC
  uint32_t skipped;
  uint32_t macroblock_type;  // kMb flags
  uint32_t motion_type;      // kMotion codes
  uint32_t motion_vertical_field_select[2][2];  // [first/second][forward/backward]
  uint32_t forward_count;   // candidate vectors, 0 to 8
  uint32_t backward_count;
  int32_t forward_first[kMaxCandidates][2];  // (horizontal, vertical)
  int32_t forward_second[kMaxCandidates][2];
  int32_t backward_first[kMaxCandidates][2];
  int32_t backward_second[kMaxCandidates][2];
};
static_assert(sizeof(stMBInfo) == 83 * 4);
