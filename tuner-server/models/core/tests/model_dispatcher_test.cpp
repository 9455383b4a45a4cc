/*
 * Feeds events to the running model dispatcher through gModelQueue and checks which fake queue
 * each one ends up in. The fake peers answer from the global atomics below, so a test sets the
 * system state, posts an event and then looks at the queues. Because the dispatcher works beside
 * the test body, settle() has to come before a check that nothing arrived. The later tests cover
 * the key path, with its permission checks and hidden sequences, and the case where the
 * dispatcher's queue and a model's queue are full together.
 */
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tuner-server/models/core/headless_view.h"
#include "tuner-server/models/core/key_tables.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/tests/models_fixture.h"

namespace {

// State the fake system, demo and private-configuration models report.
std::atomic<uint8_t> g_state{0};
// The notification cases named for analogue set this to 4; the others leave it at 1.
std::atomic<uint8_t> g_source{1};
std::atomic<uint32_t> g_dtv_state{0};
std::atomic<bool> g_demo{false};
std::atomic<uint32_t> g_enable_button{1};
// Both read by the dispatcher and written back through fake_privcfg_set, which is how the unlock
// test sees the remote control come on.
std::atomic<uint32_t> g_enable_remocon{1};
// Counts a write to whichever item, so a write to an unexpected one shows up as well.
std::atomic<int> g_privcfg_writes{0};

uint32_t fake_state(uint8_t* s) { *s = g_state; return 0; }
uint32_t fake_source(uint8_t* s) { *s = g_source; return 0; }
int fake_mounted() { return 1; }
// State and mode follow one flag, so a test can only switch both together.
uint32_t fake_demo(uint32_t* state, uint32_t* mode) {
    *state = g_demo ? 1 : 0;
    *mode = g_demo ? 1 : 0;
    return 0;
}
// An item other than the button one gets the remote-control flag, not an error.
uint32_t fake_privcfg_get(uint32_t item, uint32_t* v) {
    *v = item == kPrivCfgEnableButton ? g_enable_button.load() : g_enable_remocon.load();
    return 0;
}
uint32_t fake_privcfg_set(uint32_t item, uint32_t v) {
    if (item == kPrivCfgEnableRemocon) g_enable_remocon = v;
    ++g_privcfg_writes;
    return 0;
}
uint32_t fake_dtv_state(uint32_t* s) { *s = g_dtv_state; return 0; }

// Fixture with a plain message queue behind each listed model id, so an event stays where the
// dispatcher put it until a test reads it. gModelQueue and gViewKeyQueue are not in names, so
// holding() and drain_all() do not cover them; tests of view keys count gViewKeyQueue directly.
class Dispatcher : public ModelCore {
protected:
    void SetUp() override {
        ModelCore::SetUp();
        // The globals outlive a single test, so each one has to start from these values again.
        g_state = 0;
        g_source = 1;
        g_dtv_state = 0;
        g_demo = false;
        g_enable_button = 1;
        g_enable_remocon = 1;
        g_privcfg_writes = 0;
        model_peers_t peers{};
        peers.system_get_state = fake_state;
        peers.system_get_input_source = fake_source;
        peers.system_is_mounted_partition = fake_mounted;
        peers.demo_get_state = fake_demo;
        peers.privcfg_get_effective = fake_privcfg_get;
        peers.privcfg_set_data = fake_privcfg_set;
        peers.dtv_dispatcher_get_state = fake_dtv_state;
        // Has to follow ModelCore::SetUp, whose reset_models() resets the peers, and precede the
        // spawn, so that the first event handled already finds the fakes.
        DRTPF_Model_SetPeers(peers);

        ASSERT_EQ(DRTPF_View_PreInitialize(), 0u);
        ASSERT_EQ(DRTPF_Model_Dispatcher_Initialize(), 0u);
        struct {
            std::atomic<int32_t>* id;
            const char* name;
        } models[] = {
            {&gSystemQueue, kSystemQueueName},   {&submicomQueue, kSubmicomQueueName},
            {&g_pref_queue, kPrefQueueName},     {&gIoQueue, kIoQueueName},
            {&gDemoQueue, kDemoQueueName},       {&gMailQueue, kMailQueueName},
            {&gScheduleQueue, kScheduleQueueName}, {&gTimerQueue, kTimerQueueName},
            {&gStillCaptureQueue, kStillCaptureQueueName}, {&gPrivCfgQueue, kPrivCfgQueueName},
            {&gRecorderQueue, kRecorderQueueName}, {&gDtvQueue, kDtvQueueName},
            {&gDmsQueue, kDmsQueueName},
        };
        // The system queue gets only 20 slots because FullQueuesRecoverWithoutDeadlock fills it
        // and computes with that number. Storing the new id through m.id is what makes the
        // dispatcher see the model as present.
        for (auto& m : models) {
            *m.id = fake_queue(m.name, m.id == &gSystemQueue ? 20 : 50);
            names[*m.id] = m.name;
        }
        // 500 slots hold all 400 replies of the full-queue test without anyone reading meanwhile.
        requester = fake_queue("Requester", 500);
        names[requester] = "Requester";
        sentinel = fake_queue("Sentinel");
        set_thinDownInterval(1);  // keys in these tests come faster than people press them
        // Comes last, once the peers and queue ids the dispatcher works with are in place.
        ASSERT_EQ(DRTPF_Model_Dispatcher_Spawn(), 0u);
    }

