// Local responder, start cause, down events and the query and request operations.
#include "tuner-server/device/tests/submicom_fixture.h"

#include "tuner-server/events/model_peers.h"
#include "tuner-server/entry/start_options.h"

namespace {

_event_t request(uint32_t type, uint16_t tid, uint16_t rq, uint64_t p1 = 0, uint64_t p2 = 0,
                 uint64_t p3 = 0, uint64_t p4 = 0, uint64_t p5 = 0) {
    _event_t e{};
    drtpfevent_initialize(&e, type, tid, rq, p1, p2, p3, p4, p5);
    return e;
}

TEST_F(Submicom, ResponderAnswersSysclkWithTheYear2000AndTheRequestIds) {
    ASSERT_EQ(DRTPF_Model_Submicom_Spawn(), 0u);
    auto cause = of_type(model_events(), M_NOTIFY_MICOM_ANN_CAUSE_EVENT);
    ASSERT_EQ(cause.size(), 1u);
    EXPECT_EQ(cause[0].params[0], 256u);

    _event_t req = request(M_SUBMICOM_REQUEST_GET_SYSCLK, 77, 300);
    ASSERT_EQ(Submicom_SendEvent(&req), 0u);
    _event_t reply{};
    ASSERT_EQ(pmo_msgq_read_timed(gModelQueue, &reply, 5000), 1);
    EXPECT_EQ(reply.header.type, 0x40218204u);
    EXPECT_EQ(reply.header.transactionId, 77);
    EXPECT_EQ(reply.header.responseMsq, 300);
    _pmo_datetime_t dt{2000, 1, 1, 0, 0, 0, 0};
    pmo_time_t t = 0;
    pmo_datetime_to_time(&dt, &t);
    EXPECT_EQ(reply.params[0], uint64_t(t));
}

TEST_F(Submicom, ResponderRepliesToEveryKindWithZeroParameters) {
    // Known plain replies and unknown types alike: reply type, ids kept, parameters zero.
    for (uint32_t type : {M_SUBMICOM_REQUEST_AMP, M_SUBMICOM_REQUEST_TIMER, M_SUBMICOM_REQUEST_LNB,
                          M_SUBMICOM_REQUEST_UART_MSG, M_SUBMICOM_REQUEST_PANEL, 0x80128600u}) {
        SubmicomManagerDummyAnswer(request(type, 5, 9, 1, 2, 3, 4, 5));
        auto ev = model_events();
        ASSERT_EQ(ev.size(), 1u) << std::hex << type;
        EXPECT_EQ(ev[0].header.type, drtpfevent_reply_type(type));
        EXPECT_EQ(ev[0].header.transactionId, 5);
        EXPECT_EQ(ev[0].header.responseMsq, 9);
        for (uint64_t p : ev[0].params) EXPECT_EQ(p, 0u);
    }
}

TEST_F(Submicom, ResponderPassActsOnSystemStateAndReboot) {
    static uint8_t state;
    model_peers_t peers{};
    peers.system_get_state = [](uint8_t* s) -> uint32_t {
        *s = state;
        return 0;
    };
    DRTPF_Model_SetPeers(peers);
    state = 16;  // state code 9: update mode marker, then a self reset
    EXPECT_TRUE(SubmicomManagerDummyPass());
    EXPECT_EQ(pmo_mtd_file_exist("setting/update_mode.txt"), 1);
    EXPECT_EQ(submicom_fakes::self_resets.load(), 1);
    EXPECT_EQ(SubmicomStateCode(7), 5);
    EXPECT_EQ(SubmicomStateCode(255), 2);
    EXPECT_EQ(SubmicomStateCode(3), 4);
    EXPECT_EQ(SubmicomStateCode(19), 12);
    DRTPF_Model_Subm_SetReboot("test");
    EXPECT_FALSE(SubmicomManagerDummyPass());
    DRTPF_Model_ResetPeers();
}

TEST_F(Submicom, WatchdogDisableMarkerKeepsRebootOff) {
    pmo_mtd_create_file("setting/watchdog_disable.txt");
    DRTPF_Model_Subm_SetReboot("test");
    EXPECT_TRUE(SubmicomManagerDummyPass());
}

TEST_F(Submicom, FailedFirmwareResultGivesCause16ThenCause64) {
    pmo_mtd_create_file("setting/update_mode.txt");
    g_options.fwup = 1;  // FAIL
    submicom_fakes::led_causes.clear();
    DRTPF_Model_Submicom_Initialize();
    EXPECT_EQ(DRTPF_Model_Subm_GetStartCause(), 16u);
    EXPECT_EQ(pmo_mtd_file_exist("setting/sm_cause_firmup_done_fail.txt"), 1);
    EXPECT_EQ(pmo_mtd_file_exist("setting/update_mode.txt"), 0);
    g_options.fwup = 2;  // not given
    DRTPF_Model_Submicom_Initialize();
    EXPECT_EQ(DRTPF_Model_Subm_GetStartCause(), 64u);
    EXPECT_EQ(submicom_fakes::led_causes, std::vector<uint32_t>{771});
}

TEST_F(Submicom, ResponderResetsTheWatchdogWithoutRequests) {
    pmo_clock_inject(int64_t(PMO_TIME_EPOCH_2000), 0);
    ASSERT_EQ(DRTPF_Model_Submicom_Spawn(), 0u);
    for (int i = 0; i < 5000 && pmo_clock_waiters() == 0; i++) pmo_task_yield();
    ASSERT_GT(pmo_clock_waiters(), 0);
    EXPECT_EQ(submicom_fakes::watchdog_resets.load(), 0);
    pmo_clock_advance_ms(1000);
    for (int i = 0; i < 5000 && submicom_fakes::watchdog_resets.load() == 0; i++) pmo_task_yield();
    EXPECT_GE(submicom_fakes::watchdog_resets.load(), 1);
}

TEST_F(Submicom, FirmwareMarkersGiveStartCauses) {
    // A failed update leaves its marker; the next start reports cause 64.
    pmo_mtd_create_file("setting/sm_cause_firmup_done_fail.txt");
    DRTPF_Model_Submicom_Initialize();
    EXPECT_EQ(DRTPF_Model_Subm_GetStartCause(), 64u);
    EXPECT_EQ(pmo_mtd_file_exist("setting/sm_cause_firmup_done_fail.txt"), 0);
    DRTPF_Model_Submicom_Initialize();
    EXPECT_EQ(DRTPF_Model_Subm_GetStartCause(), 256u);
}

TEST_F(Submicom, DownEventsBecomeLinkMessages) {
    SubmicomEvtDown(request(M_SUBMICOM_REQUEST_TIMER, 1, 2, 3, 50000));  // EPG timer
    SubmicomEvtDown(request(M_SUBMICOM_REQUEST_EDID_SELECT, 1, 2, 3));
    SubmicomEvtDown(request(M_SUBMICOM_REQUEST_AMP, 1, 2, 9));           // argument error
    SubmicomEvtDown(request(M_SUBMICOM_REQUEST_STARTUP, 1, 2, 17));      // argument error
    auto msgs = link_requests();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].id, 18);
    EXPECT_EQ(msgs[0].param1, 16620u);
    EXPECT_EQ(msgs[1].id, 14);
    EXPECT_EQ(msgs[1].param1, 2u);
    EXPECT_EQ(of_type(model_events(), drtpfevent_reply_type(M_SUBMICOM_REQUEST_AMP)).size(), 1u);
}

