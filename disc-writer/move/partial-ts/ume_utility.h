// The byte container of the partial-transport-stream creator, its section writer and its table
// parser: one owned, growable buffer (_dataCONTAINTER) and the static operations that fill it
// (CUMEUtility). A container owns its bytes alone: it can be moved, never copied, and frees
// them when it goes. Pointers into a container stay valid until the next call that may grow it.
#pragma once

#include <cstdint>

namespace PARTS {

struct _dataCONTAINTER {
  uint8_t* data = nullptr;  // owned, null when none
  uint32_t capacity = 0;    // bytes allocated
  uint32_t length = 0;      // bytes in use from the start (never above capacity)

  _dataCONTAINTER() = default;
  ~_dataCONTAINTER();
  _dataCONTAINTER(const _dataCONTAINTER&) = delete;
  _dataCONTAINTER& operator=(const _dataCONTAINTER&) = delete;
  _dataCONTAINTER(_dataCONTAINTER&& o) noexcept : data(o.data), capacity(o.capacity), length(o.length) {
    o.data = nullptr;
    o.capacity = o.length = 0;
  }
  _dataCONTAINTER& operator=(_dataCONTAINTER&& o) noexcept;
};

class CUMEUtility {
 public:
  enum : uint8_t { kCreate = 0, kReplace = 1, kAppend = 2, kReserve = 3 };

  // A container without a buffer first gets exactly n zeroed bytes (length 0). Then kReplace
  // copies the n source bytes to the start (growing to n, zeroed), kAppend adds them after the
  // used part (growing to exactly length + n), kReserve grows the buffer to n zeroed bytes and
  // keeps the length, kCreate does nothing more. A null source copies nothing. -20000 when
  // memory cannot be obtained: the container is then left without a buffer.
  static int32_t CheckAndCopyData(_dataCONTAINTER* container, uint32_t n, const uint8_t* source, uint8_t mode);
  // Frees the buffer; data, capacity and length become 0. A null container is ignored.
  static void DestroyBufManager(_dataCONTAINTER* container);
  // Resizes the block to size bytes (a new block is zeroed, a grown one keeps its content);
  // null and *error = -20000 when that fails, the block then untouched.
  static void* MallocMem(void* block, uint32_t size, int32_t* error);

  // Fault injection for the callers' tests: after `successes` more allocations on this thread
  // every allocation fails, until it is called again with a negative count (the default).
  static void FailAllocationsAfter(int64_t successes);
};

}  // namespace PARTS
