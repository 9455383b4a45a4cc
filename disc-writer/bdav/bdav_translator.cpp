/*
 * Turns the incoming stream into source packets and hands them to the writer in whole blocks,
 * suspending the move when a disc or playlist limit or a split point is reached. PutStream
 * packetizes each chunk into the store, and complete blocks go from there through the buffer queue
 * to GetStream. At a pause it waits for the queue to drain, calls the event callback and sleeps
 * until Resume says whether to go on. FlushAllData must come last, since it sends the partial
 * block that PutStream holds back.
 */
#include "disc-writer/bdav/bdav_translator.h"

#include <cstring>
#include <new>

#include "disc-writer/bdav/packetizer_trace.h"

namespace {

constexpr size_t kPlaylistItemLimit = 256;  // play items of one playlist
constexpr uint64_t kDiscItemLimit = 2000;   // play items of the whole disc

}  // namespace

// ---- CAlignData ----

bool CAlignData::PutData(const uint8_t* data, uint32_t length) {
  if (length == 0) return true;
  try {
    m_store.insert(m_store.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CAlignData::SetData(QVST_DATA_BUFFER* destination, const uint8_t* source, uint32_t sourceLength,
                         uint32_t count) {
  if (sourceLength < count) return true;
  if (destination->capacity < count) {
    // The new block is allocated before the old one is freed, so a failed allocation leaves the
    // destination as it was.
    uint8_t* bigger = new (std::nothrow) uint8_t[count];
    if (!bigger) return false;
    delete[] destination->data;
    destination->data = bigger;
    destination->capacity = count;
  }
  if (count) std::memcpy(destination->data, source, count);
  destination->length = count;
  return true;
}

bool CAlignData::GetData(QVST_DATA_BUFFER* buffer, bool all) {
  const uint32_t size = GetCurrentDataSize();
  // Rounds down to whole blocks unless everything is wanted: with two and a half blocks stored,
  // two leave and the half waits for more data.
  const uint32_t count = all ? size : size / kBlockSize * kBlockSize;
  if (count == 0) {
    buffer->length = 0;
    return true;
  }
  if (!SetData(buffer, m_store.data(), size, count)) return false;
  // Erased only after the copy succeeded, so a failed call loses no stream data.
  m_store.erase(m_store.begin(), m_store.begin() + count);
  return true;
}

int64_t CAlignData::GetCurrentDataTime() {
  if (m_store.empty()) return 0;
  // A separate packetizer measures the stored packets, so the translator's own one, with its
  // running progress time, is not touched.
  BDAV_SP::CBDAVSourcePacketizer fresh;
  return fresh.GetArrivalTimeInterval(m_store.data(), GetCurrentDataSize());
}

// ---- CBDAVTranslator ----

CBDAVTranslator::CBDAVTranslator(IUnknown*, QV_STREAM_CONFIG* config, HRESULT* result) : m_config(config) {
  HRESULT made = m_buffers.Fill(kBufferCount, CAlignData::kBlockSize);
  if (!m_resumeEvent.Handle()) made = E_OUTOFMEMORY;
  if (result) *result = made;
}

HRESULT CBDAVTranslator::SetPausePos(int64_t pauseBytes, int64_t splitTicks, QV_STREAM_EVENT_CALLBACK callback,
                                     void* user) {
  CAutoLock hold(m_lock);
  m_pause = {pauseBytes, splitTicks, callback, user};
  return S_OK;
}

HRESULT CBDAVTranslator::ScootOverPausePos(int64_t ticks) {
  CAutoLock hold(m_lock);
  m_pause.ScootOver(ticks);
  return S_OK;
}

// Starts the play item accounting for a disc. The old discontinuities and the near-limit flag go
// first, so a count that cannot be read leaves the disc's items at 0. A null format stands for a
// disc that holds none.
HRESULT CBDAVTranslator::SetVideoFormatInfo(IVideoFormat* format) {
  CAutoLock hold(m_lock);
  m_discontinuities.clear();
  m_discPlayItems = 0;
  m_nearLimit = 0;
  if (format) {
    uint16_t original = 0, user = 0;
    if (const HRESULT hr = format->GetOriginalPlayItemCount(&original); hr < 0) return hr;
    if (const HRESULT hr = format->GetUserDefinedPlayItemCount(&user); hr < 0) return hr;
    m_discPlayItems = uint32_t{original} + user;
  }
  return S_OK;
}

HRESULT CBDAVTranslator::Resume(int32_t flag) {
  // Stored before the signal, so that the woken PutStream reads this call's answer and not an
  // earlier one.
  m_resumeFlag.store(flag);
  uint64_t begun = 0, events = 0;
  bool inside = false;
  {
    std::lock_guard<std::mutex> hold(m_flowLock);
    // The snapshot must precede the signal. Taken afterwards, it could already include the next
    // event, and the wait below would miss it.
    begun = m_putsBegun;
    events = m_events;
    // True when the caller is the thread now inside PutStream; waiting there for that same call to
    // end would never finish.
    inside = m_putsEnded < m_putsBegun && m_putThread == std::this_thread::get_id();
  }
  m_resumeEvent.Signal();
  // A Resume from the event callback returns at once: its PutStream goes on when it returns.
  if (inside) return S_OK;
  std::unique_lock<std::mutex> hold(m_flowLock);
  // Holds until the suspended call has ended or has raised a further event. With 5 calls begun and
  // 2 events seen, it returns at 5 ended or at event 3; with no call running it returns at once.
  m_flowChanged.wait(hold, [&] { return m_putsEnded >= begun || m_events > events; });
  return S_OK;
}

HRESULT CBDAVTranslator::RaiseEvent(int32_t code, int64_t time, bool* goOn) {
  // Passed to the callback as an integer and not freed here afterwards.
  QV_WROTE_INFO* record = new (std::nothrow) QV_WROTE_INFO{time, 0};
  if (!record) return E_OUTOFMEMORY;
  {
    std::lock_guard<std::mutex> hold(m_flowLock);
    ++m_events;
  }
  m_flowChanged.notify_all();
  // Reset before the callback runs, because Resume may be called from inside it; a reset after the
  // callback would wipe out that signal and the wait would not end.
  m_resumeEvent.Reset();
  // Copied while the lock is still held, since SetPausePos may replace the settings as soon as it
  // is released.
  const QV_STREAM_EVENT_CALLBACK callback = m_pause.callback;
  void* user = m_pause.user;
  // The settings are free while the move is suspended (PutStream holds the lock once): the move
  // filter gives the next disc's format object and pause position before it resumes.
  m_lock.Unlock();
  callback(user, code, reinterpret_cast<int64_t>(record), 0);
  m_resumeEvent.Wait(INFINITE);
  m_lock.Lock();
  *goOn = m_resumeFlag.load() != 0;
  return S_OK;
}

// Returns the first limit reached, or 0, and sets m_nearLimit when the planned items would pass
// one later. For each user playlist, a counts discontinuities falling inside its items and b the
// items begun by now. Once m_nearLimit is set, PutStreamLocked tests every chunk, because b can
// grow without a new discontinuity.
int32_t CBDAVTranslator::TestPlayItemLimits(int64_t progress) {
  const uint64_t n = m_discontinuities.size();
  int32_t hit = 0;
  // The recording's playlist gets a play item per discontinuity and one more.
  if (n + 1 >= kPlaylistItemLimit) hit = QV_PAUSE_ORIGINAL_PLAY_ITEMS;
  uint64_t reached = 0, counted = 0;
  if (m_config) {
    for (const QV_STREAM_CONFIG::UD_PLST& playlist : m_config->userPlaylists) {
      uint64_t a = 0, b = 0;
      for (const QV_STREAM_CONFIG::PLAY_ITEM& item : playlist.playItems) {
        for (const int64_t time : m_discontinuities) {
          // Stopping early relies on the list being ascending, which PutStreamLocked ensures by
          // adding only later times.
          if (time > item.end) break;
          if (time >= item.start) ++a;
        }
        if (item.start <= progress) ++b;
      }
      if (a + b >= kPlaylistItemLimit && hit == 0) hit = QV_PAUSE_USER_PLAY_ITEMS;
      if (playlist.playItems.size() + a >= kPlaylistItemLimit) m_nearLimit = 1;
      reached += a + b;
      counted += playlist.playItems.size() + a;
    }
  }
  const uint64_t m = m_discPlayItems + n;
  // The 1 is the recording's first play item. A disc with 1,900 items, 60 discontinuities and 40
  // items reached gives 2,001 and stops; with 39 reached it gives exactly 2,000 and goes on.
  if (m + reached + 1 > kDiscItemLimit && hit == 0) hit = QV_PAUSE_DISC_PLAY_ITEMS;
  if (m + counted + 1 > kDiscItemLimit) m_nearLimit = 1;
  return hit;
}

HRESULT CBDAVTranslator::PutStream(QVST_DATA_BUFFER* buffer) {
  {
    std::lock_guard<std::mutex> hold(m_flowLock);
    ++m_putsBegun;
    m_putThread = std::this_thread::get_id();
  }
  HRESULT result;
  {
    CAutoLock hold(m_lock);
    result = PutStreamLocked(buffer);
  }
  {
    std::lock_guard<std::mutex> hold(m_flowLock);
    // Counted whatever the result, and after m_lock is free, so a waiting Resume wakes even when
    // the call failed.
    ++m_putsEnded;
  }
  m_flowChanged.notify_all();
  return result;
}

// After S_OK or kStop the buffer has been queued or released; after any other result it still
// belongs to the caller.
HRESULT CBDAVTranslator::PutStreamLocked(QVST_DATA_BUFFER* buffer) {
  if (!buffer) return E_POINTER;

  // The disc is nearly full: stop before this chunk until told what to do.
  if (m_handedOut + int64_t{m_store.GetCurrentDataSize()} + int64_t{buffer->length} > m_pause.pauseBytes) {
    // Read before the reset on the next line, since the event has to report the time up to this
    // pause.
    const int64_t progress = m_packetizer.GetProgressTime();
    m_packetizer.ResetProgressTime();
    m_handedOut = 0;
    m_buffers.WaitForOutputDrained();
    if (!m_pause.callback) return E_POINTER;
    const int64_t held = m_store.GetCurrentDataTime();
    bool goOn = false;
    // Packets still in the store have not gone to the writer, so their time is taken off: 270,000
    // ticks of progress with 54,000 held reports 216,000. If the move goes on, they leave with the
    // chunk packetized below.
    if (const HRESULT hr = RaiseEvent(QV_PAUSE_POSITION_REACHED, held < progress ? progress - held : progress, &goOn))
      return hr;
    if (!goOn) {
      ReleaseBuffer(buffer);
      return kStop;
    }
  }

  uint8_t* out = nullptr;
  uint32_t outLength = 0;
  int64_t progress = 0;
  if (m_packetizer.PacketizeData(buffer->data, buffer->length, &out, &outLength, &progress, 0) != S_OK) return E_FAIL;
  if (!m_store.PutData(out, outLength)) return E_FAIL;
  m_total += outLength;

  int32_t limit = 0;
  const int64_t discontinuity = m_packetizer.GetDITTime();
  // A time not later than the last one is ignored, so the same discontinuity reported for several
  // chunks is counted once and the list stays ascending.
  if (discontinuity >= 1 && (m_discontinuities.empty() || discontinuity > m_discontinuities.back())) {
    m_discontinuities.push_back(discontinuity);
    if (m_trace) m_trace->Discontinuity(discontinuity);
    limit = TestPlayItemLimits(progress);
  } else if (m_nearLimit) {
    limit = TestPlayItemLimits(progress);
  }

  if (m_pause.splitTicks > 0 && progress >= m_pause.splitTicks) {
    // Without a callback nothing moves: a block queued here could not be given back.
    if (!m_pause.callback) return E_POINTER;
    // Takes everything, even a partial block, so that nothing from before the split is left to go
    // out after it.
    if (!m_store.GetData(buffer, true)) return E_FAIL;
    m_packetizer.ResetProgressTime();
    m_handedOut = 0;
    // Remembered because a queued buffer is the writer's: it must not be released here, and the
    // call may no longer report an error that would make the caller take it back.
    const bool queued = m_buffers.Queue(buffer);
    m_buffers.WaitForOutputDrained();
    bool goOn = false;
    if (const HRESULT hr = RaiseEvent(QV_PAUSE_SPLIT_POINT, progress, &goOn)) return queued ? S_OK : hr;
    if (!goOn) {
      if (!queued) ReleaseBuffer(buffer);
      return kStop;
    }
    return queued ? S_OK : E_FAIL;
  }

  if (limit != 0) {
    const int64_t time = m_packetizer.GetProgressTime();
    m_packetizer.ResetProgressTime();
    m_handedOut = 0;
    m_buffers.WaitForOutputDrained();
    if (!m_pause.callback) return E_POINTER;
    bool goOn = false;
    if (const HRESULT hr = RaiseEvent(limit, time, &goOn)) return hr;
    // The packetized data stays in the store and leaves with the next call.
    ReleaseBuffer(buffer);
    return goOn ? S_OK : kStop;
  }

  if (!m_store.GetData(buffer, false)) return E_FAIL;
  const uint32_t length = buffer->length;  // the writer may have the buffer once it is queued
  if (!m_buffers.Queue(buffer)) return E_FAIL;
  m_handedOut += length;
  return S_OK;
}

HRESULT CBDAVTranslator::GetStream(QVST_DATA_BUFFER** buffer) { return m_buffers.GetStream(buffer); }

HRESULT CBDAVTranslator::RequireBufferForInput(QVST_DATA_BUFFER** buffer, uint32_t size) {
  return m_buffers.RequireBufferForInput(buffer, size);
}

HRESULT CBDAVTranslator::ReleaseBuffer(QVST_DATA_BUFFER* buffer) { return m_buffers.ReleaseBuffer(buffer); }

HRESULT CBDAVTranslator::FlushAllData() {
  QVST_DATA_BUFFER* last = NewDataBuffer(0);
  if (!last) return E_OUTOFMEMORY;
  uint8_t* out = nullptr;
  uint32_t outLength = 0;
  int64_t progress = 0;
  if (m_packetizer.PacketizeData(nullptr, 0, &out, &outLength, &progress, 1) != S_OK) {
    ReleaseDataBuffer(last);
    return E_FAIL;
  }
  const uint32_t unit = BDAV_SP::kAlignedUnitSize;
  // If all earlier output made whole aligned units, an incomplete last unit is dropped so the
  // total stays whole: a tail of two and a half units is cut to two. Otherwise the tail is kept in
  // full.
  if (m_total > 0 && m_total % unit == 0 && outLength % unit != 0) outLength = outLength / unit * unit;
  m_total = 0;
  if (!m_store.PutData(out, outLength) || !m_store.GetData(last, true)) {
    ReleaseDataBuffer(last);
    return E_FAIL;
  }
  // Queued even when it is empty. Ownership passes only on success, hence the release on failure.
  if (!m_buffers.Queue(last)) {
    ReleaseDataBuffer(last);
    return E_FAIL;
  }
  m_buffers.WaitForOutputDrained();
  return S_OK;
}

int64_t CBDAVTranslator::GetProgressTime() {
  // Waits for a running PutStream, but not for one suspended in an event, which has given up the
  // lock.
  CAutoLock hold(m_lock);
  return m_packetizer.GetProgressTime();
}

std::vector<int64_t> CBDAVTranslator::GetDiscontinuityTimes() {
  CAutoLock hold(m_lock);
  // Returned as a copy, so the caller can go through it while later chunks add to the list.
  return m_discontinuities;
}

void CBDAVTranslator::SetTrace(BDAV_SP::IPacketizerTrace* trace) {
  CAutoLock hold(m_lock);
  m_trace = trace;
  m_packetizer.SetTrace(trace);
}
