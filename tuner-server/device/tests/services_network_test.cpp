// Network interfaces on fake sysfs/procfs trees (wired, wireless, none) and the settings.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/tests/services_fixture.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

// Replaces the two things the network code reads from the system: a temporary tree stands for /sys
// and /proc, and a callback supplies the interface list. Each test fills in the files and settings
// it needs, usually starts the communication module, and then checks return codes, outputs and
// printed text. Many answers differ before and after the start, so its place within a test
// matters. Addresses in the lists are in network byte order, as inet_pton leaves them.
uint32_t ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

class Network : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    root_ = quarn::testing::make_temp_dir("sysroot");
    DRTPF_PD_Communication_SetSysRoot(root_.c_str());
  }
  void TearDown() override {
    // The base teardown resets the communication module, so it runs before the tree that the
    // module was pointed at is removed.
    ServicesTest::TearDown();
    quarn::testing::remove_tree(root_);
  }
  // rel must begin with a slash, since it is appended directly to root_: "/proc/net/route" first
  // creates root_ + "/proc/net" and then the file. A second call with the same path replaces the
  // text.
  void file(const std::string& rel, const std::string& text) {
    std::string p = root_ + rel;
    quarn::paths::make_dirs(p.substr(0, p.rfind('/')));
    write(p, text);
  }
  void interfaces(std::vector<PdIfAddr> list) {
    // The list is captured by value because the module calls the source later, when the caller's
    // temporary is gone.
    DRTPF_PD_Communication_SetInterfaceSource([list](std::vector<PdIfAddr>* out) {
      *out = list;
      return true;
    });
  }
  std::string root_;
};

TEST_F(Network, MainInterfaceChoice) {
  struct Case {
    const char* saved;
    std::vector<PdIfAddr> list;
    const char* want;
    const char* saved_after;
  };
  const Case cases[] = {
      // The saved one wins; otherwise the first usable one, and it is saved.
      {"eth1", {{"lo", ip("127.0.0.1")}, {"eth0", ip("10.0.0.2")}, {"eth1", ip("10.0.1.2")}}, "eth1", "eth1"},
      {"", {{"lo", ip("127.0.0.1")}, {"eth0", ip("10.0.0.2")}}, "lo", "lo"},
      {"eth1", {{"eth0", ip("10.0.0.2")}, {"eth1", ip("10.0.1.2")}}, "eth1", "eth1"},
      {"eth5", {{"enp3s0", ip("10.0.0.2")}, {"wlp2s0", ip("10.0.1.2")}}, "enp3s0", "enp3s0"},
      {"", {{"wlan0", ip("192.168.1.4")}}, "wlan0", "wlan0"},
      // No wired, wireless or loopback entry: the loopback.
      {"eth0", {{"tun0", ip("10.8.0.1")}, {"br", ip("10.9.0.1")}}, "lo", "lo"},
      {"", {}, "lo", "lo"},
  };
  for (const auto& c : cases) {
    // Each row stores its own saved name first, because the row before it left its choice in the
    // settings. With "eth5" saved but not listed, for example, enp3s0 is chosen as the first
    // usable entry and replaces "eth5".
    MacPD_SetIfName(c.saved);
    interfaces(c.list);
    char buf[16] = {};
    captured([&] { EXPECT_EQ(SetMainIfaName(buf), 0); });
    EXPECT_STREQ(buf, c.want) << c.saved;
    char saved[32] = {};
    uint32_t n = 0;
    MacPD_GetIfName(saved, sizeof saved, &n);
    EXPECT_STREQ(saved, c.saved_after) << c.saved;
  }
  // A source that fails is not the same as an empty list: the empty list above falls back to "lo"
  // and returns 0, while a failure returns -1.
  DRTPF_PD_Communication_SetInterfaceSource([](std::vector<PdIfAddr>*) { return false; });
  char buf[16];
  EXPECT_EQ(SetMainIfaName(buf), -1);
}

