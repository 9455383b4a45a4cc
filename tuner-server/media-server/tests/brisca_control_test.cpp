// The vendor control adaptor: scans with their progress and ids, the area code a cancelled scan
// restores, argument checks, bounded waits for a silent model, full queues, the board text.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/media-server/brisca_control_adaptor.h"
#include "tuner-server/media-server/tests/dms_fixture.h"
#include "tuner-server/models/core/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/models/core/init_setting.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"

namespace {

int g_valid_date = 1;

class BriscaControlTest : public DmsTest {
 protected:
  void SetUp() override {
    DmsTest::SetUp();
    X_BriscaControl_ResetForTest(300);
    g_valid_date = 1;
    MacPD_resetHostState();
    MacPD_removeAllSaveData();
    DRTPF_Model_Pref_Reset();
    ASSERT_EQ(DRTPF_PD_InitSet_Initialize(), 0u);
    ASSERT_EQ(DRTPF_Model_Pref_Initialize(), 0u);
    model_peers_t mp{};
    mp.datetime_is_valid_date = [] { return g_valid_date; };
    mp.recorder_get_status = [] { return 0u; };
    mp.recorder_is_on_recording_process = [](uint32_t) { return 0; };
    DRTPF_Model_SetPeers(mp);
    dms_peers_t p{};
    p.system_get_state = [](uint8_t* s) -> uint32_t { *s = 0; return 0; };
    p.system_stop_timer_running = [] { return 0; };
    DRTPF_Model_Dms_SetPeers(p);
    ASSERT_EQ(DRTPF_Model_DmsMain_Initialize(), 0u);
    const int32_t dispatcher = pmo_msgq_create(kModelEventSize, 10, "ModelDispatcher");
    ASSERT_GT(dispatcher, 0);
    gModelQueue = dispatcher;
    ASSERT_EQ(X_BriscaControlAdaptor_Initialize(&t_), 0u);
  }
  void TearDown() override {
    X_BriscaControl_ResetForTest();
    DRTPF_PD_Tessim_ResetForTests();
    UsbOstraDriverInterProcComm::shutdown();  // the device layer's link to the tuner's driver
    DRTPF_Model_Pref_Reset();
    DmsTest::TearDown();
  }
  // The next request the adaptor sent to the model dispatcher; 0 when none.
  static uint32_t sent(_event_t* out = nullptr) {
    _event_t e{};
    if (pmo_msgq_count(gModelQueue.load()) == 0 || pmo_msgq_read_timed(gModelQueue.load(), &e, 0) != 1)
      return 0;
    if (out) *out = e;
    return e.header.type;
  }
  static void deliver(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0) {
    _event_t e = event(type, p0, p1, p2);
    X_BriscaControl_ReceiveEvent(&e);
  }
  static uint16_t area() {
    uint16_t v = 0;
    DRTPF_Model_Pref_GetData(kBzcPrefAreaCode, &v, 2);
    return v;
  }
  X_BriscaControlAdaptorTable t_{};
  char container_[128] = {};
  char id_[128] = {};
};

TEST_F(BriscaControlTest, ChannelScanProgressAndACancelThatRestoresTheAreaCode) {
  const uint16_t before = 0x17;
  ASSERT_EQ(DRTPF_Model_Pref_SetData(kBzcPrefAreaCode, &before, 2), 0u);
  ASSERT_EQ(t_.X_StartChannelScan(nullptr, "tb", "", "", "", "initial", "0x2A", container_, id_), 0u);
  EXPECT_STREQ(container_, "33201");
  EXPECT_STREQ(id_, "1");
  EXPECT_EQ(area(), 0x2A);
  EXPECT_EQ(X_BriscaControl_isChScanning.load(), 1);
  _event_t e{};
  ASSERT_EQ(sent(&e), M_SYSTEM_REQUEST_START_CH_SCAN);
  EXPECT_EQ(e.header.transactionId, 1);
  EXPECT_EQ(e.params[0], 1u);
  // The system model's go-ahead starts the scanner; its reply gives no step count.
  deliver(M_SYSTEM_REPLY_START_CH_SCAN);
  EXPECT_EQ(sent(), M_DTVSCANNER_REQUEST_START_SCAN);
  deliver(M_DTVSCANNER_REPLY_START_SCAN, 0, 0);
  EXPECT_EQ(X_BriscaControl_ScanStateForTest().chScanMax, 113u);
  for (int i = 0; i < 56; i++) deliver(M_NOTIFY_DTV_SCAN_PROGRESS);
  EXPECT_EQ(X_BriscaControl_ScanStateForTest().chScanPercent, 56u * 100 / 113);
  for (int i = 0; i < 100; i++) deliver(M_NOTIFY_DTV_SCAN_PROGRESS);
  EXPECT_EQ(X_BriscaControl_ScanStateForTest().chScanPercent, 100u) << "never beyond 100";

  EXPECT_EQ(t_.X_StopChannelScan(nullptr, "1"), 501u) << "the scan still runs";
  EXPECT_EQ(t_.X_CancelChannelScan(nullptr, "2"), 600u);
  EXPECT_EQ(t_.X_CancelChannelScan(nullptr, "x"), 600u);
  ASSERT_EQ(t_.X_CancelChannelScan(nullptr, "1"), 0u);
  EXPECT_EQ(area(), before);
  EXPECT_EQ(sent(), M_DTVSCANNER_REQUEST_STOP_SCAN);
  deliver(M_DTVSCANNER_REPLY_STOP_SCAN);
  EXPECT_EQ(X_BriscaControl_isChScanning.load(), 0);
  EXPECT_EQ(sent(), M_SYSTEM_REQUEST_SHUTDOWN);
  EXPECT_EQ(t_.X_CancelChannelScan(nullptr, "1"), 820u) << "no channel scan runs";
  ASSERT_EQ(t_.X_StopChannelScan(nullptr, "1"), 0u);
  EXPECT_EQ(X_BriscaControl_ScanStateForTest().chScanPercent, 0u);
}

TEST_F(BriscaControlTest, ArgumentChecksComeBeforeAnythingIsStored) {
  const uint16_t before = 0x17;
  ASSERT_EQ(DRTPF_Model_Pref_SetData(kBzcPrefAreaCode, &before, 2), 0u);
  struct Case {
    const char* wave;
    const char* type;
    const char* area;
    uint32_t result;
  };
  const Case cases[] = {
      {"uhf", "initial", "1", 402},  {"tb", "first", "1", 402},   {"tb", "initial", "0x100", 402},
      {"tb", "initial", "12ab", 402}, {"tb", "initial", "", 402}, {"tb", "initial", "-1", 402},
      {nullptr, "initial", "1", 402},
  };
  for (const Case& c : cases) {
    std::strcpy(id_, "?");
    EXPECT_EQ(t_.X_StartChannelScan(nullptr, c.wave, "", "", "", c.type, c.area, container_, id_),
              c.result)
        << (c.wave ? c.wave : "null") << " " << c.type << " " << c.area;
    EXPECT_STREQ(id_, "0");
    EXPECT_EQ(area(), before);
    EXPECT_EQ(X_BriscaControl_isChScanning.load(), 0);
    EXPECT_EQ(sent(), 0u);
  }
  EXPECT_EQ(t_.X_StartEpgScan(nullptr, "uhf", "", "", container_, id_), 402u);
  EXPECT_EQ(t_.X_UpdateFirmware(nullptr, "later", "http://example.invalid/fw"), 600u);
  EXPECT_EQ(X_BriscaControl_isUpdatingFirmware.load(), 0);
  // The updater hooks of this build refuse every URL: nothing is fetched.
  EXPECT_EQ(t_.X_UpdateFirmware(nullptr, "immediately", "http://example.invalid/fw"), 801u);
  EXPECT_EQ(X_BriscaControl_isUpdatingFirmware.load(), 0);
  EXPECT_EQ(t_.X_TriggerUpdate(nullptr, "1"), 837u);
  // BS and CS scans take no scan type or area code.
  ASSERT_EQ(t_.X_StartChannelScan(nullptr, "bs", "", "", "", "", "", container_, id_), 0u);
  EXPECT_EQ(area(), before);
  EXPECT_EQ(t_.X_StartChannelScan(nullptr, "bs", "", "", "", "", "", container_, id_), 812u);
}

TEST_F(BriscaControlTest, EpgScanRunsTo100AndNeedsAValidDate) {
  g_valid_date = 0;
  EXPECT_EQ(t_.X_StartEpgScan(nullptr, "bs", "", "", container_, id_), 501u);
  EXPECT_STREQ(id_, "0");
  g_valid_date = 1;
  ASSERT_EQ(t_.X_StartEpgScan(nullptr, "bs", "", "", container_, id_), 0u);
  EXPECT_STREQ(container_, "33200");
  EXPECT_STREQ(id_, "1");
  _event_t e{};
  ASSERT_EQ(sent(&e), M_SYSTEM_REQUEST_START_EPG_SCAN);
  EXPECT_EQ(e.params[0], 2u);
  deliver(M_NOTIFY_EPG_UPDATE_PROGRESS, 1, 3, 4);
  EXPECT_EQ(X_BriscaControl_ScanStateForTest().epgScanPercent, 75u);
  EXPECT_EQ(X_BriscaControl_isEpgScanning.load(), 1);
  deliver(M_NOTIFY_EPG_UPDATE_PROGRESS, 3);
  EXPECT_EQ(X_BriscaControl_ScanStateForTest().epgScanPercent, 100u);
  EXPECT_EQ(X_BriscaControl_isEpgScanning.load(), 0);
  EXPECT_EQ(t_.X_StopEpgScan(nullptr, "1"), 821u);
}

TEST_F(BriscaControlTest, SilentModelsAnswer501WithinTheBoundAndLateAnswersAreDropped) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(t_.X_ResetAll(nullptr, "factory"), 501u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(X_BriscaControl_isResetting.load(), 0);
  _event_t e{};
  ASSERT_EQ(sent(&e), M_SYSTEM_REQUEST_CLEAR_FOR_DMS);
  EXPECT_EQ(e.params[0], 1u);
  // The late reply finds nothing waiting: no restart follows.
  deliver(M_SYSTEM_REPLY_CLEAR_FOR_DMS, 0);

  EXPECT_EQ(t_.X_FormatDrive(nullptr), 501u);
  EXPECT_EQ(sent(), M_RECORDER_REQUEST_FORMAT_HDD_FOR_DMS);
  deliver(M_RECORDER_REPLY_FORMAT_HDD_FOR_DMS, 0);
}

TEST_F(BriscaControlTest, AFullQueueAnswers603AndUndoesTheRunFlag) {
  for (int i = 0; i < 10; i++) ASSERT_EQ(drtpfevent_post(gModelQueue.load(), event(1)), 0u);
  EXPECT_EQ(t_.X_StartChannelScan(nullptr, "cs", "", "", "", "", "", container_, id_), 603u);
  EXPECT_EQ(X_BriscaControl_isChScanning.load(), 0);
  EXPECT_STREQ(id_, "0");
  EXPECT_EQ(t_.X_StartBoardScan(nullptr, container_, id_), 603u);
  EXPECT_EQ(X_BriscaControl_isBoardScanning.load(), 0);
  EXPECT_EQ(t_.X_StartEpgScan(nullptr, "tb", "", "", container_, id_), 603u);
  EXPECT_EQ(X_BriscaControl_isEpgScanning.load(), 0);
  EXPECT_EQ(t_.X_ResetAll(nullptr, ""), 603u);
  EXPECT_EQ(X_BriscaControl_isResetting.load(), 0);
}

TEST_F(BriscaControlTest, BoardTextIsEscapedAndBounded) {
  EXPECT_EQ(X_BriscaControl_BoardTextOfUtf8({{"A&B", "<x>"}}),
            "<id>0</id>\r\n<title>A&amp;B</title>\r\n<text>&lt;x&gt;</text>\r\n");
  const std::vector<std::pair<std::string, std::string>> many(5000, {"title", std::string(100, 't')});
  const std::string all = X_BriscaControl_BoardTextOfUtf8(many);
  EXPECT_LE(all.size(), kBzcBoardTextMax);
  const size_t entry = X_BriscaControl_BoardTextOfUtf8({many[0]}).size();
  EXPECT_GT(all.size() + entry + 4, kBzcBoardTextMax) << "it stops only at the limit";
  // Titles and texts arrive in 8-unit code.
  const std::string title = "\x1b\x28\x4a" "A";
  const dms_board_entry_t one = {reinterpret_cast<const uint8_t*>(title.data()),
                                 static_cast<uint32_t>(title.size()), nullptr, 0};
  EXPECT_EQ(X_BriscaControl_BoardText(&one, 1),
            "<id>0</id>\r\n<title>\xEF\xBC\xA1</title>\r\n<text></text>\r\n");
}

}  // namespace

namespace {

TEST_F(BriscaControlTest, NetworkSettingChecksEverythingBeforeItStores) {
  uint32_t ip = 0x0A000002, zero = 0;
  struct Case {
    const char *mode, *ch2, *ch5, *dhcp, *ssid, *pass, *band;
    uint32_t result;
  };
  const std::string long_pass(65, 'p');
  const Case bad[] = {
      {"ST", "15", "", "", "net", "secret", ""},  {"ST", "", "52", "", "net", "secret", ""},
      {"ST", "x", "", "", "net", "secret", ""},   {"ST", "", "", "MAYBE", "net", "secret", ""},
      {"ST", "", "", "", "net", long_pass.c_str(), ""}, {"ST", "", "", "", "net", "secret", "6"},
      {"BRIDGE", "", "", "", "net", "secret", ""},
  };
  for (const Case& c : bad) {
    EXPECT_EQ(t_.X_SetNetworkSetting(nullptr, c.mode, c.ch2, c.ch5, c.dhcp, &ip, &zero, &zero, &zero,
                                     c.ssid, c.pass, c.band, ""),
              402u)
        << c.mode << " " << c.ch2 << " " << c.ch5 << " " << c.dhcp << " " << c.band;
    EXPECT_EQ(sent(), 0u);
    uint32_t stored = 0;
    DRTPF_Model_Pref_GetData(2884, &stored, 4);
    EXPECT_EQ(stored, 0u) << "nothing is stored";
  }
  EXPECT_EQ(t_.X_SetNetworkSetting(nullptr, "UNKNOWN", "", "", "", &ip, &zero, &zero, &zero, "", "",
                                   "", ""),
            600u);
  // Valid: stored, then the restart is asked for; the system model stays silent here (501).
  EXPECT_EQ(t_.X_SetNetworkSetting(nullptr, "ST", "14", "36", "ON", &ip, &zero, &zero, &zero, "net",
                                   "secret", "5", "2.4"),
            501u);
  EXPECT_EQ(sent(), M_SYSTEM_REQUEST_PREPARE_FOR_REBOOT);
  uint32_t stored = 0;
  DRTPF_Model_Pref_GetData(2884, &stored, 4);
  EXPECT_EQ(stored, ip);
  char pass[65] = {};
  DRTPF_Model_Pref_GetData(2814, pass, sizeof pass);
  EXPECT_STREQ(pass, "secret");
  uint8_t ch5 = 0;
  DRTPF_Model_Pref_GetData(2780, &ch5, 1);
  EXPECT_EQ(ch5, 36);
}

TEST_F(BriscaControlTest, StreamingChannelAndSmallSettings) {
  EXPECT_EQ(t_.X_SetStreamingChannel(nullptr, "tb", "0", "0x7fe0", "0x400"), 402u);
  EXPECT_EQ(t_.X_SetStreamingChannel(nullptr, "uhf", "473", "0x7fe0", "0x400"), 402u);
  EXPECT_EQ(t_.X_SetStreamingChannel(nullptr, "tb", "473", "zz", "0x400"), 402u);
  // A refused channel selection (the parental lock here) answers 501 and starts no stream.
  dms_peers_t p{};
  p.setting_parental_method = [] { return 2u; };
  p.epg_event_rating = [](uint8_t, uint16_t, int64_t, uint8_t* r) -> uint32_t { *r = 20; return 0; };
  DRTPF_Model_Dms_SetPeers(p);
  DmsAdaptors_ResetForTest();
  EXPECT_EQ(t_.X_SetStreamingChannel(nullptr, "tb", "473", "0x7fe0", "0x400"), 501u);
  DmsAdaptors_ResetForTest();

  char text[257] = {};
  EXPECT_EQ(t_.X_SetLoggingLevel(nullptr, "3"), 402u);
  EXPECT_EQ(t_.X_SetLoggingLevel(nullptr, "2"), 0u);
  ASSERT_EQ(t_.X_GetLoggingLevel(nullptr, text), 0u);
  EXPECT_STREQ(text, "2");
  ASSERT_EQ(t_.X_SetRecordingParameter(nullptr, 1), 0u);
  uint8_t detachable = 0;
  ASSERT_EQ(t_.X_GetRecordingParameter(nullptr, &detachable), 0u);
  EXPECT_EQ(detachable, 1);
  EXPECT_EQ(t_.X_UpgradeDevice(nullptr, ""), 602u);
  EXPECT_EQ(t_.X_Test(nullptr, "other", text), 402u);
  g_valid_date = 0;
  EXPECT_EQ(t_.X_GetSystemTime(nullptr, text), 501u);
  g_valid_date = 1;
  ASSERT_EQ(t_.X_GetSystemTime(nullptr, text), 0u);
  EXPECT_EQ(std::strlen(text), 19u);
  ASSERT_EQ(t_.X_GetDataDirPath(nullptr, text), 0u);
}

}  // namespace
