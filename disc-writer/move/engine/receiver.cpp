/*
 * Feeds a move with transport stream in two ways. When chunks are pushed, the caller's thread
 * converts a chunk, hands it to a worker that runs the filter, and sleeps until the worker or a
 * pause notice posts a result. One lock guards the waiting chunk and another the result, so a
 * notice can post while the filter is still busy. When a file is pulled, a thread reads it block
 * by block through MoveCore::MoveStream, turns the outcomes into events for the sink and parks
 * itself on a suspension until resumed. Both destructors stop and join their thread before
 * anything it uses goes away.
 */
#include "disc-writer/move/engine/receiver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/move/engine/move_core.h"
#include "disc-writer/move/partial-ts/partial_ts_creator.h"

namespace {

using PARTS::CPartialTSCreatorLib;

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
constexpr int32_t kProgressNotice = static_cast<int32_t>(0x80080BC0u);
constexpr int32_t kSeekWriteFailure = 3;

// Input commands and result flags of the receiver.
enum : int32_t { kNoInput = 0, kChunkWaiting = 1, kStopInput = 2 };
enum : int32_t { kNoResult = 0, kSuspended = 1, kChunkDone = 2, kFailed = 3 };

class Receiver : public IMoveReceiver {
 public:
  Receiver(IQvMoveFilter* filter, uint16_t serviceId) : m_filter(filter) {
    // A creator that cannot be made or initialised does not fail construction; it shows up as
    // E_UNEXPECTED from Receive, and the worker starts regardless.
    if (CPartialTSCreatorLib::PARTS_createHandle(&m_creator) != 0) {
      m_creator = nullptr;
    } else {
      PARTS::_PARTS_INIT_PARAMS params{};
      params.mode = 1;
      params.program_number = serviceId;
      params.drop_cat_emm = 1;
      m_creatorReady = CPartialTSCreatorLib::PARTS_initCreator(m_creator, &params) == 0;
    }
    m_thread = std::thread([this] { Run(); });
  }

  ~Receiver() override {
    Stop();
    Join();
    if (m_creator) CPartialTSCreatorLib::PARTS_deleteCreator(m_creator);
  }

  HRESULT Receive(const void* data, uint32_t length, bool chunkFlag, uint32_t* event, int64_t* param1,
                  int64_t* param2) override {
    if (length == 0) return 0;
    {
      std::unique_lock<std::recursive_mutex> input(m_inputLock);
      {
        std::lock_guard<std::mutex> result(m_resultLock);
        // A failure posted between chunks is handed out here once and then cleared; the chunk
        // passed in this call is not converted.
        if (m_resultFlag == kFailed) {
          *event = m_event;
          *param1 = m_param1;
          *param2 = m_param2;
          m_resultFlag = kNoResult;
          return static_cast<HRESULT>(m_resultCode);
        }
        // Drops a leftover result, such as the kChunkDone the worker posts after a suspension has
        // already been reported; otherwise the wait below would end before this chunk was
        // processed.
        m_resultFlag = kNoResult;
      }
      if (!m_creator || !m_creatorReady) return E_UNEXPECTED;
      m_conversion.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
      uint8_t* out = nullptr;
      uint32_t outLength = 0;
      if (CPartialTSCreatorLib::PARTS_createStream(m_creator, m_conversion.data(), length, chunkFlag ? 1 : 0) != 0 ||
          CPartialTSCreatorLib::PARTS_getStream(m_creator, &out, &outLength) != 0)
        return E_UNEXPECTED;
      // The worker is not woken for an empty conversion, so this must return here: no result would
      // come to end the wait below.
      if (!out || outLength == 0) {
        *event = 0;
        *param1 = 0;
        *param2 = 0;
        return 0;
      }
      // The worker gets its own copy, so it does not depend on the creator's output buffer.
      m_input.assign(out, out + outLength);
      m_command = kChunkWaiting;
      m_inputCondition.notify_all();
    }
    // The input lock has been released by now, because the worker needs it to take the chunk. A
    // result posted before this point is not lost, since the wait tests the flag first.
    std::unique_lock<std::mutex> result(m_resultLock);
    m_resultCondition.wait(result, [this] { return m_resultFlag != kNoResult; });
    if (m_resultCode == 1 || m_resultCode < 0) {
      *event = m_event;
      *param1 = m_param1;
      *param2 = m_param2;
    } else {
      *event = QVMC_EVT_PROGRESS_SOURCE_POS;
      *param1 = m_progress > 99 ? 99 : m_progress;
      *param2 = 0;
    }
    m_resultFlag = kNoResult;
    return static_cast<HRESULT>(m_resultCode);
  }

