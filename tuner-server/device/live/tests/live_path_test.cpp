#include "tuner-server/device/live/tests/live_path_test.h"

#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/ts_partializer.h"

namespace live_test {

void LivePathTest::SetUpTestSuite() {
    DRTPF_PD_Live_SetTraceLines(0);
    std::string err;
    ok_ = start_driver(&err) && first_terrestrial(&channel_, &err);
    error_ = err;
}

void LivePathTest::TearDownTestSuite() {
    stop_driver();
    DRTPF_PD_Live_SetTraceLines(1);
}

void LivePathTest::reset_live_path() {
    ASSERT_TRUE(ok_) << error_;
    std::string err;
    ASSERT_TRUE(wait_tuner(&err)) << err;
    DRTPF_PD_Tuner_ResetForTests();
    DRTPF_PD_Tuner_SetLockPollIntervalMs(5);
    DRTPF_PD_Tessim_ResetForTests();
    DRTPF_PD_TS_Partializer_Initialize();
    DRTPF_PD_Tessim_Initialize(nullptr);
}

}  // namespace live_test
