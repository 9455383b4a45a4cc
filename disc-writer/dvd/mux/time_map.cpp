/*
 * Keeps a time map as a list in memory and as a file of 20-byte big-endian records. The
 * constructor loads the whole file, the add and remove calls work on the list alone, and the
 * destructor writes the list back if a change was marked. Whether the file existed before opening
 * is remembered, because an empty file is deleted at closing only if the map created it.
 */
#include "disc-writer/dvd/mux/time_map.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "disc-writer/dvd/mux/mux_types.h"

namespace {

// Has to stay a multiple of the record size, since each window is decoded on its own and no record
// may straddle two reads.
constexpr uint32_t kWindow = 1020;  // 51 records per read

void put64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

uint8_t _STRUCT_TIMEMAP_BASE::SetDistanceFromNavi(uint32_t distance) {
  // Keeps the low byte except bit 3, which is then set again only for a distance other than 0. The
  // distance has 24 bits of room.
  flags = (distance << 8) | (flags & 0xF7u & 0xFFu);
  if (distance != 0) flags |= 0x08u;
  return static_cast<uint8_t>(flags);
}

void CHandleTimeMap::Encode(const _STRUCT_TIMEMAP_BASE& e, uint8_t* r) {
  r[0] = static_cast<uint8_t>(e.flags >> 24);
  r[1] = static_cast<uint8_t>(e.flags >> 16);
  r[2] = static_cast<uint8_t>(e.flags >> 8);
  r[3] = static_cast<uint8_t>(e.flags);
  put64(r + 4, static_cast<uint64_t>(e.position));
  put64(r + 12, static_cast<uint64_t>(e.time_stamp));
}

_STRUCT_TIMEMAP_BASE CHandleTimeMap::Decode(const uint8_t* r) {
  _STRUCT_TIMEMAP_BASE e;
  e.flags = uint32_t{r[0]} << 24 | uint32_t{r[1]} << 16 | uint32_t{r[2]} << 8 | r[3];
  e.position = static_cast<int64_t>(get64(r + 4));
  e.time_stamp = static_cast<int64_t>(get64(r + 12));
  return e;
}

// After a failed load the handle and the list are gone, so later additions are refused and the
// destructor writes nothing.
CHandleTimeMap::CHandleTimeMap(const CFSSpec& file, int32_t* status) : file_(file) {
  const int32_t r = Open();
  if (r != kMuxOk) Dispose();
  if (status) *status = r;
}

CHandleTimeMap::~CHandleTimeMap() {
  // The file is cut to length 0 before writing, so a shorter list leaves no old records behind.
  if (changed_ && handle_ && entries_ && regular_ && CFWSetFilePointer(handle_, 0, 1) == 0 && CFWSetEOF(handle_) == 0) {
    uint8_t record[kRecordSize];
    while (!entries_->empty()) {
      Encode(entries_->front(), record);
      uint32_t written = 0;
      if (CFWWriteFile(handle_, record, kRecordSize, &written) != 0 || written != kRecordSize) break;
      entries_->erase(entries_->begin());
    }
  }
  Dispose();
}

int32_t CHandleTimeMap::Open() {
  const char* path = file_.Path();
  struct stat st {};
  // Must be found out before the open call, which may create the file. lstat looks at a link
  // itself, so a dangling link counts as existing.
  created_ = path && lstat(path, &st) != 0;
  handle_ = CFWCreateFile(path, 3);
  if (!handle_) return kMuxInvalid;
  regular_ = path && lstat(path, &st) == 0 && S_ISREG(st.st_mode);
  if (CFWGetFileSize(handle_, &size_) != 0) return kMuxFailed;
  if (size_ % kRecordSize != 0) return kMuxFailed;
  entries_.reset(new (std::nothrow) std::vector<_STRUCT_TIMEMAP_BASE>());
  if (!entries_) return kMuxNoMemory;
  if (CFWSetFilePointer(handle_, 0, 1) != 0) return kMuxFailed;
  uint8_t window[kWindow];
  for (int64_t left = size_; left > 0;) {
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(kWindow, left));
    uint32_t got = 0;
    if (CFWReadFile(handle_, window, want, &got) != 0 || got != want) return kMuxFailed;
    try {
      for (uint32_t i = 0; i + kRecordSize <= got; i += kRecordSize) entries_->push_back(Decode(window + i));
    } catch (const std::bad_alloc&) {
      return kMuxNoMemory;
    }
    left -= got;
  }
  return kMuxOk;
}

// Runs a second time from the destructor after a failed load; the null handle makes that call
// harmless.
void CHandleTimeMap::Dispose() {
  if (handle_) {
    int64_t size = 0;
    if (CFWGetFileSize(handle_, &size) != 0) size = 0;
    CFWCloseHandle(handle_);
    handle_ = nullptr;
    // Only a regular file the map itself created goes.
    struct stat st {};
    if (size == 0 && created_ && file_.Path() && lstat(file_.Path(), &st) == 0 && S_ISREG(st.st_mode))
      CFWDeleteFile(file_.Path());
  }
  entries_.reset();
}

// An index past the end appends.
int32_t CHandleTimeMap::Insert(const _STRUCT_TIMEMAP_BASE& entry, uint32_t index, bool mark) {
  if (!entries_) return kMuxNoMemory;
  try {
    entries_->insert(entries_->begin() + std::min<size_t>(index, entries_->size()), entry);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  if (mark) changed_ = true;
  return kMuxOk;
}

int32_t CHandleTimeMap::AddItem(const _STRUCT_TIMEMAP_BASE& entry) { return Insert(entry, NumItemsA(), true); }
int32_t CHandleTimeMap::AddItem(const _STRUCT_TIMEMAP_BASE& entry, uint32_t index) { return Insert(entry, index, true); }
// Entries added unmarked reach the file only if some other call marks a change, as the whole list
// is written then.
int32_t CHandleTimeMap::AddItemA(const _STRUCT_TIMEMAP_BASE& entry) { return Insert(entry, NumItemsA(), false); }
int32_t CHandleTimeMap::AddItemA(const _STRUCT_TIMEMAP_BASE& entry, uint32_t index) {
  return Insert(entry, index, false);
}

// Marks a change even if the index is out of range and nothing was removed.
void CHandleTimeMap::RemoveItem(uint32_t index) {
  RemoveItemA(index);
  changed_ = true;
}

void CHandleTimeMap::RemoveItemA(uint32_t index) {
  if (entries_ && index < entries_->size()) entries_->erase(entries_->begin() + index);
}
