#include "tuner-server/device/tests/submicom_fakes.h"

#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/entry/start_options.h"

namespace submicom_fakes {
std::atomic<int> watchdog_resets{0};
std::atomic<int> self_resets{0};
std::vector<uint32_t> led_causes;
void reset() {
    watchdog_resets = 0;
    self_resets = 0;
    start_options_reset();
    led_causes.clear();
}
}  // namespace submicom_fakes

uint32_t DRTPF_PD_IO_WatchDog_Reset() {
    submicom_fakes::watchdog_resets++;
    return 0;
}
uint32_t DRTPF_PD_IO_SelfReset() {
    submicom_fakes::self_resets++;
    return 0;
}
uint32_t DRTPF_Model_Io_SetLedPatternCouse(uint32_t cause) {
    submicom_fakes::led_causes.push_back(cause);
    return 0;
}
