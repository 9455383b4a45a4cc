#include "tv-app/decoders/h264/hp/cabac.h"

#include <algorithm>

#include "tv-app/decoders/h264/hp/hp_types.h"

namespace {

// rangeTabLPS by pStateIdx and qCodIRangeIdx, and transIdxLPS.
constexpr uint8_t kRangeLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};
constexpr uint8_t kTransLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                   13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                   24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                   33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

struct EngineTables {
  // Row b + 1 of the context byte b: rangeTabLPS of its pStateIdx (row 0 unused).
  uint8_t lps[128 * 4];
  // [b * 2 + lps]: the byte after an MPS (0) or an LPS (1), the MPS swap at pStateIdx 0 folded in.
  uint8_t next[256];
  // Significant bits of i: the unnormalised shift s is unused[range >> 9].
  uint8_t unused[256];
};

constexpr EngineTables make_tables() {
  EngineTables t{};
  for (int q = 0; q < 4; ++q) t.lps[q] = 255;
  for (int r = 1; r < 128; ++r) {
    const int p = r <= 64 ? 64 - r : r - 65;
    for (int q = 0; q < 4; ++q) t.lps[r * 4 + q] = kRangeLps[p][q];
  }
  for (int b = 0; b < 128; ++b) {
    const int mps = b >> 6, p = mps ? b - 64 : 63 - b;
    auto byte_of = [](int valMps, int state) { return valMps ? 64 + state : 63 - state; };
    const int pm = p < 62 ? p + 1 : p;
    t.next[b * 2] = static_cast<uint8_t>(byte_of(mps, pm));
    t.next[b * 2 + 1] = static_cast<uint8_t>(byte_of(p == 0 ? 1 - mps : mps, kTransLps[p]));
  }
  for (int i = 0; i < 256; ++i) {
    int bits = 0;
    for (int v = i; v; v >>= 1) ++bits;
    t.unused[i] = static_cast<uint8_t>(bits);
  }
  return t;
}

constexpr EngineTables kTables = make_tables();
static_assert(kTables.next[63 * 2 + 1] == 64 && kTables.next[64 * 2 + 1] == 63, "MPS swap at pStateIdx 0");
static_assert(kTables.lps[(64 + 1) * 4 + 3] == 240, "byte 64 is pStateIdx 0");

[[noreturn]] void past_end(ArithmeticDecoder* a) {
  if (a->errorCode) *a->errorCode = -3;
  ErrorExit(-3);
}

inline void shift_in(ArithmeticDecoder* a) {
  if (a->nextByte >= a->endByte) past_end(a);
  a->range <<= 8;
  a->offset = (a->offset << 8) | *a->nextByte++;
}

}  // namespace

void arideco_start_decoding(ArithmeticDecoder* a, const uint8_t* data, int32_t length, int32_t bytePos,
                            int32_t* errorCode) {
  a->errorCode = errorCode;
  a->start = data;
  a->endByte = data + std::max(length, 0);
  if (bytePos < 0 || length - bytePos < 2) {
    a->nextByte = a->endByte;
    past_end(a);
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

int biari_decode_symbol(ArithmeticDecoder* a, uint8_t* context) {
  const uint32_t b = *context;
  const uint32_t s = kTables.unused[a->range >> 9];
  const uint32_t rLps = static_cast<uint32_t>(kTables.lps[b * 4 + (a->range >> (s + 6))]) << s;
  uint32_t range = a->range - rLps;
  const uint32_t lps = a->offset >= range ? 1u : 0u;
  if (lps) {
    a->offset -= range;
    range = rLps;
  }
  *context = kTables.next[b * 2 + lps];
  a->range = range;
  if (range <= 255) shift_in(a);
  return static_cast<int>(lps ^ (b >> 6));
}

int biari_decode_symbol_eq_prob(ArithmeticDecoder* a) {
  if (a->range < 512) shift_in(a);
  a->range >>= 1;
  if (a->offset >= a->range) {
    a->offset -= a->range;
    return 1;
  }
  return 0;
}

int biari_decode_final(ArithmeticDecoder* a) {
  a->range -= 2u << kTables.unused[a->range >> 9];
  if (a->offset >= a->range) return 1;
  if (a->range <= 255) shift_in(a);
  return 0;
}

int32_t exp_golomb_decode_eq_prob(ArithmeticDecoder* a, int k) {
  int32_t value = 0;
  int ones = 0;
  while (biari_decode_symbol_eq_prob(a)) {
    if (++ones > 16) past_end(a);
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
