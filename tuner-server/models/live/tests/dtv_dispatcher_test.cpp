// The DTV dispatcher against its routing tables: a table of cases over modules and states
// with fake model queues, the pending select-channel store, and the reception-error state
// with its caption stop and start.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using live_test::LiveModels;

// The model table takes plain function pointers, so the status lambdas in SetUp cannot capture the
// fixture and read these two globals instead. A test sets the value before the event whose
// handling asks for it; SetUp puts both back to 0, since globals outlive a single test.
std::atomic<uint32_t> g_player_status{0};
std::atomic<uint32_t> g_caption_status{0};
// Filled by reg and emptied by SetUp. Lookups use operator[], which inserts queue 0 for a model
// that is not in the map, so a model has to go through reg before its queue is read or posted to.
std::map<dtv_model_id, int32_t> g_fake;  // model -> its fake queue

// A send function receives the event and no context pointer, so the model is baked in as a
// template argument: each registered model gets a function of its own that knows which fake queue
// to post to.
template <dtv_model_id Id>
uint32_t fake_send(const _event_t* e) {
    // The post's result becomes the send's result, so the dispatcher sees a refusal only if the
    // fake queue refuses the event. The section-manager test at the end of the file swaps in a
    // send that always refuses.
    return drtpfevent_post(g_fake[Id], *e);
}

// Records given back by the dispatcher, by the model it gave them back through.
std::vector<std::pair<dtv_model_id, uint64_t>> g_given_back;
template <dtv_model_id Id>
uint32_t fake_give_back(const _event_t* e) {
    // The first parameter of a demux notice carries the record. The model id is stored beside it,
    // so a test can tell a record returned through the wrong model from one returned through the
    // right one, and a second return shows up as a second entry.
    g_given_back.push_back({Id, e->params[0]});
    return 0;
}

// Tests here initialise the dispatcher but never spawn its tasks. They call
// dtv_dispatcher_handle_event on the test's own thread, so everything the dispatcher posts is
// already queued when the call returns and can be read with a timeout of 0. Events it posts to its
// own queue stay there until the test reads them and, where needed, hands them back in.
class DtvDispatcherTest : public LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        g_player_status = 0;
        g_caption_status = 0;
        // Queue ids of the previous test would otherwise stay in the map, and the loops over
        // g_fake would clear and count them.
        g_fake.clear();
        reg<dtv_model_id::DtvPlayer>("FakePlayer", [] { return g_player_status.load(); });
        reg<dtv_model_id::DtvScanner>("FakeScanner");
        reg<dtv_model_id::Tuner>("FakeTuner");
        reg<dtv_model_id::Caption>("FakeCaption", [] { return g_caption_status.load(); });
        reg<dtv_model_id::Section>("FakeSection");
        g_given_back.clear();
        reg<dtv_model_id::DateTime>("FakeDateTime");
        reg<dtv_model_id::Epg>("FakeEpg");
        // These eight models are all that is registered. The browser and parental-control rows of
        // the routing table depend on their models being absent: registering one here would turn
        // its AnsweredForAbsent row into a Model row.
        reg<dtv_model_id::Reservation>("FakeReservation");
        gModelQueue = fake_queue("ModelDispatcher");
        requester_ = fake_queue("Requester");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // dispatcher that did not initialise.
        ASSERT_EQ(DRTPF_Model_DtvDispatcher_Initialize(), 0u);
    }
    // Creates the fake queue first, because fake_send looks it up in g_fake as soon as the
    // dispatcher uses the entry. Without a status function the entry's get_status is null; only
    // the player and the captions are given one.
    template <dtv_model_id Id>
    void reg(const char* name, uint32_t (*status)() = nullptr) {
        g_fake[Id] = fake_queue(name);
        dtv_model_entry_t e{};
        e.send = fake_send<Id>;
        e.get_status = status;
        e.give_back = fake_give_back<Id>;
        DtvDispatcher_RegisterModel(Id, e);
    }
    // Travels as the response queue in the event header, which is why each use casts it to
    // uint16_t: the queue id has to fit in 16 bits for replies to come back here.
    int32_t requester_ = 0;
};

// Where one event ends up.
enum class Goes { Model, Refused, Delivered, View, Dropped, AnsweredForAbsent };

// One row: force the state, send one event of the type, then check where it went and which state
// follows. Refused and dropped rows repeat the starting state as next_state, since an event that
// is not routed must not move the dispatcher.
struct RouteCase {
    const char* what;
    uint32_t state;
    uint32_t type;
    Goes goes;
    dtv_model_id model;  // for Goes::Model
    uint32_t next_state;
};

