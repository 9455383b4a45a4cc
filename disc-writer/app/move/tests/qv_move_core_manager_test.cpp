// The move-engine bridge over a scripted engine: forwarding, the cached medium records, drive
// selection on its thread and the engine events as notifications on the main loop.
#include "disc-writer/app/move/qv_move_core_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "disc-writer/app/move/testing/scripted_qvmc.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace tolva {
namespace {


// Shared fixture: one bridge wired to the scripted engine, a notification center and a run loop
// that turns only when a test calls drain(). Notifications posted directly show up in seen_ at
// once, while those queued for the main loop appear after drain(), and several tests rely on that
// difference.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bridge is already constructed when SetUp runs, so the reset clears only what earlier
    // tests scripted or recorded. It must come before a test sets its own codes.
    ScriptedQvmc::reset();
    observer_ = center_.add_observer("", nullptr, [this](const quarn::Notification& n) {
      std::lock_guard<std::mutex> lock(seenLock_);
      seen_.push_back(n);
    });
  }
  // seen_ and seenLock_ are declared last and so destroyed first. Removing the observer here keeps
  // its lambda from touching them while manager_ and center_ are torn down.
  void TearDown() override { center_.remove_observer(observer_); }

  // Returns a copy, so a test can index the result without the lock even if another thread is
  // still posting.
  std::vector<quarn::Notification> seen() {
    std::lock_guard<std::mutex> lock(seenLock_);
    return seen_;
  }
  void clearSeen() {
    std::lock_guard<std::mutex> lock(seenLock_);
    seen_.clear();
  }
  // Turns the loop until run_once reports nothing more to do, on the test's own thread, which
  // stands in for the main loop.
  void drain() {
    while (loop_.run_once(0)) {
    }
  }

  quarn::NotificationCenter center_;
  quarn::RunLoop loop_;
  // Holds pointers to center_ and loop_, so it must stay declared after them: they are then built
  // before it and outlive it.
  QvMoveCoreManager manager_{ScriptedQvmc::api(), &center_, &loop_};
  quarn::NotificationCenter::ObserverId observer_ = 0;
  std::mutex seenLock_;
  std::vector<quarn::Notification> seen_;
};

TEST_F(BridgeTest, StartRegistersTheSinkAndStopDestroysTheHandle) {
  EXPECT_FALSE(manager_.started());
  ASSERT_EQ(manager_.start(), QVMC_S_OK);
  EXPECT_TRUE(manager_.started());
  EXPECT_EQ(ScriptedQvmc::state().sinkUser, &manager_);
  EXPECT_EQ(manager_.stop(), QVMC_S_OK);
  EXPECT_FALSE(manager_.started());
  EXPECT_EQ(ScriptedQvmc::state().destroyed, 1);
}

TEST_F(BridgeTest, AFailedCreateOrRegistrationLeavesItNotStarted) {
  ScriptedQvmc::state().createCode = QVMC_E_OUTOFMEMORY;
  EXPECT_EQ(manager_.start(), QVMC_E_OUTOFMEMORY);
  EXPECT_FALSE(manager_.started());
  EXPECT_EQ(ScriptedQvmc::state().sinkUser, nullptr);
  // Creation now succeeds, so the second start gets as far as the sink registration and fails
  // there. It also shows that a failed start can be followed by another on the same object.
  ScriptedQvmc::state().createCode = QVMC_S_OK;
  ScriptedQvmc::state().sinkCode = QVMC_E_HANDLE;
  EXPECT_EQ(manager_.start(), QVMC_E_HANDLE);
  EXPECT_FALSE(manager_.started());
}

TEST_F(BridgeTest, DriveNamesComeBackWithSingleBlanks) {
  // Runs of two, three and four blanks each shrink to one. The manager has not been started, so
  // the name query works without an engine handle.
  ScriptedQvmc::state().driveName = "Vendor  Model   BD-RE    1.00";
  std::string name;
  ASSERT_EQ(manager_.getDriveName(4, 0, &name), QVMC_S_OK);
  EXPECT_EQ(name, "Vendor Model BD-RE 1.00");
  EXPECT_EQ(ScriptedQvmc::state().lastBufferSize, 1023u);
  ScriptedQvmc::state().driveNameCode = QVMC_E_INVALIDARG;
  // A failed query must leave the caller's string alone, and the preset text would reveal an
  // overwrite.
  name = "kept";
  EXPECT_EQ(manager_.getDriveName(4, 9, &name), QVMC_E_INVALIDARG);
  EXPECT_EQ(name, "kept");
}

