// What the window stand-ins share: a window that closes as soon as it is shown (on the next
// pass of the main loop, as a window the user closes at once), and one that only remembers
// whether it is shown and closes on request.
#pragma once

#include <memory>

#include "platform/foundation/dispatch.h"
#include "tv-app/shell/window_controllers.h"

namespace mirsk::standins {

class ClosesAtOnce : public WindowController {
 public:
  ~ClosesAtOnce() override { *alive_ = false; }
  void showWindow() override {
    auto alive = alive_;
    quarn::DispatchQueue::main().async([this, alive] {
      if (*alive) close();
    });
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    notifyWillClose();
  }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool closed_ = false;
};

// Base: WindowController or one of its kinds; the kind's own calls do nothing.
template <typename Base>
class StaysShown : public Base {
 public:
  void showWindow() override { shown_ = true; }
  void close() override {
    if (!shown_) return;
    shown_ = false;
    this->notifyWillClose();
  }

 private:
  bool shown_ = false;
};

}  // namespace mirsk::standins
