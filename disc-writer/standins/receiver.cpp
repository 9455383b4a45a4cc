// stands in for: disc-writer/move/engine/receiver.cpp
// The receiver threads: a chunk handed to the receiver and the file of a pull receiver both
// answer 0x80004001; no thread is started.
#include "disc-writer/move/engine/receiver.h"

namespace {

constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);

class StandInReceiver : public IMoveReceiver {
 public:
  HRESULT Receive(const void*, uint32_t, bool, uint32_t*, int64_t*, int64_t*) override { return kNotImplemented; }
  void FilterNotifyEvent(int32_t, int64_t, int64_t) override {}
  QV_WROTE_INFO WroteInfo() const override { return {}; }
  void Stop() override {}
  void Join() override {}
};

class StandInPullReceiver : public IPullReceiver {
 public:
  HRESULT Init(const std::string&) override { return kNotImplemented; }
  HRESULT Start() override { return kNotImplemented; }
  void Resume() override {}
  void Stop() override {}
  void UserAbort() override {}
  void Join() override {}
};

}  // namespace

std::unique_ptr<IMoveReceiver> CreateMoveReceiver(IQvMoveFilter*, uint16_t) {
  return std::make_unique<StandInReceiver>();
}

std::unique_ptr<IPullReceiver> CreatePullReceiver(MoveCore*, IQvBurningEvent*) {
  return std::make_unique<StandInPullReceiver>();
}
