/*
 * Checks the reader-writer lock step by step, by looking at its internal counters. A test takes
 * the lock, lets a second thread wait for it, and confirms through counters() that the thread is
 * queued before going on. Together the tests fix three rules: a waiting writer holds back new
 * readers, a writer needs all readers gone, and an unlock without a matching hold changes nothing.
 */
#include <atomic>
#include <thread>

#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace {

struct Counters {
    int32_t readers, writer, waiting;
};

// Takes the inner mutex, not the lock itself, so the three values belong to one moment and can be
// read while others hold or await the lock.
Counters counters(_pmo_rwl_t *l) {
    pthread_mutex_lock(&l->mutex);
    Counters c{l->readers, l->writer, l->waitingWriters};
    pthread_mutex_unlock(&l->mutex);
    return c;
}

TEST(RwlTest, WaitingWriterStopsNewReaders) {
    _pmo_rwl_t l;
    pmo_rwl_init(&l);
    pmo_rwl_read_lock(&l);
    std::atomic<int> step{0};
    std::thread writer([&] {
        pmo_rwl_write_lock(&l);
        step = 1;
        pmo_rwl_write_unlock(&l);
    });
    ASSERT_TRUE(eventually([&] { return counters(&l).waiting == 1; }));
    std::atomic<bool> second_in{false};
    std::thread reader([&] {
        pmo_rwl_read_lock(&l);
        second_in = true;
        // Had the reader slipped in beside the first one, step would still be 0.
        EXPECT_EQ(step.load(), 1);  // the writer has been and gone
        pmo_rwl_read_unlock(&l);
    });
    pmo_task_yield();
    EXPECT_FALSE(second_in.load());
    EXPECT_EQ(step.load(), 0);
    pmo_rwl_read_unlock(&l);
    writer.join();
    reader.join();
    EXPECT_TRUE(second_in.load());
    const Counters c = counters(&l);
    EXPECT_EQ(c.readers, 0);
    EXPECT_EQ(c.writer, 0);
    EXPECT_EQ(c.waiting, 0);
    pmo_rwl_destroy(&l);
}

TEST(RwlTest, WriterWaitsForEveryReader) {
    _pmo_rwl_t l;
    pmo_rwl_init(&l);
    pmo_rwl_read_lock(&l);
    // Must come before the writer starts: with a writer waiting, this thread would block on its
    // own second read lock.
    pmo_rwl_read_lock(&l);
    std::atomic<bool> in{false};
    std::thread writer([&] {
        pmo_rwl_write_lock(&l);
        in = true;
        pmo_rwl_write_unlock(&l);
    });
    ASSERT_TRUE(eventually([&] { return counters(&l).waiting == 1; }));
    pmo_rwl_read_unlock(&l);
    pmo_task_yield();
    EXPECT_FALSE(in.load());
    EXPECT_EQ(counters(&l).readers, 1);
    pmo_rwl_read_unlock(&l);
    writer.join();
    EXPECT_TRUE(in.load());
    pmo_rwl_destroy(&l);
}

TEST(RwlTest, UnlockWithoutAHolderDoesNothing) {
    _pmo_rwl_t l;
    pmo_rwl_init(&l);
    // The counters stay at 0; going below would upset later lockers.
    EXPECT_EQ(pmo_rwl_read_unlock(&l), 0);
    EXPECT_EQ(pmo_rwl_write_unlock(&l), 0);
    Counters c = counters(&l);
    EXPECT_EQ(c.readers, 0);
    EXPECT_EQ(c.writer, 0);
    // A write hold is untouched by a stray read unlock, and any thread may unlock.
    pmo_rwl_write_lock(&l);
    pmo_rwl_read_unlock(&l);
    EXPECT_EQ(counters(&l).writer, 1);
    std::thread([&] { pmo_rwl_write_unlock(&l); }).join();
    EXPECT_EQ(counters(&l).writer, 0);
    pmo_rwl_read_lock(&l);
    // A stray write unlock must not end the read hold.
    pmo_rwl_write_unlock(&l);
    EXPECT_EQ(counters(&l).readers, 1);
    pmo_rwl_read_unlock(&l);
    pmo_rwl_destroy(&l);
}

}  // namespace
