// CStreamCutter: the cutter stage of BDAV and DVD-VR moves. It keeps the play items' time
// ranges of the recording through the time-list filter, hands out the ranges it removed, and
// estimates the move's progress from the time read and the time kept, weighted.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/base/stream/stages.h"

class CStreamCutter : public IQvStreamCutter, public CUnknown {
 public:
  // *result S_OK, or E_FAIL when the filter library gives no handle.
  CStreamCutter(IUnknown* outer, HRESULT* result);
  ~CStreamCutter() override;
  DECLARE_IUNKNOWN
  // S_OK; E_OUTOFMEMORY when the filter ran out of memory (the move must fail, not end short).
  HRESULT CutStream(const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* outputLength) override;
  HRESULT FlushAllData(uint8_t** output, uint32_t* outputLength) override;
  HRESULT SetTimeList(uint32_t count, const QV_STRMCUT_DURATION* ranges) override;
  HRESULT GetCutResultList(QV_STRMCUT_DURATION** ranges, uint32_t* count) override;
  HRESULT SetProgressParams(const QV_STRMCUT_PROGRESS_PARAMS* params) override;
  HRESULT GetProgress(uint32_t* percent) override;

  // The filter underneath (for its settings and lists) and the positions of the last cut (ms
  // read, ms kept).
  void* filter() const { return m_handle; }
  int64_t input_position() const { return m_input; }
  int64_t output_position() const { return m_output; }

 private:
  void* m_handle = nullptr;
  bool m_configured = false;
  std::vector<QV_STRMCUT_DURATION> m_removed;
  int64_t m_total = 0, m_kept = 0, m_keptWeight = 0, m_skippedWeight = 0, m_divisor = 1;
  uint32_t m_progress = 0;
  int64_t m_input = 0, m_output = 0;
};
