// Coefficient decoding of one 8x8 block (ISO/IEC 13818-2 7.2, 7.4; ISO/IEC 11172-2 escapes):
// the DCT coefficient VLCs of Tables B.14 and B.15 read into run, level and sign,
// TCoefWriter's inverse quantisation into the block (pre-multiplied matrices: one
// multiplication a coefficient) with saturation and mismatch control, then the inverse DCT.
#pragma once

#include <stdint.h>

#include "disc-writer/video-transcoder/decoder/bitstream_manager.h"
#include "disc-writer/video-transcoder/decoder/header_parser.h"
#include "platform/ipp/mpeg2_idct.h"

namespace Pelkin {

// Inverse quantisation of one block's coefficients as they are decoded.
class TCoefWriter {
 public:
  TCoefWriter() = default;
  virtual ~TCoefWriter() = default;
  virtual TCoefWriter* Clone() const;

  // Starts a block (zero-filled by the caller): its scan, the scaled matrix of the current
  // quantiser_scale_code and, for an intra block, its DC coefficient.
  void Lock(int16_t* block, const uint8_t* scan, const uint32_t* matrix) {
    block_ = block;
    scan_ = scan;
    matrix_ = matrix;
    position_ = -1;
    sum_ = 0;
    count_ = 0;
    locked_ = true;
  }
  void Lock(int16_t* block, const uint8_t* scan, const uint32_t* matrix, int32_t dc) {
    Lock(block, scan, matrix);
    block_[0] = int16_t(saturate(dc));
    sum_ = block_[0];
    position_ = 0;
  }
  // |F| = level x M / 16 (intra AC) or (2 level + 1) x M / 32 (non-intra), then the sign and
  // saturation to -2048..2047; false when the position passes 63.
  bool AddIntraCoef(int run, uint32_t level, bool negative) { return add<true>(run, level, negative); }
  bool AddNonIntraCoef(int run, uint32_t level, bool negative) { return add<false>(run, level, negative); }
  // The writer's state, for a loop that keeps it in registers while it adds many coefficients
  // (Save puts it back).
  struct State {
    int16_t* block;
    const uint8_t* scan;
    const uint32_t* matrix;
    int position;
    int32_t sum;
    uint32_t count;
    template <bool Intra>
    bool add(int run, uint32_t level, bool negative) {
      position += run + 1;
      if (position > 63) return false;
      const int i = scan[position];
      const int32_t m = int32_t(Intra ? (level * matrix[i]) >> 4 : ((2 * level + 1) * matrix[i]) >> 5);
      const int32_t v = saturate(negative ? -m : m);
      block[i] = int16_t(v);
      sum += v;
      ++count;
      return true;
    }
  };
  State Load() const { return {block_, scan_, matrix_, position_, sum_, count_}; }
  void Save(const State& s) {
    position_ = s.position;
    sum_ = s.sum;
    count_ = s.count;
  }

  // Ends the block with mismatch control (an even sum toggles the least significant bit of
  // coefficient 63): the coefficients added and the last scan position written.
  void Unlock(uint32_t* count, int* lastPosition) {
    if (!(sum_ & 1)) block_[63] = int16_t(block_[63] ^ 1);
    *count = count_;
    *lastPosition = position_;
    locked_ = false;
  }

 private:
  static int32_t saturate(int32_t v) { return v < -2048 ? -2048 : (v > 2047 ? 2047 : v); }
  template <bool Intra>
  bool add(int run, uint32_t level, bool negative) {
    State s = Load();
    const bool ok = s.add<Intra>(run, level, negative);
    Save(s);
    return ok;
  }

