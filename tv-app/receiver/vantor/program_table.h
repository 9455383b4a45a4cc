// CProgramTable: the programme scanner's per-service cache of copied EPG events, 8 days by 8
// three-hour intervals, each cell (CEpgSegment) with a list of basic and a list of extended
// event copies (CEpgContent). It sits on a Vantor programme table and observes it: when a
// segment of that table is updated, the cell is refilled from the segment's sections and the
// update handler is told, both on the notifying thread and with the segment locked. The
// handler must outlive the table's initialize..finalize span.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/vantor/epg_event.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"

constexpr uint32_t kProgramTableBadArgument = 0xC0FF0004u;
constexpr uint32_t kProgramTableNoMemory = 0xC0FF000Au;

// One event copy: a CEPGEvent with descriptor objects of its own. Equal only to itself.
class CEpgContent : public IUContainerContent {
 public:
  CEpgContent() = default;
  CEpgContent(const CEpgContent&) = delete;
  CEpgContent& operator=(const CEpgContent&) = delete;
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  CEPGEvent event;
};

class CEpgSegment {
 public:
  CEpgSegment() = default;
  ~CEpgSegment() { finalize(); }
  CEpgSegment(const CEpgSegment&) = delete;
  CEpgSegment& operator=(const CEpgSegment&) = delete;

  uint32_t initalize();
  void finalize();
  void clearEpgBasicContents();
  void clearEpgExtendedContents();
  uint32_t addEpgBasicContent(const CEPGEvent* event) { return addEpgContent(basic_, event); }
  uint32_t addEpgExtendedContent(const CEPGEvent* event) { return addEpgContent(extended_, event); }
  // The first copy with that event id, or null.
  CEpgContent* getEpgBasicContent(uint16_t eventId) const { return find(basic_, eventId); }
  CEpgContent* getEpgExtendedContent(uint16_t eventId) const { return find(extended_, eventId); }
  IUList* basicContents() const { return basic_; }
  IUList* extendedContents() const { return extended_; }

  static uint32_t addEpgContent(IUList* list, const CEPGEvent* event);
  // Copies the descriptors (through their bytes) and the fixed fields. A source without any
  // descriptor answers 0xC0FF0004.
  static uint32_t copyEpgEvent(CEPGEvent* destination, const CEPGEvent* source);

 private:
  static CEpgContent* find(IUList* list, uint16_t eventId);

  IUList* basic_ = nullptr;
  IUList* extended_ = nullptr;
};

class CProgramTable;

class CProgramTableUpdateHandler {
 public:
  virtual void update(CProgramTable* table, eVantorProgramTableDate date, eVantorProgramTableTimeInterval interval,
                      bool extended) = 0;

 protected:
  ~CProgramTableUpdateHandler() = default;
};

class CProgramTable : public IUContainerContent {
 public:
  class CTableObserver : public IVantorProgramTableObserver {
   public:
    explicit CTableObserver(CProgramTable* table) : table_(table) {}
    bool operator==(const IUContainerContent& other) const override { return this == &other; }
    bool operator<(const IUContainerContent&) const override { return false; }
    bool operator>(const IUContainerContent&) const override { return false; }
    uint32_t notify(IVantorProgramSegment* segment, eEventType kind, IVantorProgramTable* table) override;
    void clearTable() override;

   private:
    CProgramTable* table_;
  };

  CProgramTable();
  ~CProgramTable() override;
  CProgramTable(const CProgramTable&) = delete;
  CProgramTable& operator=(const CProgramTable&) = delete;
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  uint32_t initialize(VantorBroadcastType type, uint16_t transportStreamId, uint16_t serviceId,
                      eVantorProgramTableDuration duration, bool withExtension, CProgramTableUpdateHandler* handler);
  uint32_t finalize();
  void clearContents(eVantorProgramTableDate date, eVantorProgramTableTimeInterval interval);
  void clearEpgDayTable();
  void addBasicEvent(eVantorProgramTableDate date, eVantorProgramTableTimeInterval interval, IUList* events);
  void addExtendedEvent(eVantorProgramTableDate date, eVantorProgramTableTimeInterval interval, IUList* events);

  VantorBroadcastType getBroadcastType() const { return broadcastType_; }
  uint16_t getTransportStreamId() const { return transportStreamId_; }
  uint16_t getServiceId() const { return serviceId_; }
  IVantorProgramTable* vantorTable() const { return vantorTable_; }
  // The cell, or null for a date or interval outside 0..7.
  CEpgSegment* segment(int32_t date, int32_t interval);

 private:
  void notifySegment(IVantorProgramSegment* segment, bool extended);

  CTableObserver* observer_ = nullptr;
  VantorBroadcastType broadcastType_ = kVantorBroadcastTypeNone;
  uint16_t transportStreamId_ = 0;
  uint16_t serviceId_ = 0;
  IVantorProgramTable* vantorTable_ = nullptr;
  CEpgSegment cells_[kVantorProgramTableDays][kVantorProgramTableIntervals];
  CProgramTableUpdateHandler* handler_ = nullptr;
};
