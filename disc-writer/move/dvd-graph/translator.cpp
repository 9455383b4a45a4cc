/*
 * Turns a broadcast transport stream into DVD-VR program-stream VOBUs by pushing it through a
 * chain of filters, and pauses the feed at configured positions or item limits. PutStream runs the
 * chain on the caller's thread; its last stage copies VOBUs into pooled buffers that another
 * thread fetches with GetStream and returns with ReleaseBuffer. Input and output share one pool,
 * so the feed stalls unless output is drained meanwhile. A pause blocks the feeding thread until
 * another thread calls Resume.
 */
#include "disc-writer/move/dvd-graph/translator.h"

#include <chrono>
#include <cstring>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/move/dvd-graph/audio_filters.h"
#include "disc-writer/move/dvd-graph/defect_remover.h"
#include "disc-writer/move/dvd-graph/mux_filters.h"
#include "disc-writer/move/dvd-graph/ts_splitter.h"
#include "disc-writer/move/dvd-graph/video_transcoder.h"

namespace TCD {

namespace {
constexpr uint32_t kPack = 2048;
constexpr int64_t kTicks27MHzPer90kHz = 300;
}  // namespace

FilterOutput::FilterOutput(CSyncQueue<QVST_DATA_BUFFER>* reserve, CSyncQueue<QVST_DATA_BUFFER>* output,
                           QV_STREAM_CONFIG* config)
    : m_reserve(reserve), m_output(output), m_config(config) {}

void FilterOutput::flush(FlushType type) {
  if (type == FLUSH_NEW_VOB) m_newVob = true;
}

void FilterOutput::setPausePos(int64_t pauseBytes, int64_t splitTicks90k, QV_STREAM_EVENT_CALLBACK callback, void* user) {
  m_pausePos = pauseBytes;
  m_splitTime = splitTicks90k;
  m_callback = callback;
  m_user = user;
}

void FilterOutput::scootOver(int64_t ticks90k) {
  // TIME_NONE is a marker, not a time; subtracting from it would turn a disabled split into a real
  // one.
  if (m_splitTime != TIME_NONE) m_splitTime -= ticks90k;
}

void FilterOutput::setVideoFormatInfo(IVideoFormat* format) {
  m_originalItems = m_userItems = 0;
  if (!format) return;
  HRESULT r = format->GetOriginalPlayItemCount(&m_originalItems);
  if (r < 0) throw FilterErr(r, r);
  r = format->GetUserDefinedPlayItemCount(&m_userItems);
  if (r < 0) throw FilterErr(r, r);
}

void FilterOutput::resume(bool flag) {
  m_resume = flag;
  m_event.Signal();
}

// Blocks until a free buffer is in the pool. A buffer too small gets its new block before the old
// one is freed, so a failed allocation still returns an intact buffer to the pool.
void FilterOutput::putNext(const uint8_t* bytes, uint64_t length, uint32_t newVob) {
  QVST_DATA_BUFFER* b = m_reserve->Get(INFINITE);
  if (!b) throw FilterErr(kResultFail, kResultFail);  // the reserve queue was closed
  if (b->capacity < length) {
    uint8_t* data = new (std::nothrow) uint8_t[length];
    if (!data) {
      m_reserve->Put(b);
      throw std::bad_alloc();
    }
    delete[] b->data;
    b->data = data;
    b->capacity = static_cast<uint32_t>(length);
  }
  std::memcpy(b->data, bytes, length);
  b->length = static_cast<uint32_t>(length);
  b->ext.flags = newVob;
  if (!m_output->Put(b)) {
    ReleaseDataBuffer(b);
    throw FilterErr(kResultFail, kResultFail);
  }
}

// Runs on the feeding thread and restarts the counts and times for a new disc. Callers work out
// elapsed and overlap beforehand, as the start time is lost here. m_kept survives for handOnKept.
void FilterOutput::suspend(int32_t code, int64_t elapsed, int64_t overlap) {
  // The seeker has written everything handed on so far once the output queue is empty.
  while (m_output->GetCount() != 0) tolva::sleep_for(std::chrono::milliseconds(100));
  m_newVob = false;
  m_originalItems = m_userItems = 0;
  m_startTime = 0;
  m_lastTime = 0;
  m_handed = 0;
  // Reset before the callback: a Resume that comes while the callback runs is not lost.
  m_event.Reset();
  if (m_callback) {
    auto* record = new QV_WROTE_INFO{elapsed, overlap};  // the callee owns it
    m_callback(m_user, code, reinterpret_cast<int64_t>(record), 0);
  }
  m_event.Wait(INFINITE);
  // PutStream returns this 1 after a refusal; it is positive, so a check for negative results
  // misses it.
  if (!m_resume) throw FilterErr(1, 1);
}

// Repeats the last VOBU before the pause, so the new disc opens with it. After a new-VOB flush
// m_kept is empty and nothing is repeated.
void FilterOutput::handOnKept() {
  if (m_kept.empty()) return;
  VOBUbuf kept = std::move(m_kept.front());
  m_kept.clear();
  putNext(kept.bytes.data(), kept.bytes.size(), 0);
}

bool FilterOutput::receive(const StreamData& vobu) {
  const uint8_t* d = vobu.data;
  const uint64_t n = vobu.length;
  if (m_newVob) m_kept.clear();
  int64_t time = m_startTime;
  // The bound of 28 covers the five PTS bytes at offsets 23 to 27. A VOBU without a video PTS
  // takes the start time.
  for (uint64_t off = 0; off + 28 <= n; off += kPack) {
    const uint8_t* p = d + off;
    if (p[14] == 0 && p[15] == 0 && p[16] == 1 && p[17] == 0xE0 && (p[21] & 0x80)) {
      time = readPts(p + 23);
      break;
    }
  }
  if (m_startTime == 0) m_startTime = time;
  const int64_t overlap = m_kept.empty() ? 0 : (time - m_kept.front().time) * kTicks27MHzPer90kHz;
  // Reaching the position exactly is allowed. With a position of 8193 and 4096-byte VOBUs, two
  // pass (8192) and the third would make 12288, so it pauses first.
  if (m_pausePos != TIME_NONE && m_handed + int64_t(n) > m_pausePos) {
    suspend(QV_PAUSE_POSITION_REACHED, (time - m_startTime) * kTicks27MHzPer90kHz, overlap);
    handOnKept();
  } else if (m_splitTime != TIME_NONE && time - m_startTime > m_splitTime) {
    suspend(QV_PAUSE_SPLIT_POINT, (time - m_startTime) * kTicks27MHzPer90kHz, overlap);
    handOnKept();
  } else if (m_newVob) {
    // A count of 999 is still accepted; a new VOB on top of 999 makes 1000 and pauses before its
    // first VOBU goes out.
    if (++m_originalItems > 999) suspend(QV_PAUSE_ORIGINAL_PLAY_ITEMS, (time - m_startTime) * kTicks27MHzPer90kHz, 0);
    if (m_config)
      for (const auto& list : m_config->userPlaylists)
        for (const auto& item : list.playItems)
          // Configuration times count 27 MHz ticks from the graph's origin.
          if (item.start / kTicks27MHzPer90kHz < time && (item.end == TIME_NONE || time < item.end / kTicks27MHzPer90kHz))
            ++m_userItems;
  }
  if (m_config)
    for (const auto& list : m_config->userPlaylists)
      for (const auto& item : list.playItems) {
        const int64_t start = item.start / kTicks27MHzPer90kHz;
        const bool beforeEnd = item.end == TIME_NONE || time < item.end / kTicks27MHzPer90kHz;
        // Counts an item that begins between the previous VOBU and this one: with VOBUs at 90000
        // and 93003, a start of 91000 counts. After a position or split pause m_lastTime is 0, so
        // items already running count for the new disc.
        if (m_lastTime < start && start < time && beforeEnd) ++m_userItems;
      }
  if (m_userItems > 999) suspend(QV_PAUSE_USER_PLAY_ITEMS, (m_lastTime - m_startTime) * kTicks27MHzPer90kHz, 0);
  m_handed += int64_t(n);
  m_lastTime = time;
  m_kept.clear();
  m_kept.push_back({time, std::vector<uint8_t>(d, d + n)});
  putNext(d, n, m_newVob ? 1 : 0);
  m_newVob = false;
  return true;
}

}  // namespace TCD

