// Shared set-up of the model value tests: fresh defaults and an empty channel store for every
// test, and a channel maker from the info-dictionary keys.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "tools/testing/testing.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/channel_list.h"

namespace model_test {

// A derived fixture that overrides SetUp or TearDown must call these versions too, since the
// channel list and the defaults are shared by the whole process and would carry values into the
// next test.
class ModelValues : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::UserDefaults::reset_standard();
    quarn::install::set_resources_dir(quarn::testing::home());
    mirsk::ChannelList::sharedInstance().reset();
  }
  void TearDown() override {
    mirsk::ChannelList::sharedInstance().reset();
    quarn::install::set_resources_dir("");
    quarn::UserDefaults::reset_standard();
  }
};

// The defaults describe one complete channel, so a test names only what matters to it, as in
// make({.sid = 0x0400}).
struct Spec {
  uint16_t onid = 0x7FE1;
  uint16_t sid = 0x0400;
  uint16_t number = 11;
  uint8_t branch = 0;
  uint8_t type = 0x01;
  std::optional<std::string> url = std::nullopt;
  std::optional<std::string> name = "Quarn";
  uint32_t intensity = 50;
  bool checked = false;
  uint8_t key = 1;
};

// Frequency and transport stream id are fixed, so channels made here differ only in the Spec
// fields.
inline mirsk::ChannelRef make(const Spec& s) {
  quarn::Dictionary d{{"originalNetworkId", int64_t{s.onid}}, {"serviceId", int64_t{s.sid}},
                      {"threeDigitNumbr", int64_t{s.number}}, {"branchNumber", int64_t{s.branch}},
                      {"serviceType", int64_t{s.type}},       {"intensity", int64_t{s.intensity}},
                      {"checked", s.checked},                 {"frequency", 557143000},
                      {"transportStreamId", 0x7FE1},          {"remoteControlKeyId", int64_t{s.key}}};
  // An unset url or name leaves its key out of the dictionary, which is a different input from an
  // empty string.
  if (s.url) d["url"] = *s.url;
  if (s.name) d["serviceName"] = *s.name;
  return mirsk::Channel::channelWithInfo(d);
}

}  // namespace model_test
