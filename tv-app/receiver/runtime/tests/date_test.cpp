// Broadcast dates and times (MJD, BCD) and the runtime's Japan-time calendar functions.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tools/testing/testing.h"
#include "tv-app/receiver/runtime/cmc.h"
#include "tv-app/receiver/runtime/udate.h"

namespace {

TEST(BroadcastDate, MjdCasesOfTheStandard) {
  const struct {
    uint16_t mjd;
    int year, month, day, weekday;
  } cases[] = {
      {0xC079, 1993, 10, 13, 3}, {47892, 1990, 1, 1, 1}, {47891, 2169, 6, 6, 2}, {65534, 2038, 4, 21, 3},
      {0, 2038, 4, 23, 5},  // 0 stands for 65536
  };
  for (const auto& c : cases) {
    int y = 0, m = 0, d = 0, wd = 0;
    ASSERT_EQ(MJD_toDate(c.mjd, &y, &m, &d, &wd), 0) << c.mjd;
    EXPECT_EQ(y, c.year) << c.mjd;
    EXPECT_EQ(m, c.month) << c.mjd;
    EXPECT_EQ(d, c.day) << c.mjd;
    EXPECT_EQ(wd, c.weekday) << c.mjd;
  }
  int ys = 0, m = 0, d = 0;
  mjd_toYMD(65535, &ys, &m, &d);  // the plain conversion reads 65535 as a day
  EXPECT_EQ(ys + 1900, 2038);
  EXPECT_EQ(m, 4);
  EXPECT_EQ(d, 22);
  EXPECT_EQ(mjd_normalize(47891), 47891u + 65536u);
  EXPECT_EQ(mjd_normalize(47892), 47892u);
  EXPECT_EQ(mjd_YMDtoMJD(93, 10, 13), 49273u);
  EXPECT_EQ(getBCDValue(0x59), 59);

  int y = 7, wd = 7;
  EXPECT_EQ(MJD_toDate(0xFFFF, &y, &m, &d, &wd), -1);
  EXPECT_EQ(y, 7);  // nothing written
  EXPECT_STREQ(MJDtoDateString(0xFFFF), "undefined date");
  EXPECT_STREQ(MJDtoDateString(0xC079), "1993/10/13 (Wed) (MJD 49273 day)");
}

// The dates Python's datetime gives (data/mjd_dates.txt, made by make_mjd_table.py), across
// the whole window including the years after 2100, where the published integer formula drifts.
TEST(BroadcastDate, TableFromPythonDatetime) {
  std::ifstream in(quarn::testing::source_dir() + "/tv-app/receiver/runtime/tests/data/mjd_dates.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned mjd = 0;
    int year = 0, month = 0, day = 0, weekday = 0;
    fields >> mjd >> year >> month >> day >> weekday;
    int y = 0, m = 0, d = 0, wd = 0;
    ASSERT_EQ(MJD_toDate(static_cast<uint16_t>(mjd), &y, &m, &d, &wd), 0) << line;
    EXPECT_EQ(y, year) << line;
    EXPECT_EQ(m, month) << line;
    EXPECT_EQ(d, day) << line;
    EXPECT_EQ(wd, weekday) << line;
    EXPECT_EQ(mjd_YMDtoMJD(year - 1900, month, day), mjd_normalize(mjd)) << line;
    EXPECT_TRUE(CUDate(static_cast<uint16_t>(mjd), kCUDateTypeMJD).isValid()) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 50);
}

TEST(BroadcastDate, BcdTimesOffsetsAndTexts) {
  const uint8_t t[] = {0x12, 0x45, 0x00};
  int h = 0, m = 0, s = 0;
  ASSERT_EQ(BCD_getTime(t, &h, &m, &s), 0);
  EXPECT_EQ(h * 10000 + m * 100 + s, 124500);
  const uint8_t undefined[] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(BCD_getTime(undefined, &h, &m, &s), -1);
  EXPECT_STREQ(BCDtoTimeString(t), "12 hour, 45 min, 00 sec");
  EXPECT_STREQ(BCDtoTimeString(undefined), "undefined time");
  const uint8_t offset[] = {0x09, 0x30};
  EXPECT_EQ(BCD_getTimeOffset(offset, &h, &m), 0);
  EXPECT_EQ(h * 100 + m, 930);
  EXPECT_EQ(BCD_getTimeOffset(undefined, &h, &m), -1);
  EXPECT_STREQ(BCDtoTimeOffsetString(offset), "09 hour, 30 min");
  EXPECT_STREQ(BCDtoTimeOffsetString(undefined), "undefined time offset");

  const uint8_t dt[] = {0xC0, 0x79, 0x12, 0x45, 0x00};
  int y = 0, mo = 0, d = 0, wd = 0;
  ASSERT_EQ(MJD_BCD_getDateTime(dt, &y, &mo, &d, &wd, &h, &m, &s), 0);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 19931013);
  EXPECT_STREQ(MJD_BCDtoDateTimeString(dt), "1993/10/13 (Wed) (MJD 49273 day) 12 hour, 45 min, 00 sec");
  const uint8_t no_time[] = {0xC0, 0x79, 0xFF, 0xFF, 0xFF};
  const uint8_t no_date[] = {0xFF, 0xFF, 0x12, 0x45, 0x00};
  EXPECT_EQ(MJD_BCD_getDateTime(no_time, &y, &mo, &d, &wd, &h, &m, &s), -1);
  EXPECT_EQ(MJD_BCD_getDateTime(no_date, &y, &mo, &d, &wd, &h, &m, &s), -1);
  EXPECT_STREQ(MJD_BCDtoDateTimeString(no_date), "undefined date time");
}

