// The bridge's reservation requests as a page sends them, over the real reservation manager in
// front of a fake tuner: the repeat days and quality on the way in, the reservation dictionary
// on the way out, the programme reservation's refusals, the cloud refusals, the removal with its
// delayed pushes; and the pushes the bridge sends from the application's notifications.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/tests/reservation_fixture.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/tests/bridge_test_support.h"

namespace {

using mirsk::Json;
using mirsk::JsonArray;
using mirsk::JsonObject;
using mirsk::MirskController;
using reservation_test::jst;
using reservation_test::kOnid;
using reservation_test::kSid;
using namespace std::chrono_literals;

const Json& at(const Json& v, const char* key) { return v.get<JsonObject>().at(key); }
std::string text(const Json& v, const char* key) { return at(v, key).get<std::string>(); }
int64_t number(const Json& v, const char* key) { return at(v, key).get<int64_t>(); }

// The bridge's links: pushes kept, main-thread work run at once, delayed work kept with its
// delay, alerts kept by key, the guide from the fake tuner's.
struct BridgeDoubles {
  std::vector<Json> pushes;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
  std::vector<std::string> alerts;

  // `onMain` runs the main thread's work; by default at once.
  void install(reservation_test::FakeTuner* tuner, std::function<void(std::function<void()>)> onMain = {}) {
    MirskController::resetForTesting();
    MirskController::Links links;
    links.push = [this](const std::string& bytes) { pushes.push_back(bridge_test::parse(bytes)); };
    links.onMain = onMain ? onMain : [](std::function<void()> w) { w(); };
    links.afterOnGlobal = [this](std::chrono::milliseconds d, std::function<void()> w) {
      delayed.emplace_back(d, std::move(w));
    };
    links.alert = [this](const std::string& key) { alerts.push_back(key); };
    links.epgItem = [tuner](uint16_t onid, uint16_t sid, uint16_t eventId) -> mirsk::EPGItemRef {
      if (!tuner || onid != kOnid) return nullptr;
      for (const mirsk::EPGItemRef& item : tuner->guide[sid])
        if (item->eventId() == eventId) return item;
      return nullptr;
    };
    MirskController::sharedInstance().setLinks(links);
  }
  // Runs the delayed work and answers the delays it had.
  std::vector<std::chrono::milliseconds> runDelayed() {
    std::vector<std::chrono::milliseconds> delays;
    auto work = std::move(delayed);
    delayed.clear();
    for (auto& [d, w] : work) {
      delays.push_back(d);
      w();
    }
    return delays;
  }
};

class BridgeReservationsTest : public reservation_test::Reservations {
 protected:
  void SetUp() override {
    Reservations::SetUp();
    bridge.install(&tuner);
  }
  void TearDown() override {
    MirskController::resetForTesting();
    Reservations::TearDown();
  }
  Json ask(const std::string& api, const std::string& data) {
    return bridge_test::ask(R"({"ApiName":")" + api + R"(","SessionId":7,"Data":)" + data + "}");
  }
  uint32_t channelRefId(uint16_t sid = kSid) {
    return mirsk::ChannelList::sharedInstance().channelWithServiceId(sid, kOnid)->channelRefId();
  }
  uint32_t programRefId(uint16_t eventId, uint16_t sid = kSid) {
    const auto channel = mirsk::ChannelList::sharedInstance().channelWithServiceId(sid, kOnid);
    return MirskController::createProgramRefIdFromShortChannelRefId(channel->shortChannelRefId(), eventId);
  }
  std::string timer(double start, const std::string& extra) {
    return "{\"recordTargetId\":" + std::to_string(channelRefId()) + ",\"startDate\":" +
           std::to_string(static_cast<int64_t>(start)) + ",\"duration\":1800" + extra + "}";
  }
  // Loads the tuner's list; the pushes its notifications schedule are dropped.
  void loadList(mirsk::ReservationItems items) {
    load(std::move(items));
    bridge.delayed.clear();
  }
  mirsk::ReservationItemRef newest() {
    const auto items = manager().reservationItems();
    return items.empty() ? nullptr : items.back();
  }
  int creates() {
    int n = 0;
    for (const std::string& c : tuner.calls) n += c.rfind("create", 0) == 0;
    return n;
  }

