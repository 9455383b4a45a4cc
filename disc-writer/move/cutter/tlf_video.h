// The video header readers of the time-list filter: MPEG-2 sequence headers and their
// extensions (TF_PARSE_MP2VIDEO), and H.264 NAL units with their sequence parameter sets
// (TF_PARSE_MP4AVC; the SPS itself is read by the stream-analysis library). Both read the
// elementary bytes of one packet and cope with data that stops inside a header.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/bdav/seek/avc_parser.h"

namespace TF_PARSE_MP4AVC {

struct _stBitStruct {
  const uint8_t* data = nullptr;
  uint32_t size = 0, bits_left = 0, byte_position = 0, bit_position = 0, end = 0;
  uint32_t state = 0;  // 0 normal, 1 a read asked for more bits than were left, 2 every bit read
};

class CParseBitCtrl {
 public:
  static void Init(_stBitStruct* s, const uint8_t* data, uint32_t size);
  static uint32_t GetBits(_stBitStruct* s, uint32_t n);
  static uint32_t ue(_stBitStruct* s);
};

class CGetRBSP {
 public:
  // The bytes up to the next 00 00 01 without the 03 of every 00 00 03.
  void GetRBSP(const uint8_t* bytes, uint32_t length, const uint8_t** out, uint32_t* out_length);

 private:
  std::vector<uint8_t> scratch_;
};

struct _stNalUnitInfo {
  uint8_t forbidden_zero_bit = 0, nal_ref_idc = 0, nal_unit_type = 0;
  uint8_t primary_pic_type = 0;
  PARSE_MP4AVC::_stSPS sps;
  bool incomplete = false;
  std::vector<uint8_t> raw;  // the bytes after the header of an SPS whose data ran out
};

class CGetNalUnitInfo {
 public:
  const std::vector<_stNalUnitInfo>& Parse(const uint8_t* bytes, uint32_t length);
  const std::vector<_stNalUnitInfo>& units() const { return units_; }

 private:
  std::vector<_stNalUnitInfo> units_;
  CGetRBSP rbsp_;
};

}  // namespace TF_PARSE_MP4AVC

namespace TF_PARSE_MP2VIDEO {

struct _stSequenceHeader {
  int32_t horizontal_size_value = 0, vertical_size_value = 0, aspect_ratio_information = 0, frame_rate_code = 0,
          bit_rate_value = 0, vbv_buffer_size_value = 0, constrained_parameters_flag = 0;
  int32_t load_intra_quantiser_matrix = 0, intra_quantiser_matrix[64] = {};
  int32_t load_non_intra_quantiser_matrix = 0, non_intra_quantiser_matrix[64] = {};
};
struct stSequenceExt {
  int32_t extension_start_code_identifier = 0, profile_and_level_indication = 0, progressive_sequence = 0,
          chroma_format = 0, horizontal_size_extension = 0, vertical_size_extension = 0, bit_rate_extension = 0,
          vbv_buffer_size_extension = 0, low_delay = 0, frame_rate_extension_n = 0, frame_rate_extension_d = 0;
};
struct stSequenceDispEx {
  int32_t extension_start_code_identifier = 0, video_format = 0, colour_description = 0, colour_primaries = 0,
          transfer_characteristics = 0, matrix_coefficients = 0, display_horizontal_size = 0,
          display_vertical_size = 0;
};

class CGetSequenceHeaderInfo {
 public:
  // 0, or -1 when a header started but was malformed or cut off.
  int32_t Parse(const uint8_t* bytes, uint32_t length);
  int32_t sequence_header_found = 0;
  _stSequenceHeader sequence_header;
  int32_t sequence_extension_found = 0;
  stSequenceExt sequence_extension;
  int32_t display_extension_found = 0;
  stSequenceDispEx display_extension;
};

}  // namespace TF_PARSE_MP2VIDEO
