// The control point against quarn-dms (with the simulated tuner, UsbOstraDriver and
// quarn-server "-p 0") in a private network namespace: the search manager's model table lets
// the device in, the default table does not; the chosen device's four services are subscribed
// and a channel scan's container updates reach the observer; the scanned BS container reads
// as a GUPnP control point reads it; a record schedule created on a scanned set is browsed
// back.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/json_read.h"
#include "platform/foundation/paths.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/dmx_param.h"
#include "tv-app/network-tuner/item_parser.h"

extern char** environ;

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_CP_NETNS";

// The loopback interface with multicast and a route for it (the UPnP library picks its
// multicast interface by route).
void loopback_up() {
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                        "ip route add 224.0.0.0/4 dev lo"), 0);
}

// Inside the namespace the suite's tests share one set, started once by SetUpTestSuite (the
// tuner server's first start alone takes seconds): the driver proxy, quarn-server and
// quarn-dms. A test that restarts the servers leaves them running; none relies on a set
// started fresh for it, so the tests pass in any order and alone.
class CpProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv(kInside)) Start();
  }
  static void TearDownTestSuite() {
    StopServers();
    if (driver_ > 0) quarn::testing::stop_program(driver_, 20);
    driver_ = -1;
  }
  void SetUp() override {
    // Every test works in the set's home, so that a restart finds the set's store and cp-probe
    // the set's files.
    if (std::getenv(kInside) && !home_.empty()) setenv("QUARN_HOME", home_.c_str(), 1);
  }
  // The shared set, with its servers running (a test that failed while they were stopped
  // left them so).
  static void Ready() {
    ASSERT_GT(driver_, 0) << "the suite's set did not start: " << log("driver.log");
    if (dms_ <= 0) StartServers();
  }
  static void Start() {
    loopback_up();
    home_ = quarn::testing::home();
    const std::string broadcast = home_ + "/broadcast";
    ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 2 --no-media --out " +
                           broadcast + " > /dev/null 2>&1").c_str()), 0);
    setenv("QUARN_TUNER_MAP", (broadcast + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    const std::string runtime = quarn::paths::runtime_dir();
    const pid_t driver = quarn::testing::spawn_program(bin_dir() + "/UsbOstraDriver", nullptr, home_ + "/driver.log");
    ASSERT_TRUE(wait_for([&] {
      return access((runtime + "/usbdriver_if_proxy_private_socket_" + std::to_string(geteuid())).c_str(), F_OK) == 0;
    }));
    driver_ = driver;
    StartServers();
  }
  // The tuner server and the media server in front of it; a later start logs to new files.
  static void StartServers() {
    const std::string n = starts_++ ? std::to_string(starts_) : "";
    dms_log_ = "dms" + n + ".log";
    server_ = quarn::testing::spawn_program(bin_dir() + "/quarn-server", "-p 0", home_ + "/server" + n + ".log");
    dms_ = quarn::testing::spawn_program(bin_dir() + "/quarn-dms", "-p 2", home_ + "/" + dms_log_);
    ASSERT_TRUE(wait_for([&] { return log(dms_log_.c_str()).find("description.xml") != std::string::npos; }))
        << log(dms_log_.c_str());
  }
  static void StopServers() {
    for (pid_t* p : {&dms_, &server_})
      if (*p > 0) quarn::testing::stop_program(*p, 20);
    dms_ = server_ = -1;
  }
  static std::string log(const char* name) { return quarn::testing::read_text(home_ + "/" + name); }
  static std::string probe(const std::string& args, int* status = nullptr) {
    return quarn::testing::command_output(bin_dir() + "/cp-probe " + args + " 2>>" + home_ + "/probe.log", status);
  }

  // The parsed records of cp-probe's browse of a container's children; null on failure.
  static picojson::value BrowseChildren(const char* id) {
    int status = -1;
    picojson::value v;
    if (!quarn::json_parse(probe(std::string("browse ") + id + " --children", &status), &v) || status != 0)
      return picojson::value();
    return v;
  }
  static bool Lists(const char* container) {
    const picojson::value v = BrowseChildren(container);
    return v.is<picojson::object>() && !v.get("items").get<picojson::array>().empty();
  }
  // The terrestrial or BS scan through the vendor action, waited for until the container
  // lists items; none when an earlier test of the suite scanned already (the container lists
  // them).
  static void Scan(const char* wave, const char* container) {
    if (Lists(container)) return;
    int status = -1;
    const std::string out = probe(std::string("invoke X_BriscaControl X_StartChannelScan BroadcastWave=") +
                                  wave + " Range= FrequencyList= TransportStreamIDs= ScanType=initial AreaCode=0",
                                  &status);
    ASSERT_EQ(status, 0) << out << log("probe.log");
    ASSERT_TRUE(wait_for([&] { return Lists(container); }, 60)) << log("probe.log");
  }

  static inline std::string home_, dms_log_;
  static inline int starts_ = 0;
  static inline pid_t driver_ = -1, server_ = -1, dms_ = -1;
};

