/*
 * Turns raw H.264 bytes, delivered in pieces, into sequence parameter sets, DV pack entries and
 * delimiter types. NalCollector cuts the pieces into units, CGetRBSP strips a collected unit, and
 * the SPS and SEI readers take it from there. CSeekMPEG4AVC runs two collectors with separate
 * progress: Parse gathers the stream's SPS and DV pack and then ignores further input, while
 * ParseForSPS keeps the last two SPSs for IsChangeResolution and has to be rearmed with
 * ResetForAnalyzeSPS. Delimiters bypass the collectors: GetAVCHDAUDelimiterInfo scans a payload
 * directly and stores a cut one for GetAVCHDAUDelimiterInfoForMore to finish.
 */
#include "disc-writer/bdav/seek/avc_parser.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace PARSE_MP4AVC {

namespace {

// The bits still unread of a byte, by bit offset.
constexpr uint8_t BIT_CTRL_MASK_TABLE[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

}  // namespace

void CParseBitCtrl::Init(_stBitStruct* r, const uint8_t* data, uint32_t length) {
  *r = _stBitStruct();
  // The reader borrows the bytes; they must outlive every read made through r.
  r->data = data;
  r->length = length;
  // Widened before the multiplication, since a length of 512 MiB or more has a bit count beyond 32
  // bits.
  r->bits_remaining = static_cast<uint64_t>(length) * 8;
}

uint32_t CParseBitCtrl::GetBits(_stBitStruct* r, uint32_t n) {
  if (r->state == kBitError || n == 0) return 0;
  if (n > 32) n = 32;
  // A read that asks too much takes nothing, not even the bits that are left, and the error state
  // lasts until the next Init.
  if (n > r->bits_remaining) {
    r->state = kBitError;
    return 0;
  }
  uint32_t v = 0;
  uint32_t want = n;
  while (want > 0) {
    const uint32_t left = 8u - r->bit_offset;
    const uint32_t byte = r->data[r->byte_index] & BIT_CTRL_MASK_TABLE[r->bit_offset];
    // Takes the rest of the current byte, then whole bytes, then the top of the last one. With
    // bit_offset 6 and n = 10, the first pass takes 2 bits and the second a full byte.
    if (want >= left) {
      v = (v << left) | byte;
      want -= left;
      r->bit_offset = 0;
      ++r->byte_index;
    } else {
      v = (v << want) | (byte >> (left - want));
      r->bit_offset = static_cast<uint8_t>(r->bit_offset + want);
      want = 0;
    }
  }
  r->bits_remaining -= n;
  if (r->bits_remaining == 0) {
    // kBitLast is no error: the read that takes the last bit succeeds, and only a further read
    // fails.
    r->state = kBitLast;
    r->end_flag = 1;
  }
  return v;
}

// Counts the zeros before the first 1, then reads as many bits again. For 00101: two zeros, the
// base is 4 - 1 = 3, the two bits 01 add 1, and the value is 4.
uint32_t CParseBitCtrl::ue(_stBitStruct* r) {
  uint32_t zeros = 0;
  for (;;) {
    const uint32_t bit = GetBits(r, 1);
    if (r->state == kBitError) return 0;
    if (bit) break;
    // Both exits return 0 without raising the error state themselves. When the data ended in zeros
    // the reader stands at kBitLast, so the caller's next read fails.
    if (++zeros >= 32 || r->end_flag) return 0;
  }
  const uint64_t value = (uint64_t{1} << zeros) - 1 + GetBits(r, zeros);
  return r->state == kBitError ? 0 : static_cast<uint32_t>(value);
}

// Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2: odd codes are positive. The sum is formed in
// 64 bits so that k + 1 cannot wrap.
int32_t CParseBitCtrl::se(_stBitStruct* r) {
  const uint32_t k = ue(r);
  const int64_t half = (static_cast<int64_t>(k) + 1) / 2;
  return static_cast<int32_t>(k & 1 ? half : -half);
}

// The reader must stand on the stop bit: a single 1 and then only zeros to the end of the data.
// Consumes the reader either way.
bool CParseBitCtrl::rbsp_trailing_bits(_stBitStruct* r) {
  if (r->state == kBitError || r->bits_remaining == 0) return false;
  if (GetBits(r, 1) != 1) return false;
  while (r->bits_remaining > 0)
    if (GetBits(r, 1) != 0) return false;
  return r->state != kBitError;
}

int _stSeekBufManager::addData(const uint8_t* bytes, uint32_t length) {
  if (length == 0) return 0;
  const uint64_t need = static_cast<uint64_t>(used) + length;
  if (need > 0xFFFFFFFFu) return -1;
  if (need > capacity) {
    // With capacity 1,024 and 1,000 bytes used, adding 100 is short by 76 and gives 2,048; adding
    // 5,000 is short by 4,976 and gives exactly 6,000.
    const uint64_t grown = need - capacity <= 1024 ? static_cast<uint64_t>(capacity) + 1024 : need;
    if (grown > 0xFFFFFFFFu) return -1;
    void* p = std::realloc(data, static_cast<size_t>(grown));
    // A failed realloc leaves the old block alone, so data, used and capacity still describe the
    // earlier bytes.
    if (!p) return -1;
    data = static_cast<uint8_t*>(p);
    capacity = static_cast<uint32_t>(grown);
  }
  std::memcpy(data + used, bytes, length);
  used = static_cast<uint32_t>(need);
  return 0;
}

// The null pointer and zero sizes leave the buffer ready for reuse: a second release does nothing,
// and the next addData allocates afresh.
void _stSeekBufManager::release() {
  std::free(data);
  data = nullptr;
  used = capacity = 0;
}

// The result points into buffer_ and holds until the next call on the same object. The input must
// begin behind a start code, at the NAL header; otherwise that start code would end the unit at
// once.
void CGetRBSP::GetRBSP(const uint8_t* data, size_t length, const uint8_t** out, size_t* out_length) {
  buffer_.clear();
  int zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    if (zeros >= 2 && b == 0x03) {  // emulation prevention
      // The count starts again after a removed 0x03, so that 00 00 03 00 00 03 loses both of its
      // 0x03 bytes.
      zeros = 0;
      continue;
    }
    if (zeros >= 2 && b == 0x01) {  // the next start code: its zeros go
      // Both zeros are certain to be in buffer_, because zeros counts only bytes pushed since the
      // last reset. Further zeros before them are cut below.
      buffer_.pop_back();
      buffer_.pop_back();
      break;
    }
    buffer_.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  // Also runs when no start code was met. The last byte of an RBSP holds the stop bit and so is
  // not zero, which makes zeros at the end padding.
  DeleteReverseZeroByteStream();
  *out = buffer_.data();
  *out_length = buffer_.size();
}

void CGetRBSP::DeleteReverseZeroByteStream() {
  while (!buffer_.empty() && buffer_.back() == 0) buffer_.pop_back();
}

// Each field's position depends on the ones before it, so even values nobody needs must be read,
// in this order. Absent fields keep the defaults set when the SPS was cleared, and a read error
// shows only in r->state, which _stSPS::set checks afterwards.
void _stVUIParameters::set(_stBitStruct* r) {
  aspect_ratio_info_present_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 1));
  if (aspect_ratio_info_present_flag) {
    aspect_ratio_idc = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 8));
    // 255 is the standard's extended ratio: only then do an explicit width and height follow.
    if (aspect_ratio_idc == 255) {
      sar_width = static_cast<uint16_t>(CParseBitCtrl::GetBits(r, 16));
      sar_height = static_cast<uint16_t>(CParseBitCtrl::GetBits(r, 16));
    }
  }
  overscan_info_present_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 1));
  if (overscan_info_present_flag) overscan_appropriate_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 1));
  video_signal_type_present_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 1));
  if (video_signal_type_present_flag) {
    video_format = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 3));
    video_full_range_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 1));
    colour_description_present_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 1));
    if (colour_description_present_flag) {
      colour_primaries = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 8));
      transfer_characteristics = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 8));
      matrix_coefficients = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 8));
    }
  }
  chroma_loc_info_present_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 1));
  if (chroma_loc_info_present_flag) {
    chroma_sample_loc_type_top_field = CParseBitCtrl::ue(r);
    chroma_sample_loc_type_bottom_field = CParseBitCtrl::ue(r);
  }
  timing_info_present_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 1));
  if (timing_info_present_flag) {
    num_units_in_tick = CParseBitCtrl::GetBits(r, 32);
    time_scale = CParseBitCtrl::GetBits(r, 32);
    fixed_frame_rate_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(r, 1));
  }
  // HRD parameters and the rest are not read.
}

