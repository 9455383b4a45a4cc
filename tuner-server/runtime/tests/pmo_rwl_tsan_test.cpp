// Built with ThreadSanitizer: readers and writers hammer one reader-writer lock. Readers
// never overlap a writer, writers never overlap each other, every writer gets through while
// readers keep coming, and the shared data is race-free under the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tuner-server/runtime/core/pmo_sync.h"

namespace {

TEST(RwlTsanTest, ReadersAndWritersUnderThreads) {
    _pmo_rwl_t l;
    pmo_rwl_init(&l);
    constexpr int kReaders = 6, kWriters = 3, kWrites = 300;
    std::atomic<int> active_readers{0}, active_writers{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> writers_done{0};
    long shared[4] = {0, 0, 0, 0};  // guarded by the lock only

    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; r++) {
        threads.emplace_back([&] {
            long reads = 0;
            // Readers keep coming until every writer is through: a lock that let readers
            // starve writers would never end this loop.
            while (writers_done.load() < kWriters) {
                pmo_rwl_read_lock(&l);
                active_readers++;
                if (active_writers.load() != 0) overlap = true;
                const long first = shared[0];
                for (long v : shared)
                    if (v != first) overlap = true;
                active_readers--;
                pmo_rwl_read_unlock(&l);
                reads++;
            }
            EXPECT_GT(reads, 0);
        });
    }
    for (int w = 0; w < kWriters; w++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kWrites; i++) {
                pmo_rwl_write_lock(&l);
                if (active_writers.fetch_add(1) != 0 || active_readers.load() != 0) overlap = true;
                for (long &v : shared) v++;
                active_writers--;
                pmo_rwl_write_unlock(&l);
            }
            writers_done++;
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_FALSE(overlap.load());
    for (long v : shared) EXPECT_EQ(v, kWriters * kWrites);
    pmo_rwl_destroy(&l);
}

}  // namespace
