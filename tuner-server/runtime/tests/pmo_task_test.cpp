/*
 * Checks the tasks: creation and release, stopping and joining, ids and names, delays and the
 * listing. A task body gets its own record, with its state and the arguments given at creation,
 * and it is the body that decides to hold while the state is 0. Tests steer tasks by changing that
 * state, by queue messages or by a flag, and join them once they are due to end. Results come back
 * through queues or atomics.
 */
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace {

using TaskTest = Runtime;

// Travels through the queues by copy, so its size is the message size of the relay queues.
struct Msg {
    int32_t kind;   // 0 data, 1 stop
    int32_t value;
};

// Task body of the convention: hold while state is 0, then forward every message of its own
// queue (args[0]) to the next queue (args[1]) with its id added, until a stop message.
void relay_body(_pmo_taskinfo_t *t) {
    while (t->state == 0) pmo_task_wait_while(t, PMO_TASK_STATE_HELD);
    const int32_t in = static_cast<int32_t>(t->args[0]);
    const int32_t out = static_cast<int32_t>(t->args[1]);
    for (;;) {
        auto *m = static_cast<Msg *>(pmo_msgq_receive_timed(in, PMO_MSGQ_WAIT_FOREVER));
        // Copied before the release, since a sender may refill the slot right after it. The task
        // also holds no slot of its input while it waits for one in its output.
        Msg copy = *m;
        pmo_msgq_release(in);
        if (copy.kind == 0) copy.value = copy.value * 10 + static_cast<int32_t>(t->id);
        auto *slot = static_cast<Msg *>(pmo_msgq_claim_base(out, 0));
        *slot = copy;
        pmo_msgq_send_base(out, 0);
        // The stop has already been passed on at this point, so the next relay ends as well.
        if (copy.kind == 1) return;
    }
}

void wait_for_nine(_pmo_taskinfo_t *t) {
    // Waits on the value just read: if the state changes between the read and the wait, the wait
    // does not hold on to the old value.
    for (int32_t s; (s = t->state.load()) != 9;) pmo_task_wait_while(t, s);
}

TEST_F(TaskTest, HeldTasksTakeNothingUntilReleasedTogether) {
    const int32_t q1 = pmo_msgq_create(sizeof(Msg), 16, "relay1");
    const int32_t q2 = pmo_msgq_create(sizeof(Msg), 16, "relay2");
    const int32_t done = pmo_msgq_create(sizeof(Msg), 16, "done");
    const int32_t a = pmo_task_create("RelayA", relay_body, 0, 4, 1024, q1, q2);
    const int32_t b = pmo_task_create("RelayB", relay_body, 0, -6, 1024, q2, done);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    // A task whose state is 2 is left alone by the release.
    const int32_t other = pmo_task_create("Other", wait_for_nine, 2, 0, 1024);
    ASSERT_EQ(other, 2);

    for (int32_t v = 1; v <= 5; v++) {
        Msg m{0, v};
        pmo_msgq_write(q1, &m);
    }
    // All five are still queued, so the held relays have taken nothing.
    EXPECT_EQ(pmo_msgq_count(q1), 5);
    EXPECT_EQ(pmo_task_getstat(a), 0);
    EXPECT_EQ(pmo_taskset_is_coordinate(0), 0);

    // Moves each task in state 0 to state 1 in one call; the task in state 2 keeps its state.
    ASSERT_EQ(pmo_taskset_setstat(0, 1), 0);
    EXPECT_EQ(pmo_task_getstat(a), 1);
    EXPECT_EQ(pmo_task_getstat(b), 1);
    EXPECT_EQ(pmo_task_getstat(other), 2);

    // Sent only after the state checks, so both relays are still running when their states are
    // read. Queued behind the data, it ends them after the fifth value.
    Msg stop{1, 0};
    pmo_msgq_write(q1, &stop);
    for (int32_t v = 1; v <= 5; v++) {
        Msg m{};
        ASSERT_EQ(pmo_msgq_read(done, &m), 0);
        EXPECT_EQ(m.kind, 0);
        // With ids 0 and 1, the value 3 becomes 30 in the first relay and 301 in the second, so
        // the result shows both the path and its order.
        EXPECT_EQ(m.value, (v * 10 + a) * 10 + b);  // in order, through both tasks
    }
    Msg m{};
    ASSERT_EQ(pmo_msgq_read(done, &m), 0);
    EXPECT_EQ(m.kind, 1);
    EXPECT_EQ(pmo_task_join(a), 0);
    EXPECT_EQ(pmo_task_join(b), 0);
    pmo_task_setstat(other, 9);
    EXPECT_EQ(pmo_task_join(other), 0);
}

// A model's task: held until released or until its module stops it (a flag, then the join).
struct Model {
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
};
void model_body(_pmo_taskinfo_t *t) {
    // The address of the test's own Model comes in as an argument, so the Model has to outlive the
    // task; the test joins before it goes out of scope.
    Model &m = *reinterpret_cast<Model *>(t->args[0]);
    // Both conditions are tested again after each wake-up, because a stop ends the wait while the
    // state is still held.
    while (t->state.load() == PMO_TASK_STATE_HELD && !m.stop.load())
        pmo_task_wait_while(t, PMO_TASK_STATE_HELD);
    if (!m.stop.load()) m.ran++;
}

// Times a thread of this process gave up the processor.
long voluntary_switches(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    // Reached when the task's file is gone or lacks the line. Matching from the line's start keeps
    // the nonvoluntary counter out, and the 24 characters skipped are the label with its colon.
    return -1;
}

TEST_F(TaskTest, AHeldTaskSleepsUntilReleasedOrStopped) {
    Model released, stopped, left;
    const int32_t a = pmo_task_create("HeldA", model_body, 0, 0, 1024, &released);
    const int32_t b = pmo_task_create("HeldB", model_body, 0, 0, 1024, &stopped);
    const int32_t c = pmo_task_create("HeldC", model_body, 0, 0, 1024, &left);
    // The tid is 0 until the task's thread has started, and the proc path needs it.
    ASSERT_TRUE(eventually([&] { return pmo_task_info(c)->tid != 0; }));
    pmo_task_delay(20);  // into their waits
    const int32_t ids[] = {a, b, c};
    long before[3];
    // Taken after the short delay, so the switch made on entering the wait is not counted.
    for (int i = 0; i < 3; i++) before[i] = voluntary_switches(pmo_task_info(ids[i])->tid);
    pmo_task_delay(200);
    // Asleep all the while: a poll of every millisecond would have woken each about 200 times.
    for (int i = 0; i < 3; i++)
        EXPECT_LE(voluntary_switches(pmo_task_info(ids[i])->tid) - before[i], 3) << ids[i];

    // A release wakes that task alone.
    ASSERT_EQ(pmo_task_setstat(a, PMO_TASK_STATE_RUNNING), 0);
    ASSERT_EQ(pmo_task_join(a), 0);
    EXPECT_EQ(released.ran.load(), 1);
    // A module's stop: the flag, then the join, which reaches the task still held.
    stopped.stop = true;
    // The order matters: the join wakes the held task, which must then find the flag set, or it
    // would go on holding.
    ASSERT_EQ(pmo_task_join(b), 0);
    EXPECT_EQ(stopped.ran.load(), 0);
    EXPECT_EQ(pmo_task_getstat(c), PMO_TASK_STATE_HELD);
    EXPECT_EQ(left.ran.load(), 0);
    // The start-up's release of every held task.
    ASSERT_EQ(pmo_taskset_setstat(PMO_TASK_STATE_HELD, PMO_TASK_STATE_RUNNING), 0);
    ASSERT_EQ(pmo_task_join(c), 0);
    EXPECT_EQ(left.ran.load(), 1);
}

void report_self(_pmo_taskinfo_t *t) {
    const int32_t self = pmo_task_selfid();
    pmo_msgq_write(static_cast<int32_t>(t->args[0]), &self);
}

TEST_F(TaskTest, SelfIdAndNames) {
    // The test's own thread is no task and gets -5 instead of an id.
    EXPECT_EQ(pmo_task_selfid(), -5);
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 4, "self");
    const char *name31 = "abcdefghijklmnopqrstuvwxyz01234";
    ASSERT_EQ(strlen(name31), 31u);
    const int32_t id = pmo_task_create(name31, report_self, 1, 0, 1024, q);
    ASSERT_GE(id, 0);
    int32_t seen = -1;
    pmo_msgq_read(q, &seen);
    EXPECT_EQ(seen, id);
    EXPECT_STREQ(pmo_task_info(id)->name, name31);  // the whole name, past the host's 15
    EXPECT_EQ(pmo_task_create("abcdefghijklmnopqrstuvwxyz012345", report_self, 1, 0, 1024, q), -1);
    // No task was created under the next id, and 256 lies just past the last possible id, 255;
    // both give -1.
    EXPECT_EQ(pmo_task_setstat(id + 1, 1), -1);
    EXPECT_EQ(pmo_task_getstat(-1), -1);
    EXPECT_EQ(pmo_task_getstat(256), -1);
}