  BridgeDoubles bridge;
};

TEST_F(BridgeReservationsTest, RepeatDaysAndQualityOnTheWayIn) {
  // Tuesday 20:00 Japan time: a one-time reservation takes Tuesday's bit (4).
  const double tuesday = jst(1, 20);
  struct Row {
    const char* days;
    int64_t quality;
    int64_t repeatCount, mask, desired;
  } rows[] = {
      {"[3]", 2, 0, 8, 1},
      {"[1,2,3,4,5]", 3, 0, 62, 2},
      {"[0,2,3,5,6]", 4, 0, 62, 3},  // any five days: only the count decides
      {"[0,1,2,3,4,5]", 1, 0, 126, 0},
      {"[0,1,2,3,4,5,6]", 5, 0, 127, 0},
      {"[0,6]", 0, 0, 0, 0},
      {"[7]", 2, 0, 0, 1},  // no weekday: no bit rather than one past the week
      {"[9]", 2, 0, 0, 1},
      {"[31]", 2, 0, 0, 1},
      {"[-1]", 2, 0, 0, 1},
      {"[]", 2, 1, 4, 1},
      {"null", 2, 1, 4, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.days);
    loadList({});
    const Json r = ask("reqSetTimerReservation",
                       timer(tuesday, std::string(",\"reserveDayOfWeek\":") + row.days +
                                          ",\"recordQuality\":" + std::to_string(row.quality)));
    EXPECT_EQ(text(r, "ApiName"), "resSetTimerReservation");
    ASSERT_EQ(text(r, "Result"), "success");
    const auto made = newest();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->type(), 1);
    EXPECT_EQ(made->repeatCount(), row.repeatCount);
    EXPECT_EQ(made->repeatWeekDay(), row.mask);
    EXPECT_EQ(made->desiredRecordQuality(), row.desired);
    EXPECT_EQ(made->startTime()->seconds, tuesday);
    EXPECT_EQ(made->storedDuration(), 1800);
    EXPECT_EQ(made->timeMigration(), 1);
  }
  EXPECT_TRUE(bridge.alerts.empty());
}

