// The debug shell's command table: lines posted into "debugShell" and the events they leave
// on fake model queues; the inspection and tuner commands; the memory tools.
#include <cstring>
#include <vector>

#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/models/core/debug_shell_commands.h"
#include "tuner-server/models/core/debug_shell_device.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/core/log_sender.h"
#include "tuner-server/models/core/tests/debug_shell_fixture.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace {

class Commands : public DebugShellTest {
protected:
    void SetUp() override {
        DebugShellTest::SetUp();
        dbgsh_reset_inspection();
        gModelQueue = fake_queue("ModelDispatcher", 250);
        submicomQueue = fake_queue("Submicom");
        // Every row of this host, each name once.
        ASSERT_EQ(DbgSh_RegisterModelCoreRows(), 0);
        ASSERT_EQ(DbgSh_RegisterDeviceRows(), 0);
        ASSERT_EQ(DbgSh_RegisterLogSenderRows(), 0);
        start();
    }
    std::vector<_event_t> drain(int32_t queue) {
        std::vector<_event_t> events;
        _event_t e;
        while (pmo_msgq_read_timed(queue, &e, 0) == 1) events.push_back(e);
        return events;
    }
};

struct Sent {
    uint32_t type;
    uint64_t p[5];
    bool request;  // a request: response queue 1024 and a fresh transaction id
};

TEST_F(Commands, LinesAndTheEventsTheyPost) {
    struct Case {
        const char* line;
        std::vector<Sent> events;
    } cases[] = {
        {"rd \"u\"", {{0x20210081, {0xD, 1}, false}}},
        {"rd 7", {{0x20210081, {0x1, 1}, false}}},
        {"rd 0", {{0x20210081, {0x0, 1}, false}}},
        {"ru \"#\"", {{0x20210081, {0xF, 0}, false}}},
        {"rc \"P\"", {{0x20210081, {0x5A, 1}, false}, {0x20210081, {0x5A, 0}, false}}},
        {"r 0x123", {{0x20210081, {0x123, 1}, false}}},
        {"bd \"u\"", {{0x20210082, {1, 1}, false}}},
        {"bu \"M\"", {{0x20210082, {6, 0}, false}}},
        {"bc \"x\"", {{0x20210082, {255, 1}, false}, {0x20210082, {255, 0}, false}}},
        {"chr 5", {{0x80120100, {2, 5}, true}}},
        {"chd 3", {{0x80120100, {1, 3}, true}}},
        {"csel 1 2 3 4", {{0x8022810B, {8, 1, 2, 3, 4}, false}}},
        {"scana", {{0x80120200, {0}, true}}},
        {"source 3", {{0x80128500, {3, 1}, true}}},
        {"sleep 60", {}},
        {"sleep 90", {{0x80228800, {0, 1, 90, 30}, true}}},
        {"burning 1", {{0x80128600, {1}, true}}},
        {"burning 0", {{0x80128601, {1}, true}}},
        {"notifyerr 1 2 3 4 5", {{0x2021000E, {1, 2, 3, 4, 5}, false}}},
        {"setoad 2", {}},
        {"submedidwp 2", {}},
        {"submedidwp 0", {{0x8012820B, {3}, true}}},
        {"submlnb 1 7", {{0x80128211, {7}, true}}},
        {"submlnb 2 7", {}},
        {"inspSetChannel 13", {}},
        {"inspSetChannel 4", {{0x20210081, {4, 1}, false}, {0x20210081, {4, 0}, false}}},
        {"inspInitialize", {{0x80128101, {1}, false}}},
    };
    uint16_t last_txn = 0;
    for (const Case& c : cases) {
        post(c.line);
        const std::vector<_event_t> got = drain(gModelQueue);
        ASSERT_EQ(got.size(), c.events.size()) << c.line;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].header.type, c.events[i].type) << c.line;
            for (int k = 0; k < 5; ++k) EXPECT_EQ(got[i].params[k], c.events[i].p[k]) << c.line << " p" << k;
            if (c.events[i].request) {
                EXPECT_EQ(got[i].header.responseMsq, kDbgShResponseQueue) << c.line;
                EXPECT_NE(got[i].header.transactionId, last_txn) << c.line;
                last_txn = got[i].header.transactionId;
            } else if (c.events[i].type >> 28 == 2) {
                EXPECT_EQ(got[i].header.transactionId, 0) << c.line;
                EXPECT_EQ(got[i].header.responseMsq, 0) << c.line;
            }
        }
    }
}

