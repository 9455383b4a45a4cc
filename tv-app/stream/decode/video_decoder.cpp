/*
 * Assembles H.264 access units from PES payloads in the base class and decodes them to picture
 * samples in the derived one. Decode feeds a sample through setBuffer into au_queue_ and
 * au_bytes_, which must stay in step: the queue holds sizes and times, the buffer the matching
 * bytes in the same order. decodeH264 takes units from the head, and deliverPicture queues the
 * resulting pictures for deliveryLoop, which runs on its own thread. mutex_ covers the wrapper
 * state and is opened during decoder calls and buffer waits; decoder_mutex_ covers the codec
 * handle and delivery_mutex_ the output queue.
 */
#include "tv-app/stream/decode/video_decoder.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

StreamResult Err(int code) { return MakeStreamError(kModuleAvPlayer, code); }
// decodeH264 compares deliverPicture's result with this value: it ends the call, while other
// failures let the loop go on with the next access unit.
constexpr StreamResult kDecodeFailed = MakeStreamError(kModuleAvPlayer, kCodeUnexpected);

// Scoped lock. The mutex is recursive, so a method that holds it can call another one that takes
// it again, as the derived Init does with VideoDecoder::Init.
struct Hold {
  explicit Hold(QvxThreadLib::QvxRecursiveMutex& m) : m_(m) { m_.Lock(); }
  ~Hold() { m_.Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  QvxThreadLib::QvxRecursiveMutex& m_;
};

// The wrapper mutex released for a while (the decoder call, the wait for a picture buffer).
struct Release {
  // Gives up one level of the recursive mutex, so other threads get in only when the caller holds
  // it exactly once. State read before this scope may have changed after it.
  explicit Release(QvxThreadLib::QvxRecursiveMutex& m) : m_(m) { m_.Unlock(); }
  ~Release() { m_.Lock(); }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  QvxThreadLib::QvxRecursiveMutex& m_;
};

// Tells whether a unit marks its access unit as a point where decoding can start: an IDR slice
// (type 5), or an extension unit whose header says IDR.
bool isKeyUnit(H264::NalUnit* unit) {
  const uint8_t type = unit->ObjectNalUnitType();
  if (type == 5) return true;
  // An IDR extension header: the top two bits of the second header byte equal.
  if (type == 14 || type == 20) {
    // The two extension layouts express IDR with opposite polarity. With the first bit set (SVC)
    // the next bit is idr_flag, so 0xC0 gives 3 and is IDR; with it clear (MVC) the next bit is
    // non_idr_flag, so 0x00 gives 0 and is IDR. 0x40 gives 1 and is not.
    const uint8_t top = unit->Extension()[0] >> 6;
    return top == 0 || top == 3;
  }
  return false;
}

}  // namespace

// ---- VideoDecoder ----

VideoDecoder::VideoDecoder() { mutex_.Initialize(); }

VideoDecoder::~VideoDecoder() = default;

StreamResult VideoDecoder::DestroyInstance(VideoDecoder* decoder) {
  delete decoder;
  return kOk;
}

// Can be called again without Terminate: the byte buffer is kept and emptied, while the unit list
// is made anew for H.264 and dropped for the other types.
StreamResult VideoDecoder::Init(VideoDecoderInitInfo* info) {
  if (!info) return Err(kCodeInvalidArgument);
  Hold hold(mutex_);
  if (!au_bytes_) {
    au_bytes_.reset(new (std::nothrow) QvMemBuffer());
    if (!au_bytes_ || au_bytes_->MemReAlloc(kAuBufferSize) != 0) {
      au_bytes_.reset();
      return MakeStreamError(kModuleRoot, kCodeOutOfMemory);
    }
  }
  switch (info->decodeType) {
    case kVideoDecodeH264:
      nal_units_.reset(new (std::nothrow) H264::NalUnitList());
      if (!nal_units_) return Err(kCodeOutOfMemory);
      break;
    case kVideoDecodeMpeg2:
    case kVideoDecodeNone:
      nal_units_.reset();
      break;
    default:
      return Err(kCodeInvalidArgument);
  }
  // Stored after the switch has accepted the type, so an unknown type leaves the former one in
  // force.
  decode_type_ = info->decodeType;
  au_bytes_->Reset();
  au_queue_.clear();
  last_time_ = -1;
  au_count_ = -1;
  // Input is dropped until a sample with a time stamp comes, and the first access unit handed out
  // is then reported as a discontinuity.
  waiting_for_start_ = true;
  discontinuity_pending_ = true;
  fullhd_rendering_ = info->fullhdRendering;
  return kOk;
}

