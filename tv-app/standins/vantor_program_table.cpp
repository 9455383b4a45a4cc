// stands in for: tv-app/receiver/vantor/vantor_program_table.cpp
// The Vantor layer's programme table until its module is written: 64 segments (two halves of
// 32 three-hour segments) of eight section slots, each slot an owning list of basic and one of
// extended CEPGEvent, a recursive lock per segment, and the observers told of updated segments.
#include <mutex>
#include <new>
#include <vector>

#include "tv-app/receiver/vantor/vantor_program_table.h"

namespace {

// The lists are members of the section, so the pointers it hands out are good only as long as the
// table lives.
class Section final : public IVantorProgramSection {
 public:
  Section() {
    basic_.initialize(true);
    extended_.initialize(true);
  }
  IUList* events() override { return &basic_; }
  IUList* extensions() override { return &extended_; }

 private:
  CUList basic_, extended_;
};

// The accessors take no lock themselves: a caller holds lock() around its work on the sections and
// pairs each lock() with an unlock(). The mutex is recursive, so one thread may nest them.
class Segment final : public IVantorProgramSegment {
 public:
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  uint32_t getCountOfSections() override { return 8; }
  IVantorProgramSection* getSectionAt(uint32_t i) override { return i < 8 ? &sections_[i] : nullptr; }
  // Eight intervals make a day: index 35 gives interval 3 of date 4, and the second half starts at
  // index 32, which is date 4.
  eVantorProgramTableTimeInterval getTimeInterval() override { return eVantorProgramTableTimeInterval(index % 8); }
  eVantorProgramTableDate getDate() override { return eVantorProgramTableDate(index / 8); }
  int index = 0;

 private:
  std::recursive_mutex mutex_;
  Section sections_[8];
};

class Table final : public IVantorProgramTable {
 public:
  Table(VantorBroadcastType type, uint16_t tsid, uint16_t sid, eVantorProgramTableDuration duration, bool extension)
      : type_(type), tsid_(tsid), sid_(sid), duration_(duration), extension_(extension) {
    // Array elements are default-constructed, so each segment learns its place only here.
    for (int i = 0; i < 64; ++i) segments_[i].index = i;
  }
  VantorBroadcastType getBroadcastType() override { return type_; }
  uint16_t getTransportStreamId() override { return tsid_; }
  uint16_t getServiceId() override { return sid_; }
  eVantorProgramTableDuration getDuration() override { return duration_; }
  bool isWithExtension() override { return extension_; }
  IVantorProgramSegment* getSegmentFor(eVantorProgramTableDuration half, uint32_t index) override {
    // duration_ is a bit mask of the halves this table covers. The last test admits one half at a
    // time, so a value combining both is refused even where it overlaps the mask.
    if ((duration_ & half) == 0 || index >= 32 || (half != kVantorProgramTableFirstHalf && half != kVantorProgramTableSecondHalf))
      return nullptr;
    // Second half, index 3 gives segment 35.
    return &segments_[(half == kVantorProgramTableSecondHalf ? 32 : 0) + index];
  }
  uint32_t notify(eVantorProgramTableDuration half, uint32_t index, IVantorProgramTableObserver::eEventType kind) override {
    IVantorProgramSegment* segment = getSegmentFor(half, index);
    if (segment == nullptr) return 0xC0040004u;
    // Observers are called from a copy with mutex_ free, so one may add or remove observers from
    // inside its callback. The segment's own lock is not taken here.
    std::vector<IVantorProgramTableObserver*> observers;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      observers = observers_;
    }
    for (IVantorProgramTableObserver* o : observers) o->notify(segment, kind, this);
    return 0;
  }
  uint32_t addObserver(IVantorProgramTableObserver* observer) override {
    if (observer == nullptr) return 0xC0040004u;
    std::lock_guard<std::mutex> hold(mutex_);
    // The pointer is not owned, and an observer added twice is told twice.
    observers_.push_back(observer);
    return 0;
  }
  uint32_t removeObserver(IVantorProgramTableObserver* observer) override {
    std::lock_guard<std::mutex> hold(mutex_);
    // Drops each entry for this observer, however often it was added; an unknown one still answers
    // 0.
    std::erase(observers_, observer);
    return 0;
  }

 private:
  VantorBroadcastType type_;
  uint16_t tsid_, sid_;
  eVantorProgramTableDuration duration_;
  bool extension_;
  Segment segments_[64];
  std::mutex mutex_;
  std::vector<IVantorProgramTableObserver*> observers_;
};

}  // namespace

uint32_t VantorProgramTableAllocate(VantorBroadcastType type, uint16_t transportStreamId, uint16_t serviceId,
                                    eVantorProgramTableDuration duration, bool withExtension,
                                    IVantorProgramTable** table) {
  if (table == nullptr) return 0xC0040004u;
  *table = new (std::nothrow) Table(type, transportStreamId, serviceId, duration, withExtension);
  return *table == nullptr ? 0xC004000Au : 0;
}

// The cast makes the delete run Table's own destructor, so only tables from
// VantorProgramTableAllocate may come here; null does nothing.
void VantorProgramTableDeallocate(IVantorProgramTable* table) { delete static_cast<Table*>(table); }
