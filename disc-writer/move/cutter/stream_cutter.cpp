/*
 * Drives the time-list filter through one handle. SetTimeList and SetProgressParams come first,
 * CutStream then passes input through the filter and refreshes the progress, and FlushAllData
 * drains what is left at the end. Output buffers are the filter's own pointers, passed on as they
 * are.
 */
#include "disc-writer/move/cutter/stream_cutter.h"

#include <new>

#include "disc-writer/move/cutter/time_list_filter.h"

CStreamCutter::CStreamCutter(IUnknown*, HRESULT* result) {
  const int32_t r = TLF_createHandle(&m_handle);
  if (result) *result = r == 0 && m_handle ? S_OK : E_FAIL;
}

CStreamCutter::~CStreamCutter() { TLF_deleteHandle(m_handle); }

HRESULT CStreamCutter::CutStream(const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* outputLength) {
  if (!input || !output || !outputLength) return E_POINTER;
  // Detection waits for the first cut because the filter ignores settings made after it; a later
  // SetTimeList still returns S_OK.
  if (!m_configured) {
    TLF_detectConfigure(m_handle);
    m_configured = true;
  }
  int64_t in = 0, out = 0;
  const int32_t r = TLF_filter(m_handle, input, length, output, outputLength, &in, &out, false);
  if (r == TLF_LIB::TLF_ERR_NO_MEMORY) return E_OUTOFMEMORY;
  m_input = in;
  m_output = out;
  // The divisor already holds the division by 100, so the quotient is a percentage: 2002 ms read
  // out of 10010, with everything kept, gives 20.
  const int64_t value = ((in - out) * m_skippedWeight + out * m_keptWeight) / m_divisor;
  const uint32_t low = static_cast<uint32_t>(value);
  // A low word that is negative when signed, or above 99, becomes 99, so a running cut does not
  // report 100.
  m_progress = static_cast<int32_t>(low) < 0 || low > 99 ? 99 : low;
  return S_OK;
}

// Positions and progress stay as the last CutStream left them.
HRESULT CStreamCutter::FlushAllData(uint8_t** output, uint32_t* outputLength) {
  if (!output || !outputLength) return E_POINTER;
  int64_t in = 0, out = 0;
  const int32_t r = TLF_filter(m_handle, nullptr, 0, output, outputLength, &in, &out, true);
  return r == TLF_LIB::TLF_ERR_NO_MEMORY ? E_OUTOFMEMORY : S_OK;
}

HRESULT CStreamCutter::SetTimeList(uint32_t count, const QV_STRMCUT_DURATION* ranges) {
  if (count && !ranges) return E_POINTER;
  std::vector<TLF_LIB::_TLF_TIME_LIST_UNIT> units;
  try {
    for (uint32_t i = 0; i < count; ++i) units.push_back({ranges[i].start, ranges[i].end});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  TLF_LIB::_TLF_TIME_LIST list{count, count ? units.data() : nullptr};
  TLF_setConfigure(m_handle, TLF_LIB::TLF_SET_TIME_LIST, reinterpret_cast<uintptr_t>(&list), 0);
  return S_OK;
}

// The array belongs to this object and holds until the next call or its destruction. With nothing
// removed the pointer is null and the count 0.
HRESULT CStreamCutter::GetCutResultList(QV_STRMCUT_DURATION** ranges, uint32_t* count) {
  if (!ranges || !count) return E_POINTER;
  TLF_LIB::_TLF_TIME_LIST* removed = nullptr;
  TLF_getTimeList(m_handle, TLF_LIB::TLF_TIMELIST_REMOVED, &removed);
  m_removed.clear();
  if (removed)
    for (uint32_t i = 0; i < removed->count; ++i) m_removed.push_back({removed->items[i].start, removed->items[i].end});
  *ranges = m_removed.empty() ? nullptr : m_removed.data();
  *count = static_cast<uint32_t>(m_removed.size());
  return S_OK;
}

HRESULT CStreamCutter::SetProgressParams(const QV_STRMCUT_PROGRESS_PARAMS* p) {
  if (!p) return E_POINTER;
  m_total = p->totalTime;
  m_kept = p->keptTime;
  m_keptWeight = p->keptWeight;
  m_skippedWeight = p->skippedWeight;
  // The weighted time of the whole job over 100: 10000 ms in all, 4000 of them kept, with weights
  // 3 for kept and 1 for skipped, give (6000 + 12000) / 100 = 180.
  const int64_t divisor = (m_skippedWeight * (m_total - m_kept) + m_keptWeight * m_kept) / 100;
  // A divisor of 0 or below would divide by zero or turn the progress round.
  m_divisor = divisor > 0 ? divisor : 1;
  return S_OK;
}

HRESULT CStreamCutter::GetProgress(uint32_t* percent) {
  if (!percent) return E_POINTER;
  *percent = m_progress;
  return S_OK;
}
