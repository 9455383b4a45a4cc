// The bridge's programme requests as a page meets them, over a guide store, a reservations
// store and a receiver given through the links: the programme reference id, the programmes on
// air now with the receiver's event, a day's guide, one programme's details and picture, the
// recording rule, the programmes being recorded and the search by the stored condition.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/model/channel_list.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/event.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/tests/bridge_test_support.h"

namespace {

using mirsk::ChannelRef;
using mirsk::EPGDayList;
using mirsk::EPGItemRef;
using mirsk::Json;
using mirsk::JsonArray;
using mirsk::JsonObject;
using mirsk::MirskController;

// Programme and event starts are offsets from this one value, so the expected start and end times
// are exact sums and no clock is read.
constexpr double kNow = 1700000000;

// A null name leaves the serviceName key out altogether. The channels share one frequency and
// differ by their ids, number and name.
ChannelRef makeChannel(int onid, int sid, int number, const char* name) {
  quarn::Dictionary info{{"originalNetworkId", onid}, {"serviceId", sid}, {"threeDigitNumbr", number},
                         {"branchNumber", 0},         {"serviceType", 1}, {"checked", true},
                         {"frequency", 473142857}};
  if (name) info["serviceName"] = name;
  return mirsk::Channel::channelWithInfo(info);
}

// The fixed values come back in the expectations: 1800 for the duration, rating 3, the name
// followed by " tonight" as the description, and the two genre bytes. A change here has to be
// carried into the tests that read them.
EPGItemRef programme(int onid, int sid, int eventId, const char* name, double start, quarn::Array items = {}) {
  quarn::Dictionary info{{"startTime", quarn::Date{start}},
                         {"duration", 1800},
                         {"exist", true},
                         {"eventId", eventId},
                         {"eventName", name},
                         {"eventDescription", std::string(name) + " tonight"},
                         {"genres", quarn::Array{quarn::Value(0x01), quarn::Value(0x70)}},
                         {"rating", 3},
                         {"ca_pay_service", 1},
                         {"originalNetworkId", onid},
                         {"serviceId", sid}};
  // Without items the key is absent rather than an empty array.
  if (!items.empty()) info["items"] = items;
  return mirsk::EPGItem::epgItemWithInfo(info);
}

// Ids, state and the cloud flag are the parameters because the recording rule is decided on them;
// the type is the same for every reservation made here.
mirsk::ReservationItemRef reservation(int onid, int sid, int eventId, int state, bool cloud) {
  return mirsk::ReservationItem::reservationItemWithInfo(quarn::Dictionary{{"type", 1},
                                                                           {"eventId", eventId},
                                                                           {"originalNetworkId", onid},
                                                                           {"serviceId", sid},
                                                                           {"scheduleState", state},
                                                                           {"useCloudStorage", cloud}});
}

// The links set in SetUp capture the fixture and read its members when they are called. A test
// therefore changes what the bridge sees by assigning a member, even between two requests, without
// setting the links again. The vectors of asks grow for the whole test and are not emptied between
// requests.
class BridgeProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The channel list and the controller are shared instances that outlive a test, so the state
    // is reset here as well as in TearDown.
    bridge_test::resetBridgeAndStores();
    mirsk::ChannelList& list = mirsk::ChannelList::sharedInstance();
    one = makeChannel(0x7FE1, 0x0400, 11, "Kanto One HD");
    two = makeChannel(0x7FE2, 0x0408, 21, "Two");
    bs = makeChannel(4, 101, 101, "BS One");
    list.setChannels(mirsk::ChannelArray{one, two, bs});
    // Channel one is the current one: its event comes from eventInfo and it is reported as
    // previewing, while the other channels go through channelEventInfo.
    list.setCurrentChannel(one);
    MirskController::Links links;
    // The selector is recorded but does not filter: the link returns the whole of onAir, and tests
    // check separately which selector was asked for.
    links.currentEpgItems = [this](int selector) {
      selectors.push_back(selector);
      return onAir;
    };
    // A day that was never filled gives an empty list, not an error. The lookup goes by the day
    // number alone and ignores the start times of the items.
    links.epgItems = [this](int selector, size_t day) {
      selectors.push_back(selector);
      auto found = days.find(day);
      return found == days.end() ? EPGDayList{} : found->second;
    };
    links.epgItemsWithGenre = [this](uint8_t genre) {
      genres.push_back(genre);
      return byGenre;
    };
    // Looks through the filled days only, so an item placed in onAir or byGenre cannot be found by
    // its ids. The null result is what leads to a reply with null programme keys.
    links.epgItem = [this](uint16_t onid, uint16_t sid, uint16_t eid) -> EPGItemRef {
      for (const auto& [day, list] : days)
        for (const EPGItemRef& item : list)
          if (item->originalNetworkId() == onid && item->serviceId() == sid && item->eventId() == eid) return item;
      return nullptr;
    };
    links.eventInfo = [this] { return liveEvent; };
    // Keyed by service id alone, which is enough because the three channels have different ones.
    // No entry stands for an event that could not be fetched.
    links.channelEventInfo = [this](const mirsk::Channel& c) -> std::optional<mirsk::Event> {
      auto found = fetched.find(c.serviceId());
      if (found == fetched.end()) return std::nullopt;
      return found->second;
    };
    links.recordingReservationItems = [this] { return recording; };
    links.preparingRecordingReservationItems = [this] { return preparing; };
    links.tunerModelName = [this] { return model; };
    // The ask is recorded before the answer, so it shows up in pictureAsks even when there is no
    // picture to give.
    links.thumbnail = [this](uint16_t sid, int index, uint16_t eid) -> std::optional<quarn::Data> {
      pictureAsks.push_back({sid, index, eid});
      return picture;
    };
    // The -1 marks an ask for the current picture. It cannot be mistaken for an event id, since
    // those are unsigned 16-bit values.
    links.currentThumbnail = [this](uint16_t sid, int index) -> std::optional<quarn::Data> {
      pictureAsks.push_back({sid, index, -1});
      return picture;
    };
    MirskController::sharedInstance().setLinks(links);
  }
  void TearDown() override { bridge_test::resetBridgeAndStores(); }
  // The reply to one request (every request here answers).
  Json ask(const std::string& request) {
    // EXPECT rather than ASSERT, because the fatal form needs a function that returns void. The
    // request is printed to tell which one failed.
    Json v = bridge_test::ask(request);
    EXPECT_TRUE(v.is<JsonObject>()) << request;
    return v;
  }
  // A missing key throws and so fails the test, which means that reading a value also checks that
  // the key is there. The reference points into the reply: once the reply variable is assigned
  // again, references taken from it earlier must not be used.
  static const Json& at(const Json& v, const char* key) { return v.get<JsonObject>().at(key); }
  static std::string result(const Json& reply) { return at(reply, "Result").get<std::string>(); }
  static const JsonArray& list(const Json& reply) { return at(reply, "Data").get<JsonArray>(); }
  // The channel's short id takes the upper 16 bits and the event id the lower 16, as the page sees
  // them in objectId.
  uint32_t refId(const ChannelRef& c, uint16_t eventId) const {
    return MirskController::createProgramRefIdFromShortChannelRefId(c->shortChannelRefId(), eventId);
  }

  ChannelRef one, two, bs;
  EPGDayList onAir;
  std::map<size_t, EPGDayList> days;
  // A list of lists; the search test expects its hits in this order, running through the first
  // list and then the second.
  std::vector<EPGDayList> byGenre;
  std::optional<mirsk::Event> liveEvent;
  std::map<uint16_t, mirsk::Event> fetched;
  std::vector<mirsk::ReservationItemRef> recording, preparing;
  std::optional<std::string> model;
  std::optional<quarn::Data> picture;
  std::vector<int> selectors;
  std::vector<uint8_t> genres;
  // One entry for each picture ask: service id, index, then the event id or -1.
  std::vector<std::vector<int>> pictureAsks;
};

