// The transcoder front end: MpegVideoTranscoder drives the decoder, scaler, converter and
// encoder picture by picture behind the QVX_MVT_ handle.
#include "disc-writer/video-transcoder/frontend/mvt_transcoder.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "disc-writer/video-transcoder/decoder/mpeg_video_decoder.h"
#include "disc-writer/video-transcoder/encoder/mve_encoder.h"
#include "disc-writer/video-transcoder/frontend/mbinfo_converter.h"
#include "disc-writer/video-transcoder/frontend/scaler.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"
#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

// Forgets the GOP in progress but leaves the bounds alone; LockConfig sets those.
void TemporalReferenceAdjuster::Initialize() {
  offsetActive_ = false;
  previous_ = 15;
  offset_ = 0;
  firstGop_ = true;
  extraFields_ = 0;
  progressiveLatch_ = false;
}

void TemporalReferenceAdjuster::Adjust(uint32_t* type, uint32_t* temporalReference, int32_t* bits, bool closedGop,
                                       uint32_t progressiveSequence, uint32_t progressiveFrame,
                                       uint32_t repeatFirstField, uint32_t topFieldFirst) {
  if (*type == 1) progressiveLatch_ = progressiveSequence == 1;
  // Fields this picture adds by repetition: in a progressive sequence the frame is shown two or
  // three times, adding 2 or 4 fields; otherwise a repeated first field adds 1.
  int32_t extra;
  if (progressiveLatch_)
    extra = repeatFirstField != 1 ? 0 : topFieldFirst == 1 ? 4 : 2;
  else
    extra = repeatFirstField == 1 && progressiveFrame != 0 ? 1 : 0;
  auto scaleBits = [&] { *bits = int32_t(uint32_t(*bits) * 16u / 9u); };
  if (*type == 1 || *type == 2) {
    const uint32_t T = *temporalReference, R = previous_;
    // T and R are in the source's numbering, Tp and Rp in the output's.
    const int64_t Tp = offsetActive_ ? int64_t(T) + offset_ : int64_t(T);
    const int64_t Rp = offsetActive_ ? int64_t(R) + offset_ : int64_t(R);
    int64_t next = Tp;
    if (T <= R || *type == 1) {
      // The output GOP holds Rp + 1 pictures so far. With lower_ 12, Rp 8 and no extra fields, 18
      // is below 24, so the GOP goes on.
      if (extraFields_ + 2 * Rp + 2 < 2 * int64_t(lower_)) {
        // Too short an output GOP: the source's new GOP continues this one.
        *type = 2;
        offsetActive_ = true;
        offset_ = int32_t(Rp + 1);
        next = Rp + int64_t(T) + 1;
        scaleBits();
      } else {
        extraFields_ = 0;
        if (firstGop_ && !closedGop) {
          offsetActive_ = true;
          offset_ = -int32_t(T);
          next = 0;
        } else {
          // The source's GOP is kept as it stands, so its own numbers hold again.
          offsetActive_ = false;
          offset_ = 0;
          next = T;
        }
        firstGop_ = false;
      }
    } else {
      // The B pictures between R and T have yet to arrive, so each is counted with the most fields
      // it could add.
      const int64_t F = progressiveSequence ? 4 : 1;
      // With upper_ 18, no offset and no extra fields, a P picture at 17 after 14 gives 2 + 34 + 2
      // = 38, which reaches 36 and starts a GOP; one at 14 after 11 gives 32 and stays P.
      if (extraFields_ + extra + (int64_t(T) - int64_t(R) - 1) * F + 2 * Tp + 2 >= 2 * int64_t(upper_)) {
        // Too long an output GOP: an I picture starts the next.
        *type = 1;
        offsetActive_ = true;
        next = Tp - Rp - 1;
        offset_ = int32_t(next - int64_t(T));
        *bits = 0;
        extraFields_ = 0;
      }
    }
    // Kept in the source's numbering, because the next call adds the offset itself.
    previous_ = T;
    *temporalReference = uint32_t(next);
  } else if (offsetActive_) {
    *temporalReference = uint32_t(int64_t(*temporalReference) + offset_);
  }
  // Added after the decisions above, so that a picture starting a GOP counts its fields in the new
  // one.
  extraFields_ += extra;
}

struct QvxMvtTranscoder {};  // the handle's opaque type: an MpegVideoTranscoder