using namespace TCD;

// Builds the chain from output back to input, because a filter is given its successors at
// construction. m_filters owns them; m_out, m_muxer and m_divider only point at them.
CSDPSTranslator::CSDPSTranslator(IUnknown*, QV_STREAM_CONFIG* config, HRESULT* result)
    : m_reserve("CSDPSTranslator Reserve Queue", ReleaseDataBuffer),
      m_output("CSDPSTranslator Output Queue", ReleaseDataBuffer) {
  try {
    for (uint32_t i = 0; i < kPoolBuffers; ++i) {
      QVST_DATA_BUFFER* b = NewDataBuffer(kBufferBytes);
      if (!b) throw std::bad_alloc();
      if (!m_reserve.Put(b)) {
        ReleaseDataBuffer(b);
        throw std::bad_alloc();
      }
    }
    auto add = [&](IFilter* f) {
      m_filters.emplace_back(f);
      return f;
    };
    m_out = static_cast<FilterOutput*>(add(new FilterOutput(&m_reserve, &m_output, config)));
    auto* muxer = static_cast<FilterPSMuxer*>(add(new FilterPSMuxer(m_out, config->audioType)));
    m_muxer = muxer;
    IFilter* muxVideo = add(new Multi2SingleAdoptor<0>(muxer));
    IFilter* muxAudio = add(new Multi2SingleAdoptor<1>(muxer));
    auto* divider = static_cast<FilterVOBDevider*>(add(new FilterVOBDevider(muxVideo, muxAudio)));
    m_divider = divider;
    IFilter* divVideo = add(new Multi2SingleAdoptor<0>(divider));
    IFilter* divAudio = add(new Multi2SingleAdoptor<1>(divider));
    IFilter* encoder = config->audioType == 1 ? add(new FilterMPEG1AEnc(divAudio)) : add(new FilterAC3Enc(divAudio));
    auto* remover = static_cast<FilterDefectRemover*>(add(new FilterDefectRemover(divVideo, encoder, config)));
    IFilter* remVideo = add(new Multi2SingleAdoptor<0>(remover));
    IFilter* remAudio = add(new Multi2SingleAdoptor<1>(remover));
    IFilter* freq = add(new FilterFreqConv(remAudio, config->audioType == 1 ? 1152 : 1536));
    const uint32_t sel = config->dualMonoSelection;
    IFilter* aac = add(new FilterAACDec(freq, static_cast<FilterAACDec::AudioDualMonoSelection>(sel >= 1 && sel <= 4 ? sel : 0),
                                        config->audioDownmix != 0));
    IFilter* transcoder = add(new FilterM2VTranscoder(remVideo, config->videoBitRate));
    // Has to be added last: PutStream and FlushAllData enter the chain at m_filters.back().
    add(new FilterTSSplitter(config->audioComponentTag, transcoder, aac));
    if (result) *result = S_OK;
  } catch (const std::bad_alloc&) {
    if (result) *result = E_OUTOFMEMORY;
    m_filters.clear();
    throw;
  } catch (const FilterErr& e) {
    if (result) *result = e.result();
    m_filters.clear();
    throw;
  } catch (...) {
    if (result) *result = E_UNEXPECTED;
    m_filters.clear();
    throw;
  }
}

