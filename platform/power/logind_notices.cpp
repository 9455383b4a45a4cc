// logind's sleep and shutdown signals over sd-bus, served on the run loop.
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include "platform/foundation/run_loop.h"
#include "platform/power/power_notices.h"

namespace quarn::power {

namespace {
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
}  // namespace

// Both sd-bus matches and the run loop's handler keep a raw pointer to this struct, so it must
// stay at one address until LogindDeleter has undone them.
struct PowerNotices::Logind {
  PowerNotices* owner = nullptr;
  RunLoop* loop = nullptr;
  sd_bus* bus = nullptr;
  sd_bus_slot* sleep_slot = nullptr;
  sd_bus_slot* shutdown_slot = nullptr;
  int fd = -1;
  int inhibitor = -1;

  // Does nothing while an inhibitor is held, so calls don't pile up descriptors. If logind
  // refuses, the field stays -1: notices still arrive, but the system doesn't wait for the
  // handler.
  void take_inhibitor() {
    if (inhibitor >= 0) return;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, kLogind, kPath, kManager, "Inhibit", &err, &reply, "ssss",
                           "sleep:shutdown", "Quarn Server", "Scheduling the next wake-up",
                           "delay") >= 0) {
      int fd_in = -1;
      // The descriptor read here is closed with the reply, which would end the delay at once,
      // hence the duplicate. Close-on-exec keeps a program started later from prolonging the
      // delay.
      if (sd_bus_message_read(reply, "h", &fd_in) >= 0 && fd_in >= 0)
        inhibitor = fcntl(fd_in, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
  }
  void release_inhibitor() {
    if (inhibitor >= 0) ::close(inhibitor);
    inhibitor = -1;
  }
  void pump() {
    // sd_bus_process handles at most one message per call. Messages already in the bus's own queue
    // no longer make the descriptor readable, so stopping early would leave them until new traffic
    // came.
    while (sd_bus_process(bus, nullptr) > 0) {
    }
  }
};

namespace {

// logind sends true before going down and false afterwards. False after a shutdown signal means
// that it was called off, and gives no notice.
int on_prepare(sd_bus_message* m, void* userdata, sd_bus_error*, bool sleep) {
  auto* l = static_cast<PowerNotices::Logind*>(userdata);
  int starting = 0;
  if (sd_bus_message_read(m, "b", &starting) < 0) return 0;
  if (starting) {
    l->owner->deliver(sleep ? PowerNotice::WillSleep : PowerNotice::WillShutdown);
  } else if (sleep) {
    l->take_inhibitor();  // for the next sleep
    l->owner->deliver(PowerNotice::DidWake);
  }
  return 0;
}
int on_sleep(sd_bus_message* m, void* u, sd_bus_error* e) { return on_prepare(m, u, e, true); }
int on_shutdown(sd_bus_message* m, void* u, sd_bus_error* e) {
  return on_prepare(m, u, e, false);
}

}  // namespace

void PowerNotices::LogindDeleter::operator()(Logind* l) const {
  if (!l) return;
  // The loop must let go of the descriptor first: its handler points at this struct, and the
  // descriptor belongs to the bus closed below.
  if (l->fd >= 0) l->loop->remove_fd(l->fd);
  sd_bus_slot_unref(l->sleep_slot);
  sd_bus_slot_unref(l->shutdown_slot);
  l->release_inhibitor();
  sd_bus_flush_close_unref(l->bus);
  delete l;
}

void release_logind_inhibitor(PowerNotices::Logind& l) { l.release_inhibitor(); }

PowerNotices::LogindPtr start_logind_source(PowerNotices& owner, RunLoop& loop,
                                            std::string* error) {
  PowerNotices::LogindPtr l(new PowerNotices::Logind);
  l->owner = &owner;
  l->loop = &loop;
  // Returning null destroys l through LogindDeleter, which copes with a half-built source because
  // the fields start as null or -1.
  auto fail = [&](const char* why) -> PowerNotices::LogindPtr {
    if (error) *error = why;
    return nullptr;
  };
  if (sd_bus_open_system(&l->bus) < 0) return fail("no system bus");
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int has_owner = 0;
  // Asking the bus daemon does not start logind, as a call to logind's own name could.
  if (sd_bus_call_method(l->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &err, &reply, "s", kLogind) >= 0)
    sd_bus_message_read(reply, "b", &has_owner);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  if (!has_owner) return fail("logind is not running");
  if (sd_bus_match_signal(l->bus, &l->sleep_slot, kLogind, kPath, kManager, "PrepareForSleep",
                          on_sleep, l.get()) < 0 ||
      sd_bus_match_signal(l->bus, &l->shutdown_slot, kLogind, kPath, kManager,
                          "PrepareForShutdown", on_shutdown, l.get()) < 0)
    return fail("cannot subscribe to logind's signals");
  l->take_inhibitor();
  l->fd = sd_bus_get_fd(l->bus);
  PowerNotices::Logind* raw = l.get();
  if (l->fd < 0 || !loop.add_fd(l->fd, EPOLLIN, [raw](uint32_t) { raw->pump(); })) {
    // The descriptor was never added, so the deleter must not remove it.
    l->fd = -1;
    return fail("cannot watch the system bus");
  }
  // The calls above may already have read signals into the bus's queue, and the descriptor would
  // not report those.
  l->pump();
  return l;
}

}  // namespace quarn::power
