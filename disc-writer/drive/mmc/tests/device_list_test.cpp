// The device list, task devices and the command executor over simulated drives.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/drive/mmc/tests/drive_fixture.h"

namespace drive_test {
namespace {

// Lets a test count the list notifications, which wait on the main run loop until deliver() runs
// it.
class DeviceList : public DriveModule {
 protected:
  // Delivers what the main loop holds, counting the list notifications.
  int deliver() {
    // Runs the loop until a turn of it returns false. The result is the total since observe(), not
    // the number delivered by this call, which is why the expected values in a test climb.
    while (quarn::RunLoop::main().run_once(50)) {
    }
    return notifications_;
  }
  // The observer holds this fixture; the base TearDown resets the notification center while the
  // fixture still exists.
  void observe() {
    quarn::NotificationCenter::default_center().add_observer(kODFSLib_UpdateDeviceListNotification, nullptr,
                                                             [this](const quarn::Notification&) { ++notifications_; });
  }
  unsigned count() {
    unsigned n = 0;
    DevCtrl::GetCountOfElementsInDeviceList(n);
    return n;
  }
  int notifications_ = 0;
};

TEST_F(DeviceList, ARepluggedDriveIsANewRecordAndEachChangeIsPostedOnce) {
  // Registering after SetUp is early enough: the notification for the drives found at start is
  // still waiting on the main loop.
  observe();
  EXPECT_EQ(deliver(), 1);  // the drives found at start
  const std::optional<std::string> guid = DevCtrl::GetDeviceGuidData(kBd);
  ASSERT_TRUE(guid);
  const std::string id = DevCtrl::GuidString(*guid);
  // The change goes in through the control file beside the drive's image and is picked up in the
  // background, hence the waits. The newline is a separate literal because a raw string would keep
  // the backslash as text.
  std::ofstream(home_ + "/B.ctl", std::ios::app) << R"({"detach":true})" "\n";
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !DevCtrl::GetDeviceGuidData(kBd); }));
  EXPECT_EQ(count(), 2u);  // removed drives stay, invalid, so the others keep their numbers
  EXPECT_EQ(DevCtrl::GetDeviceIDFromGuidString(id), -1);
  EXPECT_EQ(DevCtrl::TestUnitReady(kBd), DevCtrl::kNoDrive);
  std::ofstream(home_ + "/B.ctl", std::ios::app) << R"({"attach":true})" "\n";
  // The returning drive gets number 2 with the GUID it had before. Number 1 stays behind as an
  // invalid record, and the lookup by id passes over it.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return count() == 3; }));
  EXPECT_EQ(DevCtrl::GetDeviceGuidData(2), guid);
  EXPECT_EQ(DevCtrl::GetDeviceIDFromGuidString(id), 2);
  EXPECT_EQ(DevCtrl::TestUnitReady(2), DevCtrl::kReady);
  // The handlers post from the monitor thread once the list has changed.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return deliver() >= 3; }));
  // One for the start, one for the removal and one for the return. Delivering again after the
  // third shows that no further one follows.
  EXPECT_EQ(deliver(), 3);
  // A removal of a drive the list does not hold changes nothing, and is posted all the same.
  DevCtrl::getDeviceData()->DisappearedNotificationHandler({"not a drive"});
  EXPECT_EQ(count(), 3u);
  EXPECT_TRUE(DevCtrl::GetDeviceGuidData(kDvd) && DevCtrl::GetDeviceGuidData(2));
  EXPECT_EQ(deliver(), 4);
}

// As the rows have it, the DVD bits are looked at first, the highest winning: 0x10 gives DVD-RW
// even beside 0x08 and 0x04, then 0x08 gives DVD-RAM and 0x04 DVD-R. With none of these, CD bit
// 0x08 gives CD-RW and 0x04 alone CD-R. Other bits, as in 0x03, give no base image but keep the
// badge.
TEST(DeviceIcon, BaseImageByFeatureBitsAndTheInterconnectBadge) {
  struct Row {
    uint32_t cd, dvd;
    const char* base;
  };
  const Row rows[] = {{0x0C, 0x1C, "DVD-RW.icns"}, {0x00, 0x10, "DVD-RW.icns"}, {0x0C, 0x0C, "DVD-RAM.icns"},
                      {0x00, 0x04, "DVD-R.icns"},  {0x0C, 0x03, "CD-RW.icns"},  {0x04, 0x00, "CD-R.icns"},
                      {0x03, 0x03, ""}};
  for (const Row& r : rows) {
    const DeviceIcon icon = DeviceIconFor(r.cd, r.dvd, "USB");
    EXPECT_EQ(icon.base_image, r.base) << r.cd << "/" << r.dvd;
    EXPECT_EQ(icon.badge, "USB");
  }
  EXPECT_EQ(DeviceIcon::kBadgeX, 80);
  EXPECT_EQ(DeviceIcon::kBadgeSize, 48);
}