TEST_F(Network, StartChoosesTheInterfaceAndAddressesAreLoopback) {
  EXPECT_STREQ(DRTPF_PD_Communication_MainInterfaceName(), "");
  int32_t flag = 7;
  // Before the start there is no main interface, so the call returns an error, but it still
  // overwrites the 7 in flag with 0.
  EXPECT_EQ(DRTPF_PD_Communication_IsAnyAvailableNetwarkInterface(&flag), 0x80000002u);
  EXPECT_EQ(flag, 0);
  interfaces({{"eth0", ip("10.0.0.2")}});
  captured([] { DRTPF_PD_Communication_Start(); });
  EXPECT_STREQ(DRTPF_PD_Communication_MainInterfaceName(), "eth0");
  EXPECT_STREQ(GetMainIfaName(), "eth0");
  for (const char* name : {"eth0", "whatever", ""}) {
    uint32_t v = 0;
    EXPECT_EQ(DRTPF_PD_Communication_GetIPAddressWithInterfaceValue(name, &v), 0u);
    // The loopback address is given for a listed name, an unknown one and an empty one alike, even
    // though eth0 is listed with 10.0.0.2.
    EXPECT_EQ(v, htonl(INADDR_LOOPBACK));
    char text[16];
    EXPECT_EQ(DRTPF_PD_Communication_GetIPAddressWithInterface(name, text), 0u);
    EXPECT_STREQ(text, "127.0.0.1");
  }
}

TEST_F(Network, WiredTree) {
  file("/sys/class/net/eth0/carrier", "1\n");
  file("/sys/class/net/eth0/address", "52:54:00:12:34:56\n");
  // The kernel prints route addresses as hex words in host order, so on a little-endian machine
  // 0100000A is the bytes 0A 00 00 01, or 10.0.0.1. Only the second row is a default route, with
  // destination 0 and the gateway flag in 0003; the first has no gateway and must be skipped.
  file("/proc/net/route",
       "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
       "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
       "eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\n");
  DRTPF_PD_Communication_SetStartOptions("eth0", 1);
  DRTPF_PD_Wifi_Reset();  // DHCP on: the gateway comes from the route table
  interfaces({{"eth0", ip("10.0.0.2")}});
  captured([] { DRTPF_PD_Communication_Start(); });
  uint8_t mac[6] = {};
  EXPECT_EQ(DRTPF_PD_Communication_GetMacAddress(mac), 0x80000001u);  // even when written
  EXPECT_EQ(mac[0], 0x52);
  EXPECT_EQ(mac[5], 0x56);
  int32_t flag = 0;
  EXPECT_EQ(DRTPF_PD_Communication_IsAnyAvailableNetwarkInterface(&flag), 0u);
  EXPECT_EQ(flag, 1);
  char gw[16];
  EXPECT_EQ(DRTPF_PD_Communication_GetDefaultGateway(gw, "eth0"), 0u);  // DHCP on after reset
  EXPECT_STREQ(gw, "10.0.0.1");
  captured([&] { EXPECT_EQ(DRTPF_PD_Communication_GetDefaultGateway(gw, "eth9"), 0x8000000Au); });
  EXPECT_STREQ(gw, "0.0.0.0");
  EXPECT_EQ(DRTPF_PD_Communication_GetDefaultGateway(nullptr, "eth0"), 0x80000001u);
  EXPECT_EQ(DRTPF_PD_Wifi_GetMacAddress(0, mac), 0x8000003Fu);
}

