// The device controller on simulated drives and the fake clock: the retry and sector rules read
// from the commands the drive received, the flush, the door's settle wait, drives that go away,
// and shared controllers.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "disc-writer/drive/controller/tests/controller_fixture.h"

namespace drive_test {
namespace {

// The controller tests keep to two packets of the DVD drive: reads go to the one at sector 0,
// recorded beforehand, and writes go by default to the next one, at sector 16.
class Controller : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // A recorded ECC block at 0, so that reads of it succeed.
    std::vector<uint8_t> packet(16 * 2048, 0x5A);
    // This goes straight to the drive-command layer, so no controller exists yet when a test body
    // starts. The received commands are then dropped, because the tests count commands and this
    // write would be among them.
    ASSERT_EQ(DevCtrl::eccWrite2(kDvd, 0, packet.data(), 0, 0), 0);
    dvd().take_received();
  }
  // Reads the block at 0 through the controller; the drive's commands since the last call.
  int read(CDeviceController* c) {
    std::vector<uint8_t> data(16 * 2048);
    return c->EccRead(0, data.data());
  }
  // Sector 16 is the first one after the packet recorded by SetUp, which covers sectors 0 to 15.
  int write(CDeviceController* c, uint32_t lba = 16) {
    std::vector<uint8_t> data(16 * 2048, 1);
    return c->EccWrite(lba, data.data(), 0, 0);
  }
  // Changes the drive's inquiry answer. It must be called before the controller is created: the
  // inquiry is sent during construction, and the rules for particular drive models follow from it.
  void vendor(const char* vendor, const char* product = "SIM DVD WRITER") {
    script(dvd(), std::string(R"({"inquiry":{"vendor":")") + vendor + R"(","product":")" + product + "\"}}");
  }
};