namespace {

// Skips one scaling list by its delta_scale values; stops once the reader fails.
void skip_scaling_list(_stBitStruct* r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && r->state != kBitError; ++j) {
    if (next != 0) {
      const int32_t delta = CParseBitCtrl::se(r);
      // Scales wrap modulo 256: from last = 8, a delta of -8 gives 256 % 256 = 0, which ends the
      // list. The sum is 64-bit because a damaged delta can be near the 32-bit limits.
      next = static_cast<int>((last + static_cast<int64_t>(delta) + 256) % 256);
      if (next == 0) break;  // the rest of the list repeats the last scale
    }
    last = next == 0 ? last : next;
  }
}

}  // namespace

// Starts from the defaults, so fields the stream omits have defined values, such as
// chroma_format_idc 1. On false the object is left partly filled; callers therefore parse into a
// local and copy it only on success.
bool _stSPS::set(const uint8_t* rbsp, size_t length) {
  *this = _stSPS();
  _stBitStruct r;
  // The reader's length is 32-bit, so a larger size_t is capped here instead of being truncated by
  // the cast.
  CParseBitCtrl::Init(&r, rbsp, static_cast<uint32_t>(length > 0xFFFFFFF ? 0xFFFFFFF : length));
  profile_idc = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 8));
  constraint_set0_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  constraint_set1_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  constraint_set2_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  constraint_set3_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  reserved_zero_4bits = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 4));
  level_idc = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 8));
  seq_parameter_set_id = CParseBitCtrl::ue(&r);
  // For these profiles the chroma, bit depth and scaling fields stand between the id and
  // log2_max_frame_num_minus4. Taking the wrong branch would shift every field that follows.
  if (profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144) {
    chroma_format_idc = CParseBitCtrl::ue(&r);
    if (chroma_format_idc == 3) separate_colour_plane_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
    bit_depth_luma_minus8 = CParseBitCtrl::ue(&r);
    bit_depth_chroma_minus8 = CParseBitCtrl::ue(&r);
    qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
    seq_scaling_matrix_present_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
    if (seq_scaling_matrix_present_flag) {
      for (int i = 0; i < 8 && r.state != kBitError; ++i) {
        seq_scaling_list_present_flag[i] = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
        // The first six lists are 4x4 with 16 scales, the last two 8x8 with 64. The values are
        // dropped, but the lists must be walked to reach the next field.
        if (seq_scaling_list_present_flag[i]) skip_scaling_list(&r, i < 6 ? 16 : 64);
      }
    }
  }
  log2_max_frame_num_minus4 = CParseBitCtrl::ue(&r);
  pic_order_cnt_type = CParseBitCtrl::ue(&r);
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4 = CParseBitCtrl::ue(&r);
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
    offset_for_non_ref_pic = CParseBitCtrl::se(&r);
    offset_for_top_to_bottom_field = CParseBitCtrl::se(&r);
    num_ref_frames_in_pic_order_cnt_cycle = CParseBitCtrl::ue(&r);
    // The count comes from the stream: above the standard's limit the SPS is damaged.
    if (num_ref_frames_in_pic_order_cnt_cycle > kMaxPocCycle) return false;
    for (uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && r.state != kBitError; ++i)
      CParseBitCtrl::se(&r);  // offset_for_ref_frame, dropped
  }
  num_ref_frames = CParseBitCtrl::ue(&r);
  gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  // Sizes count 16-pixel macroblocks, less one: 119 means 120 * 16 = 1,920 pixels. The height
  // counts map units, which are two macroblocks high when frame_mbs_only_flag is 0: 33 then means
  // 34 * 32 = 1,088 lines before cropping.
  pic_width_in_mbs_minus1 = CParseBitCtrl::ue(&r);
  pic_height_in_map_units_minus1 = CParseBitCtrl::ue(&r);
  frame_mbs_only_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  direct_8x8_inference_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  frame_cropping_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  if (frame_cropping_flag) {
    frame_crop_left_offset = CParseBitCtrl::ue(&r);
    frame_crop_right_offset = CParseBitCtrl::ue(&r);
    frame_crop_top_offset = CParseBitCtrl::ue(&r);
    frame_crop_bottom_offset = CParseBitCtrl::ue(&r);
  }
  vui_parameters_present_flag = static_cast<uint8_t>(CParseBitCtrl::GetBits(&r, 1));
  // An SPS that runs out of bits inside its VUI is refused as a whole, since the error state is
  // tested after this call.
  if (vui_parameters_present_flag && r.state != kBitError) vui.set(&r);
  return r.state != kBitError;
}

