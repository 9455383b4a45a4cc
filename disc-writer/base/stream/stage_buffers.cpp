/*
 * Circulates buffers between two queues so that each has one owner at a time: a queue, the caller
 * or nobody once freed. A wait that yields no buffer is reported as E_FAIL.
 */
#include "disc-writer/base/stream/stage_buffers.h"

#include <chrono>
#include <new>

#include "disc-writer/base/clock/clock.h"

HRESULT CStageBuffers::Fill(uint32_t count, uint32_t size) {
  for (uint32_t i = 0; i < count; ++i) {
    QVST_DATA_BUFFER* buffer = NewDataBuffer(size);
    if (!buffer || !m_reserve.Put(buffer)) {
      // Covers both failures: a null buffer is ignored, and one the queue refused is still ours to
      // free. Buffers added earlier stay in the reserve.
      ReleaseDataBuffer(buffer);
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

HRESULT CStageBuffers::GetStream(QVST_DATA_BUFFER** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_output.Get(kWaitMilliseconds);
  return *buffer ? S_OK : E_FAIL;
}

HRESULT CStageBuffers::RequireBufferForInput(QVST_DATA_BUFFER** buffer, uint32_t size) {
  if (!buffer) return E_POINTER;
  *buffer = m_reserve.Get(kWaitMilliseconds);
  if (!*buffer) return E_FAIL;
  if ((*buffer)->capacity < size) {
    uint8_t* data = new (std::nothrow) uint8_t[size];
    if (!data) {
      m_reserve.Put(*buffer);
      *buffer = nullptr;
      return E_OUTOFMEMORY;
    }
    // The old array goes only once the new one exists, so a failed allocation can return the
    // buffer intact to the reserve. Its old bytes are not copied.
    delete[] (*buffer)->data;
    (*buffer)->data = data;
    (*buffer)->capacity = size;
  }
  (*buffer)->length = 0;
  return S_OK;
}

HRESULT CStageBuffers::ReleaseBuffer(QVST_DATA_BUFFER* buffer) {
  if (!buffer) return E_POINTER;
  buffer->length = 0;
  if (!m_reserve.Put(buffer)) {
    ReleaseDataBuffer(buffer);
    return E_FAIL;
  }
  return S_OK;
}

void CStageBuffers::WaitForOutputDrained() {
  while (m_output.GetCount() > 0) tolva::sleep_for(std::chrono::milliseconds(100));
}
