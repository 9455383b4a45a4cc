// The drive observer over a scripted engine: which drives it lists for each move format type,
// when it re-reads and reports, and its retries on the fake clock.
#include "disc-writer/app/ui/drive_observer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/move/testing/scripted_qvmc.h"
#include "disc-writer/base/clock/clock.h"
#include "disc-writer/drive/mmc/authoring_device.h"
#include "platform/foundation/run_loop.h"

namespace tolva {
namespace {

// Runs a DriveObserver on a real bridge over the scripted engine and checks what it posts. A test
// sets the engine's state, starts observing or posts a device-list change, calls settle(), then
// compares the recorded names and reports and the engine's call count. The engine's state is
// shared through static calls, so SetUp resets it before each test. The fake clock lets the retry
// pauses be added up.
class DriveObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedQvmc::reset();
    // One handler fills both vectors: names_ gets each notification it receives, reports_ the
    // payloads of kAvailableDrivesChanged alone. It takes lock_, as the accessors do, so a
    // notification posted off the test's thread cannot race with a comparison.
    id_ = center_.add_observer("", nullptr, [this](const quarn::Notification& n) {
      std::lock_guard<std::mutex> lock(lock_);
      names_.push_back(n.name);
      if (n.name == kAvailableDrivesChanged) reports_.push_back(n.user_info);
    });
  }
  // The recorder writes to lock_, names_ and reports_, which are declared after observer_ and so
  // destroyed before it. The observer must be stopped and the recorder removed here, while those
  // members still exist.
  void TearDown() override {
    observer_.stopObserving();
    center_.remove_observer(id_);
  }
  // Waits for the re-read (a start with the same type only waits), then runs the main loop.
  void settle() {
    observer_.startObserving(observer_.formatType());
    while (loop_.run_once(0)) {
    }
  }
  // The result is a copy. A pointer that find() gives into it is good only until the end of the
  // full expression, so the tests use it within one statement.
  std::vector<quarn::Value> reports() {
    std::lock_guard<std::mutex> lock(lock_);
    return reports_;
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(lock_);
    return names_;
  }
  static quarn::Value drive(int number, const std::string& name) {
    return quarn::Dictionary{{"DriveNumber", number}, {"DriveName", name}};
  }

  // Declaration order matters: the bridge takes the center and the loop, and the observer takes
  // the bridge, so each must be built after what it points to and destroyed before it.
  FakeClock clock_;
  ScopedClock scoped_{clock_};
  quarn::NotificationCenter center_;
  quarn::RunLoop loop_;
  QvMoveCoreManager bridge_{ScriptedQvmc::api(), &center_, &loop_};
  DriveObserver observer_{bridge_, &center_, &loop_};
  quarn::NotificationCenter::ObserverId id_ = 0;
  std::mutex lock_;
  std::vector<std::string> names_;
  std::vector<quarn::Value> reports_;
};

