// PARSE_MP4AVC: the H.264 byte-stream parser of the stream analysis. It finds NAL units by
// their start codes, removes emulation-prevention bytes, and parses access unit delimiters,
// sequence parameter sets with their VUI, and the SEI user data that carries the modified DV
// pack. It decodes no picture. One CSeekMPEG4AVC per H.264 PID, held by
// CSeekMPEG4AVCClassManager; a parser belongs to one analysis on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace PARSE_MP4AVC {

// Bit reader state: 0 reading, 1 error (more bits asked than remain), 2 the last bit was read.
enum : uint8_t { kBitReading = 0, kBitError = 1, kBitLast = 2 };

struct _stBitStruct {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint64_t bits_remaining = 0;
  uint32_t byte_index = 0;
  uint8_t bit_offset = 0;
  uint8_t end_flag = 0;
  uint8_t state = kBitReading;
};

class CParseBitCtrl {
 public:
  static void Init(_stBitStruct* r, const uint8_t* data, uint32_t length);
  // n of 0 to 32 bits, most significant first; 0 and the error state when fewer remain, and
  // 0 for every read in the error state.
  static uint32_t GetBits(_stBitStruct* r, uint32_t n);
  // Exp-Golomb; 32 or more leading zeros give 0.
  static uint32_t ue(_stBitStruct* r);
  static int32_t se(_stBitStruct* r);
  static bool rbsp_trailing_bits(_stBitStruct* r);
};

// Growable byte buffer: grows by 1,024 bytes when short by at most that, else to the size needed.
struct _stSeekBufManager {
  uint8_t* data = nullptr;
  uint32_t used = 0;
  uint32_t capacity = 0;
  _stSeekBufManager() = default;
  _stSeekBufManager(const _stSeekBufManager&) = delete;
  _stSeekBufManager& operator=(const _stSeekBufManager&) = delete;
  ~_stSeekBufManager() { release(); }
  // -1 when the buffer cannot grow (the data of the call is dropped), else 0.
  int addData(const uint8_t* bytes, uint32_t length);
  void release();
};

// Copies one NAL unit into RBSP form: 0x00 0x00 0x03 becomes 0x00 0x00, the unit ends at the next
// start code, and the zero bytes in front of that start code are cut off.
class CGetRBSP {
 public:
  void GetRBSP(const uint8_t* data, size_t length, const uint8_t** out, size_t* out_length);

 private:
  void DeleteReverseZeroByteStream();
  std::vector<uint8_t> buffer_;
};

struct _stVUIParameters {
  uint8_t aspect_ratio_info_present_flag = 0, aspect_ratio_idc = 0;
  uint16_t sar_width = 0, sar_height = 0;
  uint8_t overscan_info_present_flag = 0, overscan_appropriate_flag = 0;
  uint8_t video_signal_type_present_flag = 0, video_format = 0, video_full_range_flag = 0;
  uint8_t colour_description_present_flag = 0, colour_primaries = 0, transfer_characteristics = 0,
          matrix_coefficients = 0;
  uint8_t chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0, chroma_sample_loc_type_bottom_field = 0;
  uint8_t timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0, time_scale = 0;
  uint8_t fixed_frame_rate_flag = 0;
  void set(_stBitStruct* r);
};

// H.264 limits num_ref_frames_in_pic_order_cnt_cycle to 255.
constexpr uint32_t kMaxPocCycle = 255;

struct _stSPS {
  uint8_t profile_idc = 0, constraint_set0_flag = 0, constraint_set1_flag = 0, constraint_set2_flag = 0,
          constraint_set3_flag = 0, reserved_zero_4bits = 0, level_idc = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t chroma_format_idc = 1;
  uint8_t separate_colour_plane_flag = 0;
  uint32_t bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0;
  uint8_t qpprime_y_zero_transform_bypass_flag = 0, seq_scaling_matrix_present_flag = 0;
  uint8_t seq_scaling_list_present_flag[8] = {};
  uint32_t log2_max_frame_num_minus4 = 0, pic_order_cnt_type = 0, log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint8_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0, offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  uint32_t num_ref_frames = 0;
  uint8_t gaps_in_frame_num_value_allowed_flag = 0;
  uint32_t pic_width_in_mbs_minus1 = 0, pic_height_in_map_units_minus1 = 0;
  uint8_t frame_mbs_only_flag = 0, mb_adaptive_frame_field_flag = 0, direct_8x8_inference_flag = 0;
  uint8_t frame_cropping_flag = 0;
  uint32_t frame_crop_left_offset = 0, frame_crop_right_offset = 0, frame_crop_top_offset = 0,
           frame_crop_bottom_offset = 0;
  uint8_t vui_parameters_present_flag = 0;
  _stVUIParameters vui;
  // The RBSP behind the NAL header; false when the reader ran into its error state or a
  // value passes its limit.
  bool set(const uint8_t* rbsp, size_t length);
};

struct _stSEI_Message_Map_Unit {
  uint32_t header_length = 0;  // bytes of payloadType and payloadSize
  uint32_t payloadType = 0;
  uint32_t payloadSize = 0;
};

struct _stSEI {
  std::vector<_stSEI_Message_Map_Unit> units;
  // The RBSP behind the NAL header; the walk ends at a payload that passes the unit's end.
  // True when the trailing bits close the unit.
  bool set(const uint8_t* rbsp, size_t length);
};

