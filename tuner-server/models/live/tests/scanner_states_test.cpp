// The scanner's state machine driven event by event (no task): a fake DTV dispatcher queue
// takes what it sends. Stops in the states a scan waits in, the mode-3 input switch, the
// refusals.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/dtv_scanner.h"
#include "tuner-server/models/live/tests/live_fixture.h"

namespace {

// The system model's input source as this test switches it.
uint8_t g_input = 1;
// Reads g_input at each call, so a test can change the input between two events.
uint32_t test_input_source(uint8_t* source) {
    *source = g_input;
    return 0;
}

// feed() runs the handler in the test's own thread, so the state and the sent events can be
// checked as soon as it returns. The test plays the player, the tuner and the input switch by
// feeding their replies.
class ScannerStates : public live_test::LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        // Preferences outlast a test in this process, so they are reset here and again in
        // TearDown.
        DRTPF_Model_Pref_Reset();
        dtv_ = gDtvQueue = fake_queue("DtvDispatcher", 100);
        ASSERT_EQ(DtvScanner_Initialize(), 0u);
    }
    void TearDown() override {
        DRTPF_Model_Pref_Reset();
        LiveModels::TearDown();
    }
    // Each fed event gets a new transaction id, and txn_ keeps the latest one.
    void feed(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0) {
        dtv_scanner_handle_event(event(type, ++txn_, 77, p0, p1));
    }
    // The next event the scanner sent (type 0 when none).
    _event_t sent() {
        _event_t e{};
        if (pmo_msgq_read_timed(dtv_, &e, 0) != 1) e = _event_t{};
        return e;
    }
    // Events ahead of the match are thrown away, and without a match the whole queue is emptied.
    // Checks must therefore follow the order in which the scanner sends.
    _event_t sent_of(uint32_t type) {
        for (_event_t e = sent(); e.header.type != 0; e = sent())
            if (e.header.type == type) return e;
        return _event_t{};
    }
    int32_t dtv_ = 0;
    uint16_t txn_ = 0;
};

TEST_F(ScannerStates, StopInEachWaitingStateIsAnsweredWhenItsReplyComes) {
    struct Case {
        const char* what;
        int steps;          // 1: stopped waiting for the player, 2: for the tuner start, 4: for the tuner stop
        uint32_t finalReply;  // the reply that ends the stop
    } cases[] = {
        {"waiting for the player", 1, M_DTVPLAYER_REPLY_SELECT_CHANNEL},
        {"waiting for the tuner start", 2, TUNER_REPLY_STOP_TRANSFER},
        {"waiting for the tuner stop", 4, TUNER_REPLY_STOP_TRANSFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feed(M_DTVSCANNER_REQUEST_START_SCAN, 1);
        // A scan first asks the player to let go of its channel and waits for the reply.
        ASSERT_NE(sent_of(M_DTVPLAYER_REQUEST_SELECT_CHANNEL).header.type, 0u);
        // The steps add up: the case with 4 passes through this block and the next one.
        if (c.steps >= 2) {
            feed(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
            EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_START_SCAN).params[1], 50u);
            ASSERT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_WAIT_REPLY_TUNER_START));
        }
        if (c.steps >= 4) {
            feed(TUNER_REPLY_START_TRANSFER, 0);  // no tuner manager runs: no lock, tuner stop
            ASSERT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_WAIT_REPLY_TUNER_STOP));
        }
        feed(M_DTVSCANNER_REQUEST_STOP_SCAN);
        // Kept now because the events fed below move txn_ on, while the stop's reply must carry
        // the stop's own id.
        const uint16_t stopTxn = txn_;
        EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_STOP_SCANNING));
        // The cancelled completion goes out at once, ahead of the reply to the stop.
        EXPECT_EQ(sent_of(M_NOTIFY_DTV_SCAN_COMPLETED).params[0], c_cancel);
        // A second stop or a start meanwhile is refused.
        feed(M_DTVSCANNER_REQUEST_START_SCAN, 1);
        EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_START_SCAN).params[0], c_stateErr);
        // The tuner was still starting when the stop came, so its stop can be requested only after
        // the start reply. In the case with 4 steps that request was already sent.
        if (c.steps == 2) {
            feed(TUNER_REPLY_START_TRANSFER, 0);
            EXPECT_NE(sent_of(TUNER_REQUEST_STOP_TRANSFER).header.type, 0u);
        }
        feed(c.finalReply, 0);
        const _event_t r = sent_of(M_DTVSCANNER_REPLY_STOP_SCAN);
        EXPECT_EQ(r.params[0], c_noErr);
        EXPECT_EQ(r.header.transactionId, stopTxn);
        EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_IDLE));
        // Empties the queue, so the next case does not read this one's leftovers.
        while (sent().header.type != 0) {
        }
    }
}

