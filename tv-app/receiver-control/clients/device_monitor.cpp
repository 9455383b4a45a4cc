#include "tv-app/receiver-control/clients/device_monitor.h"

#include "tv-app/receiver/platform/pd_tuner.h"

namespace {

class SystemMonitorClock : public IMonitorClock {
 public:
  uint32_t now() override { return cmc_time_elaps(nullptr); }
  int receive(cmc_queue* queue, void* out, int timeoutMs) override {
    return cmc_queue_receive(queue, out, timeoutMs);
  }
};

constexpr int kMaxWaitMs = 10000;
constexpr int kAfterMessageWaitMs = 1000;

bool isFixedLevel(int32_t level) {
  return level == QVSC_LEVEL_FIXED_ONESEG || level == QVSC_LEVEL_FIXED_FULLSEG;
}

// Segment state -> judgement level; 0 for a state that is not accepted.
int32_t levelOfState(int32_t state) {
  switch (state) {
    case 0: return 14;
    case 1: return 15;
    case 10: return 4;
    case 11: return 3;
    case 12: return 2;
    case 13: return 1;
    default: return 0;
  }
}

bool failed(uint32_t result) { return (result & 0x80000000u) != 0; }

}  // namespace

IMonitorClock* systemMonitorClock() {
  static SystemMonitorClock clock;
  return &clock;
}

DeviceMonitor::DeviceMonitor(IMonitorClock* clock) : clock_(clock ? clock : systemMonitorClock()) {
  queue_ = cmc_queue_create(sizeof(Message), 8);
  if (!queue_ || !run(kPriorityDefault)) {
    ended_ = true;
    terminated_ = true;
  }
}

DeviceMonitor::~DeviceMonitor() {
  term();
  if (queue_) cmc_queue_destroy(queue_);
  QVSC_finSegmentChangeJudgment(judgment_);
}

void DeviceMonitor::send(const Outbox& box) {
  for (int i = 0; i < box.count; ++i) {
    if (ended_) return;
    cmc_queue_send(queue_, &box.messages[i]);
  }
}

void DeviceMonitor::sendOne(int32_t kind, bool on) {
  Outbox box;
  box.add(kind, on, clock_->now());
  send(box);
}

uint32_t DeviceMonitor::term() {
  if (terminated_.exchange(true)) return 0;
  Outbox box;
  {
    CLLocker hold(&lock_);
    if (running_) {
      box.add(kSegmentJudgment, false, clock_->now());
      running_ = false;
    }
  }
  send(box);
  if (!ended_) {
    Message end{kEnd, false, 0, 0};
    cmc_queue_send(queue_, &end);
    ended_ = true;
  }
  const unsigned result = terminate(0);
  CLLocker hold(&lock_);
  tuner_ = nullptr;
  return receiverErrorFromVantorError(result);
}

uint32_t DeviceMonitor::startMonitor(IPDLayer* layer, int32_t kind) {
  Outbox box;
  {
    CLLocker hold(&lock_);
    if (kind == kSegmentJudgment) {
      if (!enabled_ || running_) return 0;
      running_ = true;
      if (held_ || isFixedLevel(current_level_)) return 0;
    }
    layer_ = layer;
    box.add(kind, true, clock_->now());
  }
  send(box);
  return 0;
}

uint32_t DeviceMonitor::stopMonitor(int32_t kind) {
  if (kind == kSegmentJudgment) return kReceiverBusy;
  if (kind == kEnd) {
    {
      CLLocker hold(&lock_);
      running_ = false;
    }
    if (!ended_.exchange(true)) {
      Message end{kEnd, false, 0, 0};
      cmc_queue_send(queue_, &end);
    }
    return 0;
  }
  sendOne(kind, false);
  return 0;
}

uint32_t DeviceMonitor::selectChannel() {
  CLLocker hold(&lock_);
  if (enabled_) {
    QVSC_finSegmentChangeJudgment(judgment_);
    judgment_ = QVSC_initSegmentChangeJudgment(&period_ms_);
  }
  first_frame_fullseg_ = false;
  first_frame_oneseg_ = false;
  mb_error_total_ = 0;
  elapsed_ms_ = 0;
  return 0;
}

uint32_t DeviceMonitor::setSegmentState(int32_t state, bool hold_flag, bool apply) {
  Outbox box;
  {
    CLLocker hold(&lock_);
    if (!enabled_) return 0;
    const int32_t level = levelOfState(state);
    if (level == 0) return kReceiverInvalidArgument;
    held_ = hold_flag;
    const uint32_t now = clock_->now();
    if (level == current_level_) {
      box.add(kSegmentJudgment, false, now);
      last_judged_ = level;
      mb_error_total_ = 0;
      elapsed_ms_ = 0;
      if (apply && !held_ && !isFixedLevel(level)) box.add(kSegmentJudgment, true, now);
    } else {
      const int32_t old = current_level_;
      current_level_ = level;
      last_judged_ = level;
      if (state == 0 || state == 1) box.add(kSegmentJudgment, false, now);
      if (held_) {
        mb_error_total_ = 0;
        elapsed_ms_ = 0;
        box.add(kSegmentJudgment, false, now);
      }
      if (apply) {
        const bool keep_fullseg_frame = (old == 4 && level == 14) || (old == 14 && level == 4) ||
                                        (old == 1 && level == 15) || (old == 15 && level == 1) || old == 2 ||
                                        old == 3;
        if (!keep_fullseg_frame) first_frame_fullseg_ = false;
        if (level == 1 || level == 15) first_frame_oneseg_ = false;
        mb_error_total_ = 0;
        elapsed_ms_ = 0;
        if (!isFixedLevel(level) && !held_) box.add(kSegmentJudgment, true, now);
      }
    }
  }
  send(box);
  return 0;
}

