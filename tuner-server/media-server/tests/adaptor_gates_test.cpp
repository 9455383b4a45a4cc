// The busy gates against the run flags, the system state and the recorder, and the
// system-manager, log-sender and recorder adaptors over doubles of the recorder, the guide and
// the settings.
#include <cstring>
#include <string>

#include "tuner-server/proxy/dms-client/dms_client.h"
#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/media-server/brisca_control_flags.h"
#include "tuner-server/media-server/tests/dms_fixture.h"
#include "tuner-server/models/core/log_sender.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

// What the doubles answer and what they saw.
struct World {
  uint8_t system_state = 0;
  int stop_timer = 0;
  uint32_t rec_status = 0;
  int rec_process = 0;
  uint8_t rec_source = 0;
  uint16_t rec_service = 0;
  uint32_t playout[2] = {1, 0};
  uint32_t parental_method = 1;
  uint32_t live_play = 0;
  int rating_on_air = -1;  // -1: no event with a rating
  bool title_exists = true;
  dms_title_info_t title{};
  uint32_t opened_uid = 0, opened_moving = 0;
  void (*notify)() = nullptr;
  uint32_t closes = 0;
  uint32_t seek_to = 0;
  uint32_t live_starts_queued = 0;
};
World w;

void flags(uint8_t reset, uint8_t ch, uint8_t epg, uint8_t board, uint8_t fw, uint8_t tuning) {
  X_BriscaControl_isResetting = reset;
  X_BriscaControl_isChScanning = ch;
  X_BriscaControl_isEpgScanning = epg;
  X_BriscaControl_isBoardScanning = board;
  X_BriscaControl_isUpdatingFirmware = fw;
  X_BriscaControl_isSetTuning = tuning;
}

class AdaptorGatesTest : public DmsTest {
 protected:
  void SetUp() override {
    DmsTest::SetUp();
    w = World{};
    flags(0, 0, 0, 0, 0, 0);
    DmsAdaptors_ResetForTest();
    model_peers_t mp = {};
    mp.recorder_get_status = [] { return w.rec_status; };
    mp.recorder_is_on_recording_process = [](uint32_t) { return w.rec_process; };
    DRTPF_Model_SetPeers(mp);
    dms_peers_t p = {};
    p.system_get_state = [](uint8_t* s) -> uint32_t { *s = w.system_state; return 0; };
    p.system_stop_timer_running = [] { return w.stop_timer; };
    p.system_live_starts_queued = [] { return w.live_starts_queued; };
    p.recorder_status_with_service = [](uint8_t* s, uint16_t* id) {
      *s = w.rec_source;
      *id = w.rec_service;
      return w.rec_status;
    };
    p.playout_status = [](uint32_t s[2]) -> uint32_t {
      s[0] = w.playout[0];
      s[1] = w.playout[1];
      return 0;
    };
    p.setting_parental_method = [] { return w.parental_method; };
    p.setting_recording_live_play = [] { return w.live_play; };
    p.epg_event_rating = [](uint8_t, uint16_t, int64_t, uint8_t* r) -> uint32_t {
      if (w.rating_on_air < 0) return 0x8000000A;
      *r = static_cast<uint8_t>(w.rating_on_air);
      return 0;
    };
    p.recorder_title_info = [](uint32_t, dms_title_info_t* t) -> uint32_t {
      if (!w.title_exists) return 0x80000002;
      *t = w.title;
      return 0;
    };
    p.playout_open = [](uint32_t uid, uint32_t moving, void (*n)()) -> uint32_t {
      w.opened_uid = uid;
      w.opened_moving = moving;
      w.notify = n;
      return 0;
    };
    p.playout_close = []() -> uint32_t { w.closes++; return 0; };
    p.playout_seek = [](uint32_t* pos) -> uint32_t { w.seek_to = *pos; return 0; };
    DRTPF_Model_Dms_SetPeers(p);
  }
  void TearDown() override {
    flags(0, 0, 0, 0, 0, 0);
    DmsAdaptors_ResetForTest();
    DmsTest::TearDown();
  }
  // A queue standing for the model dispatcher or the back end; 0 when none came.
  static uint32_t next_type(int32_t queue, _event_t* out = nullptr) {
    _event_t e{};
    if (pmo_msgq_read_timed(queue, &e, 200) != 1) return 0;
    if (out) *out = e;
    return e.header.type;
  }
};

