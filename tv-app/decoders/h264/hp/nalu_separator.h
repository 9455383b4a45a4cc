// The NAL-unit separator's classes behind the C interface of qvx_h264_nalu_separator.h.
// The manager owns every stream; the separator owns its manager, and the streams it queues or
// keeps open belong to that manager's pools, so they die with the separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace NaluSeparator {

// The bytes of one NAL unit. Growing throws std::bad_alloc, which the C interface turns into 7.
class NALUStream {
 public:
  static constexpr uint32_t defaultLength__ = 128;

  NALUStream();
  explicit NALUStream(uint32_t capacity);
  virtual ~NALUStream();
  NALUStream(const NALUStream&) = delete;
  NALUStream& operator=(const NALUStream&) = delete;

  void Push(const uint8_t* bytes, uint32_t count);
  uint8_t* data() { return buffer_; }
  const uint8_t* data() const { return buffer_; }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }
  void clear() { length_ = 0; }

 private:
  void reallocateBuffer(uint32_t needed);

  uint8_t* buffer_;
  uint32_t length_;
  uint32_t capacity_;
};

struct NALUStreamEntry {
  NALUStream* stream = nullptr;
  uint8_t inUse = 0;
};

// Two pools: small units (nal_unit_type 6 to 31) start at 128 bytes, slices (0 to 5) at 16 KiB.
// Streams keep their grown capacity when they come back; pools never shrink.
class NALUStreamManager {
 public:
  static constexpr uint32_t smallInitialCapacity = 128;
  static constexpr uint32_t largeInitialCapacity = 16384;
  static constexpr size_t initialEntries = 3;

  NALUStreamManager();
  virtual ~NALUStreamManager();
  NALUStreamManager(const NALUStreamManager&) = delete;
  NALUStreamManager& operator=(const NALUStreamManager&) = delete;

  NALUStream* GetNALUStream(int nalUnitType);
  bool ReleaseNALUStream(NALUStream* stream, int nalUnitType);

  size_t smallPoolSize() const { return small_.size(); }
  size_t largePoolSize() const { return large_.size(); }

 private:
  static void addEntry(std::vector<NALUStreamEntry>& pool, uint32_t capacity);
  static bool releaseIn(std::vector<NALUStreamEntry>& pool, NALUStream* stream);

  std::vector<NALUStreamEntry> small_;
  std::vector<NALUStreamEntry> large_;
};

class NALUSeparator {
 public:
  NALUSeparator();
  virtual ~NALUSeparator();
  NALUSeparator(const NALUSeparator&) = delete;
  NALUSeparator& operator=(const NALUSeparator&) = delete;

  // Separates one block; count receives the number of complete units queued. Returns false when
  // the byte stream had an error (absorbed: the caller is not told). Throws std::bad_alloc.
  bool SeparateNALU(const uint8_t* data, uint32_t length, int* count);
  // Closes and queues the open unit; the carry is kept.
  void InterruptSeparation(int* count);
  // False when a unit is already handed out; *stream is null when the queue is empty.
  bool LockStream(NALUStream** stream);
  bool UnlockStream();

  const NALUStreamManager& manager() const { return *manager_; }

 private:
  enum class Step { NeedMore, Appended, Closed, Opened, Error };

  Step seekNALU(const uint8_t* p, size_t n, size_t* consumed);
  // Scans until a step needs more data; returns the bytes consumed, sets *error on any error.
  size_t makeNALU(const uint8_t* p, size_t n, bool* error);
  void append(const uint8_t* p, size_t n);
  void closeUnit();

  NALUStreamManager* manager_;
  uint8_t carry_[3];
  uint32_t carryCount_;
  NALUStream* open_;
  std::deque<NALUStream*> queue_;
  bool locked_;
};

}  // namespace NaluSeparator
