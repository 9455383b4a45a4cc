// The programme-guide model's state table and handlers over a fake DTV dispatcher queue.
#include <cstdlib>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "tools/testing/testing.h"
#include "tuner-server/broadcast/section/shed_notices.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/core/tests/models_fixture.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_model.h"
#include "tuner-server/models/epg/epg_persist.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

using namespace epg;

class EpgModelTest : public ModelCore {
protected:
    void SetUp() override {
        ModelCore::SetUp();
        pmo_clock_inject(1797606000, 1);
        ASSERT_EQ(pmo_mtd_libinit(), 0);
        quarn::UserDefaults::reset_standard();
        MacPD_removeAllSaveData();
        gDtvQueue = fake_queue("DtvDispatcher", 400);
        ASSERT_EQ(Epg_Initialize(), 0u);
    }
    void TearDown() override {
        Epg_Finalize();
        pmo_mtd_finalize();
        quarn::UserDefaults::reset_standard();
        pmo_clock_release();
        ModelCore::TearDown();
    }
    static std::vector<_event_t> drain_dtv() {
        std::vector<_event_t> out;
        _event_t e;
        while (pmo_msgq_read_timed(gDtvQueue, &e, 0) == 1) out.push_back(e);
        return out;
    }
    static int count_type(const std::vector<_event_t>& v, uint32_t type) {
        int n = 0;
        for (const _event_t& e : v) n += e.header.type == type;
        return n;
    }
    // Fills the model's queue to 95 % (285 of 300) with other notices; the queue.
    static int32_t fill_nearly_full() {
        const _event_t filler = event(M_NOTIFY_INPUT_SOURCE_CHANGED);
        const int32_t q = DRTPF_Model_EPG_GetResponseMsq();
        for (int i = 0; i < 285; ++i) EXPECT_EQ(Epg_SendEvent(&filler), 0u);
        EXPECT_EQ(pmo_msgq_count(q), 285);
        return q;
    }
    static void run(uint32_t type, uint64_t p0 = 0) {
        epg_model_handle_event(event(type, 0x55, 7, p0));
    }
};

TEST_F(EpgModelTest, StartWhileTheLoadIsPendingDefersTheFilters) {
    system_model_set_state_for_test(0, 1, 0);
    epg_set_current_wave(1);
    set_load_request();  // an input change's load, not awaited
    run(EPG_REQUEST_START);
    std::vector<_event_t> sent = drain_dtv();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.type, EPG_REPLY_START);
    EXPECT_EQ(sent[0].params[0], 0u);
    EXPECT_EQ(sent[0].header.transactionId, 0x55);
    EXPECT_EQ(epg_model_state(), kEpgIdle);
    EXPECT_TRUE(epg_model_filter_start_deferred());
    // Once the load has run, the save/load task starts the filters.
    ASSERT_EQ(Epg_SaveTaskCreate(true), 0);
    ASSERT_TRUE(quarn::testing::wait_for([] { return epg_model_state() == kEpgCollecting; }));
    sent = drain_dtv();
    EXPECT_EQ(count_type(sent, DEMUX_REQUEST_START_FILTER), 5);
    EXPECT_EQ(sent.front().params[0], 18u);
    EXPECT_EQ(sent.front().params[1], 28u);
    EXPECT_EQ(sent.back().params[1], 32u);
    EXPECT_EQ(sent.front().header.responseMsq, DRTPF_Model_EPG_GetResponseMsq());

    // A second start in state 1 is refused and changes nothing.
    run(EPG_REQUEST_START);
    sent = drain_dtv();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params[0], 0x80000001u);
    EXPECT_EQ(epg_model_state(), kEpgCollecting);

    // Stop: filters stopped with one request for all, state back to 0.
    run(EPG_REQUEST_STOP);
    sent = drain_dtv();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.type, DEMUX_REQUEST_STOP_FILTER);
    EXPECT_EQ(sent[0].params[2], 3u);
    EXPECT_EQ(sent[1].header.type, EPG_REPLY_STOP);
    EXPECT_EQ(epg_model_state(), kEpgIdle);
}

TEST_F(EpgModelTest, StartOnANewWaveWaitsForTheLoad) {
    ASSERT_EQ(Epg_SaveTaskCreate(true), 0);
    system_model_set_state_for_test(0, 2, 0);
    run(EPG_REQUEST_START);
    EXPECT_EQ(epg_current_wave(), 2);
    EXPECT_EQ(epg_model_state(), kEpgCollecting);
    std::vector<_event_t> sent = drain_dtv();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(count_type(sent, DEMUX_REQUEST_START_FILTER), 5);
    EXPECT_EQ(sent.back().header.type, EPG_REPLY_START);
}

