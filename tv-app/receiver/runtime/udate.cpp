#include "tv-app/receiver/runtime/udate.h"

#include <stdio.h>

namespace {

constexpr uint32_t kWindowStart = 47892;  // 1990-01-01
constexpr uint32_t kMjdOfEpoch = 40587;   // 1970-01-01
constexpr uint16_t kUndefinedMjd = 0xFFFF;
constexpr int kTextSize = 100;

// Gregorian date of a day count from 1970-01-01 (exact for every day).
void civil_from_days(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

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
  int y = 0, m = 0, d = 0;
  civil_from_days(static_cast<int64_t>(mjd) - kMjdOfEpoch, &y, &m, &d);
  if (yearSince1900) *yearSince1900 = y - 1900;
  if (month) *month = m;
  if (day) *day = d;
}

uint32_t mjd_YMDtoMJD(int yearSince1900, int month, int day) {
  return static_cast<uint32_t>(days_from_civil(static_cast<int64_t>(yearSince1900) + 1900, month, day) + kMjdOfEpoch);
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
