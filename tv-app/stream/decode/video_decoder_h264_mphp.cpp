/*
 * Decodes H.264 by passing sample payloads through a NAL unit separator and a decoder, and
 * delivers timed picture samples on a separate thread. Decode leads through DecodeCore,
 * ProcessOneNalu and ProcessOneFrame to DeliverFrame, which fills output_ for deliveryLoop. state_
 * is 0 before Init and after Terminate, 1 when ready, 2 once data was fed and 3 when cancelled.
 * Waiting for a picture buffer opens mutex_, so a cancel or Terminate can intervene;
 * reset_generation_ then changes, and the callers up the chain compare it before they touch the
 * separator or decoder again.
 */
#include "tv-app/stream/decode/video_decoder_h264_mphp.h"

#include <unistd.h>

#include <cstring>
#include <new>

namespace {

StreamResult Err(int code) { return MakeStreamError(kModuleAvPlayer, code); }
constexpr StreamResult kDone = MakeStreamSuccess(kModuleAvPlayer, 0);
// A success status, so loops that test StreamSucceeded carry on after it.
constexpr StreamResult kNothingYet = MakeStreamSuccess(kModuleAvPlayer, 7);
constexpr StreamResult kFailed = MakeStreamError(kModuleAvPlayer, kCodeUnexpected);
constexpr StreamResult kNoMemory = MakeStreamError(kModuleAvPlayer, kCodeOutOfMemory);
constexpr StreamResult kInvalid = MakeStreamError(kModuleAvPlayer, kCodeInvalidArgument);
// One second in 27 MHz ticks, the unit of the sample times.
constexpr int64_t kSecond = 27000000;

struct Hold {
  explicit Hold(QvxThreadLib::QvxRecursiveMutex& m) : m_(m) { m_.Lock(); }
  ~Hold() { m_.Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  QvxThreadLib::QvxRecursiveMutex& m_;
};

// Opens one level of the recursive mutex; the thread must hold it exactly once for others to get
// in.
struct Release {
  explicit Release(QvxThreadLib::QvxRecursiveMutex& m) : m_(m) { m_.Unlock(); }
  ~Release() { m_.Lock(); }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  QvxThreadLib::QvxRecursiveMutex& m_;
};

// The separator's Lock and Unlock answers.
StreamResult unitStatus(int32_t stat) {
  switch (stat) {
    case 0: return kDone;
    case 1: return kNothingYet;
    case 5: return kDone;
    case 6: return kInvalid;
    case 7: return kNoMemory;
    default: return kFailed;
  }
}

}  // namespace

// ---- OutputTimingManager ----

bool OutputTimingManager::SaveOutputTiming(uint32_t key, const OutputTiming& timing) {
  return timings_.emplace(key, timing).second;
}

bool OutputTimingManager::GetOutputTiming(uint32_t key, OutputTiming* timing) const {
  const auto it = timings_.find(key);
  if (it == timings_.end()) {
    if (timing) timing->timestamp = 0;
    return false;
  }
  if (timing) *timing = it->second;
  return true;
}

// On an empty table *t is left alone, so GetTimestamp's starting value of 0 stands.
bool OutputTimingManager::GetSmallestTimestamp(int64_t* t) const {
  if (timings_.empty()) return false;
  int64_t smallest = timings_.begin()->second.timestamp;
  for (const auto& [key, timing] : timings_) smallest = std::min(smallest, timing.timestamp);
  *t = smallest;
  return true;
}

// Entries at exactly t go too. erase returns the following iterator, so the loop advances itself
// just when nothing was erased.
void OutputTimingManager::RemovePastOutputTiming(int64_t t) {
  for (auto it = timings_.begin(); it != timings_.end();) {
    if (it->second.timestamp <= t)
      it = timings_.erase(it);
    else
      ++it;
  }
}

// ---- TimestampManager ----

bool TimestampManager::SaveTimestamp(uint32_t ordinal, int64_t t) {
  return timings_.SaveOutputTiming(ordinal, OutputTimingManager::OutputTiming{t});
}

// Picks a picture's time from the best source at hand: the stamp saved for its access unit, else
// the last time plus the step from the stream's timing, else the last time plus the average. Calls
// must follow output order, since each result is the base of the next.
void TimestampManager::GetTimestamp(const FrameTimingInfo& timing, TimestampInfo* result) {
  OutputTimingManager::OutputTiming saved{0};
  const bool found = timings_.GetOutputTiming(timing.ordinal, &saved);
  int64_t step = 0;
  if (timing.timingPresent) {
    if (timing.timeScale != 0) {
      // With 1001 units per tick, 2 ticks and a time scale of 60000 the step is 900900, one frame
      // at 29.97 Hz. Steps above one second are taken as implausible and replaced by the average.
      step = int64_t{timing.ticks} * timing.tickCount * kSecond / timing.timeScale;
      if (step > kSecond) step = average_;
    } else {
      step = average_;
    }
  }
  int64_t t;
  if (found) {
    t = saved.timestamp;
  } else if (timing.timingPresent) {
    t = last_ + step;
  } else {
    if (has_last_) {
      t = last_ + average_;
    } else {
      // The first picture without any timing starts at the earliest stamp received, or at 0 if
      // there is none.
      t = 0;
      timings_.GetSmallestTimestamp(&t);
    }
    // A frame with a repeated field lasts three fields instead of two, so its successor comes half
    // a frame later.
    if (last_was_repeat_) t += average_ / 2;
  }
  result->timestamp = t;
  // After a repeated field the step spans three fields, and two thirds of it is a plain frame:
  // 1351350 becomes 900900. This reads last_was_repeat_ as the previous picture left it, so the
  // update has to come later.
  result->duration = !timing.timingPresent ? average_ : last_was_repeat_ ? step * 2 / 3 : step;
  result->discontinuity = false;
  // Reported once; DeliverFrame sets it again if the picture carrying it is not shown.
  if (discontinuity_) {
    result->discontinuity = true;
    discontinuity_ = false;
  }
  last_ = t;
  has_last_ = true;
  last_was_repeat_ = timing.repeat;
  // Lookups leave entries in place, so this is what keeps the table small; stamps from the last 20
  // average frames stay available.
  timings_.RemovePastOutputTiming(last_ - 20 * average_);
}

void TimestampManager::Clear() {
  timings_.RemoveAllOutputTiming();
  last_ = 0;
  has_last_ = last_was_repeat_ = false;
  discontinuity_ = true;
}

// ---- VideoDecoderTavrelCpuH264MPHP ----

StreamResult VideoDecoderTavrelCpuH264MPHP::NALUSeparatorStatToStatus(int32_t stat) {
  switch (stat) {
    case 0: return kDone;
    case 1: return kNothingYet;
    case 5: return kDone;
    case 6: return kInvalid;
    case 7: return kNoMemory;
    default: return kFailed;
  }
}

// Unsupported units, unusable parameter sets and stream errors map to a success status: damaged
// input costs pictures but does not stop decoding.
StreamResult VideoDecoderTavrelCpuH264MPHP::H264DecoderStatToStatus(QvxH264HPDecStat stat) {
  switch (stat) {
    case QVX_H264HP_OK:
    case QVX_H264HP_BEHAVIOR_OUT_OF_RANGE: return kDone;
    case QVX_H264HP_INVALID_ARG: return kInvalid;
    case QVX_H264HP_NO_MEMORY: return kNoMemory;
    case QVX_H264HP_UNSUPPORTED_NALU:
    case QVX_H264HP_UNUSABLE_SEI_OR_PARAMETER_SET:
    case QVX_H264HP_STREAM_ERROR: return kNothingYet;
    default: return kFailed;
  }
}

// Finds a square with a power-of-two side that holds the luma lines plus half as many chroma
// lines. For 1440x1080 the need is max(1440, 1620) = 1620, so the side is 2048 and the size
// 4194304 bytes.
void VideoDecoderTavrelCpuH264MPHP::GetFrameBufferSize(uint32_t width, uint32_t height, uint32_t* size,
                                                       uint32_t* side) {
  const uint32_t need = std::max(width, height * 3 / 2);
  uint32_t s = 1;
  while (s < need) s <<= 1;
  *side = s;
  *size = s * s;
}

VideoDecoderTavrelCpuH264MPHP::VideoDecoderTavrelCpuH264MPHP() { skip_mutex_.Initialize(); }

VideoDecoderTavrelCpuH264MPHP::~VideoDecoderTavrelCpuH264MPHP() {
  if (state() != 0) Terminate();
}

int32_t VideoDecoderTavrelCpuH264MPHP::state() {
  Hold hold(mutex_);
  return state_;
}

StreamResult VideoDecoderTavrelCpuH264MPHP::Init(VideoDecoderInitInfo* info) {
  if (!info) return kInvalid;
  Hold hold(mutex_);
  // A second Init tears the first one down, so handles and thread are not left behind when their
  // members are overwritten.
  if (state_ != 0) {
    const StreamResult r = Terminate();
    if (StreamFailed(r)) return r;
  }
  const int32_t sep = QvxH264NALUSeparator_CreateHandle(&separator_);
  if (sep != 0 && sep != 1 && sep != 5) {
    separator_ = nullptr;
    return sep == 6 ? kInvalid : sep == 7 ? kNoMemory : kFailed;
  }
  const QvxH264HPDecStat dec = QvxH264HPDec_CreateHandle(&decoder_);
  if (IsH264DecoderStatError(dec) || !decoder_) {
    // An error answer that maps to success is accepted as long as a handle was created.
    const StreamResult r = H264DecoderStatToStatus(dec);
    if (StreamFailed(r) || !decoder_) {
      Terminate();
      return StreamFailed(r) ? r : kFailed;
    }
  }
  timestamps_ = new (std::nothrow) TimestampManager();
  if (!timestamps_) {
    Terminate();
    return kNoMemory;
  }
  pictures_ = nullptr;
  if (StreamFailed(CreateMediaAllocator(&pictures_, "video dec"))) {
    Terminate();
    return kNoMemory;
  }
  {
    std::lock_guard<std::mutex> d(delivery_mutex_);
    delivery_stop_ = false;
    // Here 0 means starting and 1 running, unlike in VideoDecoderTavrelCpu. It is set before the
    // thread exists so that the wait below cannot see a 1 from an earlier run.
    delivery_state_ = 0;
  }
  try {
    delivery_ = std::thread([this] { deliveryLoop(); });
  } catch (...) {
    Terminate();
    return kFailed;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> d(delivery_mutex_);
      if (delivery_state_ == 1) break;
    }
    usleep(1000);
  }
  SetSkipLevel(kSkipNone);
  // The thread looks at the callback only for a queued picture, and Decode cannot queue one before
  // Init gives up mutex_.
  picture_cb_ = info->pictureCallback;
  picture_ctx_ = info->pictureContext;
  event_cb_ = info->eventCallback;
  event_ctx_ = info->eventContext;
  const StreamResult r = VideoDecoder::Init(info);
  if (StreamSucceeded(r)) state_ = 1;
  return r;
}

