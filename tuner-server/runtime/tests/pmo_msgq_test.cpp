/*
 * Checks the message queues: claiming and sending slots, receiving and releasing them, and the
 * copying read and write calls. Blocking is tested with a second thread: the test waits until
 * pmo_msgq_qstat or the count of clock waiters shows that the thread is really waiting, then acts,
 * so no test depends on a guessed sleep. Timeouts run on the injected clock, which moves only when
 * a test advances it. The remaining tests cover deletion by pattern, fill levels, limits and the
 * printed listings.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace {

using MsgqTest = Runtime;

// Empties the queue without blocking: a timed read returns 1 for a message and, with a timeout of
// 0, gives up at once when none is left.
std::vector<int32_t> drain(int32_t q) {
    std::vector<int32_t> out;
    int32_t v;
    while (pmo_msgq_read_timed(q, &v, 0) == 1) out.push_back(v);
    return out;
}

TEST_F(MsgqTest, SlotsAreUsedInPlace) {
    const int32_t q = pmo_msgq_create(8, 4, "inplace");
    ASSERT_EQ(q, 1);
    auto *slot = static_cast<uint8_t *>(pmo_msgq_claim_base(q, 0));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(pmo_msgq_qstat(q), PMO_MSGQ_CLAIMED);
    // Seven letters and the terminator fill the 8-byte message exactly, which lets the receiver
    // compare it as a string.
    memcpy(slot, "ABCDEFG", 8);
    pmo_msgq_send_base(q, 0);
    EXPECT_EQ(pmo_msgq_qstat(q), PMO_MSGQ_IDLE);
    auto *got = static_cast<uint8_t *>(pmo_msgq_receive_timed(q, 0));
    // The receiver gets the very address the sender filled. The slot stays in use until
    // pmo_msgq_release, so the text must be read before that call.
    EXPECT_EQ(got, slot);
    EXPECT_EQ(pmo_msgq_qstat(q), PMO_MSGQ_RECEIVED);
    EXPECT_STREQ(reinterpret_cast<char *>(got), "ABCDEFG");
    pmo_msgq_release(q);
    EXPECT_EQ(pmo_msgq_is_empty(q), 1);
    EXPECT_EQ(pmo_msgq_msgsize(q), 8);
    EXPECT_EQ(pmo_msgq_msgmax(q), 4);
    EXPECT_STREQ(pmo_msgq_get_name(q), "inplace");
}

TEST_F(MsgqTest, FullQueueBlocksTheSenderUntilASlotIsReleased) {
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 10, "full");
    for (int32_t v = 0; v < 10; v++) pmo_msgq_write(q, &v);
    EXPECT_EQ(pmo_msgq_is_full(q), 1);
    std::thread sender([&] {
        const int32_t v = 10;
        pmo_msgq_write(q, &v);
    });
    // CLAIMING means the sender has found the queue full and is waiting for a slot. Reading
    // earlier could free one before it ever blocked, and the test would pass without testing the
    // wait.
    ASSERT_TRUE(eventually([&] { return pmo_msgq_qstat(q) == PMO_MSGQ_CLAIMING; }));
    EXPECT_EQ(pmo_msgq_count(q), 10);
    int32_t first = -1;
    // Takes message 0 and frees its slot, which lets the sender put in 10 behind 1 to 9.
    ASSERT_EQ(pmo_msgq_read(q, &first), 0);
    sender.join();
    EXPECT_EQ(first, 0);
    const std::vector<int32_t> want{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(drain(q), want);
    // The peak is 10, not 11, because the eleventh message entered only after one had left.
    EXPECT_EQ(pmo_msgq_peak(q), 10);
}

TEST_F(MsgqTest, FrontWriteIsReceivedFirst) {
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 3, "front");
    const int32_t a = 'A', b = 'B', c = 'C';
    pmo_msgq_write(q, &a);
    pmo_msgq_write(q, &b);
    // Goes ahead of both waiting messages, so the order becomes C, A, B.
    pmo_msgq_write_front(q, &c);  // fills the queue through the front
    EXPECT_EQ(pmo_msgq_is_full(q), 1);
    EXPECT_EQ(drain(q), (std::vector<int32_t>{c, a, b}));
}

TEST_F(MsgqTest, TimedReceiveTimesOutOnTheTestClock) {
    pmo_clock_inject(1700000000, 0);
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 2, "timed");
    EXPECT_EQ(pmo_msgq_receive_timed(q, 0), nullptr);  // at once, the clock standing still
    // A non-null start value, so that the null found at the end must have come from the timed-out
    // receive.
    void *got = reinterpret_cast<void *>(1);
    std::thread receiver([&] { got = pmo_msgq_receive_timed(q, 5000); });
    // Advance only once the receiver's deadline is fixed.
    ASSERT_TRUE(eventually([] { return pmo_clock_waiters() == 1; }));
    pmo_clock_advance_ms(4999);
    // Gives a receiver that woke too early the time to leave, so that the status check below would
    // notice it.
    pmo_task_yield();
    EXPECT_EQ(pmo_msgq_qstat(q), PMO_MSGQ_RECEIVING);
    // Completes the 5,000 ms: 4,999 were not enough, and this last one reaches the deadline.
    pmo_clock_advance_ms(1);
    receiver.join();
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(pmo_msgq_qstat(q), PMO_MSGQ_IDLE);
    // Left unlocked: a writer and a reader go through.
    const int32_t v = 7;
    pmo_msgq_write(q, &v);
    int32_t out = 0;
    EXPECT_EQ(pmo_msgq_read_timed(q, &out, 10), 1);
    EXPECT_EQ(out, 7);
}

// A task that polls its queue between its timed waits is not counted as waiting while it
// polls, so a test moving the clock "once the task waits" never moves it under the poll.
TEST_F(MsgqTest, APollIsNotCountedAsAWaiter) {
    pmo_clock_inject(1700000000, 0);
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 2, "poll");
    // Both are atomic because the polling thread and the test thread share them without a lock.
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        int32_t v;
        while (!stop) {
            pmo_msgq_read_timed(q, &v, 0);
            ++polls;
        }
    });
    int seen = 0;
    while (polls < 200000) seen += pmo_clock_waiters() > 0;
    // The loop above samples the waiter count for as long as the poller needs for 200,000 reads; a
    // single sample above 0 makes seen non-zero.
    stop = true;
    poller.join();
    EXPECT_EQ(seen, 0);
}

TEST_F(MsgqTest, ReceiveWithoutTimeOutWaitsForAMessage) {
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 2, "forever");
    int32_t out = 0;
    std::thread receiver([&] { pmo_msgq_read(q, &out); });
    // The signal has to arrive while the receiver waits; sent earlier, it would not test the
    // wake-up.
    ASSERT_TRUE(eventually([&] { return pmo_msgq_qstat(q) == PMO_MSGQ_RECEIVING; }));
    msgq_signal(q);  // a foreign wake-up only makes the receiver look again
    const int32_t v = 42;
    pmo_msgq_write(q, &v);
    receiver.join();
    EXPECT_EQ(out, 42);
}

// Eight bytes, the type in the first four and the parameter in the last four; the byte mask of the
// delete test relies on this layout.
struct Event {
    uint32_t type;
    uint32_t param;
};

TEST_F(MsgqTest, PatternDeleteRemovesMatchesAndKeepsOrder) {
    const int32_t q = pmo_msgq_create(sizeof(Event), 6, "pattern");
    const Event events[] = {{1, 10}, {2, 20}, {1, 30}, {3, 40}, {1, 50}, {2, 60}};
    for (const Event &e : events) pmo_msgq_write(q, &e);  // full
    std::thread sender([&] {
        // Type 3 does not match the key, so this message survives whether it enters during or
        // after the deletion.
        const Event e{3, 70};
        pmo_msgq_write(q, &e);
    });
    ASSERT_TRUE(eventually([&] { return pmo_msgq_qstat(q) == PMO_MSGQ_CLAIMING; }));

    const Event key{1, 0xDEAD};  // the parameter is masked out
    uint8_t mask[sizeof(Event)] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    // Bytes under a 0 in the mask are not compared, so 10, 30 and 50 go although the key's
    // parameter equals none of them. 20, 40 and 60 move together, and 70 follows.
    EXPECT_EQ(pmo_msgq_delete(q, &key, mask), 3);
    sender.join();  // woken by the removal from the full queue

    std::vector<uint32_t> params;
    Event e;
    while (pmo_msgq_read_timed(q, &e, 0) == 1) params.push_back(e.param);
    EXPECT_EQ(params, (std::vector<uint32_t>{20, 40, 60, 70}));
}

TEST_F(MsgqTest, PatternDeleteOnAWrappedRingAndWithABadMask) {
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 4, "wrap");
    // Three messages written and read move the ring on by three of its four slots, so of the next
    // four only the first fits before the end.
    for (int32_t v = 0; v < 3; v++) pmo_msgq_write(q, &v);
    EXPECT_EQ(drain(q).size(), 3u);
    for (int32_t v : {5, 6, 5, 7}) pmo_msgq_write(q, &v);  // wraps past the ring's end
    const int32_t key = 5;
    const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(pmo_msgq_delete(q, &key, ones), 2);
    const uint8_t zero[4] = {0, 0, 0, 0};
    ::testing::internal::CaptureStdout();
    // A refused mask returns 0 just as a search without matches does; the printed message tells
    // them apart, and 6 and 7 stay queued.
    EXPECT_EQ(pmo_msgq_delete(q, &key, zero), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "pmo_msgq_delete: illegal mask data was given\n");
    EXPECT_EQ(drain(q), (std::vector<int32_t>{6, 7}));
}

TEST_F(MsgqTest, NearlyFullCheckPeakAndClear) {
    const int32_t big = pmo_msgq_create(1, 200, "big");
    const int32_t small = pmo_msgq_create(1, 10, "small");
    const uint8_t b = 0;
    for (int i = 0; i < 9; i++) pmo_msgq_write(small, &b);
    for (int i = 0; i < 180; i++) pmo_msgq_write(big, &b);
    ::testing::internal::CaptureStdout();
    // At 180 of 200 the check returns -1 and names queue 1; at 181 it returns 0. Queue 2, at 9 of
    // 10, is not named.
    EXPECT_EQ(pmo_msgq_nfull_check(), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n[01]msgq nfull\n");
    pmo_msgq_write(big, &b);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pmo_msgq_nfull_check(), 0);
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(pmo_msgq_clear(big), 0);
    EXPECT_EQ(pmo_msgq_count(big), 0);
    // Clearing drops the messages but keeps the peak, as does reading them out below.
    EXPECT_EQ(pmo_msgq_peak(big), 181);
    const int32_t v = 1;
    const int32_t q = pmo_msgq_create(sizeof v, 5, "peak");
    for (int i = 0; i < 3; i++) pmo_msgq_write(q, &v);
    drain(q);
    EXPECT_EQ(pmo_msgq_peak(q), 3);
    EXPECT_EQ(pmo_msgq_count(q), 0);
}

TEST_F(MsgqTest, CreationLimitsAndBadIds) {
    // 32 characters are one too many for a name. The refused call uses up no id, as the loop still
    // starts at 1.
    EXPECT_EQ(pmo_msgq_create(4, 1, "abcdefghijklmnopqrstuvwxyz012345"), -1);
    for (int i = 1; i <= PMO_MSGQ_MAX; i++) ASSERT_EQ(pmo_msgq_create(4, 1, "q"), i);
    EXPECT_EQ(pmo_msgq_create(4, 1, "q"), -4);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pmo_msgq_claim_base(1025, 0), nullptr);
    EXPECT_EQ(pmo_msgq_receive_timed(-1, 0), nullptr);
    EXPECT_EQ(pmo_msgq_claim_base(0, 0), nullptr);  // never given; not reported
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "pmo_msgq_claim_base: illegal qid(1025) was given\n"
              "pmo_msgq_receive_timed: illegal qid(-1) was given\n");
}

TEST_F(MsgqTest, ListingAndTrace) {
    const int32_t q = pmo_msgq_create(sizeof(int32_t), 2, "listed");
    msgq_setdebugqid(q);
    msgq_setdebugflag(1);
    const int32_t v = 3;
    ::testing::internal::CaptureStdout();
    pmo_msgq_write(q, &v);
    int32_t out;
    pmo_msgq_read(q, &out);
    // The four numbers match the message count before and after the write, then before and after
    // the read.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "(0)[1]<1>{0}");
    msgq_setdebugflag(0);
    pmo_msgq_write(q, &v);
    pmo_msgq_write(q, &v);
    ::testing::internal::CaptureStdout();
    msgqshow();
    const std::string out2 = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out2.find("  1 listed                               2  FULL"), std::string::npos) << out2;
    EXPECT_NE(out2.find("NOP     -1   2/   2"), std::string::npos) << out2;
}

}  // namespace
