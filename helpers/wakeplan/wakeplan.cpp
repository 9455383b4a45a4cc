#include "helpers/wakeplan/wakeplan.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/value.h"
#include "platform/power/wakeward.h"

namespace wakeplan {

int decimal(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text) return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::optional<time_t> local_date(int year, int month, int day, int hour, int minute) {
  // The same text the date is read from, read with the calendar format, so that only what
  // the format accepts makes a date.
  char text[96];
  std::snprintf(text, sizeof text, "%d/%d/%d %d:%d", year, month, day, hour, minute);
  struct tm tm {};
  const char* end = strptime(text, "%Y/%m/%d %H:%M", &tm);
  if (!end || *end != '\0') return std::nullopt;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  struct tm asked = tm;
  time_t t = mktime(&tm);
  // mktime moves 30 February to March: a date that does not come back as asked is no date.
  if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday)
    return std::nullopt;
  return t;
}

int run(int argc, const char* const* argv) {
  if (argc != 8) return kWrongArgumentCount;
  int year = decimal(argv[1]), month = decimal(argv[2]), day = decimal(argv[3]);
  int hour = decimal(argv[4]), minute = decimal(argv[5]);
  int kind = decimal(argv[6]);
  std::string identifier = argv[7];
  std::optional<time_t> when = local_date(year, month, day, hour, minute);
  if (kind == 0) return kKindZero;
  // A date that cannot be read makes no call: the power framework would be asked about a
  // time nobody meant.
  if (!when) return kUnreadableDate;
  uint32_t low = static_cast<uint32_t>(kind) & 0xFF;
  quarn::power::Wakeward wakeward(identifier);
  quarn::Date date{static_cast<double>(*when)};
  int64_t result = (low & quarn::power::kCancel)
                       ? wakeward.removeEventWithDate(date, low, identifier)
                       : wakeward.addEventWithDate(date, low, identifier);
  return static_cast<int>(result & 0xFF);
}

}  // namespace wakeplan
