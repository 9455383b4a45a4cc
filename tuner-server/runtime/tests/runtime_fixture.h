// Test fixture of the runtime: started before each test, reset after it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/core/pmo_msgq.h"

class Runtime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pmo_libinit(), 0); }
    void TearDown() override { pmo_runtime_reset(); }
};

// Polls (1 ms at a time, at most 10 s of real time) until cond holds.
inline bool eventually(const std::function<bool()> &cond) {
    for (int i = 0; i < 10000; i++) {
        if (cond()) return true;
        pmo_task_yield();
    }
    return cond();
}

// Polls (1 ms at a time) until cond holds or ms of real time have passed.
inline bool eventually_for(const std::function<bool()> &cond, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The id of the message queue of that name, or 0 when none has it.
inline int32_t queue_named(const char *name) {
    for (int32_t id = 1; id <= 1024; id++)
        if (pmo_msgq_get_name(id) != nullptr && std::string(pmo_msgq_get_name(id)) == name) return id;
    return 0;
}
