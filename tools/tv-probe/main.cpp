// tv-probe: the TV application's model from the command line, against a running media server.
//
//   tv-probe [--address A] channels [--seconds N] [--area CODE]
//       finds the first accepted media server (as the tuner link does in local mode, on
//       127.0.0.1 or A), reads its terrestrial, BS and CS channel lists through the control
//       point, converts them into the channel store and prints one JSON line per channel of
//       the store, in the store's order.
//
//   tv-probe [--address A] link [--seconds N]
//       runs the search manager with the probe as its delegate, pairs with the first accepted
//       media server and prints one JSON object: the found devices, the bind result (0, or the
//       ConnectFailed reason), the paired UDN and model from the user defaults, the viewing
//       lock's lockMode (after one renewal, which the probe asks for itself when the model
//       starts none at pairing) and the device information.
//
//   tv-probe [--address A] control [--service SID] [--seconds N] [--hold S]
//       starts Control on the local road (as quarn-tv does before its setup is done), waits
//       for DeviceConnected, switches to the channel with service id SID (decimal or 0x hex;
//       default Control's first channel) and prints every notification posted meanwhile, one
//       JSON object a line ({"name", "thread": "main" or "other", "userInfo"}), then
//       {"url": ...}, the URL handed to the transport. --hold S goes on printing S seconds more
//       (or until SIGTERM). Waits are N seconds at most (default 30). With --scan TYPES (bits:
//       1 terrestrial, 2 BS, 4 CS) it scans those waves through Control's channel scan
//       controller instead of switching, and prints the store's channels once the scan ended.
//
// Exit 0 on success (control: the engine accepted the selection with err 0), 1 when a list
// could not be read, binding or the connection failed or the selection was refused, 2 for bad
// usage, 3 when no device was found (control: no connection or no answer) within N seconds
// (default 10).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/dms_channels.h"
#include "tools/testing/tuner_link.h"
#include "tools/tv-probe/control_mode.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/data_converters.h"
#include "tv-app/model/pairing_controller.h"
#include "tv-app/network-tuner/cds_item_parser.h"
#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/receiver/runtime/cmc.h"
#include "tv-app/remote/lock_brisca_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/remote/search_manager.h"

