// The systemd backend: one timer unit with WakeSystem=true per future event, so a suspended
// machine resumes for it, and a service that carries the event out. Units are only written;
// systemd picks them up when it reloads its units.
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include "platform/foundation/paths.h"
#include "platform/power/power_backend.h"
#include "platform/power/wakeward.h"

namespace quarn::power {

namespace {

constexpr const char* kPrefix = "quarn-power-";

std::string default_unit_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return paths::join(xdg, "systemd/user");
  const char* home = std::getenv("HOME");
  return paths::join(home ? home : "/tmp", ".config/systemd/user");
}

// OnCalendar in UTC, which systemd reads without regard to the host's time zone.
std::string calendar(long long epoch) {
  time_t t = static_cast<time_t>(epoch);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

const char* action(const std::string& type) {
  if (type == "shutdown") return "/bin/systemctl poweroff";
  if (type == "sleep") return "/bin/systemctl suspend";
  return "/bin/true";  // a wake-up only needs the machine to resume
}

class SystemdBackend : public PowerBackend {
 public:
  explicit SystemdBackend(std::string dir) : dir_(dir.empty() ? default_unit_dir() : dir) {}
  const char* name() const override { return "systemd"; }

  bool apply(const std::vector<ScheduledEvent>& events, double now,
             std::string* error) override {
    if (!paths::make_dirs(dir_, 0755)) {
      if (error) *error = "cannot create " + dir_;
      return false;
    }
    std::set<std::string> wanted;
    for (const ScheduledEvent& e : events) {
      if (e.time.seconds <= now) continue;
      long long when = static_cast<long long>(std::ceil(e.time.seconds));
      std::string unit = std::string(kPrefix) + e.type + "-" + std::to_string(when);
      wanted.insert(unit + ".timer");
      wanted.insert(unit + ".service");
      std::ofstream timer(paths::join(dir_, unit + ".timer"));
      timer << "[Unit]\nDescription=Quarn power event " << e.type << "\n\n[Timer]\nOnCalendar="
            << calendar(when) << "\nWakeSystem=true\nAccuracySec=1s\nUnit=" << unit
            << ".service\n\n[Install]\nWantedBy=timers.target\n";
      std::ofstream service(paths::join(dir_, unit + ".service"));
      service << "[Unit]\nDescription=Quarn power event " << e.type
              << "\n\n[Service]\nType=oneshot\nExecStart=" << action(e.type) << "\n";
      if (!timer || !service) {
        if (error) *error = "cannot write " + unit;
        return false;
      }
    }
    // Units of events that were removed or have passed.
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (struct dirent* ent = ::readdir(d)) {
        std::string n = ent->d_name;
        if (n.rfind(kPrefix, 0) == 0 && !wanted.count(n)) ::unlink(paths::join(dir_, n).c_str());
      }
      ::closedir(d);
    }
    return true;
  }

 private:
  std::string dir_;
};

}  // namespace

std::unique_ptr<PowerBackend> make_systemd_backend(std::string unit_dir) {
  return std::make_unique<SystemdBackend>(std::move(unit_dir));
}

}  // namespace quarn::power