TEST_F(BridgeReservationsTest, ReservationDictionaryAsListed) {
  auto withInfo = [](quarn::Dictionary extra) {
    quarn::Dictionary info{{"type", 1},
                           {"startTime", quarn::Date{jst(2, 21)}},
                           {"duration", 3600},
                           {"originalNetworkId", static_cast<int64_t>(kOnid)},
                           {"serviceId", static_cast<int64_t>(kSid)}};
    for (auto& [k, v] : extra) info[k] = v;
    return reservation_test::item(info);
  };
  loadList({withInfo({{"object_id", "1A"}, {"repeatCount", 1}, {"repeatWeekDay", 8}}),
        // Sunday and Saturday, several recordings: reported as the lowest day alone.
        withInfo({{"object_id", "1B"}, {"repeatCount", 0}, {"repeatWeekDay", 65}, {"failRecordState", 16},
                  {"useCloudStorage", true}, {"desiredRecordQuality", 2}, {"startTime", quarn::Date{jst(3, 1)}}}),
        withInfo({{"object_id", "zz"}, {"repeatCount", 0}, {"repeatWeekDay", 62}, {"scheduleState", 2},
                  {"useCloudStorage", true}, {"desiredRecordQuality", 0}, {"startTime", quarn::Date{jst(4, 1)}}})});
  const Json r = ask("reqGetReservationList", R"({"searchId":3})");
  ASSERT_EQ(text(r, "Result"), "success");
  const JsonArray& list = at(r, "Data").get<JsonArray>();
  ASSERT_EQ(list.size(), 3u);
  const Json& once = list[0];
  EXPECT_EQ(number(once, "objectId"), 0x1A);
  EXPECT_EQ(number(once, "recordType"), 3);
  EXPECT_EQ(number(once, "recordTargetId"), channelRefId());
  EXPECT_EQ(number(once, "reservationState"), 1);
  EXPECT_TRUE(at(once, "repeatParam").is<picojson::null>());
  EXPECT_EQ(at(once, "startDate").get<double>(), jst(2, 21));
  EXPECT_EQ(number(once, "duration"), 3600);
  EXPECT_EQ(number(once, "recErrorState"), 1);
  EXPECT_EQ(number(once, "recordQuality"), 1);
  EXPECT_TRUE(at(once, "programInfo").is<picojson::null>());
  EXPECT_EQ(number(at(once, "serviceInfo"), "serviceId"), kSid);
  const Json& failed = list[1];
  EXPECT_EQ(at(failed, "repeatParam").serialize(), R"({"reserveDayOfWeek":[0]})");
  EXPECT_EQ(number(failed, "reservationState"), 7);
  EXPECT_EQ(number(failed, "recErrorState"), 6);
  EXPECT_EQ(number(failed, "recordQuality"), 3);  // cloud, desired 2
  const Json& weekdays = list[2];
  EXPECT_EQ(number(weekdays, "objectId"), 0);  // not hexadecimal
  EXPECT_EQ(at(weekdays, "repeatParam").serialize(), R"({"reserveDayOfWeek":[1,2,3,4,5]})");
  EXPECT_EQ(number(weekdays, "reservationState"), 4);
  EXPECT_EQ(number(weekdays, "recordQuality"), 1);  // cloud, desired 0

  // One reservation by its id (a decimal string reads by its value); an unknown one fails.
  const Json one = ask("reqReservationInfo", R"({"objectId":"27"})");
  EXPECT_EQ(text(one, "Result"), "success");
  EXPECT_EQ(number(at(one, "Data"), "objectId"), 0x1B);
  EXPECT_EQ(text(ask("reqReservationInfo", R"({"objectId":99})"), "Result"), "failure");
}

