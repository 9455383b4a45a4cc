// The move window's controller without a display, the engine scripted: the engine's start under
// the start panel, the hand-over and its alerts, the drive pop-up and the drive state following
// the selection and the disc, drops, the start of a move, the close.
#include "disc-writer/app/ui/move_window_controller.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/move/testing/scripted_qvmc.h"
#include "disc-writer/app/ui/alerts.h"
#include "disc-writer/app/ui/drive_observer.h"
#include "disc-writer/app/ui/move_defaults.h"
#include "disc-writer/app/util/app_utilities.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;

// Stands in for the window: it keeps the last state rendered and counts the other calls, so a test
// can read what the user would see without a display.
class RecordingView : public MoveWindowView {
 public:
  explicit RecordingView(quarn::RunLoop& loop) : loop_(loop) {}
  void render(const MoveWindowState& state) override { last = state; }
  void bringToFront() override { ++fronts; }
  void runStartPanel(const std::function<void(std::function<void()>)>& begin) override {
    // The end callback only posts to the loop, so the flag is set while this thread runs the loop.
    // The loop below cannot leave before that, which keeps the captured local alive until the post
    // has run. A start that never reports its end would hang here.
    bool done = false;
    begin([this, &done] { loop_.post([&done] { done = true; }); });
    while (!done) loop_.run_once(100);
    ++panels;
  }
  void terminate() override { ++terminated; }
  MoveWindowState last;
  int fronts = 0, panels = 0, terminated = 0;

 private:
  quarn::RunLoop& loop_;
};

// Alerts by message, each with the window's title (which counts the list) when it came up.
class WindowAlerts : public AlertService {
 public:
  explicit WindowAlerts(const RecordingView& view) : view_(view) {}
  int runModal(const quarn::ui::AlertContent& content) override {
    messages.push_back(content.message);
    // Taken at the moment of the alert, this shows whether the list had been rendered before the
    // alert came up; looking at the view afterwards could not tell.
    titlesShown.push_back(view_.last.title);
    return answer;
  }
  std::vector<std::string> messages, titlesShown;
  // A test sets this before the step that raises the alert; every alert after that gets the same
  // answer.
  int answer = quarn::ui::kAlertFirstButtonReturn;

 private:
  const RecordingView& view_;
};

std::string errorText(const char* key) { return localizedString(key, kErrorsStringTable); }

// Each id gives its own Url and title. The size is 1 << 30 bytes, so n listed recordings add up to
// n.00 GB, and the programme lasts 1800 seconds.
quarn::Value recording(const std::string& id, bool recordingNow = false, const std::string& quality = "DR") {
  return quarn::Dictionary{{"Url", "http://server/rec/" + id},
                           {"Title", "Programme " + id},
                           {"FileBytes", int64_t{1} << 30},
                           {"RecordStartTime", 1.7e9},
                           {"RecordEndTime", 1.7e9 + 1800},
                           {"VideoQuality", quality},
                           {"IsRecording", recordingNow}};
}

// The localised format of a count.
std::string formatted(const char* key, int n) {
  // The localised text must contain %d: without it, find returns npos and replace throws.
  std::string f = localizedString(key);
  return f.replace(f.find("%d"), 2, std::to_string(n));
}

quarn::Value handOver(quarn::Array contents) { return quarn::Dictionary{{"contents", std::move(contents)}}; }

// The scripted engine's drives: `count` of them, the first one's capabilities unreadable (so
// that the list starts with drive 1), named "Drive 1", "Drive 2", ...
void scriptDrives(uint32_t count) {
  // The count includes the unreadable drive 0, so a count of 3 puts two drives in the pop-up and a
  // count of 2 puts one there.
  ScriptedQvmc::state().driveCount = count;
  ScriptedQvmc::state().driveInfo = [](uint32_t, uint32_t index, QVMC_DRIVE_INFO* info) {
    if (index == 0) return QVMC_E_FAIL;
    info->capability[0] = info->capability[1] = 1;
    return QVMC_S_OK;
  };
}

// A blank 25 GB BD-RE that must be formatted, as the scripted engine reports it.
QVMC_MEDIA_INFO blankBdRe() {
  QVMC_MEDIA_INFO m{};
  m.discType = QVMC_DISC_BDRE;
  m.needsFormat = 1;
  m.canFormat = 1;
  m.freeBytes = 25'000'000'000;
  m.totalBytes = 25'000'000'000;
  m.physicalSize = 12;
  m.layerCount = 1;
  return m;
}

