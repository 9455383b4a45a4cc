#include "tv-app/decoders/h264/hp/bitstream.h"

#include "tv-app/decoders/h264/hp/hp_types.h"

const uint8_t NCBPex[4][48] = {
    // monochrome intra, codeNum 0..15
    {15, 0, 7, 11, 13, 14, 3, 5, 10, 12, 1, 2, 4, 8, 6, 9},
    // monochrome inter
    {0, 1, 2, 4, 8, 3, 5, 10, 12, 15, 7, 11, 13, 14, 6, 9},
    // 4:2:0 intra
    {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46, 16, 3,  5,  10, 12, 19, 21, 26,
     28, 35, 37, 42, 44, 1,  2,  4,  8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41},
    // 4:2:0 inter
    {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13, 14, 6,  9,  31, 35, 37, 42, 44,
     33, 34, 36, 40, 39, 43, 45, 46, 17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41},
};

namespace {

inline int bit_at(const uint8_t* data, int64_t offset) { return (data[offset >> 3] >> (7 - (offset & 7))) & 1; }

[[noreturn]] void fail(Bitstream* s) {
  if (s->errorCode) *s->errorCode = -3;
  ErrorExit(-3);
}

void read_vlc(SyntaxElement* e, Bitstream* s) {
  uint32_t info = 0;
  const int len = GetVLCSymbol(s->rbspData, s->bitOffset, &info, s->byteLength);
  if (len < 0 || len >= 64) fail(s);
  e->bitCount = static_cast<uint32_t>(len);
  e->codeInfo = info;
  s->bitOffset += len;
}

uint32_t code_num(uint32_t length, uint32_t info) {
  return static_cast<uint32_t>((uint64_t{1} << (length >> 1)) + info - 1);
}

void read_cbp(SyntaxElement* e, Bitstream* s, int row) {
  read_vlc(e, s);
  const uint32_t n = code_num(e->bitCount, e->codeInfo);
  if (n >= 48) fail(s);
  e->value = NCBPex[row][n];
}

int linfo_cbp(uint32_t length, uint32_t info, int32_t* value, int row) {
  *value = 0;
  if (length >= 64) return 0;
  const uint32_t n = code_num(length, info);
  if (n >= 48) return 0;
  *value = NCBPex[row][n];
  return 1;
}

}  // namespace

void InitBitstream(Bitstream* s, const uint8_t* data, int32_t length, int32_t* errorCode) {
  s->bitOffset = 0;
  s->byteLength = length;
  s->rbspData = data;
  s->errorCode = errorCode;
}

int GetVLCSymbol(const uint8_t* data, int32_t bitOffset, uint32_t* info, int32_t byteLength) {
  if (bitOffset < 0 || (bitOffset >> 3) >= byteLength) return -1;
  const int64_t end = int64_t{byteLength} * 8;
  int64_t pos = bitOffset;
  if (bit_at(data, pos)) {
    *info = 0;
    return 1;
  }
  // Leading zeros: at most 31, each inside the data; then the n info bits after the 1.
  int n = 0;
  while (!bit_at(data, pos)) {
    if (++n > 31) return -1;
    if (++pos >= end) return -1;
  }
  if (pos + n >= end) return -1;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(bit_at(data, pos + 1 + i));
  *info = v;
  return 2 * n + 1;
}

int GetVLCSymbol_IntraMode(const uint8_t* data, int32_t bitOffset, uint32_t* info, int32_t byteLength) {
  const int64_t end = int64_t{byteLength} * 8;
  if (bitOffset < 0 || bitOffset >= end) return -1;
  if (bit_at(data, bitOffset)) {
    *info = 0;
    return 1;
  }
  if (int64_t{bitOffset} + 4 > end) return -1;
  uint32_t v = 0;
  for (int i = 1; i <= 3; ++i) v = (v << 1) | static_cast<uint32_t>(bit_at(data, int64_t{bitOffset} + i));
  *info = v;
  return 4;
}

int GetBits(const uint8_t* data, int32_t bitOffset, uint32_t* bits, int32_t byteLength, int32_t n) {
  if (n < 0 || n > 32 || bitOffset < 0) return -1;
  if (int64_t{bitOffset} + n > int64_t{byteLength} * 8) return -1;
  if (n == 0) {
    *bits = 0;
    return 0;
  }
  // Up to five bytes hold the n bits; assemble them most significant first.
  const int32_t first = bitOffset >> 3;
  const int32_t last = (bitOffset + n - 1) >> 3;
  uint64_t word = 0;
  for (int32_t i = first; i <= last; ++i) word = (word << 8) | data[i];
  const int tail = (last + 1) * 8 - (bitOffset + n);
  word >>= tail;
  *bits = static_cast<uint32_t>(word & ((uint64_t{1} << n) - 1));
  return n;
}

