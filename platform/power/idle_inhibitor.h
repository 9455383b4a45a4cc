// Keeping the system from idling into sleep while a program works: logind's "idle" inhibitor in
// block mode, held from construction to destruction. None (held() false) when there is no
// system bus or no logind on it, or the build has no sd-bus.
#pragma once

#include <string>

namespace quarn::power {

class IdleInhibitor {
 public:
  // `who` and `why` as logind shows them (systemd-inhibit --list).
  IdleInhibitor(const std::string& who, const std::string& why);
  ~IdleInhibitor();
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace quarn::power