// Holds a real controller, observer and engine bridge over the scripted engine, with a
// notification centre, run loop and defaults file of its own, so nothing a test stores reaches the
// user's settings. Script the engine first, then call controller() or showWithDrives().
class MoveWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedQvmc::reset();
    setAlertService(&alerts_);
    fs::create_directories(home_);
  }
  void TearDown() override {
    // Taken down from the user to the used: the controller refers to the observer and the bridge,
    // and the observer to the bridge. The alert service is cleared as well, since alerts_ goes
    // away with the fixture.
    controller_.reset();
    observer_.stopObserving();
    bridge_.stop();
    setAlertService(nullptr);
    defaults_.discard_changes();
    fs::remove_all(home_);
  }
  // Builds the controller on first use, so a test can script the engine and the defaults before
  // the controller sees them. The view is set before the controller is handed out.
  MoveWindowController& controller() {
    if (!controller_) {
      controller_ = std::make_unique<MoveWindowController>(bridge_, observer_, defaults_, &center_, &loop_);
      controller_->setView(&view_);
    }
    return *controller_;
  }
  // Waits for the drive observer's re-read and the drive selection's answer, running the main
  // loop.
  void settle() {
    // Each round restarts the observer with its present type, empties the loop, waits for a
    // pending selection and empties the loop again, so that what the answer posted is rendered
    // too. The wait is bounded: an answer that never comes shows up as a failed expectation, not
    // as a hang.
    for (int round = 0; round < 2; ++round) {
      observer_.startObserving(observer_.formatType());
      while (loop_.run_once(0)) {
      }
      for (int i = 0; i < 2000 && controller().selectionPending(); ++i) loop_.run_once(5);
      while (loop_.run_once(0)) {
      }
    }
  }
  // The window shown over the scripted drives.
  void showWithDrives(uint32_t count) {
    scriptDrives(count);
    // A failed assertion here leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(controller().show());
    settle();
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const RecordingRef& r : controller().moveContents()) out.push_back(r->title());
    return out;
  }

  // The process id keeps test processes running side by side out of each other's files.
  const fs::path home_ = fs::temp_directory_path() / ("dw-window-controller-" + std::to_string(getpid()));
  quarn::UserDefaults defaults_{kDiscWriterDefaultsDomain, (home_ / "defaults").string()};
  quarn::NotificationCenter center_;
  quarn::RunLoop loop_;
  // Members are built in the order declared: the centre and the loop come before the bridge that
  // takes their addresses, the bridge before the observer, and the view before the alerts that
  // refer to it.
  QvMoveCoreManager bridge_{ScriptedQvmc::api(), &center_, &loop_};
  DriveObserver observer_{bridge_, &center_, &loop_};
  RecordingView view_{loop_};
  WindowAlerts alerts_{view_};
  std::unique_ptr<MoveWindowController> controller_;
};

TEST_F(MoveWindowControllerTest, ShowStartsTheEngineUnderThePanelOrShowsItsFailure) {
  // The engine's creation fails, so show() returns false after one run of the panel and raises one
  // alert. The failure does not stick: the next show() tries again.
  ScriptedQvmc::state().createCode = QVMC_E_FAIL;
  EXPECT_FALSE(controller().show());
  EXPECT_EQ(alerts_.messages, std::vector<std::string>{errorText("ERR_MOVE_START_MOVE_CORE_FAILED")});
  EXPECT_EQ(view_.panels, 1);
  EXPECT_EQ(view_.fronts, 0) << "no window without the engine";

  ScriptedQvmc::state().createCode = QVMC_S_OK;
  EXPECT_TRUE(controller().show());
  EXPECT_EQ(view_.fronts, 1);
  EXPECT_EQ(observer_.formatType(), 4) << "drives observed for the stored type, BD by default";
  EXPECT_TRUE(controller().show());
  // Two panels for three calls that got past the first line: one for the failed start, one for the
  // good one. The last show() finds the engine running and opens none.
  EXPECT_EQ(view_.panels, 2) << "the engine starts once";
}

