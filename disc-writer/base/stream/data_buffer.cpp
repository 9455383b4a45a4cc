/*
 * Makes and frees stream buffers in two allocations, the record first and then its array; when the
 * second fails, the first is taken back.
 */
#include "disc-writer/base/stream/data_buffer.h"

#include <new>

QVST_DATA_BUFFER* NewDataBuffer(uint32_t capacity) {
  QVST_DATA_BUFFER* buffer = new (std::nothrow) QVST_DATA_BUFFER{nullptr, 0, 0, {0}};
  if (!buffer) return nullptr;
  buffer->data = new (std::nothrow) uint8_t[capacity]();
  if (!buffer->data) {
    delete buffer;
    return nullptr;
  }
  buffer->capacity = capacity;
  return buffer;
}

void ReleaseDataBuffer(QVST_DATA_BUFFER* buffer) {
  if (!buffer) return;
  delete[] buffer->data;
  delete buffer;
}
