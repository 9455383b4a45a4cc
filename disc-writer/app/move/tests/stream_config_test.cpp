// The stream configuration of a move from a recording and the settings: the DVD-VR bit rate in
// 1024s, a long BD title cut to the record, the DVD-VR's empty service name and texts in
// UTF-8, and the time span without recording dates.
#include "disc-writer/app/move/stream_config.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/util/eight_unit_code.h"

namespace tolva {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Compares the whole record, buffers included, so bytes left behind a zero length also fail the
// check.
bool allZero(const QV_REPR_TEXT_INFO& r) {
  static const QV_REPR_TEXT_INFO zero{};
  return std::memcmp(&r, &zero, sizeof r) == 0;
}

TEST(StreamConfig, DvdVrSettingsAndTexts) {
  // The fractions make truncation visible: rounding would turn the start's .7 into 1,700,000,001,
  // but the times expected below are the whole seconds of each date.
  TSRecordedFile file({{"Title", "ニュース"}, {"ServiceName", "NHK"}, {"DirectSelectionNumber", 101},
                       {"RecordStartTime", quarn::Date{1'700'000'000.7}}, {"RecordEndTime", quarn::Date{1'700'001'800.2}}});
  MoveSettings s;
  s.moveFormatType = QVMC_FORMAT_DVDVR;
  s.discTitle = repeat("a", 70);
  s.videoBitRateBPS = 4'508'876;
  const QVMC_STREAM_CONFIG c = streamConfig(file, s);
  // 4,508,876 / 1024 = 4403.2, kept as 4403; a division by 1000 would give 4508.
  EXPECT_EQ(c.format.dvdvr.videoBitRateKbps, 4403u) << "divided by 1024";
  EXPECT_EQ(c.format.dvdvr.audioDownmix, 1u);
  EXPECT_EQ(c.format.dvdvr.audioType, 1u);
  EXPECT_EQ(c.format.dvdvr.audioComponentTag, 255);
  EXPECT_EQ(c.format.dvdvr.dualMonoSelection, 0u);
  // The recording does have a service name, "NHK", but for DVD-VR it must not reach the record.
  EXPECT_TRUE(allZero(c.serviceName));
  // For DVD-VR the ASCII part holds a fixed label and the real title goes into the localized part,
  // here 70 letters cut to 64.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.discTitle.bAsciiBuf), c.discTitle.asciiLength), "DISC_TITLE");
  EXPECT_EQ(c.discTitle.localizedLength, 64u);
  EXPECT_EQ(c.discTitle.charSet, 48u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.programTitle.bAsciiBuf), c.programTitle.asciiLength),
            "PROGRAM_TITLE");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.programTitle.bLocalizedBuf), c.programTitle.localizedLength),
            "ニュース");
  EXPECT_EQ(c.hasDiscTitle, 1u);
  EXPECT_EQ(c.channelNumber, 101);
  EXPECT_EQ(c.recordStartTime, 1'700'000'000);
  EXPECT_EQ(c.recordEndTime, 1'700'001'800);
  EXPECT_EQ(c.playItemCount, 0u);
  EXPECT_EQ(c.playItems, nullptr);
  EXPECT_EQ(c.userPlaylistCount, 0u);
  EXPECT_EQ(c.serviceId, 0);
}

TEST(StreamConfig, BdTextsAreEightUnitCodeCutToTheirRecords) {
  const std::string title = repeat("漢", 160);  // 320 bytes in 8-unit code
  // With neither dates nor "ServiceName", both fallbacks are used: the size is worth 600 seconds
  // at 2,296,614 bytes per second, and the name comes from "TSName".
  TSRecordedFile file({{"Title", title}, {"TSName", "Channel"}, {"FileBytes", uint64_t{2'296'614} * 600}});
  MoveSettings s;
  s.moveFormatType = QVMC_FORMAT_BDAV_BD;
  s.discTitle = "Disc";
  const QVMC_STREAM_CONFIG c = streamConfig(file, s);
  const auto full = eightUnitCode(title, 0);
  ASSERT_TRUE(full);
  // Makes sure the full title really exceeds the record; otherwise the cut would not be tested.
  ASSERT_GT(full->size(), 300u);
  EXPECT_LE(c.programTitle.localizedLength, 255u);
  EXPECT_GE(c.programTitle.localizedLength, 253u) << "cut on a whole character";
  // The cut text must be a plain prefix of the full encoding, so only the cut length is compared.
  EXPECT_EQ(std::memcmp(c.programTitle.bLocalizedBuf, full->data(), c.programTitle.localizedLength), 0);
  EXPECT_EQ(c.programTitle.charSet, 1u);
  EXPECT_EQ(c.programTitle.asciiLength, 0u);
  EXPECT_EQ(c.discTitle.asciiLength, 0u);
  EXPECT_EQ(c.discTitle.charSet, 1u);
  EXPECT_GT(c.serviceName.localizedLength, 0u) << "from \"TSName\" without a service name";
  EXPECT_LE(c.serviceName.localizedLength, 20u);
  EXPECT_EQ(c.format.bdav.bdavMode, 0u);
  // Without recording dates: from 0 to the duration from the size.
  EXPECT_EQ(c.recordStartTime, 0);
  EXPECT_EQ(c.recordEndTime, 600);
  // "Title_8U" is carried as it stands.
  TSRecordedFile coded({{"Title", "x"}, {"Title_8U", quarn::Data{0x1B, 0x7C, 0xA4, 0xA2}}});
  // The settings still select BD. The four coded bytes must arrive in place of an encoding of the
  // one-letter "Title".
  const QVMC_STREAM_CONFIG c8 = streamConfig(coded, s);
  EXPECT_EQ(c8.programTitle.localizedLength, 4u);
  EXPECT_EQ(c8.programTitle.bLocalizedBuf[3], 0xA2);
}

}  // namespace
}  // namespace tolva
