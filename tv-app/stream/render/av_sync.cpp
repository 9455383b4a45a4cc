/*
 * Maps 27 MHz stream time to monotonic microseconds through one anchor pair, base_pcr_ and
 * base_clock_. SetPcr sets and renews the pair and sleeps until a PCR is due; the SyncFor* calls
 * measure each sample's time against it. Waits are computed under mutex_ and slept in waitUs,
 * where Cancel can end them. A stream's SyncFor* is refused until Restart has enabled that type
 * and SetPcr has anchored the clock. CFilePlayTime works apart from this and sums a stored
 * programme's played time from its stamps.
 */
#include "tv-app/stream/render/av_sync.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "tv-app/stream/render/audio_renderer.h"

namespace {

constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
constexpr StreamResult kNotImplemented = MakeStreamError(kModuleAvPlayer, kCodeNotImplemented);
constexpr StreamResult kBadArgument = MakeStreamError(kModuleAvPlayer, kCodeInvalidArgument);
constexpr StreamResult kWrongState = MakeStreamError(kModuleAvPlayer, kCodeWrongState);
constexpr StreamResult kTooEarly = MakeStreamError(kModuleAvPlayer, kCodeInvalidData);
constexpr StreamResult kLate = MakeStreamError(kModuleAvPlayer, kCodeTooEarly);  // 0xC0040026
constexpr StreamResult kUnexpected = MakeStreamError(kModuleAvPlayer, kCodeUnexpected);

constexpr int64_t kHalfWrap = 0x12C00000000LL;  // 2^32 x 300
// Arrival time stamps (27 MHz) keep their low 30 bits; two PCRs of a stream come at most this
// far apart (ISO/IEC 13818-1 asks for 100 ms; a second allows for any stream we play).
constexpr uint32_t kStampMask = 0x3FFFFFFF;
constexpr int64_t kMaxPcrGapTicks = 27000000;
constexpr int64_t kWrap = 0x25800000000LL;      // 2^33 x 300

// Slots of cancel_generation_, the first three also of previous_.follows. The clock and unknown
// values share slot 3.
int typeIndex(uint32_t type) {
  switch (type) {
    case kAVSyncAudio: return 0;
    case kAVSyncVideo: return 1;
    case kAVSyncSubtitle: return 2;
    default: return 3;
  }
}

}  // namespace

StreamResult AVSync::SetVideoDecoder(DecodeSkipLevelControl* decoder) {
  if (!decoder) return kBadArgument;
  video_decoder_ = decoder;
  return kOk;
}

// fetch_sub returns the count before the drop, so 1 means this call gave up the last reference.
StreamResult AVSync::DestroyInstance(AVSync* sync) {
  if (sync && sync->refs_.fetch_sub(1) == 1) delete sync;
  return kOk;
}

void AVSync::GetClock(int64_t* us) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *us = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Takes the short way round: a gap of half a wrap or more means one operand has passed the wrap.
// With a = 1000 and b = kWrap - 1000, d is 2000 - kWrap, and adding kWrap gives 2000 ticks. Only
// one wrap is corrected, so both values must lie between 0 and kWrap.
int64_t AVSync::CalcWraparoundDiff(int64_t a, int64_t b) {
  const int64_t d = a - b;
  if (a > b && d >= kHalfWrap) return d - kWrap;
  if (a <= b && d <= -kHalfWrap) return d + kWrap;
  return d;
}

// Clearing started_ makes the next SetPcr anchor afresh; state_, the enabled flags, the delays and
// the rate stay as they were.
StreamResult AVSyncTavrel::Init(AVSyncInitInfo*) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
  previous_ = PreviousBase{};
  late_video_count_ = 0;
  out_of_range_count_ = 0;
  return kOk;
}

StreamResult AVSyncTavrel::Terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  rate_ = 1.0L;
  return kOk;
}

StreamResult AVSyncTavrel::EnableSyncClock(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Acts only on a stopped clock, so one already anchored keeps its base.
  if (on && state_ == kStopped) {
    state_ = kEnabled;
    started_ = false;
  }
  return kOk;
}

bool AVSyncTavrel::enabled_locked(uint32_t type) const {
  switch (type) {
    case kAVSyncAudio: return audio_enabled_;
    case kAVSyncVideo: return video_enabled_;
    case kAVSyncSubtitle: return subtitle_enabled_;
    // The clock has no flag of its own, so its waits end through the generation or kStopped.
    default: return true;
  }
}