// Flags: reset, channel scan, EPG scan, board scan, firmware, tuning.
struct Situation {
  const char* name;
  uint8_t f[6];
  uint8_t system_state;
  int stop_timer;
  uint32_t rec_status;
  int rec_process;
  uint32_t playout;
};

TEST_F(AdaptorGatesTest, VendorGateAnswersEachPurposeInEachState) {
  const Situation idle = {"idle", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 1};
  const Situation situations[] = {
      idle,
      {"recording", {0, 0, 0, 0, 0, 0}, 0, 0, 3, 0, 1},
      {"formatting recorder", {0, 0, 0, 0, 0, 0}, 0, 0, 4, 0, 1},
      {"recording starts", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 1, 1},
      {"system changing", {0, 0, 0, 0, 0, 0}, 2, 0, 0, 0, 1},
      {"live viewing", {0, 0, 0, 0, 0, 0}, 4, 0, 0, 0, 1},
      {"live viewing stopping", {0, 0, 0, 0, 0, 0}, 4, 1, 0, 0, 1},
      {"reset", {1, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 1},
      {"channel scan", {0, 1, 0, 0, 0, 0}, 0, 0, 0, 0, 1},
      {"epg scan", {0, 0, 1, 0, 0, 0}, 0, 0, 0, 0, 1},
      {"board scan", {0, 0, 0, 1, 0, 0}, 0, 0, 0, 0, 1},
      {"firmware", {0, 0, 0, 0, 1, 0}, 0, 0, 0, 0, 1},
      {"tuning", {0, 0, 0, 0, 0, 1}, 0, 0, 0, 0, 1},
      {"play-out", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 2},
  };
  // Expected answers per situation, for purposes 0, 1, 2, 5, 7, 9, 15, 17, 19 and 3 (unused).
  const uint32_t purposes[] = {0, 1, 2, 5, 7, 9, 15, 17, 19, 3};
  const uint32_t expected[][10] = {
      {0, 0, 820, 821, 822, 0, 501, 837, 0, 0},
      {811, 811, 820, 821, 822, 0, 501, 837, 811, 0},
      {811, 811, 820, 821, 822, 811, 501, 837, 811, 0},
      {817, 817, 820, 821, 822, 0, 501, 837, 0, 0},
      {818, 818, 820, 821, 822, 0, 501, 837, 0, 0},
      {815, 815, 820, 821, 822, 0, 501, 837, 0, 0},
      {0, 0, 820, 821, 822, 0, 501, 837, 0, 0},
      {810, 810, 820, 821, 822, 0, 501, 837, 0, 0},
      {812, 812, 0, 821, 822, 0, 501, 837, 0, 0},
      {813, 813, 820, 0, 822, 0, 501, 837, 0, 0},
      {814, 814, 820, 821, 0, 0, 501, 837, 0, 0},
      {816, 816, 820, 821, 822, 0, 501, 0, 0, 0},
      {0, 0, 820, 821, 822, 0, 0, 837, 0, 0},
      {815, 815, 820, 821, 822, 815, 501, 837, 815, 0},
  };
  for (size_t s = 0; s < std::size(situations); s++) {
    for (size_t p = 0; p < std::size(purposes); p++) {
      const Situation& st = situations[s];
      flags(st.f[0], st.f[1], st.f[2], st.f[3], st.f[4], st.f[5]);
      w.system_state = st.system_state;
      w.stop_timer = st.stop_timer;
      w.rec_status = st.rec_status;
      w.rec_process = st.rec_process;
      w.playout[0] = st.playout;
      EXPECT_EQ(DmsQueryState_For_X_BriscaControl(purposes[p]), expected[s][p])
          << st.name << ", purpose " << purposes[p];
    }
  }
}

// A live start asked for before a scan or guide update holds the tuner's next use: while the
// contents controller's live open runs, or while its start waits in the system model's queue
// (the state still reads idle, or live viewing with the stop timer running), the vendor gate
// answers 818 as in states 1 to 3, and the control point asks again. Started at once, the
// update was cancelled by that start's gate or gave way to it in the system model.
TEST_F(AdaptorGatesTest, AScanWaitsForALiveStartAskedForBeforeIt) {
  const uint32_t purposes[] = {0, 1, 4, 6, 8, 10};
  struct Case {
    const char* name;
    uint8_t system_state;
    int stop_timer;
  } const before[] = {{"idle", 0, 0}, {"live viewing stopping", 4, 1}};
  for (const Case& c : before) {
    w.system_state = c.system_state;
    w.stop_timer = c.stop_timer;
    for (int under_way = 0; under_way < 2; under_way++) {
      if (under_way == 0) DmsQueryState_LiveOpenBegins();
      else w.live_starts_queued = 1;
      for (uint32_t p : purposes)
        EXPECT_EQ(DmsQueryState_For_X_BriscaControl(p), kDmsBusySystemChanging)
            << c.name << (under_way == 0 ? ", live open" : ", start queued") << ", purpose " << p;
      EXPECT_EQ(DmsQueryState_For_X_BriscaControl(5), kDmsNoEpgScan) << "the stop of a scan is not held";
      if (under_way == 0) DmsQueryState_LiveOpenEnds();
      else w.live_starts_queued = 0;
      for (uint32_t p : purposes)
        EXPECT_EQ(DmsQueryState_For_X_BriscaControl(p), 0u) << c.name << ", done, purpose " << p;
    }
  }
}

TEST_F(AdaptorGatesTest, LiveViewingGivesWayToTheVendorsOwnTuning) {
  w.system_state = 4;
  flags(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(DmsQueryState_For_X_BriscaControl(14), 0u);
  EXPECT_EQ(X_BriscaControl_isSetTuning.load(), 0);
  // The tuning is over now: the next ask finds the viewing.
  EXPECT_EQ(DmsQueryState_For_X_BriscaControl(14), 815u);
}

TEST_F(AdaptorGatesTest, OtherGatesAnswerInTheirOrder) {
  struct Row {
    uint8_t f[6];
    uint32_t live_start, live_stop, other_sm, playout_open, other_rec, sched, sched_create,
        ombrel;
  };
  const Row rows[] = {
      {{0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{1, 1, 1, 1, 1, 0}, 1, 1, 0, 2, 0, 810, 810, 1},
      {{0, 1, 1, 1, 1, 0}, 2, 2, 0, 2, 0, 816, 816, 1},
      {{0, 0, 1, 1, 0, 0}, 3, 3, 0, 3, 0, 0, 812, 0},
      {{0, 0, 0, 1, 0, 0}, 4, 4, 0, 4, 0, 0, 812, 0},
      {{0, 0, 0, 0, 1, 0}, 0, 7, 0, 0, 0, 816, 816, 1},
      {{0, 1, 0, 0, 0, 0}, 2, 2, 0, 2, 0, 0, 812, 2},
  };
  for (const Row& r : rows) {
    flags(r.f[0], r.f[1], r.f[2], r.f[3], r.f[4], r.f[5]);
    const std::string at = "flags " + std::to_string(r.f[0]) + std::to_string(r.f[1]) +
                           std::to_string(r.f[2]) + std::to_string(r.f[3]) +
                           std::to_string(r.f[4]);
    EXPECT_EQ(DmsQueryState_For_SystemManagerAdaptor(11), r.live_start) << at;
    EXPECT_EQ(DmsQueryState_For_SystemManagerAdaptor(12), r.live_stop) << at;
    EXPECT_EQ(DmsQueryState_For_SystemManagerAdaptor(13), r.other_sm) << at;
    EXPECT_EQ(DmsQueryState_For_RecorderAdaptor(13), r.playout_open) << at;
    EXPECT_EQ(DmsQueryState_For_RecorderAdaptor(11), r.other_rec) << at;
    EXPECT_EQ(DmsQueryState_For_X_ScheduledRecording(257), r.sched) << at;
    EXPECT_EQ(DmsQueryState_For_X_ScheduledRecording(258), r.sched_create) << at;
    EXPECT_EQ(DmsQueryState_For_Ombrel(0), r.ombrel) << at;
  }
  EXPECT_EQ(DmsQueryState_Initialize(), 0u);
}

TEST_F(AdaptorGatesTest, LiveStartTakesTheTunerFromAScanButNotFromABoardScan) {
  const int32_t models = pmo_msgq_create(kModelEventSize, 8, "test models");
  ASSERT_GT(models, 0);
  gModelQueue = models;
  const SystemManagerAdaptorInterface* sm = SystemManagerAdaptor_GetInterface();
  ASSERT_NE(sm, nullptr);

  flags(0, 0, 1, 0, 0, 1);
  EXPECT_EQ(sm->StartDtvPlayWithSelectChannel(nullptr, 1, 0x400, 521, 0x7FE0, 0, 20, 0), 0u);
  EXPECT_EQ(X_BriscaControl_isEpgScanning.load(), 0);
  EXPECT_EQ(X_BriscaControl_isSetTuning.load(), 0);
  _event_t e{};
  ASSERT_EQ(next_type(models, &e), M_SYSTEM_REQUEST_FORCED_START);
  EXPECT_EQ(e.params[2], 0x400u);
  EXPECT_EQ(e.params[3], 521u);

  flags(0, 1, 0, 0, 0, 0);
  EXPECT_EQ(sm->StartDtvPlayWithSelectChannel(nullptr, 1, 0x400, 521, 0x7FE0, 0, 20, 0), 0u);
  EXPECT_EQ(X_BriscaControl_isChScanning.load(), 0);
  EXPECT_EQ(next_type(models), M_SYSTEM_REQUEST_FORCED_START);

  flags(0, 0, 0, 1, 0, 0);
  EXPECT_EQ(sm->StartDtvPlayWithSelectChannel(nullptr, 1, 0x400, 521, 0x7FE0, 0, 20, 0), 4u);
  EXPECT_EQ(X_BriscaControl_isBoardScanning.load(), 1);
  flags(1, 0, 0, 0, 0, 0);
  EXPECT_EQ(sm->StartDtvPlayWithSelectChannel(nullptr, 1, 0x400, 521, 0x7FE0, 0, 20, 0), 1u);
  EXPECT_EQ(next_type(models), 0u) << "nothing started while busy";

  // A channel scan keeps the tuner when live viewing stops.
  flags(0, 1, 0, 0, 0, 0);
  EXPECT_EQ(sm->StopDtvPlay(nullptr), 0u);
  EXPECT_EQ(next_type(models), 0u);
}

TEST_F(AdaptorGatesTest, ParentalLockOnlyUnderTheAgeMethod) {
  const int32_t models = pmo_msgq_create(kModelEventSize, 8, "test models");
  ASSERT_GT(models, 0);
  gModelQueue = models;
  const SystemManagerAdaptorInterface* sm = SystemManagerAdaptor_GetInterface();
  w.rating_on_air = 15;

  w.parental_method = 2;
  EXPECT_EQ(sm->StartDtvPlayWithSelectChannel(nullptr, 1, 0x400, 521, 0x7FE0, 0, 12, 0), 8u);
  EXPECT_EQ(next_type(models), 0u);
  EXPECT_EQ(sm->StartDtvPlayWithSelectChannel(nullptr, 1, 0x400, 521, 0x7FE0, 0, 15, 0), 0u);
  EXPECT_EQ(next_type(models), M_SYSTEM_REQUEST_FORCED_START);

  // The method is read once: the reset makes the next start read method 1.
  DmsAdaptors_ResetForTest();
  w.parental_method = 1;
  EXPECT_EQ(sm->StartDtvPlayWithSelectChannel(nullptr, 1, 0x400, 521, 0x7FE0, 0, 12, 0), 0u);
  EXPECT_EQ(next_type(models), M_SYSTEM_REQUEST_FORCED_START);
}

TEST_F(AdaptorGatesTest, LiveIsAvailableDuringARecordingOnlyForItsChannelWhenAllowed) {
  const SystemManagerAdaptorInterface* sm = SystemManagerAdaptor_GetInterface();
  EXPECT_EQ(sm->IsLiveAvailable(nullptr, 1, 0x400), 1u);
  w.rec_status = 2;
  w.rec_source = 2;
  w.rec_service = 0x65;
  EXPECT_EQ(sm->IsLiveAvailable(nullptr, 2, 0x65), 0u) << "not allowed by the setting";
  DmsAdaptors_ResetForTest();
  w.live_play = 1;
  EXPECT_EQ(sm->IsLiveAvailable(nullptr, 2, 0x65), 1u);
  EXPECT_EQ(sm->IsLiveAvailable(nullptr, 2, 0x66), 0u);
  EXPECT_EQ(sm->IsLiveAvailable(nullptr, 1, 0x65), 0u);
  w.rec_status = 5;
  EXPECT_EQ(sm->IsLiveAvailable(nullptr, 1, 0x400), 1u);
}

TEST_F(AdaptorGatesTest, ShareNameComesFromTheHost) {
  MacPD_setShareName("Living room");
  char name[4096] = {};
  EXPECT_EQ(SystemManagerAdaptor_GetInterface()->GetShareName(nullptr, name, sizeof(name)), 0u);
  EXPECT_STREQ(name, "Living room");
}

TEST_F(AdaptorGatesTest, TitleInfoMapsSourceAndQualityAndChecksTheAge) {
  const RecoderAdaptorInterface* rec = RecoderAdaptor_GetInterface();
  ASSERT_NE(rec, nullptr);
  struct Row {
    uint8_t stored_source, stored_quality;
    uint32_t source, quality;
  } rows[] = {{0, 1, 1, 1}, {1, 4, 1, 4}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 0, 3, 0},
              {7, 5, 1, 0}, {4, 255, 3, 0}};
  for (const Row& r : rows) {
    w.title = {3600, r.stored_source, 0x123, r.stored_quality, 0, 9};
    uint32_t length = 0, source = 0, sid = 0, quality = 0;
    uint8_t status = 0xFF, flag = 0;
    ASSERT_EQ(rec->GetTitleInfo(7, &length, &source, &sid, &status, &quality, 20, &flag), 0u);
    EXPECT_EQ(length, 3600u);
    EXPECT_EQ(source, r.source) << int(r.stored_source);
    EXPECT_EQ(sid, 0x123u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quality, r.quality) << int(r.stored_quality);
    EXPECT_EQ(flag, 9);
  }
  uint32_t a, b, c, d;
  uint8_t s;
  w.title.age_rating = 18;
  EXPECT_EQ(rec->GetTitleInfo(7, &a, &b, &c, &s, &d, 12, nullptr), 0u) << "method 1";
  DmsAdaptors_ResetForTest();
  w.parental_method = 2;
  EXPECT_EQ(rec->GetTitleInfo(7, &a, &b, &c, &s, &d, 12, nullptr), 2u);
  EXPECT_EQ(rec->GetTitleInfo(7, &a, &b, &c, &s, &d, 18, nullptr), 0u);
  w.title_exists = false;
  EXPECT_EQ(rec->GetTitleInfo(7, &a, &b, &c, &s, &d, 18, nullptr), 1u);
}

TEST_F(AdaptorGatesTest, PlayOutOpenStopsAScanAndReportsItsStatus) {
  const int32_t models = pmo_msgq_create(kModelEventSize, 8, "test models");
  const int32_t dms = pmo_msgq_create(kModelEventSize, 8, "test dms");
  ASSERT_GT(models, 0);
  ASSERT_GT(dms, 0);
  gModelQueue = models;
  gDmsQueue = dms;
  const RecoderAdaptorInterface* rec = RecoderAdaptor_GetInterface();

  flags(0, 0, 1, 0, 0, 0);
  EXPECT_EQ(rec->OpenPlayTsOut(42, 1), 0u);
  _event_t e{};
  EXPECT_EQ(next_type(models, &e), M_EPG_REQUEST_STOP_UPDATE_ALL);
  EXPECT_EQ(e.header.responseMsq, dms);
  EXPECT_EQ(w.opened_uid, 42u);
  EXPECT_EQ(w.opened_moving, 1u);

  flags(0, 1, 0, 0, 0, 0);
  EXPECT_EQ(rec->OpenPlayTsOut(43, 0), 0u);
  EXPECT_EQ(next_type(models), M_DTVSCANNER_REQUEST_STOP_SCAN);
  flags(0, 0, 0, 1, 0, 0);
  EXPECT_EQ(rec->OpenPlayTsOut(44, 0), 0u) << "a board scan does not stop the open";
  EXPECT_EQ(w.opened_uid, 44u);
  EXPECT_EQ(next_type(models), 0u);

  // The play-out's status callback posts both words to the back end.
  ASSERT_NE(w.notify, nullptr);
  w.playout[0] = 10;
  w.playout[1] = 77;
  w.notify();
  ASSERT_EQ(next_type(dms, &e), M_NOTIFY_RECORDER_PLAYTSOUT_STATUS_CHANGE);
  EXPECT_EQ(e.params[0], 10u);
  EXPECT_EQ(e.params[1], 77u);

  uint8_t status[8] = {};
  EXPECT_EQ(rec->GetStatusPlayTsOut(status), 0u);
  uint32_t words[2];
  std::memcpy(words, status, sizeof(words));
  EXPECT_EQ(words[0], 10u);
  EXPECT_EQ(words[1], 77u);
  uint32_t seek[2] = {45000 * 60, 0};
  EXPECT_EQ(rec->SeekPlayTsOut(seek), 0u);
  EXPECT_EQ(w.seek_to, 45000u * 60);
  EXPECT_EQ(rec->ClosePlayTsOut(), 0u);
  EXPECT_EQ(w.closes, 1u);
  // Entries the recorder does not provide here answer its refusal.
  uint32_t play_time = 0;
  EXPECT_NE(rec->GetPlaytimePlayTsOut(&play_time), 0u);
  EXPECT_NE(rec->StartPlayTsOut(), 0u);
}

TEST_F(AdaptorGatesTest, LogSenderForwardsToItsModel) {
  const LogSenderAdaptorInterface* log = LogSenderAdaptor_GetInterface();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->SetLiveStartStateFlag(nullptr, 1), 0u);
  EXPECT_EQ(DRTPF_Model_LogSender_GetLiveStartStateFlag(), 1u);
  EXPECT_EQ(log->SetSeekFlag(nullptr, 1), 0u);
  EXPECT_EQ(log->GetSeekFlag(nullptr), 1u);
  EXPECT_EQ(log->SetSeekFlag(nullptr, 0), 0u);
  EXPECT_EQ(log->GetSeekFlag(nullptr), 0u);
  EXPECT_EQ(log->SendSyslogEvent(nullptr, 1, 2, 3, "a", 1, "b", 1),
            DRTPF_Model_LogSender_SendSyslogEvent(1, 2, 3, "a", 1, "b", 1));
  EXPECT_EQ(log->CanselTimer(nullptr), 0u) << "no seek timer set";
  DRTPF_Model_LogSender_SetLiveStartStateFlag(0);
}

// Every command of the three connections, as the media server sends them through the proxy.
TEST_F(AdaptorGatesTest, EveryCommandThroughTheProxy) {
  using namespace TunerIFProxy;
  const int32_t models = pmo_msgq_create(kModelEventSize, 8, "test models");
  ASSERT_GT(models, 0);
  gModelQueue = models;
  TunerIFProxy_SetStartOptions(0, 1);
  ASSERT_EQ(TunerIFProxyServer_StartDaemon(), 0);
  struct Stop {
    ~Stop() {
      TunerIFProxyServer_StopDaemon();
      StopAllConnections();
    }
  } stop;

  {  // type 0
    dms::Connection c;
    ASSERT_EQ(c.Open(TUNER_IF_PROXY_TYPE_SYSTEM_MANAGER), 0);
    DataSerializer reply;
    dms::Request start;
    start.words({1, 0x400, 521, 0x7FE0, 0, 20, 0});
    flags(0, 0, 0, 1, 0, 0);
    EXPECT_EQ(c.Call(kSmStartDtvPlay, start, reply), 4u);
    EXPECT_EQ(next_type(models), 0u);
    flags(0, 0, 0, 0, 0, 0);
    dms::Request start2;
    start2.words({1, 0x400, 521, 0x7FE0, 0, 20, 0});
    EXPECT_EQ(c.Call(kSmStartDtvPlay, start2, reply), 0u);
    EXPECT_EQ(next_type(models), M_SYSTEM_REQUEST_FORCED_START);
    dms::Request short_start;
    short_start.words({1, 0x400});
    EXPECT_EQ(c.Call(kSmStartDtvPlay, short_start, reply), 0xFFFFFFFFu);
    flags(0, 1, 0, 0, 0, 0);
    EXPECT_EQ(c.Call(kSmStopDtvPlay, reply), 0u);
    flags(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(c.Call(kSmLockThumbnail, reply), 0u);
    EXPECT_EQ(c.Call(kSmUnlockThumbnail, reply), 0u);
    dms::Request live;
    live.words({1, 0x400});
    EXPECT_EQ(c.Call(kSmIsLiveAvailable, live, reply), 1u);
    MacPD_setShareName(std::string(300, 'n').c_str());
    DataSerializer name;
    ASSERT_EQ(c.Call(kSmGetShareName, name), 0u);
    ASSERT_EQ(name.length, 256u);
    char text[256];
    ASSERT_TRUE(name.Read(text, sizeof(text)));
    EXPECT_EQ(std::string(text, strnlen(text, sizeof(text))), std::string(255, 'n'));
  }
  {  // type 1
    dms::Connection c;
    ASSERT_EQ(c.Open(TUNER_IF_PROXY_TYPE_LOG_SENDER), 0);
    DataSerializer reply;
    dms::Request syslog;
    syslog.words({1, 2, 3, 0, 1, 0, 1}).text("a").text("b");
    EXPECT_EQ(c.Call(kLsSendSyslogEvent, syslog, reply),
              DRTPF_Model_LogSender_SendSyslogEvent(1, 2, 3, "a", 1, "b", 1));
    dms::Request one;
    one.words({1});
    EXPECT_EQ(c.Call(kLsSetLiveStartStateFlag, one, reply), 0u);
    EXPECT_EQ(DRTPF_Model_LogSender_GetLiveStartStateFlag(), 1u);
    dms::Request seek;
    seek.words({1});
    EXPECT_EQ(c.Call(kLsSetSeekFlag, seek, reply), 0u);
    EXPECT_EQ(c.Call(kLsGetSeekFlag, reply), 1u);
    EXPECT_EQ(c.Call(kLsSetTimer, reply), 0u);
    const uint32_t cancel = c.Call(kLsCanselTimer, reply);
    EXPECT_TRUE(cancel == 0u || cancel == 0xFFFFFFFFu) << cancel;
    DRTPF_Model_LogSender_SetLiveStartStateFlag(0);
    DRTPF_Model_LogSender_SetSeekFlag(0);
  }
  {  // type 3
    dms::Connection c;
    ASSERT_EQ(c.Open(TUNER_IF_PROXY_TYPE_RECODER), 0);
    w.title = {1800, 4, 0x1C1, 2, 0, 0};
    dms::Request title;
    title.words({77, 0, 0, 0, 0, 0, 20});
    DataSerializer info;
    ASSERT_EQ(c.Call(kRecGetTitleInfo, title, info), 0u);
    uint32_t words[7] = {};
    ASSERT_EQ(info.length, sizeof(words));
    ASSERT_TRUE(info.Read(words, sizeof(words)));
    EXPECT_EQ(words[0], 77u);
    EXPECT_EQ(words[1], 1800u);
    EXPECT_EQ(words[2], 3u);
    EXPECT_EQ(words[3], 0x1C1u);
    EXPECT_EQ(words[4], 0u);
    EXPECT_EQ(words[5], 2u);
    EXPECT_EQ(words[6], 20u);
    DataSerializer reply;
    dms::Request open;
    open.words({77, 0});
    EXPECT_EQ(c.Call(kRecOpenPlayTsOut, open, reply), 0u);
    EXPECT_EQ(w.opened_uid, 77u);
    w.playout[0] = 2;
    w.playout[1] = 5;
    DataSerializer status;
    ASSERT_EQ(c.Call(kRecGetStatusPlayTsOut, status), 0u);
    uint32_t st[2] = {};
    ASSERT_TRUE(status.Read(st, sizeof(st)));
    EXPECT_EQ(st[0], 2u);
    EXPECT_EQ(st[1], 5u);
    DataSerializer play_time;
    EXPECT_EQ(c.Call(kRecGetPlaytimePlayTsOut, play_time), kModelNotAvailable);
    EXPECT_EQ(play_time.length, 0u);
    dms::Request seek;
    seek.words({45000 * 10, 0});
    DataSerializer seeked;
    ASSERT_EQ(c.Call(kRecSeekPlayTsOut, seek, seeked), 0u);
    EXPECT_EQ(w.seek_to, 45000u * 10);
    EXPECT_EQ(seeked.length, 8u);
    EXPECT_EQ(c.Call(kRecStartPlayTsOut, reply), kModelNotAvailable);
    EXPECT_EQ(c.Call(kRecStopPlayTsOut, reply), kModelNotAvailable);
    EXPECT_EQ(c.Call(kRecClosePlayTsOut, reply), 0u);
    EXPECT_EQ(w.closes, 1u);
  }
}

}  // namespace
