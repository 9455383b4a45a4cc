#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/tests/models_fixture.h"

namespace {

// The timer model on a test clock that stands still; gModelQueue is a fake that collects
// the replies and time-ups the model posts for the dispatcher.
class TimerModel : public ModelCore {
protected:
    void SetUp() override {
        ModelCore::SetUp();
        pmo_clock_inject(1700000000, 0);
        gModelQueue = fake_queue(kModelQueueName, 200);
        ASSERT_EQ(DRTPF_Model_Timer_Initialize(), 0u);
        ASSERT_EQ(DRTPF_Model_Timer_Spawn(), 0u);
        pmo_taskset_setstat(0, 1);
    }

    // Sends a watch request and returns its reply.
    _event_t watch(uint32_t op, uint32_t seconds, uint32_t id, uint32_t user, uint16_t txn = 7) {
        _event_t request = event(M_TIMER_REQUEST_WATCH_TIMER, txn, 33, op, 44, seconds, id, user);
        EXPECT_EQ(drtpfevent_post(gTimerQueue, request), 0u);
        _event_t reply{};
        EXPECT_TRUE(take(gModelQueue, &reply));
        EXPECT_EQ(reply.header.type, M_TIMER_REPLY_WATCH_TIMER);
        EXPECT_EQ(reply.header.transactionId, txn);
        EXPECT_EQ(reply.header.responseMsq, 33);
        return reply;
    }
    uint32_t add(uint32_t seconds, uint32_t user) {
        _event_t reply = watch(kTimerAdd, seconds, 0, user);
        EXPECT_EQ(reply.params[0], 0u);
        EXPECT_EQ(reply.params[2], user);
        return uint32_t(reply.params[1]);
    }
    _event_t timeup() {
        _event_t e{};
        EXPECT_TRUE(take(gModelQueue, &e));
        EXPECT_EQ(e.header.type, M_NOTIFY_TIMER_TIMEUP);
        return e;
    }
    // Waits until the task has handled everything sent so far: a delete of an id that no
    // timer has is answered at once, after whatever was due before it.
    void sync() {
        _event_t reply = watch(kTimerDelete, 0, 17, 0, 0x5E);
        EXPECT_EQ(reply.params[0], DRTPF_ERR_BAD_ARGUMENT);
    }
};

TEST_F(TimerModel, TimersAddedTogetherFireInSlotOrder) {
    EXPECT_EQ(add(5, 100), 1u);
    EXPECT_EQ(add(5, 200), 2u);
    pmo_clock_advance_ms(4999);
    sync();
    EXPECT_EQ(pmo_msgq_count(gModelQueue), 0);
    pmo_clock_advance_ms(1);
    const _event_t first = timeup();
    const _event_t second = timeup();
    EXPECT_EQ(first.params[0], 44u);  // the queue to notify
    EXPECT_EQ(first.params[1], 1u);
    EXPECT_EQ(first.params[2], 100u);
    EXPECT_EQ(first.header.transactionId, 2);  // the counter starts at 1 and is advanced first
    EXPECT_EQ(first.header.responseMsq, 0);
    EXPECT_EQ(second.params[1], 2u);
    EXPECT_EQ(second.header.transactionId, 3);
    // A fired timer's slot is free again.
    EXPECT_EQ(add(1, 300), 1u);
}

// The wait is worked out again after every event; the part of a second that had passed by
// then must not push the time-up back.
TEST_F(TimerModel, OtherEventsDoNotDelayATimeUp) {
    add(5, 1);
    pmo_clock_advance_ms(2500);
    sync();
    pmo_clock_advance_ms(2500);
    EXPECT_EQ(timeup().params[2], 1u);
}

TEST_F(TimerModel, SeventeenthTimerIsRefused) {
    for (uint32_t i = 1; i <= 16; ++i) EXPECT_EQ(add(100 + i, i), i);
    const _event_t reply = watch(kTimerAdd, 5, 0, 99);
    EXPECT_EQ(reply.params[0], DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(reply.params[1], 0u);
    EXPECT_EQ(reply.params[2], 0u);
}

TEST_F(TimerModel, ChangeCountsFromTheChange) {
    const uint32_t id = add(5, 1);
    pmo_clock_advance_ms(3000);
    sync();
    const _event_t changed = watch(kTimerChange, 10, id, 2);
    EXPECT_EQ(changed.params[0], 0u);
    EXPECT_EQ(changed.params[1], id);
    EXPECT_EQ(changed.params[2], 2u);
    pmo_clock_advance_ms(9000);  // 12 s after the add, 9 s after the change
    sync();
    EXPECT_EQ(pmo_msgq_count(gModelQueue), 0);
    pmo_clock_advance_ms(1000);
    EXPECT_EQ(timeup().params[2], 2u);
}

TEST_F(TimerModel, DeleteAndChangeOfUnknownIdsAreRefused) {
    struct Case {
        uint32_t op, id;
    } cases[] = {{kTimerDelete, 0}, {kTimerDelete, 17}, {kTimerDelete, 3}, {kTimerChange, 0},
                 {kTimerChange, 2}};
    add(5, 1);
    for (const Case& c : cases) {
        const _event_t reply = watch(c.op, 5, c.id, 9);
        EXPECT_EQ(reply.params[0], DRTPF_ERR_BAD_ARGUMENT) << c.op << " " << c.id;
        EXPECT_EQ(reply.params[1] | reply.params[2], 0u);
    }
    // Unknown operations get no reply at all.
    drtpfevent_post(gTimerQueue, event(M_TIMER_REQUEST_WATCH_TIMER, 1, 33, 4));
    sync();
    EXPECT_EQ(pmo_msgq_count(gModelQueue), 0);
}

TEST_F(TimerModel, DeletedTimerNeverFires) {
    const uint32_t id = add(5, 111);
    const _event_t deleted = watch(kTimerDelete, 8, id, 9);
    EXPECT_EQ(deleted.params[0], 0u);
    EXPECT_EQ(deleted.params[1], 8u);  // the request's third and fifth parameters
    EXPECT_EQ(deleted.params[2], 9u);
    add(10, 222);
    pmo_clock_advance_ms(10000);
    EXPECT_EQ(timeup().params[2], 222u);
}

TEST_F(TimerModel, ClearFreesEveryTimerAndRestartsTheCounter) {
    add(5, 1);
    pmo_clock_advance_ms(5000);
    EXPECT_EQ(timeup().header.transactionId, 2);
    add(5, 2);
    DRTPF_Model_Timer_Clear();
    timermng_touch();  // the task works out its wait again: nothing left
    sync();
    EXPECT_EQ(add(3, 3), 1u);
    pmo_clock_advance_ms(3000);
    const _event_t e = timeup();
    EXPECT_EQ(e.params[2], 3u);
    EXPECT_EQ(e.header.transactionId, 2);
}

// The debug word posts a change with a zero header, so its reply goes nowhere.
TEST_F(TimerModel, DebugChangeRestartsASlot) {
    add(5, 7);
    pmo_clock_advance_ms(4000);
    sync();
    timermng_change(0, 3);
    _event_t reply;
    ASSERT_TRUE(take(gModelQueue, &reply));
    EXPECT_EQ(reply.header.responseMsq, 0);
    EXPECT_EQ(reply.header.transactionId, 0);
    timermng_timershow();
    pmo_clock_advance_ms(2999);
    sync();
    EXPECT_EQ(pmo_msgq_count(gModelQueue), 0);
    pmo_clock_advance_ms(1);
    EXPECT_EQ(timeup().params[2], 7u);
}

}  // namespace