// Joins first and clears afterwards, so the thread cannot be using output_ when it is emptied. A
// running callback is waited for, and it must not need mutex_, which Terminate holds.
void VideoDecoderTavrelCpuH264MPHP::stopDelivery() {
  {
    std::lock_guard<std::mutex> d(delivery_mutex_);
    delivery_stop_ = true;
  }
  delivery_cv_.notify_all();
  if (delivery_.joinable()) delivery_.join();
  std::lock_guard<std::mutex> d(delivery_mutex_);
  output_.clear();
}

// Also used by Init to undo a partial start, hence the null tests. Delivery stops first, so that
// queued samples give up their picture buffers before the pool is decommitted.
StreamResult VideoDecoderTavrelCpuH264MPHP::Terminate() {
  Hold hold(mutex_);
  stopDelivery();
  if (separator_) QvxH264NALUSeparator_DestroyHandle(separator_);
  separator_ = nullptr;
  if (decoder_) QvxH264HPDec_DestroyHandle(decoder_);
  decoder_ = nullptr;
  // A decode that was waiting for a buffer with mutex_ open sees the change and returns without
  // using the destroyed handles.
  ++reset_generation_;
  delete timestamps_;
  timestamps_ = nullptr;
  if (pictures_ && pictures_committed_) pictures_->Decommit();
  pictures_committed_ = false;
  pictures_ = nullptr;
  sizes_known_ = false;
  ordinal_ = 0;
  pending_time_ = 0;
  pending_ = false;
  const StreamResult r = VideoDecoder::Terminate();
  state_ = 0;
  return r;
}

