// tv-probe control: Control on the local road, as quarn-tv starts it before its setup is
// done, against the media server on the interface of the probe's address.
#include "tools/tv-probe/control_mode.h"

#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/channel_scan_controller.h"
#include "tv-app/model/control.h"
// After the model's headers: the UPnP library's headers, which it brings, replace offsetof by
// a form the layout checks of the receiver's records cannot use.
#include "tools/testing/tuner_link.h"

namespace tvprobe {

namespace {

std::atomic<bool> g_terminate{false};

void on_terminate(int) { g_terminate = true; }

// What the probe waits for, filled by the notification observer on any thread.
struct Seen {
  std::mutex lock;
  bool connected = false;
  std::optional<int> failed;    // the DeviceConnectionFail or DeviceNoNetwokr reason
  std::optional<int64_t> selected;  // DidSelectChannelNotification's err

  void note(const quarn::Notification& n) {
    const quarn::Dictionary* info = n.user_info.dictionary();
    auto number = [&](const char* key) -> std::optional<int64_t> {
      if (!info) return std::nullopt;
      const auto it = info->find(key);
      if (it == info->end() || !it->second.is_number()) return std::nullopt;
      return it->second.to_integer();
    };
    std::lock_guard<std::mutex> g(lock);
    if (n.name == mirsk::kControlDeviceNotification && info) {
      const auto it = info->find(mirsk::kControlDeviceNotificationType);
      const std::string type = it != info->end() && it->second.string() ? *it->second.string() : "";
      if (type == mirsk::kControlDeviceConnected || type == mirsk::kControlDeviceReconnected) connected = true;
      if (type == mirsk::kControlDeviceConnectionFail || type == mirsk::kControlDeviceNoNetwork)
        failed = int(number("Reason").value_or(-1));
    } else if (n.name == mirsk::kDidSelectChannelNotification) {
      selected = number("err").value_or(-1);
    }
  }
};

bool pump_until(const std::function<bool()>& done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && !g_terminate.load()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    quarn::RunLoop::main().run_once(20);
  }
  return done();
}

void print_line(const std::string& line) {
  static std::mutex out;
  std::lock_guard<std::mutex> g(out);
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

// A scan through Control's channel scan controller, on the connection's area code; the store's
// channels once it ended.
int run_scan(mirsk::Control& control, int64_t types, int seconds) {
  struct Delegate : mirsk::ChannelScanDelegate {
    void scanBegan(const quarn::Dictionary&) override {}
    void scanScanning(const quarn::Dictionary& info) override {
      const auto it = info.find("progress");
      if (it != info.end() && it->second.is_number())
        print_line("{\"scanProgress\":" + quarn::to_json(it->second) + "}");
    }
    void scanFinished(const quarn::Dictionary& info) override {
      cancelled = info.count("Cancelled") != 0;
      finished = true;
    }
    bool finished = false, cancelled = false;
  } delegate;
  mirsk::ChannelScanController* scanner = control.channelScanController();
  const int32_t started = scanner->startScanWithDelegate(&delegate, types, control.areaCode());
  if (started != 0) {
    fprintf(stderr, "tv-probe: the scan did not start: 0x%08X\n", unsigned(started));
    return 1;
  }
  // The delegate hears the controller on the main thread, which this loop is.
  if (!pump_until([&] { return delegate.finished; }, seconds)) {
    fprintf(stderr, "tv-probe: the scan did not end within %d s\n", seconds);
    scanner->cancelScan();
    return 3;
  }
  for (const auto& c : mirsk::ChannelList::sharedInstance().channels().value_or(mirsk::ChannelArray{}))
    print_line("{\"channelRefId\":" + std::to_string(c->channelRefId()) + ",\"serviceId\":" +
               std::to_string(c->serviceId()) + ",\"originalNetworkId\":" + std::to_string(c->originalNetworkId()) +
               ",\"broadcastType\":" + std::to_string(int64_t(c->broadcastType())) + "}");
  return delegate.cancelled ? 1 : 0;
}

}  // namespace

int run_control(const std::string& address, const ControlOptions& options) {
  struct sigaction term {};
  term.sa_handler = on_terminate;
  sigemptyset(&term.sa_mask);
  sigaction(SIGTERM, &term, nullptr);
  sigaction(SIGINT, &term, nullptr);

  // The application's main thread, the tuner server counted as ready and the shell's link on
  // the interface of the address, as quarn-tv's launch installs them.
  quarn::testing::search_on(address);
  Seen seen;
  // Every notification, in the order posted: its name, whether it came on the main thread and
  // its user info.
  const auto observer = quarn::NotificationCenter::default_center().add_observer(
      "", nullptr, [&seen](const quarn::Notification& n) {
        const bool main = quarn::RunLoop::main().is_current();
        print_line("{\"name\":" + quarn::testing::json_quote(n.name) + ",\"thread\":\"" +
                   (main ? "main" : "other") + "\",\"userInfo\":" + quarn::to_json(n.user_info) + "}");
        seen.note(n);
      });
  auto end = [&](int status) {
    mirsk::Control::sharedInstance().stop();
    quarn::NotificationCenter::default_center().remove_observer(observer);
    return status;
  };

  mirsk::Control& control = mirsk::Control::sharedInstance();
  if (!control.connectLocal()) {
    fprintf(stderr, "tv-probe: Control could not start\n");
    return end(1);
  }
  auto decided = [&] {
    std::lock_guard<std::mutex> g(seen.lock);
    return seen.connected || seen.failed.has_value();
  };
  if (!pump_until(decided, options.seconds)) {
    fprintf(stderr, "tv-probe: no connection within %d s\n", options.seconds);
    return end(3);
  }
  {
    std::lock_guard<std::mutex> g(seen.lock);
    if (!seen.connected) {
      fprintf(stderr, "tv-probe: the connection failed: %d\n", *seen.failed);
      return end(1);
    }
  }

  if (options.scanTypes) return end(run_scan(control, *options.scanTypes, options.seconds));

  mirsk::ChannelRef channel;
  if (options.serviceId) {
    for (const auto& c : mirsk::ChannelList::sharedInstance().channels().value_or(mirsk::ChannelArray{}))
      if (c && c->serviceId() == *options.serviceId) {
        channel = c;
        break;
      }
    if (!channel) {
      fprintf(stderr, "tv-probe: no channel with service id 0x%04x\n", unsigned{*options.serviceId});
      return end(1);
    }
  } else {
    channel = control.firstChannel();
    if (!channel) {
      fprintf(stderr, "tv-probe: the channel list is empty\n");
      return end(1);
    }
  }
  control.setNextChannel(channel);
  const int switched = control.switchChannel();
  if (switched != 0) {
    fprintf(stderr, "tv-probe: the switch answered %d\n", switched);
    return end(1);
  }
  auto answered = [&] {
    std::lock_guard<std::mutex> g(seen.lock);
    return seen.selected.has_value();
  };
  if (!pump_until(answered, options.seconds)) {
    fprintf(stderr, "tv-probe: no DidSelectChannelNotification within %d s\n", options.seconds);
    return end(3);
  }
  // The URL the transport was handed: the channel's with the stream parameters.
  if (const mirsk::ModelRef model = control.controlModel())
    print_line("{\"url\":" + quarn::testing::json_quote(model->lastSelectedChannel().url) + "}");
  int64_t err = 0;
  {
    std::lock_guard<std::mutex> g(seen.lock);
    err = *seen.selected;
  }
  if (options.holdSeconds > 0) pump_until([] { return false; }, options.holdSeconds);
  return end(err == 0 ? 0 : 1);
}

}  // namespace tvprobe
