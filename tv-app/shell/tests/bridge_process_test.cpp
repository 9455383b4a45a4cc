// quarn-tv's bridge, window and menus from outside, beside the set the launcher's run script
// starts (which scans every wave), the setup done, on an X server of the test's own; each test
// of the suite runs in a shard of its own beside a set of its own, so they run side by side.
// QuarnTvFromOutside: a raw client is refused with a foreign Origin and without the launch's
// token; with it, reqServiceList for terrestrial lists the ticked ones of the television
// services a GUPnP Browse of quarn-dms's terrestrial container gives; a programme of the day's
// guide reserved through the bridge is pushed to the pages and held by tuner server 0 until its
// removal; reqStartDirectRecording is followed by a push with SessionId "0"; reqRecordSetting
// answers the recording quality set on the tuner from another control point. quarn-tv shows
// one top-level window whose screen grab is not one colour and shows the preview page's marked
// entry; Ctrl+Up in it makes the next ticked channel the one on view, and Ctrl+Comma brings up
// the settings window. QuarnTvRecordingsFromOutside: the bridge lists the recordings a GUPnP
// Browse of quarn-dms's recordings container reads; the recordings page, opened by a page's
// request, shows one row per recording on the screen, and a click on the first row's play
// control sends its standby push and then its play position; the recording is handed to the
// disc writer.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"
#include "tools/testing/disc_writer_peer.h"
#include "tools/testing/ws_client.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"
#include "tools/testing/launcher_set.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::read_text;
using quarn::testing::WsClient;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The transport stream id and the service id in a live resource URL
// ".../live.<wave>.<frequency>.<tsid hex>.<sid hex>...", or -1s.
std::pair<int, int> idsOfLiveUrl(const std::string& url) {
  const size_t at = url.find("/live.");
  if (at == std::string::npos) return {-1, -1};
  std::vector<std::string> fields;
  std::istringstream in(url.substr(at + 6));
  for (std::string f; std::getline(in, f, '.') && fields.size() < 4;) fields.push_back(f);
  if (fields.size() != 4) return {-1, -1};
  return {static_cast<int>(std::strtol(fields[2].c_str(), nullptr, 16)),
          static_cast<int>(std::strtol(fields[3].c_str(), nullptr, 16))};
}

// A bridge request ("req" + a name) from a raw page: its reply ("res" + the name, the same
// SessionId; pushes skipped), parsed.
picojson::value ask(WsClient& page, const std::string& apiName, const std::string& sessionId,
                    const std::string& data) {
  page.sendText("{\"ApiName\":\"" + apiName + "\",\"SessionId\":\"" + sessionId + "\",\"Data\":" + data + "}");
  for (;;) {
    const auto text = page.readText(15000);
    if (!text) return picojson::value();
    picojson::value v;
    if (!quarn::json_parse(*text, &v) || !v.is<picojson::object>()) continue;
    if (v.get("SessionId").to_str() == sessionId && v.get("ApiName").to_str() == "res" + apiName.substr(3)) return v;
  }
}

struct Entry {
  int serviceId;
  bool previewing;
};
std::vector<Entry> serviceList(WsClient& page, const std::string& sessionId) {
  const picojson::value reply = ask(page, "reqServiceList", sessionId, "{\"broadcastType\":1}");
  std::vector<Entry> out;
  if (!reply.is<picojson::object>() || !reply.get("Data").is<picojson::array>()) return out;
  for (const auto& e : reply.get("Data").get<picojson::array>()) {
    if (!e.is<picojson::object>() || !e.get("serviceId").is<double>()) continue;
    out.push_back({static_cast<int>(e.get("serviceId").get<double>()), e.get("previewing").evaluate_as_boolean()});
  }
  return out;
}

