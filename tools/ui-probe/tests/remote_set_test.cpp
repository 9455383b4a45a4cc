// Remote viewing from outside, on five private network namespaces (tools/testing/nat_network.h):
// home and away, each behind a NAT gateway of its own, and between them the net with the
// remote-viewing service (prosody and coturn, tools/xmpp-test, TLS with its test CA).
// - Home: the tuner, a device of the LAN (192.168.10.2): the driver proxy, quarn-server "-p 0"
//   and quarn-dms "-p 2" on a tsgen broadcast, quarn-dms answering on the LAN address, posing as
//   a remotable model with the remote account in its settings; tunnel-probe serving
//   as the tuner's side of the tunnel with that account. The viewer's computer (a home of its
//   own, no tuner server): `ui-probe setup` finds the tuner on the LAN and pairs, and the tuner
//   hands it the account ("FdAccount").
// - Cloud recording at home: the tuner's model (NTX-A220CW) records to the cloud as well, and
//   the cloud fakes (tools/cloud-fakes) serve the home's loopback, their settings in the
//   viewer's defaults. `ui-probe cloud-signin` chooses home viewing in the connection window's
//   mode choice (which such a model offers at each start), goes through the cloud-recording
//   window's pages to the logged-in page, the page it opened under the fakes' base
//   (/tv?usercode=) entered as a browser would; the tuner then holds the fake's user id
//   (X_GetBaiduStorageAccountUserID), and `ui-probe settings --pane CloudRecSetting` shows the
//   fake's quota for that account.
// - Away: the viewer's settings copied (the CA setting pointed at the test CA), the driver proxy
//   and tuner server 0 of the away computer (no tuner). `ui-probe remote` chooses "remote" in
//   the connection window, logs in over verified TLS, confirms the tuner and opens the tunnels on
//   127.0.0.1; curl fetches the device description through the request tunnel's local port (as
//   published, and at the root where the application asks), the same bytes as at home; the
//   channels' stream URLs name 127.0.0.1 through the tunnel (the LAN address at home); the probe
//   plays service 1024 through the stream tunnel and its framebuffer matches FFmpeg's decode of
//   the service (luma PSNR >= 25 dB); a guide URL the channels publish answers through the
//   request tunnel as quarn-dms does at home, and the probe's application stored guide streams
//   and holds the service's logo. Then quarn-tv itself away: Tab and Space choose "remote"
//   in its connection window, and its player rectangle matches FFmpeg's decode of the channel
//   on view. No log of either side holds the account's password.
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

