// The live player's lists without its task: the saved record in partition 41, the automatic
// terrestrial key assignment, the BS and CS default keys and the up/down ordering.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

struct Svc {
    uint16_t sid, number, four, slot;
    uint8_t type;
};

// Writes the terrestrial lists: one channel per key id given, and the services.
void set_terrestrial(const std::vector<uint8_t>& keyIds, const std::vector<Svc>& services) {
    DtvScannerLists_WriteLockChannels();
    DtvScannerLists_WriteLockServices();
    ChannelInfoList* c = DtvScannerLists_Channels(kWaveTr);
    ServiceInfoList* s = DtvScannerLists_Services(kWaveTr);
    std::memset(c, 0, sizeof *c);
    std::memset(s, 0, sizeof *s);
    c->count = uint32_t(keyIds.size());
    for (size_t i = 0; i < keyIds.size(); i++) {
        c->channels[i].tsid = uint16_t(0x7F00 + i);
        c->channels[i].remote_control_key_id = keyIds[i];
        c->channels[i].area_code = uint16_t(100 + i);
    }
    s->count = uint32_t(services.size());
    for (size_t i = 0; i < services.size(); i++) {
        DtvServiceInfo& v = s->services[i];
        v.service_id = services[i].sid;
        v.direct_selection_number = services[i].number;
        v.fourColumnNumber = services[i].four;
        v.channelInfoIndex = services[i].slot;
        v.service_type = services[i].type;
    }
    DtvScannerLists_WriteUnlockServices();
    DtvScannerLists_WriteUnlockChannels();
}

std::vector<uint16_t> keys(uint8_t wave) {
    const uint16_t* k = nullptr;
    EXPECT_EQ(DRTPF_Model_DtvPlayer_GetRemoconKeyList(&k, wave), 0u);
    std::vector<uint16_t> out(k, k + 12);
    DRTPF_Model_DtvPlayer_ReleaseRemoconKeyList();
    return out;
}

std::vector<uint16_t> up_down(uint8_t wave) {
    const DPlayerUpDownList* l = nullptr;
    DRTPF_Model_DtvPlayer_GetUpDownList(&l);
    std::vector<uint16_t> out;
    for (uint32_t i = 0; i < l[wave - 1].count; i++) out.push_back(l[wave - 1].entries[i].service_id);
    DRTPF_Model_DtvPlayer_ReleaseUpDownList();
    return out;
}

class PlayerLists : public live_test::LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        MacPD_resetHostState();
        ASSERT_EQ(DtvScannerLists_Initialize(), 0u);
    }
};

TEST_F(PlayerLists, SavedRecordIsKeptAcrossAStartAndRebuiltWhenItHasAnotherSize) {
    set_terrestrial({1, 2}, {{0x400, 11, 11, 0, 1}, {0x408, 21, 21, 1, 1}});
    // A BS channel, so the BS keys take their defaults.
    std::vector<uint8_t> bs(4 + 36, 0);
    bs[0] = 1;
    ASSERT_EQ(DRTPF_Model_DtvScanner_SaveList(bs.data(), 40, kListTypeBsChannels), 0u);
    ASSERT_EQ(DtvPlayer_Initialize(), 0u);  // no record yet: keys assigned and saved
    EXPECT_EQ(keys(1)[0], 0x400);
    EXPECT_EQ(keys(1)[1], 0x408);
    const std::vector<uint16_t> bsKeys = {101, 0xFFFF, 103, 141, 151, 161, 171, 181, 191, 200, 211, 222};
    EXPECT_EQ(keys(2), bsKeys);
    EXPECT_EQ(up_down(1), (std::vector<uint16_t>{0x400, 0x408}));

    // The record in the store is the whole 7,284 bytes; a changed one comes back as it is.
    DPlayerSaveData rec{};
    int32_t h = pmo_mtd_open(0, kDtvPlayerSaveDataPartition, PMO_MTD_MODE_READ);
    ASSERT_GE(h, 0);
    pmo_mtd_info_t info{};
    ASSERT_EQ(pmo_mtd_getInfo(uint32_t(h), &info), 0);
    EXPECT_EQ(info.size, sizeof rec);
    ASSERT_GE(pmo_mtd_read(uint32_t(h), 0, &rec, sizeof rec), 0);
    pmo_mtd_close(uint32_t(h));
    rec.remoconKey[0][5] = 0x1234;
    rec.upDown[2].count = 5000;  // a count past the list is cut to it
    h = pmo_mtd_open(0, kDtvPlayerSaveDataPartition, PMO_MTD_MODE_WRITE);
    ASSERT_GE(pmo_mtd_write(uint32_t(h), 0, &rec, sizeof rec), 0);
    pmo_mtd_close(uint32_t(h));
    ASSERT_EQ(DtvPlayer_Initialize(), 0u);
    EXPECT_EQ(keys(1)[5], 0x1234);
    const DPlayerUpDownList* l = nullptr;
    DRTPF_Model_DtvPlayer_GetUpDownList(&l);
    EXPECT_EQ(l[2].count, kDtvPlayerUpDownEntries);
    DRTPF_Model_DtvPlayer_ReleaseUpDownList();

    // 4 bytes short: not used, everything rebuilt.
    h = pmo_mtd_open(0, kDtvPlayerSaveDataPartition, PMO_MTD_MODE_WRITE);
    ASSERT_GE(pmo_mtd_write(uint32_t(h), 0, &rec, sizeof rec - 4), 0);
    pmo_mtd_close(uint32_t(h));
    ASSERT_EQ(DtvPlayer_Initialize(), 0u);
    EXPECT_EQ(keys(1)[5], 0xFFFF);
    EXPECT_EQ(keys(1)[0], 0x400);
    EXPECT_EQ(keys(2), bsKeys);
}