StreamResult VideoDecoderTavrelCpuH264MPHP::CancelDecode() {
  // A decode waiting for a picture buffer (outside the wrapper mutex) gives up first.
  {
    Hold hold(mutex_);
    if (state_ == 0) return kDone;
    if (pictures_) pictures_->CancelWait();
  }
  // Taken a second time after the wake-up: in between, the waiting decode can regain the mutex and
  // unwind. The state is tested again because Terminate may have run in that gap.
  Hold hold(mutex_);
  if (state_ == 0) return kDone;
  ResetDecoder();
  // Set after ResetDecoder, which leaves state 1 behind. In state 3 Decode accepts samples and
  // ignores them until RestartDecode.
  state_ = 3;
  return kDone;
}

StreamResult VideoDecoderTavrelCpuH264MPHP::RestartDecode() {
  Hold hold(mutex_);
  if (state_ == 3) state_ = 1;
  return kDone;
}

StreamResult VideoDecoderTavrelCpuH264MPHP::SkipDecode() {
  Hold hold(mutex_);
  return kDone;
}
StreamResult VideoDecoderTavrelCpuH264MPHP::ResetDecode() {
  Hold hold(mutex_);
  return kDone;
}
StreamResult VideoDecoderTavrelCpuH264MPHP::IncrementSurfaceRefCount(void*) {
  Hold hold(mutex_);
  return kDone;
}
StreamResult VideoDecoderTavrelCpuH264MPHP::DecrementSurfaceRefCount(void*) {
  Hold hold(mutex_);
  return kDone;
}