StreamResult VideoDecoder::Terminate() {
  Hold hold(mutex_);
  nal_units_.reset();
  au_bytes_.reset();
  // Cleared together with au_bytes_, because the queued sizes describe bytes in that buffer.
  au_queue_.clear();
  return kOk;
}

StreamResult VideoDecoder::SetNotifyVideoDecoderInputBufferInfoCallback(InputBufferInfoCallback fn, void* context) {
  input_info_cb_ = fn;
  input_info_ctx_ = context;
  return kOk;
}
StreamResult VideoDecoder::SetNotifyVideoClose(ContextCallback fn, void* context) {
  close_cb_ = fn;
  close_ctx_ = context;
  return kOk;
}
StreamResult VideoDecoder::SetNotifyDmxDrvReleaseBufferFailedCallback(ContextCallback fn, void* context) {
  release_failed_cb_ = fn;
  release_failed_ctx_ = context;
  return kOk;
}
void VideoDecoder::SetNotifyVideoOpenFailedCallback(ContextCallback fn, void* context) {
  open_failed_cb_ = fn;
  open_failed_ctx_ = context;
}

// The payload runs to the end of the given length; the packet length field in the header is not
// consulted. For a stream id outside 0xE0 to 0xEF the outputs are left as the caller set them,
// whereas an empty payload sets them to null and 0.
int VideoDecoder::GetPayload(const uint8_t* pes, uint32_t length, const uint8_t** payload, uint32_t* payloadLength) {
  if (!pes || !payload || !payloadLength || length <= 5) return -1;
  if (!(pes[0] == 0 && pes[1] == 0 && pes[2] == 1)) return -1;
  if ((pes[3] >> 4) != 0x0E) return 1;
  if (length <= 8) return -1;
  // Nine fixed header bytes, then as many optional ones as byte 8 says. With pes[8] = 5 the
  // payload starts at 14: a length of 20 leaves 6 bytes, 14 is an empty payload, and 13 is
  // malformed.
  const uint32_t start = 9u + pes[8];
  if (start > length) return -1;
  if (start == length) {
    *payload = nullptr;
    *payloadLength = 0;
    return 1;
  }
  *payload = pes + start;
  *payloadLength = length - start;
  return 0;
}

// Negative times are refused because -1 in last_time_ stands for "no time stamp yet".
StreamResult VideoDecoder::setBuffer(const uint8_t* data, int32_t length, bool discontinuity, bool timeValid,
                                     int64_t time) {
  if (!data || length <= 0 || (timeValid && time < 0)) return Err(kCodeInvalidArgument);
  if (decode_type_ == kVideoDecodeH264) return assembleH264(data, length, discontinuity, timeValid, time);
  return Err(kCodeInvalidArgument);
}