  void FilterNotifyEvent(int32_t code, int64_t value1, int64_t value2) override {
    std::lock_guard<std::mutex> result(m_resultLock);
    uint32_t pauseEvent = 0;
    switch (static_cast<uint32_t>(code)) {
      case 0x80080BBEu: pauseEvent = QVMC_EVT_DISC_FULL; break;
      case 0x80080B90u: pauseEvent = QVMC_EVT_REACHED_SPLIT_POINT; break;
      case 0x80080B91u: pauseEvent = QVMC_EVT_ORIGINAL_PLAYITEM_MAX; break;
      case 0x80080B92u: pauseEvent = QVMC_EVT_USER_DEFINED_PLAYITEM_MAX; break;
      case 0x80080B93u: pauseEvent = QVMC_EVT_TOTAL_PLAYITEM_MAX_ON_DISC; break;
      default: break;
    }
    if (pauseEvent) {
      // value1 is the translator's pause record, which passes to us.
      QV_WROTE_INFO* wrote = reinterpret_cast<QV_WROTE_INFO*>(static_cast<intptr_t>(value1));
      // Copied before the delete, so WroteInfo can still return the record after the suspension; a
      // null record reads as all zeros.
      m_wrote = wrote ? *wrote : QV_WROTE_INFO{};
      delete wrote;
      m_resultCode = 1;
      m_event = pauseEvent;
      m_param1 = m_wrote.elapsed;
      m_param2 = value2;
      // Wakes Receive even though PutStream may not have returned. The caller can then act on the
      // pause, while a further Receive blocks on the input lock until the worker lets go of it.
      m_resultFlag = kSuspended;
      m_resultCondition.notify_all();
    } else if (code == kSeekWriteFailure) {
      // Not signalled: a waiting Receive learns of it when PutStream returns, a later one at once.
      m_resultCode = kFail;
      m_event = QVMC_EVT_TASK_ABNORMAL_CLOSE;
      m_param1 = 0;
      m_param2 = value2;
      m_resultFlag = kFailed;
    } else if (code == kProgressNotice) {
      // Kept from chunk to chunk: after a notice of 40, chunks that bring no new notice report 40
      // again.
      m_progress = static_cast<uint32_t>(value1);
    }
  }

  QV_WROTE_INFO WroteInfo() const override {
    std::lock_guard<std::mutex> result(m_resultLock);
    return m_wrote;
  }

  void Stop() override {
    // Waits for a chunk in progress when called from another thread. The recursive lock lets the
    // worker's own thread call it from inside PutStream.
    std::lock_guard<std::recursive_mutex> input(m_inputLock);
    m_command = kStopInput;
    m_inputCondition.notify_all();
  }

  void Join() override {
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock<std::recursive_mutex> input(m_inputLock);
      m_inputCondition.wait(input, [this] { return m_command != kNoInput; });
      if (m_command == kStopInput) return;
      // The input lock stays held through the chain, so the next chunk waits for this one.
      const HRESULT r = m_filter->PutStream(m_input.data(), static_cast<uint32_t>(m_input.size()));
      {
        std::lock_guard<std::mutex> result(m_resultLock);
        // A failure notice raised during PutStream keeps its code and event: if the notice set
        // 0x80004005 and PutStream then returns 0, the waiting Receive still returns 0x80004005.
        if (m_resultFlag != kFailed) {
          m_resultCode = r;
          if (r < 0) {
            // A failure of the chain itself carries its code as a seek or write failure does.
            m_event = QVMC_EVT_TASK_ABNORMAL_CLOSE;
            m_param1 = 0;
            m_param2 = r;
          }
        }
        m_resultFlag = kChunkDone;
        m_resultCondition.notify_all();
      }
      // A stop set from inside PutStream must survive, so only the finished chunk's command is
      // cleared.
      if (m_command == kChunkWaiting) m_command = kNoInput;
    }
  }

  // Not owned; it must outlive the worker thread.
  IQvMoveFilter* m_filter;
  std::vector<uint8_t> m_input;
  int32_t m_command = kNoInput;
  std::recursive_mutex m_inputLock;
  std::condition_variable_any m_inputCondition;
  int32_t m_resultFlag = kNoResult;
  mutable std::mutex m_resultLock;
  std::condition_variable m_resultCondition;
  int64_t m_resultCode = 0;
  uint32_t m_event = 0;
  int64_t m_param1 = 0;
  int64_t m_param2 = 0;
  QV_WROTE_INFO m_wrote{};
  uint32_t m_progress = 0;
  void* m_creator = nullptr;
  bool m_creatorReady = false;
  std::vector<uint8_t> m_conversion;
  std::thread m_thread;  // last: it starts once the fields above are made
};

// A transport-stream file read in binary mode.
class PlainFileHandle {
 public:
  virtual ~PlainFileHandle() {
    if (m_file) std::fclose(m_file);
  }
  HRESULT open(const std::string& path) {
    m_file = std::fopen(path.c_str(), "rb");
    return m_file ? 0 : kFail;
  }
  // 0 with the count, 1 at the end of the file, 0x80004005 on a read error.
  HRESULT read(void* buffer, size_t* length) {
    if (!m_file) return kFail;
    const size_t n = std::fread(buffer, 1, *length, m_file);
    if (n < *length && std::ferror(m_file)) return kFail;
    *length = n;
    // A short last block still counts as data, and the end is reported by the next call. A file of
    // 3,000,000 bytes read in blocks of 1,203,200 gives two full blocks, then 593,600 bytes, then
    // 1.
    return n == 0 ? 1 : 0;
  }