TEST_F(MoveWindowControllerTest, HandOverListsInOrderShowsTheListBeforeItsAlertAndSkipsKnownOnes) {
  // A descending title sort would give c, b, a and an ascending one a, b, c. The expected a, c, b
  // is neither, so the hand-over keeps its own order whatever the sort setting.
  controller().sortDescriptorsChanged({{"Title", false}});
  // The recording still in progress is left out and causes the alert, while the other three are
  // listed all the same.
  controller().sendToContents(handOver({recording("a"), recording("c"), recording("now", true), recording("b")}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Programme a", "Programme c", "Programme b"}));
  EXPECT_EQ(alerts_.messages, std::vector<std::string>{errorText("ERR_MOVE_CONTENTS_INVALID")});
  const std::string three = formatted("MoveWindowTitle", 3);
  EXPECT_EQ(view_.last.title, three) << "the title counts the list";
  EXPECT_EQ(alerts_.titlesShown, std::vector<std::string>{three}) << "the list shows before the alert";
  EXPECT_EQ(view_.last.contentsSize, "3.00 GB");

  alerts_.messages.clear();
  // Both are listed already: they are passed over without an alert and the list stays at three.
  controller().sendToContents(handOver({recording("c"), recording("a")}));
  EXPECT_EQ(titles().size(), 3u);
  EXPECT_TRUE(alerts_.messages.empty());

  // 120 more: the list stops at 99 with the full list's alert.
  quarn::Array many;
  // Three are listed already, so 96 of these 120 fit before the list reaches 99. The alert comes
  // once, not once for each recording left over.
  for (int i = 0; i < 120; ++i) many.push_back(recording("n" + std::to_string(i)));
  controller().sendToContents(handOver(many));
  EXPECT_EQ(titles().size(), 99u);
  EXPECT_EQ(alerts_.messages, std::vector<std::string>{errorText("ERR_MOVE_CONTENTS_FULL")});
}

TEST_F(MoveWindowControllerTest, DrivePopUpSelectsTheFirstItemsOwnDriveAndTheStateFollowsTheDisc) {
  ScriptedQvmc::state().media = blankBdRe();
  ScriptedQvmc::state().selectCode = 1;
  ScriptedQvmc::state().selectResult = 4;  // the disc must be formatted
  showWithDrives(3);
  controller().sendToContents(handOver({recording("a")}));
  EXPECT_EQ(ScriptedQvmc::state().lastDrive, 1u) << "the first item's own number, not its index";
  // Drive 0 could not be read, so the pop-up's index 0 holds drive number 1. Index and number
  // differ here on purpose: mixing them up would select the wrong drive.
  EXPECT_EQ(view_.last.drives, (std::vector<DriveItem>{{1, "Drive 1"}, {2, "Drive 2"}}));
  EXPECT_EQ(view_.last.selectedDriveIndex, 0);
  EXPECT_FALSE(view_.last.waiting);
  EXPECT_EQ(view_.last.driveStateKey, "MSG_MOVE_DRIVE_STATE_NEED_FORMATTED");
  EXPECT_EQ(view_.last.discType, "BD-RE");
  EXPECT_TRUE(view_.last.format) << "a disc that must be formatted forces the check box on";
  EXPECT_FALSE(view_.last.formatEnabled);
  EXPECT_TRUE(view_.last.startEnabled);

  // The second drive chosen: selected by its number.
  controller().driveChosen(1);
  settle();
  EXPECT_EQ(ScriptedQvmc::state().lastDrive, 2u);
  EXPECT_EQ(view_.last.selectedDriveIndex, 1);

  // Ejected: no disc, no start; inserted again: as before.
  controller().mediumEjected();
  EXPECT_EQ(view_.last.driveStateKey, "MSG_MOVE_DRIVE_STATE_NO_DISC");
  EXPECT_FALSE(view_.last.startEnabled);
  // The notification carries the same code and result as the scripted selection above, so the
  // window must reach the same state by this way without a new selection.
  controller().mediumInserted(quarn::Dictionary{{"ERROR", 1}, {"RESULT", 4}});
  EXPECT_EQ(view_.last.driveStateKey, "MSG_MOVE_DRIVE_STATE_NEED_FORMATTED");
  EXPECT_TRUE(view_.last.startEnabled);

  // The drives gone: no drive, the selection released.
  controller().availableDrivesChanged(quarn::Dictionary{{"DRIVE_INFORMATIONS", quarn::Array{}}});
  EXPECT_EQ(view_.last.driveStateKey, "MSG_MOVE_DRIVE_STATE_NO_DRIVE");
  EXPECT_EQ(ScriptedQvmc::state().lastDrive, 0xFFFFFFFFu);
  EXPECT_FALSE(view_.last.startEnabled);
}

TEST_F(MoveWindowControllerTest, TheStartButtonWaitsForTheSelectionsAnswer) {
  ScriptedQvmc::state().media = blankBdRe();
  ScriptedQvmc::state().selectCode = 1;
  // The media figures describe a disc while the selection's answer denies one. The final state
  // follows the answer.
  ScriptedQvmc::state().selectResult = 3;  // no disc after all
  // The engine keeps the selection call waiting until releaseSelection(), which gives the test
  // time to look at the window in between.
  ScriptedQvmc::state().holdSelection = true;
  scriptDrives(2);
  controller().sendToContents(handOver({recording("a")}));
  ASSERT_TRUE(controller().show());
  // Without this wait the checks below could run before the engine had been asked at all. Emptying
  // the loop then renders what has been posted so far, and the window must still be waiting.
  ScriptedQvmc::waitForSelectionEntered();
  while (loop_.run_once(0)) {
  }
  EXPECT_TRUE(view_.last.waiting);
  EXPECT_FALSE(view_.last.startEnabled);
  ScriptedQvmc::releaseSelection();
  // The selection's end comes before its answer: the window still waits then.
  for (int i = 0; i < 500 && controller().selectionPending(); ++i) {
    // Checked after every pass, so a start button enabled for a single pass between the
    // selection's end and its answer is caught.
    loop_.run_once(10);
    EXPECT_FALSE(view_.last.startEnabled);
  }
  settle();
  EXPECT_EQ(view_.last.driveStateKey, "MSG_MOVE_DRIVE_STATE_NO_DISC");
  EXPECT_FALSE(view_.last.waiting);
}

TEST_F(MoveWindowControllerTest, DropsMoveListedRecordingsAndRefuseRowsPastTheList) {
  controller().sendToContents(handOver({recording("0"), recording("1"), recording("2"), recording("3"),
                                        recording("4"), recording("5")}));
  // Rows 3 and 5 dropped between rows 0 and 1.
  EXPECT_TRUE(controller().acceptDrop(std::nullopt, quarn::Value(quarn::Array{3, 5}), 1));
  // Rows 3 and 5 land at 1 and 2; programmes 1, 2 and 4 close up behind them in their old order.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Programme 0", "Programme 3", "Programme 5", "Programme 1",
                                                "Programme 2", "Programme 4"}));
  // The selection follows the moved rows to their new places.
  EXPECT_EQ(view_.last.selectedRows, (std::vector<size_t>{1, 2}));
  // Row numbers another client offers under the same type: those past the list are no rows.
  EXPECT_FALSE(controller().acceptDrop(std::nullopt, quarn::Value(quarn::Array{6, 40}), 0));
  // Row 6 is ignored and row 5 counts in the present order, where the first drop has left
  // Programme 4 last.
  EXPECT_TRUE(controller().acceptDrop(std::nullopt, quarn::Value(quarn::Array{6, 5}), 0));
  EXPECT_EQ(titles().front(), "Programme 4");
  // A recording of the TV application already listed moves to the drop row, a new one joins it.
  EXPECT_TRUE(controller().acceptDrop(quarn::Value(quarn::Array{recording("2"), recording("new")}), std::nullopt, 0));
  // Six listed and one new make seven; the recording listed already is moved, not added again.
  EXPECT_EQ(titles().size(), 7u);
  EXPECT_EQ(titles()[0], "Programme 2");
  EXPECT_EQ(titles()[1], "Programme new");
  // "LibraryItem" alone is accepted for validation, never read.
  EXPECT_TRUE(MoveWindowController::validateDrop({"LibraryItem"}));
  EXPECT_FALSE(MoveWindowController::validateDrop({"text/plain"}));
  // A drop carrying neither recordings nor rows is refused.
  EXPECT_FALSE(controller().acceptDrop(std::nullopt, std::nullopt, 0));
}