void quick_body(_pmo_taskinfo_t *) {}

TEST_F(TaskTest, TableHoldsTwoHundredFiftySixTasks) {
    for (int i = 0; i < PMO_TASK_MAX; i++) ASSERT_EQ(pmo_task_create("quick", quick_body, 1, 0, 0), i);
    for (int i = 0; i < PMO_TASK_MAX; i++) pmo_task_join(i);
    ::testing::internal::CaptureStdout();
    // All tasks have ended and been joined, yet the table is still full: a join does not give the
    // entry back.
    EXPECT_EQ(pmo_task_create("one too many", quick_body, 1, 0, 0), -5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

void delay_body(_pmo_taskinfo_t *t) {
    pmo_task_delay(1500);
    const int32_t one = 1;
    pmo_msgq_write(static_cast<int32_t>(t->args[0]), &one);
}

TEST_F(TaskTest, DelayFollowsTheTestClock) {
    pmo_clock_inject(1700000000, 0);
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 4, "delay");
    const int32_t id = pmo_task_create("Delay", delay_body, 1, 0, 1024, q);
    ASSERT_GE(id, 0);
    // The delay must have fixed its deadline before the clock moves; otherwise it would count its
    // 1,500 ms from the later time.
    ASSERT_TRUE(eventually([] { return pmo_clock_waiters() == 1; }));
    pmo_clock_advance_ms(1499);
    int32_t v = 0;
    EXPECT_EQ(pmo_msgq_read_timed(q, &v, 0), 0);
    pmo_clock_advance_ms(1);
    // Waits for the message, since the task needs a moment to wake. Here 0 means success, while
    // the timed read above returns 0 for no message.
    EXPECT_EQ(pmo_msgq_read(q, &v), 0);
    EXPECT_EQ(v, 1);
    pmo_task_join(id);
}

TEST_F(TaskTest, DelayAndYieldSleepOnTheHostClock) {
    const uint32_t t0 = pmo_time_get_msec();
    pmo_task_delay(30);
    // Unsigned subtraction gives the right span even if the millisecond counter wraps in between.
    EXPECT_GE(pmo_time_get_msec() - t0, 30u);
    const int64_t y0 = pmo_clock_mono_ns();
    pmo_task_yield();
    // A yield lasts at least one millisecond (1,000,000 ns), which other tests use to let a second
    // thread run.
    EXPECT_GE(pmo_clock_mono_ns() - y0, 1000000);
}

TEST_F(TaskTest, ListingShowsEveryTask) {
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 4, "show");
    const int32_t id = pmo_task_create("ShownTask", report_self, 0, 0, 1024, q);
    ASSERT_TRUE(eventually([&] { return pmo_task_info(id)->tid != 0; }));
    pmo_task_clear_jiffies();
    ::testing::internal::CaptureStdout();
    taskshow();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tid name"), std::string::npos);
    // The body does not look at its state, so the task may already have ended; its entry still
    // shows state 0 as READY.
    EXPECT_NE(out.find("  0 ShownTask                        READY"), std::string::npos) << out;
    pmo_task_setstat(id, 1);
    pmo_task_join(id);
}

}  // namespace
