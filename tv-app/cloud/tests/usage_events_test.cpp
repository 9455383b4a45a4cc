// The application's usage events: the conversion tables of their value objects, and which
// notifications become which events, as the fake event hub receives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tv-app/cloud/event_hubs_sender_mirsk.h"
#include "tv-app/cloud/tests/hub_suite.h"
#include "tv-app/cloud/usage_event_values.h"

namespace {

using namespace mirsk;

// A member that is there but is no string also reads as "(absent)", so a number written where text
// belongs fails the comparison.
std::string str(const picojson::object& o, const std::string& key) {
  auto it = o.find(key);
  return it != o.end() && it->second.is<std::string>() ? it->second.get<std::string>() : "(absent)";
}
// Returns a reference, either into o or to a static empty object that outlives the call. With a
// temporary as o, the result is good until the end of that full expression.
const picojson::object& obj(const picojson::object& o, const std::string& key) {
  static const picojson::object none;
  auto it = o.find(key);
  return it != o.end() && it->second.is<picojson::object>() ? it->second.get<picojson::object>() : none;
}

TEST(UsageEventValues, DurationsServicesAndRecordings) {
  // 3725 is 1 × 3600 + 2 × 60 + 5. Hours are not folded into days or cut to two digits: 360000 /
  // 3600 gives "100".
  EXPECT_EQ(stringFromDuration(3725), "01:02:05");
  EXPECT_EQ(stringFromDuration(360000), "100:00:00");
  EXPECT_EQ(stringFromDuration(0), "00:00:00");
  // 4, 6, 7 and 512 have names of their own. The other networks tried, 0 among them, come out as
  // "tr".
  const struct {
    uint16_t onid;
    const char* broadcasting;
  } networks[] = {{6, "cs"}, {7, "cs"}, {4, "bs"}, {512, "tmm"}, {1, "tr"}, {32736, "tr"}, {0, "tr"}};
  for (const auto& n : networks) {
    const picojson::object s = serviceFromChannelInfo({n.onid, 1024});
    EXPECT_EQ(str(s, "broadcasting"), n.broadcasting) << n.onid;
    EXPECT_EQ(str(s, "original_network_id"), std::to_string(n.onid));
    EXPECT_EQ(str(s, "service_id"), "1024");
  }

  UsageMediaContent c;
  c.object_id = "rec-7";
  c.resumeOffset = 8999999;
  // More than 32 bits can hold, so a size narrowed on its way to the text would show.
  c.recordedTotalSize = 5000000000ull;
  c.res_duration = 3725;
  // States 1 and 2 count as watched, 0 and 3 do not. The loop leaves the state at 3 for the checks
  // after it.
  for (const auto& [state, watched] : std::vector<std::pair<int, const char*>>{{0, "0"}, {1, "1"}, {2, "1"}, {3, "0"}}) {
    c.playbackState = state;
    EXPECT_EQ(str(contentInfoFromMediaContent(&c), "watched"), watched) << state;
  }
  picojson::object o = contentInfoFromMediaContent(&c);
  EXPECT_EQ(str(o, "resumeTime"), "99");
  EXPECT_EQ(str(o, "duration"), "01:02:05");
  EXPECT_EQ(str(o, "fileSize"), "5000000000");
  // Neither "profile" nor "locked" was set above, so these are the values a recording has by
  // default.
  EXPECT_EQ(str(o, "profile"), "3");
  EXPECT_EQ(str(o, "locked"), "0");
  EXPECT_EQ(str(o, "programIndex"), "rec-7");
  EXPECT_EQ(str(obj(o, "service"), "broadcasting"), "tr") << "no channel: the all-zero service";
  EXPECT_EQ(str(obj(o, "service"), "service_id"), "0");
  EXPECT_TRUE(obj(o, "program").empty());
  // An unknown length leaves the member out, though stringFromDuration(0) by itself would give
  // "00:00:00".
  c.res_duration = 0;
  EXPECT_EQ(str(contentInfoFromMediaContent(&c), "duration"), "(absent)");
  EXPECT_TRUE(contentInfoFromMediaContent(nullptr).empty());
}

TEST(UsageEventValues, ProgrammesReservationsAndStatus) {
  // The start time is written in local time. Without a fixed zone the expected text would depend
  // on the machine: 1583064000 is 12:00:00 on 1 March 2020 in UTC.
  cloudtest::ZoneScope zone("UTC");
  UsageEpgItem item;
  item.eventId = 4660;
  item.startTime = 1583064000;
  item.duration = 1800;
  item.ca_pay_service = 1;
  item.rating = 3;
  item.eventName = "News";
  // The second genre lacks its second level, and the second item below lacks its text. Each is
  // left out of its list whole, not written half filled.
  item.genres = {{0, 1}, {2, std::nullopt}};
  item.items = {{"Cast", "A"}, {"Music", std::nullopt}};
  const picojson::object p = eventInfoFromEPGItem(&item);
  EXPECT_EQ(str(p, "event_id"), "4660");
  EXPECT_EQ(str(p, "start_time"), "2020-03-01 12:00:00");
  EXPECT_EQ(str(p, "duration"), "00:30:00");
  EXPECT_EQ(str(p, "free_CA_mode"), "true");
  EXPECT_EQ(str(p, "parental_rating"), "3");
  EXPECT_EQ(str(p, "text"), "(absent)");
  // A picojson object is a sorted map, so the members come out in alphabetical order and the whole
  // text can be compared.
  EXPECT_EQ(picojson::value(p.at("content")).serialize(), R"([{"content_nibble_level_1":"0","content_nibble_level_2":"1"}])");
  EXPECT_EQ(picojson::value(p.at("extended_event")).serialize(), R"([{"item":"A","item_description":"Cast"}])");

  UsageReservation r;
  r.object_id = "res-1";
  r.channel = UsageChannelInfo{4, 101};
  r.startTime = 1583064000;
  r.epgItem = item;
  // Type 1 carries the start time, and the duration when it is not 0. Type 2 carries the programme
  // in place of both, and type 3 neither, though the reservation has all of them set.
  const struct {
    int64_t type, duration;
    const char* keys;
  } kinds[] = {{1, 0, "id service start_time"},
               {1, 90, "duration id service start_time"},
               {2, 90, "id program service"},
               {3, 90, "id service"}};
  for (const auto& k : kinds) {
    r.type = k.type;
    r.duration = k.duration;
    const picojson::object o = reservationInfoFromReservationItem(&r);
    ASSERT_EQ(o.size(), 1u);
    std::string keys;
    // Joins the names in the map's order, so the expected strings must list them alphabetically.
    for (const auto& [key, v] : obj(o, "reservation")) keys += (keys.empty() ? "" : " ") + key;
    EXPECT_EQ(keys, k.keys) << k.type << "/" << k.duration;
  }
  r.type = 2;
  r.epgItem.reset();
  // obj() gives an empty object for a missing member too, so this accepts either no "program" or
  // an empty one.
  EXPECT_TRUE(obj(obj(reservationInfoFromReservationItem(&r), "reservation"), "program").empty());
  EXPECT_TRUE(reservationInfoFromReservationItem(nullptr).empty());

  UsageStatus s;
  // The defaults: full volume unmuted, and a window with no size written as 0 by 0 and
  // "undefined".
  EXPECT_EQ(picojson::value(JSONObjectFromStatus(nullptr, s)).serialize(),
            R"({"audio":{"volume":"100"},"orientation":"unknown","video":{"window":{"height":"0","state":"undefined","width":"0"}}})");
  s.muted = true;
  // The fraction is cut off, not rounded: 1280.7 becomes "1280".
  s.windowSize = std::pair<double, double>{1280.7, 720};
  const picojson::object muted = JSONObjectFromStatus(nullptr, s);
  // Muting writes 0 whatever the volume, which still has its default here. Unmuted, 0.5 is written
  // as 50 out of 100.
  EXPECT_EQ(str(obj(muted, "audio"), "volume"), "0");
  EXPECT_EQ(str(obj(obj(muted, "video"), "window"), "width"), "1280");
  s.muted = false;
  s.volume = 0.5;
  EXPECT_EQ(str(obj(JSONObjectFromStatus(nullptr, s), "audio"), "volume"), "50");
}

// The notifications as the application posts them; the hub's received documents.
class UsageEvents : public cloudtest::HubSuite {
 protected:
  // The base suite comes first, since the sender is built on its environment and settings. Several
  // links capture the fixture and read its members when called, so a test can change tunerInfo,
  // playing or withProgramme after the sender exists.
  void SetUp() override {
    HubSuite::SetUp();
    EventHubsSenderMirsk::Links links;
    links.sender.isEnabledCollectLog = [] { return true; };
    links.tunerInfo = [this] { return tunerInfo; };
    // The test's archives: {"onid", "sid"} for a channel, {"id", "resume"} for a recording.
    links.channel = [](const quarn::Value& v) -> std::optional<UsageChannelInfo> {
      // A value without "sid" is no channel. One with "sid" must have "onid" as well, as that is
      // read without a check.
      if (!v.find("sid")) return std::nullopt;
      return UsageChannelInfo{uint16_t(v.find("onid")->to_integer()), uint16_t(v.find("sid")->to_integer())};
    };
    links.mediaContent = [](const quarn::Value& v) -> std::optional<UsageMediaContent> {
      if (!v.find("id")) return std::nullopt;
      UsageMediaContent c;
      c.object_id = *v.find("id")->string();
      return c;
    };
    links.reservation = [](const quarn::Value& v) -> std::optional<UsageReservation> {
      UsageReservation r;
      r.object_id = *v.find("object_id")->string();
      r.type = 3;
      return r;
    };
    links.currentEpgItem = [this](const UsageChannelInfo& c) -> std::optional<UsageEpgItem> {
      // One service alone has a programme on the air, which lets a test pick a channel without one
      // by naming any other id.
      if (c.serviceId != withProgramme) return std::nullopt;
      UsageEpgItem i;
      i.eventId = 77;
      return i;
    };
    // Network 32736, while the tests post channels of network 4: the network id in an event tells
    // whether it came from the notification or from this link.
    links.currentChannel = [] { return std::optional<UsageChannelInfo>(UsageChannelInfo{32736, 1024}); };
    links.playingContent = [this] { return playing; };
    links.mainWindowSize = [] { return std::optional<std::pair<double, double>>({960, 540}); };
    links.areaCode = [] { return uint8_t(23); };
    // The links are handed over here, so each must be filled in before this line.
    sender = std::make_unique<EventHubsSenderMirsk>(env.env(), &defaults, links);
    sender->setUp();
  }
  void post(const char* name, quarn::Dictionary info = {}) {
    quarn::NotificationCenter::default_center().post(name, nullptr, quarn::Value(std::move(info)));
  }
  // The documents the hub received since the last call, in the order sent: each handler's work
  // runs, and its request ends, before the next one's.
  std::vector<quarn::Dictionary> sent() {
    while (env.runOne()) EXPECT_TRUE(sender->transport().waitIdle(std::chrono::seconds(20)));
    std::vector<quarn::Dictionary> out;
    for (const quarn::Dictionary& r : hubRequests()) {
      // Each document taken from the hub also proves that its request was signed as the hub
      // expects.
      EXPECT_TRUE(r.at("sas_ok").to_bool());
      out.push_back(*r.at("body").dictionary());
    }
    return out;
  }
  static std::string type(const quarn::Dictionary& d) { return *d.at("type").string(); }

