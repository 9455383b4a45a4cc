// The JSON bridge's dispatcher as a page meets it: the reply's four keys and SessionId, the
// requests that answer nothing, the main-queue and delayed actions, the channel lists with
// their ranking figures, the start, state and settings answers.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/direct_record_controller.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/html_views.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/tests/bridge_test_support.h"
#include "tv-app/shell/window_controllers.h"

namespace {

using mirsk::Json;
using mirsk::JsonArray;
using mirsk::JsonObject;
using mirsk::MirskController;

// Counts the changes to the preview page, so a test can see that a selection also switched the
// overlay.
struct FakeHtml : mirsk::PlayerHtmlViewController {
  int previews = 0;
  void changeToPreviewHtml() override { ++previews; }
  void changeToPlayerHtml() override {}
  bool hasPreviewHtml() const override { return true; }
};

struct FakeOsd : mirsk::OsdController {
  Kind k = Kind::kLiveTv;
  std::vector<std::string> calls;
  Kind kind() const override { return k; }
  void setAudioVolume(float v) override { calls.push_back("volume " + std::to_string(v)); }
  void muteButtonPressed() override { calls.push_back("mute"); }
  void unmuteButtonPressed() override { calls.push_back("unmute"); }
  void searchButtonPressed() override { calls.push_back("search"); }
};

// Hands out its own page and on-screen controller. The latter is null until withOsd is set, which
// is how a test gets a main window without one. Showing the window counts as bringing it to the
// front.
struct FakeMain : mirsk::MainWindowController {
  std::vector<std::pair<mirsk::ChannelRef, bool>> selected;
  int fronts = 0;
  FakeHtml html;
  FakeOsd osd;
  bool withOsd = false;
  void showWindow() override { ++fronts; }
  void close() override {}
  void stopPlaying() override {}
  void setLevel(int) override {}
  void selectChannel(mirsk::ChannelRef c, bool gotoViewer, bool) override { selected.emplace_back(c, gotoViewer); }
  mirsk::PlayerHtmlViewController* playerHtmlViewController() override { return &html; }
  mirsk::OsdController* osdController() override { return withOsd ? &osd : nullptr; }
};

// A null name leaves the key out of the dictionary, so the channel has no name at all rather than
// an empty one. The frequency is in Hz, and 473142857 is answered as 473 MHz.
mirsk::ChannelRef channel(int onid, int sid, int number, int branch, const char* name, bool ticked = true) {
  quarn::Dictionary info{{"originalNetworkId", onid}, {"serviceId", sid},     {"threeDigitNumbr", number},
                         {"branchNumber", branch},    {"serviceType", 1},     {"checked", ticked},
                         {"frequency", 473142857}};
  if (name) info["serviceName"] = name;
  return mirsk::Channel::channelWithInfo(info);
}

using bridge_test::parse;

// The bridge is one shared object. The fixture replaces its links with queues and lists, so
// main-thread work, delayed work and sleeps do not happen until a test runs them or reads them.
class BridgeDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_test::resetBridgeAndStores();
    MirskController::Links links;
    links.push = [this](const std::string& bytes) { pushes.push_back(parse(bytes)); };
    // Work for the main thread waits here until runMain, which lets a test show that the reply was
    // ready before the action ran.
    links.onMain = [this](std::function<void()> w) { mainQueue.push_back(std::move(w)); };
    links.afterOnGlobal = [this](std::chrono::milliseconds d, std::function<void()> w) {
      delayed.emplace_back(d, std::move(w));
    };
    links.sleep = [this](std::chrono::milliseconds d) { slept += d; };
    links.mainWindow = [this] { return &main; };
    links.selectChannelUpDown = [this](bool up) { upDown.push_back(up); };
    links.showManagementWindow = [this](int t) { management.push_back(t); };
    // Returns the same list for whatever argument is passed. nullopt means that there is no list,
    // which is not the same as an empty one.
    links.presentPrograms = [this](int) { return programs; };
    links.tunerConnectionState = [this] { return tunerState; };
    // A fixed time whose fraction is exact in binary, so the reply can be compared for equality as
    // a double.
    links.now = [] { return 1700000000.25; };
    // Writes the value only when the result is 0, as a failed read leaves the caller's variable
    // alone. The results start at 1, so both tuner reads fail unless a test sets them.
    links.getRecordQuality = [this](int64_t* q) {
      if (qualityResult == 0) *q = tunerQuality;
      return qualityResult;
    };
    links.getRecordingParameter = [this](bool* d) {
      if (parameterResult == 0) *d = tunerDetachable;
      return parameterResult;
    };
    MirskController::sharedInstance().setLinks(links);
  }
  void TearDown() override { bridge_test::resetBridgeAndStores(); }
  Json ask(const std::string& request) { return bridge_test::ask(request); }
  // Returns a reference into the given value, so a result taken from a temporary reply has to be
  // copied in the same statement, as the callers do. A missing key throws and fails the test
  // instead of adding an entry.
  static const Json& at(const Json& v, const char* key) { return v.get<JsonObject>().at(key); }
  // Takes the queue out before running it. Work that queues more work then adds to the new queue,
  // which waits for the next call, and the loop does not walk a vector that is changing.
  void runMain() {
    auto work = std::move(mainQueue);
    mainQueue.clear();
    for (auto& w : work) w();
  }
  // Each channel covers a case of its own: 0x0400 has neither name nor branch number, 0x0408 has
  // both, 0x0410 is not ticked, and 101 belongs to another wave.
  void tickAll() {
    mirsk::ChannelList::sharedInstance().setChannels(mirsk::ChannelArray{
        channel(0x7FE1, 0x0400, 11, 0, nullptr), channel(0x7FE2, 0x0408, 21, 2, "Two"),
        channel(0x7FE3, 0x0410, 31, 0, "Hidden", false), channel(4, 101, 101, 0, "BS One")});
  }

  FakeMain main;
  std::vector<Json> pushes;
  std::vector<std::function<void()>> mainQueue;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
  std::chrono::milliseconds slept{0};
  std::vector<bool> upDown;
  std::vector<int> management;
  std::optional<std::vector<mirsk::PresentProgram>> programs;
  int64_t tunerState = 0;
  int qualityResult = 1, parameterResult = 1;
  int64_t tunerQuality = 0;
  bool tunerDetachable = false;
};