// Each row queues sense answers and checks how one packet read or write spends its attempts.
// Not-ready answers leave the full budget of 101 attempts, while a medium error normally cuts it
// to 11. A wait follows each failure that will be retried, so a final medium error gives 11
// attempts but 10 seconds and returns its sense. A transient answer on the last attempt is still
// waited out and ends as a time-out, hence 11 attempts and 11 seconds. The long write retry raises
// the write budget to 401.
TEST_F(Controller, SectorRuleByAnswer) {
  // The base of the sense results. Sense 3/11/00, for example, adds 0x1100 and gives 87E01100h.
  const int kSense = static_cast<int>(0x87E00000u);
  const struct Row {
    const char* name;
    const char* vendor;  // null: the simulated drive's own
    const char* product;
    std::vector<const char*> script;  // the answers queued
    bool write;
    bool flush_and_retry;  // the write flush-and-retry flag
    size_t attempts, syncs;
    int result;
    int64_t seconds;
  } rows[] = {
      {"long write in progress", nullptr, nullptr, {R"({"sense":"2/04/08","opcode":"28"})"}, false, true, 2, 1, 0, 1},
      {"format in progress", nullptr, nullptr, {R"({"sense":"2/04/04","opcode":"28"})"}, false, true, 2, 0, 0, 1},
      {"format in progress, long not ready", "PIONEER", "DVD-RW DVR", {R"({"sense":"2/04/04","opcode":"28"})"}, false,
       true, 2, 1, 0, 1},
      {"unit attention", nullptr, nullptr, {R"({"sense":"6/28/00","opcode":"28"})"}, false, true, 2, 0, 0, 1},
      {"command sequence error", nullptr, nullptr, {R"({"sense":"5/2C/00","opcode":"28"})"}, false, true, 2, 1, 0, 1},
      {"read error for good", nullptr, nullptr, {R"({"sense":"3/11/00","opcode":"28","times":-1})"}, false, true, 11, 0,
       kSense + 0x1100, 10},
      {"no seek complete at the end of the budget",
       nullptr,
       nullptr,
       {R"({"sense":"3/11/00","opcode":"28","times":10})", R"({"sense":"3/02/00","opcode":"28"})"},
       false,
       true,
       11,
       0,
       CDeviceController::kTimeout,
       11},
      {"not ready for good", nullptr, nullptr, {R"({"sense":"2/04/00","opcode":"28","times":-1})"}, false, true, 101, 0,
       CDeviceController::kTimeout, 101},
      {"write error, flush and retry", nullptr, nullptr, {R"({"sense":"3/0C/00","opcode":"AA","times":-1})"}, true, true,
       11, 0, kSense + 0x0C00, 10},
      {"write error, DVD-R", nullptr, nullptr, {R"({"sense":"3/0C/00","opcode":"AA","times":-1})"}, true, false, 101, 0,
       kSense + 0x0C00, 100},
      {"long write, DVD-R", nullptr, nullptr, {R"({"sense":"2/04/08","opcode":"AA","times":3})"}, true, false, 4, 0, 0,
       3},
      {"write not ready", nullptr, nullptr, {R"({"sense":"2/04/00","opcode":"AA","times":-1})"}, true, true, 101, 0,
       CDeviceController::kTimeout, 101},
      {"write not ready, long write retry", "OPTIARC", "DVD RW AD-5630A",
       {R"({"sense":"2/04/00","opcode":"AA","times":-1})"}, true, true, 401, 0, CDeviceController::kTimeout, 401},
      {"write error, long write retry, DVD-R", "OPTIARC", "DVD RW AD-5630A",
       {R"({"sense":"3/0C/00","opcode":"AA","times":-1})"}, true, false, 401, 0, kSense + 0x0C00, 400},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The identity is set before the controller is created, and the controller is deleted at the
    // end of the row, so each row gets a controller built for its own drive model.
    if (r.vendor) vendor(r.vendor, r.product);
    CDeviceController* c = create(kDvd);
    ASSERT_NE(c, nullptr);
    // With the flag off, a lasting write error keeps the whole budget (101 attempts instead of
    // 11), and a long write in progress is waited out without SYNCHRONIZE CACHE.
    c->m_bWriteFlushAndRetry = r.flush_and_retry ? 1 : 0;
    for (const char* line : r.script) script(dvd(), line);
    // The return value is dropped on purpose: the call only moves the starting point, so that the
    // later call measures this row's waits alone.
    slept();
    EXPECT_EQ(r.write ? write(c) : read(c), r.result);
    const auto got = dvd().take_received();
    EXPECT_EQ(count_op(got, r.write ? op::kWrite12 : op::kRead10), r.attempts);
    EXPECT_EQ(count_op(got, op::kSynchronizeCache), r.syncs);
    EXPECT_EQ(slept(), r.seconds);
    // The flush comes right after the failure, before the next attempt.
    if (r.syncs) {
      EXPECT_EQ(ops(got)[1], op::kSynchronizeCache);
    }
    // The failing address is checked only for results that carry a sense. The expected values are
    // the sectors the two helpers use, 16 for writes and 0 for reads.
    if (r.result != 0 && r.result != CDeviceController::kTimeout) {
      EXPECT_EQ(CDeviceController::GetLastErrorLBA(), r.write ? 16u : 0u);
    }
    // Answers queued with times -1 never run out, so without this they would also fail the
    // commands of the next row.
    script(dvd(), R"({"clear":"sense"})");
    CDeviceController::DeleteController(c);
    // The inquiry answer belongs to the drive and outlives the controller. Rows without a vendor
    // of their own would otherwise run under the special rules of the row before.
    if (r.vendor) vendor("QUARN", "SIM BD WRITER");
  }
}

TEST_F(Controller, TheRetryRuleOfACommand) {
  CDeviceController* c = create(kDvd);
  uint8_t info[34] = {};
  // Transient answers are tried again a second apart; the first other failure ends it.
  script(dvd(), R"({"sense":"2/04/01","opcode":"51","times":3})");
  // Three transient failures and the success make four commands, with one second of waiting after
  // each failure.
  EXPECT_EQ(c->ReadDiscInformation(0, info, sizeof info), 0);
  EXPECT_EQ(count_op(dvd().take_received(), op::kReadDiscInformation), 4u);
  EXPECT_EQ(slept(), 3);
  script(dvd(), R"({"sense":"5/24/00","opcode":"51"})");
  // Sense 5/24/00 is not transient, so it comes back as 87E02400h after a single command and
  // without any wait.
  EXPECT_EQ(c->ReadDiscInformation(0, info, sizeof info), CDeviceController::SenseResult(0x2400));
  EXPECT_EQ(count_op(dvd().take_received(), op::kReadDiscInformation), 1u);
  EXPECT_EQ(slept(), 0);
  // A drive that stays not ready: 101 attempts, then the time-out.
  LogLines log;
  script(dvd(), R"({"sense":"2/04/07","opcode":"51","times":-1})");
  EXPECT_EQ(c->ReadDiscInformation(0, info, sizeof info), CDeviceController::kTimeout);
  EXPECT_EQ(count_op(dvd().take_received(), op::kReadDiscInformation), 101u);
  EXPECT_EQ(slept(), 101);
  // One line per attempt. The result shown is the field of the error record, which is 0 here, and
  // not the code the method returns. The sense 2/04/07 appears as sk 02 and ascq 0407.
  EXPECT_EQ(log.starting("CDeviceController::ReadDiscInformation(0, ., 34): result = 00000000, sk = 02, ascq = 0407").size(),
            101u);
  EXPECT_TRUE(log.has("CDeviceController::ReadDiscInformation(0, ., 34): TimeOut"));
  CDeviceController::DeleteController(c);
}

