// CVantorProgramScanner: the receiver library's background EPG collector. Programme tables are
// registered with their channels; start wakes the main thread, which visits the registered
// transport streams one after another: it tunes, starts the EIT schedule collection for the
// tables of the stream (on BS and CS also for the tables of the network's other streams), lets
// it run for the scan time in 3-second steps while the tables' judges check completeness,
// restarts once when the stream time is 00:00:30-59, stops it, and on CS merges the LDT
// descriptions the events link to. A notifier thread posts notifications 34 (nothing to scan),
// 35 (a stream's collection started), 36 (stopped) and 37 (pass finished), so that observers
// never run on the main thread.
//
// Threads: callers register, start, stop and query; the main thread runs the passes; the
// notifier thread posts; the TOT receiver's and the LDT scan's callbacks come from the section
// server's dispatcher. The cursor lock guards every table and channel list and the cursor (the
// dispatcher walks the current tables through updateCollectDay and updateEitScheduleFlag); the
// LDT lock guards the link list.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tv-app/receiver/core/arib_eit_schedule_collector.h"
#include "tv-app/receiver/core/arib_ldt_collector.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"
#include "tv-app/receiver/vantor/vantor_scanners.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

class ICoreAribTuner;
class ICoreAribStream;
class ICoreAribTotReceiver;
class CVantorChannel;

enum : uint32_t {
  kVantorNoteNothingToScan = 34,
  kVantorNoteScanStarted = 35,
  kVantorNoteScanStopped = 36,
  kVantorNoteScanFinished = 37,
};
constexpr uint32_t kVantorScanNoLockResult = 0xC0042020u;

class CVantorProgramScanner : public CVantorObject<IVantorProgramScanner>, public ITableJudgeConditionObserver {
 public:
  static constexpr unsigned kStepMs = 3000;

  explicit CVantorProgramScanner(CVantorStatus* status) : CVantorObject(status) {}

  uint32_t initialize(ICoreFactory* factory, IUNotificationCenter* centre);
  uint32_t finalize();

  // The channel is copied; 0xC0040005 for a null table.
  uint32_t registerTableFor(const CVantorChannel* channel, IVantorProgramTable* table);
  uint32_t unregisterTable(IVantorProgramTable* table);
  uint32_t unregisterAllTables();
  uint32_t getCountOfRegistered();
  IVantorProgramTable* getRegisteredTableAt(uint32_t index);
  // Takes the busy status and waits until the first stream's collection started (or failed,
  // or there was none).
  uint32_t start(uint32_t seconds);
  uint32_t stop();
  // A copy of the channel being collected; false when none.
  bool getCurrentScanningChannel(CVantorChannel* out);
  uint32_t cancelCurrentScanningService() { return 0xC0040001u; }
  // Five bytes MJD + BCD of the stream's latest TOT: 0xC0040004 for a short buffer, 0xC0040008
  // before a TOT of the running collection arrived.
  uint32_t getStreamDateTimeInJst(uint8_t* out, uint32_t* length);
  // Sets the collect days of every current table's judge by its service type: television
  // (0, 7) tvDays, audio (1, 8) audioDays, data (2, 9, 10, 12) dataDays; other types unchanged.
  void updateCollectDay(uint8_t tvDays, uint8_t audioDays, uint8_t dataDays);
  void updateEitScheduleFlag(uint16_t serviceId, bool present);

  // The EIT schedule collector's condition observer.
  void init(uint8_t tvDays, uint8_t audioDays, uint8_t dataDays) override {
    updateCollectDay(tvDays, audioDays, dataDays);
  }
  void updateEitScheduleFlag(uint16_t serviceId, bool flag, CCoreAribEitScheduleCollector*) override {
    updateEitScheduleFlag(serviceId, flag);
  }

  // The pass and the LDT merge (main thread): the merge over the current tables, and over a
  // given set of tables.
  void doProgramScan();
  void mergeInfoFromLDT();
  void mergeLdtInto(const std::vector<IVantorProgramTable*>& tables);
  CVantorLdtScan* ldtScan() { return ldt_scan_; }

