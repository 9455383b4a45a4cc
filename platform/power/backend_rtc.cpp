// The RTC backend: the kernel's wake alarm holds one time, so it is programmed with the
// earliest future event that must bring the machine up.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/power/power_backend.h"
#include "platform/power/wakeward.h"

namespace quarn::power {

namespace {

class RtcBackend : public PowerBackend {
 public:
  explicit RtcBackend(std::string root)
      : path_((root.empty() ? std::string() : root) + "/sys/class/rtc/rtc0/wakealarm") {}
  const char* name() const override { return "rtc"; }

  bool apply(const std::vector<ScheduledEvent>& events, double now,
             std::string* error) override {
    long long when = 0;
    for (const ScheduledEvent& e : events) {
      uint32_t kind = event_kind(e.type);
      bool wakes = kind == kWake || kind == kWakePowerOn || kind == kPowerOn;
      if (wakes && e.time.seconds > now) {
        when = static_cast<long long>(std::ceil(e.time.seconds));
        break;  // events come earliest first
      }
    }
    // The alarm refuses a new time while one is set: clear it first.
    if (!write("0", error)) return false;
    return when == 0 || write(std::to_string(when), error);
  }

 private:
  bool write(const std::string& text, std::string* error) {
    std::ofstream out(path_);
    out << text << "\n";
    out.close();
    if (!out) {
      if (error) *error = path_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  std::string path_;
};

}  // namespace

std::unique_ptr<PowerBackend> make_rtc_backend(std::string root) {
  return std::make_unique<RtcBackend>(std::move(root));
}

}  // namespace quarn::power
