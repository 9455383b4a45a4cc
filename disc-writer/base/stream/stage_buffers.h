// The buffers a translator stage of the move chain circulates between the move engine's
// receiver and writer threads: a reserve queue of free buffers and an output queue of filled
// ones, each owning what it holds (ReleaseDataBuffer frees what is left at the end). The
// receiver takes a free buffer, fills it and hands it to the stage, which queues it for the
// writer; the writer takes it and gives it back to the reserve.
#pragma once

#include <cstdint>

#include "disc-writer/base/stream/data_buffer.h"
#include "disc-writer/base/stream/sync_queue.h"
#include "disc-writer/base/stream/unknown.h"

class CStageBuffers {
 public:
  static constexpr uint32_t kWaitMilliseconds = 1000;

  CStageBuffers(const char* reserveName, const char* outputName)
      : m_reserve(reserveName, ReleaseDataBuffer), m_output(outputName, ReleaseDataBuffer) {}
  CStageBuffers(const CStageBuffers&) = delete;
  CStageBuffers& operator=(const CStageBuffers&) = delete;

  // Puts `count` buffers of `size` bytes into the reserve; E_OUTOFMEMORY when memory runs out.
  HRESULT Fill(uint32_t count, uint32_t size);
  // The next filled buffer, waiting up to 1,000 ms: E_FAIL when none came.
  HRESULT GetStream(QVST_DATA_BUFFER** buffer);
  // A free buffer of at least `size` bytes (its array replaced by one of exactly that size
  // when smaller), empty, waiting up to 1,000 ms: E_FAIL when none came.
  HRESULT RequireBufferForInput(QVST_DATA_BUFFER** buffer, uint32_t size);
  // Empties the buffer and puts it back into the reserve; E_FAIL (the buffer freed) when the
  // reserve is closing.
  HRESULT ReleaseBuffer(QVST_DATA_BUFFER* buffer);
  // Hands a filled buffer to the writer; false when the queue refuses it (it stays the
  // caller's).
  bool Queue(QVST_DATA_BUFFER* buffer) { return m_output.Put(buffer); }
  // Waits until the writer has taken every filled buffer, looking every 100 ms on the disc
  // writer's clock.
  void WaitForOutputDrained();

 private:
  CSyncQueue<QVST_DATA_BUFFER> m_reserve;
  CSyncQueue<QVST_DATA_BUFFER> m_output;
};
