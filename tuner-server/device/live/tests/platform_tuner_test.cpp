// Tuner layer without a driver proxy: frequency conversion, sources and the lock wait when no
// lock state ever comes.
#include <gtest/gtest.h>

#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace {

class PlatformTuner : public ::testing::Test {
 protected:
    void SetUp() override {
        DRTPF_PD_Live_SetTraceLines(0);
        DRTPF_PD_Tuner_ResetForTests();
        DRTPF_PD_Tuner_SetLockPollIntervalMs(0);
    }
    void TearDown() override {
        MacPD_shutdownTuner();
        DRTPF_PD_Tuner_ResetForTests();
        DRTPF_PD_Live_SetTraceLines(1);
    }
};

TEST_F(PlatformTuner, ConvertsChannelFrequencies) {
    struct Case {
        int32_t source;
        uint32_t mhz;
        int32_t wave;
        uint64_t hz;
    } cases[] = {
        {1, 473, 0, 473142857},     {2, 1049, 1, 1049000000}, {3, 1000, 0, 1000142857},
        {3, 1001, 2, 1001000000},   {2, 470, 0, 470142857},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mhz);
        DRTPF_PD_Tuner_SetSource(0, c.source);
        uint8_t locked = 9;
        ASSERT_EQ(DRTPF_PD_Tuner_SetChannel(0, c.mhz, &locked), 0);
        int32_t wave = -1;
        uint64_t hz = 0;
        DRTPF_PD_Tuner_GetPending(&wave, &hz, nullptr, nullptr);
        EXPECT_EQ(wave, c.wave);
        EXPECT_EQ(hz, c.hz);
        EXPECT_EQ(locked, 0);
    }
    DRTPF_PD_Tuner_SetSource(0, 2);
    DRTPF_PD_Tuner_SetChannelFine(100000, nullptr);
    uint64_t hz = 0;
    int32_t wave = -1;
    DRTPF_PD_Tuner_GetPending(&wave, &hz, nullptr, nullptr);
    EXPECT_EQ(hz, 1000142857u);
    EXPECT_EQ(wave, 1);  // the fine form leaves the wave alone
    DRTPF_PD_Tuner_SetChannelFine(104900, nullptr);
    DRTPF_PD_Tuner_GetPending(nullptr, &hz, nullptr, nullptr);
    EXPECT_EQ(hz, 1049000000u);
}

TEST_F(PlatformTuner, SourcesOutsideTheRangeAreTerrestrial) {
    for (int32_t source : {0, 4}) {
        DRTPF_PD_Tuner_SetSource(0, 3);
        DRTPF_PD_Tuner_SetTsid(0, 0x4010);
        DRTPF_PD_Tuner_SetSource(0, source);
        uint8_t got = 0;
        DRTPF_PD_Tuner_GetSource(0, &got);
        EXPECT_EQ(got, 1);
        uint16_t tsid = 1;
        DRTPF_PD_Tuner_GetPending(nullptr, nullptr, &tsid, nullptr);
        EXPECT_EQ(tsid, 0);  // a new source forgets the stream id
    }
}

TEST_F(PlatformTuner, WithoutALockStateTheWaitEndsAfterAllPolls) {
    uint8_t locked = 9;
    EXPECT_EQ(DRTPF_PD_Tuner_SetChannel(0, 521, &locked), 0);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(DRTPF_PD_Tuner_GetLastLockPolls(), uint32_t(PD_TUNER_LOCK_POLLS));
    // Signal reads fail without a tuner and leave their outputs alone.
    uint32_t agc = 77;
    EXPECT_EQ(DRTPF_PD_Tuner_GetAGC(0, &agc), int32_t(0x80000002u));
    EXPECT_EQ(agc, 77u);
    EXPECT_EQ(DRTPF_PD_Tuner_SetServiceid(0, 0x0400), int32_t(0x8000000Au));
    uint16_t sid = 0;
    DRTPF_PD_Tuner_GetPending(nullptr, nullptr, nullptr, &sid);
    EXPECT_EQ(sid, 0x0400);  // kept although the platform refused it
}

}  // namespace
