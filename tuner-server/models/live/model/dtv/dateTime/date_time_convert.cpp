#include "tuner-server/models/live/model/dtv/dateTime/date_time_convert.h"

// The MJD algorithm of ARIB STD-B10 and EN 300 468 Annex C, integer parts truncated toward
// zero as the standard's int() does.
void DateTime_MJDtoYMD(const uint8_t* mjdbcd, int32_t* year, int32_t* month, int32_t* day) {
    uint32_t mjd = (static_cast<uint32_t>(mjdbcd[0]) << 8) | mjdbcd[1];
    if (mjd < kDateTimeMjdWrapBelow) mjd += 65536;
    const double m = mjd;
    const int32_t yp = static_cast<int32_t>((m - 15078.2) / 365.25);
    const int32_t mp = static_cast<int32_t>((m - 14956.1 - static_cast<int32_t>(yp * 365.25)) / 30.6001);
    const int32_t d = static_cast<int32_t>(mjd) - 14956 - static_cast<int32_t>(yp * 365.25) -
                      static_cast<int32_t>(mp * 30.6001);
    const int32_t k = (mp == 14 || mp == 15) ? 1 : 0;
    if (year != nullptr) *year = yp + k + 1900;
    if (month != nullptr) *month = mp - 1 - 12 * k;
    if (day != nullptr) *day = d;
}

uint32_t DateTime_YMDtoMJD(int32_t year, int32_t month, int32_t day, uint8_t mjd[2]) {
    const int32_t l = (month == 1 || month == 2) ? 1 : 0;
    const uint32_t v = static_cast<uint32_t>(14956 + day + static_cast<int32_t>((year - l - 1900) * 365.25) +
                                             static_cast<int32_t>((month + 1 + 12 * l) * 30.6001));
    if (mjd != nullptr) {
        mjd[0] = static_cast<uint8_t>(v >> 8);
        mjd[1] = static_cast<uint8_t>(v);
    }
    return v;
}

void DateTime_MJDBCDtoDatetime(const uint8_t* mjdbcd, _pmo_datetime_t* datetime) {
    if (datetime == nullptr) return;
    *datetime = _pmo_datetime_t{};
    DateTime_MJDtoYMD(mjdbcd, &datetime->year, &datetime->month, &datetime->day);
    datetime->hour = static_cast<int32_t>(DateTime_BcdByte(mjdbcd[2]));
    datetime->minute = static_cast<int32_t>(DateTime_BcdByte(mjdbcd[3]));
    datetime->second = static_cast<int32_t>(DateTime_BcdByte(mjdbcd[4]));
}

void DateTime_MJDBCDtoTime(const uint8_t mjdbcd[5], pmo_time_t* seconds) {
    if (seconds == nullptr) return;
    _pmo_datetime_t dt{};
    DateTime_MJDBCDtoDatetime(mjdbcd, &dt);
    pmo_time_t t = 0;
    pmo_datetime_to_time(&dt, &t);
    *seconds = t;
}

void DateTime_DatetimetoMJDBCD(const _pmo_datetime_t* datetime, uint8_t out[5]) {
    if (datetime == nullptr || out == nullptr) return;
    DateTime_YMDtoMJD(datetime->year, datetime->month, datetime->day, out);
    out[2] = DateTime_ToBcdByte(static_cast<uint32_t>(datetime->hour));
    out[3] = DateTime_ToBcdByte(static_cast<uint32_t>(datetime->minute));
    out[4] = DateTime_ToBcdByte(static_cast<uint32_t>(datetime->second));
}

void DateTime_TimetoMJDBCD(const pmo_time_t* seconds, uint8_t out[5]) {
    if (seconds == nullptr || out == nullptr) return;
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(*seconds, &dt);
    DateTime_DatetimetoMJDBCD(&dt, out);
}

uint32_t DateTime_BCDtoSec(const uint8_t bcd[3], uint32_t* seconds) {
    const uint32_t v = DateTime_BcdByte(bcd[0]) * 3600 + DateTime_BcdByte(bcd[1]) * 60 + DateTime_BcdByte(bcd[2]);
    if (seconds != nullptr) *seconds = v;
    return v;
}

void DateTime_BCDtoDec(const uint8_t bcd[3], uint8_t* hour, uint8_t* minute, uint8_t* second) {
    if (hour != nullptr) *hour = static_cast<uint8_t>(DateTime_BcdByte(bcd[0]));
    if (minute != nullptr) *minute = static_cast<uint8_t>(DateTime_BcdByte(bcd[1]));
    if (second != nullptr) *second = static_cast<uint8_t>(DateTime_BcdByte(bcd[2]));
}