TEST_F(ScannerStates, StopDuringTheInputSwitchIsAnsweredWithTheSwitchReply) {
    // Without this preference a mode 3 scan is refused and never reaches the input switch.
    const uint8_t allowed = 1;
    ASSERT_EQ(DRTPF_Model_Pref_SetData(kPrefAutoChannelSwitcher, &allowed, 1), 0u);
    feed(M_DTVSCANNER_REQUEST_START_SCAN, 3);
    ASSERT_NE(sent_of(M_DTVPLAYER_REQUEST_SELECT_CHANNEL).header.type, 0u);
    feed(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    const _event_t io = sent_of(M_IO_REQUEST_SELECT_INPUT_SOURCE);
    EXPECT_EQ(io.params[0], 2u) << "no terrestrial update due: the update starts with BS";
    ASSERT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_WAIT_REPLY_SELECT_INPUT_SOURCE));
    feed(M_DTVSCANNER_REQUEST_STOP_SCAN);
    EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_STOP_SCANNING));
    // The tuner has not been started yet, so the switch reply alone ends the stop.
    feed(M_IO_REPLY_SELECT_INPUT_SOURCE, 0);
    EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_STOP_SCAN).params[0], c_noErr);
    EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_IDLE));
    // A new scan is served.
    feed(M_DTVSCANNER_REQUEST_START_SCAN, 1);
    EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_WAIT_REPLY_STOP_PLAYING));
}

TEST_F(ScannerStates, Mode3RunsTerrestrialBsAndCsThroughTheInputSwitch) {
    // The terrestrial update is due (its time has passed) and may clear that time.
    const uint8_t on = 1;
    const int32_t due = 1;
    ASSERT_EQ(DRTPF_Model_Pref_SetData(kPrefAutoChannelSwitcher, &on, 1), 0u);
    ASSERT_EQ(DRTPF_Model_Pref_SetData(kPrefCanClearAutoScanOn, &on, 1), 0u);
    // Any time that is not zero and has passed counts as due here; the scan is expected to set it
    // back to 0.
    ASSERT_EQ(DRTPF_Model_Pref_SetData(kPrefFrequencyListUpdateTime, &due, 4), 0u);
    g_input = 2;  // the user watches BS
    model_peers_t peers{};
    peers.system_get_input_source = test_input_source;
    DRTPF_Model_SetPeers(peers);
    // The destructor also runs when an ASSERT leaves the test early, so the peer table does not
    // keep this test's function.
    struct Restore {
        ~Restore() { DRTPF_Model_ResetPeers(); }
    } restore;
    // Gives a channel count and a service count for each of three waves, six numbers in all. A
    // failed lookup returns a shorter vector, which the size check below catches. Each list is
    // released before the next is taken.
    auto counts = [] {
        std::vector<uint32_t> n;
        for (uint8_t wave : {kWaveTr, kWaveBs, kWaveCs}) {
            const uint8_t* p = nullptr;
            if (DRTPF_Model_DtvScanner_GetChannelList(&p, wave) != 0) return n;
            n.push_back(as_channel_list(p)->count);
            DRT_Model_DtvScanner_ReleaseChannelList();
            if (DRTPF_Model_DtvScanner_GetServiceList(&p, wave) != 0) return n;
            n.push_back(as_service_list(p)->count);
            DRT_Model_DtvScanner_ReleaseServiceList();
        }
        return n;
    };
    const std::vector<uint32_t> before = counts();
    ASSERT_EQ(before.size(), 6u);

    feed(M_DTVSCANNER_REQUEST_START_SCAN, 3);
    ASSERT_NE(sent_of(M_DTVPLAYER_REQUEST_SELECT_CHANNEL).header.type, 0u);
    feed(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_START_SCAN).params[1], 113u) << "the whole terrestrial range";

    // Each phase: the input switch, then every frequency of the wave, none locking (no tuner
    // manager runs), each ended by a tuner stop and a progress notification.
    struct Phase {
        uint8_t wave;
        std::vector<std::pair<uint32_t, uint32_t>> tunes;  // {MHz, tsid}; terrestrial: count only
        uint32_t count;
    } phases[] = {
        {1, {}, 113},
        {2, {{1318, 0x40F1}}, 1},
        {3, {{1613, 0x6020}, {1653, 0x7040}}, 2},
    };
    uint32_t completions = 0;
    for (const Phase& ph : phases) {
        SCOPED_TRACE(int(ph.wave));
        const _event_t io = sent_of(M_IO_REQUEST_SELECT_INPUT_SOURCE);
        ASSERT_EQ(io.header.type, M_IO_REQUEST_SELECT_INPUT_SOURCE);
        EXPECT_EQ(io.params[0], ph.wave);
        ASSERT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_WAIT_REPLY_SELECT_INPUT_SOURCE));
        // Set before the reply is fed, so the scanner finds the new input in force while it
        // handles the reply.
        g_input = ph.wave;
        feed(M_IO_REPLY_SELECT_INPUT_SOURCE, 0, ph.wave);
        for (uint32_t i = 0; i < ph.count; ++i) {
            std::vector<_event_t> out;
            // The whole queue is kept, not just the tune request, because a completion sent too
            // early has to be counted as well.
            for (_event_t e = sent(); e.header.type != 0; e = sent()) out.push_back(e);
            const _event_t* tune = nullptr;
            for (const _event_t& e : out) {
                if (e.header.type == TUNER_REQUEST_START_TRANSFER) tune = &e;
                if (e.header.type == M_NOTIFY_DTV_SCAN_COMPLETED) ++completions;
            }
            ASSERT_NE(tune, nullptr) << "frequency " << i;
            // The terrestrial phase lists no frequencies, so there only the number of tunes is
            // checked.
            if (!ph.tunes.empty()) {
                EXPECT_EQ(tune->params[0], ph.tunes[i].first);
                EXPECT_EQ(tune->params[1], ph.tunes[i].second);
            }
            feed(TUNER_REPLY_START_TRANSFER, 0);
            ASSERT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_WAIT_REPLY_TUNER_STOP));
            // This reply moves the scan on: the scanner sends the next tune or, after the last
            // frequency of a wave, the next input switch. The next read of the queue finds it.
            feed(TUNER_REPLY_STOP_TRANSFER, 0);
        }
        EXPECT_EQ(completions, 0u) << "no completion before the last wave";
    }
    std::vector<_event_t> out;
    // The events that follow the last tuner stop are still unread here, among them the completion.
    for (_event_t e = sent(); e.header.type != 0; e = sent()) out.push_back(e);
    // Starts at a value that differs from success, so a missing completion cannot pass for a good
    // result.
    uint32_t result = 0xFF;
    for (const _event_t& e : out) {
        EXPECT_NE(e.header.type, M_IO_REQUEST_SELECT_INPUT_SOURCE) << "CS is the last wave";
        if (e.header.type == M_NOTIFY_DTV_SCAN_COMPLETED) ++completions, result = uint32_t(e.params[0]);
    }
    EXPECT_EQ(completions, 1u);
    EXPECT_EQ(result, c_noErr);
    EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_IDLE));
    // Starts at -1, so the 0 expected below must have come from the stored preference.
    int32_t updateTime = -1;
    ASSERT_EQ(DRTPF_Model_Pref_GetData(kPrefFrequencyListUpdateTime, &updateTime, 4), 0u);
    EXPECT_EQ(updateTime, 0) << "the terrestrial update is done";
    // Nothing locked: the update found no difference and kept every wave's lists.
    EXPECT_EQ(counts(), before);
    // A new scan is served.
    feed(M_DTVSCANNER_REQUEST_START_SCAN, 1);
    EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_WAIT_REPLY_STOP_PLAYING));
}

