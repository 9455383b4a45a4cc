// The home that both remote-set programs start from (tools/ui-probe/tests/remote_set_test.cpp
// and cloud_set_test.cpp), on five private network namespaces (tools/testing/nat_network.h):
// home and away, each behind a NAT gateway of its own, and between them the net with the
// remote-viewing service (prosody and coturn, tools/xmpp-test, TLS with its test CA).
// - The tuner, a device of the LAN (192.168.10.2): the driver proxy, quarn-server "-p 0" and
//   quarn-dms "-p 2" on a tsgen broadcast, quarn-dms answering on the LAN address, posing as a
//   remotable model that records to the cloud (NTX-A220CW), with the remote account in its
//   settings; tunnel-probe serving as the tuner's side of the tunnel with that account.
// - The viewer's computer (a home of its own, no tuner): `ui-probe setup` finds the tuner on the
//   LAN and pairs, and the tuner hands it the account ("FdAccount").
// Root only: the programs skip without root, iptables, Xvfb, curl, xdotool or ffmpeg.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/av_compare.h"
#include "tools/testing/broadcast_map.h"
#include "tools/testing/json_text.h"
#include "tools/testing/nat_network.h"
#include "tools/testing/testing.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"
#include "tools/xmpp-test/xmpp_test.h"
#include "tuner-server/media-server/tests/dms_process.h"

