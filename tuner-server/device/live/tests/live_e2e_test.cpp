// The live path end to end: the driver proxy with the simulated tuner (fast mode), the
// platform layer's link, the device layer's tuner, streaming device and receive thread.
#include <gtest/gtest.h>

#include "platform/tuner-device/sim_tuner.h"
#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/driver_fixture.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/device/live/tests/ts_units.h"
#include "tuner-server/device/live/ts_partializer.h"

namespace {

using namespace live_test;

class LiveEndToEnd : public LivePathTest {
 protected:
    void SetUp() override { reset_live_path(); }
    void TearDown() override {
        DRTPF_PD_Tessim_StopStreaming(nullptr, nullptr);
        DRTPF_PD_Tessim_ResetForTests();
        auto s = quarn::tuner_sim::settings();
        s.unlocked_level.lockState = 0;
        quarn::tuner_sim::set_settings(s);
    }
    static uint8_t tune(uint32_t mhz) {
        DRTPF_PD_Tuner_SetSource(0, channel_.source);
        DRTPF_PD_Tuner_SetServiceid(0, channel_.service_id);
        // The simulated tuner finds a carrier by its transport stream id even on terrestrial,
        // where the tuner manager leaves it 0; give it as for a satellite.
        DRTPF_PD_Tuner_SetTsid(0, channel_.tsid);
        uint8_t locked = 9;
        EXPECT_EQ(DRTPF_PD_Tuner_SetChannel(0, mhz, &locked), 0);
        return locked;
    }
    static void start_live() {
        ASSERT_EQ(tune(channel_.mhz), 1);
        DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
        trascode_setting_t_ through{};
        ASSERT_EQ(DRTPF_PD_Tessim_SetTranscodeSettingForLive(&through), 0);
        pd_tessim_ctrl_transcode_setting_t s{};
        s.input_source = 1;
        s.service_id = channel_.service_id;
        ASSERT_EQ(DRTPF_PD_Tessim_SetTranscodeSetting(&s), 0);
        ASSERT_EQ(DRTPF_PD_Tessim_StartStreaming(nullptr, nullptr, nullptr, nullptr, 0), 0);
    }
    static Bytes next_data(int limit = 400) {
        for (int i = 0; i < limit; ++i) {
            uint8_t* d = nullptr;
            int32_t len = 0;
            DRTPF_PD_Tessim_ReadStreamData(&d, nullptr, &len, 0);
            if (len > 0) return Bytes(d, d + len);
        }
        ADD_FAILURE() << "no data";
        return {};
    }
};

TEST_F(LiveEndToEnd, TuningLocksWithinThePollLimit) {
    EXPECT_EQ(tune(channel_.mhz), 1);
    EXPECT_LT(DRTPF_PD_Tuner_GetLastLockPolls(), uint32_t(PD_TUNER_LOCK_POLLS));
    uint8_t locked = 0;
    EXPECT_EQ(DRTPF_PD_Tuner_GetSyncStatus(0, &locked), 0);
    EXPECT_EQ(locked, 1);
}

TEST_F(LiveEndToEnd, UnknownChannelTimesOutAfterAllPolls) {
    // A tuner that keeps searching never gives a final lock state.
    auto s = quarn::tuner_sim::settings();
    s.unlocked_level.lockState = 2;
    quarn::tuner_sim::set_settings(s);
    EXPECT_EQ(tune(channel_.mhz + 7), 0);
    EXPECT_EQ(DRTPF_PD_Tuner_GetLastLockPolls(), uint32_t(PD_TUNER_LOCK_POLLS));
    // With the simulated tuner's usual answer (unlocked, 0) the wait ends at the first poll.
    s.unlocked_level.lockState = 0;
    quarn::tuner_sim::set_settings(s);
    EXPECT_EQ(tune(channel_.mhz + 7), 0);
    EXPECT_EQ(DRTPF_PD_Tuner_GetLastLockPolls(), 1u);
}

TEST_F(LiveEndToEnd, FirstDataStartsWithPatAndPmt) {
    start_live();
    const Bytes pat = next_data();
    ASSERT_EQ(pat.size(), kUnit);
    ASSERT_EQ(unit_pid(pat.data()), 0x0000);
    uint32_t pmt_pid = 0xFFFF;
    psi_analyze_getPidPmtFromPAT(&pmt_pid, pat.data() + 9 + pat[8], uint32_t(kUnit - 9 - pat[8]), nullptr, 0,
                                 channel_.service_id);
    ASSERT_NE(pmt_pid, 0xFFFFu);
    Bytes pmt = next_data();
    // A PAT repeated before the PMT arrives is handed out as well.
    while (pmt.size() == kUnit && unit_pid(pmt.data()) == 0x0000) pmt = next_data();
    ASSERT_EQ(pmt.size(), kUnit);
    EXPECT_EQ(unit_pid(pmt.data()), pmt_pid);
    EXPECT_EQ(DRTPF_PD_TS_Parttializer_Detect_Get_State(), 1u);
    uint32_t video = 0, audio = 0;
    ts_partializer_get_video_pid(&video, nullptr);
    ts_partializer_get_audio_pid(&audio, nullptr);
    EXPECT_NE(video, 0xFFFFu);
    EXPECT_NE(audio, 0xFFFFu);
    // Whole blocks of timestamped units follow.
    const Bytes block = next_data();
    ASSERT_GT(block.size(), kUnit);
    ASSERT_EQ(block.size() % kUnit, 0u);
    for (size_t at = 0; at < block.size(); at += kUnit) ASSERT_EQ(block[at + 4], 0x47) << at;
}

TEST_F(LiveEndToEnd, SilenceIsFilledWithTimestampedNullUnits) {
    start_live();
    next_data();  // PAT
    next_data();  // PMT
    ASSERT_TRUE(quarn::tuner_sim::unplug());
    // The fill is a whole block of null units. Blocks read before the unplug shows carry the
    // broadcast, whose own stuffing is null packets too: a block that starts with one may go on
    // with data, so only a block of nothing but null units is the fill.
    bool filled = false;
    for (int i = 0; i < 400 && !filled; ++i) {
        const Bytes b = next_data();
        if (b.size() != size_t(STREAM_THREAD_READ_LENGTH)) continue;
        bool nulls = true;
        for (size_t at = 0; at < b.size() && nulls; at += kUnit) nulls = unit_pid(b.data() + at) == 0x1FFF;
        if (!nulls) continue;
        for (size_t at = 0; at < b.size(); at += kUnit) EXPECT_EQ(b[at + 4], 0x47) << at;
        filled = true;
    }
    EXPECT_TRUE(filled);
    DRTPF_PD_Tessim_StopStreaming(nullptr, nullptr);
    quarn::tuner_sim::plug();
    std::string err;
    EXPECT_TRUE(wait_tuner(&err)) << err;
}

TEST_F(LiveEndToEnd, BlackScreenGoesOutBehindItsDitPair) {
    start_live();
    next_data();  // PAT: live data went out
    Bytes black;
    for (uint32_t i = 0; i < 54; ++i) append(black, filler_unit(0x0100, 500000 + i * 1692));
    ASSERT_EQ(DRTPF_PD_Tessim_SetBlkScrTsData(black.data(), int32_t(black.size()), 0x100, 0x110, 0, 0, 0, 0), 0);
    const Bytes dit = next_data();
    ASSERT_EQ(dit.size(), 2 * kUnit);
    EXPECT_EQ(unit_pid(dit.data()), 0x001E);
    EXPECT_EQ(unit_timestamp(dit.data() + kUnit), 500000u - 1692u);
    EXPECT_EQ(next_data(), black);
    int32_t live = 0;
    DRTPF_PD_Tessim_GetStates(&live, nullptr, nullptr);
    EXPECT_EQ(live, 3);  // the preview runs again
}

}  // namespace