uint32_t AVSyncTavrel::generation_locked(uint32_t type) const { return cancel_generation_[typeIndex(type)]; }

// Matches one exact type value; a combination of bits changes nothing and wakes no one.
StreamResult AVSyncTavrel::Cancel(uint32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (type) {
    case kAVSyncAudio: audio_enabled_ = false; break;
    case kAVSyncVideo: video_enabled_ = false; break;
    case kAVSyncSubtitle: subtitle_enabled_ = false; break;
    case kAVSyncClock:
      if (state_ != kStopped) {
        state_ = kStopped;
        started_ = false;
      }
      previous_ = PreviousBase{};
      break;
    default: return kOk;
  }
  // Every cancelled type's waits end now, not only the clock's: a stop must not sit behind a
  // queued picture, audio block or caption.
  ++cancel_generation_[typeIndex(type)];
  cond_.notify_all();
  return kOk;
}

StreamResult AVSyncTavrel::Restart(uint32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (type) {
    case kAVSyncAudio: audio_enabled_ = true; break;
    case kAVSyncVideo: video_enabled_ = true; break;
    case kAVSyncSubtitle: subtitle_enabled_ = true; break;
    case kAVSyncClock:
      if (state_ == kStopped) {
        state_ = kEnabled;
        started_ = false;
      }
      break;
    default: break;
  }
  return kOk;
}

// Takes the first matching bit, audio first, so type 3 sets the audio delay alone. Delays come in
// as milliseconds and are kept in microseconds, the unit of the waits.
StreamResult AVSyncTavrel::SetDelay(uint32_t type, int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (type & kAVSyncAudio) audio_delay_ = ms * 1000;
  else if (type & kAVSyncVideo) video_delay_ = ms * 1000;
  else if (type & kAVSyncSubtitle) subtitle_delay_ = ms * 1000;
  else if (type & kAVSyncClock) clock_delay_ = ms * 1000;
  else return kBadArgument;
  return kOk;
}

StreamResult AVSyncTavrel::GetDelay(uint32_t type, int64_t* ms) {
  if (!ms) return kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  switch (type) {
    case kAVSyncAudio: *ms = audio_delay_ / 1000; break;
    case kAVSyncVideo: *ms = video_delay_ / 1000; break;
    case kAVSyncSubtitle: *ms = subtitle_delay_ / 1000; break;
    case kAVSyncClock: *ms = clock_delay_ / 1000; break;
    default: return kBadArgument;
  }
  return kOk;
}

// Blocks while SyncForAudio is asking the old renderer for its latency, so once this returns the
// old one is no longer used.
StreamResult AVSyncTavrel::SetAudioRenderer(AudioRenderer* renderer) {
  std::lock_guard<std::mutex> lock(renderer_mutex_);
  audio_renderer_ = renderer;
  return kOk;
}

StreamResult AVSyncTavrel::SetPlayRate(unsigned int rate) {
  if (rate < 1 || rate > 100) return kBadArgument;
  // rate counts tenths: 20 gives 2.0, while 15 has its own factor.
  const long double r = rate == 15 ? 1.4992679L : static_cast<long double>(rate) / 10.0L;
  std::lock_guard<std::mutex> lock(mutex_);
  if (r != rate_) {
    // The time up to the last PCR ran at the old rate. Without moving the base there, the whole
    // span since the old anchor would be rescaled and the waits would jump.
    base_pcr_ = last_pcr_;
    base_clock_ = last_clock_;
    rate_ = r;
  }
  return kOk;
}

StreamResult AVSyncTavrel::SetPCRPassThrough(bool) { return kNotImplemented; }

// Extrapolates from the anchor at 27 ticks a microsecond and returns 90 kHz units: one second
// after an anchor at PCR 0 gives 1000000 * 27 / 300 = 90000.
StreamResult AVSyncTavrel::GetPcr(int64_t* pcr) {
  if (!pcr) return kUnexpected;
  int64_t now = 0;
  GetClock(&now);
  std::lock_guard<std::mutex> lock(mutex_);
  *pcr = static_cast<int64_t>(static_cast<uint64_t>((now - base_clock_) * 27 + base_pcr_) / 300);
  return kOk;
}

int32_t AVSyncTavrel::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

int32_t AVSyncTavrel::late_video_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return late_video_count_;
}