uint32_t DeviceMonitor::setObserver(IReceiverObserver* observer) {
  CLLocker hold(&lock_);
  if (observer == observer_) return kReceiverInvalidArgument;
  observer_ = observer;
  return 0;
}

uint32_t DeviceMonitor::setLocalTunerClient(ILocalTunerClient* client) {
  CLLocker hold(&lock_);
  tuner_ = client;
  return 0;
}

uint32_t DeviceMonitor::sendFirstFrameDisplayed() {
  CLLocker hold(&lock_);
  first_frame_fullseg_ = true;
  return 0;
}

uint32_t DeviceMonitor::sendFirstFrameDisplayedOneseg() {
  CLLocker hold(&lock_);
  first_frame_oneseg_ = true;
  return 0;
}

uint32_t DeviceMonitor::sendMBErrorNum(uint64_t count) {
  CLLocker hold(&lock_);
  mb_error_total_ += count;
  return 0;
}

void DeviceMonitor::setSegmentJudgmentEnabled(bool enabled) {
  CLLocker hold(&lock_);
  enabled_ = enabled;
}

int32_t DeviceMonitor::currentLevel() {
  CLLocker hold(&lock_);
  return current_level_;
}

int32_t DeviceMonitor::lastJudgedLevel() {
  CLLocker hold(&lock_);
  return last_judged_;
}

void DeviceMonitor::runJudgmentTick() {
  IReceiverObserver* observer = nullptr;
  note_msg_t note{};
  {
    CLLocker hold(&lock_);
    if (!running_ || !tuner_ || isFixedLevel(current_level_)) return;
    TunerSignalLevel signal{};
    if (failed(tuner_->GetSignalLevel(signal)) || signal.cn == kTunerNoCnMeasurement) return;
    // A negative reading counts as no signal rather than wrapping to a huge C/N.
    const uint64_t cn = signal.cn < 0 ? 0 : static_cast<uint64_t>(signal.cn);
    const uint64_t error_rate = signal.errorRate2 < 0 ? 0 : static_cast<uint64_t>(signal.errorRate2);
    const int32_t judged =
        QVSC_segmentChangeJudgmentEx(judgment_, cn, error_rate, mb_error_total_, first_frame_fullseg_ ? 1 : 0,
                                     first_frame_oneseg_ ? 1 : 0, elapsed_ms_, current_level_);
    const int32_t previous = last_judged_;
    last_judged_ = judged;
    elapsed_ms_ += static_cast<uint32_t>(period_ms_);
    if (judged != previous && judged != current_level_ && observer_) {
      observer = observer_;
      note.type = kNoteSegmentChange;
      note.sub = 100;
      note.word1 = static_cast<uint32_t>(judged);
      note.word2 = static_cast<uint32_t>(current_level_);
    }
  }
  // Posted outside the lock: the receiver acting on the note calls setSegmentState.
  if (observer) observer->notify(&note);
}

void DeviceMonitor::runAntennaCheck() {
  IPDLayer* layer;
  {
    CLLocker hold(&lock_);
    layer = layer_;
  }
  if (!layer) return;
  IPDTuner* tuner = nullptr;
  if (failed(layer->queryIPDTuner(&tuner)) || !tuner) return;
  uint32_t level = 0;
  const uint32_t result = tuner->getIntensity(&level);
  tuner->release();
  if (failed(result)) return;

  IReceiverObserver* observer = nullptr;
  note_msg_t note{};
  {
    CLLocker hold(&lock_);
    if (level >= kAntennaLowLevel) {
      if (low_counter_ >= kAntennaLowReadings) {
        note.sub = 101;
        observer = observer_;
      }
      low_counter_ = 0;
    } else {
      ++low_counter_;
      if (low_counter_ >= kAntennaLowReadings) {
        note.sub = 100;
        observer = observer_;
      }
    }
  }
  if (observer) {
    note.type = kNoteAribError;
    note.word1 = kAntennaErrorCode;
    observer->notify(&note);
  }
}

uint32_t DeviceMonitor::intervalOf(const Timer& timer) {
  if (timer.kind == kAntennaLevel) return kAntennaIntervalMs;
  CLLocker hold(&lock_);
  return static_cast<uint32_t>(period_ms_);
}

int DeviceMonitor::nextTimeout(uint32_t now) {
  bool any = false;
  int64_t best = kMaxWaitMs;
  for (const Timer& t : timers_) {
    if (!t.on) continue;
    any = true;
    const int64_t due = static_cast<int64_t>(intervalOf(t)) - static_cast<int64_t>(static_cast<uint32_t>(now - t.last));
    if (due < best) best = due;
  }
  if (!any) return -1;
  return best < 0 ? 0 : static_cast<int>(best);
}

unsigned DeviceMonitor::task() {
  int timeout = -1;
  for (;;) {
    Message message{};
    const int r = clock_->receive(queue_, &message, timeout);
    if (r == 0) {
      if (message.kind == kEnd) break;
      for (Timer& t : timers_) {
        if (t.kind != message.kind) continue;
        t.on = message.on;
        t.last = message.stamp;
      }
      timeout = kAfterMessageWaitMs;
      if (!message.on && !timers_[0].on && !timers_[1].on) timeout = -1;
      continue;
    }
    if (r != CMC_TIMEOUT) break;  // the queue is unusable
    const uint32_t now = clock_->now();
    for (Timer& t : timers_) {
      if (!t.on || static_cast<uint32_t>(now - t.last) < intervalOf(t)) continue;
      if (t.kind == kAntennaLevel) runAntennaCheck();
      else runJudgmentTick();
      t.last = clock_->now();
      break;
    }
    timeout = nextTimeout(clock_->now());
  }
  return 0;
}
