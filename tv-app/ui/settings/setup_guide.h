// SetupGuideCollection: the programme guide collected once the setup is done (the wizard closed
// after its channel scan, or with the lists that were filled already): one update of every
// broadcast type that has channels, on the road of the settings pane's guide update (the
// channel being watched stops, the receiver model collects the guide of those types, the last
// channel plays again when it ends), after which the guide store reads the tuner's guide. Its
// progress is the receiver model's "EpgProgressNotification", which the guide window shows.
//
// The start runs off the main thread (the control point retries a busy tuner for seconds). A
// start the tuner refuses because another scan runs on it (the launcher's first start, which
// collects the guide itself) is tried again every kRetrySeconds, at most kAttempts times; any
// other refusal gives up quietly: this update is the application's own, not the viewer's, so it
// shows no alert. Main thread only; the object must outlive nothing it schedules (it guards its
// callbacks with a liveness flag).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/notification_center.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

class SetupGuideCollection {
 public:
  static constexpr double kRetrySeconds = 5;
  static constexpr int kAttempts = 120;

  explicit SetupGuideCollection(SettingsContext context);
  ~SetupGuideCollection();
  SetupGuideCollection(const SetupGuideCollection&) = delete;
  SetupGuideCollection& operator=(const SetupGuideCollection&) = delete;

  // Starts the update of the types with channels (none: nothing happens).
  void start();
  // Asking or collecting.
  bool active() const { return asking_ || collecting_; }
  // How the last update ended: "" while none ended, else "finished", "stopped" or "refused".
  const std::string& ended() const { return ended_; }

 private:
  void attempt(int64_t mask, int attemptsLeft);
  void answered(int64_t mask, int attemptsLeft, int rc);
  void progressed(const quarn::Value& info);
  void finish(const char* how);

  SettingsContext context_;
  bool asking_ = false, collecting_ = false;
  std::string ended_;
  quarn::NotificationCenter::ObserverId observer_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirsk
