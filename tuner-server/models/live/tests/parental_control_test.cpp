// The parental-control model: the setting request on the preference block, the PIN check,
// the replaceable judgement, and PINs kept out of every log line and event trace.
#include <gtest/gtest.h>

#include <string>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/parentalControl/parental_control.h"
#include "tuner-server/models/live/tests/live_fixture.h"

namespace {

using live_test::LiveModels;

class ParentalTest : public LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        gDtvQueue = fake_queue("DtvDispatcher");
        ASSERT_EQ(ParentalControl_Initialize(), 0u);
        g_model_log[DRTPF_MODULE_PARENTALCONTROL] = 4;
    }
    void TearDown() override {
        ParentalControl_SetJudgement(nullptr);
        LiveModels::TearDown();
    }
    void stop_models() override { ParentalControl_Stop(); }
    // Serves a setting request and returns its reply's result.
    uint64_t set(uint64_t kind, uint64_t clear, uint64_t value) {
        parental_handle_event(event(M_PARENTALCONTROL_REQUEST_SET_VALUE, 5, 40, kind, clear, value, 8, 9));
        _event_t r{};
        EXPECT_EQ(pmo_msgq_read_timed(gDtvQueue.load(), &r, 0), 1);
        EXPECT_EQ(r.header.type, M_PARENTALCONTROL_REPLY_SET_VALUE);
        EXPECT_EQ(r.header.transactionId, 5);
        EXPECT_EQ(r.header.responseMsq, 40);
        EXPECT_EQ(r.params[0], kind);
        EXPECT_EQ(r.params[2], value);
        EXPECT_EQ(r.params[3], 8u);
        return r.params[1];
    }
    static uint16_t stored_pin() {
        uint16_t v = 0;
        DRTPF_Model_Pref_GetData(kPrefParentalPassword, &v, 2);
        return v;
    }
};

TEST_F(ParentalTest, SettingRequests) {
    struct Case {
        uint64_t kind, clear, value;
        uint64_t result;
        uint16_t pin_after;
    } cases[] = {
        {kParentalKindPin, 0, 1234, 0, 1234},
        {kParentalKindPin, 0, 10000, DRTPF_ERR_BAD_ARGUMENT, 1234},  // refused, PIN unchanged
        {kParentalKindPin, 0, 9999, 0, 9999},
        {kParentalKindPin, 1, 55, 0, kParentalPinNone},               // clear
        {kParentalKindLevel, 0, 18, DRTPF_ERR_BAD_ARGUMENT, kParentalPinNone},
        {kParentalKindLevel, 0, 17, 0, kParentalPinNone},
        {7, 0, 1, DRTPF_ERR_BAD_ARGUMENT, kParentalPinNone},          // unknown kind
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.kind, c.clear, c.value), c.result) << c.kind << " " << c.value;
        EXPECT_EQ(stored_pin(), c.pin_after) << c.kind << " " << c.value;
    }
    uint8_t level = 0;
    EXPECT_EQ(DRTPF_Model_ParentalControl_GetParentalLevel(&level), 0u);
    EXPECT_EQ(level, 17);
    EXPECT_EQ(DRTPF_Model_ParentalControl_HasPassword(), DRTPF_ERR_DEPENDENCY);  // cleared
    EXPECT_EQ(set(kParentalKindLevel, 1, 0), 0u);
    EXPECT_EQ(DRTPF_Model_ParentalControl_GetParentalLevel(&level), DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(set(kParentalKindPin, 0, 4321), 0u);
    EXPECT_EQ(DRTPF_Model_ParentalControl_HasPassword(), 0u);
    // Any other event: no reply.
    parental_handle_event(event(0x80220F05u, 1, 40));
    EXPECT_EQ(pmo_msgq_count(gDtvQueue.load()), 0);
}

TEST_F(ParentalTest, CheckPasswordNeverLogsThePin) {
    ASSERT_EQ(set(kParentalKindPin, 0, 4711), 0u);
    testing::internal::CaptureStdout();
    const uint32_t big = DRTPF_Model_ParentalControl_CheckPassword(10000);
    const uint32_t huge = DRTPF_Model_ParentalControl_CheckPassword(66770);
    const uint32_t wrong = DRTPF_Model_ParentalControl_CheckPassword(8642);
    const uint32_t right = DRTPF_Model_ParentalControl_CheckPassword(4711);
    ParentalControl_SendEvent(&static_cast<const _event_t&>(
        event(M_PARENTALCONTROL_REQUEST_SET_VALUE, 1, 40, kParentalKindPin, 0, 3579)));
    model_log_trace_event("DtvDispatcher", event(M_PARENTALCONTROL_REQUEST_SET_VALUE, 1, 40, 0, 0, 3579));
    model_log_trace_event("DtvDispatcher", event(M_DTVPLAYER_REQUEST_CANCEL_PARENTAL_CONTROL, 1, 40, 2468));
    model_log_trace_event("DtvDispatcher", event(M_RECORDER_REQUEST_CANCEL_PARENTAL, 1, 40, 1357));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(big, DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(huge, DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(wrong, DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(right, 0u);
    EXPECT_NE(out.find("CheckPassword, invalid password"), std::string::npos) << out;
    EXPECT_NE(out.find("CheckPassword, correct password"), std::string::npos) << out;
    for (const char* pin : {"10000", "66770", "8642", "4711", "3579", "2468", "1357", "0de3", "0x00000de3",
                            "000009a4", "0000054d", "00000126f"}) {
        EXPECT_EQ(out.find(pin), std::string::npos) << pin << " in\n" << out;
    }
    // A level in the trace is not a secret.
    testing::internal::CaptureStdout();
    model_log_trace_event("DtvDispatcher", event(M_PARENTALCONTROL_REQUEST_SET_VALUE, 1, 40, 1, 0, 0x0C));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("0000000c"), std::string::npos);
}

uint32_t restrict_above_level(uint32_t rating, uint8_t level) {
    return (rating & 0xFF) + 3 > level ? 1u : 0u;  // a rating byte counts from age 4
}

TEST_F(ParentalTest, JudgementAllowsUnlessReplaced) {
    EXPECT_EQ(set(kParentalKindLevel, 0, 4), 0u);
    EXPECT_EQ(DRTPF_Model_ParentalControl_Judge(0x0A), 0u);  // whatever the level
    EXPECT_EQ(DRTPF_Model_ParentalControl_Judge(0), 0u);
    ParentalControl_SetJudgement(restrict_above_level);
    EXPECT_NE(DRTPF_Model_ParentalControl_Judge(0x0A), 0u);
    EXPECT_EQ(DRTPF_Model_ParentalControl_Judge(0x01), 0u);
    ParentalControl_SetJudgement(nullptr);
    EXPECT_EQ(DRTPF_Model_ParentalControl_Judge(0x0A), 0u);
}

TEST_F(ParentalTest, TaskServesTheQueue) {
    ASSERT_EQ(ParentalControl_Spawn(), 0u);
    const _event_t e = event(M_PARENTALCONTROL_REQUEST_SET_VALUE, 3, 40, kParentalKindLevel, 0, 12);
    ASSERT_EQ(ParentalControl_SendEvent(&e), 0u);
    _event_t r{};
    ASSERT_TRUE(take(gDtvQueue.load(), &r));
    EXPECT_EQ(r.params[1], 0u);
    EXPECT_EQ(ParentalControl_SendEvent(nullptr), DRTPF_ERR_BAD_ARGUMENT);
}

}  // namespace
