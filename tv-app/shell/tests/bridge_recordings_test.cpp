// The bridge's recorded contents and recorded playback as a page meets them: requests in, replies
// and pushes out, over the recordings store, Control's recorded-playback controller, a main
// window double with its recorded-playback display, and the links for the tuner's answers.
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/shell/alerts.h"

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/tests/bridge_test_support.h"
#include "tv-app/shell/window_controllers.h"

namespace {

using mirsk::Json;
using mirsk::JsonArray;
using mirsk::JsonObject;
using mirsk::MediaContentRef;
using mirsk::MirskController;
using bridge_test::parse;

// The fixture's clock starts here, and recording starts are set relative to it, so elapsed times
// are exact.
constexpr double kNow = 1700000000;

// Writes down the display calls in order. Positions go through std::to_string, which prints six
// decimals, so 0.5 is expected as "0.500000". The kind can be changed, which lets a test pose as
// another display without a second double. Volume, mute and search calls leave no trace.
struct RecordedOsd : mirsk::OsdController {
  Kind k = Kind::kRecordedPlayback;
  std::vector<std::string> calls;
  Kind kind() const override { return k; }
  void setAudioVolume(float) override {}
  void muteButtonPressed() override {}
  void unmuteButtonPressed() override {}
  void searchButtonPressed() override {}
  void playButtonPressed() override { calls.push_back("play"); }
  void pauseButtonPressed() override { calls.push_back("pause"); }
  void skipForwardButtonPressed() override { calls.push_back("forward"); }
  void skipBackButtonPressed() override { calls.push_back("back"); }
  void stopButtonPressed() override { calls.push_back("stop"); }
  void startDraggingSeekbarWithNormalizedPos(double p) override { calls.push_back("start " + std::to_string(p)); }
  void seekbarValueChangeWithNormalizedPos(double p) override { calls.push_back("change " + std::to_string(p)); }
  void endDraggingSeekbarWithNormalizedPos(double p) override { calls.push_back("end " + std::to_string(p)); }
};

// Stands in for the main window and remembers what it was told to play, so that a later request
// finds the recording already playing. Calls that no test checks do nothing.
struct PlayerMain : mirsk::MainWindowController {
  RecordedOsd osd;
  MediaContentRef playing;
  std::vector<std::string> played;
  int fronts = 0, stops = 0;
  std::vector<std::pair<mirsk::ChannelRef, bool>> selected;
  void showWindow() override { ++fronts; }
  void close() override {}
  void stopPlaying() override { ++stops; }
  void setLevel(int) override {}
  // Keeps the channel and the gotoViewer flag; the last flag is dropped.
  void selectChannel(mirsk::ChannelRef c, bool gotoViewer, bool) override { selected.emplace_back(c, gotoViewer); }
  mirsk::OsdController* osdController() override { return &osd; }
  void playMediaContent(const MediaContentRef& c, bool gotoViewer) override {
    // The suffix makes the flag visible in the string: an expected plain "a" also says that
    // gotoViewer was false.
    played.push_back(c->object_id() + (gotoViewer ? " viewer" : ""));
    playing = c;
  }
  MediaContentRef playingMediaContent() override { return playing; }
};

// A recording as the tuner lists it; `extra` overrides or adds fields.
MediaContentRef recording(const std::string& id, quarn::Dictionary extra = {}) {
  quarn::Dictionary info{{"object_id", id},
                         {"dc_title", "Title " + id},
                         {"res", "http://127.0.0.1:50125/content/" + id + ".ts"},
                         {"res_duration", 1800},
                         {"serviceId", 0x0400},
                         {"originalNetworkId", 0x7FE1},
                         {"dc_date", quarn::Date{kNow - 7200}},
                         {"program", quarn::Dictionary{{"eventId", 0x0304}, {"eventName", "News " + id}}}};
  // Whole keys are replaced, not merged. An extra "program" takes the place of the complete nested
  // dictionary, so an event id or name it does not repeat is gone.
  for (auto& [k, v] : extra) info[k] = v;
  return mirsk::MediaContent::initWithInfo(info);
}

// Has no service name; the tests here use the channel's ids alone.
mirsk::ChannelRef channel(int onid, int sid, int number) {
  return mirsk::Channel::channelWithInfo(quarn::Dictionary{{"originalNetworkId", onid},
                                                           {"serviceId", sid},
                                                           {"threeDigitNumbr", number},
                                                           {"branchNumber", 0},
                                                           {"serviceType", 1},
                                                           {"checked", true},
                                                           {"frequency", 473142857}});
}

// Nothing here runs by itself. Work for the main queue and delayed work is stored, and a test runs
// it with runMain() and runDelayed(), which lets it check the state before, between and after.
// Pushes are parsed on arrival and kept in order.
class BridgeRecordingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_test::resetBridgeAndStores();
    // Drops a list left by an earlier test, with its contents, before the hooks and sources are
    // put in place for this one.
    mirsk::MediaContentList::destroySharedInstance();
    mirsk::MediaContentList::Hooks hooks;
    // The three hooks throw their work away, so the store does nothing in the background and holds
    // just what a test adds through hold().
    hooks.mainAsync = [](std::function<void()>) {};
    hooks.mainAfter = [](std::chrono::milliseconds, std::function<void()>) {};
    hooks.background = [](std::function<void()>) {};
    mirsk::MediaContentList::setHooksForTesting(hooks);
    mirsk::MediaContentList::Sources sources;
    // Returns 0 for success and keeps the id, so the removals that reached the source can be told
    // from those merely announced.
    sources.removeMediaContent = [this](const mirsk::MediaContent& c) {
      removed.push_back(c.object_id());
      return 0;
    };
    mirsk::MediaContentList::setSources(sources);
    mirsk::ChannelList::sharedInstance().setChannels(mirsk::ChannelArray{channel(0x7FE1, 0x0400, 11)});