namespace {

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
std::string browseTerrestrial(const std::string& runner, const std::string& control) {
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

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

// This process (and what it starts from now on) in the named namespace.
bool enter(const std::string& ns) {
  const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// The settings of quarn-tv copied into another home, as a user copies them to another computer:
// the application's defaults domain (with its data files) and its keychain.
bool copyApplicationSettings(const std::string& from, const std::string& to) {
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

TEST(RemoteSet, AwayViewerReachesTheHomeTunerThroughTheTunnels) {
  if (::geteuid() != 0 || !have("iptables") || !have("Xvfb") || !have("curl") || !have("xdotool") || !have("ffmpeg"))
    GTEST_SKIP() << "needs root, iptables, Xvfb, curl, xdotool and ffmpeg";
  NatNetwork net;
  ASSERT_TRUE(net.ok()) << "the namespaces could not be made";
  quarn::testing::TempDir dir("remote-set");
  quarn::testing::XmppTestService service;
  ASSERT_TRUE(service.Start(dir.path() + "/service",
                            std::string("--listen ") + quarn::testing::kNatService + " --account home:" + kPassword +
                                " --param keep_alive=0",
                            "ip netns exec " + net.net + " "));
  const std::string c2s = std::to_string(service.c2s_port);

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
  LiveSet set;
  ASSERT_EQ(set.start("--seconds 6"), "");
  const std::string home = set.home;
  const std::string passwordFile = dir.path() + "/password";
  std::ofstream(passwordFile) << kPassword << "\n";
  ::chmod(passwordFile.c_str(), 0600);
  NsProgram tuner(net.home,
                  {bin_dir() + "/tunnel-probe", "serve", "--server", quarn::testing::kNatService, "--port", c2s, "--jid",
                   "home@qvjf.test", "--password-file", passwordFile, "--resource", kTunerResource, "--ca",
                   service.ca(), "--keep-alive", "0", "--seconds", "0"},
                  dir.path() + "/tunnel-probe.out");
  ASSERT_TRUE(tuner.WaitLine("login", 7, nullptr, 30)) << tuner.output();

  // The viewer's computer at home (a home of its own, without a tuner server): ui-probe setup
  // finds the tuner on the LAN, pairs, and stores the account it hands out.
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QUARN_AUDIO_SINK", "null", 1);
  const std::string viewer = dir.path() + "/viewer";
  ASSERT_EQ(std::system(("mkdir -p '" + viewer + "/libexec'").c_str()), 0);
  auto asViewer = [&](const std::string& home_dir) {
    return "env -u QUARN_TUNER_MAP QUARN_HOME='" + home_dir + "' QUARN_LIBEXEC_DIR='" + home_dir + "/libexec' ";
  };
  // The viewer computer's own tuner server (no tuner of its own), which quarn-tv links to at
  // launch: without one the launch waits its minute for the link before it goes on.
  NsProgram viewerServer(net.home,
                         {"env", "-u", "QUARN_TUNER_MAP", "QUARN_HOME=" + viewer, "QUARN_LIBEXEC_DIR=" + viewer + "/libexec",
                          bin_dir() + "/quarn-server", "-p 0"},
                         dir.path() + "/viewer-server.log");
  ASSERT_EQ(set.run({"/bin/sh", "-c",
                     asViewer(viewer) + "'" + bin_dir() + "/ui-probe' setup --area 23 --types 1 --seconds 240 2>'" +
                         home + "/setup.err'"},
                    "setup.out", 300),
            0)
      << set.log("setup.out") << set.log("setup.err");
  int status = -1;
  command_output(asViewer(viewer) + "'" + bin_dir() + "/defaults-write' --read tavrel.Kelvane FdAccount", &status);
  ASSERT_EQ(status, 0) << "the pairing stored no account";

  // The device description at home, straight from quarn-dms.
  const std::string dmsLog = set.log("dms.log");
  const size_t url = dmsLog.find("http://192.168.10.2:");
  ASSERT_NE(url, std::string::npos) << dmsLog.substr(0, 4000);
  const std::string descriptionUrl = dmsLog.substr(url, dmsLog.find("description.xml", url) + 15 - url);
  const std::string path = descriptionUrl.substr(descriptionUrl.find('/', 7));
  const std::string atHome = command_output("curl -s --max-time 10 '" + descriptionUrl + "'");
  ASSERT_NE(atHome.find(kModel), std::string::npos) << descriptionUrl << "\n" << atHome;

  // --- Cloud recording at home ---------------------------------------------------------------
  // The model records to the cloud: with the fakes' settings the viewer's cloud-recording
  // window signs in (the settings' offer to register answered YES), the user-code page under
  // the fakes' base entered as the user's browser does, and the account the sign-in gave is on
  // the tuner; the cloud-recording pane then shows the fake's quota for it.
  {
    quarn::testing::CloudFakes fakes("userapi,objectstore,signin");
    ASSERT_TRUE(fakes.ok()) << read_text(fakes.dir() + "/fakes.err");
    std::ofstream(fakes.dir() + "/control.json") << "{\"signin_uid\": \"qvx_home_a220\", \"quota_total\": 8589934592}";
    {
      quarn::UserDefaults settings("tavrel.Kelvane", viewer + "/defaults");
      ASSERT_TRUE(fakes.applySettings(settings));
    }
    // The viewer's probe with these arguments: its exit status; its output in home/NAME.out.
    auto viewerProbe = [&](const std::string& args, const std::string& name) {
      return set.run({"/bin/sh", "-c",
                      asViewer(viewer) + "'" + bin_dir() + "/ui-probe' " + args + " 2>'" + home + "/" + name + ".err'"},
                     name + ".out", 300);
    };
    const int signin = viewerProbe("cloud-signin --seconds 120", "signin");
    const std::string sout = set.log("signin.out");
    EXPECT_EQ(signin, 0) << sout << set.log("signin.err");
    std::vector<std::string> pages;
    std::string opened, user;
    int64_t entered = -1;
    bool guideSkip = true;
    for (const quarn::Dictionary& e : quarn::testing::json_lines(sout)) {
      const std::string name = *e.at("event").string();
      if (name == "page") pages.push_back(*e.at("page").string());
      if (name == "page" && pages.size() == 1) guideSkip = e.at("skip").to_bool();
      if (name == "opened") opened = *e.at("url").string();
      if (name == "entered") entered = e.at("status").to_integer();
      if (name == "account") user = *e.at("user").string();
    }
    EXPECT_EQ(pages, (std::vector<std::string>{"CloudRecGuideViewController", "CloudRecIntroductionViewController",
                                               "CloudRecLoggingInViewController", "CloudRecLoggedInViewController"}))
        << sout;
    EXPECT_FALSE(guideSkip) << "the window's guide page offers no skip\n" << sout;
    EXPECT_EQ(opened.rfind(fakes.base() + "/tv?usercode=", 0), 0u) << opened;
    EXPECT_EQ(entered, 200) << sout;
    EXPECT_EQ(user, "qvx_home_a220") << sout;
    const std::string control = descriptionUrl.substr(0, descriptionUrl.find('/', 7)) + "/dms/X_BriscaControl/control";
    const std::string id = vendor_soap(control, "X_GetBaiduStorageAccountUserID", "");
    EXPECT_NE(id.find("<UserID>qvx_home_a220</UserID>"), std::string::npos) << id;
    // The pane's storage for that account, as the fake's quota gives it: 2 GiB of recordings
    // stored (a sparse object) of 8 GiB.
    ASSERT_EQ(std::system(("mkdir -p '" + fakes.containerDir("qvx_home_a220") + "' && truncate -s 2G '" +
                           fakes.objectFile("qvx_home_a220", "rec/a.ts") + "'").c_str()),
              0);
    const int pane = viewerProbe("settings --pane CloudRecSetting", "pane");
    const std::string pout = set.log("pane.out");
    EXPECT_EQ(pane, 0) << pout << set.log("pane.err");
    quarn::Dictionary storage;
    for (const quarn::Dictionary& e : quarn::testing::json_lines(pout))
      if (*e.at("event").string() == "cloud-storage") storage = e;
    EXPECT_EQ(storage.count("storage") ? *storage.at("storage").string() : "", "2.0GB/8.0GB") << pout;
    EXPECT_EQ((storage.count("percent") ? *storage.at("percent").string() : "").rfind("25%", 0), 0u) << pout;
  }

  // --- Away --------------------------------------------------------------------------------
  const std::string away = dir.path() + "/away";
  ASSERT_TRUE(copyApplicationSettings(viewer, away));
  ASSERT_EQ(std::system(("QUARN_HOME='" + away + "' '" + bin_dir() + "/defaults-write' tavrel.Kelvane "
                         "RemoteViewingCAFile --string '" + service.ca() + "'").c_str()),
            0);
  ASSERT_EQ(std::system(("mkdir -p '" + away + "/libexec'").c_str()), 0);
  auto inAway = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"env", "-u", "QUARN_TUNER_MAP", "QUARN_HOME=" + away,
                                    "QUARN_LIBEXEC_DIR=" + away + "/libexec"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  // The away computer's own tuner server, which quarn-tv links to at launch (it has no tuner).
  NsProgram awayDriver(net.away, inAway({bin_dir() + "/UsbOstraDriver"}), dir.path() + "/away-driver.log");
  NsProgram awayServer(net.away, inAway({bin_dir() + "/quarn-server", "-p 0"}), dir.path() + "/away-server.log");

  // ui-probe chooses "remote" in the connection window, then plays the service through the
  // stream tunnel and writes the framebuffer.
  const std::string frame = dir.path() + "/remote-frame.png";
  NsProgram probe(net.away,
                  inAway({bin_dir() + "/ui-probe", "remote", "--service", "1024", "--seconds", "2", "--grab", frame}),
                  dir.path() + "/remote.out");
  quarn::Dictionary ports;
  ASSERT_TRUE(probe.WaitLine("portmap", -1, &ports, 120)) << probe.output();
  ASSERT_TRUE(probe.WaitLine("tunnels", -1, nullptr, 120)) << probe.output() << tuner.output();
  for (const char* type : {"QvjfClientNotification_LoginSucceeded", "QvjfClientNotification_ConfirmedPeerPresence",
                           "QvjfClientNotification_JingleStarted"})
    EXPECT_NE(probe.output().find(type), std::string::npos) << type << "\n" << probe.output();
  // The description as published at home, and at the root, where the application asks for it.
  for (const std::string& asked : {path, std::string("/description.xml")}) {
    const std::string throughTunnel = command_output("ip netns exec " + net.away + " curl -s --max-time 20 'http://127.0.0.1:" +
                                                     std::to_string(ports.at("request").to_integer()) + asked + "'");
    EXPECT_EQ(throughTunnel, atHome) << asked << ": the request tunnel's local port answers as quarn-dms does at home";
  }
  // The channels' stream URLs name the address each control point reached the tuner at: the LAN
  // address at home, 127.0.0.1 through the tunnel (whose stream port the application then puts
  // in place of the tuner's).
  const std::string lanBase = descriptionUrl.substr(0, descriptionUrl.find('/', 7));
  const std::string channelsAtHome = browseTerrestrial("", lanBase + "/dms/cds/control");
  EXPECT_NE(channelsAtHome.find("http://192.168.10.2:50125/"), std::string::npos) << channelsAtHome;
  const std::string channelsAway =
      browseTerrestrial("ip netns exec " + net.away + " ", "http://127.0.0.1:" +
                                                               std::to_string(ports.at("request").to_integer()) +
                                                               "/dms/cds/control");
  EXPECT_NE(channelsAway.find("http://127.0.0.1:50125/"), std::string::npos) << channelsAway;
  EXPECT_EQ(channelsAway.find("192.168.10.2"), std::string::npos) << channelsAway;
  // The guide stream a channel publishes, fetched as the application's content loader fetches
  // it away (the request tunnel's local port, the URL as published): the bytes quarn-dms serves
  // at home on its HTTP port (fetched again while the tuner's guide collection changes them).
  {
    const std::string published = "http://127.0.0.1:50125/epg/";
    const size_t at = channelsAway.find(published);
    ASSERT_NE(at, std::string::npos) << channelsAway;
    // The DIDL-Lite document is escaped in the SOAP answer: the URL ends at "&lt;".
    const std::string resource = channelsAway.substr(at + 22, channelsAway.find('&', at) - at - 22);
    std::string fromAway, fromHome;
    quarn::testing::wait_for([&] {
      fromAway = command_output("ip netns exec " + net.away + " curl -sf --max-time 20 -H 'Host: 127.0.0.1:50125' "
                                "'http://127.0.0.1:" + std::to_string(ports.at("request").to_integer()) + resource + "'");
      fromHome = command_output("curl -sf --max-time 20 'http://192.168.10.2:50125" + resource + "'");
      return !fromHome.empty() && fromAway == fromHome;
    }, 5);
    EXPECT_FALSE(fromAway.empty()) << resource;
    EXPECT_TRUE(fromAway == fromHome) << resource << ": " << fromAway.size() << " bytes away, " << fromHome.size()
                                      << " at home";
  }
  // The picture played away is the service's: the framebuffer's still part (as the player
  // check compares it) against FFmpeg's decode of the service's stream at home.
  const int probeStatus = probe.Wait(90);
  EXPECT_TRUE(WIFEXITED(probeStatus) && WEXITSTATUS(probeStatus) == 0) << probe.output();
  // Away, the application holds the guide and the logo of the service it played: its content
  // loader fetched them through the request tunnel.
  for (const auto& [fetched, count] : {std::pair<const char*, const char*>{"guide", "loads"}, {"logo", "bytes"}}) {
    quarn::Dictionary line;
    ASSERT_TRUE(probe.Line(fetched, -1, &line)) << fetched << "\n" << probe.output();
    EXPECT_GT(line.count(count) ? line.at(count).to_integer() : 0, 0) << fetched << "\n" << probe.output();
  }
  const std::string ts = quarn::testing::service_file(set.broadcast + "/channels.json", 1024);
  ASSERT_FALSE(ts.empty());
  const quarn::testing::Luma picture = quarn::testing::readPicture(frame);
  ASSERT_EQ(picture.width, 1280) << probe.output();
  ASSERT_EQ(picture.height, 720);
  constexpr int kStillWidth = 900, kStillHeight = 500;
  const std::string still = quarn::testing::rendererPlacement(1280, 720) + ",crop=" + std::to_string(kStillWidth) +
                            ":" + std::to_string(kStillHeight) + ":0:0";
  const quarn::testing::BestFrame best = quarn::testing::bestMatchingFrame(
      ts, 1024, quarn::testing::cropped(picture, 0, 0, kStillWidth, kStillHeight), still);
  std::fprintf(stderr, "played away: %.1f dB against frame %d of %d\n", best.psnr, best.index, best.frames);
  EXPECT_GE(best.psnr, 25.0) << "the picture played away is not the service's\n" << probe.output();

  // quarn-tv itself away: Tab and Space choose "remote" in its connection window, and its
  // player shows a channel of the broadcast (compared where the preview page's panel leaves
  // the picture clear, as the player check does).
  // The choice ui-probe made is forgotten, so that the window offers the choices again.
  auto awayDefault = [&](const std::string& args, int* status = nullptr) {
    return command_output("QUARN_HOME='" + away + "' '" + bin_dir() + "/defaults-write' " + args, status);
  };
  for (const char* mode : {"LocalMode", "viaTunnel"}) awayDefault(std::string("tavrel.Kelvane ") + mode + " --bool false");
  ASSERT_EQ(awayDefault("--read tavrel.Kelvane viaTunnel"), "false\n");
  ASSERT_TRUE(quarn::testing::use_idle_helper(away));
  NsProgram tv(net.away, inAway({bin_dir() + "/quarn-tv"}), dir.path() + "/away-tv.log");
  std::string connection;
  ASSERT_TRUE(quarn::testing::wait_for(
      [&] { return !(connection = quarn::testing::windowWithRole(tv.pid(), "ConnectionWindowController")).empty(); },
      60))
      << tv.output();
  int keyed = -1;
  command_output("timeout 20 xdotool windowfocus --sync " + connection + " key --clearmodifiers Tab space", &keyed);
  ASSERT_EQ(keyed, 0);
  EXPECT_TRUE(quarn::testing::wait_for([&] { return awayDefault("--read tavrel.Kelvane viaTunnel") == "true\n"; }, 10))
      << "the keys chose no remote viewing\n" << tv.output();
  ASSERT_TRUE(quarn::testing::wait_for(
      [&] { return tv.output().find("DidSelectChannelNotification err") != std::string::npos; }, 90))
      << tv.output();
  const quarn::testing::PlayerArea area = quarn::testing::playerArea(tv.pid(), 30);
  ASSERT_FALSE(area.window.empty()) << tv.output();
  constexpr int kPreviewPanelWidth = 340;
  const int clear = area.width - kPreviewPanelWidth;
  ASSERT_GT(clear, 100) << area.width;
  const std::string placement = quarn::testing::rendererPlacement(area.width, area.height) + ",crop=" +
                                std::to_string(clear) + ":" + std::to_string(area.height) + ":0:0";
  quarn::testing::BestFrame shown;
  quarn::testing::wait_for([&] {
    const quarn::testing::Luma grabbed = quarn::testing::cropped(
        quarn::testing::lumaOfRgb(quarn::testing::grabScreen(x.display(), area.x, area.top, area.width, area.height,
                                                             dir.path() + "/window.rgb"),
                                  area.width, area.height),
        0, 0, clear, area.height);
    // The channel on view: the one quarn-tv's log names, else each terrestrial one.
    const int selected = quarn::testing::selectedService(tv.output());
    std::vector<int64_t> candidates = quarn::testing::full_segment_services(set.broadcast + "/channels.json", "terrestrial");
    if (std::find(candidates.begin(), candidates.end(), selected) != candidates.end()) candidates = {selected};
    for (const int64_t sid : candidates) {
      const quarn::testing::BestFrame b = quarn::testing::bestMatchingFrame(
          quarn::testing::service_file(set.broadcast + "/channels.json", sid), int(sid), grabbed, placement);
      if (b.psnr > shown.psnr) shown = b;
    }
    return shown.psnr >= 25.0;
  }, 40);
  std::fprintf(stderr, "quarn-tv away: %.1f dB against frame %d of %d\n", shown.psnr, shown.index, shown.frames);
  EXPECT_GE(shown.psnr, 25.0) << "quarn-tv's player away is not a channel's picture\n" << tv.output();
  tv.Stop();

  // The account's password is in no log of either side.
  std::vector<std::string> logs = {home + "/driver.log", home + "/server.log", home + "/dms.log", home + "/setup.out",
                                   home + "/setup.err", dir.path() + "/tunnel-probe.out", dir.path() + "/remote.out",
                                   dir.path() + "/away-tv.log", dir.path() + "/away-server.log", dir.path() + "/viewer-server.log",
                                   dir.path() + "/away-driver.log"};
  std::error_code ec;
  for (const std::string& d : {viewer + "/logs", away + "/logs"})
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(d, ec)) logs.push_back(e.path());
  for (const std::string& log : logs) EXPECT_EQ(read_text(log).find(kPassword), std::string::npos) << log;
}

}  // namespace
