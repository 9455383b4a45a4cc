// ConnectionEstablishSession: the states from Control's device notifications, the numeric
// version comparison, and the firmware decision with its dialogs and the update's refusal for
// a recording about to start (alerts answered by a recording shell link); the firmware
// information read from a server on this host that the user set.
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <thread>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/test_clock.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/content_lists.h"
#include "tools/testing/http_server.h"
#include "tools/testing/testing.h"
#include "tv-app/model/control.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/remote/shell_link.h"

using namespace mirsk;

namespace {

// One time reservation starting then, with its recording still to come.
ReservationItems reservationAt(double start) {
  return {ReservationItem::reservationItemWithInfo(
      {{"object_id", "1"}, {"type", 1}, {"startTime", quarn::Date{start}}, {"duration", 60}, {"repeatCount", 1},
       {"repeatWeekDay", 2}})};
}

struct Shell : ShellLink {
  std::unique_ptr<Ticks> makeTicks(double) override { return nullptr; }
  std::optional<std::string> serverIfName() override { return std::nullopt; }
  int alert(const std::string& m, const std::string&, const std::string&, const std::string&, bool) override {
    alerts.push_back(m);
    return answer;
  }
  std::vector<std::string> alerts;
  std::atomic<int> answer{1000};
};

struct Manager : ConnectionManager {
  void getConnectedTunerInfo(std::optional<quarn::Dictionary>* out) override {
    *out = quarn::Dictionary{{"firmwareRevision", firmware}};
  }
  std::string firmware = "1.2.0";
};

struct Transport : TunerTransportClient {
  uint32_t GetVersionInformation(uint16_t*, uint16_t*) override { return 0; }
  uint32_t FirmwareUpdateRequest(const std::string& p) override {
    updates.push_back(p);
    return 0;
  }
  uint32_t FirmwareRebootRequest() override { return 0; }
  uint32_t TunerInitializeRequest() override { return 0; }
  uint32_t GetBatteryState(uint32_t*, bool*, int32_t*) override { return 0; }
  uint32_t GetUsbPowerState(bool*) override { return 0; }
  uint32_t StartBatteryMonitoring(uint16_t) override { return 0; }
  uint32_t StopBatteryMonitoring() override { return 0; }
  uint32_t GetSimInsertion(uint8_t*) override { return 0; }
  uint32_t SetOneSegOnlyStatus(bool) override { return 0; }
  std::vector<std::string> updates;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::UserDefaults::reset_standard();
    ProductNameManager::resetSharedInstance();
    Control::resetForTesting();
    ConnectionEstablishSession::resetForTesting();
    ReservationItemManager::sharedInstance().setRecordingReservationItems(std::nullopt);
    ReservationItemManager::sharedInstance().setReservationItems(std::nullopt);
    setShellLink(shell);
    Control::Hooks h;
    h.makeModel = [this](const ControlModel::Options&) {
      return std::make_unique<ControlModel>(&manager, nullptr, &transport);
    };
    h.getChannelList = [](ControlModel&, ChannelArray*, bool) { return 0u; };
    h.getAreaCode = [](ControlModel&) { return uint8_t{23}; };
    Control::sharedInstance().setHooks(h);
    session().setTerminate([this] { ++terminated; });
  }
  void TearDown() override {
    ConnectionEstablishSession::resetForTesting();
    Control::resetForTesting();
    setShellLink(nullptr);
    ReservationItemManager::sharedInstance().setReservationItems(std::nullopt);
    ProductNameManager::resetSharedInstance();
    quarn::UserDefaults::reset_standard();
  }
  ConnectionEstablishSession& session() { return ConnectionEstablishSession::sharedInstance(); }
  void post(const char* type, int64_t reason = -1) {
    quarn::Dictionary info{{kControlDeviceNotificationType, std::string(type)}};
    if (reason >= 0) info["Reason"] = reason;
    quarn::NotificationCenter::default_center().post(kControlDeviceNotification, &Control::sharedInstance(),
                                                     quarn::Value(info));
  }
  void pump() {
    for (int i = 0; i < 5; ++i) quarn::RunLoop::main().run_once(5);
  }
  std::vector<uint8_t> document(const std::string& json) { return std::vector<uint8_t>(json.begin(), json.end()); }

  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  Manager manager;
  Transport transport;
  int terminated = 0;
};

