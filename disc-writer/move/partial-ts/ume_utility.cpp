#include "disc-writer/move/partial-ts/ume_utility.h"

#include <cstdlib>
#include <cstring>

namespace PARTS {
namespace {

// Allocations left before the injected failures; negative: none injected.
thread_local int64_t t_allocations_left = -1;

bool allocation_allowed() {
  if (t_allocations_left < 0) return true;
  if (t_allocations_left == 0) return false;
  --t_allocations_left;
  return true;
}

// Drops the buffer after a failed allocation, as the callers expect.
int32_t fail(_dataCONTAINTER* c) {
  CUMEUtility::DestroyBufManager(c);
  return -20000;
}

// Grows c's buffer to exactly size bytes, keeping the content; the new bytes are zero.
int32_t grow(_dataCONTAINTER* c, uint32_t size) {
  int32_t error = 0;
  void* p = CUMEUtility::MallocMem(c->data, size, &error);
  if (!p) return fail(c);
  c->data = static_cast<uint8_t*>(p);
  if (size > c->capacity) std::memset(c->data + c->capacity, 0, size - c->capacity);
  c->capacity = size;
  return 0;
}

}  // namespace

_dataCONTAINTER::~_dataCONTAINTER() { std::free(data); }

_dataCONTAINTER& _dataCONTAINTER::operator=(_dataCONTAINTER&& o) noexcept {
  if (this != &o) {
    std::free(data);
    data = o.data;
    capacity = o.capacity;
    length = o.length;
    o.data = nullptr;
    o.capacity = o.length = 0;
  }
  return *this;
}

void CUMEUtility::FailAllocationsAfter(int64_t successes) { t_allocations_left = successes < 0 ? -1 : successes; }

void* CUMEUtility::MallocMem(void* block, uint32_t size, int32_t* error) {
  void* p = nullptr;
  if (allocation_allowed()) p = block ? std::realloc(block, size ? size : 1) : std::calloc(size ? size : 1, 1);
  if (!p && error) *error = -20000;
  return p;
}

void CUMEUtility::DestroyBufManager(_dataCONTAINTER* c) {
  if (!c) return;
  std::free(c->data);
  c->data = nullptr;
  c->capacity = c->length = 0;
}

int32_t CUMEUtility::CheckAndCopyData(_dataCONTAINTER* c, uint32_t n, const uint8_t* source, uint8_t mode) {
  if (!c) return -20000;
  if (!c->data) {
    c->capacity = c->length = 0;
    if (grow(c, n) != 0) return -20000;
  }
  switch (mode) {
    case kReplace:
      if (c->capacity < n) {
        // The old content is lost: the grown buffer is zeroed whole before the copy.
        c->length = 0;
        if (grow(c, n) != 0) return -20000;
        std::memset(c->data, 0, c->capacity);
      }
      if (source && n) std::memcpy(c->data, source, n);
      c->length = n;
      break;
    case kAppend: {
      if (n == 0) break;
      const uint64_t need = static_cast<uint64_t>(c->length) + n;
      if (need > 0xFFFFFFFFu) return fail(c);
      if (need > c->capacity && grow(c, static_cast<uint32_t>(need)) != 0) return -20000;
      if (source) std::memcpy(c->data + c->length, source, n);
      c->length = static_cast<uint32_t>(need);
      break;
    }
    case kReserve:
      if (c->capacity < n) {
        const uint32_t keep = c->length;
        if (grow(c, n) != 0) return -20000;
        std::memset(c->data, 0, c->capacity);
        c->length = keep;
      }
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace PARTS
