// The video and audio encoder settings of an authoring job, with their defaults per multiplex
// kind and TV system. Plain records: settings A to G are carried between the caller and the
// encoder unchanged.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/mux_types.h"

struct _ETM_RECT16 {
  int16_t top, left, bottom, right;
};

struct _ETM_VIDENCSET {
  int32_t mpeg_type = 1;  // 1 MPEG-1, 2 MPEG-2
  int32_t bit_rate = 1150;  // kbit/s, -1 not fixed
  int32_t group_size = 15;
  int32_t reference_distance = 3;
  int32_t resolution = 3;  // index, see Width() and Height()
  int32_t setting_a = 2;
  int32_t setting_b = 3;
  uint8_t reserved[16] = {};
  int32_t setting_c = 1;
  int32_t setting_d = 1;
  int32_t bitrate_check_limit = -1;  // kbit/s, -1 none
  int32_t reserved2 = 0;
  int32_t setting_e = 4;
  int32_t setting_f = 2;
  int32_t reserved3 = 0;
  int32_t max_bit_rate = 1150;  // kbit/s
  int32_t setting_g = 280;

  _ETM_VIDENCSET() = default;
  _ETM_VIDENCSET(ETM_TVSYSTYP tv_system, ETM_ENCTYP kind);
  // The kind's defaults; the resolution only for TV systems 1 and 2. The maximum bit rate.
  int32_t SetDefault(ETM_TVSYSTYP tv_system, ETM_ENCTYP kind);
  // From the resolution index (0 720x480 ... 9 640x480); an index above 9 is 352x240.
  uint32_t Width() const;
  uint32_t Height() const;
  _ETM_RECT16 Reso() const;
  bool ValidBitrateCheckLimit() const { return bitrate_check_limit != -1; }
  int32_t BitrateCheckLimit() const { return bitrate_check_limit; }
};
static_assert(sizeof(_ETM_VIDENCSET) == 80);

struct _ETM_AUDENCSET {
  int32_t mode = 2;
  int32_t channels = 2;
  int32_t sampling_frequency = 44100;  // Hz
  int32_t sample_size = 16;            // bits
  int32_t encoder_type = 1;            // 1 MPEG audio, 4 linear PCM
  int32_t bit_rate = 224000;           // bit/s
  int32_t separation_type = 0;
  uint8_t crc = 1;
  uint8_t reserved = 0;

  // Kinds 1 to 5 MPEG audio at 44.1 kHz, 6 to 11 linear PCM at 48 kHz: the encoder type; for
  // another kind only the separation type is reset, and kind - 1 comes back.
  int32_t SetDefault(ETM_ENCTYP kind);
  bool IsSeparateType() const { return separation_type == 2 || separation_type == 3; }
};
static_assert(sizeof(_ETM_AUDENCSET) == 32);