struct _stAVCHD_ModifierdDVPackUnit {
  uint8_t tag = 0;
  uint32_t value = 0;
};

constexpr uint32_t kIdMDPM = 0x4D44504D;  // "MDPM"
constexpr uint32_t kIdGSMP = 0x47534D50;  // "GSMP"
constexpr uint32_t kIdGA94 = 0x47413934;  // "GA94"

struct _stAVCHD_ModifierdDVPack {
  uint8_t uuid[16] = {};
  uint32_t identifier = 0;
  uint8_t number_of_entries = 0;  // as the message gives it
  std::vector<_stAVCHD_ModifierdDVPackUnit> entries;  // those that fit the payload
  // A user-data-unregistered payload; true for an MDPM pack. Payloads under 20 bytes are ignored.
  bool set(const uint8_t* payload, size_t length);
};

// Finds the MDPM pack among the SEI messages of one NAL unit's RBSP.
bool GetAVCHD_ModifierdDVPackInfo(const _stSEI& sei, const uint8_t* rbsp, size_t length,
                                  _stAVCHD_ModifierdDVPack* pack);

// Finds NAL units in bytes fed piece by piece, and collects whole the units it is asked to.
class NalCollector {
 public:
  // What to do with a unit whose header byte was just met.
  enum Action { kSkip, kCollect, kStop };
  // on_start(type) -> Action; on_unit(type, bytes, length) -> true to stop. Bytes are raw (with
  // the header byte); a unit longer than cap is dropped. Returns true when stopped.
  template <typename OnStart, typename OnUnit>
  bool feed(const uint8_t* data, size_t length, OnStart on_start, OnUnit on_unit, size_t cap);
  void reset();

 private:
  uint32_t window_ = 0xFFFFFFFF;  // the last bytes seen, for start codes across pieces
  bool header_next_ = false;      // the next byte is a NAL header
  bool collecting_ = false;
  uint8_t type_ = 0;
  _stSeekBufManager unit_;
};

class CSeekMPEG4AVC {
 public:
  // Cap of every accumulation (3 MiB).
  static constexpr size_t kAccumulationCap = 3145728;

  void Init();
  void Clear();
  // Collects the stream's SPS and modified DV pack.
  void Parse(const uint8_t* payload, size_t length);
  // Looks for the next SPS of the current PES packet, for the resolution check.
  void ParseForSPS(const uint8_t* payload, size_t length);
  bool IsChangeResolution(_stSPS* current);
  void ResetForCheckResolution() {
    if (check_state_ == 2) check_state_ = 1;
  }
  void ResetForAnalyzeSPS();
  // The delimiter at a PES start: its primary_pic_type, or -1. cut: the delimiter or what
  // follows it may go on in the next payload (stored for ...ForMore).
  int GetAVCHDAUDelimiterInfo(const uint8_t* payload, size_t length, bool* sps_follows, bool* cut);
  int GetAVCHDAUDelimiterInfoForMore(const uint8_t* payload, size_t length, bool* sps_follows);
  bool continuation() const { return continuation_; }

  bool sps_parsed() const { return sps_parsed_; }
  const _stSPS& sps() const { return sps_; }
  bool dv_pack_found() const { return dv_found_; }
  const _stAVCHD_ModifierdDVPack& dv_pack() const { return dv_pack_; }
  bool parse_finished() const { return parse_finished_; }
  uint8_t primary_pic_type() const { return primary_pic_type_; }
  uint8_t check_state() const { return check_state_; }
  const _stSPS& current_sps() const { return current_sps_; }

  // Used by the analyser to apply the results once, and to hold the counts of a delimiter cut
  // across packets.
  bool properties_set = false;
  bool dv_pack_applied = false;
  bool counts_stored = false;
  uint64_t stored_own = 0, stored_all = 0;

 private:
  int ScanDelimiter(const uint8_t* data, size_t length, bool* sps_follows, bool* next_found);

  NalCollector parse_nals_, sps_nals_;
  CGetRBSP rbsp_parse_, rbsp_sps_;
  size_t parse_bytes_ = 0, sps_bytes_ = 0;
  _stSeekBufManager delimiter_;
  uint8_t primary_pic_type_ = 0;
  bool continuation_ = false;
  _stSPS sps_;
  bool sps_parsed_ = false, dv_found_ = false, parse_finished_ = false;
  _stSEI sei_;
  _stAVCHD_ModifierdDVPack dv_pack_;
  _stSPS current_sps_, previous_sps_;
  uint8_t check_state_ = 0;
  bool sps_found_in_pes_ = false;
};

class CSeekMPEG4AVCClassManager {
 public:
  // The PID's parser, made and initialised when missing (null when memory runs out).
  CSeekMPEG4AVC* GetSeekMPEG4AVCClass(uint16_t pid);
  CSeekMPEG4AVC* SearchIdInfo(uint16_t pid) const;
  void AllResetCheckResolution();
  void Clear() { parsers_.clear(); }
  bool empty() const { return parsers_.empty(); }
  const std::vector<std::pair<uint16_t, std::unique_ptr<CSeekMPEG4AVC>>>& parsers() const { return parsers_; }

 private:
  std::vector<std::pair<uint16_t, std::unique_ptr<CSeekMPEG4AVC>>> parsers_;
};

}  // namespace PARSE_MP4AVC
