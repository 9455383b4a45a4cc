// The direct recording controller that Control owns, over fake sources: the result codes of the
// checks in their order, the start and stop requests, the announcements when the recordings
// list shows the change, and the step and counts shared by concurrent callers.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/direct_record_controller.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/model/tests/model_values.h"

using namespace mirsk;

namespace {

// What the fake sources answer; the test changes it between calls.
struct World {
  // The initial values let every check pass, so a test changes just the answer it is about.
  bool freePlan = false, freePlanExpired = false;
  uint32_t storageResult = 0;
  // State 0 is answered as no storage, 1 as not initialised, and 2 passes, provided storageResult
  // is 0.
  uint8_t storageState = 2;
  // Counted so that a test can prove a cloud recording never asks for the storage state.
  int storageReads = 0;
  std::optional<uint32_t> shownError;
  bool noContract = false;
  size_t contents = 10, maxContents = 500;
  // Atomic because the concurrency test changes it in one thread while requests read it in others.
  std::atomic<size_t> recording{0};
  uint32_t startResult = 0;
  uint32_t stopResult = 0;
  // The list serves a stop for a given channel; the single item below serves a stop without a
  // channel and without a stored id.
  std::vector<ReservationItemRef> recordingItems;
  ReservationItemRef recordingItem;
  // What the model was asked.
  std::vector<std::string> started;
  std::vector<std::string> stopped;
};

// Connects the controller to World and collects the notifications it posts. A typical test makes a
// request, changes the number of recordings through listUpdated, and then checks the step and the
// collected names.
class DirectRecord : public model_test::ModelValues {
 protected:
  void SetUp() override {
    ModelValues::SetUp();
    // Control is shared by the whole process, so it is reset before and after each test; a request
    // still waiting in one test must not reach the next.
    Control::resetForTesting();
    controller().setSources(sourcesOf(world));
    // The empty name accepts any notification, and the sender restricts it to the controller. The
    // list update that the tests post themselves has no sender and so does not appear in notes.
    observer = quarn::NotificationCenter::default_center().add_observer("", &controller(),
                                                                        [this](const quarn::Notification& n) {
                                                                          // Notifications can arrive on the thread that posts
                                                                          // a list update, not just on the test's own.
                                                                          std::lock_guard<std::mutex> g(notesLock);
                                                                          notes.push_back(n.name);
                                                                        });
  }
  void TearDown() override {
    // The observer goes first because its callback uses this fixture, and because it was
    // registered for the controller that the reset below concerns.
    quarn::NotificationCenter::default_center().remove_observer(observer);
    Control::resetForTesting();
    ModelValues::TearDown();
  }
  // Looked up on every call, so no pointer is kept across a reset of Control.
  static DirectRecordController& controller() { return *Control::sharedInstance().directRecordController(); }

  // The callbacks hold w by reference. Later changes to it take effect at once, but w must outlive
  // their use by the controller.
  static DirectRecordController::Sources sourcesOf(World& w) {
    DirectRecordController::Sources s;
    s.planStatus = [&w] { return quarn::Dictionary{{"IsFreePlan", w.freePlan}, {"IsFreePlanExpired", w.freePlanExpired}}; };
    s.getStorageState = [&w](uint8_t* state) {
      ++w.storageReads;
      *state = w.storageState;
      return w.storageResult;
    };
    s.screenError = [&w] { return DirectRecordController::ScreenErrorState{w.shownError, w.noContract}; };
    s.contentCount = [&w] { return w.contents; };
    s.recordingCount = [&w] { return w.recording.load(); };
    s.maxContents = [&w] { return static_cast<uint32_t>(w.maxContents); };
    s.eventInfo = [] {
      Event e;
      e.eventId = 0x0101;
      return std::optional<Event>(e);
    };
    s.currentEpgItem = [](const Channel&) { return EPGItemRef(); };
    s.startDirectRecording = [&w](const ChannelRef& channel, const std::optional<Event>& event, const EPGItemRef&,
                                  bool cloud) {
      // Logs the service id, event id and destination in decimal: 0x0408 with event 0x0101 reads
      // "1032 event 257 disk". A missing channel or event shows as 0.
      w.started.push_back(std::to_string(channel ? channel->serviceId() : 0) + " event " +
                          std::to_string(event && event->eventId ? *event->eventId : 0) + (cloud ? " cloud" : " disk"));
      return w.startResult;
    };
    s.recordingReservationItems = [&w] { return w.recordingItems; };
    s.recordingReservationItem = [&w] { return w.recordingItem; };
    s.stopRecordingWithObjectId = [&w](const std::string& id) {
      w.stopped.push_back(id);
      return w.stopResult;
    };
    return s;
  }
  // Makes a reservation for service sid on network 0x7FE1; its object id is what a stop request
  // should hand to the model.
  static ReservationItemRef recordingOn(uint16_t sid, const std::string& id) {
    return ReservationItem::reservationItemWithInfo(
        {{"object_id", id}, {"originalNetworkId", int64_t{0x7FE1}}, {"serviceId", int64_t{sid}}});
  }
  void listUpdated(size_t inProgress) {
    // The count has to change before the post, since the controller compares the recordings in
    // response to the notification.
    world.recording = inProgress;
    quarn::NotificationCenter::default_center().post(kMediaContentListUpdatedNotification);
  }
  std::vector<std::string> takeNotes() {
    std::lock_guard<std::mutex> g(notesLock);
    // Emptying the list on reading makes each check see just the names posted since the previous
    // one.
    return std::exchange(notes, {});
  }