// Moves one step between the three levels and stays put at both ends. skip_mutex_ is separate from
// mutex_, so the level can be changed while a decode is under way.
StreamResult VideoDecoderTavrelCpuH264MPHP::ChangeDecodeSkipLevel(bool more) {
  Hold hold(skip_mutex_);
  if (skip_level_ == kSkipNone) {
    if (more) skip_level_ = kSkipNonReference;
  } else if (skip_level_ == kSkipNonReference) {
    skip_level_ = more ? kSkipMore : kSkipNone;
  } else if (!more) {
    skip_level_ = kSkipNonReference;
  }
  return kDone;
}

void VideoDecoderTavrelCpuH264MPHP::SetSkipLevel(DecodeSkipLevel level) {
  Hold hold(skip_mutex_);
  skip_level_ = level;
}

VideoDecoderTavrelCpuH264MPHP::DecodeSkipLevel VideoDecoderTavrelCpuH264MPHP::GetSkipLevel() {
  Hold hold(skip_mutex_);
  return skip_level_;
}

void VideoDecoderTavrelCpuH264MPHP::ResetTimestamp() {
  if (timestamps_) timestamps_->Clear();
  // The ordinal serves as the key under which DeliverFrame looks up accessUnitNumber, so it
  // restarts together with the emptied table and the cleared decoder.
  ordinal_ = 0;
  pending_time_ = 0;
  pending_ = false;
}

size_t VideoDecoderTavrelCpuH264MPHP::pendingPictures() {
  std::lock_guard<std::mutex> d(delivery_mutex_);
  return output_.size();
}

