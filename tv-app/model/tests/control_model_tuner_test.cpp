// ControlModel's tuner settings and queries against a recording control point, transport and
// connection manager: the network setting's modes (3 sends zero channels, 7 the automatic
// mode, over-long SSID or passphrase refused), the remote rules, the remote-viewing account and
// its refresh, the firmware version and the answers without a provider.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/control_model.h"
#include "tv-app/remote/connection_manager.h"

using namespace mirsk;

namespace {

// The recording settings service: getters copy out the configured fields, setters keep what they
// were given, and all of them return the one `answer`, so a single assignment makes every call
// fail. The getters fill their outputs even while failing, which lets a test show that the model
// looks at the answer before it uses the data.
struct Settings : TunerSettingsClient {
  uint32_t getWlanInfo(CWlanInfo& info) override {
    info = stored;
    return answer;
  }
  uint32_t setWlanInfo(const CWlanInfo& info) override {
    sent.push_back(info);
    return answer;
  }
  uint32_t getRemoteSetting(uint32_t& mask, PortTransRule& udp, PortTransRule& tcp) override {
    mask = 5;
    udp = udpRule;
    tcp = tcpRule;
    return answer;
  }
  uint32_t setRemoteSetting(uint32_t mask, const PortTransRule& udp, const PortTransRule& tcp) override {
    sentMask = mask;
    sentUdp = udp;
    sentTcp = tcp;
    ++remoteSends;
    return answer;
  }
  uint32_t getFdXmppAccount(FdXmppAccount& a) override {
    a = account;
    ++accountReads;
    return answer;
  }
  uint32_t answer = 0;
  CWlanInfo stored{};
  // A list rather than a last value, so a test can tell a refused setting (nothing added) from one
  // that was sent.
  std::vector<CWlanInfo> sent;
  PortTransRule udpRule, tcpRule, sentUdp, sentTcp;
  uint32_t sentMask = 0;
  int remoteSends = 0, accountReads = 0;
  // The first and fourth fields hold a zero byte in the middle, and the fourth a 0xFF. Any step
  // that treated them as C strings would cut {'s', 0, 1} down to one byte.
  FdXmppAccount account{{'s', 0, 1}, {'5', '2'}, {'u'}, {0xFF, 0x00, 0x7F}, {'r'}};
};

// The transport logs requests as text in the order they arrive; the version, USB, SIM and one-seg
// calls leave no entry.
struct Transport : TunerTransportClient {
  uint32_t GetVersionInformation(uint16_t* p, uint16_t* o) override { *p = 7, *o = 9; return 0; }
  uint32_t FirmwareUpdateRequest(const std::string& p) override { calls.push_back("update " + p); return 0; }
  uint32_t FirmwareRebootRequest() override { calls.push_back("reboot"); return 5; }
  uint32_t TunerInitializeRequest() override { calls.push_back("reset"); return 0; }
  uint32_t GetBatteryState(uint32_t* pc, bool* ch, int32_t* mv) override {
    // The entry records whether the voltage was asked for, which is what tells the model's two
    // battery queries apart. Each output may be null.
    calls.push_back(mv ? "battery+mv" : "battery");
    if (pc) *pc = 80;
    if (ch) *ch = true;
    if (mv) *mv = 3700;
    return 0;
  }
  uint32_t GetUsbPowerState(bool*) override { return kControlNotSupported; }
  uint32_t StartBatteryMonitoring(uint16_t i) override { calls.push_back("start " + std::to_string(i)); return 0; }
  uint32_t StopBatteryMonitoring() override { calls.push_back("stop"); return 0; }
  uint32_t GetSimInsertion(uint8_t*) override { return kControlNotSupported; }
  uint32_t SetOneSegOnlyStatus(bool) override { return 0; }
  std::vector<std::string> calls;
};

struct Manager : ConnectionManager {
  // The answer is engaged even when `info` is empty, so the firmware test starts from a dictionary
  // without the key, not from a missing dictionary.
  void getConnectedTunerInfo(std::optional<quarn::Dictionary>* out) override { *out = info; }
  quarn::Dictionary info;
};

const uint8_t kIp[4] = {192, 168, 0, 9}, kMask[4] = {255, 255, 255, 0}, kGw[4] = {192, 168, 0, 1},
              kDns[4] = {8, 8, 4, 4};

}  // namespace