    // A failed ASSERT leaves only this helper, not the calling test, which then goes on; the same
    // holds for settle().
    void post(const _event_t& e) { ASSERT_EQ(drtpfevent_post(gModelQueue, e), 0u); }

    // Waits until the dispatcher has handled everything posted so far: a request for a
    // module no model serves comes back answered through the same queue.
    void settle() {
        // The dispatcher's queue is read in order, so once this answer is back, the events posted
        // before it have been handled. The id 0x5151 tells the answer from a stray event.
        post(event(M_PHOTO_REQUEST_OPEN, 0x5151, uint16_t(sentinel)));
        _event_t reply;
        ASSERT_TRUE(take(sentinel, &reply));
        ASSERT_EQ(reply.header.transactionId, 0x5151);
    }

    // Names of the fake queues that hold events, with how many.
    std::map<std::string, int> holding() {
        // Empty queues are left out, so comparing with an empty map asserts that no named queue
        // holds anything.
        std::map<std::string, int> out;
        for (auto& [id, name] : names) {
            if (pmo_msgq_count(id) > 0) out[name] = pmo_msgq_count(id);
        }
        return out;
    }
    void drain_all() {
        _event_t e;
        for (auto& [id, name] : names) {
            // A zero timeout makes the read return at once, and a result other than 1 ends the
            // loop. Without draining, the counts of one table row would add to those of the next.
            while (pmo_msgq_read_timed(id, &e, 0) == 1) {
            }
        }
    }

