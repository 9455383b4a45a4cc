/*
 * Reads one start-code element at a time and spreads its bits over a single HeaderData record. The
 * 32-bit start code picks the parser, and for extensions a 4-bit identifier picks again. The
 * record builds up over a stream: a sequence header wipes it, later headers add to it, and some
 * rely on values left by earlier ones, so elements must be parsed in stream order. Macroblock
 * sizes and scaled quantiser tables are worked out here as soon as their inputs change.
 */
#include "disc-writer/video-transcoder/decoder/header_parser.h"

#include <string.h>

namespace Pelkin {

const uint8_t kZigzagScan[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
const uint8_t kAlternateScan[64] = {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};
// The steps widen with the code: 1 up to code 8, 2 up to code 16 (value 24), 4 up to code 24
// (value 56), then 8 up to 112.
const uint8_t kNonLinearQuantiserScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18,  20,  22,
                                              24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

const uint8_t kDefaultIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                         19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                         22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                         26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

void HeaderParser::ClearHeaderData() { memset(&data_, 0, sizeof data_); }

// The stream sends matrices in zigzag order whatever alternate_scan says. The scan visits each
// raster index once, so all 64 entries are written, from 512 bits.
void HeaderParser::readMatrix(uint8_t* raster) {
  for (int i = 0; i < 64; ++i) raster[kZigzagScan[i]] = uint8_t(bits_.GetBits(8));
}

// Precomputes weight times quantiser scale for both scale types, and must run again after a matrix
// changes. A weight of 16 with code 10 gives 16 x 20 = 320 in the linear table and 16 x 12 = 192
// in the non-linear one.
void HeaderParser::scaleMatrix(int which) {
  auto& q = data_.quant_matrix_extension;
  const uint8_t* m = which == kIntraLuma      ? q.intra_quantiser_matrix
                     : which == kIntraChroma  ? q.chroma_intra_quantiser_matrix
                     : which == kNonIntraLuma ? q.non_intra_quantiser_matrix
                                              : q.chroma_non_intra_quantiser_matrix;
  // Code 0 is left out, so its rows keep the zeros of the cleared record. The largest product, 255
  // x 112 = 28560, fits in the 16 bits kept.
  for (int c = 1; c < 32; ++c)
    for (int i = 0; i < 64; ++i) {
      q.scaled[which][0][c][i] = (uint32_t(m[i]) * uint32_t(2 * c)) & 0xFFFF;
      q.scaled[which][1][c][i] = (uint32_t(m[i]) * kNonLinearQuantiserScale[c]) & 0xFFFF;
    }
}

// Macroblock, coded and chroma sizes from the sequence's (combined) sizes and chroma format.
void HeaderParser::deriveSizes() {
  HeaderData& d = data_;
  // Rounded up to whole macroblocks: 1080 lines give 1095 / 16 = 68 rows, hence a coded height of
  // 1088.
  d.mb_width = (d.sequence_header.horizontal_size + 15) / 16;
  d.mb_height = (d.sequence_header.vertical_size + 15) / 16;
  d.mb_per_picture = d.mb_width * d.mb_height;
  d.coded_width = d.mb_width * 16;
  d.coded_height = d.mb_height * 16;
  const uint32_t cf = d.sequence_extension.chroma_format;
  d.chroma_width = cf == 3 ? d.coded_width : d.coded_width / 2;
  d.chroma_height = cf == 1 ? d.coded_height / 2 : d.coded_height;
  d.block_count = (1u << cf) + 4;
}

bool HeaderParser::parseSequenceHeader() {
  // Cleared first so that nothing of the former sequence survives. sequence_extension.present then
  // stays 0 until an extension arrives, which is how the decoder tells MPEG-1.
  ClearHeaderData();
  auto& s = data_.sequence_header;
  s.horizontal_size = bits_.GetBits(12);
  s.vertical_size = bits_.GetBits(12);
  s.aspect_ratio_information = bits_.GetBits(4);
  s.frame_rate_code = bits_.GetBits(4);
  s.bit_rate_value = bits_.GetBits(18);
  const uint32_t marker = bits_.GetBit1();
  s.vbv_buffer_size_value = bits_.GetBits(10);
  s.constrained_parameters_flag = bits_.GetBit1();
  auto& q = data_.quant_matrix_extension;
  if (bits_.GetBit1()) readMatrix(q.intra_quantiser_matrix);
  else memcpy(q.intra_quantiser_matrix, kDefaultIntraMatrix, 64);
  if (bits_.GetBit1()) readMatrix(q.non_intra_quantiser_matrix);
  else memset(q.non_intra_quantiser_matrix, 16, 64);
  // Chroma starts out equal to luma. The copies must come before the scaling loop, which builds
  // the tables of all four matrices.
  memcpy(q.chroma_intra_quantiser_matrix, q.intra_quantiser_matrix, 64);
  memcpy(q.chroma_non_intra_quantiser_matrix, q.non_intra_quantiser_matrix, 64);
  q.present = 1;
  for (int m = 0; m < 4; ++m) scaleMatrix(m);
  // The defaults of a stream without extensions (MPEG-1).
  data_.sequence_extension.progressive_sequence = 1;
  data_.sequence_extension.chroma_format = 1;
  data_.picture_coding_extension.picture_structure = kFramePicture;
  data_.picture_coding_extension.frame_pred_frame_dct = 1;
  data_.picture_coding_extension.progressive_frame = 1;
  data_.sequence_display_extension.matrix_coefficients = 5;
  deriveSizes();
  s.present = 1;
  // A size of 0 would size empty picture buffers.
  return s.aspect_ratio_information != 0 && s.frame_rate_code != 0 && marker != 0 && s.horizontal_size != 0 &&
         s.vertical_size != 0;
}

bool HeaderParser::parseSequenceExtension() {
  auto& e = data_.sequence_extension;
  auto& s = data_.sequence_header;
  e.profile_and_level_indication = bits_.GetBits(8);
  e.progressive_sequence = bits_.GetBit1();
  e.chroma_format = bits_.GetBits(2);
  const uint32_t hExt = bits_.GetBits(2), vExt = bits_.GetBits(2), rateExt = bits_.GetBits(12);
  const uint32_t marker = bits_.GetBit1();
  const uint32_t vbvExt = bits_.GetBits(8);
  e.low_delay = bits_.GetBit1();
  bits_.GetBits(2);  // frame_rate_extension_n
  bits_.GetBits(5);  // frame_rate_extension_d
  // The extension bits go above the 12 already stored: hExt 1 over a stored 784 gives 4096 + 784 =
  // 4880. OR works because the upper bits are still 0 after the sequence header.
  s.horizontal_size |= hExt << 12;
  s.vertical_size |= vExt << 12;
  s.bit_rate_value |= rateExt << 18;
  s.vbv_buffer_size_value |= vbvExt << 10;
  e.present = 1;
  // Every size follows the combined values: buffers sized from them hold what the picture
  // information reports.
  deriveSizes();
  return e.chroma_format != 0 && marker != 0 && s.horizontal_size != 0 && s.vertical_size != 0 &&
         s.bit_rate_value != 0;
}

bool HeaderParser::parseSequenceDisplayExtension() {
  auto& e = data_.sequence_display_extension;
  e.video_format = bits_.GetBits(3);
  if (bits_.GetBit1()) {
    e.colour_primaries = bits_.GetBits(8);
    e.transfer_characteristics = bits_.GetBits(8);
    e.matrix_coefficients = bits_.GetBits(8);
  }
  e.display_horizontal_size = bits_.GetBits(14);
  const uint32_t marker = bits_.GetBit1();
  e.display_vertical_size = bits_.GetBits(14);
  e.present = 1;
  return marker != 0;
}

// Replaces only the matrices whose flags are set. A luma matrix also replaces its chroma
// counterpart; the chroma matrices come later in the element, so an explicit one overrides that
// copy.
void HeaderParser::parseQuantMatrixExtension() {
  auto& q = data_.quant_matrix_extension;
  bool changed[4] = {false, false, false, false};
  if (bits_.GetBit1()) {
    readMatrix(q.intra_quantiser_matrix);
    memcpy(q.chroma_intra_quantiser_matrix, q.intra_quantiser_matrix, 64);
    changed[kIntraLuma] = changed[kIntraChroma] = true;
  }
  if (bits_.GetBit1()) {
    readMatrix(q.non_intra_quantiser_matrix);
    memcpy(q.chroma_non_intra_quantiser_matrix, q.non_intra_quantiser_matrix, 64);
    changed[kNonIntraLuma] = changed[kNonIntraChroma] = true;
  }
  if (bits_.GetBit1()) {
    readMatrix(q.chroma_intra_quantiser_matrix);
    changed[kIntraChroma] = true;
  }
  if (bits_.GetBit1()) {
    readMatrix(q.chroma_non_intra_quantiser_matrix);
    changed[kNonIntraChroma] = true;
  }
  q.present = 1;
  // Scaling waits until all loads are done, so a chroma matrix that was first copied and then
  // replaced is scaled once, from its final values.
  for (int m = 0; m < 4; ++m)
    if (changed[m]) scaleMatrix(m);
}

// The number of offset pairs is not sent but derived from the sequence and picture coding
// extensions, which must therefore be parsed first. A frame of an interlaced sequence with
// repeat_first_field has 3, the most the arrays hold.
bool HeaderParser::parsePictureDisplayExtension() {
  const auto& se = data_.sequence_extension;
  const auto& pc = data_.picture_coding_extension;
  int n;
  if (se.progressive_sequence) n = pc.repeat_first_field ? (pc.top_field_first ? 3 : 2) : 1;
  else if (pc.picture_structure != kFramePicture) n = 1;
  else n = pc.repeat_first_field ? 3 : 2;
  auto& e = data_.picture_display_extension;
  bool markers = true;
  for (int i = 0; i < n; ++i) {
    e.frame_centre_horizontal_offset[i] = bits_.GetBits(16);
    // The read stands left of && so that the marker bit is consumed even after an earlier marker
    // was 0; otherwise the later offsets would be read one bit off.
    markers = bits_.GetBit1() && markers;
    e.frame_centre_vertical_offset[i] = bits_.GetBits(16);
    markers = bits_.GetBit1() && markers;
  }
  e.present = 1;
  return markers;
}

// Besides storing fields this advances the field pairing, so it must run once per picture: a
// second run on a lone first field would mark it as the second.
void HeaderParser::parsePictureCodingExtension() {
  auto& e = data_.picture_coding_extension;
  e.f_code[0][0] = bits_.GetBits(4);
  e.f_code[0][1] = bits_.GetBits(4);
  e.f_code[1][0] = bits_.GetBits(4);
  e.f_code[1][1] = bits_.GetBits(4);
  e.intra_dc_precision = bits_.GetBits(2);
  e.picture_structure = bits_.GetBits(2);
  e.top_field_first = bits_.GetBit1();
  e.frame_pred_frame_dct = bits_.GetBit1();
  e.concealment_motion_vectors = bits_.GetBit1();
  e.q_scale_type = bits_.GetBit1();
  e.intra_vlc_format = bits_.GetBit1();
  e.alternate_scan = bits_.GetBit1();
  e.repeat_first_field = bits_.GetBit1();
  e.chroma_420_type = bits_.GetBit1();
  e.progressive_frame = bits_.GetBit1();
  if (bits_.GetBit1()) {  // composite_display_flag
    e.v_axis = bits_.GetBit1();
    e.field_sequence = bits_.GetBits(3);
    e.sub_carrier = bits_.GetBit1();
    e.burst_amplitude = bits_.GetBits(7);
    e.sub_carrier_phase = bits_.GetBits(8);
  }
  e.present = 1;
  HeaderData& d = data_;
  const bool frame = e.picture_structure == kFramePicture;
  // A field holds the whole macroblock rows of its half (an odd row count leaves the last
  // half row out, which no field could fill without writing past the frame).
  d.mb_per_picture = frame ? d.mb_width * d.mb_height : d.mb_width * (d.mb_height / 2);
  // A frame cancels a waiting first field. Successive field pictures alternate between first and
  // second; their parity is not compared.
  if (frame) {
    d.first_field_pending = 0;
    d.second_field = 0;
  } else if (d.first_field_pending) {
    d.first_field_pending = 0;
    d.second_field = 1;
  } else {
    d.first_field_pending = 1;
    d.second_field = 0;
  }
}

void HeaderParser::parseGroupOfPicturesHeader() {
  auto& g = data_.group_of_pictures_header;
  g.time_code = bits_.GetBits(25);
  g.closed_gop = bits_.GetBit1();
  g.broken_link = bits_.GetBit1();
  g.present = 1;
}

void HeaderParser::parsePictureHeader() {
  auto& p = data_.picture_header;
  p.temporal_reference = bits_.GetBits(10);
  p.picture_coding_type = bits_.GetBits(3);
  p.vbv_delay = bits_.GetBits(16);
  p.full_pel_forward_vector = p.forward_f_code = p.full_pel_backward_vector = p.backward_f_code = 0;
  if (p.picture_coding_type == kPictureP || p.picture_coding_type == kPictureB) {
    p.full_pel_forward_vector = bits_.GetBit1();
    p.forward_f_code = bits_.GetBits(3);
  }
  if (p.picture_coding_type == kPictureB) {
    p.full_pel_backward_vector = bits_.GetBit1();
    p.backward_f_code = bits_.GetBits(3);
  }
  // extra_information_picture, skipped (bounded: the filler past the element ends it).
  for (int guard = 0; bits_.GetBit1() && guard < (1 << 20); ++guard) bits_.GetBits(8);
  p.present = 1;
}

bool HeaderParser::parseExtension() {
  switch (bits_.GetBits(4)) {
    case 1:
      return parseSequenceExtension();
    case 2:
      return parseSequenceDisplayExtension();
    case 3:
      parseQuantMatrixExtension();
      return true;
    case 7:
      return parsePictureDisplayExtension();
    case 8:
      parsePictureCodingExtension();
      return true;
    default:
      return false;
  }
}

// The element must begin with its start code, and 4 bytes are the least that hold one. A false
// result can still leave the record changed, since most checks are judged after the fields are
// stored.
bool HeaderParser::ParseHeader(const uint8_t* element, uint32_t length) {
  if (!element || length < 4) return false;
  bits_.Initialize(element, length);
  switch (bits_.GetBits(32)) {
    case kPictureStartCode:
      parsePictureHeader();
      return true;
    case kSequenceHeaderCode:
      return parseSequenceHeader();
    case kExtensionStartCode:
      return parseExtension();
    case kGroupStartCode:
      parseGroupOfPicturesHeader();
      return true;
    case kUserDataStartCode:
    case kSequenceEndCode:
      return true;
    default:
      return false;
  }
}

}  // namespace Pelkin