TEST_F(Network, WirelessTree) {
  // Only wlan0 has a link value above zero, and that is enough for the connected flag to become 1
  // below.
  file("/sys/class/net/wlan0/wireless/link", "70\n");
  file("/sys/class/net/wlan1/wireless/link", "0\n");
  file("/sys/bus/usb/devices/1-2:1.0/net:wlan0/x", "");
  file("/sys/bus/usb/devices/1-2:1.1/net:wlan1/x", "");
  file("/sys/bus/usb/devices/3-1/devnum", "4\n");
  uint8_t mode = 2;
  DRTPF_PD_Pref_SetData(2900, &mode, 1);
  DRTPF_PD_Wifi_Initialize();
  int32_t flag = 0;
  EXPECT_EQ(DRTPF_PD_Wifi_IsConnectedWLAN(&flag), 0u);
  EXPECT_EQ(flag, 1);  // station mode before the start: the link file counts
  uint8_t mac[6];
  EXPECT_NE(captured([&] { EXPECT_EQ(DRTPF_PD_Wifi_GetMacAddress(0, mac), 0x8000000Au); })
                .find("wrg : fail to SIOCGIFHWADDR"), std::string::npos);
  // Index 2 is refused as a bad argument, whereas index 0 above gets as far as the lookup and
  // fails there with another code.
  EXPECT_EQ(DRTPF_PD_Wifi_GetMacAddress(2, mac), 0x80000001u);
  EXPECT_EQ(DRTPF_PD_Wifi_IsSuddenDeathWLAN(), 0u);  // not started
  interfaces({{"wlan0", ip("192.168.1.4")}});
  captured([] { DRTPF_PD_Communication_Start(); });
  EXPECT_EQ(DRTPF_PD_Wifi_IsConnectedWLAN(&flag), 0u);
  EXPECT_EQ(flag, 0);  // the start disables Wi-Fi (mode 9)
  EXPECT_EQ(getWlanDevNum(), 4);
  EXPECT_EQ(DRTPF_PD_Wifi_IsSuddenDeathWLAN(), 0u);  // remembers 4
  // Linux gives a USB device a new number when it drops off the bus and comes back. The check
  // compares with the number it remembered, so 4 turning into 5 counts as a sudden death.
  file("/sys/bus/usb/devices/3-1/devnum", "5\n");
  EXPECT_EQ(DRTPF_PD_Wifi_IsSuddenDeathWLAN(), 1u);
}

TEST_F(Network, NoDevicesTree) {
  DRTPF_PD_Wifi_Reset();
  captured([] { DRTPF_PD_Communication_Start(); });
  EXPECT_EQ(getWlanDevNum(), -1);
  EXPECT_EQ(DRTPF_PD_Wifi_IsSuddenDeathWLAN(), 0u);
  int32_t flag = 1;
  // The message is printed on the first call only. The same call below must stay silent, so that
  // repeated checks don't flood the output.
  std::string first = captured([&] { DRTPF_PD_Communication_IsAnyAvailableNetwarkInterface(&flag); });
  EXPECT_EQ(flag, 0);
  EXPECT_NE(first.find("No Any Available Netwark Interface !!!"), std::string::npos);
  EXPECT_EQ(captured([&] { DRTPF_PD_Communication_IsAnyAvailableNetwarkInterface(&flag); }), "");
  char gw[16];
  captured([&] { EXPECT_EQ(DRTPF_PD_Communication_GetDefaultGateway(gw, "lo"), 0x80000002u); });
  uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(DRTPF_PD_Communication_GetMacAddress(mac), 0x80000001u);
  EXPECT_EQ(mac[0], 9);  // nothing listed: untouched
  // Starting from 1, the OR is 0 only if all four outputs were cleared, which must happen although
  // the call returns an error.
  int32_t a = 1, b = 1, c = 1, d = 1;
  EXPECT_EQ(DRTPF_PD_Wifi_GetSTWifiStatus(nullptr, &a, &b, &c, &d), 0x8000000Au);
  EXPECT_EQ(a | b | c | d, 0);
}

TEST_F(Network, ConfiguredGatewayAndStandalone) {
  DRTPF_PD_Wifi_Reset();
  uint8_t off = 0, gw[4] = {192, 168, 0, 1};
  DRTPF_PD_Communication_DebugSetNetworkMode(0, 0);
  // Item 2883 switches DHCP off, so the gateway comes from the four bytes in item 2892; the tree
  // has no route file that could supply it.
  DRTPF_PD_Pref_SetData(2883, &off, 1);
  DRTPF_PD_Pref_SetData(2892, gw, 4);
  char text[16];
  EXPECT_EQ(DRTPF_PD_Communication_GetDefaultGateway(text, "eth0"), 0u);
  EXPECT_STREQ(text, "192.168.0.1");
  uint8_t zero[4] = {};
  DRTPF_PD_Pref_SetData(2892, zero, 4);
  captured([&] { EXPECT_EQ(DRTPF_PD_Communication_GetDefaultGateway(text, "eth0"), 0x8000000Au); });
  EXPECT_STREQ(text, "0.0.0.0");
  DRTPF_PD_Communication_DebugSetNetworkMode(0, 1);
  captured([&] { EXPECT_EQ(DRTPF_PD_Communication_GetDefaultGateway(text, "eth0"), 0x8000000Au); });
}

