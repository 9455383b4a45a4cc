// The transcoder's MPEG-1/2 video decoder. The front end pushes stream chunks into Process,
// takes each decoded picture in decoding order with GetCurrentBuffer (together with the
// per-macroblock information captured while decoding it) and the display-order one with
// Retrieve. One Process call decodes until one picture (a frame, or a field pair) is complete
// or the data run out; the slices of a picture run on one slice worker per logical processor
// and are all finished when the call returns.
//
// Process results: 0 a picture was completed; 1 more data are needed; -1 a header failed to
// parse, a slice reported an error, or (with slice workers) the data ended before the
// picture's last slice; -2 the slice lists could not grow; -3 the chunk did not fit; -4
// before DetectConfiguration.
#pragma once

#include <stdint.h>

#include "disc-writer/video-transcoder/decoder/buffer_manager.h"
#include "disc-writer/video-transcoder/decoder/header_parser.h"
#include "disc-writer/video-transcoder/decoder/picture_manager.h"
#include "disc-writer/video-transcoder/decoder/picture_records.h"
#include "disc-writer/video-transcoder/decoder/slice_decoder.h"
#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"

namespace Pelkin {

class IMpegVideoDecoder {
 public:
  virtual int32_t Process(const uint8_t* data, uint32_t length, stPictureInfo* pictureInfo, bool* newPicture) = 0;
  virtual int32_t Retrieve(uint8_t** buffer, uint32_t* size, uint32_t* temporalReference, bool* skipped) = 0;
  virtual int32_t GetCurrentBuffer(uint8_t** buffer, uint32_t* size, stPicHdrInfo* headerInfo, stMBInfo* mbInfo,
                                   stSEQInfo* sequenceInfo) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t DetectConfiguration() = 0;
  virtual int32_t SetDecodePictureType(uint32_t type) = 0;
  virtual int32_t GetOutputFormat(uint32_t* fourcc) = 0;
  virtual int32_t GetDisplaySize(uint32_t* width, uint32_t* height) = 0;
  virtual int32_t GetOutputPictType(uint32_t* type) = 0;
  virtual int32_t GetOutBufSize(uint32_t* size) = 0;
  virtual ~IMpegVideoDecoder() = default;
};

class MpegVideoDecoder : public IMpegVideoDecoder {
 public:
  static constexpr uint32_t kInputCapacity = 1048576;
  static constexpr uint32_t kFourccYV12 = 0x32315659;

  // Null when any part could not be made. The slice workers follow the logical processors of
  // the calling thread (its affinity mask).
  static MpegVideoDecoder* CreateInstance();
  static void DestroyInstance(MpegVideoDecoder* decoder);

  int32_t Process(const uint8_t* data, uint32_t length, stPictureInfo* pictureInfo, bool* newPicture) override;
  int32_t Retrieve(uint8_t** buffer, uint32_t* size, uint32_t* temporalReference, bool* skipped) override;
  int32_t GetCurrentBuffer(uint8_t** buffer, uint32_t* size, stPicHdrInfo* headerInfo, stMBInfo* mbInfo,
                           stSEQInfo* sequenceInfo) override;
  int32_t Init() override;
  int32_t DetectConfiguration() override;
  int32_t SetDecodePictureType(uint32_t type) override;
  int32_t GetOutputFormat(uint32_t* fourcc) override;
  int32_t GetDisplaySize(uint32_t* width, uint32_t* height) override;
  int32_t GetOutputPictType(uint32_t* type) override;
  int32_t GetOutBufSize(uint32_t* size) override;
  ~MpegVideoDecoder() override;

  uint32_t SliceDecoderCount() const { return sliceCount_; }
  const HeaderData& Header() const { return parser_->Data(); }

 private:
  MpegVideoDecoder() = default;
  bool construct();
  void freeResource();
  int32_t parseHeader(const uint8_t* element, uint32_t length);
  bool setPictureInfo();
  void writePictureInfo(stPictureInfo* info);
  int32_t decodeCollected();
  bool addSlice(const uint8_t* element, uint32_t length, uint32_t firstAddress);

  MpegBufferManager* input_ = nullptr;
  HeaderParser* parser_ = nullptr;
  SliceDecoder** slices_ = nullptr;
  PictureManager* pictures_ = nullptr;

  uint32_t state_ = 0;  // 0 after Init, 1 once a header was parsed, 2 when a picture is complete
  bool ready_ = false;
  uint32_t fourcc_ = kFourccYV12;
  uint32_t decodeType_ = 0;
  bool sequenceReady_ = false;
  bool decodable_ = false;
  bool mpeg1_ = false;
  uint32_t codedSize_ = 0;
  uint32_t lastCodedSize_ = 0;

  stMBInfo* mbInfo_ = nullptr;
  uint32_t mbInfoCapacity_ = 0;
  uint32_t pictureMacroblocks_ = 0;  // of the picture set up last (its frame)

  // The current picture's values for stPicHdrInfo.
  uint32_t pictureCodingType_ = 0;
  uint32_t temporalReference_ = 0;
  uint32_t topFieldFirst_ = 0;
  uint32_t repeatFirstField_ = 0;
  uint32_t progressiveFrame_ = 0;
  uint32_t fieldPicture_ = 0;

  // The slice decoders: the last one is the calling thread's, the others those of the job's
  // workers (one fewer than the decoders).
  QvxThreadLib::QvxJobManager* job_ = nullptr;
  uint32_t sliceCount_ = 0;
  SliceTask* tasks_ = nullptr;
  SliceBatch batch_;
  // The slices collected for the current picture: addresses, lengths, first macroblock
  // addresses and the end addresses given to them.
  const uint8_t** sliceElements_ = nullptr;
  uint32_t* sliceLengths_ = nullptr;
  uint32_t* sliceFirst_ = nullptr;
  uint32_t* sliceEnds_ = nullptr;
  uint32_t sliceListCount_ = 0;
  uint32_t sliceListCapacity_ = 0;
  // The first macroblock address of the last slice taken in this picture (or field): a slice
  // that does not start above it (repeated, out of order, or running into a later one) is
  // dropped, so two slices never write the same macroblock.
  int64_t lastSliceStart_ = -1;
};

}  // namespace Pelkin