TEST_F(BridgeTest, ForwardersPassArgumentsAndCodesThrough) {
  ASSERT_EQ(manager_.start(), QVMC_S_OK);
  EXPECT_EQ(manager_.ejectDisc(), QVMC_S_OK);
  EXPECT_EQ(ScriptedQvmc::state().lastEject, 1);
  EXPECT_EQ(manager_.loadDisc(), QVMC_S_OK);
  // Eject and load reach the engine as one call with a flag: 1 ejects, 0 loads.
  EXPECT_EQ(ScriptedQvmc::state().lastEject, 0);
  QVMC_STREAM_CONFIG config{};
  ScriptedQvmc::state().startMoveCode = QVMC_E_DISC_FULL;
  EXPECT_EQ(manager_.startMove(1, &config, 4), QVMC_E_DISC_FULL);
  // The call passes 1 and 4 but the engine sees close type 2, so this value is set by the bridge
  // and not handed through as given.
  EXPECT_EQ(ScriptedQvmc::state().closeType, 2);
  EXPECT_EQ(ScriptedQvmc::state().lastConfig, &config);
  QVMC_EVENT event = 0;
  int64_t p1 = 0, p2 = 0;
  EXPECT_EQ(manager_.moveStream("x", 1, &event, &p1, &p2), QVMC_S_SUSPENDED);
  // startMove returned QVMC_E_DISC_FULL above, yet the move handle still reaches the stream call:
  // the bridge keeps it despite that code.
  EXPECT_EQ(ScriptedQvmc::state().lastMove, ScriptedQvmc::moveHandle());
  EXPECT_EQ(manager_.resumeMove(7), QVMC_E_FAIL);
  EXPECT_EQ(ScriptedQvmc::state().lastFlag, 7);
  std::string path;
  ScriptedQvmc::state().tempPath = "/tmp/dvdr";
  EXPECT_EQ(manager_.getDVDRTempPath(&path), QVMC_S_OK);
  EXPECT_EQ(path, "/tmp/dvdr");
  EXPECT_EQ(manager_.setDVDRTempPath("/a/b"), QVMC_S_OK);
  EXPECT_EQ(ScriptedQvmc::state().tempPath, "/a/b");
}

TEST_F(BridgeTest, TheCacheStartsClearedAndFollowsSelection) {
  QVMC_MEDIA_INFO media;
  // The 0xAB fill makes the zeros checked below proof that the getter wrote the record, even while
  // returning QVMC_E_FAIL.
  std::memset(&media, 0xAB, sizeof media);
  QVMC_AVFORMAT_INFO av;
  std::memset(&av, 0xAB, sizeof av);
  EXPECT_EQ(manager_.getMediaInformation(&media), QVMC_E_FAIL);
  EXPECT_EQ(media.discType, 0u);
  EXPECT_EQ(media.freeBytes, 0u);
  EXPECT_EQ(manager_.getAVFormatInformation(&av), QVMC_S_OK);
  // With nothing selected the two records differ: the medium record is all zero with a failure
  // code, while the AV format reads 0xFFFF, meaning unknown, with a success code.
  EXPECT_EQ(av.avFormatType, 0xFFFFu);
  EXPECT_EQ(av.titleAsciiLength, 0u);

  ScriptedQvmc::state().media.discType = QVMC_DISC_BDRE;
  ScriptedQvmc::state().media.freeBytes = 25'000'000'000ull;
  // A code other than QVMC_S_OK shows that the query's result is cached beside the record and
  // returned by the getter later.
  ScriptedQvmc::state().mediaCode = QVMC_S_SUSPENDED;
  ScriptedQvmc::state().av.avFormatType = 2;
  QVMC_SELECT_RESULT_TYPE result = 0;
  ASSERT_EQ(manager_.selectDrive(4, 0, &result), QVMC_S_OK);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(manager_.getMediaInformation(&media), QVMC_S_SUSPENDED);
  EXPECT_EQ(media.freeBytes, 25'000'000'000ull);
  manager_.getAVFormatInformation(&av);
  EXPECT_EQ(av.avFormatType, 2u);

  // A failing AV-format query gives the unknown record; a failing media query a zero one.
  ScriptedQvmc::state().avCode = QVMC_E_FAIL;
  ScriptedQvmc::state().mediaCode = QVMC_E_UNEXPECTED;
  // Refreshes the cache without a new selection. The script still holds a BD-RE medium, so the
  // zero disc type below comes from the failing code alone.
  manager_.updateMediaInfo(false);
  EXPECT_EQ(manager_.getMediaInformation(&media), QVMC_E_UNEXPECTED);
  EXPECT_EQ(media.discType, 0u);
  manager_.getAVFormatInformation(&av);
  EXPECT_EQ(av.avFormatType, 0xFFFFu);

  // Deselection clears, without the selection notifications.
  ScriptedQvmc::state().mediaCode = QVMC_S_OK;
  // Puts a successful result back in the cache, so the QVMC_E_FAIL after the deselection can only
  // come from clearing it.
  manager_.updateMediaInfo(false);
  clearSeen();
  // Drive index -1 means no drive.
  ASSERT_EQ(manager_.selectDrive(4, -1, &result), QVMC_S_OK);
  EXPECT_EQ(manager_.getMediaInformation(&media), QVMC_E_FAIL);
  EXPECT_TRUE(seen().empty());
}

TEST_F(BridgeTest, SelectionIsFramedByItsNotifications) {
  QVMC_SELECT_RESULT_TYPE result = 0;
  manager_.selectDrive(4, 1, &result);
  // No drain() is needed: the synchronous selection posts both notifications before it returns.
  auto got = seen();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, kSelectDriveWillStartNotification);
  EXPECT_EQ(got[1].name, kSelectDriveDidEndNotification);
  EXPECT_EQ(got[0].sender, &manager_);
  EXPECT_EQ(ScriptedQvmc::state().lastDrive, 1u);
}

