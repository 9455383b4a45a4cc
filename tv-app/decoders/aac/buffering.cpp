/*
 * Hands out contiguous runs of a byte stream that arrives in pieces, copying only when a run
 * crosses from stored bytes into the current piece. Lock attaches a piece, Peek and Get read
 * across the join, and Unlock moves what is left into the store for the next call. The unread
 * stored bytes always number held - read_pos.
 */
#include "tv-app/decoders/aac/buffering.h"

#include <cstdlib>
#include <cstring>

extern "C" {

Buffering* BufferingCreate(uint32_t capacity) {
  auto* b = static_cast<Buffering*>(std::calloc(1, sizeof(Buffering)));
  if (!b) return nullptr;
  // A zero capacity still allocates one byte, so a null result can only mean failure.
  b->store = static_cast<uint8_t*>(std::calloc(capacity ? capacity : 1, 1));
  b->scratch = static_cast<uint8_t*>(std::calloc(capacity ? capacity : 1, 1));
  if (!b->store || !b->scratch) {
    // The zeroed struct makes this work half built: a buffer that failed is null, which free
    // ignores.
    BufferingDestroy(b);
    return nullptr;
  }
  b->capacity = capacity;
  return b;
}

void BufferingDestroy(Buffering* buffer) {
  if (!buffer) return;
  std::free(buffer->store);
  std::free(buffer->scratch);
  std::free(buffer);
}

void BufferingClear(Buffering* buffer) {
  std::memset(buffer->store, 0, buffer->capacity);
  buffer->held = 0;
  buffer->read_pos = 0;
  buffer->data = nullptr;
  buffer->remaining = 0;
  buffer->data_pos = 0;
  buffer->locked = 0;
}

int32_t BufferingLock(Buffering* buffer, const uint8_t* data, uint32_t length) {
  uint32_t held = buffer->held - buffer->read_pos;
  // Null data is accepted while stored bytes remain, so they can be drained; length is then
  // ignored.
  if (!data && held == 0) return -1;
  buffer->data = data;
  buffer->remaining = data ? length : 0;
  buffer->data_pos = 0;
  buffer->locked = 1;
  return 0;
}

uint32_t BufferingGetLength(const Buffering* buffer) {
  return buffer->held - buffer->read_pos + buffer->remaining;
}

const uint8_t* BufferingPeek(Buffering* buffer, uint32_t n) {
  uint32_t held = buffer->held - buffer->read_pos;
  if (n > held + buffer->remaining || n > buffer->capacity) return nullptr;
  if (held >= n) return buffer->store + buffer->read_pos;
  if (held == 0) return buffer->data + buffer->data_pos;
  // Joining in scratch leaves store and positions untouched, so a later Get returns the same
  // bytes.
  std::memcpy(buffer->scratch, buffer->store + buffer->read_pos, held);
  std::memcpy(buffer->scratch + held, buffer->data + buffer->data_pos, n - held);
  return buffer->scratch;
}

const uint8_t* BufferingGet(Buffering* buffer, uint32_t n) {
  uint32_t held = buffer->held - buffer->read_pos;
  if (n > held + buffer->remaining || n > buffer->capacity) return nullptr;
  if (held >= n) {
    const uint8_t* p = buffer->store + buffer->read_pos;
    buffer->read_pos += n;
    return p;
  }
  if (held == 0) {
    const uint8_t* p = buffer->data + buffer->data_pos;
    buffer->data_pos += n;
    buffer->remaining -= n;
    return p;
  }
  // The bytes straddle held and caller bytes: gather them at the start of the store.
  std::memmove(buffer->store, buffer->store + buffer->read_pos, held);
  // With 3 held and n = 7, 4 bytes come from the caller; held and read_pos both end at 7, leaving
  // nothing stored unread.
  uint32_t missing = n - held;
  std::memcpy(buffer->store + held, buffer->data + buffer->data_pos, missing);
  buffer->data_pos += missing;
  buffer->remaining -= missing;
  buffer->held = n;
  buffer->read_pos = n;
  return buffer->store;
}

int32_t BufferingUnlock(Buffering* buffer) {
  uint32_t held = buffer->held - buffer->read_pos;
  // Tested before anything moves, so -1 leaves the unread bytes in place.
  if (held + buffer->remaining > buffer->capacity) return -1;
  std::memmove(buffer->store, buffer->store + buffer->read_pos, held);
  if (buffer->remaining) std::memcpy(buffer->store + held, buffer->data + buffer->data_pos, buffer->remaining);
  buffer->held = held + buffer->remaining;
  buffer->read_pos = 0;
  buffer->remaining = 0;
  buffer->data = nullptr;
  buffer->data_pos = 0;
  buffer->locked = 0;
  return 0;
}

}  // extern "C"
