#include "tv-app/shell/tuner_link_shell.h"

#include <algorithm>

#include "tv-app/shell/alerts.h"
#include "tv-app/shell/polling_task.h"
#include "tv-app/shell/system_utility.h"

namespace mirsk {

namespace {

class PollingTicks : public ShellLink::Ticks {
 public:
  explicit PollingTicks(double interval) : task_(interval) {}
  ~PollingTicks() override { task_.stop(); }
  void start(std::function<bool()> tick) override {
    task_.startPollingWithBlock(
        [tick = std::move(tick)](void*, bool* done) { *done = tick(); }, nullptr);
  }
  void stop() override { task_.stop(); }

 private:
  PollingTask task_;
};

}  // namespace

TunerLinkShell::TunerLinkShell(std::function<std::optional<std::string>()> serverIfName)
    : serverIfName_(std::move(serverIfName)) {}

std::unique_ptr<ShellLink::Ticks> TunerLinkShell::makeTicks(double intervalSeconds) {
  return std::make_unique<PollingTicks>(intervalSeconds);
}

std::optional<std::string> TunerLinkShell::serverIfName() {
  return serverIfName_ ? serverIfName_() : std::nullopt;
}

int TunerLinkShell::alert(const std::string& messageKey, const std::string& informativeKey,
                          const std::string& firstButton, const std::string& secondButton,
                          bool defaultCancel) {
  // The alert functions look their texts up by key.
  return defaultCancel ? AlertDialogWithDefaultCancelButton(messageKey, informativeKey, firstButton,
                                                            secondButton)
                       : AlertDialog(messageKey, informativeKey, firstButton, secondButton);
}

bool TunerLinkShell::macAddress(uint8_t (&out)[6]) {
  uint8_t mac[6];
  if (!getMacAddress(mac)) return false;
  std::copy(mac, mac + 6, out);
  return true;
}

// The suite's version, as `quarn-helper --version` prints it.
std::string TunerLinkShell::bundleVersion() { return QUARN_VERSION; }

}  // namespace mirsk
