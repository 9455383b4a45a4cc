#include "disc-writer/video-transcoder/decoder/block_decoder.h"

#include <emmintrin.h>

#include <new>

#include "disc-writer/video-transcoder/decoder/block_kernels.h"
#include "platform/ipp/mpeg2_idct.h"
#include "tv-app/decoders/mpeg2/mpv_vlc.h"

namespace Pelkin {
namespace {

// The standard's code tables (13818-2 Annex B) as lookups of the next bits.
constexpr mpv_vlc::DctTables kTableB14 = mpv_vlc::build_dct(mpv_vlc::kTableZero, 0x2, 2);
constexpr mpv_vlc::DctTables kTableB15 = mpv_vlc::build_dct(mpv_vlc::kTableOne, 0x6, 4);
constexpr auto kDcLuma = mpv_vlc::build<9>(mpv_vlc::kDcLuma);
constexpr auto kDcChroma = mpv_vlc::build<10>(mpv_vlc::kDcChroma);

// The coefficient tables in one word an entry: bits 0-7 the code's length with its sign bit,
// 8-15 the run plus one (the scan positions it advances), 16-23 the level; kSpecial marks end of
// block and escape (their code length in bits 0-7 without a sign; the run byte tells which) and
// the entries that are no code (all zero but kSpecial). One load and one test a coefficient.
constexpr uint32_t kSpecial = 0x80000000u;
struct PackedDct {
  uint32_t shortc[1024];
  uint32_t longc[512];
};
constexpr uint32_t pack_entry(const mpv_vlc::DctEntry& e) {
  if (e.len == 0) return kSpecial;
  if (e.run == mpv_vlc::kRunEob || e.run == mpv_vlc::kRunEscape) return kSpecial | uint32_t(e.run) << 8 | e.len;
  return uint32_t(e.level) << 16 | uint32_t(e.run + 1) << 8 | uint32_t(e.len + 1);
}
constexpr PackedDct pack_dct(const mpv_vlc::DctTables& t) {
  PackedDct p{};
  for (int i = 0; i < 1024; ++i) p.shortc[i] = pack_entry(t.shortc[i]);
  for (int i = 0; i < 512; ++i) p.longc[i] = pack_entry(t.longc[i]);
  return p;
}
constexpr PackedDct kPackedB14 = pack_dct(kTableB14);
constexpr PackedDct kPackedB15 = pack_dct(kTableB15);

// One code of a coefficient table from the next 16 bits: codes longer than 10 bits all begin
// with seven zero bits.
inline uint32_t lookup(const PackedDct& t, uint32_t next16) {
  return (next16 >> 9) == 0 ? t.longc[next16 & 0x1FF] : t.shortc[next16 >> 6];
}

// Reads coefficients up to the end of block into the writer's state. `quant` is the block's
// scan and scaled matrix in one table (BlockDecoder::packed_): entry p holds the raster index of
// scan position p in its low byte and that coefficient's matrix value in the high 16 bits.
// First: the first code of a non-intra block, where "1s" is run 0, level 1. The inverse
// quantisation and saturation are TCoefWriter's.
template <bool Intra, bool Mpeg1>
__attribute__((always_inline)) inline bool read_coefficients_in(BitstreamManager& bits, TCoefWriter::State& w,
                                                                 const uint32_t* quant, const PackedDct& table,
                                                                 bool first) {
  int16_t* const block = w.block;
  int position = w.position;
  int32_t sum = w.sum;
  uint32_t count = w.count;
  // One coefficient at `advance` scan positions on; false past position 63. The magnitude is
  // saturated to 2047 (2048 when negative), as saturating the signed value does.
  auto add = [&](int advance, uint32_t level, uint32_t negative) {
    position += advance;
    if (position > 63) return false;
    const uint32_t q = quant[position];
    uint32_t m = Intra ? (level * (q >> 16)) >> 4 : ((2 * level + 1) * (q >> 16)) >> 5;
    const uint32_t most = 2047 + negative;
    m = m > most ? most : m;
    const int32_t v = int32_t((m ^ (0u - negative)) + negative);
    block[q & 0xFF] = int16_t(v);
    sum += v;
    ++count;
    return true;
  };
  bool ok;
  // A code is at most 16 bits and its sign follows: one look at the next 32 bits serves both.
  uint32_t next = bits.ShowBits32();
  if (first && (next & 0x80000000u)) {
    bits.Flush(2);
    add(1, 1, (next >> 30) & 1);
    next = bits.ShowBits32();
  }
  // (End of block cannot be a non-intra block's first code: its code begins with a 1.)
  for (;;) {
    const uint32_t e = lookup(table, next >> 16);
    if (__builtin_expect((e & kSpecial) != 0, 0)) {
      if (((e >> 8) & 0xFF) == uint32_t(mpv_vlc::kRunEob)) {
        bits.Flush(int(e & 0xFF));
        ok = true;
        break;
      }
      if (((e >> 8) & 0xFF) != uint32_t(mpv_vlc::kRunEscape)) {
        ok = false;  // 12 or more leading zeros: not a code
        break;
      }
      bits.Flush(int(e & 0xFF));
      const int run = int(bits.GetBits(6));
      int32_t v;
      if (Mpeg1) {
        // 8-bit level; 0 and 128 (-128) announce a second byte for |level| of 128 and more.
        v = bits.GetBitsS(8);
        if (v == 0) v = int32_t(bits.GetBits(8));
        else if (v == -128) v = int32_t(bits.GetBits(8)) - 256;
      } else {
        v = bits.GetBitsS(12);
      }
      const uint32_t negative = v < 0 ? 1 : 0;
      if (!add(run + 1, uint32_t(negative ? -v : v), negative)) {
        ok = false;
        break;
      }
    } else {
      const int length = int(e & 0xFF);  // with the sign bit
      const uint32_t negative = (next >> (32 - length)) & 1;
      bits.Flush(length);
      if (!add(int((e >> 8) & 0xFF), e >> 16, negative)) {
        ok = false;
        break;
      }
    }
    next = bits.ShowBits32();
  }
  w.position = position;
  w.sum = sum;
  w.count = count;
  return ok;
}

// The loop on copies of the reader and the writer's state, which then stay in registers.
template <bool Intra, bool Mpeg1>
bool read_coefficients(BitstreamManager& bits, TCoefWriter& writer, const uint32_t* quant, const PackedDct& table,
                       bool first) {
  BitstreamManager reader = bits;
  TCoefWriter::State w = writer.Load();
  const bool ok = read_coefficients_in<Intra, Mpeg1>(reader, w, quant, table, first);
  writer.Save(w);
  bits.Resume(reader);
  return ok;
}

}  // namespace

TCoefWriter* TCoefWriter::Clone() const { return new (std::nothrow) TCoefWriter; }

BlockDecoder::BlockDecoder(TCoefWriter* writer) : writer_(writer), scan_(kZigzagScan) {}

BlockDecoder::~BlockDecoder() { delete writer_; }

BlockDecoder* BlockDecoder::Clone() const {
  TCoefWriter* w = writer_ ? writer_->Clone() : nullptr;
  if (!w) return nullptr;
  auto* b = new (std::nothrow) BlockDecoder(w);
  if (!b) {
    delete w;
    return nullptr;
  }
  b->sse2_ = sse2_;
  b->avx2_ = avx2_;
  return b;
}

void BlockDecoder::UseSse2(bool on) {
  sse2_ = on;
  avx2_ = on && platform_ipp::idct_chen_wang_avx2_usable();
  packedStale_ = 0xF;  // the coefficients' layout follows the transform
}

void BlockDecoder::ChangePicture(const HeaderData& header) {
  const auto& pc = header.picture_coding_extension;
  mpeg1_ = !header.sequence_extension.present;
  intraVlcOne_ = !mpeg1_ && pc.intra_vlc_format;
  const uint8_t* scan = !mpeg1_ && pc.alternate_scan ? kAlternateScan : kZigzagScan;
  if (scan != scan_) packedStale_ = 0xF;
  scan_ = scan;
  intraDcPrecision_ = mpeg1_ ? 0 : pc.intra_dc_precision;
}

void BlockDecoder::SetScaledQuantMatrices(const uint32_t* intraLuma, const uint32_t* nonIntraLuma,
                                          const uint32_t* intraChroma, const uint32_t* nonIntraChroma) {
  const uint32_t* m[4] = {intraLuma, nonIntraLuma, intraChroma ? intraChroma : intraLuma,
                          nonIntraChroma ? nonIntraChroma : nonIntraLuma};
  for (int k = 0; k < 4; ++k) {
    if (m[k] != matrix_[k]) packedStale_ |= 1u << k;
    matrix_[k] = m[k];
  }
}

__attribute__((noinline)) void BlockDecoder::makePacked(int k) {
  const uint32_t* m = matrix_[k];
  for (int p = 0; p < 64; ++p) {
    const uint32_t i = scan_[p];
    // The AVX2 transform reads the coefficients transposed.
    const uint32_t at = avx2_ ? (i & 7) * 8 + (i >> 3) : i;
    packed_[k][p] = (m ? (m[i] & 0xFFFF) << 16 : 0) | at;
  }
  packedStale_ &= ~(1u << k);
}

__attribute__((always_inline)) inline const uint32_t* BlockDecoder::packedMatrix(int k) {
  // Made again when the matrix or the scan changed since (the matrices are the header data's,
  // which stay put while the picture's slices are decoded).
  if (packedStale_ & (1u << k)) makePacked(k);
  return packed_[k];
}

void BlockDecoder::inverseTransform(int16_t* block, int lastPosition) const {
  // A block with the DC alone (and coefficient 63 of mismatch control) takes the short form,
  // which gives the portable transform's samples.
  if (lastPosition <= 0) {
    if (sse2_) platform_ipp::idct_chen_wang_dc_SSE2(block);
    else platform_ipp::idct_chen_wang_dc(block);
  } else if (avx2_) {
    // Decoded transposed for the one-pass forms: back to raster order for the in-place one.
    for (int r = 0; r < 8; ++r)
      for (int c = r + 1; c < 8; ++c) {
        const int16_t t = block[8 * r + c];
        block[8 * r + c] = block[8 * c + r];
        block[8 * c + r] = t;
      }
    platform_ipp::idct_chen_wang_AVX2(block);
  } else if (sse2_) {
    platform_ipp::idct_chen_wang_SSE2(block);
  } else {
    FastIDCT_C(block);
  }
}

__attribute__((always_inline)) inline bool BlockDecoder::readDc(BitstreamManager& bits, int blockIndex, int32_t* dc) {
  const bool luma = blockIndex < 4;
  // dct_dc_size (Tables B.12, B.13) and the differential.
  int size;
  if (luma) {
    const auto& e = kDcLuma[bits.ShowBits(9)];
    if (e.len == 0) return false;
    bits.Flush(e.len);
    size = e.value;
  } else {
    const auto& e = kDcChroma[bits.ShowBits(10)];
    if (e.len == 0) return false;
    bits.Flush(e.len);
    size = e.value;
  }
  int32_t diff = 0;
  if (size) {
    const uint32_t v = bits.GetBits(size);
    diff = (v >> (size - 1)) ? int32_t(v) : int32_t(v) - int32_t((1u << size) - 1);
  }
  int32_t& pred = dcPred_[luma ? 0 : 1 + ((blockIndex - 4) & 1)];
  pred += diff;
  // The predictors start from 0 instead of the standard's 2^(precision + 7): the DC is offset
  // by -1024 and the block output adds 128 back.
  *dc = pred * int32_t(8 >> intraDcPrecision_);
  return true;
}

template <bool Intra, bool Mpeg1, bool VlcOne>
bool BlockDecoder::decodeBlocks(BitstreamManager& bits, int16_t* coefficients, uint32_t cbp, uint8_t* notCoded,
                                int* lastPositions, uint32_t* count) {
  // The reader and the writer's state stay in registers over the macroblock's blocks.
  BitstreamManager reader = bits;
  const PackedDct& table = Intra && VlcOne ? kPackedB15 : kPackedB14;
  uint32_t total = 0;
  bool ok = true;
  for (int b = 0; b < 6; ++b) {
    if (!(cbp & (32u >> b))) {
      notCoded[b] = 1;
      continue;
    }
    notCoded[b] = 0;
    int16_t* block = coefficients + 64 * b;
    // Eight aligned stores (the area is 16-byte aligned), written out: the compiler makes a
    // memset of this size, or a loop of these stores, a string store whose start-up costs more
    // than the clearing.
    const __m128i zero = _mm_setzero_si128();
    __m128i* z = reinterpret_cast<__m128i*>(block);
    _mm_store_si128(z + 0, zero);
    _mm_store_si128(z + 1, zero);
    _mm_store_si128(z + 2, zero);
    _mm_store_si128(z + 3, zero);
    _mm_store_si128(z + 4, zero);
    _mm_store_si128(z + 5, zero);
    _mm_store_si128(z + 6, zero);
    _mm_store_si128(z + 7, zero);
    const int k = (b < 4 ? 0 : 2) + (Intra ? 0 : 1);
    // TCoefWriter's Lock, additions and Unlock on its state.
    TCoefWriter::State w{block, scan_, matrix_[k], -1, 0, 0};
    if (Intra) {
      int32_t dc = 0;
      if (!readDc(reader, b, &dc)) {
        ok = false;
        break;
      }
      block[0] = int16_t(dc < -2048 ? -2048 : (dc > 2047 ? 2047 : dc));
      w.sum = block[0];
      w.position = 0;
    }
    ok = read_coefficients_in<Intra, Mpeg1>(reader, w, packedMatrix(k), table, !Intra);
    if (!(w.sum & 1)) block[63] = int16_t(block[63] ^ 1);
    lastPositions[b] = w.position;
    total += w.count;  // the intra DC is not among the coefficients counted
    if (!ok) break;
  }
  bits.Resume(reader);
  *count = total;
  return ok;
}

bool BlockDecoder::DecodeMacroblockBlocks(BitstreamManager& bits, int16_t* coefficients, uint32_t cbp, bool intra,
                                          uint8_t* notCoded, int* lastPositions, uint32_t* count) {
  if (!intra) {
    return mpeg1_ ? decodeBlocks<false, true, false>(bits, coefficients, cbp, notCoded, lastPositions, count)
                  : decodeBlocks<false, false, false>(bits, coefficients, cbp, notCoded, lastPositions, count);
  }
  if (mpeg1_) return decodeBlocks<true, true, false>(bits, coefficients, cbp, notCoded, lastPositions, count);
  return intraVlcOne_ ? decodeBlocks<true, false, true>(bits, coefficients, cbp, notCoded, lastPositions, count)
                      : decodeBlocks<true, false, false>(bits, coefficients, cbp, notCoded, lastPositions, count);
}

bool BlockDecoder::DecodeIntraBlock(BitstreamManager& bits, int16_t* block, uint32_t* blockSize, uint32_t* count,
                                    int blockIndex, int* lastPosition) {
  *blockSize = 128;
  *count = 0;
  const bool luma = blockIndex < 4;
  int32_t dc = 0;
  if (!readDc(bits, blockIndex, &dc)) return false;
  TCoefWriter& w = *writer_;
  w.Lock(block, scan_, matrix_[luma ? 0 : 2], dc);
  const uint32_t* quant = packedMatrix(luma ? 0 : 2);
  const bool ok = intraVlcOne_ ? (mpeg1_ ? read_coefficients<true, true>(bits, w, quant, kPackedB15, false)
                                         : read_coefficients<true, false>(bits, w, quant, kPackedB15, false))
                               : (mpeg1_ ? read_coefficients<true, true>(bits, w, quant, kPackedB14, false)
                                         : read_coefficients<true, false>(bits, w, quant, kPackedB14, false));
  int last = 0;
  w.Unlock(count, &last);  // the DC is not among the coefficients counted
  if (!ok) return false;
  if (lastPosition) *lastPosition = last;
  else inverseTransform(block, last);
  return true;
}

bool BlockDecoder::DecodeNonIntraBlock(BitstreamManager& bits, int16_t* block, uint32_t* blockSize, uint32_t* count,
                                       int blockIndex, int* lastPosition) {
  *blockSize = 128;
  *count = 0;
  TCoefWriter& w = *writer_;
  w.Lock(block, scan_, matrix_[blockIndex < 4 ? 1 : 3]);
  const uint32_t* quant = packedMatrix(blockIndex < 4 ? 1 : 3);
  const bool ok = mpeg1_ ? read_coefficients<false, true>(bits, w, quant, kPackedB14, true)
                         : read_coefficients<false, false>(bits, w, quant, kPackedB14, true);
  int last = 0;
  w.Unlock(count, &last);
  if (!ok) return false;
  if (lastPosition) *lastPosition = last;
  else inverseTransform(block, last);
  return true;
}

}  // namespace Pelkin
