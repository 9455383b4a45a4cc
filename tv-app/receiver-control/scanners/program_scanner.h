// ProgramScanner: for up to 32 terrestrial services, the library's programme tables (filled
// by the EIT schedule collection), a list per service of the events of the next 24 hours, the
// programme-list queries answered with copies of those events (shared events' descriptions
// borrowed from the sharing service), and the EPG note (type 17) once the schedule of the next
// 24 hours has arrived.
//
// Times: broadcast times are Japan time; event starts and the stream time are the broadcast
// fields read as UTC, so the three-hour segment arithmetic never depends on the host's zone.
// Threads: update runs on the library's EIT collection thread, queries on the receiver's
// threads. Each service's event list has its own lock; the present/following copies, the
// stream time and the received grid share the scanner's lock. No lock is held while another
// service's list lock is taken, so no two list locks are ever held together.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/vantor/program_table.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_scanners.h"

class ProgramScanner : public CProgramTableUpdateHandler {
 public:
  static constexpr uint32_t kMaxServices = 32;
  static constexpr int kBroadcastTypes = 4;
  static constexpr int32_t kNoteEpg = 17;

  // An owned array of event copies; deleting it deletes the events.
  struct _EpgEvents {
    _EpgEvents() = default;
    ~_EpgEvents() { clear(); }
    _EpgEvents(const _EpgEvents&) = delete;
    _EpgEvents& operator=(const _EpgEvents&) = delete;
    void clear();
    CEPGEvent** events = nullptr;
    uint32_t count = 0;
    CLMutex lock;
  };

  struct Programs {
    uint32_t count = 0;
    CProgramTable tables[kMaxServices];
    _EpgEvents lists[kMaxServices];
  };

  ProgramScanner();
  virtual ~ProgramScanner();
  ProgramScanner(const ProgramScanner&) = delete;
  ProgramScanner& operator=(const ProgramScanner&) = delete;

  uint32_t init(IVantorProgramScanner* scanner, IVantorPreferenceManager* prefs);
  uint32_t term();
  bool isActive() const { return false; }
  uint32_t addObserver(IReceiverObserver* observer);

  // Stream time: Japan time as seconds, the broadcast fields read as UTC.
  uint32_t setTOT(uint32_t time);
  uint32_t setPFEvent(const CEPGEvent* present, const CEPGEvent* following, uint16_t serviceId);
  uint32_t setChannelList(const CVantorChannel* list, uint32_t count);
  uint32_t resetChannelList();
  uint32_t getProgramTable(VantorBroadcastType type, CProgramTable** tables, uint32_t& count);
  // *out receives a new list (delete it) of the nearest events starting from `start` up to
  // `end` (start 0: no time bounds), at most `max` (0: no limit).
  uint32_t getProgramList(VantorBroadcastType type, _EpgEvents** out, uint16_t serviceId, uint32_t max, int64_t end,
                          int64_t start);

  void update(CProgramTable* table, eVantorProgramTableDate date, eVantorProgramTableTimeInterval interval,
              bool extended) override;

  // Borrows the description of the event it shares (event group type 1) from the sharing
  // service's list, when the event is not itself the source.
  void fillSharedEvent(CEPGEvent* event);

  // The start of an event as seconds (the broadcast fields read as UTC); -1 when undefined.
  static int64_t eventStart(const CEPGEvent* event);
  static int64_t eventEnd(const CEPGEvent* event);
  // A copy of the fixed fields and descriptors; null when memory is short.
  static CEPGEvent* copyEvent(const CEPGEvent* event);

 private:
  void emptySet(Programs& set);
  // The current three-hour segment (scanner lock held).
  int currentSegment();
  bool isNeedEpgNotify(CProgramTable* table, int date, int interval);
  void rebuildNearest(CProgramTable* table, int index, int segment);
  int findService(const Programs& set, uint16_t serviceId) const;

  IVantorProgramScanner* scanner_ = nullptr;
  IVantorPreferenceManager* prefs_ = nullptr;
  Programs sets_[kBroadcastTypes];
  std::atomic<IReceiverObserver*> observer_{nullptr};

  CLMutex lock_;
  bool epgNotified_ = false;      // lock_
  bool received_[2][8] = {};      // lock_
  uint32_t streamTime_ = 0;       // lock_
  CEPGEvent* present_ = nullptr;  // lock_
  CEPGEvent* following_ = nullptr;
  int32_t pfServiceId_ = -1;
};
