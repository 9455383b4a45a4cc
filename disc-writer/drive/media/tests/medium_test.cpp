// The medium model: the medium created for each profile the drive reports, and the stateless
// operations (maximum size by format type, speed lists and speed flags).
#include <gtest/gtest.h>

#include <cstring>

#include "disc-writer/drive/controller/tests/controller_fixture.h"
#include "disc-writer/drive/media/medium.h"
#include "disc-writer/drive/media/medium_impl.h"
#include "disc-writer/drive/media/medium_kinds.h"
#include "disc-writer/drive/mmdrive/mm_drive.h"

namespace drive_test {
namespace {

using quarn::scsi::ScsiRequest;
using quarn::scsi::ScsiResult;

// One simulated DVD drive stands for every profile: the filter changes only the profile number in
// its answer, while the disc underneath stays the same. Tests can therefore check which class is
// chosen, but disc details only where a DVD's answers fit.
class MediumCreation : public ControllerTest {
 protected:
  // The DVD drive reports this current profile (GET CONFIGURATION from feature 0).
  void report_profile(uint16_t profile) {
    dvd().set_answer_filter([profile](const ScsiRequest& request, ScsiResult* result) {
      // Only a successful query that starts at feature 0 is changed. Queries that start at a later
      // feature keep the simulator's own answer.
      if (request.cdb[0] == op::kGetConfiguration && request.cdb[2] == 0 && request.cdb[3] == 0 && result->status == 0) {
        uint8_t* data = static_cast<uint8_t*>(request.buffer);
        data[6] = static_cast<uint8_t>(profile >> 8);
        data[7] = static_cast<uint8_t>(profile);
      }
    });
  }
  void TearDown() override {
    // Cleared before the base class takes its fixture down, so the drive isn't left with a filter
    // from this test.
    dvd().set_answer_filter(nullptr);
    ControllerTest::TearDown();
  }
};

TEST_F(MediumCreation, EveryProfileGetsItsClassOrTheReasonItHasNone) {
  // One drive object serves all the rows, so each GetMedium must ask for the profile anew and not
  // remember the last one.
  IMMDrive* drive = nullptr;
  ASSERT_EQ(IMMDrive::CreateInstance(id(kDvd).c_str(), &drive), ODFS_SUCCESS);
  const struct Row {
    uint16_t profile;
    const char* kind;  // null: no medium object
    unsigned packet;
    ODFS_ERROR err;
  } rows[] = {
      {0x10, "CDVDROM", 16, 0}, {0x11, "CDVDR", 16, 0},   {0x12, "CDVDRAM", 16, 0}, {0x13, "CDVDRW", 16, 0},
      {0x14, "CDVDRW", 16, 0},  {0x15, "CDVDR", 16, 0},   {0x16, "CDVDR", 16, 0},   {0x1A, "CDVDPRW", 16, 0},
      {0x1B, "CDVDPR", 16, 0},  {0x2A, "CDVDPRW", 16, 0}, {0x2B, "CDVDPR", 16, 0},  {0x40, "CBDROM", 32, 0},
      {0x41, "CBDR", 32, 0},    {0x42, "CBDR", 32, 0},    {0x43, "CBDRE", 32, 0},
      {0x17, nullptr, 0, ODFS_E_UNSUPPORTED_MEDIUM},      {0x0A, nullptr, 0, ODFS_E_UNSUPPORTED_MEDIUM},
      {0x0000, nullptr, 0, ODFS_E_NO_MEDIUM},              {0xFFFF, nullptr, 0, ODFS_E_NO_MEDIUM},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.profile);
    const ODFS_MEDIUM_CLASS* kind = FindMediumClass(r.profile);
    if (!r.kind) {
      // The class table gives null for unknown profiles and for no disc alike. GetMedium tells
      // them apart: 0x0000 and 0xFFFF mean no medium, other unlisted profiles an unsupported one.
      EXPECT_EQ(kind, nullptr);
    } else {
      ASSERT_NE(kind, nullptr);
      EXPECT_STREQ(kind->szClass, r.kind);
      EXPECT_EQ(kind->uPacketLength, r.packet);
      EXPECT_EQ(kind->bReadOnly, r.profile == 0x10 || r.profile == 0x40);
    }
    report_profile(r.profile);
    IMedium* medium = nullptr;
    EXPECT_EQ(drive->GetMedium(0, &medium), r.err);
    EXPECT_EQ(medium != nullptr, r.kind != nullptr);
    if (!medium) continue;
    // The simulated disc is a DVD: a BD class is made for a BD profile, but the disc's
    // structures answer only a DVD's questions.
    if (r.packet == 32) {
      medium->Release();
      continue;
    }
    ODFS_MEDIUM_INFO info{};
    ASSERT_EQ(medium->GetMediumInfo(&info), ODFS_SUCCESS);
    EXPECT_EQ(info.eMediumType, r.profile);
    EXPECT_EQ(info.eStatus, ODFS_MEDIUM_STATUS_BLANK);  // the simulated DVD-R's disc
    medium->Release();
  }
  drive->Release();
}

TEST_F(MediumCreation, AMediumListensToItsDriveAndTheDrivesErrorsComeBackMapped) {
  IMMDrive* drive = nullptr;
  ASSERT_EQ(IMMDrive::CreateInstance(id(kDvd).c_str(), &drive), ODFS_SUCCESS);
  // The concrete class gives access to OnTimerEvent, so the test can run a poll by hand and
  // needn't wait for a timer.
  CMMDrive* polled = static_cast<CMMDrive*>(drive);
  IMedium* medium = nullptr;
  ASSERT_EQ(drive->GetMedium(1, &medium), ODFS_SUCCESS);
  // The ejection reaches the medium, which gives up the drive's controller.
  script(dvd(), R"({"tray":"open"})");
  // Opening the tray does nothing to the medium by itself; the drive notices it in this poll and
  // then tells its medium.
  ASSERT_EQ(polled->OnTimerEvent(), ODFS_SUCCESS);
  ODFS_MEDIUM_INFO info{};
  // The medium object outlives its connection to the drive: it answers with an error and must
  // still be released.
  EXPECT_EQ(medium->GetMediumInfo(&info), ODFS_E_DRIVE_INVALIDATED);
  medium->Release();
  // No disc: the drive answers without a profile.
  EXPECT_EQ(drive->GetMedium(0, &medium), ODFS_E_NO_MEDIUM);
  // A failing GET CONFIGURATION comes back as its sense.
  script(dvd(), R"({"tray":"close"})");
  // The tray is closed first, so that the error below comes from the scripted sense and not from
  // an absent disc. Opcode 46h is GET CONFIGURATION.
  script(dvd(), R"({"sense":"3/02/00","opcode":"46"})");
  // The low 16 bits, 0x0200, carry the additional sense code 02 and its qualifier 00.
  EXPECT_EQ(drive->GetMedium(0, &medium), 0x87E00200u);
  drive->Release();

  ODFS::CMyLock lock;
  ODFS_ERROR err = 0;
  EXPECT_EQ(CMedium::CreateMedium(nullptr, nullptr, lock, 0, err), nullptr);
  EXPECT_EQ(err, ODFS_E_INVALID_ARG);
}

// A medium record with format descriptors of types 0x00 (1000), 0x15 (2000), 0x30 (3000).
ODFS_MEDIUM_INFO WithFormats(ODFS_MEDIUM_TYPE type, ODFS_MEDIUM_STATUS status, bool formats) {
  // The sizes all differ, so a result shows its source: 111 is the recorded size, 999 the maximum,
  // and 1000, 2000 or 3000 a format descriptor. Without formats the count stays zero.
  ODFS_MEDIUM_INFO info{};
  info.eMediumType = type;
  info.eStatus = status;
  info.uRecordedSize = 111;
  info.uMaximumSize = 999;
  if (formats) {
    info.uFormatCount = 3;
    info.aFormats[0] = {0x00, 1000, 0};
    info.aFormats[1] = {0x15, 2000, 0};
    info.aFormats[2] = {0x30, 3000, 0};
  }
  return info;
}

TEST(MediumMaximumSize, ByTypeStatusAndFormatType) {
  const ODFS_MEDIUM_STATUS blank = ODFS_MEDIUM_STATUS_BLANK, complete = ODFS_MEDIUM_STATUS_COMPLETE,
                           incomplete = ODFS_MEDIUM_STATUS_INCOMPLETE;
  // 0xFE takes the largest descriptor (3000). 0xFF takes the kind's default, which is type 0x15
  // (2000) for a DVD-RW and type 0x00 (1000) for the BD kinds. 0x30 takes the descriptor of that
  // type. Kinds that don't look at descriptors give one size in all three columns.
  const struct Row {
    ODFS_MEDIUM_TYPE type;
    ODFS_MEDIUM_STATUS status;
    bool formats;
    unsigned any, automatic, named;  // t = 0xFE, 0xFF, 0x30
  } rows[] = {
      {0x10, complete, true, 111, 111, 111},   {0x40, complete, true, 111, 111, 111},
      {0x11, blank, true, 999, 999, 999},      {0x12, blank, true, 999, 999, 999},
      {0x15, blank, true, 999, 999, 999},      {0x16, blank, true, 999, 999, 999},
      {0x1A, blank, true, 999, 999, 999},      {0x2A, blank, true, 999, 999, 999},
      {0x1B, complete, true, 111, 111, 111},   {0x1B, incomplete, true, 999, 999, 999},
      {0x2B, complete, true, 111, 111, 111},   {0x2B, blank, true, 999, 999, 999},
      // DVD-RW: 0xFF is the quick format.
      {0x13, blank, true, 3000, 2000, 3000},   {0x14, blank, true, 3000, 2000, 3000},
      {0x17, blank, true, 3000, 2000, 3000},   {0x14, blank, false, 999, 999, 999},
      // A blank BD-R has only the formats it offers; a recorded one keeps its size.
      {0x41, blank, true, 3000, 1000, 3000},   {0x42, blank, false, 0, 0, 0},
      {0x41, incomplete, true, 999, 999, 999},
      // BD-RE: the descriptor asked for, else the maximum.
      {0x43, blank, true, 3000, 1000, 3000},   {0x43, blank, false, 999, 999, 999},
      {0x20, blank, true, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.type << " status " << r.status << " formats " << r.formats);
    const ODFS_MEDIUM_INFO info = WithFormats(r.type, r.status, r.formats);
    EXPECT_EQ(IMedium::GetMediumMaximumSize(&info, 0xFE), r.any);
    EXPECT_EQ(IMedium::GetMediumMaximumSize(&info, 0xFF), r.automatic);
    EXPECT_EQ(IMedium::GetMediumMaximumSize(&info, 0x30), r.named);
  }
  // A type that no descriptor has: a blank BD-R gives 0, a BD-RE its maximum.
  const ODFS_MEDIUM_INFO bdr = WithFormats(0x41, blank, true), bdre = WithFormats(0x43, blank, true);
  // The maximum of 999 is set in both records, yet a blank BD-R doesn't fall back on it as a BD-RE
  // does.
  EXPECT_EQ(IMedium::GetMediumMaximumSize(&bdr, 0x32), 0u);
  EXPECT_EQ(IMedium::GetMediumMaximumSize(&bdre, 0x32), 999u);
  // The function returns a plain number, so the error code comes back in place of a size.
  EXPECT_EQ(IMedium::GetMediumMaximumSize(nullptr, 0xFE), ODFS_E_INVALID_ARG);
}

TEST(MediumSpeeds, SpeedListsBecomeFlags) {
  const auto flags = [](ODFS_MEDIUM_TYPE type, std::vector<unsigned> speeds) {
    // The start value makes sure that the function writes its output even for an empty list, where
    // 0 is expected.
    unsigned f = 0xDEAD;
    EXPECT_EQ(IMedium::GetSpeedFlagsFromSpeedList(type, &f, speeds.data(), static_cast<unsigned>(speeds.size())),
              ODFS_SUCCESS);
    return f;
  };
  // A speed is divided by its medium's 1x rate: 1385 for DVD, 4495 for BD, 150 for CD. So 5540 is
  // 4x on a DVD and 600 is 4x on a CD. Bit 31 is set apart for 2.4x (3324). Speeds without a flag
  // of their own go to a neighbouring one, such as 5x to 4x but 13x to 14x.
  const struct Row {
    const char* name;
    ODFS_MEDIUM_TYPE type;
    unsigned speed;
    unsigned flag;
  } rows[] = {
      {"2.4x DVD", 0x1B, 3324, 1u << 31}, {"1x DVD", 0x11, 1385, 1u << 0},  {"4x DVD", 0x11, 5540, 1u << 3},
      {"5x: 4x", 0x11, 6925, 1u << 3},    {"7x: 6x", 0x11, 9695, 1u << 4},  {"9x: 8x", 0x11, 12465, 1u << 5},
      {"12x", 0x11, 16620, 1u << 7},      {"13x: 14x", 0x11, 18005, 1u << 8}, {"16x", 0x11, 22160, 1u << 9},
      {"2x BD", 0x43, 8990, 1u << 1},     {"6x BD", 0x41, 26970, 1u << 4},  {"58x", 0x11, 80330, 1u << 30},
      {"59x: 58x, not 2.4x", 0x11, 81715, 1u << 30},
      {"60x: none", 0x11, 83100, 0},      {"0.5x: none", 0x11, 692, 0},     {"CD 4x", 0x08, 600, 1u << 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(flags(r.type, {r.speed}), r.flag);
  }
  // Each listed speed adds its flag: 16x, 8x, 4x and 2.4x give bits 9, 5, 3 and 31.
  EXPECT_EQ(flags(0x11, {22160, 11080, 5540, 3324}), (1u << 9) | (1u << 5) | (1u << 3) | (1u << 31));
  EXPECT_EQ(flags(0x11, {}), 0u);
  unsigned f = 0;
  EXPECT_EQ(IMedium::GetSpeedFlagsFromSpeedList(0x11, nullptr, nullptr, 0), ODFS_E_INVALID_ARG);
  EXPECT_EQ(IMedium::GetSpeedFlagsFromSpeedList(0x11, &f, nullptr, 1), ODFS_E_INVALID_ARG);
}

TEST(MediumSpeeds, FlagsAndSpeedsBothWays) {
  // Unlike the list conversion above, this one clamps at both ends: 692, half of 1x, gives the 1x
  // flag, and 99999 gives the top flag, 58x. The list leaves such speeds out.
  const struct {
    unsigned kBps, base, flag;
  } to_flag[] = {{1385, 1385, 1u << 0},  {692, 1385, 1u << 0},   {3324, 1385, 1u << 31}, {2770, 1385, 1u << 1},
                 {4155, 1385, 1u << 2},  {5540, 1385, 1u << 3},  {6925, 1385, 1u << 3},  {8310, 1385, 1u << 4},
                 {22160, 1385, 1u << 9}, {78945, 1385, 1u << 29}, {80330, 1385, 1u << 30}, {99999, 1385, 1u << 30},
                 {8990, 4495, 1u << 1},  {26970, 4495, 1u << 4}};
  for (const auto& r : to_flag) EXPECT_EQ(CMediumImpl::GetSpeedFlag(r.kBps, r.base), r.flag) << r.kBps;
  // The fastest flag wins by speed and not by bit number. 0x80000003 holds 1x, 2x and 2.4x and
  // gives 3324; 0x80000008 holds 4x and 2.4x and gives 5540. No flags at all give the base speed.
  const struct {
    unsigned flags, base, kBps;
  } to_speed[] = {{0x80000003u, 1385, 3324}, {0x80000008u, 1385, 5540}, {0x80000000u, 1385, 3324},
                  {0x00000001u, 1385, 1385}, {0x00000004u, 1385, 4155}, {1u << 9, 1385, 22160},
                  {(1u << 30) | 1u, 1385, 80330}, {0, 1385, 1385},       {1u << 4, 4495, 26970}};
  for (const auto& r : to_speed) EXPECT_EQ(CMediumImpl::GetSpeedInKB(r.flags, r.base), r.kBps) << std::hex << r.flags;
}

TEST(MediumStatics, NoVirtualMedium) {
  IMedium* medium = nullptr;
  EXPECT_EQ(IMedium::GetVirtualMedium(L"/tmp/x.iso", 0, &medium), ODFS_E_NOT_IMPLEMENTED);
  // Null arguments are refused first, so they get a different error from a valid call, which is
  // not implemented.
  EXPECT_EQ(IMedium::GetVirtualMedium(nullptr, 0, &medium), ODFS_E_INVALID_ARG);
  EXPECT_EQ(IMedium::GetVirtualMedium(L"/tmp/x.iso", 0, nullptr), ODFS_E_INVALID_ARG);
}

}  // namespace
}  // namespace drive_test
