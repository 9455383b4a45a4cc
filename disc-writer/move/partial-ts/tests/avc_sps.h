// H.264 sequence parameter sets in the form libx264 writes them (High profile, VUI with timing),
// written bit by bit for the tests: the NAL unit with its header and emulation prevention.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace parts_test {

using Bytes = std::vector<uint8_t>;

class Bits {
 public:
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(uint32_t v) {
    int len = 0;
    while ((v + 1) >> (len + 1)) ++len;
    put(0, len);
    put(v + 1, len + 1);
  }
  // rbsp_trailing_bits, then the NAL payload with emulation prevention.
  Bytes nal(uint8_t header) {
    bit(1);
    while (count_ % 8) bit(0);
    Bytes out = {header};
    int zeros = 0;
    for (uint8_t b : rbsp_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void bit(uint32_t b) {
    if (count_ % 8 == 0) rbsp_.push_back(0);
    rbsp_.back() = static_cast<uint8_t>(rbsp_.back() | b << (7 - count_ % 8));
    ++count_;
  }
  Bytes rbsp_;
  size_t count_ = 0;
};

struct SpsSpec {
  uint32_t width_mbs, height_map_units;
  bool frames_only;
  bool vui = true;
  uint8_t aspect_idc = 1;
  uint16_t sar_w = 0, sar_h = 0;
  uint32_t units = 1001, scale = 60000;
};

inline Bytes sps(const SpsSpec& s) {
  Bits b;
  b.put(100, 8);  // High
  b.put(0, 8);
  b.put(40, 8);
  b.ue(0);  // seq_parameter_set_id
  b.ue(1);  // chroma_format_idc
  b.ue(0);
  b.ue(0);
  b.put(0, 1);
  b.put(0, 1);  // no scaling matrix
  b.ue(0);      // log2_max_frame_num_minus4
  b.ue(0);      // pic_order_cnt_type
  b.ue(2);
  b.ue(4);  // max_num_ref_frames
  b.put(0, 1);
  b.ue(s.width_mbs - 1);
  b.ue(s.height_map_units - 1);
  b.put(s.frames_only, 1);
  if (!s.frames_only) b.put(1, 1);  // MBAFF
  b.put(1, 1);
  b.put(1, 1);  // cropping: 1088 to 1080
  b.ue(0);
  b.ue(0);
  b.ue(0);
  b.ue(s.frames_only ? 4 : 2);
  b.put(s.vui, 1);
  if (s.vui) {
    b.put(1, 1);
    b.put(s.aspect_idc, 8);
    if (s.aspect_idc == 255) {
      b.put(s.sar_w, 16);
      b.put(s.sar_h, 16);
    }
    b.put(0, 1);  // overscan
    b.put(0, 1);  // video signal type
    b.put(0, 1);  // chroma location
    b.put(1, 1);  // timing
    b.put(s.units, 32);
    b.put(s.scale, 32);
    b.put(1, 1);
    b.put(0, 1);  // NAL HRD
    b.put(0, 1);  // VCL HRD
    b.put(0, 1);  // pic_struct_present_flag
    b.put(0, 1);  // bitstream restriction
  }
  return b.nal(0x67);
}

}  // namespace parts_test
