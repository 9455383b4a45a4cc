// The antenna model on the simulated tuner: the driver proxy runs in this process (the device
// layer's live-path fixture), a fake queue stands for the DTV dispatcher, and a fake for the Io
// model's sound mute counts the tone's halves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>

#include "platform/tuner-device/sim_tuner.h"
#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/antenna/antenna_manager.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using Clock = std::chrono::steady_clock;
using live_test::eventually;

constexpr uint32_t kGr27 = 557;  // a carrier of the default broadcast

// Picks the wave the level formula uses. Atomic, like the two counters, because the model's own
// tasks call the fakes while the test thread writes and reads here.
std::atomic<uint8_t> g_source{1};
std::atomic<int> g_mutes{0}, g_unmutes{0};

uint32_t fake_source(uint8_t* s) {
    *s = g_source;
    return 0;
}
uint32_t fake_audio_mute(uint32_t mute) {
    (mute ? g_mutes : g_unmutes)++;
    return 0;
}

// ASSERT_EQ leaves only this helper, so a failed write marks the test as failed but the test body
// still runs on.
void set_pref(uint32_t offset, uint8_t v) { ASSERT_EQ(DRTPF_Model_Pref_SetData(offset, &v, 1), 0u); }
uint8_t get_pref(uint32_t offset) {
    // 0xEE is neither on nor off, so a read that stores nothing cannot pass for a preference value
    // of 0 or 1.
    uint8_t v = 0xEE;
    DRTPF_Model_Pref_GetData(offset, &v, 1);
    return v;
}

