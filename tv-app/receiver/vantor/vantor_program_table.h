// The Vantor layer's programme table as the receiver library's programme cache sees it: a
// table per service that collects the EIT schedule segment by segment and tells its observers
// when a segment was updated. Only the operations the cache calls are declared here; the
// Vantor layer implements them (VantorProgramTableAllocate and VantorProgramTableDeallocate
// are its functions). A segment's lists stay valid while the segment is locked.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/runtime/ucontainer.h"

typedef int32_t VantorBroadcastType;
constexpr VantorBroadcastType kVantorBroadcastTypeNone = -1;

// Day 0..7 of the table and three-hour interval 0..7 of the day.
enum eVantorProgramTableDate : int32_t { kVantorProgramTableDays = 8 };
enum eVantorProgramTableTimeInterval : int32_t { kVantorProgramTableIntervals = 8 };
// Bit 1: the first 32 segments (four days), bit 2: the next 32.
enum eVantorProgramTableDuration : int32_t {
  kVantorProgramTableFirstHalf = 1,
  kVantorProgramTableSecondHalf = 2,
  kVantorProgramTableBothHalves = 3,
};

// One section slot of a segment: owning lists of CEPGEvent.
class IVantorProgramSection {
 public:
  virtual IUList* events() = 0;
  virtual IUList* extensions() = 0;

 protected:
  ~IVantorProgramSection() = default;
};

class IVantorProgramSegment {
 public:
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual uint32_t getCountOfSections() = 0;
  virtual IVantorProgramSection* getSectionAt(uint32_t index) = 0;
  virtual eVantorProgramTableTimeInterval getTimeInterval() = 0;
  virtual eVantorProgramTableDate getDate() = 0;

 protected:
  ~IVantorProgramSegment() = default;
};

class IVantorProgramTable;

class IVantorProgramTableObserver : public IUContainerContent {
 public:
  // 2: an event passed to the observers without marking the table's judge.
  enum eEventType : int32_t { kBasicSegmentUpdated = 0, kExtendedSegmentUpdated = 1, kUnmarkedEvent = 2 };
  virtual uint32_t notify(IVantorProgramSegment* segment, eEventType kind, IVantorProgramTable* table) = 0;
  virtual void clearTable() = 0;
};

class IVantorProgramTable {
 public:
  virtual VantorBroadcastType getBroadcastType() = 0;
  virtual uint16_t getTransportStreamId() = 0;
  virtual uint16_t getServiceId() = 0;
  // The halves the table holds (a bit set of eVantorProgramTableDuration) and whether it
  // keeps extended events beside the basic ones.
  virtual eVantorProgramTableDuration getDuration() = 0;
  virtual bool isWithExtension() = 0;
  // Segment 0..31 of a half, or null when the table does not hold that half.
  virtual IVantorProgramSegment* getSegmentFor(eVantorProgramTableDuration duration, uint32_t index) = 0;
  // Tells the table's observers that a segment of a half was rebuilt.
  virtual uint32_t notify(eVantorProgramTableDuration duration, uint32_t index,
                          IVantorProgramTableObserver::eEventType kind) = 0;
  virtual uint32_t addObserver(IVantorProgramTableObserver* observer) = 0;
  virtual uint32_t removeObserver(IVantorProgramTableObserver* observer) = 0;

 protected:
  ~IVantorProgramTable() = default;
};

uint32_t VantorProgramTableAllocate(VantorBroadcastType type, uint16_t transportStreamId, uint16_t serviceId,
                                    eVantorProgramTableDuration duration, bool withExtension,
                                    IVantorProgramTable** table);
void VantorProgramTableDeallocate(IVantorProgramTable* table);
