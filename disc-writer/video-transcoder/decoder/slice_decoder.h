// Slice decoding of MPEG-1/2 video (ISO/IEC 13818-2 6.2.4 to 6.2.6, 7.1 to 7.6; ISO/IEC
// 11172-2): the slice header, the macroblock layer, motion vectors, motion-compensated
// prediction and reconstruction into the picture being decoded, and for every macroblock
// the stMBInfo record the encoder later reuses. One slice decoder per worker: it holds all
// the mutable decoding state; the header data, the scaled matrices and the reference
// pictures are read-only while slices are decoded, and each slice writes only its own
// macroblocks (the decoder control gives each slice an end address, the first macroblock of
// the next slice it dispatched).
#pragma once

#include <stdint.h>

#include <atomic>

#include "disc-writer/video-transcoder/decoder/bitstream_manager.h"
#include "disc-writer/video-transcoder/decoder/block_decoder.h"
#include "disc-writer/video-transcoder/decoder/block_kernels.h"
#include "disc-writer/video-transcoder/decoder/header_parser.h"
#include "disc-writer/video-transcoder/decoder/picture_manager.h"
#include "disc-writer/video-transcoder/decoder/picture_records.h"

namespace Pelkin {

class SliceDecoder;

// A picture's collected slices, shared by the threads that decode them: each takes the next
// slice not yet taken (`next`) until none is left, so a thread that finishes its slices early
// takes more instead of waiting on the others.
struct SliceBatch {
  const uint8_t* const* elements;
  const uint32_t* lengths;
  const uint32_t* endAddresses;  // where each slice stops (the next dispatched slice's start)
  uint32_t count;
  const HeaderData* header;
  PictureManager* pictures;
  stMBInfo* mbInfo;
  std::atomic<uint32_t> next{0};
};

// One thread's part in a batch: its slice decoder.
struct SliceTask {
  SliceDecoder* decoder;
  SliceBatch* batch;
};

class SliceDecoder {
 public:
  // Clones the block decoder; the kernels follow the instruction-set word. *ok is false when
  // the clone or the coefficient area could not be had.
  SliceDecoder(const BlockDecoder& blockDecoder, uint32_t instructionSet, bool* ok);
  virtual ~SliceDecoder();
  SliceDecoder(const SliceDecoder&) = delete;
  SliceDecoder& operator=(const SliceDecoder&) = delete;

  // Per picture, before its slices.
  void SetPictureInfo(const HeaderData& header);
  // 1 when the picture's last macroblock was decoded, 0 when the slice ended before it
  // (its data, or endAddress reached), -1 on an error.
  int DecodeSlice(const uint8_t* element, uint32_t length, const HeaderData& header, PictureManager& pictures,
                  stMBInfo* mbInfo, uint32_t endAddress = 0xFFFFFFFFu);
  // Worker entry: slices of the task's batch, taken one at a time, until the batch is done;
  // results are not passed back.
  static void* TaskProc(void* task);
  // The first macroblock address of a slice element; false when its header cannot be read.
  static bool FirstMacroblockAddress(const uint8_t* element, uint32_t length, const HeaderData& header,
                                     uint32_t* address);

 protected:
  virtual bool decodeBlocks();
  virtual void decodeSkippedMacroBlock();

 private:
  struct Reference {
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
  };

  static bool readSliceHeader(BitstreamManager& bits, const HeaderData& header, uint32_t* quantiserScaleCode,
                              uint32_t* address, uint64_t* incrementStart);
  static bool readIncrement(BitstreamManager& bits, uint32_t* increment);
  void setQuantiser(uint32_t code);
  bool decodeMacroblock();
  bool readMotionVectors(BitstreamManager& bits, int s);
  int decodeMotion(BitstreamManager& bits, int fCode, int predictor);
  int readDmv(BitstreamManager& bits);
  void resetVectors();
  void processMotionCompensation();
  void formPredictions();
  // One prediction of a macroblock part: reference planes (a frame's or a field's first row),
  // their row distance and rows, the destination planes and row distance, the part's corner
  // in rows of those distances, its luma height and the vector; `second` averages it with
  // what the destination holds (7.6.7). The vector is checked against the reference; one reaching
  // outside is taken as (0, 0) and *stored (if given) is cleared with it.
  void predict(const Reference& ref, int64_t refPitch, int refRows, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
               int64_t dstPitch, int x, int y, int height, int mvX, int mvY, bool second, int32_t* stored);
  Reference frameOf(int s) const;
  Reference fieldOf(int s, int parity) const;
  void writeRecord(uint64_t bits);

  BitstreamManager bits_;
  BlockDecoder* block_ = nullptr;
  int16_t* coef_ = nullptr;  // 12 blocks of 64
  uint8_t notCoded_[12] = {};
  int lastPosition_[6] = {};  // of each coded block, for its inverse DCT
  BlockKernels k_;
  bool mpeg1_ = false;

  // The picture's settings (per slice).
  const HeaderData* h_ = nullptr;
  stMBInfo* mbInfo_ = nullptr;
  uint32_t mbInfoOffset_ = 0;
  uint32_t pictureType_ = 0;
  uint32_t structure_ = 3;
  bool frame_ = true;
  bool secondField_ = false;
  bool framePredFrameDct_ = true;
  bool concealment_ = false;
  uint32_t qScaleType_ = 0;
  uint32_t fCode_[2][2] = {};
  bool fullPel_[2] = {};
  int64_t width_ = 0;  // luma row length of a frame
  int height_ = 0;     // frame rows
  uint32_t mbWidth_ = 0;
  PicturePlanes dst_ = {};
  PicturePlanes current_ = {};
  PicturePlanes forward_ = {};
  PicturePlanes backward_ = {};

  // The macroblock.
  uint32_t address_ = 0;
  int x_ = 0, y_ = 0;
  uint32_t type_ = 0;
  uint32_t previousType_ = 0;
  uint32_t motionType_ = 0;
  uint32_t dctType_ = 0;
  uint32_t cbp_ = 0;
  bool skipped_ = false;
  bool prefetchOnly_ = false;  // predict only prefetches the lines it would read
  bool vlcError_ = false;
  bool predictForward_ = false;
  bool predictBackward_ = false;
  uint32_t coefficients_ = 0;
  int pmv_[2][2][2] = {};
  int mv_[2][2][2] = {};     // the vectors predicted with, as stored in the record
  uint32_t fieldSelect_[2][2] = {};
  int dmv_[2] = {};
};

}  // namespace Pelkin
