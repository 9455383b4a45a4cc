#include <mutex>
#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/tests/settings_fixture.h"

namespace {

// The logo switch's calls; the task calls it too.
std::mutex g_logo_mutex;
std::vector<uint32_t> g_logo_calls;
uint32_t record_logo(uint32_t on) {
    std::lock_guard<std::mutex> hold(g_logo_mutex);
    g_logo_calls.push_back(on);
    return 0;
}
std::vector<uint32_t> logo_calls() {
    std::lock_guard<std::mutex> hold(g_logo_mutex);
    return g_logo_calls;
}

class PrivCfg : public Settings {
protected:
    void SetUp() override {
        Settings::SetUp();
        g_logo_calls.clear();
        DRTPF_Model_PrivCfg_SetLogoDisplay(record_logo);
        ASSERT_EQ(DRTPF_Model_PrivCfg_Initialize(), 0u);
    }
    void TearDown() override {
        Settings::TearDown();
        DRTPF_Model_PrivCfg_SetLogoDisplay(nullptr);
    }
    // The first parameters of the start-up requests posted so far.
    static std::vector<uint64_t> startup_requests() {
        std::vector<uint64_t> out;
        _event_t e;
        while (pmo_msgq_read_timed(gModelQueue.load(), &e, 0) == 1) {
            if (e.header.type != M_SUBMICOM_REQUEST_STARTUP) continue;
            EXPECT_EQ(e.header.transactionId, 1);
            EXPECT_EQ(e.header.responseMsq, gPrivCfgQueue.load());
            out.push_back(e.params[0]);
        }
        return out;
    }
};

TEST_F(PrivCfg, EffectiveValuesWhileHotelModeIsOff) {
    set_byte(521, 40);
    set_byte(517, 4);
    struct Case {
        uint32_t item, result, value;
    } cases[] = {
        {521, 0, 100}, {522, 0, 255}, {517, 0, 0},  {515, 0, 1},   {516, 0, 1},
        {519, 0, 0},   {543, 0, 1},   {523, 0, 0},  {518, DRTPF_ERR_REFUSED, 0},
        {514, DRTPF_ERR_REFUSED, 0},  {527, DRTPF_ERR_REFUSED, 0}, {512, DRTPF_ERR_REFUSED, 0},
    };
    for (const Case& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(DRTPF_Model_PrivCfg_GetEffectiveValue(c.item, &v), c.result) << c.item;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.item;
        }
    }
    uint32_t stored = 0;
    EXPECT_EQ(DRTPF_Model_PrivCfg_GetData(521, &stored), 0u);
    EXPECT_EQ(stored, 40u);
    EXPECT_EQ(DRTPF_Model_PrivCfg_GetData(527, &stored), DRTPF_ERR_REFUSED);
}

TEST_F(PrivCfg, EffectiveValuesWhileHotelModeIsOn) {
    set_byte(514, 1);
    set_byte(521, 40);
    set_byte(518, 12);
    uint32_t v = 0;
    EXPECT_EQ(DRTPF_Model_PrivCfg_GetEffectiveValue(521, &v), 0u);
    EXPECT_EQ(v, 40u);
    EXPECT_EQ(DRTPF_Model_PrivCfg_GetEffectiveValue(518, &v), DRTPF_ERR_REFUSED);  // input 0
    set_byte(517, 4);
    EXPECT_EQ(DRTPF_Model_PrivCfg_GetEffectiveValue(518, &v), 0u);
    EXPECT_EQ(v, 12u);
}

