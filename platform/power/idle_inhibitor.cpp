#include "platform/power/idle_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

namespace quarn::power {

IdleInhibitor::IdleInhibitor(const std::string& who, const std::string& why) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "Inhibit", &err, &reply, "ssss", "idle", who.c_str(), why.c_str(), "block") >= 0) {
    int fd = -1;
    // The descriptor belongs to the reply: a copy of our own stays open after it goes.
    if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  sd_bus_flush_close_unref(bus);
}

IdleInhibitor::~IdleInhibitor() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quarn::power
