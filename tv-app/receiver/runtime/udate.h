// Broadcast date and time values: 16-bit Modified Julian Dates (MJD) and BCD times as ARIB
// tables carry them, as conversion functions and the value classes CUDate, CUTime and
// CUDateTime. Values are Japan time as broadcast; no time zone is applied.
//
// 16-bit MJDs are read in the window from 1990-01-01 (47892) onwards: values up to 47891
// stand for MJD + 65536 (up to 2169-06-06). Dates are those of the Gregorian calendar over
// the whole window (the published integer formula drifts from 2100-03-01 on, where it would
// give a 29 February 2100, so the conversion is exact instead).
#pragma once

#include <stdint.h>

enum CUDateType {
  kCUDateTypeMJD = 0,          // 2 bytes, big-endian
  kCUDateTypeBCDTime = 1,      // 3 bytes hh mm ss
  kCUDateTypeMJDBCDTime = 2,   // 5 bytes
};

#ifdef __cplusplus
extern "C" {
#endif

int getBCDValue(uint8_t byte);
uint32_t mjd_normalize(uint32_t mjd);
void mjd_toYMD(uint32_t mjd, int* yearSince1900, int* month, int* day);
uint32_t mjd_YMDtoMJD(int yearSince1900, int month, int day);
int mjd_toWD(uint32_t mjd);  // 1 Monday ... 7 Sunday
// -1 for MJD 0xFFFF (undefined); otherwise the full year, month, day and weekday.
int MJD_toDate(uint16_t mjd, int* year, int* month, int* day, int* weekday);
// -1 when all three bytes are 0xFF (undefined).
int BCD_getTime(const uint8_t* bytes, int* hour, int* minute, int* second);
// -1 when both bytes are 0xFF.
int BCD_getTimeOffset(const uint8_t* bytes, int* hour, int* minute);
// MJD from bytes 0-1, BCD from bytes 2-4; -1 when either part is undefined.
int MJD_BCD_getDateTime(const uint8_t* bytes, int* year, int* month, int* day, int* weekday, int* hour,
                        int* minute, int* second);

// Texts for logs, in a 100-byte buffer per function and thread: valid until the same thread
// calls the same function again.
const char* MJDtoDateString(uint16_t mjd);
const char* BCDtoTimeString(const uint8_t* bytes);
const char* BCDtoTimeOffsetString(const uint8_t* bytes);
const char* MJD_BCDtoDateTimeString(const uint8_t* bytes);

#ifdef __cplusplus
}

class CUDate {
 public:
  CUDate() = default;
  CUDate(int32_t year, int32_t month, int32_t day, int32_t weekday)
      : year(year), month(month), day(day), weekday(weekday) {}
  // Copies keep year, month and day; the copy's weekday is -1, an assigned-to date keeps its.
  CUDate(const CUDate& other) : year(other.year), month(other.month), day(other.day) {}
  CUDate& operator=(const CUDate& other) {
    year = other.year;
    month = other.month;
    day = other.day;
    return *this;
  }
  // Type 0 reads the big-endian MJD with its weekday; other types or an undefined MJD give
  // the default date.
  CUDate(const uint8_t* bytes, CUDateType type);
  CUDate(uint16_t mjd, CUDateType type);

  bool operator==(const CUDate& other) const {
    return year == other.year && month == other.month && day == other.day;
  }
  bool operator!=(const CUDate& other) const { return !(*this == other); }
  bool isValid() const;

  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t weekday = -1;  // 1 Monday ... 7 Sunday
};

class CUTime {
 public:
  CUTime() = default;
  CUTime(int32_t hour, int32_t minute, int32_t second, int64_t microsecond)
      : hour(hour), minute(minute), second(second), microsecond(microsecond) {}
  // Type 1 reads the BCD time; otherwise, or when undefined, zero.
  CUTime(const uint8_t* bytes, CUDateType type);

  bool operator==(const CUTime& other) const {
    return hour == other.hour && minute == other.minute && second == other.second &&
           microsecond == other.microsecond;
  }
  bool operator!=(const CUTime& other) const { return !(*this == other); }
  // Each field below 60 (the type also holds durations), microseconds below 1,000,000.
  bool isValid() const;

  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int64_t microsecond = 0;
};

class CUDateTime {
 public:
  CUDateTime() = default;
  CUDateTime(const CUDateTime& other) = default;  // the date's copy drops the weekday
  CUDateTime(const CUDate& date, CUTime time) : date(date), time(time) {}
  CUDateTime& operator=(const CUDateTime& other) = default;
  // Type 2 reads the five-byte MJD + BCD value with the weekday (an undefined part leaves the
  // default); type 1 only a BCD time; type 0 only the MJD date (weekday -1).
  CUDateTime(const uint8_t* bytes, CUDateType type);

  bool operator==(const CUDateTime& other) const { return date == other.date && time == other.time; }
  bool operator!=(const CUDateTime& other) const { return !(*this == other); }
  bool isValid() const { return date.isValid() && time.isValid(); }

  CUDate date;
  CUTime time;
};

#endif