TEST_F(EpgModelTest, StopInIdleCancelsADeferredStartOnly) {
    system_model_set_state_for_test(0, 1, 0);
    epg_set_current_wave(1);
    set_load_request();
    run(EPG_REQUEST_START);
    drain_dtv();
    run(EPG_REQUEST_STOP);
    std::vector<_event_t> sent = drain_dtv();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.type, EPG_REPLY_STOP);
    EXPECT_FALSE(epg_model_filter_start_deferred());
    // Update-all stop outside an update-all is refused; section notices in idle pass unused.
    run(M_EPG_REQUEST_STOP_UPDATE_ALL);
    run(NOTIFY_SECTION_UPDATE_SECTION);
    sent = drain_dtv();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params[0], 0x80000001u);
}

TEST_F(EpgModelTest, InputChangeSavesTheOldWaveFirst) {
    ASSERT_EQ(Epg_SaveTaskCreate(true), 0);
    wait_load_finish();
    epg_set_current_wave(2);
    epgSubData_t* bs = epg_store_of(2);
    bs->data_day = static_cast<uint32_t>(epg_now() - epg_now() % 86400);
    insert_ts(bs, new_ts(bs, 0x4010));
    run(M_NOTIFY_INPUT_SOURCE_CHANGED, 1);
    EXPECT_EQ(epg_current_wave(), 1);
    // The staged save drains on the save task, then lands in the saved data.
    uint32_t length = 0;
    ASSERT_TRUE(quarn::testing::wait_for([&] { return MacPD_isExistSavedData("/data/BS_EPG.data", &length); }));
    EXPECT_GT(length, 32u);
    drain_dtv();
    // Save requests are answered in every state.
    epg_model_set_state_for_test(kEpgUpdateTuning);
    run(M_EPG_REQUEST_SAVE);
    std::vector<_event_t> sent = drain_dtv();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().header.type, M_EPG_REPLY_SAVE);
    EXPECT_EQ(sent.back().params[0], 0u);
    int32_t status = -1;
    EXPECT_EQ(Epg_GetStatus(&status), 0u);
    EXPECT_EQ(status, kEpgUpdateStarting);
}

// A guide notice is not queued while the queue is nearly full (it is held back for the task);
// other notices are.
TEST_F(EpgModelTest, SectionNoticesAreHeldBackWhileTheQueueIsNearlyFull) {
    const int32_t q = fill_nearly_full();
    const _event_t eit = event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, 30);
    EXPECT_EQ(Epg_SendEvent(&eit), 0u);
    EXPECT_EQ(pmo_msgq_count(q), 285);
    const _event_t sdt = event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, 7);
    EXPECT_EQ(Epg_SendEvent(&sdt), 0u);
    EXPECT_EQ(pmo_msgq_count(q), 286);
    EXPECT_EQ(Epg_SendEvent(nullptr), 0x80000001u);
    pmo_msgq_clear(q);
}

// A sender can see the queue nearly full and hold its notice back just as the task empties
// the queue: the task handles the held notice by itself, without waiting for another event.
TEST_F(EpgModelTest, ANoticeHeldBackAsTheQueueDrainsIsHandledWithoutAnotherEvent) {
    const int32_t q = fill_nearly_full();
    const _event_t eit = event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, 30);
    ASSERT_EQ(Epg_SendEvent(&eit), 0u);
    ASSERT_TRUE(epg_model_holds_notices());
    pmo_msgq_clear(q);  // the task drained the queue before the notice was held
    ASSERT_EQ(Epg_Spawn(), 0u);
    pmo_taskset_setstat(PMO_TASK_STATE_HELD, PMO_TASK_STATE_RUNNING);
    EXPECT_TRUE(eventually([] { return !epg_model_holds_notices(); }))
        << "the held notice waits for an event that does not come";
}

// Once the store of held notices is full, a further one is queued rather than lost.
TEST_F(EpgModelTest, ANoticeBeyondTheHeldStoreIsQueued) {
    const int32_t q = fill_nearly_full();
    for (uint64_t service = 0; service < section::ShedNotices::kCapacity; ++service) {
        const _event_t eit = event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, 30, service);
        ASSERT_EQ(Epg_SendEvent(&eit), 0u);
    }
    EXPECT_EQ(pmo_msgq_count(q), 285);
    const _event_t more = event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, 30, 0xFFFF);
    EXPECT_EQ(Epg_SendEvent(&more), 0u);
    EXPECT_EQ(pmo_msgq_count(q), 286);
    pmo_msgq_clear(q);
}

TEST_F(EpgModelTest, TransactionIdsWrapWithinTheirRange) {
    uint16_t t = epg_model_next_transaction();
    EXPECT_EQ(t, 0x3000);
    while (t != 0x3FFF) t = epg_model_next_transaction();
    EXPECT_EQ(epg_model_next_transaction(), 0x3000);
}

TEST_F(EpgModelTest, ForwardedRecordsAreFreed) {
    // Run under AddressSanitizer: a record the model does not free is reported as a leak.
    auto* eit = static_cast<_eit_t*>(std::calloc(1, sizeof(_eit_t)));
    epg_model_handle_event(event(kForwardedEitEventType, 0, 0, 2, reinterpret_cast<uint64_t>(eit)));
    EXPECT_TRUE(drain_dtv().empty());
}

}  // namespace
