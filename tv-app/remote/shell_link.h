// What the tuner link needs of the application shell, a floor above it: the shell's polling
// task, the tuner server's shared interface, its modal alerts, and for the remote-viewing
// client the computer's hardware address and the suite's version. The shell installs its link
// at launch (and the developer tools that drive the tuner link install the same one); tests
// install their own. Without a link the search has no ticks and no alert is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mirsk {

class ShellLink {
 public:
  virtual ~ShellLink() = default;

  // A repeating task on a background queue: start runs tick at once and then after every
  // interval until it answers true or stop is called; stop returns once a tick in progress
  // has ended (so it must not be called from a tick). Starting again stops the earlier run.
  class Ticks {
   public:
    virtual ~Ticks() = default;
    virtual void start(std::function<bool()> tick) = 0;
    virtual void stop() = 0;
  };
  virtual std::unique_ptr<Ticks> makeTicks(double intervalSeconds) = 0;

  // The interface the local tuner server shares on (DaemonAccess::ifName); none when unknown.
  virtual std::optional<std::string> serverIfName() = 0;

  // A modal alert of localisation keys; 1000 for the first button, 1001 for the second. With
  // defaultCancel the second button is the default one.
  virtual int alert(const std::string& messageKey, const std::string& informativeKey,
                    const std::string& firstButton, const std::string& secondButton,
                    bool defaultCancel) = 0;

  // The hardware address of the computer's first network interface other than loopback; false
  // (out untouched) when none can be read.
  virtual bool macAddress(uint8_t (&out)[6]) {
    (void)out;
    return false;
  }
  // The suite's version ("0.1", "3.2.11"); empty when unknown.
  virtual std::string bundleVersion() { return ""; }
};

// Installs the link (none removes it). Thread-safe.
void setShellLink(std::shared_ptr<ShellLink> link);
std::shared_ptr<ShellLink> shellLink();

}  // namespace mirsk
