// The locks of the preference and initial-setting blocks: made once, whoever comes first.
// Threads that reach the blocks together before Initialize all find the one lock, and the
// Initialize after them makes no second one: a write lock held across it still excludes
// every reader. The first part must run before anything else in the process touches the
// blocks, so this program holds these tests alone. ThreadSanitizer checks this program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/core/pref_block.h"

namespace {

// Starts `n` threads that run `f` at the same moment and joins them.
template <typename F>
void together(int n, F f) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&] {
            ready++;
            while (!go.load()) std::this_thread::yield();
            f();
        });
    while (ready.load() < n) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
}

TEST(SettingsLocks, FirstUsersTogetherShareOneLockAndInitializeMakesNoOther) {
    // Before any Initialize: eight first readers of each block at once.
    together(8, [] {
        uint8_t pf[kInitSetPfInfoSize];
        DRTPF_PD_InitSet_GetPfInfo(pf);
        uint8_t b = 0;
        DRTPF_Model_Pref_GetData(0, &b, 1);
    });

    // A writer holds the initial-setting block across a reader: the reader waits for it, then
    // reads what the writer left. The same after a second Initialize of the block.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            DRTPF_PD_InitSet_WriteLock();
            std::atomic<bool> initialized{false};
            std::thread init([&] {
                DRTPF_PD_InitSet_Initialize();
                initialized = true;
            });
            // Initialize takes the same lock: it cannot finish while the writer holds it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(initialized.load());
            DRTPF_PD_InitSet_WriteUnlock();
            init.join();
            EXPECT_TRUE(initialized.load());
        }
        DRTPF_PD_InitSet_WriteLock();
        std::atomic<bool> read{false};
        std::thread reader([&] {
            uint8_t pf[kInitSetPfInfoSize];
            DRTPF_PD_InitSet_GetPfInfo(pf);
            read = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(read.load()) << "a reader went past the held write lock";
        DRTPF_PD_InitSet_WriteUnlock();
        reader.join();
        EXPECT_TRUE(read.load());
    }
}

}  // namespace
