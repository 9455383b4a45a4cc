/*
 * Carries a stream unaltered through a cutter and a decryptor that copy bytes, a translator that
 * queues whole buffers, and a seeker that opens the file to be written. Only the translator has
 * control flow of its own: PutStream stops at the pause position until Resume supplies a flag,
 * which decides whether the waiting buffer goes on or is given back. The lock guards the pause
 * settings, while the flag is atomic and the event wakes the waiter. A callback has to be set
 * before a pause position can be reached successfully.
 */
#include "disc-writer/move/engine/null_stages.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "disc-writer/base/clock/clock.h"

CNullCutter::CNullCutter(IUnknown*, HRESULT* result) {
  if (result) *result = S_OK;
}

HRESULT CNullCutter::CutStream(const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* outputLength) {
  if (!input || !output || !outputLength) return E_POINTER;
  try {
    // The output pointer refers to m_output, so it holds only until the next CutStream, which may
    // reallocate the vector, or until the cutter is destroyed.
    m_output.assign(input, input + length);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *output = m_output.data();
  *outputLength = length;
  return S_OK;
}

// CutStream hands on its whole input at once, so nothing is left to flush and the answer is a null
// output of length 0.
HRESULT CNullCutter::FlushAllData(uint8_t** output, uint32_t* outputLength) {
  if (!output || !outputLength) return E_POINTER;
  *output = nullptr;
  *outputLength = 0;
  return S_OK;
}

HRESULT CNullCutter::SetTimeList(uint32_t, const QV_STRMCUT_DURATION*) { return S_OK; }

HRESULT CNullCutter::GetCutResultList(QV_STRMCUT_DURATION** ranges, uint32_t* count) {
  if (ranges) *ranges = nullptr;
  if (count) *count = 0;
  return S_OK;
}

HRESULT CNullCutter::SetProgressParams(const QV_STRMCUT_PROGRESS_PARAMS* params) {
  return params ? S_OK : E_POINTER;
}

HRESULT CNullCutter::GetProgress(uint32_t* percent) {
  if (!percent) return E_POINTER;
  *percent = 0;
  return S_OK;
}

CNullDecryptor::CNullDecryptor(IUnknown*, HRESULT* result) {
  if (result) *result = S_OK;
}

HRESULT CNullDecryptor::DecryptStream(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t capacity,
                                      uint32_t* outputLength) {
  if (!input || !output) return E_POINTER;
  if (capacity < length) return E_INVALIDARG;
  std::memcpy(output, input, length);
  if (outputLength) *outputLength = length;
  return S_OK;
}

CNullSeeker::CNullSeeker(IUnknown*, HRESULT* result) {
  if (result) *result = S_OK;
}

HRESULT CNullSeeker::OpenTargetFile(IQvFileSystem* fileSystem, IQvFileObject** file) {
  if (!fileSystem || !file) return E_POINTER;
  const std::time_t now = std::chrono::system_clock::to_time_t(tolva::wall_now());
  std::tm local{};
  if (!localtime_r(&now, &local)) {  // every field 0 in the name
    local = std::tm{};
    local.tm_year = -1900;
    local.tm_mon = -1;
  }
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0: values 100 and 0 print as 2000 and 01. The cleared
  // time above therefore prints fourteen zeros.
  std::snprintf(name, sizeof name, "\\test%04d%02d%02d%02d%02d%02d.dat", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  *file = nullptr;
  const HRESULT opened = fileSystem->GetFileObject(name, QV_FILE_CREATE | QV_FILE_REALTIME, file);
  // A success that brings no file object is turned into E_FAIL, so a caller that sees success can
  // use *file.
  if (opened < 0 || !*file) return opened < 0 ? opened : E_FAIL;
  uint64_t position = 0;
  // Writing starts behind whatever the file already holds. If the move to the end fails, the
  // reference is given back and *file is null again.
  const HRESULT moved = (*file)->SetPosition(0, QV_SEEK_END, &position);
  if (moved < 0) {
    (*file)->Release();
    *file = nullptr;
    return moved;
  }
  return S_OK;
}

HRESULT CNullSeeker::SeekStream(uint8_t*, uint32_t, const QVST_DATA_BUFFER::Ext*) { return S_OK; }
HRESULT CNullSeeker::FlushInformation(IQvFileSystem*, QV_STREAM_CONFIG*, QV_WROTE_INFO*) { return S_OK; }
HRESULT CNullSeeker::CancelTargetFile(IQvFileSystem*) { return S_OK; }

CNullTranslator::CNullTranslator(IUnknown*, HRESULT* result) {
  HRESULT made = m_buffers.Fill(kBufferCount, kBufferSize);
  // A missing event overrides the result of filling the buffers, since PutStream could not wait
  // for Resume without it.
  if (!m_resumeEvent.Handle()) made = E_OUTOFMEMORY;
  if (result) *result = made;
}

HRESULT CNullTranslator::SetPausePos(int64_t pauseBytes, int64_t splitTicks, QV_STREAM_EVENT_CALLBACK callback,
                                     void* user) {
  CAutoLock hold(m_lock);
  m_pause = {pauseBytes, splitTicks, callback, user};
  return S_OK;
}

HRESULT CNullTranslator::ScootOverPausePos(int64_t ticks) {
  CAutoLock hold(m_lock);
  m_pause.ScootOver(ticks);
  return S_OK;
}

HRESULT CNullTranslator::SetVideoFormatInfo(IVideoFormat*) { return S_OK; }

HRESULT CNullTranslator::Resume(int32_t flag) {
  // The flag is stored before the signal, so the PutStream that wakes reads this call's flag and
  // not an earlier one.
  m_resumeFlag.store(flag);
  m_resumeEvent.Signal();
  return S_OK;
}

HRESULT CNullTranslator::PutStream(QVST_DATA_BUFFER* buffer) {
  if (!buffer) return E_POINTER;
  int64_t pause_bytes;
  QV_STREAM_EVENT_CALLBACK callback;
  void* user;
  {
    // The settings are copied and the lock is let go before any waiting, so SetPausePos and
    // ScootOverPausePos can run on another thread while PutStream is paused.
    CAutoLock hold(m_lock);
    pause_bytes = m_pause.pauseBytes;
    callback = m_pause.callback;
    user = m_pause.user;
  }
  // The test comes before the buffer is queued, and a buffer is never split. With a pause position
  // of 100,000 and 65,536 bytes handed on, a buffer of 65,536 would reach 131,072, so it waits;
  // one ending exactly at 100,000 passes.
  if (pause_bytes < m_handedOn + static_cast<int64_t>(buffer->length)) {
    m_buffers.WaitForOutputDrained();
    if (!callback) return E_POINTER;
    QV_WROTE_INFO* wrote = new (std::nothrow) QV_WROTE_INFO{0, 0};
    if (!wrote) return E_OUTOFMEMORY;
    // Reset before telling: a Resume that comes while the callback still runs is kept.
    m_resumeEvent.Reset();
    callback(user, QV_PAUSE_POSITION_REACHED, reinterpret_cast<int64_t>(wrote), 0);
    m_resumeEvent.Wait(INFINITE);
    // Flag 0 drops the waiting buffer: it is given back uncounted and S_FALSE tells the caller so.
    // With any other flag the same buffer is queued below without a second test.
    if (m_resumeFlag.load() == 0) {
      ReleaseBuffer(buffer);
      return S_FALSE;
    }
  }
  // The length is taken before the buffer is queued: once queued it belongs to the writer,
  // which may give it back (its length cleared) at once.
  const int64_t length = buffer->length;
  if (!m_buffers.Queue(buffer)) return E_FAIL;
  // Only buffers really queued are counted. The count is changed outside the lock, so PutStream
  // must not run on two threads at once.
  m_handedOn += length;
  return S_OK;
}

HRESULT CNullTranslator::GetStream(QVST_DATA_BUFFER** buffer) { return m_buffers.GetStream(buffer); }

HRESULT CNullTranslator::RequireBufferForInput(QVST_DATA_BUFFER** buffer, uint32_t size) {
  return m_buffers.RequireBufferForInput(buffer, size);
}

HRESULT CNullTranslator::ReleaseBuffer(QVST_DATA_BUFFER* buffer) { return m_buffers.ReleaseBuffer(buffer); }

HRESULT CNullTranslator::FlushAllData() {
  m_buffers.WaitForOutputDrained();
  return S_OK;
}

