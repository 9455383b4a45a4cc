// A receiver's device monitor: one thread running periodic reception checks and reporting them
// to the receiver as note messages. The full-segment / one-segment judgement (kind 6) reads the
// tuner's C/N once a second and announces every change of level (type 38, sub 100, word1 the
// judged level, word2 the current level); the receiver moves the current level only through
// setSegmentState. The antenna level check (kind 4) reports a weak signal (type 1, word1 0xE202;
// sub 100 shown, sub 101 cleared).
//
// Notes are posted, and messages sent to the monitor thread, only after the monitor lock is
// released: posting waits while the receiver's note queue is full, and the receiver's task
// thread that empties it calls back into setSegmentState.
//
// The tuner client, the platform layer and the observer are not owned. The clock (not owned,
// the system clock when none is given) gives the millisecond stamps and the thread's timed
// waits on its message queue.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver/platform/local_tuner_client_interface.h"
#include "tv-app/receiver-control/clients/segment_judgment.h"
#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver/platform/pd_interfaces.h"
#include "tv-app/receiver/runtime/cl_thread.h"

class IMonitorClock {
 public:
  virtual ~IMonitorClock() = default;
  // Millisecond stamp (wraps at 32 bits).
  virtual uint32_t now() = 0;
  // cmc_queue_receive: waits up to timeoutMs (negative: without limit) for the next record.
  virtual int receive(cmc_queue* queue, void* out, int timeoutMs) = 0;
};

// The monotonic clock and the queue's own timed wait.
IMonitorClock* systemMonitorClock();

class DeviceMonitor : public CLThread {
 public:
  enum Kind : int32_t { kEnd = 0, kAntennaLevel = 4, kSegmentJudgment = 6 };
  static constexpr uint32_t kAntennaIntervalMs = 1000;
  static constexpr uint32_t kAntennaLowLevel = 46;   // readings below it are weak
  static constexpr uint32_t kAntennaLowReadings = 6; // weak readings before the error shows
  static constexpr uint32_t kAntennaErrorCode = 0xE202;
  static constexpr int32_t kNoteAribError = 1;
  static constexpr int32_t kNoteSegmentChange = 38;

  // Starts the thread.
  explicit DeviceMonitor(IMonitorClock* clock = nullptr);
  // term(), then frees the queue and the judgement state.
  ~DeviceMonitor() override;

  // Stops the judgement, ends the thread and waits for it; forgets the tuner client.
  uint32_t term();
  uint32_t startMonitor(IPDLayer* layer, int32_t kind);
  uint32_t stopMonitor(int32_t kind);
  // Restarts the judgement's samples and its 10-second hold.
  uint32_t selectChannel();
  uint32_t setSegmentState(int32_t state, bool hold, bool apply);
  uint32_t setObserver(IReceiverObserver* observer);
  uint32_t setLocalTunerClient(ILocalTunerClient* client);
  uint32_t sendFirstFrameDisplayed();
  uint32_t sendFirstFrameDisplayedOneseg();
  uint32_t sendMBErrorNum(uint64_t count);
  // The platform adapter enables the judgement for the full-segment receiver only.
  void setSegmentJudgmentEnabled(bool enabled);

  // The current level (0 until the first setSegmentState) and the last judged level.
  int32_t currentLevel();
  int32_t lastJudgedLevel();

  unsigned task() override;

 private:
  struct Message {
    int32_t kind;
    bool on;
    uint32_t stamp;
    uint32_t reserved;
  };
  static_assert(sizeof(Message) == 16, "monitor messages are 16-byte queue records");

  struct Timer {
    int32_t kind;
    bool on;
    uint32_t last;
  };

  // Messages gathered under the lock and sent after it is released.
  struct Outbox {
    Message messages[3];
    int count = 0;
    void add(int32_t kind, bool on, uint32_t stamp) { messages[count++] = Message{kind, on, stamp, 0}; }
  };

  void send(const Outbox& box);
  void sendOne(int32_t kind, bool on);
  void runJudgmentTick();
  void runAntennaCheck();
  uint32_t intervalOf(const Timer& timer);
  int nextTimeout(uint32_t now);

  IMonitorClock* clock_;
  cmc_queue* queue_ = nullptr;
  Timer timers_[2] = {{kAntennaLevel, false, 0}, {kSegmentJudgment, false, 0}};
  CLMutex lock_;

  IPDLayer* layer_ = nullptr;
  IReceiverObserver* observer_ = nullptr;
  ILocalTunerClient* tuner_ = nullptr;
  uint32_t low_counter_ = 0;
  bool first_frame_fullseg_ = false;
  bool first_frame_oneseg_ = false;
  uint64_t mb_error_total_ = 0;
  uint32_t elapsed_ms_ = 0;
  QVSC_SegmentChangeState* judgment_ = nullptr;
  uint64_t period_ms_ = QVSC_JUDGMENT_PERIOD_MS;
  int32_t current_level_ = 0;
  int32_t last_judged_ = 0;
  bool enabled_ = false;
  bool running_ = false;
  bool held_ = false;
  // Set once the end message is sent: nobody reads the queue afterwards.
  std::atomic<bool> ended_{false};
  std::atomic<bool> terminated_{false};
};
