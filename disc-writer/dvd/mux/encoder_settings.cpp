/*
 * Fills the settings records from fixed values chosen by multiplex kind and turns the resolution
 * index into a picture size. The video defaults also depend on the TV system. A kind without
 * defaults changes only part of a record, so what the record held before still matters.
 */
#include "disc-writer/dvd/mux/encoder_settings.h"

#include <cstring>

namespace {

constexpr uint32_t kSizes[10][2] = {{720, 480}, {704, 480}, {352, 480}, {352, 240}, {720, 576},
                                    {704, 576}, {352, 576}, {352, 288}, {320, 240}, {640, 480}};

}  // namespace

_ETM_VIDENCSET::_ETM_VIDENCSET(ETM_TVSYSTYP tv_system, ETM_ENCTYP kind) {
  std::memset(reserved, 0, sizeof reserved);
  SetDefault(tv_system, kind);
}

int32_t _ETM_VIDENCSET::SetDefault(ETM_TVSYSTYP tv, ETM_ENCTYP kind) {
  group_size = 15;
  reference_distance = 3;
  setting_a = 2;
  setting_b = 3;
  setting_c = setting_d = 1;
  bitrate_check_limit = -1;
  setting_e = 4;
  setting_f = 2;
  setting_g = 280;
  struct Row {
    int32_t mpeg, rate, c, reso_525, reso_625, a;
  };
  const Row* row = nullptr;
  static const Row k1 = {1, 1150, 1, 3, 7, 2}, k3 = {1, -1, 1, 3, 7, 2}, k4 = {1, -1, 3, 1, 5, 2},
                   k6 = {2, 8000, 1, 0, 4, 1}, k7 = {2, 8000, 3, 0, 4, 1};
  switch (kind) {
    case 1: row = &k1; break;
    case 3: row = &k3; break;
    case 4: case 5: row = &k4; break;
    case 6: case 8: case 10: row = &k6; break;
    case 7: case 9: case 11: row = &k7; break;
    default: break;
  }
  // A kind without a row, such as 2, keeps its MPEG type, bit rate and resolution, and the maximum
  // follows the bit rate already held.
  if (!row) {
    setting_c = 1;
    setting_a = 2;
    max_bit_rate = bit_rate;
    return max_bit_rate;
  }
  mpeg_type = row->mpeg;
  bit_rate = row->rate;
  setting_c = row->c;
  setting_a = row->a;
  // Kind 4 with PAL gets index 5, which is 704x576; another TV system leaves the index as it was.
  if (tv == ETM_TVSYS_NTSC) resolution = row->reso_525;
  else if (tv == ETM_TVSYS_PAL) resolution = row->reso_625;
  // Kinds 3 to 5 have no fixed rate, so -1 is both stored and returned here.
  max_bit_rate = row->rate;
  return max_bit_rate;
}

// A negative index falls back to 352x240 as well.
uint32_t _ETM_VIDENCSET::Width() const { return resolution >= 0 && resolution <= 9 ? kSizes[resolution][0] : 352; }
uint32_t _ETM_VIDENCSET::Height() const { return resolution >= 0 && resolution <= 9 ? kSizes[resolution][1] : 240; }

_ETM_RECT16 _ETM_VIDENCSET::Reso() const {
  return {0, 0, static_cast<int16_t>(Height()), static_cast<int16_t>(Width())};
}

int32_t _ETM_AUDENCSET::SetDefault(ETM_ENCTYP kind) {
  if (kind >= 1 && kind <= 5) {
    encoder_type = 1;
    sampling_frequency = 44100;
    bit_rate = 224000;
    mode = 2;
  } else if (kind >= 6 && kind <= 11) {
    encoder_type = 4;
    sampling_frequency = 48000;
    // 48000 Hz x 2 channels x 16 bits.
    bit_rate = 1536000;
    mode = 1;
  } else {
    separation_type = 0;
    return static_cast<int32_t>(kind) - 1;
  }
  channels = 2;
  sample_size = 16;
  // Type 1 sets the flag, type 4 clears it.
  crc = static_cast<uint8_t>(encoder_type & 1);
  reserved = 0;
  separation_type = 0;
  return encoder_type;
}
