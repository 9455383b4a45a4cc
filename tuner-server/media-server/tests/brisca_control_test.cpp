// The vendor control adaptor: scans with their progress and ids, the area code a cancelled scan
// restores, argument checks, bounded waits for a silent model, full queues, the board text.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/media-server/brisca_control_adaptor.h"
#include "tuner-server/media-server/cds_info_manager.h"
#include "tuner-server/media-server/tests/dms_fixture.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/events/init_setting.h"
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

// The system model's answer to the scan's start request: its go-ahead starts the guide update
// (the system model enters state 5); a refusal, a start the system model cannot make in its
// present state, or a go-ahead for a scan that live viewing has meanwhile taken the tuner from,
// leaves the system model as it is and ends the scan (no EPG scan runs for the gates).
TEST_F(BriscaControlTest, TheStartReplyStartsTheUpdateOnlyForAScanStillRunningAndEndsARefusedOne) {
  struct Case {
    const char* name;
    uint8_t system_state;
    bool live_took_the_tuner;  // the live start's gate cancelled the scan before the answer
    uint64_t answer;           // parameter 0 of the system model's answer
    bool runs;
    uint8_t state_after;
  } cases[] = {
      {"go-ahead", 0, false, 2, true, 5},
      {"refused", 0, false, 0x80000002u, false, 0},
      {"the system model now plays", 4, false, 2, false, 4},
      {"live viewing took the tuner", 0, true, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system_model_set_state_for_test(c.system_state, 0, 0);
    ASSERT_EQ(t_.X_StartEpgScan(nullptr, "bs", "", "", container_, id_), 0u);
    ASSERT_EQ(sent(), M_SYSTEM_REQUEST_START_EPG_SCAN);
    if (c.live_took_the_tuner) X_BriscaControl_SetEpgScanFlagCancel();
    deliver(M_SYSTEM_REPLY_START_EPG_SCAN, c.answer);
    uint8_t state = 255;
    DRTPF_Model_System_GetState(&state);
    EXPECT_EQ(state, c.state_after);
    EXPECT_EQ(X_BriscaControl_isEpgScanning.load(), c.runs ? 1 : 0);
    EXPECT_EQ(t_.X_StopEpgScan(nullptr, id_), c.runs ? 0u : 821u);
    while (sent() != 0) {
    }
    X_BriscaControl_ClearEpgScanningFlag(1);
  }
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

// A scan whose end comes back while its start is still returning (a board scan with no channel
// to tune fails within milliseconds): the end is what the progress container keeps, never the
// start's "running". A stand-in for the media-server task ends each request as soon as it is
// posted; each start must then find the state its end wrote.
TEST_F(BriscaControlTest, AScanThatEndsAtOnceIsNotLeftRunning) {
  struct Case {
    const char* name;
    uint32_t kind;  // in the progress container: 0 guide, 1 channel scan, 2 board scan
    std::function<uint32_t()> start;
    std::function<void()> end;
  };
  const std::vector<Case> cases = {
      {"board scan", 2, [this] { return t_.X_StartBoardScan(nullptr, container_, id_); },
       [] { deliver(M_NOTIFY_BOARD_COMPLETED); }},
      {"guide", 0,
       [this] { return t_.X_StartEpgScan(nullptr, "tb", "", "", container_, id_); },
       [] { deliver(M_NOTIFY_EPG_UPDATE_PROGRESS, 3); }},
      {"channel scan", 1,
       [this] { return t_.X_StartChannelScan(nullptr, "tb", "", "", "", "initial", "0x2A", container_, id_); },
       [] { deliver(M_NOTIFY_DTV_SCAN_COMPLETED); }},
  };
  for (const Case& c : cases) {
    int left_running = 0;
    for (int round = 0; round < 500; ++round) {
      // It looks for the request without sleeping, so that it answers within the start.
      std::atomic<bool> looking{false};
      std::thread task([&] {
        looking = true;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pmo_msgq_count(gModelQueue.load()) == 0 && std::chrono::steady_clock::now() < give_up) {
        }
        _event_t e{};
        if (pmo_msgq_read_timed(gModelQueue.load(), &e, 0) == 1) c.end();
      });
      while (!looking) {
      }
      ASSERT_EQ(c.start(), 0u) << c.name;
      task.join();
      std::vector<ProgressInfoProperty> progress;
      ASSERT_EQ(ContentDirectoryService_InfomationManager::Instance().GetProgressInfoProperty(&progress), 0u);
      uint32_t words[4];
      std::memcpy(words, progress.at(c.kind).bytes, sizeof words);
      if (words[1] != 1) ++left_running;
      while (sent() != 0) {
      }
    }
    EXPECT_EQ(left_running, 0) << c.name << ": the start wrote its running state over the end";
    EXPECT_EQ(X_BriscaControl_isBoardScanning.load() + X_BriscaControl_isEpgScanning.load() +
                  X_BriscaControl_isChScanning.load(),
              0)
        << c.name;
  }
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

// ---- Tuning, tuner, transcoder, user account and reports ----------------------------------

#include <atomic>
#include <thread>

#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// Stands for the model dispatcher while the real timer model runs: its replies go to the
// queue they name, its time-ups to the vendor adaptor's event handler (as the DMS task would).
class TimerRoute {
 public:
  TimerRoute() : thread_([this] { run(); }) {}
  ~TimerRoute() {
    stop_ = true;
    _event_t wake{};
    wake.header.type = kWake;
    drtpfevent_post(gModelQueue.load(), wake);
    thread_.join();
  }
  std::atomic<int> timeups{0};

 private:
  static constexpr uint32_t kWake = 0x7FFFFFFF;
  void run() {
    while (!stop_) {
      _event_t e{};
      if (pmo_msgq_read_timed(gModelQueue.load(), &e, -1) != 1) continue;
      if (e.header.type == M_TIMER_REPLY_WATCH_TIMER && e.header.responseMsq != 0) {
        drtpfevent_post(e.header.responseMsq, e);
      } else if (e.header.type == M_NOTIFY_TIMER_TIMEUP) {
        X_BriscaControl_ReceiveEvent(&e);
        timeups++;
      }
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(BriscaControlTest, TuningEndsTenSecondsAfterItsLastRenewalOnTheInjectedClock) {
  pmo_clock_inject(1781000000, 0);
  ASSERT_EQ(DRTPF_Model_Timer_Initialize(), 0u);
  ASSERT_EQ(DRTPF_Model_Timer_Spawn(), 0u);
  pmo_taskset_setstat(0, 1);
  {
    TimerRoute route;
    EXPECT_EQ(t_.X_SetTuning(nullptr, "bs", "0"), 501u) << "no tuning runs";
    EXPECT_EQ(t_.X_SetTuning(nullptr, "uhf", "1049"), 402u);
    EXPECT_EQ(t_.X_SetTuning(nullptr, "bs", "10x"), 402u);
    ASSERT_EQ(t_.X_SetTuning(nullptr, "bs", "1049"), 0u);
    EXPECT_EQ(X_BriscaControl_isSetTuning.load(), 1);
    const uint32_t first = X_BriscaControl_TuningTimerIdForTest();
    EXPECT_GE(first, 1u);
    pmo_clock_advance_ms(9000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(X_BriscaControl_isSetTuning.load(), 1);
    // The signal query renews the watch (it answers 501 here: no input source).
    char f[5][128] = {};
    EXPECT_EQ(t_.X_GetOfdmTunerInfo(nullptr, f[0], f[1], f[2], f[3], f[4]), 501u);
    pmo_clock_advance_ms(9000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(X_BriscaControl_isSetTuning.load(), 1) << "renewed 9 s ago";
    EXPECT_EQ(route.timeups.load(), 0);
    pmo_clock_advance_ms(1500);
    EXPECT_TRUE(eventually([] { return X_BriscaControl_isSetTuning.load() == 0; }));
    EXPECT_EQ(route.timeups.load(), 1);
    EXPECT_EQ(X_BriscaControl_TuningTimerIdForTest(), 0u);
    // A tuning stopped by the client deletes its timer: no time-up follows.
    ASSERT_EQ(t_.X_SetTuning(nullptr, "tb", "473"), 0u);
    ASSERT_EQ(t_.X_SetTuning(nullptr, "tb", "0"), 0u);
    EXPECT_EQ(X_BriscaControl_isSetTuning.load(), 0);
    pmo_clock_advance_ms(20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(route.timeups.load(), 1);
  }
  DRTPF_Model_Timer_Stop();
}

TEST_F(BriscaControlTest, WithoutATimerTheTuningStopsAtOnceAndASilentAntennaAnswers501) {
  // A timer queue nobody serves: the request is not answered within the bound.
  gTimerQueue = pmo_msgq_create(kModelEventSize, 10, "TimerManagerMain");
  ASSERT_GT(gTimerQueue.load(), 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(t_.X_SetTuning(nullptr, "cs", "12291"), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  _event_t e{};
  ASSERT_EQ(pmo_msgq_read_timed(gDmsQueue.load(), &e, 0), 1);
  EXPECT_EQ(e.header.type, M_NOTIFY_TIMER_TIMEUP);
  EXPECT_EQ(e.params[2], 1u);
  X_BriscaControl_ReceiveEvent(&e);
  EXPECT_EQ(X_BriscaControl_isSetTuning.load(), 0);

  EXPECT_EQ(t_.X_SetTunerSetting(nullptr, "MAYBE", "ON"), 402u);
  EXPECT_EQ(t_.X_SetTunerSetting(nullptr, "ON", ""), 402u);
  while (sent() != 0) {
  }
  EXPECT_EQ(t_.X_SetTunerSetting(nullptr, "OFF", "ON"), 501u);
  ASSERT_EQ(sent(&e), M_ANTENNA_REQUEST_SET_VALUE);
  EXPECT_EQ(e.params[1], 1u) << "antenna power on";
  deliver(M_ANTENNA_REPLY_SET_VALUE, 0, 0);  // late: dropped
  // An answer in time decides the result.
  std::thread answer([] {
    pmo_task_delay(50);
    deliver(M_ANTENNA_REPLY_SET_VALUE, 0, 1);
  });
  EXPECT_EQ(t_.X_SetTunerSetting(nullptr, "ON", "OFF"), 501u) << "the antenna model failed";
  answer.join();
  std::thread ok([] {
    pmo_task_delay(50);
    deliver(M_ANTENNA_REPLY_SET_VALUE, 0, 0);
  });
  EXPECT_EQ(t_.X_SetTunerSetting(nullptr, "ON", "OFF"), 0u);
  ok.join();
}

TEST_F(BriscaControlTest, TranscodeSettingChecks) {
  struct Case {
    const char *mode, *resolution, *rates, *dual, *other;
    uint32_t result;
  };
  const Case cases[] = {
      {"preview", "1280x720", "8000,9000,5000,1000", "LR", "", 402},  // bit rate below maximum
      {"preview", "1280x720", "8000,8000,5000", "LR", "", 402},       // a rate missing
      {"preview", "1280x720", "8000,8000,5000,0", "LR", "", 402},
      {"preview", "1280x720", "8000,x,5000,100", "LR", "", 402},
      {"preview", "1920x1080", "8000,8000,5000,100", "LR", "", 402},
      {"preview", "720x480", "8000,8000,5000,100", "RL", "", 402},
      {"record", "720x480", "", "", "high", 402},
      {"record", "", "", "", "fast", 402},
      {"archive", "", "", "", "high", 402},
      {"preview", "720x480", "8000,7000,5000,100", "LL", "", 0},
      {"record", "", "", "", "low", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(t_.X_SetTranscodeSetting(nullptr, c.mode, c.resolution, c.rates, c.dual, c.other),
              c.result)
        << c.mode << " " << c.resolution << " " << c.rates << " " << c.dual << " " << c.other;
  char f[5][128] = {};
  std::strcpy(f[0], "record");
  ASSERT_EQ(t_.X_GetTranscodeSetting(nullptr, f[0], f[1], f[2], f[3], f[4]), 0u);
  EXPECT_STREQ(f[4], "low");
  std::strcpy(f[0], "preview");
  ASSERT_EQ(t_.X_GetTranscodeSetting(nullptr, f[0], f[1], f[2], f[3], f[4]), 0u);
  EXPECT_STREQ(f[1], "720x480");
  EXPECT_STREQ(f[2], "8000,7000,5000,100");
  EXPECT_STREQ(f[3], "LL");
}

// The hexadecimal user setting of a 416-byte record: 27 blocks whose neighbours combine to it.
std::string user_setting(const std::string& user, const std::string& password, uint8_t type,
                         uint8_t interval_hi) {
  uint8_t rec[416] = {};
  rec[8] = type;
  rec[11] = 3;
  std::memcpy(rec + 12, user.data(), std::min<size_t>(user.size(), 200));
  std::memcpy(rec + 212, password.data(), std::min<size_t>(password.size(), 200));
  rec[412] = interval_hi;
  rec[415] = 60;
  uint8_t raw[432];
  for (int i = 0; i < 16; i++) raw[416 + i] = static_cast<uint8_t>(0x5A + i);
  for (int i = 415; i >= 0; i--) raw[i] = rec[i] ^ raw[i + 16];
  std::string hex;
  char two[3];
  for (uint8_t b : raw) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

TEST_F(BriscaControlTest, UserSettingDecodesChecksAndStoresTheAccount) {
  const std::string good = user_setting("viewer", "pw", 0, 0);
  ASSERT_EQ(good.size(), 864u);
  EXPECT_EQ(t_.X_SetUserSetting(nullptr, good.substr(0, 863).c_str()), 402u);
  EXPECT_EQ(t_.X_SetUserSetting(nullptr, (good + "0").c_str()), 402u);
  EXPECT_EQ(t_.X_SetUserSetting(nullptr, user_setting("viewer", "", 0, 0).c_str()), 402u);
  EXPECT_EQ(t_.X_SetUserSetting(nullptr, user_setting("viewer", "pw", 0x80, 0).c_str()), 402u);
  EXPECT_EQ(t_.X_SetUserSetting(nullptr, user_setting("viewer", "pw", 0, 0x80).c_str()), 402u);
  char name[200] = {};
  DRTPF_Model_Pref_GetData(2903, name, sizeof name);
  EXPECT_STREQ(name, "") << "nothing stored after a refusal";
  EXPECT_EQ(pmo_msgq_count(gDmsQueue.load()), 0);

  ASSERT_EQ(t_.X_SetUserSetting(nullptr, good.c_str()), 0u);
  DRTPF_Model_Pref_GetData(2903, name, sizeof name);
  EXPECT_STREQ(name, "viewer");
  DRTPF_Model_Pref_GetData(3103, name, sizeof name);
  EXPECT_STREQ(name, "pw");
  uint8_t type = 0, interval[4] = {};
  DRTPF_Model_Pref_GetData(2902, &type, 1);
  DRTPF_Model_Pref_GetData(3303, interval, 4);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(interval[3], 60);
  _event_t e{};
  ASSERT_EQ(pmo_msgq_read_timed(gDmsQueue.load(), &e, 0), 1);
  EXPECT_EQ(e.header.type, 0x2011009Au);
  EXPECT_EQ(e.params[0], 1u);
  // An empty user name clears the account.
  ASSERT_EQ(t_.X_SetUserSetting(nullptr, user_setting("", "", 0, 0).c_str()), 0u);
  DRTPF_Model_Pref_GetData(2903, name, sizeof name);
  EXPECT_STREQ(name, "");
}

// Two services per wave list; the remote-control keys of each wave are set per test.
std::vector<uint8_t> g_services;
uint16_t g_keys[3][12];

TEST_F(BriscaControlTest, LastChannelsStateAndSignalReports) {
  g_services.assign(4 + 2 * 36, 0);
  g_services[0] = 2;
  const uint16_t ids[2] = {0x0101, 0x0400};
  for (int i = 0; i < 2; i++) std::memcpy(&g_services[4 + i * 36 + 2], &ids[i], 2);
  for (auto& wave : g_keys)
    for (auto& k : wave) k = 0xFFFF;
  g_keys[0][3] = 0x0400;  // terrestrial: first key in the list
  g_keys[1][0] = 0x0777;  // BS: first key not in the list
  model_peers_t mp{};
  mp.scanner_get_service_list = [](const uint8_t** list, uint8_t) -> uint32_t {
    *list = g_services.data();
    return 0;
  };
  mp.scanner_release_service_list = [] {};
  mp.player_get_remocon_key_list = [](const uint16_t** keys, uint8_t wave) -> uint32_t {
    *keys = g_keys[wave - 1];
    return 0;
  };
  mp.player_release_remocon_key_list = [] {};
  DRTPF_Model_SetPeers(mp);

  uint8_t code = 0;
  uint16_t tr = 0, bs = 0, cs = 0;
  const uint8_t none = 0;
  DRTPF_Model_Pref_SetData(274, &none, 1);
  ASSERT_EQ(t_.X_GetLastChannel(nullptr, "", &code, &tr, &bs, &cs), 0u);
  EXPECT_EQ(code, 255);
  EXPECT_EQ(int16_t(tr), -1);
  EXPECT_EQ(int16_t(bs), -1);
  EXPECT_EQ(int16_t(cs), -1);
  const uint8_t source = 2;
  const uint16_t last[3] = {0x0400, 0x0101, 0x0400};
  DRTPF_Model_Pref_SetData(274, &source, 1);
  for (int i = 0; i < 3; i++) DRTPF_Model_Pref_SetData(261 + 4 * i, &last[i], 2);
  ASSERT_EQ(t_.X_GetLastChannel(nullptr, "", &code, &tr, &bs, &cs), 0u);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(tr, 0x0400);
  EXPECT_EQ(int16_t(bs), -1) << "its first key is not in the channel list";
  EXPECT_EQ(int16_t(cs), -1) << "no key at all";

  struct Case {
    uint32_t status;
    uint8_t wave;
    uint32_t moving;
    uint32_t result;
    const char *state, *wave_text, *service;
  };
  static Case current;
  const Case cases[] = {
      {0, 0, 0, 0, "READY", "", ""},
      {5, 0, 1, 0, "READY_MOVING", "", ""},
      {3, 2, 0, 0, "RECORDING", "BS", "0x0101"},
      {1, 3, 1, 0, "RECORDING_MOVING", "CS", "0x0101"},
      {3, 7, 0, 501, "", "", ""},
      {9, 1, 0, 501, "", "", ""},
  };
  dms_peers_t p{};
  p.recorder_status_with_service = [](uint8_t* s, uint16_t* sid) -> uint32_t {
    *s = current.wave;
    *sid = 0x0101;
    return current.status;
  };
  p.recorder_is_moving_playout = [] { return current.moving; };
  p.recorder_hdd_state = [](uint8_t* s) -> uint32_t { *s = 2; return 0; };
  DRTPF_Model_Dms_SetPeers(p);
  for (const Case& c : cases) {
    current = c;
    char f[5][128] = {};
    EXPECT_EQ(t_.X_GetStateVersatile(nullptr, &code, &tr, &bs, &cs, f[0], f[1], f[2], f[3], f[4]),
              c.result)
        << c.status << " " << int(c.wave);
    if (c.result != 0) continue;
    EXPECT_EQ(code, 11);
    EXPECT_STREQ(f[0], c.state);
    EXPECT_STREQ(f[1], c.wave_text);
    EXPECT_STREQ(f[2], c.service);
    EXPECT_STREQ(f[3], "UNINITIALIZED");
    EXPECT_NE(f[4][0], 0);
  }

  // The signal: refused while recording or without an input source.
  p = dms_peers_t{};
  p.tuner_get_info_for_acs = [](uint32_t* f, uint32_t* l, uint32_t* cn, uint32_t* ber,
                                uint32_t* agc, uint32_t* sync) -> uint32_t {
    *f = 1049; *l = 80; *cn = 21; *ber = 3; *agc = 40; *sync = 1;
    return 0;
  };
  DRTPF_Model_Dms_SetPeers(p);
  char f[5][128] = {};
  system_model_set_state_for_test(4, 2, 0);
  ASSERT_EQ(t_.X_GetOfdmTunerInfo(nullptr, f[0], f[1], f[2], f[3], f[4]), 0u);
  EXPECT_STREQ(f[0], "1049");
  EXPECT_STREQ(f[4], "40");
  model_peers_t rec{};
  rec.recorder_get_status = [] { return 3u; };
  DRTPF_Model_SetPeers(rec);
  EXPECT_EQ(t_.X_GetOfdmTunerInfo(nullptr, f[0], f[1], f[2], f[3], f[4]), 501u);
  system_model_set_state_for_test(0, 0, 0);
}

}  // namespace