// Each row is independent of the one before: the queues are emptied and the state forced at the
// top of the loop. A new row needs only its own starting state, not a sequence of events leading
// to it.
TEST_F(DtvDispatcherTest, RoutesByModuleAndState) {
    // Derived from the request type so that the two rows using this command stay a pair: with no
    // table entry the request is refused with an error, while its reply is still delivered to the
    // requester.
    const uint32_t kReplyOfCmd6 = drtpfevent_reply_type(0x80120106u);
    // An event without a route is treated by its kind: a request is answered with the wrong-state
    // error, a reply normally goes on to its requester, a notification disappears. The module is
    // the second-lowest byte of the type, so 0x80220400 belongs to module 0x04. The scan rows show
    // one life cycle: start moves 3 to 5, progress keeps 6, completion moves 6 to 0, and a second
    // start during 6 is refused.
    const RouteCase cases[] = {
        {"tuner start in idle: no table", 0, TUNER_REQUEST_START_TRANSFER, Goes::Refused, {}, 0},
        {"tuner start while selecting", 1, TUNER_REQUEST_START_TRANSFER, Goes::Model,
         dtv_model_id::Tuner, 1},
        {"TOT start while viewing", 3, TUNER_REQUEST_START_TOT_TRANSFER, Goes::Model,
         dtv_model_id::Tuner, 3},
        {"tuner reply in idle is delivered", 0, TUNER_REPLY_START_TRANSFER, Goes::Delivered, {}, 0},
        {"select audio while selected", 2, M_DTVPLAYER_REQUEST_SELECT_AUDIO, Goes::Refused, {}, 2},
        {"select audio while viewing", 3, M_DTVPLAYER_REQUEST_SELECT_AUDIO, Goes::Model,
         dtv_model_id::DtvPlayer, 3},
        {"select audio in reception error", 4, M_DTVPLAYER_REQUEST_SELECT_AUDIO, Goes::Model,
         dtv_model_id::DtvPlayer, 4},
        {"select channel from idle", 0, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, Goes::Model,
         dtv_model_id::DtvPlayer, 1},
        {"select channel while scanning keeps the state", 6, M_DTVPLAYER_REQUEST_SELECT_CHANNEL,
         Goes::Model, dtv_model_id::DtvPlayer, 6},
        {"select channel during clock adjustment: no table", 21, M_DTVPLAYER_REQUEST_SELECT_CHANNEL,
         Goes::Refused, {}, 21},
        {"select completed while selected", 2, M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, Goes::View, {}, 3},
        {"select completed in idle", 0, M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, Goes::Dropped, {}, 0},
        {"select completed while viewing", 3, M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, Goes::Dropped, {}, 3},
        {"select-channel reply while viewing is dropped", 3, M_DTVPLAYER_REPLY_SELECT_CHANNEL,
         Goes::Dropped, {}, 3},
        {"scan start from viewing", 3, M_DTVSCANNER_REQUEST_START_SCAN, Goes::Model,
         dtv_model_id::DtvScanner, 5},
        {"scan start while scanning", 6, M_DTVSCANNER_REQUEST_START_SCAN, Goes::Refused, {}, 6},
        {"scan while selecting: no table", 1, M_DTVSCANNER_REQUEST_START_SCAN, Goes::Refused, {}, 1},
        {"scan progress while scanning", 6, M_NOTIFY_DTV_SCAN_PROGRESS, Goes::View, {}, 6},
        {"scan completed", 6, M_NOTIFY_DTV_SCAN_COMPLETED, Goes::View, {}, 0},
        {"scan notification while stopping: no notification table", 7, M_NOTIFY_DTV_SCAN_COMPLETED,
         Goes::Dropped, {}, 7},
        {"EPG update while selecting", 1, M_EPG_REQUEST_START_UPDATE_ALL, Goes::Refused, {}, 1},
        {"EPG update from idle", 0, M_EPG_REQUEST_START_UPDATE_ALL, Goes::Model, dtv_model_id::Epg, 8},
        {"clock adjust from viewing", 3, M_DATETIME_REQUEST_START_ADJUST, Goes::Model,
         dtv_model_id::DateTime, 20},
        {"clock adjust twice", 20, M_DATETIME_REQUEST_START_ADJUST, Goes::Refused, {}, 20},
        {"TOT update in every state", 22, DATETIME_REQUEST_UPDATE_TOT, Goes::Model,
         dtv_model_id::DateTime, 22},
        {"caption select during scan", 5, M_CAPTION_REQUEST_SELECT_CAPTION, Goes::Refused, {}, 5},
        {"caption stop during scan", 5, CAPTION_REQUEST_STOP, Goes::Model, dtv_model_id::Caption, 5},
        {"PES to caption while viewing", 3, NOTIFY_DEMUX_UPDATE_PES, Goes::Model,
         dtv_model_id::Caption, 3},
        {"browser start while viewing: answered for", 3, BROWSERADAPTOR_REQUEST_START,
         Goes::AnsweredForAbsent, {}, 3},
        {"browser start in idle", 0, BROWSERADAPTOR_REQUEST_START, Goes::Refused, {}, 0},
        {"an unregistered model's request is answered for", 3, M_PARENTALCONTROL_REQUEST_SET_VALUE,
         Goes::AnsweredForAbsent, {}, 3},
        {"module 0x04 has no table", 3, 0x80220400u, Goes::Refused, {}, 3},
        {"module 0x16 is beyond the table", 3, 0x80221600u, Goes::Refused, {}, 3},
        {"request beyond the live player's commands", 3, 0x80120106u, Goes::Refused, {}, 3},
        {"reply beyond the live player's commands", 3, kReplyOfCmd6, Goes::Delivered, {}, 3},
        {"notification beyond the live player's commands", 3, 0x2022010Cu, Goes::Dropped, {}, 3},
        {"invalid notification number", 3, 0x20210031u, Goes::Dropped, {}, 3},
        {"mail goes to the view in any state", 7, M_NOTIFY_MAIL_RECEIVED, Goes::View, {}, 7},
        {"a request to the view", 3, 0x80210700u, Goes::View, {}, 3},
        {"module 0x80 and above goes to the view", 3, M_STILLCAPTURE_REQUEST_START_CAPTURE, Goes::View, {}, 3},
        {"notification numbers from 0x80 are dropped", 3, M_NOTIFY_STILL_CAPTURE_STOP, Goes::Dropped, {}, 3},
        {"input source change goes to the guide", 7, M_NOTIFY_INPUT_SOURCE_CHANGED, Goes::Model,
         dtv_model_id::Epg, 7},
        {"date updated during clock adjustment", 21, M_NOTIFY_DATE_UPDATED, Goes::View, {}, 0},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto& [id, q] : g_fake) pmo_msgq_clear(q);
        pmo_msgq_clear(gModelQueue);
        pmo_msgq_clear(requester_);
        pmo_msgq_clear(gDtvQueue);
        // The rows count on this call also ending a selection in progress. The row that selects
        // from idle never gets a player's reply, yet the next select-channel row expects its
        // request to reach the player at once instead of being held as pending.
        dtv_dispatcher_set_state_for_test(c.state);
        // Transaction 7 and five different parameters make each field recognisable afterwards: 11
        // is the first parameter, where replies carry their result, and 22 is the second.
        const _event_t in = event(c.type, 7, uint16_t(requester_), 11, 22, 33, 44, 55);
        dtv_dispatcher_handle_event(in);
        _event_t out{};
        switch (c.goes) {
            case Goes::Model:
                ASSERT_EQ(pmo_msgq_read_timed(g_fake[c.model], &out, 0), 1);
                EXPECT_EQ(out.header.type, c.type);
                EXPECT_EQ(out.params[0], 11u);
                break;
            // The refusal goes straight to the requester's queue under the request's own
            // transaction number, with the error in place of the 11 that was sent.
            case Goes::Refused:
                ASSERT_EQ(pmo_msgq_read_timed(requester_, &out, 0), 1);
                EXPECT_EQ(out.header.type, drtpfevent_reply_type(c.type));
                EXPECT_EQ(out.header.transactionId, 7);
                EXPECT_EQ(out.params[0], DRTPF_ERR_WRONG_STATE);
                break;
            // A reply without a route is handed on unchanged: same type, and the first parameter
            // is still 11.
            case Goes::Delivered:
                ASSERT_EQ(pmo_msgq_read_timed(requester_, &out, 0), 1);
                EXPECT_EQ(out.header.type, c.type);
                EXPECT_EQ(out.params[0], 11u);
                break;
            case Goes::View:
                ASSERT_GE(pmo_msgq_count(gModelQueue), 1);
                // The date update sends its recording form first.
                ASSERT_EQ(pmo_msgq_read_timed(gModelQueue, &out, 0), 1);
                // One notification becomes two here, and the order matters: the recording form has
                // to be read off before the event itself can be compared with the type that was
                // sent.
                if (c.type == M_NOTIFY_DATE_UPDATED) {
                    EXPECT_EQ(out.header.type, NOTIFY_DATE_UPDATED_FOR_REC);
                    ASSERT_EQ(pmo_msgq_read_timed(gModelQueue, &out, 0), 1);
                }
                EXPECT_EQ(out.header.type, c.type);
                break;
            // The dispatcher stands in for a model that is not registered. It posts a success
            // reply to its own queue, so the answer would pass through the dispatcher like a real
            // model's reply; the requester's queue is therefore still empty at this point. The
            // result 0 replaces 11, and the request's 22 stays.
            case Goes::AnsweredForAbsent:
                ASSERT_EQ(pmo_msgq_read_timed(gDtvQueue, &out, 0), 1);
                EXPECT_EQ(out.header.type, drtpfevent_reply_type(c.type));
                EXPECT_EQ(out.params[0], 0u);
                EXPECT_EQ(out.params[1], 22u);
                break;
            // There is nothing to read; the checks after the switch show that the event reached no
            // model, requester or view.
            case Goes::Dropped:
                break;
        }
        // An event must not leak to a model that the row does not name, so every other fake queue
        // has to be empty. For rows that are not Goes::Model this covers all of them.
        for (auto& [id, q] : g_fake) {
            if (c.goes == Goes::Model && id == c.model) continue;
            // The date update reaches the reservation model whatever the state.
            if (c.type == M_NOTIFY_DATE_UPDATED && id == dtv_model_id::Reservation) continue;
            EXPECT_EQ(pmo_msgq_count(q), 0) << "model " << int(id);
        }
        if (c.goes != Goes::Refused && c.goes != Goes::Delivered)
            EXPECT_EQ(pmo_msgq_count(requester_), 0);
        if (c.goes != Goes::View) EXPECT_EQ(pmo_msgq_count(gModelQueue), 0);
        // 99 is no dispatcher state, so a GetState that failed to write its output would not match
        // any row.
        uint32_t s = 99;
        DRTPF_Model_DtvDispatcher_GetState(&s);
        EXPECT_EQ(s, c.next_state);
    }
}

