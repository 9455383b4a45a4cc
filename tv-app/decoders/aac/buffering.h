// Input staging buffer of the AAC decoder: bytes held from earlier calls always lie before the
// caller's bytes of the current call in stream order, and consumption takes held bytes first.
// The caller's data must outlive the span between BufferingLock and BufferingUnlock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Buffering {
  uint8_t* store;
  uint8_t* scratch;
  uint32_t capacity;
  uint32_t held;          // bytes in store
  uint32_t read_pos;      // consumed bytes of store
  const uint8_t* data;    // caller's bytes of the current call
  uint32_t remaining;     // caller bytes not yet consumed
  uint32_t data_pos;      // consumed caller bytes
  int32_t locked;
} Buffering;

Buffering* BufferingCreate(uint32_t capacity);
void BufferingDestroy(Buffering* buffer);
void BufferingClear(Buffering* buffer);
int32_t BufferingLock(Buffering* buffer, const uint8_t* data, uint32_t length);
uint32_t BufferingGetLength(const Buffering* buffer);
const uint8_t* BufferingPeek(Buffering* buffer, uint32_t n);
const uint8_t* BufferingGet(Buffering* buffer, uint32_t n);
int32_t BufferingUnlock(Buffering* buffer);

#ifdef __cplusplus
}
#endif