bool _stSEI::set(const uint8_t* rbsp, size_t length) {
  units.clear();
  size_t p = 0;
  // One byte is left over for the trailing bits. Because size is checked against length - p, p
  // never passes length and the subtraction cannot wrap.
  while (length - p > 1) {
    const size_t start = p;
    // Type and size are each a run of 0xFF bytes worth 255 plus one closing byte: FF 05 gives 260.
    uint64_t type = 0, size = 0;
    while (p < length && rbsp[p] == 0xFF) type += 255, ++p;
    if (p >= length) break;
    type += rbsp[p++];
    while (p < length && rbsp[p] == 0xFF) size += 255, ++p;
    if (p >= length) break;
    size += rbsp[p++];
    // A payload that passes the unit's end ends the walk.
    if (size > length - p || type > 0xFFFFFFFFu) break;
    _stSEI_Message_Map_Unit u;
    // Kept so that GetAVCHD_ModifierdDVPackInfo can find the payloads again by adding up header
    // and payload lengths.
    u.header_length = static_cast<uint32_t>(p - start);
    u.payloadType = static_cast<uint32_t>(type);
    u.payloadSize = static_cast<uint32_t>(size);
    units.push_back(u);
    p += static_cast<size_t>(size);
  }
  // Units gathered before a false result stay in the list, and Parse searches them whatever this
  // returns.
  if (p >= length) return false;
  _stBitStruct r;
  CParseBitCtrl::Init(&r, rbsp + p, static_cast<uint32_t>(length - p));
  return CParseBitCtrl::rbsp_trailing_bits(&r);
}