TEST_F(DeviceList, RecordsCarryTheDriveIdentityFeaturesAndIcon) {
  DeviceData* data = DevCtrl::getDeviceData();
  // The record is used by reference, so the list stays locked until the last check on it. Those
  // checks are EXPECTs: a failed ASSERT would return from the test with the lock held.
  data->lockList();
  AuthoringDevice& record = *data->theDeviceList()[kDvd];
  EXPECT_EQ(record.theVendorName(), "QUARN");
  EXPECT_EQ(record.thePhysicalInterconnect(), "SIM");
  EXPECT_EQ(record.dvdFeatures(), 0x1Cu);  // DVD-R, DVD-RAM and DVD-RW profiles listed
  EXPECT_EQ(record.theDeviceType(), (DeviceIcon{"DVD-RW.icns", "SIM"}));
  EXPECT_TRUE(record.theTaskDeviceObj());
  data->unlockList();
  // A record whose drive cannot be looked up keeps no task device; nothing ends the process.
  auto lone = AuthoringDevice::device(nullptr);
  lone->setTheGUID("anything");
  SCSITaskDeviceObject* task = nullptr;
  // Both lookups fail without a drive, and the second leaves the caller's pointer null.
  EXPECT_FALSE(GetServiceObject(lone.get()));
  EXPECT_FALSE(GetSCSITaskDeviceObject(lone.get(), &task));
  EXPECT_EQ(task, nullptr);
}

TEST_F(DeviceList, CommandsCarryTheirTimeoutAndAZeroLengthOneHasNoData) {
  // A task device opened for this test by the drive's serial, apart from the one in the list's
  // record.
  SCSITaskDeviceObject task(DevCtrl::getDeviceData()->catalog().open(dvd().identity().serial));
  SCSICommandExecutor run(task.taskDevice());
  const struct {
    uint8_t opcode;
    uint32_t timeout;
  } rows[] = {{0x2A, 60000}, {0xAA, 60000}, {0x54, 120000}, {0x00, 20000}, {0x28, 20000}, {0x04, 20000}, {0x5B, 20000}};
  for (const auto& r : rows) {
    // 16 bytes leave room for the longest block used here; the bytes after the operation code are
    // zero.
    uint8_t cdb[16] = {r.opcode};
    uint8_t buffer[16];
    SCSICommandExecutor::ReturnStatus status;
    // Asks for a read with a real buffer but length 0, so the drive should see a command without
    // data.
    EXPECT_TRUE(run(SCSICommandExecutor::kRead, cdb, buffer, 0, &status));
    // Taking the commands also empties the record, so a row sees its own command and no other.
    const auto got = dvd().take_received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].timeout_ms, r.timeout) << int(r.opcode);
    EXPECT_EQ(got[0].cdb.size(), quarn::scsi::cdb_length_of(r.opcode));
    EXPECT_EQ(got[0].direction, quarn::scsi::DataDirection::kNone);  // length 0: no data, whatever was asked
    EXPECT_EQ(got[0].length, 0u);
  }
  // A thrown string literal is caught as const char*, not as std::string.
  EXPECT_THROW(SCSICommandExecutor(nullptr), const char*);
}

// The progress functions of the waits below: each call counted.
int g_reports = 0;
bool count_report(int, unsigned) {
  ++g_reports;
  return true;
}