TEST_F(BridgeProgramsTest, ProgrammeReferenceIdHalves) {
  // 258 is 0x0102 and 772 is 0x0304, so the joined id is 0x01020304, which is 16909060. Four
  // different bytes reveal swapped halves or a wrong shift.
  EXPECT_EQ(MirskController::createProgramRefIdFromShortChannelRefId(258, 772), 16909060u);
  EXPECT_EQ(MirskController::getShortChannelRefIdFromProgramRefId(16909060), 258);
  EXPECT_EQ(MirskController::getEventIdFromProgramRefId(16909060), 772);
  // The largest halves must fill all 32 bits and stay unsigned; with a signed result the id would
  // turn negative.
  EXPECT_EQ(MirskController::createProgramRefIdFromShortChannelRefId(0xFFFF, 0xFFFF), 0xFFFFFFFFu);
}

// No list is filled and no condition registered, so each request has nothing to return. That
// counts as success with an empty array, also for a broadcastType of 0, 4 or a string.
TEST_F(BridgeProgramsTest, EmptyStoreAndUnknownWavesAnswerEmptyArrays) {
  for (const char* request :
       {R"({"ApiName":"reqCurrentProgramList","SessionId":1,"Data":{"broadcastType":0}})",
        R"({"ApiName":"reqCurrentProgramList","SessionId":1,"Data":{"broadcastType":4}})",
        R"({"ApiName":"reqCurrentProgramList","SessionId":1,"Data":{"broadcastType":"x"}})",
        R"({"ApiName":"reqGetProgramList","SessionId":1,"Data":{"broadcastType":1,"dateSegment":0}})",
        R"({"ApiName":"reqCurrentRecordingProgramList","SessionId":1,"Data":{"broadcastType":1}})",
        R"({"ApiName":"reqProgramSearchConditions","SessionId":1})"}) {
    Json r = ask(request);
    EXPECT_EQ(result(r), "success") << request;
    EXPECT_TRUE(list(r).empty()) << request;
  }
}