// Asks for a table by module and state alone, without sending an event. A missing table is the
// reason for several refusals in the routing test, such as module 0x04, which has none in any
// state.
TEST_F(DtvDispatcherTest, TablesExistWhereThePartListsThem) {
    EXPECT_FALSE(dtv_dispatcher_has_table(0x0e, 0));
    EXPECT_TRUE(dtv_dispatcher_has_table(0x0e, 22));
    for (uint32_t s : {7u, 10u, 13u, 16u, 19u, 20u, 22u}) EXPECT_FALSE(dtv_dispatcher_has_table(0, s)) << s;
    for (uint32_t s = 0; s < kDtvStates; ++s) {
        EXPECT_TRUE(dtv_dispatcher_has_table(0x03, s));
        EXPECT_TRUE(dtv_dispatcher_has_table(0x0b, s));
        EXPECT_FALSE(dtv_dispatcher_has_table(0x04, s));
        // Having no table does not always mean refusal: the routing test sends request 0x80220700,
        // also of module 0x07, and expects it in the view's queue.
        EXPECT_FALSE(dtv_dispatcher_has_table(0x07, s));
        EXPECT_FALSE(dtv_dispatcher_has_table(0x15, s));
    }
    for (uint32_t s : {1u, 5u, 13u, 20u}) EXPECT_FALSE(dtv_dispatcher_has_table(0x14, s)) << s;
    EXPECT_TRUE(dtv_dispatcher_has_table(0x14, 15));
}