namespace {

constexpr uint64_t kVersion = 0x3000101;
constexpr int32_t kMaxBitRate = 9600000;

// Partial macroblocks count as whole: 1920x1080 gives 120 * 68 = 8160.
int32_t mbCount(int32_t w, int32_t h) { return ((w + 15) / 16) * ((h + 15) / 16); }

// Owns the whole chain behind a handle. While pending_ is set, the encoder's thread is using
// encoder_, job_ and one slot, so finish() has to come before anything else touches them.
// MakePictures finishes before it returns, so nothing is in flight between calls.
class MpegVideoTranscoder : public QvxMvtTranscoder {
 public:
  MpegVideoTranscoder() = default;
  ~MpegVideoTranscoder();
  MpegVideoTranscoder(const MpegVideoTranscoder&) = delete;
  MpegVideoTranscoder& operator=(const MpegVideoTranscoder&) = delete;

  bool Create();
  int32_t SetConfig(long item, const void* value, const void* value2);
  int32_t GetConfig(long item, void* value, void* value2);
  int32_t LockConfig();
  int32_t MakePictures(const uint8_t* input, uint32_t length, uint8_t** out, uint32_t* outLength);
  int32_t UnlockConfig(uint8_t** out, uint32_t* outLength);

 private:
  int32_t setEncoder(uint64_t item, int32_t a, int32_t b = 0) { return MVE_setConfigure(encoder_, item, &a, &b); }
  void setSrcPictureInfo(const Pelkin::stPictureInfo& info);
  // The chunk's pictures decoded, scaled and handed to the encoder (the last may still be
  // coding on return).
  int32_t decodeAndEncode(const uint8_t* input, uint32_t length);
  static bool grow(stMBInfo** array, int32_t* capacity, int32_t count);

  // One picture handed to the encoder: the scaled planes and target records of one of the two
  // slots, copies of the headers, and the encoder's result.
  struct EncodeJob {
    MpegVideoTranscoder* self = nullptr;
    uint8_t* picture = nullptr;
    const stMBInfo* mb = nullptr;
    stPicHdrInfo header{};
    stSEQInfo seq{};
    int32_t progressive = -1;  // item 30 before the picture (an I picture), -1 none
    int32_t averageBits = 0, pictureBits = 0;
    int32_t result = 0;
  };
  static void* encodeEntry(void* job);
  int32_t encode(EncodeJob& job);
  // Codes the job on the encoder's own thread when there is one (the decoder then goes on
  // with the next picture), else at once.
  int32_t submit();
  // Waits for the picture handed to the encoder; its result.
  int32_t finish();

