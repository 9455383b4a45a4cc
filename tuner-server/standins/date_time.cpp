// stands in for: tuner-server/models/live/date_time.cpp
// The date-and-time model: the date counts as valid once the runtime clock's year is not 2000.
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/runtime/core/pmo_time.h"

int32_t DRTPF_Model_DateTime_IsValidDate() {
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(pmo_time_getsystem(), &dt);
    return dt.year != 2000;
}
