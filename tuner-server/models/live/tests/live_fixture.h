// Test fixture of the live reception models: a fresh runtime per test, the model core's queue
// ids, peers and log levels at their defaults, the DTV models' registrations forgotten, and
// helpers for fake model queues.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/runtime/core/pmo.h"

namespace live_test {

// Polls (1 ms of real time at a time, at most `ms`) until cond holds.
inline bool eventually(const std::function<bool()>& cond, int ms = 10000) {
    for (int i = 0; i < ms; i++) {
        if (cond()) return true;
        pmo_task_yield();
    }
    return cond();
}

// The model core's queue ids, peers and log levels back at their defaults, the DTV models'
// registrations forgotten.
inline void reset_models() {
    DRTPF_Model_ResetQueueIds();
    DRTPF_Model_ResetPeers();
    DRTPF_Model_ResetLogLevels();
    DtvDispatcher_ResetModels();
}

inline _event_t make_event(uint32_t type, uint16_t txn = 0, uint16_t resp = 0, uint64_t p0 = 0,
                           uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0, uint64_t p4 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, txn, resp, p0, p1, p2, p3, p4);
    return e;
}

class LiveModels : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset();
    }
    void TearDown() override {
        stop_models();
        pmo_runtime_reset();
        reset();
    }
    // Models a test spawned end their tasks here, before the runtime goes.
    virtual void stop_models() {}
    static void reset() { reset_models(); }
    static int32_t fake_queue(const char* name, int32_t slots = 50) {
        const int32_t id = pmo_msgq_create(kModelEventSize, slots, name);
        EXPECT_GT(id, 0) << name;
        return id;
    }
    // The oldest event of a queue, waiting up to ms of real time.
    static bool take(int32_t queue, _event_t* out, int ms = 10000) {
        if (!eventually([&] { return pmo_msgq_count(queue) > 0; }, ms)) return false;
        return pmo_msgq_read_timed(queue, out, 0) == 1;
    }
    static _event_t event(uint32_t type, uint16_t txn = 0, uint16_t resp = 0, uint64_t p0 = 0,
                          uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0, uint64_t p4 = 0) {
        return make_event(type, txn, resp, p0, p1, p2, p3, p4);
    }
};

}  // namespace live_test