TEST_F(BridgeTest, ASecondAsynchronousSelectionIsRefusedWhileOneRuns) {
  ScriptedQvmc::state().holdSelection = true;
  std::promise<std::pair<QVMC_Err, int32_t>> done;
  ASSERT_EQ(manager_.selectDrive(4, 2, [&](QVMC_Err r, int32_t v) { done.set_value({r, v}); }), QVMC_S_OK);
  // Without this wait the second request could arrive before the first has reached the engine. The
  // hold then keeps the first one running until the refusal has been checked.
  ScriptedQvmc::waitForSelectionEntered();
  EXPECT_EQ(manager_.selectDrive(4, 3, [](QVMC_Err, int32_t) { ADD_FAILURE() << "second selection ran"; }),
            QVMC_E_FAIL);
  ScriptedQvmc::releaseSelection();
  auto [code, value] = done.get_future().get();
  EXPECT_EQ(code, QVMC_S_OK);
  EXPECT_EQ(value, -1);
  // One call, for drive 2, shows that the refused request for drive 3 never reached the engine.
  EXPECT_EQ(ScriptedQvmc::state().selectCalls, 1);
  EXPECT_EQ(ScriptedQvmc::state().lastDrive, 2u);
}

// The window asks for the next selection as soon as it has read an answer; the thread that gave
// the answer may not have come back from its handler yet (a loaded machine preempts it there).
TEST_F(BridgeTest, TheNextSelectionIsAcceptedOnceTheAnswerIsOut) {
  std::promise<void> answered;
  std::atomic<bool> returned{false};
  ASSERT_EQ(manager_.selectDrive(4, 0,
                                 [&](QVMC_Err, int32_t) {
                                   answered.set_value();
                                   // Stands for the preemption between the answer and the return.
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                   returned = true;
                                 }),
            QVMC_S_OK);
  answered.get_future().wait();
  std::promise<QVMC_Err> second;
  // The first handler is still asleep here, so the bridge has to stop counting a selection as
  // running before its handler returns. Otherwise this request would be refused.
  EXPECT_EQ(manager_.selectDrive(4, 1, [&](QVMC_Err r, int32_t) { second.set_value(r); }), QVMC_S_OK);
  EXPECT_TRUE(returned) << "the first thread is joined before the second starts";
  ASSERT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ScriptedQvmc::state().selectCalls, 2);
  EXPECT_EQ(ScriptedQvmc::state().lastDrive, 1u);
}

