// The service provider against quarn-dms (with the simulated tuner, UsbOstraDriver and
// quarn-server "-p 0") in a private network namespace, bound through the search manager as the
// tuner link binds it: a BS channel scan's progress and end, the viewed channel's refresh and
// its list re-read while it is received, the BS list against a GUPnP control point's reading
// and cp-probe's, a logo asked for; cp-probe's programme, events and scan from outside.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"
#include "tools/testing/log_lines.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tools/testing/tuner_link.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_PROVIDER_NETNS";

struct Log {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<_ServiceProviderEventArg> all;
  void push(const _ServiceProviderEventArg& a) {
    std::lock_guard<std::mutex> g(lock);
    all.push_back(a);
    changed.notify_all();
  }
  // Waits up to seconds for an event of type (and sub-type, when not negative) after index from;
  // its index, or -1.
  int wait(uint32_t type, int subType, size_t from, int seconds) {
    std::unique_lock<std::mutex> g(lock);
    int found = -1;
    changed.wait_for(g, std::chrono::seconds(seconds), [&] {
      for (size_t i = from; i < all.size(); ++i)
        if (all[i].type == type && (subType < 0 || all[i].subType == uint32_t(subType))) {
          found = int(i);
          return true;
        }
      return false;
    });
    return found;
  }
  size_t size() {
    std::lock_guard<std::mutex> g(lock);
    return all.size();
  }
  std::string text() {
    std::lock_guard<std::mutex> g(lock);
    std::ostringstream s;
    for (const auto& a : all)
      s << a.type << "/" << a.subType << "(" << a.param[0] << "," << a.param[1] << "," << a.param[2]
        << ") ";
    return s.str();
  }
};

class ProviderDms : public ::testing::Test {
 protected:
  void Start() {
    ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                          "ip route add 224.0.0.0/4 dev lo"), 0);
    home_ = quarn::testing::home();
    const std::string broadcast = home_ + "/broadcast";
    ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 2 --no-media --out " +
                           broadcast + " > /dev/null 2>&1").c_str()), 0);
    setenv("QUARN_TUNER_MAP", (broadcast + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    const std::string runtime = quarn::paths::runtime_dir();
    driver_ = quarn::testing::spawn_program(bin_dir() + "/UsbOstraDriver", nullptr, home_ + "/driver.log");
    ASSERT_TRUE(wait_for([&] {
      return access((runtime + "/usbdriver_if_proxy_private_socket_" + std::to_string(geteuid())).c_str(), F_OK) == 0;
    }));
    server_ = quarn::testing::spawn_program(bin_dir() + "/quarn-server", "-p 0", home_ + "/server.log");
    {
      // A model whose channel containers are the plain ids "10" to "12".
      quarn::UserDefaults dms("tavrel.Kelvane-DMS", quarn::paths::defaults_dir());
      dms.set("ModelName", std::string("NTX-D603"));
      ASSERT_TRUE(dms.synchronize());
    }
    dms_ = quarn::testing::spawn_program(bin_dir() + "/quarn-dms", "-p 2", home_ + "/dms.log");
    ASSERT_TRUE(wait_for([&] { return log("dms.log").find("description.xml") != std::string::npos; }))
        << log("dms.log");
  }
  void TearDown() override {
    for (pid_t p : {dms_, server_, driver_})
      if (p > 0) quarn::testing::stop_program(p, 20);
  }
  std::string log(const char* name) { return quarn::testing::read_text(home_ + "/" + name); }
  // The tuner server's system-state lines (its log also traces every stream read), the last
  // `count`: where a stream or a scan went.
  std::string systemStates(size_t count = 80) {
    return "\nthe tuner server's last system states:\n" +
           quarn::testing::last_lines_with(log("server.log"), "SystemManager", count);
  }

  std::string home_;
  pid_t driver_ = -1, server_ = -1, dms_ = -1;
};

