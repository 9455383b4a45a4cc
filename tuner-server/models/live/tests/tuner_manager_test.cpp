// The tuner manager on the simulated tuner: the driver proxy runs in this process (the device
// layer's live-path fixture), fake queues stand for the DTV dispatcher and the model
// dispatcher, and fakes for the system model's input sources and the Io model's sound mute.
// The runtime runs on a test clock four times as fast as the host's, so that the tuner manager's
// checks (every 200 ms in the start-up phase, every second after it) come four times as often;
// the waits for what must not come are measured on that clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tuner-device/sim_tuner.h"
#include "tools/probe-harness/live_harness.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using Clock = std::chrono::steady_clock;
using live_test::eventually;

// How much faster than the host the runtime's test clock runs.
constexpr uint32_t kClockRate = 4;

// The default broadcast of the simulated tuner (tsgen --preset default).
constexpr uint32_t kGr27 = 557, kGr25 = 545, kEmpty = 563, kBs1 = 1049;
constexpr uint32_t kSid27 = 1024u << 16, kSid25 = 1032u << 16;
constexpr uint32_t kBs1Service = (101u << 16) | 0x4010u;

std::atomic<uint8_t> g_source{1};
std::atomic<uint8_t> g_next_source{255};
std::atomic<int> g_mutes{0}, g_unmutes{0};

uint32_t fake_source(uint8_t* s) {
    *s = g_source;
    return 0;
}
uint32_t fake_next_source(uint8_t* s) {
    *s = g_next_source;
    return 0;
}
uint32_t fake_audio_mute(uint32_t mute) {
    (mute ? g_mutes : g_unmutes)++;
    return 0;
}

class TunerManagerOnSim : public live_test::LivePathTest {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        pmo_clock_inject(static_cast<int64_t>(::time(nullptr)), kClockRate);
        reset_live_path();
        if (HasFatalFailure()) return;
        DRTPF_PD_Tuner_SetLockPollIntervalMs(PD_TUNER_LOCK_POLL_MS);
        live_test::reset_models();
        g_source = 1;
        g_next_source = 255;
        g_mutes = g_unmutes = 0;
        model_peers_t peers{};
        peers.system_get_input_source = fake_source;
        peers.system_get_next_input_source = fake_next_source;
        peers.io_set_audio_mute = fake_audio_mute;
        DRTPF_Model_SetPeers(peers);
        dtv_queue_ = gDtvQueue = pmo_msgq_create(kModelEventSize, 100, "DtvDispatcher");
        model_queue_ = gModelQueue = pmo_msgq_create(kModelEventSize, 100, "ModelDispatcher");
        ASSERT_EQ(Tuner_Initialize(), 0u);
        ASSERT_EQ(Tuner_Spawn(), 0u);
        spawned_ = true;
    }
    void TearDown() override {
        if (spawned_) Tuner_Stop();
        auto s = quarn::tuner_sim::settings();
        s.signal_lost = false;
        s.lock_delay_ms = 0;
        s.locked_level = quarn::tuner_sim::Settings{}.locked_level;
        quarn::tuner_sim::set_settings(s);
        DRTPF_PD_Tessim_ResetForTests();
        live_test::reset_models();
        pmo_clock_release();
        pmo_runtime_reset();
    }
    static void release() { pmo_taskset_setstat(0, 1); }

    // The oldest event of that type (and error code) on a queue within ms of the host's clock;
    // events of other types are kept aside for later waits, in order.
    bool wait_for(int32_t queue, uint32_t type, _event_t* out, int ms, uint32_t code = 0) {
        return wait_until(queue, type, out, code, [deadline = Clock::now() + std::chrono::milliseconds(ms)] {
            return Clock::now() < deadline;
        });
    }
    // The same within ms of the runtime's clock: for what must not come within so many of the
    // tuner manager's checks.
    bool arrives_within(int32_t queue, uint32_t type, _event_t* out, uint32_t ms, uint32_t code = 0) {
        return wait_until(queue, type, out, code,
                          [from = pmo_time_get_msec(), ms] { return pmo_time_get_msec() - from < ms; });
    }
    template <typename Open>
    bool wait_until(int32_t queue, uint32_t type, _event_t* out, uint32_t code, Open open) {
        auto matches = [&](const _event_t& e) {
            return e.header.type == type && (code == 0 || e.params[1] == code);
        };
        std::deque<_event_t>& kept = kept_[queue];
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (matches(*it)) {
                *out = *it;
                kept.erase(it);
                return true;
            }
        while (open()) {
            _event_t e;
            if (pmo_msgq_read_timed(queue, &e, 20) != 1) continue;
            if (matches(e)) {
                *out = e;
                return true;
            }
            kept.push_back(e);
        }
        return false;
    }
    std::map<int32_t, std::deque<_event_t>> kept_;
    _event_t start(uint32_t unit, uint32_t source, uint32_t mhz, uint32_t serviceTsid,
                   uint32_t forTot = 0) {
        DRTPF_Model_Tuner_StartTransfer(unit, source, mhz, serviceTsid, forTot, ++txn_, 77);
        _event_t r{};
        EXPECT_TRUE(wait_for(dtv_queue_, forTot ? TUNER_REPLY_START_TOT_TRANSFER : TUNER_REPLY_START_TRANSFER,
                             &r, 15000));
        EXPECT_EQ(r.header.transactionId, txn_);
        EXPECT_EQ(r.header.responseMsq, 77);
        return r;
    }
    _event_t stop(uint32_t unit, uint32_t forTot = 0) {
        DRTPF_Model_Tuner_StopTransfer(unit, forTot, ++txn_, 77);
        _event_t r{};
        EXPECT_TRUE(wait_for(dtv_queue_, forTot ? TUNER_REPLY_STOP_TOT_TRANSFER : TUNER_REPLY_STOP_TRANSFER,
                             &r, 15000));
        return r;
    }
    static void set_lost(bool lost) {
        auto s = quarn::tuner_sim::settings();
        s.signal_lost = lost;
        quarn::tuner_sim::set_settings(s);
    }
    static bool steady(uint32_t unit) {
        return eventually([&] { return tuner_manager_unit_view(unit).syncCounter >= 5; }, 5000);
    }

    int32_t dtv_queue_ = 0, model_queue_ = 0;
    uint16_t txn_ = 0;
    bool spawned_ = false;
};