TEST_F(Network, WifiResetDefaultsAndSettings) {
  // Name and pass phrase are set first so that the empty fields after the reset prove something.
  // The lengths include the terminator: "home" is 4 + 1 and "pass-phrase-1" is 13 + 1.
  DRTPF_PD_Wifi_SetSSID(0, "home", 5);
  DRTPF_PD_Wifi_SetPassward("pass-phrase-1", 14);
  DRTPF_PD_Wifi_Reset();
  DRTPF_PD_NetworkConfig_t c;
  DRTPF_PD_GetNetworkConfig(&c);
  EXPECT_EQ(c.channel_2g, 6);
  EXPECT_EQ(c.channel_5g, 40);
  EXPECT_EQ(c.dhcp, 1);
  EXPECT_EQ(c.ap_band, 1);
  EXPECT_EQ(c.wifi_mode, 0);
  EXPECT_EQ(c.auto_mode, 1);
  // The OR of the first characters is 0 only if all five strings are empty.
  EXPECT_EQ(c.ssid_2g[0] | c.ssid_5g[0] | c.passphrase_2g[0] | c.passphrase_5g[0] | c.ssid_st[0], 0);
  EXPECT_EQ(c.ip[0] | c.mask[0] | c.gateway[0] | c.dns[0], 0);

  // The command takes 2 or 5. For 3 it prints the choices and leaves the band at 1, while 2 below
  // changes it to 0.
  std::string out = captured([] { DRTPF_PD_Communication_DebugSetApFreqRange(3); });
  EXPECT_EQ(out, "2: 2G, 5: 5G\n");
  DRTPF_PD_GetNetworkConfig(&c);
  EXPECT_EQ(c.ap_band, 1);
  DRTPF_PD_Communication_DebugSetApFreqRange(2);
  DRTPF_PD_GetNetworkConfig(&c);
  EXPECT_EQ(c.ap_band, 0);

  DRTPF_PD_Wifi_SetSSID(1, "five", 5);
  char ssid[33];
  // Index 2 is out of range and falls back to the 2G name. That name is empty since the reset and
  // "five" was stored for index 1 only, so the empty result shows which one was read.
  out = captured([&] { DRTPF_PD_Wifi_Read_SSID(2, ssid); });
  EXPECT_NE(out.find("arg err. return 2G SSID anyway..."), std::string::npos);
  EXPECT_STREQ(ssid, "");
  DRTPF_PD_Wifi_Read_SSID(1, ssid);
  EXPECT_STREQ(ssid, "five");

  // Station settings: cut, padded, and the pass phrase never printed.
  std::string long_ssid(40, 's');
  out = captured([&] { DRTPF_PD_Communication_DebugSetStMode(1, long_ssid.c_str(), "st-secret"); });
  EXPECT_NE(out.find("setnetmode 0 2"), std::string::npos);
  DRTPF_PD_GetNetworkConfig(&c);
  // The 40 characters are cut to 32, and the field still ends in a terminator, or this string
  // would run on past them.
  EXPECT_EQ(std::string(c.ssid_st), std::string(32, 's'));
  EXPECT_STREQ(c.passphrase_st, "st-secret");
  EXPECT_EQ(c.st_band, 1);
  out = captured([] { DRTPF_PD_Communication_PrintNetworkInfo(); });
  EXPECT_NE(out.find("  Wifi Mode :AP "), std::string::npos) << out;
  EXPECT_NE(out.find("  Freq Range:5G"), std::string::npos);
  EXPECT_EQ(out.find("secret"), std::string::npos);
  DRTPF_PD_Communication_SetStartOptions("lo", 0);
  EXPECT_NE(captured([] { DRTPF_PD_Communication_PrintNetworkInfo(); }).find("(NFS)"), std::string::npos);
}

