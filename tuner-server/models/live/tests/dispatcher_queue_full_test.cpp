// The DTV dispatcher's pending select-channel request when its own queue is full: the request
// cannot be re-posted and is answered with the busy result instead of being lost (or of the
// dispatcher waiting on the queue only it reads); and its stop when its queues are full.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using live_test::LiveModels;

int32_t g_player_queue = 0;
uint32_t fake_player(const _event_t* e) { return drtpfevent_post(g_player_queue, *e); }

class DispatcherQueueFull : public LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        g_player_queue = fake_queue("FakePlayer");
        dtv_model_entry_t e{};
        e.send = fake_player;
        DtvDispatcher_RegisterModel(dtv_model_id::DtvPlayer, e);
        gModelQueue = fake_queue("ModelDispatcher");
        requester_ = fake_queue("Requester");
        ASSERT_EQ(DRTPF_Model_DtvDispatcher_Initialize(), 0u);
        dtv_dispatcher_set_state_for_test(DTV_VIEWING);
    }
    _event_t select(uint16_t txn, uint64_t kind) {
        return event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, txn, uint16_t(requester_), kind, 0x0400);
    }
    int32_t requester_ = 0;
};

TEST_F(DispatcherQueueFull, PendingRequestIsAnsweredBusyWhenItCannotBeReposted) {
    dtv_dispatcher_handle_event(select(1, 1));  // worked on: goes to the player
    dtv_dispatcher_handle_event(select(2, 1));  // pending
    ASSERT_EQ(pmo_msgq_count(g_player_queue), 1);
    ASSERT_EQ(pmo_msgq_count(requester_), 0);
    // The dispatcher's own queue fills up before the player answers.
    const _event_t filler = event(M_NOTIFY_DTV_SCAN_PROGRESS);
    while (pmo_msgq_is_full(gDtvQueue.load()) == 0) ASSERT_EQ(drtpfevent_post(gDtvQueue.load(), filler), 0u);
    const int32_t queued = pmo_msgq_count(gDtvQueue.load());
    ASSERT_EQ(queued, kDtvQueueSlots);
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 1, uint16_t(requester_), 0));
    // Nothing was added to the full queue, and the pending request has its answer.
    EXPECT_EQ(pmo_msgq_count(gDtvQueue.load()), queued);
    _event_t out{};
    ASSERT_EQ(pmo_msgq_read_timed(requester_, &out, 0), 1);
    EXPECT_EQ(out.header.type, M_DTVPLAYER_REPLY_SELECT_CHANNEL);
    EXPECT_EQ(out.header.transactionId, 2);
    EXPECT_EQ(out.params[0], DRTPF_ERR_BUSY);
    EXPECT_EQ(out.params[1], 0x0400u);  // the request's own parameters stay
    const dtv_pending_view_t p = dtv_dispatcher_pending();
    EXPECT_FALSE(p.busy);
    EXPECT_EQ(p.slotA, 0u);
    // Once the queue has room again the next request is worked on as usual.
    pmo_msgq_clear(gDtvQueue.load());
    dtv_dispatcher_handle_event(select(3, 1));
    EXPECT_EQ(pmo_msgq_count(g_player_queue), 2);
    EXPECT_TRUE(dtv_dispatcher_pending().busy);
}

// The stop's wake-up finds both queues full while their tasks are held, as before the start-up
// released them: the tasks leave on the stop flag without reading, so a wake-up that waited for
// room would wait for ever. The stop returns.
TEST_F(DispatcherQueueFull, StopReturnsWhenItsQueuesAreFullAndTheirTasksHeld) {
    ASSERT_EQ(DRTPF_Model_DtvDispatcher_Spawn(), 0u);
    int held = 0;
    for (int32_t id = 0; id < 256; ++id) {
        _pmo_taskinfo_t* t = pmo_task_info(id);
        if (t != nullptr && (std::strcmp(t->name, "DtvDispatcher") == 0 || std::strcmp(t->name, "DtvDispatcherSub") == 0)) {
            ASSERT_EQ(pmo_task_setstat(id, PMO_TASK_STATE_HELD), 0);
            ++held;
        }
    }
    ASSERT_EQ(held, 2);
    const _event_t filler = event(M_NOTIFY_DTV_SCAN_PROGRESS);
    for (int32_t q : {gDtvQueue.load(), gDtvSubQueue.load()})
        while (pmo_msgq_is_full(q) == 0) ASSERT_EQ(drtpfevent_post(q, filler), 0u);
    std::atomic<bool> stopped{false};
    std::thread([&stopped] {
        DRTPF_Model_DtvDispatcher_Stop();
        stopped = true;
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopped && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!stopped) {
        // The stop still waits inside the runtime: nothing after it can run.
        std::fprintf(stderr, "the dispatcher's stop did not return within 20 s\n");
        std::_Exit(1);
    }
}

}  // namespace
