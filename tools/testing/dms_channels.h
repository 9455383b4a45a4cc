// A media server's channel lists as the TV application's model holds them: the terrestrial, BS
// and CS containers read through the tuner link's control point and converted into the channel
// store's channels. For developer tools and tests; link with tv_app_shell, tv_app_model and
// tv_app_network_tuner.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tools/testing/tuner_link.h"
#include "tv-app/model/data_converters.h"
#include "tv-app/network-tuner/cds_item_parser.h"

namespace quarn::testing {

// The content-directory containers of the channel lists, terrestrial, BS and CS.
inline constexpr const char* kChannelContainers[] = {"10", "11", "12"};

// The items of a DIDL-Lite document (its <item> elements).
inline size_t count_didl_items(const std::string& didl) {
  size_t n = 0;
  for (size_t at = didl.find("<item"); at != std::string::npos; at = didl.find("<item", at + 5)) {
    const char next = at + 5 < didl.size() ? didl[at + 5] : 0;
    if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') ++n;
  }
  return n;
}

// The channels of the three containers of the device the finder is subscribed to, in their
// order, each channel once: 0, or 1 when a list could not be read or does not parse (*error
// says which, a line each; the other lists are kept).
inline int browse_channel_lists(DevFinder& finder, mirsk::ChannelArray* all, std::string* error) {
  int status = 0;
  for (const char* container : kChannelContainers) {
    ActionArguments out{{"Result", ""}, {"NumberReturned", ""}, {"TotalMatches", ""}, {"UpdateID", ""}};
    if (int rc = finder.browseDirectChildren(container, 0, 0, "*", out); rc != 0) {
      *error += std::string("the channel list ") + container + " could not be read: " + std::to_string(rc) + "\n";
      status = 1;
      continue;
    }
    const std::string& didl = out[0].second;
    std::vector<DMXParam::Channel> records(count_didl_items(didl));
    std::memset(records.data(), 0, records.size() * sizeof(DMXParam::Channel));
    if (!records.empty() &&
        CdsItemParser::getChannel(didl.c_str(), records.data(), static_cast<uint32_t>(records.size())) != 0) {
      *error += std::string("the channel list ") + container + " does not parse\n";
      status = 1;
      continue;
    }
    if (auto list = mirsk::DataConverters::channelListFromDmxChannelList(records.data(), records.size(), nullptr)) {
      for (auto& c : *list) {
        bool known = false;
        for (const auto& o : *all) known = known || o->channelRefId() == c->channelRefId();
        if (!known) all->push_back(std::move(c));
      }
    }
  }
  return status;
}

// Finds the first accepted media server in local mode on the interface of `address` (the main
// loop pumped for at most `seconds`; the calling thread becomes the main loop's) and reads its
// channel lists: 0, 1 as browse_channel_lists or when the control point does not start, or 3
// when no device was found.
inline int read_dms_channels(const std::string& address, int seconds, mirsk::ChannelArray* all,
                             std::string* error) {
  struct Quiet : IServiceEventObserver {
    void changedStateVariable(const char*, const std::string&, const std::string&) override {}
    void registerResubscribe() override {}
  };
  auto finder = std::make_shared<DevFinder>();
  search_on(address);
  LinkTransport transport(finder);
  LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&transport);
  if (!delegate.failed().empty()) {
    *error = "the control point cannot start on " + address + ": " + std::to_string(delegate.failed().front()) + "\n";
    return 1;
  }
  if (!pump_main_until([&] { return !delegate.addedDevices().empty(); }, std::chrono::seconds(seconds))) {
    *error = "no accepted device within " + std::to_string(seconds) + " s\n";
    manager->term();
    return 3;
  }
  manager->stop();
  Quiet observer;
  if (int rc = finder->subscribeStateVariables(&observer, delegate.addedDevices().front().udn().c_str(), nullptr);
      rc != 0)
    *error += "subscribing failed: " + std::to_string(rc) + "\n";
  const int status = browse_channel_lists(*finder, all, error);
  finder->unsubscribeStateVariables(nullptr, nullptr);
  manager->term();
  return status;
}

}  // namespace quarn::testing