TEST_F(BridgeProgramsTest, CurrentProgrammesTakeTheLiveEventOverTheGuide) {
  // Event 10 is on the air on the current channel and 20 on channel two, both with rating 3 from
  // the helper.
  onAir = {programme(0x7FE1, 0x0400, 10, "Guide news", kNow - 600), programme(0x7FE2, 0x0408, 20, "Drama", kNow - 60)};
  // The current channel's live event is named like the start of its service name and has no
  // duration: the guide's title, a start and no end.
  mirsk::Event live;
  live.eventId = 10;
  live.eventName = "Kanto One";
  live.startDate = quarn::Date{kNow - 600};
  live.duration = 0;
  // Differs from the guide's 3, so the expected 5 shows that the live event's rating wins.
  live.rating = 5;
  liveEvent = live;
  // These three bytes encode to "cG5n" in base64 with no padding.
  picture = quarn::Data{'p', 'n', 'g'};
  Json r = ask(R"({"ApiName":"reqCurrentProgramList","SessionId":1,"Data":{"broadcastType":1}})");
  EXPECT_EQ(at(r, "ApiName").get<std::string>(), "resCurrentProgramList");
  EXPECT_EQ(result(r), "success");
  ASSERT_EQ(list(r).size(), 2u);
  // The guide is asked once, with the request's broadcastType 1 as the selector.
  EXPECT_EQ(selectors, std::vector<int>{1});
  const Json& first = list(r)[0];
  EXPECT_EQ(at(at(first, "serviceInfo"), "serviceId").get<int64_t>(), 0x0400);
  EXPECT_TRUE(at(first, "previewing").get<bool>());
  EXPECT_FALSE(at(first, "recording").get<bool>());
  // Widened to 64 bits because the unsigned id may not fit a signed 32-bit integer.
  EXPECT_EQ(at(first, "objectId").get<int64_t>(), int64_t{refId(one, 10)});
  EXPECT_EQ(at(first, "eventName").get<std::string>(), "Guide news");
  EXPECT_EQ(at(first, "eventDescription").get<std::string>(), "Guide news tonight");
  EXPECT_DOUBLE_EQ(at(first, "startDate").get<double>(), kNow - 600);
  // A duration of 0 means that the end is not known: the reply has null, not an end equal to the
  // start.
  EXPECT_TRUE(at(first, "endDate").is<picojson::null>());
  EXPECT_EQ(at(first, "parentalRate").get<int64_t>(), 5);
  EXPECT_TRUE(at(first, "freeCA").get<bool>());
  // A genre byte splits into two halves: 0x01 gives main 0 and sub 1, 0x70 gives main 7 and sub 0.
  EXPECT_EQ(at(first, "genre").serialize(), R"([{"main":0,"sub":1},{"main":7,"sub":0}])");
  EXPECT_EQ(at(at(first, "thumbnailInfo"), "thumbnail").get<std::string>(), "cG5n");
  EXPECT_EQ(at(at(first, "thumbnailInfo"), "mediaType").get<int64_t>(), 0);
  // The previewed channel is asked for its current picture with index 1, hence the -1 in place of
  // an event id.
  EXPECT_EQ(pictureAsks.front(), (std::vector<int>{0x0400, 1, -1}));
  // The other channel's event cannot be fetched: only the channel keys, though the guide has it.
  const JsonObject& second = list(r)[1].get<JsonObject>();
  EXPECT_FALSE(second.at("previewing").get<bool>());
  EXPECT_FALSE(second.at("recording").get<bool>());
  // The picture key is missing here, while the programme keys checked below are present and null.
  // A page can tell the two apart, so both forms are pinned.
  EXPECT_EQ(second.count("thumbnailInfo"), 0u);
  for (const char* key : {"objectId", "eventName", "eventDescription", "startDate", "endDate", "genre", "freeCA",
                          "parentalRate", "extendedItemInfo"})
    EXPECT_TRUE(second.at(key).is<picojson::null>()) << key;

  // Fetched from the receiver, with a real name and a duration.
  mirsk::Event other;
  other.eventId = 21;
  other.eventName = "Live drama";
  other.startDate = quarn::Date{kNow - 60};
  other.duration = 600;
  other.items = quarn::Array{quarn::Dictionary{{"name", "Cast"}, {"text", "Someone"}}, quarn::Dictionary{{"name", "x"}}};
  // From here on channelEventInfo finds an event for channel two, and the same request gives a
  // filled second entry.
  fetched[0x0408] = other;
  r = ask(R"({"ApiName":"reqCurrentProgramList","SessionId":1,"Data":{"broadcastType":1}})");
  const Json& fetchedOne = list(r)[1];
  EXPECT_EQ(at(fetchedOne, "objectId").get<int64_t>(), int64_t{refId(two, 21)});
  EXPECT_EQ(at(fetchedOne, "eventName").get<std::string>(), "Live drama");
  // The start kNow - 60 plus the 600 of the live event, not the guide's 1800.
  EXPECT_DOUBLE_EQ(at(fetchedOne, "endDate").get<double>(), kNow + 540);
  // The live event sets no rating and no description, so both come from the guide item on that
  // channel, even though its event id is 20 and the live one is 21. The objectId above follows the
  // live event.
  EXPECT_EQ(at(fetchedOne, "parentalRate").get<int64_t>(), 3);
  EXPECT_EQ(at(fetchedOne, "eventDescription").get<std::string>(), "Drama tonight");
  // The second item has a name and no text and is left out.
  EXPECT_EQ(at(fetchedOne, "extendedItemInfo").serialize(), R"([{"extendedText":"Someone","itemName":"Cast"}])");
}