// Adds the bytes to the unit list, then cuts off complete access units. A unit runs from one
// delimiter (type 9) up to the next, so the last one stays open in nal_units_ until a later call
// brings the delimiter that closes it.
StreamResult VideoDecoder::assembleH264(const uint8_t* data, int32_t length, bool discontinuity, bool timeValid,
                                        int64_t time) {
  if (!nal_units_ || !au_bytes_) return Err(kCodeNoSubComponent);
  if (discontinuity) {
    au_bytes_->Reset();
    au_queue_.clear();
    nal_units_->Reset();
    waiting_for_start_ = true;
    au_count_ = 0;
    // Units after the gap take no time stamp from before it.
    last_time_ = -1;
  }
  // The start needs a time stamp because the units that follow without one are timed by counting
  // from it.
  if (waiting_for_start_) {
    if (!timeValid) return kOk;  // dropped until a time-stamped sample
    waiting_for_start_ = false;
    discontinuity_pending_ = true;
  }
  if (nal_units_->AddStream(data, static_cast<uint32_t>(length), false) != 0) return kDecodeFailed;
  for (;;) {
    // Units ahead of the first delimiter belong to no complete access unit. They are not copied,
    // and RemoveHead(closing) below takes them away with the closed unit. Without a delimiter,
    // first equals the size and nothing is copied.
    size_t first = nal_units_->size();
    for (size_t i = 0; i < nal_units_->size(); ++i) {
      if (nal_units_->at(i)->ObjectNalUnitType() == 9) {
        first = i;
        break;
      }
    }
    uint32_t appended = 0;
    bool key = false;
    // Zero can mean "none found", since a closing delimiter lies behind first and so has an index
    // of at least 1.
    size_t closing = 0;
    for (size_t i = first; i < nal_units_->size(); ++i) {
      H264::NalUnit* unit = nal_units_->at(i);
      if (i > first && unit->ObjectNalUnitType() == 9) {
        closing = i;
        break;
      }
      QvMemBuffer& bytes = unit->GetByteStream();
      if (au_bytes_->Push(bytes.Data(), bytes.Length()) != 0) {
        // Takes back the part of this access unit already copied; otherwise au_bytes_ would hold
        // bytes that no queue entry accounts for, and later units would be read from the wrong
        // offset.
        au_bytes_->CutTail(appended);
        return Err(kCodeOutOfMemory);
      }
      appended += bytes.Length();
      key = key || isKeyUnit(unit);
    }
    if (closing == 0) {
      // No unit closed: the open unit's bytes come again with the next call.
      au_bytes_->CutTail(appended);
      // The open unit is the first one since the start, so it takes this sample's time when it is
      // closed by a later call.
      if (timeValid && last_time_ < 0) {
        last_time_ = time;
        au_count_ = 0;
      }
      return kOk;
    }
    // A closed unit normally began in an earlier sample, so it gets the stored time, and the new
    // time goes to the unit after it. With last_time_ 1000, count 0 and a sample at 2000 that
    // closes two units, the first gets 1000 and the second 2000, both with count 0; the next
    // without a new stamp gets 2000 with count 1.
    AuInfo au{static_cast<int32_t>(appended), 0, 0, key};
    if (!timeValid || last_time_ >= 0) {
      au.time = last_time_;
      au.count = au_count_;
      if (!timeValid || time == last_time_) {
        ++au_count_;
      } else {
        last_time_ = time;
        au_count_ = 0;
      }
    } else {
      // No earlier time exists: the unit began and ended within the first stamped sample, so it
      // takes that sample's own time, and the count goes on from 1.
      au.time = time;
      au.count = 0;
      last_time_ = time;
      au_count_ = 1;
    }
    try {
      au_queue_.push_back(au);
    } catch (const std::bad_alloc&) {
      au_bytes_->CutTail(appended);
      return Err(kCodeOutOfMemory);
    }
    // The closing delimiter itself stays, as the head of the next access unit.
    nal_units_->RemoveHead(closing);
  }
}

// Lends the head unit without removing it. The pointer leads into au_bytes_, so it holds only
// until that buffer is next changed. Reading also uses up the pending discontinuity: a second call
// for the same unit reports false.
StreamResult VideoDecoder::getHeadAu(uint8_t** data, int32_t* length, bool* discontinuity, int64_t* time,
                                     int32_t* count, bool* key) {
  if (!data || !length || !discontinuity || !time || !count || !key) return Err(kCodeInvalidArgument);
  if (au_queue_.empty() || !au_bytes_) return Err(kCodeNotFound);
  const AuInfo& au = au_queue_.front();
  *data = au_bytes_->Data();
  *length = au.size;
  *time = au.time;
  *count = au.count;
  *key = au.key;
  *discontinuity = discontinuity_pending_;
  discontinuity_pending_ = false;
  return kOk;
}

