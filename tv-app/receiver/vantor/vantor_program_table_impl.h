// The Vantor layer's programme table: the EIT schedule of one service while it is collected,
// 64 segments (32 three-hour segments per four-day half; positions 0-31 half 1, 32-63 half 2),
// each with eight section slots of event lists, and the judge that tracks which segments have
// arrived and decides whether the schedule is complete. VantorProgramTableAllocate builds
// one; VantorProgramTableDeallocate deletes it with everything it owns.
//
// Threads: the structure is fixed after allocation; segment contents are guarded by the
// segment locks and the judge by its own lock. The observer list is registered and removed
// while no scan runs.
#pragma once

#include <stdint.h>

#include <mutex>

#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/udate.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"

constexpr uint32_t kVantorProgramTableNoMemory = 0xC004000Au;

class CVantorProgramSection : public IVantorProgramSection {
 public:
  CVantorProgramSection() = default;
  virtual ~CVantorProgramSection() { fin(); }
  CVantorProgramSection(const CVantorProgramSection&) = delete;
  CVantorProgramSection& operator=(const CVantorProgramSection&) = delete;
  IUList* events() override { return events_; }
  IUList* extensions() override { return extensions_; }
  // Creates both owning lists; 0xC004000A (neither kept) when one cannot be made.
  uint32_t init();
  void clearAllObjects();
  void fin();

 private:
  CUList* events_ = nullptr;
  CUList* extensions_ = nullptr;
};

class CVantorProgramSegment : public IVantorProgramSegment, public IUContainerContent {
 public:
  CVantorProgramSegment(uint32_t index, eVantorProgramTableDuration half) : index_(index), half_(half) {}
  virtual ~CVantorProgramSegment() = default;
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  uint32_t getCountOfSections() override { return 8; }
  IVantorProgramSection* getSectionAt(uint32_t i) override { return i < 8 ? &sections_[i] : nullptr; }
  // Index mod 8: the three-hour interval of the day; date (index + 32 for half 2) / 8.
  eVantorProgramTableTimeInterval getTimeInterval() override { return eVantorProgramTableTimeInterval(index_ % 8); }
  eVantorProgramTableDate getDate() override {
    return eVantorProgramTableDate((index_ + (half_ == kVantorProgramTableSecondHalf ? 32 : 0)) / 8);
  }
  uint32_t index() const { return index_; }
  eVantorProgramTableDuration duration() const { return half_; }
  uint32_t init();
  void clearSections();

 private:
  uint32_t index_;
  eVantorProgramTableDuration half_;
  CVantorProgramSection sections_[8];
  CLMutex mutex_;
};

// The judge is reached from the programme scanner's thread (its completeness checks, the
// service type and days) and from the section dispatcher's thread (the segments that arrived,
// through the table's notify): one lock guards its state.
class CTableJudge {
 public:
  CTableJudge() { clearAll(); }
  void clearAll();
  void clearJudgeState();
  // Stores the type and the days expected by it (0-12: 8, 3, 2, 0, 0, 0, 0, 8, 3, 2, 2, 0, 2).
  void setServiceType(VantorServiceType type);
  VantorServiceType getServiceType() const {
    std::lock_guard<std::mutex> g(lock_);
    return service_type_;
  }
  uint32_t getDaysExpected() const {
    std::lock_guard<std::mutex> g(lock_);
    return days_expected_;
  }
  // The collect days the broadcast gives for the type (kept until the next setServiceType).
  void setDaysExpected(uint32_t days) {
    std::lock_guard<std::mutex> g(lock_);
    days_expected_ = days;
  }
  void setJudgingEnabled(bool enabled) {
    std::lock_guard<std::mutex> g(lock_);
    judging_ = enabled;
  }
  void setLdtReceived(bool received) {
    std::lock_guard<std::mutex> g(lock_);
    ldt_received_ = received;
  }
  // Sets bit `index` of the (half, basic/extended) mask and answers the bit.
  uint32_t setCollectStatus(eVantorProgramTableDuration duration, uint32_t index, bool extended);
  uint32_t getCollectStatus(eVantorProgramTableDuration duration, bool extended) const;
  // Marks no-basic / no-extended when both masks of the kind are 0; answers the extended
  // masks ORed.
  uint32_t checkTimeout();
  bool isEmpty(bool extended) const;
  // See the table's completeness rules; dateTime is the latest TOT time.
  bool IsComplete(IVantorProgramTable* table, const CUDateTime* dateTime) const;

 private:
  void clearJudgeState_locked();
  uint32_t* mask_locked(eVantorProgramTableDuration duration, bool extended);
  mutable std::mutex lock_;
  VantorServiceType service_type_ = 14;
  bool judging_ = true;
  uint32_t days_expected_ = 0;
  uint32_t basic_[2] = {}, extended_[2] = {};
  bool ldt_received_ = false;
  bool no_basic_ = false, no_extended_ = false;
};

class CVantorProgramTable : public IVantorProgramTable, public IUContainerContent {
 public:
  static constexpr uint32_t kSegments = 64;

  CVantorProgramTable(VantorBroadcastType type, uint16_t transportStreamId, uint16_t serviceId,
                      eVantorProgramTableDuration duration, bool withExtension)
      : type_(type), tsid_(transportStreamId), sid_(serviceId), duration_(duration), extension_(withExtension) {}
  virtual ~CVantorProgramTable();
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  VantorBroadcastType getBroadcastType() override { return type_; }
  uint16_t getTransportStreamId() override { return tsid_; }
  uint16_t getServiceId() override { return sid_; }
  eVantorProgramTableDuration getDuration() override { return duration_; }
  bool isWithExtension() override { return extension_; }
  uint32_t getCountOfSegmentsFor(eVantorProgramTableDuration) const { return 32; }
  IVantorProgramSegment* getSegmentFor(eVantorProgramTableDuration duration, uint32_t index) override;
  IVantorProgramSegment* getSegmentFor(uint32_t position);
  uint32_t notify(eVantorProgramTableDuration duration, uint32_t index,
                  IVantorProgramTableObserver::eEventType kind) override;
  uint32_t addObserver(IVantorProgramTableObserver* observer) override;
  uint32_t removeObserver(IVantorProgramTableObserver* observer) override;
  // Resets the judge's flags and masks, clears every segment's sections, then tells every
  // observer.
  void clearTable();
  CTableJudge* judge() { return &judge_; }

  // Builds the segments, their sections and the observer list.
  uint32_t build();

 private:
  VantorBroadcastType type_;
  uint16_t tsid_, sid_;
  eVantorProgramTableDuration duration_;
  bool extension_;
  CTableJudge judge_;
  CVantorProgramSegment* segments_[kSegments] = {};
  CUList* observers_ = nullptr;  // not owning
};