TEST_F(BridgeProgramsTest, RecordingRuleStepsInOrder) {
  // Live event 10 on channel one, guide item event 10.
  mirsk::Event live;
  live.eventId = 10;
  live.eventName = "News";
  const EPGItemRef item = programme(0x7FE1, 0x0400, 10, "News", kNow - 600);
  struct Case {
    const char* name;
    mirsk::ReservationItemRef reservation;
    bool preparingOnly;
    const char* tunerModel;
    bool expected;
  };
  // Event id 99 differs from the live event 10, so in those rows the state alone decides. States 2
  // and 3 count as recording; state 1 counts with cloud storage and not without it. The event's
  // own id counts even in state 0. None of this helps on another channel: the fifth row has the
  // right event id and is still false. The last two rows put the same reservation in the preparing
  // list, where the tuner model decides.
  const Case cases[] = {
      {"running on the channel", reservation(0x7FE1, 0x0400, 99, 2, false), false, nullptr, true},
      {"running open-ended on the channel", reservation(0x7FE1, 0x0400, 99, 3, false), false, nullptr, true},
      {"running on another channel", reservation(0x7FE2, 0x0408, 10, 2, false), false, nullptr, false},
      {"own event id on the channel", reservation(0x7FE1, 0x0400, 10, 0, false), false, nullptr, true},
      {"own event id on another channel", reservation(0x7FE2, 0x0408, 10, 1, true), false, nullptr, false},
      {"cloud, about to record", reservation(0x7FE1, 0x0400, 99, 1, true), false, nullptr, true},
      {"local, about to record", reservation(0x7FE1, 0x0400, 99, 1, false), false, nullptr, false},
      {"preparing, other tuner", reservation(0x7FE1, 0x0400, 99, 2, false), true, "NTX-B100", false},
      {"preparing, the preparing-counts tuner", reservation(0x7FE1, 0x0400, 99, 2, false), true, "NTX-A220CW", true},
  };
  for (const Case& c : cases) {
    // Both lists are emptied so that a case is judged by its single reservation and not by those
    // of earlier rows.
    recording.clear();
    preparing.clear();
    (c.preparingOnly ? preparing : recording).push_back(c.reservation);
    model = c.tunerModel ? std::optional<std::string>(c.tunerModel) : std::nullopt;
    // Called directly, without a request, so the channel, live event and guide item are the same
    // for every row.
    const JsonObject d = MirskController::sharedInstance().createDictionaryWithChannel(one, live, item, std::nullopt,
                                                                                       false, false);
    EXPECT_EQ(d.at("recording").get<bool>(), c.expected) << c.name;
  }
}