CSDPSTranslator::~CSDPSTranslator() {
  // Destroys from the output end towards the input. A filter's successors are gone before it, so
  // its destructor must not push data on.
  for (auto& f : m_filters) f.reset();
  m_filters.clear();
}

HRESULT CSDPSTranslator::SetPausePos(int64_t pauseBytes, int64_t splitTicks, QV_STREAM_EVENT_CALLBACK callback, void* user) {
  // Below 300 ticks the division gives 0, which would split at the first VOBU later than the
  // start, so such values mean no split; 600 becomes 2.
  const int64_t split = (splitTicks >= -299 && splitTicks <= 299) ? TIME_NONE : splitTicks / 300;
  m_out->setPausePos(pauseBytes == 0 ? TIME_NONE : pauseBytes, split, callback, user);
  return S_OK;
}

HRESULT CSDPSTranslator::ScootOverPausePos(int64_t ticks) {
  m_out->scootOver(ticks / 300);
  return S_OK;
}

HRESULT CSDPSTranslator::SetVideoFormatInfo(IVideoFormat* format) {
  // A failing count is handed back as the format's result rather than thrown past the
  // interface.
  try {
    m_out->setVideoFormatInfo(format);
  } catch (const FilterErr& e) {
    return e.result();
  }
  return S_OK;
}