  Pelkin::MpegVideoDecoder* decoder_ = nullptr;
  stMpegVideoEncoder* encoder_ = nullptr;
  // -1 means not known yet; UnlockConfig puts all six sizes back to it.
  int32_t srcWidth_ = -1, srcHeight_ = -1;
  int32_t displayWidth_ = -1, displayHeight_ = -1;
  int32_t dstWidth_ = -1, dstHeight_ = -1;
  int32_t mpegType_ = 1;
  bool locked_ = false;
  // Two slots of scaled planes and target records: the decoder's next picture is scaled into
  // one while the encoder codes the other.
  uint8_t* scaled_[2] = {nullptr, nullptr};
  uint32_t scaledSize_ = 0;
  stMBInfo* srcMb_ = nullptr;
  // The capacity can exceed the count, as it also covers the decoder's own buffer size.
  int32_t srcMbCapacity_ = 0, srcMbCount_ = 0;
  stMBInfo* dstMb_[2] = {nullptr, nullptr};
  int32_t dstMbCapacity_[2] = {0, 0}, dstMbCount_ = 0;
  // The slot the next picture is scaled into.
  int slot_ = 0;
  EncodeJob job_;
  bool pending_ = false;
  // The encoder's thread, made when the handle may use two processors or more.
  QvxThreadLib::QvxThreadManager* encodeThread_ = nullptr;
  stSEQInfo* seq_ = nullptr;
  TemporalReferenceAdjuster adjuster_;
  uint8_t progressive_ = 1;
  // Coded bytes and number of the source pictures since the last unlock, for the average handed to
  // the encoder.
  uint64_t codedSum_ = 0;
  uint32_t codedCount_ = 0;
  uint32_t lastReference_ = 0xFFFFFFFFu;
  bool waitForI_ = false;
  bool keepFullFrame_ = false;
  qvx_mpegvt::Scaler scaler_;
  qvx_mpegvt::MBInfoConverter converter_;
};

// May fail half way: the caller then deletes the object, and the destructor releases whatever was
// made.
bool MpegVideoTranscoder::Create() {
  decoder_ = Pelkin::MpegVideoDecoder::CreateInstance();
  if (!decoder_ || decoder_->SetDecodePictureType(0) != 0) return false;
  if (MVE_createHandle(&encoder_) != 0) {
    // Keeps the destructor from deleting a handle that was never made.
    encoder_ = nullptr;
    return false;
  }
  if (!scaler_.Initialize() || !converter_.Initialize()) return false;
  if (QVX_PI_LogicalProcessors() >= 2) {
    auto* t = new (std::nothrow) QvxThreadLib::QvxThreadManager;
    // Exactly one worker is accepted, because there is a single job_ and pictures have to be coded
    // in order.
    if (t && t->Initialize(&MpegVideoTranscoder::encodeEntry, 1) == 0 && t->WorkerCount() == 1) {
      encodeThread_ = t;
    } else {
      delete t;  // coded on the calling thread instead
    }
  }
  return true;
}

void* MpegVideoTranscoder::encodeEntry(void* p) {
  auto* job = static_cast<EncodeJob*>(p);
  // The encoder's result travels in the job, where finish() picks it up.
  job->result = job->self->encode(*job);
  return nullptr;
}

int32_t MpegVideoTranscoder::encode(EncodeJob& job) {
  // Set here rather than when the job is filled, so that it takes effect between two pictures on
  // whichever thread is coding.
  if (job.progressive >= 0) setEncoder(30, job.progressive);
  // The bytes reported here are not used; MakePictures collects the output of the whole chunk at
  // once.
  uint8_t* data = nullptr;
  uint32_t bytes = 0;
  return MVE_makeGOP_with_pictType_with_MBInfo(encoder_, job.picture, &data, &bytes, &job.header, job.mb, &job.seq,
                                               job.averageBits, job.pictureBits);
}

// Expects job_ to be filled and the previous job finished.
int32_t MpegVideoTranscoder::submit() {
  job_.self = this;
  job_.result = 0;
  if (encodeThread_ && encodeThread_->AddTask(&job_) == 0) {
    pending_ = true;
    return 0;
  }
  // Also reached when the thread refuses the task; pending_ stays false and the result is returned
  // directly.
  return encode(job_);
}

int32_t MpegVideoTranscoder::finish() {
  if (!pending_) return 0;
  // Cleared before the wait, so a second call returns 0 at once, even after a failure.
  pending_ = false;
  if (encodeThread_->WaitForCompletion() != 0) return 3;
  return job_.result;
}

MpegVideoTranscoder::~MpegVideoTranscoder() {
  // The picture being coded reads the encoder and a slot, so it has to end before any of them is
  // released.
  finish();
  delete encodeThread_;  // stops and joins the encoder's thread
  if (decoder_) Pelkin::MpegVideoDecoder::DestroyInstance(decoder_);
  if (encoder_) MVE_deleteHandle(encoder_);
  for (int k = 0; k < 2; ++k) {
    AlignedFree(scaled_[k]);
    AlignedFree(dstMb_[k]);
  }
  AlignedFree(srcMb_);
  AlignedFree(seq_);
}

// Makes room for `count` records without keeping the old contents. A large enough array is left as
// it is, old records included.
bool MpegVideoTranscoder::grow(stMBInfo** array, int32_t* capacity, int32_t count) {
  if (count <= *capacity && *array) return true;
  // Pointers into the old array end here, so it must not be one the encoder is still reading.
  AlignedFree(*array);
  *array = static_cast<stMBInfo*>(AlignedMalloc(size_t(count) * sizeof(stMBInfo), 16));
  if (!*array) {
    *capacity = 0;
    return false;
  }
  // The converter leaves the first words of a target record alone, so they stay at these zeros.
  memset(*array, 0, size_t(count) * sizeof(stMBInfo));
  *capacity = count;
  return true;
}

// Returns 8 without a decoder or encoder, 1 for a missing value, 6 while locked and 4 for an
// unknown item; otherwise mostly the encoder's own answer.
int32_t MpegVideoTranscoder::SetConfig(long item, const void* value, const void* value2) {
  if (!decoder_ || !encoder_) return 8;
  if (!value) return 1;
  if (locked_) return 6;
  const int32_t v = *static_cast<const int32_t*>(value);
  switch (item) {
    case 3: {
      const int32_t r = setEncoder(3, v);
      // Remembered only once the encoder has accepted it, since LockConfig picks the GOP bounds
      // from it.
      if (r == 0) mpegType_ = v;
      return r;
    }
    case 4: {
      if (!value2) return 1;
      const int32_t h = *static_cast<const int32_t*>(value2);
      const int32_t r = setEncoder(4, v, h);
      if (r == 0) {
        dstWidth_ = v;
        dstHeight_ = h;
      }
      return r;
    }
    case 10: case 12: case 13: case 14: case 15: case 17: case 22: case 32:
      // Passed on untouched; the casts only meet the encoder's non-const parameters.
      return MVE_setConfigure(encoder_, uint64_t(item), const_cast<void*>(value), const_cast<void*>(value2));
    case 18:
      return v == 0 ? setEncoder(18, 0) : 4;
    case 30: {
      const int32_t r = setEncoder(30, v);
      // Kept for LockConfig, which sends it to the encoder again.
      if (v == 0 || v == 1) progressive_ = uint8_t(v);
      return r;
    }
    case 33:
      // The second value is always the fixed maximum; value2 is not read.
      return setEncoder(33, v, kMaxBitRate);
    case 34:
      // Stays in this class: it turns off the crop to the display area and makes setSrcPictureInfo
      // send item 31.
      keepFullFrame_ = v == 1;
      return 0;
    default:
      return 4;
  }
}

// Unlike SetConfig, this also answers while the configuration is locked.
int32_t MpegVideoTranscoder::GetConfig(long item, void* value, void* value2) {
  if (!decoder_ || !encoder_) return 8;
  switch (item) {
    case 3: case 4: case 10: case 12: case 13: case 14: case 15: case 17: case 18: case 22: case 26: case 27: case 32:
      return MVE_getConfigure(encoder_, uint64_t(item), value, value2);
    case 24:
      if (!value) return 1;
      *static_cast<uint64_t*>(value) = kVersion;
      return 0;
    case 30:
      if (!value) return 1;
      *static_cast<int32_t*>(value) = progressive_ ? 1 : 0;
      return 0;
    case 33:
      // Item 33 is read from the encoder's item 34; item 34 of this interface is the local flag
      // below.
      return MVE_getConfigure(encoder_, 34, value, value2);
    case 34:
      if (!value) return 1;
      *static_cast<int32_t*>(value) = keepFullFrame_ ? 1 : 0;
      return 0;
    default:
      return 4;
  }
}

int32_t MpegVideoTranscoder::LockConfig() {
  if (locked_) return 6;
  if (!decoder_ || !encoder_) return 8;
  decoder_->DetectConfiguration();
  // These fixed settings replace what SetConfig gave for items 15 and 22.
  setEncoder(18, 0);
  setEncoder(8, 5);
  setEncoder(30, progressive_);
  setEncoder(23, progressive_ ? 1 : 2);
  setEncoder(15, 7);
  setEncoder(22, 2);
  // Any other type keeps the bounds already in the adjuster.
  if (mpegType_ == 1 || mpegType_ == 6)
    adjuster_.SetBound(18, 12);
  else if (mpegType_ == 51 || mpegType_ == 56)
    adjuster_.SetBound(15, 10);
  // A configuration the encoder refuses (a bit rate outside the type's range, no memory for its
  // pictures) leaves the handle unlocked: every later picture would be refused.
  if (const int32_t r = MVE_detectConfigure(encoder_)) return r;
  lastReference_ = 0xFFFFFFFFu;
  waitForI_ = false;
  locked_ = true;
  return 0;
}

// Takes over a new sequence's sizes, aspect and frame rate. It configures the encoder, so no
// picture may be in flight, and it stops at the first setting refused.
void MpegVideoTranscoder::setSrcPictureInfo(const Pelkin::stPictureInfo& info) {
  if (!decoder_ || !encoder_) return;
  srcWidth_ = int32_t(info.horizontal_size);
  srcHeight_ = int32_t(info.vertical_size);
  displayWidth_ = int32_t(info.display_horizontal_size);
  displayHeight_ = int32_t(info.display_vertical_size);
  if (setEncoder(9, info.aspect_ratio_information != 2 ? 1 : 0) != 0) return;
  // Indexed by the MPEG frame rate code. Code 0 and codes above 5 get the same value as code 4,
  // 29.97 frames a second.
  static const int32_t kRate[6] = {2, 0, 1, 3, 2, 4};
  if (setEncoder(11, info.frame_rate_code <= 5 ? kRate[info.frame_rate_code] : 2) != 0) return;
  const int32_t mbs = mbCount(srcWidth_, srcHeight_);
  if (!grow(&srcMb_, &srcMbCapacity_, mbs)) return;
  srcMbCount_ = mbs;
  // The display area scaled by the same factor as the picture: 704 of 720 columns on a 352 wide
  // target give 344. The 64-bit product cannot overflow.
  if (keepFullFrame_ && displayWidth_ > 0 && displayHeight_ > 0 && srcWidth_ > 0 && srcHeight_ > 0)
    setEncoder(31, int32_t(int64_t(displayWidth_) * dstWidth_ / srcWidth_),
               int32_t(int64_t(displayHeight_) * dstHeight_ / srcHeight_));
}

int32_t MpegVideoTranscoder::MakePictures(const uint8_t* input, uint32_t length, uint8_t** out,
                                          uint32_t* outLength) {
  if (!locked_) return 3;
  if (!decoder_ || !encoder_) return 8;
  if (!input || length == 0 || !out || !outLength) return 9;
  // An error is not returned at once, because finish() has to run first in every case.
  const int32_t r = decodeAndEncode(input, length);
  // Every picture of the chunk is coded before its bytes are collected.
  const int32_t e = finish();
  if (r) return r;
  if (e) return e;
  uint8_t* data = nullptr;
  uint32_t bytes = 0;
  MVE_getOutput(encoder_, &data, &bytes);
  *outLength = bytes;
  // With no bytes ready *out is left as it was, so callers go by *outLength.
  if (bytes) *out = data;
  return 0;
}

// The input is given to the decoder once; each pass then takes at most one picture and asks the
// decoder to go on with what it holds, until it returns 1.
int32_t MpegVideoTranscoder::decodeAndEncode(const uint8_t* input, uint32_t length) {
  Pelkin::stPictureInfo info{};
  bool fresh = false;
  decoder_->Process(input, length, &info, &fresh);
  if (fresh) setSrcPictureInfo(info);
  for (;;) {
    // Made once and kept until the handle is destroyed; each job takes a copy.
    if (!seq_) {
      seq_ = static_cast<stSEQInfo*>(AlignedMalloc(sizeof(stSEQInfo), 16));
      if (!seq_) return 2;
      memset(seq_, 0, sizeof(stSEQInfo));
    }
    uint32_t bw = 720, bh = 480;
    decoder_->GetDisplaySize(&bw, &bh);
    // The decoder writes one record per macroblock of its buffer, whatever the headers said.
    const int32_t bufferMbs = mbCount(int32_t(bw), int32_t(bh));
    if (bufferMbs > srcMbCapacity_ && !grow(&srcMb_, &srcMbCapacity_, bufferMbs)) return 2;
    stPicHdrInfo header{};
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    if (srcMb_ && decoder_->GetCurrentBuffer(&buffer, &size, &header, srcMb_, seq_) == 0 && buffer) {
      // Counted before any picture is dropped, so the average covers the whole source.
      codedSum_ += header.coded_size;
      ++codedCount_;
      if (dstWidth_ == -1 && dstHeight_ == -1) MVE_getConfigure(encoder_, 4, &dstWidth_, &dstHeight_);
      // First picture since the lock. The encoder is asked for the size again, and one buffer
      // holds all three 4:2:0 planes: 720x480 takes 518400 bytes.
      if (!scaled_[0]) {
        MVE_getConfigure(encoder_, 4, &dstWidth_, &dstHeight_);
        scaledSize_ = uint32_t(dstWidth_) * uint32_t(dstHeight_) * 3 / 2;
        scaled_[0] = static_cast<uint8_t*>(AlignedMalloc(scaledSize_, 16));
        scaled_[1] = static_cast<uint8_t*>(AlignedMalloc(scaledSize_, 16));
        if (!scaled_[0] || !scaled_[1]) {
          // Both slots or neither, so the test of the first one covers both.
          AlignedFree(scaled_[0]);
          AlignedFree(scaled_[1]);
          scaled_[0] = scaled_[1] = nullptr;
          return 2;
        }
      }
      // The slot the encoder is not coding from.
      uint8_t* const scaled = scaled_[slot_];
      const int32_t W = dstWidth_, H = dstHeight_;
      // The source rectangle never leaves the decoded buffer, whatever the size fields say.
      const int32_t sw = std::min(srcWidth_ > 0 ? srcWidth_ : int32_t(bw), int32_t(bw));
      const int32_t sh = std::min(srcHeight_ > 0 ? srcHeight_ : int32_t(bh), int32_t(bh));
      // The display area is cut from the middle: 704 of 720 columns give cw 704 and ox 8.
      int32_t cw = sw, ch = sh, ox = 0, oy = 0;
      if (!keepFullFrame_) {
        if (displayWidth_ > 0 && displayWidth_ < sw) {
          cw = displayWidth_;
          ox = (sw - cw) / 2;
        }
        if (displayHeight_ > 0 && displayHeight_ < sh) {
          ch = displayHeight_;
          oy = (sh - ch) / 2;
        }
      }
      const int32_t step = int32_t(bw);
      // The planes follow one another: luma, then Cb and Cr with a quarter of its size each.
      const uint8_t* cb = buffer + size_t(bw) * bh;
      const uint8_t* cr = buffer + size_t(bw) * bh * 5 / 4;
      // Half the columns and half the rows, in chroma lines of step / 2 bytes: step 720 with ox 8
      // and oy 8 gives 4 + 1440 = 1444.
      const size_t chromaOffset = size_t(ox / 2 + (step / 2 * oy) / 2);
      const int32_t dstMbs = mbCount(W, H);
      // Only this slot's array may move; the encoder may still be reading the other.
      if (!grow(&dstMb_[slot_], &dstMbCapacity_[slot_], dstMbs)) return 2;
      dstMbCount_ = dstMbs;
      // The records are converted on this thread while the scaler's workers scale.
      struct Conversion {
        qvx_mpegvt::MBInfoConverter* converter;
        const stMBInfo* src;
        int32_t bw, bh, sw, sh;
        stMBInfo* dst;
        int32_t W, H;
      } conversion{&converter_, srcMb_, int32_t(bw), int32_t(bh), sw, sh, dstMb_[slot_], W, H};
      // Captures nothing, so it converts to a plain function pointer; its arguments come through
      // `conversion`, which lives on this stack frame.
      auto convert = [](void* p) {
        const Conversion& c = *static_cast<const Conversion*>(p);
        c.converter->Convert(c.src, c.bw, c.bh, qvx_mpegvt::Rect(0, 0, c.sw, c.sh), c.dst, c.W, c.H, true);
      };
      scaler_.ScaleYCbCr420(buffer + size_t(oy) * step + ox, cb + chromaOffset, cr + chromaOffset,
                            qvx_mpegvt::Size(cw, ch), step, qvx_mpegvt::Rect(0, 0, cw, ch), scaled,
                            scaled + size_t(W) * H, scaled + size_t(W) * H * 5 / 4, W,
                            qvx_mpegvt::Rect(0, 0, W, H), double(W) / cw, double(H) / ch, true, !progressive_,
                            convert, &conversion);
      int32_t averageBits = 0, pictureBits = 0;
      // Until 91 pictures have been measured both figures stay 0.
      if (codedCount_ >= 91) {
        averageBits = int32_t(codedSum_ * 8 / codedCount_);
        pictureBits = int32_t(uint64_t(header.coded_size) * 8);
      }
      // Pictures before the first I picture (the last reference starts above every temporal
      // reference), and from a P picture whose temporal reference runs backwards up to the next I
      // picture have lost their references: they are dropped.
      if (header.picture_coding_type == 2) {
        // After references 2, 5 and 8, a P picture with reference 5 starts the wait.
        if (header.temporal_reference < lastReference_) waitForI_ = true;
        lastReference_ = header.temporal_reference;
      } else if (header.picture_coding_type == 1) {
        waitForI_ = false;
        lastReference_ = header.temporal_reference;
      }
      if (waitForI_) continue;
      // Runs on kept pictures only, and after lastReference_ is stored, because it overwrites the
      // type and reference in the header.
      adjuster_.Adjust(&header.picture_coding_type, &header.temporal_reference, &pictureBits, seq_->closed_gop == 1,
                       info.progressive_sequence, header.progressive_frame, header.repeat_first_field,
                       header.top_field_first);
      // The previous picture is coded before this one goes to the encoder.
      if (const int32_t r = finish()) return r;
      // The encoder's thread reads job_ itself, not a copy, so it is filled only after the
      // finish() above.
      job_.picture = scaled;
      job_.mb = dstMb_[slot_];
      job_.header = header;
      job_.seq = *seq_;
      job_.progressive = header.picture_coding_type == 1 ? (seq_->progressive_sequence == 1 ? 1 : 0) : -1;
      job_.averageBits = averageBits;
      job_.pictureBits = pictureBits;
      if (const int32_t r = submit()) return r;
      // Switched only after a picture is handed over; the next one then leaves the slot being
      // coded alone.
      slot_ ^= 1;
    }
    uint8_t* unused = nullptr;
    uint32_t unusedSize = 0, tr = 0;
    bool skipped = false;
    // The results are not needed, as the picture was already read through GetCurrentBuffer.
    decoder_->Retrieve(&unused, &unusedSize, &tr, &skipped);
    fresh = false;
    Pelkin::stPictureInfo next{};
    // No new input: the decoder carries on with the rest of the chunk.
    const int32_t processed = decoder_->Process(nullptr, 0, &next, &fresh);
    if (fresh) {
      // Copied only when fresh, because Adjust keeps reading the current sequence's progressive
      // flag from info.
      info = next;
      // A new sequence's settings reach the encoder after the picture it is coding.
      if (const int32_t r = finish()) return r;
      setSrcPictureInfo(info);
    }
    if (processed == 1) break;
  }
  return 0;
}

// Ends the configuration and returns the encoder's last bytes. The record arrays and seq_ stay for
// the next lock, while the scaled planes go, as the target size may change.
int32_t MpegVideoTranscoder::UnlockConfig(uint8_t** out, uint32_t* outLength) {
  if (!locked_) return 5;
  if (!decoder_ || !encoder_) return 8;
  if (!out || !outLength) return 9;
  srcWidth_ = srcHeight_ = displayWidth_ = displayHeight_ = dstWidth_ = dstHeight_ = -1;
  codedSum_ = 0;
  codedCount_ = 0;
  // The next stream starts with a first GOP again.
  adjuster_.Initialize();
  *out = nullptr;
  *outLength = 0;
  MVE_releaseConfigure(encoder_, out, outLength);
  for (uint8_t*& s : scaled_) {
    AlignedFree(s);
    s = nullptr;
  }
  scaledSize_ = 0;
  locked_ = false;
  return 0;
}

// The handle must come from QVX_MVT_createHandle, as the cast checks nothing.
MpegVideoTranscoder* of(QVX_MVT_HANDLE h) { return static_cast<MpegVideoTranscoder*>(h); }

}  // namespace