// Sets *wait even when it fails, negative for late; SetPcr, waitSync and calcSampleWaitTime_locked
// read it in that case too.
StreamResult AVSyncTavrel::calcWaitTime_locked(int64_t t, int64_t limit, int64_t* wait) {
  int64_t now = 0;
  GetClock(&now);
  // Two steps through the last PCR keep each difference short, so t may lie beyond a wrap that the
  // base has not passed.
  const int64_t ticks = CalcWraparoundDiff(last_pcr_, base_pcr_) + CalcWraparoundDiff(t, last_pcr_);
  // Adding 13 before dividing by 27 rounds to the nearest microsecond: 14 ticks give 1, 13 give 0.
  // At rate 2, 27000000 ticks become 500000 us.
  const long double scaled = (static_cast<long double>(ticks) / rate_ + 13.0L) / 27.0L;
  *wait = base_clock_ + static_cast<int64_t>(scaled) - now;
  if (*wait < 0) return kLate;
  if (*wait >= limit) return kTooEarly;
  return kOk;
}

StreamResult AVSyncTavrel::calcSampleWaitTime_locked(int64_t t, int64_t limit, uint32_t type, bool discontinuity,
                                                     int64_t* wait) {
  const StreamResult r = calcWaitTime_locked(t, limit, wait);
  const int i = typeIndex(type);
  // Only audio, video and captions have a follows entry; the clock stops here.
  if (!previous_.valid || i > 2 || !previous_.follows[i]) return r;
  if (!discontinuity) {
    int64_t now = 0;
    GetClock(&now);
    const long double scaled = (static_cast<long double>(CalcWraparoundDiff(t, previous_.pcr)) / rate_ + 13.0L) / 27.0L;
    const int64_t old = previous_.clock + static_cast<int64_t>(scaled) - now;
    // The base that puts the sample nearer to now wins, and a tie goes to the new one. A sample 40
    // ms away by the old base and 5 s away by the new still belongs to the old.
    if (std::llabs(old) < std::llabs(*wait)) {
      *wait = old;
      return old < 0 ? kLate : old >= limit ? kTooEarly : kOk;
    }
  }
  // From here on this type is timed by the new base alone, until another re-anchor sets follows
  // again.
  previous_.follows[i] = false;
  dropPreviousBase_locked();
  return r;
}

void AVSyncTavrel::dropPreviousBase_locked() {
  if (!previous_.follows[0] && !previous_.follows[1] && !previous_.follows[2]) previous_.valid = false;
}

AVSyncTavrel::WaitMark AVSyncTavrel::mark_locked(uint32_t type) const {
  return WaitMark{generation_locked(kAVSyncClock), generation_locked(type)};
}

// Must be called without mutex_, which it takes itself; cond_ releases it during the sleep so that
// Cancel can get in.
void AVSyncTavrel::waitUs(int64_t us, int64_t limit, uint32_t type, WaitMark mark) {
  if (us > limit || us <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Without an anchor there is no due time to wait for.
  if (state_ == kEnabled || state_ == kStopped) return;
  // A cancel since the wait was decided (under the lock, before it was released) ends it, as
  // does the type's stream no longer being enabled.
  auto cancelled = [&] {
    // Checked before the first sleep as well, so a Cancel that came between the decision and this
    // lock is not lost.
    return generation_locked(kAVSyncClock) != mark.clock || generation_locked(type) != mark.own ||
           !enabled_locked(type) || state_ == kStopped;
  };
  // steady_clock waits are monotonic (pthread_cond_clockwait on CLOCK_MONOTONIC).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  cond_.wait_until(lock, deadline, cancelled);
}

// advance ends the wait before the due time, or after it when negative: 80 ms to go with 30 ms of
// audio latency sleeps 50 ms. A wait cut short by Cancel still returns kOk.
StreamResult AVSyncTavrel::waitSync(int64_t t, int64_t advance, int64_t limit, uint32_t type, bool discontinuity) {
  int64_t wait = 0;
  WaitMark mark;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || !enabled_locked(type)) return kWrongState;
    const StreamResult r = calcSampleWaitTime_locked(t, limit, type, discontinuity, &wait);
    // Audio a little late (under 100 ms) still plays.
    if (type == kAVSyncAudio && wait > -100000 && wait < 0) return kOk;
    if (StreamFailed(r)) return r;
    mark = mark_locked(type);
  }
  if (wait > advance) waitUs(wait - advance, limit, type, mark);
  return kOk;
}

