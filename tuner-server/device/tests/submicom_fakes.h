// Board and model calls as the tests see them: these definitions replace the board I/O's
// watchdog and self reset and the Io model's LED stand-in in the test executable (linked with
// --allow-multiple-definition), and record what the stack asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace submicom_fakes {
extern std::atomic<int> watchdog_resets;
extern std::atomic<int> self_resets;
extern std::vector<uint32_t> led_causes;
void reset();  // also puts the start options back to their defaults
}  // namespace submicom_fakes
