// Test fixture of the runtime: started before each test, reset after it.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "tuner-server/runtime/core/pmo.h"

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
