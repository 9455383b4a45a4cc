// Drive commands by drive number: the readiness codes, exclusive use with unmounting, the write
// parameters, the list functions and the last-error record.
#include <gtest/gtest.h>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/drive/mmc/tests/drive_fixture.h"

namespace drive_test {
namespace {

using quarn::scsi::ScsiRequest;
using quarn::scsi::ScsiResult;

class DriveCommands : public DriveModule {};

// Each row makes the drive answer TEST UNIT READY with one sense triple (key/ASC/ASCQ) and checks
// the code made of it. The GOOD row comes first because it applies no script and so needs a drive
// that has none yet.
TEST_F(DriveCommands, TestUnitReadyCodesByAdditionalSense) {
  const struct {
    const char* sense;  // null: the drive answers GOOD
    int code;
  } rows[] = {{nullptr, 0},       {"2/04/00", 25}, {"2/04/04", 25}, {"2/04/07", 25}, {"2/04/08", 25},
              {"2/04/01", 18},    {"6/28/00", 17}, {"2/30/00", 10}, {"2/30/02", 10}, {"2/3A/00", 11},
              {"2/3A/01", 11},    {"2/3A/02", 11}, {"2/04/09", 9},  {"3/31/00", 9},  {"2/30/01", 9}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sense ? r.sense : "GOOD");
    if (r.sense) ASSERT_TRUE(dvd().apply(std::string(R"({"opcode":"00","sense":")") + r.sense + "\"}"));
    EXPECT_EQ(DevCtrl::TestUnitReady(kDvd), r.code);
    EXPECT_EQ(last_error().uTaskStatus, r.sense ? 2u : 0u);
  }
  // A command that does not complete gives 19 and leaves the last-error record as it was.
  ASSERT_TRUE(dvd().apply(R"({"detach":true})"));
  EXPECT_EQ(DevCtrl::TestUnitReady(kDvd), DevCtrl::kNoDrive);
  // This is still the last row of the table, 2/30/01: the ASC is the high byte and the ASCQ the
  // low one.
  EXPECT_EQ(last_error().uAdditionalSenseCode, 0x3001u);
}

// The fixture has drives 0 and 1, so 2 is the first number past the list, 7 lies well beyond it
// and -1 below it. The calls report the missing drive differently: -1, false, kNoDrive, or a lock
// code of its own.
TEST_F(DriveCommands, DrivesBeyondTheListOrRemovedAreNotFound) {
  DevCtrl::readDiscInformation(kDvd, 0, std::vector<uint8_t>(34).data(), 34);
  EXPECT_EQ(DevCtrl::physicalFormat(7, FORMAT_TYPE_FULL, 0, nullptr, BGFORMAT_MODE_FOREGROUND), -1);
  EXPECT_EQ(last_error().uResult, DevCtrl::kNoDrive);
  EXPECT_EQ(DevCtrl::TestUnitReady(-1), DevCtrl::kNoDrive);
  EXPECT_FALSE(DevCtrl::readDiscInformation(2, 0, std::vector<uint8_t>(34).data(), 34));
  EXPECT_EQ(DevCtrl::LockDevice(2, true), DevCtrl::kLockInvalidDrive);
  // The unique id is the GUID in lower-case hexadecimal; its upper-case form names no drive.
  const std::string id = DevCtrl::GuidString(*DevCtrl::GetDeviceGuidData(kBd));
  EXPECT_EQ(DevCtrl::GetDeviceIDFromGuidString(id), kBd);
  std::string upper = id;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id made of digits alone would equal its upper-case form, and the lookup below would then
  // prove nothing.
  ASSERT_NE(upper, id);
  EXPECT_EQ(DevCtrl::GetDeviceIDFromGuidString(upper), -1);
  // Removed drives are still enumerated, with their names.
  ASSERT_TRUE(bd().apply(R"({"detach":true})"));
  // The list learns of the removal on its own time, so the enumeration must not start before the
  // record has turned invalid.
  ASSERT_TRUE(quarn::testing::wait_for([] { return !DevCtrl::GetDeviceGuidData(kBd); }));
  std::vector<SDeviceInformation> seen;
  ASSERT_TRUE(DevCtrl::EnumDriveDevice(
      [](SDeviceInformation* info, void* context) {
        // The lambda captures nothing; the vector comes in through the context argument, and the
        // record is copied into it.
        static_cast<std::vector<SDeviceInformation>*>(context)->push_back(*info);
        return true;
      },
      &seen));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].number, 1);
  EXPECT_EQ(seen[1].slash, '/');
  EXPECT_EQ(seen[1].flag, 1);
  EXPECT_STREQ(seen[1].vendor, "QUARN");
  EXPECT_STREQ(seen[1].product, "SIMBDWRITER");  // blanks removed
  EXPECT_EQ(DevCtrl::getConfiguration(kBd, 0, std::vector<uint8_t>(128).data(), 128), false);
  EXPECT_EQ(last_error().uResult, DevCtrl::kNoDrive);
}

