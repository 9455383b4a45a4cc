// The system model over fake neighbours: the start-up order, the shared lookups, the state
// table cell by cell, and the roads through it (start causes, live play, the fall-to-standby
// timer, shut-down, standby activities, clearing).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/core/tests/models_fixture.h"
#include "tuner-server/entry/start_options.h"
#include "tuner-server/entry/startup_registry.h"

namespace {

constexpr uint16_t kResp = 900;  // response queue of the test's requests

// ---- fake lists --------------------------------------------------------------------------

struct FakeLists {
    std::vector<uint8_t> services[4];
    std::vector<uint8_t> channels[4];
    uint16_t keys[4][12];
    int held = 0;  // gets not yet released
};
FakeLists g_lists;

void put_list(std::vector<uint8_t>& list, const std::vector<std::pair<uint16_t, uint16_t>>& entries) {
    list.assign(4 + entries.size() * kModelListEntrySize, 0);
    const uint32_t n = uint32_t(entries.size());
    std::memcpy(list.data(), &n, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = list.data() + 4 + i * kModelListEntrySize;
        std::memcpy(e, &entries[i].first, 2);
        std::memcpy(e + 2, &entries[i].second, 2);
        const uint16_t number = uint16_t(100 + i);  // direct-selection number
        std::memcpy(e + 4, &number, 2);
    }
}

uint32_t get_services(const uint8_t** list, uint8_t wave) {
    if (wave < 1 || wave > 3 || g_lists.services[wave].empty()) return DRTPF_ERR_BAD_ARGUMENT;
    *list = g_lists.services[wave].data();
    ++g_lists.held;
    return 0;
}
uint32_t get_channels(const uint8_t** list, uint8_t wave) {
    if (wave < 1 || wave > 3 || g_lists.channels[wave].empty()) return DRTPF_ERR_BAD_ARGUMENT;
    *list = g_lists.channels[wave].data();
    ++g_lists.held;
    return 0;
}
uint32_t get_keys(const uint16_t** keys, uint8_t wave) {
    if (wave < 1 || wave > 3) return DRTPF_ERR_BAD_ARGUMENT;
    *keys = g_lists.keys[wave];
    ++g_lists.held;
    return 0;
}
void release() { --g_lists.held; }

uint32_t g_recorder_status = 0;
uint32_t recorder_status() { return g_recorder_status; }

uint8_t g_final_kind = 0;
void on_final(uint8_t kind) { g_final_kind = kind; }

// Records the order in which the start-up calls reach the models.
std::vector<std::string> g_calls;
#define MODEL_FN(name)                                                            \
    uint32_t init_##name() { g_calls.push_back("init " #name); return 0; }        \
    uint32_t spawn_##name() { g_calls.push_back("spawn " #name); return 0; }      \
    uint32_t fin_##name() { g_calls.push_back("fin " #name); return 0; }          \
    uint32_t clear_##name(uint32_t t) {                                           \
        g_calls.push_back(std::string("clear " #name) + (t == 7 ? "(7)" : ""));     \
        return 0;                                                                 \
    }
MODEL_FN(PrivCfg)
MODEL_FN(Mail)
MODEL_FN(Dispatcher)
MODEL_FN(System)
MODEL_FN(Submicom)
MODEL_FN(Preference)
MODEL_FN(Timer)
#undef MODEL_FN

}  // namespace

class SystemModel : public ModelCore {
protected:
    void SetUp() override {
        ModelCore::SetUp();
        start_options_reset();
        Brisca_ResetRegistry();
        DRTPF_Model_Pref_Reset();
        // Fast test clock: the model's short waits (100 to 4,000 ms) pass at once.
        pmo_clock_inject(1781000000, 1000);
        gModelQueue = fake_queue("ModelDispatcher", 200);
        gIoQueue = fake_queue("IoManager");
        gDtvQueue = fake_queue("DtvDispatcher");
        gDmsQueue = fake_queue("DmsMain");
        gRecorderQueue = fake_queue("Recorder");
        g_lists = FakeLists{};
        for (auto& wave : g_lists.keys)
            for (uint16_t& k : wave) k = kRemoconKeyNone;
        put_list(g_lists.services[1], {{0, 0x0400}, {1, 0x0408}, {2, 0x0400}});
        put_list(g_lists.channels[1], {{0, 0}, {0, 0}});
        g_lists.keys[1][0] = 0x0400;
        g_lists.keys[1][2] = 0x0408;
        g_recorder_status = 0;
        g_final_kind = 0;
        g_calls.clear();
        model_peers_t peers{};
        peers.scanner_get_service_list = get_services;
        peers.scanner_release_service_list = release;
        peers.scanner_get_channel_list = get_channels;
        peers.scanner_release_channel_list = release;
        peers.player_get_remocon_key_list = get_keys;
        peers.player_release_remocon_key_list = release;
        peers.recorder_get_status = recorder_status;
        DRTPF_Model_SetPeers(peers);
        ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
        DRTPF_Model_System_SetFinalStateHandler(on_final);
    }
    void TearDown() override {
        DRTPF_Model_System_Stop();
        DRTPF_Model_System_SetFinalStateHandler(nullptr);
        start_options_reset();
        Brisca_ResetRegistry();
        ModelCore::TearDown();
        EXPECT_EQ(g_lists.held, 0) << "a list was not released";
    }

