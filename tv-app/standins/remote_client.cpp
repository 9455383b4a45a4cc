// stands in for: tv-app/remote/qvjf_client.cpp
// The remote-viewing client: its library needs no set-up yet, and no relay service is reached,
// so every login answers qvjfClientLoggedIn NO (on the global queue) and no tunnel opens.
#include "platform/foundation/dispatch.h"
#include "tv-app/remote/qvjf_client.h"
#include "tv-app/shell/neighbours.h"

namespace mirsk {

void QvjfClientInitialize() {}

namespace {

class NoRelayClient : public QvjfClient {
 public:
  explicit NoRelayClient(QvjfClientDelegate* delegate) : delegate_(delegate) {}
  void login() override {
    if (ignore_ || !delegate_) return;
    delegate_->qvjfClientLoggedIn(false);
  }
  void start() override {}
  void startDataTunnel() override {}
  void stop() override {}
  bool eventIgnore() const override { return ignore_; }
  void setEventIgnore(bool ignore) override { ignore_ = ignore; }

 private:
  QvjfClientDelegate* delegate_;
  bool ignore_ = false;
};

}  // namespace

std::unique_ptr<QvjfClient> makeQvjfClient(const quarn::Dictionary&, const quarn::Dictionary&,
                                           QvjfClientDelegate* delegate, const std::set<uint32_t>&) {
  return std::make_unique<NoRelayClient>(delegate);
}

}  // namespace mirsk