bool VideoDecoder::isLastAu() { return au_queue_.size() == 1; }

// Bytes and queue entry go together, which keeps the next unit at the start of au_bytes_. An empty
// queue counts as success.
StreamResult VideoDecoder::removeHeadAu() {
  if (au_queue_.empty() || !au_bytes_) return kOk;
  const uint32_t size = static_cast<uint32_t>(au_queue_.front().size);
  if (size >= au_bytes_->Length())
    au_bytes_->Reset();
  else
    au_bytes_->Pop(size);
  au_queue_.erase(au_queue_.begin());
  return kOk;
}

StreamResult VideoDecoder::removeAllAu() {
  if (au_bytes_) au_bytes_->Reset();
  au_queue_.clear();
  return kOk;
}

// Unlike removeAllAu, this also drops the partly received units and the time base, so assembly
// waits for a stamped sample again.
StreamResult VideoDecoder::restartAllAu() {
  if (nal_units_) nal_units_->Reset();
  removeAllAu();
  last_time_ = -1;
  au_count_ = -1;
  waiting_for_start_ = true;
  return kOk;
}

// ---- VideoDecoderTavrelCpu ----

VideoDecoderTavrelCpu::VideoDecoderTavrelCpu() {
  decoder_mutex_.Initialize();
  skip_mutex_.Initialize();
}

VideoDecoderTavrelCpu::~VideoDecoderTavrelCpu() { Terminate(); }

// Prepares the codec, then the delivery thread, and the base class last. The order of locks is
// mutex_ first, then skip_mutex_ or decoder_mutex_ inside it.
StreamResult VideoDecoderTavrelCpu::Init(VideoDecoderInitInfo* info) {
  if (!info) return Err(kCodeInvalidArgument);
  Hold hold(mutex_);
  {
    Hold skip(skip_mutex_);
    skip_level_ = 0;
    mpeg2_discontinuity_pending_ = true;
  }
  {
    Hold decoder(decoder_mutex_);
    if (info->decodeType == kVideoDecodeH264) {
      // An existing handle is cleared and keeps its configuration; size limit and deblocking mode
      // are set just on a new one.
      if (baseline_) {
        if (QvH264BDec_Clear(baseline_) != 0) return kDecodeFailed;
      } else {
        if (QvH264BDec_CreateHandle(&baseline_) != 0 || !baseline_) {
          baseline_ = nullptr;
          return kDecodeFailed;
        }
        if (QvH264BDec_SetConfiguration(baseline_, QvH264BDecItemMaximumSize, kMaxBaselinePicture) != 0 ||
            QvH264BDec_SetConfiguration(baseline_, QvH264BDecItemDeblockingMode, !player_order_) != 0)
          return kDecodeFailed;
      }
      waiting_for_key_ = true;
    } else if (info->decodeType == kVideoDecodeMpeg2) {
      const StreamResult r = initMpeg2();
      if (StreamFailed(r)) return r;
    } else if (info->decodeType != kVideoDecodeNone) {
      return Err(kCodeInvalidArgument);
    }
  }
  // The old thread has to end before delivery_ is assigned: assigning to a std::thread that is
  // still joinable terminates the process. It also empties output_, so those samples let go of
  // their buffers before the pool is freed.
  stopDelivery();
  if (pictures_committed_) FreePictureBuffer();
  pictures_ = nullptr;
  if (StreamFailed(CreateMediaAllocator(&pictures_, "video dec"))) return Err(kCodeOutOfMemory);
  {
    std::lock_guard<std::mutex> d(delivery_mutex_);
    delivery_stop_ = false;
  }
  try {
    delivery_ = std::thread([this] { deliveryLoop(); });
  } catch (...) {
    return kDecodeFailed;
  }
  // Waits until deliveryLoop has reported itself running. stopDelivery left the state at 2, so a 0
  // can come only from the new thread.
  for (;;) {
    {
      std::lock_guard<std::mutex> d(delivery_mutex_);
      if (delivery_state_ == 0) break;
    }
    usleep(1000);
  }
  // Set after the thread has started, yet in time: the thread reads the callback once a picture is
  // queued, and decodeH264 cannot queue one while mutex_ is held here.
  picture_cb_ = info->pictureCallback;
  picture_ctx_ = info->pictureContext;
  event_cb_ = info->eventCallback;
  event_ctx_ = info->eventContext;
  cancelled_ = false;
  last_picture_time_ = 0;
  previous_cpb_ = 0;
  return VideoDecoder::Init(info);
}