// The first parameter of the reply is its result. A start that succeeded moves DTV_SCAN_STARTING
// to DTV_SCANNING; one that failed falls back to DTV_IDLE, so that a new scan can be requested.
TEST_F(DtvDispatcherTest, ScanRepliesMoveTheStateOnlyOnSuccess) {
    dtv_dispatcher_set_state_for_test(DTV_SCAN_STARTING);
    dtv_dispatcher_handle_event(event(M_DTVSCANNER_REPLY_START_SCAN, 1, uint16_t(requester_), 0));
    uint32_t s = 0;
    DRTPF_Model_DtvDispatcher_GetState(&s);
    EXPECT_EQ(s, uint32_t(DTV_SCANNING));
    dtv_dispatcher_set_state_for_test(DTV_SCAN_STARTING);
    dtv_dispatcher_handle_event(
        event(M_DTVSCANNER_REPLY_START_SCAN, 1, uint16_t(requester_), DRTPF_ERR_DEPENDENCY));
    DRTPF_Model_DtvDispatcher_GetState(&s);
    EXPECT_EQ(s, uint32_t(DTV_IDLE));
    // The queue is not cleared between the two replies, so the count of 2 shows that the requester
    // receives the failed result as well as the successful one.
    EXPECT_EQ(pmo_msgq_count(requester_), 2);
    // A failed stop leaves the scan stopping.
    dtv_dispatcher_set_state_for_test(DTV_SCAN_STOPPING);
    dtv_dispatcher_handle_event(
        event(M_DTVSCANNER_REPLY_STOP_SCAN, 1, uint16_t(requester_), DRTPF_ERR_DEPENDENCY));
    DRTPF_Model_DtvDispatcher_GetState(&s);
    EXPECT_EQ(s, uint32_t(DTV_SCAN_STOPPING));
}