TEST(AntennaLevels, LevelFromCnByWave) {
    // The source 1 rows fit 3 x C/N - 10, held within 0 to 100: 3 gives -1 and so 0, 4 gives 2, 37
    // gives 101 and so 100. The rows for sources 2 and 3 fit 5 x C/N with the same upper limit: 9
    // gives 45, 25 gives 125 and so 100.
    struct Case { uint32_t cn; uint8_t source; uint8_t level; } cases[] = {
        {20, 1, 50}, {3, 1, 0}, {0, 1, 0}, {4, 1, 2}, {37, 1, 100}, {50, 1, 100},
        {25, 2, 100}, {10, 2, 50}, {9, 3, 45}, {0, 3, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(antenna_level_from_cn(c.cn, c.source), c.level) << "C/N " << c.cn << " source " << int(c.source);
}

TEST(AntennaLevels, ToneOnlyOnFirstLevelAndOnCrossings) {
    // 50 belongs to the upper side: 49 to 50 asks for 1400 and 50 to 49 for 1000. A result of 0
    // means that the tone need not change, as for 60 to 70. An unknown previous level has no side,
    // so it yields a tone whatever the new level is.
    struct Case { uint8_t previous, level; uint32_t tone; } cases[] = {
        {kAntennaLevelUnknown, 10, 1000}, {kAntennaLevelUnknown, 50, 1400},
        {40, 60, 1400}, {60, 70, 0}, {60, 49, 1000}, {49, 50, 1400}, {50, 49, 1000},
        {10, 20, 0}, {50, 50, 0}, {100, 0, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(antenna_tone_for(c.previous, c.level), c.tone)
            << int(c.previous) << " -> " << int(c.level);
}

class AntennaOnSim : public live_test::LivePathTest {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_live_path();
        // A fatal assertion inside reset_live_path returns only from that function, so the failure
        // has to be checked here before the rest of the setup builds on it.
        if (HasFatalFailure()) return;
        // Taken before set_cn changes the C/N and the lock delay, so that TearDown can put back
        // exactly what the fixture had set.
        tuner_settings_ = quarn::tuner_sim::settings();
        live_test::reset_models();
        DRTPF_Model_Pref_Reset();
        g_source = 1;
        g_mutes = g_unmutes = 0;
        model_peers_t peers{};
        peers.system_get_input_source = fake_source;
        peers.io_set_audio_mute = fake_audio_mute;
        DRTPF_Model_SetPeers(peers);
        ASSERT_EQ(PD_Av_Initialize(), 0);
        set_cn(20);
        // The model posts its replies, its notifications and its requests to the player on the
        // global queue. The test reads the same queue through dtv_queue_ and so plays the
        // dispatcher.
        dtv_queue_ = gDtvQueue = pmo_msgq_create(kModelEventSize, 100, "DtvDispatcher");
        antenna_set_measure_interval_for_test(50);
    }
    // Kept out of SetUp so that a test can first write the preferences or channel lists the model
    // is to find. spawned_ is set only after both calls succeed, and TearDown stops the tasks only
    // in that case.
    void spawn() {
        ASSERT_EQ(Antenna_Initialize(), 0u);
        ASSERT_EQ(Antenna_Spawn(), 0u);
        spawned_ = true;
        pmo_taskset_setstat(0, 1);
    }
    void TearDown() override {
        // The tasks stop first, because they still use the tuner, the preferences, the fakes and
        // the queue that the next steps reset.
        if (spawned_) Antenna_Stop();
        antenna_set_measure_interval_for_test(kAntennaMeasureMs);
        // The fixture's settings again (its shared broadcast, fast streams, no lock delay): the
        // defaults would send the next test to tsgen for a broadcast of its own and pace its
        // streams in real time.
        quarn::tuner_sim::set_settings(tuner_settings_);
        PD_Av_Finalize();
        DRTPF_Model_Pref_Reset();
        live_test::reset_models();
        pmo_runtime_reset();
    }
    static void set_cn(uint32_t cn) {
        // Changes a copy of the current settings, so the fixture's broadcast and stream settings
        // survive. It may be called while the model measures; a later measurement then sees the
        // new C/N.
        auto s = quarn::tuner_sim::settings();
        s.locked_level.cn = cn;
        s.lock_delay_ms = 0;
        quarn::tuner_sim::set_settings(s);
    }
    // The oldest event of that type on the DTV queue within ms (generous: a loaded machine under
    // a sanitizer can take many seconds to answer); others kept aside in order.
    bool wait_for(uint32_t type, _event_t* out, int ms = 60000) {
        // Events set aside by earlier waits are older than those still queued, so they are
        // searched first. A match here may therefore date from before the caller's latest action.
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->header.type == type) {
                *out = *it;
                kept_.erase(it);
                return true;
            }
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            _event_t e;
            // Reads in slices of 20 ms so that the deadline is checked even when nothing arrives.
            // On a timeout *out is left as the caller set it.
            if (pmo_msgq_read_timed(dtv_queue_, &e, 20) != 1) continue;
            if (e.header.type == type) {
                *out = e;
                return true;
            }
            kept_.push_back(e);
        }
        return false;
    }
    void send(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0) {
        // The id is raised before use, so txn_ still holds the id of the request just sent when
        // this returns; start() relies on that. 77 is the response queue id that replies must
        // carry back.
        const _event_t e = live_test::make_event(type, ++txn_, 77, p0, p1, p2);
        ASSERT_EQ(Antenna_SendEvent(&e), 0u);
    }
    // Start on a frequency, answer the stop-playing request, and take the start reply.
    _event_t start(uint32_t mhz) {
        send(M_ANTENNA_REQUEST_START, 1, mhz);
        const uint16_t startTxn = txn_;
        _event_t stopPlaying{};
        // EXPECT is used throughout because gtest's ASSERT macros cannot return from a function
        // that has a result. After a timeout the zeroed events are used and the checks below
        // report it.
        EXPECT_TRUE(wait_for(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, &stopPlaying));
        EXPECT_EQ(stopPlaying.params[0], 0u);
        // The answer carries the transaction id of the model's own request, not startTxn, and a
        // result of 0. The model replies to the start only after this exchange, so leaving it out
        // would make the next wait run to its timeout.
        _event_t r = live_test::make_event(M_DTVPLAYER_REPLY_SELECT_CHANNEL,
                                           stopPlaying.header.transactionId, 0, 0);
        Antenna_SendEvent(&r);
        _event_t reply{};
        EXPECT_TRUE(wait_for(M_ANTENNA_REPLY_START, &reply));
        EXPECT_EQ(reply.header.transactionId, startTxn);
        EXPECT_EQ(reply.header.responseMsq, 77);
        return reply;
    }

    quarn::tuner_sim::Settings tuner_settings_;
    int32_t dtv_queue_ = 0;
    uint16_t txn_ = 0;
    bool spawned_ = false;
    std::deque<_event_t> kept_;
};

TEST_F(AntennaOnSim, MeasuresCn20AsFiftyPercentAndBeepsUntilStopped) {
    set_pref(DRTPF_PREF_OFFSET_SETTING_ANTENNA_BEEP, 1);
    spawn();
    EXPECT_EQ(start(kGr27).params[0], 0u);
    EXPECT_EQ(antenna_view().frequency, kGr27);
    _event_t status{};
    ASSERT_TRUE(wait_for(M_NOTIFY_ANTENNA_UPDATE_STATUS, &status));
    EXPECT_EQ(status.params[0], 1u);
    EXPECT_EQ(status.params[1], 50u) << "terrestrial C/N 20: 3 x 20 - 10";
    EXPECT_EQ(status.params[2], 50u);
    // The tone plays through the Io mute, 500 ms heard and 500 ms silent.
    ASSERT_TRUE(eventually([] { return g_unmutes.load() >= 1 && g_mutes.load() >= 1; }, 5000));
    EXPECT_TRUE(antenna_view().beeping);
    // A level that crosses 50 % down is reported with the maximum kept.
    set_cn(10);
    // 3 x 10 - 10 = 20. Since wait_for returns the oldest event, getting 20 here also shows that
    // no second status with level 50 was queued in between.
    ASSERT_TRUE(wait_for(M_NOTIFY_ANTENNA_UPDATE_STATUS, &status));
    EXPECT_EQ(status.params[1], 20u);
    EXPECT_EQ(status.params[2], 50u);
    // Stop is answered only once the beep task has stopped the tone.
    send(M_ANTENNA_REQUEST_STOP);
    _event_t stopped{};
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_STOP, &stopped));
    EXPECT_EQ(stopped.params[0], 0u);
    EXPECT_FALSE(antenna_view().beeping);
    EXPECT_EQ(antenna_view().state, uint32_t(ANTENNA_MAIN_STATE_IDLE));
}