// Waits for a picture callback in progress. Init and Terminate hold mutex_ during the join, so the
// callback must not wait for that mutex. Pictures still queued are dropped undelivered.
void VideoDecoderTavrelCpu::stopDelivery() {
  {
    std::lock_guard<std::mutex> d(delivery_mutex_);
    delivery_stop_ = true;
  }
  delivery_cv_.notify_all();
  if (delivery_.joinable()) delivery_.join();
  std::lock_guard<std::mutex> d(delivery_mutex_);
  output_.clear();
  delivery_state_ = 2;
}

StreamResult VideoDecoderTavrelCpu::Terminate() {
  Hold hold(mutex_);
  stopDelivery();
  {
    Hold decoder(decoder_mutex_);
    if (baseline_) QvH264BDec_DestroyHandle(baseline_);
    baseline_ = nullptr;
    releaseMpeg2();
  }
  // The address from malloc is the one to free; staging_ is an aligned position inside that block.
  std::free(staging_alloc_);
  staging_alloc_ = staging_ = nullptr;
  if (pictures_ && pictures_committed_) FreePictureBuffer();
  pictures_ = nullptr;
  return VideoDecoder::Terminate();
}

// The flag is atomic and set before the lock, so a decode loop that holds mutex_ sees it at its
// next check. The lock is gained when the loop opens the mutex or returns.
StreamResult VideoDecoderTavrelCpu::CancelDecode() {
  cancelled_ = true;
  Hold hold(mutex_);
  // A decode loop waiting for a picture buffer gives up.
  if (pictures_) pictures_->CancelWait();
  return kOk;
}

StreamResult VideoDecoderTavrelCpu::RestartDecode() {
  Hold hold(mutex_);
  cancelled_ = false;
  return kOk;
}

// Moves one step within 0 to 2 and stays put at either end: three calls with true give 1, 2, 2,
// and a call with false then gives 1. Leaving level 2 also marks an MPEG-2 discontinuity.
StreamResult VideoDecoderTavrelCpu::ChangeDecodeSkipLevel(bool more) {
  Hold hold(skip_mutex_);
  if (skip_level_ == 0) {
    if (more) skip_level_ = 1;
  } else if (skip_level_ == 1) {
    skip_level_ = more ? 2 : 0;
  } else if (!more) {
    skip_level_ = 1;
    mpeg2_discontinuity_pending_ = true;
  }
  return kOk;
}

size_t VideoDecoderTavrelCpu::pendingPictures() {
  std::lock_guard<std::mutex> d(delivery_mutex_);
  return output_.size();
}

int32_t VideoDecoderTavrelCpu::skipLevel() {
  Hold hold(skip_mutex_);
  return skip_level_;
}

StreamResult VideoDecoderTavrelCpu::SetPlayerOrder(bool mainPlayer) {
  Hold hold(mutex_);
  player_order_ = mainPlayer;
  Hold decoder(decoder_mutex_);
  if (baseline_ && QvH264BDec_SetConfiguration(baseline_, QvH264BDecItemDeblockingMode, !mainPlayer) != 0)
    return kDecodeFailed;
  return kOk;
}