// A handler that asks for another selection on the selection's own thread is refused, not left
// waiting for itself.
TEST_F(BridgeTest, AHandlerReselectingOnItsOwnThreadIsRefused) {
  std::promise<QVMC_Err> inner;
  ASSERT_EQ(manager_.selectDrive(4, 0,
                                 [&](QVMC_Err, int32_t) {
                                   // The previous test shows that a request made after the answer
                                   // is accepted from another thread. What matters here is the
                                   // calling thread: accepting would mean joining the very thread
                                   // that is asking.
                                   inner.set_value(manager_.selectDrive(4, 1, [](QVMC_Err, int32_t) {
                                     ADD_FAILURE() << "the inner selection ran";
                                   }));
                                 }),
            QVMC_S_OK);
  auto code = inner.get_future();
  ASSERT_EQ(code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(code.get(), QVMC_E_FAIL);
  // stop() waits for the selection thread, so the count below is read after the handler has
  // finished.
  manager_.stop();
  EXPECT_EQ(ScriptedQvmc::state().selectCalls, 1);
}

TEST_F(BridgeTest, StopWaitsForARunningSelection) {
  ASSERT_EQ(manager_.start(), QVMC_S_OK);
  ScriptedQvmc::state().holdSelection = true;
  std::atomic<bool> finished{false};
  manager_.selectDrive(4, 0, [&](QVMC_Err, int32_t) { finished = true; });
  ScriptedQvmc::waitForSelectionEntered();
  // stop() blocks while the selection is held, so it needs its own thread, leaving this one free
  // to release the hold. A deferred launch would never report a timeout.
  auto stopped = std::async(std::launch::async, [&] { return manager_.stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The engine handle must outlive the running selection, so it is destroyed only after the
  // selection thread has ended.
  EXPECT_EQ(ScriptedQvmc::state().destroyed, 0);
  ScriptedQvmc::releaseSelection();
  EXPECT_EQ(stopped.get(), QVMC_S_OK);
  EXPECT_TRUE(finished);
  EXPECT_EQ(ScriptedQvmc::state().destroyed, 1);
}

TEST_F(BridgeTest, AFailedSelectionIsReportedAndForgetsTheDrive) {
  ScriptedQvmc::state().selectCode = QVMC_E_UNEXPECTED;
  std::promise<QVMC_Err> done;
  manager_.selectDrive(4, 1, [&](QVMC_Err r, int32_t) { done.set_value(r); });
  // The handler hears of the failure (it is the window's only word that the selection ended).
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Event 103 selects the forgotten drive -1: a deselection, which clears the cache.
  ScriptedQvmc::state().selectCode = QVMC_S_OK;
  ScriptedQvmc::state().selectResult = 3;
  // Fills the cache so that the event has something to clear.
  manager_.updateMediaInfo(false);
  clearSeen();
  manager_.eventProc(QVMC_EVT_MEDIUM_INSERTED, 11, 22);
  EXPECT_EQ(ScriptedQvmc::state().lastDrive, static_cast<uint32_t>(-1));
  EXPECT_EQ(ScriptedQvmc::state().lastType, 0u);
  QVMC_MEDIA_INFO media;
  EXPECT_EQ(manager_.getMediaInformation(&media), QVMC_E_FAIL);
  EXPECT_TRUE(seen().empty()) << "posted on the event thread";
  drain();
  auto got = seen();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "QVMC_EVT_MEDIUM_INSERTED_NOTIFICATION");
  // ERROR and RESULT come from the reselection (QVMC_S_OK and 3), not from the event's own
  // parameters 11 and 22.
  EXPECT_EQ(got[0].user_info, quarn::Value(quarn::Dictionary{{"ERROR", 0}, {"RESULT", 3}}));
}

TEST_F(BridgeTest, InsertionReselectsTheRememberedDriveAndEjectionClears) {
  std::promise<void> done;
  manager_.selectDrive(4, 2, [&](QVMC_Err, int32_t) { done.set_value(); });
  done.get_future().wait();
  ScriptedQvmc::state().selectCode = QVMC_S_SUSPENDED;
  ScriptedQvmc::state().selectResult = 4;
  manager_.eventProc(QVMC_EVT_MEDIUM_INSERTED, 0, 0);
  EXPECT_EQ(ScriptedQvmc::state().lastDrive, 2u);
  // Type and index are remembered together, here 4 and 2, and both go back to the engine.
  EXPECT_EQ(ScriptedQvmc::state().lastType, 4u);
  QVMC_MEDIA_INFO media;
  EXPECT_NE(manager_.getMediaInformation(&media), QVMC_E_FAIL);
  manager_.eventProc(QVMC_EVT_MEDIUM_EJECTED, 0, 0);
  EXPECT_EQ(manager_.getMediaInformation(&media), QVMC_E_FAIL);
  // Drops the notifications already delivered, such as those framing the selection. The two event
  // notifications are still queued in the loop, so drain() delivers exactly those, in event order.
  clearSeen();
  drain();
  auto got = seen();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].user_info, quarn::Value(quarn::Dictionary{{"ERROR", 1}, {"RESULT", 4}}));
  EXPECT_EQ(got[1].name, "QVMC_EVT_MEDIUM_EJECTED_NOTIFICATION");
}