TEST_F(AntennaOnSim, StartInMeasuringStateAndUnknownKindAreRefused) {
    spawn();
    EXPECT_EQ(start(kGr27).params[0], 0u);
    // Sent directly, because start() would wait for a stop-playing request, while this refusal
    // comes without that exchange.
    send(M_ANTENNA_REQUEST_START, 1, kGr27);
    _event_t r{};
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_START, &r));
    EXPECT_EQ(r.params[0], DRTPF_ERR_WRONG_STATE);
    send(M_ANTENNA_REQUEST_SELECT_CHANNEL, 7, 0);
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_SELECT_CHANNEL, &r));
    EXPECT_EQ(r.params[0], DRTPF_ERR_BAD_ARGUMENT);
    // This reply names the value in params[0] and puts the result in params[1], unlike the start,
    // stop and channel replies, whose result comes first. The other tests use value 0 for the LNB
    // power and 1 for the beep.
    send(M_ANTENNA_REQUEST_SET_VALUE, 9, 1);
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_SET_VALUE, &r));
    EXPECT_EQ(r.params[0], 9u);
    EXPECT_EQ(r.params[1], DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(antenna_view().state, uint32_t(ANTENNA_MAIN_STATE_LEVEL_MEASURING));
}

TEST_F(AntennaOnSim, FourColumnNumberTunesItsChannelAndAnUnknownOneIsRefused) {
    ASSERT_EQ(DtvScannerLists_Initialize(), 0u);
    // The lists are filled before spawn(), under both write locks, which are released in reverse
    // order.
    DtvScannerLists_WriteLockChannels();
    DtvScannerLists_WriteLockServices();
    ChannelInfoList* ch = DtvScannerLists_Channels(kWaveTr);
    ServiceInfoList* sv = DtvScannerLists_Services(kWaveTr);
    ch->count = 2;
    ch->channels[0].frequencyIndex = 73;  // U23, 533 MHz
    ch->channels[1].frequencyIndex = 77;  // U27, 557 MHz
    sv->count = 2;
    // The first field is the position in ch->channels. Number 11 is found in services[1], which
    // points to channels[1], index 77, and so gives 557 MHz; number 21 would lead to 533 MHz.
    sv->services[0] = DtvServiceInfo{0, 0x0400, 21, 21};
    sv->services[1] = DtvServiceInfo{1, 0x0408, 11, 11};
    DtvScannerLists_WriteUnlockServices();
    DtvScannerLists_WriteUnlockChannels();
    spawn();
    // Kind 0 takes a channel number where kind 1 takes a frequency in MHz. No service has number
    // 12, so the start is refused and the model stays idle.
    send(M_ANTENNA_REQUEST_START, 0, 12, 0);
    _event_t r{};
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_START, &r));
    EXPECT_EQ(r.params[0], DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(antenna_view().state, uint32_t(ANTENNA_MAIN_STATE_IDLE));
    send(M_ANTENNA_REQUEST_START, 0, 11, 0);
    ASSERT_TRUE(wait_for(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, &r));
    // The frequency is already set when the stop-playing request goes out. That request is never
    // answered here, so TearDown has to stop the model with a start still pending.
    EXPECT_EQ(antenna_view().frequency, 557u);
}

