// The nonzero levels of a quantised block as a bit mask, in raster order (eight SSE2
// compares) or in scan order (the raster bits moved to their scan positions one nonzero level
// at a time), so that the bit estimate and the block writer step from one level to the next
// instead of visiting every zero.
#pragma once

#include <immintrin.h>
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

// The byte shuffles that gather a block's 64 zero flags (one byte each, raster order, four
// 16-byte chunks) into scan order: output chunk c takes from source chunk k the bytes idx[c][k]
// (0x80 where that scan position's raster position lies in another chunk).
struct MveScanShuffle {
  alignas(16) uint8_t idx[4][4][16];
};
inline const MveScanShuffle& mve_scan_shuffle(bool alternate) {
  struct Both {
    MveScanShuffle zigzag, alternate;
  };
  static const Both t = [] {
    Both r{};
    for (int a = 0; a < 2; ++a) {
      MveScanShuffle& s = a ? r.alternate : r.zigzag;
      const uint8_t* scan = a ? alternate_scan_order : zig_zag_scan;
      for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 4; ++k) s.idx[i / 16][k][i % 16] = scan[i] / 16 == k ? uint8_t(scan[i] % 16) : 0x80;
    }
    return r;
  }();
  return alternate ? t.alternate : t.zigzag;
}

// mve_scan_mask of a block in one scan: with a few levels the raster bits are moved one at a
// time; with more, all 64 zero flags are shuffled into scan order at once (SSSE3), a fixed
// cost below that of moving each.
[[gnu::target("ssse3,popcnt")]] inline uint64_t mve_block_scan_mask_ssse3(const int16_t* block, bool alternate) {
  const __m128i z = _mm_setzero_si128();
  __m128i zero[4];
  uint64_t raster = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k + 8));
    zero[k] = _mm_packs_epi16(_mm_cmpeq_epi16(a, z), _mm_cmpeq_epi16(b, z));
    raster |= uint64_t(uint16_t(~_mm_movemask_epi8(zero[k]))) << (16 * k);
  }
  uint64_t mask = 0;
  if (__builtin_popcountll(raster) > 8) {
    const MveScanShuffle& s = mve_scan_shuffle(alternate);
    for (int c = 0; c < 4; ++c) {
      __m128i v = _mm_setzero_si128();
      for (int k = 0; k < 4; ++k)
        v = _mm_or_si128(v, _mm_shuffle_epi8(zero[k], _mm_load_si128(reinterpret_cast<const __m128i*>(s.idx[c][k]))));
      mask |= uint64_t(uint16_t(~_mm_movemask_epi8(v))) << (16 * c);
    }
    return mask;
  }
  const uint8_t* inverse = mve_inverse_scan(alternate);
  while (raster) {
    mask |= uint64_t(1) << inverse[__builtin_ctzll(raster)];
    raster &= raster - 1;
  }
  return mask;
}

inline uint64_t mve_block_scan_mask(const int16_t* block, bool alternate) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
  return ssse3 ? mve_block_scan_mask_ssse3(block, alternate) : mve_scan_mask(block, mve_inverse_scan(alternate));
}
