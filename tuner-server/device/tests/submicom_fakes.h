// Board and option calls as the tests see them: these definitions replace the stack's weak
// defaults in the test executable and record what the stack asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace submicom_fakes {
extern std::atomic<int> watchdog_resets;
extern std::atomic<int> self_resets;
extern int32_t fwup_result;             // what the firmware-result option reports
extern std::vector<uint32_t> led_causes;
void reset();
}  // namespace submicom_fakes
