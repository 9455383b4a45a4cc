// The multiplexer core's stream utilities grouped by kind: an array holds the utilities that
// play at the same time (audio streams 0 and 1), a group the arrays of one kind played one
// after the other (files joined end to end), with the counter tables that the utilities at one
// position of successive arrays share. Arrays and groups own neither their utilities nor their
// arrays: the core destroys them.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/dvd/mux/file_util.h"
#include "disc-writer/dvd/mux/input_descriptor.h"

class CFileArrayGroup;

class CFileUtilArray {
 public:
  // The counter tables of a group hold this many positions.
  static constexpr uint32_t kMaxUtilities = 42;

  explicit CFileUtilArray(uint32_t kind = 0) : kind_(kind) {}
  virtual ~CFileUtilArray() = default;
  CFileUtilArray(const CFileUtilArray&) = delete;
  CFileUtilArray& operator=(const CFileUtilArray&) = delete;

  // Makes the utility that suits the descriptor (not added): 0; -50 for a descriptor the array
  // does not take; -108 when none could be made; an audio constructor's own status.
  virtual int32_t CreateItem(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index,
                             CFileUtil** utility);
  virtual bool IsAllowFormat(stMultiPlexInputFile* descriptor);
  virtual uint32_t SumByteRate();

  uint32_t GetSize() const { return static_cast<uint32_t>(utilities_.size()); }
  CFileUtil* operator[](uint32_t index) const { return index < utilities_.size() ? utilities_[index] : nullptr; }
  // -50 for the 43rd utility, -108 when the array cannot grow.
  int32_t Add(CFileUtil* utility);
  void RemoveAt(uint32_t index, int32_t count);

  // time x 90,000 / scale; every utility gets it as its initial time stamp.
  void SetPresentationTime(int64_t time, uint32_t scale);
  // -1 when not set; else in ticks of clock, rounded up.
  int64_t PresentationTime(uint32_t clock) const;
  bool PresentationTimeSet() const { return presentation_set_; }
  void AddDeltaTime(int64_t delta, uint32_t scale);
  bool IsFinished() const;
  uint64_t SumPSTDBufferLimit() const;
  int64_t SumOfFilePos() const;

  uint32_t Kind() const { return kind_; }
  uint32_t Clock() const { return clock_; }
  CFileArrayGroup* OwnerGroup() const { return owner_; }
  void SetOwnerGroup(CFileArrayGroup* group) { owner_ = group; }

 protected:
  // The input type detection's answer for the descriptor (category, format); false when it failed.
  static bool Detected(stMultiPlexInputFile* descriptor, ETM_FILETYP hint, ETM_FILETYP* category, uint32_t* format);

  CFileArrayGroup* owner_ = nullptr;
  std::vector<CFileUtil*> utilities_;
  bool presentation_set_ = false;
  int64_t presentation_time_ = INT64_MAX;
  uint32_t clock_ = 90000;
  uint32_t kind_;
};

class CVideoUtilArray : public CFileUtilArray {
 public:
  CVideoUtilArray() : CFileUtilArray(1) {}
  int32_t CreateItem(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index,
                     CFileUtil** utility) override;
  bool IsAllowFormat(stMultiPlexInputFile* descriptor) override;
  uint32_t SumByteRate() override;
};

class CAudioUtilArray : public CFileUtilArray {
 public:
  CAudioUtilArray() : CFileUtilArray(2) {}
  int32_t CreateItem(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index,
                     CFileUtil** utility) override;
  bool IsAllowFormat(stMultiPlexInputFile* descriptor) override;
  uint32_t SumByteRate() override;
};

class CSubpicUtilArray : public CFileUtilArray {
 public:
  CSubpicUtilArray() : CFileUtilArray(3) {}
  int32_t CreateItem(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index,
                     CFileUtil** utility) override;
  bool IsAllowFormat(stMultiPlexInputFile* descriptor) override;
};

class CFileArrayGroup {
 public:
  CFileArrayGroup();
  virtual ~CFileArrayGroup() = default;
  CFileArrayGroup(const CFileArrayGroup&) = delete;
  CFileArrayGroup& operator=(const CFileArrayGroup&) = delete;

  // An empty array of the group's kind (the caller owns it): 0 or -108.
  virtual int32_t CreateArray(CFileUtilArray** array) = 0;

  uint32_t GetSize() const { return static_cast<uint32_t>(arrays_.size()); }
  CFileUtilArray* operator[](uint32_t index) const { return index < arrays_.size() ? arrays_[index] : nullptr; }
  int32_t Add(CFileUtilArray* array);
  int32_t InsertAt(uint32_t index, CFileUtilArray* array);
  void RemoveAt(uint32_t index, int32_t count);
  // Null once the current index has moved past the last array.
  CFileUtilArray* CurrentArray() const;
  int32_t CurrentIndex() const { return current_; }
  bool IsFinished() const;
  uint32_t MaxOfSumByteRate() const;
  int64_t SumOfFilePos() const;
  // Moves to the next array, handing each stream's queued sync infos, time offset and activity
  // over to the utility at the same position there. 0, -108, or a failure passed on.
  int32_t NextArray();

  int32_t* CoreCounter(uint32_t position) { return position < 42 ? &core_counters_[position] : nullptr; }
  uint32_t* ConsumedIndex(uint32_t position) { return position < 42 ? &consumed_[position] : nullptr; }

 protected:
  std::vector<CFileUtilArray*> arrays_;
  int32_t current_ = 0;
  int32_t core_counters_[42];
  uint32_t consumed_[42];
};

class CVideoArrayGroup : public CFileArrayGroup {
 public:
  int32_t CreateArray(CFileUtilArray** array) override;
};
class CAudioArrayGroup : public CFileArrayGroup {
 public:
  int32_t CreateArray(CFileUtilArray** array) override;
};
class CSubpicArrayGroup : public CFileArrayGroup {
 public:
  int32_t CreateArray(CFileUtilArray** array) override;
};