TEST_F(AntennaOnSim, ScriptedLnbShortSwitchesThePowerOff) {
    spawn();
    send(M_ANTENNA_REQUEST_SET_VALUE, 0, 1);
    _event_t r{};
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_SET_VALUE, &r));
    EXPECT_EQ(r.params[0], 0u);
    EXPECT_EQ(r.params[1], 0u);
    ASSERT_TRUE(wait_for(M_NOTIFY_ANTENNA_UPDATE_STATUS, &r));
    // Status events come in two kinds told apart by params[0]: 0 carries the LNB power, 1 the
    // level and its maximum. No measurement was started, so no level status can come in between.
    EXPECT_EQ(r.params[0], 0u);
    EXPECT_EQ(r.params[1], 1u);
    uint8_t power = 0;
    DRTPF_PD_Tuner_GetLNB_Power(0, &power);
    EXPECT_EQ(power, 1) << "the device remembers the power";
    int32_t lnb = -1;
    EXPECT_EQ(DRTPF_Model_Antenna_GetLNB(&lnb), 0u);
    EXPECT_EQ(lnb, 1);

    // The short is noticed although no measurement runs. The model reports the error first, then
    // the power as off, and also stores the off setting in the preference.
    DRTPF_PD_Tuner_SetLNBShortForTests(1);
    ASSERT_TRUE(wait_for(M_NOTIFY_ERROR_EVENT, &r));
    EXPECT_EQ(r.params[0], 0u);
    EXPECT_EQ(r.params[1], kAntennaErrLnbShort);
    ASSERT_TRUE(wait_for(M_NOTIFY_ANTENNA_UPDATE_STATUS, &r));
    EXPECT_EQ(r.params[0], 0u);
    EXPECT_EQ(r.params[1], 0u);
    EXPECT_EQ(get_pref(DRTPF_PREF_OFFSET_SETTING_ANTENNA_LNB_POWER), 0);
    DRTPF_PD_Tuner_GetLNB_Power(0, &power);
    EXPECT_EQ(power, 0);
    int32_t detected = -1;
    // The return value here is the flag itself, not an error code as with GetLNB. Reading clears
    // it, so the second call returns 0 and writes 0.
    EXPECT_EQ(DRTPF_Model_Antenna_GetLNBShortDetected(&detected), 1);
    EXPECT_EQ(detected, 1);
    EXPECT_EQ(DRTPF_Model_Antenna_GetLNBShortDetected(&detected), 0) << "read and cleared";
    EXPECT_EQ(detected, 0);
    // With the power off the short is no longer watched.
    pmo_task_delay(200);
    // This wait also searches kept_, so a repeated error set aside by an earlier wait would fail
    // the test too. It is short because passing means waiting it out.
    EXPECT_FALSE(wait_for(M_NOTIFY_ERROR_EVENT, &r, 100));
}

TEST_F(AntennaOnSim, FailedTuneDoesNotWedge) {
    spawn();
    // A failed first tune answers the start and goes back to idle: a new start works.
    DRTPF_PD_Tuner_FailSetChannelForTests(1);
    // The scripted failure covers a single tune: the start below succeeds without the hook being
    // reset.
    EXPECT_EQ(start(kGr27).params[0], DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(antenna_view().state, uint32_t(ANTENNA_MAIN_STATE_IDLE));
    EXPECT_EQ(start(kGr27).params[0], 0u);
    // A failed channel change keeps measuring: another change and the stop are served.
    DRTPF_PD_Tuner_FailSetChannelForTests(1);
    send(M_ANTENNA_REQUEST_SELECT_CHANNEL, 1, 563);
    _event_t r{};
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_SELECT_CHANNEL, &r));
    EXPECT_EQ(r.params[0], DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(antenna_view().state, uint32_t(ANTENNA_MAIN_STATE_LEVEL_MEASURING));
    send(M_ANTENNA_REQUEST_SELECT_CHANNEL, 1, kGr27);
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_SELECT_CHANNEL, &r));
    EXPECT_EQ(r.params[0], 0u);
    send(M_ANTENNA_REQUEST_STOP);
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_STOP, &r));
    EXPECT_EQ(r.params[0], 0u);
}

TEST_F(AntennaOnSim, BeepSettingChangeWhileMeasuringIsAnsweredAfterTheBeepTask) {
    spawn();
    EXPECT_EQ(start(kGr27).params[0], 0u);
    _event_t r{};
    ASSERT_TRUE(wait_for(M_NOTIFY_ANTENNA_UPDATE_STATUS, &r));
    // A level has been measured by now, so a tone would have been due if measuring alone could
    // start it.
    EXPECT_EQ(g_unmutes.load(), 0) << "beep off: no tone";
    send(M_ANTENNA_REQUEST_SET_VALUE, 1, 1);
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_SET_VALUE, &r));
    EXPECT_EQ(r.params[0], 1u);
    EXPECT_EQ(r.params[1], 0u);
    // Read at once, without polling: the reply comes only after the beep task has acted, so the
    // view must already show the change. The same holds for switching it off below.
    EXPECT_TRUE(antenna_view().beeping);
    EXPECT_EQ(get_pref(DRTPF_PREF_OFFSET_SETTING_ANTENNA_BEEP), 1);
    send(M_ANTENNA_REQUEST_SET_VALUE, 1, 0);
    ASSERT_TRUE(wait_for(M_ANTENNA_REPLY_SET_VALUE, &r));
    EXPECT_FALSE(antenna_view().beeping);
    EXPECT_EQ(antenna_view().state, uint32_t(ANTENNA_MAIN_STATE_LEVEL_MEASURING));
}

}  // namespace