StreamResult VideoDecoderTavrelCpuH264MPHP::AllocatePictureBuffer(size_t count, size_t size, size_t alignment) {
  if (!pictures_) return Err(kCodeWrongState);
  if (pictures_committed_) {
    StreamResult r = kDone;
    // Waits about one second at most (30 times 33 ms), with mutex_ open during each sleep. On
    // failure the pool still counts as committed, so a later call tries the decommit again.
    for (int attempt = 0; attempt < 30; ++attempt) {
      r = pictures_->Decommit();
      if (StreamSucceeded(r)) break;
      Release unlocked(mutex_);
      usleep(33 * 1000);  // pictures still lent to the renderer
    }
    if (StreamFailed(r)) return r;
    pictures_committed_ = false;
  }
  StreamResult r = pictures_->SetProperties(count, size, alignment);
  if (StreamSucceeded(r)) r = pictures_->Commit();
  pictures_committed_ = StreamSucceeded(r);
  return r;
}

// Runs one sample through the chain; the input buffer stays locked until the payload has been
// parsed, because payload points into it.
StreamResult VideoDecoderTavrelCpuH264MPHP::Decode(IMediaSample* sample, bool) {
  if (!sample) return kInvalid;
  Hold hold(mutex_);
  if (state_ == 0) return Err(kCodeNoSubComponent);
  if (state_ == 3) return kDone;
  int64_t time = 0;
  // The time is kept until the next access unit delimiter claims it, which may be in a later
  // sample; a sample without a time does not erase it.
  if (StreamSucceeded(sample->GetSampleTime(&time))) {
    pending_time_ = time;
    pending_ = true;
  }
  bool discontinuity = false;
  if (StreamFailed(sample->GetDiscontinuity(&discontinuity))) discontinuity = false;
  CComPtr<IMediaBuffer> buffer;
  StreamResult r = sample->GetBuffer(&buffer);
  if (StreamFailed(r)) return r;
  uint8_t* data = nullptr;
  size_t max = 0, current = 0;
  r = buffer->Lock(&data, &max, &current);
  if (StreamFailed(r)) return r;
  const uint8_t* payload = data;
  uint32_t length = static_cast<uint32_t>(current);
  uint32_t has_header = 0;
  // Unlike in decodeH264, an empty payload fails as well, since GetPayload answers 1 for it.
  if (StreamSucceeded(sample->GetUint32(kHasPesHeader, &has_header)) && has_header &&
      GetPayload(data, static_cast<uint32_t>(current), &payload, &length) != 0) {
    buffer->Unlock();
    return kFailed;
  }
  StreamResult first = kDone;
  if (discontinuity) {
    // Pictures from before the break are brought out first; the reset that follows would discard
    // them.
    r = FinishDecode();
    if (StreamFailed(r)) first = r;
    // In state 2 the reset drops the time stamp this sample brought; it is taken again.
    const int64_t keep_time = pending_time_;
    const bool keep = pending_;
    r = ResetDecoder();
    if (StreamFailed(r) && StreamSucceeded(first)) first = r;
    pending_time_ = keep_time;
    pending_ = keep;
    // ResetDecoder returns early in state 1 and leaves the time stamps untouched, so the mark is
    // set here for that case too.
    if (timestamps_) timestamps_->SetDiscontinue();
  }
  // The state is tested again because FinishDecode may have waited with mutex_ open, and a cancel
  // in that time sets state 3.
  if (StreamSucceeded(first) && state_ != 3 && payload && length > 0)
    first = DecodeCore(payload, static_cast<int32_t>(length));
  buffer->Unlock();
  return first;
}

StreamResult VideoDecoderTavrelCpuH264MPHP::DecodeCore(const uint8_t* data, int32_t length) {
  // Tells ResetDecoder that separator and decoder now hold data that needs clearing.
  state_ = 2;
  int count = 0;
  StreamResult r = NALUSeparatorStatToStatus(QvxH264NALUSeparator_Parse(separator_, data, length, &count));
  const uint32_t generation = reset_generation_;
  // count was reported by the separator before any reset, so it means nothing once the generation
  // has changed.
  for (int i = 0; i < count && StreamSucceeded(r) && generation == reset_generation_; ++i) r = ProcessOneNalu();
  return r;
}