extern "C" {

int32_t QVX_MVT_createHandle(QVX_MVT_HANDLE* holder) {
  if (!holder) return 1;
  *holder = nullptr;
  auto* t = new (std::nothrow) MpegVideoTranscoder();
  if (!t) return 3;
  if (!t->Create()) {
    // The destructor copes with a partly built object; *holder stays null.
    delete t;
    return 3;
  }
  *holder = t;
  return 0;
}

// Here and in the calls below a null handle gives 1.
int32_t QVX_MVT_setConfig(QVX_MVT_HANDLE h, long item, const void* value, const void* value2) {
  return h ? of(h)->SetConfig(item, value, value2) : 1;
}

int32_t QVX_MVT_getConfig(QVX_MVT_HANDLE h, long item, void* value, void* value2) {
  return h ? of(h)->GetConfig(item, value, value2) : 1;
}

int32_t QVX_MVT_lockConfig(QVX_MVT_HANDLE h) { return h ? of(h)->LockConfig() : 1; }

int32_t QVX_MVT_makePictures(QVX_MVT_HANDLE h, const uint8_t* input, uint32_t length, uint8_t** out,
                             uint32_t* outLength) {
  return h ? of(h)->MakePictures(input, length, out, outLength) : 1;
}

int32_t QVX_MVT_unlockConfig(QVX_MVT_HANDLE h, uint8_t** out, uint32_t* outLength) {
  return h ? of(h)->UnlockConfig(out, outLength) : 1;
}

int32_t QVX_MVT_destroyHandle(QVX_MVT_HANDLE h) {
  if (!h) return 1;
  // Deleted through the derived type, since the opaque base has no virtual destructor.
  delete of(h);
  return 0;
}
}