    static std::vector<_event_t> drain(int32_t queue) {
        std::vector<_event_t> out;
        _event_t e;
        while (pmo_msgq_read_timed(queue, &e, 0) == 1) out.push_back(e);
        return out;
    }
    static _event_t req(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0) {
        return event(type, 7, kResp, p0, p1, p2);
    }
    static _event_t note(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0) {
        return event(type, 0, 0, p0, p1, p2);
    }
    static uint8_t state() { return system_model_view().state; }
};

// ---- start-up order ------------------------------------------------------------------------

TEST_F(SystemModel, StartUpOrdersAndTheReducedStartAfterAFirmwareUpdate) {
    auto reg = [](const char* name, uint32_t (*i)(), uint32_t (*s)(), uint32_t (*f)(),
                  uint32_t (*c)(uint32_t)) { Brisca_RegisterModel({name, i, s, nullptr, f, c}); };
    reg("Timer", init_Timer, spawn_Timer, fin_Timer, clear_Timer);
    reg("Mail", init_Mail, spawn_Mail, fin_Mail, clear_Mail);
    reg("System", init_System, spawn_System, fin_System, clear_System);
    reg("Submicom", init_Submicom, spawn_Submicom, fin_Submicom, clear_Submicom);
    reg("Preference", init_Preference, spawn_Preference, fin_Preference, clear_Preference);
    reg("Dispatcher", init_Dispatcher, spawn_Dispatcher, fin_Dispatcher, clear_Dispatcher);
    reg("PrivCfg", init_PrivCfg, spawn_PrivCfg, fin_PrivCfg, clear_PrivCfg);

    DRTPF_Model_Initialize();
    DRTPF_Model_Spawn();
    DRTPF_Model_Finalize();
    DRTPF_Model_Clear(7);
    const std::vector<std::string> full = {
        "init PrivCfg", "init Mail", "init Dispatcher", "init System", "init Submicom",
        "init Timer", "spawn Dispatcher", "spawn System", "spawn Submicom", "spawn Preference",
        "spawn PrivCfg", "spawn Mail", "spawn Timer", "fin Dispatcher", "fin System",
        "fin Preference", "fin PrivCfg", "fin Mail", "fin Submicom", "fin Timer",
        "clear Preference(7)", "clear PrivCfg(7)", "clear Mail(7)", "clear Dispatcher(7)",
        "clear System(7)", "clear Submicom(7)", "clear Timer(7)"};
    EXPECT_EQ(g_calls, full);
    Brisca_StopSpawnedModels();

    // -f SUCCESS: only the core models; the mail storage neither starts nor finalises, but
    // a clear reaches every model.
    g_calls.clear();
    g_options.fwup = 0;
    DRTPF_Model_Initialize();
    DRTPF_Model_Spawn();
    DRTPF_Model_Finalize();
    DRTPF_Model_Clear(0);
    const std::vector<std::string> reduced = {
        "init PrivCfg", "init Dispatcher", "init System", "init Submicom", "spawn Dispatcher",
        "spawn System", "spawn Submicom", "spawn Preference", "spawn PrivCfg", "fin Dispatcher",
        "fin System", "fin Preference", "fin PrivCfg", "fin Submicom", "clear Preference",
        "clear PrivCfg", "clear Mail", "clear Dispatcher", "clear System", "clear Submicom",
        "clear Timer"};
    EXPECT_EQ(g_calls, reduced);
    Brisca_StopSpawnedModels();
}

// ---- lookups --------------------------------------------------------------------------

TEST_F(SystemModel, AreaCodesOfEmergencyWarningBroadcasts) {
    struct Case {
        uint16_t pref;
        uint16_t area, wide;
    } cases[] = {
        {13, 0x16B, 0},       // wide area 4 has no code
        {23, 0xAAC, 0x5A5},   // wide area 1
        {9, 0, 0},            // neither
        {63, 0, 0},           // beyond the tables
        {0x1C29, 0x59A, 0x8D5},  // only the low byte (41 → wide area 2) counts
    };
    for (const Case& c : cases) {
        DRTPF_Model_Pref_SetData(kPrefAreaNumber, &c.pref, 2);
        uint16_t area = 1, wide = 1;
        DRTPF_Model_GetAreaCodeForEWS(&area, &wide);
        EXPECT_EQ(area, c.area) << c.pref;
        EXPECT_EQ(wide, c.wide) << c.pref;
    }
    EXPECT_EQ(DRTPF_Model_GetWideAreaCodeFromAreaCode(13), 4);
    EXPECT_EQ(DRTPF_Model_GetWideAreaCodeFromAreaCode(52), 5);
    EXPECT_EQ(DRTPF_Model_GetWideAreaCodeFromAreaCode(9), 0);
    EXPECT_EQ(AreaCodeToEWSAreaCode(62), 0x372);
    uint16_t common = 0;
    DRTPF_Model_GetAreaCommonCodeForEWS(&common);
    EXPECT_EQ(common, 845);
}

TEST_F(SystemModel, SearchesOverTheListsAnswerForTheFirstEntryAndReleaseEverything) {
    EXPECT_EQ(DRTPF_Model_SearchChannelIndex(0x0400, 1), 0u);  // in the list twice
    EXPECT_EQ(DRTPF_Model_SearchChannelIndex(0x0408, 1), 1u);
    EXPECT_EQ(DRTPF_Model_SearchChannelIndex(0x0999, 1), kModelSearchNotFound);
    EXPECT_EQ(DRTPF_Model_SearchChannelIndex(0x0400, 4), kModelSearchNotFound);  // bad wave

    const uint8_t* service = nullptr;
    const uint8_t* channel = nullptr;
    ASSERT_EQ(DRTPF_Model_SearchServiceAndChannelInfo(0x0408, 1, &service, &channel), 0u);
    EXPECT_EQ(service, g_lists.services[1].data() + 4 + kModelListEntrySize);
    EXPECT_EQ(channel, g_lists.channels[1].data() + 4 + kModelListEntrySize);
    // A channel index beyond the channel list is not handed out.
    put_list(g_lists.services[2], {{5, 0x4010}});
    put_list(g_lists.channels[2], {{0, 0}});
    EXPECT_EQ(DRTPF_Model_SearchServiceAndChannelInfo(0x4010, 2, &service, &channel),
              kModelSearchNotFound);

    uint8_t key = 99;
    EXPECT_EQ(DRTPF_Model_SearchRemoconNum(0x0408, 1, &key), 0u);
    EXPECT_EQ(key, 3);
    g_lists.keys[1][2] = kRemoconKeyNone;
    EXPECT_EQ(DRTPF_Model_SearchRemoconNum(0x0408, 1, &key), 0u);  // listed, on no key
    EXPECT_EQ(key, 0);
    EXPECT_EQ(DRTPF_Model_SearchRemoconNum(0x0999, 1, &key), kModelSearchNotFound);
    EXPECT_EQ(key, 0);

    EXPECT_EQ(DRTPF_Model_ServiceExists(1, 0x0408), 1);
    EXPECT_EQ(DRTPF_Model_ServiceExists(1, 0x0999), 0);
    EXPECT_EQ(DRTPF_Model_ServiceExists(0, 0x0408), 0);
    EXPECT_EQ(g_lists.held, 0);
}

// ---- the state table, cell by cell -------------------------------------------------------

namespace {

enum class Q { model, io, dtv, dms, recorder };

struct Sent {
    Q queue;
    uint32_t type;
};

struct Cell {
    int column;
    uint8_t state, input, waitCond, next;
    _event_t event;
    uint8_t after;
    std::vector<Sent> sent;   // must appear, in this order, on their queues
    int64_t reply;            // p0 of the reply to the event, -1: no reply
};

bool is_request_type(const _event_t& e) {
    return drtpfevent_kind(e.header.type) == kEventKindRequest;
}

_event_t R(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, 7, kResp, p0, p1, p2, 0, 0);
    return e;
}
_event_t N(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, 0, 0);
    return e;
}

int32_t queue_of(Q q) {
    switch (q) {
        case Q::model: return gModelQueue;
        case Q::io: return gIoQueue;
        case Q::dtv: return gDtvQueue;
        case Q::dms: return gDmsQueue;
        case Q::recorder: return gRecorderQueue;
    }
    return 0;
}

const _event_t kIr = N(M_NOTIFY_MICOM_ANN_IR_EVENT, 0x5A);
const _event_t kExtPower = N(M_NOTIFY_MICOM_ANN_POWER_EVENT, 2);
constexpr uint32_t kSelCh = M_DTVPLAYER_REQUEST_SELECT_CHANNEL;
constexpr uint32_t kSelIn = M_IO_REQUEST_SELECT_INPUT_SOURCE;

