// Notices that the system is about to sleep, has woken, or is about to shut down. Two sources
// feed one callback, delivered on the given run loop:
// - logind's PrepareForSleep / PrepareForShutdown signals on the system bus, when logind runs.
//   A delay inhibitor is held while idle so the handler can schedule a wake-up before the
//   system goes down; done() releases it.
// - injected notices (tests, or a desktop without logind): the distributed notification
//   kInjectedNoticeName with user_info {"notice": "sleep" | "wake" | "shutdown"}, which only
//   processes of our own user can send.
// The object must be destroyed on the loop's thread or while the loop is not running.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quarn {
class RunLoop;
namespace ipc {
class DistributedNotificationCenter;
}
}  // namespace quarn

namespace quarn::power {

enum class PowerNotice { WillSleep, DidWake, WillShutdown };
const char* notice_name(PowerNotice n);

inline constexpr const char* kInjectedNoticeName = "quarn.power.notice";

class PowerNotices {
 public:
  using Callback = std::function<void(PowerNotice)>;

  PowerNotices(RunLoop& loop, Callback cb);
  ~PowerNotices();
  PowerNotices(const PowerNotices&) = delete;
  PowerNotices& operator=(const PowerNotices&) = delete;

  // false with *error when there is no system bus or no logind on it (or this build has no
  // sd-bus); the other source still works.
  bool start_logind(std::string* error = nullptr);
  // Observes injected notices on center, which must outlive this object.
  bool start_injected(ipc::DistributedNotificationCenter& center, std::string* error = nullptr);
  // The handling of a sleep or shutdown notice is finished: lets the system go on.
  void done();

  // Delivers a notice as a source would (on the loop).
  void deliver(PowerNotice n);

  struct Logind;  // the sd-bus side, in logind_notices.cpp
  struct LogindDeleter {
    void operator()(Logind* l) const;
  };
  using LogindPtr = std::unique_ptr<Logind, LogindDeleter>;

 private:
  RunLoop& loop_;
  Callback cb_;
  LogindPtr logind_;
  ipc::DistributedNotificationCenter* center_ = nullptr;
  uint64_t observer_ = 0;
};

}  // namespace quarn::power