// Sleeps run on the fake clock, so the ten seconds spent on a busy drive cost no real time. Held
// and denied drives are answered at once, and so is a mount whose unmounting is refused.
TEST_F(DriveCommands, LockDeviceUnmountsThenTellsBusyHeldAndDeniedApart) {
  tolva::FakeClock clock;
  tolva::ScopedClock use(clock);
  const struct {
    const char* script;
    uint32_t answer;
    int seconds;  // slept on the way
  } rows[] = {{nullptr, 0, 0},
              {R"({"exclusive":"busy"})", DevCtrl::kLockAborted, 10},
              {R"({"exclusive":"held"})", DevCtrl::kLockAccessDenied, 0},
              {R"({"exclusive":"denied"})", DevCtrl::kLockAccessDenied, 0},
              {R"({"exclusive":"free","mount":"/media/quiet"})", 0, 0},
              {R"({"mount":"/media/x","dissent":true})", DevCtrl::kLockAborted, 0}};
  // The scripts add up on one drive: the fifth row has to say "free" to undo the "denied" of the
  // row before it.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.script ? r.script : "free");
    // The clock is shared by all rows, so the time of one row is a difference.
    const auto before = clock.slept();
    if (r.script) ASSERT_TRUE(dvd().apply(r.script));
    EXPECT_EQ(DevCtrl::LockDevice(kDvd, true), r.answer);
    EXPECT_EQ(clock.slept() - before, std::chrono::seconds(r.seconds));
    // The release returns 0 after failed locks too, and leaves the drive unlocked for the next
    // row.
    EXPECT_EQ(DevCtrl::LockDevice(kDvd, false), 0u);
  }
}