TEST_F(Controller, TheDefectListAnswersReadsWithoutTheDrive) {
  CDeviceController* c = create(kDvd);
  // The list has to be ascending. Its entries are the first sectors of packets, the same addresses
  // that are passed to EccRead below.
  ODFS::CMyArray<unsigned> lbas(3);
  lbas[0] = 0;
  lbas[1] = 32;
  lbas[2] = 48;
  ASSERT_EQ(c->SetDefectEmulationInfo(1, lbas), ODFS_SUCCESS);
  std::vector<uint8_t> data(16 * 2048);
  // Nothing was ever recorded at sector 32, so the answer can only come from the list. An emulated
  // defect also sets the last error address, just as a real failure would.
  EXPECT_EQ(c->EccRead(32, data.data()), CDeviceController::kDefectiveSector);
  EXPECT_EQ(CDeviceController::GetLastErrorLBA(), 32u);
  EXPECT_EQ(c->EccRead(0, data.data()), CDeviceController::kDefectiveSector);
  EXPECT_TRUE(dvd().take_received().empty());
  // Writes go to the drive; a read of an address not listed too.
  EXPECT_EQ(write(c, 16), 0);
  EXPECT_EQ(c->EccRead(16, data.data()), 0);
  EXPECT_EQ(ops(dvd().take_received()), (std::vector<uint8_t>{op::kWrite12, op::kRead10}));
  // Off again: the listed address is read from the drive.
  ASSERT_EQ(c->SetDefectEmulationInfo(0, lbas), ODFS_SUCCESS);
  EXPECT_EQ(c->EccRead(0, data.data()), 0);
  CDeviceController::DeleteController(c);
}

TEST_F(Controller, TrackInformationBeyondTheLastTrackIsQuiet) {
  CDeviceController* c = create(kDvd);
  LogLines log;
  STrackRZoneInfo info{};
  EXPECT_EQ(c->GetTrackRZoneInfo(1, &info), 0);
  // The simulated drive itself refuses track 9 with 5/24/00. The caller still gets that code, and
  // only the log line is left out, since asking past the last track is an ordinary way to find the
  // end.
  EXPECT_EQ(c->GetTrackRZoneInfo(9, &info), CDeviceController::SenseResult(0x2400));
  EXPECT_TRUE(log.starting("CDeviceController::GetTrackRZoneInfo").empty());
  // Other failures keep their line.
  script(dvd(), R"({"sense":"3/11/00","opcode":"52"})");
  EXPECT_EQ(c->GetTrackRZoneInfo(1, &info), CDeviceController::SenseResult(0x1100));
  EXPECT_EQ(log.starting("CDeviceController::GetTrackRZoneInfo(1, ..): result = 00000000, sk = 03, ascq = 1100").size(),
            1u);
  CDeviceController::DeleteController(c);
}

// The two phases have separate budgets. In the second row, two busy answers give 3 syncs and 2
// seconds, then three busy polls give 4 polls and 3 seconds, 5 in total. A refused sync ends the
// flush before any poll. A sync that stays busy for all 101 attempts does not: the 300 polls still
// follow, and the time-out comes after 400 seconds.
TEST_F(Controller, FlushCacheSynchronisesThenWaitsForTheDrive) {
  CDeviceController* c = create(kDvd);
  const struct Row {
    const char* name;
    std::vector<const char*> script;
    size_t syncs, polls;
    int result;
    int64_t seconds;
  } rows[] = {
      {"at once", {}, 1, 1, 0, 0},
      {"busy, then writing the cache out",
       {R"({"sense":"2/04/08","opcode":"35","times":2})", R"({"sense":"2/04/08","opcode":"00","times":3})"}, 3, 4, 0,
       5},
      {"refused", {R"({"sense":"5/20/00","opcode":"35"})"}, 1, 0, CDeviceController::SenseResult(0x2000), 0},
      {"no medium while waiting", {R"({"sense":"2/3A/01","opcode":"00"})"}, 1, 1, static_cast<int>(ODFS_E_NO_MEDIUM), 0},
      {"busy for good", {R"({"sense":"2/04/08","opcode":"35","times":-1})", R"({"sense":"2/04/00","opcode":"00","times":-1})"},
       101, 300, CDeviceController::kTimeout, 400},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* line : r.script) script(dvd(), line);
    slept();
    EXPECT_EQ(c->FlushCache(), r.result);
    const auto got = dvd().take_received();
    EXPECT_EQ(count_op(got, op::kSynchronizeCache), r.syncs);
    EXPECT_EQ(count_op(got, op::kTestUnitReady), r.polls);
    EXPECT_EQ(slept(), r.seconds);
    // With the immediate bit the drive may answer before its cache is written out, so the
    // command's own success proves nothing yet. That is why the polls have to follow it.
    for (const auto& rec : got) {
      if (rec.cdb[0] == op::kSynchronizeCache) {
        EXPECT_EQ(rec.cdb[1], 2);  // the immediate bit
      }
    }
    script(dvd(), R"({"clear":"sense"})");
  }
  CDeviceController::DeleteController(c);
}