TEST_F(DtvDispatcherTest, SelectChannelReplyStates) {
    struct Case {
        // The next state depends on the result and, for success, on what the player reports about
        // itself. Result 0 with status 1 gives DTV_SELECTED, while the same result with status 0
        // gives DTV_IDLE. The two errors differ too: a bad argument restores DTV_VIEWING, a wrong
        // state ends in DTV_IDLE.
        uint32_t result, player_status, expected;
    } cases[] = {
        {DRTPF_ERR_BAD_ARGUMENT, 1, DTV_VIEWING},  // back to the state before the request
        {0x00020001u, 1, DTV_SELECTING},           // superseded: the state stays
        {0, 1, DTV_SELECTED},
        {0, 0, DTV_IDLE},
        {DRTPF_ERR_WRONG_STATE, 1, DTV_IDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        dtv_dispatcher_set_state_for_test(DTV_VIEWING);
        // Set before the reply is handled, since that is when the dispatcher asks the player for
        // its status.
        g_player_status = c.player_status;
        dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 1, uint16_t(requester_), 1));
        dtv_dispatcher_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 1, uint16_t(requester_), c.result));
        uint32_t s = 0;
        DRTPF_Model_DtvDispatcher_GetState(&s);
        EXPECT_EQ(s, c.expected);
        _event_t out{};
        // The reply reaches the requester whatever the state becomes. Reading it here also leaves
        // the queue empty for the next case.
        ASSERT_EQ(pmo_msgq_read_timed(requester_, &out, 0), 1);
        EXPECT_EQ(out.params[0], c.result);
    }
}

// Only one selection is with the player at a time. Transaction 1 goes out, 2 is held, and 3, of
// the same class, takes the place of 2. Every request still gets exactly one answer or its turn,
// so no requester is left waiting.
TEST_F(DtvDispatcherTest, PendingSelectionsOfOneClassKeepOnlyTheLast) {
    const int32_t player = g_fake[dtv_model_id::DtvPlayer];
    dtv_dispatcher_set_state_for_test(DTV_VIEWING);
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 1, uint16_t(requester_), 1));
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 2, uint16_t(requester_), 1));
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 3, uint16_t(requester_), 1));
    EXPECT_EQ(pmo_msgq_count(player), 1);
    // The one in between was superseded: a reply with all parameters 0.
    _event_t out{};
    ASSERT_EQ(pmo_msgq_read_timed(requester_, &out, 0), 1);
    EXPECT_EQ(out.header.type, M_DTVPLAYER_REPLY_SELECT_CHANNEL);
    EXPECT_EQ(out.header.transactionId, 2);
    for (uint64_t p : out.params) EXPECT_EQ(p, 0u);
    EXPECT_TRUE(dtv_dispatcher_pending().busy);
    // The player's reply re-posts the last one to the dispatcher's own queue.
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 1, uint16_t(requester_), 0));
    ASSERT_EQ(pmo_msgq_read_timed(gDtvQueue, &out, 0), 1);
    EXPECT_EQ(out.header.type, M_DTVPLAYER_REQUEST_SELECT_CHANNEL);
    EXPECT_EQ(out.header.transactionId, 3);
    // The mark is cleared when the held request is re-posted, not when that request is handled
    // later. Otherwise the re-posted event would find the dispatcher busy and be held again. A
    // slot of 0 means that nothing is held.
    EXPECT_FALSE(dtv_dispatcher_pending().busy);
    EXPECT_EQ(dtv_dispatcher_pending().slotA, 0u);
}

