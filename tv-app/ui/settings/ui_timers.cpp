/*
 * Provides one-shot timers from the main run loop, or from an installed replacement. The
 * replacement is looked up on each uiTimers call, so an id has meaning only for the object that
 * issued it.
 */
#include "tv-app/ui/settings/ui_timers.h"

#include <chrono>

#include "platform/foundation/run_loop.h"

namespace mirsk {

namespace {

class RunLoopTimers : public UiTimers {
 public:
  Id after(double seconds, std::function<void()> work) override {
    // Adding 0.5 rounds to the nearest millisecond: 0.0166 s becomes 17 ms, not 16.
    const auto ms = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
    return quarn::RunLoop::main().add_timer(ms, std::chrono::milliseconds(0), std::move(work));
  }
  void cancel(Id id) override {
    if (id) quarn::RunLoop::main().cancel_timer(id);
  }
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

UiTimers* g_timers = nullptr;

}  // namespace

UiTimers& uiTimers() {
  static RunLoopTimers product;
  return g_timers ? *g_timers : product;
}

void setUiTimersForTesting(UiTimers* timers) { g_timers = timers; }

UiTimers::Id ManualUiTimers::after(double seconds, std::function<void()> work) {
  const Id id = next_++;
  items_[id] = Item{now_ + seconds, std::move(work)};
  return id;
}

void ManualUiTimers::cancel(Id id) { items_.erase(id); }

void ManualUiTimers::advance(double seconds) {
  const double end = now_ + seconds;
  for (;;) {
    auto first = items_.end();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      // The tolerance absorbs rounding in summed times. The strict comparison lets the lowest id
      // win among equal due times.
      if (it->second.due <= end + 1e-9 && (first == items_.end() || it->second.due < first->second.due)) first = it;
    }
    if (first == items_.end()) break;
    // The clock stands at the item's due time while it runs, so work that re-arms 5 s runs twice
    // in advance(10).
    now_ = first->second.due;
    std::function<void()> work = std::move(first->second.work);
    items_.erase(first);
    work();
  }
  now_ = end;
}

}  // namespace mirsk