TEST_F(PrivCfg, WritesAndTheirSideEffects) {
    struct Case {
        const char* what;
        uint8_t enabled, state, logo;  // stored before the write
        uint32_t item, value;
        uint32_t result;
        std::vector<uint64_t> requests;
        std::vector<uint32_t> logo_calls;
        bool saved;
    } cases[] = {
        {"max volume too large", 0, 0, 0, 521, 256, DRTPF_ERR_REFUSED, {}, {}, false},
        {"on with state 2, logo 0", 0, 2, 0, 514, 1, 0, {3}, {0}, true},
        {"on with state 0, logo 1", 0, 0, 1, 514, 5, 0, {}, {}, true},
        {"off", 1, 2, 0, 514, 0, 0, {1}, {1}, true},
        {"state while on", 1, 0, 0, 523, 1, 0, {2}, {}, true},
        {"state above 2 while on", 1, 0, 0, 523, 3, DRTPF_ERR_REFUSED, {}, {}, false},
        {"state while off", 0, 0, 0, 523, 2, 0, {}, {}, true},
        {"logo while on", 1, 0, 0, 524, 7, 0, {}, {1}, true},
        {"logo while off", 0, 0, 1, 524, 0, 0, {}, {}, true},
        {"same value", 1, 2, 0, 523, 2, 0, {}, {}, false},
        {"unsupported", 0, 0, 0, 527, 1, DRTPF_ERR_REFUSED, {}, {}, false},
    };
    for (const Case& c : cases) {
        set_byte(514, c.enabled);
        set_byte(523, c.state);
        set_byte(524, c.logo);
        ASSERT_EQ(DRTPF_Model_Pref_Flush(), 0u);
        startup_requests();
        g_logo_calls.clear();
        const int counter = saved_counter();
        uint8_t before = pref_byte(c.item);
        EXPECT_EQ(DRTPF_Model_PrivCfg_SetData(c.item, c.value), c.result) << c.what;
        EXPECT_EQ(startup_requests(), c.requests) << c.what;
        EXPECT_EQ(logo_calls(), c.logo_calls) << c.what;
        EXPECT_EQ(saved_counter() != counter, c.saved) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(pref_byte(c.item), uint8_t(c.value)) << c.what;
            EXPECT_EQ(saved_block()[c.item], uint8_t(c.value)) << c.what;
        } else {
            EXPECT_EQ(pref_byte(c.item), before) << c.what;
        }
    }
}

TEST_F(PrivCfg, StartupRequestRange) {
    startup_requests();
    SendSubmicomRequestStartup(2);
    SendSubmicomRequestStartup(3);
    SendSubmicomRequestStartup(0);
    EXPECT_EQ(startup_requests(), (std::vector<uint64_t>{3, 1}));
}

TEST_F(PrivCfg, FailedSaveIsReported) {
    block_saves();
    EXPECT_EQ(DRTPF_Model_PrivCfg_SetData(521, 50), DRTPF_ERR_DEPENDENCY);
}

TEST_F(PrivCfg, TaskSynchronisesThenServesRequestsAndPeersSeeIt) {
    set_byte(514, 1);
    set_byte(523, 1);
    set_byte(524, 0);
    ASSERT_EQ(DRTPF_Model_PrivCfg_Spawn(), 0u);
    _event_t e{};
    ASSERT_TRUE(take(gModelQueue.load(), &e));
    EXPECT_EQ(e.header.type, M_SUBMICOM_REQUEST_STARTUP);
    EXPECT_EQ(e.params[0], 2u);
    ASSERT_TRUE(eventually([] { return logo_calls() == std::vector<uint32_t>{0}; }));

    _event_t request = event(M_PRIVCFG_REQUEST_SETDATA, 9, 21, 521, 60, 7, 8, 9);
    ASSERT_EQ(drtpfevent_post(gPrivCfgQueue.load(), request), 0u);
    ASSERT_TRUE(take(gModelQueue.load(), &e));
    EXPECT_EQ(e.header.type, M_PRIVCFG_REPLY_SETDATA);
    EXPECT_EQ(e.header.transactionId, 9);
    EXPECT_EQ(e.header.responseMsq, 21);
    EXPECT_EQ(e.params[0], 521u);
    EXPECT_EQ(e.params[1], 0u);
    EXPECT_EQ(e.params[2], 7u);
    EXPECT_EQ(pref_byte(521), 60);
    // The dispatcher reads hotel mode through its peers.
    uint32_t v = 0;
    EXPECT_EQ(drtpf_model_peers().privcfg_get_effective(521, &v), 0u);
    EXPECT_EQ(v, 60u);
    EXPECT_EQ(drtpf_model_peers().privcfg_set_data(521, 70), 0u);
    EXPECT_EQ(pref_byte(521), 70);
}

}  // namespace