TEST_F(TunerManagerOnSim, StartTransferLocksWithLevelFromCn) {
    release();
    const _event_t r = start(0, 1, kGr27, kSid27 | 0x7FE1);
    EXPECT_EQ(r.params[0], 0u);
    tuner_unit_view_t v = tuner_manager_unit_view(0);
    EXPECT_EQ(v.frequency, kGr27);
    EXPECT_EQ(v.serviceTsid, kSid27) << "terrestrial keeps no TSID";
    EXPECT_EQ(v.sync, 1);
    EXPECT_EQ(DRTPF_Model_Tuner_IsTransferring(0), 1u);
    // The first check measures: the simulated tuner reports C/N 28, level 3 * 28 - 10.
    ASSERT_TRUE(steady(0));
    uint32_t level = 0, sync = 0;
    ASSERT_EQ(DRTPF_Model_Tuner_GetInfoForCDS(&level, &sync), 0u);
    EXPECT_EQ(level, 74u);
    EXPECT_EQ(sync, 1u);
    EXPECT_EQ(DRTPF_Model_Tuner_GetTunerStatus(0), 2u);
    EXPECT_EQ(stop(0).params[0], 0u);
    EXPECT_EQ(DRTPF_Model_Tuner_IsTransferring(0), 0u);
}

TEST_F(TunerManagerOnSim, LocksAtTheDefaultDelayWithoutTsidAndOnBs) {
    auto s = quarn::tuner_sim::settings();
    s.lock_delay_ms = quarn::tuner_sim::Settings{}.lock_delay_ms;
    quarn::tuner_sim::set_settings(s);
    release();
    EXPECT_EQ(start(0, 1, kGr25, kSid25).params[0], 0u);
    EXPECT_EQ(tuner_manager_unit_view(0).sync, 1) << "terrestrial, no TSID, 200 ms delay";
    EXPECT_GT(DRTPF_PD_Tuner_GetLastLockPolls(), 1u) << "the poll went on through the delay";
    g_source = 2;
    EXPECT_EQ(start(0, 2, kBs1, kBs1Service).params[0], 0u);
    EXPECT_EQ(tuner_manager_unit_view(0).sync, 1) << "BS-1 at 1,049 MHz";
    int32_t wave = -1;
    uint16_t tsid = 0;
    DRTPF_PD_Tuner_GetPending(&wave, nullptr, &tsid, nullptr);
    EXPECT_EQ(wave, 1);
    EXPECT_EQ(tsid, 0x4010);
}