    MirskController::Links links;
    links.push = [this](const std::string& bytes) { pushes.push_back(parse(bytes)); };
    // Queued rather than run at once: what a request does on the main queue is not visible until
    // runMain().
    links.onMain = [this](std::function<void()> w) { mainQueue.push_back(std::move(w)); };
    links.afterOnGlobal = [this](std::chrono::milliseconds d, std::function<void()> w) {
      delayed.emplace_back(d, std::move(w));
    };
    links.mainWindow = [this] { return &main; };
    links.showManagementWindow = [this](int t) { management.push_back(t); };
    links.tunerConnectionState = [this] { return tunerState; };
    links.now = [this] { return now; };
    // Empty until hold() is called, which differs from a list without recordings.
    links.mediaContentList = [this] { return listed; };
    // The return value 0 reports that the call worked; the state itself goes out through the
    // pointer.
    links.getStorageState = [this](uint8_t* state) {
      *state = storageState;
      return uint32_t{0};
    };
    // A single id has a picture, so every other id takes the failure path.
    links.thumbnailData = [this](const std::string& id) -> std::optional<quarn::Data> {
      if (id != "r1") return std::nullopt;
      return quarn::Data{0xFF, 0xD8, 0xFF};
    };
    links.editMediaContent = [this](const mirsk::MediaContent& c, const quarn::Dictionary& edited) {
      edits.push_back(c.object_id() + (edited.at("protection").to_bool() ? " on" : " off"));
      return 0;
    };
    links.cloudDownloadQuota = [this] { return quota; };
    links.cloudPlanStatus = [] { return quarn::Dictionary{}; };
    links.recordingReservationItems = [this] { return recordingReservations; };
    // The button is added in brackets when there is one, so one string is enough to check both.
    links.recordingAlert = [this](const std::string& text, const std::string& button) {
      alerts.push_back(text + (button.empty() ? "" : " [" + button + "]"));
    };
    MirskController::sharedInstance().setLinks(links);
  }
  void TearDown() override {
    // The playback controller is shared and would keep the recording for the next test, so it is
    // emptied before the reset.
    mirsk::Control::sharedInstance().playController()->setPlayingContent(nullptr);
    bridge_test::resetBridgeAndStores();
    mirsk::MediaContentList::destroySharedInstance();
  }

  // Listed by the tuner and held by the store.
  void hold(const std::vector<MediaContentRef>& contents) {
    listed = contents;
    for (const auto& c : contents) mirsk::MediaContentList::sharedInstance().addMediaContent(c);
  }
  Json ask(const std::string& request) { return bridge_test::ask(request); }
  static const Json& at(const Json& v, const char* key) { return v.get<JsonObject>().at(key); }
  static int64_t number(const Json& v, const char* key) { return at(v, key).get<int64_t>(); }
  void runMain() {
    while (!mainQueue.empty()) {
      // The batch is moved out first because running an item may queue another, which would
      // invalidate the loop's iterators. The outer loop goes on until nothing new was queued;
      // clear() puts the moved-from vector into a known state.
      auto work = std::move(mainQueue);
      mainQueue.clear();
      for (auto& w : work) w();
    }
  }
  // Runs the delayed work in order of its time, each item when its time comes.
  std::vector<std::pair<double, Json>> runDelayed() {
    std::vector<std::pair<double, Json>> timed;
    double clock = 0;
    while (!delayed.empty()) {
      // Taken out and erased before it runs, since the work may add to the same vector.
      auto [d, w] = std::move(delayed.front());
      delayed.erase(delayed.begin());
      clock += std::chrono::duration<double>(d).count();
      // The count before the run tells which pushes this item made; they all get the present clock
      // value.
      const size_t before = pushes.size();
      w();
      for (size_t i = before; i < pushes.size(); ++i) timed.emplace_back(clock, pushes[i]);
    }
    return timed;
  }
  std::vector<Json> pushesNamed(const std::string& name) const {
    std::vector<Json> out;
    for (const Json& p : pushes)
      if (at(p, "ApiName").get<std::string>() == name) out.push_back(p);
    return out;
  }
  // A playing recording at an apparent position, with its playback control made.
  MediaContentRef playAt(const MediaContentRef& content) {
    mirsk::RecPlayController* player = mirsk::Control::sharedInstance().playController();
    player->setPlayingContent(content);
    player->createPlayControl();
    main.playing = content;
    return content;
  }

  PlayerMain main;
  std::vector<Json> pushes;
  std::vector<std::function<void()>> mainQueue;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
  std::vector<int> management;
  std::vector<std::string> removed, edits, alerts;
  // Without a value until a test calls hold(): no answer from the tuner, not an empty list.
  std::optional<std::vector<MediaContentRef>> listed;
  std::vector<mirsk::ReservationItemRef> recordingReservations;
  quarn::Dictionary quota;
  // With 2 the recordings are reported as connected, with 1 as not.
  uint8_t storageState = 2;
  int64_t tunerState = 0;
  double now = kNow;
};

