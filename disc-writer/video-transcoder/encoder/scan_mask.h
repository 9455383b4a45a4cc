// The nonzero levels of a quantised block as a bit mask, in raster order (eight SSE2
// compares) or in scan order (the raster bits moved to their scan positions one nonzero level
// at a time), so that the bit estimate and the block writer step from one level to the next
// instead of visiting every zero.
#pragma once

#include <emmintrin.h>
#include <stdint.h>

#include "disc-writer/video-transcoder/encoder/mve_internal.h"

// Bit j set when block[j] is nonzero.
inline uint64_t mve_nonzero_mask(const int16_t* block) {
  const __m128i z = _mm_setzero_si128();
  uint64_t m = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
    const __m128i zero = _mm_packs_epi16(_mm_cmpeq_epi16(a, z), _mm_cmpeq_epi16(b, z));
    m |= uint64_t(uint16_t(~_mm_movemask_epi8(zero))) << i;
  }
  return m;
}

// The scan position of each raster position, for the zig-zag or the alternate scan.
inline const uint8_t* mve_inverse_scan(bool alternate) {
  struct Tables {
    uint8_t zigzag[64], alternate[64];
  };
  static const Tables t = [] {
    Tables r{};
    for (int i = 0; i < 64; ++i) {
      r.zigzag[zig_zag_scan[i]] = uint8_t(i);
      r.alternate[alternate_scan_order[i]] = uint8_t(i);
    }
    return r;
  }();
  return alternate ? t.alternate : t.zigzag;
}

// Bit i set when block[scan[i]] is nonzero (inverse: mve_inverse_scan of that scan).
inline uint64_t mve_scan_mask(const int16_t* block, const uint8_t* inverse) {
  uint64_t raster = mve_nonzero_mask(block), mask = 0;
  while (raster) {
    mask |= uint64_t(1) << inverse[__builtin_ctzll(raster)];
    raster &= raster - 1;
  }
  return mask;
}