TEST_F(Controller, TheDoorSettlesForAMinuteAtMost) {
  CDeviceController* c = create(kDvd);
  LogLines log;
  // Closing with the disc on the tray: the drive is becoming ready (2/04/01), which ends the
  // wait at once.
  ASSERT_EQ(c->DoorControl(true), 0);
  EXPECT_TRUE(dvd().tray_open());
  dvd().take_received();
  slept();
  EXPECT_EQ(c->DoorControl(false), 0);
  EXPECT_EQ(ops(dvd().take_received()), (std::vector<uint8_t>{op::kStartStop, op::kTestUnitReady}));
  EXPECT_EQ(slept(), 0);
  // The polls column counts the settle wait's own TEST UNIT READY commands, without those a flush
  // adds. The last row polls at second 0 and then after each of 60 waits, which makes 61 polls in
  // 60 seconds. Code 9 is waited out only when closing; when opening, the same answer ends the
  // wait at once with success.
  const struct Row {
    const char* name;
    bool open;
    const char* script;
    size_t polls, syncs;
    int result;
    int64_t seconds;
  } rows[] = {
      {"not ready twice", false, R"({"sense":"2/04/00","opcode":"00","times":2})", 3, 0, 0, 2},
      {"long write", false, R"({"sense":"2/04/08","opcode":"00","times":1})", 2, 1, 0, 1},
      {"another condition, closing", false, R"({"sense":"2/04/09","opcode":"00","times":2})", 3, 0, 0, 2},
      {"another condition, opening", true, R"({"sense":"2/04/09","opcode":"00","times":2})", 1, 0, 0, 0},
      {"not ready for good", false, R"({"sense":"2/04/00","opcode":"00","times":-1})", 61, 0,
       CDeviceController::kTimeout, 60},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    script(dvd(), r.script);
    slept();
    EXPECT_EQ(c->DoorControl(r.open), r.result);
    const auto got = dvd().take_received();
    // A flush sends a TEST UNIT READY of its own after the sync, and in these rows exactly one, so
    // the syncs are subtracted. For the long write, three such commands less one sync leave the 2
    // polls expected.
    EXPECT_EQ(count_op(got, op::kTestUnitReady) - count_op(got, op::kSynchronizeCache), r.polls);
    EXPECT_EQ(count_op(got, op::kSynchronizeCache), r.syncs);
    EXPECT_EQ(slept(), r.seconds);
  }
  EXPECT_TRUE(log.has("CDeviceController::DoorControl(0): TimeOut"));
  script(dvd(), R"({"clear":"sense"})");
  CDeviceController::DeleteController(c);
}