 private:
  class CMainThread : public CLThread {
   public:
    explicit CMainThread(CVantorProgramScanner* scanner) : scanner_(scanner) {}
    bool run(ePriority priority) override;
    unsigned terminate(unsigned timeout) override;
    void wake() { wake_.set(); }
    bool doing();

   protected:
    unsigned task() override;

   private:
    CVantorProgramScanner* scanner_;
    CLSignal wake_;
    CLMutex lock_;
    bool alive_ = false;
    bool doing_ = false;
  };

  class CNotifierThread : public CLThread {
   public:
    explicit CNotifierThread(IUNotificationCenter* centre) : centre_(centre) {}
    ~CNotifierThread() override;
    uint32_t initialize();
    void finalize();
    // Queues a copy of the note for posting.
    void notify(void* sender, uint32_t type, uint32_t value);
    // Waits until every note queued so far was posted (or the thread ended).
    void drain();

   protected:
    unsigned task() override;

   private:
    IUNotificationCenter* centre_;
    CLMutex running_lock_;
    bool running_ = false;
    CLMutex queue_lock_;
    CLSignal wake_;
    CUList* queue_ = nullptr;  // not owning; CUNotification made by notify
    std::mutex idle_mutex_;
    std::condition_variable idle_;
    unsigned pending_ = 0;  // idle_mutex_: queued and not yet posted
  };

  class LdtUpdateHandler : public CVantorLdtUpdateHandler {
   public:
    explicit LdtUpdateHandler(CVantorProgramScanner* scanner) : scanner_(scanner) {}
    void update(uint16_t serviceId) override;
    virtual ~LdtUpdateHandler() = default;

   private:
    CVantorProgramScanner* scanner_;
  };

  ~CVantorProgramScanner() override;
  static void totUpdated(void* self, IUNotification* note);
  void doEitScan();
  bool getNextChannel(CVantorChannel* channel);
  uint32_t startEitScan(const CVantorChannel& channel);
  uint32_t stopEitScan();
  uint32_t restartEitScan(const CVantorChannel& channel);
  bool stopRequested() { return stop_request_.load(); }
  // Waits up to ms on the wait signal; false when a stop was requested.
  bool waitStep(unsigned ms);
  bool allComplete();
  bool inRestartWindow();
  void post(uint32_t type, uint32_t value);

  eVantorStatus status_word_ = kVantorStatusStopped;
  CMainThread* main_ = nullptr;
  std::atomic<bool> stop_request_{false};
  CLSignal wait_signal_;
  CLSignal done_signal_;
  CLSignal started_signal_;
  CNotifierThread* notifier_ = nullptr;
  IUNotificationCenter* centre_ = nullptr;

  ICoreAribTuner* tuner_ = nullptr;
  ICoreAribStream* stream_ = nullptr;
  ICoreAribEitScheduleCollector* eit_ = nullptr;
  ICoreAribTotReceiver* tot_ = nullptr;
  ICoreAribLdtCollector* ldt_ = nullptr;

  CLMutex cursor_lock_;          // the lists, the cursor, the type
  CUList* channels_ = nullptr;   // owning CVantorChannel copies
  CUList* tables_ = nullptr;     // not owning (table pointers)
  CUList* current_ = nullptr;    // not owning
  CUList* other_ = nullptr;      // not owning
  int32_t cursor_ = -1;          // index into channels_, -1 without one
  uint16_t cursor_tsid_ = 0;
  VantorBroadcastType type_ = kVantorBroadcastTypeNone;
  uint32_t seconds_ = 0;
  std::atomic<int32_t> tot_state_{0};  // 1 reception started, 2 a TOT received

  CVantorLdtScan* ldt_scan_ = nullptr;
  LdtUpdateHandler* handler_ = nullptr;
  CLMutex ldt_lock_;
  CUList* links_ = nullptr;  // owning link lists of the merge
};
