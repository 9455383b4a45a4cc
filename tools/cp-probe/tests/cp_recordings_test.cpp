// A title recorded through quarn-server (a reservation made with rec-client, as the recorder's
// process tests make one) is listed by the TV application's content finder: `cp-probe
// recordings` against quarn-dms, in a private network namespace, names it with the title the
// server stored; the service provider's contents list (`cp-probe contents`) gives it too, and
// the provider's removeContent makes it go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/json_read.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tuner-server/models/recorder/tests/process_recording.h"

namespace {

using quarn::testing::bin_dir;

constexpr const char* kInside = "QUARN_CP_RECORDINGS_NETNS";

std::vector<picojson::value> json_lines(const std::string& text) {
  std::vector<picojson::value> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    picojson::value v;
    if (quarn::json_parse(text.substr(at, end == std::string::npos ? std::string::npos : end - at), &v))
      out.push_back(v);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(CpRecordings, TheFinderListsATitleRecordedWithRecClient) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                        "ip route add 224.0.0.0/4 dev lo"), 0);
  rec_test::ProcessRecorder p;
  std::string error;
  ASSERT_TRUE(p.start(&error)) << error << p.log();
  rec_test::ProcessTitle t;
  ASSERT_TRUE(rec_test::record_short_title(p, &t, &error)) << error << p.log();

  // The title as the server stored it, with the name of its programme.
  const rec_test::StoredProgramme stored =
      rec_test::stored_programme(p.title_dir() + "/" + std::to_string(t.uid) + ".rec");
  ASSERT_TRUE(stored.found);
  ASSERT_FALSE(stored.title.empty());
  const std::string name = stored.title;

  // The media server in front of the same server, on the same clock.
  const std::string home = quarn::testing::home();
  setenv("QUARN_TEST_CLOCK", p.clock().c_str(), 1);
  const pid_t dms = quarn::testing::spawn_program(bin_dir() + "/quarn-dms", "-p 2", home + "/dms.log");
  unsetenv("QUARN_TEST_CLOCK");
  ASSERT_GT(dms, 0);
  struct Stop {
    pid_t pid;
    ~Stop() { quarn::testing::stop_program(pid, 20); }
  } stop{dms};
  ASSERT_TRUE(quarn::testing::wait_for(
      [&] { return quarn::testing::read_text(home + "/dms.log").find("description.xml") != std::string::npos; }))
      << quarn::testing::read_text(home + "/dms.log");

  // The content finder's list of recordings: the title, by its name and object id.
  std::vector<picojson::value> items;
  int status = -1;
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    items = json_lines(quarn::testing::command_output(bin_dir() + "/cp-probe recordings 2>>" + home + "/probe.log",
                                                      &status));
    return status == 0 && !items.empty();
  }, 30)) << quarn::testing::read_text(home + "/probe.log");
  ASSERT_EQ(items.size(), 1u);
  const picojson::value& item = items[0];
  EXPECT_EQ(item.get("dc_title").to_str(), name) << item.serialize();
  EXPECT_NE(item.get("object_id").to_str().find(std::to_string(t.uid)), std::string::npos) << item.serialize();

  // The service provider's contents list (cp-probe contents) gives the same title.
  const std::vector<picojson::value> contents = json_lines(
      quarn::testing::command_output(bin_dir() + "/cp-probe contents 2>>" + home + "/probe.log", &status));
  EXPECT_EQ(status, 0) << quarn::testing::read_text(home + "/probe.log");
  ASSERT_EQ(contents.size(), 1u) << quarn::testing::read_text(home + "/probe.log");
  EXPECT_EQ(contents[0].get("dc_title").to_str(), name) << contents[0].serialize();
  EXPECT_EQ(contents[0].get("object_id").to_str(), item.get("object_id").to_str()) << contents[0].serialize();
  EXPECT_FALSE(contents[0].get("res").to_str().empty()) << contents[0].serialize();

  // In process, the provider bound to the device as the connection managers bind it:
  // removeContent makes the title go, and the recordings' refresh says so (event 10).
  const std::string dmsLog = quarn::testing::read_text(home + "/dms.log");
  const size_t u = dmsLog.find("quarn-dms: uuid:"), on = dmsLog.find(" on http://", u);
  ASSERT_NE(on, std::string::npos) << dmsLog;
  const std::string udn = dmsLog.substr(u + 11, on - u - 11);
  const std::string location = dmsLog.substr(on + 4, dmsLog.find(',', on) - on - 4);
  struct Sink {
    std::mutex lock;
    std::vector<uint32_t> types;
    static void record(void* self, _ServiceProviderEventArg a) {
      Sink* s = static_cast<Sink*>(self);
      std::lock_guard<std::mutex> g(s->lock);
      s->types.push_back(a.type);
    }
    size_t count(uint32_t type) {
      std::lock_guard<std::mutex> g(lock);
      return size_t(std::count(types.begin(), types.end(), type));
    }
  } sink;
  auto finder = std::make_shared<DevFinder>();
  ServiceEventObserver provider;
  ASSERT_EQ(finder->initialize(nullptr, nullptr, "127.0.0.1", 0, false), 0);
  ASSERT_EQ(finder->setDeviceLocation(location.c_str()), 0) << location;
  ASSERT_EQ(finder->subscribeStateVariables(&provider, udn.c_str(), nullptr), 0) << udn;
  provider.setObserver(&sink, &Sink::record, finder, true, 0);
  ASSERT_EQ(provider.startDmsCache(udn.c_str()), 0u);
  provider.changeMultiDirRecMode(false, false);
  auto listed = [&provider] {
    DMXParam::DmsContent* list = nullptr;
    size_t n = 0;
    provider.flush();
    std::vector<std::string> ids;
    if (provider.getContentList(&list, &n) == 0)
      for (size_t i = 0; i < n; ++i) ids.emplace_back(list[i].object_id);
    delete[] list;
    return ids;
  };
  const std::string id = item.get("object_id").to_str();
  EXPECT_TRUE(quarn::testing::wait_for([&] { return listed() == std::vector<std::string>{id}; }, 30));
  const size_t before = sink.count(10);
  EXPECT_EQ(provider.removeContent(id.c_str()), 0u);
  EXPECT_TRUE(quarn::testing::wait_for([&] { return listed().empty(); }, 30))
      << quarn::testing::read_text(home + "/dms.log");
  EXPECT_GT(sink.count(10), before);
  provider.stopDmsCache();
  finder->finish();
}

}  // namespace