std::vector<Cell> cells() {
    const uint8_t F = WAIT_COND_FIN;
    return {
        // E01 power on
        {1, 0, 1, 0, 255, kIr, 11, {{Q::model, M_SCHEDULE_REQUEST_SET_TIMER}, {Q::model, M_SUBMICOM_REQUEST_AMP}}, -1},
        {1, 1, 1, 0, 255, kExtPower, 1, {}, -1},
        {1, 2, 1, 0, 255, kExtPower, 2, {}, -1},
        {1, 3, 1, 0, 255, kExtPower, 1, {{Q::dtv, kSelCh}}, -1},
        {1, 4, 1, 0, 255, kIr, 1, {{Q::dtv, kSelCh}}, -1},
        {1, 5, 0, 0, 255, kIr, 0, {{Q::dtv, M_EPG_REQUEST_STOP_UPDATE_ALL}}, -1},
        {1, 6, 0, 0, 255, kIr, 0, {{Q::dtv, M_DOWNLOAD_REQUEST_STOP_DOWNLOAD}, {Q::model, M_SUBMICOM_REQUEST_STARTUP}}, -1},
        {1, 8, 0, 0, 255, kIr, 0, {{Q::dtv, M_DTVSCANNER_REQUEST_STOP_SCAN}}, -1},
        {1, 9, 0, 0, 255, kIr, 0, {{Q::dtv, M_DATETIME_REQUEST_STOP_ADJUST}}, -1},
        {1, 11, 0, 0, 255, kIr, 2, {{Q::model, NOTIFY_FASTBOOTED}, {Q::io, kSelIn}}, -1},
        {1, 12, 0, 0, 255, kIr, 2, {{Q::io, kSelIn}}, -1},
        // E02 shut-down
        {2, 0, 1, 0, 255, R(M_SYSTEM_REQUEST_SHUTDOWN), 11, {{Q::model, M_NOTIFY_SYSTEM_SHUTDOWN}}, 0},
        {2, 1, 1, 0, 255, R(M_SYSTEM_REQUEST_SHUTDOWN), 1, {{Q::model, M_NOTIFY_SYSTEM_SHUTDOWN}}, -1},
        {2, 2, 1, 0, 255, R(M_SYSTEM_REQUEST_SHUTDOWN), 2, {{Q::model, M_NOTIFY_SYSTEM_SHUTDOWN}}, -1},
        {2, 3, 1, 0, 255, R(M_SYSTEM_REQUEST_SHUTDOWN), 1, {{Q::model, M_NOTIFY_SYSTEM_SHUTDOWN}, {Q::dtv, kSelCh}}, -1},
        {2, 4, 1, 0, 255, R(M_SYSTEM_REQUEST_SHUTDOWN), 1, {{Q::dtv, kSelCh}}, -1},
        {2, 5, 0, 0, 255, R(M_SYSTEM_REQUEST_START_FWUP), 5, {{Q::dtv, M_EPG_REQUEST_STOP_UPDATE_ALL}}, -1},
        {2, 6, 0, 0, 255, R(M_SYSTEM_REQUEST_START_FWUP), 6, {{Q::dtv, M_DOWNLOAD_REQUEST_STOP_DOWNLOAD}}, -1},
        {2, 8, 0, 0, 255, R(M_SYSTEM_REQUEST_START_FWUP), 8, {{Q::dtv, M_DTVSCANNER_REQUEST_STOP_SCAN}}, -1},
        {2, 9, 0, 0, 255, N(M_NOTIFY_DATE_UPDATED), 9, {{Q::dtv, DATETIME_REQUEST_STOP}}, -1},
        {2, 11, 0, 0, 255, R(M_SYSTEM_REQUEST_START_FWUP), 2, {{Q::model, M_NOTIFY_SYSTEM_SHUTDOWN}, {Q::io, kSelIn}}, -1},
        // E03 completion
        {3, 0, 1, 0, 255, N(M_NOTIFY_DTV_SCAN_COMPLETED), 11, {{Q::dms, M_NOTIFY_DTV_SCAN_COMPLETED}}, -1},
        {3, 5, 0, 0, 255, N(M_NOTIFY_EPG_UPDATE_PROGRESS, 3), 6, {{Q::dtv, M_DOWNLOAD_REQUEST_START_DOWNLOAD}}, -1},
        {3, 6, 0, 0, 255, N(M_NOTIFY_DOWNLOAD_PROGRESS, 1), 15, {}, -1},
        {3, 8, 0, 0, 255, N(M_NOTIFY_DTV_SCAN_COMPLETED), 5, {{Q::dtv, M_EPG_REQUEST_START_UPDATE_ALL}}, -1},
        {3, 9, 0, 0, 255, N(M_DATETIME_REPLY_START_ADJUST, 1), 11, {{Q::model, M_SUBMICOM_REQUEST_AMP}}, -1},
        // E04 stopped
        {4, 0, 0, 0, 255, N(M_EPG_REPLY_STOP_UPDATE_ALL), 2, {{Q::io, kSelIn}}, -1},
        {4, 0, 1, F, 255, N(M_EPG_REPLY_STOP_UPDATE_ALL), 11, {{Q::model, M_SCHEDULE_REQUEST_SET_TIMER}}, -1},
        {4, 1, 0, 0, 255, N(M_DTVSCANNER_REPLY_STOP_SCAN), 2, {{Q::io, kSelIn}}, -1},
        {4, 1, 1, F, 255, N(M_DTVSCANNER_REPLY_STOP_SCAN), 2, {{Q::io, kSelIn}}, -1},
        {4, 5, 0, 0, 255, N(M_EPG_REPLY_STOP_UPDATE_ALL), 2, {{Q::model, M_NOTIFY_SYSTEM_SHUTDOWN}, {Q::io, kSelIn}}, -1},
        {4, 5, 0, 0, 255, N(M_DTVSCANNER_REPLY_STOP_SCAN), 5, {}, -1},  // not the matching stop
        {4, 9, 0, 0, 255, N(DATETIME_REPLY_STOP), 2, {{Q::io, kSelIn}}, -1},
        // E05 input request
        {5, 0, 1, 0, 255, R(kSelIn, 2, 0), 0, {{Q::io, kSelIn}}, -1},
        {5, 0, 1, 0, 255, R(kSelIn, 2, 1), 2, {{Q::io, kSelIn}}, -1},
        {5, 1, 1, 0, 255, R(kSelIn, 2, 1), 1, {}, -1},
        {5, 2, 1, 0, 255, R(kSelIn, 2, 1), 2, {}, -1},
        {5, 3, 1, 0, 255, R(kSelIn, 2, 1), 1, {{Q::dtv, kSelCh}}, -1},
        {5, 4, 1, 0, 255, R(kSelIn, 2, 1), 1, {{Q::dtv, kSelCh}}, -1},
        {5, 8, 0, 0, 255, R(kSelIn, 2, 1), 8, {{Q::io, kSelIn}}, -1},
        // E06 player reply
        {6, 0, 1, 0, 255, N(M_DTVPLAYER_REPLY_SELECT_CHANNEL), 0, {}, -1},
        {6, 1, 1, 0, 2, N(M_DTVPLAYER_REPLY_SELECT_CHANNEL), 2, {{Q::io, kSelIn}}, -1},
        {6, 3, 1, 0, 255, N(M_DTVPLAYER_REPLY_SELECT_CHANNEL), 4, {}, -1},
        {6, 4, 1, 0, 255, N(M_DTVPLAYER_REPLY_SELECT_CHANNEL), 4, {}, -1},
        // E07 input reply
        {7, 0, 1, 0, 255, N(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 2), 0, {}, -1},
        {7, 2, 1, 0, 2, N(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 2), 0, {{Q::model, M_NOTIFY_INPUT_SOURCE_CHANGED}}, -1},
        {7, 2, 1, 0, 3, N(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 2), 2, {{Q::io, kSelIn}}, -1},  // again
        {7, 6, 1, 0, 255, N(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 2), 6, {}, -1},
        // E08 clear
        {8, 0, 1, 0, 255, R(M_SYSTEM_REQUEST_CLEAR, 1), 0, {}, 0},
        {8, 1, 1, 0, 255, R(M_SYSTEM_REQUEST_CLEAR, 1), 1, {}, -1},
        {8, 2, 1, 0, 255, R(M_SYSTEM_REQUEST_CLEAR, 1), 2, {}, -1},
        {8, 3, 1, 0, 255, R(M_SYSTEM_REQUEST_CLEAR, 1), 1, {{Q::dtv, kSelCh}}, -1},
        {8, 4, 1, 0, 255, R(M_SYSTEM_REQUEST_CLEAR, 1), 1, {{Q::dtv, kSelCh}}, -1},
        {8, 5, 0, 0, 255, R(M_SYSTEM_REQUEST_CLEAR, 1), 0, {{Q::dtv, M_EPG_REQUEST_STOP_UPDATE_ALL}}, -1},
        {8, 11, 0, 0, 255, R(M_SYSTEM_REQUEST_CLEAR, 1), 11, {}, 0},
        {8, 12, 0, 0, 255, R(M_SYSTEM_REQUEST_CLEAR, 1), 11, {}, 0},
        // E09 start
        {9, 0, 0, 0, 255, R(M_SYSTEM_REQUEST_START, 1, 0xFFFFFFFF), 2, {{Q::model, M_NOTIFY_SYSTEM__PLAYING_STATUS}, {Q::io, kSelIn}}, -1},
        {9, 1, 1, F, 255, R(M_SYSTEM_REQUEST_START, 1, 0xFFFFFFFF), 1, {}, -1},
        {9, 1, 1, 0, 255, R(M_SYSTEM_REQUEST_START, 1, 0xFFFFFFFF), 2, {{Q::io, kSelIn}}, -1},
        {9, 2, 1, 0, 255, R(M_SYSTEM_REQUEST_START, 1, 0xFFFFFFFF), 2, {{Q::io, kSelIn}}, -1},
        {9, 3, 1, 0, 255, R(M_SYSTEM_REQUEST_START, 1, 0xFFFFFFFF), 3, {{Q::model, kSelCh}}, -1},
        {9, 4, 1, 0, 255, R(M_SYSTEM_REQUEST_START, 2, 0xFFFFFFFF), 1, {{Q::dtv, kSelCh}}, -1},
        {9, 5, 0, 0, 255, R(M_SYSTEM_REQUEST_FORCED_START, 8, 1), 0, {{Q::dtv, M_EPG_REQUEST_STOP_UPDATE_ALL}}, -1},
        {9, 5, 0, 0, 255, R(M_SYSTEM_REQUEST_START, 1), 5, {}, -1},
        {9, 11, 0, 0, 255, R(M_SYSTEM_REQUEST_FORCED_START, 8, 1), 2, {{Q::io, kSelIn}}, -1},
        {9, 12, 0, 0, 255, R(M_SYSTEM_REQUEST_FORCED_START, 8, 1), 2, {{Q::io, kSelIn}}, -1},
        // E10 stop
        {10, 0, 1, 0, 255, R(M_SYSTEM_REQUEST_STOP), 0, {}, 0},
        {10, 2, 0, 0, 255, R(M_SYSTEM_REQUEST_STOP), 2, {{Q::io, kSelIn}}, -1},
        {10, 4, 1, 0, 255, R(M_SYSTEM_REQUEST_STOP), 1, {{Q::dtv, kSelCh}}, -1},
        // E11 select channel
        {11, 3, 1, 0, 255, R(M_SYSTEM_REQUEST_SELECT_CHANNEL, 2, 1), 3, {{Q::model, kSelCh}}, -1},
        {11, 4, 1, 0, 255, R(M_SYSTEM_REQUEST_SELECT_CHANNEL, 1, 3), 4, {{Q::model, kSelCh}}, -1},
        {11, 4, 1, 0, 255, R(M_SYSTEM_REQUEST_SELECT_CHANNEL, 1, 13), 4, {}, M_DTVPLAYER_REQUEST_SELECT_CHANNEL},
        // E12 standby time-up
        {12, 11, 0, 0, 255, R(M_SYSTEM_REQUEST_TIMEUP_STANDBY, 6), 8, {{Q::dtv, M_DTVSCANNER_REQUEST_START_SCAN}}, -1},
        {12, 0, 0, 0, 255, R(M_SYSTEM_REQUEST_TIMEUP_STANDBY, 6), 0, {}, 0},
        // E13 emergency
        {13, 4, 1, 0, 255, N(M_NOTIFY_DETECT_EMERGENCY, 1, 0x0408), 4, {{Q::model, M_NOTIFY_EMERGENCY_DURING_EPG_COLLECT}}, -1},
        {13, 5, 0, 0, 255, N(M_NOTIFY_DETECT_EMERGENCY, 1, 0x0408), 5, {{Q::model, M_NOTIFY_MICOM_ANN_IR_EVENT}, {Q::model, M_SCHEDULE_REQUEST_SET_TIMER}}, -1},
        {13, 11, 0, 0, 255, N(M_NOTIFY_DETECT_EMERGENCY, 1, 0x0408), 11, {{Q::model, M_NOTIFY_MICOM_ANN_IR_EVENT}}, -1},
        {13, 12, 0, 0, 255, N(M_NOTIFY_DETECT_EMERGENCY, 1, 0x0408), 12, {}, -1},
        // E14 USB notice
        {14, 4, 1, 0, 255, N(kSystemUsbNotice, 2, 1), 4, {{Q::model, M_NOTIFY_ERROR_EVENT}}, -1},
        // E15, E16 recording
        {15, 11, 0, 0, 255, N(NOTIFY_REC_INITIATED), 12, {}, -1},
        {16, 12, 0, 0, 255, N(NOTIFY_REC_FINALIZED), 11, {{Q::model, M_SUBMICOM_REQUEST_AMP}}, -1},
        // E17 media-server scan
        {17, 0, 1, 0, 255, R(M_SYSTEM_REQUEST_START_CH_SCAN, 1, 0), 0, {{Q::io, kSelIn}}, -1},
        {17, 4, 1, 0, 255, R(M_SYSTEM_REQUEST_START_CH_SCAN, 1, 0), 1, {{Q::dtv, kSelCh}}, -1},
        {17, 5, 0, 0, 255, R(M_SYSTEM_REQUEST_START_EPG_SCAN, 1), 0, {{Q::dtv, M_EPG_REQUEST_STOP_UPDATE_ALL}}, -1},
        {17, 11, 0, 0, 255, R(M_SYSTEM_REQUEST_START_CH_SCAN, 1), 0, {{Q::model, NOTIFY_FASTBOOTED}, {Q::io, kSelIn}}, -1},
        // E18 prepare reboot
        {18, 8, 0, 0, 255, R(M_SYSTEM_REQUEST_PREPARE_FOR_REBOOT, 7), 0, {{Q::dtv, M_DTVSCANNER_REQUEST_STOP_SCAN}}, -1},
        {18, 11, 0, 0, 255, R(M_SYSTEM_REQUEST_PREPARE_FOR_REBOOT, 7), 11, {}, 7},
    };
}

}  // namespace