// One argument for the shell, in single quotes.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST_F(CpProbe, QuarnDmsIsListedOnlyOnceItsModelNameIsValid) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  Ready();
  if (HasFatalFailure()) return;
  int status = -1;
  const std::string found = probe("find --seconds 6", &status);
  EXPECT_EQ(status, 0) << log("probe.log");
  EXPECT_NE(found.find("\"modelName\":\"NTX-M100\""), std::string::npos) << found;
  EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;

  // Without the search manager's table only the default model is accepted.
  DevFinder finder;
  ASSERT_EQ(finder.initialize(nullptr, nullptr, "127.0.0.1", 0, false), 0);
  ASSERT_EQ(finder.start(), 0);
  const size_t at = found.find("\"udn\":\"");
  ASSERT_NE(at, std::string::npos);
  const std::string udn = found.substr(at + 7, found.find('"', at + 7) - at - 7);
  DevFinder::DmsDevice device{};
  EXPECT_TRUE(wait_for([&] { return finder.getDevice(udn.c_str(), device) == 0 && device.modelName[0]; }, 15));
  EXPECT_STREQ(device.modelName, "NTX-M100");
  uint32_t count = 9;
  finder.getDeviceList(nullptr, 0, &count);
  EXPECT_EQ(count, 0u);
  finder.finish();
}

struct Recorder : IServiceEventObserver {
  std::atomic<int> updates{0};
  void changedStateVariable(const char*, const std::string& name, const std::string&) override {
    if (name == "ContainerUpdateIDs") ++updates;
  }
  void registerResubscribe() override {}
};

TEST_F(CpProbe, AllServicesAreSubscribedAndAScanBringsContainerUpdates) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  Ready();
  if (HasFatalFailure()) return;
  Dmc dmc;
  PortInfo port{{127, 0, 0, 1}, 0};
  ASSERT_EQ(dmc.init(port), 0);
  dmc.devices().addValidModelName("NTX-M100");
  ASSERT_EQ(dmc.startSearch(), 0);
  std::string udn;
  ASSERT_TRUE(wait_for([&] {
    for (const auto& [key, entry] : dmc.devices().copyTable())
      if (entry.state == DevManager::kAccepted) udn = key;
    return !udn.empty();
  }, 15));
  Recorder observer;
  EXPECT_EQ(dmc.choose(&observer, udn.c_str()), 0);
  const UpnpDevice chosen = dmc.getChosenDevice();
  EXPECT_EQ(chosen.services.size(), 4u);
  for (const UpnpService& s : chosen.services) EXPECT_FALSE(s.SID.empty()) << s.serviceId;

  int status = -1;
  const std::string out = probe("invoke X_BriscaControl X_StartChannelScan BroadcastWave=bs Range= "
                                "FrequencyList= TransportStreamIDs= ScanType=initial AreaCode=0 --wait 6",
                                &status);
  EXPECT_EQ(status, 0) << out << log("probe.log");
  EXPECT_NE(out.find("\"result\":0"), std::string::npos) << out;
  EXPECT_NE(out.find("\"name\":\"ContainerUpdateIDs\""), std::string::npos) << out;
  EXPECT_TRUE(wait_for([&] { return observer.updates > 0; }, 10));
  EXPECT_EQ(dmc.release(nullptr), 0);
  dmc.term();

  // The scanned BS container: the control point's records carry the ids, names and X-bzd1
  // URLs that a GUPnP control point reads from the same Browse.
  picojson::value ours;
  ASSERT_TRUE(wait_for([&] {
    ours = BrowseChildren("11");
    return ours.is<picojson::object>() && !ours.get("items").get<picojson::array>().empty();
  }, 60)) << log("probe.log");
  const std::string theirs_path = home_ + "/gupnp.json";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + quarn::testing::source_dir() + "/tools/cp-probe/tests/gupnp_browse.py " +
                         theirs_path + " 11 > " + home_ + "/gupnp.log 2>&1").c_str()), 0)
      << log("gupnp.log") << quarn::testing::read_text(theirs_path);
  picojson::value theirs;
  ASSERT_TRUE(quarn::json_parse(quarn::testing::read_text(theirs_path), &theirs) && theirs.is<picojson::array>())
      << quarn::testing::read_text(theirs_path);
  const picojson::array& a = ours.get("items").get<picojson::array>();
  const picojson::array& b = theirs.get<picojson::array>();
  ASSERT_EQ(a.size(), b.size()) << ours.serialize() << theirs.serialize();
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(b[i].serialize());
    EXPECT_EQ(a[i].get("object_id").to_str(), b[i].get("id").to_str());
    EXPECT_EQ(a[i].get("dc_title").to_str(), b[i].get("title").to_str());
    EXPECT_EQ(a[i].get("upnp_channelName").to_str(), b[i].get("channelName").to_str());
    EXPECT_FALSE(a[i].get("res").to_str().empty());
    EXPECT_EQ(a[i].get("res").to_str(), b[i].get("res").to_str());
  }
}

