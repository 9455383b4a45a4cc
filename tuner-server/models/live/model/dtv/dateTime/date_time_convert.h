// Broadcast time conversions: the 16-bit Modified Julian Date and BCD hour, minute and second
// of ARIB STD-B10 (JST_time, start_time, duration) to and from runtime seconds (Japan time).
// Pure functions, safe on any task; the recorder, EPG, download and media-server models use
// them, and the date-time model reads the TOT with them.
#pragma once

#include <cstdint>

#include "tuner-server/runtime/core/pmo_time.h"

// MJD values below this are read as dates after the 16-bit MJD wraps (2038-04-23).
inline constexpr uint32_t kDateTimeMjdWrapBelow = 50000;

// One BCD byte to its value, and back.
constexpr uint32_t DateTime_BcdByte(uint8_t b) { return (b >> 4) * 10u + (b & 0x0Fu); }
constexpr uint8_t DateTime_ToBcdByte(uint32_t v) {
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

// Year, month and day of the MJD in the first two bytes of `mjdbcd` (most significant first).
void DateTime_MJDtoYMD(const uint8_t* mjdbcd, int32_t* year, int32_t* month, int32_t* day);
// MJD of a date, written big-endian into mjd[2] (not wrapped back) and returned.
uint32_t DateTime_YMDtoMJD(int32_t year, int32_t month, int32_t day, uint8_t mjd[2]);
// MJD and BCD time (5 bytes) to a broken-down date, and to runtime seconds.
void DateTime_MJDBCDtoDatetime(const uint8_t* mjdbcd, _pmo_datetime_t* datetime);
void DateTime_MJDBCDtoTime(const uint8_t mjdbcd[5], pmo_time_t* seconds);
// A date, or runtime seconds, to MJD and BCD time.
void DateTime_DatetimetoMJDBCD(const _pmo_datetime_t* datetime, uint8_t out[5]);
void DateTime_TimetoMJDBCD(const pmo_time_t* seconds, uint8_t out[5]);
// hh * 3600 + mm * 60 + ss from three BCD bytes (durations); stored when `seconds` is given.
uint32_t DateTime_BCDtoSec(const uint8_t bcd[3], uint32_t* seconds);
void DateTime_BCDtoDec(const uint8_t bcd[3], uint8_t* hour, uint8_t* minute, uint8_t* second);