std::string field(const std::string& line, const char* name) {
  const std::string key = std::string("\"") + name + "\": \"";
  size_t at = line.find(key);
  size_t skip = key.size();
  if (at == std::string::npos) {
    const std::string compact = std::string("\"") + name + "\":";
    at = line.find(compact);
    if (at == std::string::npos) return "";
    skip = compact.size();
    if (line[at + skip] == '"') ++skip;
  }
  const size_t from = at + skip;
  size_t to = from;
  while (to < line.size() && line[to] != '"' && line[to] != ',' && line[to] != '}') ++to;
  return line.substr(from, to - from);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

TEST_F(ProviderDms, ScanViewedChannelListsAndLogo) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  Start();
  if (HasFatalFailure()) return;
  auto finder = std::make_shared<DevFinder>();
  ServiceEventObserver provider;
  quarn::testing::search_on("127.0.0.1");
  quarn::testing::LinkTransport transport(finder, &provider);
  quarn::testing::LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&transport);
  ASSERT_TRUE(delegate.failed().empty());
  ASSERT_TRUE(quarn::testing::pump_main_until([&] { return !delegate.addedDevices().empty(); },
                                              std::chrono::seconds(15)));
  Log log;
  struct Sink : mirsk::ServiceObserverDelegate {
    explicit Sink(Log& l) : log(l) {}
    void serviceEventObserverEventRaised(const _ServiceProviderEventArg* a) override { log.push(*a); }
    Log& log;
  } sink(log);
  manager->setServiceObserverDelegate(&sink);
  {
    manager->selectDevice(delegate.addedDevices().front());
    ASSERT_TRUE(manager->connected());
    manager->donePairing();
    provider.flush();

    // A BS channel scan: progress in progress, then finished; stopScan reads the lists again.
    const size_t before = log.size();
    ASSERT_EQ(provider.startScan(DMXParam::kScanChannel, DMXParam::kWaveBs, 0, false), 0u);
    const int finished = log.wait(2, 3, before, 90);
    ASSERT_GE(finished, 0) << log.text() << this->log("dms.log");
    EXPECT_GE(log.wait(2, 2, before, 0), 0) << log.text();
    EXPECT_EQ(provider.stopScan(DMXParam::kScanChannel), 0u);
    provider.flush();

    CChannelList bs(DMXParam::kWaveBs);
    ASSERT_EQ(provider.getChannelList(bs, false), 0u);
    ASSERT_GT(bs.count, 0u);

    // The GUPnP control point's reading of container 11.
    const std::string out = home_ + "/gupnp.json";
    int status = -1;
    quarn::testing::command_output("/usr/bin/python3 " + quarn::testing::source_dir() +
                                       "/tools/cp-probe/tests/provider_channels.py " + out +
                                       " 2>" + home_ + "/gupnp.log",
                                   &status);
    ASSERT_EQ(status, 0) << this->log("gupnp.log");
    const auto theirs = lines(quarn::testing::read_text(out));
    ASSERT_EQ(theirs.size(), bs.count);
    for (uint32_t i = 0; i < bs.count; ++i) {
      const DMXParam::Channel& c = bs.channels[i];
      EXPECT_EQ(strtoul(field(theirs[i], "serviceID").c_str(), nullptr, 16), c.serviceId) << theirs[i];
      EXPECT_EQ(field(theirs[i], "name"), c.serviceNameUtf8) << theirs[i];
      EXPECT_EQ(field(theirs[i], "res"), c.url) << theirs[i];
      // Without a frequency property the figure comes from the resource URL.
      if (!field(theirs[i], "frequency").empty()) {
        EXPECT_EQ(c.frequency, strtoul(field(theirs[i], "frequency").c_str(), nullptr, 10) * 1000000ul);
      }
    }
    EXPECT_EQ(bs.channels[0].frequency, 1049000000u);

    // The viewed channel: its item is read after the refresh, event 1.
    const size_t mark = log.size();
    EXPECT_EQ(provider.updateViewChannel(DMXParam::kWaveBs, bs.channels[0].serviceId), 0u);
    EXPECT_GE(log.wait(1, -1, mark, 20), 0) << log.text();

    // quarn-dms announces the channel containers when the present or following programme of a
    // received service changes: viewing the BS channel's published URL makes the provider read
    // the viewed item and the BS list again (event 9, wave 2). The viewer watches four seconds
    // at a time until that happens: under load the tuner server may not have read the
    // programme of the stream before the first four seconds end (it then stops the play).
    const size_t viewing = log.size();
    int listed = -1;
    for (int view = 0; view < 6 && listed < 0; ++view) {
      int rc = -1;
      quarn::testing::command_output("curl -s -m 4 -o /dev/null '" + std::string(bs.channels[0].url) + "'", &rc);
      listed = log.wait(9, -1, viewing, 2);
    }
    EXPECT_GE(listed, 0) << log.text() << this->log("dms.log") << systemStates();
    if (listed >= 0) {
      std::lock_guard<std::mutex> g(log.lock);
      EXPECT_EQ(log.all[size_t(listed)].param[1], 2u);
    }
    provider.flush();

    // The programme on air of the viewed channel, as cp-probe prints it below.
    CProgram program{};
    const uint32_t programRc = provider.getProgram(&program);

    // A logo is not cached at first: the request hands it to the content loader.
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(provider.getLogo(&bytes, &size, DMXParam::kWaveBs, bs.channels[0].serviceId),
              ServiceEventObserver::kNotCached);
    provider.stopDmsCache();

    // cp-probe from outside prints the same records.
    const auto probe = lines(quarn::testing::command_output(
        bin_dir() + "/cp-probe channels --wave bs 2>>" + home_ + "/probe.log", &status));
    EXPECT_EQ(status, 0) << this->log("probe.log");
    ASSERT_EQ(probe.size(), bs.count) << this->log("probe.log");
    for (uint32_t i = 0; i < bs.count; ++i) {
      EXPECT_EQ(field(probe[i], "serviceId"), std::to_string(bs.channels[i].serviceId));
      EXPECT_EQ(field(probe[i], "frequency"), std::to_string(bs.channels[i].frequency));
      EXPECT_EQ(field(probe[i], "serviceName"), bs.channels[i].serviceNameUtf8);
    }

    // The programme on air of the same channel.
    const std::string sid = std::to_string(bs.channels[0].serviceId);
    const std::string on = quarn::testing::command_output(
        bin_dir() + "/cp-probe program --wave bs " + sid + " 2>>" + home_ + "/probe.log", &status);
    EXPECT_EQ(programRc, 0u);
    EXPECT_EQ(status, programRc == 0 ? 0 : 1) << on << this->log("probe.log");
    if (programRc == 0) {
      EXPECT_FALSE(program.program.eventNameUtf8[0] == '\0');
      // The broadcast runs on the wall clock: when the programme read above ended before
      // cp-probe asked, cp-probe prints the next one, which starts where the first ends.
      const int64_t end = program.program.startTime + program.program.duration;
      if (field(on, "startTime") == std::to_string(end)) {
        EXPECT_NE(field(on, "eventId"), std::to_string(program.program.eventId)) << on;
      } else {
        EXPECT_EQ(field(on, "eventId"), std::to_string(program.program.eventId)) << on;
        EXPECT_EQ(field(on, "eventName"), program.program.eventNameUtf8) << on;
        EXPECT_EQ(field(on, "startTime"), std::to_string(program.program.startTime)) << on;
      }
    }

    // The events of the initial refreshes: the tuner state (6), the mail (8), the recording
    // schedules (11), each a JSON line.
    const auto events = lines(quarn::testing::command_output(
        bin_dir() + "/cp-probe events --seconds 3 2>>" + home_ + "/probe.log", &status));
    EXPECT_EQ(status, 0) << this->log("probe.log");
    std::string types;
    for (const auto& e : events) {
      EXPECT_EQ(e.front(), '{') << e;
      EXPECT_NE(e.find("\"sub_type\":"), std::string::npos) << e;
      EXPECT_NE(e.find("\"codes\":["), std::string::npos) << e;
      types += field(e, "type") + " ";
    }
    for (const char* t : {"6 ", "8 ", "11 "}) EXPECT_NE((" " + types).find(std::string(" ") + t), std::string::npos) << types;

    // A BS channel scan from outside: started, progress in progress, finished, then stopped.
    const auto scan = lines(quarn::testing::command_output(
        bin_dir() + "/cp-probe scan --type channel --waves bs 2>>" + home_ + "/probe.log", &status));
    EXPECT_EQ(status, 0) << this->log("probe.log");
    ASSERT_FALSE(scan.empty());
    EXPECT_EQ(scan.front(), "{\"startScan\":0}");
    int progress = -1, ended = -1;
    for (size_t i = 0; i < scan.size(); ++i) {
      if (field(scan[i], "type") != "2") continue;
      if (field(scan[i], "sub_type") == "2" && progress < 0) progress = int(i);
      if (field(scan[i], "sub_type") == "3") ended = int(i);
    }
    EXPECT_GT(progress, 0) << quarn::testing::read_text(home_ + "/probe.log");
    EXPECT_GT(ended, progress);
  }
  manager->setServiceObserverDelegate(nullptr);
  manager->term();
}

}  // namespace