TEST_F(BridgeRecordingsTest, ContentDictionariesAsThePagesReadThem) {
  // The extended descriptions are a flat array of alternating names and texts. "Cast" and "Ann"
  // form a pair; "Dangling" has no partner.
  hold({recording("done", {{"recordedState", 3},
                           {"viewingState", 2},
                           {"recordedQuality", 2},
                           {"protection", true},
                           {"program", quarn::Dictionary{{"eventId", 0x0304},
                                                         {"eventName", "Drama"},
                                                         {"eventExtendedDescriptions",
                                                          quarn::Array{"Cast", "Ann", "Dangling"}}}}}),
        recording("live", {{"recordingState", true},
                           {"program", quarn::Dictionary{{"eventExtendedDescriptions", quarn::Array{"Alone"}}}}})});
  Json list = ask(R"({"ApiName":"reqGetContentList","SessionId":1})");
  ASSERT_TRUE(at(list, "Data").is<JsonArray>());
  const JsonArray& items = at(list, "Data").get<JsonArray>();
  ASSERT_EQ(items.size(), 2u);

  const Json& done = items[0];
  EXPECT_EQ(at(done, "objectId").get<std::string>(), "done");
  EXPECT_EQ(number(done, "recDuration"), 1800);
  EXPECT_EQ(number(done, "recordState"), 3);   // a record error
  EXPECT_EQ(number(done, "recErrorState"), 0);  // two flags together
  // Viewing state 2 and quality 2 are both reported as 3, so the page's numbers are not the stored
  // ones.
  EXPECT_EQ(number(done, "playbackState"), 3);
  EXPECT_EQ(number(done, "recordQuality"), 3);
  EXPECT_TRUE(at(done, "deleteProtected").get<bool>());
  EXPECT_TRUE(at(done, "partitionConnected").get<bool>());
  EXPECT_FALSE(at(done, "playingState").get<bool>());
  EXPECT_TRUE(at(done, "chapterInfo").get<JsonArray>().empty());
  EXPECT_TRUE(at(at(done, "writableInfo"), "writable").get<bool>());
  const Json& program = at(done, "programInfo");
  // The channel's short reference id and the event id.
  const mirsk::ChannelRef listedChannel = mirsk::ChannelList::sharedInstance().channelWithServiceId(0x0400, 0x7FE1);
  ASSERT_TRUE(listedChannel);
  // The upper part is looked up rather than written out, since the short id belongs to the
  // channel. It is widened before the shift so that a large id cannot overflow.
  EXPECT_EQ(number(program, "objectId"), (int64_t{listedChannel->shortChannelRefId()} << 16) | 0x0304);
  EXPECT_EQ(number(at(program, "serviceInfo"), "serviceId"), 0x0400);
  const JsonArray& extended = at(program, "extendedItemInfo").get<JsonArray>();
  // One pair remains; the name without a text is dropped.
  ASSERT_EQ(extended.size(), 1u);
  EXPECT_EQ(at(extended[0], "itemName").get<std::string>(), "Cast");
  EXPECT_EQ(at(extended[0], "extendedText").get<std::string>(), "Ann");

  // In progress: the duration grows with the clock; one extended element gives null.
  const Json& live = items[1];
  EXPECT_EQ(number(live, "recordState"), 2);
  // kNow less the start at kNow - 7200, not the 1800 stored as res_duration.
  EXPECT_EQ(number(live, "recDuration"), 7200);
  EXPECT_TRUE(at(at(live, "programInfo"), "extendedItemInfo").is<picojson::null>());
  // The half second checks the rounding: 7261.5 is cut to 7261, not rounded up.
  now += 61.5;
  Json again = ask(R"({"ApiName":"reqContentInfo","SessionId":2,"Data":{"objectId":"live"}})");
  EXPECT_EQ(number(at(again, "Data"), "recDuration"), 7261);

  // The storage not connected; an unknown id fails with the request's data.
  storageState = 1;
  // The state is read again for each request, so the same recording changes without being listed
  // anew.
  EXPECT_FALSE(at(at(ask(R"({"ApiName":"reqContentInfo","SessionId":3,"Data":{"objectId":"done"}})"), "Data"),
                  "partitionConnected")
                   .get<bool>());
  Json unknown = ask(R"({"ApiName":"reqContentInfo","SessionId":4,"Data":{"objectId":"none"}})");
  EXPECT_EQ(at(unknown, "Result").get<std::string>(), "failure");
}