StreamResult VideoDecoderTavrelCpu::AllocatePictureBuffer(size_t count, size_t size, size_t alignment) {
  if (!pictures_) return Err(kCodeWrongState);
  FreePictureBuffer();
  StreamResult r = pictures_->SetProperties(count, size, alignment);
  if (StreamSucceeded(r)) r = pictures_->Commit();
  pictures_committed_ = StreamSucceeded(r);
  return StreamSucceeded(r) ? kOk : r;
}

// Tries for about 3.3 seconds at most (100 times 33 ms), since buffers come back as the renderer
// lets go of its samples.
StreamResult VideoDecoderTavrelCpu::FreePictureBuffer() {
  if (!pictures_) return Err(kCodeWrongState);
  if (!pictures_committed_) return kOk;
  StreamResult r = kOk;
  for (int attempt = 0; attempt < 100; ++attempt) {
    r = pictures_->Decommit();
    if (StreamSucceeded(r)) break;
    usleep(33 * 1000);  // pictures still lent to the renderer
  }
  pictures_committed_ = false;
  return r;
}

StreamResult VideoDecoderTavrelCpu::Decode(IMediaSample* sample, bool) {
  if (!sample) return Err(kCodeInvalidArgument);
  if (decode_type_ == kVideoDecodeH264) return decodeH264(sample);
  if (decode_type_ == kVideoDecodeMpeg2) return DecodeMPEG2(sample);
  return kOk;
}