  World world;
  std::mutex notesLock;
  std::vector<std::string> notes;
  quarn::NotificationCenter::ObserverId observer = 0;
};

}  // namespace

// Each row makes one more check fail than the row below it would leave passing, so the first
// failing check in the order decides.
TEST_F(DirectRecord, ChecksAnswerInTheirOrder) {
  struct Case {
    const char* what;
    bool cloud;
    std::function<void(World&)> set;
    int64_t code;
  };
  // Sets every fault at once. Each row then clears the ones checked earlier, so its code shows
  // which check comes next.
  const auto everything = [](World& w) {
    w.freePlan = w.freePlanExpired = true;
    w.storageResult = 1;
    w.shownError = 0xE203;
    w.noContract = true;
    w.contents = 500;
  };
  // For a disk recording the order is failed read (5), no storage (6), not initialised (7), shown
  // error (3 or 4), no contract (2), then the maximum (8). The cloud rows look at the free plan
  // first (12) and go on to the shown error without reading the storage.
  const std::vector<Case> cases = {
      {"cloud, expired free plan", true, everything, 12},
      {"cloud, plan running: the storage is not read", true,
       [&](World& w) { everything(w); w.freePlanExpired = false; }, 3},
      {"storage read fails", false, everything, 5},
      {"no storage", false, [&](World& w) { everything(w); w.storageResult = 0; w.storageState = 0; }, 6},
      {"storage not initialised", false,
       [&](World& w) { everything(w); w.storageResult = 0; w.storageState = 1; }, 7},
      {"E203 shown, also not contracted", false, [&](World& w) { everything(w); w.storageResult = 0; }, 3},
      {"another error shown", false,
       [&](World& w) { everything(w); w.storageResult = 0; w.shownError = 0xE202; }, 4},
      {"not contracted", false,
       [&](World& w) { everything(w); w.storageResult = 0; w.shownError.reset(); }, 2},
      {"recordings at the model's maximum", false,
       [&](World& w) { everything(w); w.storageResult = 0; w.shownError.reset(); w.noContract = false; }, 8},
      {"one below the maximum", false,
       [&](World& w) {
         everything(w);
         w.storageResult = 0;
         w.shownError.reset();
         w.noContract = false;
         // With a maximum of 500, 499 still passes and 500 does not. The expired free plan remains
         // set in this row, so the 0 also shows that a disk recording ignores it.
         w.contents = 499;
       },
       0},
  };
  for (const Case& c : cases) {
    World w;
    c.set(w);
    controller().setSources(sourcesOf(w));
    EXPECT_EQ(controller().validateError(c.cloud), c.code) << c.what;
    if (c.cloud) EXPECT_EQ(w.storageReads, 0) << c.what;
  }
  // The World of each row has been destroyed by now, and the controller still refers to the last
  // one; the fixture's sources must be put back before anything else uses it.
  controller().setSources(sourcesOf(world));
}

