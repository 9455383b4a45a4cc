// The file backend: the events file Wakeward keeps is the whole record; nothing is programmed.
#include "platform/power/power_backend.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/foundation/paths.h"

namespace quarn::power {

namespace {

class FileBackend : public PowerBackend {
 public:
  const char* name() const override { return "file"; }
  bool apply(const std::vector<ScheduledEvent>&, double, std::string*) override { return true; }
};

}  // namespace

std::unique_ptr<PowerBackend> make_file_backend() { return std::make_unique<FileBackend>(); }

std::unique_ptr<PowerBackend> make_default_backend() {
  const char* chosen = std::getenv("QUARN_POWER_BACKEND");
  std::string name = chosen ? chosen : "";
  if (name == "rtc") {
    // A root for the RTC's sysfs tree, so the backend can be driven on a fake one.
    const char* root = std::getenv("QUARN_POWER_RTC_ROOT");
    return make_rtc_backend(root ? root : "");
  }
  if (name == "systemd") return make_systemd_backend();
  if (name == "file" || !paths::quarn_home().empty()) return make_file_backend();
  if (::access("/sys/class/rtc/rtc0/wakealarm", W_OK) == 0) return make_rtc_backend();
  return make_file_backend();
}

}  // namespace quarn::power