TEST_F(BridgeProgramsTest, DayListDetailsAndPicture) {
  const quarn::Array extended{quarn::Dictionary{{"name", "Cast"}, {"text", "Someone"}},
                              quarn::Dictionary{{"text", "no name"}}};
  // Stored under day 2 and also starting two days after kNow. The first item carries a nameless
  // entry that the details must drop.
  days[2] = {programme(0x7FE1, 0x0400, 772, "Morning", kNow + 2 * 86400, extended),
             programme(4, 101, 30, "BS film", kNow + 2 * 86400 + 3600)};
  Json r = ask(R"({"ApiName":"reqGetProgramList","SessionId":3,"Data":{"broadcastType":9,"dateSegment":2}})");
  EXPECT_EQ(result(r), "success");
  ASSERT_EQ(list(r).size(), 2u);
  // The request says broadcastType 9, and the guide is asked with selector 0; the reply then holds
  // programmes of both channels.
  EXPECT_EQ(selectors, std::vector<int>{0});
  const Json& morning = list(r)[0];
  EXPECT_EQ(at(morning, "objectId").get<int64_t>(), int64_t{refId(one, 772)});
  EXPECT_EQ(at(morning, "eventName").get<std::string>(), "Morning");
  EXPECT_DOUBLE_EQ(at(morning, "endDate").get<double>(), kNow + 2 * 86400 + 1800);
  // The guide has a description and items for this programme, but the day list sends them as null.
  // A page gets them with reqProgramInfo below.
  EXPECT_TRUE(at(morning, "eventDescription").is<picojson::null>());
  EXPECT_TRUE(at(morning, "extendedItemInfo").is<picojson::null>());
  EXPECT_TRUE(at(morning, "thumbnailInfo").is<picojson::null>());
  EXPECT_EQ(at(at(list(r)[1], "serviceInfo"), "broadcastType").get<int64_t>(), 2);

  // Details by the reference id as a number or as a decimal string.
  const std::string id = std::to_string(refId(one, 772));
  // The second form is the same number in quotes, which makes it a JSON string.
  for (const std::string& objectId : {id, "\"" + id + "\""}) {
    r = ask(R"({"ApiName":"reqProgramInfo","SessionId":4,"Data":{"objectId":)" + objectId + "}}");
    EXPECT_EQ(result(r), "success");
    EXPECT_EQ(at(at(r, "Data"), "eventDescription").get<std::string>(), "Morning tonight");
    EXPECT_EQ(at(at(r, "Data"), "extendedItemInfo").serialize(), R"([{"extendedText":"Someone","itemName":"Cast"}])");
    EXPECT_TRUE(at(at(r, "Data"), "thumbnailInfo").is<picojson::null>());
  }
  // Asks are recorded even when no picture is set, so an empty list proves that neither the day
  // list nor the details went to fetch one.
  EXPECT_TRUE(pictureAsks.empty());
  picture = quarn::Data{1, 2, 3, 4};
  r = ask(R"({"ApiName":"reqGetProgramThumbnail","SessionId":5,"Data":{"objectId":)" + id + "}}");
  EXPECT_EQ(at(r, "ApiName").get<std::string>(), "resGetProgramThumbnail");
  EXPECT_EQ(at(at(at(r, "Data"), "thumbnailInfo"), "thumbnail").get<std::string>(), "AQIDBA==");
  // Here the picture is asked for by event id 772, taken from the lower half of the reference id.
  EXPECT_EQ(pictureAsks.back(), (std::vector<int>{0x0400, 1, 772}));

  // A channel without the programme: the channel keys and null programme keys; no channel (or an
  // id of the wrong kind): the request's Data and failure.
  r = ask(R"({"ApiName":"reqProgramInfo","SessionId":6,"Data":{"objectId":)" + std::to_string(refId(one, 5)) + "}}");
  // Channel one is known but event 5 is on no day, and a known channel is enough for success.
  EXPECT_EQ(result(r), "success");
  EXPECT_TRUE(at(at(r, "Data"), "eventName").is<picojson::null>());
  EXPECT_TRUE(at(at(r, "Data"), "objectId").is<picojson::null>());
  // 4294967295 is a number of the right kind, but its channel half 0xFFFF belongs to no channel in
  // the list. The other two are neither number nor string.
  for (const char* data : {R"({"objectId":4294967295})", R"({"objectId":{"a":1}})", R"({"objectId":[1]})"}) {
    r = ask(std::string(R"({"ApiName":"reqProgramInfo","SessionId":7,"Data":)") + data + "}");
    EXPECT_EQ(result(r), "failure") << data;
    // The expected text is parsed and serialized again, so both sides have the same formatting.
    EXPECT_EQ(at(r, "Data").serialize(), bridge_test::parse(data).serialize()) << data;
  }
}

