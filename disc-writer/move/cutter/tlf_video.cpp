/*
 * Reads the video headers found in one packet's elementary bytes. A bit reader over the caller's
 * buffer serves the MPEG-2 readers, while the H.264 side finds NAL units and strips their escape
 * bytes. Both Parse methods drop their previous results first, then scan byte by byte for start
 * codes. The bit reader stays inside its buffer: a read it cannot serve returns 0, and its state
 * tells why.
 */
#include "disc-writer/move/cutter/tlf_video.h"

namespace TF_PARSE_MP4AVC {

void CParseBitCtrl::Init(_stBitStruct* s, const uint8_t* data, uint32_t size) {
  *s = _stBitStruct();
  s->data = data;
  s->size = data ? size : 0;
  s->bits_left = s->size * 8;
  // Null or empty data starts in state 2, so reads return 0 and never touch the pointer.
  if (s->bits_left == 0) s->state = 2, s->end = 1;
}

// Asking for more bits than are left sets state 1 and consumes nothing. In state 2 a read returns
// 0 and changes nothing; n of 0 or above 32 also gives 0, without touching the state.
uint32_t CParseBitCtrl::GetBits(_stBitStruct* s, uint32_t n) {
  if (s->state == 2 || n == 0 || n > 32) return 0;
  if (n > s->bits_left) {
    s->state = 1;
    return 0;
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t byte = s->data[s->byte_position];
    // Bits come most significant first: from the bytes 2D 01, a read of 4 bits gives 2 and a
    // following read of 12 gives D01 hex.
    v = v << 1 | ((byte >> (7 - s->bit_position)) & 1);
    if (++s->bit_position == 8) s->bit_position = 0, ++s->byte_position;
  }
  s->bits_left -= n;
  if (s->bits_left == 0) s->state = 2, s->end = 1;
  return v;
}

// Exp-Golomb code: the loop counts leading zeros and eats the 1 that ends them, then as many bits
// follow. For 00101, zeros is 2, the next two bits are 01, and the result is 4 + 1 - 1 = 4.
uint32_t CParseBitCtrl::ue(_stBitStruct* s) {
  uint32_t zeros = 0;
  while (s->state == 0 && GetBits(s, 1) == 0) {
    if (s->state != 0) break;
    ++zeros;
  }
  // A shift by 32 would be undefined for a 32-bit value.
  if (zeros >= 32) return 0;
  if (zeros == 0) return 0;
  return (1u << zeros) + GetBits(s, zeros) - 1;
}

void CGetRBSP::GetRBSP(const uint8_t* b, uint32_t n, const uint8_t** out, uint32_t* out_length) {
  if (!out && !out_length) return;
  scratch_.clear();
  for (uint32_t i = 0; i < n; ++i) {
    // For a four-byte start code, the first of its three zeros has already been copied when this
    // matches, so the result ends with one extra 0.
    if (i + 2 < n && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) break;
    // 00 00 03 01 becomes 00 00 01. Skipping all three bytes at once keeps the two zeros from
    // being matched again with what follows the 03.
    if (i + 2 < n && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 3) {
      scratch_.push_back(0);
      scratch_.push_back(0);
      i += 2;
      continue;
    }
    scratch_.push_back(b[i]);
  }
  // The pointer leads into scratch_ and holds only until the next call.
  if (out) *out = scratch_.empty() ? nullptr : scratch_.data();
  if (out_length) *out_length = static_cast<uint32_t>(scratch_.size());
}

const std::vector<_stNalUnitInfo>& CGetNalUnitInfo::Parse(const uint8_t* b, uint32_t n) {
  units_.clear();
  if (!b || n <= 4) return units_;
  // A start code is where the window holds 1: 00 00 01 in the first three bytes, 00 00 00 01
  // later (a three-byte code after a non-zero byte leaves a non-zero byte in the window).
  uint32_t window = uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2];
  uint32_t next = 3;
  for (;;) {
    if (window == 1 && next < n) {
      const uint8_t header = b[next];
      _stNalUnitInfo u;
      u.forbidden_zero_bit = header >> 7;
      u.nal_ref_idc = (header >> 5) & 3;
      u.nal_unit_type = header & 0x1F;
      const uint8_t* rbsp = nullptr;
      uint32_t rbsp_length = 0;
      // The unit is read here up to the next start code, but the scan does not jump over it: the
      // window goes on through the same bytes to find the following unit.
      rbsp_.GetRBSP(b + next + 1, n - next - 1, &rbsp, &rbsp_length);
      if (rbsp_length == 0) {
        u.incomplete = true;
      } else if (u.nal_unit_type == 7) {
        if (!u.sps.set(rbsp, rbsp_length)) {
          u.incomplete = true;
          // raw keeps the bytes as they came, escape bytes included, and runs to the end of the
          // input.
          u.raw.assign(b + next + 1, b + n);
        }
      } else if (u.nal_unit_type == 9) {
        u.primary_pic_type = rbsp[0] >> 5;
      }
      units_.push_back(std::move(u));
      ++next;  // the header byte does not enter the window
    }
    if (next >= n) break;
    window = window << 8 | b[next++];
  }
  return units_;
}

}  // namespace TF_PARSE_MP4AVC

