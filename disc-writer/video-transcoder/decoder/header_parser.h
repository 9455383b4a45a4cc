// Header parsing of MPEG-1/2 video (ISO/IEC 13818-2 6.2.2, 6.2.3; ISO/IEC 11172-2): sequence,
// GOP, picture and extension headers into HeaderData, the record the slice decoders and the
// decoder control read. A sequence header clears the whole record and sets the defaults that
// let MPEG-1 streams (which have no extensions) decode.
#pragma once

#include <stdint.h>

#include "disc-writer/video-transcoder/decoder/bitstream_manager.h"

namespace Pelkin {

// Start codes (the last byte of 00 00 01 xx).
enum : uint32_t {
  kPictureStartCode = 0x00000100,
  kSliceStartCodeFirst = 0x00000101,
  kSliceStartCodeLast = 0x000001AF,
  kUserDataStartCode = 0x000001B2,
  kSequenceHeaderCode = 0x000001B3,
  kExtensionStartCode = 0x000001B5,
  kSequenceEndCode = 0x000001B7,
  kGroupStartCode = 0x000001B8,
};
inline bool IsSliceStartCode(uint32_t code) { return code >= kSliceStartCodeFirst && code <= kSliceStartCodeLast; }

enum : uint32_t { kPictureI = 1, kPictureP = 2, kPictureB = 3, kPictureD = 4 };
enum : uint32_t { kTopField = 1, kBottomField = 2, kFramePicture = 3 };

// Scaled-matrix tables: [matrix][q_scale_type][quantiser_scale_code][raster index].
enum { kIntraLuma = 0, kIntraChroma = 1, kNonIntraLuma = 2, kNonIntraChroma = 3 };
typedef uint32_t ScaledMatrix[32][64];

struct HeaderData {
  // Derived by the parser from the sequence's sizes.
  uint32_t mb_width;
  uint32_t mb_height;
  uint32_t mb_per_picture;  // halved for field pictures
  uint32_t coded_width;
  uint32_t coded_height;
  uint32_t chroma_width;
  uint32_t chroma_height;

  struct {
    uint8_t present;
    uint32_t horizontal_size;  // with the sequence extension's bits above the 12
    uint32_t vertical_size;
    uint32_t aspect_ratio_information;
    uint32_t frame_rate_code;
    uint32_t bit_rate_value;
    uint32_t vbv_buffer_size_value;
    uint32_t constrained_parameters_flag;
  } sequence_header;

  struct {
    uint8_t present;
    uint32_t profile_and_level_indication;
    uint32_t progressive_sequence;
    uint32_t chroma_format;
    uint32_t low_delay;
  } sequence_extension;

  uint32_t block_count;  // 6, 8 or 12

  struct {
    uint8_t present;
    uint32_t video_format;
    uint32_t colour_primaries;
    uint32_t transfer_characteristics;
    uint32_t matrix_coefficients;
    uint32_t display_horizontal_size;
    uint32_t display_vertical_size;
  } sequence_display_extension;

  struct {
    uint8_t present;
    uint32_t time_code;
    uint32_t closed_gop;
    uint32_t broken_link;
  } group_of_pictures_header;

  uint8_t first_field_pending;  // a first field was parsed and its second field is awaited
  uint8_t second_field;         // the picture being decoded is the second field of a pair

  struct {
    uint8_t present;
    uint32_t temporal_reference;
    uint32_t picture_coding_type;
    uint32_t vbv_delay;
    uint32_t full_pel_forward_vector;
    uint32_t forward_f_code;
    uint32_t full_pel_backward_vector;
    uint32_t backward_f_code;
  } picture_header;

  struct {
    uint8_t present;
    uint32_t f_code[2][2];
    uint32_t intra_dc_precision;
    uint32_t picture_structure;
    uint32_t top_field_first;
    uint32_t frame_pred_frame_dct;
    uint32_t concealment_motion_vectors;
    uint32_t q_scale_type;
    uint32_t intra_vlc_format;
    uint32_t alternate_scan;
    uint32_t repeat_first_field;
    uint32_t chroma_420_type;
    uint32_t progressive_frame;
    uint32_t v_axis;
    uint32_t field_sequence;
    uint32_t sub_carrier;
    uint32_t burst_amplitude;
    uint32_t sub_carrier_phase;
  } picture_coding_extension;

  struct {
    uint8_t present;
    // Raster order: intra luma, non-intra luma, intra chroma, non-intra chroma.
    uint8_t intra_quantiser_matrix[64];
    uint8_t non_intra_quantiser_matrix[64];
    uint8_t chroma_intra_quantiser_matrix[64];
    uint8_t chroma_non_intra_quantiser_matrix[64];
    // matrix x 2c (linear) and matrix x quantiser_scale[c] (non-linear), kept to 16 bits.
    ScaledMatrix scaled[4][2];
  } quant_matrix_extension;

  struct {
    uint8_t present;
    uint32_t frame_centre_horizontal_offset[3];
    uint32_t frame_centre_vertical_offset[3];
  } picture_display_extension;
};

class HeaderParser {
 public:
  // Parses one element beginning with its start code; true when it was understood.
  bool ParseHeader(const uint8_t* element, uint32_t length);
  void ClearHeaderData();
  const HeaderData& Data() const { return data_; }
  HeaderData& MutableData() { return data_; }

 private:
  bool parseSequenceHeader();
  bool parseExtension();
  bool parseSequenceExtension();
  bool parseSequenceDisplayExtension();
  void parseQuantMatrixExtension();
  bool parsePictureDisplayExtension();
  void parsePictureCodingExtension();
  void parseGroupOfPicturesHeader();
  void parsePictureHeader();
  void readMatrix(uint8_t* raster);
  void deriveSizes();
  void scaleMatrix(int which);

  HeaderData data_{};
  BitstreamManager bits_;
};

// The zigzag and alternate scans (13818-2 7.3): scan position to raster index.
extern const uint8_t kZigzagScan[64];
extern const uint8_t kAlternateScan[64];
// quantiser_scale of the non-linear q_scale_type (Table 7-6), by quantiser_scale_code.
extern const uint8_t kNonLinearQuantiserScale[32];
// The default intra quantiser matrix (13818-2 6.3.11), raster order.
extern const uint8_t kDefaultIntraMatrix[64];

}  // namespace Pelkin