  bool locked_ = false;
  int16_t* block_ = nullptr;
  const uint8_t* scan_ = nullptr;
  const uint32_t* matrix_ = nullptr;
  int position_ = -1;
  int32_t sum_ = 0;
  uint32_t count_ = 0;
};

class BlockDecoder {
 public:
  // Takes ownership of the writer.
  explicit BlockDecoder(TCoefWriter* writer);
  virtual ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  virtual BlockDecoder* Clone() const;
  // The picture's scan, VLC table of intra blocks, intra_dc_precision and escape form.
  virtual void ChangePicture(const HeaderData& header);
  // Decode, inverse-quantise, mismatch control and inverse DCT of one block (zero-filled on
  // entry) into 64 16-bit residuals; the block size out value is 128 (bytes) and the count
  // that of the coefficients decoded (without the intra DC); false on a VLC error or a run
  // past position 63. Block indices 0..3 are luma, 4 and up chroma (even Cb, odd Cr). With
  // lastPosition the inverse DCT is left to OutputBlock: the block keeps its coefficients (in
  // the layout OutputBlock reads: transposed where the AVX2 transform is used) and
  // *lastPosition gets the last scan position written.
  virtual bool DecodeIntraBlock(BitstreamManager& bits, int16_t* block, uint32_t* blockSize, uint32_t* count,
                                int blockIndex, int* lastPosition = nullptr);
  virtual bool DecodeNonIntraBlock(BitstreamManager& bits, int16_t* block, uint32_t* blockSize, uint32_t* count,
                                   int blockIndex, int* lastPosition = nullptr);
  // The inverse DCT of a block decoded with lastPosition and its output to dst through `put`
  // (the intra or non-intra block output of the same instruction set): in one pass where the
  // AVX2 transform is used (the same samples), else the transform in place and then `put`.
  void OutputBlock(int16_t* block, int lastPosition, uint8_t* dst, int64_t step, bool intra,
                   void (*put)(const int16_t*, uint8_t*, int64_t)) const {
    if (lastPosition > 0 && avx2_) {
      if (intra) platform_ipp::idct_chen_wang_put_AVX2(block, dst, step);
      else platform_ipp::idct_chen_wang_add_AVX2(block, dst, step);
      return;
    }
    inverseTransform(block, lastPosition);
    put(block, dst, step);
  }
  // The coded blocks of one macroblock (bit 5 of cbp block 0 ... bit 0 block 5) into 12 x 64
  // coefficients (16-byte aligned), as DecodeIntraBlock or DecodeNonIntraBlock with lastPosition
  // on each in turn: notCoded[b] 1 for a block not coded, the blocks' last scan positions for
  // OutputBlock, the coefficients counted in all; false at the first block that fails.
  bool DecodeMacroblockBlocks(BitstreamManager& bits, int16_t* coefficients, uint32_t cbp, bool intra,
                              uint8_t* notCoded, int* lastPositions, uint32_t* count);
  // Chroma matrices may be null (luma used).
  void SetScaledQuantMatrices(const uint32_t* intraLuma, const uint32_t* nonIntraLuma, const uint32_t* intraChroma,
                              const uint32_t* nonIntraChroma);
  void ResetDcDctPred() { dcPred_[0] = dcPred_[1] = dcPred_[2] = 0; }
  // The SSE2 inverse DCT instead of the portable one (its AVX2 form where the processor has
  // AVX2: the same samples).
  void UseSse2(bool on);
  bool Valid() const { return writer_ != nullptr; }

 private:
  void inverseTransform(int16_t* block, int lastPosition) const;
  // An intra block's DC coefficient (dct_dc_size, the differential and its predictor); false on
  // a VLC error.
  bool readDc(BitstreamManager& bits, int blockIndex, int32_t* dc);
  template <bool Intra, bool Mpeg1, bool VlcOne>
  bool decodeBlocks(BitstreamManager& bits, int16_t* coefficients, uint32_t cbp, uint8_t* notCoded,
                    int* lastPositions, uint32_t* count);
  // Matrix k's scan and values in one table, made when first needed after a change.
  const uint32_t* packedMatrix(int k);
  void makePacked(int k);

  TCoefWriter* writer_;
  const uint8_t* scan_;
  const uint32_t* matrix_[4] = {};  // intra luma, non-intra luma, intra chroma, non-intra chroma
  // Per matrix: entry p is where scan position p's coefficient is kept (low byte: its raster
  // index, or with AVX2 its index in the transposed block the one-pass transform reads) and its
  // matrix value (high 16 bits); a bit of packedStale_ set when matrix k, the scan or the
  // transform changed since it was made.
  uint32_t packed_[4][64] = {};
  uint32_t packedStale_ = 0xF;
  uint32_t intraDcPrecision_ = 0;
  int32_t dcPred_[3] = {0, 0, 0};
  bool intraVlcOne_ = false;
  bool mpeg1_ = false;
  bool sse2_ = false;
  bool avx2_ = false;
};

}  // namespace Pelkin