TEST_F(DirectRecord, StartAsksTheModelForTheCurrentChannelAndMapsItsAnswer) {
  ChannelRef channel = model_test::make({.sid = 0x0408});
  ChannelList::sharedInstance().setCurrentChannel(channel);
  // The stored setting selects the cloud: the argument is false in every call here, yet the first
  // two requests go to the cloud and the third to disk.
  quarn::UserDefaults::standard().set(kUseCloudStorageForDirectRecKey, true);
  world.startResult = 0x80000001;
  EXPECT_EQ(controller().startRecording(false), DirectRecordController::kNoProgramme);
  world.startResult = 0x80000003;
  EXPECT_EQ(controller().startRecording(false), DirectRecordController::kFailed);
  // A request the model turns down leaves the controller idle, so later list updates have nothing
  // to announce.
  EXPECT_EQ(controller().recordingStep(), 0);
  world.startResult = 0;
  quarn::UserDefaults::standard().set(kUseCloudStorageForDirectRecKey, false);
  EXPECT_EQ(controller().startRecording(false), DirectRecordController::kAccepted);
  // Step 1 means a start was accepted and is waiting for the list to show it.
  EXPECT_EQ(controller().recordingStep(), 1);
  // The two refused requests are logged as well, because the model was asked in both cases.
  EXPECT_EQ(world.started, (std::vector<std::string>{"1032 event 257 cloud", "1032 event 257 cloud", "1032 event 257 disk"}));
  // A refused check never reaches the model.
  world.storageState = 0;
  // The setting now chooses disk, so the storage state is read and ends the request early.
  EXPECT_EQ(controller().startRecording(false), DirectRecordController::kNoStorage);
  EXPECT_EQ(world.started.size(), 3u);
}

TEST_F(DirectRecord, StartedIsAnnouncedWhenTheListShowsOneMoreInProgress) {
  world.recording = 2;
  ASSERT_EQ(controller().startRecording(false), 0);
  // Two recordings were running at the request, so an update that still shows two proves nothing;
  // the third one counts as the start.
  listUpdated(2);
  EXPECT_TRUE(takeNotes().empty());
  EXPECT_EQ(controller().recordingStep(), 1);
  listUpdated(3);
  EXPECT_EQ(takeNotes(), std::vector<std::string>{kDirectRecordStartedNotification});
  EXPECT_EQ(controller().recordingStep(), 0);
  // Idle: further updates announce nothing.
  listUpdated(4);
  EXPECT_TRUE(takeNotes().empty());
}

TEST_F(DirectRecord, StartCountFollowsTheListWhileWaiting) {
  world.recording = 2;
  ASSERT_EQ(controller().startRecording(false), 0);
  // Another recording ended meanwhile: the count to beat becomes 1.
  listUpdated(1);
  EXPECT_TRUE(takeNotes().empty());
  // 2 is above the lowered count of 1. Compared with the 2 at the request it would not be, and the
  // start would go unannounced.
  listUpdated(2);
  EXPECT_EQ(takeNotes(), std::vector<std::string>{kDirectRecordStartedNotification});
}

TEST_F(DirectRecord, StopWithoutAChannelPrefersTheStoredIdAndForgetsItOnlyOnSuccess) {
  auto& d = quarn::UserDefaults::standard();
  d.set(kDmsReservationObjectIdKey, "RS:7");
  world.recordingItem = recordingOn(0x0400, "RS:1");
  world.stopResult = 0x80000003;
  // The same model code gives kFailed for a start but kStorageFailed for a stop.
  EXPECT_EQ(controller().stopRecording(nullptr), DirectRecordController::kStorageFailed);
  // Keeping the id after a failure lets the next call try the same reservation again.
  EXPECT_EQ(d.string(kDmsReservationObjectIdKey), "RS:7");
  EXPECT_EQ(controller().recordingStep(), 0);
  world.stopResult = 0;
  // The stop measures from this count, so it is finished when the list shows fewer than one in
  // progress.
  world.recording = 1;
  EXPECT_EQ(controller().stopRecording(nullptr), DirectRecordController::kAccepted);
  EXPECT_FALSE(d.contains(kDmsReservationObjectIdKey));
  EXPECT_EQ(controller().recordingStep(), 2);
  // Without a stored id the recording reservation is stopped.
  EXPECT_EQ(controller().stopRecording(nullptr), DirectRecordController::kAccepted);
  // RS:7 appears twice, for the failed attempt and the accepted one. Success removed the stored
  // id, so the third call falls back to RS:1.
  EXPECT_EQ(world.stopped, (std::vector<std::string>{"RS:7", "RS:7", "RS:1"}));
  listUpdated(1);
  EXPECT_TRUE(takeNotes().empty());
  listUpdated(0);
  EXPECT_EQ(takeNotes(), std::vector<std::string>{kDirectRecordStoppedNotification});
  // Nothing recording and nothing stored: no request.
  world.recordingItem = nullptr;
  // The stored id is gone as well by now, leaving nothing to name in a request.
  EXPECT_EQ(controller().stopRecording(nullptr), DirectRecordController::kFailed);
  EXPECT_EQ(world.stopped.size(), 3u);
}