TEST_F(DriveCommands, TheRecordingModeIsSetInTheWriteParametersPage) {
  ASSERT_TRUE(DevCtrl::setRecordingMode(kDvd, WRITE_TYPE_SAO, true));
  // Keeps the data of the last MODE SELECT (55h) if there were several.
  std::vector<uint8_t> sent;
  for (const auto& r : dvd().take_received())
    if (r.cdb[0] == 0x55) sent = r.data_out;
  // An 8-byte header and a 52-byte page; the checks below write an offset as 8 + the byte within
  // the page.
  ASSERT_EQ(sent.size(), 60u);
  EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 8), std::vector<uint8_t>(8, 0));
  // 0x72 is 0x40 + 0x20 + 0x10 for the three flags, with write type 2 in the low four bits.
  EXPECT_EQ(sent[8 + 2], 0x72);  // BUFE, LS_V, test write, session at once
  EXPECT_EQ(sent[8 + 3], 0x25);
  EXPECT_EQ(sent[8 + 4], 0x08);
  EXPECT_EQ(sent[8 + 5], 0x10);
  // The packet size, big-endian: 16 sectors.
  EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 8 + 10, sent.begin() + 8 + 14), (std::vector<uint8_t>{0, 0, 0, 0x10}));
  EXPECT_EQ(DevCtrl::getRecordingMode(kDvd), WRITE_TYPE_SAO);
  WRITE_TYPE_FIELD type = WRITE_TYPE_UNKNOWN;
  bool test = false;
  ASSERT_TRUE(DevCtrl::getRecordingMode2(kDvd, &type, &test));
  EXPECT_EQ(type, WRITE_TYPE_SAO);
  EXPECT_TRUE(test);
  ASSERT_TRUE(dvd().apply(R"({"sense":"5/26/00","opcode":"55"})"));
  EXPECT_FALSE(DevCtrl::setRecordingMode(kDvd, WRITE_TYPE_PACKET, false));
  EXPECT_EQ(last_error().uAdditionalSenseCode, 0x2600u);
  // A page too short to hold a write type.
  dvd().set_answer_filter([](const ScsiRequest& request, ScsiResult*) {
    // Byte 1 is the low byte of the mode data length, which does not count its own two bytes. A
    // value of 2 thus means 4 bytes in all, less than the 8-byte header, so no page follows.
    if (request.cdb[0] == 0x5A) static_cast<uint8_t*>(request.buffer)[1] = 2;
  });
  // The two getters report the same failure differently: an unknown type here, false below.
  EXPECT_EQ(DevCtrl::getRecordingMode(kDvd), WRITE_TYPE_UNKNOWN);
  EXPECT_FALSE(DevCtrl::getRecordingMode2(kDvd, &type, &test));
  dvd().set_answer_filter(nullptr);
}

TEST_F(DriveCommands, SectorsMoveInEccBlocksAndClusters) {
  // 32 sectors fill one BD cluster; the DVD write takes the first 16 of them, one ECC block.
  std::vector<uint8_t> block(32 * 2048);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13);
  ASSERT_EQ(DevCtrl::eccWrite2(kDvd, 0, block.data(), 0, 0), 0);
  // After the first block the next writable sector is 16, so a write at 32 leaves a gap and is
  // refused with 5/21/02.
  EXPECT_EQ(DevCtrl::eccWrite2(kDvd, 32, block.data(), 0, 0), -1);
  EXPECT_EQ(last_error().uSenseKey, 5u);
  EXPECT_EQ(last_error().uAdditionalSenseCode, 0x2102u);
  std::vector<uint8_t> back(16 * 2048);
  ASSERT_EQ(DevCtrl::eccRead(kDvd, 0, back.data()), 0);
  // Compares the 16 sectors read back, the first half of the buffer.
  EXPECT_TRUE(std::equal(back.begin(), back.end(), block.begin()));
  STrackRZoneInfo t{};
  ASSERT_TRUE(DevCtrl::getTrackRZoneInfo(kDvd, 1, &t));
  EXPECT_EQ(t.uNextWritableAddress, 16u);
  EXPECT_EQ(t.uLastRecordedAddress, 15u);
  EXPECT_EQ(t.uTrackState, 1u);  // incremental, no longer blank
  EXPECT_EQ(DevCtrl::physicalFormat(kBd, FORMAT_TYPE_BDRE_NO_SPARE, 0xFFFFFFFFu, nullptr, BGFORMAT_MODE_FOREGROUND), 0);
  settle(kBd);  // without a progress function the wait ends at once: the drive finishes alone
  // Sector 64 is the start of the third cluster (64 / 32 = 2).
  ASSERT_EQ(DevCtrl::clusterWrite(kBd, 64, block.data(), ECC_WRITE_MODE_NORMAL, false), 0);
  std::vector<uint8_t> cluster(32 * 2048);
  ASSERT_EQ(DevCtrl::clusterRead(kBd, 64, cluster.data()), 0);
  EXPECT_EQ(cluster, block);
  const auto got = bd().take_received();
  // The last command received is the read, so the write is the one before it. Bit 7 of byte 10 is
  // the streaming flag of WRITE(12).
  EXPECT_EQ(got[got.size() - 2].cdb[10], 0x80);  // a streaming write
}

}  // namespace
}  // namespace drive_test
