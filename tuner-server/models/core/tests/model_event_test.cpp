/*
 * Checks how event records are filled, how a reply is derived from its request, and which name the
 * catalogue prints for a type word. Most tests work on values alone and need no runtime. The one
 * that sends an event uses the ModelCore fixture, since it needs real message queues.
 */
#include <cstring>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/tests/models_fixture.h"

namespace {

// In 0x8F120100 the top digit 8 (request) becomes 4 (reply), the next digit is cleared, the
// direction 12 turns into 21, and the low 16 bits stay, which gives 0x40210100. A direction of 22
// reads the same both ways.
TEST(ModelEvent, ReplyTypeSwapsDirectionAndClearsHighBits) {
    struct Case {
        uint32_t request, reply;
    } cases[] = {
        {0x80120100, 0x40210100},  // view to model becomes model to view
        {0x80221400, 0x40221400},  // model to model stays
        {0x8F120100, 0x40210100},  // bits 27-24 come back as 0
        {0x80211400, 0x40121400},
        {0x80128108, M_SYSTEM_REPLY_TIMEUP_STANDBY},
    };
    for (const Case& c : cases) EXPECT_EQ(drtpfevent_reply_type(c.request), c.reply) << std::hex << c.request;
    EXPECT_EQ(M_SYSTEM_REPLY_TIMEUP_STANDBY, 0x40218108u);
    EXPECT_EQ(M_SYSTEM_REPLY_USB_ACCESS, 0x40218109u);
}

TEST(ModelEvent, FillingClearsReservedWordAndReplyKeepsIt) {
    _event_t e;
    // Fills the record with a known pattern, so that a field the call leaves alone can be told
    // from one it sets to 0.
    std::memset(&e, 0xAB, sizeof(e));
    drtpfevent_initializeHeader(&e, 0x80120100, 0x1234, 7);
    EXPECT_EQ(e.reserved, 0u);
    EXPECT_EQ(e.params[0], 0xABABABABABABABABull);  // parameters left as they were

    const uint64_t params[5] = {1, 2, 3, 4, 5};
    drtpfevent_initialize_by_array(&e, 0x80120100, 0x1234, 7, params);
    e.reserved = 99;  // a forwarded record carries its reserved word along
    _event_t reply;
    drtpfevent_make_reply(&reply, e, DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(reply.header.type, 0x40210100u);
    EXPECT_EQ(reply.header.transactionId, 0x1234);
    EXPECT_EQ(reply.header.responseMsq, 7);
    EXPECT_EQ(reply.reserved, 99u);
    EXPECT_EQ(reply.params[0], DRTPF_ERR_WRONG_STATE);
    // The request had 5 here: apart from the result, its parameters are not carried into the
    // reply.
    EXPECT_EQ(reply.params[4], 0u);
}

// The counter has 16 bits, so the step after 0xFFFF would give 0, the id that drtpfevent_send puts
// into events without a transaction; it goes to 1 instead.
TEST(ModelEvent, TransactionCounterSkipsZero) {
    EXPECT_EQ(drtpfevent_next_transaction(1), 2);
    EXPECT_EQ(drtpfevent_next_transaction(0xFFFF), 1);
}

TEST(ModelEventCatalogue, NamesByTypeWord) {
    EXPECT_STREQ(dbg_print_event_str(0x20210082), "M_NOTIFY_MICOM_ANN_KEY_EVENT");
    EXPECT_STREQ(dbg_print_event_str(0x12345678), "unknown event");
    EXPECT_STREQ(dbg_print_event_str(0x40210100), "M_DTVPLAYER_REPLY_SELECT_CHANNEL");
    EXPECT_STREQ(dbg_print_event_str(0x40229180), "M_RECORDER_INTERNAL_REPLY");
    EXPECT_STREQ(dbg_print_event_str(0x40218108), "M_SYSTEM_REPLY_TIMEUP_STANDBY");
    EXPECT_STREQ(dbg_print_event_str(0xF0220104), "DMS_INTERNAL_REQUEST_CANCEL_RESERVATION");
    // Two names share this type word, and the lookup prints the ANN one.
    EXPECT_EQ(M_NOTIFY_MICOM_BUTTON_EVENT, M_NOTIFY_MICOM_ANN_KEY_EVENT);
}

// Every type word of the vocabulary names itself: no two entries share a type word, so the
// first-match lookup never prints another event's name.
TEST(ModelEventCatalogue, EveryTypeWordNamesItself) {
    // Counted so that the test cannot pass on lists that expand to nothing.
    int checked = 0;
// The # operator turns the constant's own name into the expected text, so an entry that is renamed
// needs no change here.
#define CHECK_REQUEST_(req, rep, value)                   \
    EXPECT_STREQ(dbg_print_event_str(req), #req);         \
    EXPECT_STREQ(dbg_print_event_str(rep), #rep);         \
    EXPECT_EQ(drtpfevent_kind(req), kEventKindRequest) << #req; \
    checked += 2;
#define CHECK_NAME_(name, value)                  \
    EXPECT_STREQ(dbg_print_event_str(name), #name); \
    ++checked;
    MODEL_EVENT_REQUESTS(CHECK_REQUEST_)
    MODEL_EVENT_NOTIFICATIONS(CHECK_NAME_)
    MODEL_EVENT_DMS_INTERNAL(CHECK_NAME_)
#undef CHECK_REQUEST_
#undef CHECK_NAME_
    EXPECT_GT(checked, 400);
}

class ModelEventSend : public ModelCore {};

TEST_F(ModelEventSend, SendFillsSlotWithZeroTransaction) {
    const int32_t q = fake_queue("Target");
    const uint64_t params[5] = {10, 20, 30, 40, 50};
    ASSERT_EQ(drtpfevent_send(q, M_NOTIFY_MAIL_RECEIVED, 5, params), 0u);
    _event_t got;
    ASSERT_TRUE(take(q, &got));
    EXPECT_EQ(got.header.type, M_NOTIFY_MAIL_RECEIVED);
    EXPECT_EQ(got.header.transactionId, 0);
    EXPECT_EQ(got.header.responseMsq, 5);
    EXPECT_EQ(got.reserved, 0u);
    EXPECT_EQ(got.params[4], 50u);
    // An id that names no queue of model events gives no slot.
    EXPECT_EQ(drtpfevent_send(0, M_NOTIFY_MAIL_RECEIVED, 0, params), 0xFFFFFFFFu);
    // This queue exists, but its records of 8 bytes are not the size of a model event, so it is
    // refused like id 0.
    const int32_t small = pmo_msgq_create(8, 4, "Small");
    EXPECT_EQ(drtpfevent_send(small, M_NOTIFY_MAIL_RECEIVED, 0, params), 0xFFFFFFFFu);
}

}  // namespace