TEST_F(BridgeProgramsTest, RecordingProgrammesCarryTheirChannelIds) {
  // The first reservation is on channel two, the second on ids that are not in the channel list.
  recording = {reservation(0x7FE2, 0x0408, 20, 2, false), reservation(0x1234, 0x0999, 1, 2, false)};
  Json r = ask(R"({"ApiName":"reqCurrentRecordingProgramList","SessionId":1,"Data":{"broadcastType":"3"}})");
  EXPECT_EQ(result(r), "success");
  ASSERT_EQ(list(r).size(), 2u);
  EXPECT_EQ(at(list(r)[0], "serviceId").get<int64_t>(), 0x0408);
  EXPECT_EQ(at(list(r)[0], "originalNetworkId").get<int64_t>(), 0x7FE2);
  EXPECT_EQ(at(list(r)[0], "serviceName").get<std::string>(), "Two");
  // The channel is known but has no event to fetch, so its entry has the channel's ids and name
  // with a null event name.
  EXPECT_TRUE(at(list(r)[0], "eventName").is<picojson::null>());
  EXPECT_TRUE(at(list(r)[0], "previewing").is<bool>());
  // A reservation whose channel is not known: ids 0 and null names only.
  EXPECT_EQ(list(r)[1].serialize(), R"({"eventName":null,"originalNetworkId":0,"serviceId":0,"serviceName":null})");
}

