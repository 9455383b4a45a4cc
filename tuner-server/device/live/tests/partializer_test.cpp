// PAT/PMT detection, DIT pair and elementary PIDs of the partial-TS helpers.
#include <gtest/gtest.h>

#include "tuner-server/device/live/tests/ts_units.h"
#include "tuner-server/device/live/ts_partializer.h"

namespace {

using namespace live_test;

class Partializer : public ::testing::Test {
 protected:
    void SetUp() override {
        DRTPF_PD_TS_Partializer_Initialize();
        const pd_ts_partializer_stream_info_t info{1, 0x0400, 0};
        DRTPF_PD_TS_Partializer_SetStreamInfo(&info);
        DRTPF_PD_TS_Parttializer_Detect_PAT_PMT_Init();
    }
    static int64_t detect(const Bytes& b, size_t from = 0) {
        const pd_ts_partializer_block_t blk{b.data() + from, int64_t(b.size() - from)};
        return DRTPF_PD_TS_Parttializer_Detect_PAT_PMT(&blk);
    }
};

TEST_F(Partializer, FindsPatThenPmtUnitByUnit) {
    Bytes b;
    append(b, filler_unit(0x100));
    append(b, filler_unit(0x101));
    append(b, section_units(0x0000, pat_section(0x0400, 0x01F0)));
    append(b, filler_unit(0x100));
    append(b, section_units(0x01F0, pmt_section(0x0400, 0x01FF, 0x0111, 0x0112)));
    for (int i = 0; i < 5; ++i) append(b, filler_unit(0x100));
    ASSERT_EQ(b.size(), 10 * kUnit);
    EXPECT_EQ(detect(b), 384);
    EXPECT_EQ(DRTPF_PD_TS_Parttializer_Detect_Get_State(), 0u);
    // The caller continues after the unit it handed out.
    EXPECT_EQ(detect(b, 384 + kUnit), kUnit);
    EXPECT_EQ(DRTPF_PD_TS_Parttializer_Detect_Get_State(), 1u);
    EXPECT_EQ(detect(b, 5 * kUnit), 5 * int64_t(kUnit));  // nothing more: end of the block

    uint32_t pid = 0, last = 0;
    ts_partializer_get_video_pid(&pid, &last);
    EXPECT_EQ(pid, 0x0111u);
    EXPECT_EQ(last, 0xFFFFu);
    ts_partializer_get_audio_pid(&pid, &last);
    EXPECT_EQ(pid, 0x0112u);
}

TEST_F(Partializer, PatAcrossTwoPacketsCompletesOnTheSecond) {
    // 50 programmes make a 213-byte section: two packets.
    Bytes body;
    for (uint16_t n = 1; n <= 50; ++n) {
        const uint16_t num = n == 50 ? 0x0400 : n, pid = uint16_t(n == 50 ? 0x01F0 : 0x1000 + n);
        append(body, {uint8_t(num >> 8), uint8_t(num), uint8_t(0xE0 | (pid >> 8)), uint8_t(pid)});
    }
    const uint16_t len = uint16_t(5 + body.size() + 4);
    Bytes pat = {0x00, uint8_t(0xB0 | (len >> 8)), uint8_t(len), 0x7F, 0xE1, 0xC1, 0, 0};
    append(pat, body);
    append(pat, {0, 0, 0, 0});
    Bytes b = section_units(0x0000, pat);
    ASSERT_EQ(b.size(), 2 * kUnit);
    append(b, section_units(0x01F0, pmt_section(0x0400, 0x01FF, 0x0111, 0x0112)));
    EXPECT_EQ(detect(b), 0);
    EXPECT_EQ(detect(b, kUnit), 0);                     // second PAT packet
    EXPECT_EQ(detect(b, 2 * kUnit), 0);                 // the PMT PID is known now
    EXPECT_EQ(DRTPF_PD_TS_Parttializer_Detect_Get_State(), 1u);
}

TEST_F(Partializer, MalformedUnitsNeverReachTheFoundState) {
    Bytes b = section_units(0x0000, pat_section(0x0400, 0x01F0));
    Bytes bad_pointer = b;
    bad_pointer[8] = 200;  // pointer_field beyond the packet: the unit is skipped
    EXPECT_EQ(detect(bad_pointer), int64_t(kUnit));
    Bytes short_pmt = pmt_section(0x0400, 0x01FF, 0x0111, 0x0112);
    short_pmt[2] = 9;  // section_length below 10
    Bytes pmt_units = section_units(0x01F0, short_pmt);
    append(b, pmt_units);
    Bytes errored = section_units(0x01F0, pmt_section(0x0400, 0x01FF, 0x0111, 0x0112));
    errored[5] |= 0x80;  // transport_error_indicator
    append(b, errored);
    Bytes bad_sync = section_units(0x01F0, pmt_section(0x0400, 0x01FF, 0x0111, 0x0112));
    bad_sync[4] = 0x46;
    append(b, bad_sync);
    EXPECT_EQ(detect(b), 0);
    EXPECT_EQ(detect(b, kUnit), 0);  // the short PMT is looked at, never completes
    // The errored and unsynchronised units are skipped to the end.
    EXPECT_EQ(detect(b, 2 * kUnit), 2 * int64_t(kUnit));
    EXPECT_EQ(DRTPF_PD_TS_Parttializer_Detect_Get_State(), 0u);
}

TEST_F(Partializer, PatWithoutTheServiceLeavesDetectionSearching) {
    Bytes b = section_units(0x0000, pat_section(0x0999, 0x01F0));
    append(b, section_units(0x01F0, pmt_section(0x0400, 0x01FF, 0x0111, 0x0112)));
    EXPECT_EQ(detect(b), 0);
    EXPECT_EQ(detect(b, kUnit), int64_t(kUnit));
    EXPECT_EQ(DRTPF_PD_TS_Parttializer_Detect_Get_State(), 0u);
}

TEST_F(Partializer, WritesTheDitPair) {
    for (int transition : {0, 1}) {
        Bytes two(2 * kUnit, 0x55);
        DRTPF_PD_TS_Partializer_SetDIT(two.data(), transition);
        EXPECT_EQ(Bytes(two.begin(), two.begin() + 4), Bytes(4, 0x55));  // timestamps stay
        EXPECT_EQ(Bytes(two.begin() + 4, two.begin() + 10), (Bytes{0x47, 0x00, 0x1E, 0x20, 0xB7, 0x80}));
        EXPECT_EQ(Bytes(two.begin() + 10, two.begin() + kUnit), Bytes(182, 0x00));
        EXPECT_EQ(Bytes(two.begin() + kUnit + 4, two.begin() + kUnit + 12),
                  (Bytes{0x47, 0x40, 0x1E, 0x10, 0x00, 0x7E, 0x00, 0x01}));
        EXPECT_EQ(two[kUnit + 12], transition ? 0x80 : 0x00);
        EXPECT_EQ(Bytes(two.begin() + kUnit + 13, two.end()), Bytes(179, 0xFF));
    }
}

TEST_F(Partializer, LowLayerGettersReportZero) {
    const pd_ts_partializer_stream_info_t info{1, 0x0400, 1};
    DRTPF_PD_TS_Partializer_SetStreamInfo(&info);
    uint32_t pid = 7, last = 7;
    ts_partializer_get_video_pid(&pid, &last);
    EXPECT_EQ(pid, 0u);
    EXPECT_EQ(last, 0xFFFFu);
    EXPECT_EQ(ts_partializer_get_audio_pid(&pid, &last), 0xFFFFu);
    EXPECT_EQ(pid, 0u);
}

}  // namespace
