// A title recorded through quarn-server (a reservation made with rec-client, as the recorder's
// process tests make one) is listed by the TV application's content finder: `cp-probe
// recordings` against quarn-dms, in a private network namespace, names it with the title the
// server stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/json_read.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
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
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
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
}

}  // namespace
