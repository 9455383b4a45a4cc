// Remote viewing from outside (label remote-client): on the home of
// tools/ui-probe/tests/remote_set.h, away the viewer's settings copied (the CA setting pointed
// at the test CA), the driver proxy and tuner server 0 of the away computer (no tuner).
// `ui-probe remote` chooses "remote" in the connection window, logs in over verified TLS,
// confirms the tuner and opens the tunnels on 127.0.0.1; curl fetches the device description
// through the request tunnel's local port (as published, and at the root where the application
// asks), the same bytes as at home; the channels' stream URLs name 127.0.0.1 through the tunnel
// (the LAN address at home); the probe plays service 1024 through the stream tunnel and its
// framebuffer matches FFmpeg's decode of the service (luma PSNR >= 25 dB); a guide URL the
// channels publish answers through the request tunnel as quarn-dms does at home, and the
// probe's application stored guide streams and holds the service's logo. Then quarn-tv itself
// away: Tab and Space choose "remote" in its connection window, and its player rectangle
// matches FFmpeg's decode of the channel on view. No log of either side holds the account's
// password.
#include "tools/ui-probe/tests/remote_set.h"

namespace {

using namespace remote_set;

TEST(RemoteSet, AwayViewerReachesTheHomeTunerThroughTheTunnels) {
  if (!remote_set::Available()) GTEST_SKIP() << "needs root, iptables, Xvfb, curl, xdotool and ffmpeg";
  remote_set::PairedHome h;
  ASSERT_NO_FATAL_FAILURE(h.Start());
  LiveSet& set = *h.set;
  const std::string& viewer = h.viewer;
  const NatNetwork& net = h.net;
  quarn::testing::XmppTestService& service = h.service;
  const quarn::testing::TempDir& dir = h.dir;
  NsProgram& tuner = *h.tuner;
  quarn::testing::Xvfb& x = *h.x;
  const std::string& descriptionUrl = h.descriptionUrl;
  const std::string& path = h.path;
  const std::string& atHome = h.atHome;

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

  std::vector<std::string> logs = h.homeLogs();
  for (const char* name : {"/remote.out", "/away-tv.log", "/away-server.log", "/away-driver.log"})
    logs.push_back(dir.path() + name);
  remote_set::PairedHome::ExpectNoPassword(logs, {viewer, away});
}

}  // namespace
