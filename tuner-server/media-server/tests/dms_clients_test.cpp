// The media server as its clients meet it, with the set started by the launcher's run script
// (scripts/run.d/main) on a blank home in a private network namespace: the launcher's first
// start scans each wave and the script prints a live URL; the launcher reports the media
// server's firmware version; a GUPnP control point browses TB, BS and CS and finds one
// item per television service of channels.json with its name, the fields the TV
// application's control point reads and the resource GUPnP picks, ffprobe plays every
// published URL as it stands and the items then carry tsgen's present programme; 20 slow
// clients on each port delay neither a Browse nor a stream start; another user (uid 65534)
// gets 606 for the changing actions while Browse and a stream work; the logs are the user's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::read_text;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_DMS_CLIENTS_NETNS";

std::string script() {
  return quarn::testing::source_dir() + "/tuner-server/media-server/tests/dms_clients.py";
}

// The line of the run script's output that starts with `label`, without it.
std::string printed(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return "";
  std::string value = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

TEST(DmsClients, TheSetAsItsClientsMeetIt) {
  // As root the namespace is a plain network namespace, where another user can be taken.
  if (!std::getenv(kInside)) {
    const bool root = ::geteuid() == 0;
    const char* way = root ? "unshare -n" : "unshare -rn";
    if (std::system((std::string(way) + " true >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "no private network namespace here";
    const std::string cmd = std::string(kInside) + "=1 " + way + " '" + bin_dir() +
                            "/dms_clients_test' --gtest_filter=DmsClients.TheSetAsItsClientsMeetIt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the test failed inside its namespace";
    return;
  }
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
  const std::string home = quarn::testing::home();
  // A short default broadcast, made before the run script would make a longer one. Its file
  // loops, so its guide stays at the time it was made; the checker reads the present
  // programme at that time (and lets one pass that ended meanwhile on the host's clock).
  const long long at = static_cast<long long>(::time(nullptr));
  setenv("QUARN_DMS_CLIENTS_BROADCAST_TIME", std::to_string(at).c_str(), 1);
  ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 4 --time @" + std::to_string(at) +
                         " --cache '" + bin_dir() + "/tsgen-cache' --out " + home + "/broadcast > /dev/null 2>&1").c_str()),
            0);
  setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
  // The set's tuner servers keep the host's clock: the browse client checks each service's present
  // programme against the broadcast's guide by that clock, and a faster one ended them early.
  const std::string out_file = home + "/run.out";
  const pid_t run = spawn({"/bin/bash", quarn::testing::source_dir() + "/scripts/run.d/main",
                           bin_dir() + "/.."},
                          out_file);
  ASSERT_GT(run, 0);
  struct Stop {
    pid_t pid;
    std::string home;
    ~Stop() { quarn::testing::stop_run_script(pid, home, 30); }
  } stop{run, home};
  ASSERT_TRUE(wait_for([&] { return read_text(out_file).find("A live channel:") != std::string::npos; }, 120))
      << read_text(out_file) << read_text(home + "/logs/quarn-helper.log").substr(0, 20000);
  const std::string out = read_text(out_file);
  const std::string description = printed(out, "Device description:");
  const std::string live = printed(out, "A live channel:");
  ASSERT_EQ(description.rfind("http://127.0.0.1:", 0), 0u) << out;
  ASSERT_NE(live.find("/live.TB."), std::string::npos) << out;

  struct stat st {};
  ASSERT_EQ(::stat((home + "/logs/quarn-helper.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the launcher's log is open to others";

  auto client = [&](const std::vector<std::string>& args, const std::string& name,
                    std::vector<std::string> all = {}) {
    all.insert(all.end(), {"/usr/bin/python3", script()});
    all.insert(all.end(), args.begin(), args.end());
    const pid_t p = spawn(all, home + "/" + name + ".log");
    const int status = wait_exit(p, 150);
    return status == 0 ? std::string() : read_text(home + "/" + name + ".log") + "\n";
  };
  EXPECT_EQ(client({"browse", home + "/browse.json", home + "/broadcast/channels.json"}, "browse"), "");
  // The launcher reports the version that the media server gives as its firmware.
  picojson::value seen;
  ASSERT_TRUE(quarn::json_parse(read_text(home + "/browse.json"), &seen) && seen.contains("firmware"))
      << read_text(home + "/browse.json");
  EXPECT_EQ(quarn::testing::command_output(bin_dir() + "/quarn-helper --version"),
            "quarn-helper " + seen.get("firmware").get(0).to_str() + "\n");
  EXPECT_EQ(client({"slow", home + "/slow.json", description, live, "20"}, "slow"), "");
  // Another user of this host: the changing actions are refused, the directory and the
  // streams stay open.
  if (::geteuid() == 0)
    EXPECT_EQ(client({"other", "-", description, live}, "other",
                     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}),
              "");
  else
    std::printf("not root: the requests of another user are not tried\n");
}

}  // namespace
