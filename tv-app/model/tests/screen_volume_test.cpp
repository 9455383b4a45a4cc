// Screen errors (priorities, messages, signal errors), the found-tuner record's equality and
// the volume queries over a fake sysfs tree: a USB 1.1 disk, a USB 2.0 disk, an internal disk,
// an optical drive, and the network file-system types.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/model/screen_error.h"
#include "tv-app/model/volume_queries.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/remote/tuner_device.h"
#include "tools/testing/testing.h"

namespace fs = std::filesystem;
using namespace mirsk;

TEST(ScreenError, PrioritiesMessagesAndSignalErrors) {
  std::vector<ScreenError> errors;
  for (uint32_t code : {0xE400u, 0xE210u, 0xE203u, 0xE200u, 0xE204u, 0xE202u, 0x0010u, 0x1234u})
    errors.emplace_back(code);
  std::stable_sort(errors.begin(), errors.end(),
                   [](const ScreenError& a, const ScreenError& b) { return a.priority() < b.priority(); });
  std::vector<uint32_t> order;
  for (const auto& e : errors) order.push_back(e.mainCode());
  EXPECT_EQ(order, (std::vector<uint32_t>{0xE202, 0xE204, 0xE200, 0xE203, 0xE210, 0xE400, 0x0010, 0x1234}));
  EXPECT_EQ(ScreenError(0xE201).priority(), ScreenError::kLowestPriority);
  // A code outside the table has no message; one inside has its key's text (the key itself
  // when the tables do not hold it).
  EXPECT_FALSE(ScreenError(0x1234).message());
  EXPECT_TRUE(ScreenError(0xE202).message());
  EXPECT_EQ(ScreenError::messageKeyForMainCode(0xECFF), std::optional<std::string>("LPB-EA-001"));
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-A200W");
  EXPECT_EQ(ScreenError::messageKeyForMainCode(0x0200), std::optional<std::string>("TUNER_IS_BUSY_BRISCA"));
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-M100");
  EXPECT_EQ(ScreenError::messageKeyForMainCode(0x0200), std::optional<std::string>("TUNER_IS_BUSY_LOCAL_TUNER"));
  ProductNameManager::resetSharedInstance();
  struct { uint32_t code; bool signal; } cases[] = {
      {0xE1FF, false}, {0xE200, true}, {0xE209, true}, {0xE210, true}, {0xE211, false}};
  for (const auto& c : cases) EXPECT_EQ(IsSignalError(c.code), c.signal) << std::hex << c.code;
  // Conditional-access codes: keyed by their digits; 0x8901 to 0x8903 and 0xA103 are no-contract.
  struct { uint32_t code; bool ca, nonContract; const char* key; } access[] = {
      {0x8901, true, true, "8901"},   {0x8903, true, true, "8903"},  {0xA103, true, true, "A103"},
      {0xA102, true, false, "A102"},  {0xA1FF, true, false, "A1FF"}, {0xEC21, true, false, "EC21"},
      {0xA108, false, false, nullptr}, {0xEC20, false, false, nullptr}, {0x8904, false, false, nullptr}};
  for (const auto& a : access) {
    EXPECT_EQ(IsConditionalAccessError(a.code), a.ca) << std::hex << a.code;
    EXPECT_EQ(ScreenError(a.code).isNonContract(), a.nonContract) << std::hex << a.code;
    EXPECT_EQ(ScreenError::messageKeyForMainCode(a.code),
              a.key ? std::optional<std::string>(a.key) : std::nullopt) << std::hex << a.code;
  }
}

TEST(TunerDevice, SameDeviceWhateverTheInterfaceOrName) {
  const TunerDevice a("NTX-A200W", "S1", "uuid:1", "eth0", "Living room");
  EXPECT_TRUE(a.isEqualTo(TunerDevice("NTX-A200W", "S1", "uuid:1", "wlan0", "Bedroom")));
  EXPECT_FALSE(a.isEqualTo(TunerDevice("NTX-A200W", "S2", "uuid:1", "eth0", "Living room")));
  EXPECT_FALSE(a.isEqualTo(TunerDevice("NTX-A210W", "S1", "uuid:1", "eth0", "Living room")));
  EXPECT_FALSE(a.isEqualTo(TunerDevice("NTX-A200W", "S1", "uuid:2", "eth0", "Living room")));
}

namespace {

// A disk under a USB device of the given speed (none: no USB above it), with one partition.
fs::path fakeDisk(const fs::path& sys, const std::string& name, const char* speed) {
  fs::path device = sys / "devices/pci0000:00/0000:00:14.0";
  if (speed) {
    device /= "usb1/1-" + name;
    fs::create_directories(device);
    std::ofstream(device / "speed") << speed << "\n";
    device /= "1-" + name + ":1.0";
  }
  const fs::path disk = device / ("host0/target0:0:0/0:0:0:0/block/" + name);
  fs::create_directories(disk / (name + "1"));
  std::ofstream(disk / "dev") << "8:0\n";
  std::ofstream(disk / (name + "1") / "dev") << "8:1\n";
  std::ofstream(disk / (name + "1") / "partition") << "1\n";
  fs::create_directories(sys / "class/block");
  fs::create_directory_symlink(disk, sys / "class/block" / name);
  fs::create_directory_symlink(disk / (name + "1"), sys / "class/block" / (name + "1"));
  return disk;
}

bool byName(const std::string& name) {
  bool flag = true;
  GetAdditionalVolumeInfo(name, &flag);
  return flag;
}

}  // namespace

TEST(VolumeQueries, FakeSysfsDisks) {
  // The fake tree lives in a folder of the test's own, never in the working directory.
  const fs::path top = quarn::testing::make_temp_dir("quarn-sysfs");
  const fs::path sys = top / "sys";
  const fs::path slow = fakeDisk(sys, "sdb", "12");
  fakeDisk(sys, "sdc", "480");
  fakeDisk(sys, "sda", nullptr);
  fakeDisk(sys, "sr0", "12");
  setVolumeSysfsRootForTesting(sys.string());
  EXPECT_TRUE(byName("sdb1"));
  EXPECT_TRUE(byName("sdb"));
  EXPECT_FALSE(byName("sdc1"));
  EXPECT_FALSE(byName("sda1"));
  EXPECT_FALSE(byName("sr0"));
  EXPECT_FALSE(byName("nothing"));
  EXPECT_FALSE(byName("../sdb"));
  // A real folder whose device the fake tree places on the USB 1.1 disk.
  struct stat st {};
  ASSERT_EQ(::stat(top.c_str(), &st), 0);
  fs::create_directories(sys / "dev/block");
  fs::create_directory_symlink(slow / "sdb1", sys / "dev/block" /
                                                  (std::to_string(major(st.st_dev)) + ":" +
                                                   std::to_string(minor(st.st_dev))));
  EXPECT_TRUE(IsLowSpeedUSB(top.string()));
  EXPECT_FALSE(IsLowSpeedUSB((top / "missing").string()));
  setVolumeSysfsRootForTesting("");
  quarn::testing::remove_tree(top.string());
  for (long type : {0x6969L, 0xFF534D42L, 0xFE534D42L, 0x517BL, 0x65735546L})
    EXPECT_TRUE(IsNetworkFileSystemType(type)) << std::hex << type;
  EXPECT_FALSE(IsNetworkFileSystemType(0xEF53));  // ext4
}
