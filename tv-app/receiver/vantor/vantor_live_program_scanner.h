// CVantorLiveProgramScanner: the live stream's programme scanner. It hands every registered
// programme table to the EIT schedule collector while the viewed service plays; on CS it also
// runs the LDT collector and copies the descriptions that programme events link to (LDT
// linkage descriptors) into the tables as extension events, telling the tables' observers.
// Its event loop (one thread, priority 8) runs queued scanner operations one after the other:
// a basic segment of a registered table that was filled queues a rebuild of the link map.
//
// Threads: start, stop, registerTable, unregisterTable and setBroadcastType come from the live
// stream's thread; table notifications and LDT updates from the section server's dispatcher;
// queued operations on the loop's thread. The link mutex guards the link map; the table mutex
// the two table lists; lock order: LDT scan list lock, LDT array lock, link mutex, segment lock.
#pragma once

#include <stdint.h>

#include <mutex>

#include "tv-app/receiver/core/arib_eit_schedule_collector.h"
#include "tv-app/receiver/core/arib_ldt_collector.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

// One link of a programme event to a description of an original service's LDT.
class CVantorLdtLink : public IUContainerContent {
 public:
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  uint16_t descriptionId = 0;
  uint16_t eventId = 0;
  uint16_t serviceId = 0;
  IVantorProgramSection* section = nullptr;
  IVantorProgramSegment* segment = nullptr;
  IVantorProgramTable* table = nullptr;
};

// The links to one original service.
class CVantorLdtLinkList : public IUContainerContent {
 public:
  explicit CVantorLdtLinkList(uint16_t originalServiceId);
  ~CVantorLdtLinkList() override;
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  const uint16_t originalServiceId;
  CUList* links;  // owning
  uint8_t flag = 0;
};

class CVantorLiveProgramScanner : public IVantorLiveEpgScanner, public IVantorProgramTableObserver {
 public:
  typedef void (CVantorLiveProgramScanner::*Operation)(IUVector* argument);

  class CEventLoop : public CLThread {
   public:
    explicit CEventLoop(CVantorLiveProgramScanner* scanner) : scanner_(scanner) {}
    ~CEventLoop() override;
    // 0, or 0xC004000A when the event list cannot be made.
    uint32_t initialize();
    // 0xC0040008 while alive.
    uint32_t finalize();
    bool run(ePriority priority) override;
    unsigned terminate(unsigned timeout) override;
    bool isAlive();
    bool isQopen();
    void qopen();
    void qclose();
    // Queues the operation: 0 and nothing queued while not alive or the queue is closed.
    uint32_t sendEvent(Operation operation, IUVector* argument, const char* name);
    void clear();

   protected:
    unsigned task() override;

   private:
    struct Event : IUContainerContent {
      bool operator==(const IUContainerContent& other) const override { return this == &other; }
      bool operator<(const IUContainerContent&) const override { return false; }
      bool operator>(const IUContainerContent&) const override { return false; }
      Operation operation = nullptr;
      IUVector* argument = nullptr;
      const char* name = "";
    };
    CVantorLiveProgramScanner* scanner_;
    CLMutex flag_mutex_;  // alive_, qopen_; held while an operation runs
    bool alive_ = false;
    CLMutex list_mutex_;
    CLSignal signal_;
    CUList* events_ = nullptr;  // owning
    bool qopen_ = false;
  };

  CVantorLiveProgramScanner() = default;
  ~CVantorLiveProgramScanner() override;

  // 0xC004000A when a collector is missing or memory is short; 0xC004F001 when the loop's
  // thread does not start.
  uint32_t initialize(ICoreFactory* factory);
  uint32_t finalize() override;
  uint32_t registerTable(IVantorProgramTable* table, bool otherStream) override;
  // 0xC0040004 when the table is in neither list.
  uint32_t unregisterTable(IVantorProgramTable* table) override;
  uint32_t setBroadcastType(VantorBroadcastType type) override;
  // Starts every table's collection (and on CS the LDT collector with the viewed stream's
  // transport stream id, the key its manager compares). 0xC0040008 while started.
  uint32_t start(uint16_t transportStreamId) override;
  uint32_t stop() override;

  // Queued and direct operations.
  void updateLdt(IUVector* vector);
  void notifyUserOfTableEvent(IUVector* vector);
  void updateLdtLinkMap(IUVector* vector);

  // The observer hook on every registered table: a filled basic segment queues a rebuild of
  // the link map (CS only, while started).
  uint32_t notify(IVantorProgramSegment* segment, eEventType kind, IVantorProgramTable* table) override;
  void clearTable() override {}
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  CEventLoop* eventLoop() { return loop_; }
  CVantorLdtScan* ldtScan() { return ldt_scan_; }

 private:
  class LdtUpdateHandler : public CVantorLdtUpdateHandler {
   public:
    explicit LdtUpdateHandler(CVantorLiveProgramScanner* scanner) : scanner_(scanner) {}
    void update(uint16_t originalServiceId) override;
    virtual ~LdtUpdateHandler() = default;

   private:
    CVantorLiveProgramScanner* scanner_;
  };

  void attachLdt(uint16_t originalServiceId);
  void clearLinkMap();

  ICoreAribEitScheduleCollector* eit_ = nullptr;
  ICoreAribLdtCollector* ldt_ = nullptr;
  std::mutex table_mutex_;
  CUList* tables_ = nullptr;        // not owning
  CUList* other_tables_ = nullptr;  // not owning
  CEventLoop* loop_ = nullptr;
  CVantorLdtScan* ldt_scan_ = nullptr;
  std::mutex state_mutex_;
  uint16_t current_ = 0;
  bool started_ = false;
  VantorBroadcastType type_ = kVantorBroadcastTypeNone;
  LdtUpdateHandler* handler_ = nullptr;
  std::recursive_mutex link_mutex_;
  CUList* link_map_ = nullptr;  // owning
};