TEST_F(BridgeTest, EveryEngineEventPostsItsNotification) {
  // One expected notification per event. Event 103 is absent because it triggers a reselection and
  // is covered above.
  struct Row {
    uint32_t event;
    const char* name;
    const char* key;  // null: no user information
    // Shows which parameter is forwarded: event 15 carries PARAM1 (100 + 15 = 115), while the
    // other rows with a key carry PARAM2, such as 200 + 5 = 205 for event 5 and 200 + 200 = 400
    // for event 200.
    int64_t value;
  };
  // Each event is sent with PARAM1 = 100 + event and PARAM2 = 200 + event.
  const Row rows[] = {
      {3, "QVMC_EVT_TASK_FINISH_NOTIFICATION", nullptr, 0},
      {5, "QVMC_EVT_DISC_FULL_NOTIFICATION", "ERROR", 205},
      {6, "QVMC_EVT_START_BURN_NOTIFICATION", nullptr, 0},
      {12, "QVMC_EVT_FINALIZED_DISC_NOTIFICATION", nullptr, 0},
      {15, "QVMC_EVT_PROGRESS_SOURCE_POS_NOTIFICATION", "PROGRESS", 115},
      {16, "QVMC_EVT_TASK_ABNORMAL_CLOSE_NOTIFICATION", nullptr, 0},
      {17, "QVMC_EVT_TASK_USER_ABORT_NOTIFICATION", nullptr, 0},
      {19, "QVMC_EVT_REACHED_SPLIT_POINT_NOTIFICATION", "ERROR", 219},
      {20, "QVMC_EVT_FLUSH_INFORMATION_NOTIFICATION", nullptr, 0},
      {21, "QVMC_EVT_ORIGINAL_PLAYITEM_MAX_NOTIFICATION", "ERROR", 221},
      {22, "QVMC_EVT_USER_DEFINED_PLAYITEM_MAX_NOTIFICATION", "ERROR", 222},
      {23, "QVMC_EVT_TOTAL_PLAYITEM_MAX_ON_DISC_NOTIFICATION", "ERROR", 223},
      {101, "QVMC_EVT_TRAY_OPENED_NOTIFICATION", nullptr, 0},
      {102, "QVMC_EVT_TRAY_CLOSED_NOTIFICATION", nullptr, 0},
      {104, "QVMC_EVT_MEDIUM_EJECTED_NOTIFICATION", nullptr, 0},
      {107, "QVMC_EVT_DRIVE_REMOVED_NOTIFICATION", nullptr, 0},
      {108, "QVMC_EVT_MEDIUM_MOUNT_ERROR_NOTIFICATION", "ERROR", 208},
      {151, "QVMC_EVT_CLOSE_DISC_RESULT_NOTIFICATION", "ERROR", 251},
      {200, "QVMC_EVT_PROGRESS_PHYSICAL_FORMAT_NOTIFICATION", "PROGRESS", 400},
      {201, "QVMC_EVT_PROGRESS_LOGICAL_FORMAT_NOTIFICATION", "PROGRESS", 401},
      {202, "QVMC_EVT_PROGRESS_BLANK_NOTIFICATION", "PROGRESS", 402},
      {203, "QVMC_EVT_PROGRESS_CLOSE_NOTIFICATION", "PROGRESS", 403},
      {204, "QVMC_EVT_PROGRESS_REOPEN_NOTIFICATION", "PROGRESS", 404},
  };
  ASSERT_EQ(manager_.start(), QVMC_S_OK);
  // Engine events come on the engine's thread.
  std::thread engine([&] {
    for (const Row& row : rows) ScriptedQvmc::fire(row.event, 100 + row.event, 200 + row.event);
    // Event 150 has no notification name and must post nothing, so the count below has to equal
    // the number of rows.
    ScriptedQvmc::fire(150, 1, 2);
  });
  engine.join();
  // The engine thread has ended, so an empty list proves that it only queued the notifications and
  // left delivery to the loop.
  EXPECT_TRUE(seen().empty());
  drain();
  auto got = seen();
  // Must be an ASSERT: the loop below uses the same index for rows and would run past its end if
  // there were extra notifications.
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(rows[i].event);
    EXPECT_EQ(got[i].name, rows[i].name);
    EXPECT_EQ(got[i].sender, &manager_);
    if (rows[i].key)
      EXPECT_EQ(got[i].user_info, quarn::Value(quarn::Dictionary{{rows[i].key, rows[i].value}}));
    else
      EXPECT_TRUE(got[i].user_info.is_null());
  }
  EXPECT_EQ(qvmcEventNotificationName(150), nullptr);
}

}  // namespace
}  // namespace tolva