TEST_F(TunerManagerOnSim, EmptyFrequencyGivesE202AfterTheStartUpPhaseAndMutes) {
    release();
    const uint32_t t0 = pmo_time_get_msec();
    EXPECT_EQ(start(0, 1, kEmpty, kSid27).params[0], 0u);
    EXPECT_EQ(tuner_manager_unit_view(0).sync, 0);
    _event_t e{};
    ASSERT_TRUE(wait_for(dtv_queue_, M_NOTIFY_ERROR_EVENT, &e, 5000, ERR_ARIB_E202));
    // On the runtime's clock, which the checks follow.
    const uint32_t waited = pmo_time_get_msec() - t0;
    EXPECT_GE(waited, 1000u) << "five 200 ms checks first, then one of the steady phase";
    EXPECT_EQ(e.params[0], 0u);
    EXPECT_EQ(e.params[2], kEmpty);
    EXPECT_EQ(e.params[3], 0u);
    EXPECT_GE(g_mutes.load(), 1);
    EXPECT_EQ(DRTPF_Model_Tuner_GetTunerStatus(0), 1u);
    // Stopping closes the error with its recovery.
    EXPECT_EQ(stop(0).params[0], 0u);
    ASSERT_TRUE(wait_for(dtv_queue_, M_NOTIFY_ERROR_EVENT, &e, 2000, ERR_ARIB_E202));
    EXPECT_EQ(e.params[0], 1u);
}

TEST_F(TunerManagerOnSim, ScriptedLossThenRecoveryReportsAndClearsE202) {
    release();
    EXPECT_EQ(start(0, 1, kGr27, kSid27).params[0], 0u);
    ASSERT_TRUE(steady(0));
    set_lost(true);
    _event_t e{};
    ASSERT_TRUE(wait_for(dtv_queue_, M_NOTIFY_ERROR_EVENT, &e, 5000, ERR_ARIB_E202));
    EXPECT_EQ(e.params[0], 0u);
    EXPECT_GE(g_mutes.load(), 1);
    const int unmutes = g_unmutes.load();
    set_lost(false);
    ASSERT_TRUE(wait_for(dtv_queue_, M_NOTIFY_ERROR_EVENT, &e, 5000, ERR_ARIB_E202));
    EXPECT_EQ(e.params[0], 1u);
    EXPECT_TRUE(eventually([&] { return g_unmutes.load() > unmutes; }, 2000));
    EXPECT_EQ(tuner_manager_unit_view(0).status, 1);
}

TEST_F(TunerManagerOnSim, RecordingOnAnotherBroadcasterBlocksTheWatchUnitThenHandsItBack) {
    release();
    EXPECT_EQ(start(0, 1, kGr27, kSid27).params[0], 0u);
    ASSERT_TRUE(steady(0));
    // The recording unit moves the device; the watch unit cannot read its own reception.
    EXPECT_EQ(start(1, 1, kGr25, kSid25).params[0], 0u);
    uint64_t hz = 0;
    DRTPF_PD_Tuner_GetPending(nullptr, &hz, nullptr, nullptr);
    EXPECT_EQ(hz / 1000000, kGr25);
    _event_t e{};
    ASSERT_TRUE(wait_for(dtv_queue_, M_NOTIFY_ERROR_EVENT, &e, 5000, ERR_ARIB_E202));
    EXPECT_EQ(e.params[0], 0u);
    EXPECT_EQ(e.params[3], 1u) << "blocked by the other unit";
    EXPECT_EQ(tuner_manager_unit_view(0).blockedByOtherUnit, 1);
    // A new watch start on a third service does not move the device away from the recording.
    const uint32_t tunes = tuner_manager_device_tunes();
    EXPECT_EQ(start(0, 1, kGr27, kSid27).params[0], 0u);
    EXPECT_EQ(tuner_manager_device_tunes(), tunes);
    EXPECT_EQ(tuner_manager_unit_view(0).sync, 0);
    // The recording ends: the device goes back to the watch unit's service.
    EXPECT_EQ(stop(1).params[0], 0u);
    DRTPF_PD_Tuner_GetPending(nullptr, &hz, nullptr, nullptr);
    EXPECT_EQ(hz / 1000000, kGr27);
    ASSERT_TRUE(eventually([] { return tuner_manager_unit_view(0).blockedByOtherUnit == 0; }, 5000));
    EXPECT_TRUE(eventually([] { return tuner_manager_unit_view(0).sync == 1; }, 5000));
}