TEST_F(SystemModel, StateTableCellByCell) {
    for (const Cell& c : cells()) {
        char where[96];
        std::snprintf(where, sizeof where, "E%d in state %d (%s)", c.column, c.state,
                      dbg_print_event_str(c.event.header.type));
        SCOPED_TRACE(where);
        ASSERT_TRUE(c.column == 12 && c.state != 11 ? true : system_model_has_handler(c.column, c.state));
        for (Q q : {Q::model, Q::io, Q::dtv, Q::dms, Q::recorder}) drain(queue_of(q));
        ASSERT_EQ(DRTPF_Model_System_Clear(), 0u);
        system_model_set_state_for_test(c.state, c.input, c.waitCond, c.next);
        system_model_handle_event(c.event);
        EXPECT_EQ(state(), c.after);

        std::vector<_event_t> got[5];
        for (Q q : {Q::model, Q::io, Q::dtv, Q::dms, Q::recorder}) got[int(q)] = drain(queue_of(q));
        size_t pos[5] = {};
        for (const Sent& s : c.sent) {
            auto& list = got[int(s.queue)];
            size_t& p = pos[int(s.queue)];
            while (p < list.size() && list[p].header.type != s.type) ++p;
            EXPECT_LT(p, list.size()) << "not sent: " << dbg_print_event_str(s.type);
            if (p < list.size()) ++p;
        }
        int64_t reply = -1;
        const uint32_t reply_type = drtpfevent_reply_type(c.event.header.type);
        for (const _event_t& e : got[int(Q::model)])
            if (is_request_type(c.event) && e.header.type == reply_type && e.header.responseMsq == kResp)
                reply = int64_t(e.params[0]);
        EXPECT_EQ(reply, c.reply);
    }
}

// A forced start (a media server's live request) during a background activity stops it, and
// the stop's reply plays the channel, also when the activity began from a standby that a
// shut-down entered (its wait FIN still set): after the start-up's clock adjustment, the
// standby's EPG update or scan.
TEST_F(SystemModel, AForcedStartDuringABackgroundActivityPlaysAfterTheStop) {
    const uint8_t F = WAIT_COND_FIN;
    const struct {
        uint8_t state, waitCond;
        uint32_t stopped;
    } cases[] = {
        {5, 0, M_EPG_REPLY_STOP_UPDATE_ALL},      {5, F, M_EPG_REPLY_STOP_UPDATE_ALL},
        {6, F, M_DOWNLOAD_REPLY_STOP_DOWNLOAD},   {8, F, M_DTVSCANNER_REPLY_STOP_SCAN},
        {9, F, M_DATETIME_REPLY_STOP_ADJUST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + ", wait " + std::to_string(c.waitCond));
        for (Q q : {Q::model, Q::io, Q::dtv, Q::dms, Q::recorder}) drain(queue_of(q));
        ASSERT_EQ(DRTPF_Model_System_Clear(), 0u);
        system_model_set_state_for_test(c.state, 0, c.waitCond, 255);
        system_model_handle_event(R(M_SYSTEM_REQUEST_FORCED_START, 8, 1, 0x0400));
        EXPECT_EQ(state(), 0);
        EXPECT_EQ(DRTPF_Model_System_IsShutDownPhase(), 0);
        drain(queue_of(Q::io));
        system_model_handle_event(N(c.stopped));
        EXPECT_EQ(state(), 2) << "the stop reply did not start the play";
        bool selected = false;
        for (const _event_t& e : drain(queue_of(Q::io))) selected = selected || e.header.type == kSelIn;
        EXPECT_TRUE(selected);
    }
}