TEST(ControlModelTuner, NetworkSettingModes) {
  Settings s;
  ControlModel m(nullptr, &s, nullptr);
  // `mode` is what the caller asks for and the rest is what the sent record must hold. `addresses`
  // and `texts` say whether the IP address, and the SSID, passphrase and band, are carried; where
  // they are not, the record keeps zeros and empty strings.
  struct Case {
    uint8_t mode;
    int32_t sentMode;
    uint8_t ch2, ch5, dhcp;
    bool addresses, texts;
  } cases[] = {
      {0, 0, 0, 0, 0, false, false}, {1, 1, 6, 36, 0, false, false}, {2, 2, 6, 36, 1, true, false},
      {3, 3, 0, 0, 1, true, true},   {7, 0, 0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    s.sent.clear();
    // Both channels are wider than the record's field and only the low byte arrives: 0x106 gives 6
    // and 0x124 gives 0x24, which is 36. DHCP is passed as true for each mode, so a 0 in the
    // record comes from the mode.
    ASSERT_EQ(m.setNetworkSetting(c.mode, 0x106, 0x124, true, kIp, kMask, kGw, kDns, "home", 4, "secret", 6, 2), 0);
    ASSERT_EQ(s.sent.size(), 1u);
    const CWlanInfo& w = s.sent[0];
    EXPECT_EQ(w.mode, c.sentMode);
    EXPECT_EQ(w.channel24, c.ch2);
    EXPECT_EQ(w.channel5, c.ch5);
    EXPECT_EQ(w.dhcp, c.dhcp);
    // Compares two truth values: the address must be present when the mode carries it and absent
    // when it does not. This works because kIp is not all zeros.
    EXPECT_EQ(std::memcmp(w.ipAddress, kIp, 4) == 0, c.addresses);
    EXPECT_EQ(std::string(w.ssid), c.texts ? "home" : "");
    EXPECT_EQ(std::string(w.passphrase), c.texts ? "secret" : "");
    EXPECT_EQ(w.band, c.texts ? 2 : 0);
  }
  // The record's limits: 32 SSID and 64 passphrase bytes; longer ones are refused unsent.
  s.sent.clear();
  const std::string ssid32(32, 's'), ssid33(33, 's'), pass64(64, 'p'), pass65(65, 'p');
  EXPECT_EQ(m.setNetworkSetting(3, 0, 0, true, kIp, kMask, kGw, kDns, ssid32.data(), 32, pass64.data(), 64, 1), 0);
  ASSERT_EQ(s.sent.size(), 1u);
  // Reading the field back as a C string also shows that a full 32-byte SSID is still followed by
  // a terminator.
  EXPECT_EQ(std::string(s.sent[0].ssid), ssid32);
  EXPECT_EQ(std::string(s.sent[0].passphrase), pass64);
  // Only one text is too long in each of these two calls, so each limit is tested by itself.
  EXPECT_EQ(uint32_t(m.setNetworkSetting(3, 0, 0, true, kIp, kMask, kGw, kDns, ssid33.data(), 33, "p", 1, 1)),
            kControlNotSupported);
  EXPECT_EQ(uint32_t(m.setNetworkSetting(3, 0, 0, true, kIp, kMask, kGw, kDns, "s", 1, pass65.data(), 65, 1)),
            kControlNotSupported);
  EXPECT_EQ(s.sent.size(), 1u);

  // Reading: what each mode carries; a mode above 3 stores the mode and answers -1.
  s.stored = CWlanInfo{};
  s.stored.mode = 3;
  s.stored.channel24 = 11;
  s.stored.dhcp = 1;
  std::memcpy(s.stored.dns, kDns, 4);
  std::strcpy(s.stored.ssid, "cafe");
  s.stored.band = 1;
  // Start values that differ from the stored record, so an output the model leaves alone can be
  // told from one it wrote.
  uint8_t mode = 9, ssidLength = 77, band = 0;
  int ch2 = -1, ch5 = -1;
  bool dhcp = false;
  uint8_t ip[4] = {}, mask[4] = {}, gw[4] = {}, dns[4] = {};
  char ssid[33] = {};
  ASSERT_EQ(m.getNetworkSetting(&mode, &ch2, &ch5, &dhcp, ip, mask, gw, dns, ssid, &ssidLength, &band), 0);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(ch2, 11);
  EXPECT_TRUE(dhcp);
  EXPECT_EQ(std::memcmp(dns, kDns, 4), 0);
  EXPECT_STREQ(ssid, "cafe");
  EXPECT_EQ(band, 1);
  EXPECT_EQ(ssidLength, 77);  // not written
  // The stored record still contains "cafe"; the caller's buffer must stay as it is because the
  // mode, not the content, decides what is copied.
  s.stored.mode = 1;
  dhcp = false;
  char untouched[33] = "keep";
  ASSERT_EQ(m.getNetworkSetting(&mode, &ch2, &ch5, &dhcp, ip, mask, gw, dns, untouched, &ssidLength, &band), 0);
  EXPECT_STREQ(untouched, "keep");
  s.stored.mode = 5;
  EXPECT_EQ(m.getNetworkSetting(&mode, &ch2, &ch5, &dhcp, ip, mask, gw, dns, ssid, &ssidLength, &band), -1);
  EXPECT_EQ(mode, 5);
  // The service now fails while its record still says mode 5. The code must come through unchanged
  // and the mode must stay 0; the cast is needed because the model returns a signed int.
  s.answer = 0x80000010;
  mode = 0;
  EXPECT_EQ(uint32_t(m.getNetworkSetting(&mode, &ch2, &ch5, &dhcp, ip, mask, gw, dns, ssid, &ssidLength, &band)),
            0x80000010u);
  EXPECT_EQ(mode, 0);
}

TEST(ControlModelTuner, RemoteRules) {
  Settings s;
  ControlModel m(nullptr, &s, nullptr);
  // A port of -1 stands for "not set": reading must leave its key out of the dictionary instead of
  // reporting -1.
  s.udpRule.internalPort = -1;
  s.udpRule.externalPort = 5000;
  s.tcpRule.internalPort = 80;
  std::strcpy(s.tcpRule.host, "box.local");
  s.tcpRule.externalPort = 8080;
  uint32_t mask = 0;
  quarn::Dictionary udp, tcp;
  ASSERT_EQ(m.getRemoteNetworkSetting(&mask, &udp, &tcp), 0);
  EXPECT_EQ(mask, 5u);
  EXPECT_EQ(udp, (quarn::Dictionary{{"PortMappingKey_ExternalPort", 5000}}));
  // The host key is written with a small "m", unlike the two port keys, and lookups need the exact
  // spelling.
  EXPECT_EQ(tcp, (quarn::Dictionary{{"PortMappingKey_InternalPort", 80},
                                    {"PortmappingKey_Host", "box.local"},
                                    {"PortMappingKey_ExternalPort", 8080}}));
  // A missing dictionary or key gives -1 ports and an empty host.
  ASSERT_EQ(m.setRemoteNetworkSetting(3, quarn::Dictionary{{"PortmappingKey_Host", "h"}}, std::nullopt), 0);
  EXPECT_EQ(s.sentMask, 3u);
  EXPECT_EQ(s.sentUdp.internalPort, -1);
  EXPECT_STREQ(s.sentUdp.host, "h");
  EXPECT_EQ(s.sentTcp.internalPort, -1);
  EXPECT_EQ(s.sentTcp.externalPort, -1);
  EXPECT_STREQ(s.sentTcp.host, "");
  // A host the record cannot hold is refused unsent; 1023 bytes fit.
  EXPECT_EQ(m.setRemoteNetworkSetting(1, quarn::Dictionary{{"PortmappingKey_Host", std::string(1023, 'h')}},
                                      std::nullopt), 0);
  EXPECT_EQ(uint32_t(m.setRemoteNetworkSetting(
                1, std::nullopt, quarn::Dictionary{{"PortmappingKey_Host", std::string(1024, 'h')}})),
            kControlNotSupported);
  // The first setting and the 1023-byte host were sent; the 1024-byte one never reached the
  // service.
  EXPECT_EQ(s.remoteSends, 2);
  // Without a provider.
  ControlModel none(nullptr, nullptr, nullptr);
  EXPECT_EQ(uint32_t(none.getRemoteNetworkSetting(&mask, &udp, &tcp)), kControlNoProvider);
  EXPECT_EQ(uint32_t(none.setRemoteNetworkSetting(1, std::nullopt, std::nullopt)), kControlNoProvider);
  // Starts engaged, so the check below proves that the call clears it.
  std::optional<quarn::Dictionary> account = quarn::Dictionary{};
  EXPECT_EQ(uint32_t(none.getFdAccount(&account)), kControlNoProvider);
  EXPECT_FALSE(account);
}

// The steps build on one another through the shared standard defaults, so their order matters.
TEST(ControlModelTuner, AccountRefreshWritesOnlyOnChange) {
  Settings s;
  ControlModel m(nullptr, &s, nullptr);
  auto& defaults = quarn::UserDefaults::standard();
  // Includes nanoseconds, so that a rewrite within the same second would still be noticed.
  auto fileTime = [&] {
    struct stat st {};
    ::stat(defaults.path().c_str(), &st);
    return std::pair<long, long>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  // No stored account: written, with the fields exactly as they came.
  EXPECT_EQ(m.refleshFdAccount(), 0);
  auto stored = ControlModel::FdAccount();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored->at("ePasswd").data(), (quarn::Data{0xFF, 0x00, 0x7F}));
  EXPECT_EQ(*stored->at("eXmppServer").data(), (quarn::Data{'s', 0, 1}));
  EXPECT_EQ(stored->size(), 5u);
  // The same account again: the defaults are not written.
  const auto before = fileTime();
  EXPECT_EQ(m.refleshFdAccount(), 0);
  EXPECT_EQ(fileTime(), before);
  // The tuner was asked both times: the write is skipped after comparing the accounts, not by
  // skipping the read.
  EXPECT_EQ(s.accountReads, 2);
  // A changed field replaces the stored account.
  s.account.password = {1, 2, 3};
  EXPECT_EQ(m.refleshFdAccount(), 0);
  EXPECT_EQ(*ControlModel::FdAccount()->at("ePasswd").data(), (quarn::Data{1, 2, 3}));
  // A tuner that cannot answer leaves it alone.
  s.answer = 0x80000002;
  s.account.password = {9};
  EXPECT_EQ(m.refleshFdAccount(), 0);
  EXPECT_EQ(*ControlModel::FdAccount()->at("ePasswd").data(), (quarn::Data{1, 2, 3}));
}

TEST(ControlModelTuner, InformationAndTransportQueries) {
  Manager manager;
  Transport t;
  ControlModel m(&manager, nullptr, &t);
  // Not 0, so the check shows that a missing key writes 0 instead of leaving the output alone.
  uint32_t version = 99;
  EXPECT_EQ(m.getFirmwareVersion(&version), 0);
  EXPECT_EQ(version, 0u);  // no "firmwareRevisionInt"
  manager.info["firmwareRevisionInt"] = int64_t(0x21000000);
  EXPECT_EQ(m.getFirmwareVersion(&version), 0);
  EXPECT_EQ(version, 0x21000000u);
  EXPECT_EQ(m.getFirmwareVersion(nullptr), 0);
  uint16_t protocol = 0;
  EXPECT_EQ(m.getProtocolVersion(&protocol), 0);
  // The transport gives 7 and 9 for its two versions; 7 shows that the first one is returned.
  EXPECT_EQ(protocol, 7);
  std::string text = "x";
  EXPECT_EQ(uint32_t(m.getTunerModelName(&text)), kControlNotSupported);
  // The text is cleared even though the query is not supported.
  EXPECT_EQ(text, "");
  EXPECT_EQ(m.getTunerSystemVersion(nullptr), -1);
  // An interval of 0 becomes a stop request, while 60 starts monitoring with that value; the log
  // below confirms both.
  EXPECT_EQ(m.setIntervalOfTunerBatteryStateEvent(0), 0);
  EXPECT_EQ(m.setIntervalOfTunerBatteryStateEvent(60), 0);
  uint32_t percent = 0;
  bool charging = false;
  int32_t mv = 0;
  EXPECT_EQ(m.getBatteryStatus(&percent, &charging), 0);
  EXPECT_EQ(m.getBatteryPercent(&percent, &charging, &mv), 0);
  EXPECT_EQ(mv, 3700);
  m.rebootTuner();
  EXPECT_EQ(m.updateFirmware("/tmp/fw"), 0);
  // Compares the whole log, so an extra, missing or reordered request fails too.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"stop", "start 60", "battery", "battery+mv", "reboot",
                                               "update /tmp/fw"}));
  EXPECT_FALSE(m.lockBrisca("id"));  // the base connection manager's answer
  EXPECT_EQ(m.baiduStorageAccountUserId(), "");
}
