// The scheduled-recording adaptor over the real reservation scheduler (its host interface is
// the scheduler tests' double). The test plays the DMS task (it hands the back end's queue to
// the adaptor) and the recorder model (it answers the dispatcher's add and cancel requests with
// the scheduler's own results, as the recorder does).
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/brisca_control_flags.h"
#include "tuner-server/media-server/scheduled_recording_adaptor.h"
#include "tuner-server/media-server/scheduled_recording_host_list.h"
#include "tuner-server/media-server/tests/dms_fixture.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recScheduler/tests/scheduler_double.h"
#include "tuner-server/runtime/core/pmo_msgq.h"

namespace {

// 2026-12-12 19:00:00 Japan time.
constexpr int32_t kStartOfTest = 1797102000;

// Pushes made through the adaptor's callback, as type and text in order of arrival. The mutex is
// there because a push may come from a thread other than the test's.
struct Pushes {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::string>> seen;
};
Pushes g_pushes;
// The callback receives no context pointer, so it records into a global; a null text is kept as an
// empty string.
void on_push(uint32_t type, const char* info) {
  std::lock_guard<std::mutex> lock(g_pushes.mutex);
  g_pushes.seen.emplace_back(type, info ? info : "");
}

// Each test starts just the threads it needs: leaving out run_dms_task or run_recorder is how a
// stuck queue or a silent recorder is produced.
class SrsAdaptorTest : public DmsTest {
 protected:
  void SetUp() override {
    DmsTest::SetUp();
    start_options_reset();
    // kStartOfTest counts Japan's wall-clock time as if it were UTC, so the offset is taken off to
    // get the value the clock is set to.
    pmo_clock_inject(kStartOfTest - PMO_TIME_JST_OFFSET, 0);
    // Saved data is emptied before the reservation list is loaded below, because the tests expect
    // exact list sizes that start from none.
    MacPersistenceResetForTests();
    MacPD_setSavedDataInstance(0);
    MacPD_removeAllSaveData();
    resv_test::reset_double();
    rec_timer_init();
    ASSERT_EQ(rec_timer_spawn(), 0);
    // The scheduler is given the address of this member, which outlives RecScheduler_Finalize in
    // TearDown.
    host_ = resv_test::host_interface();
    ASSERT_EQ(RecScheduler_Initialize(nullptr, 100, &host_), 0u);
    ASSERT_EQ(RecScheduler_LoadRecReservationList(), 0u);
    dms_peers_t peers{};
    // Reports the reservation lists as ready, which the load just above has made true.
    peers.recorder_reservations_ready = [] { return 1u; };
    DRTPF_Model_Dms_SetPeers(peers);

    ASSERT_EQ(DRTPF_Model_DmsMain_Initialize(), 0u);
    const int32_t dispatcher = pmo_msgq_create(kModelEventSize, 10, "ModelDispatcher");
    ASSERT_GT(dispatcher, 0);
    // Requests meant for the model dispatcher now land in this queue, where run_recorder or the
    // test itself takes them out.
    gModelQueue = dispatcher;
    dir_ = quarn::testing::make_temp_dir("srs");
    X_ScheduledRecordingAdaptor_SetHostListDirForTest(dir_.c_str());
    {
      // The record is global and outlives the fixture, so an earlier test's pushes are dropped
      // before the adaptor gets the callback.
      std::lock_guard<std::mutex> lock(g_pushes.mutex);
      g_pushes.seen.clear();
    }
    std::memset(&table_, 0, sizeof table_);
    ASSERT_EQ(X_ScheduledRecordingAdaptor_Initialize(&table_, on_push, nullptr), 0u);
  }
  void TearDown() override {
    // The threads go first: they use the queues, the adaptor and the scheduler that the following
    // lines take down.
    stop_threads();
    X_ScheduledRecordingAdaptor_Finalize();
    X_ScheduledRecordingAdaptor_SetReplyTimeoutForTest(0);
    X_ScheduledRecordingAdaptor_SetHostListDirForTest(nullptr);
    // The flag is global. If a test stopped early with it set, the next test's requests would all
    // be answered 810.
    X_BriscaControl_isResetting = 0;
    RecScheduler_Finalize();
    rec_timer_stop();
    TunerIFProxyClient_Reset();
    start_options_reset();
    quarn::testing::remove_tree(dir_);
    DmsTest::TearDown();
  }

