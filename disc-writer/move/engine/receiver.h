// The two carriers of a recording's transport stream into the move filter: the receiver of
// QVMC_MoveStream chunks (a partial transport stream of one service, pushed into the filter on
// a thread of its own) and the pull receiver that reads a transport-stream file itself and
// feeds it through the core. Both own their threads: stop() asks them to end, join() waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disc-writer/base/stream/file_system.h"
#include "disc-writer/base/stream/stream_config.h"
#include "disc-writer/move/engine/move_filter.h"

class MoveCore;

class IMoveReceiver {
 public:
  virtual ~IMoveReceiver() = default;
  // One chunk: 0 with event 15 and the progress (or event 0 when nothing was converted), 1
  // suspended with the pause event and the elapsed ticks, negative failure.
  virtual HRESULT Receive(const void* data, uint32_t length, bool chunkFlag, uint32_t* event, int64_t* param1,
                          int64_t* param2) = 0;
  virtual void FilterNotifyEvent(int32_t code, int64_t value1, int64_t value2) = 0;
  // The pause record of the last suspension.
  virtual QV_WROTE_INFO WroteInfo() const = 0;
  virtual void Stop() = 0;
  virtual void Join() = 0;
};

class IPullReceiver {
 public:
  virtual ~IPullReceiver() = default;
  // Opens the file (UTF-8 path); a negative result when it cannot.
  virtual HRESULT Init(const std::string& path) = 0;
  virtual HRESULT Start() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  virtual void UserAbort() = 0;
  virtual void Join() = 0;
};

std::unique_ptr<IMoveReceiver> CreateMoveReceiver(IQvMoveFilter* filter, uint16_t serviceId);
std::unique_ptr<IPullReceiver> CreatePullReceiver(MoveCore* core, IQvBurningEvent* sink);