TEST_F(SessionTest, StatesFollowTheDeviceNotifications) {
  struct Case {
    const char* type;
    int64_t state, error;
  } cases[] = {{kControlDeviceConnectionFail, 6, 5},
               {kControlDeviceParingAuthenticationFail, 6, 6},
               {kControlDeviceNoNetwork, 6, 7},
               {kControlDeviceConnected, 5, 0}};  // no model paired: no firmware check
  for (const Case& k : cases) {
    Control::sharedInstance().stop();
    std::vector<int64_t> seen;
    const int token = session().addStateObserver([&](int64_t s) { seen.push_back(s); });
    ASSERT_TRUE(session().start()) << k.type;
    EXPECT_EQ(session().state(), 1);
    post(kControlDeviceFound);
    post(kControlDeviceSearchFinished);
    EXPECT_EQ(session().state(), 7);
    EXPECT_TRUE(session().hasSession());  // the search running out keeps listening
    post(k.type, 5);
    EXPECT_EQ(session().state(), k.state) << k.type;
    EXPECT_EQ(session().errorCode(), k.error) << k.type;
    EXPECT_FALSE(session().hasSession());
    post(kControlDeviceSearchFinished);  // the ended attempt hears nothing more
    EXPECT_EQ(session().state(), k.state);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 7, k.state}));
    session().removeStateObserver(token);
  }
  // Starting while Control runs answers false and changes nothing.
  EXPECT_FALSE(session().start());
  EXPECT_EQ(session().state(), 5);
  // Cloud-recording playback needs no tuner.
  Control::sharedInstance().stop();
  quarn::UserDefaults::standard().set("CloudRecPlayMode", quarn::Value(true));
  EXPECT_TRUE(session().start());
  EXPECT_EQ(session().state(), 5);
}

TEST_F(SessionTest, VersionsCompareTheirDigitRunsAsNumbers) {
  EXPECT_GT(compareVersionNumeric("1.10.0", "1.9.0"), 0);
  EXPECT_GT(compareVersionNumeric("1.10.0", "1.2.0"), 0);
  EXPECT_EQ(compareVersionNumeric("2.0.0", "2.0.0"), 0);
  EXPECT_LT(compareVersionNumeric("2.0.0", "2.1.0"), 0);
  EXPECT_LT(compareVersionNumeric("2.0", "2.0.1"), 0);
  EXPECT_EQ(compareVersionNumeric("01.2", "1.2"), 0);
}

