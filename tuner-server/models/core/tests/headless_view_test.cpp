#include "tuner-server/models/core/headless_view.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/tests/models_fixture.h"

namespace {

class HeadlessView : public ModelCore {
protected:
    void SetUp() override {
        ModelCore::SetUp();
        ASSERT_EQ(DRTPF_View_PreInitialize(), 0u);
        resp = fake_queue("Requester");
    }
    int32_t resp = 0;
};

TEST_F(HeadlessView, AnswersEveryRequestAtOnce) {
    struct Case {
        uint32_t request;
        uint64_t p0, p1;
        uint32_t reply;
        uint64_t want0, want1;
    } cases[] = {
        {V_SKB_REQUEST_OPEN, 5, 6, V_SKB_REPLY_OPEN, 0, 0},
        // The caption update's reply hands its two parameters back.
        {V_MANAGER_REQUEST_UPDATE_CAPTION, 5, 6, 0x40121400, 5, 6},
        {M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 1, 2, 0x40210100, 0, 0},
    };
    for (const Case& c : cases) {
        _event_t request = event(c.request, 0x1234, uint16_t(resp), c.p0, c.p1, 7, 8, 9);
        request.reserved = 42;
        EXPECT_EQ(DRTPF_View_SendEvent(&request), 0u);
        _event_t reply;
        ASSERT_TRUE(take(resp, &reply));
        EXPECT_EQ(reply.header.type, c.reply);
        EXPECT_EQ(reply.header.transactionId, 0x1234);
        EXPECT_EQ(reply.header.responseMsq, resp);
        EXPECT_EQ(reply.reserved, 0u);
        EXPECT_EQ(reply.params[0], c.want0);
        EXPECT_EQ(reply.params[1], c.want1);
        EXPECT_EQ(reply.params[2] | reply.params[3] | reply.params[4], 0u);
    }
}

TEST_F(HeadlessView, IgnoresNotificationsRepliesAndUnroutableRequests) {
    const _event_t ignored[] = {
        event(M_NOTIFY_INPUT_SOURCE_CHANGED, 1, uint16_t(resp)),
        event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 1, uint16_t(resp)),
        event(V_SKB_REQUEST_OPEN, 1, 0),
        event(V_SKB_REQUEST_OPEN, 1, 1024),
    };
    for (const _event_t& e : ignored) EXPECT_EQ(DRTPF_View_SendEvent(&e), 0u);
    EXPECT_EQ(pmo_msgq_count(resp), 0);
}

TEST_F(HeadlessView, RepeatedKeyStateIsRefused) {
    _event_t out;
    out.header.type = 0xDEAD;
    EXPECT_EQ(DRTPF_View_RegularizeKey(kKeyStatePress, 0x20, &out), 0u);
    EXPECT_EQ(out.header.type, 0u);
    out.header.type = 0xDEAD;
    EXPECT_EQ(DRTPF_View_RegularizeKey(kKeyStatePress, 0x20, &out), DRTPF_ERR_REFUSED);
    EXPECT_EQ(out.header.type, 0xDEADu);  // out untouched
    EXPECT_EQ(pmo_msgq_count(gViewKeyQueue), 1);

    _event_t key;
    ASSERT_TRUE(take(gViewKeyQueue, &key));
    EXPECT_EQ(key.header.type, M_NOTIFY_MICOM_ANN_KEY_EVENT);
    EXPECT_EQ(key.params[0], kKeyStatePress);
    EXPECT_EQ(key.params[1], 0x20u);
}

TEST_F(HeadlessView, DropsPressesWhileTwoKeysAreQueued) {
    _event_t out;
    DRTPF_View_RegularizeKey(kKeyStatePress, 1, &out);
    DRTPF_View_RegularizeKey(kKeyStateRelease, 1, &out);
    ASSERT_EQ(DRTPF_View_QueuedKeyCount(), 2u);
    DRTPF_View_RegularizeKey(kKeyStatePress, 2, &out);    // sets the drop flag, not queued
    DRTPF_View_RegularizeKey(kKeyStateRelease, 2, &out);  // only clears the flag
    EXPECT_EQ(pmo_msgq_count(gViewKeyQueue), 2);
    DRTPF_View_RegularizeKey(kKeyStateRepeatSecond, 2, &out);  // queued again
    EXPECT_EQ(pmo_msgq_count(gViewKeyQueue), 3);
    EXPECT_EQ(DRTPF_View_QueuedKeyCount(), 3u);
}

// Nothing reads the view key queue here: once its 100 slots are full, further keys are
// dropped instead of holding up the key task for good.
TEST_F(HeadlessView, FullKeyQueueNeverBlocks) {
    _event_t out;
    for (int i = 0; i < 300; ++i) {
        // Release and second repeat mark alternate: neither is thinned by the view.
        const uint32_t state = (i % 2) ? kKeyStateRepeatSecond : kKeyStateRelease;
        EXPECT_EQ(DRTPF_View_RegularizeKey(state, uint16_t(i), &out), 0u);
    }
    EXPECT_EQ(pmo_msgq_count(gViewKeyQueue), kViewKeyQueueSlots);
    EXPECT_EQ(DRTPF_View_QueuedKeyCount(), uint32_t(kViewKeyQueueSlots));
}

}  // namespace