TEST_F(SystemModel, UnavailableCellsAnswerWrongStateAndDropNotifications) {
    struct Probe {
        int column;
        _event_t event;
    } probes[] = {
        {2, R(M_SYSTEM_REQUEST_SHUTDOWN)},   {5, R(kSelIn, 1, 1)},
        {8, R(M_SYSTEM_REQUEST_CLEAR)},      {9, R(M_SYSTEM_REQUEST_START, 1)},
        {10, R(M_SYSTEM_REQUEST_STOP)},      {11, R(M_SYSTEM_REQUEST_SELECT_CHANNEL, 2, 1)},
        {17, R(M_SYSTEM_REQUEST_START_CH_SCAN, 1)}, {18, R(M_SYSTEM_REQUEST_PREPARE_FOR_REBOOT)},
        {3, N(M_NOTIFY_DTV_SCAN_COMPLETED)}, {13, N(M_NOTIFY_DETECT_EMERGENCY, 1, 1)},
        {15, N(NOTIFY_REC_INITIATED)},       {16, N(NOTIFY_REC_FINALIZED)},
        {14, N(kSystemUsbNotice, 2, 1)},     {6, N(M_DTVPLAYER_REPLY_SELECT_CHANNEL)},
    };
    int checked = 0;
    for (const Probe& p : probes)
        for (uint8_t s = 0; s < kSystemTableStates; ++s) {
            if (system_model_has_handler(p.column, s)) continue;
            char where[48];
            std::snprintf(where, sizeof where, "E%d in state %d", p.column, s);
            SCOPED_TRACE(where);
            drain(gModelQueue);
            DRTPF_Model_System_Clear();
            system_model_set_state_for_test(s, 1, 0);
            system_model_handle_event(p.event);
            EXPECT_EQ(state(), s);
            const std::vector<_event_t> out = drain(gModelQueue);
            if (is_request_type(p.event)) {
                ASSERT_EQ(out.size(), 1u);
                EXPECT_EQ(out[0].header.type, drtpfevent_reply_type(p.event.header.type));
                EXPECT_EQ(out[0].params[0], DRTPF_ERR_WRONG_STATE);
                EXPECT_EQ(out[0].header.transactionId, 7);
            } else {
                EXPECT_TRUE(out.empty());
            }
            ++checked;
        }
    EXPECT_GT(checked, 100);
    // E00 has an entry in state 0 but no event is ever put in its column.
    EXPECT_TRUE(system_model_has_handler(0, 0));
    for (uint8_t s : {7, 10, 13, 14})
        for (int col = 0; col < kSystemColumns; ++col) EXPECT_FALSE(system_model_has_handler(col, s));
}

// ---- roads through the table -------------------------------------------------------------

namespace {

// Event types of a drained queue.
std::vector<uint32_t> types_of(const std::vector<_event_t>& events) {
    std::vector<uint32_t> out;
    for (const _event_t& e : events) out.push_back(e.header.type);
    return out;
}
bool has_type(const std::vector<_event_t>& events, uint32_t type, const _event_t** found = nullptr) {
    for (const _event_t& e : events)
        if (e.header.type == type) {
            if (found) *found = &e;
            return true;
        }
    return false;
}

}  // namespace

TEST_F(SystemModel, EveryStartCauseFromUninitialised) {
    struct Case {
        uint32_t cause;
        int32_t fwup;
        uint8_t after;
        Q queue;
        uint32_t sent;  // 0: nothing checked
    } cases[] = {
        {DRTPF_SM_CAUSE_NORMAL, 2, 2, Q::io, kSelIn},
        {DRTPF_SM_CAUSE_OAD, 2, 6, Q::dtv, M_DOWNLOAD_REQUEST_START_DOWNLOAD},
        {DRTPF_SM_CAUSE_EPG, 2, 8, Q::dtv, M_DTVSCANNER_REQUEST_START_SCAN},
        {DRTPF_SM_CAUSE_ONTIMER, 2, 2, Q::model, M_SCHEDULE_REQUEST_SET_TIMER},
        {DRTPF_SM_CAUSE_FIRMUP, 0, 13, Q::model, M_SUBMICOM_REQUEST_STARTUP},
        {DRTPF_SM_CAUSE_FIRMUP, 1, 15, Q::model, 0},
        {DRTPF_SM_CAUSE_FIRMUP_SM, 2, 10, Q::model, M_SUBMICOM_REQUEST_FIRM_UPDATE},
        {DRTPF_SM_CAUSE_FIRMUP_DONE, 2, 13, Q::model, M_SUBMICOM_REQUEST_TIMER},
        {DRTPF_SM_CAUSE_BURNING, 2, 2, Q::model, M_DEMO_REQUEST_START},
        {DRTPF_SM_CAUSE_INIT_TIMER, 2, 9, Q::dtv, M_DATETIME_REQUEST_START_ADJUST},
        {DRTPF_SM_CAUSE_REC_STANDBY, 2, 12, Q::model, 0},
        {3, 2, 255, Q::model, 0},  // not a cause
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        for (Q q : {Q::model, Q::io, Q::dtv}) drain(queue_of(q));
        ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
        g_options.fwup = c.fwup;
        system_model_handle_event(note(M_NOTIFY_MICOM_ANN_CAUSE_EVENT, c.cause));
        EXPECT_EQ(state(), c.after);
        const std::vector<_event_t> model = drain(gModelQueue);
        EXPECT_TRUE(has_type(model, M_SUBMICOM_REQUEST_GET_SYSCLK));
        if (c.sent != 0) {
            const std::vector<_event_t> got = c.queue == Q::model ? model : drain(queue_of(c.queue));
            EXPECT_TRUE(has_type(got, c.sent)) << dbg_print_event_str(c.sent);
        }
        if (c.after == 15) {
            EXPECT_EQ(g_final_kind, 15);
        }
        g_options.fwup = 2;
    }
}

TEST_F(SystemModel, ClockStepOfAPlainStart) {
    // Cause 256, as the sub-microcontroller reports it here: 255 -> 9, clock not yet set.
    system_model_handle_event(note(M_NOTIFY_MICOM_ANN_CAUSE_EVENT, DRTPF_SM_CAUSE_INIT_TIMER));
    EXPECT_EQ(state(), 9);
    EXPECT_EQ(DRTPF_Model_System_IsSysClkSet(), 0);
    // The sub-microcontroller's clock comes back and is handed on to the date-time model.
    system_model_handle_event(event(M_SUBMICOM_REPLY_GET_SYSCLK, 0, 0, 1234));
    const _event_t* set = nullptr;
    const std::vector<_event_t> model = drain(gModelQueue);
    ASSERT_TRUE(has_type(model, DATETIME_REQUEST_SET_SYSCLK, &set));
    EXPECT_EQ(set->params[0], 1234u);
    EXPECT_EQ(set->header.responseMsq, gSystemQueue.load());
    system_model_handle_event(event(DATETIME_REPLY_SET_SYSCLK, set->header.transactionId));
    EXPECT_EQ(DRTPF_Model_System_IsSysClkSet(), 1);
    EXPECT_EQ(state(), 9);
}

