// tv-probe channels beside the set that the launcher's run script starts (which scans every
// wave), in a private network namespace: the channels it converts into the store are the
// services a GUPnP control point's Browse of the channel containers lists, with their numbers,
// branches and live URLs, and each URL's service id is the channel's; then tv-probe link pairs
// with the set's media server through the search manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/value_json.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"

extern char** environ;

namespace {

using quarn::testing::bin_dir;
using quarn::testing::read_text;

pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_exit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(100000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The service id a live URL names: the hexadecimal digits before ".bz1"; 0 without them.
long url_service_id(const std::string& url) {
  const size_t end = url.find(".bz1");
  if (end == std::string::npos || end == 0) return 0;
  const size_t dot = url.rfind('.', end - 1);
  return std::strtol(url.substr(dot + 1, end - dot - 1).c_str(), nullptr, 16);
}

// The launcher's set, brought up once inside the suite's namespace.
class TvProbe : public BesideTheLauncherSet {};

TEST_F(TvProbe, ChannelsAreTheServicesAGupnpBrowseLists) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();

  // The GUPnP control point's view of the three channel containers (the listing alone: the
  // media server's own client test plays every item).
  const pid_t gupnp = spawn({"/usr/bin/python3",
                             quarn::testing::source_dir() + "/tuner-server/media-server/tests/dms_clients.py",
                             "browse", home + "/browse.json", home + "/broadcast/channels.json", "--no-play"},
                            home + "/browse.log");
  wait_exit(gupnp, 80);
  quarn::Value browse;
  ASSERT_TRUE(quarn::from_json(read_text(home + "/browse.json"), &browse)) << read_text(home + "/browse.log");
  const quarn::Value* waves = browse.find("waves");
  ASSERT_TRUE(waves && waves->dictionary()) << read_text(home + "/browse.log");

  int status = -1;
  const std::string lines =
      quarn::testing::command_output(bin_dir() + "/tv-probe channels --seconds 15 2>" + home + "/probe.log", &status);
  ASSERT_EQ(status, 0) << read_text(home + "/probe.log");
  std::vector<quarn::Dictionary> channels;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    quarn::Value v;
    ASSERT_TRUE(quarn::from_json(lines.substr(at, end - at), &v)) << lines;
    channels.push_back(*v.dictionary());
    at = end == std::string::npos ? lines.size() : end + 1;
  }