TEST_F(Commands, ArgumentChecksPrintTheirLines) {
    EXPECT_NE(post("setoad 2").find("Argument Error! Should set arg > 3 \n"), std::string::npos);
    const std::string ok = post("setoad 3");
    EXPECT_NE(ok.find("send request event to SubmicomManager from debug shell: Set OAD Time\n"), std::string::npos);
    const std::vector<_event_t> oad = drain(gModelQueue);
    ASSERT_EQ(oad.size(), 1u);
    EXPECT_EQ(oad[0].header.type, 0x80128202u);
    EXPECT_EQ(oad[0].params[0], 2u);
    // now + 3 min - 2 min; the clock may have ticked once since the command ran.
    const int64_t late = int64_t(pmo_time_getsystem()) + 60 - int64_t(oad[0].params[1]);
    EXPECT_TRUE(late == 0 || late == 1) << late;
    EXPECT_EQ(oad[0].params[4], 3u);
    EXPECT_NE(post("submedidwp 2").find("err arg (arg = 0,1)\n"), std::string::npos);
    EXPECT_NE(post("rd \"u\"").find("rccode=0x000d (ascii=0x75 'u')\n"), std::string::npos);
    drain(gModelQueue);
}

TEST_F(Commands, KeyPressesWaitWhileTheDispatcherQueueIsNearlyFull) {
    _event_t filler{};
    for (int i = 0; i < 200; ++i) pmo_msgq_write(gModelQueue, &filler);
    EXPECT_NE(post("rd \"u\"").find("nfull gModelQueue\n"), std::string::npos);
    EXPECT_EQ(pmo_msgq_count(gModelQueue), 200);
    // The direct form sends regardless.
    post("r 0x20");
    EXPECT_EQ(pmo_msgq_count(gModelQueue), 201);
}

TEST_F(Commands, MsgqrcvTakesEveryWaitingEvent) {
    const int32_t q = fake_queue("Watched");
    for (int i = 0; i < 3; ++i) {
        const _event_t e = event(0x80120100 + i, uint16_t(7 + i), 0, uint64_t(i));
        pmo_msgq_write(q, &e);
    }
    const std::string out = post("msgqrcv " + std::to_string(q));
    EXPECT_NE(out.find("show all event in msgq " + std::to_string(q) + " (Watched)"), std::string::npos) << out;
    EXPECT_NE(out.find("=== event 0 ==="), std::string::npos);
    EXPECT_NE(out.find("=== event 2 ==="), std::string::npos);
    EXPECT_EQ(out.find("=== event 3 ==="), std::string::npos);
    EXPECT_NE(out.find("  header.type          = 80120102\n"), std::string::npos);
    EXPECT_EQ(pmo_msgq_count(q), 0);
    EXPECT_NE(post("msgqrcv " + std::to_string(q)).find("=== msgq is empty\n"), std::string::npos);
}

TEST_F(Commands, InitialSettingEditsSaveTheBlock) {
    MacPD_removeAllSaveData();
    ASSERT_EQ(DRTPF_PD_InitSet_Initialize(), 0u);
    ASSERT_FALSE(MacPD_isExistSavedData(kInitSetSavedName, nullptr));
    std::vector<uint8_t> before(kInitSetSize), after(kInitSetSize);
    DRTPF_PD_InitSet_GetInitialSetting(before.data());
    post("chginitset 9 1");
    DRTPF_PD_InitSet_GetInitialSetting(after.data());
    EXPECT_EQ(before, after);
    EXPECT_TRUE(MacPD_isExistSavedData(kInitSetSavedName, nullptr)) << "saved though unchanged";
    EXPECT_NE(post("chginitset 4 2").find("selLedLightGroup = 2\n"), std::string::npos);
    DRTPF_PD_InitSet_GetInitialSetting(after.data());
    uint32_t v = 0;
    std::memcpy(&v, after.data() + 2912, 4);
    EXPECT_EQ(v, 2u);
    EXPECT_NE(post("chginitset help").find("  chginitset [target] [value]:\n"), std::string::npos);
}

TEST_F(Commands, InspectionAnswers) {
    EXPECT_NE(post("inspCheckHQE").find("inspCheckHQE OK\n"), std::string::npos);
    EXPECT_NE(post("inspCheckScaler").find("inspCheckScalerr OK\n"), std::string::npos);
    EXPECT_EQ(post("inspSetReplyOK 0"), "");
    EXPECT_NE(post("inspCheckHQE").find("inspCheckHQE ERROR\n"), std::string::npos);
    EXPECT_NE(post("inspCheckScaler").find("inspCheckScaler ERROR\n"), std::string::npos);
    EXPECT_NE(post("inspSetChannel 13").find("inspSetChannel ERROR 13\n"), std::string::npos);
    EXPECT_NE(post("inspSetChannel 12").find("inspSetChannel set 12\n"), std::string::npos);
    EXPECT_NE(post("inspDdrCheck").find("inspDdrCheck OK\n"), std::string::npos);
    EXPECT_NE(post("inspSetPwm 9").find("inspSetPwm set 9\n"), std::string::npos);
    std::vector<_event_t> sub = drain(submicomQueue);
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].header.type, 0x80128201u);
    EXPECT_EQ(sub[0].params[1], 9u);
    EXPECT_NE(post("inspSetIrFormat 1 2 3 4 5").find("inspSetIrFormat wrote 01 02 03 04 05 \n"), std::string::npos);
    sub = drain(submicomQueue);
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].params[0], 1u);
    EXPECT_EQ(sub[0].params[1], 0x02030405u);
    testing::internal::CaptureStdout();
    dbgsh_print_sstat(7);
    dbgsh_print_sstat(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WIDE\n");
}