TEST_F(ScannerStates, RefusalsBeforeAScanStarts) {
    // A mode above 3 never reaches the queue.
    const _event_t bad = event(M_DTVSCANNER_REQUEST_START_SCAN, 5, 77, 4);
    // The refusal shows twice, in the return value and in a reply that is sent without the state
    // machine being fed.
    EXPECT_EQ(DtvScanner_SendEvent(&bad), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_START_SCAN).params[0], c_argsErr);
    // Mode 3 without the automatic update allowed: refused, no stop-playing request.
    const uint8_t off = 0;
    ASSERT_EQ(DRTPF_Model_Pref_SetData(kPrefAutoChannelSwitcher, &off, 1), 0u);
    feed(M_DTVSCANNER_REQUEST_START_SCAN, 3);
    // Takes the very first event, so a stop-playing request sent ahead of the refusal would be
    // noticed.
    const _event_t r = sent();
    EXPECT_EQ(r.header.type, M_DTVSCANNER_REPLY_START_SCAN);
    EXPECT_EQ(r.params[0], c_stateErr);
    EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_IDLE));
    // Mode 2 with 200..40: one frequency.
    feed(M_DTVSCANNER_REQUEST_START_SCAN, 2);
    // Stopped while it waits for the player, this scan is back in idle after one reply, and the
    // queue is then emptied for the scan that matters.
    dtv_scanner_handle_event(event(M_DTVSCANNER_REQUEST_STOP_SCAN, 9, 77));
    feed(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    while (sent().header.type != 0) {
    }
    // The range runs backwards, from 200 down to 40, and is cut to a single frequency instead of
    // being refused.
    dtv_scanner_handle_event(event(M_DTVSCANNER_REQUEST_START_SCAN, 10, 77, 2, 200, 40));
    feed(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_START_SCAN).params[1], 1u);
}

}  // namespace
