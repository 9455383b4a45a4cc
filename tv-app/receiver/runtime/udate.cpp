#include "tv-app/receiver/runtime/udate.h"

#include <stdio.h>
#include <time.h>

namespace {

constexpr uint32_t kWindowStart = 47892;  // 1990-01-01
constexpr int64_t kMjdOfEpoch = 40587;    // 1970-01-01
constexpr int64_t kSecondsPerDay = 86400;
constexpr uint16_t kUndefinedMjd = 0xFFFF;
constexpr int kTextSize = 100;

bool bcd_time_undefined(const uint8_t* b) { return b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF; }

const char* const kWeekdayNames[8] = {"???", "Mon", "Tue", "Wed", "Thr", "Fri", "Sat", "Sun"};

const char* weekday_name(int weekday) { return weekday >= 0 && weekday <= 7 ? kWeekdayNames[weekday] : "???"; }

// The date text of a defined MJD into `out`.
void date_text(char* out, size_t size, uint16_t mjd) {
  int y = 0, m = 0, d = 0, wd = 0;
  MJD_toDate(mjd, &y, &m, &d, &wd);
  snprintf(out, size, "%d/%d/%d (%s) (MJD %u day)", y, m, d, weekday_name(wd), static_cast<unsigned>(mjd));
}

void time_text(char* out, size_t size, const uint8_t* bytes) {
  int h = 0, m = 0, s = 0;
  BCD_getTime(bytes, &h, &m, &s);
  snprintf(out, size, "%02d hour, %02d min, %02d sec", h, m, s);
}

uint16_t mjd_of(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

}  // namespace

extern "C" {

int getBCDValue(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

uint32_t mjd_normalize(uint32_t mjd) { return mjd >= kWindowStart ? mjd : mjd + 65536u; }

void mjd_toYMD(uint32_t mjd, int* yearSince1900, int* month, int* day) {
  // The C library's Gregorian calendar (gmtime_r reads no time zone) over the day's midnight.
  const time_t midnight = static_cast<time_t>((static_cast<int64_t>(mjd) - kMjdOfEpoch) * kSecondsPerDay);
  tm fields{};
  gmtime_r(&midnight, &fields);
  if (yearSince1900) *yearSince1900 = fields.tm_year;
  if (month) *month = fields.tm_mon + 1;
  if (day) *day = fields.tm_mday;
}

uint32_t mjd_YMDtoMJD(int yearSince1900, int month, int day) {
  tm fields{};
  fields.tm_year = yearSince1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = 12;  // noon, so that the division below never meets a day's edge
  const int64_t seconds = static_cast<int64_t>(timegm(&fields));
  return static_cast<uint32_t>(seconds / kSecondsPerDay + kMjdOfEpoch);
}

int mjd_toWD(uint32_t mjd) { return static_cast<int>((mjd + 2) % 7) + 1; }

int MJD_toDate(uint16_t mjd, int* year, int* month, int* day, int* weekday) {
  if (mjd == kUndefinedMjd || !year || !month || !day || !weekday) return -1;
  const uint32_t n = mjd_normalize(mjd);
  int y = 0;
  mjd_toYMD(n, &y, month, day);
  *year = y + 1900;
  *weekday = mjd_toWD(n);
  return 0;
}

int BCD_getTime(const uint8_t* bytes, int* hour, int* minute, int* second) {
  if (!bytes || !hour || !minute || !second || bcd_time_undefined(bytes)) return -1;
  *hour = getBCDValue(bytes[0]);
  *minute = getBCDValue(bytes[1]);
  *second = getBCDValue(bytes[2]);
  return 0;
}

int BCD_getTimeOffset(const uint8_t* bytes, int* hour, int* minute) {
  if (!bytes || !hour || !minute || (bytes[0] == 0xFF && bytes[1] == 0xFF)) return -1;
  *hour = getBCDValue(bytes[0]);
  *minute = getBCDValue(bytes[1]);
  return 0;
}

int MJD_BCD_getDateTime(const uint8_t* bytes, int* year, int* month, int* day, int* weekday, int* hour,
                        int* minute, int* second) {
  if (!bytes || !hour || !minute || !second) return -1;
  if (mjd_of(bytes) == kUndefinedMjd || bcd_time_undefined(bytes + 2)) return -1;
  if (MJD_toDate(mjd_of(bytes), year, month, day, weekday) != 0) return -1;
  return BCD_getTime(bytes + 2, hour, minute, second);
}

const char* MJDtoDateString(uint16_t mjd) {
  thread_local char text[kTextSize];
  if (mjd == kUndefinedMjd) {
    snprintf(text, sizeof text, "undefined date");
  } else {
    date_text(text, sizeof text, mjd);
  }
  return text;
}

const char* BCDtoTimeString(const uint8_t* bytes) {
  thread_local char text[kTextSize];
  if (!bytes || bcd_time_undefined(bytes)) {
    snprintf(text, sizeof text, "undefined time");
  } else {
    time_text(text, sizeof text, bytes);
  }
  return text;
}

const char* BCDtoTimeOffsetString(const uint8_t* bytes) {
  thread_local char text[kTextSize];
  int h = 0, m = 0;
  if (BCD_getTimeOffset(bytes, &h, &m) != 0) {
    snprintf(text, sizeof text, "undefined time offset");
  } else {
    snprintf(text, sizeof text, "%02d hour, %02d min", h, m);
  }
  return text;
}

const char* MJD_BCDtoDateTimeString(const uint8_t* bytes) {
  thread_local char text[kTextSize];
  if (!bytes || mjd_of(bytes) == kUndefinedMjd || bcd_time_undefined(bytes + 2)) {
    snprintf(text, sizeof text, "undefined date time");
    return text;
  }
  char date[kTextSize], time[kTextSize];
  date_text(date, sizeof date, mjd_of(bytes));
  time_text(time, sizeof time, bytes + 2);
  snprintf(text, sizeof text, "%.60s %.38s", date, time);
  return text;
}

}  // extern "C"

CUDate::CUDate(uint16_t mjd, CUDateType type) {
  if (type != kCUDateTypeMJD) return;
  int y = 0, m = 0, d = 0, wd = 0;
  if (MJD_toDate(mjd, &y, &m, &d, &wd) != 0) return;
  year = y;
  month = m;
  day = d;
  weekday = wd;
}

CUDate::CUDate(const uint8_t* bytes, CUDateType type)
    : CUDate(bytes && type == kCUDateTypeMJD ? mjd_of(bytes) : kUndefinedMjd, type) {}

bool CUDate::isValid() const {
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= last;
}

CUTime::CUTime(const uint8_t* bytes, CUDateType type) {
  if (type != kCUDateTypeBCDTime || !bytes) return;
  int h = 0, m = 0, s = 0;
  if (BCD_getTime(bytes, &h, &m, &s) != 0) return;
  hour = h;
  minute = m;
  second = s;
}

bool CUTime::isValid() const {
  return hour >= 0 && hour < 60 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && microsecond >= 0 &&
         microsecond < 1000000;
}

CUDateTime::CUDateTime(const uint8_t* bytes, CUDateType type) {
  if (!bytes) return;
  switch (type) {
    case kCUDateTypeMJDBCDTime: {
      int y = 0, mo = 0, d = 0, wd = 0, h = 0, mi = 0, s = 0;
      if (MJD_BCD_getDateTime(bytes, &y, &mo, &d, &wd, &h, &mi, &s) != 0) return;
      date = CUDate(y, mo, d, wd);
      date.weekday = wd;  // assignment keeps the target's weekday; this value carries its own
      time = CUTime(h, mi, s, 0);
      break;
    }
    case kCUDateTypeBCDTime:
      time = CUTime(bytes, kCUDateTypeBCDTime);
      break;
    case kCUDateTypeMJD: {
      const CUDate read(bytes, kCUDateTypeMJD);
      date = read;  // the weekday stays -1
      break;
    }
  }
}