TEST_F(SystemModel, PlayRoadThroughIoModelAndPlayerWithChannelChangesAndStaleStops) {
    system_model_handle_event(note(M_NOTIFY_MICOM_ANN_CAUSE_EVENT, DRTPF_SM_CAUSE_NORMAL));
    ASSERT_EQ(state(), 2);
    _event_t io;
    ASSERT_TRUE(take(gIoQueue, &io));
    EXPECT_EQ(io.header.type, kSelIn);
    EXPECT_EQ(io.params[0], 1u);  // nothing stored: the initial terrestrial channel
    drain(gModelQueue);

    // An answer for another source asks again once and stays in 2.
    system_model_handle_event(event(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 0, 0, 2));
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(types_of(drain(gIoQueue)), std::vector<uint32_t>{kSelIn});
    system_model_handle_event(event(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 0, 0, 1));
    EXPECT_EQ(state(), 3);
    const _event_t* sel = nullptr;
    std::vector<_event_t> model = drain(gModelQueue);
    ASSERT_TRUE(has_type(model, kSelCh, &sel));
    EXPECT_EQ(sel->params[0], 3u);
    EXPECT_EQ(sel->params[1], 0x0400u);
    system_model_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL));
    EXPECT_EQ(state(), 4);
    uint8_t last = 0;
    DRTPF_Model_Pref_GetData(274, &last, 1);
    EXPECT_EQ(last, 1);

    // A channel change while playing: 4 -> 4 through the player, the request answered with
    // the player's reply.
    system_model_handle_event(req(M_SYSTEM_REQUEST_SELECT_CHANNEL, 1, 3));
    model = drain(gModelQueue);
    ASSERT_TRUE(has_type(model, kSelCh, &sel));
    EXPECT_EQ(sel->params[0], 2u);
    EXPECT_EQ(sel->params[1], 3u);
    system_model_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0, 0, 0, 5));
    const _event_t* answer = nullptr;
    model = drain(gModelQueue);
    ASSERT_TRUE(has_type(model, M_SYSTEM_REPLY_SELECT_CHANNEL, &answer));
    EXPECT_EQ(answer->params[0], M_DTVPLAYER_REPLY_SELECT_CHANNEL);
    EXPECT_EQ(answer->params[2], 5u);
    EXPECT_EQ(state(), 4);

    // A start for BS: stop (transaction-numbered) and a new selection.
    system_model_handle_event(req(M_SYSTEM_REQUEST_START, 2, 0xFFFFFFFF));
    EXPECT_EQ(state(), 1);
    _event_t stop;
    ASSERT_TRUE(take(gDtvQueue, &stop));
    ASSERT_EQ(stop.header.type, kSelCh);
    EXPECT_EQ(stop.params[0], 0u);
    ASSERT_NE(stop.header.transactionId, 0);
    // A stale stop reply and a cancelled-selection reply are ignored.
    system_model_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, uint16_t(stop.header.transactionId + 1)));
    EXPECT_EQ(state(), 1);
    system_model_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, stop.header.transactionId, 0, 0x20001));
    EXPECT_EQ(state(), 1);
    drain(gIoQueue);
    system_model_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, stop.header.transactionId));
    EXPECT_EQ(state(), 2);
    ASSERT_TRUE(take(gIoQueue, &io));
    EXPECT_EQ(io.params[0], 2u);

    // The key of a one-touch selection outside 1..12 is a key with no channel.
    system_model_set_state_for_test(4, 1, 0);
    drain(gModelQueue);
    system_model_handle_event(req(M_SYSTEM_REQUEST_START, 1, 2, 13));
    model = drain(gModelQueue);
    ASSERT_TRUE(has_type(model, M_SYSTEM_REPLY_START, &answer));
    EXPECT_EQ(answer->params[1], DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(state(), 4);
}

TEST_F(SystemModel, StartWithoutChannelsLeavesIdleAndAsksForAScan) {
    g_lists.services[1].clear();
    system_model_handle_event(note(M_NOTIFY_MICOM_ANN_CAUSE_EVENT, DRTPF_SM_CAUSE_NORMAL));
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(has_type(drain(gModelQueue), M_NOTIFY_UNINITIALIZED));
}

TEST_F(SystemModel, TwoStopsSetOneTimerAndAPlayStartCancelsIt) {
    ASSERT_EQ(DRTPF_Model_Timer_Initialize(), 0u);
    ASSERT_EQ(DRTPF_Model_Timer_Spawn(), 0u);
    // The dispatcher routes the timer model's replies to the shared reply queue.
    pmo_msgq_clear(gModelQueue);
    ASSERT_EQ(DRTPF_Model_Dispatcher_Initialize(), 0u);
    ASSERT_EQ(DRTPF_Model_Dispatcher_Spawn(), 0u);
    pmo_clock_inject(1781000000, 0);
    pmo_taskset_setstat(0, 1);

    EXPECT_EQ(DRTPF_Model_System_StopDtvPlay(), 0u);
    EXPECT_EQ(DRTPF_Model_System_IsStopTimerRunning(), 1);
    const uint32_t id = system_model_view().timerIdForFalling2Standby;
    EXPECT_GE(id, 1u);
    EXPECT_EQ(DRTPF_Model_System_StopDtvPlay(), 0u);
    EXPECT_EQ(system_model_view().timerIdForFalling2Standby, id);
    EXPECT_EQ(pmo_msgq_count(gSystemQueue), 1);  // one queued stop

    // A play start within the 10 s: timer cancelled, the queued stop deleted.
    pmo_clock_advance_ms(5000);
    EXPECT_EQ(DRTPF_Model_System_StartDtvPlayWithSelectChannel(1, 0x400, 0, 0, 0, 0, 55), 0u);
    EXPECT_EQ(DRTPF_Model_System_IsStopTimerRunning(), 0);
    _event_t start;
    ASSERT_TRUE(take(gSystemQueue, &start));  // the stop is gone; the start follows
    EXPECT_EQ(start.header.type, M_SYSTEM_REQUEST_FORCED_START);
    EXPECT_EQ(start.header.responseMsq, 55);
    EXPECT_EQ(start.params[1], 1u);
    pmo_clock_advance_ms(10000);
    pmo_task_delay(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pmo_msgq_count(gSystemQueue), 0);  // no time-up of a cancelled timer

    // Without a timer model the stop does not wait for ever: it falls at once.
    DRTPF_Model_Timer_Stop();
    gTimerQueue = 0;
    EXPECT_EQ(DRTPF_Model_System_StopDtvPlay(), 0u);
    _event_t timeup;
    ASSERT_TRUE(take(gSystemQueue, &timeup));
    EXPECT_EQ(timeup.header.type, M_NOTIFY_TIMER_TIMEUP);
    EXPECT_EQ(timeup.params[2], 11u);
}