// In each program alone, as the set it builds on (dms_process.h).
namespace {
namespace remote_set {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::NatNetwork;
using quarn::testing::NsProgram;
using quarn::testing::read_text;

constexpr const char* kPassword = "Sekrit-7f3a-homepass";
constexpr const char* kTunerResource = "tuner.0123456789abcdef";
// A model that can be viewed remotely and records to the cloud.
constexpr const char* kModel = "NTX-A220CW";

// The terrestrial container's children as a Browse at that ContentDirectory control URL answers
// them, run through `runner` (ip netns exec ...).
inline std::string browseTerrestrial(const std::string& runner, const std::string& control) {
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse "
      "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>10</ObjectID><BrowseFlag>"
      "BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0"
      "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
  return command_output(runner + "curl -s -m 20 -H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPACTION: "
                        "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"' --data '" + body + "' '" +
                        control + "'");
}

inline bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

// This process (and what it starts from now on) in the named namespace.
inline bool enter(const std::string& ns) {
  const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// The settings of quarn-tv copied into another home, as a user copies them to another computer:
// the application's defaults domain (with its data files) and its keychain.
inline bool copyApplicationSettings(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(to + "/defaults", ec);
  for (const fs::directory_entry& e : fs::directory_iterator(from + "/defaults", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("tavrel.Kelvane.", 0) != 0) continue;
    fs::copy(e.path(), to + "/defaults/" + name, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  if (fs::exists(from + "/secrets", ec))
    fs::copy(from + "/secrets", to + "/secrets", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// What the programs need of the machine.
inline bool Available() {
  return ::geteuid() == 0 && have("iptables") && have("Xvfb") && have("curl") && have("xdotool") && have("ffmpeg");
}

// The home with the paired viewer: Start() brings it up (its failures are the test's, so call
// it under ASSERT_NO_FATAL_FAILURE); this process then runs in the home's namespace.
struct PairedHome {
  void Start();

  // The command prefix that runs a program as the viewer's computer with that home.
  static std::string asViewer(const std::string& home_dir) {
    return "env -u QUARN_TUNER_MAP QUARN_HOME='" + home_dir + "' QUARN_LIBEXEC_DIR='" + home_dir + "/libexec' ";
  }

  // The account's password is in none of these logs, nor in the logs of these homes.
  static void ExpectNoPassword(std::vector<std::string> logs, const std::vector<std::string>& homes) {
    std::error_code ec;
    for (const std::string& d : homes)
      for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(d + "/logs", ec))
        logs.push_back(e.path());
    for (const std::string& log : logs) EXPECT_EQ(read_text(log).find(kPassword), std::string::npos) << log;
  }
  // The home side's logs.
  std::vector<std::string> homeLogs() const {
    return {home + "/driver.log", home + "/server.log", home + "/dms.log", home + "/setup.out", home + "/setup.err",
            dir.path() + "/tunnel-probe.out", dir.path() + "/viewer-server.log"};
  }

  NatNetwork net;
  quarn::testing::TempDir dir{"remote-set"};
  quarn::testing::XmppTestService service;
  std::string c2s;
  std::unique_ptr<LiveSet> set;
  std::string home;  // the set's
  std::unique_ptr<NsProgram> tuner;
  std::unique_ptr<quarn::testing::Xvfb> x;
  std::string viewer;  // the viewer computer's home
  std::unique_ptr<NsProgram> viewerServer;
  // The device description at home, straight from quarn-dms: its URL, path and text.
  std::string descriptionUrl, path, atHome;
};

inline void PairedHome::Start() {
  ASSERT_TRUE(net.ok()) << "the namespaces could not be made";
  ASSERT_TRUE(service.Start(dir.path() + "/service",
                            std::string("--listen ") + quarn::testing::kNatService + " --account home:" + kPassword +
                                " --param keep_alive=0",
                            "ip netns exec " + net.net + " "));
  c2s = std::to_string(service.c2s_port);

  // --- Home --------------------------------------------------------------------------------
  // The tuner is a device of the home LAN: quarn-dms answers on the LAN address, and what the
  // tuner's side of the tunnel reaches on its loopback (the description's and the streams'
  // ports) goes to it there, as on a tuner whose servers answer on every address.
  ASSERT_TRUE(enter(net.home));
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && ip link set e0 multicast on && "
                        "iptables -t nat -A OUTPUT -d 127.0.0.1 -p tcp -m multiport --dports 49152,50125 "
                        "-j DNAT --to-destination 192.168.10.2"),
            0);
  {
    quarn::UserDefaults dms("tavrel.Kelvane-DMS", quarn::paths::defaults_dir());
    dms.set("ListenAddress", quarn::Value("192.168.10.2"));
    // The home LAN's computers may take the account and change the remote setting.
    dms.set("AllowRemoteControl", quarn::Value(true));
    dms.set("ModelName", quarn::Value(kModel));
    dms.set("RemoteAccountServer", quarn::Value(quarn::testing::kNatService));
    dms.set("RemoteAccountPort", quarn::Value(c2s));
    dms.set("RemoteAccountUser", quarn::Value("home@qvjf.test"));
    dms.set("RemoteAccountPassword", quarn::Value(kPassword));
    dms.set("RemoteAccountResourceId", quarn::Value("tuner.*"));
    ASSERT_TRUE(dms.synchronize());
  }
  set = std::make_unique<LiveSet>();
  ASSERT_EQ(set->start("--seconds 6"), "");
  home = set->home;
  const std::string passwordFile = dir.path() + "/password";
  std::ofstream(passwordFile) << kPassword << "\n";
  ::chmod(passwordFile.c_str(), 0600);
  tuner = std::make_unique<NsProgram>(net.home,
                  std::vector<std::string>{bin_dir() + "/tunnel-probe", "serve", "--server", quarn::testing::kNatService, "--port", c2s, "--jid",
                   "home@qvjf.test", "--password-file", passwordFile, "--resource", kTunerResource, "--ca",
                   service.ca(), "--keep-alive", "0", "--seconds", "0"},
                  dir.path() + "/tunnel-probe.out");
  ASSERT_TRUE(tuner->WaitLine("login", 7, nullptr, 30)) << tuner->output();

  // The viewer's computer at home (a home of its own, without a tuner server): ui-probe setup
  // finds the tuner on the LAN, pairs, and stores the account it hands out.
  x = std::make_unique<quarn::testing::Xvfb>();
  ASSERT_TRUE(x->ok());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QUARN_AUDIO_SINK", "null", 1);
  viewer = dir.path() + "/viewer";
  ASSERT_EQ(std::system(("mkdir -p '" + viewer + "/libexec'").c_str()), 0);
  // The viewer computer's own tuner server (no tuner of its own), which quarn-tv links to at
  // launch: without one the launch waits its minute for the link before it goes on.
  viewerServer = std::make_unique<NsProgram>(net.home,
                         std::vector<std::string>{"env", "-u", "QUARN_TUNER_MAP", "QUARN_HOME=" + viewer, "QUARN_LIBEXEC_DIR=" + viewer + "/libexec",
                          bin_dir() + "/quarn-server", "-p 0"},
                         dir.path() + "/viewer-server.log");
  ASSERT_EQ(set->run({"/bin/sh", "-c",
                     asViewer(viewer) + "'" + bin_dir() + "/ui-probe' setup --area 23 --types 1 --seconds 240 2>'" +
                         home + "/setup.err'"},
                    "setup.out", 300),
            0)
      << set->log("setup.out") << set->log("setup.err");
  int status = -1;
  command_output(asViewer(viewer) + "'" + bin_dir() + "/defaults-write' --read tavrel.Kelvane FdAccount", &status);
  ASSERT_EQ(status, 0) << "the pairing stored no account";

  // The device description at home, straight from quarn-dms.
  const std::string dmsLog = set->log("dms.log");
  const size_t url = dmsLog.find("http://192.168.10.2:");
  ASSERT_NE(url, std::string::npos) << dmsLog.substr(0, 4000);
  descriptionUrl = dmsLog.substr(url, dmsLog.find("description.xml", url) + 15 - url);
  path = descriptionUrl.substr(descriptionUrl.find('/', 7));
  atHome = command_output("curl -s --max-time 10 '" + descriptionUrl + "'");
  ASSERT_NE(atHome.find(kModel), std::string::npos) << descriptionUrl << "\n" << atHome;
}

}  // namespace remote_set
}  // namespace
