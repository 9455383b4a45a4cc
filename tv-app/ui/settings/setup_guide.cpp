/*
 * Runs one guide update from start to end. A start goes through attempt to answered, which reads
 * the return code as running, retry or refusal; once it runs, a progress notification leads to
 * finish. asking_ is set until a start is accepted and collecting_ from then on, and finish clears
 * both. Work handed to the scheduler checks alive_ before it touches the object.
 */
#include "tv-app/ui/settings/setup_guide.h"

#include <cstdio>

#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/settings/epg_setting_pane.h"

namespace mirsk {

SetupGuideCollection::SetupGuideCollection(SettingsContext context) : context_(std::move(context)) {
  std::weak_ptr<bool> alive = alive_;
  observer_ = quarn::NotificationCenter::default_center().add_observer(
      kEpgProgressNotification, nullptr, [this, alive](const quarn::Notification& n) {
        // Copied because the posted task runs after this callback, and its reference to n, has
        // ended.
        quarn::Value info = n.user_info;
        context_.scheduler().post([this, alive, info] {
          const auto a = alive.lock();
          if (a && *a) progressed(info);
        });
      });
}

SetupGuideCollection::~SetupGuideCollection() {
  *alive_ = false;
  quarn::NotificationCenter::default_center().remove_observer(observer_);
}

void SetupGuideCollection::start() {
  if (active()) return;
  const int64_t mask = context_.scannedBroadcastTypes ? context_.scannedBroadcastTypes() : 0;
  if (mask == 0 || !context_.startEpgScan) return;
  ended_.clear();
  asking_ = true;
  // Viewing stops only after the checks above, so a start with nothing to do leaves the channel
  // playing.
  if (context_.stopViewing) context_.stopViewing();
  attempt(mask, kAttempts);
}

void SetupGuideCollection::attempt(int64_t mask, int attemptsLeft) {
  const auto startEpgScan = context_.startEpgScan;
  // Without a background runner the whole attempt is synchronous, so a refusal can reach finish
  // before start returns.
  if (!context_.background) {
    answered(mask, attemptsLeft, startEpgScan(mask));
    return;
  }
  // The worker uses this pointer and its own copy of startEpgScan, so it reads no member of an
  // object that may be gone by then.
  quarn::ui::Scheduler* main = &context_.scheduler();
  std::weak_ptr<bool> alive = alive_;
  context_.background([this, alive, startEpgScan, main, mask, attemptsLeft] {
    const int rc = startEpgScan(mask);
    main->post([this, alive, mask, attemptsLeft, rc] {
      const auto a = alive.lock();
      if (a && *a) answered(mask, attemptsLeft, rc);
    });
  });
}

void SetupGuideCollection::answered(int64_t mask, int attemptsLeft, int rc) {
  if (rc == 0) {
    asking_ = false;
    collecting_ = true;
    return;
  }
  // With 120 attempts 5 s apart, the last begins at least 595 s after the first; a busy answer to
  // it counts as a refusal.
  if (attemptsLeft > 1 && context_.scanStartWasBusy && context_.scanStartWasBusy(rc)) {
    std::weak_ptr<bool> alive = alive_;
    context_.scheduler().after(kRetrySeconds, [this, alive, mask, attemptsLeft] {
      const auto a = alive.lock();
      if (a && *a && asking_) attempt(mask, attemptsLeft - 1);
    });
    return;
  }
  std::fprintf(stderr, "setup guide: the guide update did not start (0x%08x)\n", static_cast<unsigned>(rc));
  finish("refused");
}

void SetupGuideCollection::progressed(const quarn::Value& info) {
  if (!collecting_) return;
  const quarn::Value* state = info.find("state");
  if (state && state->to_integer() == 1) return;
  // State 1 keeps the update running, 2 ends it as finished, and a missing or other state ends it
  // as stopped.
  finish(state && state->to_integer() == 2 ? "finished" : "stopped");
}

// The caller must keep the returned pointer: dropping it destroys the collection, and later
// callbacks then do nothing.
std::shared_ptr<void> startGuideCollectionAfterSetup() {
  auto collection = std::make_shared<SetupGuideCollection>(productContext());
  collection->start();
  return collection;
}

// A refusal ends here too, because start has already stopped the viewing and the channel must come
// back.
void SetupGuideCollection::finish(const char* how) {
  asking_ = collecting_ = false;
  ended_ = how;
  // The tuner's guide as it now stands, then the viewer's channel again.
  if (context_.updateEpgCache) context_.updateEpgCache();
  if (context_.playLastChannel) context_.playLastChannel();
}

}  // namespace mirsk
