// The rate control's Laplacian magnitude (per 8x8 block: the sum over its samples of |the sum
// of its neighbours inside the block - their count x the sample|) of two blocks at once in
// AVX2, from their rows as 16-bit samples (one block in each 128-bit lane: the byte shifts of
// AVX2 stay inside their lane, so each block keeps its zero border). Shared by the measure and
// the intra transform, which has the rows at hand.
#pragma once

#include <immintrin.h>
#include <stdint.h>

[[gnu::target("avx2")]] inline int32_t mve_laplacian_rows_AVX2(const __m256i r[8]) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i h[10];
  for (int y = 0; y < 8; ++y)
    h[y + 1] = _mm256_add_epi16(r[y], _mm256_add_epi16(_mm256_bslli_epi128(r[y], 2), _mm256_bsrli_epi128(r[y], 2)));
  h[0] = h[9] = zero;
  const __m256i kx = _mm256_setr_epi16(2, 3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 3, 3, 3, 3, 2);
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i total = zero;
  for (int y = 0; y < 8; ++y) {
    const __m256i box = _mm256_add_epi16(h[y], _mm256_add_epi16(h[y + 1], h[y + 2]));
    const __m256i w = _mm256_mullo_epi16(kx, _mm256_set1_epi16(int16_t(y == 0 || y == 7 ? 2 : 3)));
    const __m256i d = _mm256_sub_epi16(box, _mm256_mullo_epi16(r[y], w));
    total = _mm256_add_epi32(total, _mm256_madd_epi16(_mm256_abs_epi16(d), ones));
  }
  __m128i t = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
  return _mm_cvtsi128_si32(t);
}