// The first parameter decides the class: 0 is a stop and 5 a channel, and each class has its own
// slot. A held slot shows the type of its event. The two do not replace each other, so after
// transaction 1 the requester has received nothing.
TEST_F(DtvDispatcherTest, PendingStopAndChannelAreBothKeptOldestFirst) {
    dtv_dispatcher_set_state_for_test(DTV_VIEWING);
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 1, uint16_t(requester_), 1));
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 2, uint16_t(requester_), 0));
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 3, uint16_t(requester_), 5));
    EXPECT_EQ(pmo_msgq_count(requester_), 0);
    const dtv_pending_view_t p = dtv_dispatcher_pending();
    EXPECT_EQ(p.slotB, M_DTVPLAYER_REQUEST_SELECT_CHANNEL);
    EXPECT_EQ(p.slotA, M_DTVPLAYER_REQUEST_SELECT_CHANNEL);
    _event_t out{};
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 1, uint16_t(requester_), 0));
    ASSERT_EQ(pmo_msgq_read_timed(gDtvQueue, &out, 0), 1);
    EXPECT_EQ(out.header.transactionId, 2);  // the stop came first
    // Plays the part of the dispatcher's task, which would read its own queue. The reply before it
    // found the player's status at 0, so the state is now DTV_IDLE, from which a selection is
    // allowed; transaction 2 goes to the player and the dispatcher is busy again.
    dtv_dispatcher_handle_event(out);
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 2, uint16_t(requester_), 0));
    ASSERT_EQ(pmo_msgq_read_timed(gDtvQueue, &out, 0), 1);
    EXPECT_EQ(out.header.transactionId, 3);
    // A new request of the stop class while both are pending supersedes the older one.
    dtv_dispatcher_handle_event(out);
    // Removes the delivered replies of transactions 1 and 2, so that the reads below see only the
    // answers to superseded requests.
    pmo_msgq_clear(requester_);
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 4, uint16_t(requester_), 1));
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 5, uint16_t(requester_), 9));
    // With 3 at the player, 4 and 5 fill the two slots. Request 6 is of the same class as 5, and
    // its arrival clears both: 4 is answered first because it is older, then 5. While only one
    // slot was held, as with 2 and 3 above, a request of the other class displaced nothing.
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 6, uint16_t(requester_), 9));
    ASSERT_EQ(pmo_msgq_read_timed(requester_, &out, 0), 1);
    EXPECT_EQ(out.header.transactionId, 4);  // the oldest pending, of the other class
    ASSERT_EQ(pmo_msgq_read_timed(requester_, &out, 0), 1);
    EXPECT_EQ(out.header.transactionId, 5);
}

// A refused request never reaches the player, so no reply would come to clear the busy mark. If
// the mark stayed, transaction 2 would be held as pending and the requester's queue would be empty
// at the second read.
TEST_F(DtvDispatcherTest, RefusedSelectionClearsTheBusyMark) {
    dtv_dispatcher_set_state_for_test(DTV_CLOCK_ADJUSTING);
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 1, uint16_t(requester_), 1));
    _event_t out{};
    ASSERT_EQ(pmo_msgq_read_timed(requester_, &out, 0), 1);
    EXPECT_EQ(out.params[0], DRTPF_ERR_WRONG_STATE);
    EXPECT_FALSE(dtv_dispatcher_pending().busy);
    // Later requests are not held for ever.
    dtv_dispatcher_handle_event(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 2, uint16_t(requester_), 1));
    ASSERT_EQ(pmo_msgq_read_timed(requester_, &out, 0), 1);
    EXPECT_EQ(out.header.transactionId, 2);
}