// Must not be called on the thread running the pause callback: PutStream holds m_mutex there, and
// the lock below would wait for itself. SetPausePos takes no lock.
HRESULT CSDPSTranslator::Resume(int32_t flag) {
  m_out->resume(flag != 0);
  // Returns only once the suspended pass has left the graph.
  std::lock_guard<std::mutex> hold(m_mutex);
  return S_OK;
}

// Takes over a non-null buffer even on failure, so the caller must not use it afterwards. It stays
// out of the pool for the whole pass, while putNext needs others.
HRESULT CSDPSTranslator::PutStream(QVST_DATA_BUFFER* buffer) {
  if (!buffer) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_mutex);
  try {
    m_filters.back()->receive(StreamData(TIME_NONE, buffer->data, buffer->length));
  } catch (const std::bad_alloc&) {
    ReleaseBuffer(buffer);
    return E_OUTOFMEMORY;
  } catch (const FilterErr& e) {
    ReleaseBuffer(buffer);
    return e.result();
  } catch (...) {
    ReleaseBuffer(buffer);
    return E_UNEXPECTED;
  }
  buffer->length = 0;
  return m_reserve.Put(buffer) ? S_OK : E_FAIL;
}

HRESULT CSDPSTranslator::GetStream(QVST_DATA_BUFFER** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_output.Get(1000);
  // E_FAIL says that no buffer came within the wait, not that the stream has ended.
  return *buffer ? S_OK : E_FAIL;
}

HRESULT CSDPSTranslator::RequireBufferForInput(QVST_DATA_BUFFER** buffer, uint32_t size) {
  if (!buffer) return E_POINTER;
  QVST_DATA_BUFFER* b = m_reserve.Get(1000);
  *buffer = nullptr;
  if (!b) return E_FAIL;
  if (b->capacity < size) {
    uint8_t* data = new (std::nothrow) uint8_t[size];
    if (!data) {
      m_reserve.Put(b);
      return E_OUTOFMEMORY;
    }
    delete[] b->data;
    b->data = data;
    b->capacity = size;
  }
  *buffer = b;
  return S_OK;
}

HRESULT CSDPSTranslator::ReleaseBuffer(QVST_DATA_BUFFER* buffer) {
  if (!buffer) return E_POINTER;
  buffer->length = 0;
  if (m_reserve.Put(buffer)) return S_OK;
  ReleaseDataBuffer(buffer);  // a closed queue takes nothing back: the buffer is freed
  return E_FAIL;
}

HRESULT CSDPSTranslator::FlushAllData() {
  try {
    // No lock is taken, so this must follow the last PutStream and not overlap it.
    m_filters.back()->flush(IFilter::FLUSH_END);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  return S_OK;
}

void CSDPSTranslator::SetChunkTrace(TCD::ChunkTrace trace) {
  static_cast<FilterVOBDevider*>(m_divider)->setTrace(trace);
  // The move has to come last, since the divider needs the trace too.
  static_cast<FilterPSMuxer*>(m_muxer)->setTrace(std::move(trace));
}

// Wakes a pass waiting in putNext, which then fails with E_FAIL. A pass held in suspend waits on
// m_event and still needs Resume.
void CSDPSTranslator::CloseQueues() {
  m_reserve.Close();
  m_output.Close();
}
