// The start options as the sub-microcontroller stack reads them.
#include "tuner-server/device/submicom/submicom_board.h"

#include "tuner-server/entry/start_options.h"

// The start options as read by the host: fwup 0 or 1 when given, 2 (normal start) otherwise.
int32_t submicom_option_fwup_result() {
    return g_options.fwup == 0 || g_options.fwup == 1 ? g_options.fwup : -1;
}
uint32_t submicom_option_start_type() {
    return g_options.start > 0 ? static_cast<uint32_t>(g_options.start) : 0;
}
