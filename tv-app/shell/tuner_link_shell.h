// The shell's side of the tuner link: the polling task, the tuner server's shared interface and
// the modal alerts, installed for the tuner link's search manager at launch.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tv-app/remote/shell_link.h"

namespace mirsk {

class TunerLinkShell : public ShellLink {
 public:
  // serverIfName answers the local tuner server's shared interface (none: unknown).
  explicit TunerLinkShell(std::function<std::optional<std::string>()> serverIfName = {});

  std::unique_ptr<Ticks> makeTicks(double intervalSeconds) override;
  std::optional<std::string> serverIfName() override;
  int alert(const std::string& messageKey, const std::string& informativeKey,
            const std::string& firstButton, const std::string& secondButton,
            bool defaultCancel) override;
  bool macAddress(uint8_t (&out)[6]) override;
  std::string bundleVersion() override;

 private:
  std::function<std::optional<std::string>()> serverIfName_;
};

}  // namespace mirsk