StreamResult AVSyncTavrel::SetPcr(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  int64_t pcr = 0;
  StreamResult r = sample->GetSampleTime(&pcr);
  if (StreamFailed(r)) return r;
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);
  uint32_t stamp = 0;
  const bool stamped = StreamSucceeded(sample->GetUint32(kPcrTimeStamp, &stamp));

  int64_t wait = 0;
  bool reanchor = false;
  int64_t clockDelay = 0;
  WaitMark mark;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken before the wait is worked out, so a later Cancel of the clock outdates it.
    mark = mark_locked(kAVSyncClock);
    clockDelay = clock_delay_;
    const long double halfSecond = 500000.0L / rate_;
    if (!started_) {
      wait = clock_delay_;
      reanchor = true;
    } else if (discontinuity && CalcWraparoundDiff(pcr, last_pcr_) < 0) {
      // A time base that goes back (a stream that started again, a splice) is a new one. It
      // takes over where the old one would have been when this PCR arrived: the old base's
      // time of its last PCR, plus the time between the two PCRs' arrivals (their arrival time
      // stamps, else the old base's last PCR interval). So the samples keep their distance to
      // their arrival across any number of breaks, neither later by a wait nor earlier by the
      // PCRs' spacing.
      int64_t gapTicks = -1;
      // The mask makes the difference right across the stamp's wrap: from 0x3FFFFFF0 to 0x10 is
      // 0x20 ticks.
      if (stamped && last_stamp_valid_) gapTicks = static_cast<int64_t>((stamp - last_stamp_) & kStampMask);
      if (gapTicks < 0 || gapTicks > kMaxPcrGapTicks) gapTicks = last_pcr_interval_;
      const long double due = base_clock_ + (CalcWraparoundDiff(last_pcr_, base_pcr_) / rate_ + 13.0L) / 27.0L;
      int64_t now = 0;
      GetClock(&now);
      wait = static_cast<int64_t>(due + (gapTicks / rate_) / 27.0L) - now;
      reanchor = true;
    } else if (discontinuity) {
      // A marked jump forward keeps the base and only holds the PCR for half a second, divided by
      // the rate.
      wait = static_cast<int64_t>(halfSecond);
    } else {
      const StreamResult w = calcWaitTime_locked(pcr, 3000000, &wait);
      if (StreamSucceeded(w)) {
        out_of_range_count_ = 0;
      } else {
        ++out_of_range_count_;
        // Up to ten late PCRs, with none in range between them, pass at once and keep the base, so
        // a short delay does not shift the timing. The eleventh, or a PCR 3 s or more off either
        // way, re-anchors.
        if (out_of_range_count_ <= 10 && w == kLate && wait > -3000000) {
          wait = 0;
        } else {
          const bool lateOver200ms = w == kLate && wait < -200000;
          // Far behind, the new base starts now; otherwise half a second is left before it starts.
          wait = lateOver200ms ? 0 : static_cast<int64_t>(halfSecond);
          out_of_range_count_ = 0;
          reanchor = true;
        }
      }
    }
    if (reanchor) {
      int64_t now = 0;
      GetClock(&now);
      if (started_) {
        // The samples on their way still belong to the base before the break.
        previous_.valid = true;
        previous_.pcr = base_pcr_;
        previous_.clock = base_clock_;
        for (bool& f : previous_.follows) f = true;
      }
      // The anchor is placed at the end of the coming wait, so samples arriving during it are
      // already timed by the new base.
      base_clock_ = last_clock_ = now + (wait > 0 ? wait : 0);
      base_pcr_ = last_pcr_ = pcr;
      started_ = true;
      state_ = kAnchored;
    }
  }
  // The limit grows with the clock delay, or a first wait of more than 3 s would be skipped by
  // waitUs.
  if (wait > 0) waitUs(wait, clockDelay + 3000000, kAVSyncClock, mark);
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t now = 0;
  GetClock(&now);
  last_clock_ = now;
  if (reanchor) {
    // The time of waking replaces the planned one, which a cancelled or overlong sleep would have
    // missed.
    base_clock_ = now;
    // A Cancel(8) during the wait has stopped the clock; it stays stopped.
    if (state_ != kStopped) state_ = kRunning;
  } else if (pcr < base_pcr_) {
    // A PCR below the base without a re-anchor, as after the 33-bit base wraps, becomes the new
    // base.
    base_pcr_ = pcr;
    base_clock_ = now;
  }
  const int64_t interval = CalcWraparoundDiff(pcr, last_pcr_);
  // Must come before last_pcr_ is overwritten. Steps across a re-anchor, backwards or over a
  // second are left out, since this interval stands in for a missing arrival gap.
  if (!reanchor && interval > 0 && interval <= kMaxPcrGapTicks) last_pcr_interval_ = interval;
  last_pcr_ = pcr;
  last_stamp_ = stamp;
  last_stamp_valid_ = stamped;
  if (state_ != kStopped) started_ = true;
  return kOk;
}