namespace {

std::string json(const std::string& s) { return quarn::testing::json_quote(s); }

std::string json(const std::optional<std::string>& s) { return s ? json(*s) : "null"; }

int usage() {
  fprintf(stderr, "usage: tv-probe [--address A] channels [--seconds N] [--area CODE]\n"
                  "       tv-probe [--address A] link [--seconds N]\n"
                  "       tv-probe [--address A] control [--service SID | --scan TYPES] [--seconds N] [--hold S]\n");
  return 2;
}

int run_link(mirsk::BZSearchManager& manager, quarn::testing::LinkDelegate& delegate, int seconds) {
  using quarn::testing::pump_main_until;
  if (!pump_main_until([&] { return !delegate.addedDevices().empty(); }, std::chrono::seconds(seconds))) {
    fprintf(stderr, "tv-probe: no accepted device within %d s\n", seconds);
    return 3;
  }
  const auto devices = delegate.addedDevices();
  std::string list = "[";
  for (size_t i = 0; i < devices.size(); ++i) {
    const auto& d = devices[i];
    list += std::string(i ? "," : "") + "{\"modelName\":" + json(d.modelName()) + ",\"serialNumber\":" +
            json(d.serialNumber()) + ",\"udn\":" + json(d.udn()) + ",\"networkInterface\":" +
            json(d.networkInterface()) + ",\"friendlyName\":" + json(d.friendlyName()) + "}";
  }
  list += "]";
  manager.selectDevice(devices.front());
  const bool bound = manager.connected();
  int bindResult = 0;
  if (!bound) bindResult = delegate.failed().empty() ? -1 : delegate.failed().back();
  auto& defaults = quarn::UserDefaults::standard();
  if (bound) {
    // As the receiver model does once bound: the pairing controller authenticates and
    // announces "DonePairingAuthentification", on which the manager completes the pairing.
    mirsk::PairingController().doPairingAsync();
    pump_main_until([&] { return defaults.string(mirsk::kUDKeyUDN).has_value(); }, std::chrono::seconds(5));
    auto& locks = mirsk::LockBriscaManager::sharedInstance();
    locks.drain();
    if (locks.lockMode() == 0) {
      // A model without cloud recording starts no renewal at pairing: one renewal as viewing
      // would ask it.
      locks.setTarget(manager.shared_from_this());
      locks.updateTimer();
      locks.drain();
    }
  }
  std::optional<quarn::Dictionary> info;
  manager.getConnectedTunerInfo(&info);
  printf("{\"devices\":%s,\"bind\":%d,\"UDN\":%s,\"model\":%s,\"lockMode\":%d,\"deviceInfo\":%s}\n",
         list.c_str(), bindResult, json(defaults.string(mirsk::kUDKeyUDN)).c_str(),
         json(mirsk::ProductNameManager::sharedInstance().connectedTunerModelName()).c_str(),
         mirsk::LockBriscaManager::sharedInstance().lockMode(),
         info ? quarn::to_json(quarn::Value(*info)).c_str() : "null");
  fflush(stdout);
  mirsk::LockBriscaManager::sharedInstance().stopLockBriscaTimer();
  mirsk::LockBriscaManager::sharedInstance().drain();
  mirsk::LockBriscaManager::sharedInstance().setTarget(nullptr);
  return bound ? 0 : 1;
}

// The channels handed to the store of the area, one JSON line each in the store's order.
int print_store(const mirsk::ChannelArray& all, unsigned area, int status) {
  auto& store = mirsk::ChannelList::sharedInstance();
  store.setChannelList(all, area);
  for (const auto& c : store.channels().value_or(mirsk::ChannelArray{})) {
    printf("{\"channelRefId\":%u,\"shortChannelRefId\":%u,\"serviceId\":%u,\"originalNetworkId\":%u,"
           "\"displayChannel\":%s,\"listLabelString\":%s,\"checked\":%s,\"url\":%s,\"urlServiceId\":%u,"
           "\"broadcastType\":%lld}\n",
           c->channelRefId(), unsigned{c->shortChannelRefId()}, unsigned{c->serviceId()},
           unsigned{c->originalNetworkId()}, json(c->displayChannel()).c_str(), json(c->listLabelString()).c_str(),
           c->checked() ? "true" : "false", json(c->url()).c_str(), unsigned{c->urlServiceId()},
           static_cast<long long>(c->broadcastType()));
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string address = "127.0.0.1";
  if (args.size() >= 2 && args[0] == "--address") {
    address = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!args.empty() && args[0] == "control") {
    tvprobe::ControlOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
      const bool value = i + 1 < args.size();
      char* end = nullptr;
      if (args[i] == "--service" && value) {
        const unsigned long sid = strtoul(args[++i].c_str(), &end, 0);
        if (*end != 0 || sid > 0xFFFF) return usage();
        options.serviceId = static_cast<uint16_t>(sid);
      } else if (args[i] == "--seconds" && value) {
        options.seconds = atoi(args[++i].c_str());
      } else if (args[i] == "--hold" && value) {
        options.holdSeconds = atoi(args[++i].c_str());
      } else if (args[i] == "--scan" && value) {
        const long types = strtol(args[++i].c_str(), &end, 0);
        if (*end != 0 || types <= 0) return usage();
        options.scanTypes = types;
      } else {
        return usage();
      }
    }
    return tvprobe::run_control(address, options);
  }
  if (args.empty() || (args[0] != "channels" && args[0] != "link")) return usage();
  const bool link = args[0] == "link";
  int seconds = 10;
  unsigned area = 13;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--seconds" && i + 1 < args.size()) seconds = atoi(args[++i].c_str());
    else if (!link && args[i] == "--area" && i + 1 < args.size()) area = static_cast<unsigned>(atoi(args[++i].c_str()));
    else return usage();
  }

  if (!link) {
    mirsk::ChannelArray all;
    std::string error;
    const int status = quarn::testing::read_dms_channels(address, seconds, &all, &error);
    if (!error.empty()) fprintf(stderr, "tv-probe: %s", error.c_str());
    return status == 3 ? status : print_store(all, area, status);
  }
  auto finder = std::make_shared<DevFinder>();
  // The search manager in local mode, starting on the interface of the address.
  quarn::testing::search_on(address);
  ServiceEventObserver provider;
  quarn::testing::LinkTransport transport(finder, &provider);
  quarn::testing::LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&transport);
  if (!delegate.failed().empty()) {
    fprintf(stderr, "tv-probe: the control point cannot start on %s: %d\n", address.c_str(), delegate.failed().front());
    return 1;
  }
  const int rc = run_link(*manager, delegate, seconds);
  manager->term();
  return rc;
}