TEST_F(BridgeDispatchTest, SessionIdComesBackAsSentAndPushesCarryZero) {
  Json r = ask(R"({"ApiName":"reqEpgPopup","SessionId":42})");
  EXPECT_EQ(at(r, "ApiName").get<std::string>(), "resEpgPopup");
  // The number has to stay an integer. Read as a double, it could come back to the page in another
  // form than it was sent.
  ASSERT_TRUE(at(r, "SessionId").is<int64_t>());
  EXPECT_EQ(at(r, "SessionId").get<int64_t>(), 42);
  EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
  EXPECT_EQ(at(at(r, "Data"), "popup").get<bool>(), true);
  r = ask(R"({"ApiName":"reqStandbyMode","SessionId":"page-7"})");
  EXPECT_EQ(at(r, "SessionId").get<std::string>(), "page-7");
  EXPECT_EQ(at(r, "Data").get<std::string>(), "0");
  r = ask(R"({"ApiName":"reqRemoconSkipType","SessionId":[1,{"a":2.5}]})");
  // The id is handed back without being interpreted, so even nested arrays and objects return
  // unchanged.
  EXPECT_EQ(at(r, "SessionId").serialize(), R"([1,{"a":2.5}])");
  // Pretty-printed, on several lines.
  const auto bytes = MirskController::sharedInstance().makeSendData(R"({"ApiName":"reqEpgPopup","SessionId":1})");
  EXPECT_NE(bytes->find('\n'), std::string::npos);

  // A push answers no request and so has no id to return. It carries the string "0", not the
  // number.
  MirskController::sharedInstance().push("repTest", Json(std::string("0")));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(at(pushes[0], "SessionId").get<std::string>(), "0");
  EXPECT_EQ(at(pushes[0], "Result").get<std::string>(), "success");
}

TEST_F(BridgeDispatchTest, RequestsThatAnswerNothing) {
  // The second entry differs from a known name only in its case, so names are matched exactly. The
  // log report is accepted but gets no reply.
  const char* silent[] = {
      R"({"ApiName":"reqTest","SessionId":1})",
      R"({"ApiName":"reqepgpopup","SessionId":1})",
      R"({"ApiName":"reqToggleDataView","SessionId":1})",
      R"({"ApiName":"rptLog","SessionId":1,"Data":{"log":"x"}})",
      R"({"SessionId":1})",
      R"([1,2,3])",
      R"(not json)",
      R"({"ApiName":"reqSelectChannel","SessionId":1})",  // an echo without "Data"
  };
  // ask gives null where the bridge sends nothing, which differs from a reply whose Result is
  // "failure".
  for (const char* request : silent) EXPECT_TRUE(ask(request).is<picojson::null>()) << request;
  // Nesting deeper than the bound is refused as not JSON; within it, parsed.
  std::string deep = R"({"ApiName":"reqEpgPopup","SessionId":1,"Data":)" + std::string(40, '[') +
                     std::string(40, ']') + "}";
  EXPECT_TRUE(ask(deep).is<picojson::null>());
  std::string shallow = R"({"ApiName":"reqEpgPopup","SessionId":1,"Data":)" + std::string(20, '[') +
                        std::string(20, ']') + "}";
  // The request with 20 nested arrays is answered and the one with 40 is not, so the bound lies
  // between them. The reply itself does not depend on this Data.
  EXPECT_FALSE(ask(shallow).is<picojson::null>());
}

