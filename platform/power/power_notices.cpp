/*
 * Brings both notice sources together in deliver, which runs the callback at once on the loop's
 * thread and posts it there from any other. Starting a source that already runs succeeds without a
 * second registration. After a sleep or shutdown notice the callback's owner calls done, which
 * drops logind's delay; with injected notices alone, done has nothing to release.
 */
#include "platform/power/power_notices.h"

#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"

namespace quarn::power {

// Defined with the sd-bus side (or its stand-in when the build has no sd-bus).
PowerNotices::LogindPtr start_logind_source(PowerNotices& owner, RunLoop& loop,
                                            std::string* error);
void release_logind_inhibitor(PowerNotices::Logind& logind);

const char* notice_name(PowerNotice n) {
  switch (n) {
    case PowerNotice::WillSleep: return "sleep";
    case PowerNotice::DidWake: return "wake";
    case PowerNotice::WillShutdown: return "shutdown";
  }
  return "";
}

PowerNotices::PowerNotices(RunLoop& loop, Callback cb) : loop_(loop), cb_(std::move(cb)) {}

PowerNotices::~PowerNotices() {
  // The observer's lambda holds this object's address, so it is removed before the members go.
  if (center_ && observer_) center_->remove_observer(observer_);
  logind_.reset();
}

bool PowerNotices::start_logind(std::string* error) {
  if (logind_) return true;
  logind_ = start_logind_source(*this, loop_, error);
  return logind_ != nullptr;
}

bool PowerNotices::start_injected(ipc::DistributedNotificationCenter& center, std::string* error) {
  if (center_) return true;
  observer_ = center.add_observer(
      kInjectedNoticeName, "",
      [this](const ipc::DistributedNotification& n) {
        const Value* what = n.user_info.find("notice");
        const std::string* s = what ? what->string() : nullptr;
        // Notices without a string under "notice", or with an unknown one, are dropped.
        if (!s) return;
        if (*s == "sleep") deliver(PowerNotice::WillSleep);
        else if (*s == "wake") deliver(PowerNotice::DidWake);
        else if (*s == "shutdown") deliver(PowerNotice::WillShutdown);
      },
      error);
  if (!observer_) return false;
  // Set only on success, so a failed start can be tried again.
  center_ = &center;
  return true;
}

void PowerNotices::done() {
  if (logind_) release_logind_inhibitor(*logind_);
}

void PowerNotices::deliver(PowerNotice n) {
  if (loop_.is_current()) {
    cb_(n);
    return;
  }
  loop_.post([this, n] { cb_(n); });
}

}  // namespace quarn::power