// Layout: 16 bytes of uuid, a 4-byte identifier, a count at byte 20, then entries of 5 bytes (a
// tag and a big-endian value). The uuid is stored but not compared; the identifier decides. uuid
// and identifier are overwritten even when the result is false.
bool _stAVCHD_ModifierdDVPack::set(const uint8_t* payload, size_t length) {
  if (length < 20) return false;
  std::memcpy(uuid, payload, 16);
  identifier = static_cast<uint32_t>(payload[16]) << 24 | payload[17] << 16 | payload[18] << 8 | payload[19];
  entries.clear();
  number_of_entries = 0;
  if (identifier == kIdMDPM) {
    if (length < 21) return true;
    number_of_entries = payload[20];
    // Only the entries that fit the payload are read.
    const size_t fit = (length - 21) / 5;
    // A 40-byte payload has room for (40 - 21) / 5 = 3 entries, so a count of 10 still reads 3;
    // number_of_entries keeps the 10.
    const size_t count = number_of_entries < fit ? number_of_entries : fit;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = payload + 21 + i * 5;
      _stAVCHD_ModifierdDVPackUnit u;
      u.tag = e[0];
      u.value = static_cast<uint32_t>(e[1]) << 24 | e[2] << 16 | e[3] << 8 | e[4];
      entries.push_back(u);
    }
    return true;
  }
  // GSMP (a 16-bit length and its bytes) and GA94 (bytes to the payload's end) carry nothing used.
  return false;
}

// rbsp and length must be the ones sei was set from, as the unit lengths are offsets into them.
bool GetAVCHD_ModifierdDVPackInfo(const _stSEI& sei, const uint8_t* rbsp, size_t length,
                                  _stAVCHD_ModifierdDVPack* pack) {
  size_t offset = 0;
  for (const _stSEI_Message_Map_Unit& u : sei.units) {
    const size_t start = offset + u.header_length;
    if (start + u.payloadSize >= length) return false;  // would reach the RBSP's end
    // Type 5 is unregistered user data. One that is not an MDPM pack does not end the search.
    if (u.payloadType == 5 && pack->set(rbsp + start, u.payloadSize)) return true;
    offset = start + u.payloadSize;
  }
  return false;
}

void NalCollector::reset() {
  // All ones hold no zero byte, so bytes from before the reset cannot complete a start code.
  window_ = 0xFFFFFFFF;
  header_next_ = false;
  collecting_ = false;
  type_ = 0;
  unit_.release();
}

namespace {

// The index of the 0x01 that ends the next start code 0x00 0x00 0x01 in d[i, n), or n; window
// holds the bytes before i (the last in its low byte).
size_t find_start(const uint8_t* d, size_t i, size_t n, uint32_t window) {
  // The byte `back` places before k, taken from the window when it lies before i. For k = i, back
  // 1 is the window's low byte and back 2 the one above it; for k = i + 1, back 2 is the low byte.
  auto before = [&](size_t k, size_t back) -> uint8_t {
    if (k >= i + back) return d[k - back];
    return static_cast<uint8_t>(window >> (8 * (back - (k - i) - 1)));
  };
  size_t k = i;
  while (k < n) {
    // From here both preceding bytes lie in d, so memchr can jump from one 0x01 to the next
    // without the window.
    if (k >= i + 2) {
      const void* one = std::memchr(d + k, 0x01, n - k);
      if (!one) return n;
      k = static_cast<size_t>(static_cast<const uint8_t*>(one) - d);
      if (d[k - 1] == 0 && d[k - 2] == 0) return k;
      ++k;
      continue;
    }
    if (d[k] == 0x01 && before(k, 1) == 0 && before(k, 2) == 0) return k;
    ++k;
  }
  return n;
}

// Only the low two bytes matter, because find_start looks back two bytes at most. A one-byte piece
// therefore has to shift the old window instead of replacing it.
uint32_t advance_window(uint32_t window, const uint8_t* d, size_t from, size_t to) {
  if (to - from >= 2) return static_cast<uint32_t>(d[to - 2]) << 8 | d[to - 1];
  if (to > from) return window << 8 | d[to - 1];
  return window;
}

}  // namespace