namespace TF_PARSE_MP2VIDEO {
namespace {

using TF_PARSE_MP4AVC::_stBitStruct;
using TF_PARSE_MP4AVC::CParseBitCtrl;

uint32_t G(_stBitStruct* s, uint32_t n) { return CParseBitCtrl::GetBits(s, n); }

int32_t read_sequence_header(_stBitStruct* s, _stSequenceHeader* h) {
  if (G(s, 32) != 0x000001B3u) return -1;
  h->horizontal_size_value = static_cast<int32_t>(G(s, 12));
  h->vertical_size_value = static_cast<int32_t>(G(s, 12));
  h->aspect_ratio_information = static_cast<int32_t>(G(s, 4));
  h->frame_rate_code = static_cast<int32_t>(G(s, 4));
  h->bit_rate_value = static_cast<int32_t>(G(s, 18));
  G(s, 1);
  h->vbv_buffer_size_value = static_cast<int32_t>(G(s, 10));
  h->constrained_parameters_flag = static_cast<int32_t>(G(s, 1));
  h->load_intra_quantiser_matrix = static_cast<int32_t>(G(s, 1));
  // Without the flag the matrix stays all zero; the standard's default matrix is not filled in.
  if (h->load_intra_quantiser_matrix)
    for (int32_t& v : h->intra_quantiser_matrix) v = static_cast<int32_t>(G(s, 8));
  h->load_non_intra_quantiser_matrix = static_cast<int32_t>(G(s, 1));
  if (h->load_non_intra_quantiser_matrix)
    for (int32_t& v : h->non_intra_quantiser_matrix) v = static_cast<int32_t>(G(s, 8));
  return s->state == 1 ? -1 : 0;
}

int32_t read_sequence_extension(_stBitStruct* s, stSequenceExt* e) {
  if (G(s, 32) != 0x000001B5u) return -1;
  e->extension_start_code_identifier = static_cast<int32_t>(G(s, 4));
  if (e->extension_start_code_identifier != 1) return -1;
  e->profile_and_level_indication = static_cast<int32_t>(G(s, 8));
  e->progressive_sequence = static_cast<int32_t>(G(s, 1));
  e->chroma_format = static_cast<int32_t>(G(s, 2));
  // These are the two bits above the header's 12-bit size, stored apart and not combined here: a
  // width of 5000 is 1 here and 904 in the header.
  e->horizontal_size_extension = static_cast<int32_t>(G(s, 2));
  e->vertical_size_extension = static_cast<int32_t>(G(s, 2));
  e->bit_rate_extension = static_cast<int32_t>(G(s, 12));
  G(s, 1);
  e->vbv_buffer_size_extension = static_cast<int32_t>(G(s, 8));
  e->low_delay = static_cast<int32_t>(G(s, 1));
  e->frame_rate_extension_n = static_cast<int32_t>(G(s, 2));
  e->frame_rate_extension_d = static_cast<int32_t>(G(s, 5));
  return s->state == 1 ? -1 : 0;
}

int32_t read_display_extension(_stBitStruct* s, stSequenceDispEx* d) {
  if (G(s, 32) != 0x000001B5u) return -1;
  d->extension_start_code_identifier = static_cast<int32_t>(G(s, 4));
  if (d->extension_start_code_identifier != 2) return -1;
  d->video_format = static_cast<int32_t>(G(s, 3));
  d->colour_description = static_cast<int32_t>(G(s, 1));
  if (d->colour_description) {
    d->colour_primaries = static_cast<int32_t>(G(s, 8));
    d->transfer_characteristics = static_cast<int32_t>(G(s, 8));
    d->matrix_coefficients = static_cast<int32_t>(G(s, 8));
  }
  d->display_horizontal_size = static_cast<int32_t>(G(s, 14));
  G(s, 1);
  d->display_vertical_size = static_cast<int32_t>(G(s, 14));
  return s->state == 1 ? -1 : 0;
}

}  // namespace

int32_t CGetSequenceHeaderInfo::Parse(const uint8_t* b, uint32_t n) {
  *this = CGetSequenceHeaderInfo();
  if (!b) return 0;
  for (uint32_t i = 0; i + 4 <= n; ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    const uint8_t code = b[i + 3];
    _stBitStruct s;
    // The reader starts at the start code itself, because the read functions check those 32 bits
    // first.
    CParseBitCtrl::Init(&s, b + i, n - i);
    if (code == 0xB3) {
      if (read_sequence_header(&s, &sequence_header) != 0) return -1;
      sequence_header_found = 1;
    } else if (code == 0xB5) {
      // The identifier is the top half of the byte after the start code. Extensions other than 1
      // and 2 are passed over, as is a start code that ends the data.
      const uint32_t id = i + 4 < n ? b[i + 4] >> 4 : 0;
      if (id == 1) {
        if (read_sequence_extension(&s, &sequence_extension) != 0) return -1;
        sequence_extension_found = 1;
      } else if (id == 2) {
        if (read_display_extension(&s, &display_extension) != 0) return -1;
        display_extension_found = 1;
      }
    } else if (code == 0x00) {
      // A picture start code ends the search, since the sequence headers come before the first
      // picture.
      return 0;
    }
  }
  return 0;
}

}  // namespace TF_PARSE_MP2VIDEO