TEST_F(MoveWindowControllerTest, MixedDvdQualitiesBlockTheMoveUntilResolved) {
  controller().formatChosen(kFormatTagDVD);
  // On DVD, DR and HX recordings need different kinds of move, so a list holding both cannot
  // start. The window shows this as its drive state and not as an alert.
  controller().sendToContents(handOver({recording("a", false, "DR"), recording("b", false, "HX")}));
  EXPECT_EQ(view_.last.driveStateKey, "ERR_MOVE_MIXED_MOVE_FORMAT_TYPE");
  EXPECT_EQ(view_.last.driveStateText, errorText("ERR_MOVE_MIXED_MOVE_FORMAT_TYPE"));
  EXPECT_FALSE(view_.last.startEnabled);
  EXPECT_FALSE(view_.last.qualityEnabled);
  // Row 1 is the HX recording; with it gone, only DR is left and the conflict ends.
  controller().selectionChanged({1});
  controller().deleteSelected();
  EXPECT_EQ(titles(), std::vector<std::string>{"Programme a"});
  // No drive has been shown in this test, so only the end of the mixed state is checked, not which
  // state follows it.
  EXPECT_NE(view_.last.driveStateKey, "ERR_MOVE_MIXED_MOVE_FORMAT_TYPE");
  EXPECT_EQ(defaults_.integer("MOVE_FORMAT_TYPE"), 1) << "a DR recording on DVD is a DVD-VR move";
  EXPECT_TRUE(view_.last.dvdQualityMenu);
}