TEST(BroadcastDate, TextBuffersArePerThread) {
  const char* mine = MJDtoDateString(47892);
  std::thread([] { MJDtoDateString(0xC079); }).join();
  EXPECT_STREQ(mine, "1990/1/1 (Mon) (MJD 47892 day)");
}

TEST(BroadcastDate, ValidityTable) {
  const struct {
    int y, m, d;
    bool valid;
  } dates[] = {{2000, 2, 29, true}, {2012, 2, 29, true}, {2100, 2, 29, false}, {2013, 2, 29, false},
               {2013, 4, 30, true}, {2013, 4, 31, false}, {2013, 12, 31, true}, {2013, 13, 1, false},
               {2013, 1, 0, false}, {-1, 1, 1, false}, {0, 0, 0, false}};
  for (const auto& c : dates) EXPECT_EQ(CUDate(c.y, c.m, c.d, -1).isValid(), c.valid) << c.y << "-" << c.m << "-" << c.d;
  EXPECT_TRUE(CUTime(59, 59, 59, 999999).isValid());  // durations may exceed 24 hours
  EXPECT_FALSE(CUTime(60, 0, 0, 0).isValid());
  EXPECT_FALSE(CUTime(0, 0, 0, 1000000).isValid());
}

TEST(BroadcastDate, ValueClassesCopyAndRead) {
  const uint8_t mjd[] = {0xC0, 0x79};
  const CUDate read(mjd, kCUDateTypeMJD);
  EXPECT_EQ(read.weekday, 3);
  const CUDate copy(read);
  EXPECT_EQ(copy.weekday, -1);  // copying loses the weekday
  EXPECT_EQ(copy, read);
  CUDate target(1, 1, 1, 5);
  target = read;
  EXPECT_EQ(target.weekday, 5);  // assignment keeps the target's
  EXPECT_EQ(CUDate(mjd, kCUDateTypeBCDTime), CUDate());
  EXPECT_EQ(CUDate(uint16_t{0xFFFF}, kCUDateTypeMJD).weekday, -1);

  const uint8_t bcd[] = {0x23, 0x59, 0x58};
  EXPECT_EQ(CUTime(bcd, kCUDateTypeBCDTime), CUTime(23, 59, 58, 0));
  EXPECT_EQ(CUTime(bcd, kCUDateTypeMJD), CUTime());
  EXPECT_NE(CUTime(1, 2, 3, 4), CUTime(1, 2, 3, 5));

  const uint8_t five[] = {0xC0, 0x79, 0x12, 0x45, 0x00};
  const CUDateTime full(five, kCUDateTypeMJDBCDTime);
  EXPECT_EQ(full.date, CUDate(1993, 10, 13, -1));
  EXPECT_EQ(full.date.weekday, 3);
  EXPECT_EQ(full.time, CUTime(12, 45, 0, 0));
  EXPECT_TRUE(full.isValid());
  const uint8_t half[] = {0xC0, 0x79, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(CUDateTime(half, kCUDateTypeMJDBCDTime), CUDateTime());
  EXPECT_EQ(CUDateTime(five, kCUDateTypeMJD).date.weekday, -1);
  EXPECT_EQ(CUDateTime(five + 2, kCUDateTypeBCDTime).time, CUTime(12, 45, 0, 0));
  const CUDateTime copied(full);
  EXPECT_EQ(copied.date.weekday, -1);
  EXPECT_EQ(copied, full);
  EXPECT_EQ(CUDateTime(read, CUTime(1, 0, 0, 0)).date.weekday, -1);
}

// Japan time whatever the host zone says.
class JapanTime : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    had_tz_ = old != nullptr;
    if (old) old_tz_ = old;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_P(JapanTime, CalendarFunctionsGiveJapanTime) {
  // 2026-07-01 00:30:00 UTC (daylight saving in New York) is 09:30 in Japan.
  cmc_time_t t{1782865800, 250};
  cmc_datetime_t d;
  ASSERT_EQ(cmc_time_to_datetime(&d, &t, CMC_TEXT_SLASHED), 0);
  EXPECT_STREQ(d.text, "2026/07/01 09:30:00.250");
  ASSERT_EQ(cmc_time_to_datetime(&d, &t, CMC_TEXT_COMPACT), 0);
  EXPECT_STREQ(d.text, "20260701_093000_250");
  ASSERT_EQ(cmc_time_to_datetime(&d, &t, CMC_TEXT_ISO), 0);
  EXPECT_STREQ(d.text, "2026-07-01T09:30:00");
  ASSERT_EQ(cmc_time_to_datetime(&d, &t, 7), 0);
  EXPECT_STREQ(d.text, "");
  cmc_time_t back{};
  ASSERT_EQ(cmc_datetime_to_time(&back, &d), 0);
  EXPECT_EQ(back.sec, t.sec);
  EXPECT_EQ(back.msec, 250);
  // New Year's midnight in Japan is 15:00 UTC the day before.
  cmc_datetime_t ny{2027, 1, 1, 0, 0, 0, 0, {}};
  ASSERT_EQ(cmc_datetime_to_time(&back, &ny), 0);
  EXPECT_EQ(back.sec, 1798729200);
  EXPECT_EQ(cmc_time_to_datetime(nullptr, &t, 1), -1);
  EXPECT_EQ(cmc_datetime_to_time(&back, nullptr), -1);

  cmc_time_t now{};
  ASSERT_EQ(cmc_time_get(&now), 0);
  ASSERT_EQ(cmc_datetime_get(&d, CMC_TEXT_NONE), 0);
  cmc_datetime_to_time(&back, &d);
  EXPECT_LE(std::llabs(static_cast<long long>(back.sec - now.sec)), 2);
  const std::string text = getStrTime();
  EXPECT_EQ(text.size(), 23u);
  EXPECT_EQ(text[4], '/');
}

INSTANTIATE_TEST_SUITE_P(HostZones, JapanTime, ::testing::Values("UTC", "America/New_York"));

TEST(JapanTimeRing, EightRecordsPerThread) {
  const char* first = getStrTime();
  for (int i = 0; i < 7; ++i) EXPECT_NE(getStrTime(), first);
  EXPECT_EQ(getStrTime(), first);  // the ninth call reuses the first record
}

}  // namespace