TEST_F(BridgeReservationsTest, ProgrammeReservationFromTheGuide) {
  tuner.guide[kSid] = {reservation_test::programme(jst(0, 20), 1800, 0x100, "News"),
                       reservation_test::programme(jst(0, 21), 3600, 0x101, "Film")};
  loadList({reservation_test::item({{"object_id", "10"},
                                {"type", 2},
                                {"eventId", 0x100},
                                {"originalNetworkId", static_cast<int64_t>(kOnid)},
                                {"serviceId", static_cast<int64_t>(kSid)},
                                {"repeatCount", 1}})});
  // What the tuner is asked to store (the stored copy does not carry the detachable flag).
  int sentDetachable = -1;
  auto sources = tuner.sources();
  auto create = sources.createReservation;
  sources.createReservation = [&sentDetachable, create](const mirsk::ReservationItem& item) {
    sentDetachable = item.detachableRec();
    return create(item);
  };
  mirsk::ReservationItemManager::setSources(sources);

  // A programme whose reservation still has a recording to make: refused without an alert.
  Json r = ask("reqSetProgramReservation", "{\"recordTargetId\":" + std::to_string(programRefId(0x100)) + "}");
  EXPECT_EQ(text(r, "ApiName"), "resSetProgramReservation");
  EXPECT_EQ(text(r, "Result"), "failure");
  EXPECT_EQ(creates(), 0);
  EXPECT_TRUE(bridge.alerts.empty());
  EXPECT_TRUE(bridge.delayed.empty());

  r = ask("reqSetProgramReservation", "{\"recordTargetId\":" + std::to_string(programRefId(0x101)) +
                                          ",\"recordQuality\":3,\"detachable\":true,\"cloudRecording\":false}");
  ASSERT_EQ(text(r, "Result"), "success");
  EXPECT_EQ(number(at(r, "Data"), "recordTargetId"), programRefId(0x101));  // the request's Data
  const auto made = newest();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->type(), 2);
  EXPECT_EQ(made->eventId(), 0x101);
  EXPECT_EQ(made->storedTitle().value_or(""), "Film");
  EXPECT_EQ(made->storedDuration(), 3600);
  EXPECT_EQ(made->repeatCount(), 1);
  EXPECT_EQ(made->repeatWeekDay(), 2);  // Monday
  EXPECT_EQ(made->desiredRecordQuality(), 2);
  EXPECT_EQ(sentDetachable, 1);
  // The push waits its second on the global queue.
  EXPECT_TRUE(bridge.pushes.empty());
  EXPECT_EQ(bridge.runDelayed(), std::vector<std::chrono::milliseconds>{1000ms});
  ASSERT_EQ(bridge.pushes.size(), 1u);
  const Json& push = bridge.pushes[0];
  EXPECT_EQ(text(push, "ApiName"), "repUpdateReservations");
  EXPECT_EQ(text(push, "SessionId"), "0");
  EXPECT_EQ(text(push, "Result"), "success");
  EXPECT_EQ(at(push, "Data").serialize(), R"({"objectIds":[32],"updateType":1})");

  // Listed with its programme; then the same programme again overlaps and is refused.
  const Json list = ask("reqGetReservationList", "{}");
  const Json& listed = at(list, "Data").get<JsonArray>().back();
  EXPECT_EQ(number(listed, "recordType"), 2);
  EXPECT_EQ(number(listed, "recordTargetId"), programRefId(0x101));
  EXPECT_EQ(text(at(listed, "programInfo"), "eventName"), "Film");

  // No storage: refused with its alert.
  tuner.storageState = 0;
  r = ask("reqSetTimerReservation", timer(jst(3, 2), ""));
  EXPECT_EQ(text(r, "Result"), "failure");
  EXPECT_EQ(bridge.alerts, std::vector<std::string>{"RS-EA-002"});
}

TEST_F(BridgeReservationsTest, CloudRefusalsAnswerZeroAndCallNothing) {
  // No cloud account on this host.
  quarn::UserDefaults::standard().set("UDKeyForUseCloudStorageForDirectRec", quarn::Value(true));
  loadList({reservation_test::timed("2A", jst(2, 20), 1800)});
  const std::string cloud = ",\"cloudRecording\":true";
  const std::pair<const char*, std::string> requests[] = {
      // Without the key the direct-recording cloud default decides.
      {"reqSetProgramReservation", "{\"recordTargetId\":" + std::to_string(programRefId(0x100)) + "}"},
      {"reqChangeProgramReservation", "{\"objectId\":42" + cloud + "}"},
      {"reqSetTimerReservation", timer(jst(3, 20), cloud)},
      {"reqChangeTimerReservation", timer(jst(3, 20), cloud + ",\"objectId\":42")},
  };
  for (const auto& [api, data] : requests) {
    SCOPED_TRACE(api);
    bridge.alerts.clear();
    const Json r = ask(api, data);
    EXPECT_EQ(text(r, "ApiName"), "res" + std::string(api).substr(3));
    EXPECT_EQ(text(r, "Data"), "0");
    EXPECT_EQ(text(r, "Result"), "failure");
    EXPECT_EQ(bridge.alerts, std::vector<std::string>{"CloudRecNoAccountWhenReserveDialogTitle"});
  }
  EXPECT_EQ(tuner.calls, std::vector<std::string>{"list"});
}