// The toggle is seen in the caption setting alone, since no reply reports the new state.
TEST_F(BridgeDispatchTest, SubtitleToggleSendsNothing) {
  auto& captions = *mirsk::Control::sharedInstance().captionController();
  // Each row is the starting value, then the value after one toggle and after two. 0 goes to 1 and
  // back; 5 counts as on, so it goes to 0 and then to 1, not back to 5.
  for (auto [start, first, second] : {std::tuple{0, 1, 0}, {1, 0, 1}, {5, 0, 1}}) {
    captions.setSubtitleSetting(start);
    EXPECT_TRUE(ask(R"({"ApiName":"reqSetSubTitle","SessionId":1})").is<picojson::null>());
    // Starts from a value that is neither on nor off, so a read that wrote nothing would show up.
    int64_t v = -1;
    captions.getSubtitleSetting(&v);
    EXPECT_EQ(v, first) << start;
    ask(R"({"ApiName":"reqSetSubTitle","SessionId":1})");
    captions.getSubtitleSetting(&v);
    EXPECT_EQ(v, second) << start;
  }
}

TEST_F(BridgeDispatchTest, DirectRecordingAnswersAndPushesTheListFiveSecondsLater) {
  Json r = ask(R"({"ApiName":"reqStartDirectRecording","SessionId":3,"Data":{"recordingMode":0}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "failure");
  // The Data of the request comes back with the answer, also when the recording failed.
  EXPECT_EQ(at(at(r, "Data"), "recordingMode").get<int64_t>(), 0);
  ASSERT_EQ(delayed.size(), 1u);
  EXPECT_EQ(delayed[0].first, std::chrono::milliseconds(5000));
  // The refused start has still scheduled the list update, but nothing is pushed until the delayed
  // work runs.
  EXPECT_TRUE(pushes.empty());
  delayed[0].second();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(at(pushes[0], "ApiName").get<std::string>(), "repUpdateCurrentRecordingProgramList");
  EXPECT_EQ(at(pushes[0], "Data").get<std::string>(), "0");
  // The stop schedules the same push whatever its outcome.
  ask(R"({"ApiName":"reqStopRecording","SessionId":4,"Data":{"serviceId":1024,"originalNetworkId":32737}})");
  // The first entry stays in the list after it has been run by hand, so the stop brings the count
  // to two.
  EXPECT_EQ(delayed.size(), 2u);
  // A push of a bridge that has gone does nothing.
  auto late = delayed[1].second;
  // Takes the bridge away while a delayed push is still outstanding. The copy made before keeps
  // the function callable, and it has to notice that its bridge has gone.
  MirskController::resetForTesting();
  late();
  EXPECT_EQ(pushes.size(), 1u);
}

// Replaces everything the recording controller reads from or calls on the tuner, so that storage
// state and start result can be set one by one and followed into the bridge's Result.
TEST_F(BridgeDispatchTest, DirectRecordingAnswersWithTheControllersResult) {
  mirsk::DirectRecordController& rec = *mirsk::Control::sharedInstance().directRecordController();
  uint8_t storage = 0;
  uint32_t modelResult = 0;
  std::vector<std::string> stopped;
  // These functions hold references to local variables of the test, while the controller is
  // shared. They have to be taken out again before the test returns.
  mirsk::DirectRecordController::Sources s;
  s.getStorageState = [&](uint8_t* state) {
    *state = storage;
    return 0u;
  };
  s.screenError = [] { return mirsk::DirectRecordController::ScreenErrorState{}; };
  s.contentCount = [] { return size_t{0}; };
  s.recordingCount = [] { return size_t{0}; };
  // No event and no guide item: the start has to work without knowing the programme on air.
  s.eventInfo = [] { return std::optional<mirsk::Event>(); };
  s.currentEpgItem = [](const mirsk::Channel&) { return mirsk::EPGItemRef(); };
  s.startDirectRecording = [&](const mirsk::ChannelRef&, const std::optional<mirsk::Event>&, const mirsk::EPGItemRef&,
                               bool) { return modelResult; };
  s.recordingReservationItems = [] { return std::vector<mirsk::ReservationItemRef>{}; };
  s.recordingReservationItem = [] { return mirsk::ReservationItemRef(); };
  // Keeps the id it is asked to stop, so the test can see which recording the bridge picked.
  s.stopRecordingWithObjectId = [&](const std::string& id) {
    stopped.push_back(id);
    return 0u;
  };
  rec.setSources(s);
  // Sends the same start request each time. Only storage and modelResult change between the calls.
  const auto start = [&] {
    return at(ask(R"({"ApiName":"reqStartDirectRecording","SessionId":3,"Data":{"recordingMode":1}})"), "Result")
        .get<std::string>();
  };
  // No storage: refused, with the alert queued for the main thread.
  EXPECT_EQ(start(), "failure");
  // The work is counted but not run, so no alert is shown in the test.
  EXPECT_EQ(mainQueue.size(), 1u);
  // The model refused (code 10): no message.
  storage = 2;
  modelResult = 0x80000003;
  EXPECT_EQ(start(), "failure");
  // Still the one alert from the missing storage. The page learns of the second refusal from the
  // Result alone.
  EXPECT_EQ(mainQueue.size(), 1u);
  modelResult = 0;
  EXPECT_EQ(start(), "success");
  // The controller moves to step 1 only with the accepted start, which the two refusals before it
  // did not reach.
  EXPECT_EQ(rec.recordingStep(), 1);
  // The stop of a channel that is not listed is the direct recording's: its stored id.
  quarn::UserDefaults::standard().set(mirsk::kDmsReservationObjectIdKey, "RS:9");
  // The list of running recordings is empty, so this service cannot be found in it and the stored
  // id is used.
  EXPECT_EQ(at(ask(R"({"ApiName":"reqStopRecording","SessionId":4,"Data":{"serviceId":1040,"originalNetworkId":1}})"),
               "Result")
                .get<std::string>(),
            "success");
  EXPECT_EQ(stopped, std::vector<std::string>{"RS:9"});
  // Clears the functions that refer to the local variables above before those go out of scope.
  rec.setSources({});
  mainQueue.clear();
}

TEST(BridgePartitions, RecordableTimes) {
  // 105,000 MB free is 102 whole gigabytes at 10.5 GB an hour.
  EXPECT_EQ(mirsk::storageRecordableTime(105000, 0, false), 34971u);
  // A network tuner box takes 10.5 GB an hour whatever the bitrate.
  EXPECT_EQ(mirsk::storageRecordableTime(105000, 16.8, true), 34971u);
  // 16.8 Mbit/s is 7.3828125 GB an hour.
  EXPECT_EQ(mirsk::storageRecordableTime(105000, 16.8, false), 49737u);
  // A negative amount of free space gives 0. Without that limit the unsigned result would turn
  // into a huge time.
  EXPECT_EQ(mirsk::storageRecordableTime(-2048, 0, false), 0u);
  // The used amount of 1000 is taken off first, leaving 141557760, which is 135 units of 1048576.
  // At 33.75 units an hour that is 4 hours, or 240 minutes.
  EXPECT_DOUBLE_EQ(mirsk::cloudRecordableTime(141557760 + 1000, 1000), 240.0);
  // 35389440 is 33.75 units, of which the whole 33 count, so the answer is about 58.7 minutes and
  // not 60.
  EXPECT_DOUBLE_EQ(mirsk::cloudRecordableTime(35389440, 0), 33 / 33.75 * 60);
  // More used than there is in total gives 0, not a negative time.
  EXPECT_DOUBLE_EQ(mirsk::cloudRecordableTime(100, 200), 0.0);
}

TEST_F(BridgeDispatchTest, SelectionAndWindowsRunOnTheMainQueueAfterTheReply) {
  tickAll();
  // 1032 and 32738 are 0x0408 and 0x7FE2, the second channel of tickAll. The page sends decimal
  // numbers, while the tests build channels from hexadecimal ones.
  Json r = ask(R"({"ApiName":"reqSelectChannel","SessionId":1,"Data":{"serviceId":1032,"originalNetworkId":32738,)"
               R"("fullscreen":true,"rect":{"left":0}}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
  EXPECT_TRUE(main.selected.empty());  // answered before the action runs
  runMain();
  ASSERT_EQ(main.selected.size(), 1u);
  ASSERT_TRUE(main.selected[0].first);
  EXPECT_EQ(main.selected[0].first->serviceId(), 0x0408);
  EXPECT_FALSE(main.selected[0].second);  // gotoViewer NO
  // The same queued action also turns the overlay to its preview page and brings the window to the
  // front, each once.
  EXPECT_EQ(main.html.previews, 1);
  EXPECT_EQ(main.fronts, 1);
  // Service id 0 (also one of the wrong JSON type) answers success and selects nothing.
  for (const char* data : {R"({"serviceId":0})", R"({"serviceId":"1032","originalNetworkId":32738})"}) {
    // The second request has the right digits in a string. That is read as 0, so the page gets a
    // success and the window is left alone.
    r = ask(std::string(R"({"ApiName":"reqSelectChannel","SessionId":1,"Data":)") + data + "}");
    EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
    runMain();
    EXPECT_EQ(main.selected.size(), 1u) << data;
  }
  // A channel not in the store is handed on as none.
  ask(R"({"ApiName":"reqSelectChannel","SessionId":1,"Data":{"serviceId":9,"originalNetworkId":9}})");
  runMain();
  // The id is not 0, so the selection goes ahead even though the lookup found nothing. The main
  // window then gets a null channel.
  ASSERT_EQ(main.selected.size(), 2u);
  EXPECT_FALSE(main.selected[1].first);

  ask(R"({"ApiName":"reqUpDownSelectChannel","SessionId":1,"Data":{"direction":1}})");
  ask(R"({"ApiName":"reqUpDownSelectChannel","SessionId":1,"Data":{"direction":-1}})");
  ask(R"({"ApiName":"reqShowWindow","SessionId":1,"Data":{"windowType":5}})");
  ask(R"({"ApiName":"reqShowWindow","SessionId":1,"Data":{"windowType":7}})");
  ask(R"({"ApiName":"reqShowWindow","SessionId":1,"Data":{"windowType":2}})");
  // The channel steps wait for the main queue, just like the direct selection.
  EXPECT_TRUE(upDown.empty());
  runMain();
  EXPECT_EQ(upDown, (std::vector<bool>{true, false}));
  // Type 5 opens the management window with the same number. Type 7 appears neither here nor in
  // the count of the main window, so it is ignored.
  EXPECT_EQ(management, (std::vector<int>{5}));
  EXPECT_EQ(main.fronts, 3);  // the two selections brought it to the front, then type 2
}

TEST_F(BridgeDispatchTest, VolumeMuteAndWebSearchReachTheOsdWhenThereIsOne) {
  const char* requests[] = {R"({"ApiName":"reqAudioVolume","SessionId":1,"Data":{"value":0.5}})",
                            R"({"ApiName":"reqMute","SessionId":1,"Data":{"mode":true}})",
                            R"({"ApiName":"reqMute","SessionId":1,"Data":{"mode":false}})",
                            R"({"ApiName":"reqWebSearch","SessionId":1})"};
  // The page gets a success even though there is no on-screen controller to act on the request.
  for (const char* r : requests) EXPECT_EQ(at(ask(r), "Result").get<std::string>(), "success");
  EXPECT_TRUE(main.osd.calls.empty());
  main.withOsd = true;
  for (const char* r : requests) ask(r);
  // The calls are there without runMain, so these requests act before their reply is returned.
  EXPECT_EQ(main.osd.calls, (std::vector<std::string>{"volume 0.500000", "mute", "unmute", "search"}));
  main.osd.k = mirsk::OsdController::Kind::kOther;
  ask(requests[3]);
  // The count stays at 4: the search is not passed to a controller of the other kind, though the
  // same request reached the live one.
  EXPECT_EQ(main.osd.calls.size(), 4u);
}

TEST_F(BridgeDispatchTest, ServiceListsOfTheTickedChannels) {
  tickAll();
  // A separate object with the ids of a listed channel. The reply has to mark the listed one as
  // previewing all the same.
  mirsk::ChannelList::sharedInstance().setCurrentChannel(channel(0x7FE2, 0x0408, 21, 2, "Two"));
  Json r = ask(R"({"ApiName":"reqServiceList","SessionId":1,"Data":{"broadcastType":1}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
  const JsonArray& list = at(r, "Data").get<JsonArray>();
  ASSERT_EQ(list.size(), 2u);  // the unticked channel and the BS one are not listed
  const Json& first = list[0];
  EXPECT_EQ(first.get<JsonObject>().size(), 10u);
  // The network id sits in the upper 16 bits and the service id in the lower: 0x7FE1 and 0x0400
  // give 0x7FE10400. That is still positive as a 32-bit signed number.
  EXPECT_EQ(at(first, "objectId").get<int64_t>(), (0x7FE1 << 16) | 0x0400);
  EXPECT_EQ(at(first, "serviceId").get<int64_t>(), 0x0400);
  EXPECT_EQ(at(first, "broadcastType").get<int64_t>(), 1);
  EXPECT_EQ(at(first, "digitalNumber").get<int64_t>(), 11);
  // Branch number 0 means that there is none and is answered as null, as is a missing name. The
  // keys themselves stay in the object, which keeps its size at ten.
  EXPECT_TRUE(at(first, "branchNumber").is<picojson::null>());
  EXPECT_TRUE(at(first, "serviceName").is<picojson::null>());
  EXPECT_FALSE(at(first, "previewing").get<bool>());
  EXPECT_EQ(at(first, "previewPoint").get<int64_t>(), 0);
  EXPECT_EQ(at(list[1], "branchNumber").get<int64_t>(), 2);
  EXPECT_EQ(at(list[1], "serviceName").get<std::string>(), "Two");
  EXPECT_TRUE(at(list[1], "previewing").get<bool>());
  r = ask(R"({"ApiName":"reqServiceList","SessionId":1,"Data":{"broadcastType":2}})");
  EXPECT_EQ(at(at(r, "Data").get<JsonArray>()[0], "broadcastType").get<int64_t>(), 2);

  // Broadcast type 4, or a wave without ticked channels, fails with the request echoed.
  for (const char* data : {R"({"broadcastType":4})", R"({"broadcastType":3})"}) {
    r = ask(std::string(R"({"ApiName":"reqServiceList","SessionId":1,"Data":)") + data + "}");
    EXPECT_EQ(at(r, "Result").get<std::string>(), "failure") << data;
    // Serialized, the Data equals the text that was sent, so the page can tell which wave failed.
    EXPECT_EQ(at(r, "Data").serialize(), data);
  }
}

TEST_F(BridgeDispatchTest, PreviewPointsFromTheRankingList) {
  tickAll();
  const std::string request = R"({"ApiName":"reqServiceListWithPreviewPoint","SessionId":1,"Data":{"broadcastType":1}})";
  // No list at all after three reads: failure, after three waits of 100 ms.
  Json r = ask(request);
  EXPECT_EQ(at(r, "Result").get<std::string>(), "failure");
  // The wait also follows the last read, so three reads cost 300 ms and not 200. The sleeps are
  // added up by the link and take no real time.
  EXPECT_EQ(slept, std::chrono::milliseconds(300));
  // A list that exists but stays empty: every channel with 0, after about 300 ms.
  slept = {};
  // An empty list and no list at all take the same time but end differently: this one is a
  // success.
  programs = std::vector<mirsk::PresentProgram>{};
  r = ask(request);
  EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
  EXPECT_EQ(slept, std::chrono::milliseconds(300));
  for (const Json& c : at(r, "Data").get<JsonArray>()) EXPECT_EQ(at(c, "previewPoint").get<int64_t>(), 0);
  // Entries: no wait; the first entry of a service wins.
  slept = {};
  programs = std::vector<mirsk::PresentProgram>{{0x0408, 7}, {0x0408, 99}, {0x0999, 5}};
  r = ask(request);
  EXPECT_EQ(slept, std::chrono::milliseconds(0));
  const JsonArray& list = at(r, "Data").get<JsonArray>();
  // The list has no entry for 0x0400, which leaves it at 0. The entry for 0x0999 matches no listed
  // channel and adds none.
  EXPECT_EQ(at(list[0], "previewPoint").get<int64_t>(), 0);
  EXPECT_EQ(at(list[1], "previewPoint").get<int64_t>(), 7);
}

TEST_F(BridgeDispatchTest, NotSupportedItemsByPairingModeAndModel) {
  auto& d = quarn::UserDefaults::standard();
  auto& models = mirsk::ProductNameManager::sharedInstance();
  // Asks again on each call, so the same lambda can be used after each change of model or mode.
  auto items = [&] {
    std::vector<int64_t> out;
    // The reply is kept in a variable because the loop walks an array inside it. A temporary would
    // be gone before the first step.
    const Json reply = ask(R"({"ApiName":"reqInitialize","SessionId":1})");
    for (const Json& v : at(at(reply, "Data"), "notSupportedItem").get<JsonArray>()) out.push_back(v.get<int64_t>());
    return out;
  };
  const std::vector<int64_t> base{2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19};
  // (Naming the model sets the pairing flag by the tuner server's state: set it after.)
  models.setConnectedTunerModelName("NTX-M100");
  d.set(mirsk::kUDKeyForPairedInLocalTuner, quarn::Value(true));
  d.set("LocalMode", quarn::Value(true));
  auto expected = base;
  // The whole list is compared in order, so an additional item has to go in at the right place. 34
  // is the highest and goes to the end.
  expected.push_back(34);
  EXPECT_EQ(items(), expected);
  // Cloud-recording playback (mode 3) adds 27 whatever the model.
  d.remove("LocalMode");
  d.set("CloudRecPlayMode", quarn::Value(true));
  // Puts 27 before the last entry, between 19 and 34, which keeps the numbers rising.
  expected.insert(expected.end() - 1, 27);
  EXPECT_EQ(items(), expected);
  // A network tuner: 4 and 18 too; 27 unless the model is one of the five; 33 for NTX-A150.
  d.remove("CloudRecPlayMode");
  models.setConnectedTunerModelName("NTX-A150");
  // Has to follow the model name, for the reason given above. Set earlier, the flag could be
  // overwritten.
  d.set(mirsk::kUDKeyForPairedInLocalTuner, quarn::Value(false));
  EXPECT_EQ(items(), (std::vector<int64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 33}));
  models.setConnectedTunerModelName("NTX-S100");
  EXPECT_EQ(items(), (std::vector<int64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 27}));
  d.remove(mirsk::kUDKeyForPairedInLocalTuner);
}

TEST_F(BridgeDispatchTest, StateRecordSettingLastChannelAndPlan) {
  auto& d = quarn::UserDefaults::standard();
  Json s = at(ask(R"({"ApiName":"reqCurrentState","SessionId":1})"), "Data");
  EXPECT_EQ(s.get<JsonObject>().size(), 6u);
  // Nothing is stored yet, so the volume counts as full and the sound as not muted.
  EXPECT_EQ(at(s, "audioVolume").get<double>(), 1.0);
  EXPECT_FALSE(at(s, "mute").get<bool>());
  EXPECT_EQ(at(s, "receiverTime").get<double>(), 1700000000.25);
  EXPECT_FALSE(at(s, "offline").get<bool>());
  d.set("UDKeyForAudioVolume", quarn::Value(0.25));
  d.set("UDKeyForAudioMute", quarn::Value(true));
  d.set(mirsk::kUDKeyForPairedInLocalTuner, quarn::Value(true));
  // The offline answer is checked with both parts set: the pairing with the local tuner and the
  // connection state 2.
  tunerState = 2;
  s = at(ask(R"({"ApiName":"reqCurrentState","SessionId":1})"), "Data");
  EXPECT_EQ(at(s, "audioVolume").get<double>(), 0.25);
  EXPECT_TRUE(at(s, "mute").get<bool>());
  EXPECT_TRUE(at(s, "offline").get<bool>());
  d.remove(mirsk::kUDKeyForPairedInLocalTuner);

  // A cloud-recording tuner whose quality is not settable: 1, or 2 when direct recordings go
  // to the cloud storage (the stored quality, unset, counts as 1).
  mirsk::ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-A220CW");
  Json rs = at(ask(R"({"ApiName":"reqRecordSetting","SessionId":1})"), "Data");
  EXPECT_EQ(rs.get<JsonObject>().size(), 7u);
  EXPECT_EQ(at(rs, "recordQuality").get<int64_t>(), 1);
  EXPECT_FALSE(at(rs, "cloudRecForDirectRec").get<bool>());
  d.set("UDKeyForUseCloudStorageForDirectRec", quarn::Value(true));
  rs = at(ask(R"({"ApiName":"reqRecordSetting","SessionId":1})"), "Data");
  // The detour through the cloud setting changes the answer although no quality was stored in
  // between.
  EXPECT_EQ(at(rs, "recordQuality").get<int64_t>(), 2);
  EXPECT_TRUE(at(rs, "cloudRecForDirectRec").get<bool>());
  d.remove("UDKeyForUseCloudStorageForDirectRec");

  // No last channel: the request echoed with failure; with one, its dictionary and MHz.
  Json r = ask(R"({"ApiName":"reqGetLastChannelInfo","SessionId":1,"Data":{}})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "failure");
  tickAll();
  // No channel has been watched, so the first in the list, 0x0400, is taken as the last channel.
  r = ask(R"({"ApiName":"reqGetLastChannelInfo","SessionId":1})");
  EXPECT_EQ(at(r, "Result").get<std::string>(), "success");
  // 473142857 Hz is cut to whole MHz.
  EXPECT_EQ(at(at(r, "Data"), "frequency").get<int64_t>(), 473);
  EXPECT_EQ(at(at(at(r, "Data"), "serviceInfo"), "serviceId").get<int64_t>(), 0x0400);

  // With nothing known about the plan, the page is told of a free one that has not expired, with
  // an empty date.
  Json plan = at(ask(R"({"ApiName":"reqGetBaiduStoragePlanStatus","SessionId":1})"), "Data");
  EXPECT_TRUE(at(plan, "IsFreePlan").get<bool>());
  EXPECT_FALSE(at(plan, "IsFreePlanExpired").get<bool>());
  EXPECT_EQ(at(plan, "ExpireDate").get<std::string>(), "");

  ask(R"({"ApiName":"reqSetEpgMagnificationRatio","SessionId":1,"Data":{"ratio":4}})");
  EXPECT_EQ(at(at(ask(R"({"ApiName":"reqGetEpgMagnificationRatio","SessionId":1})"), "Data"), "ratio").get<int64_t>(), 4);
  d.remove("UDKeyForEpgMagnificationRatio");
  // With the stored value removed, the ratio falls back to 2, so the 4 read before came from the
  // setting.
  EXPECT_EQ(at(at(ask(R"({"ApiName":"reqGetEpgMagnificationRatio","SessionId":1})"), "Data"), "ratio").get<int64_t>(), 2);
}

// A tuner without cloud recording: the quality and the detachable flag are the tuner's own, as
// Control reads them; a failed quality read counts as 0 (answered 1).
TEST_F(BridgeDispatchTest, RecordSettingOfATunerWithoutCloudRecordingIsReadFromTheTuner) {
  mirsk::ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-S100");
  // The cases hold only for a tuner read directly. A change of the model table would otherwise
  // make them fail for a reason that is hard to see.
  ASSERT_FALSE(mirsk::ProductNameManager::sharedInstance().isCloudRecSupported());
  struct Case {
    int qualityResult;
    int64_t quality;
    int parameterResult;
    bool detachable;
    int64_t wantQuality;
    bool wantDetachable;
  };
  // The answer is the tuner's number plus one: 0, 3 and 4 become 1, 4 and 5. The last case has 3
  // waiting but a failed read, so it answers 1. The third shows the same for the other read: a
  // true flag is answered as false when its read fails.
  for (const Case& c : {Case{0, 0, 0, false, 1, false}, Case{0, 3, 0, true, 4, true}, Case{0, 4, 1, true, 5, false},
                        Case{7, 3, 0, true, 1, true}}) {
    // The links read these members when the request arrives, so setting them here is enough and
    // the links stay as they are.
    qualityResult = c.qualityResult;
    tunerQuality = c.quality;
    parameterResult = c.parameterResult;
    tunerDetachable = c.detachable;
    const Json rs = at(ask(R"({"ApiName":"reqRecordSetting","SessionId":1})"), "Data");
    EXPECT_EQ(at(rs, "recordQuality").get<int64_t>(), c.wantQuality) << c.quality << " rc " << c.qualityResult;
    EXPECT_EQ(at(rs, "detachable").get<bool>(), c.wantDetachable) << c.detachable << " rc " << c.parameterResult;
    EXPECT_FALSE(at(rs, "cloudRecForDirectRec").get<bool>());
  }
}

TEST_F(BridgeDispatchTest, SearchAnswersOnlyForTheRegisteredKey) {
  // No condition has been registered yet. The search still answers, with an empty list.
  Json r = ask(R"({"ApiName":"reqSearchProgramList","SessionId":1,"Data":{"searchKey":"k1"}})");
  EXPECT_TRUE(at(r, "Data").get<JsonArray>().empty());
  r = ask(R"({"ApiName":"reqRegistProgramSearchCondition","SessionId":1,"Data":{"key":"k1","word":"news"}})");
  EXPECT_EQ(at(at(r, "Data"), "updateType").get<int64_t>(), 1);
  // The condition is kept whole, including fields beside the key, for a later search to use.
  EXPECT_EQ(MirskController::sharedInstance().programSearchCondition().serialize(), R"({"key":"k1","word":"news"})");
  // Another key than the registered one also gives an empty list and not an error.
  r = ask(R"({"ApiName":"reqSearchProgramList","SessionId":1,"Data":{"searchKey":"k2"}})");
  EXPECT_TRUE(at(r, "Data").get<JsonArray>().empty());
}

}  // namespace

namespace {

// The start and version tasks after each load of the player overlay's page.
TEST_F(BridgeDispatchTest, PageLoadTasksTuneOrShowTheRecordingsAndCheckTheHelper) {
  // One state of the application at page load, and in seen the actions it must lead to, in order.
  // Tuning, showing the recordings and the version alert are independent, so a case may expect two
  // of them or none.
  struct Case {
    const char* what;
    bool channels, paired, cloudPlayback, linked;
    int64_t tunerState;
    uint32_t firmware, expected;
    bool recording;
    std::vector<std::string> seen;
    bool updating = false;  // a guide update of the settings runs
  };
  // The version alert needs the local tuner and a version that differs, as 0x10000 against
  // 0x20000. State 2 replaces tuning with management window 4. Without the link neither happens,
  // even though 0 and 0x10000 differ.
  const Case cases[] = {
      {"nothing to tune", false, false, false, true, 0, 0, 0, false, {"alert CSS-EA-001 CSS-EA-001_INFO"}},
      {"a network tuner", true, false, false, true, 0, 0, 0, false, {"command lastChannel"}},
      {"the local tuner, connected", true, true, false, true, 0, 0x10000, 0x10000, false, {"command lastChannel"}},
      {"the local tuner, state 2, another helper", true, true, false, true, 2, 0x10000, 0x20000, false,
       {"management 4", "alert CSS-EA-INVALID_HELPER_VERSION CSS-EA-INVALID_HELPER_VERSION_INFO"}},
      {"another helper while recording", true, true, false, true, 0, 0, 0x10000, true,
       {"command lastChannel",
        "alert CSS-EA-INVALID_HELPER_VERSION CSS-EA-INVALID_HELPER_VERSION_INFO_AFTER_RECSTOP"}},
      {"cloud-recording playback", false, false, true, true, 0, 0, 0, false, {"management 4"}},
      {"the link has gone", false, true, false, false, 0, 0, 0x10000, false, {}},
      // A page load that ends while the settings run a guide update (viewing stopped for it)
      // leaves the tuner to the update; showing the recordings is not tuning.
      {"a network tuner during a guide update", true, false, false, true, 0, 0, 0, false, {}, true},
      {"the local tuner during a guide update", true, true, false, true, 0, 0x10000, 0x10000, false, {}, true},
      {"the local tuner, state 2, during a guide update", true, true, false, true, 2, 0x10000, 0x10000, false,
       {"management 4"}, true},
  };
  auto& d = quarn::UserDefaults::standard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The store is shared, so channels left by the case before would give this one something to
    // tune.
    mirsk::ChannelList::sharedInstance().reset();
    if (c.channels) tickAll();
    d.set(mirsk::kUDKeyForPairedInLocalTuner, quarn::Value(c.paired));
    d.set("CloudRecPlayMode", quarn::Value(c.cloudPlayback));
    std::vector<std::string> seen;
    mirsk::HtmlViewLinks links;
    // Runs main-thread work on the spot, so the list is complete when the load tasks return.
    links.onMain = [](std::function<void()> w) { w(); };
    links.showManagementWindow = [&](int t) { seen.push_back("management " + std::to_string(t)); };
    links.receiverCommand = [&](const std::string& command) { seen.push_back("command " + command); };
    links.tunerConnectionState = [&] { return c.tunerState; };
    links.firmwareVersion = [&] { return c.firmware; };
    links.expectedHelperVersion = [&] { return c.expected; };
    links.isRecording = [&] { return c.recording; };
    links.errorAlert = [&](const std::string& m, const std::string& i) { seen.push_back("alert " + m + " " + i); };
    links.isLinked = [&] { return c.linked; };
    links.guideUpdateRunning = [&] { return c.updating; };
    mirsk::setHtmlViewLinks(links);
    mirsk::runPlayerPageLoadTasks();
    // Compares the order too: a case with two actions expects the tuning or the management window
    // before the alert.
    EXPECT_EQ(seen, c.seen);
  }
  d.remove(mirsk::kUDKeyForPairedInLocalTuner);
  d.remove("CloudRecPlayMode");
  // The links refer to variables of the loop that no longer exist, so they are taken out before
  // anything else can call them.
  mirsk::setHtmlViewLinks({});
}

}  // namespace
