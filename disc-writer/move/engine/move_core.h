// The object behind a move-interface handle: it owns the move filter, the event sink through
// which every event reaches the application's callback, and the receivers; it validates a
// move's configuration, converts it into the engine's, and keeps the state of the one move
// that can run on the handle.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "disc-writer/base/stream/file_system.h"
#include "disc-writer/base/stream/stream_config.h"
#include "disc-writer/base/stream/sync_queue.h"
#include "disc-writer/move/engine/move_filter.h"
#include "disc-writer/move/engine/qvmc.h"
#include "disc-writer/move/engine/receiver.h"

// Result normalisation: the generic codes and move codes pass, anything else becomes
// 0x80004005. FromBelow is for results that come up from the layers under the interface.
QVMC_Err QvmcNormalize(int64_t result);
QVMC_Err QvmcNormalizeFromBelow(int64_t result);

// The application's callback behind one mutex, so that callbacks never overlap; recursive, so
// that a callback may call the interface (a resume from inside a pause event) on its thread.
class EventSink : public IQvBurningEvent, public CUnknown {
 public:
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(CFUUIDBytes iid, void** out) override;
  int32_t OnMoveEvent(int32_t event, int64_t param1, int64_t param2, int32_t* reserved) override;
  void SetCallback(QVMC_EVENT_CALLBACK callback, void* user);

 private:
  std::recursive_mutex m_mutex;
  QVMC_EVENT_CALLBACK m_callback = nullptr;
  void* m_user = nullptr;
};

// Not polymorphic, so that the tag word is the first thing a handle points at.
class MoveCore {
 public:
  enum State : int32_t { kIdle = 0, kMoving = 1, kSuspended = 2, kPaused = 3, kError = 5 };

  // What a core is made of; the product's stages are the defaults.
  struct Parts {
    std::function<std::unique_ptr<IQvMoveFilter>(IMoveFilterImplMgr*, CCritSec*, HRESULT*)> filter =
        CreateQvMoveFilter;
    std::function<std::unique_ptr<IMoveReceiver>(IQvMoveFilter*, uint16_t)> receiver = CreateMoveReceiver;
    std::function<std::unique_ptr<IPullReceiver>(MoveCore*, IQvBurningEvent*)> pullReceiver = CreatePullReceiver;
  };

  // *result: 0, or the filter's negative construction result (the core is then unusable).
  MoveCore(Parts parts, HRESULT* result);
  ~MoveCore();
  MoveCore(const MoveCore&) = delete;
  MoveCore& operator=(const MoveCore&) = delete;

  bool Valid() const { return m_tag == QVMC_HANDLE_TAG; }
  int32_t State() const { return m_state; }
  IQvMoveFilter* Filter() { return m_filter.get(); }
  CCritSec& Lock() { return m_lock; }
  void SetCallback(QVMC_EVENT_CALLBACK callback, void* user) { m_sink->SetCallback(callback, user); }
  void RaiseEvent(int32_t event, int64_t param1, int64_t param2);

  QVMC_Err StartMove(int32_t formatFlag, const QVMC_STREAM_CONFIG* config, QVMC_MOVE_FORMAT_TYPE type,
                     _QVMC_MoveHandle_tag** out);
  QVMC_Err MoveStream(const void* data, uint32_t length, QVMC_EVENT* event, int64_t* param1, int64_t* param2);
  QVMC_Err PauseMove(int32_t flag);
  QVMC_Err ResumeMove(int32_t formatFlag);
  QVMC_Err EndMove(int32_t flag);
  QVMC_Err AbortMove();
  QVMC_Err PullMoveStream(const wchar_t* path);

  HRESULT FilterNotifyEvent(int32_t event, int64_t param1, int64_t param2);

  // The application's configuration in the engine's form (texts, ticks, sorted chapters) and
  // its checks; 0 or the first failing check's code.
  static QVMC_Err ConvertConfig(const QVMC_STREAM_CONFIG& in, QVMC_MOVE_FORMAT_TYPE type, QV_STREAM_CONFIG* out);
  static QVMC_Err CheckConfig(const QV_STREAM_CONFIG& config);

 private:
  void DropReceivers();

  // The filter's view of its owner.
  class Manager : public IMoveFilterImplMgr {
   public:
    explicit Manager(MoveCore* core) : m_core(core) {}
    HRESULT FilterNotifyEvent(int32_t event, int64_t param1, int64_t param2) override {
      return m_core->FilterNotifyEvent(event, param1, param2);
    }

   private:
    MoveCore* m_core;
  };

  uint32_t m_tag = QVMC_HANDLE_TAG;  // first: the handle check reads it
  std::atomic<int32_t> m_state{kIdle};
  Manager m_manager{this};
  QV_WROTE_INFO m_wrote{};
  uint16_t m_serviceId = 0;
  CCritSec m_lock;
  Parts m_parts;
  std::unique_ptr<IQvMoveFilter> m_filter;
  CComPtr<EventSink> m_sink;
  std::mutex m_receiverMutex;  // guards the receiver pointers against the filter's notices
  std::unique_ptr<IMoveReceiver> m_receiver;
  std::unique_ptr<IPullReceiver> m_pullReceiver;
};