// Each cp-probe run subscribes to the device's services before it invokes, so initial events
// can arrive while the action is under way (on a scanned set just restarted, the scheduled-
// recording service's first event waits for the recorder's lists): the answer is still the
// first line, and events follow it only when asked for with --wait.
TEST_F(CpProbe, AnInvokeAnswersOnItsFirstLineAndEventsFollowOnlyWithWait) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  Ready();
  if (HasFatalFailure()) return;
  Scan("bs", "11");
  if (HasFatalFailure()) return;
  StopServers();
  StartServers();
  if (HasFatalFailure()) return;
  for (int i = 0; i < 6; ++i) {
    const bool wait = i % 2 == 1;
    SCOPED_TRACE(wait ? "with --wait" : "without --wait");
    int status = -1;
    const std::string out =
        probe(std::string("invoke X_ScheduledRecording X_GetRecordState") + (wait ? " --wait 1" : ""), &status);
    ASSERT_EQ(status, 0) << out << log("probe.log");
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? out.size() : end + 1;
    }
    ASSERT_FALSE(lines.empty());
    picojson::value answer;
    ASSERT_TRUE(quarn::json_parse(lines[0], &answer)) << out;
    EXPECT_EQ(answer.get("result").to_str(), "0") << out;
    EXPECT_EQ(answer.get("RecordState").to_str(), "READY") << out;
    size_t events = 0;
    for (const std::string& line : lines) events += line.find("\"event\":") != std::string::npos;
    if (wait) EXPECT_EQ(events, lines.size() - 1) << out;  // the subscription's initial events
    else EXPECT_EQ(lines.size(), 1u) << out;
  }
}

// On a set whose channels were scanned (the recorder loads its reservation lists at the
// tuner server's start), a record schedule that the control point writes is created and
// browsed back with its fields.
TEST_F(CpProbe, ARecordScheduleCreatedIsBrowsedBack) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  Ready();
  if (HasFatalFailure()) return;
  Scan("bs", "11");
  if (HasFatalFailure()) return;
  StopServers();
  StartServers();
  if (HasFatalFailure()) return;
  const picojson::value channels = BrowseChildren("11");
  ASSERT_TRUE(channels.is<picojson::object>() && !channels.get("items").get<picojson::array>().empty())
      << log("probe.log");
  const picojson::value& first = channels.get("items").get<picojson::array>()[0];

  // A timer reservation on the first BS service, a few hours ahead so that nothing records.
  DMXParam::DmsReservation r{};
  r.type = 1;
  snprintf(r.title, sizeof r.title, "%s", "Evening & <news>");
  r.desiredRecordQuality = 0;
  r.startTime = (time(nullptr) / 60 + 4 * 60) * 60;
  r.duration = 1800;
  r.originalNetworkId = static_cast<uint16_t>(strtoul(first.get("bz_networkID").to_str().c_str(), nullptr, 16));
  r.transportStreamId = static_cast<uint16_t>(strtoul(first.get("bz_transportStreamID").to_str().c_str(), nullptr, 16));
  r.serviceId = static_cast<uint16_t>(strtoul(first.get("bz_serviceID").to_str().c_str(), nullptr, 16));
  r.broadcastWave = 2;
  r.repeatCount = 1;
  std::string elements;
  ASSERT_EQ(XsrsItemParser::makeElements(&r, elements), 0u);

  int status = -1;
  picojson::value created;
  const std::string create = probe("invoke X_ScheduledRecording X_CreateRecordSchedule " + quoted("Elements=" + elements), &status);
  ASSERT_EQ(status, 0) << create << log("probe.log") << log(dms_log_.c_str());
  ASSERT_TRUE(quarn::json_parse(create, &created)) << create;
  const std::string id = created.get("RecordScheduleID").to_str();
  EXPECT_FALSE(id.empty()) << create;

  picojson::value listed;
  const std::string schedules = probe("schedules", &status);
  ASSERT_EQ(status, 0) << schedules << log("probe.log");
  ASSERT_TRUE(quarn::json_parse(schedules, &listed) && listed.is<picojson::array>()) << schedules;
  const picojson::value* found = nullptr;
  for (const picojson::value& s : listed.get<picojson::array>())
    if (s.get("id").to_str() == id) found = &s;
  ASSERT_NE(found, nullptr) << create << schedules << log("probe.log") << log(dms_log_.c_str());
  EXPECT_EQ(found->get("title").to_str(), "Evening & <news>");
  EXPECT_EQ(found->get("class").to_str(), "manual");
  EXPECT_EQ(found->get("desiredRecordQuality").to_str(), "DR");
  EXPECT_EQ(found->get("scheduledNetworkID").to_str(), "0x0004");  // BS's original network
  EXPECT_EQ(found->get("scheduledTransportStreamID").to_str(), first.get("bz_transportStreamID").to_str());
  EXPECT_EQ(found->get("scheduledServiceID").to_str(), first.get("bz_serviceID").to_str());
  EXPECT_EQ(found->get("arib:objectType").to_str(), "bs");
  EXPECT_EQ(found->get("scheduledStartDateTime").to_str(), ItemParser::toTimeText(r.startTime));
  EXPECT_EQ(found->get("scheduledDuration").to_str(), "1800");
  EXPECT_EQ(found->get("scheduleState").to_str(), "idle");
}

}  // namespace