TEST_F(DirectRecord, StopForAChannelStopsThatChannelsRecordingOnly) {
  ChannelRef watched = model_test::make({.sid = 0x0400});
  ChannelRef other = model_test::make({.sid = 0x0408});
  ChannelList::sharedInstance().setChannels(ChannelArray{watched, other});
  // The other channel's reservation comes first, so simply taking the first item would stop RS:2.
  world.recordingItems = {recordingOn(0x0408, "RS:2"), recordingOn(0x0400, "RS:3")};
  quarn::UserDefaults::standard().set(kDmsReservationObjectIdKey, "RS:7");
  EXPECT_EQ(controller().stopRecording(watched), DirectRecordController::kAccepted);
  EXPECT_EQ(world.stopped, std::vector<std::string>{"RS:3"});
  // The stored id belongs to the stop without a channel; it stays.
  EXPECT_TRUE(quarn::UserDefaults::standard().contains(kDmsReservationObjectIdKey));
  // No reservation matches service 0x0410; the call fails without falling back to the stored id or
  // to another channel's recording.
  ChannelRef notRecorded = model_test::make({.sid = 0x0410});
  EXPECT_EQ(controller().stopRecording(notRecorded), DirectRecordController::kFailed);
  EXPECT_EQ(world.stopped.size(), 1u);
}

TEST_F(DirectRecord, MessageKeysOfTheCodes) {
  // The numbers in the keys do not follow the codes: 2 gives RFM-WA-003 and 4 gives RFM-WA-002.
  // Code 10 has no message, and 13, past the last one, gives an empty key like success does.
  const std::vector<std::pair<int64_t, std::string>> keys = {
      {0, ""},           {1, "RFM-WA-001"},  {2, "RFM-WA-003"}, {3, "RFM-WA-004"},  {4, "RFM-WA-002"},
      {5, "RFM-WA-005"}, {6, "RS-EA-002"},   {7, "RS-EA-007"},  {8, "RFM-WA-006"},  {9, "RFM-WA-007"},
      {10, ""},          {11, "CloudRecNoAccountWhenReserveDialogTitle"},
      {12, "CloudRecInfoDialogFreePlanlExpiredMessage"},        {13, ""}};
  for (const auto& [code, key] : keys) EXPECT_EQ(DirectRecordController::messageKeyForResult(code), key) << code;
}

// Starts from one thread, stops from another and list updates from a third share the step and
// the counts; every request ends in a consistent state (the sanitizer runs check the lock).
TEST_F(DirectRecord, ConcurrentRequestsAndUpdatesShareOneState) {
  // Stays in place throughout, so each stop finds a target and must be accepted.
  world.recordingItem = recordingOn(0x0400, "RS:1");
  std::atomic<bool> stop{false};
  std::thread starter([&] {
    // A start is accepted even while an earlier start or stop is still waiting for the list.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(controller().startRecording(false), 0);
  });
  std::thread stopper([&] {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(controller().stopRecording(nullptr), 0);
  });
  std::thread lister([&] {
    // The count runs through 1, 2, 3, 0, so it both rises and falls and can complete starts as
    // well as stops.
    size_t n = 0;
    while (!stop.load()) listUpdated(++n % 4);
  });
  // The list thread keeps running until both request threads are done, then is told to end;
  // joining it earlier would wait forever.
  starter.join();
  stopper.join();
  stop = true;
  lister.join();
  const int64_t step = controller().recordingStep();
  // The order of the threads decides whether the last request was completed, so idle and both
  // waiting steps are valid ends.
  EXPECT_TRUE(step >= 0 && step <= 2) << step;
}
