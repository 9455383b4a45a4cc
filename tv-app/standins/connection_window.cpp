// stands in for: tv-app/ui/settings/connection_window_controller.cpp
// The connection window: starts the connection establishment session when shown and closes
// two seconds after the session reaches state 5 (connected), as the real window does. A
// session that cannot start (Control runs already) closes it at once.
#include <cstdio>

#include "tv-app/model/connection_establish_session.h"
#include "tv-app/standins/window_standins.h"

namespace mirsk {

namespace {

class ConnectionWindowStandIn : public WindowController {
 public:
  ~ConnectionWindowStandIn() override {
    *alive_ = false;
    if (token_) ConnectionEstablishSession::sharedInstance().removeStateObserver(token_);
  }
  void showWindow() override {
    ConnectionEstablishSession& session = ConnectionEstablishSession::sharedInstance();
    auto alive = alive_;
    token_ = session.addStateObserver([this, alive](int64_t state) {
      fprintf(stderr, "connection window: state %lld\n", static_cast<long long>(state));
      if (state != 5) return;
      quarn::DispatchQueue::main().after(std::chrono::milliseconds(2000), [this, alive] {
        if (*alive) close();
      });
    });
    if (!session.start() && session.state() != 5) {
      quarn::DispatchQueue::main().async([this, alive] {
        if (*alive) close();
      });
    }
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    notifyWillClose();
  }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int token_ = 0;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<WindowController> makeConnectionWindowController() {
  return std::make_unique<ConnectionWindowStandIn>();
}

}  // namespace mirsk