TEST_F(BridgeRecordingsTest, RecErrorStateTable) {
  // A single known flag maps to its own state and 0 maps to 1. Values that match no entry give 0:
  // 3 is two flags at once, 2048 is a lone bit without a state, and -1 has all bits set.
  const std::pair<int64_t, int64_t> table[] = {{0, 1},   {1, 3},    {2, 13},   {4, 12},  {8, 14},   {16, 6},
                                               {32, 9},  {64, 19},  {128, 10}, {256, 11}, {512, 28}, {1024, 2},
                                               {8192, 32}, {3, 0},  {2048, 0}, {-1, 0}};
  for (const auto& [flags, state] : table) EXPECT_EQ(MirskController::getRecErrorState(flags), state) << flags;
}

TEST_F(BridgeRecordingsTest, ThumbnailIsBase64OrFailure) {
  Json r = ask(R"({"ApiName":"reqThumbnail","SessionId":1,"Data":{"objectId":"r1"}})");
  // The bytes FF D8 FF are "/9j/" in base64. The slashes show that the standard alphabet is used,
  // not the URL variant.
  EXPECT_EQ(at(at(r, "Data"), "thumbnail").get<std::string>(), "/9j/");
  r = ask(R"({"ApiName":"reqThumbnail","SessionId":2,"Data":{"objectId":"r2"}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "failure");
}

TEST_F(BridgeRecordingsTest, RemovalRefusalsAndIdsGivenTwice) {
  // "c" is protected, and this order of adding is the one the expectations below follow.
  hold({recording("a"), recording("b"), recording("c", {{"protection", true}})});
  struct Case {
    const char* ids;
    const char* result;
  };
  // Nothing, matching nothing: refused, nothing removed.
  for (const Case& c : {Case{"[]", "failure"}, Case{R"(["zz"])", "failure"}, Case{"5", "failure"}}) {
    Json r = ask(std::string(R"({"ApiName":"reqRemoveContents","SessionId":1,"Data":{"objectIds":)") + c.ids + "}}");
    EXPECT_EQ(at(r, "Result").get<std::string>(), c.result) << c.ids;
  }
  EXPECT_TRUE(removed.empty());

  // Ids twice remove once; the protected one stays but is announced like the others.
  Json r = ask(R"({"ApiName":"reqRemoveContents","SessionId":2,"Data":{"objectIds":["b","a","b","c"]}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
  // The request named b first, yet a is removed first: the order is that of the recordings held,
  // not of the ids.
  EXPECT_EQ(removed, (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> announced;
  for (const Json& p : pushesNamed("repUpdateContent")) {
    // Type 3 is sent for removals, 2 for changes such as the protection below.
    EXPECT_EQ(number(at(p, "Data"), "updateType"), 3);
    announced.push_back(at(at(p, "Data"), "objectId").get<std::string>());
  }
  EXPECT_EQ(announced, (std::vector<std::string>{"a", "b", "c"}));
  // The one left is the protected "c", although a removal was announced for it too.
  EXPECT_EQ(mirsk::MediaContentList::sharedInstance().count(), 1u);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(BridgeRecordingsTest, RecordingInProgressRefusesEveryRemoval) {
  // The request below does not name "live"; its recording in progress is enough to refuse the
  // removal of "old", with no push.
  hold({recording("old"), recording("live", {{"recordingState", true}})});
  Json r = ask(R"({"ApiName":"reqRemoveContents","SessionId":1,"Data":{"objectIds":["old"]}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "failure");
  EXPECT_TRUE(removed.empty());
  EXPECT_TRUE(pushes.empty());
}

TEST_F(BridgeRecordingsTest, ProtectionPushesTwiceAboutThreeAndSixSecondsLater) {
  hold({recording("a"), recording("b")});
  Json r = ask(R"({"ApiName":"reqContentsProtect","SessionId":1,"Data":{"objectIds":["a","a"],"protection":true}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
  // The id was given twice but the tuner is asked to change it once.
  EXPECT_EQ(edits, (std::vector<std::string>{"a on"}));
  // Answered at once, pushed later by delayed work items (no thread sleeps for them).
  EXPECT_TRUE(pushes.empty());
  // Runs the stored work against a counted clock, so the test does not wait the six seconds.
  const auto timed = runDelayed();
  ASSERT_EQ(timed.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(timed[i].first, 3.0 * (i + 1));
    EXPECT_EQ(at(timed[i].second, "ApiName").get<std::string>(), "repUpdateContent");
    EXPECT_EQ(at(at(timed[i].second, "Data"), "objectId").get<std::string>(), "a");
    EXPECT_EQ(number(at(timed[i].second, "Data"), "updateType"), 2);
  }
  r = ask(R"({"ApiName":"reqContentsProtect","SessionId":2,"Data":{"objectIds":["x"],"protection":false}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "failure");
  // The list was emptied by runDelayed() above, so this shows that a refused request queued
  // nothing new.
  EXPECT_TRUE(delayed.empty());
}

TEST_F(BridgeRecordingsTest, PlayRequestChecksAndHandOver) {
  hold({recording("a")});
  // An id that names no recording: success, nothing plays.
  Json r = ask(R"({"ApiName":"reqPlayMediaContent","SessionId":1,"Data":{"objectId":"nothing","playmode":0}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
  // The reply comes before the hand-over, so the player may be checked only after the main queue
  // has run.
  runMain();
  EXPECT_TRUE(main.played.empty());
  // The window is brought to the front even though there is nothing to play.
  EXPECT_EQ(main.fronts, 1);

  ask(R"({"ApiName":"reqPlayMediaContent","SessionId":2,"Data":{"objectId":"a"}})");
  runMain();
  EXPECT_EQ(main.played, (std::vector<std::string>{"a"}));
  auto standby = pushesNamed("repProgramStandby");
  ASSERT_EQ(standby.size(), 1u);
  EXPECT_EQ(number(at(standby[0], "Data"), "programType"), 2);
  EXPECT_EQ(at(at(standby[0], "Data"), "objectId").get<std::string>(), "a");

  // Already playing: not restarted, no standby.
  ask(R"({"ApiName":"reqPlayMediaContent","SessionId":3,"Data":{"objectId":"a"}})");
  // The double still has "a" as its playing recording from the request before, and that is what
  // the bridge compares with.
  runMain();
  EXPECT_EQ(main.played.size(), 1u);
  EXPECT_EQ(pushesNamed("repProgramStandby").size(), 1u);
}

TEST_F(BridgeRecordingsTest, CloudPlayTimeCheck) {
  // Quality 2: 33.75 MiB a minute. 200 MiB left of a 30-minute programme: about 5.9 minutes,
  // the alert says 0 hours and playback starts; nothing left: the alert and no playback;
  // TotalSize 0: no check.
  struct Case {
    const char* name;
    uint64_t total, used;
    bool alert, plays;
  };
  // The recording lasts 30 minutes and needs 30 times 33.75, or 1012.5 MiB. 200 MiB left is too
  // little but not nothing, so it plays with a warning. In the third row used exceeds total: an
  // unsigned difference would wrap to a huge remainder, so it has to count as nothing left.
  const Case cases[] = {{"200 MiB left", 1000ull << 20, 800ull << 20, true, true},
                        {"all used", 1000ull << 20, 1000ull << 20, true, false},
                        {"more used than there is", 1000ull << 20, 1200ull << 20, true, false},
                        {"no quota", 0, 0, false, true},
                        {"plenty", 100000ull << 20, 0, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same id is played in every row. Without emptying the store and the playing recording,
    // the second row would be taken for one that is already playing and would not start.
    mirsk::MediaContentList::sharedInstance().clearAllMediaContentsSet();
    main.played.clear();
    main.playing = nullptr;
    alerts.clear();
    // The quality sets the rate used in the calculation, and res is no longer the local address of
    // the other recordings.
    hold({recording("cloud", {{"res", "https://cloud.example/rec/1.m3u8"}, {"recordedQuality", 2}})});
    quota = {{"TotalSize", static_cast<int64_t>(c.total)}, {"UsedSize", static_cast<int64_t>(c.used)}};
    ask(R"({"ApiName":"reqPlayMediaContent","SessionId":1,"Data":{"objectId":"cloud"}})");
    runMain();
    EXPECT_EQ(main.played.size(), c.plays ? 1u : 0u);
    // Stops here on a wrong count, because alerts[0] is read next.
    ASSERT_EQ(alerts.size(), c.alert ? 1u : 0u);
    if (c.alert) {
      // The table's text with the hours left, 0.
      std::string message = mirsk::localizedString("CloudRecPlayTimeNotRemainMessage");
      // 200 MiB last less than an hour, so the hours are 0, as they are when nothing is left. A
      // text without "%d" would make replace() throw, which also fails the test.
      message.replace(message.find("%d"), 2, "0");
      EXPECT_NE(alerts[0].find(message), std::string::npos) << alerts[0];
      EXPECT_NE(alerts[0].find("[OK]"), std::string::npos) << alerts[0];
    }
  }
}

TEST_F(BridgeRecordingsTest, SeekScalingOfARecordingStillRecorded) {
  // 30 minutes into a 60-minute time reservation.
  playAt(recording("live", {{"recordingState", true}, {"dc_date", quarn::Date{kNow - 1800}}}));
  recordingReservations = {mirsk::ReservationItem::reservationItemWithInfo(quarn::Dictionary{
      {"type", 1}, {"originalNetworkId", 0x7FE1}, {"serviceId", 0x0400}, {"startTime", quarn::Date{kNow - 1800}},
      {"duration", 3600}})};
  MirskController& bridge = MirskController::sharedInstance();
  // The seek bar covers the planned 3600 seconds and 1800 are recorded, so a position is
  // multiplied by 2: 0.25 becomes 0.5.
  EXPECT_DOUBLE_EQ(bridge.scaledSeekPosition(0.25), 0.5);
  // 0.6 would become 1.2 and is limited to the end of what is recorded.
  EXPECT_DOUBLE_EQ(bridge.scaledSeekPosition(0.6), 1.0);
  // At the very start of the recording the position passes unchanged (not infinity).
  now = kNow - 1800;
  EXPECT_DOUBLE_EQ(bridge.scaledSeekPosition(0.25), 0.25);
  // An end before the start: unchanged (not negative).
  now = kNow;
  // The end now lies 100 seconds before the start, which would give a negative factor.
  recordingReservations[0]->setDuration(-100);
  EXPECT_DOUBLE_EQ(bridge.scaledSeekPosition(0.25), 0.25);
  // No reservation: unchanged.
  recordingReservations.clear();
  EXPECT_DOUBLE_EQ(bridge.scaledSeekPosition(0.25), 0.25);

  // Through the request: scaled on the request queue, committed on a global queue.
  recordingReservations = {mirsk::ReservationItem::reservationItemWithInfo(quarn::Dictionary{
      {"type", 1}, {"originalNetworkId", 0x7FE1}, {"serviceId", 0x0400}, {"startTime", quarn::Date{kNow - 1800}},
      {"duration", 3600}})};
  ask(R"({"ApiName":"reqTrickPlay","SessionId":1,"Data":{"trickPlay":5,"seekPosition":0.25,"seekType":3}})");
  runMain();
  // The main queue is empty by now and the display was still not called: the seek waits in the
  // delayed work.
  EXPECT_TRUE(main.osd.calls.empty());
  runDelayed();
  // 0.5 shows that the position was scaled exactly once; scaling it twice would give 1.0.
  EXPECT_EQ(main.osd.calls, (std::vector<std::string>{"end 0.500000"}));
  ASSERT_EQ(pushesNamed("repFilePlayInfoUpdate").size(), 1u);
}

TEST_F(BridgeRecordingsTest, TrickPlayCodesAndReportedPositions) {
  // Resume offset 12.3456 s in 90 kHz ticks: the apparent position of the new playback control.
  playAt(recording("r", {{"resumeOffset", 1111104}}));
  struct Case {
    int code;
    const char* osd;
    int64_t ms, state;
  };
  // The position is cut to 12345 ms. Pause reports 500 ms more, 12.8456 s cut to 12845, and state
  // 3 instead of 2. Codes 6, 8 and 9 do nothing, so their -1 and 0 are never compared. The display
  // double does not move the position, which is why it is the same in every row.
  const Case cases[] = {{1, "pause", 12845, 3},  {2, "play", 12345, 2},   {3, "forward", 12345, 2},
                        {4, "back", 12345, 2},   {6, nullptr, -1, 0},     {8, nullptr, -1, 0},
                        {9, nullptr, -1, 0},     {7, "change 0.000000", 12345, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    main.osd.calls.clear();
    pushes.clear();
    Json r = ask(R"({"ApiName":"reqTrickPlay","SessionId":1,"Data":{"trickPlay":)" + std::to_string(c.code) + "}}");
    EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
    runMain();
    // These codes still answer success, but neither the display nor the page hears of them.
    if (!c.osd) {
      EXPECT_TRUE(main.osd.calls.empty());
      EXPECT_TRUE(pushes.empty());
      continue;
    }
    ASSERT_FALSE(main.osd.calls.empty());
    // Just the first display call is compared.
    EXPECT_EQ(main.osd.calls[0], c.osd);
    ASSERT_EQ(pushes.size(), 1u);
    const Json& d = at(pushes[0], "Data");
    EXPECT_EQ(at(pushes[0], "ApiName").get<std::string>(), "repFilePlayInfoUpdate");
    // A push answers no request, and its session id is the string "0", not a number.
    EXPECT_EQ(at(pushes[0], "SessionId").get<std::string>(), "0");
    EXPECT_EQ(number(d, "currentPos"), c.ms);
    EXPECT_EQ(number(d, "state"), c.state);
    // The 1800 seconds of the recording in milliseconds.
    EXPECT_EQ(number(d, "duration"), 1800000);
    EXPECT_EQ(number(d, "rate"), 1);
  }
  // Seek with a null position goes to 0.0; drags reach the display without a push.
  main.osd.calls.clear();
  pushes.clear();
  ask(R"({"ApiName":"reqTrickPlay","SessionId":1,"Data":{"trickPlay":5,"seekPosition":null,"seekType":1}})");
  ask(R"({"ApiName":"reqTrickPlay","SessionId":1,"Data":{"trickPlay":5,"seekPosition":0.3,"seekType":2}})");
  runMain();
  // Type 1 starts a drag and 2 moves it; type 3, which ends it, is covered by the scaling test.
  // Nothing scales 0.3, since this recording is not in progress.
  EXPECT_EQ(main.osd.calls, (std::vector<std::string>{"start 0.000000", "change 0.300000"}));
  EXPECT_TRUE(pushes.empty());
  // Not the recorded-playback display: no display call, the position is still reported.
  main.osd.k = mirsk::OsdController::Kind::kLiveTv;
  main.osd.calls.clear();
  ask(R"({"ApiName":"reqTrickPlay","SessionId":1,"Data":{"trickPlay":1}})");
  runMain();
  EXPECT_TRUE(main.osd.calls.empty());
  EXPECT_EQ(pushesNamed("repFilePlayInfoUpdate").size(), 1u);
}

TEST_F(BridgeRecordingsTest, StopGoesBackToLiveOrToTheRecordingsList) {
  playAt(recording("r", {{"resumeOffset", 1111104}}));
  // Not paired with the local USB tuner: back to the last channel, the recording announced.
  ask(R"({"ApiName":"reqTrickPlay","SessionId":1,"Data":{"trickPlay":10}})");
  runMain();
  EXPECT_EQ(main.osd.calls, (std::vector<std::string>{"stop"}));
  ASSERT_EQ(main.selected.size(), 1u);
  // The flag is gotoViewer, so going back to live does not ask for the viewer.
  EXPECT_FALSE(main.selected[0].second);
  EXPECT_EQ(main.stops, 0);
  auto updates = pushesNamed("repUpdateContent");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(number(at(updates[0], "Data"), "updateType"), 2);
  EXPECT_EQ(at(at(updates[0], "Data"), "objectId").get<std::string>(), "r");
  EXPECT_TRUE(pushesNamed("repFilePlayInfoUpdate").empty());

  // Paired with the local USB tuner, which the tuner server reports unplugged: the stop
  // position, the player stopped and the recordings list opened.
  quarn::UserDefaults::standard().set("UDKeyForPairedInLocalTuner", quarn::Value(true));
  tunerState = 1;
  pushes.clear();
  main.selected.clear();
  // Set up again so that the second stop starts from a playing recording like the first.
  playAt(recording("r", {{"resumeOffset", 1111104}}));
  ask(R"({"ApiName":"reqTrickPlay","SessionId":2,"Data":{"trickPlay":10}})");
  runMain();
  // Removed before the checks, because a failing ASSERT leaves the function at once and would keep
  // the key set for later tests.
  quarn::UserDefaults::standard().remove("UDKeyForPairedInLocalTuner");
  EXPECT_TRUE(main.selected.empty());
  // The first half expected no stop of the player, so this single one comes from the second
  // request.
  EXPECT_EQ(main.stops, 1);
  EXPECT_EQ(management, (std::vector<int>{4}));
  auto stopped = pushesNamed("repFilePlayInfoUpdate");
  ASSERT_EQ(stopped.size(), 1u);
  // The same 500 ms are added as for a pause: 12345 becomes 12845. State 0 reports the stop.
  EXPECT_EQ(number(at(stopped[0], "Data"), "currentPos"), 12845);
  EXPECT_EQ(number(at(stopped[0], "Data"), "state"), 0);
  // The recording is announced as changed on this path as well.
  EXPECT_EQ(pushesNamed("repUpdateContent").size(), 1u);
}

}  // namespace