// A unit is handed over only when the start code behind it arrives, and its bytes are valid only
// during on_unit. After a true result the state is left midway: reset before feeding again, as
// both callers do. Being a template defined here, it can be instantiated only from this file.
template <typename OnStart, typename OnUnit>
bool NalCollector::feed(const uint8_t* data, size_t length, OnStart on_start, OnUnit on_unit, size_t cap) {
  size_t i = 0;
  while (i < length) {
    // A flag and not a look-ahead, since a start code may end one piece and its header byte begin
    // the next.
    if (header_next_) {
      header_next_ = false;
      type_ = data[i] & 0x1F;
      const Action a = on_start(type_);
      if (a == kStop) return true;
      collecting_ = a == kCollect;
      // Empties the buffer but keeps its memory for the next unit. The header byte at i is not
      // skipped, so it becomes the unit's first byte.
      unit_.used = 0;
    }
    const size_t k = find_start(data, i, length, window_);
    if (k == length) {
      // The tail may already hold zeros of a start code that the next piece completes; they are
      // stored too and cut off later.
      if (collecting_ && (unit_.used + (length - i) > cap ||
                          unit_.addData(data + i, static_cast<uint32_t>(length - i)) != 0)) {
        collecting_ = false;  // too long, or no memory: the unit is dropped
        unit_.release();
      }
      window_ = advance_window(window_, data, i, length);
      return false;
    }
    if (collecting_) {
      collecting_ = false;
      if (unit_.addData(data + i, static_cast<uint32_t>(k + 1 - i)) == 0 && unit_.used >= 3) {
        // The bytes were added up to and including the 0x01, so taking off 3 removes the start
        // code even when it was split. With AA 00 stored and 00 01 arriving, used is 4 and n is 1.
        uint32_t n = unit_.used - 3;
        while (n > 0 && unit_.data[n - 1] == 0) --n;  // the zeros in front of the start code
        if (n > 0 && on_unit(type_, unit_.data, static_cast<size_t>(n))) return true;
      }
    }
    // The 0x01 is the last byte seen. The ones above it keep the zeros of this start code from
    // counting towards another.
    window_ = 0xFFFFFF01;
    header_next_ = true;
    i = k + 1;
  }
  return false;
}

// Resets the public fields the analyser uses as well. The delimiter buffer is only emptied here;
// Clear frees its memory first.
void CSeekMPEG4AVC::Init() {
  parse_nals_.reset();
  sps_nals_.reset();
  parse_bytes_ = sps_bytes_ = 0;
  delimiter_.used = 0;
  primary_pic_type_ = 0;
  continuation_ = false;
  sps_ = _stSPS();
  sps_parsed_ = dv_found_ = parse_finished_ = false;
  sei_ = _stSEI();
  dv_pack_ = _stAVCHD_ModifierdDVPack();
  current_sps_ = previous_sps_ = _stSPS();
  check_state_ = 0;
  sps_found_in_pes_ = false;
  properties_set = dv_pack_applied = counts_stored = false;
  stored_own = stored_all = 0;
}

void CSeekMPEG4AVC::Clear() {
  delimiter_.release();
  Init();
}

void CSeekMPEG4AVC::Parse(const uint8_t* payload, size_t length) {
  // Once finished, nothing more is parsed until Init. Finished does not mean found: the byte limit
  // also ends the search, so sps_parsed and dv_pack_found must be asked separately.
  if (parse_finished_ || length == 0) return;
  parse_bytes_ += length;
  const bool stopped = parse_nals_.feed(
      payload, length,
      [&](uint8_t type) {
        if (type == 6) return dv_found_ ? NalCollector::kSkip : NalCollector::kCollect;
        if (type == 7) return sps_parsed_ ? NalCollector::kSkip : NalCollector::kCollect;
        // With the SPS known, a slice or the next delimiter ends the search for the pack. Before
        // that they are skipped, so a stream joined in the middle runs on to its first usable SPS.
        if ((type >= 1 && type <= 5) || type == 9) return sps_parsed_ ? NalCollector::kStop : NalCollector::kSkip;
        return NalCollector::kSkip;
      },
      [&](uint8_t type, const uint8_t* unit, size_t n) {
        const uint8_t* rbsp = nullptr;
        size_t rbsp_length = 0;
        rbsp_parse_.GetRBSP(unit, n, &rbsp, &rbsp_length);
        if (rbsp_length < 2) return false;
        if (type == 6) {
          sei_.set(rbsp + 1, rbsp_length - 1);
          _stAVCHD_ModifierdDVPack pack;
          if (GetAVCHD_ModifierdDVPackInfo(sei_, rbsp + 1, rbsp_length - 1, &pack)) {
            dv_pack_ = std::move(pack);
            dv_found_ = true;
            // Stops when both are found. A pack that comes before the SPS keeps the search going
            // for the SPS.
            return sps_parsed_;
          }
        } else if (type == 7) {
          _stSPS sps;
          // A damaged SPS leaves sps_parsed_ false, so the next one in the stream is collected and
          // tried.
          if (sps.set(rbsp + 1, rbsp_length - 1)) {
            sps_ = sps;
            sps_parsed_ = true;
          }
        }
        return false;
      },
      kAccumulationCap);
  if (stopped || parse_bytes_ > kAccumulationCap) {
    parse_finished_ = true;
    parse_nals_.reset();
  }
}