  // A read that does not wait on the runtime's clock (the test holds it still).
  static bool take(int32_t queue, _event_t* e) {
    // The count is looked at first so that an empty queue never leads to a timed read. On false
    // the caller loops and sees stop_, and the short sleep keeps that loop from spinning.
    if (pmo_msgq_count(queue) > 0 && pmo_msgq_read_timed(queue, e, 0) == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  }
  // The DMS task's share: every event of the back end's queue to the adaptor.
  void run_dms_task() {
    dms_ = std::thread([this] {
      while (!stop_) {
        _event_t e{};
        if (take(gDmsQueue.load(), &e)) X_ScheduledRecording_ReceiveEvent(&e);
      }
    });
  }
  // The recorder model's share: the add and cancel requests carried out on the scheduler,
  // answered to the requester's queue, and the state change of a success raised.
  void run_recorder() {
    recorder_ = std::thread([this] {
      while (!stop_) {
        _event_t e{};
        if (!take(gModelQueue.load(), &e)) continue;
        requests_++;
        uint32_t result = 0, value = 0;
        // For an add this is the address of the RecRequest, for a cancel the reservation id.
        // Either way it goes back unchanged in the reply.
        uint64_t handle = e.params[0];
        if (e.header.type == M_RECORDER_REQUEST_ADD_RESERVATION_EX) {
          auto* r = reinterpret_cast<RecRequest*>(e.params[0]);
          // The double appends a result when the scheduler reports one. Comparing sizes before and
          // after tells this request's result from older entries; with no new entry, result stays
          // 0.
          const size_t adds = resv_test::d().addResults.size();
          const size_t mods = resv_test::d().modifyResults.size();
          EXPECT_EQ(r->recClass, 2u) << "the item's kind is the request's class";
          if (r->reservationId == kReservationIdNone) {
            // The item was sent with event 0x12345678, yet a new timer reservation must reach the
            // recorder without an event.
            EXPECT_EQ(r->eventId, -1);
            RecScheduler_AddTimerReservation(r->inputSource, r->serviceId, r->startTime, r->endTime,
                                             r->repeat, 0, &r->xsrsInfo, nullptr, r->detachable);
            if (resv_test::d().addResults.size() > adds) {
              result = resv_test::d().addResults.back();
              // The request is shared memory, not a copy: writing the id here is how the new
              // reservation's id gets back to the requester.
              if (result == 0) r->reservationId = resv_test::d().addIds.back();
            }
          } else {
            RecScheduler_ModifyReservation(r->inputSource, r->serviceId, uint32_t(r->eventId),
                                           r->startTime, r->endTime, r->tracksEpg, r->repeat, 0,
                                           &r->xsrsInfo, nullptr, r->reservationId, r->detachable);
            if (resv_test::d().modifyResults.size() > mods)
              result = resv_test::d().modifyResults.back();
          }
        } else if (e.header.type == M_RECORDER_REQUEST_CANCEL_RESERVATION_EX) {
          result = RecScheduler_CancelReservation(static_cast<uint32_t>(e.params[0]));
        } else {
          // Other messages are dropped without a reply.
          continue;
        }
        // Read after the change has been carried out, so the reply carries the id that a following
        // GetStateUpdateID answers.
        RecScheduler_GetStateUpdateId(&value);
        _event_t reply;
        // The reply keeps the request's transaction id, by which the adaptor tells it from a reply
        // to another request. Its parameters are the result, the handle and the update id, in that
        // order.
        drtpfevent_initialize(&reply, drtpfevent_reply_type(e.header.type), e.header.transactionId,
                              0, result, handle, value, 0, 0);
        drtpfevent_post(e.header.responseMsq, reply);
      }
    });
  }
  void stop_threads() {
    // Set before the joins, since both loops run until they see it. The joinable checks allow for
    // tests that started one thread or none.
    stop_ = true;
    if (dms_.joinable()) dms_.join();
    if (recorder_.joinable()) recorder_.join();
  }

  // A new reservation, as its id is kReservationIdNone. The event number is wider than 16 bits on
  // purpose, so that a test can see which part of it comes back.
  static X_ScheduledRecordingItem timer_item(int64_t start, uint32_t duration) {
    X_ScheduledRecordingItem item{};
    item.id = kReservationIdNone;
    item.kind = kSrsKindTimer;
    item.inputSource = 1;
    item.serviceId = 0x400;
    item.networkId = 0x7FE0;
    item.tsId = 0x7FE0;
    item.eventId = 0x12345678;
    item.startTime = start;
    item.duration = duration;
    item.quality = 2;
    item.totalDesiredRecordCount = 1;
    std::memcpy(item.title, "News", 4);
    item.titleLength = 4;
    return item;
  }
  uint32_t create(X_ScheduledRecordingItem* item, uint32_t* update = nullptr) {
    // The buffer is larger than the item and zeroed, so the bytes after the item are 0.
    // CreateRecordSchedule writes its answer into this buffer, and it is copied back over the
    // caller's item even when the call fails.
    uint8_t request[488] = {};
    std::memcpy(request, item, sizeof *item);
    uint32_t value = 0;
    const uint32_t r = table_.CreateRecordSchedule(request, &value);
    std::memcpy(item, request, sizeof *item);
    if (update) *update = value;
    return r;
  }
  std::vector<X_ScheduledRecordingItem> list() {
    const X_ScheduledRecordingBrowserInterface* b = nullptr;
    std::vector<X_ScheduledRecordingItem> out;
    EXPECT_EQ(table_.GetBrowser(&b), 0u);
    if (!b) return out;
    // Items are copied out between acquire and release, so the returned vector does not depend on
    // the browser's list afterwards.
    EXPECT_EQ(b->List_Acquire(), 0u);
    for (void* it = b->List_Begin(); it != b->List_End(); it = b->List_Next(it))
      if (const X_ScheduledRecordingItem* item = b->List_Dereference(it)) out.push_back(*item);
    b->List_Release();
    return out;
  }
  static int32_t now() { return static_cast<int32_t>(pmo_time_getsystem()); }

  RecSchedulerHostInterface host_{};
  X_ScheduledRecordingAdaptorTable table_{};
  std::thread dms_, recorder_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::string dir_;
};

TEST_F(SrsAdaptorTest, CreateModifyAndDeleteReachTheSchedulerAndTheList) {
  run_dms_task();
  run_recorder();
  const int64_t start = now() + 3600;
  X_ScheduledRecordingItem item = timer_item(start, 1800);
  uint32_t update = 0;
  ASSERT_EQ(create(&item, &update), 0u);
  EXPECT_TRUE(ReservationList_IsValidReservationId(item.id));
  // 0x12345678 & 0xFFFF is 0x5678.
  EXPECT_EQ(item.eventId, 0x5678u) << "a timer reservation gives back the low 16 bits it was sent";
  uint32_t sud = 0;
  ASSERT_EQ(table_.GetStateUpdateID(&sud), 0u);
  EXPECT_EQ(update, sud);

  std::vector<X_ScheduledRecordingItem> items = list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, item.id);
  EXPECT_EQ(items[0].startTime, start);
  EXPECT_EQ(items[0].duration, 1800u);
  EXPECT_EQ(items[0].serviceId, 0x400);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(items[0].title), items[0].titleLength), "News");

  // The same id modifies that reservation.
  X_ScheduledRecordingItem longer = items[0];
  // The copied item carries the id the scheduler gave out, not kReservationIdNone, so run_recorder
  // takes its modify branch. The list must then still hold one entry, with its duration changed
  // from 1800 to 3600.
  longer.kind = kSrsKindTimer;
  longer.duration = 3600;
  ASSERT_EQ(create(&longer), 0u);
  EXPECT_EQ(longer.id, item.id);
  items = list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].duration, 3600u);

  ASSERT_EQ(table_.DeleteRecordSchedule(item.id), 0u);
  EXPECT_TRUE(list().empty());
  // An id the scheduler does not hold: the recorder's failure is 501.
  EXPECT_EQ(table_.DeleteRecordSchedule(0x77), 501u);
}

