// The move job over the scripted engine, scripted downloads and alerts, on the fake clock:
// refusals before a move, the move thread's results with the engine calls and alerts they
// give, the empty cache, a cancel during a slow fetch followed by a second move, a drive
// disconnected during a move, a full disc with the change-disc window and the resumption, the
// progress shown; and the step counter, the progress totals and percentages.
#include "disc-writer/app/move/move_progress_controller.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <linux/magic.h>

#include "disc-writer/app/move/move_change_disc_controller.h"
#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/move/testing/scripted_qvmc.h"
#include "disc-writer/app/move/tests/job_fakes.h"
#include "disc-writer/app/ui/move_defaults.h"
#include "disc-writer/app/util/app_utilities.h"
#include "disc-writer/base/clock/clock.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"

namespace tolva {
namespace {

using testing::DownloadScript;
using testing::FakeFigures;
using testing::FakeVolumes;
using testing::ScriptedAlerts;
using testing::ScriptedDownload;
using testing::tsPiece;

// The size follows the length, 2,296,614 bytes for each whole second, so 60 seconds give
// 137,796,840. Without dates the recording still has its size but no start or end to take a
// duration from.
RecordingRef recording(const std::string& url, double seconds = 60, bool dates = true) {
  quarn::Dictionary d{{"Url", url}, {"Title", "Rec " + url}, {"FileBytes", uint64_t{2'296'614} * uint64_t(seconds)}};
  if (dates) {
    d["RecordStartTime"] = quarn::Date{1'700'000'000};
    d["RecordEndTime"] = quarn::Date{1'700'000'000 + seconds};
  }
  return std::make_shared<TSRecordedFile>(d);
}

// Failure texts come from the errors table and other texts from the default one. A key looked up
// with the wrong helper would compare against the wrong text.
std::string err(const std::string& key) { return localizedString(key, kErrorsStringTable); }
std::string msg(const std::string& key) { return localizedString(key); }

// A complete set of settings. A test that wants a refusal removes or changes one entry, and the
// type and format flag decide which checks and questions follow.
quarn::Dictionary settings(int type = QVMC_FORMAT_BDAV_BD, bool format = false) {
  return {{"MOVE_FORMAT_TYPE", type}, {"DISC_TITLE", "Disc"}, {"VIDEO_BIT_RATE", 4'508'876},
          {"VIDEO_QUALITY", 0},       {"FORMAT", format},     {"DRIVE_NAME", "Drive"}};
}

// Pieces of one recording: 3 pieces of 640 units with PCRs a second apart.
std::vector<std::vector<uint8_t>> pieces(int count = 3) {
  // One piece is 640 × 188 = 120,320 bytes of packets, or 40 cache blocks. The default three give
  // the 360,960 bytes seen in the engine calls, with PCR bases of 1,000,000, 1,200,000 and
  // 1,400,000.
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) out.push_back(tsPiece(640, 1'000'000 + uint64_t(i) * 200'000));
  return out;
}

// Runs a real controller and bridge over fakes. startMoveWithMoveContents returns when the move is
// over, and actions posted to the main loop run while it waits, so whatever must happen during a
// move has to be arranged before the call.
class MoveJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::RunLoop::reset_main();
    quarn::RunLoop::main().adopt_current_thread();  // the test's thread is the main thread
    ScriptedQvmc::reset();
    setAlertService(&alerts_);
    home_ = quarn::paths::quarn_home();
    volumes_.data = quarn::paths::data_dir();
    volumes_.mounts = {{"/", EXT4_SUPER_MAGIC}};
    defaults_ = std::make_unique<quarn::UserDefaults>(kDiscWriterDefaultsDomain);
    // Gives the temporary folder's check a volume to accept. Without it a move would be refused
    // before it reached the engine.
    defaults_->set(kMoveTempVolumePathKey, home_);
    // The bridge must have started before the controller is built on it.
    bridge_ = std::make_unique<QvMoveCoreManager>(ScriptedQvmc::api());
    ASSERT_EQ(bridge_->start(), 0);
    // The engine's close ends with its result event, as the engine's close thread does.
    ScriptedQvmc::state().onCloseDisc = [] { ScriptedQvmc::fire(QVMC_EVT_CLOSE_DISC_RESULT, 0, 0); };
    ScriptedQvmc::state().resumeCode = QVMC_S_OK;
    // By default the engine takes each chunk and reports a position of 10. Tests replace this
    // function to refuse a chunk, fill the disc or report nothing.
    ScriptedQvmc::state().moveStream = [](uint32_t, QVMC_EVENT* e, int64_t* p1, int64_t*) {
      *e = QVMC_EVT_PROGRESS_SOURCE_POS;
      *p1 = 10;
      return QVMC_S_OK;
    };
    // shared_ belongs to the fixture and outlives a repeated SetUp, so the script is put back
    // here. Its counters and list of addresses are not reset.
    shared_.script = DownloadScript{};
    shared_.script.pieces = pieces();
    progressObserver_ = quarn::NotificationCenter::default_center().add_observer(
        kMoveStreamProgressNotification, nullptr,
        [this](const quarn::Notification& n) { percents_.push_back(n.user_info.find("PROGRESS")->to_integer()); });
    startObserver_ = quarn::NotificationCenter::default_center().add_observer(
        kStartMoveNotification, nullptr, [this](const quarn::Notification&) { ++starts_; });
    // The environment holds plain pointers to members of the fixture, so these must stay alive
    // until the controller is gone.
    MoveProgressController::Environment env;
    env.bridge = bridge_.get();
    env.window = &figures_;
    env.changeDisc = &prompt_;
    env.defaults = defaults_.get();
    env.volumes = &volumes_;
    // Each call makes a new client, but all of them use the same script and counters, which is how
    // a test can see transfers of several recordings together.
    env.makeDownload = [this] { return std::make_unique<ScriptedDownload>(shared_); };
    // Ending the application is only counted, so the test goes on and can check that it was asked
    // for exactly once.
    env.terminate = [this] { ++terminated_; };
    env.eventLog = [this](const quarn::Dictionary& e) { events_.push_back(e); };
    controller_ = std::make_unique<MoveProgressController>(env);
  }
  void TearDown() override {
    // Joined first: the helper uses shared_ and posts to the main loop, which is reset below. A
    // std::thread that is still joinable when destroyed would also end the process.
    if (helper_.joinable()) helper_.join();
    // The controller goes before the bridge it works through and before the alert service is taken
    // away.
    controller_.reset();
    quarn::NotificationCenter::default_center().remove_observer(progressObserver_);
    quarn::NotificationCenter::default_center().remove_observer(startObserver_);
    bridge_->stop();
    bridge_.reset();
    setAlertService(nullptr);
    quarn::RunLoop::reset_main();
  }

  // The change-disc window as a script.
  class Prompt : public ChangeDiscPrompt {
   public:
    int changeDisc(const std::optional<std::string>& drive, int moved) override {
      discs.push_back(moved);
      (void)drive;
      // A test that sets no onChange behaves like a user who cancels the change-disc window.
      return onChange ? onChange() : kMoveCancelled;
    }
    std::function<int()> onChange;
    std::vector<int> discs;
  };

  // Runs `action` on the main thread once the scripted server holds its transfer.
  void whenHeld(std::function<void()> action) {
    // Needs an idle helper_: assigning to a std::thread that is still joinable ends the process,
    // so a test that calls this twice must join in between.
    helper_ = std::thread([this, action] {
      {
        std::unique_lock<std::mutex> lock(shared_.lock);
        // The condition is tested under the lock, so a transfer that is held before this thread
        // gets here is not missed.
        shared_.changed.wait(lock, [this] { return shared_.held; });
      }
      // Posted after the lock is released, as the action usually leads to stopDownload, which
      // takes the same lock.
      quarn::RunLoop::main().post(action);
    });
  }

  std::vector<std::string> eventNames() {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(*e.at("event").string());
    return out;
  }

  FakeClock clock_;
  ScopedClock scoped_{clock_};
  ScriptedAlerts alerts_;
  FakeVolumes volumes_;
  FakeFigures figures_;
  Prompt prompt_;
  std::string home_;
  std::unique_ptr<quarn::UserDefaults> defaults_;
  std::unique_ptr<QvMoveCoreManager> bridge_;
  ScriptedDownload::Shared shared_;
  std::unique_ptr<MoveProgressController> controller_;
  std::vector<int64_t> percents_;
  std::vector<quarn::Dictionary> events_;
  int starts_ = 0;
  int terminated_ = 0;
  uint64_t progressObserver_ = 0, startObserver_ = 0;
  std::thread helper_;
};

TEST_F(MoveJobTest, RefusalsBeforeAMove) {
  const std::vector<RecordingRef> one{recording("http://s/1")};
  std::vector<RecordingRef> many99, many100;
  // The first 99 go to one list and the last to the other, which then receives the 99 as well: 99
  // and 100 recordings, one on each side of the limit.
  for (int i = 0; i < 100; ++i) (i < 99 ? many99 : many100).push_back(recording("http://s/" + std::to_string(i)));
  many100.insert(many100.end(), many99.begin(), many99.end());
  quarn::Dictionary missing = settings();
  missing.erase("DRIVE_NAME");
  quarn::Dictionary dvd64 = settings(QVMC_FORMAT_DVDVR), dvd65 = settings(QVMC_FORMAT_DVDVR);
  dvd64["DISC_TITLE"] = std::string(64, 'a');
  dvd65["DISC_TITLE"] = std::string(65, 'a');
  auto recordingNow = recording("http://s/now");
  recordingNow->setValue(true, "IsRecording");
  // Each row meets the conditions that are checked before its own. The rows that "pass" sit just
  // inside a limit and are stopped by a later check, so their key proves that the limit let them
  // through.
  const struct {
    const char* name;
    std::vector<RecordingRef> contents;
    quarn::Dictionary info;
    bool validDisc;
    const char* key;
  } cases[] = {
      {"empty list", {}, settings(), true, "ERR_MOVE_NOT_START_NO_FILE_INFO"},
      {"a missing setting", one, missing, true, "ERR_MOVE_NOT_START_SETTING_NOT_ENOUGH_INFO"},
      {"100 recordings", many100, settings(), true, "ERR_MOVE_NOT_START_TOO_MANY_FILE_INFO"},
      {"99 recordings pass the count", many99, settings(), false, "ERR_MOVE_NOT_START_INVALID_DISC_INFO"},
      {"a DVD-VR title of 65 bytes", one, dvd65, true, "ERR_MOVE_NOT_START_TOO_LONG_DISC_TITLE_DVD_INFO"},
      {"64 bytes pass the title", {recordingNow}, dvd64, true, "ERR_MOVE_NOT_START_INVALID_FILE_INFO"},
  };
  for (const auto& c : cases) {
    figures_.valid = c.validDisc;
    // Alerts pile up over the rows, so each row compares with the count before it: exactly one
    // more, not two.
    const size_t before = alerts_.shown().size();
    controller_->startMoveWithMoveContents(c.contents, c.info);
    ASSERT_EQ(alerts_.shown().size(), before + 1) << c.name;
    EXPECT_EQ(alerts_.shown().back().informative, err(c.key)) << c.name;
    EXPECT_EQ(alerts_.shown().back().message, err("ERR_MOVE_NOT_START")) << c.name;
    // Also true after the DVD-VR rows, so a refused start leaves nothing of its settings behind.
    EXPECT_EQ(controller_->settings().moveFormatType, QVMC_FORMAT_BDAV_BD) << c.name << ": the settings reset";
  }
  // The temporary folder's check refuses with its own key; "NO" to formatting ends silently.
  figures_.valid = true;
  // An empty path stands for no volume chosen. The home folder is put back afterwards, so the next
  // refusal can only come from the free space.
  defaults_->set(kMoveTempVolumePathKey, "");
  controller_->startMoveWithMoveContents(one, settings());
  EXPECT_EQ(alerts_.shown().back().informative, err("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_NOT_SELECTED_INFO"));
  defaults_->set(kMoveTempVolumePathKey, home_);
  volumes_.freeMB = 1024;
  controller_->startMoveWithMoveContents(one, settings());
  EXPECT_NE(alerts_.shown().back().informative.find("1.1"), std::string::npos)
      << "the missing space: " << alerts_.shown().back().informative;
  volumes_.freeMB = 100'000;
  const size_t before = alerts_.shown().size();
  // The second button is NO. Only a start with the format flag asks this question; without an
  // answer in the script the first button would be taken and the move would begin.
  alerts_.answer(quarn::ui::kAlertSecondButtonReturn);
  controller_->startMoveWithMoveContents(one, settings(QVMC_FORMAT_BDAV_BD, true));
  EXPECT_EQ(alerts_.shown().size(), before + 1) << "only the confirmation";
  EXPECT_EQ(alerts_.shown().back().message, msg("MSG_MOVE_START"));
  EXPECT_EQ(alerts_.shown().back().default_button, 1u) << "Return answers NO";
  // Covers the whole test: none of the refusals got as far as the engine or the start
  // notification.
  EXPECT_TRUE(ScriptedQvmc::calls().empty());
  EXPECT_EQ(starts_, 0);
  EXPECT_FALSE(controller_->isMoving());
}

TEST_F(MoveJobTest, AWholeMoveOfTwoRecordings) {
  // A DVD-R in BDAV: the first recording formats, the second does not.
  figures_.type = QVMC_DISC_DVDR;
  controller_->startMoveWithMoveContents({recording("http://s/1"), recording("http://s/2")},
                                         settings(QVMC_FORMAT_BDAV_DVD));
  EXPECT_EQ(controller_->moveResult(), kMoveDone);
  std::vector<std::string> expected{"startMove 1"};
  // 1920 units of 188 bytes: 120 blocks, less than one chunk.
  expected.insert(expected.end(), {"moveStream 360960", "endMove", "startMove 0", "moveStream 360960", "endMove",
                                   "closeDisc", "eject"});
  EXPECT_EQ(ScriptedQvmc::calls(), expected);
  // Fetched one after the other in list order, while closeDisc and eject above come once, after
  // the last recording.
  EXPECT_EQ(shared_.urls, (std::vector<std::string>{"http://s/1", "http://s/2"}));
  ASSERT_FALSE(alerts_.shown().empty());
  EXPECT_EQ(alerts_.shown().back().message, msg("MSG_MOVE_END"));
  EXPECT_EQ(starts_, 1);
  EXPECT_FALSE(controller_->isMoving());
  EXPECT_FALSE(controller_->isShowingMoveProgressWindow());
  ASSERT_FALSE(percents_.empty());
  EXPECT_EQ(percents_.back(), 100) << "posted once the disc is done";
  // 100 is kept for the finished disc. A value of 100 any earlier would tell the user that the
  // disc is done while it is still being written.
  for (size_t i = 0; i + 1 < percents_.size(); ++i) EXPECT_LE(percents_[i], 99);
  EXPECT_EQ(eventNames().front(), "move_started");
  EXPECT_EQ(events_.back(), (quarn::Dictionary{{"event", "move_result"}, {"result", kMoveDone}}));
  // The settings of the move reached the engine.
  EXPECT_EQ(ScriptedQvmc::state().startedConfig.hasDiscTitle, 1u);
  // The progress window showed the image being made, counted as step 1 of 3.
  bool sawStep = false;
  // Each match overwrites the flag, so the last image step decides, and a wrong counter there is
  // not hidden by a right one before it.
  for (const auto& e : events_)
    if (*e.at("event").string() == "progress" && *e.at("operation").string() == "MSG_MOVE_PROGRESS_CREATE_IMAGE")
      sawStep = *e.at("counter").string() == "1/3";
  EXPECT_TRUE(sawStep);
}

TEST_F(MoveJobTest, MoveThreadResults) {
  // One row is one way for the move thread to end: what to change in the script, then the result,
  // the engine calls in order, the alert texts and the last fetch status.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    int result;
    std::vector<std::string> calls;
    std::vector<std::string> alertInfos;  // the alerts' texts after the start
    const char* fetch = "done";           // the fetch's logged status ("" none)
  };
  // Each row ends with an eject. After a failed startMove there is nothing to end or close; once
  // it has succeeded, endMove and closeDisc follow even when the fetch or a chunk fails. The row
  // of one exact chunk, 16 × 640 × 188 = 1,925,120 bytes, expects no empty second moveStream.
  const Row rows[] = {
      {"the start fails",
       [] { ScriptedQvmc::state().startMoveCode = QVMC_E_FAIL; },
       kMoveFailed,
       {"startMove 0", "eject"},
       {err("ERR_MOVE_FAILED_START_FAIL_INFO")},
       ""},
      {"the server answers 404",
       [this] {
         // One block of data arrives before the 404. No moveStream follows, so a partly fetched
         // recording is not written.
         shared_.script.pieces = {tsPiece(16, 1000)};
         shared_.script.end = DMP_STATUS_NOT_FOUND;
       },
       kMoveFailed,
       {"startMove 0", "endMove", "closeDisc", "eject"},
       {err("ERR_MOVE_FAILED_INVALID_FILE_INFO")},
       "failed"},
      {"an empty cache",
       [this] { shared_.script.pieces.clear(); },
       kMoveFailed,
       {"startMove 0", "endMove", "closeDisc", "eject"},
       {err("ERR_MOVE_FAILED_INVALID_FILE_INFO")}},
      {"the engine refuses a chunk",
       [] { ScriptedQvmc::state().moveStream = [](uint32_t, QVMC_EVENT*, int64_t*, int64_t*) { return QVMC_E_FAIL; }; },
       kMoveFailed,
       {"startMove 0", "moveStream 360960", "endMove", "closeDisc", "eject"},
       {err("ERR_MOVE_FAILED_MOVE_STREAM_INFO")}},
      {"ending the move fails",
       [] { ScriptedQvmc::state().endCode = QVMC_E_FAIL; },
       kMoveFailed,
       {"startMove 0", "moveStream 360960", "endMove", "closeDisc", "eject"},
       {err("ERR_MOVE_FAILED_CLOSE_INFO")}},
      {"closing the disc fails",
       [] { ScriptedQvmc::state().closeCode = QVMC_E_FAIL; },
       kMoveFailed,
       {"startMove 0", "moveStream 360960", "endMove", "closeDisc", "eject"},
       {err("ERR_MOVE_FAILED_CLOSE_INFO")}},
      {"the close reports an error",
       [] { ScriptedQvmc::state().onCloseDisc = [] { ScriptedQvmc::fire(QVMC_EVT_CLOSE_DISC_RESULT, -5, 0); }; },
       kMoveFailed,
       {"startMove 0", "moveStream 360960", "endMove", "closeDisc", "eject"},
       {err("ERR_MOVE_FAILED_CLOSE_INFO")}},
      {"a recording of exactly one chunk",
       [this] { shared_.script.pieces = pieces(16); },
       kMoveDone,
       {"startMove 0", "moveStream 1925120", "endMove", "closeDisc", "eject"},
       {msg("MSG_MOVE_END_INFO")}},
      {"a recording without an address",
       [] {},
       kMoveFailed,
       {"startMove 0", "endMove", "closeDisc", "eject"},
       {},
       ""},
  };
  for (Row r : rows) {
    // The first row uses the SetUp that the framework has already run. The others pair their own
    // TearDown and SetUp, and the framework's final TearDown closes the last pair.
    if (std::string(r.name) != rows[0].name) {
      TearDown();  // a fresh script, engine and controller
      SetUp();
    }
    // Must come after SetUp, which puts the script and the engine's answers back to their
    // defaults.
    r.arrange();
    // The fixture object is the same for all rows, so alerts_ still holds the earlier rows'
    // alerts. Only those from this index on are compared.
    const size_t before = alerts_.shown().size();
    events_.clear();
    auto file = std::string(r.name) == "a recording without an address" ? recording("") : recording("http://s/1");
    controller_->startMoveWithMoveContents({file}, settings());
    EXPECT_EQ(controller_->moveResult(), r.result) << r.name;
    EXPECT_EQ(ScriptedQvmc::calls(), r.calls) << r.name;
    std::vector<std::string> infos;
    const auto shown = alerts_.shown();
    for (size_t i = before; i < shown.size(); ++i) infos.push_back(shown[i].informative);
    EXPECT_EQ(infos, r.alertInfos) << r.name;
    // Stays empty when no fetch was logged, as for a failed start or a recording without an
    // address.
    std::string fetch;
    for (const auto& e : events_)
      if (*e.at("event").string() == "fetch") fetch = *e.at("status").string();
    EXPECT_EQ(fetch, r.fetch) << r.name;
  }
}

TEST_F(MoveJobTest, CancelDuringASlowFetchClosesTheTransferBeforeTheNextMove) {
  shared_.script.end = std::nullopt;  // the server holds the first transfer
  // Set up before the start, which does not return until the move is over. The alert script is
  // empty, so the cancel question gets the first button, which confirms it.
  whenHeld([this] { controller_->cancel(); });
  controller_->startMoveWithMoveContents({recording("http://s/slow")}, settings());
  EXPECT_EQ(controller_->moveResult(), kMoveCancelled);
  // Can be read without the lock, because the I/O thread has been joined by now.
  EXPECT_EQ(shared_.running, 0) << "the transfer was closed, its I/O thread joined";
  // Counts only stops that joined a thread, so the second stop from the client's destructor does
  // not add to it.
  EXPECT_EQ(shared_.stopped, 1);
  EXPECT_EQ(alerts_.shown().back().message, msg("MSG_MOVE_CANCEL")) << "no end alert";
  // The next move fetches and streams its own recording whole.
  helper_.join();
  // startDownload copies the script when it begins, so this change reaches the next transfer only.
  shared_.script.end = DMP_STATUS_END_OF_SRC_DATA;
  // The engine's call list grows over moves and is emptied to compare the second one alone.
  ScriptedQvmc::state().calls.clear();
  controller_->startMoveWithMoveContents({recording("http://s/next")}, settings());
  EXPECT_EQ(controller_->moveResult(), kMoveDone);
  // The full 360,960 bytes: the next cache has nothing added to it or missing from it because of
  // the cancelled fetch.
  EXPECT_EQ(ScriptedQvmc::calls(),
            (std::vector<std::string>{"startMove 0", "moveStream 360960", "endMove", "closeDisc", "eject"}));
}

TEST_F(MoveJobTest, CancelAnsweredNoGoesOn) {
  shared_.script.end = std::nullopt;
  alerts_.answer(quarn::ui::kAlertSecondButtonReturn);  // "NO" to the cancel dialog
  whenHeld([this] {
    controller_->cancel();
    // Checked inside the action, right after the NO, while the move is still going on.
    EXPECT_FALSE(controller_->windowState().cancelEnabled);
  });
  // The held transfer never ends by itself: a drive removal ends this move.
  std::thread remover([this] {
    while (alerts_.shown().empty()) std::this_thread::yield();
    // The loop above waits for the cancel question to be shown, so the removal cannot come first
    // and end the move before the question is asked.
    ScriptedQvmc::fire(QVMC_EVT_DRIVE_REMOVED, 0, 0);
  });
  controller_->startMoveWithMoveContents({recording("http://s/1")}, settings());
  remover.join();
  // The first alert and not the last, since the removal brings up its own afterwards.
  EXPECT_EQ(alerts_.shown().front().message, msg("MSG_MOVE_CANCEL"));
  EXPECT_EQ(controller_->moveResult(), kMoveAborted);
}

TEST_F(MoveJobTest, ADriveRemovedDuringAMoveEndsItAndTheApplication) {
  shared_.script.end = std::nullopt;
  whenHeld([] { ScriptedQvmc::fire(QVMC_EVT_DRIVE_REMOVED, 0, 0); });
  controller_->startMoveWithMoveContents({recording("http://s/1")}, settings());
  EXPECT_EQ(shared_.running, 0) << "the transfer was closed";
  const auto shown = alerts_.shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().message, err("ERR_MOVE_SELECTED_DRIVE_REMOVED"));
  EXPECT_EQ(shown.back().informative, err("ERR_MOVE_SELECTED_DRIVE_REMOVED_INFO"));
  // Exactly one request to end the application, although the removal also stops the transfer and
  // ends the move.
  EXPECT_EQ(terminated_, 1);
  // With the drive gone, endMove and closeDisc are both left out.
  EXPECT_EQ(ScriptedQvmc::calls(), (std::vector<std::string>{"startMove 0", "eject"})) << "the disc is not closed";
  EXPECT_EQ(events_.back(), (quarn::Dictionary{{"event", "move_result"}, {"result", kMoveAborted}}));
}

TEST_F(MoveJobTest, AFullDiscIsClosedChangedAndTheMoveResumes) {
  // The engine fills the disc at the second chunk of the first recording.
  shared_.script.pieces = pieces(40);  // 25,600 packets: two and a half chunks
  // Counts over both discs and both recordings, so only the second chunk of the whole move
  // suspends it and the new disc does not fill up as well.
  std::atomic<int> chunks{0};
  ScriptedQvmc::state().moveStream = [&chunks](uint32_t, QVMC_EVENT* e, int64_t*, int64_t*) {
    if (++chunks == 2) {
      *e = QVMC_EVT_DISC_FULL;
      return QVMC_S_SUSPENDED;
    }
    *e = QVMC_EVT_PROGRESS_SOURCE_POS;
    return QVMC_S_OK;
  };
  // The change-disc window: a new disc is inserted and the user resumes.
  MoveChangeDiscController::Environment cenv;
  cenv.bridge = bridge_.get();
  cenv.window = &figures_;
  cenv.progress = controller_.get();
  cenv.defaults = defaults_.get();
  MoveChangeDiscController changeDisc(cenv);
  int shownFinished = -1;
  // Captures locals by reference. That holds because the prompt is only called during the start
  // below, while they are all in scope.
  prompt_.onChange = [&] {
    shownFinished = controller_->movedDiscCount();
    // Posted before changeDisc, which runs the main loop until the window ends. Posted after it,
    // the insertion would never be seen.
    quarn::RunLoop::main().post([&] {
      ScriptedQvmc::fire(QVMC_EVT_MEDIUM_INSERTED, 0, -1);
      // A second post puts the resumption in a later turn of the loop, behind what the insertion
      // event has queued, so the window knows the new disc by then.
      quarn::RunLoop::main().post([&] { changeDisc.resumeMove(); });
    });
    return changeDisc.changeDisc(std::string("Drive"), controller_->movedDiscCount());
  };
  // Both recordings receive the same 40 pieces whatever their length: 4,812,800 bytes, sent as two
  // chunks of 1,925,120 and one of 962,560.
  controller_->startMoveWithMoveContents({recording("http://s/1", 120), recording("http://s/2")}, settings());
  EXPECT_EQ(shownFinished, 1) << "one disc finished";
  EXPECT_EQ(controller_->moveResult(), kMoveDone);
  const std::vector<std::string> calls = ScriptedQvmc::calls();
  // After resumeMove the first recording goes on with its last 962,560 bytes: the chunk that
  // suspended the move counts as taken and is not sent again. The first disc is paused, closed and
  // ejected before the new one is used.
  const std::vector<std::string> expected{
      "startMove 0", "moveStream 1925120", "moveStream 1925120", "pauseMove", "closeDisc", "eject",
      "resumeMove 0", "moveStream 962560", "endMove", "startMove 0", "moveStream 1925120",
      "moveStream 1925120", "moveStream 962560", "endMove", "closeDisc", "eject"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(alerts_.shown().back().message, msg("MSG_MOVE_END"));
  bool sawChange = false;
  for (const auto& e : events_)
    if (*e.at("event").string() == "change_disc") sawChange = e.at("finished").to_integer() == 1;
  EXPECT_TRUE(sawChange);
}

TEST(MoveStepCounter, EachDiscTypeRowByRow) {
  // Each row gives a disc's state and, for some engine events, the step and the number of steps.
  // Step 0 means that the event is no step of that disc, as 200 on a DVD-R. A total of 0 means
  // that there are no steps to count.
  const struct {
    int disc, status;
    bool needFormat, format, formattable;
    std::vector<std::pair<uint32_t, StepCount>> events;
  } rows[] = {
      {QVMC_DISC_DVDR, 0, false, false, false, {{15, {1, 3}}, {201, {2, 3}}, {203, {3, 3}}, {200, {0, 3}}}},
      {QVMC_DISC_DVDR_DL, 0, false, false, false, {{203, {3, 3}}}},
      {QVMC_DISC_DVDRW, 0, true, false, false, {{200, {1, 4}}, {201, {2, 4}}, {15, {3, 4}}, {203, {4, 4}}}},
      {QVMC_DISC_DVDRW, 2, true, false, false, {{202, {1, 5}}, {200, {2, 5}}, {201, {3, 5}}, {15, {4, 5}}, {203, {5, 5}}}},
      {QVMC_DISC_DVDRW, 0, false, true, false, {{202, {1, 5}}, {203, {5, 5}}}},
      {QVMC_DISC_DVDRW, 0, false, false, false, {{204, {1, 3}}, {15, {2, 3}}, {203, {3, 3}}}},
      {QVMC_DISC_DVDRAM, 0, false, true, false, {{201, {1, 2}}, {15, {2, 2}}}},
      {QVMC_DISC_BDRE, 0, false, false, false, {{15, {1, 1}}, {201, {0, 1}}}},
      {QVMC_DISC_BDR, 0, false, false, true, {{200, {1, 3}}, {201, {2, 3}}, {15, {3, 3}}}},
      {QVMC_DISC_BDR, 0, false, false, false, {{15, {1, 1}}}},
      {QVMC_DISC_CDR, 0, false, false, false, {{15, {0, 0}}}},
  };
  for (const auto& r : rows)
    for (const auto& [event, count] : r.events)
      EXPECT_EQ(stepCountForEvent(r.disc, r.status, r.needFormat, r.format, r.formattable, event), count)
          << "disc " << r.disc << " event " << event;
}

TEST(MoveProgressTotals, TitleLimitsDiscSizesAndPercentages) {
  // The inputs hold plain pointers to the recordings, so this list keeps them alive until the end
  // of the test.
  std::vector<RecordingRef> keep;
  ProgressTotalsInput dvd;
  dvd.settings.moveFormatType = QVMC_FORMAT_DVDVR;
  dvd.settings.videoBitRateBPS = 4'508'876;
  // With 40 titles on the disc and a limit of 99 there is room for 59 more, which is less than the
  // 70 that wait.
  dvd.discPlaylists = 40;
  dvd.freeDiscBytes = 1'000'000'000'000;  // room enough: the title limit decides
  for (int i = 0; i < 70; ++i) {
    keep.push_back(recording("u", 10));
    dvd.waiting.push_back(keep.back().get());
  }
  EXPECT_DOUBLE_EQ(progressTotals(dvd).emptyTimeInterval, 59 * 10.0) << "59 of the 70 recordings";
  // The disc time bounds it: bytes / ((video + audio) / 8) × 1.2.
  dvd.freeDiscBytes = 4'705'600;
  // 4,705,484 bits per second are 588,185.5 bytes, so the disc holds about 8 s, or 9.6 s with the
  // factor of 1.2. That is far below the 590 s of the titles.
  EXPECT_DOUBLE_EQ(progressTotals(dvd).emptyTimeInterval, 4'705'600 / ((4'508'876.0 + 196'608) * 0.125) * 1.2);
  // With formatting on, the disc's full size replaces its free space, so a full size of 0 leaves
  // no time although the free space is unchanged.
  dvd.settings.format = true;  // the full disc then
  dvd.fullDiscBytes = 0;
  EXPECT_DOUBLE_EQ(progressTotals(dvd).emptyTimeInterval, 0);

  ProgressTotalsInput bd;
  // 200 titles are over the limit, so none of the 70 waiting recordings is added. The one in
  // progress still counts, less the bytes already written.
  bd.discPlaylists = 200;
  bd.emptyDiscBytes = 1'000'000'000'000;
  auto moving = recording("m", 100);
  bd.moving = moving.get();
  bd.writtenBytesForOneFile = 1000;
  bd.waiting = dvd.waiting;
  EXPECT_EQ(progressTotals(bd).emptyBytes, moving->etsFileBytes() - 1000) << "only the recording in progress";
  bd.discPlaylists = 0;
  // The recordings now need far more than 5000 bytes, so the disc's own size is the result.
  bd.emptyDiscBytes = 5000;
  EXPECT_EQ(progressTotals(bd).emptyBytes, 5000u) << "at most the disc";

  EXPECT_EQ(bdPercent(990'000, 1'000'000), 99);
  // A complete stream still gives 99, and a total of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(bdPercent(1'000'000, 1'000'000), 99);
  EXPECT_EQ(bdPercent(5, 0), 0);
  EXPECT_EQ(dvdPercent(50, 100), 50);
  EXPECT_EQ(dvdPercent(100, 100), 99);
  EXPECT_EQ(dvdPercent(10, 0), 0);
}

TEST_F(MoveJobTest, WithoutRecordingDatesTheFetchReportsNoProgress) {
  shared_.script.pieces = pieces(3);
  ScriptedQvmc::state().moveStream = [](uint32_t, QVMC_EVENT* e, int64_t*, int64_t*) {
    *e = 0;  // no progress from the stream either
    return QVMC_S_OK;
  };
  controller_->startMoveWithMoveContents({recording("http://s/1", 60, false)}, settings());
  EXPECT_EQ(controller_->moveResult(), kMoveDone);
  // Neither the fetch nor the stream reported anything, so the only value is the one posted when
  // the disc is done.
  EXPECT_EQ(percents_, (std::vector<int64_t>{100}));
  // With dates the fetch counts half the recording's bytes.
  percents_.clear();
  // One second counts as 2,296,614 bytes, so a piece of 122,880 bytes is a visible share. At 60
  // seconds all three pieces together would be below one percent and the first value could be 0.
  controller_->startMoveWithMoveContents({recording("http://s/2", 1)}, settings());
  ASSERT_GE(percents_.size(), 2u);
  EXPECT_GT(percents_.front(), 0);
}

}  // namespace
}  // namespace tolva

namespace tolva {
namespace {

TEST_F(MoveJobTest, ADvdVrMoveCountsTimeAndACancelledDvdRStaysUnwritten) {
  // DVD-VR on a DVD-RAM: the stream's progress is 50 plus half the engine's percentage.
  figures_.type = QVMC_DISC_DVDRAM;
  ScriptedQvmc::state().moveStream = [](uint32_t, QVMC_EVENT* e, int64_t* p1, int64_t*) {
    *e = QVMC_EVT_PROGRESS_SOURCE_POS;
    *p1 = 40;
    return QVMC_S_OK;
  };
  controller_->startMoveWithMoveContents({recording("http://s/1", 100)}, settings(QVMC_FORMAT_DVDVR));
  EXPECT_EQ(controller_->moveResult(), kMoveDone);
  // 4,508,876 / 1024 = 4403.2, cut to a whole number: the engine's rate is in units of 1024 bits.
  EXPECT_EQ(ScriptedQvmc::state().startedConfig.format.dvdvr.videoBitRateKbps, 4403u);
  // Three values are needed because the lines below index from the end: the stream at 70, the
  // recording's end at 99, then 100.
  ASSERT_GE(percents_.size(), 3u);
  EXPECT_EQ(percents_.back(), 100);
  EXPECT_EQ(percents_[percents_.size() - 3], 70) << "50 + 40 / 2 of the only recording";
  EXPECT_EQ(percents_[percents_.size() - 2], 99) << "its end, at most 99 before the disc is done";
  bool sawCounter = false;
  for (const auto& e : events_)
    if (*e.at("event").string() == "progress") sawCounter = *e.at("counter").string() == "1/1";
  EXPECT_TRUE(sawCounter);

  // A cancel on a DVD-R: nothing closed, the disc stays unwritten.
  figures_.type = QVMC_DISC_DVDR;
  // Leaves only the calls of the second move, made on the same controller after the first one is
  // complete.
  ScriptedQvmc::state().calls.clear();
  shared_.script.end = std::nullopt;
  whenHeld([this] { controller_->cancel(); });
  controller_->startMoveWithMoveContents({recording("http://s/2")}, settings(QVMC_FORMAT_BDAV_DVD));
  EXPECT_EQ(controller_->moveResult(), kMoveCancelled);
  // endMove is still called for the started recording, but closeDisc is not, so the user can use
  // the DVD-R again.
  EXPECT_EQ(ScriptedQvmc::calls(), (std::vector<std::string>{"startMove 1", "endMove", "eject"}));
}

}  // namespace
}  // namespace tolva