StreamResult AVSyncTavrel::SyncForAudio(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);
  int64_t t = 0;
  StreamResult r = sample->GetSampleTime(&t);
  if (StreamFailed(r)) return r;
  int64_t latency = 0;
  int64_t delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == kEnabled || state_ == kStopped || !audio_enabled_) return kWrongState;
    if (state_ == kRunning || discontinuity) state_ = kAudioFlowing;
  }
  {
    // mutex_ is not held here, so a slow renderer does not hold up the other streams. Without a
    // renderer, or if it fails, the latency stays 0.
    std::lock_guard<std::mutex> lock(renderer_mutex_);
    unsigned int ms = 0;
    if (audio_renderer_ && StreamSucceeded(audio_renderer_->GetLatency(&ms))) latency = static_cast<int64_t>(ms) * 1000;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    audio_latency_ = latency;
    delay = audio_delay_;
  }
  // The block is handed over early by the renderer's latency: 120 ms of latency and 20 ms of delay
  // release it 100 ms before its due time.
  return waitSync(t, latency - delay, 6000000, kAVSyncAudio, discontinuity);
}

StreamResult AVSyncTavrel::SyncForVideo(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  int64_t delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!video_enabled_) return kWrongState;
    delay = video_delay_;
  }
  int64_t t = 0;
  StreamResult r = sample->GetSampleTime(&t);
  if (StreamFailed(r)) return r;
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);
  r = waitSync(t, -delay, 6000000, kAVSyncVideo, discontinuity);
  bool raise = false, lower = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (StreamSucceeded(r)) {
      late_video_count_ = 0;
      lower = true;
    } else if (r == kLate) {
      ++late_video_count_;
      // Asks for a higher skip level at the 10th, 20th and each further tenth late picture since
      // the last one on time. Other failures leave the count alone.
      raise = late_video_count_ % 10 == 0;
    }
  }
  // Called after mutex_ is released, so the decoder may call back into this object.
  if (video_decoder_ && (raise || lower)) video_decoder_->ChangeDecodeSkipLevel(raise);
  return r;
}

StreamResult AVSyncTavrel::SyncForSubtitle(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  int64_t delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!subtitle_enabled_) return kWrongState;
    delay = subtitle_delay_;
  }
  int64_t t = 0;
  StreamResult r = sample->GetSampleTime(&t);
  if (StreamFailed(r)) return r;
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);
  // Captions may come up to 50 s ahead, against 6 s for audio and video.
  return waitSync(t, -delay, 50000000, kAVSyncSubtitle, discontinuity);
}

void CFilePlayTime::Initialize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  counting_ = false;
  seek_base_ = seek_floor_ = 0;
  first_ = last_ = -1;
  total_ = position_ = 0;
}

// Clearing counting_ lets the next stamp start a new run, so the jump itself is not counted as
// played time.
void CFilePlayTime::SetSeekTime(int64_t baseMs, int64_t floorMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  counting_ = false;
  seek_base_ = baseMs;
  seek_floor_ = floorMs;
  first_ = last_ = -1;
  total_ = 0;
  position_ = baseMs;
}

// Sums runs of rising stamps; one that goes back closes the run. Stamps 0, 54000000, 27000000,
// 54000000 give 2000 ms for the first run and 1000 ms for the second, so 3000 ms plus seek_base_.
void CFilePlayTime::SetTimeStamp(IMediaSample* sample) {
  if (!sample) return;
  int64_t t = 0;
  if (StreamFailed(sample->GetSampleTime(&t))) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!counting_) {
    first_ = last_ = t;
    counting_ = true;
  }
  if (t < last_) {
    if (last_ >= first_) total_ += last_ - first_;
    first_ = t;
    position_ = total_ / 27000 + seek_base_;
  } else {
    position_ = total_ / 27000 + (t - first_) / 27000 + seek_base_;
  }
  last_ = t;
}

// Never reports less than seek_floor_, even while the stamps are still below it.
int64_t CFilePlayTime::GetCurTimeMsec() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return position_ > seek_floor_ ? position_ : seek_floor_;
}