    // Queue id to name, filled in SetUp. An entry stays when a test sets a model's id to 0, so an
    // event delivered to that queue after all would still show in holding().
    std::map<int32_t, std::string> names;
    int32_t requester = 0;
    // Used by settle() alone and kept out of names, so that its traffic does not appear in
    // holding().
    int32_t sentinel = 0;
};

// Each row must leave exactly one event, in the queue of the module that serves the request.
// Several modules can share a queue: the EPG, demux and modem rows all end in the DTV queue.
TEST_F(Dispatcher, RequestsGoToTheQueueOfTheirModule) {
    struct Case {
        uint32_t type;
        const char* queue;
    } cases[] = {
        {M_SYSTEM_REQUEST_START, kSystemQueueName},
        {M_SUBMICOM_REQUEST_AMP, kSubmicomQueueName},
        {M_PREF_REQUEST_SETDATA, kPrefQueueName},
        {M_IO_REQUEST_SET_PRESET, kIoQueueName},
        {M_IO_REQUEST_SELECT_INPUT_SOURCE, kSystemQueueName},  // the system model selects
        {M_DEMO_REQUEST_START, kDemoQueueName},
        {M_MAIL_REQUEST_COMMIT, kMailQueueName},
        {M_SCHEDULE_REQUEST_SET_TIMER, kScheduleQueueName},
        {M_TIMER_REQUEST_WATCH_TIMER, kTimerQueueName},
        {M_STILLCAPTURE_REQUEST_START_CAPTURE, kStillCaptureQueueName},
        {M_PRIVCFG_REQUEST_SETDATA, kPrivCfgQueueName},
        {M_RECORDER_REQUEST_CLOSE, kRecorderQueueName},
        {M_EPG_REQUEST_START_UPDATE_ALL, kDtvQueueName},
        {DEMUX_REQUEST_START_FILTER, kDtvQueueName},
        {M_MODEM_REQUEST_ABORT, kDtvQueueName},
    };
    for (const Case& c : cases) {
        _event_t sent = event(c.type, 0x77, uint16_t(requester), 1, 2, 3, 4, 5);
        // event() clears the reserved word, so a value other than 0 shows that forwarding copies
        // the whole record and does not rebuild it from its fields.
        sent.reserved = 9;
        post(sent);
        settle();
        EXPECT_EQ(holding(), (std::map<std::string, int>{{c.queue, 1}})) << std::hex << c.type;
        _event_t got{};
        for (auto& [id, name] : names) {
            if (name == c.queue) pmo_msgq_read_timed(id, &got, 0);
        }
        EXPECT_EQ(std::memcmp(&got, &sent, sizeof(sent)), 0) << std::hex << c.type;
        drain_all();
    }
}

// A request nobody can serve is answered on the model's behalf with result 0, so a requester does
// not wait for ever in a reduced start.
TEST_F(Dispatcher, AbsentModelsAndTheViewAnswerWithSuccess) {
    gMailQueue = 0;  // a model the reduced start leaves out
    struct Case {
        uint32_t type;
        uint32_t reply;
    } cases[] = {
        {M_PHOTO_REQUEST_CHG_SETTING, 0x40218C02},
        {M_ATVPLAYER_REQUEST_SELECT_CHANNEL, M_ATVPLAYER_REPLY_SELECT_CHANNEL},
        {M_MAIL_REQUEST_COMMIT, M_MAIL_REPLY_COMMIT},
        {V_SKB_REQUEST_OPEN, V_SKB_REPLY_OPEN},  // served by the headless view
    };
    for (const Case& c : cases) {
        // The parameter 0x99 makes sure that the 0 expected in the reply is a result and not the
        // request's own parameter coming back.
        post(event(c.type, 5, uint16_t(requester), 0x99));
        _event_t reply;
        ASSERT_TRUE(take(requester, &reply));
        EXPECT_EQ(reply.header.type, c.reply);
        EXPECT_EQ(reply.header.transactionId, 5);
        EXPECT_EQ(reply.params[0], 0u);
    }
    settle();
    EXPECT_TRUE(holding().empty());
}

// A reply is routed by its response queue id alone; its module plays no part. Of the four events
// only the first has both a kind and a usable queue, hence the single entry.
TEST_F(Dispatcher, RepliesGoToTheirResponseQueue) {
    post(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 3, uint16_t(requester), 0));
    post(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 4, 0, 0));      // nowhere to go: dropped
    // No queue has the id 1024 here, so this reply is dropped just like the one with id 0.
    post(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 4, 1024, 0));
    post(event(0x10000000, 4, uint16_t(requester)));             // no kind: dropped
    settle();
    EXPECT_EQ(holding(), (std::map<std::string, int>{{"Requester", 1}}));
}

// The first parameter is the kind of selection. Kind 9 in state 0 reaches the DTV queue as 0,
// while kind 2 in state 0 comes back to the requester as DRTPF_ERR_WRONG_STATE. The same kind 2
// passes in state 4, or when the system model asks.
TEST_F(Dispatcher, ChannelSelectionChecksTheSystemState) {
    struct Case {
        uint8_t state;
        bool from_system;
        uint64_t kind;
        bool to_dtv;
        uint64_t dtv_kind;
    } cases[] = {
        {0, false, 9, true, 0},  // 9 and 10 go on in any state, as 0 and 7
        {13, false, 10, true, 7},
        {0, false, 2, false, 0},
        {4, false, 2, true, 2},
        {3, false, 1, true, 1},
        {0, true, 2, true, 2},  // the system model may always select
    };
    for (const Case& c : cases) {
        g_state = c.state;
        // The dispatcher recognises the system model by the response queue, so putting that id
        // into the request is enough to play its part.
        const int32_t resp = c.from_system ? gSystemQueue.load() : requester;
        post(event(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 8, uint16_t(resp), c.kind));
        settle();
        _event_t got;
        if (c.to_dtv) {
            ASSERT_TRUE(take(gDtvQueue, &got));
            EXPECT_EQ(got.params[0], c.dtv_kind);
        } else {
            ASSERT_TRUE(take(requester, &got));
            EXPECT_EQ(got.header.type, M_DTVPLAYER_REPLY_SELECT_CHANNEL);
            EXPECT_EQ(got.header.transactionId, 8);
            EXPECT_EQ(got.params[0], DRTPF_ERR_WRONG_STATE);
        }
        // The expected event has been taken by now, so this shows that a request is either
        // forwarded or refused, never both.
        EXPECT_TRUE(holding().empty()) << int(c.state) << " " << c.kind;
        drain_all();
    }
}

