// Streaming device over a stand-in preview: user states, first data with the tables, the
// black-screen splice with its DIT pair, settings and the device mutex around reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/device/live/tests/fake_preview.h"
#include "tuner-server/device/live/tests/ts_units.h"
#include "tuner-server/device/live/ts_partializer.h"

namespace {

using namespace live_test;

constexpr uint16_t kPmtPid = 0x01F0, kPcrPid = 0x01FF, kVideo = 0x0111, kAudio = 0x0112;

class Tessim : public ::testing::Test {
 protected:
    void SetUp() override {
        g_fake = &fake_;
        DRTPF_PD_Live_SetTraceLines(0);
        DRTPF_PD_SetPrefAccess(nullptr);
        DRTPF_PD_Tessim_SetPlatform(&kFakePlatform);
        DRTPF_PD_Tessim_ResetForTests();
        DRTPF_PD_TS_Partializer_Initialize();
        SetStreamThreadPreviewSource(fake_source);
        DRTPF_PD_Tessim_Initialize(nullptr);
    }
    void TearDown() override {
        fake_.set_hold(false);
        DRTPF_PD_Tessim_ResetForTests();
        DRTPF_PD_Tessim_SetPlatform(nullptr);
        DRTPF_PD_Live_SetTraceLines(1);
        g_fake = nullptr;
    }
    static int32_t live_state() {
        int32_t live = 0;
        DRTPF_PD_Tessim_GetStates(&live, nullptr, nullptr);
        return live;
    }
    static void set_live(uint32_t network_delivery) {
        pd_tessim_ctrl_transcode_setting_t s{};
        s.input_source = 1;
        s.service_id = 0x0400;
        s.width = 1280;
        s.height = 720;
        s.bitrate = s.maxBitrate = 4000;
        s.aveBitrate = 3500;
        s.minBitrate = 3000;
        s.network_delivery = network_delivery;
        ASSERT_EQ(DRTPF_PD_Tessim_SetTranscodeSetting(&s), 0);
    }
    // Live streaming of a received channel.
    void start_live(uint32_t network_delivery = 0, bool first_read = true) {
        DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
        set_live(network_delivery);
        ASSERT_EQ(DRTPF_PD_Tessim_StartStreaming(nullptr, nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(live_state(), 3);
        if (first_read) prime();
    }
    // One read that reaches the receive thread: from then on it keeps blocks for the reader.
    static void prime() {
        uint8_t* d = nullptr;
        int32_t len = 0;
        DRTPF_PD_Tessim_ReadStreamData(&d, nullptr, &len, 0);
    }
    // The next read that returns data (null blocks of an idle preview are skipped).
    static Bytes next_data(int limit = 200) {
        for (int i = 0; i < limit; ++i) {
            uint8_t *d = nullptr, *second = nullptr;
            int32_t len = 0;
            EXPECT_EQ(DRTPF_PD_Tessim_ReadStreamData(&d, &second, &len, 0), 0);
            if (len > 0 && unit_pid(d) != 0x1FFF) return Bytes(d, d + len);
        }
        ADD_FAILURE() << "no data";
        return {};
    }
    static Bytes tables_block(uint32_t ts) {
        Bytes b;
        append(b, filler_unit(kVideo, ts));
        append(b, section_units(0x0000, pat_section(0x0400, kPmtPid), ts + 1));
        append(b, filler_unit(kAudio, ts + 2));
        append(b, section_units(kPmtPid, pmt_section(0x0400, kPcrPid, kVideo, kAudio), ts + 3));
        for (uint32_t i = 0; i < 20; ++i) append(b, filler_unit(kVideo, ts + 4 + i));
        return b;
    }
    FakePreview fake_;
};

TEST_F(Tessim, LiveStartWaitsForAReceivedChannel) {
    set_live(0);
    ASSERT_EQ(DRTPF_PD_Tessim_StartStreaming(nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(live_state(), 4);
    EXPECT_EQ(fake_.count("setup"), 0);
    EXPECT_EQ(DRTPF_PD_Tessim_IsSendingStreamData(), 1);
    DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
    EXPECT_EQ(live_state(), 3);
    EXPECT_EQ(fake_.count("setup"), 1);
    EXPECT_EQ(fake_.count("start"), 1);
    EXPECT_EQ(StreamThreadIsRunning(eIndex_ReceiveTSOut1), 1);
    DRTPF_PD_Tessim_StopStreaming(nullptr, nullptr);
    EXPECT_EQ(live_state(), 2);
    EXPECT_EQ(fake_.count("stop"), 1);
    EXPECT_EQ(StreamThreadIsRunning(eIndex_ReceiveTSOut1), 0);
    EXPECT_EQ(DRTPF_PD_Tessim_IsSendingStreamData(), 0);
}

TEST_F(Tessim, FirstDataIsThePatThenThePmtThenWholeBlocks) {
    start_live();
    fake_.push(tables_block(100));
    fake_.push(tables_block(500));
    const Bytes pat = next_data();
    ASSERT_EQ(pat.size(), kUnit);
    EXPECT_EQ(unit_pid(pat.data()), 0x0000);
    const Bytes pmt = next_data();
    ASSERT_EQ(pmt.size(), kUnit);
    EXPECT_EQ(unit_pid(pmt.data()), kPmtPid);
    const Bytes whole = next_data();
    EXPECT_EQ(whole.size(), tables_block(0).size());
    EXPECT_EQ(unit_timestamp(whole.data()), 500u);
}

TEST_F(Tessim, NetworkDeliveryGivesWholeBlocksAndNoChannelGivesNothing) {
    start_live(1);
    fake_.push(tables_block(100));
    EXPECT_EQ(next_data().size(), tables_block(0).size());
    DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 0);
    fake_.push(tables_block(200));
    for (int i = 0; i < 20; ++i) {
        uint8_t* d = nullptr;
        int32_t len = -1;
        DRTPF_PD_Tessim_ReadStreamData(&d, nullptr, &len, 0);
        EXPECT_EQ(len, 0);
    }
}

TEST_F(Tessim, BlackScreenIsSplicedBehindADitPairAndLiveResumesAtTheEndMarks) {
    start_live();
    fake_.push(tables_block(100));
    next_data();  // PAT
    next_data();  // PMT: the audio PID is known from here on
    const int setups = fake_.count("setup");

    Bytes black;
    append(black, filler_unit(0x0100, 90000));
    append(black, filler_unit(0x0100, 91692));
    ASSERT_EQ(DRTPF_PD_Tessim_SetBlkScrTsData(black.data(), int32_t(black.size()), 0x0100, 0x0110,
                                              5000, 6000, 7000, 8000),
              0);
    EXPECT_EQ(live_state(), 4);  // the preview pauses for the black screen
    EXPECT_EQ(fake_.count("stop"), 1);

    const Bytes dit = next_data();
    ASSERT_EQ(dit.size(), 2 * kUnit);
    EXPECT_EQ(unit_pid(dit.data()), 0x001E);
    EXPECT_EQ(unit_pid(dit.data() + kUnit), 0x001E);
    EXPECT_EQ(dit[kUnit + 9], 0x7E);
    EXPECT_EQ(unit_timestamp(dit.data()), 90000u - 3384u);
    EXPECT_EQ(unit_timestamp(dit.data() + kUnit), 90000u - 1692u);
    EXPECT_EQ(live_state(), 3);
    EXPECT_EQ(fake_.count("setup"), setups + 1);  // the preview starts again

    EXPECT_EQ(next_data(), black);

    // Live data comes back from the first unit at or before the end marks. The restart set the
    // stream information again, which forgets the audio PID, so only the PCR mark counts.
    prime();
    Bytes live;
    append(live, pcr_unit(kPcrPid, 9000, 1));  // after the end PCR
    append(live, pcr_unit(kPcrPid, 6500, 2));
    append(live, filler_unit(kVideo, 3));
    append(live, pes_unit(kAudio, 7900, 4));
    append(live, filler_unit(kVideo, 5));
    fake_.push(live);
    // The detector already found the tables, so whole blocks go out.
    const Bytes resumed = next_data();
    ASSERT_EQ(resumed.size(), 4 * kUnit);
    EXPECT_EQ(unit_timestamp(resumed.data()), 2u);
}

TEST_F(Tessim, BlackScreenQueueKeepsFiveSlotsFreeAndCutsLongBlocks) {
    start_live();
    Bytes big(12000, 0);
    for (size_t at = 0; at + kUnit <= big.size(); at += kUnit) {
        const Bytes u = filler_unit(0x0100, uint32_t(at));
        std::copy(u.begin(), u.end(), big.begin() + long(at));
    }
    ASSERT_EQ(DRTPF_PD_Tessim_SetBlkScrTsData(big.data(), int32_t(big.size()), 0x100, 0x110, 0, 0, 0, 0), 0);
    for (int i = 1; i < 26; ++i)
        ASSERT_EQ(DRTPF_PD_Tessim_SetBlkScrTsData(big.data(), 384, 0x100, 0x110, 0, 0, 0, 0), 0) << i;
    EXPECT_EQ(DRTPF_PD_Tessim_SetBlkScrTsData(big.data(), 384, 0x100, 0x110, 0, 0, 0, 0), -1);
    EXPECT_EQ(DRTPF_PD_Tessim_SetBlkScrTsData(nullptr, 0, 0, 0, 0, 0, 0, 0), -1);  // still full
    // No live data went out since the start: no DIT pair, the cut block first.
    EXPECT_EQ(next_data().size(), size_t(PD_TESSIM_BLKSCR_SLOT_SIZE));
    EXPECT_EQ(next_data().size(), 384u);
}

TEST_F(Tessim, SettingsFollowTheirRules) {
    pd_tessim_ctrl_transcode_setting_t s{};
    s.bitrate = 3000;
    EXPECT_EQ(DRTPF_PD_Tessim_GetBitrateSetting(&s), 2);
    ASSERT_EQ(DRTPF_PD_Tessim_SetBitrateSetting(4, &s), 0);
    EXPECT_EQ(s.aveBitrate, 3500u);
    ASSERT_EQ(DRTPF_PD_Tessim_SetBitrateSetting(0, &s), 0);
    EXPECT_EQ(s.width, 1920u);

    // A network-delivery preset changes neither the live setting nor the live state.
    pd_tessim_ctrl_transcode_setting_t preset{};
    preset.network_delivery = 1;
    preset.width = 640;
    preset.height = 360;
    preset.bitrate = preset.maxBitrate = preset.aveBitrate = preset.minBitrate = 900;
    preset.dualMonoral = 2;
    ASSERT_EQ(DRTPF_PD_Tessim_SetTranscodeSetting(&preset), 0);
    EXPECT_EQ(live_state(), 1);
    pd_tessim_ctrl_transcode_setting_t got{};
    DRTPF_PD_Tessim_GetTranscodeSetting(&got);
    EXPECT_EQ(got.width, 1280u);
    // A client setting with zeros takes the preset's values.
    pd_tessim_ctrl_transcode_setting_t client{};
    client.input_source = 1;
    client.network_delivery = 1;
    client.dualMonoral = 9;
    ASSERT_EQ(DRTPF_PD_Tessim_SetTranscodeSetting(&client), 0);
    DRTPF_PD_Tessim_GetTranscodeSetting(&got);
    EXPECT_EQ(got.width, 640u);
    EXPECT_EQ(got.aveBitrate, 900u);
    EXPECT_EQ(got.dualMonoral, 2u);
    EXPECT_EQ(live_state(), 2);

    start_live();
    EXPECT_EQ(DRTPF_PD_Tessim_SetTranscodeSetting(&client), PD_TESSIM_RESULT_WRONG_STATE);
    trascode_setting_t_ p{};
    p.isTranscode = 1;  // differs from the stored pass-through while the preview runs
    EXPECT_EQ(DRTPF_PD_Tessim_SetTranscodeSettingForLive(&p), PD_TESSIM_RESULT_NOT_AVAILABLE);
}

TEST_F(Tessim, RecordingRestartsThePreviewOnlyForADifferentSetting) {
    ASSERT_EQ(TranscodeQuality_SetRecQuality(2), 0);
    start_live();
    pd_tessim_ctrl_transcode_setting_t live{};
    DRTPF_PD_Tessim_GetTranscodeSetting(&live);
    DRTPF_PD_Tessim_Rec_StartDevice();
    ASSERT_EQ(DRTPF_PD_Tessim_Rec_SetTranscodeSetting(&live), 0);
    ASSERT_EQ(DRTPF_PD_Tessim_Rec_Start(), 0);
    EXPECT_EQ(fake_.count("setup"), 1);
    int32_t rec = 0;
    DRTPF_PD_Tessim_GetStates(nullptr, &rec, nullptr);
    EXPECT_EQ(rec, 3);
    DRTPF_PD_Tessim_Rec_Stop();
    pd_tessim_ctrl_transcode_setting_t other = live;
    other.bitrate = 8000;
    ASSERT_EQ(DRTPF_PD_Tessim_Rec_SetTranscodeSetting(&other), 0);
    EXPECT_EQ(fake_.count("stop"), 1);
    EXPECT_EQ(fake_.count("setup"), 2);
    // The recording set-up takes the recording quality's preview (quality 2 transcodes).
    std::lock_guard<std::mutex> lk(fake_.mu);
    EXPECT_EQ(fake_.setups.back(), 1);
}

TEST_F(Tessim, StopOfThePreviewWaitsForAPendingRead) {
    DRTPF_PD_Live_SetTraceSink([](const char* line) {
        if (strstr(line, "_ReadStreamData, Rec")) g_fake->mark("reading");
    });
    fake_.set_hold(true);  // the first preview read does not return yet
    start_live(1, false);
    std::atomic<bool> read_done{false}, stop_started{false};
    std::thread reader([&] {
        uint8_t* d = nullptr;
        int32_t len = 0;
        DRTPF_PD_Tessim_ReadStreamData(&d, nullptr, &len, 0);
        read_done = true;
    });
    // The reader is inside the device once its state line comes.
    fake_.wait([&] { return std::find(fake_.events.begin(), fake_.events.end(), "reading") != fake_.events.end(); });
    std::thread stopper([&] {
        stop_started = true;
        DRTPF_PD_Tessim_StopStreaming(nullptr, nullptr);
    });
    while (!stop_started) std::this_thread::yield();
    // Give a stop that did not wait the chance to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fake_.count("null_push"), 0);
    EXPECT_FALSE(read_done);
    fake_.push(tables_block(1));
    fake_.set_hold(false);
    reader.join();
    stopper.join();
    EXPECT_TRUE(read_done);
    EXPECT_EQ(fake_.count("null_push"), 1);
    EXPECT_EQ(live_state(), 2);
    DRTPF_PD_Live_SetTraceSink(nullptr);
}

}  // namespace
