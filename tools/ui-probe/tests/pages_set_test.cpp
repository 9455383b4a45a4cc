// ui-probe pages beside the set the launcher's run script starts (every wave scanned, the setup
// done), in a private network namespace: the recordings page lists the recordings quarn-dms
// holds, with data-object-id equal to the ids a GUPnP Browse of its recordings container reads;
// its first row's play control plays that recording; the programme list of day 0 shows the
// titles the test broadcast carries in its EIT; a programme reserved from it is in tuner server
// 0's own list (rec-client, an independent reader) and the reservation page lists it.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/broadcast_map.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

// The object ids of quarn-dms's recordings container as GUPnP reads it.
std::set<std::string> browseRecordings(const std::string& home) {
  const std::string out = home + "/recordings.json";
  std::system(("/usr/bin/python3 " + quarn::testing::source_dir() + "/tools/cp-probe/tests/gupnp_browse.py " + out +
               " 20 > " + home + "/recordings.log 2>&1").c_str());
  std::set<std::string> ids;
  quarn::Value items;
  if (quarn::from_json(read_text(out), &items) && items.array())
    for (const quarn::Value& item : *items.array())
      if (item.find("id") && item.find("id")->string()) ids.insert(*item.find("id")->string());
  return ids;
}

// The rows of a page's "rows" event: {id, title} each.
std::vector<std::pair<std::string, std::string>> rowsOf(const std::string& out, const std::string& page) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const quarn::Dictionary& e : quarn::testing::json_lines(out)) {
    if (*e.at("event").string() != "rows" || *e.at("page").string() != page) continue;
    for (const quarn::Value& r : *e.at("rows").array()) {
      const quarn::Value* id = r.find("id");
      rows.emplace_back(id && id->string() ? *id->string() : std::to_string(id ? id->to_integer() : -1),
                        *r.find("title")->string());
    }
  }
  return rows;
}

std::string field(const std::string& out, const std::string& event, const std::string& key) {
  for (const quarn::Dictionary& e : quarn::testing::json_lines(out))
    if (*e.at("event").string() == event && e.count(key) && e.at(key).string()) return *e.at(key).string();
  return "";
}

TEST_F(BesideTheLauncherSet, PagesListPlayAndReserveAgainstTheApplicationsBridge) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(useIdleHelper());

  // The first terrestrial service of the broadcast.
  const std::vector<int64_t> terrestrial =
      quarn::testing::full_segment_services(home + "/broadcast/channels.json", "terrestrial");
  ASSERT_FALSE(terrestrial.empty());
  const int64_t sid = terrestrial.front();
  ASSERT_GT(sid, 0);

  // A timer recording (a minute, the shortest the tuner takes), held by quarn-dms before the
  // application starts, asked once right after a TV application's model (tv-probe's, Control
  // alone) first connected: the recorder takes it once it has read its lists.
  std::string out;
  {
    int listed = -1;
    out = command_output("'" + bin_dir() + "/tv-probe' recordings --seconds 30 2>'" + home + "/tv-probe.err'", &listed);
    ASSERT_EQ(listed, 0) << out << read_text(home + "/tv-probe.err");
  }
  {
    int added = -1;
    out = command_output("'" + bin_dir() + "/rec-client' add --wave 1 --service " + std::to_string(sid) +
                             " --start +2 --end +62",
                         &added);
    ASSERT_EQ(added, 0) << out;
  }
  std::set<std::string> held;
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !(held = browseRecordings(home)).empty(); }, 30))
      << read_text(home + "/recordings.log");

  // The broadcast day ends at 05:00 Japan time: in its last four hours the programme that
  // is reserved (two minutes on) and the day's titles are looked for in tomorrow's list, as a
  // viewer would, so that the check holds at any hour it runs.
  const int day = quarn::testing::seconds_into_broadcast_day() >= 20 * 3600 ? 1 : 0;
  int status = -1;
  out = command_output("'" + bin_dir() + "/ui-probe' pages --recordings " + std::to_string(held.size()) +
                           " --play-first --reserve-first --day " + std::to_string(day) + " --seconds 40 2>'" +
                           home + "/pages.err'",
                       &status);
  ASSERT_EQ(status, 0) << out << read_text(home + "/pages.err");

  // The recordings page: one row per recording quarn-dms holds, by its object id.
  std::set<std::string> listed;
  for (const auto& [id, title] : rowsOf(out, "recordList")) listed.insert(id);
  EXPECT_EQ(listed, held) << out;
  // Its first row's play control played that row's recording.
  const auto rows = rowsOf(out, "recordList");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(field(out, "selected", "object_id"), rows[0].first) << out;

  // The programme list of that day: the broadcast's titles (tsgen's guide), nothing else.
  const char* const kTitles[] = {"朝のニュース", "天気予報", "連続ドラマ「宮﨑の街」", "アニメ　ロボット探検隊",
                                 "プロ野球中継　東京×大阪", "音楽の時間　クラシック名曲選",
                                 "ドキュメンタリー「深海の生きもの」", "映画「ＡＢＣ殺人事件」", "NEWS 24", "ＮＥＷＳ　２４"};
  const auto programmes = rowsOf(out, "programList");
  ASSERT_FALSE(programmes.empty()) << out;
  std::set<std::string> seen;
  for (const auto& [id, title] : programmes) {
    bool known = false;
    for (const char* t : kTitles)
      if (title.rfind(t, 0) == 0) {
        known = true;
        seen.insert(t);
      }
    EXPECT_TRUE(known) << "not a title of the broadcast: " << title;
  }
  EXPECT_GE(seen.size(), 5u) << out;

  // The reservation made from the programme list: tuner server 0 holds the programme's event on
  // the service, and the reservation page lists it under the programme's title.
  const std::string stored = field(out, "stored", "object_id");
  const std::string programme = field(out, "stored", "programme");
  ASSERT_FALSE(stored.empty()) << out;
  const uint32_t programmeId = static_cast<uint32_t>(std::stoul(programme));
  std::string title;
  for (const auto& [id, t] : programmes)
    if (id == programme) title = t;
  const std::string decimal = std::to_string(std::stoul(stored, nullptr, 16));
  bool onPage = false;
  for (const auto& [id, t] : rowsOf(out, "reservationList")) onPage = onPage || (id == decimal && t == title);
  EXPECT_TRUE(onPage) << "reservation " << decimal << " (" << title << ") is not on the reservation page\n" << out;
  const std::string list = command_output("'" + bin_dir() + "/rec-client' list", &status);
  ASSERT_EQ(status, 0) << list;
  quarn::Value tuner;
  ASSERT_TRUE(quarn::from_json(list, &tuner)) << list;
  bool held0 = false;
  for (const quarn::Value& e : *tuner.find("reservations")->array())
    held0 = held0 || (e.find("event") && e.find("event")->to_integer() == (programmeId & 0xFFFF));
  EXPECT_TRUE(held0) << "tuner server 0 does not hold event " << (programmeId & 0xFFFF) << "\n" << list;
}

}  // namespace