// The target depends on the event, the system state and the input source together.
// M_NOTIFY_EPG_UPDATE_PF goes to the media server in state 4 but to the system model in state 11,
// and error 0x8002D000 on source 4 reaches the schedule model only.
TEST_F(Dispatcher, NotificationsFollowTheTable) {
    struct Case {
        const char* what;
        _event_t e;
        uint8_t state, source;
        std::map<std::string, int> want;
    };
    // For error events the code is the second parameter. The want map names all the receivers, and
    // an empty one means the notification is dropped.
    const Case cases[] = {
        {"scan completed", event(M_NOTIFY_DTV_SCAN_COMPLETED), 4, 1, {{kSystemQueueName, 1}}},
        {"mail", event(M_NOTIFY_MAIL_RECEIVED), 8, 1, {{kDmsQueueName, 1}}},
        {"signal error", event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002E240), 4, 1,
         {{kScheduleQueueName, 1}, {kDmsQueueName, 1}}},
        {"no signal on analogue", event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002D000), 4, 4,
         {{kScheduleQueueName, 1}}},
        {"recorder error", event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002F01D), 4, 1,
         {{kRecorderQueueName, 1}}},
        {"other error", event(M_NOTIFY_ERROR_EVENT, 0, 0, 1, 0x80001234), 4, 1, {{kDmsQueueName, 1}}},
        {"reservation while idle", event(M_NOTIFY_RESERVATION_CHANGE), 0, 1, {}},
        {"reservation while playing", event(M_NOTIFY_RESERVATION_CHANGE), 4, 1, {{kDmsQueueName, 1}}},
        {"reservation on analogue", event(M_NOTIFY_RESERVATION_CHANGE), 4, 4, {}},
        {"general while playing", event(M_NOTIFY_EPG_UPDATE_PF), 4, 1, {{kDmsQueueName, 1}}},
        {"general in standby", event(M_NOTIFY_EPG_UPDATE_PF), 11, 1, {{kSystemQueueName, 1}}},
        {"cause", event(M_NOTIFY_MICOM_ANN_CAUSE_EVENT), 255, 1, {{kSystemQueueName, 1}}},
        {"power", event(M_NOTIFY_MICOM_ANN_POWER_EVENT, 0, 0, 1), 4, 1,
         {{kScheduleQueueName, 1}, {kSystemQueueName, 1}}},
        {"plug", event(M_NOTIFY_MICOM_ANN_PLUG_EVENT), 4, 1, {{kIoQueueName, 1}}},
        {"input source changed", event(M_NOTIFY_INPUT_SOURCE_CHANGED), 4, 1, {{kDtvQueueName, 1}}},
        {"pes", event(NOTIFY_DEMUX_UPDATE_PES), 4, 1, {{kDtvQueueName, 1}}},
        {"recording initiated", event(NOTIFY_REC_INITIATED), 4, 1, {{kSystemQueueName, 1}}},
        {"fast booted", event(NOTIFY_FASTBOOTED), 4, 1, {{kRecorderQueueName, 1}}},
        {"shutdown", event(M_NOTIFY_SYSTEM_SHUTDOWN), 4, 1, {{kDmsQueueName, 1}}},
    };
    for (const Case& c : cases) {
        // The settle() of the previous row guarantees that the dispatcher is done with the old
        // values before they change here.
        g_state = c.state;
        g_source = c.source;
        post(c.e);
        settle();
        EXPECT_EQ(holding(), c.want) << c.what;
        drain_all();
    }
}

// State 4 with source 1 is the combination that sends this event to the media server in the table
// above; only the DTV state of 5 stops it.
TEST_F(Dispatcher, ReservationIgnoredWhileDtvRunsAnActivity) {
    g_state = 4;
    g_dtv_state = 5;
    post(event(M_NOTIFY_RESERVATION_CHANGE));
    settle();
    EXPECT_TRUE(holding().empty());
}