// Queues the sample's access units, then decodes until the queue is empty, a decode fails or a
// cancel arrives.
StreamResult VideoDecoderTavrelCpu::decodeH264(IMediaSample* sample) {
  Hold hold(mutex_);
  int64_t time = 0;
  const bool time_valid = StreamSucceeded(sample->GetSampleTime(&time));
  bool discontinuity = false;
  if (StreamFailed(sample->GetDiscontinuity(&discontinuity))) discontinuity = false;
  // Resets the codec and the finished units here; the same flag passed to setBuffer resets the
  // units still being assembled. Decoding resumes at a key unit, as later pictures may refer to
  // ones that are gone.
  if (discontinuity) {
    {
      Hold decoder(decoder_mutex_);
      if (baseline_) QvH264BDec_Clear(baseline_);
    }
    removeAllAu();
    waiting_for_key_ = true;
  }
  if (!baseline_) return Err(kCodeWrongState);
  CComPtr<IMediaBuffer> buffer;
  StreamResult r = sample->GetBuffer(&buffer);
  if (StreamFailed(r)) return r;
  uint8_t* data = nullptr;
  size_t max = 0, current = 0;
  r = buffer->Lock(&data, &max, &current);
  if (StreamFailed(r)) return r;
  const uint8_t* payload = data;
  uint32_t payload_length = static_cast<uint32_t>(current);
  uint32_t has_header = 0;
  if (StreamSucceeded(sample->GetUint32(kHasPesHeader, &has_header)) && has_header) {
    if (GetPayload(data, static_cast<uint32_t>(current), &payload, &payload_length) < 0) {
      buffer->Unlock();
      return kDecodeFailed;
    }
  }
  if (!staging_alloc_) {
    staging_alloc_ = static_cast<uint8_t*>(std::malloc(kStagingSize));
    if (!staging_alloc_) {
      buffer->Unlock();
      return Err(kCodeOutOfMemory);
    }
    // Rounds up to a multiple of 16: 0x1008 becomes 0x1010. This skips at most 15 bytes, which the
    // 16 spare bytes in kStagingSize cover.
    staging_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(staging_alloc_) + 15) & ~uintptr_t{15});
    AllocatePictureBuffer(kPictureCount, kPictureSize, 16);
  }
  if (payload && payload_length > 0)
    r = setBuffer(payload, static_cast<int32_t>(payload_length), discontinuity, time_valid, time);
  buffer->Unlock();
  if (StreamFailed(r)) return r;

  for (;;) {
    // Checked on each turn, so a cancel noticed during decoding or a buffer wait ends up here,
    // where codec and queue are emptied together.
    if (cancelled()) {
      Hold decoder(decoder_mutex_);
      QvH264BDec_Clear(baseline_);
      removeAllAu();
      waiting_for_key_ = true;
      return r;
    }
    uint8_t* au = nullptr;
    int32_t au_length = 0;
    bool au_discontinuity = false, key = false;
    int64_t au_time = 0;
    int32_t count = 0;
    r = getHeadAu(&au, &au_length, &au_discontinuity, &au_time, &count, &key);
    if (StreamFailed(r)) return r;  // 0xC0040028: every queued unit was decoded
    if (waiting_for_key_) {
      if (!key) {
        removeHeadAu();
        continue;
      }
      waiting_for_key_ = false;
    }
    // au points into au_bytes_, which another thread may change once mutex_ is open below; the
    // decoder therefore reads from a copy.
    au_copy_.assign(au, au + au_length);
    QvH264BDecPictureInfo info{};
    int32_t decoded;
    {
      Release unlocked(mutex_);
      Hold decoder(decoder_mutex_);
      decoded = QvH264BDec_Decode(baseline_, au_copy_.data(), static_cast<int32_t>(au_copy_.size()), &info);
    }
    // The head unit is left for the cancel branch at the top, which removes the whole queue.
    if (cancelled()) continue;
    removeHeadAu();
    // Tested after the unit was removed, so a broken unit is not decoded again by the next call.
    if (decoded < 0) return kDecodeFailed;
    if (decoded != 1 && decoded != 2) continue;
    // Integer ratio in tenths: 320x240 gives 13, not wide; 320x180 gives 17, wide. Height 0 counts
    // as wide and avoids the division.
    const uint32_t wide = (info.height == 0 || info.width * 10 / info.height > 15) ? 1 : 0;
    int64_t picture_time;
    // Count 0 means the unit carried its own time; others add a step to the previous picture. With
    // 1 unit per tick and a time scale of 30, a tick is 900000; a fixed frame rate takes two
    // ticks, 1800000 or 1/15 s. Otherwise the difference in removal delay gives the ticks. A time
    // scale of 0 repeats the previous time.
    if (count == 0) {
      picture_time = au_time;
    } else {
      int64_t step = info.timeScale ? int64_t{info.numUnitsInTick} * 27000000 / info.timeScale : 0;
      if (info.fixedFrameRateFlag)
        step *= 2;
      else if (info.hasPictureTiming)
        step *= info.cpbRemovalDelay - previous_cpb_;
      picture_time = last_picture_time_ + step;
    }
    last_picture_time_ = picture_time;
    // Removal delays count from the last buffering period, so after a unit that starts one the
    // next difference is taken from 0.
    previous_cpb_ = info.hasBufferingPeriod ? 0 : info.cpbRemovalDelay;
    if (wide != wide_ && event_cb_) {
      uint32_t flag = wide;
      event_cb_(event_ctx_, kVideoDecodeEventAspect, &flag);
    }
    wide_ = wide;
    r = deliverPicture(info, picture_time, wide);
    if (StreamFailed(r) && r == kDecodeFailed) return r;
  }
}