TEST_F(PlayerLists, KeyAssignmentSkipsSurplusChannelsSharingAKeyId) {
    // Fourteen channels outside the receiver's area: key ids 1..12, then 1 and 2 again.
    std::vector<uint8_t> ids;
    std::vector<Svc> services;
    for (uint8_t k = 1; k <= 12; k++) ids.push_back(k);
    ids.push_back(1);
    ids.push_back(2);
    for (uint16_t ch = 0; ch < ids.size(); ch++) services.push_back({uint16_t(0x400 + ch * 8), uint16_t(ch + 1), uint16_t(ch + 1), ch, 1});
    set_terrestrial(ids, services);
    DtvPlayer_SetRemocon();
    const std::vector<uint16_t> k = keys(1);
    for (uint16_t key = 1; key <= 12; key++) EXPECT_EQ(k[key - 1], 0x400 + (key - 1) * 8) << key;
    // An empty terrestrial list leaves every key free.
    set_terrestrial({}, {});
    DtvPlayer_SetRemocon();
    EXPECT_EQ(keys(1), std::vector<uint16_t>(12, 0xFFFF));
}

TEST_F(PlayerLists, UpDownOrder) {
    // Stream 0 has 011 and 012; the relay streams 1 and 2 carry 011 with branches 1 and 2
    // (listed 2011 first); stream 3 has 021. One-segment services (0xA4) are left out.
    set_terrestrial({1, 1, 1, 2}, {{0x0A, 21, 21, 3, 1},
                                   {0x01, 11, 11, 0, 1},
                                   {0x03, 11, 2011, 2, 1},
                                   {0x02, 11, 1011, 1, 1},
                                   {0x05, 11, 11, 0, 0xA4},
                                   {0x04, 12, 12, 0, 1}});
    ASSERT_EQ(DtvPlayer_SetUpDownChannelList(1), 1u);
    EXPECT_EQ(up_down(1), (std::vector<uint16_t>{0x01, 0x04, 0x02, 0x03, 0x0A}));
}

TEST_F(PlayerLists, BsAndCsKeysAreFreeWithAnEmptyChannelList) {
    DtvPlayer_InitBsCsRemoconList(2);
    DtvPlayer_InitBsCsRemoconList(3);
    EXPECT_EQ(keys(2), std::vector<uint16_t>(12, 0xFFFF));
    EXPECT_EQ(keys(3), std::vector<uint16_t>(12, 0xFFFF));
    const uint16_t* k = nullptr;
    EXPECT_EQ(DRTPF_Model_DtvPlayer_GetRemoconKeyList(&k, 4), 0x80000001u);
    EXPECT_EQ(k, nullptr);
}

// The player's task with this test in the DTV dispatcher's place: a tuner start that fails
// after the select answer is raised to the view, and the next selection withdraws it.
class PlayerTask : public PlayerLists {
   protected:
    void stop_models() override { DtvPlayer_Stop(); }
    // The next event of that type on the fake dispatcher queue (others are dropped).
    bool next(uint32_t type, _event_t* out, int ms = 5000) {
        while (take(gDtvQueue.load(), out, ms))
            if (out->header.type == type) return true;
        return false;
    }
};

TEST_F(PlayerTask, StartFailureAfterTheAnswerIsRaisedAndWithdrawn) {
    gDtvQueue = fake_queue("DtvDispatcher", 100);
    const int32_t requester = fake_queue("Requester");
    set_terrestrial({1}, {{0x400, 11, 11, 0, 1}});
    model_peers_t peers{};
    peers.system_get_input_source = [](uint8_t* source) {
        *source = 1;
        return 0u;
    };
    DRTPF_Model_SetPeers(peers);
    ASSERT_EQ(DtvPlayer_Initialize(), 0u);
    ASSERT_EQ(DtvPlayer_Spawn(), 0u);
    _event_t e = event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 5, uint16_t(requester), 3, 0x400, 0);
    ASSERT_EQ(DtvPlayer_SendEvent(&e), 0u);
    _event_t got{};
    ASSERT_TRUE(next(M_DTVPLAYER_REPLY_SELECT_CHANNEL, &got));
    EXPECT_EQ(got.params[0], 0u);
    ASSERT_TRUE(next(TUNER_REQUEST_START_TRANSFER, &got));
    EXPECT_EQ(got.params[1], 0x400u << 16);
    _event_t failed = got;
    failed.header.type = TUNER_REPLY_START_TRANSFER;
    failed.params[0] = 0x8000000A;
    ASSERT_EQ(DtvPlayer_SendEvent(&failed), 0u);
    ASSERT_TRUE(next(M_NOTIFY_ERROR_EVENT, &got));
    EXPECT_EQ(got.params[0], 0u);
    EXPECT_EQ(got.params[1], 0x8000000Au);
    uint32_t status = 9;
    EXPECT_TRUE(live_test::eventually([&] {
        DtvPlayer_GetStatus(&status);
        return (status & 0x0F) == kDtvPlayerPhaseStopped;
    }));
    e = event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 6, uint16_t(requester), 3, 0x400, 0);
    ASSERT_EQ(DtvPlayer_SendEvent(&e), 0u);
    ASSERT_TRUE(next(M_NOTIFY_ERROR_EVENT, &got));
    EXPECT_EQ(got.params[0], 1u);
    EXPECT_EQ(got.params[1], 0x8000000Au);
    // Selection types from 9 on never reach the task.
    e = event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 7, uint16_t(requester), 9);
    EXPECT_EQ(DtvPlayer_SendEvent(&e), 0x80000001u);
}

}  // namespace