// In an error notice the first parameter tells the start (0) from the end (1), and the second is
// the code. The end carries a different code from the start here and still brings the dispatcher
// back to DTV_VIEWING.
TEST_F(DtvDispatcherTest, ReceptionErrorStopsAndRestartsCaptions) {
    const int32_t caption = g_fake[dtv_model_id::Caption];
    dtv_dispatcher_set_state_for_test(DTV_VIEWING, DTV_SELECTED);
    // A caption stop is expected because the caption model reports 1 at the time of the error.
    g_caption_status = 1;
    dtv_dispatcher_handle_event(event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002E210u));
    uint32_t s = 0;
    DRTPF_Model_DtvDispatcher_GetState(&s);
    EXPECT_EQ(s, uint32_t(DTV_RECEPTION_ERROR));
    EXPECT_EQ(dtv_dispatcher_history(), uint32_t(DTV_VIEWING));
    _event_t out{};
    ASSERT_EQ(pmo_msgq_read_timed(caption, &out, 0), 1);
    EXPECT_EQ(out.header.type, CAPTION_REQUEST_STOP);
    ASSERT_EQ(pmo_msgq_read_timed(gModelQueue, &out, 0), 1);
    EXPECT_EQ(out.header.type, M_NOTIFY_ERROR_EVENT);

    // The fake caption model only queues the stop and does not act on it, so the test changes the
    // status itself. The end of the error then finds captions at 0 and asks for a start.
    g_caption_status = 0;
    dtv_dispatcher_handle_event(event(M_NOTIFY_ERROR_EVENT, 0, 0, 1, 0x8002E220u));
    DRTPF_Model_DtvDispatcher_GetState(&s);
    EXPECT_EQ(s, uint32_t(DTV_VIEWING));
    ASSERT_EQ(pmo_msgq_read_timed(caption, &out, 0), 1);
    EXPECT_EQ(out.header.type, CAPTION_REQUEST_START);
    ASSERT_EQ(pmo_msgq_read_timed(gModelQueue, &out, 0), 1);
    EXPECT_EQ(out.params[0], 1u);
}

// The same code 0x8002E220 that reaches the view while viewing is kept back during a guide update,
// without a change of state. Since the view's queue is not cleared in between, the final count of
// 1 belongs to the second notice alone.
TEST_F(DtvDispatcherTest, ErrorsDuringEpgUpdateAreSwallowed) {
    dtv_dispatcher_set_state_for_test(DTV_EPG_UPDATING);
    dtv_dispatcher_handle_event(event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002E220u));
    uint32_t s = 0;
    DRTPF_Model_DtvDispatcher_GetState(&s);
    EXPECT_EQ(s, uint32_t(DTV_EPG_UPDATING));
    EXPECT_EQ(pmo_msgq_count(gModelQueue), 0);
    // E209 is shown and the state stays.
    dtv_dispatcher_handle_event(event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002E290u));
    DRTPF_Model_DtvDispatcher_GetState(&s);
    EXPECT_EQ(s, uint32_t(DTV_EPG_UPDATING));
    EXPECT_EQ(pmo_msgq_count(gModelQueue), 1);
}

// The second parameter is the filter, and it selects the receivers: 1 and 72 have none here, 9
// goes to the clock model, 4 to the player and 7 to several models. The queues are never cleared,
// so the final counts of 1 for the guide and the scanner also show that filters 9 and 4 did not
// reach them.
TEST_F(DtvDispatcherTest, SectionUpdatesFanOutByFilter) {
    const int32_t player = g_fake[dtv_model_id::DtvPlayer];
    const int32_t datetime = g_fake[dtv_model_id::DateTime];
    dtv_dispatcher_set_state_for_test(DTV_VIEWING);
    for (uint32_t filter : {1u, 72u}) dtv_dispatcher_handle_event(event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, filter));
    for (auto& [id, q] : g_fake) EXPECT_EQ(pmo_msgq_count(q), 0);
    dtv_dispatcher_handle_event(event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, 9));
    EXPECT_EQ(pmo_msgq_count(datetime), 1);
    dtv_dispatcher_handle_event(event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, 4));
    EXPECT_EQ(pmo_msgq_count(player), 1);
    // SDT while viewing reaches the guide as the last of its list.
    dtv_dispatcher_handle_event(event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, 7));
    EXPECT_EQ(pmo_msgq_count(g_fake[dtv_model_id::Epg]), 1);
    EXPECT_EQ(pmo_msgq_count(g_fake[dtv_model_id::DtvScanner]), 1);
}

