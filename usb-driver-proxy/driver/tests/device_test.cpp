// The device object's selection: only the first tuner to arrive is served and announced.
#include "usb-driver-proxy/driver/device.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/driver-protocol/protocol.h"

using namespace usb_driver;

namespace {

struct Posted {
  std::string name;
  std::string serial;
  int64_t index;
};

TEST(UsbOstraDriver, ServesTheFirstTunerUntilItLeaves) {
  std::vector<Posted> posted;
  UsbOstraDriver dev(nullptr, [&](const std::string& name, const quarn::Dictionary& info) {
    posted.push_back({name, *info.at(kKeySerial).string(), info.at(kKeyIndex).to_integer()});
  });
  EXPECT_EQ(dev.GetManager(), nullptr);
  EXPECT_EQ(dev.GetSelectedIndex(), -1);

  struct Step {
    bool arrival;
    const char* serial;
    uint32_t idx;
    int32_t selected_after;
    const char* posted;  // nullptr: nothing posted
  } steps[] = {
      {false, "Z", 5, -1, kDeviceDisconnectedNotification},  // nothing selected: announced
      {true, "A", 0, 0, kDeviceConnectedNotification},
      {true, "B", 1, 0, nullptr},                           // a second tuner is ignored
      {false, "B", 1, 0, nullptr},                          // and so is its removal
      {false, "A", 0, -1, kDeviceDisconnectedNotification},
      {true, "B", 1, 1, kDeviceConnectedNotification},      // served once it arrives again
  };
  for (const Step& s : steps) {
    const size_t before = posted.size();
    if (s.arrival)
      dev.OnDeviceConnected(s.serial, s.idx, 0x1209, 0x7301);
    else
      dev.OnDeviceDisconnected(s.serial, s.idx);
    EXPECT_EQ(dev.GetSelectedIndex(), s.selected_after) << s.serial;
    if (!s.posted) {
      EXPECT_EQ(posted.size(), before) << s.serial;
      continue;
    }
    ASSERT_EQ(posted.size(), before + 1) << s.serial;
    EXPECT_EQ(posted.back().name, s.posted);
    EXPECT_EQ(posted.back().serial, s.serial);
    EXPECT_EQ(posted.back().index, s.idx);
  }
  EXPECT_EQ(dev.GetSelectedSerial(), "B");
}

}  // namespace