TEST_F(MoveWindowControllerTest, StartHandsTheListAndSettingsToTheMoveJob) {
  ScriptedQvmc::state().media = blankBdRe();
  ScriptedQvmc::state().selectCode = 1;
  ScriptedQvmc::state().selectResult = 4;
  // Of the two scripted drives only drive 1 is readable, hence the drive name expected below.
  showWithDrives(2);
  controller().sendToContents(handOver({recording("a"), recording("b")}));
  controller().titleEdited("Summer");
  const quarn::Dictionary info = controller().moveInfo();
  EXPECT_EQ(info.at("MOVE_FORMAT_TYPE").to_integer(), 4);
  EXPECT_EQ(*info.at("DISC_TITLE").string(), "Summer");
  EXPECT_EQ(*info.at("DRIVE_NAME").string(), "Drive 1");
  EXPECT_TRUE(info.at("FORMAT").to_bool());
  // Four of the six entries are read above; the count catches an entry added or lost.
  EXPECT_EQ(info.size(), 6u);
  ASSERT_TRUE(view_.last.startEnabled);
  // The job reads the window's figures of the inserted disc.
  EXPECT_EQ(controller().discType(), QVMC_DISC_BDRE);
  EXPECT_TRUE(controller().isValidDisc());
  // The job gets its disc figures from the window's own plan and state, so the two cannot
  // disagree.
  EXPECT_EQ(controller().fullDiscBytes(), controller().discPlan().fullDiscBytes());
  EXPECT_EQ(controller().discTypeString(), controller().state().discType);
  // Without a job nothing starts; with one, the format's confirmation comes up and No ends it.
  controller().startMove();
  // The start button is enabled at this point, so the missing job is all that holds the move back.
  EXPECT_TRUE(alerts_.messages.empty());
  // The environment only points to the fixture's objects, which outlive the job made from it.
  MoveProgressController::Environment env;
  env.bridge = &bridge_;
  env.window = &controller();
  env.center = &center_;
  env.defaults = &defaults_;
  MoveProgressController job(env);
  controller().setMoveJob(&job, nullptr);
  alerts_.answer = quarn::ui::kAlertSecondButtonReturn;
  controller().startMove();
  // Asserted, because back() on an empty list would be undefined.
  ASSERT_EQ(alerts_.messages.size(), 1u);
  EXPECT_EQ(alerts_.messages.back(), localizedString("MSG_MOVE_START"));
  EXPECT_FALSE(controller().isMoving());
  // The job is a local; the controller must let go of its pointer before the job is destroyed.
  controller().setMoveJob(nullptr, nullptr);
}

TEST_F(MoveWindowControllerTest, CloseStoresTheTitleReleasesTheDriveAndQuits) {
  showWithDrives(2);
  controller().titleEdited("Holiday");
  // The close takes two steps: the first only asks whether the window may close, the second does
  // the work checked below.
  EXPECT_TRUE(controller().windowShouldClose());
  controller().windowWillClose();
  EXPECT_EQ(ScriptedQvmc::state().lastDrive, 0xFFFFFFFFu);
  EXPECT_EQ(defaults_.string("DISC_TITLE"), "Holiday");
  // A second object reads the file itself; defaults_ alone could answer from memory.
  quarn::UserDefaults reread(kDiscWriterDefaultsDomain, (home_ / "defaults").string());
  EXPECT_EQ(reread.string("DISC_TITLE"), "Holiday") << "written through";
  EXPECT_EQ(view_.terminated, 1);
}

TEST_F(MoveWindowControllerTest, TheTempVolumeIsStoredOnlyAsAnExistingDirectory) {
  fs::create_directories(home_ / "volume");
  fs::create_symlink(home_ / "volume", home_ / "link");
  for (const std::string& refused : {std::string("relative/dir"), (home_ / "missing").string(), std::string("")}) {
    // Each refused path must leave the key unset, not merely hold some other value.
    controller().moveTempVolumePathChanged(quarn::Dictionary{{"TempVolumePath", refused}});
    EXPECT_FALSE(defaults_.contains(kMoveTempVolumePathKey)) << refused;
  }
  controller().moveTempVolumePathChanged(quarn::Dictionary{{"TempVolumePath", (home_ / "link").string()}});
  // The stored path has the link resolved. The expected side is made canonical as well, since the
  // temporary directory may itself lie behind a link.
  EXPECT_EQ(defaults_.string(kMoveTempVolumePathKey), fs::canonical(home_ / "volume").string());
}

}  // namespace
}  // namespace tolva