void CSeekMPEG4AVC::ParseForSPS(const uint8_t* payload, size_t length) {
  if (sps_found_in_pes_ || length == 0) return;
  sps_bytes_ += length;
  const bool found = sps_nals_.feed(
      payload, length, [](uint8_t type) { return type == 7 ? NalCollector::kCollect : NalCollector::kSkip; },
      [&](uint8_t, const uint8_t* unit, size_t n) {
        const uint8_t* rbsp = nullptr;
        size_t rbsp_length = 0;
        rbsp_sps_.GetRBSP(unit, n, &rbsp, &rbsp_length);
        _stSPS sps;
        if (rbsp_length < 2 || !sps.set(rbsp + 1, rbsp_length - 1)) return false;
        // check_state_ counts the SPSs on hand: 0 none, 1 only current_sps_, 2 a pair to compare.
        // Once two are held, each new one pushes the older out.
        if (check_state_ == 0) {
          current_sps_ = sps;
          check_state_ = 1;
        } else {
          previous_sps_ = current_sps_;
          current_sps_ = sps;
          check_state_ = 2;
        }
        return true;
      },
      kAccumulationCap);
  if (found || sps_bytes_ > kAccumulationCap) {
    // Also set when the byte limit is passed without an SPS; it means that this packet needs no
    // more searching.
    sps_found_in_pes_ = true;
    sps_nals_.reset();
  }
}

// Drops a half-collected unit but leaves check_state_ and the held SPSs alone, so that the
// comparison spans packets.
void CSeekMPEG4AVC::ResetForAnalyzeSPS() {
  sps_found_in_pes_ = false;
  sps_bytes_ = 0;
  sps_nals_.reset();
}

// Compares coded sizes and, when both SPSs have a VUI, the aspect ratio code; cropping is not
// considered. The answer stays true on repeated calls until ResetForCheckResolution or another
// SPS. current may be null and is written only on a change.
bool CSeekMPEG4AVC::IsChangeResolution(_stSPS* current) {
  if (check_state_ != 2) return false;
  const _stSPS& a = previous_sps_;
  const _stSPS& b = current_sps_;
  const bool changed = (a.vui_parameters_present_flag && b.vui_parameters_present_flag &&
                        a.vui.aspect_ratio_idc != b.vui.aspect_ratio_idc) ||
                       a.pic_height_in_map_units_minus1 != b.pic_height_in_map_units_minus1 ||
                       a.pic_width_in_mbs_minus1 != b.pic_width_in_mbs_minus1;
  if (changed && current) *current = b;
  return changed;
}

// Returns the type of the first complete delimiter, or -1, and looks no further than the unit
// after it. A type with next_found false means that the data ended before the following unit's
// header.
int CSeekMPEG4AVC::ScanDelimiter(const uint8_t* p, size_t n, bool* sps_follows, bool* next_found) {
  *sps_follows = false;
  *next_found = false;
  int type = -1;
  for (size_t k = 2; k < n; ++k) {
    if (p[k] != 0x01 || p[k - 1] != 0 || p[k - 2] != 0) continue;
    const size_t h = k + 1;  // the NAL header
    if (h >= n) break;
    if (type < 0) {
      if ((p[h] & 0x1F) == 9 && h + 1 < n) {
        // primary_pic_type is the top three bits behind the header: 0x50 gives 2. Moving k on
        // resumes the scan behind that byte.
        type = p[h + 1] >> 5;
        k = h + 1;
      }
      continue;
    }
    *next_found = true;
    *sps_follows = (p[h] & 0x1F) == 7;
    break;
  }
  return type;
}

