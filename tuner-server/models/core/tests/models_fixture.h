// Test fixture of the model core: a fresh runtime per test, every model queue id, peer and
// log level back at its default, and helpers that stand fake model queues.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "tuner-server/models/core/model_delivery.h"
#include "tuner-server/models/core/model_dispatcher.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/runtime/core/pmo.h"

// Polls (1 ms of real time at a time, at most 10 s) until cond holds.
inline bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 10000; i++) {
        if (cond()) return true;
        pmo_task_yield();
    }
    return cond();
}

class ModelCore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_models();
    }
    void TearDown() override {
        DRTPF_Model_Timer_Stop();
        DRTPF_Model_Dispatcher_Stop();
        pmo_runtime_reset();
        reset_models();
    }
    static void reset_models() {
        DRTPF_Model_ResetQueueIds();
        DRTPF_Model_ResetPeers();
        DRTPF_Model_ResetLogLevels();
        model_delivery_reset();
    }

    // A queue of model events standing in for a model that is not built here.
    static int32_t fake_queue(const char* name, int32_t slots = 30) {
        int32_t id = pmo_msgq_create(kModelEventSize, slots, name);
        EXPECT_GT(id, 0) << name;
        return id;
    }

    // Takes the oldest event of a queue, waiting up to 10 s of real time for one.
    static bool take(int32_t queue, _event_t* out) {
        if (!eventually([&] { return pmo_msgq_count(queue) > 0; })) return false;
        return pmo_msgq_read_timed(queue, out, 0) == 1;
    }

    static _event_t event(uint32_t type, uint16_t txn = 0, uint16_t resp = 0, uint64_t p0 = 0,
                          uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0, uint64_t p4 = 0) {
        _event_t e;
        drtpfevent_initialize(&e, type, txn, resp, p0, p1, p2, p3, p4);
        return e;
    }
};