TEST_F(Submicom, FirmwareUpdateWithoutFileAnswersTwo) {
    SubmicomEvtDown(request(M_SUBMICOM_REQUEST_FIRM_UPDATE, 4, 6));
    auto ev = model_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].header.type, 0x40218208u);
    EXPECT_EQ(ev[0].params[0], 2u);
    EXPECT_TRUE(link_requests().empty());
}

TEST_F(Submicom, QueriesKeepTheirInitialValues) {
    uint32_t rec = 0;
    EXPECT_EQ(SubmicomGetRecTimerStatus(&rec), 255u);
    EXPECT_EQ(DRTPF_Model_Subm_GetCause(), 0u);
    uint8_t rev[4] = {9, 9, 9, 9};
    DRTPF_Model_Subm_GetRev(rev);
    EXPECT_EQ(rev[0] | rev[1] | rev[2] | rev[3], 0);
    uint8_t fp = 9;
    DRTPF_SubmicomGetForcePowerOnMode(&fp);
    EXPECT_EQ(fp, 0);
}

TEST_F(Submicom, RequestOperationsPostToTheDownQueue) {
    EXPECT_EQ(Submicom_SendEvent_StartUp(0), 0u);
    EXPECT_EQ(Submicom_SendEvent_StartUp(17), 0u);
    EXPECT_TRUE(down_events().empty());
    // The mode changes only with the sub-microcontroller's report: (16, 1) twice.
    EXPECT_EQ(DRTPF_Submicom_SendEvent_ForcePowerON_TGL(), 1u);
    EXPECT_EQ(DRTPF_Submicom_SendEvent_ForcePowerON_TGL(), 1u);
    auto ev = down_events();
    ASSERT_EQ(ev.size(), 2u);
    for (const auto& e : ev) {
        EXPECT_EQ(e.header.type, M_SUBMICOM_REQUEST_SET_EEPROM);
        EXPECT_EQ(e.params[0], 16u);
        EXPECT_EQ(e.params[1], 1u);
    }
    // 11:30 Japan time with offset 3600: 45000 - 43200.
    pmo_clock_inject(int64_t(PMO_TIME_EPOCH_2000) + 20 * 86400 * 365 + 11 * 3600 + 1800 - 32400, 0);
    ASSERT_EQ(pmo_time_getsystem() % 86400, 11 * 3600 + 1800);
    Submicom_SendEvent_EpgTimerSetOffsetDebug(3600);
    ev = down_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].params[0], 3u);
    EXPECT_EQ(ev[0].params[1], 1800u);
}

}  // namespace

namespace {

TEST_F(Submicom, UartReplyStaysIntactUntilTheLinkSendsIt) {
    char text[17] = "WBOK";
    _event_t e{};
    drtpfevent_initialize(&e, M_SUBMICOM_REQUEST_UART_MSG, 0, 0, uint64_t(uintptr_t(text)), 0, 0,
                          0, 0);
    SubmicomEvtDown(e);
    std::strcpy(text, "WBNG");  // the next command reuses the buffer
    auto msgs = link_requests();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].id, 17);
    EXPECT_STREQ(reinterpret_cast<const char*>(uintptr_t(msgs[0].param1)), "WBOK");
}

}  // namespace