TEST_F(Dispatcher, PowerEventCountsAsOperationForSchedule) {
    // The schedule model gets an IR event in place of the power event. The parameter 2 is not
    // carried over: both of its first parameters must be 0, which the OR below checks in one go.
    post(event(M_NOTIFY_MICOM_ANN_POWER_EVENT, 0, 0, 2));
    _event_t op;
    ASSERT_TRUE(take(gScheduleQueue, &op));
    EXPECT_EQ(op.header.type, M_NOTIFY_MICOM_ANN_IR_EVENT);
    EXPECT_EQ(op.params[0] | op.params[1], 0u);
}

TEST_F(Dispatcher, TimeUpGoesToTheQueueItNames) {
    // The first parameter holds the target queue id. The response queue is 0 here, so the routing
    // cannot come from there.
    post(event(M_NOTIFY_TIMER_TIMEUP, 2, 0, uint64_t(requester), 1, 77));
    _event_t got;
    ASSERT_TRUE(take(requester, &got));
    EXPECT_EQ(got.header.type, M_NOTIFY_TIMER_TIMEUP);
    EXPECT_EQ(got.params[2], 77u);
}

// With the recorder's id at 0 the error goes to the media server. State 8 is chosen so that a fall
// into the general rule would show as an event in the system queue.
TEST_F(Dispatcher, RecorderErrorFallsBackToMediaServer) {
    gRecorderQueue = 0;
    g_state = 8;  // the general rule alone would pick the system model
    post(event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002F01E));
    settle();
    EXPECT_EQ(holding(), (std::map<std::string, int>{{kDmsQueueName, 1}}));
}

// Only one event may remain, the scan notification in the system queue. The mail, which the media
// server would have taken, finds no receiver in state 4 and is dropped.
TEST_F(Dispatcher, FirstStageFallsThroughWhenMediaServerIsAbsent) {
    gDmsQueue = 0;
    g_state = 4;
    post(event(M_NOTIFY_MAIL_RECEIVED));
    post(event(M_NOTIFY_DTV_SCAN_COMPLETED));
    settle();
    EXPECT_EQ(holding(), (std::map<std::string, int>{{kSystemQueueName, 1}}));
}

// ---- keys ----------------------------------------------------------------------------

TEST_F(Dispatcher, PowerKeyPressReachesTheSystemModel) {
    // A key notification carries the code first and the key state second. One press produces two
    // events, one for the system model and one for the schedule model.
    post(event(M_NOTIFY_MICOM_ANN_IR_EVENT, 0, 0, kKeyCodePower, kKeyStatePress));
    _event_t got;
    ASSERT_TRUE(take(gSystemQueue, &got));
    EXPECT_EQ(got.header.type, M_NOTIFY_MICOM_ANN_IR_EVENT);
    EXPECT_EQ(got.params[0], kKeyCodePower);
    ASSERT_TRUE(take(gScheduleQueue, &got));  // a press is an operation for the schedule
    EXPECT_EQ(got.params[1], kKeyStatePress);
}

TEST_F(Dispatcher, ButtonsAreTranslatedAndHandedToTheView) {
    // Button 1 is remote-control code 0x0D; the view gets press and release.
    post(event(M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, 1, kKeyStatePress));
    post(event(M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, 1, kKeyStateRelease));
    ASSERT_TRUE(eventually([] { return pmo_msgq_count(gViewKeyQueue) == 2; }));
    _event_t key;
    ASSERT_TRUE(take(gViewKeyQueue, &key));
    // The view's record has the two values the other way round from the notification: key state
    // first, code second.
    EXPECT_EQ(key.params[0], kKeyStatePress);
    EXPECT_EQ(key.params[1], 0x0Du);
    // Button 0 is the power key; a button beyond 6 does not exist.
    post(event(M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, 7, kKeyStatePress));
    // Posted after button 7 and read as the oldest event of the system queue, so button 7 has put
    // nothing there.
    post(event(M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, 0, kKeyStatePress));
    _event_t power;
    ASSERT_TRUE(take(gSystemQueue, &power));
    EXPECT_EQ(power.params[0], kKeyCodePower);
}