TEST_F(SystemModel, ShutDownKindsEndInTheirFinalState) {
    struct Case {
        const char* what;
        uint8_t state;
        _event_t event;
        uint8_t kind;
    } cases[] = {
        {"firmware update request", 0, req(M_SYSTEM_REQUEST_START_FWUP), 16},
        {"sub-microcontroller up in 13", 13, event(M_SUBMICOM_REPLY_STARTUP), 17},
        {"IR format in 13", 13, event(M_SUBMICOM_REPLY_IR_FORMAT), 17},
        {"failed firmware update", 10, event(M_SUBMICOM_REPLY_FIRM_UPDATE, 0, 0, 2), 18},
        {"reboot after EPG", 11, note(M_NOTIFY_TIMER_TIMEUP, 0, 1, 10), 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
        g_final_kind = 0;
        system_model_set_state_for_test(c.state, 0, 0);
        system_model_handle_event(c.event);
        EXPECT_EQ(state(), c.kind);
        EXPECT_EQ(g_final_kind, c.kind);
    }
    // Plain power-off kind 15: the automatic EPG collection without fast boot.
    ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
    system_model_set_state_for_test(6, 0, 0);
    system_model_handle_event(note(M_NOTIFY_DOWNLOAD_PROGRESS, 1));
    EXPECT_EQ(g_final_kind, 15);
    // The reboot is refused, not postponed, while the recorder records.
    ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
    g_final_kind = 0;
    g_recorder_status = 1;
    system_model_set_state_for_test(11, 0, 0);
    system_model_handle_event(req(kSystemRequestRebootTimer, 4));
    EXPECT_EQ(state(), 11);
    EXPECT_EQ(g_final_kind, 0);
}

TEST_F(SystemModel, StandbyKindFollowsTheRecorder) {
    for (uint32_t status : {0u, 5u, 1u}) {
        SCOPED_TRACE(status);
        ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
        g_recorder_status = status;
        system_model_set_state_for_test(0, 1, 0);
        system_model_handle_event(req(M_SYSTEM_REQUEST_SHUTDOWN));
        EXPECT_EQ(state(), status == 1 ? 12 : 11);
    }
    // The recording ends while still busy: stays; once idle, quick-start standby.
    system_model_handle_event(note(NOTIFY_REC_FINALIZED));
    EXPECT_EQ(state(), 12);
    g_recorder_status = 0;
    system_model_handle_event(note(NOTIFY_REC_FINALIZED));
    EXPECT_EQ(state(), 11);
}

TEST_F(SystemModel, StandbyChainScanEpgLogos) {
    for (int fast : {1, 0}) {
        SCOPED_TRACE(fast);
        ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
        DRTPF_Model_System_setFastBootFlg(fast);
        g_final_kind = 0;
        system_model_set_state_for_test(11, 0, 0);
        system_model_handle_event(req(M_SYSTEM_REQUEST_TIMEUP_STANDBY, 6));
        EXPECT_EQ(state(), 8);
        system_model_handle_event(note(M_NOTIFY_DTV_SCAN_COMPLETED));
        EXPECT_EQ(state(), 5);
        system_model_handle_event(note(M_NOTIFY_EPG_UPDATE_PROGRESS, 3));
        EXPECT_EQ(state(), 6);
        EXPECT_EQ(system_model_view().isEPG, 1u);
        system_model_handle_event(note(M_NOTIFY_DOWNLOAD_PROGRESS, 1));
        EXPECT_EQ(state(), fast ? 11 : 15);
        EXPECT_EQ(g_final_kind, fast ? 0 : 15);
        const std::vector<uint32_t> dtv = types_of(drain(gDtvQueue));
        EXPECT_EQ(dtv, (std::vector<uint32_t>{M_DTVSCANNER_REQUEST_START_SCAN, M_EPG_REQUEST_START_UPDATE_ALL,
                                              M_DOWNLOAD_REQUEST_START_DOWNLOAD}));
    }
    // Without a valid clock the EPG update is skipped and the logos still come.
    ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
    pmo_clock_inject(946684800 - 32400 + 3600, 1000);  // 2000-01-01 01:00 Japan time
    system_model_set_state_for_test(8, 0, 0);
    system_model_handle_event(note(M_NOTIFY_DTV_SCAN_COMPLETED));
    EXPECT_EQ(state(), 6);
}

TEST_F(SystemModel, EpgScanFromTheMediaServerOnlyWhenIdleOrInStandby) {
    struct Case {
        uint8_t state;
        uint32_t wave;
        uint32_t result;
        uint8_t after;
    } cases[] = {
        {0, 0, 0, 5}, {11, 3, 0, 5}, {12, 1, 0, 5},
        {4, 1, DRTPF_ERR_WRONG_STATE, 4}, {3, 1, DRTPF_ERR_WRONG_STATE, 3},
        {0, 4, DRTPF_ERR_BAD_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state) * 10 + int(c.wave));
        ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
        system_model_set_state_for_test(c.state, 0, 0);
        EXPECT_EQ(DRTPF_Model_System_StartEpgScan(c.wave), c.result);
        EXPECT_EQ(state(), c.after);
        EXPECT_EQ(system_model_view().epgSelect1Wave, c.result == 0 ? 1u : 0u);
    }
    // Its completion goes to the media server and back to standby, without logos.
    drain(gDtvQueue);
    system_model_set_state_for_test(0, 0, 0);
    ASSERT_EQ(DRTPF_Model_System_StartEpgScan(2), 0u);
    system_model_handle_event(note(M_NOTIFY_EPG_UPDATE_PROGRESS, 3));
    EXPECT_EQ(state(), 11);
    EXPECT_TRUE(has_type(drain(gDmsQueue), M_NOTIFY_EPG_UPDATE_PROGRESS));
    EXPECT_FALSE(has_type(drain(gDtvQueue), M_DOWNLOAD_REQUEST_START_DOWNLOAD));
}

// A media-server scan that comes while a live start from the media server still selects its
// input takes that start's place: the start is answered, no channel is selected, and the scan
// is answered with the system idle, where its completion reaches the media server. (Played, the
// live view held the tuner the board scan tuned, and the completion was dropped in state 4: the
// media server waited for the scan's end for ever.)
TEST_F(SystemModel, AMediaServerScanDuringALiveStartRunsIdleInsteadOfThePlay) {
    const struct Case {
        uint32_t scan;
        uint32_t reply;
        uint64_t source;
        uint64_t p2;
        uint32_t completion;
    } cases[] = {
        {M_SYSTEM_REQUEST_START_BOARD_SCAN, M_SYSTEM_REPLY_START_BOARD_SCAN, 3, 2, M_NOTIFY_BOARD_COMPLETED},
        {M_SYSTEM_REQUEST_START_CH_SCAN, M_SYSTEM_REPLY_START_CH_SCAN, 2, 0, M_NOTIFY_DTV_SCAN_COMPLETED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dbg_print_event_str(c.scan));
        ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
        system_model_set_state_for_test(0, 0, 0);
        drain(gModelQueue);
        drain(gIoQueue);
        drain(gDmsQueue);
        // The live start selects terrestrial; the scan comes before the input answer.
        system_model_handle_event(event(M_SYSTEM_REQUEST_FORCED_START, 7, kResp, 8, 1, 0x400, 0x22d, 0x7fe1));
        ASSERT_EQ(state(), 2);
        system_model_handle_event(event(c.scan, 8, kResp, c.source, 0, c.p2));
        EXPECT_EQ(state(), 2);
        const _event_t* answer = nullptr;
        std::vector<_event_t> model = drain(gModelQueue);
        ASSERT_TRUE(has_type(model, M_SYSTEM_REPLY_FORCED_START, &answer));
        EXPECT_EQ(answer->params[0], 0u);
        // The answer for terrestrial asks for the scan's input; its answer ends in idle.
        drain(gIoQueue);
        system_model_handle_event(event(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 0, 0, 1));
        _event_t io;
        ASSERT_TRUE(take(gIoQueue, &io));
        EXPECT_EQ(io.params[0], c.source);
        system_model_handle_event(event(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 0, 0, c.source));
        EXPECT_EQ(state(), 0);
        model = drain(gModelQueue);
        EXPECT_FALSE(has_type(model, kSelCh));
        ASSERT_TRUE(has_type(model, c.reply, &answer));
        EXPECT_EQ(answer->header.transactionId, 8);
        EXPECT_EQ(answer->params[0], c.source);
        // The scan's end reaches the media server.
        system_model_handle_event(note(c.completion));
        EXPECT_TRUE(has_type(drain(gDmsQueue), c.completion));
    }
}