 private:
  FILE* m_file = nullptr;
};

// When the pull threads last raised a progress event (steady milliseconds), shared by all.
std::atomic<int64_t> g_lastProgress{INT64_MIN};

int64_t UptimeMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(tolva::steady_now().time_since_epoch()).count();
}

class PullReceiver : public IPullReceiver {
 public:
  static constexpr size_t kReadSize = 1203200;  // 6,400 packets of 188 bytes
  enum : int32_t { kReadOn = 0, kWait = 1, kAbort = 2, kStop = 3 };

  PullReceiver(MoveCore* core, IQvBurningEvent* sink) : m_core(core), m_sink(sink) {}
  ~PullReceiver() override {
    Stop();
    Join();
  }

  HRESULT Init(const std::string& path) override { return m_file.open(path); }
  HRESULT Start() override {
    // A thread that has finished still counts as started until Join is called.
    if (m_thread.joinable()) return E_UNEXPECTED;
    m_thread = std::thread([this] { Run(); });
    return 0;
  }
  void Resume() override { SetControl(kReadOn); }
  void Stop() override { SetControl(kStop); }
  void UserAbort() override { SetControl(kAbort); }
  void Join() override {
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void SetControl(int32_t control) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_control = control;
    m_condition.notify_all();
  }

  void Raise(uint32_t event, int64_t param1, int64_t param2) {
    // Runs on the reading thread with m_lock free, so the sink may call Resume, Stop or UserAbort,
    // but not Join, which would wait for its own thread.
    if (m_sink) m_sink->OnMoveEvent(static_cast<int32_t>(event), param1, param2, nullptr);
  }

  void Run() {
    std::vector<uint8_t> buffer(kReadSize);
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(m_lock);
        // Control is looked at only between blocks, so a stop or abort takes effect after the
        // current MoveStream returns. An abort raises an event; a stop ends silently.
        m_condition.wait(hold, [this] { return m_control != kWait; });
        if (m_control == kAbort) {
          hold.unlock();
          Raise(QVMC_EVT_TASK_USER_ABORT, 0, 0);
          return;
        }
        if (m_control == kStop) return;
      }
      size_t length = buffer.size();
      HRESULT r = m_file.read(buffer.data(), &length);
      if (r < 0) {
        Raise(QVMC_EVT_TASK_ABNORMAL_CLOSE, 0, r);
        return;
      }
      if (r == 1) {
        Raise(QVMC_EVT_PROGRESS_SOURCE_POS, 100, 0);
        return;
      }
      QVMC_EVENT event = 0;
      int64_t param1 = 0, param2 = 0;
      r = m_core->MoveStream(buffer.data(), static_cast<uint32_t>(length), &event, &param1, &param2);
      if (r != 0 && r != 1) {
        Raise(QVMC_EVT_TASK_ABNORMAL_CLOSE, 0, r);
        return;
      }
      if (r == 1) {
        // Waiting is set before the event goes out, so a resume made inside the callback holds.
        {
          std::lock_guard<std::mutex> hold(m_lock);
          // A stop or abort that arrived during MoveStream is not overwritten with waiting, so the
          // next pass still acts on it. After a resume, reading goes on with the block after the
          // suspended one.
          if (m_control == kReadOn) m_control = kWait;
        }
        Raise(event, param1, param2);
        continue;
      }
      if (event != 0) {
        const int64_t now = UptimeMs();
        const int64_t last = g_lastProgress.load();
        // Limits progress to one event a second: with the last at 5,000, a result at 5,900 is
        // dropped and one at 6,000 is raised. Pauses, failures and the final 100 bypass this
        // limit.
        if (last == INT64_MIN || now - last >= 1000 || now < last) {
          g_lastProgress = now;
          Raise(event, param1, param2);
        }
      }
    }
  }

  MoveCore* m_core;
  IQvBurningEvent* m_sink;
  int32_t m_control = kReadOn;
  PlainFileHandle m_file;
  std::mutex m_lock;
  std::condition_variable m_condition;
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<IMoveReceiver> CreateMoveReceiver(IQvMoveFilter* filter, uint16_t serviceId) {
  return std::make_unique<Receiver>(filter, serviceId);
}

// Nothing runs until Start, and Init must have opened the file by then; otherwise the first read
// fails and the sink gets the abnormal-close event.
std::unique_ptr<IPullReceiver> CreatePullReceiver(MoveCore* core, IQvBurningEvent* sink) {
  return std::make_unique<PullReceiver>(core, sink);
}
