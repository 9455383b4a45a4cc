#include "tv-app/decoders/h264/hp/cabac.h"

#include <algorithm>

#include "tv-app/decoders/h264/hp/hp_types.h"

namespace {

inline void shift_in(ArithmeticDecoder* a) { cabac_shift_in(a); }

}  // namespace

void cabac_past_end(ArithmeticDecoder* a) {
  if (a->errorCode) *a->errorCode = -3;
  ErrorExit(-3);
}

void arideco_start_decoding(ArithmeticDecoder* a, const uint8_t* data, int32_t length, int32_t bytePos,
                            int32_t* errorCode) {
  a->errorCode = errorCode;
  a->start = data;
  a->endByte = data + std::max(length, 0);
  if (bytePos < 0 || length - bytePos < 2) {
    a->nextByte = a->endByte;
    cabac_past_end(a);
  }
  a->range = 0xFF00;
  a->offset = (static_cast<uint32_t>(data[bytePos]) << 8) | data[bytePos + 1];
  a->nextByte = data + bytePos + 2;
}

uint8_t biari_init_context(int32_t m, int32_t n, int32_t qp) {
  qp = std::clamp(qp, 0, 51);
  return static_cast<uint8_t>(std::clamp(((m * qp) >> 4) + n, 1, 126));
}

void init_contexts(ArithmeticDecoder* a, bool intraSlice, uint32_t cabacInitIdc, int32_t sliceQp) {
  const int8_t(*table)[2] = intraSlice ? kCabacInitI : kCabacInitPB[cabacInitIdc > 2 ? 0 : cabacInitIdc];
  for (int i = 0; i < kCabacContexts; ++i) a->contexts[i] = biari_init_context(table[i][0], table[i][1], sliceQp);
  a->lastDQuantNonZero = 0;
}

int biari_decode_final(ArithmeticDecoder* a) {
  a->range -= 2u << cabac_detail::kTables.unused[a->range >> 9];
  if (a->offset >= a->range) return 1;
  if (a->range <= 255) shift_in(a);
  return 0;
}

int32_t exp_golomb_decode_eq_prob(ArithmeticDecoder* a, int k) {
  int32_t value = 0;
  int ones = 0;
  while (biari_decode_symbol_eq_prob(a)) {
    if (++ones > 16) cabac_past_end(a);
    value += 1 << k;
    ++k;
  }
  while (k--) value += biari_decode_symbol_eq_prob(a) << k;
  return value;
}

const uint8_t* cabac_pcm_start(const ArithmeticDecoder* a) {
  // The standard's decoder has read 8 * (bytes taken) - s bits, s = 0..7; the samples start at
  // the next byte boundary, which is the next byte to take.
  return a->nextByte;
}