  const std::map<std::string, int64_t> types{{"terrestrial", 1}, {"bs", 2}, {"cs", 4}};
  size_t items = 0;
  std::vector<std::string> item_urls;
  for (const auto& [wave, list] : *waves->dictionary()) {
    for (const auto& [iid, fields] : *list.dictionary()) {
      SCOPED_TRACE(wave + " " + iid);
      ++items;
      const int64_t sid = std::strtol(fields.find("bz:serviceID")->string()->c_str(), nullptr, 16);
      const long nr = std::strtol(fields.find("upnp:channelNr")->string()->c_str(), nullptr, 10);
      const std::string url = *fields.find("res")->string();
      item_urls.push_back(url);
      char label[64];
      if (nr % 10) {
        snprintf(label, sizeof label, "%03ld-%ld ", nr % 10000 / 10, nr % 10);
      } else {
        snprintf(label, sizeof label, "%03ld ", nr % 10000 / 10);
      }
      const quarn::Dictionary* match = nullptr;
      for (const auto& c : channels) {
        if (c.at("serviceId").to_integer() == sid && *c.at("url").string() == url) match = &c;
      }
      ASSERT_TRUE(match) << "no channel for the item " << lines;
      // The live URL ends in ".<service id>.bz1", from which the channel takes its URL service
      // id; the kind follows the item's network id.
      EXPECT_NE(url.find(".bz1"), std::string::npos) << url;
      EXPECT_EQ(url_service_id(url), sid);
      EXPECT_EQ(match->at("urlServiceId").to_integer(), sid);
      EXPECT_NE(match->at("originalNetworkId").to_integer(), 0);
      EXPECT_EQ(match->at("broadcastType").to_integer(), types.at(wave));
      EXPECT_EQ(*match->at("listLabelString").string(),
                std::string(label) + *fields.find("upnp:channelName")->string());
    }
  }
  EXPECT_GT(items, 0u);
  // The channels beyond the items are the one-segment services their items name, which share
  // the full service's URL (and so its URL service id).
  for (const auto& c : channels) {
    const std::string url = *c.at("url").string();
    EXPECT_NE(std::find(item_urls.begin(), item_urls.end(), url), item_urls.end()) << url;
    EXPECT_EQ(c.at("urlServiceId").to_integer(), url_service_id(url));
  }
  EXPECT_GE(channels.size(), items);
  // tv-probe link pairs through the search manager with the set's media server: the UDN it
  // stores is the one the GUPnP control point read from the description, the model is paired,
  // the viewing lock is held (the server has no lock action: granted) and the device
  // information carries the model name, the suite's version as the firmware revision and the
  // server's disk state and figures.
  const std::string linked = quarn::testing::command_output(
      bin_dir() + "/tv-probe link --seconds 15 2>" + home + "/link.log", &status);
  ASSERT_EQ(status, 0) << read_text(home + "/link.log");
  quarn::Value link;
  ASSERT_TRUE(quarn::from_json(linked, &link)) << linked;
  ASSERT_TRUE(browse.find("udn") && browse.find("udn")->string()) << read_text(home + "/browse.log");
  EXPECT_EQ(*link.find("UDN")->string(), *browse.find("udn")->string()) << linked;
  EXPECT_EQ(link.find("bind")->to_integer(), 0);
  EXPECT_EQ(link.find("lockMode")->to_integer(), 1) << linked;
  EXPECT_EQ(*link.find("model")->string(), *browse.find("model")->string()) << linked;
  const quarn::Value* info = link.find("deviceInfo");
  ASSERT_TRUE(info && info->dictionary()) << linked;
  EXPECT_EQ(info->dictionary()->size(), 16u) << linked;
  EXPECT_EQ(*info->find("modelNumber")->string(), *browse.find("model")->string());
  // The server's own answers, asked over plain SOAP at the description's address: the
  // versatile state (the revision's three numbers and the disk state word) and the tuner
  // information container (the disk figures and the wired hardware address).
  ASSERT_TRUE(browse.find("location") && browse.find("location")->string());
  const std::string state = quarn::testing::command_output(
      "/usr/bin/python3 -c 'import json, sys; sys.path.insert(0, sys.argv[1]); import dms_clients as c; "
      "print(json.dumps({\"versatile\": c.soap(sys.argv[2], c.BZC, \"X_GetStateVersatile\", []), "
      "\"info\": c.browse(sys.argv[2], \"32\").get(\"Result\", \"\")}))' " +
          quarn::testing::source_dir() + "/tuner-server/media-server/tests '" +
          *browse.find("location")->string() + "'",
      &status);
  quarn::Value server;
  ASSERT_TRUE(quarn::from_json(state, &server) && server.find("versatile") && server.find("info"))
      << state;
  const quarn::Value& versatile = *server.find("versatile");
  ASSERT_TRUE(versatile.find("FwVersion") && versatile.find("StorageState")) << state;
  const std::string version = *versatile.find("FwVersion")->string();
  const std::string disk = *versatile.find("StorageState")->string();
  EXPECT_EQ(info->find("storageState")->to_integer(),
            disk == "UNINITIALIZED" ? 1 : disk == "READY" ? 2 : 0) << state;
  const std::string didl = *server.find("info")->string();
  auto property = [&](const std::string& name) {
    const std::string open = "<bz:" + name + ">";
    const size_t at = didl.find(open);
    if (at == std::string::npos) return std::string();
    const size_t from = at + open.size();
    return didl.substr(from, didl.find('<', from) - from);
  };
  // The recording volume is this machine's own disk, which other programs write meanwhile: the
  // total is the same in both readings, used and free add up to it in each, and free moves by
  // less than a gigabyte between the two readings.
  auto didlFigure = [&](const char* name) { return int64_t(std::strtoll(property(name).c_str(), nullptr, 10)); };
  const int64_t total = info->find("storageTotal")->to_integer();
  EXPECT_EQ(total, didlFigure("storageTotal")) << didl;
  EXPECT_GT(total, 0) << didl;
  EXPECT_EQ(info->find("storageUsed")->to_integer() + info->find("storageFree")->to_integer(), total) << linked;
  EXPECT_EQ(didlFigure("storageUsed") + didlFigure("storageFree"), didlFigure("storageTotal")) << didl;
  EXPECT_LT(std::llabs(info->find("storageFree")->to_integer() - didlFigure("storageFree")), 1000) << didl;
  std::string mac = property("macAddress");
  std::replace(mac.begin(), mac.end(), '-', ':');
  EXPECT_EQ(*info->find("WifiMacAddreessEther")->string(), mac) << didl;
  EXPECT_EQ(*info->find("firmwareRevision")->string(), version) << linked;
}

}  // namespace