StreamResult VideoDecoderTavrelCpuH264MPHP::ProcessOneNalu() {
  uint8_t* unit = nullptr;
  int length = 0, type = 0;
  const int32_t locked = QvxH264NALUSeparator_Lock(separator_, &unit, &length, &type);
  StreamResult r = unitStatus(locked);
  if (locked != 0) return r;
  const uint32_t generation = reset_generation_;
  // Type 9, the access unit delimiter, starts a new access unit. If a sample at time 5000 is
  // pending when the seventh delimiter comes, key 7 is saved with 5000; an eighth without a new
  // time just counts up, and GetTimestamp works out its time.
  if (type == 9) {
    ++ordinal_;
    if (pending_) {
      if (!timestamps_->SaveTimestamp(ordinal_, pending_time_)) r = kNoMemory;
      pending_ = false;
    }
  }
  if (StreamSucceeded(r)) {
    int ready = 0;
    // A skip level above 4 is passed to the decoder as 0.
    const QvxH264HPDecStat stat = QvxH264HPDec_Decode(decoder_, unit, length, &ready, static_cast<uint32_t>(GetSkipLevel()) > 4 ? 0 : static_cast<uint32_t>(GetSkipLevel()));
    if (IsH264DecoderStatError(stat)) r = H264DecoderStatToStatus(stat);
    for (int i = 0; i < ready && StreamSucceeded(r) && generation == reset_generation_; ++i) r = ProcessOneFrame();
  }
  if (generation != reset_generation_) return r;  // the separator was reset under us
  // Reached after a failed decode as well, so that a locked unit is given back to the separator.
  const int32_t unlocked = QvxH264NALUSeparator_Unlock(separator_);
  if (unlocked != 0 && StreamSucceeded(r)) r = unitStatus(unlocked);
  return r;
}

// Takes one finished picture. Its planes are used while it is locked, so the copy in DeliverFrame
// has to be complete before the Unlock.
StreamResult VideoDecoderTavrelCpuH264MPHP::ProcessOneFrame() {
  QvxH264HPDecPictureInfo info{};
  const QvxH264HPDecStat stat = QvxH264HPDec_Lock(decoder_, &info);
  bool locked = true;
  if (IsH264DecoderStatError(stat)) {
    const StreamResult r = H264DecoderStatToStatus(stat);
    if (StreamFailed(r)) return r;
    // The answer maps to success but no picture is locked, so both delivery and Unlock are
    // skipped.
    locked = false;
  }
  const uint32_t generation = reset_generation_;
  StreamResult r = kDone;
  if (locked) {
    r = ProcessPresentInfo(info);
    if (StreamSucceeded(r)) r = DeliverFrame(info);
  }
  if (locked && generation == reset_generation_) {
    const QvxH264HPDecStat unlocked = QvxH264HPDec_Unlock(decoder_, info.accessUnitNumber);
    if (IsH264DecoderStatError(unlocked) && StreamSucceeded(r)) {
      const StreamResult u = H264DecoderStatToStatus(unlocked);
      if (StreamFailed(u)) r = u;
    }
  }
  return r;
}

bool VideoDecoderTavrelCpuH264MPHP::IsFrameSizeChanged(const QvxH264HPDecPictureInfo& info) const {
  return !sizes_known_ || width_ != static_cast<uint32_t>(info.width) || height_ != static_cast<uint32_t>(info.height);
}

