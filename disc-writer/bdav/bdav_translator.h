// The BDAV stream translator, the middle stage of a move onto a BDAV disc: it takes chunks of
// 188-byte transport packets from the move engine's receiver thread (RequireBufferForInput,
// PutStream, FlushAllData), turns them into source packets in 6,144-byte aligned units
// through the source packetizer, and hands them in 196,608-byte blocks to the writer thread
// (GetStream, ReleaseBuffer). On the way it watches the pause position (the disc is nearly
// full), the split point and the play-item limits of the playlists; at each it waits until
// the writer has taken every block, tells the event callback and waits for Resume.
//
// Sixteen buffers of 196,608 bytes circulate between the reserve queue and the output queue.
// The translator borrows the stream configuration and the format object, which must outlive
// it; it starts no thread of its own. A PutStream suspended at an event must be resumed (with
// 0 when the move ends) before the translator is released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "disc-writer/base/stream/event.h"
#include "disc-writer/base/stream/stage_buffers.h"
#include "disc-writer/base/stream/stages.h"
#include "disc-writer/base/stream/sync_queue.h"
#include "disc-writer/bdav/source_packetizer.h"

// Source packets not yet handed out, in a store that grows to what it must hold.
class CAlignData {
 public:
  static constexpr uint32_t kBlockSize = 196608;  // 32 aligned units, 1,024 source packets

  // Appends the bytes of a buffer (the packetizer's output of one call); false when memory
  // runs out.
  bool PutData(const uint8_t* data, uint32_t length);
  // All: the whole store into the buffer. Else the largest multiple of kBlockSize it holds
  // (the rest stays at the front), or a length of 0 with less than one block. False when the
  // buffer's array cannot be grown (the store is left as it was).
  bool GetData(QVST_DATA_BUFFER* buffer, bool all);
  // Copies the first `count` bytes of `source` into `destination`, replacing its array by one
  // of exactly `count` bytes when it is smaller; nothing when the source holds fewer.
  static bool SetData(QVST_DATA_BUFFER* destination, const uint8_t* source, uint32_t sourceLength, uint32_t count);
  uint32_t GetCurrentDataSize() const { return static_cast<uint32_t>(m_store.size()); }
  // The arrival-time span of the stored source packets (0 when empty).
  int64_t GetCurrentDataTime();

 private:
  std::vector<uint8_t> m_store;
};

class CBDAVTranslator : public IQvStreamTranslator, public CUnknown {
 public:
  static constexpr uint32_t kBufferCount = 16;
  static constexpr int32_t kStop = 1;  // PutStream's result when told to stop

  CBDAVTranslator(IUnknown* outer, QV_STREAM_CONFIG* config, HRESULT* result);
  DECLARE_IUNKNOWN
  HRESULT SetPausePos(int64_t pauseBytes, int64_t splitTicks, QV_STREAM_EVENT_CALLBACK callback,
                      void* user) override;
  HRESULT ScootOverPausePos(int64_t ticks) override;
  HRESULT SetVideoFormatInfo(IVideoFormat* format) override;
  // Sets the flag and wakes a PutStream waiting at an event; returns once the PutStream under
  // way (if any, and not the caller's own) has returned or stopped at another event.
  HRESULT Resume(int32_t flag) override;
  // 0 done; 1 stopped at an event (the buffer went back to the reserve, or out with a split);
  // a negative result leaves the buffer with the caller, who returns it with ReleaseBuffer.
  HRESULT PutStream(QVST_DATA_BUFFER* buffer) override;
  HRESULT GetStream(QVST_DATA_BUFFER** buffer) override;
  HRESULT RequireBufferForInput(QVST_DATA_BUFFER** buffer, uint32_t size) override;
  HRESULT ReleaseBuffer(QVST_DATA_BUFFER* buffer) override;
  HRESULT FlushAllData() override;

  // What the receiver thread may read between its calls: the packetizer's progress time
  // (ticks since the last event) and the discontinuity times counted so far.
  int64_t GetProgressTime();
  std::vector<int64_t> GetDiscontinuityTimes();
  // Tells an observer of the buffer models and of the discontinuities counted (null: nobody);
  // set before the data starts.
  void SetTrace(BDAV_SP::IPacketizerTrace* trace);

 private:
  ~CBDAVTranslator() override = default;
  HRESULT PutStreamLocked(QVST_DATA_BUFFER* buffer);
  // Tells the callback with a new pause record {time, 0} and waits for Resume; true to go on.
  // The resume event is reset before the callback, so that a Resume given while the callback
  // still runs is kept for the wait.
  HRESULT RaiseEvent(int32_t code, int64_t time, bool* goOn);
  // The limit of the play items that the discontinuity times reach at `progress`, or 0.
  int32_t TestPlayItemLimits(int64_t progress);

  CStageBuffers m_buffers{"CBDAVTranslator Reserve Queue", "CBDAVTranslator Output Queue"};
  CAMEvent m_resumeEvent;
  QV_STREAM_CONFIG* m_config;
  std::vector<int64_t> m_discontinuities;
  BDAV_SP::CBDAVSourcePacketizer m_packetizer;
  CAlignData m_store;
  CCritSec m_lock;  // PutStream and the settings
  // What Resume waits for: the PutStreams begun and ended and the events raised, under
  // m_flowLock. (Taking m_lock, Resume would also wait for the PutStreams after the one it
  // answers, and hang with the receiver when one of them stops at an event of its own.)
  std::mutex m_flowLock;
  std::condition_variable m_flowChanged;
  uint64_t m_putsBegun = 0, m_putsEnded = 0, m_events = 0;
  std::thread::id m_putThread;
  QV_PAUSE_SETTINGS m_pause{0, 0, nullptr, nullptr};
  std::atomic<int32_t> m_resumeFlag{1};
  int64_t m_handedOut = 0;  // bytes since the last event
  int64_t m_total = 0;      // bytes packetized
  uint32_t m_discPlayItems = 0;
  uint8_t m_nearLimit = 0;
  BDAV_SP::IPacketizerTrace* m_trace = nullptr;
};