// States 255 and 13 refuse even the power key, while 4, 8 and 14 let it through. Button 0 in state
// 4 is refused only because the demo flag is set.
TEST_F(Dispatcher, KeyPermissionFollowsSystemState) {
    struct Case {
        uint8_t state;
        bool demo;
        uint32_t type, code;
        bool passes;
    } cases[] = {
        {255, false, M_NOTIFY_MICOM_ANN_IR_EVENT, kKeyCodePower, false},
        {13, false, M_NOTIFY_MICOM_ANN_IR_EVENT, kKeyCodePower, false},
        {8, false, M_NOTIFY_MICOM_ANN_IR_EVENT, kKeyCodePower, true},
        {8, false, M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, true},  // button 0 is the power key
        {4, false, M_NOTIFY_MICOM_ANN_IR_EVENT, kKeyCodePower, true},
        {4, true, M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, false},  // no buttons in burning mode
        {14, false, M_NOTIFY_MICOM_ANN_IR_EVENT, kKeyCodePower, true},
    };
    for (const Case& c : cases) {
        g_state = c.state;
        g_demo = c.demo;
        post(event(c.type, 0, 0, c.code, kKeyStatePress));
        // The release is sent as well, so a refusal has to hold for both; in the passing rows
        // drain_all() removes what take() leaves behind.
        post(event(c.type, 0, 0, c.code, kKeyStateRelease));
        settle();
        if (c.passes) {
            _event_t got;
            ASSERT_TRUE(take(gSystemQueue, &got)) << int(c.state);
        } else {
            // Refused keys go nowhere, not even to the schedule model.
            EXPECT_TRUE(holding().empty()) << int(c.state);
        }
        drain_all();
    }
}

TEST_F(Dispatcher, DisabledButtonsAreIgnoredExceptPower) {
    g_enable_button = 0;
    post(event(M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, 3, kKeyStatePress));
    post(event(M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, 3, kKeyStateRelease));
    // Posted last on purpose: when it reaches the system queue, the dispatcher has already dealt
    // with button 3, so the count of 0 below is final.
    post(event(M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, 0, kKeyStatePress));
    _event_t power;
    ASSERT_TRUE(take(gSystemQueue, &power));
    EXPECT_EQ(pmo_msgq_count(gViewKeyQueue), 0);
}

// Walks the unlock sequence twice: the first try breaks off at 0x44 after two right keys, the
// second is completed. The private configuration must be written once, and only after the third
// right key.
TEST_F(Dispatcher, HiddenSequenceEnablesTheRemoteControl) {
    g_enable_remocon = 0;
    // Sends the release too, which shows that a release between two presses neither counts as a
    // step nor breaks the sequence.
    auto press = [&](uint32_t code) {
        post(event(M_NOTIFY_MICOM_ANN_IR_EVENT, 0, 0, code, kKeyStatePress));
        post(event(M_NOTIFY_MICOM_ANN_IR_EVENT, 0, 0, code, kKeyStateRelease));
    };
    press(kKeyCodePower);  // not handed on while the remote control is disabled
    press(kRemoconUnlockSequence[0]);
    press(kRemoconUnlockSequence[1] | 0x30);  // compared by the low four bits
    press(0x44);                              // a wrong press starts again
    press(kRemoconUnlockSequence[0]);
    press(kRemoconUnlockSequence[1]);
    // Without waiting here, the 0 below could merely mean that the presses had not been looked at
    // yet.
    settle();
    EXPECT_EQ(g_privcfg_writes.load(), 0);
    press(kRemoconUnlockSequence[2]);
    settle();
    EXPECT_EQ(g_privcfg_writes.load(), 1);
    EXPECT_EQ(g_enable_remocon.load(), 1u);
    // The sequence keys are swallowed, the last one included; not even the schedule model hears of
    // them.
    EXPECT_TRUE(holding().empty());
    press(kKeyCodePower);  // now handed on
    _event_t got;
    ASSERT_TRUE(take(gSystemQueue, &got));
}