TEST_F(SessionTest, FirmwareInformationDecidesTheDialogAndTheUpdate) {
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-A200W");
  ASSERT_TRUE(Control::sharedInstance().start(0));
  struct Case {
    const char* tuner;
    const char* json;
    int answer;
    std::vector<std::string> alerts;
    int64_t state;
    int terminated;
    size_t updates;
  } cases[] = {
      // An ordinary update, accepted: the tuner updates and the application ends.
      {"1.2.0", R"({"VERSION":"1.10.0-r5","URL":"http://192.0.2.9/a.firm"})", 1000,
       {"FIRMWARE_UPDATE_CONFIRM", "FIRMWARE_UPDATE_SUCCEED"}, 1, 1, 1},
      // Refused: connected.
      {"1.2.0", R"({"VERSION":"1.10.0-r5","URL":"http://192.0.2.9/a.firm"})", 1001, {"FIRMWARE_UPDATE_CONFIRM"}, 5, 0, 0},
      // A mandatory one refused ends the application.
      {"2.0.0", R"({"VERSION":"2.0.0","URL":"http://192.0.2.9/a.firm","FORCE_VERSION":"2.1.0"})", 1001,
       {"FIRMWARE_UPDATE_CONFIRM_FORCE"}, 1, 1, 0},
      // Mandatory without an update file, or one that is not http(s): connected, no dialog.
      {"1.0.0", R"({"VERSION":"3.0.0","FORCE_VERSION":"2.1.0"})", 1000, {}, 5, 0, 0},
      {"1.0.0", R"({"VERSION":"3.0.0","URL":"file:///etc/passwd","FORCE_VERSION":"2.1.0"})", 1000, {}, 5, 0, 0},
      // Nothing newer, or a document that cannot be read.
      {"1.10.0", R"({"VERSION":"1.10.0"})", 1000, {}, 5, 0, 0},
      {"1.0.0", R"(["VERSION"])", 1000, {}, 5, 0, 0},
  };
  for (const Case& k : cases) {
    session().setState(1, 0);
    shell->alerts.clear();
    shell->answer = k.answer;
    terminated = 0;
    transport.updates.clear();
    manager.firmware = k.tuner;
    session().firmwareInformationArrived(document(k.json));
    pump();
    EXPECT_EQ(shell->alerts, k.alerts) << k.json;
    EXPECT_EQ(session().state(), k.state) << k.json;
    EXPECT_EQ(terminated, k.terminated) << k.json;
    EXPECT_EQ(transport.updates.size(), k.updates) << k.json;
  }

  // A reservation 5 minutes ahead refuses the update; one 7 minutes ahead does not.
  const double now = quarn::test_clock::utc_now();
  for (const auto& [minutes, refused] : std::vector<std::pair<int, bool>>{{5, true}, {7, false}}) {
    ReservationItemManager::sharedInstance().setReservationItems(reservationAt(now + minutes * 60));
    shell->alerts.clear();
    terminated = 0;
    session().setState(1, 0);
    session().runUpdate("http://192.0.2.9/a.firm");
    EXPECT_EQ(shell->alerts.front(), refused ? "FIRMWARE_UPDATE_FAILED_FOR_RESERVATION" : "FIRMWARE_UPDATE_SUCCEED");
    EXPECT_EQ(terminated, refused ? 0 : 1);
    if (refused) EXPECT_EQ(session().state(), 5);
  }
}

// The firmware information of a connected tuner comes from the information server the user
// set (here one on this host), never from one built in; through the tunnel none is read.
TEST_F(SessionTest, FirmwareInformationComesFromTheServerTheUserSet) {
  const std::string folder = quarn::testing::home() + "/www";
  ASSERT_EQ(std::system(("mkdir -p " + folder + "/firm_update/retail/NTX-A200W").c_str()), 0);
  std::ofstream(folder + "/firm_update/retail/NTX-A200W/info.json")
      << R"({"VERSION":"1.10.0-r5","URL":"http://192.0.2.9/a.firm"})";
  quarn::testing::LoopbackHttpServer server(folder);
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-A200W");
  manager.firmware = "1.2.0";
  auto connect = [&] {
    Control::sharedInstance().stop();
    shell->alerts.clear();
    EXPECT_TRUE(session().start());
    post(kControlDeviceConnected);
  };
  auto pumpUntil = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) quarn::RunLoop::main().run_once(10);
    return done();
  };

  // No server set: connected at once, nothing offered.
  connect();
  EXPECT_EQ(session().state(), 5);
  EXPECT_TRUE(shell->alerts.empty());

  auto& defaults = quarn::UserDefaults::standard();
  defaults.set("FirmwareInfoBaseURL", quarn::Value("http://127.0.0.1:" + std::to_string(server.port()) + "/firm_update/"));
  // 1.2.0 against "1.10.0-r5": the update dialog; declined, connected.
  shell->answer = 1001;
  connect();
  EXPECT_EQ(session().state(), 1);  // until the information has come
  ASSERT_TRUE(pumpUntil([&] { return session().state() == 5; })) << session().state();
  EXPECT_EQ(shell->alerts, std::vector<std::string>{"FIRMWARE_UPDATE_CONFIRM"});

  // Accepted with a reservation 5 minutes ahead: refused, connected, nothing updated.
  ReservationItemManager::sharedInstance().setReservationItems(reservationAt(quarn::test_clock::utc_now() + 300));
  shell->answer = 1000;
  connect();
  ASSERT_TRUE(pumpUntil([&] { return session().state() == 5; })) << session().state();
  EXPECT_EQ(shell->alerts,
            (std::vector<std::string>{"FIRMWARE_UPDATE_CONFIRM", "FIRMWARE_UPDATE_FAILED_FOR_RESERVATION"}));
  EXPECT_TRUE(transport.updates.empty());
  EXPECT_EQ(terminated, 0);

  // Through the tunnel nothing is read: connected at once.
  defaults.set("viaTunnel", quarn::Value(true));
  connect();
  EXPECT_EQ(session().state(), 5);
  EXPECT_TRUE(shell->alerts.empty());
}

// An attempt that ends (a failed connection) while its firmware download is answering on a
// global-queue thread: the answer holds the attempt's listener through a counted reference, so
// the end frees nothing under it (AddressSanitizer sees a freed one), and the ended attempt's
// answer changes nothing.
TEST_F(SessionTest, AnAttemptEndedWhileItsDownloadAnswersIsLeftAlone) {
  const std::string folder = quarn::testing::home() + "/www-ended";
  ASSERT_EQ(std::system(("mkdir -p " + folder + "/firm_update/retail/NTX-A200W").c_str()), 0);
  std::ofstream(folder + "/firm_update/retail/NTX-A200W/info.json")
      << R"({"VERSION":"1.10.0-r5","URL":"http://192.0.2.9/a.firm"})";
  quarn::testing::LoopbackHttpServer server(folder);
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-A200W");
  manager.firmware = "1.2.0";
  quarn::UserDefaults::standard().set(
      "FirmwareInfoBaseURL", quarn::Value("http://127.0.0.1:" + std::to_string(server.port()) + "/firm_update/"));
  shell->answer = 1001;
  for (int round = 0; round < 30; ++round) {
    Control::sharedInstance().stop();
    ASSERT_TRUE(session().start());
    post(kControlDeviceConnected);
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 10)));
    post(kControlDeviceConnectionFail, 1);
    EXPECT_EQ(session().state(), 6);
    for (int i = 0; i < 4; ++i) quarn::RunLoop::main().run_once(5);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pump();
  EXPECT_EQ(session().state(), 6);
  EXPECT_EQ(shell->alerts, std::vector<std::string>{});
}

}  // namespace