StreamResult VideoDecoderTavrelCpuH264MPHP::ProcessPresentInfo(const QvxH264HPDecPictureInfo& info) {
  // A new frame size needs a new pool. The sizes are stored after the allocation succeeds, so a
  // failure makes the next picture try again.
  if (!pictures_committed_ || IsFrameSizeChanged(info)) {
    const uint32_t w = static_cast<uint32_t>(info.width), h = static_cast<uint32_t>(info.height);
    uint32_t size = 0, side = 0;
    GetFrameBufferSize(w, h, &size, &side);
    const StreamResult r = AllocatePictureBuffer(8, size, 16);
    if (StreamFailed(r)) return r;
    width_ = w;
    height_ = h;
    side_ = side;
    buffer_size_ = size;
    sizes_known_ = true;
  }
  const int64_t x = info.aspectX, y = info.aspectY;
  // Compares the distance to 4:3 with that to 16:9, both scaled to whole numbers. 4:3 gives 0 <
  // 28, so 0; 16:9 gives 36 < 0, which is false, so 1. A tie counts as wide.
  const uint32_t wide = (9 * x - 12 * y < 16 * y - 9 * x) ? 0 : 1;
  if (wide != wide_) {
    wide_ = wide;
    if (event_cb_) {
      uint32_t flag = wide;
      event_cb_(event_ctx_, kVideoDecodeEventAspect, &flag);
    }
  }
  return kDone;
}

StreamResult VideoDecoderTavrelCpuH264MPHP::DeliverFrame(const QvxH264HPDecPictureInfo& info) {
  TimestampManager::FrameTimingInfo timing{info.accessUnitNumber,
                                           IsRepeatFirstField(static_cast<uint32_t>(info.structure)),
                                           info.timingPresent != 0,
                                           info.numUnitsInTick,
                                           info.timeScale,
                                           static_cast<uint32_t>(info.elapsed)};
  TimestampManager::TimestampInfo stamp{};
  // Done for skipped and broken pictures too, so that the time base moves on and the following
  // pictures are not placed too early.
  timestamps_->GetTimestamp(timing, &stamp);
  if (info.skipped || info.broken || !info.y) {
    if (stamp.discontinuity) timestamps_->SetDiscontinue();  // passed on to the next picture
    return kDone;
  }
  // The wait for a free picture happens outside the wrapper mutex, so that a cancel can end it.
  const uint32_t generation = reset_generation_;
  IMediaBuffer* picture = nullptr;
  StreamResult r;
  for (;;) {
    {
      Release unlocked(mutex_);
      r = pictures_ ? pictures_->GetBuffer(&picture, true) : Err(kCodeWrongState);
    }
    if (generation != reset_generation_) {
      // Cancelled or reset meanwhile: the decoder's picture is gone.
      if (StreamSucceeded(r) && picture) picture->Release();
      return kDone;
    }
    if (StreamSucceeded(r)) break;
    // A cancel left on the pool from before a restart: wait in small steps instead.
    if (r != MakeStreamError(kModuleRoot, kCodeCancelled)) return r;
    Release unlocked(mutex_);
    usleep(5000);
  }
  uint8_t* out = nullptr;
  size_t max = 0, current = 0;
  // The copy below relies on the buffer holding side_ times side_ bytes, which the test of max
  // against buffer_size_ confirms.
  r = picture->Lock(&out, &max, &current);
  if (StreamSucceeded(r) && max < buffer_size_) r = kFailed;
  if (StreamSucceeded(r)) {
    const uint32_t w = width_, h = height_, s = side_;
    for (uint32_t line = 0; line < h; ++line) std::memcpy(out + size_t{line} * s, info.y + size_t{line} * info.yPitch, w);
    for (uint32_t line = 0; line < h / 2; ++line) {
      uint8_t* row = out + size_t{h + line} * s;
      std::memcpy(row, info.cb + size_t{line} * info.cbPitch, w / 2);
      std::memcpy(row + w / 2, info.cr + size_t{line} * info.crPitch, w / 2);
    }
    picture->SetCurrentLength(buffer_size_);
  }
  picture->Unlock();
  IMediaSample* sample = nullptr;
  if (StreamSucceeded(r)) r = CreateMediaSample(&sample, picture);
  picture->Release();
  if (StreamFailed(r)) return r;
  sample->SetSampleTime(stamp.timestamp);
  sample->SetSampleDuration(stamp.duration);
  if (stamp.discontinuity) sample->SetDiscontinuity(true);
  sample->SetUint32(kQvxTextureStride, side_);
  sample->SetUint32(kQvxOriginalWidth, width_);
  sample->SetUint32(kQvxWidth, width_);
  sample->SetUint32(kQvxOriginalHeight, height_);
  sample->SetUint32(kQvxHeight, height_);
  sample->SetUint32(kQvxAspectRatio, wide_);
  if (fullhd_rendering_) {
    const uint32_t code = static_cast<uint32_t>(info.structure);
    sample->SetUint32(kQvxInterlaceInfo, (code == 1 || code == 3) ? 1 : (code == 2 || code == 4) ? 3 : 0);
  }
  try {
    std::lock_guard<std::mutex> d(delivery_mutex_);
    output_.emplace_back(sample);
  } catch (const std::bad_alloc&) {
    // The queue took no reference, so the creating one is given back here and the sample is
    // dropped.
    sample->Release();
    return kNoMemory;
  }
  sample->Release();
  delivery_cv_.notify_one();
  return kDone;
}