// Once the drive is gone, the error record may still hold the sense of an earlier command. Both
// rows leave one there that would normally lead to a retry, and the second also to a flush on that
// drive model. The methods must report the lost drive instead of acting on the old record. Each
// row uses a different drive, because a detached one is not attached again.
TEST_F(Controller, ADriveThatIsGoneEndsEveryMethodAtOnce) {
  const struct Row {
    const char* name;
    int drive;
    const char* vendor;
    const char* stale;  // the answer to the command before the drive went away
  } rows[] = {{"after a unit attention", kDvd, "QUARN", "6/28/00"},
              {"after not ready, long not ready", kBd, "PIONEER", "2/04/04"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SimDrive& sim = *sims_[static_cast<size_t>(r.drive)];
    script(sim, std::string(R"({"inquiry":{"vendor":")") + r.vendor + "\"}}");
    CDeviceController* c = create(r.drive);
    script(sim, std::string(R"({"opcode":"51","sense":")") + r.stale + "\"}");
    uint8_t info[34] = {};
    // Sent through the drive-command layer and not the controller, whose retry rule would repeat
    // the command and replace the failure in the record with a success.
    EXPECT_FALSE(DevCtrl::readDiscInformation(r.drive, 0, info, sizeof info));
    script(sim, R"({"detach":true})");
    const int drive = r.drive;
    // The drive's removal from the module's list is not immediate, so the test waits for it. Calls
    // made earlier could still find the drive.
    ASSERT_TRUE(quarn::testing::wait_for([drive] { return !DevCtrl::GetDeviceGuidData(drive); }));
    sim.take_received();
    slept();
    std::vector<uint8_t> packet(16 * 2048);
    EXPECT_EQ(c->ReadDiscInformation(0, info, sizeof info), static_cast<int>(ODFS_E_DRIVE_INVALIDATED));
    EXPECT_EQ(c->EccRead(0, packet.data()), static_cast<int>(ODFS_E_DRIVE_INVALIDATED));
    EXPECT_EQ(c->EccWrite(16, packet.data(), 0, 0), static_cast<int>(ODFS_E_DRIVE_INVALIDATED));
    EXPECT_EQ(c->FlushCache(), static_cast<int>(ODFS_E_DRIVE_INVALIDATED));
    EXPECT_EQ(c->DoorControl(true), static_cast<int>(ODFS_E_DRIVE_INVALIDATED));
    EXPECT_EQ(c->TestUnitReady(), static_cast<int>(ODFS_E_DRIVE_INVALIDATED));
    EXPECT_EQ(c->GetDeviceCode(), -1);
    // No time slept and no command received together show that no method entered its retry, flush
    // or settle loop.
    EXPECT_EQ(slept(), 0);
    EXPECT_TRUE(sim.take_received().empty());
    CDeviceController::DeleteController(c);
  }
}

TEST_F(Controller, ALongOperationThatStalledEndsTheRetries) {
  CDeviceController* c = create(kBd);
  // A blank that never moves on: the MMC layer gives up waiting (80070102h), and the retry rule
  // takes that as the end instead of starting the blank again.
  bd().set_progress_step(1);
  script(bd(), R"({"sense":"2/04/07","opcode":"00","times":-1})");
  script(bd(), R"({"sense":"0/00/00","opcode":"A1","times":1})");
  // The callback never asks to stop, so the end of the operation cannot come from the caller.
  const MMC::ProgressFunction keep_waiting = [](int, unsigned) { return true; };
  LogLines log;
  EXPECT_EQ(c->BlankMedium(BLANK_TYPE_MINIMAL, keep_waiting, false), CDeviceController::kTimeout);
  // One attempt (its polls pushed the BLANK out of the drive's list of commands).
  EXPECT_EQ(log.starting("CDeviceController::BlankMedium(1, ., 0): result = ffffffff").size(), 1u);
  // The TimeOut line belongs to a retry loop that used up its attempts. Its absence tells this
  // time-out, passed up from the layer below, from that one, although both return the same code.
  EXPECT_TRUE(log.starting("CDeviceController::BlankMedium(1, ., 0): TimeOut").empty());
  script(bd(), R"({"clear":"sense"})");
  CDeviceController::DeleteController(c);
}

TEST_F(Controller, OneControllerPerIdSharedAndCreatedOnce) {
  const std::string a = id(kDvd);
  int hr = -1;
  CDeviceController* first = CDeviceController::CreateController(a.c_str(), hr);
  ASSERT_EQ(hr, 0);
  CDeviceController* second = CDeviceController::CreateController(a.c_str(), hr);
  EXPECT_EQ(first, second);
  // The count goes from 2 to 1 with the first delete, back to 2 with the next creation, and to 0
  // with the two deletes after it.
  EXPECT_EQ(first->RefCount(), 2);
  CDeviceController::DeleteController(second);
  EXPECT_EQ(CDeviceController::CreateController(a.c_str(), hr), first);  // still in the map
  CDeviceController::DeleteController(first);
  CDeviceController::DeleteController(first);
  // Drops the commands of the constructions above, so that the inquiry count in the first round
  // starts from zero.
  dvd().take_received();

  // Two threads at the same moment: one construction (one inquiry), one object, two references.
  for (int round = 0; round < 3; ++round) {
    CDeviceController* got[2] = {};
    std::barrier start(2);
    std::thread other([&] {
      int h = -1;
      start.arrive_and_wait();
      got[1] = CDeviceController::CreateController(a.c_str(), h);
    });
    start.arrive_and_wait();
    int h = -1;
    got[0] = CDeviceController::CreateController(a.c_str(), h);
    // The join comes before any ASSERT, since a failed ASSERT returns from the test and destroying
    // a thread that is still joinable ends the process. It also makes the other thread's write to
    // got[1] visible here.
    other.join();
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0]->RefCount(), 2);
    EXPECT_EQ(count_op(dvd().take_received(), op::kInquiry), 1u);
    // Both references must go before the next round. Otherwise the controller would still be in
    // the map, nothing would be constructed, and the count of one inquiry would fail.
    CDeviceController::DeleteController(got[0]);
    CDeviceController::DeleteController(got[1]);
  }
}