StreamResult VideoDecoderTavrelCpu::deliverPicture(const QvH264BDecPictureInfo& info, int64_t time, uint32_t wide) {
  // By the limits below, 320x240 just fits: 320 * 240 * 3 / 2 is 115200. The picture buffer has
  // 262144 / 512 = 512 lines, which allows a height of 341 (341 + 170 = 511) but not 342 (513).
  const uint32_t w = static_cast<uint32_t>(info.width), h = static_cast<uint32_t>(info.height);
  // A picture that the 512-byte lines of a 256 KiB picture buffer (or the staging buffer)
  // cannot hold is a decode failure, whatever the stream's SPS says.
  if (info.width <= 0 || info.height <= 0 || w > kPictureStride ||
      uint64_t{h + h / 2} * kPictureStride > kPictureSize || uint64_t{w} * h * 3 / 2 > kMaxBaselinePicture) {
    Hold decoder(decoder_mutex_);
    int32_t number = 0;
    QvH264BDec_GetOutputBuffer(baseline_, nullptr, &number);  // drop it
    return kDecodeFailed;
  }
  int32_t number = 0;
  int32_t more;
  {
    Hold decoder(decoder_mutex_);
    more = QvH264BDec_GetOutputBuffer(baseline_, staging_, &number);
  }
  if (more < 0) return kDecodeFailed;
  IMediaBuffer* picture = nullptr;
  StreamResult r = takePictureBuffer(&picture);
  if (StreamFailed(r) || !picture) return r;
  uint8_t* out = nullptr;
  size_t max = 0, current = 0;
  r = picture->Lock(&out, &max, &current);
  if (StreamSucceeded(r)) {
    picture->SetCurrentLength(max);
    const uint8_t* y = staging_;
    const uint8_t* cb = staging_ + w * h;
    const uint8_t* cr = cb + (w / 2) * (h / 2);
    for (uint32_t line = 0; line < h; ++line) std::memcpy(out + line * kPictureStride, y + line * w, w);
    for (uint32_t line = 0; line < h / 2; ++line) {
      uint8_t* row = out + (h + line) * kPictureStride;
      std::memcpy(row, cb + line * (w / 2), w / 2);
      std::memcpy(row + w / 2, cr + line * (w / 2), w / 2);
    }
    picture->Unlock();
  }
  IMediaSample* sample = nullptr;
  if (StreamSucceeded(r)) r = CreateMediaSample(&sample, picture);
  picture->Release();
  if (StreamFailed(r)) return r;
  sample->SetSampleTime(time);
  sample->SetUint32(kQvxTextureStride, kPictureStride);
  sample->SetUint32(kQvxOriginalWidth, w);
  sample->SetUint32(kQvxWidth, w);
  sample->SetUint32(kQvxOriginalHeight, h);
  sample->SetUint32(kQvxHeight, h);
  sample->SetUint32(kQvxAspectRatio, wide);
  {
    std::lock_guard<std::mutex> d(delivery_mutex_);
    output_.emplace_back(sample);
  }
  // The queue entry holds a reference of its own, so the one from creation is given up here.
  sample->Release();
  delivery_cv_.notify_one();
  return kOk;
}

// On failure the result is null. The caller must hold mutex_ once, so that opening it lets
// CancelDecode reach the pool.
StreamResult VideoDecoderTavrelCpu::takePictureBuffer(IMediaBuffer** picture) {
  *picture = nullptr;
  StreamResult r;
  for (;;) {
    {
      Release unlocked(mutex_);
      r = pictures_ ? pictures_->GetBuffer(picture, true) : Err(kCodeWrongState);
    }
    if (StreamSucceeded(r) || cancelled()) break;
    // A cancel left on the pool from before a restart: wait in small steps instead.
    if (r != MakeStreamError(kModuleRoot, kCodeCancelled)) break;
    Release unlocked(mutex_);
    usleep(5000);
  }
  if (StreamFailed(r) && *picture) {
    (*picture)->Release();
    *picture = nullptr;
  }
  return r;
}

void VideoDecoderTavrelCpu::deliveryLoop() {
  std::unique_lock<std::mutex> hold(delivery_mutex_);
  delivery_state_ = 0;
  while (!delivery_stop_) {
    if (output_.empty()) {
      // A wake-up proves nothing by itself; the loop tests the stop flag and the queue again.
      delivery_cv_.wait(hold);
      continue;
    }
    CComPtr<IMediaSample> picture = std::move(output_.front());
    output_.pop_front();
    // The callback runs without the lock, so decoding can queue more pictures meanwhile. The
    // reference is dropped before the next wait, or an idle thread would keep a pool buffer
    // occupied.
    hold.unlock();
    if (picture_cb_) picture_cb_(picture_ctx_, picture);
    picture = nullptr;
    hold.lock();
  }
  delivery_state_ = 2;
}
