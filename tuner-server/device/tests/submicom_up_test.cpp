// Up-packets injected into the up-event handling: notifications, replies, input and the
// wake-up timer check.
#include "tuner-server/device/tests/submicom_fixture.h"

namespace {

TEST_F(Submicom, FirstStatusPacketAnnouncesCauseInputsAndStartsPhaseOne) {
    auto shortpkt = status({{9, 0x01}});
    shortpkt[36] = 0;  // 35 bytes: refused, phase stays 0
    feed(shortpkt);
    EXPECT_EQ(SubmicomEvtPhase(), 0);
    EXPECT_TRUE(model_events().empty());

    feed(status({{2, 0x08}, {9, 0x05}, {11, 0x01}}));
    EXPECT_EQ(SubmicomEvtPhase(), 1);
    auto ev = model_events();
    auto cause = of_type(ev, M_NOTIFY_MICOM_ANN_CAUSE_EVENT);
    ASSERT_EQ(cause.size(), 1u);
    EXPECT_EQ(cause[0].params[0], 0x008u);
    auto plugs = of_type(ev, M_NOTIFY_MICOM_ANN_PLUG_EVENT);
    ASSERT_EQ(plugs.size(), 7u);
    EXPECT_EQ(plugs[0].params[1], 1u);
    EXPECT_EQ(plugs[1].params[1], 0u);
    EXPECT_EQ(plugs[2].params[1], 1u);
    EXPECT_EQ(of_type(ev, M_NOTIFY_MICOM_ANN_VMODE_EVENT).size(), 2u);
    auto fp = of_type(ev, M_NOTIFY_FORCE_POWER_ON);
    ASSERT_EQ(fp.size(), 1u);
    EXPECT_EQ(fp[0].params[0], 1u);
    EXPECT_EQ(DRTPF_Model_Subm_GetCause(), 0x008u);
}

TEST_F(Submicom, TimerFiredYieldsOnlyTheFirstMatch) {
    feed(status());
    model_events();
    feed(status({{2, 0x0A}}));  // on-timer and OAD bits newly set
    auto ev = model_events();
    auto power = of_type(ev, M_NOTIFY_MICOM_ANN_POWER_EVENT);
    ASSERT_EQ(power.size(), 1u);
    EXPECT_EQ(power[0].params[0], 1u);
    EXPECT_TRUE(of_type(ev, M_NOTIFY_MICOM_ANN_CAUSE_EVENT).empty());
    feed(status({{2, 0x0A}}));
    EXPECT_TRUE(of_type(model_events(), M_NOTIFY_MICOM_ANN_CAUSE_EVENT).empty());
}

TEST_F(Submicom, ClockAndRevisionPacketsAnswerTheStoredRequests) {
    _event_t req{};
    drtpfevent_initialize(&req, M_SUBMICOM_REQUEST_GET_SYSCLK, 11, 22, 0, 0, 0, 0, 0);
    SubmicomEvtDown(req);
    drtpfevent_initialize(&req, M_SUBMICOM_REQUEST_GET_SUB_REVISION, 12, 23, 0, 0, 0, 0, 0);
    SubmicomEvtDown(req);
    link_requests();
    feed(status());
    model_events();
    feed(up(10, 0x61, {0x05, 0x01, 0x02, 0x03, 0x04}));
    feed(up(11, 0x62, {6, 0, 6, 1}));
    auto ev = model_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].header.type, 0x40218204u);
    EXPECT_EQ(ev[0].header.transactionId, 11);
    EXPECT_EQ(ev[0].header.responseMsq, 22);
    EXPECT_EQ(ev[0].params[0] >> 28, 5u);
    EXPECT_EQ(ev[0].params[0], (5u << 28) | (1u << 21) | (2u << 14) | (3u << 7) | 4u);
    EXPECT_EQ(ev[1].header.type, drtpfevent_reply_type(M_SUBMICOM_REQUEST_GET_SUB_REVISION));
    EXPECT_EQ(ev[1].params[0], 0x06000601u);
    // A clock packet of the wrong length is answered with 0.
    feed(up(10, 0x61, {0x05, 0x01, 0x02}));
    ev = model_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].params[0], 0u);
}

TEST_F(Submicom, StatusPacketPostsTimerReadBacksInOrder) {
    feed(status());
    feed(up(11, 0x62, {6, 0, 6, 0}));  // firmware 6.0.6 can read timers back
    model_events();
    SubmicomSetGetTimerFlag(0x0B);
    feed(status());
    auto ev = down_events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].params[0], 2u);
    EXPECT_EQ(ev[1].params[0], 4u);
    EXPECT_EQ(ev[2].params[0], 16u);
}

TEST_F(Submicom, RemoteControlReleaseNeedsTwoEmptyPacketsInFormatZero) {
    write_store("app/rc_code/drtpf_rccode0.rc", "RC_VOL_UP 10\nRC_POWER 1A\n");
    SubmicomManagerEvtUpIrTblReload(0);
    set_umount(false);  // while the store is not mounted a key is released at once
    feed(status());
    model_events();
    auto held = status({{3, 0x02}, {4, 0x10}});
    feed(held);
    auto ev = of_type(model_events(), M_NOTIFY_MICOM_ANN_IR_EVENT);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].params[0], 0x20u);
    EXPECT_EQ(ev[0].params[1], 1u);
    feed(status());
    EXPECT_TRUE(of_type(model_events(), M_NOTIFY_MICOM_ANN_IR_EVENT).empty());
    feed(status());
    ev = of_type(model_events(), M_NOTIFY_MICOM_ANN_IR_EVENT);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].params[1], 0u);
    // A code outside the table: no notification, nothing held.
    feed(status({{3, 0x02}, {4, 0x55}}));
    EXPECT_TRUE(of_type(model_events(), M_NOTIFY_MICOM_ANN_IR_EVENT).empty());
}

