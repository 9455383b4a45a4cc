// The shared test clock of process tests. QUARN_TEST_CLOCK="<origin>,<rate>" (origin in UTC
// seconds, rate 1 to 1000) makes a process's time origin + rate x (host time - origin), so
// that several processes started with the same text read the same fast clock. Off (the host
// clocks) unless the variable is set; never for real use.
//
// SteadyClock is the process's clock for waits and deadlines: the host's monotonic clock, or
// the test clock's rate applied to it.
#pragma once

#include <cstdint>

namespace quarn::test_clock {

// Reads "<origin>,<rate>": 1 with both set, 0 for no text (null or empty), -1 for a text it
// cannot read (outputs untouched).
int parse(const char* text, int64_t* origin_sec, unsigned* rate);

// Puts QUARN_TEST_CLOCK in force for this process: 1 in force, 0 unset, -1 unreadable (a
// line on standard error; the host clocks stay).
int from_environment();
// Back to the host clocks (tests).
void reset();
// The rate in force (1 with the host clocks).
unsigned rate();

// Seconds since 1970 (UTC) on the clock in force.
double utc_now();
// Milliseconds of a monotonic clock running at the rate in force.
int64_t steady_ms();

}  // namespace quarn::test_clock