TEST_F(BridgeReservationsTest, RemovalPushesEachAcceptedDeletionASecondLater) {
  loadList({reservation_test::timed("2A", jst(2, 20), 1800), reservation_test::timed("2B", jst(3, 20), 1800),
        reservation_test::timed("2C", jst(4, 20), 1800)});
  Json r = ask("reqRemoveReservations", R"({"objectIds":[43,42]})");
  EXPECT_EQ(text(r, "ApiName"), "resRemoveReservations");
  EXPECT_EQ(text(r, "Result"), "success");
  EXPECT_EQ(tuner.calls, (std::vector<std::string>{"list", "delete 2A", "delete 2B"}));
  EXPECT_TRUE(bridge.pushes.empty());
  EXPECT_EQ(bridge.runDelayed(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
  ASSERT_EQ(bridge.pushes.size(), 2u);
  EXPECT_EQ(at(bridge.pushes[0], "Data").serialize(), R"({"objectIds":[42],"updateType":3})");
  EXPECT_EQ(at(bridge.pushes[1], "Data").serialize(), R"({"objectIds":[43],"updateType":3})");
  EXPECT_EQ(manager().count(), 1u);

  // Nothing that exists, or nothing asked: failure without a push.
  EXPECT_EQ(text(ask("reqRemoveReservations", R"({"objectIds":[5]})"), "Result"), "failure");
  EXPECT_EQ(text(ask("reqRemoveReservations", R"({"objectIds":[]})"), "Result"), "failure");
  EXPECT_TRUE(bridge.delayed.empty());

  // A deletion the tuner refuses is not pushed and makes the answer a failure.
  loadList({reservation_test::timed("2A", jst(2, 20), 1800), reservation_test::timed("2B", jst(3, 20), 1800)});
  auto sources = tuner.sources();
  auto accept = sources.deleteReservation;
  sources.deleteReservation = [accept](const mirsk::ReservationItem& item) -> mirsk::ReservationItemRef {
    return item.object_id() == std::optional<std::string>("2B") ? nullptr : accept(item);
  };
  mirsk::ReservationItemManager::setSources(sources);
  r = ask("reqRemoveReservations", R"({"objectIds":[42,43]})");
  EXPECT_EQ(text(r, "Result"), "failure");
  bridge.pushes.clear();
  bridge.runDelayed();
  ASSERT_EQ(bridge.pushes.size(), 1u);
  EXPECT_EQ(at(bridge.pushes[0], "Data").serialize(), R"({"objectIds":[42],"updateType":3})");
}

TEST_F(BridgeReservationsTest, ChangesPushUpdatesAndAnUnknownTimerIdMakesANewOne) {
  loadList({reservation_test::timed("2A", jst(2, 20), 1800)});
  Json r = ask("reqChangeTimerReservation", timer(jst(2, 21), R"(,"objectId":42,"reserveDayOfWeek":[5])"));
  ASSERT_EQ(text(r, "Result"), "success");
  EXPECT_EQ(tuner.calls.back(), "update 2A");
  r = ask("reqChangeTimerReservation", timer(jst(5, 21), R"(,"objectId":77)"));
  ASSERT_EQ(text(r, "Result"), "success");
  EXPECT_EQ(tuner.calls.back(), "create 20");
  bridge.runDelayed();
  ASSERT_EQ(bridge.pushes.size(), 2u);
  EXPECT_EQ(at(bridge.pushes[0], "Data").serialize(), R"({"objectIds":[42],"updateType":2})");
  EXPECT_EQ(at(bridge.pushes[1], "Data").serialize(), R"({"objectIds":[32],"updateType":1})");
  const auto changed = manager().reservationItemWithObjectId(0x2A);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->repeatWeekDay(), 32);
  EXPECT_EQ(changed->startTime()->seconds, jst(2, 21));
  // No start date, or a channel that is not listed: refused before the tuner is asked.
  const size_t calls = tuner.calls.size();
  EXPECT_EQ(text(ask("reqSetTimerReservation", "{\"recordTargetId\":" + std::to_string(channelRefId()) + "}"),
                 "Result"),
            "failure");
  EXPECT_EQ(text(ask("reqSetTimerReservation", R"({"recordTargetId":1,"startDate":1797400000})"), "Result"),
            "failure");
  EXPECT_EQ(tuner.calls.size(), calls);
}

TEST_F(BridgeReservationsTest, AChangeRunsOnTheMainThreadAndTheRequestWaitsForItsAnswer) {
  loadList({reservation_test::timed("2A", jst(2, 20), 1800)});
  // A thread standing in for the main thread, serving the work posted to it.
  std::mutex lock;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;
  bool stop = false;
  std::thread main([&] {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      posted.wait(g, [&] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      auto work = std::move(queue.front());
      queue.pop_front();
      g.unlock();
      work();
      g.lock();
    }
  });
  const std::thread::id mainId = main.get_id();
  std::thread::id deletedOn;
  auto sources = tuner.sources();
  auto accept = sources.deleteReservation;
  sources.deleteReservation = [&deletedOn, accept](const mirsk::ReservationItem& item) {
    deletedOn = std::this_thread::get_id();
    return accept(item);
  };
  mirsk::ReservationItemManager::setSources(sources);
  bridge.install(&tuner, [&](std::function<void()> w) {
    std::lock_guard<std::mutex> g(lock);
    queue.push_back(std::move(w));
    posted.notify_all();
  });
  const Json r = ask("reqRemoveReservations", R"({"objectIds":[42]})");
  {
    std::lock_guard<std::mutex> g(lock);
    stop = true;
    posted.notify_all();
  }
  main.join();
  EXPECT_EQ(text(r, "Result"), "success");
  EXPECT_EQ(deletedOn, mainId);
  EXPECT_EQ(manager().count(), 0u);
}

// The pushes from the application's notifications.
class BridgeNotificationPushesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_test::resetBridgeAndStores();
    mirsk::ChannelList::sharedInstance().setChannels(
        mirsk::ChannelArray{reservation_test::channel(kSid, 11), reservation_test::channel(0x0408, 21)});
    bridge.install(nullptr);
  }
  void TearDown() override { bridge_test::resetBridgeAndStores(); }
  void post(const char* name, quarn::Dictionary info = {}) {
    quarn::NotificationCenter::default_center().post(name, nullptr, quarn::Value(std::move(info)));
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Json& p : bridge.pushes) out.push_back(text(p, "ApiName"));
    return out;
  }
  static quarn::Value recording(const char* id) {
    return mirsk::MediaContent::initWithInfo(quarn::Dictionary{{"object_id", id}})->encodeWithCoder();
  }

  BridgeDoubles bridge;
};