// The terrestrial container as a GUPnP control point reads it: its television services (types
// 0x01 and 0xA5) in the Browse's order, each with its transport stream.
struct Browsed {
  std::vector<int> ids;
  std::map<int, int> streamOf;
  std::string text;  // the reading, for the messages
};
void browseTerrestrial(const std::string& home, Browsed* out) {
  const std::string gupnp = home + "/gupnp.json";
  const std::string browse = quarn::testing::source_dir() + "/tools/cp-probe/tests/gupnp_browse.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + browse + " " + gupnp + " 10 > " + home + "/gupnp.log 2>&1").c_str()), 0)
      << read_text(home + "/gupnp.log") << read_text(gupnp);
  out->text = read_text(gupnp);
  picojson::value browsed;
  ASSERT_TRUE(quarn::json_parse(out->text, &browsed) && browsed.is<picojson::array>()) << out->text;
  for (const auto& item : browsed.get<picojson::array>()) {
    if (!item.is<picojson::object>()) continue;
    const long type = std::strtol(item.get("serviceType").to_str().c_str(), nullptr, 16);
    if (type != 0x01 && type != 0xA5) continue;
    const auto [tsid, sid] = idsOfLiveUrl(item.get("res").to_str());
    out->ids.push_back(sid);
    out->streamOf[sid] = tsid;
  }
}

constexpr int kPort = 51101;

// The launch's bridge token, once quarn-tv has written it ("" when it did not).
std::string bridgeToken(const std::string& home) {
  const std::string tokenFile = home + "/run/bridge-token";
  quarn::testing::wait_for([&] { return read_text(tokenFile).size() == 32; }, 10);
  const std::string token = read_text(tokenFile);
  return token.size() == 32 ? token : "";
}

