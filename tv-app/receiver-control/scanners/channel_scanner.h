// ChannelScanner: a receiver's channel scan on a thread of its own. The receiver prepares a
// plan of up to four broadcast types with their frequencies and starts it; the thread scans one
// frequency per step through the Vantor layer's channel scanner and posts a progress note after
// each (type 2 in a full scan, type 42 in a search, which stops at the first frequency carrying
// a service of this receiver's kind). It also answers channel-list queries from preset lists
// the application set, else from the preference manager's lists.
//
// Threads: init starts the scan thread, term ends and joins it. Requests come from any thread;
// the scan lock serialises a frequency step with start and stop.
#pragma once

#include <stdint.h>

#include <atomic>
#include <vector>

#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_scanners.h"

class ChannelScanner : public CLThread {
 public:
  enum State : int32_t { kScanning = 1, kStopped = 2, kCancelled = 4, kTerminated = 8, kFinished = 16 };
  enum Mode : int32_t { kModeScan = 1, kModeSearch = 2 };
  static constexpr int kBroadcastTypes = 4;
  static constexpr int kMaxPlanEntries = 4;
  static constexpr int32_t kDefaultTimeoutMs = 6000;
  static constexpr int32_t kSatelliteTimeoutMs = 20000;
  // Note types posted to the observer.
  static constexpr int32_t kNoteScanProgress = 2;
  static constexpr int32_t kNoteSearchProgress = 42;

  explicit ChannelScanner(const ReceiverInitParam& param);
  ~ChannelScanner() override;

  uint32_t init(VantorStandard standard, IVantorChannelScanner* scanner, IVantorPreferenceManager* prefs);
  uint32_t term();
  uint32_t addObserver(IReceiverObserver* observer);
  uint32_t removeObserver(IReceiverObserver* observer);

  // Appends one entry to the plan: the built-in frequencies of `type`, or (types 0 and 1 only)
  // a copy of `custom`. A fifth entry before the plan is cleared is refused (0x80000002).
  uint32_t prepare(VantorBroadcastType type, int32_t timeoutMs, const uint32_t* custom, int32_t count, bool search,
                   bool stopOnAny);
  uint32_t start();
  uint32_t stop();
  uint32_t cancel();
  bool isActive();
  bool isState(int32_t bits);
  void SetOperationMode(int32_t mode);

  uint32_t setAreaCode(eAreaCode code);
  uint32_t setChannelList(VantorBroadcastType type, const CVantorChannel* list, uint32_t count, int32_t charCode);
  uint32_t getChannel(CVantorChannel& out, int32_t& charCode, VantorBroadcastType type, uint32_t index);
  // key: network id in the high 16 bits, service id in the low 16.
  uint32_t getChannel(CVantorChannel& out, int32_t& charCode, uint32_t key);
  uint32_t getChannelNums(VantorBroadcastType type, uint32_t* count);

  unsigned task() override;

  // The frequencies of a built-in plan (empty for an unknown type).
  static std::vector<uint32_t> builtInFrequencies(VantorBroadcastType type);

 private:
  struct PlanEntry {
    VantorBroadcastType type = 0;
    int32_t timeoutMs = 0;
    std::vector<uint32_t> frequencies;
    std::vector<uint16_t> transportStreamIds;  // empty: none
  };

  int32_t state();
  void setState(int32_t state);
  uint32_t doScan();
  uint32_t startScan(VantorBroadcastType type);
  // Ends the library run (cancel: dropping what it stored) when one was started.
  void endScan(bool cancel);
  bool scanStarted();
  // Empties the plan; the used flags stay for a later cancel (a new plan resets them).
  void clearPlan();
  void clearUsedLists();
  void post(int32_t type, uint32_t sub, uint32_t word1, uint32_t word2, uint32_t count, uint32_t word3,
            void* pointer2 = nullptr);
  uint32_t totalFrequencies() const;

  Mutex param_lock_;
  int32_t type_;
  int32_t isFullseg_;
  int32_t operationMode_;  // param_lock_

  VantorStandard standard_ = 0;
  IVantorChannelScanner* scanner_ = nullptr;
  IVantorPreferenceManager* prefs_ = nullptr;

  CLMutex state_lock_;
  int32_t state_ = kStopped;  // state_lock_
  CLSignal signal_;
  std::atomic<bool> threadStarted_{false};

  // The plan, under plan_lock_ (taken inside scan_lock_ where both are held).
  CLMutex plan_lock_;
  PlanEntry plan_[kMaxPlanEntries];
  int planCount_ = 0;
  int currentEntry_ = 0;
  uint32_t currentIndex_ = 0;
  bool used_[kBroadcastTypes] = {};
  int32_t mode_ = kModeScan;
  bool stopOnAny_ = false;

  CLMutex found_lock_;
  CUList* found_ = nullptr;  // found_lock_

  CLMutex preset_lock_;
  CUList* presets_[kBroadcastTypes] = {};  // preset_lock_
  int32_t presetCodes_[kBroadcastTypes] = {};

  std::atomic<IReceiverObserver*> observer_{nullptr};

  CLMutex scan_lock_;
  CLMutex library_lock_;
  bool libraryStarted_ = false;  // library_lock_
  // The one-entry remote-control table the library keeps during a run; zeroed.
  RemoconTable remocon_[1] = {};
};