TEST_F(DeviceList, WaitPollsWhileTheDriveIsBusyAndStopsAtTheFirstOtherAnswer) {
  tolva::FakeClock clock;
  tolva::ScopedClock use(clock);
  // The two scripts are used up in order: three busy answers, then one "no medium".
  ASSERT_TRUE(dvd().apply(R"({"sense":"2/04/08","opcode":"00","times":3})"));
  ASSERT_TRUE(dvd().apply(R"({"sense":"2/3A/00","opcode":"00","times":1})"));
  SCSITaskDeviceObject task(DevCtrl::getDeviceData()->catalog().open(dvd().identity().serial));
  MMC mmc(task, false);
  g_reports = 0;
  // True although the last answer is an error: the wait tells that the drive is no longer busy,
  // not that the operation succeeded.
  EXPECT_TRUE(mmc.LeadOutWriteSense(count_report));
  EXPECT_EQ(g_reports, 3);
  int polls = 0;
  for (const auto& r : dvd().take_received()) polls += r.cdb[0] == 0x00;
  EXPECT_EQ(polls, 4);  // three "long write in progress", then "no medium" ends it
  // One sleep of 200 ms after each of the three busy polls, and none after the fourth.
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(600));
}

// An endless answer, the index of the drive that gives it, and the operation whose wait has to
// give up.
struct StallCase {
  const char* name;
  const char* script;
  int drive;
  std::function<int()> operation;
};

TEST_F(DeviceList, AWaitWhoseProgressStallsForFifteenMinutesFails) {
  // Gives track 1 some data, so that the second case has a written track to close.
  ASSERT_EQ(DevCtrl::eccWrite2(kDvd, 0, std::vector<uint8_t>(16 * 2048).data(), 0, 0), 0);
  const StallCase cases[] = {
      {"format in progress for ever", R"({"sense":"2/04/04","opcode":"00","times":-1})", kBd,
       [] {
         return DevCtrl::physicalFormat(kBd, FORMAT_TYPE_BDRE_NO_SPARE, 0xFFFFFFFFu, count_report,
                                        BGFORMAT_MODE_FOREGROUND);
       }},
      {"unit attention for ever", R"({"sense":"6/28/00","opcode":"00","times":-1})", kDvd,
       [] { return DevCtrl::closeTRSB(kDvd, 1, CLOSE_TRSB_TRACK, count_report); }},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh clock for each case, so the time slept counts from zero.
    tolva::FakeClock clock;
    tolva::ScopedClock use(clock);
    ASSERT_TRUE(sims_[c.drive]->apply(c.script));
    EXPECT_EQ(c.operation(), -1);
    EXPECT_EQ(last_error().uResult, MMC::kWaitTimeout);
    // At 200 ms a poll the limit is reached after 4,500 sleeps; the upper bound allows a few more,
    // but not a second round of waiting.
    EXPECT_GE(clock.slept(), std::chrono::minutes(15));
    EXPECT_LT(clock.slept(), std::chrono::minutes(15) + std::chrono::seconds(1));
  }
}

TEST_F(DeviceList, AWaitThatMovesSlowlyButSteadilyRunsToItsEnd) {
  tolva::FakeClock clock;
  tolva::ScopedClock use(clock);
  // Progress moves every ten minutes (3,000 polls of 200 ms), four times, then the format is done.
  int polls = 0;
  bd().set_answer_filter([&polls](const quarn::scsi::ScsiRequest& request, quarn::scsi::ScsiResult* result) {
    if (request.cdb[0] != 0x00) return;
    // After 12,000 busy polls the drive's own answer is left alone, which ends the wait.
    if (++polls > 4 * 3000) return;
    result->status = quarn::scsi::kStatusCheckCondition;
    quarn::scsi::make_sense(result->sense, 0x2, 0x04, 0x04);
    // Marks the progress as valid, so the wait uses byte 16 as it stands and sends no REQUEST
    // SENSE.
    result->sense[15] = 0x80;
    // The integer division makes steps: 0 up to poll 2,999, 40 from poll 3,000, and 160 at poll
    // 12,000. A step lasts ten minutes, less than the stall limit, so the timer restarts in time.
    result->sense[16] = static_cast<uint8_t>(40 * (polls / 3000));
  });
  EXPECT_EQ(DevCtrl::physicalFormat(kBd, FORMAT_TYPE_BDRE_NO_SPARE, 0xFFFFFFFFu, count_report, BGFORMAT_MODE_FOREGROUND),
            0);
  // 12,000 polls of 200 ms are 40 minutes, well past the 15 that would end a stalled wait.
  EXPECT_GT(clock.slept(), std::chrono::minutes(39));
  // The filter refers to the local count, so it has to go before this function returns.
  bd().set_answer_filter(nullptr);
}

}  // namespace
}  // namespace drive_test
