// A preview stream and platform stand-in for the unit tests: blocks queued by the test are
// handed to the receive loop one per read; with nothing queued a read is empty, or waits while
// the test holds the source.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/device/live/tessim.h"

namespace live_test {

struct FakePreview {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> blocks;
    bool hold = false;  // reads wait while set
    int reads = 0;
    std::vector<std::string> events;  // platform calls and test marks, in order
    MacPDret_t setup_result = 0;
    std::vector<int32_t> setups;  // isTranscode of each setup

    void push(std::vector<uint8_t> b) {
        std::lock_guard<std::mutex> lk(mu);
        blocks.push_back(std::move(b));
        cv.notify_all();
    }
    void set_hold(bool on) {
        std::lock_guard<std::mutex> lk(mu);
        hold = on;
        cv.notify_all();
    }
    void mark(const std::string& e) {
        std::lock_guard<std::mutex> lk(mu);
        events.push_back(e);
        cv.notify_all();
    }
    int count(const std::string& e) {
        std::lock_guard<std::mutex> lk(mu);
        int n = 0;
        for (auto& x : events) n += x == e;
        return n;
    }
    template <class Pred>
    void wait(Pred p) {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, p);
    }
};

inline FakePreview* g_fake = nullptr;

inline int32_t fake_source(uint8_t* buffer, uint64_t length, uint64_t* count) {
    FakePreview& f = *g_fake;
    std::unique_lock<std::mutex> lk(f.mu);
    f.cv.wait(lk, [&] { return !f.hold; });
    ++f.reads;
    f.cv.notify_all();
    *count = 0;
    if (f.blocks.empty()) return 0;
    std::vector<uint8_t> b = std::move(f.blocks.front());
    f.blocks.pop_front();
    const size_t n = b.size() < length ? b.size() : size_t(length);
    std::copy_n(b.begin(), n, buffer);
    *count = n;
    return 0;
}

inline const pd_tessim_platform_t kFakePlatform = {
    [](uint8_t isTranscode, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t,
       uint8_t, uint8_t) -> MacPDret_t {
        g_fake->mark("setup");
        std::lock_guard<std::mutex> lk(g_fake->mu);
        g_fake->setups.push_back(isTranscode);
        return g_fake->setup_result;
    },
    []() -> MacPDret_t {
        g_fake->mark("start");
        return 0;
    },
    []() -> MacPDret_t {
        g_fake->mark("null_push");
        return 0;
    },
    []() -> MacPDret_t {
        g_fake->mark("stop");
        return 0;
    },
};

}  // namespace live_test