TEST_F(TunerManagerOnSim, RecordingUnitErrorsGoToTheModelDispatcher) {
    release();
    EXPECT_EQ(start(1, 1, kEmpty, kSid27).params[0], 0u);
    _event_t e{};
    ASSERT_TRUE(wait_for(model_queue_, M_NOTIFY_ERROR_EVENT, &e, 5000, ERR_REC_E202));
    EXPECT_EQ(e.params[0], 0u);
    EXPECT_EQ(e.params[2], kEmpty);
    EXPECT_EQ(g_mutes.load(), 0) << "the recording unit never mutes the viewing";
}

TEST_F(TunerManagerOnSim, QueuedStartsTuneOnceAndTotStartIsRefused) {
    // Both starts wait in the queue before the tasks are released: only the newest tunes.
    DRTPF_Model_Tuner_StartTransfer(0, 1, kGr25, kSid25, 0, 1, 77);
    DRTPF_Model_Tuner_StartTransfer(0, 1, kGr27, kSid27, 0, 2, 77);
    // The routing task goes first, so that both are counted before the unit takes one.
    for (int32_t id = 0; id < PMO_TASK_MAX; ++id) {
        _pmo_taskinfo_t* t = pmo_task_info(id);
        if (t != nullptr && std::strcmp(t->name, kTunerQueueName) == 0) pmo_task_setstat(id, 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // of the host's clock
    release();
    _event_t first{}, second{};
    ASSERT_TRUE(wait_for(dtv_queue_, TUNER_REPLY_START_TRANSFER, &first, 15000));
    ASSERT_TRUE(wait_for(dtv_queue_, TUNER_REPLY_START_TRANSFER, &second, 15000));
    EXPECT_EQ(first.header.transactionId, 1);
    EXPECT_EQ(first.params[0], 0u);
    EXPECT_EQ(second.header.transactionId, 2);
    EXPECT_EQ(tuner_manager_device_tunes(), 1u);
    EXPECT_EQ(tuner_manager_unit_view(0).frequency, kGr27);
    // A TOT start for a unit transferring for viewing is refused; a TOT stop changes nothing.
    EXPECT_EQ(start(0, 1, kGr25, kSid25, 1).params[0], DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(stop(0, 1).params[0], 0u);
    EXPECT_EQ(tuner_manager_unit_view(0).frequency, kGr27);
    // A TOT transfer on the idle recording unit is granted and never reports errors.
    EXPECT_EQ(start(1, 1, kEmpty, kSid25, 1).params[0], 0u);
    EXPECT_EQ(tuner_manager_unit_view(1).forTot, 1);
    _event_t e{};
    EXPECT_FALSE(arrives_within(model_queue_, M_NOTIFY_ERROR_EVENT, &e, 2500, ERR_REC_E202));
}

TEST_F(TunerManagerOnSim, SatelliteLevelsRaiseE201WhileViewingAndStayPendingOtherwise) {
    auto s = quarn::tuner_sim::settings();
    s.locked_level.cn = 8;          // level 40: below satLevelUp2High (45)
    s.locked_level.ber = 0.006f;    // 600: not below satBerUp2High (500)
    quarn::tuner_sim::set_settings(s);
    g_source = 2;
    release();
    EXPECT_EQ(start(0, 2, kBs1, kBs1Service).params[0], 0u);
    ASSERT_TRUE(steady(0));
    // Loss and recovery outside viewing: the LOW hierarchy waits for DTV state 3.
    dtv_dispatcher_set_state_for_test(DTV_SELECTED);
    set_lost(true);
    _event_t e{};
    ASSERT_TRUE(wait_for(dtv_queue_, M_NOTIFY_ERROR_EVENT, &e, 5000, ERR_ARIB_E202));
    set_lost(false);
    ASSERT_TRUE(wait_for(dtv_queue_, M_NOTIFY_ERROR_EVENT, &e, 5000, ERR_ARIB_E202));
    EXPECT_EQ(e.params[0], 1u);
    EXPECT_EQ(tuner_manager_unit_view(0).hierarchy, kHierarchyLow);
    EXPECT_EQ(tuner_manager_unit_view(0).pendingHierarchyChange, 1u);
    EXPECT_FALSE(arrives_within(model_queue_, M_NOTIFY_ERROR_EVENT, &e, 1500, ERR_ARIB_E201));
    // Viewing: the next check reports it.
    dtv_dispatcher_set_state_for_test(DTV_VIEWING);
    ASSERT_TRUE(wait_for(model_queue_, M_NOTIFY_ERROR_EVENT, &e, 3000, ERR_ARIB_E201));
    EXPECT_EQ(e.params[0], 0u) << "switched to the low hierarchy";
    EXPECT_EQ(tuner_manager_unit_view(0).pendingHierarchyChange, 0u);
}

TEST_F(TunerManagerOnSim, UnknownEventsAndUnitsTouchNoRecord) {
    release();
    const _event_t bad_unit = live_test::make_event(TUNER_REQUEST_START_TRANSFER, 5, 77, kGr27, kSid27, 0, 2, 1);
    const _event_t huge_unit = live_test::make_event(TUNER_REQUEST_STOP_TRANSFER, 6, 77, 0x100000000ull);
    const _event_t unknown = live_test::make_event(0x80220E07u, 7, 77);
    for (const _event_t& e : {bad_unit, huge_unit, unknown}) {
        Tuner_SendEvent(&e);
        _event_t r{};
        ASSERT_TRUE(wait_for(dtv_queue_, drtpfevent_reply_type(e.header.type), &r, 2000));
        EXPECT_EQ(r.params[0], DRTPF_ERR_BAD_ARGUMENT);
        EXPECT_EQ(r.header.transactionId, e.header.transactionId);
    }
    const _event_t note = live_test::make_event(0x20220E00u, 8, 77);
    Tuner_SendEvent(&note);
    EXPECT_EQ(tuner_manager_unit_view(0).frequency, 0u);
    EXPECT_EQ(tuner_manager_unit_view(1).frequency, 0u);
    EXPECT_EQ(DRTPF_Model_Tuner_IsTransferring(2), 0u);
    EXPECT_EQ(tuner_manager_device_tunes(), 0u);
}

// ---- without the driver --------------------------------------------------------------------

class TunerManagerUnit : public live_test::LiveModels {};

TEST_F(TunerManagerUnit, LevelFunctions) {
    struct Case {
        uint32_t source;
        double cn;
        uint32_t level;
    } cases[] = {{1, 3, 0}, {1, 4, 2}, {1, 37, 100}, {2, 9, 45}, {3, 21, 100}, {1, 3.69, 0}};
    for (const Case& c : cases) EXPECT_EQ(ConvertCnToSignalLevel(c.source, c.cn), c.level) << c.source << " " << c.cn;
    EXPECT_EQ(DRTPF_Model_Tuner_CheckSignalLevel(4, 0, 0, 20), 2u);
    EXPECT_EQ(DRTPF_Model_Tuner_CheckSignalLevel(1, 0, 1, 20), 2u);
    EXPECT_EQ(DRTPF_Model_Tuner_CheckSignalLevel(2, 0, 0, 1), 0u);
    EXPECT_EQ(DRTPF_Model_Tuner_CheckSignalLevel(1, 0, 0, 3), 2u);
    EXPECT_EQ(DRTPF_Model_Tuner_CheckSignalLevel(1, 0, 0, 10), 1u);   // level 20 < 42
    EXPECT_EQ(DRTPF_Model_Tuner_CheckSignalLevel(1, 100, 0, 20), 0u);  // level 50
    EXPECT_EQ(DRTPF_Model_Tuner_CheckSignalLevel(1, 40000, 0, 20), 2u);
    EXPECT_EQ(DRTPF_Model_Tuner_CheckSignalLevel(2, 99999, 1, 8), 0u);  // level 40, no BER limit
    EXPECT_EQ(DRTPF_Model_Tuner_CheckSignalLevel(2, 0, 1, 6), 1u);
}

TEST_F(TunerManagerOnSim, ThresholdsComeFromTheInitialSettingWithZeroAsDefault) {
    // Read again by a second initialisation, over the block the first one did not see.
    Tuner_Stop();
    uint8_t block[kInitSetSize] = {};
    const uint32_t words[13] = {7, 0, 41, 0, 39000, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(block + kInitSetTunerThresholds, words, sizeof words);
    DRTPF_PD_InitSet_SetInitialSetting(block);
    ASSERT_EQ(Tuner_Initialize(), 0u);
    const tuner_thresholds_t t = tuner_manager_thresholds(0);
    EXPECT_EQ(t.timeHierarchy, 7u);
    EXPECT_EQ(t.levelHierarchy, 48u);
    EXPECT_EQ(t.levelNothing, 41u);
    EXPECT_EQ(t.berNothing, 39000u);
    EXPECT_EQ(t.satBerDn2NG, 39000u);
    // Zero arguments leave the thresholds unchanged.
    DRTPF_Model_Tuner_SetComparison(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const tuner_thresholds_t unchanged = tuner_manager_thresholds(0);
    EXPECT_EQ(std::memcmp(&t, &unchanged, sizeof t), 0);
    DRTPF_Model_Tuner_SetComparison(0, 0, 50, 0, 0, 0, 0, 15, 0, 0);
    uint32_t berNothing = 0, levelNothing = 0, satBer = 0, satLevel = 0;
    DRTPF_Model_Tuner_GetComparison(&berNothing, &levelNothing, &satBer, &satLevel);
    EXPECT_EQ(levelNothing, 41u);
    EXPECT_EQ(satLevel, 15u);
    EXPECT_EQ(tuner_manager_thresholds(0).levelHierarchy, 50u);
    std::memset(block, 0, sizeof block);
    DRTPF_PD_InitSet_SetInitialSetting(block);
}

}  // namespace

// ---- the live harness in this process, beside the driver proxy -----------------------------

namespace {

class LiveHarnessInProcess : public live_test::LivePathTest {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        pmo_clock_inject(static_cast<int64_t>(::time(nullptr)), kClockRate);
        reset_live_path();
        if (HasFatalFailure()) return;
        DRTPF_PD_Tuner_SetLockPollIntervalMs(PD_TUNER_LOCK_POLL_MS);
        live_test::reset_models();
    }
    void TearDown() override {
        harness_.stop();
        DRTPF_PD_Tessim_ResetForTests();
        live_test::reset_models();
        pmo_clock_release();
        pmo_runtime_reset();
    }
    quarn::probe::LiveHarness harness_;
};

TEST_F(LiveHarnessInProcess, ObserverSeesTheRecordingUnitsE202OnItsWayToTheRecorder) {
    std::mutex mu;
    std::vector<_event_t> seen;
    std::string err;
    ASSERT_TRUE(harness_.start(
        [&](const _event_t& e) {
            std::lock_guard<std::mutex> lk(mu);
            seen.push_back(e);
        },
        &err))
        << err;
    quarn::probe::LiveHarness::set_input_source(1);
    DRTPF_Model_Tuner_StartTransfer(1, 1, kEmpty, kSid25, 0, 3, uint16_t(harness_.queue()));
    _event_t reply{};
    ASSERT_TRUE(harness_.wait_reply(TUNER_REPLY_START_TRANSFER, &reply, 15000));
    EXPECT_EQ(reply.params[0], 0u);
    EXPECT_EQ(reply.header.transactionId, 3) << "returned through the DTV dispatcher in its idle state";
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> lk(mu);
            for (const _event_t& e : seen)
                if (e.header.type == M_NOTIFY_ERROR_EVENT && e.params[1] == ERR_REC_E202 && e.params[0] == 0)
                    return true;
            return false;
        },
        5000));
    EXPECT_NE(quarn::probe::event_json(reply).find("{\"event\":\"TUNER_REPLY_START_TRANSFER\",\"type\":1075973632,"),
              std::string::npos);
}

}  // namespace