TEST_F(Dispatcher, HiddenSequenceEndsTheBurningMode) {
    g_demo = true;
    for (uint32_t code : kBurnExitSequence) {
        // Bit 8 is set in addition to show that the higher bits of a code do not matter for the
        // match.
        post(event(M_NOTIFY_MICOM_ANN_IR_EVENT, 0, 0, code | 0x100, kKeyStatePress));
    }
    _event_t stop;
    ASSERT_TRUE(take(gDemoQueue, &stop));
    EXPECT_EQ(stop.header.type, M_DEMO_REQUEST_STOP);
    // Response queue 0 means that no answer to the stop is wanted; a reply to it would be dropped.
    EXPECT_EQ(stop.header.responseMsq, 0);
    settle();
    EXPECT_TRUE(holding().empty());  // none of the presses went further
}

// ---- full queues ---------------------------------------------------------------------

// Task id of a runtime task by name, -1 when none.
int32_t task_named(const char* name) {
    // An id without a task gives a null info and is skipped.
    for (int32_t id = 0; id < PMO_TASK_MAX; ++id) {
        const _pmo_taskinfo_t* info = pmo_task_info(id);
        // Goes through std::string so that the text is compared and not the two pointers.
        if (info != nullptr && std::string(info->name) == name) return id;
    }
    return -1;
}

// Both queues full at once: the dispatcher's 200 slots and the system model's 20, with the
// system model about to post a reply for each request into the dispatcher's full queue. A
// dispatcher that waited on the full system queue would stop reading its own queue, and the
// two would wait for each other for ever.
TEST_F(Dispatcher, FullQueuesRecoverWithoutDeadlock) {
    // More than the 200 and 20 slots together, so the sender still has requests in hand when both
    // queues are full.
    constexpr int kRequests = 400;
    const int32_t dispatcher = task_named("ModelDispatcher");
    ASSERT_GE(dispatcher, 0);
    // Keeps the system thread from reading until the test has seen both queues full.
    std::atomic<bool> go{false};
    // Written by the system thread alone and read here only after its join, so it needs no lock.
    std::vector<uint16_t> served;
    std::thread system([&] {
        while (!go) pmo_task_yield();
        _event_t request;
        // The timeout ends the loop if requests stop coming, so that the join below can still
        // return.
        while (int(served.size()) < kRequests && pmo_msgq_read_timed(gSystemQueue, &request, 10000) == 1) {
            served.push_back(request.header.transactionId);
            _event_t reply;
            // The reply keeps the request's transaction id and response queue, which takes it
            // through the dispatcher to the requester.
            drtpfevent_make_reply(&reply, request, 0);
            drtpfevent_post(gModelQueue, reply);  // waits while the dispatcher's queue is full
        }
    });
    pmo_task_setstat(dispatcher, 0);  // the dispatcher holds still: its queue fills up
    // Needs a thread of its own: with the dispatcher halted, posting blocks once the 200 slots are
    // taken, and the test body would never get to resume it.
    std::thread sender([&] {
        for (int i = 0; i < kRequests; ++i) {
            drtpfevent_post(gModelQueue, event(M_SYSTEM_REQUEST_START, uint16_t(i), uint16_t(requester)));
        }
    });
    ASSERT_TRUE(eventually([] { return pmo_msgq_is_full(gModelQueue) != 0; }));
    pmo_task_setstat(dispatcher, 1);  // it moves on and fills the system model's queue
    ASSERT_TRUE(eventually([] { return pmo_msgq_is_full(gSystemQueue) != 0; }));
    // Of 400 requests, 20 sit in the system queue and the other 380 are set aside by the
    // dispatcher, which has therefore gone on reading its own queue.
    ASSERT_TRUE(eventually([] { return model_delivery_pending() == size_t(kRequests - 20); }));
    go = true;  // the system model answers into the dispatcher's queue
    sender.join();
    system.join();
    ASSERT_EQ(int(served.size()), kRequests);
    // The last replies may still be passing through the dispatcher after the joins, so the count
    // is waited for.
    ASSERT_TRUE(eventually([&] { return pmo_msgq_count(requester) == kRequests; }));
    for (int i = 0; i < kRequests; ++i) {
        // Order must survive the detour: the 380 requests set aside reach the system model after
        // the first 20 and in the order they were sent.
        EXPECT_EQ(served[i], i);
        _event_t reply;
        ASSERT_EQ(pmo_msgq_read_timed(requester, &reply, 0), 1);
        EXPECT_EQ(reply.header.type, M_SYSTEM_REPLY_START);
        EXPECT_EQ(reply.header.transactionId, i);
    }
    EXPECT_EQ(model_delivery_pending(), 0u);
}

}  // namespace