TEST_F(DriveObserverTest, ListsTheDrivesUsableForTheTypeUnderTheirBridgeNumbers) {
  // Drive 0 cannot be read, drive 1 writes DVD only, drive 2 writes BD too.
  ScriptedQvmc::state().driveCount = 3;
  // The two spaces are deliberate: the expected names have one, followed by the drive's number, as
  // in "Vendor Drive 2".
  ScriptedQvmc::state().driveName = "Vendor  Drive";
  ScriptedQvmc::state().driveInfo = [](uint32_t, uint32_t index, QVMC_DRIVE_INFO* info) {
    if (index == 0) return QVMC_E_FAIL;
    info->capability[0] = 1;
    info->capability[1] = index == 2;
    return QVMC_S_OK;
  };
  struct Row {
    int32_t type;
    quarn::Array drives;
  };
  // Type 4 needs capability[1], which only drive 2 has; types 1 and 2 need capability[0], which
  // drives 1 and 2 have; type 3 gets no drive. The unreadable drive 0 is left out without
  // renumbering the others.
  const Row rows[] = {
      {4, {drive(2, "Vendor Drive 2")}},
      {1, {drive(1, "Vendor Drive 1"), drive(2, "Vendor Drive 2")}},
      {2, {drive(1, "Vendor Drive 1"), drive(2, "Vendor Drive 2")}},
      {3, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    observer_.startObserving(row.type);
    settle();
    ASSERT_FALSE(reports().empty());
    // Every switch reports, though the count stays 3.
    EXPECT_EQ(reports().back(), quarn::Value(quarn::Dictionary{{"MOVE_FORMAT_TYPE", row.type},
                                                                {"DRIVE_INFORMATIONS", row.drives}}));
  }
  // Four switches give four reports: settle() starts with the type already set and adds none.
  EXPECT_EQ(reports().size(), 4u);
}

TEST_F(DriveObserverTest, TheSameTypeTwiceReReadsOnce) {
  ScriptedQvmc::state().driveCount = 1;
  observer_.startObserving(4);
  observer_.startObserving(4);
  settle();
  EXPECT_EQ(ScriptedQvmc::state().drivesCalls, 1);
  EXPECT_EQ(reports().size(), 1u);
  // The order is part of the check: the new list is reported only after the end of the update has
  // been announced.
  const std::vector<std::string> framed = {kDriveObserverUpdateWillStartNotification,
                                           kDriveObserverUpdateDidEndNotification, kAvailableDrivesChanged};
  EXPECT_EQ(names(), framed);
}

TEST_F(DriveObserverTest, DeviceListChangesReReadAndOnlyANewCountReports) {
  ScriptedQvmc::state().driveCount = 1;
  observer_.startObserving(1);
  settle();
  center_.post(kODFSLib_UpdateDeviceListNotification);
  settle();
  EXPECT_EQ(ScriptedQvmc::state().drivesCalls, 2);
  EXPECT_EQ(reports().size(), 1u) << "same count, no report";
  ScriptedQvmc::state().driveCount = 2;
  center_.post(kODFSLib_UpdateDeviceListNotification);
  settle();
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports().back().find("DRIVE_INFORMATIONS")->array()->size(), 2u);
  // Once stopped, the device list is no longer followed.
  observer_.stopObserving();
  // No settle() here, as it would start observing again. The count stays at the 3 reads made so
  // far: the start and two list changes.
  center_.post(kODFSLib_UpdateDeviceListNotification);
  EXPECT_EQ(ScriptedQvmc::state().drivesCalls, 3);
  EXPECT_EQ(observer_.driveCount(), -1);
  EXPECT_EQ(observer_.formatType(), 0);
}

TEST_F(DriveObserverTest, ADeviceListChangeDuringAReReadStartsNoSecond) {
  ScriptedQvmc::state().driveCount = 1;
  // Posts from inside the engine's own listing call, so the change arrives while the read is still
  // running. Were it to start another read, that read would post again in turn.
  ScriptedQvmc::state().onGetDrives = [this] { center_.post(kODFSLib_UpdateDeviceListNotification); };
  observer_.startObserving(4);
  settle();
  EXPECT_EQ(ScriptedQvmc::state().drivesCalls, 1);
}

TEST_F(DriveObserverTest, ABridgeThatNeverListsGivesAnEmptyListAfterFiftyAttempts) {
  ScriptedQvmc::state().driveCount = 2;
  ScriptedQvmc::state().drivesFailures = 1000;
  observer_.startObserving(4);
  settle();
  EXPECT_EQ(ScriptedQvmc::state().drivesCalls, 50);
  // 25,000 ms over 50 attempts is 500 ms for each, so the last failed attempt is followed by a
  // pause too; 49 gaps would give 24,500.
  EXPECT_EQ(clock_.slept(), std::chrono::milliseconds(25'000));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(*reports()[0].find("DRIVE_INFORMATIONS"), quarn::Value(quarn::Array{}));
  EXPECT_EQ(observer_.driveCount(), 0);

  // A bridge that answers on the last attempt lists its drives.
  ScriptedQvmc::state().drivesCalls = 0;
  // 49 failures leave just the 50th attempt to succeed. The call count was set back to 0 so that
  // it covers this round alone, and the drive count goes from 0 to 2.
  ScriptedQvmc::state().drivesFailures = 49;
  center_.post(kODFSLib_UpdateDeviceListNotification);
  settle();
  EXPECT_EQ(ScriptedQvmc::state().drivesCalls, 50);
  EXPECT_EQ(observer_.driveCount(), 2);
}

}  // namespace
}  // namespace tolva
