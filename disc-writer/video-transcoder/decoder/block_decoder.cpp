#include "disc-writer/video-transcoder/decoder/block_decoder.h"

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

// One code of a coefficient table from the next 16 bits: codes longer than 10 bits all begin
// with seven zero bits.
inline const mpv_vlc::DctEntry& lookup(const mpv_vlc::DctTables& t, uint32_t next16) {
  return (next16 >> 9) == 0 ? t.longc[next16 & 0x1FF] : t.shortc[next16 >> 6];
}

// Reads coefficients up to the end of block into the writer. First: the first code of a
// non-intra block, where "1s" is run 0, level 1.
template <bool Intra, bool Mpeg1>
bool read_coefficients_in(BitstreamManager& bits, TCoefWriter::State& w, const mpv_vlc::DctTables& table, bool first) {
  for (;;) {
    // A code is at most 16 bits and its sign follows: one look at the next 32 bits serves both.
    const uint32_t next = bits.ShowBits32();
    int run;
    uint32_t level;
    bool negative;
    if (first && (next & 0x80000000u)) {
      run = 0;
      level = 1;
      negative = (next >> 30) & 1;
      bits.Flush(2);
    } else {
      const mpv_vlc::DctEntry& e = lookup(table, next >> 16);
      if (e.len == 0) return false;  // 12 or more leading zeros: not a code
      if (e.run == mpv_vlc::kRunEob) {
        bits.Flush(e.len);
        return !first;
      }
      if (e.run == mpv_vlc::kRunEscape) {
        bits.Flush(e.len);
        run = int(bits.GetBits(6));
        int32_t v;
        if (Mpeg1) {
          // 8-bit level; 0 and 128 (-128) announce a second byte for |level| of 128 and more.
          v = bits.GetBitsS(8);
          if (v == 0) v = int32_t(bits.GetBits(8));
          else if (v == -128) v = int32_t(bits.GetBits(8)) - 256;
        } else {
          v = bits.GetBitsS(12);
        }
        negative = v < 0;
        level = uint32_t(negative ? -v : v);
      } else {
        run = e.run;
        level = e.level;
        negative = (next >> (31 - e.len)) & 1;
        bits.Flush(e.len + 1);
      }
    }
    first = false;
    if (!w.template add<Intra>(run, level, negative)) return false;
  }
}

// The loop on copies of the reader and the writer's state, which then stay in registers.
template <bool Intra, bool Mpeg1>
bool read_coefficients(BitstreamManager& bits, TCoefWriter& writer, const mpv_vlc::DctTables& table, bool first) {
  BitstreamManager reader = bits;
  TCoefWriter::State w = writer.Load();
  const bool ok = read_coefficients_in<Intra, Mpeg1>(reader, w, table, first);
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
}

void BlockDecoder::ChangePicture(const HeaderData& header) {
  const auto& pc = header.picture_coding_extension;
  mpeg1_ = !header.sequence_extension.present;
  intraVlcOne_ = !mpeg1_ && pc.intra_vlc_format;
  scan_ = !mpeg1_ && pc.alternate_scan ? kAlternateScan : kZigzagScan;
  intraDcPrecision_ = mpeg1_ ? 0 : pc.intra_dc_precision;
}

void BlockDecoder::SetScaledQuantMatrices(const uint32_t* intraLuma, const uint32_t* nonIntraLuma,
                                          const uint32_t* intraChroma, const uint32_t* nonIntraChroma) {
  matrix_[0] = intraLuma;
  matrix_[1] = nonIntraLuma;
  matrix_[2] = intraChroma ? intraChroma : intraLuma;
  matrix_[3] = nonIntraChroma ? nonIntraChroma : nonIntraLuma;
}

void BlockDecoder::inverseTransform(int16_t* block, int lastPosition) const {
  // A block with the DC alone (and coefficient 63 of mismatch control) takes the short form,
  // which gives the portable transform's samples.
  if (lastPosition <= 0) {
    if (sse2_) platform_ipp::idct_chen_wang_dc_SSE2(block);
    else platform_ipp::idct_chen_wang_dc(block);
  } else if (avx2_) {
    platform_ipp::idct_chen_wang_AVX2(block);
  } else if (sse2_) {
    platform_ipp::idct_chen_wang_SSE2(block);
  } else {
    FastIDCT_C(block);
  }
}

bool BlockDecoder::DecodeIntraBlock(BitstreamManager& bits, int16_t* block, uint32_t* blockSize, uint32_t* count,
                                    int blockIndex) {
  *blockSize = 128;
  *count = 0;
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
  TCoefWriter& w = *writer_;
  w.Lock(block, scan_, matrix_[luma ? 0 : 2], pred * int32_t(8 >> intraDcPrecision_));
  const bool ok = intraVlcOne_ ? (mpeg1_ ? read_coefficients<true, true>(bits, w, kTableB15, false)
                                         : read_coefficients<true, false>(bits, w, kTableB15, false))
                               : (mpeg1_ ? read_coefficients<true, true>(bits, w, kTableB14, false)
                                         : read_coefficients<true, false>(bits, w, kTableB14, false));
  int last = 0;
  w.Unlock(count, &last);  // the DC is not among the coefficients counted
  if (!ok) return false;
  inverseTransform(block, last);
  return true;
}

bool BlockDecoder::DecodeNonIntraBlock(BitstreamManager& bits, int16_t* block, uint32_t* blockSize, uint32_t* count,
                                       int blockIndex) {
  *blockSize = 128;
  *count = 0;
  TCoefWriter& w = *writer_;
  w.Lock(block, scan_, matrix_[blockIndex < 4 ? 1 : 3]);
  const bool ok = mpeg1_ ? read_coefficients<false, true>(bits, w, kTableB14, true)
                         : read_coefficients<false, false>(bits, w, kTableB14, true);
  int last = 0;
  w.Unlock(count, &last);
  if (!ok) return false;
  inverseTransform(block, last);
  return true;
}

}  // namespace Pelkin
