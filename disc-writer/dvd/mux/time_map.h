// The time map of a multiplexing run into a file: for video packets that carry a time stamp,
// where in the output they lie, their PTS and their distance from the last navigation pack.
// The file is a sequence of 20-byte big-endian records {flags, output position, time stamp}
// without a header; it is loaded when the map is made and rewritten when the map is destroyed
// after a change. Only a regular file is rewritten, and only a file the map created itself is
// deleted when it ends up empty.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/fs_spec.h"

struct _STRUCT_TIMEMAP_BASE {
  uint32_t flags = 0;  // bit 3: the distance is valid; bits 8 to 31 the distance in bytes
  int64_t position = 0;
  int64_t time_stamp = 0;  // 90 kHz

  // flags = distance << 8, bit 3 set for a distance other than 0 (the other low bits kept);
  // the new low byte.
  uint8_t SetDistanceFromNavi(uint32_t distance);
  uint32_t DistanceFromNavi() const { return flags >> 8; }
};

class CHandleTimeMap {
 public:
  static constexpr uint32_t kRecordSize = 20;

  // Opens (creating when missing) and loads the file; *status 0, -1 for a size that is not a
  // multiple of 20 or a short read, -108, or the file functions' error.
  CHandleTimeMap(const CFSSpec& file, int32_t* status);
  ~CHandleTimeMap();
  CHandleTimeMap(const CHandleTimeMap&) = delete;
  CHandleTimeMap& operator=(const CHandleTimeMap&) = delete;

  int32_t AddItem(const _STRUCT_TIMEMAP_BASE& entry);
  int32_t AddItem(const _STRUCT_TIMEMAP_BASE& entry, uint32_t index);
  int32_t AddItemA(const _STRUCT_TIMEMAP_BASE& entry);
  int32_t AddItemA(const _STRUCT_TIMEMAP_BASE& entry, uint32_t index);
  void RemoveItem(uint32_t index);
  void RemoveItemA(uint32_t index);
  // index below NumItemsA().
  const _STRUCT_TIMEMAP_BASE& GetItem(uint32_t index) const { return (*entries_)[index]; }
  const _STRUCT_TIMEMAP_BASE& GetItemA(uint32_t index) const { return (*entries_)[index]; }
  uint32_t NumItemsA() const { return entries_ ? static_cast<uint32_t>(entries_->size()) : 0; }
  void LockItems() {}
  void LockItemsA() {}
  void UnlockItems() { changed_ = true; }
  void UnlockItemsA() {}

  // The 20-byte record of an entry, and back.
  static void Encode(const _STRUCT_TIMEMAP_BASE& entry, uint8_t* record);
  static _STRUCT_TIMEMAP_BASE Decode(const uint8_t* record);

 private:
  int32_t Open();
  void Dispose();
  int32_t Insert(const _STRUCT_TIMEMAP_BASE& entry, uint32_t index, bool mark);

  CFSSpec file_;
  std::unique_ptr<std::vector<_STRUCT_TIMEMAP_BASE>> entries_;
  CFWFileHandle handle_ = nullptr;
  int64_t size_ = 0;
  bool changed_ = false;
  bool created_ = false;  // the file did not exist before the map opened it
  bool regular_ = false;
};