TEST_F(Network, FirstTimeWifiDataStandInBeforeTheStartOnly) {
  uint8_t data[PD_UID_WIFI_LEN] = {};
  // The block holds the 2G name at 0, the 5G name at 33 and the pass phrase at 66. With 33 + 33 +
  // 65 bytes that makes the 131 returned below.
  std::memcpy(data, "first-2g", 9);
  std::memcpy(data + 33, "first-5g", 9);
  std::memcpy(data + 66, "first-pass", 11);
  EXPECT_EQ(DRTPF_PD_SetInitialWifiUniqueData(data), 131);
  uint8_t mode = 0;
  DRTPF_PD_Pref_SetData(2900, &mode, 1);
  DRTPF_PD_Wifi_Initialize();
  char ssid[33], pass[65];
  DRTPF_PD_Wifi_Read_SSID(1, ssid);
  EXPECT_STREQ(ssid, "first-5g");
  DRTPF_PD_Wifi_Read_PASSWD(0, pass);
  EXPECT_STREQ(pass, "first-pass");
  captured([] { DRTPF_PD_Communication_Start(); });
  // After the start the stored setting is read again. None was saved, so the name is empty where
  // the first-time one was given before.
  DRTPF_PD_Wifi_Read_SSID(0, ssid);
  EXPECT_STREQ(ssid, "");

  // The pass phrase lives in the defaults file only, and that file is private.
  bool found = false;
  // The test doesn't rely on the name of the defaults file: it searches the whole test home for
  // files that contain the setting's key and checks the mode of each.
  for (const auto& e : std::filesystem::recursive_directory_iterator(quarn::testing::home())) {
    if (!e.is_regular_file()) continue;
    const std::string f = e.path().string();
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("initial_wifi_setting") == std::string::npos) continue;
    found = true;
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  // Without this check the test would pass even if no file contained the key and the loop compared
  // nothing.
  EXPECT_TRUE(found);
}

TEST_F(Network, SettingsCommandsAndDebugMarker) {
  EXPECT_NE(captured([] { changeTypeMask(6); }).find("change typeMask = 6"), std::string::npos);
  uint32_t mask = 0;
  DRTPF_PD_Pref_GetData(3360, &mask, 4);
  EXPECT_EQ(mask, 6u);
  EXPECT_NE(captured([] { changeUdpStatic(nullptr); }).find("ERROR invalid argument"), std::string::npos);
  std::string long_text(100, 'u');
  EXPECT_NE(captured([&] { changeTcpStatic(long_text.c_str()); }).find("change tcpStatic = "), std::string::npos);
  char item[76];
  DRTPF_PD_Pref_GetData(3440, item, sizeof item);
  // The item holds exactly 76 bytes. A text of 100 fills it completely and leaves no terminator,
  // so the comparison has to pass the length.
  EXPECT_EQ(std::string(item, 76), std::string(76, 'u'));

  std::string out = captured([] { DRTPF_PD_Communication_EnableQvjfclientDebugLog(1); });
  EXPECT_NE(out.find("次回起動時からログ有効です"), std::string::npos);
  EXPECT_EQ(pmo_mtd_file_exist("setting/qvjf_client_debuglog_marker.txt"), 1);
  // The marker file already exists, so enabling again changes nothing and the notice that logging
  // starts with the next launch is not repeated.
  out = captured([] { DRTPF_PD_Communication_EnableQvjfclientDebugLog(1); });
  EXPECT_EQ(out.find("次回起動時"), std::string::npos);
  out = captured([] { DRTPF_PD_Communication_EnableQvjfclientDebugLog(0); });
  EXPECT_NE(out.find("次回起動時からログ無効です"), std::string::npos);
  EXPECT_NE(pmo_mtd_file_exist("setting/qvjf_client_debuglog_marker.txt"), 1);

  DRTPF_PD_CommRequest_t req{};
  // The request and its lock belong to the caller, who initializes the lock before the cancel call
  // and destroys it afterwards.
  pmo_rwl_init(&req.lock);
  EXPECT_EQ(DRTPF_PD_Communication_Cancel(&req), 0u);
  EXPECT_EQ(req.cancel, 1);
  pmo_rwl_destroy(&req.lock);
  EXPECT_EQ(DRTPF_PD_Communication_Cancel(nullptr), 0x80000001u);
}

}  // namespace