TEST_F(BridgeProgramsTest, SearchByTheStoredCondition) {
  const quarn::Array extended{quarn::Dictionary{{"name", "Guest"}, {"text", "Famous Singer"}}};
  // The last item contains "News" but sits on a channel that is not in the list, so it must never
  // be among the hits.
  byGenre = {{programme(0x7FE1, 0x0400, 1, "Evening News", kNow), programme(4, 101, 2, "BS News", kNow)},
             {programme(0x7FE2, 0x0408, 3, "Music", kNow + 86400, extended),
              programme(0x7FE9, 0x0999, 4, "News elsewhere", kNow + 86400)}};
  // Registers the condition under key "k" and searches by that key at once. The result is the
  // titles in reply order; the conditions passed in must all use "k".
  auto search = [this](const std::string& condition) {
    Json r = ask(R"({"ApiName":"reqRegistProgramSearchCondition","SessionId":1,"Data":)" + condition + "}");
    EXPECT_EQ(result(r), "success");
    r = ask(R"({"ApiName":"reqSearchProgramList","SessionId":2,"Data":{"searchKey":"k"}})");
    EXPECT_EQ(result(r), "success");
    std::vector<std::string> names;
    // A hit without a title becomes "?", so it shows as a mismatch instead of failing on the type.
    for (const Json& d : list(r))
      names.push_back(at(d, "eventName").is<std::string>() ? at(d, "eventName").get<std::string>() : "?");
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(search(R"({"key":"k","genre":{"main":255},"broadcastType":0,"keywords":["News"]})"),
            (Names{"Evening News", "BS News"}));
  EXPECT_EQ(genres.back(), 255);
  // In a condition 2 keeps the hit on channel one and 3 the BS one, whereas serviceInfo reports
  // broadcastType 2 for the BS channel. The two numberings must not be mixed.
  EXPECT_EQ(search(R"({"key":"k","genre":{"main":255},"broadcastType":2,"keywords":["News"]})"),
            (Names{"Evening News"}));
  // 511 is 0x1FF; its low eight bits give the 255 that reaches the guide.
  EXPECT_EQ(search(R"({"key":"k","genre":{"main":511},"broadcastType":3,"keywords":[""]})"), (Names{"BS News"}));
  EXPECT_EQ(genres.back(), 255);
  // The link returns the same items for every genre, so the empty result is due to the keyword:
  // matching respects upper and lower case.
  EXPECT_EQ(search(R"({"key":"k","genre":{"main":7},"keywords":["news"]})"), Names{});
  EXPECT_EQ(genres.back(), 7);
  // Only the first keyword has an effect. "Singer" is found in the extended text of "Music", which
  // has no "News" anywhere, so requiring both would give nothing, and accepting either would add
  // the two news programmes.
  EXPECT_EQ(search(R"({"key":"k","genre":{"main":255},"keywords":["Singer","News"]})"), (Names{"Music"}));
  // Fields of the wrong kind: a keyword string is no keyword list, a genre that is not an object
  // reads 0.
  EXPECT_EQ(search(R"({"key":"k","genre":"all","broadcastType":"2","keywords":"Music"})"),
            (Names{"Evening News", "BS News", "Music"}));
  EXPECT_EQ(genres.back(), 0);
  // The details of a hit, and the stored condition as the page registered it.
  Json r = ask(R"({"ApiName":"reqSearchProgramList","SessionId":2,"Data":{"searchKey":"k"}})");
  // Unlike the day list, a search hit carries its description.
  EXPECT_EQ(at(list(r)[0], "eventDescription").get<std::string>(), "Evening News tonight");
  r = ask(R"({"ApiName":"reqProgramSearchConditions","SessionId":3})");
  // After all the searches above there is one condition left, the last one, with its keywords
  // still the string the page sent.
  ASSERT_EQ(list(r).size(), 1u);
  EXPECT_EQ(at(list(r)[0], "keywords").serialize(), R"("Music")");
  // Another key, or a key of another kind, finds nothing.
  r = ask(R"({"ApiName":"reqSearchProgramList","SessionId":4,"Data":{"searchKey":"other"}})");
  EXPECT_TRUE(list(r).empty());
  // The key inside an array is not unpacked: it is treated like an unknown key.
  r = ask(R"({"ApiName":"reqSearchProgramList","SessionId":4,"Data":{"searchKey":["k"]}})");
  EXPECT_TRUE(list(r).empty());
}

}  // namespace