  // A derived fixture's members go before its base, so the sender is gone before the settings it
  // was given a pointer to.
  std::unique_ptr<EventHubsSenderMirsk> sender;
  std::optional<quarn::Dictionary> tunerInfo;
  std::optional<UsageMediaContent> playing;
  uint16_t withProgramme = 1024;
};

TEST_F(UsageEvents, AConnectionWithAModelNumberActivatesAndNamesTheDevice) {
  // A tuner with a name but no model number. The live_stop posted after the connection shows that
  // the handlers did run, so the missing activate is not just a late one.
  tunerInfo = quarn::Dictionary{{"friendlyName", "Tuner"}};
  post("ControlDeviceNotification", {{"ControlDeviceNotificationType", "ControlDeviceNotification_DeviceConnected"}});
  post("ControlModelDidStopPreviewNotification");
  std::vector<quarn::Dictionary> got = sent();
  ASSERT_EQ(got.size(), 1u) << "no activate without a model number";
  EXPECT_EQ(type(got[0]), "live_stop");
  EXPECT_TRUE(got[0].at("device").is_null());
  // The user's id is the application's own UUID, and the area code from the link, the number 23,
  // is sent as text.
  EXPECT_EQ(got[0].at("user"), quarn::Value(quarn::Dictionary{{"id", getUUIDString()}, {"area_code", "23"}}));

  tunerInfo = quarn::Dictionary{{"modelNumber", "NTX-M100"}, {"serialNumber", "S1"}, {"firmwareRevisionInt", 65536}};
  post("ControlDeviceNotification", {{"ControlDeviceNotificationType", "ControlDeviceNotification_DeviceReconnected"}});
  // Posted after the reconnection, so the single activate could come from either; the check on the
  // count shows that just one of them raises it.
  post("ControlDeviceNotification", {{"ControlDeviceNotificationType", "ControlDeviceNotification_DeviceConnected"}});
  got = sent();
  ASSERT_EQ(got.size(), 1u) << "a reconnection raises nothing";
  EXPECT_EQ(type(got[0]), "activate");
  // The device is named by its model number, and everything known of the tuner goes along
  // unchanged under "tunerInfo". It is an array even for one device.
  EXPECT_EQ(got[0].at("device"),
            quarn::Value(quarn::Array{quarn::Dictionary{{"name", "NTX-M100"}, {"tunerInfo", *tunerInfo}}}));
}

TEST_F(UsageEvents, LiveViewingRaisesLivePlayAndStop) {
  // Of these four posts, the first has an error and the second names a service without a
  // programme. The third has no "err" at all and counts as a success. The last names service 9999,
  // which the event disregards.
  post("DidSelectChannelNotification", {{"err", 1}, {"Channel", quarn::Dictionary{{"onid", 4}, {"sid", 1024}}}});
  post("DidSelectChannelNotification", {{"err", 0}, {"Channel", quarn::Dictionary{{"onid", 4}, {"sid", 1032}}}});
  post("DidSelectChannelNotification", {{"Channel", quarn::Dictionary{{"onid", 4}, {"sid", 1024}}}});
  post("ProgramUpdateWithServiceIdNotification", {{"ServiceId", 9999}});
  std::vector<quarn::Dictionary> got = sent();
  ASSERT_EQ(got.size(), 2u) << "an error and a channel without programme raise nothing";
  EXPECT_EQ(type(got[0]), "live_play");
  const quarn::Value* content = got[0].at("content").find("service");
  // The whole object is compared, so an additional member would fail as well as a wrong one.
  EXPECT_EQ(*content, quarn::Value(quarn::Dictionary{{"broadcasting", "bs"}, {"service_id", "1024"}, {"original_network_id", "4"}}));
  EXPECT_EQ(*got[0].at("content").find("program")->find("event_id")->string(), "77");
  EXPECT_EQ(*got[0].at("status").find("video")->find("window")->find("width")->string(), "960");
  // The programme update names the current channel, whatever service it names.
  EXPECT_EQ(type(got[1]), "live_play");
  EXPECT_EQ(*got[1].at("content").find("service")->find("original_network_id")->string(), "32736");
}

TEST_F(UsageEvents, RecordedPlaybackRaisesFilePlayButNotForTrickPlay) {
  // The same recording is selected twice, first for trick play. One r1 event must come of it, from
  // the second.
  post("DidSelectMediaContentNotification", {{"err", 0}, {"forTrickPlay", true}, {"MediaContent", quarn::Dictionary{{"id", "r1"}}}});
  post("DidSelectMediaContentNotification", {{"err", 0}, {"forTrickPlay", false}, {"MediaContent", quarn::Dictionary{{"id", "r1"}}}});
  // With a recording playing, the programme update that raises live_play for a channel raises
  // file_play for that recording instead.
  playing = UsageMediaContent{};
  playing->object_id = "r2";
  post("ProgramUpdateWithServiceIdNotification");
  post("WillDeselectMediaContentNotification");
  std::vector<quarn::Dictionary> got = sent();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(type(got[0]), "file_play");
  // The recording's id is sent twice, as "programIndex" and as "id".
  EXPECT_EQ(*got[0].at("content").find("programIndex")->string(), "r1");
  EXPECT_EQ(*got[0].at("content").find("id")->string(), "r1");
  EXPECT_TRUE(got[0].at("stream").is_null());
  EXPECT_TRUE(got[0].at("status").find("audio"));
  EXPECT_EQ(type(got[1]), "file_play");
  EXPECT_EQ(*got[1].at("content").find("id")->string(), "r2");
  EXPECT_EQ(type(got[2]), "file_stop");
}

TEST_F(UsageEvents, ReservationChangesRaiseTheirEvents) {
  // The order of these names must match that of the types below, since events and names are paired
  // by position.
  for (const char* name : {"ReservationItemDidCreateNotification", "ReservationItemDidUpdateNotification",
                           "ReservationItemDidDeleteNotification"})
    post(name, {{"reservationItem", quarn::Dictionary{{"object_id", "res-9"}}}});
  std::vector<quarn::Dictionary> got = sent();
  ASSERT_EQ(got.size(), 3u);
  const char* types[] = {"reservation_added", "reservation_updated", "reservation_deleted"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(type(got[i]), types[i]);
    // The id comes from the posted item through the reservation link, the same for all three kinds
    // of change.
    EXPECT_EQ(*got[i].at("reservation").find("id")->string(), "res-9");
  }
}

}  // namespace