// A PES or section notice that the dispatcher drops holds a demux record, whose ring space the
// demux keeps until it is back: the record goes back through the model that would have read
// it, once; a notice that is passed on is not given back by the dispatcher, and a "table
// stored" notice, dropped in some states, holds nothing.
TEST_F(DtvDispatcherTest, DroppedNoticesGiveTheirRecordsBack) {
    // The same notice can be passed in one state and dropped in another, so each type appears with
    // both outcomes. A dropped one must come back through the model that is named even though that
    // model never saw it.
    struct Case {
        uint32_t state, type;
        bool passed;  // to the model named below, else dropped
        dtv_model_id model;
    } cases[] = {
        {DTV_VIEWING, NOTIFY_DEMUX_UPDATE_PES, true, dtv_model_id::Caption},
        {DTV_IDLE, NOTIFY_DEMUX_UPDATE_PES, true, dtv_model_id::Caption},
        {DTV_SCAN_STARTING, NOTIFY_DEMUX_UPDATE_PES, false, dtv_model_id::Caption},
        {DTV_SCANNING, NOTIFY_DEMUX_UPDATE_PES, false, dtv_model_id::Caption},
        {DTV_SCAN_STOPPING, NOTIFY_DEMUX_UPDATE_PES, false, dtv_model_id::Caption},  // no notification table
        {DTV_EPG_UPDATING, NOTIFY_DEMUX_UPDATE_PES, false, dtv_model_id::Caption},
        {DTV_CLOCK_ADJUST_STOPPING, NOTIFY_DEMUX_UPDATE_PES, false, dtv_model_id::Caption},
        {DTV_SCANNING, NOTIFY_DEMUX_RECEIVE_SECTION, true, dtv_model_id::Section},
        {DTV_CLOCK_ADJUSTING, NOTIFY_DEMUX_RECEIVE_SECTION, true, dtv_model_id::Section},
        {DTV_IDLE, NOTIFY_DEMUX_RECEIVE_SECTION, false, dtv_model_id::Section},
        {DTV_SCAN_STARTING, NOTIFY_DEMUX_RECEIVE_SECTION, false, dtv_model_id::Section},
        {DTV_SCAN_STOPPING, NOTIFY_DEMUX_RECEIVE_SECTION, false, dtv_model_id::Section},
        {DTV_BOARD_STARTING, NOTIFY_DEMUX_RECEIVE_SECTION, false, dtv_model_id::Section},
    };
    constexpr uint64_t kRecord = 0x5EC0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " type " << std::hex << c.type);
        for (auto& [id, q] : g_fake) pmo_msgq_clear(q);
        g_given_back.clear();
        dtv_dispatcher_set_state_for_test(c.state);
        dtv_dispatcher_handle_event(event(c.type, 0, 0, kRecord, 0x140, 0, 0, 0));
        EXPECT_EQ(pmo_msgq_count(g_fake[c.model]), c.passed ? 1 : 0);
        std::vector<std::pair<dtv_model_id, uint64_t>> expected;
        if (!c.passed) expected.push_back({c.model, kRecord});
        // Comparing the whole list checks the model, the record and the number of returns
        // together. For a passed notice the expected list is empty, because the receiving model
        // now owns the return.
        EXPECT_EQ(g_given_back, expected);
    }
    // The notice carries 0 as its first parameter, but a mistaken return would still add an entry
    // with record 0, so the empty list shows that give_back was not called at all.
    for (uint32_t state : {5u, 7u, 17u, 19u}) {
        g_given_back.clear();
        dtv_dispatcher_set_state_for_test(state);
        dtv_dispatcher_handle_event(event(NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, 7));
        EXPECT_TRUE(g_given_back.empty()) << state;
    }
}

// A section notice the section manager refuses (not set up, a filter id beyond its range)
// still holds its record: the dispatcher gives it back through the section manager, once.
TEST_F(DtvDispatcherTest, ASectionNoticeTheSectionManagerRefusesGivesItsRecordBack) {
    dtv_model_entry_t refusing{};
    refusing.send = [](const _event_t*) { return uint32_t(DRTPF_ERR_BAD_ARGUMENT); };
    refusing.give_back = fake_give_back<dtv_model_id::Section>;
    // Replaces the entry made in SetUp. In DTV_SCANNING the table passes section notices on, so
    // the notice does reach this send and the return can only follow from its refusal. The fake
    // refuses everything; the 80 in the event just mirrors a filter id out of range.
    DtvDispatcher_RegisterModel(dtv_model_id::Section, refusing);
    constexpr uint64_t kRecord = 0x5EC1;
    dtv_dispatcher_set_state_for_test(DTV_SCANNING);
    dtv_dispatcher_handle_event(event(NOTIFY_DEMUX_RECEIVE_SECTION, 0, 0, kRecord, 0x140, 80, 0, 0));
    const std::vector<std::pair<dtv_model_id, uint64_t>> expected = {{dtv_model_id::Section, kRecord}};
    EXPECT_EQ(g_given_back, expected);
}

}  // namespace