int more_rbsp_data(const uint8_t* data, int32_t bitOffset, int32_t byteLength) {
  if (bitOffset < 0) return -1;
  const int32_t byte = bitOffset >> 3;
  if (byte >= byteLength) return -1;
  if (byte < byteLength - 1) return 1;
  const int bit = 7 - (bitOffset & 7);
  if (!((data[byte] >> bit) & 1)) return 1;
  return (data[byte] & ((1u << bit) - 1)) ? 1 : 0;
}

uint32_t ue_v(Bitstream* s) {
  SyntaxElement e{};
  readSyntaxElement_VLC_UE(&e, s);
  return static_cast<uint32_t>(e.value);
}

int32_t se_v(Bitstream* s) {
  SyntaxElement e{};
  readSyntaxElement_VLC_SE(&e, s);
  return e.value;
}

uint32_t u_v(int n, Bitstream* s) {
  SyntaxElement e{};
  e.bitCount = static_cast<uint32_t>(n);
  if (n < 0) fail(s);
  readSyntaxElement_FLC(&e, s);
  return static_cast<uint32_t>(e.value);
}

uint32_t u_1(Bitstream* s) { return u_v(1, s); }

int MoreRbspData(Bitstream* s) {
  const int r = more_rbsp_data(s->rbspData, s->bitOffset, s->byteLength);
  if (r < 0) fail(s);
  return r;
}

void readSyntaxElement_VLC_UE(SyntaxElement* e, Bitstream* s) {
  read_vlc(e, s);
  e->value = static_cast<int32_t>(code_num(e->bitCount, e->codeInfo));
}

void readSyntaxElement_VLC_SE(SyntaxElement* e, Bitstream* s) {
  read_vlc(e, s);
  const uint64_t k = (uint64_t{1} << (e->bitCount >> 1)) + e->codeInfo;  // codeNum + 1
  const int64_t half = static_cast<int64_t>(k >> 1);
  e->value = static_cast<int32_t>((k & 1) ? -half : half);
}

void readSyntaxElement_FLC(SyntaxElement* e, Bitstream* s) {
  uint32_t bits = 0;
  if (GetBits(s->rbspData, s->bitOffset, &bits, s->byteLength, static_cast<int32_t>(e->bitCount)) < 0) fail(s);
  e->codeInfo = bits;
  e->value = static_cast<int32_t>(bits);
  s->bitOffset += static_cast<int32_t>(e->bitCount);
}

void readSyntaxElement_VLC_Cbp_Intra_YUV420(SyntaxElement* e, Bitstream* s) { read_cbp(e, s, 2); }
void readSyntaxElement_VLC_Cbp_Intra_YUV400(SyntaxElement* e, Bitstream* s) { read_cbp(e, s, 0); }
void readSyntaxElement_VLC_Cbp_Inter_YUV420(SyntaxElement* e, Bitstream* s) { read_cbp(e, s, 3); }
void readSyntaxElement_VLC_Cbp_Inter_YUV400(SyntaxElement* e, Bitstream* s) { read_cbp(e, s, 1); }

void readSyntaxElement_Intra4x4PredictionMode(SyntaxElement* e, Bitstream* s) {
  uint32_t info = 0;
  const int len = GetVLCSymbol_IntraMode(s->rbspData, s->bitOffset, &info, s->byteLength);
  if (len < 0) fail(s);
  e->bitCount = static_cast<uint32_t>(len);
  e->codeInfo = info;
  e->value = len == 1 ? -1 : static_cast<int32_t>(info);
  s->bitOffset += len;
}

int linfo_ue(uint32_t length, uint32_t info, int32_t* value) {
  *value = 0;
  if (length >= 64) return 0;
  *value = static_cast<int32_t>(code_num(length, info));
  return 1;
}

int linfo_se(uint32_t length, uint32_t info, int32_t* value) {
  *value = 0;
  if (length >= 64) return 0;
  const uint64_t k = (uint64_t{1} << (length >> 1)) + info;
  const int64_t half = static_cast<int64_t>(k >> 1);
  *value = static_cast<int32_t>((k & 1) ? -half : half);
  return 1;
}

int linfo_cbp_intra_has_chroma(uint32_t l, uint32_t i, int32_t* v) { return linfo_cbp(l, i, v, 2); }
int linfo_cbp_intra_not_has_chroma(uint32_t l, uint32_t i, int32_t* v) { return linfo_cbp(l, i, v, 0); }
int linfo_cbp_inter_has_chroma(uint32_t l, uint32_t i, int32_t* v) { return linfo_cbp(l, i, v, 3); }
int linfo_cbp_inter_not_has_chroma(uint32_t l, uint32_t i, int32_t* v) { return linfo_cbp(l, i, v, 1); }