TEST_F(Controller, AControllerReleasedToTheEndLeavesTheMap) {
  // A medium keeps a reference of its own and gives it back after the drive object let go.
  CDeviceController* c = create(kDvd);
  c->AddRef();
  CDeviceController::DeleteController(c);  // two references: the entry stays
  c->Release();                            // the last: destroyed
  // If the last Release had left the entry behind, this lookup would return the destroyed object.
  // A count of 1 shows a fresh controller.
  CDeviceController* again = create(kDvd);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->RefCount(), 1);
  EXPECT_EQ(again->GetDeviceCode(), kDvd);
  EXPECT_EQ(again->TestUnitReady(), 0);
  CDeviceController::DeleteController(again);
}

TEST_F(Controller, CreationFailuresAndTheUniqueIds) {
  int hr = 0;
  // The id matches no drive and is refused as an invalid argument. A drive held by someone else
  // fails differently, with the drive-command layer's own code passed through.
  EXPECT_EQ(CDeviceController::CreateController("00ff", hr), nullptr);
  EXPECT_EQ(hr, CDeviceController::kInvalidArg);
  script(dvd(), R"({"exclusive":"held"})");
  EXPECT_EQ(CDeviceController::CreateController(id(kDvd).c_str(), hr), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(hr), DevCtrl::kLockAccessDenied);
  script(dvd(), R"({"exclusive":"free"})");

  unsigned count = 0;
  EXPECT_EQ(CDeviceController::GetMaxDeviceCode(count), 0);
  EXPECT_EQ(count, 2u);
  const std::string b = id(kBd);
  // The buffer has room for the id and its terminator and is filled with x, so that a missing
  // terminator could not go unnoticed. One byte less makes the call fail instead of cutting the id
  // short.
  std::vector<char> text(b.size() + 1, 'x');
  EXPECT_EQ(CDeviceController::GetDriveUniqueID(kBd, text.data(), static_cast<unsigned>(text.size())), 0);
  EXPECT_EQ(std::string(text.data()), b);
  EXPECT_EQ(CDeviceController::GetDriveUniqueID(kBd, text.data(), static_cast<unsigned>(b.size())),
            CDeviceController::kUnavailable);
  // Numbers start at 0, so with two drives the number 2 is the first one past the end.
  EXPECT_EQ(CDeviceController::GetDriveUniqueID(2, text.data(), static_cast<unsigned>(text.size())),
            CDeviceController::kUnavailable);
  EXPECT_EQ(CDeviceController::GetDriveUniqueID(0, nullptr, 99), CDeviceController::kInvalidArg);
}

TEST_F(Controller, TheHandleCountLocksOnceAndUnlocksAtZero) {
  CDeviceController* c = create(kDvd);
  // The count is unsigned, so an unlock at 0 must not decrement it, or it would wrap to
  // 4294967295.
  EXPECT_EQ(c->LockDeviceHandle(false), 0);  // at 0: nothing
  EXPECT_EQ(c->GetLockDeviceHandleCount(), 0u);
  EXPECT_EQ(c->LockDeviceHandle(true), 0);
  EXPECT_EQ(c->LockDeviceHandle(true), 0);
  EXPECT_EQ(c->GetLockDeviceHandleCount(), 2u);
  EXPECT_EQ(c->LockDeviceHandle(false), 0);
  EXPECT_EQ(c->LockDeviceHandle(false), 0);
  EXPECT_EQ(c->GetLockDeviceHandleCount(), 0u);
  CDeviceController::DeleteController(c);
}

}  // namespace
}  // namespace drive_test
