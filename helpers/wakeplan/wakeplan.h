// wakeplan: schedules or cancels one power event of the computer at a local date and minute.
//   wakeplan YEAR MONTH DAY HOUR MINUTE KIND IDENTIFIER
// KIND's low byte chooses the event (1 power-on, 2 shut-down, 4 sleep, 8 wake, 9 wake or
// power-on); 0x80 set means cancel. The exit status is the power framework's result.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace wakeplan {

inline constexpr int kWrongArgumentCount = 240;
inline constexpr int kUnreadableDate = 241;
inline constexpr int kKindZero = 242;

// A decimal argument: its leading digits (after an optional sign), 0 when there are none.
int decimal(const char* text);

// The local time (TZ honoured) of that date and minute, seconds 0; nullopt when the fields do
// not make a date of the calendar (month 13, 30 February, hour 24, ...).
std::optional<time_t> local_date(int year, int month, int day, int hour, int minute);

// The whole tool: argv as the process gets it; returns the exit status.
int run(int argc, const char* const* argv);

}  // namespace wakeplan