// Drains in two stages: the separator closes its unfinished unit, then the decoder gives out
// pictures it was holding back, round after round until none is ready.
StreamResult VideoDecoderTavrelCpuH264MPHP::FinishDecode() {
  if (!separator_ || !decoder_) return Err(kCodeWrongState);
  const uint32_t generation = reset_generation_;
  int count = 0;
  StreamResult r = NALUSeparatorStatToStatus(QvxH264NALUSeparator_InterruptParse(separator_, &count));
  for (int i = 0; i < count && StreamSucceeded(r) && generation == reset_generation_; ++i) r = ProcessOneNalu();
  while (StreamSucceeded(r) && generation == reset_generation_) {
    int ready = 0;
    const QvxH264HPDecStat stat = QvxH264HPDec_FinishDecode(decoder_, 0, &ready);
    if (IsH264DecoderStatError(stat)) {
      const StreamResult m = H264DecoderStatToStatus(stat);
      if (StreamFailed(m)) r = m;
      break;
    }
    if (ready <= 0) break;
    for (int i = 0; i < ready && StreamSucceeded(r) && generation == reset_generation_; ++i) r = ProcessOneFrame();
  }
  return r;
}

// Does nothing in states 1 and 3, where no data has been fed since the last reset. Otherwise both
// stages are cleared even if the first one reports an error, and the first error is returned.
StreamResult VideoDecoderTavrelCpuH264MPHP::ResetDecoder() {
  if (state_ == 1 || state_ == 3) return kDone;
  StreamResult r = NALUSeparatorStatToStatus(QvxH264NALUSeparator_Reset(separator_));
  const QvxH264HPDecStat stat = QvxH264HPDec_Clear(decoder_);
  if (IsH264DecoderStatError(stat) && StreamSucceeded(r)) r = H264DecoderStatToStatus(stat);
  // Makes the decode loops further up the call chain stop, as the units and pictures they were
  // counting are gone.
  ++reset_generation_;
  ResetTimestamp();
  state_ = 1;
  return r;
}

void VideoDecoderTavrelCpuH264MPHP::deliveryLoop() {
  std::unique_lock<std::mutex> hold(delivery_mutex_);
  delivery_state_ = 1;
  while (!delivery_stop_) {
    if (output_.empty()) {
      delivery_cv_.wait(hold);
      continue;
    }
    CComPtr<IMediaSample> picture = std::move(output_.front());
    output_.pop_front();
    // The callback runs unlocked so that DeliverFrame can queue meanwhile, and the reference is
    // dropped before waiting again so that the buffer can return to the pool.
    hold.unlock();
    if (picture_cb_) picture_cb_(picture_ctx_, picture);
    picture = nullptr;
    hold.lock();
  }
  delivery_state_ = 2;
}
