// Still capture on a host that cannot freeze, and the inert emergency-warning and
// communication models.
#include <gtest/gtest.h>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/communication/communication_manager.h"
#include "tuner-server/models/live/model/emergency/emergency_manager.h"
#include "tuner-server/models/live/model/stillCapture/still_capture.h"
#include "tuner-server/models/live/tests/live_fixture.h"

namespace {

using live_test::LiveModels;

// Acts as the peer that reports the current picture. The whole buffer is cleared first, so that
// only the first byte says anything; size has to be at least 1 because that byte is always
// written.
uint32_t picture_present(uint8_t* info, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) info[i] = 0;
    info[0] = 3;
    return 0;
}

class StillCaptureTest : public LiveModels {
   protected:
    // Still capture sends its replies to the model dispatcher's queue, so a fake one has to be in
    // place before a request is handled.
    void SetUp() override {
        LiveModels::SetUp();
        gModelQueue = fake_queue("ModelDispatcher");
        ASSERT_EQ(DRTPF_Model_StillCapture_Initialize(), 0u);
        ASSERT_GT(gStillCaptureQueue.load(), 0);
    }
    void stop_models() override { DRTPF_Model_StillCapture_Stop(); }
};

TEST_F(StillCaptureTest, EveryRequestIsRefusedAndNothingIsPosted) {
    model_peers_t peers{};
    // With a picture reported, the start request gets past the picture check and is refused by the
    // device. Without this peer it would be refused earlier with the same error, and the device
    // path would go untested.
    peers.io_get_picture_info = picture_present;
    DRTPF_Model_SetPeers(peers);
    ASSERT_EQ(DRTPF_Model_StillCapture_Spawn(), 0u);
    pmo_taskset_setstat(0, 1);
    struct Case {
        uint32_t type;
        bool answered;
    } cases[] = {
        {M_STILLCAPTURE_REQUEST_START_CAPTURE, true},  // the device refuses to freeze
        {M_STILLCAPTURE_REQUEST_STOP_CAPTURE, true},   // empty cell in state 0
        {M_STILLCAPTURE_REQUEST_SET_PINP, true},
        {0x80128A07u, false},                          // unknown: no reply
    };
    for (const Case& c : cases) {
        // 44 is not a queue of this test. The reply arrives in gModelQueue and only carries 44 in
        // its header, for the dispatcher to deliver later.
        const _event_t request = event(c.type, 9, 44, 1, 2);
        drtpfevent_post(gStillCaptureQueue.load(), request);
        _event_t out{};
        if (c.answered) {
            ASSERT_TRUE(take(gModelQueue, &out)) << std::hex << c.type;
            EXPECT_EQ(out.header.type, drtpfevent_reply_type(c.type));
            EXPECT_EQ(out.header.transactionId, 9);
            EXPECT_EQ(out.header.responseMsq, 44);
            EXPECT_EQ(out.params[0], DRTPF_ERR_WRONG_STATE);
            // The request's second parameter was 2, so the reply does not echo what was sent.
            EXPECT_EQ(out.params[1], 0u);
        } else {
            // The task runs on its own, so silence can only be judged after a wait.
            EXPECT_FALSE(take(gModelQueue, &out, 200));
        }
        EXPECT_EQ(still_capture_state(), 0u);
    }
    // Ending a freeze that is not running posts nothing.
    DRTPF_Model_StillCapture_StopCapture(0, 1);
    EXPECT_EQ(pmo_msgq_count(gModelQueue), 0);
    EXPECT_EQ(DRTPF_Model_StillCapture_StartCapture(), DRTPF_ERR_WRONG_STATE);
}

// Calls the handler directly without spawning the task, so the reply is already queued on return.
// This test sets no picture peer.
TEST_F(StillCaptureTest, NoPictureIsRefusedBeforeTheDevice) {
    still_capture_handle_event(event(M_STILLCAPTURE_REQUEST_START_CAPTURE, 1, 44));
    _event_t out{};
    ASSERT_EQ(pmo_msgq_read_timed(gModelQueue, &out, 0), 1);
    EXPECT_EQ(out.params[0], DRTPF_ERR_WRONG_STATE);
}

class EmergencyTest : public LiveModels {};

TEST_F(EmergencyTest, LifecycleSettingAndCallback) {
    // The result is ignored because both outcomes are fine: the calls below only need the model to
    // be uninitialised, whichever test ran before.
    DRTPF_Model_Emergency_Finalize();  // whatever an earlier test left
    EXPECT_EQ(DRTPF_Model_Emergency_Spawn(), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(DRTPF_Model_Emergency_Clear(), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(DRTPF_Model_Emergency_Initialize(), 0u);
    EXPECT_EQ(DRTPF_Model_Emergency_Spawn(), 0u);
    EXPECT_EQ(DRTPF_Model_Emergency_Activate(5), 0u);
    // 9 is neither answer, so an output left unwritten is noticed. Activate(5) reads back as 1:
    // any nonzero setting is reported as plain on.
    uint8_t on = 9;
    EXPECT_EQ(DRTPF_Model_Emergency_IsActivated(&on), 0u);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(DRTPF_Model_Emergency_Activate(0), 0u);
    EXPECT_EQ(DRTPF_Model_Emergency_IsActivated(&on), 0u);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(DRTPF_Model_Emergency_SetCallback([](uint8_t, uint16_t) {}), 0u);
    EXPECT_EQ(DRTPF_Model_Emergency_Finalize(), 0u);
    // After Finalize the callback setter and a second Finalize are refused, but StartWatching
    // still returns 0: it does not depend on the lifecycle.
    EXPECT_EQ(DRTPF_Model_Emergency_SetCallback(nullptr), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(DRTPF_Model_Emergency_StartWatching(0), 0u);
    EXPECT_EQ(DRTPF_Model_Emergency_Finalize(), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(isInputSourceDtv(3), 1);
    EXPECT_EQ(isInputSourceDtv(129), 0);
}

class CommunicationTest : public LiveModels {
   protected:
    void stop_models() override { Communication_Stop(); }
};

TEST_F(CommunicationTest, LogsRequestsWithoutAnsweringThem) {
    ASSERT_EQ(Communication_Initialize(), 0u);
    ASSERT_EQ(Communication_Spawn(), 0u);
    pmo_taskset_setstat(0, 1);
    const int32_t someone = fake_queue("Someone");
    // A null event is rejected before anything is posted.
    EXPECT_EQ(SendEventRequestMessage(someone, nullptr), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(pmo_msgq_count(someone), 0);
    for (uint16_t t : {1, 2}) {
        const _event_t e = event(COMMUNICATION_REQUEST_SET_NETWORK_CONFIG, t, uint16_t(someone));
        EXPECT_EQ(Communication_SendEvent(&e), 0u);
    }
    // The task counts on its own thread, so the test polls instead of reading the count once.
    ASSERT_TRUE(live_test::eventually([] { return communication_received_count() == 2; }));
    // Three seconds after the last request the task waits without limit again.
    ASSERT_TRUE(live_test::eventually([] { return communication_timeouts() == 1; }, 5000));
    pmo_task_delay(500);
    EXPECT_EQ(communication_timeouts(), 1u);
    EXPECT_EQ(pmo_msgq_count(someone), 0) << "no reply is ever sent";
}

}  // namespace