// A guide collection asked for by the media server while its live start still selects the
// input gives way to the live view: the start's channel is selected, the collection is answered
// once it plays, and the update's start is refused there. (Run idle, the collection tuned the
// tuner and the live view, answered as started, got no stream.)
TEST_F(SystemModel, AMediaServerGuideCollectionDuringALiveStartLetsThePlayStart) {
    ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
    system_model_set_state_for_test(0, 0, 0);
    drain(gModelQueue);
    drain(gIoQueue);
    drain(gDmsQueue);
    // BS service 101 live; the collection of BS comes before the input answer.
    system_model_handle_event(event(M_SYSTEM_REQUEST_FORCED_START, 7, kResp, 8, 2, 0x65, 0x419, 0x4010));
    ASSERT_EQ(state(), 2);
    system_model_handle_event(event(M_SYSTEM_REQUEST_START_EPG_SCAN, 8, kResp, 2, 0, 1));
    const _event_t* answer = nullptr;
    std::vector<_event_t> model = drain(gModelQueue);
    ASSERT_TRUE(has_type(model, M_SYSTEM_REPLY_FORCED_START, &answer));
    EXPECT_EQ(answer->params[0], 0u);
    system_model_handle_event(event(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 0, 0, 2));
    model = drain(gModelQueue);
    EXPECT_TRUE(has_type(model, kSelCh)) << "the live start's channel is selected";
    EXPECT_FALSE(has_type(model, M_SYSTEM_REPLY_START_EPG_SCAN));
    EXPECT_EQ(state(), 3);
    system_model_handle_event(note(M_DTVPLAYER_REPLY_SELECT_CHANNEL));
    EXPECT_EQ(state(), 4);
    model = drain(gModelQueue);
    ASSERT_TRUE(has_type(model, M_SYSTEM_REPLY_START_EPG_SCAN, &answer));
    EXPECT_EQ(answer->header.transactionId, 8);
    // The media server's start of the update, on that answer, is refused while it plays.
    EXPECT_EQ(DRTPF_Model_System_StartEpgScan(2), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(state(), 4);
}

// A live start posted from the media-server side counts as queued until the system task has
// handled it, whatever the state does with it: until then the state does not show it (a wake
// from standby passes through state 0), and the media server's gate holds back a scan asked
// for meanwhile on this count.
uint32_t g_queued_while_handled = 99;
TEST_F(SystemModel, APostedLiveStartIsQueuedUntilTheSystemTaskHasHandledIt) {
    ASSERT_EQ(DRTPF_Model_System_Initialize(), 0u);
    model_peers_t during{};
    during.submicom_force_power_on_mode = [] {  // asked by the start's handler
        g_queued_while_handled = DRTPF_Model_System_LiveStartsQueued();
        return 0;
    };
    DRTPF_Model_SetPeers(during);
    system_model_set_state_for_test(0, 0, 0);
    drain(gModelQueue);
    EXPECT_EQ(DRTPF_Model_System_LiveStartsQueued(), 0u);
    ASSERT_EQ(DRTPF_Model_System_StartDtvPlayWithSelectChannel(2, 0x65, 0x419, 0x4010, 0, 0, kResp), 0u);
    ASSERT_EQ(DRTPF_Model_System_StartDtvPlayWithSelectChannel(2, 0x66, 0x419, 0x4010, 0, 0, kResp), 0u);
    EXPECT_EQ(DRTPF_Model_System_LiveStartsQueued(), 2u);
    EXPECT_EQ(state(), 0) << "the state does not show a start still queued";
    std::vector<_event_t> posted = drain(gModelQueue);
    ASSERT_EQ(posted.size(), 2u);
    system_model_handle_event(posted[0]);
    EXPECT_EQ(g_queued_while_handled, 2u) << "counted while its handler runs";
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(DRTPF_Model_System_LiveStartsQueued(), 1u);
    system_model_handle_event(posted[1]);
    EXPECT_EQ(DRTPF_Model_System_LiveStartsQueued(), 0u);
    // A start the task takes that was not counted (another sender) leaves the count at 0.
    system_model_handle_event(posted[1]);
    EXPECT_EQ(DRTPF_Model_System_LiveStartsQueued(), 0u);
    // A start whose post fails (no dispatcher) is not counted.
    const int32_t dispatcher = gModelQueue;
    gModelQueue = 0;
    EXPECT_NE(DRTPF_Model_System_StartDtvPlayWithSelectChannel(2, 0x65, 0x419, 0x4010, 0, 0, kResp), 0u);
    gModelQueue = dispatcher;
    EXPECT_EQ(DRTPF_Model_System_LiveStartsQueued(), 0u);
}

TEST_F(SystemModel, ClearAnswersThePendingRequest) {
    // Playing with a selection pending: the clear stops the play and, once the stop and the
    // input step complete, answers the pending selection with the clear's result.
    system_model_set_state_for_test(4, 1, 0);
    system_model_handle_event(req(M_SYSTEM_REQUEST_SELECT_CHANNEL, 2, 1));
    drain(gModelQueue);
    _event_t clear = req(M_SYSTEM_REQUEST_CLEAR, 3);
    clear.header.transactionId = 8;
    system_model_handle_event(clear);
    EXPECT_EQ(state(), 1);
    _event_t stop;
    ASSERT_TRUE(take(gDtvQueue, &stop));
    system_model_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, stop.header.transactionId));
    EXPECT_EQ(state(), 2);
    system_model_handle_event(event(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 0, 0, 0));
    EXPECT_EQ(state(), 0);
    std::vector<_event_t> replies;
    for (const _event_t& e : drain(gModelQueue))
        if (drtpfevent_kind(e.header.type) == kEventKindReply) replies.push_back(e);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].header.type, M_SYSTEM_REPLY_CLEAR);
    EXPECT_EQ(replies[0].header.transactionId, 8);

    // The media server's clear is answered straight into its queue.
    system_model_handle_event(req(M_SYSTEM_REQUEST_CLEAR_FOR_DMS, 1));
    EXPECT_TRUE(has_type(drain(gDmsQueue), M_SYSTEM_REPLY_CLEAR_FOR_DMS));
    EXPECT_EQ(state(), 0);
}

namespace {
std::vector<uint32_t> g_skips;
uint32_t skip(uint32_t on) {
    g_skips.push_back(on);
    return 0;
}
}  // namespace

TEST_F(SystemModel, EpgSkipOffClearsTheStoredSkip) {
    model_peers_t peers{};
    peers.submicom_skip_epg_collection = skip;
    DRTPF_Model_SetPeers(peers);
    g_skips.clear();
    const uint32_t stored = 0x01020304;
    DRTPF_Model_Pref_SetData(3586, &stored, 4);
    EXPECT_EQ(epgskip(1), 0u);
    uint32_t value = 0;
    DRTPF_Model_Pref_GetData(3586, &value, 4);
    EXPECT_EQ(value, stored);
    EXPECT_EQ(epgskip(0), 0u);
    DRTPF_Model_Pref_GetData(3586, &value, 4);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(g_skips, (std::vector<uint32_t>{1, 0}));
}

TEST_F(SystemModel, BoundedTimerWaitNeverTakesALateReplyAsItsOwn) {
    pmo_clock_inject(1781000000, 0);
    gTimerQueue = fake_queue("TimerManagerMain");
    auto reply_to = [](const _event_t& request, uint32_t timerId) {
        _event_t reply;
        drtpfevent_make_reply(&reply, request, 0);
        reply.params[1] = timerId;
        drtpfevent_post(request.header.responseMsq, reply);
    };

    // The timer model does not answer in time: the stop falls to standby at once.
    std::thread first([] { DRTPF_Model_System_StopDtvPlay(); });
    _event_t late;
    ASSERT_TRUE(take(gTimerQueue, &late));
    ASSERT_TRUE(eventually([] { return pmo_clock_waiters() > 0; }));
    pmo_clock_advance_ms(2001);
    first.join();
    EXPECT_EQ(system_model_view().timerIdForFalling2Standby, 1u);
    // Its answer comes late, while a play start cancels the timer: the cancel's own reply
    // is the one taken.
    reply_to(late, 5);
    std::thread cancel([] { DRTPF_Model_System_StartDtvPlayWithSelectChannel(1, 1, 0, 0, 0, 0, 0); });
    _event_t del;
    ASSERT_TRUE(take(gTimerQueue, &del));
    EXPECT_EQ(del.params[0], uint64_t(kTimerDelete));
    EXPECT_EQ(del.params[3], 1u);
    reply_to(del, 0);
    cancel.join();
    EXPECT_EQ(system_model_view().timerIdForFalling2Standby, 0u);

    // Another late copy of the first answer is waiting when the next stop asks: the stop
    // takes the timer of its own request.
    reply_to(late, 5);
    std::thread second([] { DRTPF_Model_System_StopDtvPlay(); });
    _event_t add;
    ASSERT_TRUE(take(gTimerQueue, &add));
    EXPECT_NE(add.header.transactionId, late.header.transactionId);
    reply_to(add, 7);
    second.join();
    EXPECT_EQ(system_model_view().timerIdForFalling2Standby, 7u);
}