TEST_F(BesideTheLauncherSet, QuarnTvFromOutside) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer quarn-tv's windows are not yet where the grab and the keys look for
  // them within these bounds (the window search finds a window of width 0); not settled yet.
  GTEST_SKIP() << "quarn-tv's windows under AddressSanitizer are not ready for the grab and key checks";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();

  // A GUPnP control point's reading of the terrestrial container.
  Browsed b;
  ASSERT_NO_FATAL_FAILURE(browseTerrestrial(home, &b));
  const std::vector<int>& browsedIds = b.ids;
  std::map<int, int>& streamOf = b.streamOf;
  const std::string& gupnpText = b.text;
  std::set<int> streams;
  for (const auto& [sid, tsid] : streamOf) streams.insert(tsid);
  ASSERT_GE(streams.size(), 2u) << gupnpText;

  // Today's terrestrial guide, collected as the setup wizard does after its scan and saved, so
  // quarn-tv starts with it.
  ASSERT_TRUE(BesideTheLauncherSet::useIdleHelper());
  {
    int status = -1;
    const std::string collected = quarn::testing::command_output(
        "QT_QPA_PLATFORM=offscreen '" + bin_dir() + "/ui-probe' guide --dump --wait-days 1 --seconds 90 2>'" + home +
            "/guide.err'",
        &status);
    ASSERT_EQ(status, 0) << collected << read_text(home + "/guide.err");
  }

  // The tuner's recording quality set from another control point ("mid", 2): the bridge's
  // recording settings answer it, plus one.
  ASSERT_EQ(std::system(("'" + bin_dir() + "/cp-probe' record-quality 2 > " + home + "/quality.log 2>&1").c_str()), 0)
      << read_text(home + "/quality.log");

  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  quarn::testing::TvAppOnX app(home);
  const pid_t tv = app.pid();
  ASSERT_GT(tv, 0);
  const std::string& tv_log = app.log();
  ASSERT_TRUE(app.waitForTuned(90)) << read_text(tv_log);
  const std::string token = bridgeToken(home);
  ASSERT_FALSE(token.empty()) << read_text(tv_log);

  // Refused: a foreign Origin, no token, another token.
  {
    WsClient page;
    ASSERT_TRUE(page.connect(kPort)) << read_text(tv_log);
    EXPECT_EQ(page.handshake("/?token=" + token, {{"Origin", "http://example.com"}}), 403);
    ASSERT_TRUE(page.connect(kPort));
    EXPECT_EQ(page.handshake("/"), 403);
    ASSERT_TRUE(page.connect(kPort));
    EXPECT_EQ(page.handshake("/?token=" + std::string(32, '0')), 403);
  }
  WsClient page;
  ASSERT_TRUE(page.connect(kPort));
  ASSERT_EQ(page.handshake("/?token=" + token), 101) << page.answerHead();

  // The bridge's terrestrial list is quarn-dms's services that the store ticks (by default the
  // main service of each stream): in the Browse's order, every stream present, nothing else.
  std::vector<Entry> listed;
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    listed = serviceList(page, "list-1");
    return !listed.empty();
  }, 30)) << read_text(tv_log);
  std::vector<int> ids;
  std::set<int> listedStreams;
  int current = -1;
  for (size_t i = 0; i < listed.size(); ++i) {
    ids.push_back(listed[i].serviceId);
    if (streamOf.count(listed[i].serviceId)) listedStreams.insert(streamOf[listed[i].serviceId]);
    if (listed[i].previewing) current = static_cast<int>(i);
  }
  std::vector<int> browsedListed;
  for (int sid : browsedIds)
    if (std::find(ids.begin(), ids.end(), sid) != ids.end()) browsedListed.push_back(sid);
  EXPECT_EQ(ids, browsedListed) << "not the Browse's services in its order\n" << gupnpText;
  EXPECT_EQ(listedStreams, streams) << gupnpText;
  ASSERT_GE(listed.size(), 2u);
  ASSERT_GE(current, 0) << "no entry marked as being viewed";

  const picojson::value recordSetting = ask(page, "reqRecordSetting", "rs-1", "{}");
  ASSERT_TRUE(recordSetting.is<picojson::object>() && recordSetting.get("Data").is<picojson::object>())
      << recordSetting.serialize();
  EXPECT_EQ(recordSetting.get("Data").get("recordQuality").serialize(), "3") << recordSetting.serialize();
  EXPECT_EQ(recordSetting.get("Data").get("detachable").serialize(), "false") << recordSetting.serialize();

  // The programmes on air now: one entry per listed service in its order, the viewed one marked,
  // and each named programme carrying its reference id.
  const picojson::value onAir = ask(page, "reqCurrentProgramList", "now-1", "{\"broadcastType\":1}");
  ASSERT_TRUE(onAir.is<picojson::object>() && onAir.get("Data").is<picojson::array>()) << onAir.serialize();
  EXPECT_EQ(onAir.get("Result").to_str(), "success");
  std::vector<int> onAirIds;
  int onAirCurrent = -1;
  for (const auto& entry : onAir.get("Data").get<picojson::array>()) {
    onAirIds.push_back(static_cast<int>(entry.get("serviceInfo").get("serviceId").get<double>()));
    if (entry.get("previewing").evaluate_as_boolean()) onAirCurrent = static_cast<int>(onAirIds.size() - 1);
    if (entry.get("eventName").is<std::string>()) {
      EXPECT_TRUE(entry.get("objectId").is<double>()) << entry.serialize();
    }
  }
  EXPECT_EQ(onAirIds, ids) << onAir.serialize();
  EXPECT_EQ(onAirCurrent, current);

  // A programme reservation from the guide: the first programme of the first channel that
  // starts two minutes from now or later (today's, else tomorrow's: an earlier one may have ended
  // at this time of day) is reserved, the pages hear of it with SessionId "0", tuner server 0's
  // own list (rec-client, an independent reader) holds it, and its removal takes it out of that
  // list again.
  std::vector<std::pair<double, picojson::value>> programmes;
  const double earliest =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 120;
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    programmes.clear();
    for (const char* segment : {"0", "1"}) {
      const picojson::value day = ask(page, "reqGetProgramList", std::string("guide-") + segment,
                                      std::string("{\"broadcastType\":1,\"dateSegment\":") + segment + "}");
      if (!day.is<picojson::object>() || !day.get("Data").is<picojson::array>()) continue;
      for (const auto& p : day.get("Data").get<picojson::array>())
        if (p.is<picojson::object>() && p.get("serviceInfo").is<picojson::object>() &&
            p.get("serviceInfo").get("serviceId").is<double>() &&
            static_cast<int>(p.get("serviceInfo").get("serviceId").get<double>()) == ids[0] &&
            p.get("objectId").is<double>() && p.get("startDate").is<double>() &&
            p.get("startDate").get<double>() >= earliest)
          programmes.emplace_back(p.get("startDate").get<double>(), p);
    }
    return !programmes.empty();
  }, 60)) << "no programme of service " << ids[0] << " starting from two minutes on in the guide\n" << read_text(tv_log);
  std::sort(programmes.begin(), programmes.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto programmeRefId = static_cast<uint32_t>(programmes[0].second.get("objectId").get<double>());
  const int eventId = static_cast<int>(programmeRefId & 0xFFFF);
  const picojson::value reserved =
      ask(page, "reqSetProgramReservation", "reserve-1",
          "{\"recordTargetId\":" + std::to_string(programmeRefId) + ",\"cloudRecording\":false}");
  ASSERT_TRUE(reserved.is<picojson::object>()) << "no answer to the reservation\n" << read_text(tv_log);
  ASSERT_EQ(reserved.get("Result").to_str(), "success") << reserved.serialize() << "\n" << read_text(tv_log);
  double reservationId = -1;
  for (int i = 0; i < 50 && reservationId < 0; ++i) {
    const auto text = page.readText(10000);
    if (!text) break;
    picojson::value v;
    if (quarn::json_parse(*text, &v) && v.is<picojson::object>() && v.get("ApiName").to_str() == "repUpdateReservations" &&
        v.get("SessionId").to_str() == "0" && v.get("Data").is<picojson::object>() && v.get("Data").get("updateType").is<double>() &&
        v.get("Data").get("updateType").get<double>() == 1 && v.get("Data").get("objectIds").is<picojson::array>())
      reservationId = v.get("Data").get("objectIds").get<picojson::array>().at(0).get<double>();
  }
  ASSERT_GE(reservationId, 0) << "no repUpdateReservations of the new reservation\n" << read_text(tv_log);
  const auto tunerList = [&] {
    int status = -1;
    const std::string out = quarn::testing::command_output("'" + bin_dir() + "/rec-client' list", &status);
    picojson::value v;
    return status == 0 && quarn::json_parse(out, &v) ? v : picojson::value();
  };
  const auto listsProgramme = [&](const picojson::value& list) {
    if (!list.is<picojson::object>() || !list.get("reservations").is<picojson::array>()) return false;
    for (const auto& r : list.get("reservations").get<picojson::array>())
      if (r.get("service").is<double>() && static_cast<int>(r.get("service").get<double>()) == ids[0] &&
          r.get("event").is<double>() && static_cast<int>(r.get("event").get<double>()) == eventId)
        return true;
    return false;
  };
  EXPECT_TRUE(quarn::testing::wait_for([&] { return listsProgramme(tunerList()); }, 20))
      << "tuner server 0 does not list event " << eventId << " of service " << ids[0] << "\n"
      << tunerList().serialize();
  const picojson::value removed =
      ask(page, "reqRemoveReservations", "remove-1",
          "{\"objectIds\":[" + std::to_string(static_cast<uint32_t>(reservationId)) + "]}");
  EXPECT_EQ(removed.get("Result").to_str(), "success")
      << removed.serialize() << "\n"
      << ask(page, "reqGetReservationList", "list-r", "{}").serialize() << "\n"
      << tunerList().serialize() << "\n"
      << read_text(tv_log);
  EXPECT_TRUE(quarn::testing::wait_for([&] {
    const picojson::value list = tunerList();
    return list.is<picojson::object>() && !listsProgramme(list);
  }, 20)) << "the removed reservation is still listed\n" << tunerList().serialize();
  // A direct recording's answer, then the list push.
  const picojson::value started = ask(page, "reqStartDirectRecording", "rec-1", "{\"recordingMode\":1}");
  EXPECT_TRUE(started.is<picojson::object>());
  bool pushed = false;
  for (int i = 0; i < 50 && !pushed; ++i) {
    const auto text = page.readText(10000);
    if (!text) break;
    picojson::value v;
    pushed = quarn::json_parse(*text, &v) && v.is<picojson::object>() && v.get("SessionId").to_str() == "0" &&
             v.get("ApiName").to_str().rfind("rep", 0) == 0;
  }
  EXPECT_TRUE(pushed) << "no push with SessionId \"0\" after reqStartDirectRecording";
  // A start the direct recording controller refuses (the set's stream may not have told the
  // programme on air yet) shows its message as an alert over quarn-tv; Return answers it.
  const auto visibleWindows = [&] {
    return trimmed(quarn::testing::command_output("xdotool search --onlyvisible --pid " + std::to_string(tv) +
                                                  " 2>/dev/null"));
  };
  if (started.is<picojson::object>() && started.get("Result").to_str() == "failure") {
    ASSERT_TRUE(quarn::testing::wait_for(
        [&] { return read_text(tv_log).find("bridge: direct recording refused") != std::string::npos; }, 10))
        << read_text(tv_log);
    std::string alert;
    ASSERT_TRUE(quarn::testing::wait_for([&] {
      // The alert is the visible window that is not the main window (its role says which).
      std::istringstream listed(visibleWindows());
      for (std::string w; std::getline(listed, w);) {
        if (quarn::testing::command_output("xprop -id " + w + " WM_WINDOW_ROLE 2>/dev/null")
                .find("MainWindowController") == std::string::npos) {
          alert = w;
          return true;
        }
      }
      return false;
    }, 20)) << "no alert for the refused direct recording\n" << read_text(tv_log);
    ASSERT_TRUE(quarn::testing::wait_for([&] {
      quarn::testing::command_output("timeout 10 xdotool windowfocus --sync " + alert + " key Return");
      return visibleWindows().find('\n') == std::string::npos;
    }, 20)) << "the direct recording's alert did not close";
    std::fprintf(stderr, "the refused direct recording's alert was answered\n");
  }

  // One top-level window of quarn-tv's process, not one colour.
  std::string windows;
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    windows = trimmed(quarn::testing::command_output("xdotool search --onlyvisible --pid " + std::to_string(tv) +
                                                     " 2>/dev/null"));
    return !windows.empty();
  }, 20)) << read_text(tv_log);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  windows = trimmed(quarn::testing::command_output("xdotool search --onlyvisible --pid " + std::to_string(tv) +
                                                   " 2>/dev/null"));
  ASSERT_EQ(windows.find('\n'), std::string::npos) << "more than one window: " << windows;
  std::map<std::string, int> geometry;
  std::istringstream shell(quarn::testing::command_output("xdotool getwindowgeometry --shell " + windows));
  for (std::string line; std::getline(shell, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  ASSERT_GT(geometry["WIDTH"], 100);
  ASSERT_GT(geometry["HEIGHT"], 100);
  const int width = std::min(geometry["WIDTH"], 1024 - geometry["X"]);
  const int height = std::min(geometry["HEIGHT"], 768 - geometry["Y"]);
  const std::string raw = home + "/window.rgb";
  // The window is grabbed again until the page has painted its marked entry: under load the
  // first grab can come before the page's first paint.
  std::set<uint32_t> colours;
  size_t highlighted = 0;
  int status = -1;
  quarn::testing::wait_for([&] {
    status = -1;
    quarn::testing::command_output("ffmpeg -v error -y -f x11grab -video_size " + std::to_string(width) + "x" +
                                       std::to_string(height) + " -i " + x.display() + "+" +
                                       std::to_string(geometry["X"]) + "," + std::to_string(geometry["Y"]) +
                                       " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'",
                                   &status);
    const std::vector<uint8_t> pixels = quarn::testing::read_bytes(raw);
    if (status != 0 || pixels.size() != static_cast<size_t>(width * height * 3)) return false;
    colours.clear();
    highlighted = 0;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
      if (colours.size() < 3) colours.insert(uint32_t{pixels[i]} << 16 | uint32_t{pixels[i + 1]} << 8 | pixels[i + 2]);
      // The preview page's highlight of the entry on view, rgb(0, 120, 215).
      highlighted += pixels[i] < 12 && std::abs(pixels[i + 1] - 120) < 12 && std::abs(pixels[i + 2] - 215) < 12;
    }
    return colours.size() > 1 && highlighted > 2000;
  }, 20);
  ASSERT_EQ(status, 0);
  EXPECT_GT(colours.size(), 1u) << "the window is one colour";
  EXPECT_GT(highlighted, 2000u) << "no marked entry of the preview page over the player";

  // Ctrl+Up in the window: the next ticked terrestrial channel is the one on view.
  const int next = listed[(static_cast<size_t>(current) + 1) % listed.size()].serviceId;
  int keyed = -1;
  // (bounded: without a window manager the focus may never come, and --sync would wait for ever)
  quarn::testing::command_output("timeout 20 xdotool windowfocus --sync " + windows + " key --clearmodifiers ctrl+Up",
                                 &keyed);
  ASSERT_EQ(keyed, 0);
  int marked = -1, asked = 1;
  EXPECT_TRUE(quarn::testing::wait_for([&] {
    for (const Entry& e : serviceList(page, "list-" + std::to_string(++asked)))
      if (e.previewing) marked = e.serviceId;
    return marked == next;
  }, 20)) << "on view " << marked << ", not the next ticked channel " << next << "\n" << read_text(tv_log);
  // Ctrl+Comma: the settings window.
  quarn::testing::command_output("xdotool key --clearmodifiers ctrl+comma", &keyed);
  ASSERT_EQ(keyed, 0);
  EXPECT_TRUE(quarn::testing::wait_for(
      [&] { return read_text(tv_log).find("settings window: shown") != std::string::npos; }, 10))
      << read_text(tv_log);

  status = app.stop(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_text(tv_log);
}

// The recordings, beside a set of their own: quarn-tv's bridge lists the recordings quarn-dms
// holds, its recordings page shows a row for each and plays the first on a click, and the
// recording is handed to the disc writer.
TEST_F(BesideTheLauncherSet, QuarnTvRecordingsFromOutside) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer quarn-tv's windows are not yet where the grab and the keys look for
  // them within these bounds (the window search finds a window of width 0); not settled yet.
  GTEST_SKIP() << "quarn-tv's windows under AddressSanitizer are not ready for the grab and key checks";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  Browsed b;
  ASSERT_NO_FATAL_FAILURE(browseTerrestrial(home, &b));
  const std::vector<int>& browsedIds = b.ids;
  ASSERT_FALSE(browsedIds.empty()) << b.text;
  ASSERT_TRUE(BesideTheLauncherSet::useIdleHelper());
  // The disc writer quarn-tv launches is the stand-in of the tests.
  ASSERT_TRUE(quarn::testing::install_disc_writer_peer(home));

  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  quarn::testing::TvAppOnX app(home);
  const pid_t tv = app.pid();
  ASSERT_GT(tv, 0);
  const std::string& tv_log = app.log();
  ASSERT_TRUE(app.waitForTuned(90)) << read_text(tv_log);
  const std::string token = bridgeToken(home);
  ASSERT_FALSE(token.empty()) << read_text(tv_log);
  WsClient page;
  ASSERT_TRUE(page.connect(kPort));
  ASSERT_EQ(page.handshake("/?token=" + token), 101) << page.answerHead();
  const auto visibleWindows = [&] {
    return trimmed(quarn::testing::command_output("xdotool search --onlyvisible --pid " + std::to_string(tv) +
                                                  " 2>/dev/null"));
  };
  int status = -1;

  // A timer recording of the first service for the recordings checks below.
  // (the recorder answers "not initialized" for a while after the set comes up)
  {
    std::string out;
    ASSERT_TRUE(quarn::testing::wait_for([&] {
      int added = -1;
      out = quarn::testing::command_output("'" + bin_dir() + "/rec-client' add --wave 1 --service " +
                                               std::to_string(browsedIds.front()) + " --start +2 --end +62",
                                           &added);
      if (added != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return added == 0;
    }, 60)) << out;
  }

  // The recordings quarn-dms holds, as a GUPnP Browse of its recordings container reads them
  // and as the bridge lists them.
  const auto browseRecordings = [&] {
    const std::string out = home + "/recordings.json";
    std::system(("/usr/bin/python3 " + quarn::testing::source_dir() + "/tools/cp-probe/tests/gupnp_browse.py " + out +
                 " 20 > " + home + "/recordings.log 2>&1").c_str());
    std::set<std::string> ids;
    picojson::value items;
    if (quarn::json_parse(read_text(out), &items) && items.is<picojson::array>())
      for (const auto& item : items.get<picojson::array>())
        if (item.is<picojson::object>()) ids.insert(item.get("id").to_str());
    return ids;
  };
  std::set<std::string> held;
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !(held = browseRecordings()).empty(); }, 40))
      << read_text(home + "/recordings.log");
  std::set<std::string> bridged;
  std::vector<std::string> order;  // the bridge's order, the recordings page's
  int contentAsks = 0;
  EXPECT_TRUE(quarn::testing::wait_for([&] {
    bridged.clear();
    order.clear();
    const picojson::value list = ask(page, "reqGetContentList", "contents-" + std::to_string(++contentAsks), "{}");
    if (list.is<picojson::object>() && list.get("Data").is<picojson::array>())
      for (const auto& c : list.get("Data").get<picojson::array>()) {
        bridged.insert(c.get("objectId").to_str());
        order.push_back(c.get("objectId").to_str());
      }
    // Read again each time: a recording that started meanwhile is in both lists by now.
    if (bridged != held) held = browseRecordings();
    return bridged == held;
  }, 60)) << "the bridge's recordings differ from quarn-dms's: " << bridged.size() << " against " << held.size()
          << "\n" << read_text(tv_log);
  // The recordings page in the management window, as a page's reqShowWindow opens it: one row
  // per recording on the screen (the rows' colour, rgb(46, 64, 92), in bands down the window's
  // right edge), and a click on the first row's play control (the first button of the row,
  // rgb(60, 60, 70)) plays the bridge's first recording: the standby push for it, then its
  // playback reports a position.
  ASSERT_FALSE(order.empty());
  const std::string played = order.front();
  // (the management window is the window that was not there before)
  std::set<std::string> before;
  {
    std::istringstream shown(visibleWindows());
    for (std::string w; std::getline(shown, w);) before.insert(w);
  }
  page.sendText(R"({"ApiName":"reqShowWindow","SessionId":"show-4","Data":{"windowType":4}})");
  // The largest new window and its geometry (a short-lived or small one may show first: the
  // choice is made again while the chosen window is gone or too small to hold the rows).
  std::string management;
  std::map<std::string, int> box;
  const auto pickManagement = [&] {
    management.clear();
    box.clear();
    std::istringstream shown(visibleWindows());
    for (std::string w; std::getline(shown, w);) {
      if (w.empty() || before.count(w)) continue;
      std::map<std::string, int> g = quarn::testing::windowGeometry(w);
      if (g["WIDTH"] * g["HEIGHT"] > box["WIDTH"] * box["HEIGHT"]) {
        management = w;
        box = std::move(g);
      }
    }
    return !management.empty();
  };
  ASSERT_TRUE(quarn::testing::wait_for(pickManagement, 20)) << "no management window\n" << read_text(tv_log);
  const auto near = [](const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 4 && std::abs(p[1] - g) <= 4 && std::abs(p[2] - b) <= 4;
  };
  std::vector<uint8_t> shot;
  std::vector<std::pair<int, int>> bands;  // rows' first and last lines
  int shotWidth = 0, shotHeight = 0;
  const bool rowsShown = quarn::testing::wait_for([&] {
    box = quarn::testing::windowGeometry(management);
    if ((box["WIDTH"] < 100 || box["HEIGHT"] < 100) && !pickManagement()) return false;
    shotWidth = std::min(box["WIDTH"], 1024 - box["X"]);
    shotHeight = std::min(box["HEIGHT"], 768 - box["Y"]);
    if (shotWidth < 100 || shotHeight < 100) return false;
    shot = quarn::testing::grabScreen(x.display(), box["X"], box["Y"], shotWidth, shotHeight, home + "/rows.rgb");
    if (shot.size() != static_cast<size_t>(shotWidth * shotHeight * 3)) return false;
    bands.clear();
    for (int y = 0; y < shotHeight; ++y) {
      // A line of a row: most of it in the rows' colour (the picture, texts and buttons aside).
      int coloured = 0;
      for (int px = 0; px < shotWidth; ++px)
        coloured += near(&shot[(static_cast<size_t>(y) * shotWidth + px) * 3], 46, 64, 92);
      const bool row = coloured * 3 > shotWidth;
      if (row && (bands.empty() || bands.back().second != y - 1)) bands.emplace_back(y, y);
      else if (row) bands.back().second = y;
    }
    return bands.size() == order.size();
  }, 30);
  if (!rowsShown && shot.size() == static_cast<size_t>(shotWidth * shotHeight * 3)) {
    std::map<uint32_t, int> colours;
    for (size_t i = 0; i + 2 < shot.size(); i += 3) ++colours[uint32_t{shot[i]} << 16 | uint32_t{shot[i + 1]} << 8 | shot[i + 2]];
    for (const auto& [c, n] : colours)
      if (n * 50 > shotWidth * shotHeight) std::fprintf(stderr, "grab colour %06x: %d pixels\n", c, n);
  }
  ASSERT_TRUE(rowsShown) << bands.size() << " rows on the screen for " << order.size() << " recordings in "
                         << shotWidth << "x" << shotHeight << " at " << box["X"] << "," << box["Y"] << "\n"
                         << read_text(tv_log);
  const int rowY = (bands[0].first + bands[0].second) / 2;
  int playX = -1;  // just inside the left border, rgb(90, 90, 100), of the row's first button
  for (int px = 0; px < shotWidth && playX < 0; ++px)
    if (near(&shot[(static_cast<size_t>(rowY) * shotWidth + px) * 3], 90, 90, 100)) playX = px + 4;
  ASSERT_GE(playX, 0) << "no play control in the first row";
  // (the recordings store follows the tuner's list a second after its change notice, so the
  // first click may find the recording not there yet)
  const std::string clickPlay = "timeout 10 xdotool mousemove " + std::to_string(box["X"] + playX) + " " +
                                std::to_string(box["Y"] + rowY) + " click 1";
  const auto pushFor = [&](const std::string& name, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      const auto text = page.readText(500);
      picojson::value v;
      if (text && quarn::json_parse(*text, &v) && v.is<picojson::object>() && v.get("ApiName").to_str() == name &&
          v.get("SessionId").to_str() == "0" && v.get("Data").get("objectId").to_str() == played)
        return true;
    }
    return false;
  };
  bool standby = false;
  for (int i = 0; i < 10 && !standby; ++i) {
    quarn::testing::command_output(clickPlay);
    standby = pushFor("repProgramStandby", 1500);
  }
  EXPECT_TRUE(standby) << "no repProgramStandby for " << played << " after clicks on its row's play control\n"
                       << read_text(tv_log);
  bool reported = false;
  for (int i = 0; i < 20 && !reported; ++i) {
    page.sendText("{\"ApiName\":\"reqTrickPlay\",\"SessionId\":\"trick-" + std::to_string(i) +
                  "\",\"Data\":{\"trickPlay\":2}}");
    reported = pushFor("repFilePlayInfoUpdate", 1500);
  }
  EXPECT_TRUE(reported) << "no repFilePlayInfoUpdate for " << played << ": nothing plays\n" << read_text(tv_log);

  // The hand-off to the disc writer: quarn-tv launches it (the stand-in), which receives the
  // played recording's dictionary once it has announced its window; the pages hear that it
  // runs and, when it has quit, that it stopped.
  const auto writerPush = [&](int64_t state) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      const auto text = page.readText(500);
      picojson::value v;
      if (text && quarn::json_parse(*text, &v) && v.is<picojson::object>() &&
          v.get("ApiName").to_str() == "repWriterStateChanged" && v.get("SessionId").to_str() == "0" &&
          v.get("Data").get("state").serialize() == std::to_string(state))
        return true;
    }
    return false;
  };
  EXPECT_EQ(ask(page, "reqWriterState", "writer-1", "{}").get("Data").serialize(), R"({"state":1})");
  const picojson::value handed = ask(page, "reqStartWriter", "writer-2", "{\"objectIds\":[\"" + played + "\"]}");
  EXPECT_EQ(handed.get("Result").to_str(), "success") << handed.serialize() << read_text(tv_log);
  EXPECT_TRUE(writerPush(2)) << read_text(tv_log);
  std::vector<quarn::Value> received;
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !(received = quarn::testing::disc_writer_peer_received(home)).empty(); }, 20))
      << read_text(tv_log);
  ASSERT_EQ(received.size(), 1u);
  const quarn::Value* contents = received[0].find("contents");
  ASSERT_TRUE(contents && contents->array() && contents->array()->size() == 1) << quarn::to_json(received[0]);
  const quarn::Value& handedRecording = contents->array()->front();
  ASSERT_TRUE(handedRecording.find("Url") && handedRecording.find("Url")->is_string()) << quarn::to_json(handedRecording);
  EXPECT_EQ(handedRecording.find("Url")->string()->rfind("http://", 0), 0u) << quarn::to_json(handedRecording);
  // (it is the timer recording, still in progress: the disc writer decides what to do with it)
  ASSERT_TRUE(handedRecording.find("IsRecording") && handedRecording.find("FileBytes")) << quarn::to_json(handedRecording);
  EXPECT_TRUE(handedRecording.find("IsRecording")->is_bool()) << quarn::to_json(handedRecording);
  EXPECT_EQ(ask(page, "reqWriterState", "writer-3", "{}").get("Data").serialize(), R"({"state":2})");
  const std::vector<pid_t> writers = quarn::testing::disc_writer_peer_started(home);
  ASSERT_EQ(writers.size(), 1u);
  // quarn-tv's child, which its watch collects: signalled only while it is still the peer.
  ASSERT_TRUE(quarn::testing::signal_process_of_home(writers.front(), home, SIGTERM));
  EXPECT_TRUE(writerPush(1)) << read_text(tv_log);

  status = app.stop(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_text(tv_log);
}

}  // namespace