TEST_F(SrsAdaptorTest, RefusalsAndBoundedWaits) {
  const int64_t start = now() + 3600;
  // A reset in progress: the gate answers before anything is sent.
  X_BriscaControl_isResetting = 1;
  X_ScheduledRecordingItem item = timer_item(start, 600);
  // No thread is running yet, so an answer at this point shows that the gate needs neither the DMS
  // task nor the recorder.
  EXPECT_EQ(create(&item), 810u);
  EXPECT_EQ(table_.DeleteRecordSchedule(1), 810u);
  X_BriscaControl_isResetting = 0;

  // Nobody reads the back end's queue: once it is full, the request is not sent (603).
  for (int i = 0; i < 10; i++) {
    // All ten posts must succeed; the tenth leaves no room for the request that follows.
    _event_t filler = event(0xF0860001u);
    ASSERT_EQ(drtpfevent_post(gDmsQueue.load(), filler), 0u);
  }
  EXPECT_EQ(create(&item), 603u);
  EXPECT_EQ(table_.DeleteRecordSchedule(1), 603u);
  // Without this the next create would again meet a full queue and give 603 instead of reaching
  // the silent recorder.
  pmo_msgq_clear(gDmsQueue.load());

  // The DMS task runs but the recorder is silent: 501 within the bound.
  X_ScheduledRecordingAdaptor_SetReplyTimeoutForTest(300);
  run_dms_task();
  // The runtime's clock stands still in these tests, so the wait is measured on the steady clock.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(create(&item), 501u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The request did reach the dispatcher; its late reply is dropped, and the next request is
  // answered by its own reply.
  _event_t late{};
  // Taking the abandoned request off the queue matters as well: left there, run_recorder would
  // carry it out later and the final list could hold two reservations.
  ASSERT_TRUE(eventually([&] { return take(gModelQueue.load(), &late); }));
  EXPECT_EQ(late.header.type, M_RECORDER_REQUEST_ADD_RESERVATION_EX);
  _event_t reply;
  // The reply claims success for the abandoned transaction. The request's address is passed back
  // as a plain number and not followed, because the call that sent it has already returned.
  drtpfevent_initialize(&reply, M_RECORDER_REPLY_ADD_RESERVATION_EX, late.header.transactionId, 0,
                        0, late.params[0], 5, 0, 0);
  EXPECT_EQ(X_ScheduledRecording_ReceiveEvent(&reply), 0u);
  // The short limit is lifted before a request that will be answered, so that a slow machine does
  // not turn it into 501.
  X_ScheduledRecordingAdaptor_SetReplyTimeoutForTest(10000);
  run_recorder();
  ASSERT_EQ(create(&item), 0u);
  // One entry, from the last create: neither the timed-out request nor its late reply added a
  // reservation.
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(SrsAdaptorTest, CloseChangesGiveOnePushAndOneListWriteThatTheHostWakesFor) {
  run_dms_task();
  run_recorder();
  const int64_t start = now() + 7200;
  // The host's copy needs something to list: this reservation is the single entry checked at the
  // end.
  X_ScheduledRecordingItem item = timer_item(start, 1800);
  ASSERT_EQ(create(&item), 0u);

  std::atomic<int> posted{0};
  quarn::Value posted_list;
  std::mutex posted_mutex;
  auto observer = quarn::NotificationCenter::default_center().add_observer(
      kSrsStateChangeNotification, nullptr, [&](const quarn::Notification& n) {
        std::lock_guard<std::mutex> lock(posted_mutex);
        posted_list = n.user_info;
        posted++;
      });
  // Changes handled before this point are left out of the count. g_pushes, in contrast, covers
  // everything since SetUp, so a push caused by the create alone would show up below as a second
  // one.
  const uint32_t before = X_ScheduledRecordingAdaptor_HandledChanges();
  // The three changes come in quick succession and must be handled as one. The push then carries
  // the last id, as the decimal text "13".
  for (uint64_t id : {11, 12, 13}) {
    _event_t change = event(NOTIFY_X_SRS_STATE_CHANGE, id);
    ASSERT_EQ(X_ScheduledRecording_ReceiveEvent(&change), 0u);
  }
  ASSERT_TRUE(eventually([&] { return X_ScheduledRecordingAdaptor_HandledChanges() > before; }));
  // Gives a second, unwanted round of handling time to appear; checking at once could pass too
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(X_ScheduledRecordingAdaptor_HandledChanges(), before + 1);
  quarn::NotificationCenter::default_center().remove_observer(observer);
  {
    std::lock_guard<std::mutex> lock(g_pushes.mutex);
    ASSERT_EQ(g_pushes.seen.size(), 1u);
    EXPECT_EQ(g_pushes.seen[0].first, 256u);
    EXPECT_EQ(g_pushes.seen[0].second, "13");
  }
  EXPECT_EQ(posted.load(), 1);

  // The host's copy: one entry for the reservation, read back by the host's power events,
  // as the host reads it.
  quarn::UserDefaults defaults(kSrsHostDomain, dir_);
  const auto stored = defaults.array(kSrsHostListKey);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 1u);
  const quarn::Dictionary* entry = (*stored)[0].dictionary();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->at("id").to_integer(), item.id);
  EXPECT_EQ(entry->at("eventId").to_integer(), 0) << "a timer reservation has no event";
  {
    std::lock_guard<std::mutex> lock(posted_mutex);
    ASSERT_TRUE(posted_list.dictionary());
    // The notification carries the same list under the same key as the stored defaults, so a
    // listener and a reader of the file see equal entries.
    EXPECT_EQ(posted_list.dictionary()->at(kSrsHostListKey), quarn::Value(*stored));
  }

  // The host's power events read this list back (tuner-server/host/tests/srs_wake_test.cpp).
}

TEST_F(SrsAdaptorTest, WithoutACallbackNothingIsPushedOrMirrored) {
  // SetUp has already initialised the adaptor with on_push, so it is taken down and brought up
  // again without a callback.
  X_ScheduledRecordingAdaptor_Finalize();
  ASSERT_EQ(X_ScheduledRecordingAdaptor_InitializeAdaptor(), 0u);
  _event_t change = event(NOTIFY_X_SRS_STATE_CHANGE, 1);
  ASSERT_EQ(X_ScheduledRecording_ReceiveEvent(&change), 0u);
  // Nothing signals that a change was ignored, so the test waits a while before it checks that
  // none was handled.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_EQ(X_ScheduledRecordingAdaptor_HandledChanges(), 0u);
  EXPECT_TRUE(g_pushes.seen.empty());
  _event_t other = event(0x20220049);
  // An event type the adaptor does not handle gets the same error as a null event, whereas the
  // state change above was accepted with 0 even without a callback.
  EXPECT_EQ(X_ScheduledRecording_ReceiveEvent(&other), 0x80000001u);
  EXPECT_EQ(X_ScheduledRecording_ReceiveEvent(nullptr), 0x80000001u);
}

}  // namespace