// Forgets whatever an earlier call stored. A result of -1 with cut set is still open, and a known
// type with cut set lacks only sps_follows. If the payload could not be stored, cut is set but
// continuation() is false.
int CSeekMPEG4AVC::GetAVCHDAUDelimiterInfo(const uint8_t* p, size_t n, bool* sps_follows, bool* cut) {
  primary_pic_type_ = 0;
  continuation_ = false;
  delimiter_.used = 0;
  *cut = false;
  bool next_found = false;
  const int type = ScanDelimiter(p, n, sps_follows, &next_found);
  if (type >= 0) {
    primary_pic_type_ = static_cast<uint8_t>(type);
    if (!next_found) {
      *cut = true;
      continuation_ = delimiter_.addData(p, static_cast<uint32_t>(n)) == 0;
    }
    return type;
  }
  // The payload may end inside a delimiter in three ways: behind its header byte, behind the start
  // code, or in the zeros of one.
  const bool tail = (n >= 4 && p[n - 4] == 0 && p[n - 3] == 0 && p[n - 2] == 1 && (p[n - 1] & 0x1F) == 9) ||
                    (n >= 3 && p[n - 3] == 0 && p[n - 2] == 0 && p[n - 1] == 1) || (n >= 1 && p[n - 1] == 0);
  if (tail) {
    *cut = true;
    continuation_ = delimiter_.addData(p, static_cast<uint32_t>(n)) == 0;
  }
  return -1;
}

// Gets one try: the stored bytes are used up whatever the outcome.
int CSeekMPEG4AVC::GetAVCHDAUDelimiterInfoForMore(const uint8_t* p, size_t n, bool* sps_follows) {
  *sps_follows = false;
  if (!continuation_) return -1;
  continuation_ = false;
  // A delimiter and the start of its next unit fit in a few bytes: the stored bytes and the
  // head of this payload are enough.
  const uint32_t head = static_cast<uint32_t>(n < 64 ? n : 64);
  int type = -1;
  if (delimiter_.addData(p, head) == 0) {
    bool next_found = false;
    type = ScanDelimiter(delimiter_.data, delimiter_.used, sps_follows, &next_found);
    // The joined bytes must also show the unit after the delimiter; otherwise sps_follows would be
    // unknown, and the type is not reported.
    if (!next_found) type = -1;
    if (type >= 0) primary_pic_type_ = static_cast<uint8_t>(type);
  }
  delimiter_.release();
  return type;
}

// The manager keeps ownership of the parser returned here.
CSeekMPEG4AVC* CSeekMPEG4AVCClassManager::SearchIdInfo(uint16_t pid) const {
  for (const auto& p : parsers_)
    if (p.first == pid) return p.second.get();
  return nullptr;
}

CSeekMPEG4AVC* CSeekMPEG4AVCClassManager::GetSeekMPEG4AVCClass(uint16_t pid) {
  if (CSeekMPEG4AVC* found = SearchIdInfo(pid)) return found;
  std::unique_ptr<CSeekMPEG4AVC> parser(new (std::nothrow) CSeekMPEG4AVC());
  if (!parser) return nullptr;
  parser->Init();
  // The vector holds pointers, so parsers handed out earlier stay where they are when it grows;
  // they are valid until Clear.
  parsers_.emplace_back(pid, std::move(parser));
  return parsers_.back().second.get();
}

// Turns each pair back into a single SPS, so that one change is not reported again. The current
// SPS remains as the base for the next comparison.
void CSeekMPEG4AVCClassManager::AllResetCheckResolution() {
  for (auto& p : parsers_) p.second->ResetForCheckResolution();
}

}  // namespace PARSE_MP4AVC