TEST_F(Commands, TunerCommandsOnTheSimulatedTuner) {
    DRTPF_PD_Tuner_ResetForTests();
    DRTPF_PD_Tuner_SetLockPollIntervalMs(1);
    const std::string out = post("setchT 13");
    EXPECT_TRUE(out.find("not sync\n") != std::string::npos || out.find("sync to 473[MHz]\n") != std::string::npos) << out;
    uint64_t freq = 0;
    DRTPF_PD_Tuner_GetPending(nullptr, &freq, nullptr, nullptr);
    EXPECT_EQ(freq / 1000000, 473u);
    EXPECT_NE(post("setchT 63").find("illegal ch number\n"), std::string::npos);
    EXPECT_NE(post("setchT 0").find("illegal ch number\n"), std::string::npos);
    EXPECT_EQ(dbgsh_channel_mhz(62), 767u);
    EXPECT_EQ(dbgsh_channel_mhz(1), 9125u);
    const std::string regs = post("dtregrs 0xFE 4");
    const size_t a = regs.find("read data[TR  0xfe]");
    const size_t b = regs.find("read data[TR  0xff]");
    const size_t c = regs.find("read data[TR  00]");
    const size_t d = regs.find("read data[TR  0x01]");
    ASSERT_NE(a, std::string::npos) << regs;
    ASSERT_NE(d, std::string::npos) << regs;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_EQ(regs.find("0x02]"), std::string::npos);
    EXPECT_NE(post("gettsid").find("not support\n"), std::string::npos);
    EXPECT_NE(post("settsid 0x7fe1").find("set complete! \n"), std::string::npos);
    uint16_t tsid = 0;
    DRTPF_PD_Tuner_GetPending(nullptr, nullptr, &tsid, nullptr);
    EXPECT_EQ(tsid, 0x7fe1);
    DRTPF_PD_Tuner_ResetForTests();
    MacPD_shutdownTuner();  // the tuning started the platform link
}

TEST_F(Commands, UnsafeToolsAnswerNotSupported) {
    for (const char* line : {"enablecore", "disablecore", "dumpcore", "regshow 0x10000", "regset 0x10000 1"})
        EXPECT_NE(post(line).find("not supported\n"), std::string::npos) << line;
}

TEST_F(Commands, MemoryToolsTouchOnlyMappedRanges) {
    EXPECT_NE(post("d 0x1000").find("arg err\n"), std::string::npos);
    EXPECT_NE(post("e abc").find("arg err\n"), std::string::npos);
    EXPECT_NE(post("e 0x10").find("arg err\n"), std::string::npos);
    static char buffer[64] = "quarn-shell-bytes";
    const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
    const std::string dump = post("dn " + std::to_string(at) + " 16");
    EXPECT_NE(dump.find("quarn-shell-byte"), std::string::npos) << dump;
    EXPECT_NE(dump.find("0 = 0x00000000"), std::string::npos);
    // A range that runs off the end of the mapping is refused as a whole.
    EXPECT_TRUE(dbgsh_range_mapped(at, 16, true));
    EXPECT_FALSE(dbgsh_range_mapped(0x1000, 16, false));
    EXPECT_FALSE(dbgsh_range_mapped(UINT64_MAX - 4, 16, false));
    // Code is mapped but not writable: the editor refuses it.
    const uintptr_t code = reinterpret_cast<uintptr_t>(&dbgsh_range_mapped);
    EXPECT_TRUE(dbgsh_range_mapped(code, 1, false));
    EXPECT_FALSE(dbgsh_range_mapped(code, 1, true));
    EXPECT_NE(post("e " + std::to_string(code)).find("arg err\n"), std::string::npos);

    // The editor takes its further lines from the shell's queue.
    const size_t before = prompts();
    dbgsh_line_t slot{};
    std::snprintf(slot.text, sizeof slot.text, "e %llu\n", (unsigned long long)at);
    pmo_msgq_write(pmo_dbgsh_queue(), &slot);
    for (const char* l : {"41\n", "zz\n", "42\n", ".\n"}) {
        dbgsh_line_t next{};
        std::snprintf(next.text, sizeof next.text, "%s", l);
        pmo_msgq_write(pmo_dbgsh_queue(), &next);
    }
    ASSERT_TRUE(wait_prompts(before + 1));
    EXPECT_EQ(buffer[0], 'A');
    EXPECT_EQ(buffer[1], 'B');
    EXPECT_EQ(buffer[2], 'a');
}

TEST_F(Commands, StateAndRebootTimeLines) {
    const std::string s = post("state");
    EXPECT_NE(s.find("SystemManager      : 0x"), std::string::npos) << s;
    EXPECT_NE(s.find("Recorder           : 0x00000000\n"), std::string::npos);
    EXPECT_NE(post("showreboottime").find("reboot timer is not set\n"), std::string::npos);
    const std::string mod = post("mod");
    EXPECT_NE(mod.find("0x90: M_LOG_SENDER\n"), std::string::npos);
}

}  // namespace