TEST_F(Submicom, KeyGroupWithThreeBitsIsIgnored) {
    feed(status());
    model_events();
    feed(status({{8, 0x07}}));
    EXPECT_TRUE(of_type(model_events(), M_NOTIFY_MICOM_ANN_KEY_EVENT).empty());
    feed(status({{8, 0x02}}));
    auto ev = of_type(model_events(), M_NOTIFY_MICOM_ANN_KEY_EVENT);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].params[0], 5u);
    EXPECT_EQ(ev[0].params[1], 1u);
}

TEST_F(Submicom, ClearReannouncesPluggedConnectors) {
    feed(status({{9, 0x04}}));
    feed(status({{9, 0x04}}));
    model_events();
    DRTPF_Model_Submicom_Clear();
    feed(status({{9, 0x04}}));
    auto plugs = of_type(model_events(), M_NOTIFY_MICOM_ANN_PLUG_EVENT);
    ASSERT_EQ(plugs.size(), 1u);
    EXPECT_EQ(plugs[0].params[0], 4u);
    EXPECT_EQ(plugs[0].params[1], 1u);
}

TEST_F(Submicom, FirmwareResultRepliesAndReturnsToPhaseOne) {
    pmo_mtd_create_file("flashDev/SUBM_FIRM.data");
    feed(status());
    _event_t req{};
    drtpfevent_initialize(&req, M_SUBMICOM_REQUEST_FIRM_UPDATE, 3, 4, 0, 0, 0, 0, 0);
    SubmicomEvtDown(req);
    EXPECT_EQ(SubmicomEvtPhase(), 2);
    model_events();
    auto m = up(28, 0x36, {0x30});  // both result bits: no reply
    feed(m);
    EXPECT_EQ(SubmicomEvtPhase(), 1);
    EXPECT_TRUE(model_events().empty());
    SubmicomEvtDown(req);
    feed(up(28, 0x36, {0x10}));
    auto ev = model_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].header.type, 0x40218208u);
    EXPECT_EQ(ev[0].params[0], 1u);
}

// ---- Wake-up timer check ---------------------------------------------------------------------

struct TimerCase {
    uint32_t on, oad;
    uint32_t disabled;
};

class SubmicomTimer : public Submicom, public ::testing::WithParamInterface<TimerCase> {};

void report(uint8_t kind, uint32_t value, uint8_t ena) {
    std::vector<uint8_t> d = {uint8_t((value >> 28) & 0x0F), uint8_t((value >> 21) & 0x7F),
                              uint8_t((value >> 14) & 0x7F), uint8_t((value >> 7) & 0x7F),
                              uint8_t(value & 0x7F), kind, ena};
    SubmicomEvtUpHandle(Submicom::up(19, 0x63, d).data());
}

TEST_P(SubmicomTimer, OadCloseBeforeOnTimerIsDisabled) {
    feed(status());
    report(16, 0, 0x03);  // REC reported, not enabled
    report(4, GetParam().oad, 0x03);
    report(2, GetParam().on, 0x03);
    auto ev = of_type(down_events(), M_SUBMICOM_REQUEST_TIMER);
    if (GetParam().disabled) {
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].params[0], 2u);
        EXPECT_EQ(ev[0].params[2], 0u);
        EXPECT_EQ(submicom::evt().oad_stack, GetParam().oad);
    } else {
        EXPECT_TRUE(ev.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Window, SubmicomTimer,
                         ::testing::Values(TimerCase{10000, 9000, true}, TimerCase{10000, 10000, false},
                                           TimerCase{10000, 10500, false}, TimerCase{10000, 8501, true},
                                           TimerCase{10000, 8500, false}),
                         [](const ::testing::TestParamInfo<TimerCase>& i) {
                             return "on" + std::to_string(i.param.on) + "oad" +
                                    std::to_string(i.param.oad);
                         });

TEST_F(Submicom, DisabledOadTimerIsRestoredOnceClear) {
    feed(status());
    report(16, 0, 0x03);
    report(4, 9000, 0x03);
    report(2, 10000, 0x03);
    down_events();
    report(4, 0, 0x01);       // read-back: OAD now off
    report(2, 12000, 0x01);   // on-timer moved away
    auto ev = of_type(down_events(), M_SUBMICOM_REQUEST_TIMER);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].params[1], 9000u);
    EXPECT_EQ(ev[0].params[2], 1u);
    EXPECT_EQ(submicom::evt().timer_init_flag & 0x04, 0);
}

TEST_F(Submicom, NoCheckBeforeTheRecTimerIsReported) {
    feed(status());
    report(4, 9000, 0x03);
    report(2, 10000, 0x03);
    EXPECT_TRUE(down_events().empty());
}

}  // namespace
