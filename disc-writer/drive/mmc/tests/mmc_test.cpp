// The MMC command set and the composed drive queries, checked at the drive: the command blocks
// as the simulated drive received them and what the methods make of its answers.
#include <gtest/gtest.h>

#include <functional>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/drive/mmc/tests/drive_fixture.h"

namespace drive_test {
namespace {

using quarn::scsi::DataDirection;
using quarn::scsi::ScsiRequest;
using quarn::scsi::ScsiResult;

// Gives the tests a task device of their own for each drive, so that they can build MMC objects
// directly and look at the commands the drive received.
class MmcCommands : public DriveModule {
 protected:
  void SetUp() override {
    // The base comes first: the catalog and the simulated drives are there once the module has
    // started.
    DriveModule::SetUp();
    dvd_task_ = std::make_unique<SCSITaskDeviceObject>(DevCtrl::getDeviceData()->catalog().open(dvd().identity().serial));
    bd_task_ = std::make_unique<SCSITaskDeviceObject>(DevCtrl::getDeviceData()->catalog().open(bd().identity().serial));
  }
  void TearDown() override {
    // The task devices come from the module's catalog, so they are released before the base shuts
    // the module down.
    dvd_task_.reset();
    bd_task_.reset();
    DriveModule::TearDown();
  }
  std::unique_ptr<SCSITaskDeviceObject> dvd_task_, bd_task_;
};

// Taking ints lets the tables mix decimal and hexadecimal values without a cast for each; a value
// above 255 would lose its upper bits.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// A call on an MMC object, with the command block, direction and data length the drive should see
// for it.
struct CdbRow {
  const char* name;
  std::function<void(MMC&)> call;
  std::vector<uint8_t> cdb;
  DataDirection direction;
  uint32_t length;
};

TEST_F(MmcCommands, EachMethodSendsTheFieldsOfItsCommand) {
  // Static, so that the lambdas reach it without a capture and it stays off the stack. Its 65536
  // bytes are just what the largest row, the 32-sector write, needs.
  static uint8_t buffer[65536];
  // Several rows pass more bits than the field holds, to show that the rest is cut off.
  // StartStopUnit turns 5 and 6 into 1 and 2 (two bits), GetPerformance turns 0xF4 into 0x14 (five
  // bits), and closeTrackSession turns 0x0A into 2 (three bits). In the writes, 0xFF and 0x0D both
  // leave 0x0C in byte 1. Lengths are big-endian: 432 is 01 B0 and 268 is 01 0C.
  const CdbRow rows[] = {
      {"TestUnitReady", [](MMC& m) { m.TestUnitReady(); }, bytes({0, 0, 0, 0, 0, 0}), DataDirection::kNone, 0},
      {"inquiry", [](MMC& m) { SInquiry i; m.inquiry(&i); }, bytes({0x12, 0, 0, 0, 96, 0}), DataDirection::kFromDevice, 96},
      {"ReadDiscStructure", [](MMC& m) { m.ReadDiscStructure(1, 2, 0x30, 0x44575000, buffer, 432); },
       bytes({0xAD, 1, 0x44, 0x57, 0x50, 0x00, 2, 0x30, 0x01, 0xB0, 0, 0}), DataDirection::kFromDevice, 432},
      {"SendDiscStructure", [](MMC& m) { m.SendDiscStructure(0, 0xC0, buffer, 8); },
       bytes({0xBF, 0, 0, 0, 0, 0, 0, 0xC0, 0, 8, 0, 0}), DataDirection::kToDevice, 8},
      {"ReadDiscInformation", [](MMC& m) { m.ReadDiscInformation(0, buffer, 34); },
       bytes({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), DataDirection::kFromDevice, 34},
      {"ReadBDRPOWInformation", [](MMC& m) { SBDRPOWInfo p; m.ReadBDRPOWInformation(&p); },
       bytes({0x51, 2, 0, 0, 0, 0, 0, 0, 128, 0}), DataDirection::kFromDevice, 128},
      {"GetConfiguration", [](MMC& m) { m.GetConfiguration(0x21, buffer, 128); },
       bytes({0x46, 2, 0, 0x21, 0, 0, 0, 0, 128, 0}), DataDirection::kFromDevice, 128},
      {"GetPerformance", [](MMC& m) { m.GetPerformance(0xF4, 0x1000, 20, 3, buffer, 2048); },
       bytes({0xAC, 0x14, 0, 0, 0x10, 0, 0, 0, 0, 20, 3, 0}), DataDirection::kFromDevice, 2048},
      {"ReadFormatCapacities", [](MMC& m) { SFormatCapacities c; m.ReadFormatCapacities(&c); },
       bytes({0x23, 0, 0, 0, 0, 0, 0, 0x01, 0x0C, 0}), DataDirection::kFromDevice, 268},
      {"StartStopUnit", [](MMC& m) { m.StartStopUnit(true, 5, 6); }, bytes({0x1B, 1, 0, 1, 2, 0}), DataDirection::kNone, 0},
      {"DoorControl open", [](MMC& m) { m.DoorControl(true); }, bytes({0x1B, 0, 0, 0, 2, 0}), DataDirection::kNone, 0},
      {"DoorControl close", [](MMC& m) { m.DoorControl(false); }, bytes({0x1B, 0, 0, 0, 3, 0}), DataDirection::kNone, 0},
      {"LockDevice", [](MMC& m) { m.LockDevice(true); }, bytes({0x1E, 0, 0, 0, 1, 0}), DataDirection::kNone, 0},
      {"blank", [](MMC& m) { m.blank(BLANK_TYPE_MINIMAL, true, 0x20); },
       bytes({0xA1, 0x11, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0}), DataDirection::kNone, 0},
      {"write(10)", [](MMC& m) { m.write(0x10, buffer, 16, false, 0xFF, 0xFF); },
       bytes({0x2A, 0x0C, 0, 0, 0, 0x10, 0, 0, 16, 0}), DataDirection::kToDevice, 16 * 2048},
      {"write(12)", [](MMC& m) { m.write(0x10, buffer, 32, true, 0x0D, 0xFF); },
       bytes({0xAA, 0x0C, 0, 0, 0, 0x10, 0, 0, 0, 32, 0xC0, 0}), DataDirection::kToDevice, 32 * 2048},
      {"read", [](MMC& m) { m.read(0x20, buffer, 16); }, bytes({0x28, 0, 0, 0, 0, 0x20, 0, 0, 16, 0}),
       DataDirection::kFromDevice, 16 * 2048},
      {"closeTrackSession", [](MMC& m) { m.closeTrackSession(3, static_cast<CLOSE_TRSB_FUNCTION>(0x0A), true); },
       bytes({0x5B, 1, 2, 0, 0, 3, 0, 0, 0, 0}), DataDirection::kNone, 0},
      {"RepairTrack", [](MMC& m) { m.RepairTrack(2, true); }, bytes({0x58, 1, 0, 0, 0, 2, 0, 0, 0, 0}),
       DataDirection::kNone, 0},
      {"ReserveTrackSize", [](MMC& m) { m.ReserveTrackSize(0x123456); }, bytes({0x53, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0}),
       DataDirection::kNone, 0},
      {"ReserveTrackLBA", [](MMC& m) { m.ReserveTrackLBA(0x1000); }, bytes({0x53, 1, 0, 0, 0x10, 0, 0, 0, 0, 0}),
       DataDirection::kNone, 0},
      {"modeSense", [](MMC& m) { m.modeSense(0x45, 0x40, buffer, 128); }, bytes({0x5A, 0, 0x45, 0, 0, 0, 0, 0, 128, 0}),
       DataDirection::kFromDevice, 128},
      {"FlushCache2", [](MMC& m) { m.FlushCache2(true); }, bytes({0x35, 2, 0, 0, 0, 0, 0, 0, 0, 0}),
       DataDirection::kNone, 0},
      {"FlushCache", [](MMC& m) { m.FlushCache(); }, bytes({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), DataDirection::kNone, 0},
      {"SendOPCInformation", [](MMC& m) { m.SendOPCInformation(); }, bytes({0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
       DataDirection::kNone, 0},
      {"SeekHead", [](MMC& m) { m.SeekHead(0x1234); }, bytes({0x2B, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0}),
       DataDirection::kNone, 0},
      {"ReadTrackInformation", [](MMC& m) { STrackRZoneInfo t; m.ReadTrackInformation(1, &t); },
       bytes({0x52, 1, 0, 0, 0, 1, 0, 0, 48, 0}), DataDirection::kFromDevice, 48},
      {"getEventNotification", [](MMC& m) { SMediaEvent e; m.getEventNotification(&e); },
       bytes({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 16, 0}), DataDirection::kFromDevice, 16},
      {"mechanismStatus", [](MMC& m) { m.mechanismStatus(buffer, 48); },
       bytes({0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0}), DataDirection::kFromDevice, 48},
      {"RequestSense", [](MMC& m) { m.executor().RequestSense(); }, bytes({0x03, 0, 0, 0, 18, 0}),
       DataDirection::kFromDevice, 18},
  };
  for (const CdbRow& r : rows) {
    SCOPED_TRACE(r.name);
    // A new object for each row, so nothing kept from an earlier command can influence the next.
    MMC mmc(*dvd_task_, false);
    r.call(mmc);
    const auto got = dvd().take_received();
    // Exactly one command: a method that sent a second one, say for its sense data, would fail
    // here.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cdb, r.cdb);
    EXPECT_EQ(got[0].direction, r.direction);
    EXPECT_EQ(got[0].length, r.length);
  }
  // The data the host sends: the streaming descriptor and a mode page with its header cleared.
  MMC mmc(*dvd_task_, false);
  // The descriptor has 28 bytes. Its last two fields hold the write speed as an amount and a time:
  // 0x2B48 = 11080 in 0x03E8 = 1000 ms. The read amount before them is set to its maximum.
  ASSERT_TRUE(mmc.SetWriteSpeed(11080));
  auto got = dvd().take_received();
  EXPECT_EQ(got[0].cdb, bytes({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}));
  EXPECT_EQ(got[0].data_out, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x03, 0xE8,
                                    0, 0, 0x2B, 0x48, 0, 0, 0x03, 0xE8}));
  uint8_t page[128] = {};
  uint16_t length = 0;
  ASSERT_TRUE(mmc.ModeSense(0x05, 0, page, sizeof page, &length));
  // The mode data length leaves out its own two bytes: 8 of header and 52 of page make 60, less 2
  // is 58. ModeSelect adds them again and sends 60.
  EXPECT_EQ(length, 58);
  dvd().take_received();
  ASSERT_TRUE(mmc.ModeSelect(page));
  got = dvd().take_received();
  EXPECT_EQ(got[0].cdb, bytes({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}));
  EXPECT_EQ(got[0].data_out.size(), 60u);
  // The header that came back from MODE SENSE is zeroed for MODE SELECT, and the page follows it
  // at offset 8.
  EXPECT_EQ(std::vector<uint8_t>(got[0].data_out.begin(), got[0].data_out.begin() + 8), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(got[0].data_out[8], 0x05);
}

TEST_F(MmcCommands, RefusedArgumentsSendNothingAndZeroLengthsHaveNoData) {
  MMC mmc(*dvd_task_, false);
  uint8_t data[512];
  uint16_t length = 0;
  // Page code 0x3F asks for all pages at once, and this method refuses it before anything is sent.
  EXPECT_FALSE(mmc.ModeSense(0x3F, 0, data, sizeof data, &length));
  EXPECT_FALSE(mmc.reserveTrack(2, 100));
  // Checked before the next two calls, which do send commands.
  EXPECT_TRUE(dvd().take_received().empty());
  mmc.ReadDiscStructure(0, 0, 0, 0, data, 0);
  // A length of 0 fails, since no feature header can come back to be checked.
  EXPECT_FALSE(mmc.GetConfiguration(0, data, 0));
  for (const auto& r : dvd().take_received()) {
    EXPECT_EQ(r.direction, DataDirection::kNone) << int(r.cdb[0]);
    EXPECT_EQ(r.length, 0u);
  }
}

// The answer has to name the feature that was asked for; otherwise the data of a neighbouring
// feature would be taken for it.
TEST_F(MmcCommands, AConfigurationAnswerOfAnotherFeatureFails) {
  MMC mmc(*dvd_task_, false);
  uint8_t data[128];
  ASSERT_TRUE(mmc.GetConfiguration(0x002F, data, sizeof data));
  dvd().set_answer_filter([](const ScsiRequest& request, ScsiResult*) {
    // The first descriptor follows the 8-byte header, so bytes 8 and 9 are its feature code; this
    // turns 0x002F into 0x002B.
    if (request.cdb[0] == 0x46) static_cast<uint8_t*>(request.buffer)[9] = 0x2B;
  });
  EXPECT_FALSE(mmc.GetConfiguration(0x002F, data, sizeof data));
  dvd().set_answer_filter(nullptr);
}

// The speed is divided by the unit and the multiple picks the bit: 22160 / 1385 = 16 gives bit 9.
// Multiples without a bit of their own fall to the one below, so 5x gives bit 3 like 4x, and 3000
// / 1385, a little over 2, gives bit 1. Bit 31 stands apart for 2.4x (3324). Below 1x, and at 60x
// (83100), the result is 0, while 59x (81715) still gives bit 30.
TEST(SpeedFlag, SpeedsAreBitsOfMultiplesOfTheUnit) {
  const struct {
    uint32_t speed, unit, flag;
  } rows[] = {{3324, 1385, 1u << 31}, {3000, 1385, 1u << 1}, {22160, 1385, 1u << 9}, {1385, 1385, 1u << 0},
              {4155, 1385, 1u << 2},  {5540, 1385, 1u << 3}, {6925, 1385, 1u << 3}, {8310, 1385, 1u << 4},
              {1000, 1385, 0},        {83100, 1385, 0},      {81715, 1385, 1u << 30}, {4495, 4495, 1u << 0},
              {26970, 4495, 1u << 4}, {150, 150, 1u << 0}};
  for (const auto& r : rows) EXPECT_EQ(GetSpeedFlag(r.speed, r.unit), r.flag) << r.speed << "/" << r.unit;
}

TEST_F(MmcCommands, FormatUnitTakesTheFirstOfferedDescriptorThatHoldsTheSize) {
  MMC mmc(*bd_task_, false);
  // 30h offers 11564032, 11826176 and 12088320 blocks: 11700000 fits the second, cut to the size.
  ASSERT_TRUE(mmc.formatUnit(FORMAT_TYPE_BDRE_SPARE, 11700000, false, nullptr));
  auto got = bd().take_received();
  // The capacities are read first, then one FORMAT UNIT is sent.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].cdb[0], 0x23);
  EXPECT_EQ(got[1].cdb, bytes({0x04, 0x11, 0, 0, 0, 0}));
  // A 4-byte header announces an 8-byte descriptor. 0x00B28720 is 11700000, the size asked for and
  // not the larger one offered. 0xC0 is format type 30h shifted left by two, and the last three
  // bytes are the drive's own parameter.
  EXPECT_EQ(got[1].data_out, bytes({0, 0x80, 0, 8, 0x00, 0xB2, 0x87, 0x20, 0xC0, 0x03, 0x00, 0x00}));
  // Larger than every descriptor: no FORMAT UNIT at all.
  EXPECT_FALSE(mmc.formatUnit(FORMAT_TYPE_BDRE_SPARE, 12100000, false, nullptr));
  got = bd().take_received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cdb[0], 0x23);
  // The drive refuses that one: the next candidate is sent.
  ASSERT_TRUE(bd().apply(R"({"sense":"5/26/00","opcode":"04","times":1})"));
  const uint8_t parameter[3] = {0xAB, 0xCD, 0xEF};
  ASSERT_TRUE(mmc.formatUnit(FORMAT_TYPE_BDRE_SPARE, 11700000, true, parameter));
  got = bd().take_received();
  ASSERT_EQ(got.size(), 3u);
  // 4 bytes of header and 5 into the descriptor, where its parameter starts.
  EXPECT_EQ(got[1].data_out[4 + 5], 0xAB);  // the caller's parameter replaces the descriptor's
  // The size is cut to 11700000 for this candidate as well. The header now has 0x82 instead of
  // 0x80 because the third argument is true.
  EXPECT_EQ(got[2].data_out, bytes({0, 0x82, 0, 8, 0x00, 0xB2, 0x87, 0x20, 0xC0, 0xAB, 0xCD, 0xEF}));
}

TEST_F(MmcCommands, TheCapabilityReadWaitsOutAFewUnitAttentionsButNotEndlessOnes) {
  tolva::FakeClock clock;
  tolva::ScopedClock use(clock);
  MMC mmc(*dvd_task_, false);
  CustomCommands custom(mmc);
  // Taking the commands empties the record, so each call counts the MODE SENSEs since the one
  // before.
  const auto mode_senses = [this] {
    int n = 0;
    for (const auto& r : dvd().take_received()) n += r.cdb[0] == 0x5A;
    return n;
  };
  SAbility ability;
  SSpeed speed;
  ASSERT_TRUE(dvd().apply(R"({"sense":"6/28/00","opcode":"5a","times":3})"));
  ASSERT_TRUE(custom.readAbility(&ability, &speed));
  // Three tries met the unit attention and the fourth got the page, with 100 ms slept between
  // tries.
  EXPECT_EQ(mode_senses(), 4);
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(300));
  EXPECT_EQ(ability.wBufferSize, 4096);
  EXPECT_TRUE(ability.bIncrementalStreamWritable);
  // In units of 1385: 16x sets bit 9, 8x bit 5 and 4x bit 3.
  EXPECT_EQ(speed.auSpeed[0], (1u << 9) | (1u << 5) | (1u << 3));  // 16x, 8x, 4x of a DVD
  EXPECT_EQ(speed.auSpeed[3], 0u);
  EXPECT_EQ(speed.auSpeed[4], speed.auSpeed[0]);
  ASSERT_TRUE(dvd().apply(R"({"sense":"6/28/00","opcode":"5a","times":-1})"));
  EXPECT_FALSE(custom.readAbility(&ability, &speed));
  EXPECT_EQ(mode_senses(), CustomCommands::kAbilityTries);
  // The clock runs on from the first part, hence the 300. No sleep follows the last try, so there
  // is one fewer than there are tries.
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(300 + 100 * (CustomCommands::kAbilityTries - 1)));
}

TEST_F(MmcCommands, WriteSpeedsAreReadOnlyFromTheReturnedPage) {
  // The drive counts 200 descriptors in a page that holds three; what lies behind the page in
  // the buffer (here 3x speeds) is no answer.
  dvd().set_answer_filter([](const ScsiRequest& request, ScsiResult* result) {
    // Leaves everything alone except MODE SENSE for page 2Ah; the low six bits of byte 2 are the
    // page code.
    if (request.cdb[0] != 0x5A || (request.cdb[2] & 0x3F) != 0x2A) return;
    uint8_t* b = static_cast<uint8_t*>(request.buffer);
    b[8 + 30] = 0;
    // Bytes 30 and 31 of the page hold the number of speed descriptors, high byte first.
    b[8 + 31] = 200;
    // Fills the buffer from the end of the real answer with 4-byte descriptors of 4155, which is
    // 3x. Reading past the page would therefore set bit 2, and the check below would fail.
    for (uint32_t at = static_cast<uint32_t>(result->realized); at + 4 <= request.length; at += 4) {
      b[at + 2] = 4155 >> 8;
      b[at + 3] = 4155 & 0xFF;
    }
  });
  MMC mmc(*dvd_task_, false);
  SAbility ability;
  SSpeed speed;
  ASSERT_TRUE(CustomCommands(mmc).readAbility(&ability, &speed));
  EXPECT_EQ(speed.auSpeed[0], (1u << 9) | (1u << 5) | (1u << 3));
  // Without a current profile the unit is 1x CD, unless the drive reads DVD-ROM.
  for (const bool dvd_rom : {true, false}) {
    dvd().set_answer_filter([dvd_rom](const ScsiRequest& request, ScsiResult*) {
      uint8_t* b = static_cast<uint8_t*>(request.buffer);
      // Bytes 6 and 7 of the configuration header are the current profile; 0 stands for none.
      if (request.cdb[0] == 0x46) b[6] = b[7] = 0;
      // Clears the flag for reading DVD-ROM in byte 2 of the page, right after the 8-byte header.
      if (request.cdb[0] == 0x5A && !dvd_rom) b[8 + 2] &= ~0x08;
    });
    ASSERT_TRUE(CustomCommands(mmc).readAbility(&ability, &speed));
    // The drive reports the same speeds both times. Counted in DVD units they give the usual three
    // bits, in CD units bit 19 alone.
    EXPECT_EQ(speed.auSpeed[0], dvd_rom ? (1u << 9) | (1u << 5) | (1u << 3) : 1u << 19) << dvd_rom;
    EXPECT_EQ(speed.auSpeed[4], 0u);
  }
  dvd().set_answer_filter(nullptr);
}

// With the tray open, the condition has to come out the same whether or not the drive answers GET
// EVENT STATUS NOTIFICATION (4Ah); the media event alone may differ.
TEST_F(MmcCommands, DeviceConditionFallsBackToTheMechanismWithoutEventStatus) {
  ASSERT_TRUE(dvd().apply(R"({"tray":"open"})"));
  for (const bool events : {true, false}) {
    SCOPED_TRACE(events ? "with event status" : "without");
    dvd().set_answer_filter([events](const ScsiRequest& request, ScsiResult* result) {
      if (request.cdb[0] == 0x4A && !events) result->completed = false;
    });
    MMC mmc(*dvd_task_, false);
    SDeviceCondition c{};
    ASSERT_TRUE(CustomCommands(mmc).GetDeviceCondition(&c));
    // ASC 3Ah with ASCQ 02h: no medium, tray open.
    EXPECT_EQ(c.uAdditionalSenseCode, 0x3A02u);
    EXPECT_EQ(c.uTaskStatus, 2u);
    EXPECT_EQ(c.uMediaEvent, events ? 3u : 5u);  // media removal, or none to be had
    EXPECT_EQ(c.byTrayOpen, 1);
  }
  dvd().set_answer_filter([](const ScsiRequest& request, ScsiResult* result) {
    // Nothing stands in for TEST UNIT READY: if that does not complete, the whole query fails.
    if (request.cdb[0] == 0x00) result->completed = false;
  });
  MMC mmc(*dvd_task_, false);
  SDeviceCondition c{};
  EXPECT_FALSE(CustomCommands(mmc).GetDeviceCondition(&c));
  dvd().set_answer_filter(nullptr);
}

TEST_F(MmcCommands, DetailProfileAndLayersOfTheDiscInTheDrive) {
  MMC mmc(*bd_task_, false);
  CustomCommands custom(mmc);
  SDeviceDetail detail;
  ASSERT_TRUE(custom.GetDeviceDetail(&detail));
  // The inquiry text keeps its blanks up to the eight characters of the field.
  EXPECT_STREQ(detail.inquiry.szVendor, "QUARN   ");
  EXPECT_EQ(detail.byConstant, 32);
  EXPECT_TRUE(detail.ability.bBDWrite);
  EXPECT_EQ(detail.performance.uStartPerformance, 8990u);  // the BD-RE's fastest write
  SMediumStatus status{};
  ASSERT_TRUE(custom.GetMediumStatus(&status));
  // 43h is the BD-RE profile.
  EXPECT_EQ(status.uCurrentProfile, 0x43u);
  uint32_t layers = 0;
  // The first argument is 1 for the Blu-ray disc here and 0 for the DVD below.
  ASSERT_TRUE(custom.getNumberOfLayers(1, &layers));
  EXPECT_EQ(layers, 1u);
  MMC dvd_mmc(*dvd_task_, false);
  uint32_t profile = 0;
  ASSERT_TRUE(CustomCommands(dvd_mmc).profileListConcoction(0, &profile));
  EXPECT_EQ(profile, 0x11u);  // DVD-R from the book type
  ASSERT_TRUE(CustomCommands(dvd_mmc).getNumberOfLayers(0, &layers));
  EXPECT_EQ(layers, 1u);
}

}  // namespace
}  // namespace drive_test
