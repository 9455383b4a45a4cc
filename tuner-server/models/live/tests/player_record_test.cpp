// The current-event record built from a PMT digest: default components, placeholders, display
// numbers, capacities, and the hand-out while a skipped temporary service waits.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tuner-server/events/model_peers.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_internal.h"
#include "tuner-server/models/live/tests/live_fixture.h"

namespace {

using dtv_player::g_player;
using dtv_player::PmtEs;

std::atomic<uint8_t> g_wave{1};
uint32_t wave_source(uint8_t* s) {
    *s = g_wave;
    return 0;
}

class PlayerRecord : public live_test::LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        model_peers_t peers{};
        peers.system_get_input_source = wave_source;
        DRTPF_Model_SetPeers(peers);
        g_player.pmtInfo = {};
        g_player.needAutoChSkip = g_player.pmtReceived = false;
    }
    static void pmt(std::vector<PmtEs> streams) {
        g_player.pmtInfo = {};
        g_player.pmtInfo.service_id = 0x0400;
        g_player.pmtInfo.esNumber = uint8_t(streams.size());
        for (size_t i = 0; i < streams.size(); i++) g_player.pmtInfo.es[i] = streams[i];
        dtv_player::UpdateCurrentEventInfo();
    }
    static const DtvCurrentEventInfo& record() { return dtv_player::g_currentEventInfo; }
    static PmtEs audio(uint16_t pid, uint8_t tag) { return {0x0F, tag, pid, false, 0, 0}; }
    static PmtEs video(uint16_t pid, uint8_t tag) { return {0x02, tag, pid, false, 0, 0}; }
};

TEST_F(PlayerRecord, DefaultAudioAndVideo) {
    struct Case {
        uint8_t wave;
        std::vector<uint8_t> tags;
        uint16_t chosenPid;
    } cases[] = {
        {2, {0x11, 0x10}, 0x102},          // BS: the smallest qualifying tag
        {1, {0x12, 0x85, 0x10}, 0x103},    // terrestrial: the last main tag
        {1, {0x12, 0x85}, 0x102},          // terrestrial main tag 0x85
        {2, {0x85, 0x12}, 0x102},          // 0x85 does not qualify off terrestrial
        {2, {0x40}, 0x1FFF},               // nothing qualifies: a placeholder is chosen
    };
    for (const Case& c : cases) {
        g_wave = c.wave;
        std::vector<PmtEs> es{video(0x100, 0x00)};
        for (size_t i = 0; i < c.tags.size(); i++) es.push_back(audio(uint16_t(0x101 + i), c.tags[i]));
        pmt(es);
        const DtvCurrentEventInfo& r = record();
        ASSERT_LT(r.current_audio_component_idx, r.audio_component_num);
        EXPECT_EQ(r.audio_component[r.current_audio_component_idx].pid, c.chosenPid) << int(c.wave) << " " << c.tags.size();
        EXPECT_EQ(r.video_component[r.current_video_component_idx].pid, 0x100);
    }
    // No audio and no video at all: one chosen placeholder each.
    pmt({});
    EXPECT_EQ(record().audio_component_num, 1);
    EXPECT_EQ(record().audio_component[0].pid, 0x1FFF);
    EXPECT_EQ(record().video_component_num, 1);
    EXPECT_EQ(record().current_video_component_idx, 0);
    EXPECT_EQ(record().subtitle_component[0].pid, 0x1FFF);
    EXPECT_EQ(record().subtitle_component_num, 1);
}

TEST_F(PlayerRecord, DisplayNumbersFollowTheHierarchy) {
    g_wave = 2;
    PmtEs low = audio(0x112, 0x12);
    low.hierarchy = true;
    low.quality_level = 1;
    low.referPid = 0x110;
    PmtEs main = audio(0x110, 0x10);
    main.hierarchy = true;
    main.quality_level = 0;
    main.referPid = 0x1FFF;
    PmtEs second = audio(0x111, 0x11);
    second.hierarchy = true;
    second.quality_level = 0;
    second.referPid = 0x1FFF;
    pmt({main, second, low});
    const DtvCurrentEventInfo& r = record();
    ASSERT_EQ(r.audio_component_num, 3);
    EXPECT_EQ(r.audio_component[0].indication_number, 1);
    EXPECT_EQ(r.audio_component[1].indication_number, 2);
    EXPECT_EQ(r.audio_component[2].indication_number, 1);
    EXPECT_EQ(r.audio_component[2].referComponent_tag, 0x10);
}

TEST_F(PlayerRecord, ListsStopAtTheirCapacity) {
    g_wave = 2;
    std::vector<PmtEs> es;
    for (uint16_t i = 0; i < 16; i++) es.push_back(audio(uint16_t(0x200 + i), uint8_t(0x10 + i)));
    pmt(es);
    EXPECT_EQ(record().audio_component_num, kDtvPlayerComponents);
    EXPECT_EQ(record().audio_component[12].pid, 0x20C);
    EXPECT_EQ(record().audio_component[record().current_audio_component_idx].pid, 0x200);
    // Thirteen streams of which none qualifies: the placeholder takes the last place.
    es.clear();
    for (uint16_t i = 0; i < 14; i++) es.push_back(audio(uint16_t(0x200 + i), 0x40));
    pmt(es);
    EXPECT_EQ(record().audio_component_num, kDtvPlayerComponents);
    EXPECT_EQ(record().current_audio_component_idx, 12);
    EXPECT_EQ(record().audio_component[12].pid, 0x1FFF);
}

TEST_F(PlayerRecord, NotHandedOutWhileASkippedTemporaryServiceWaits) {
    const DtvCurrentEventInfo* info = nullptr;
    ASSERT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0u);
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
    g_player.needAutoChSkip = true;
    EXPECT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0x80000002u);
    EXPECT_NE(info, nullptr);
    // No read lock was left behind: the record can be written from another task.
    std::thread writer([] { dtv_player::InitCurrentEventEnfoForSelecting(); });
    writer.join();
    g_player.pmtReceived = true;
    EXPECT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0u);
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
    g_player.needAutoChSkip = g_player.pmtReceived = false;
}

}  // namespace