TEST_F(BridgeNotificationPushesTest, ReservationAndRecordingNotifications) {
  post("ReservationItemDidCreateForUINotification", {{"reservationItem", quarn::Dictionary{{"object_id", "1F"}}}});
  post("ReservationItemDidDeleteForUINotification", {{"reservationItem", quarn::Dictionary{{"object_id", "20"}}}});
  post("ReservationItemDidUpdateForUINotification", {});  // no reservation: nothing
  EXPECT_TRUE(bridge.pushes.empty());
  EXPECT_EQ(bridge.runDelayed(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
  ASSERT_EQ(bridge.pushes.size(), 2u);
  EXPECT_EQ(at(bridge.pushes[0], "Data").serialize(), R"({"objectIds":[31],"updateType":1})");
  EXPECT_EQ(at(bridge.pushes[1], "Data").serialize(), R"({"objectIds":[32],"updateType":3})");
  bridge.pushes.clear();

  // Recordings, in the array's order, at once: added and changed as 2, removed as 3.
  post("MediaContentAddedNotification", {{"mediaContentArray", quarn::Array{recording("A1"), recording("A2")}}});
  post("MediaContentDeletedNotification", {{"mediaContentArray", quarn::Array{recording("A1")}}});
  post("MediaContentUpdatedNotification", {});
  post("DirectRecordStarted");
  ASSERT_EQ(bridge.pushes.size(), 4u);
  EXPECT_EQ(at(bridge.pushes[0], "Data").serialize(), R"({"objectId":"A1","updateType":2})");
  EXPECT_EQ(at(bridge.pushes[1], "Data").serialize(), R"({"objectId":"A2","updateType":2})");
  EXPECT_EQ(at(bridge.pushes[2], "Data").serialize(), R"({"objectId":"A1","updateType":3})");
  EXPECT_EQ(text(bridge.pushes[3], "ApiName"), "repUpdateCurrentRecordingProgramList");
  EXPECT_TRUE(bridge.delayed.empty());
}

TEST_F(BridgeNotificationPushesTest, ARecordingSelectedPushesItAndItsResumePositionASecondLater) {
  const quarn::Value archive =
      mirsk::MediaContent::initWithInfo(quarn::Dictionary{{"object_id", "B7"}, {"resumeOffset", 900000}})
          ->encodeWithCoder();
  // A failed selection or one for trick play sends nothing.
  post("DidSelectMediaContentNotification", {{"err", 3}, {"MediaContent", archive}, {"forTrickPlay", false}});
  post("DidSelectMediaContentNotification", {{"err", 0}, {"MediaContent", archive}, {"forTrickPlay", true}});
  EXPECT_TRUE(bridge.delayed.empty());
  post("DidSelectMediaContentNotification", {{"err", 0}, {"MediaContent", archive}, {"forTrickPlay", false}});
  EXPECT_TRUE(bridge.pushes.empty());
  EXPECT_EQ(bridge.runDelayed(), std::vector<std::chrono::milliseconds>{1000ms});
  ASSERT_EQ(names(), (std::vector<std::string>{"repPlayContentUpdate", "repFilePlayInfoUpdate"}));
  const Json& info = at(bridge.pushes[1], "Data");
  EXPECT_EQ(text(info, "objectId"), "B7");
  EXPECT_EQ(number(info, "currentPos"), 10000);  // 900,000 ticks of 90 kHz
  EXPECT_EQ(number(info, "state"), 2);
}

TEST_F(BridgeNotificationPushesTest, ChannelSelectionAndGuideChanges) {
  const auto channel = mirsk::ChannelList::sharedInstance().channelWithServiceId(kSid, kOnid);
  const quarn::Value archive = channel->encodeWithCoder();
  // A failed "will" sends no standby; a good one sends it at once with programme type 1.
  post("WillSelectChannelNotification", {{"err", 5}, {"Channel", archive}});
  EXPECT_TRUE(bridge.pushes.empty());
  post("WillSelectChannelNotification", {{"err", 0}, {"Channel", archive}});
  ASSERT_EQ(names(), std::vector<std::string>{"repProgramStandby"});
  EXPECT_EQ(number(at(bridge.pushes[0], "Data"), "programType"), 1);
  EXPECT_EQ(number(at(at(bridge.pushes[0], "Data"), "serviceInfo"), "serviceId"), kSid);
  bridge.pushes.clear();

  // A failed selection still updates the preview a second later.
  post("DidSelectChannelNotification", {{"err", 7}, {"Channel", archive}});
  EXPECT_TRUE(bridge.pushes.empty());
  EXPECT_EQ(bridge.runDelayed(), std::vector<std::chrono::milliseconds>{1000ms});
  EXPECT_EQ(names(), std::vector<std::string>{"repPreviewProgramUpdate"});
  bridge.pushes.clear();

  // Guide changes during live viewing: the current channel after 1 s or 30 s.
  mirsk::ChannelList::sharedInstance().setCurrentChannel(channel);
  post("ProgramUpdateWithServiceIdNotification");
  post("EpgNotification");
  EXPECT_EQ(bridge.runDelayed(), (std::vector<std::chrono::milliseconds>{1000ms, 30000ms}));
  bridge.runDelayed();  // the pushes are built back on the global queue
  EXPECT_EQ(names(), (std::vector<std::string>{"repPreviewProgramUpdate", "repPreviewProgramUpdate"}));
  // A bridge that is gone sends nothing from its delayed work.
  bridge.pushes.clear();
  post("EpgNotification");
  auto pending = std::move(bridge.delayed);
  bridge.install(nullptr);
  for (auto& [d, w] : pending) w();
  bridge.runDelayed();
  EXPECT_TRUE(bridge.pushes.empty());
}

}  // namespace
