// The scanner's state machine driven event by event (no task): a fake DTV dispatcher queue
// takes what it sends. Stops in the states a scan waits in, the mode-3 input switch, the
// refusals.
#include <gtest/gtest.h>

#include "tuner-server/models/core/model_event_catalogue.h"
#include "tuner-server/models/core/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/dtv_scanner.h"
#include "tuner-server/models/live/tests/live_fixture.h"

namespace {

class ScannerStates : public live_test::LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        DRTPF_Model_Pref_Reset();
        dtv_ = gDtvQueue = fake_queue("DtvDispatcher", 100);
        ASSERT_EQ(DtvScanner_Initialize(), 0u);
    }
    void TearDown() override {
        DRTPF_Model_Pref_Reset();
        LiveModels::TearDown();
    }
    void feed(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0) {
        dtv_scanner_handle_event(event(type, ++txn_, 77, p0, p1));
    }
    // The next event the scanner sent (type 0 when none).
    _event_t sent() {
        _event_t e{};
        if (pmo_msgq_read_timed(dtv_, &e, 0) != 1) e = _event_t{};
        return e;
    }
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
        ASSERT_NE(sent_of(M_DTVPLAYER_REQUEST_SELECT_CHANNEL).header.type, 0u);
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
        const uint16_t stopTxn = txn_;
        EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_STOP_SCANNING));
        EXPECT_EQ(sent_of(M_NOTIFY_DTV_SCAN_COMPLETED).params[0], c_cancel);
        // A second stop or a start meanwhile is refused.
        feed(M_DTVSCANNER_REQUEST_START_SCAN, 1);
        EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_START_SCAN).params[0], c_stateErr);
        if (c.steps == 2) {
            feed(TUNER_REPLY_START_TRANSFER, 0);
            EXPECT_NE(sent_of(TUNER_REQUEST_STOP_TRANSFER).header.type, 0u);
        }
        feed(c.finalReply, 0);
        const _event_t r = sent_of(M_DTVSCANNER_REPLY_STOP_SCAN);
        EXPECT_EQ(r.params[0], c_noErr);
        EXPECT_EQ(r.header.transactionId, stopTxn);
        EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_IDLE));
        while (sent().header.type != 0) {
        }
    }
}

TEST_F(ScannerStates, StopDuringTheInputSwitchIsAnsweredWithTheSwitchReply) {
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
    feed(M_IO_REPLY_SELECT_INPUT_SOURCE, 0);
    EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_STOP_SCAN).params[0], c_noErr);
    EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_IDLE));
    // A new scan is served.
    feed(M_DTVSCANNER_REQUEST_START_SCAN, 1);
    EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_WAIT_REPLY_STOP_PLAYING));
}

TEST_F(ScannerStates, RefusalsBeforeAScanStarts) {
    // A mode above 3 never reaches the queue.
    const _event_t bad = event(M_DTVSCANNER_REQUEST_START_SCAN, 5, 77, 4);
    EXPECT_EQ(DtvScanner_SendEvent(&bad), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_START_SCAN).params[0], c_argsErr);
    // Mode 3 without the automatic update allowed: refused, no stop-playing request.
    const uint8_t off = 0;
    ASSERT_EQ(DRTPF_Model_Pref_SetData(kPrefAutoChannelSwitcher, &off, 1), 0u);
    feed(M_DTVSCANNER_REQUEST_START_SCAN, 3);
    const _event_t r = sent();
    EXPECT_EQ(r.header.type, M_DTVSCANNER_REPLY_START_SCAN);
    EXPECT_EQ(r.params[0], c_stateErr);
    EXPECT_EQ(dtv_scanner_state(), uint32_t(DTVSCAN_IDLE));
    // Mode 2 with 200..40: one frequency.
    feed(M_DTVSCANNER_REQUEST_START_SCAN, 2);
    dtv_scanner_handle_event(event(M_DTVSCANNER_REQUEST_STOP_SCAN, 9, 77));
    feed(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    while (sent().header.type != 0) {
    }
    dtv_scanner_handle_event(event(M_DTVSCANNER_REQUEST_START_SCAN, 10, 77, 2, 200, 40));
    feed(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    EXPECT_EQ(sent_of(M_DTVSCANNER_REPLY_START_SCAN).params[1], 1u);
}

}  // namespace
