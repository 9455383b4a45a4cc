// Hand-over of reservations between instances, with a stand-in for the other instance behind
// the scheduler's proxy calls: instance choice, the copy sent, results finishing instance 0's
// record, refused copies, error records, cancelling, and taking back copies an instance lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "tuner-server/models/recorder/recScheduler/tests/scheduler_double.h"
#include "tuner-server/proxy/proxy_records.h"

namespace resv_test {
namespace {

constexpr int32_t kStartOfTest = 1797102000;  // 2026-12-12 19:00:00 Japan time

int32_t now() { return static_cast<int32_t>(pmo_time_getsystem()); }

// The other instance as instance 0 sees it over the proxy (and instance 0 as instance 1 sees
// it, for the reporting side).
struct Peer {
  uint32_t instances = 2;                 // answer of op 16
  TunerIFProxyStatusReply status{0, 0, 1};
  uint32_t statusResult = 0;
  uint32_t addResult = 0;
  uint32_t nextCopyId = 0x21;
  std::vector<ReservationInfo> added;     // op 21 requests
  std::vector<uint32_t> deleted;          // op 22 requests
  uint32_t deleteResult = 0;
  bool reportOnDelete = false;            // op 22 makes the peer report a result (op 23)
  std::set<uint32_t> held;                // op 25 answer
  uint32_t listResult = 0;
  std::vector<TunerIFProxyReservationResultArg> results;  // op 23 requests (instance 1 side)
  ReservationInfo resultReply{};
  std::vector<ReservationInfo> errResults;                // op 24 requests
  uint32_t quality = 1;
};
Peer& peer() {
  static Peer p;
  return p;
}

uint32_t invoke(int32_t api, int32_t target, const void* arg, void* out) {
  Peer& p = peer();
  if (api == TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM) {  // instance 0 reads its own count
    std::memcpy(out, &p.instances, 4);
    return 0;
  }
  if (target == g_options.procnum) return 0;
  switch (api) {
    case TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS:
      if (p.statusResult) return p.statusResult;
      std::memcpy(out, &p.status, sizeof p.status);
      return 0;
    case TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION: {
      p.added.push_back(*static_cast<const ReservationInfo*>(arg));
      const uint32_t id = p.addResult == 0 ? p.nextCopyId++ : 0;
      std::memcpy(out, &id, 4);
      if (p.addResult == 0) p.held.insert(id);
      return p.addResult;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_DELETE_RESERVATION: {
      uint32_t id = 0;
      std::memcpy(&id, arg, 4);
      p.deleted.push_back(id);
      if (p.deleteResult == 0) p.held.erase(id);
      if (p.reportOnDelete) {
        ReservationInfo back{};
        RecScheduler_SetReservationResult(id, 1, REC_ERR_NOTIFY_TYPE_RES_ABORTED, &back);
      }
      return p.deleteResult;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_GET_RESERVATION_LIST: {
      if (p.listResult) return p.listResult;
      auto* o = static_cast<TunerIFProxyReservationListOut*>(out);
      o->count = static_cast<uint32_t>(p.held.size());
      o->records = static_cast<uint8_t*>(std::calloc(o->count + 1, kReservationInfoSize));
      uint32_t i = 0;
      for (uint32_t id : p.held) std::memcpy(o->records + (i++) * kReservationInfoSize, &id, 4);
      return 0;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_RESULT:
      p.results.push_back(*static_cast<const TunerIFProxyReservationResultArg*>(arg));
      std::memcpy(out, &p.resultReply, kReservationInfoSize);
      return 0;
    case TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_ERR_RESULT:
      p.errResults.push_back(*static_cast<const ReservationInfo*>(arg));
      return 0;
    default:
      return 0;
  }
}
uint32_t quality() { return peer().quality; }

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    start_scheduler_test(kStartOfTest - PMO_TIME_JST_OFFSET);
    ASSERT_FALSE(HasFatalFailure());
    peer() = Peer{};
    static const RecSchedulerInstanceOps ops{invoke, quality};
    RecScheduler_SetInstanceOps(&ops);
    host_ = host_interface();
  }
  void TearDown() override {
    RecScheduler_Finalize();
    RecScheduler_SetInstanceOps(nullptr);
    rec_timer_stop();
    start_options_reset();
    MacPD_setSavedDataInstance(0);
    pmo_runtime_reset();
  }
  void start(int32_t instance = 0) {
    g_options.procnum = instance;
    MacPD_setSavedDataInstance(instance);
    ASSERT_EQ(RecScheduler_Initialize(nullptr, 100, &host_), 0u);
    if (instance == 0) {
      ASSERT_EQ(RecScheduler_LoadRecReservationList(), 0u);
    }
  }
  void restart() {
    RecScheduler_Finalize();
    MacPersistenceResetForTests();
    start(g_options.procnum);
  }
  void advance(int64_t seconds) {
    tick(seconds);
    deliver();
  }
  uint32_t add_timer(int32_t start, int32_t end, uint16_t service = 0x400, uint32_t repeat = 0) {
    RecScheduler_AddTimerReservation(1, service, start, end, repeat, 1, nullptr, nullptr, 0);
    return d().addResults.back() == 0 ? d().addIds.back() : 0;
  }
  static void tuner_reply() {
    RecSchedTunerNotification t{0, 0, 1};
    RecScheduler_TunerNotify(&t);
  }
  static void recorder(uint32_t kind) {
    RecSchedRecorderNotification r{kind, {0, 0, 0}};
    RecScheduler_RecorderNotify(&r);
  }
  static uint32_t state() { return RecScheduler_DebugState(); }
  static ReservationInfo own(uint32_t id) {
    ReservationList* list = nullptr;
    ReservationInfo copy{};
    ReservationInfo* r = nullptr;
    if (RecScheduler_AcquireList(&list) == 0) {
      if (ReservationList_Search(list, id, &r)) copy = *r;
      RecScheduler_ReleaseList();
    }
    return copy;
  }
  static uint32_t count() {
    uint32_t n = 0;
    RecScheduler_GetListCount(&n);
    return n;
  }
  static uint32_t err_count() {
    uint32_t n = 0;
    RecScheduler_GetErrListCount(&n);
    return n;
  }
  static uint32_t first_err_type() {
    ReservationList* list = nullptr;
    uint32_t type = 0xFFFFFFFF;
    if (RecScheduler_AcquireErrList(&list) == 0) {
      auto it = ReservationList_ConstBegin(list);
      if (it != ReservationList_End(list)) type = ReservationListConstIterator_Dereference(it)->xsrsInfo.recErr;
      RecScheduler_ReleaseErrList();
    }
    return type;
  }

  RecSchedulerHostInterface host_{};
};

// At channel selection the nearest goes to a free instance only with a transcoded quality;
// a busy, tunerless or absent instance keeps it here.
TEST_F(HandOver, InstanceChoiceAtChannelSelection) {
  struct Case {
    const char* name;
    uint32_t instances, quality, state, near, tuner, statusResult;
    bool handed;
  } cases[] = {
      {"idle instance 1, transcoded", 2, 1, RecReservationState_IDLE, 0, 1, 0, true},
      {"instance 1 stopping a recording", 2, 1, RecReservationState_STOPPING_REC, 0, 1, 0, true},
      {"broadcast-stream quality", 2, 0, RecReservationState_IDLE, 0, 1, 0, false},
      {"one instance only", 1, 1, RecReservationState_IDLE, 0, 1, 0, false},
      {"instance 1 has a reservation near", 2, 1, RecReservationState_IDLE, 1, 1, 0, false},
      {"instance 1 without tuner", 2, 1, RecReservationState_IDLE, 0, 0, 0, false},
      {"instance 1 recording", 2, 1, RecReservationState_REC, 0, 1, 0, false},
      {"status call fails", 2, 1, RecReservationState_IDLE, 0, 1, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecScheduler_Finalize();
    MacPD_removeAllSaveData();
    reset_double();
    peer() = Peer{};
    peer().instances = c.instances;
    peer().quality = c.quality;
    peer().status = {c.state, c.near, c.tuner};
    peer().statusResult = c.statusResult;
    start();
    const int32_t s = now() + 60;
    const uint32_t id = add_timer(s, s + 600, 0x400, 1);
    ASSERT_NE(id, 0u);
    advance(45);  // channel selection at start - 15
    if (c.handed) {
      ASSERT_EQ(peer().added.size(), 1u);
      EXPECT_EQ(peer().added[0].reservationId, 0xFFFFu);
      EXPECT_EQ(peer().added[0].repeat, 0u);
      EXPECT_EQ(peer().added[0].startTime, s);
      EXPECT_EQ(state(), RecReservationState_IDLE);
      EXPECT_TRUE(d().tunerServices.empty());
      EXPECT_EQ(own(id).briscaXNo, 1u);
      EXPECT_EQ(own(id).briscaXRsId, 0x21u);
      uint32_t nearest_id = 0, st = 0;
      EXPECT_EQ(RecScheduler_NearestStatus(&nearest_id, &st), 0);  // never its own nearest
    } else {
      EXPECT_TRUE(peer().added.empty());
      EXPECT_EQ(state(), RecReservationState_SELECTING);
      EXPECT_EQ(d().tunerServices.size(), 1u);
      EXPECT_EQ(own(id).briscaXNo, 0u);
    }
  }
}

// The result finishes instance 0's record: a one-off goes, a repeating one moves on a week
// and is its own again (and handed over again at its next selection).
TEST_F(HandOver, ResultsFinishTheOwnRecord) {
  start();
  const int32_t s = now() + 60;
  const uint32_t once = add_timer(s, s + 600, 0x400);
  advance(45);
  ASSERT_EQ(own(once).briscaXNo, 1u);
  ReservationInfo back{};
  EXPECT_EQ(RecScheduler_SetReservationResult(0x21, 1, REC_ERR_NOTIFY_TYPE_NOERR, &back), 0u);
  EXPECT_EQ(back.reservationId, once);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(err_count(), 0u);
  // A result nobody waits for, and one claiming to come from instance 0, are answered with zeros.
  back.reservationId = 7;
  RecScheduler_SetReservationResult(0x21, 1, 1, &back);
  EXPECT_EQ(back.reservationId, 0u);
  RecScheduler_SetReservationResult(0, 0, 1, &back);
  EXPECT_EQ(back.reservationId, 0u);

  const int32_t s2 = now() + 600;
  const uint32_t weekly = add_timer(s2, s2 + 600, 0x401, 0x40);  // Saturdays
  advance(600 - 15);
  ASSERT_EQ(own(weekly).briscaXNo, 1u);
  RecScheduler_SetReservationResult(0x22, 1, REC_ERR_NOTIFY_TYPE_HDD_FULL, &back);
  EXPECT_EQ(back.reservationId, weekly);
  EXPECT_EQ(back.xsrsInfo.recErr, uint32_t(REC_ERR_NOTIFY_TYPE_HDD_FULL));
  const ReservationInfo moved = own(weekly);
  EXPECT_EQ(moved.startTime, s2 + 7 * 86400);
  EXPECT_EQ(moved.briscaXNo, 0u);
  // Armed again: its selection a week on hands it over once more.
  advance(int64_t(moved.startTime) - 15 - now());
  EXPECT_EQ(peer().added.size(), 3u);
  EXPECT_EQ(own(weekly).briscaXNo, 1u);
}

// While instance 0 records, the second nearest goes about 25 s before its start; a refusal
// finishes it at once with the mapped error type, and the error list keeps it over a restart.
TEST_F(HandOver, SecondNearestAtTheCheckAndARefusedCopy) {
  peer().quality = 0;
  start();
  const int32_t s = now() + 20;
  add_timer(s, s + 1200, 0x400);
  const uint32_t second = add_timer(s + 300, s + 900, 0x401);
  const uint32_t third = add_timer(s + 600, s + 800, 0x402);
  ASSERT_EQ(state(), RecReservationState_SELECTING);  // broadcast-stream quality: kept here
  tuner_reply();
  advance(s - 5 - now());
  recorder(0);
  ASSERT_EQ(state(), RecReservationState_REC);
  advance(s + 300 - 25 - now());
  ASSERT_EQ(peer().added.size(), 1u);
  EXPECT_EQ(peer().added[0].startTime, s + 300);
  EXPECT_EQ(own(second).briscaXNo, 1u);

  // Instance 1 refuses the next one (overlap): error type 10, in the error list at once.
  peer().addResult = DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP;
  advance(s + 600 - 25 - now());
  ASSERT_EQ(peer().added.size(), 2u);
  EXPECT_EQ(own(third).reservationId, 0u);
  EXPECT_EQ(err_count(), 1u);
  EXPECT_EQ(first_err_type(), uint32_t(REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME));
  restart();
  EXPECT_EQ(err_count(), 1u);
  EXPECT_EQ(own(second).briscaXNo, 0u);  // a load makes every reservation its own again
}

TEST_F(HandOver, AddResultsMapToErrorTypes) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {0, 1}, {0x80020001, 6}, {0x80020002, 10}, {0x8002000B, 10}, {0x80020003, 16},
      {0x80020004, 16}, {0x8002000F, 4}, {0xFFFFFFFF, 0}, {0x80020020, 0}};
  for (const auto& [result, type] : table) EXPECT_EQ(RecScheduler_HandOverErrorType(result), type) << std::hex << result;
}

// With instance 0 recording and instance 1 about to record, nobody is free.
TEST_F(HandOver, BothBusyHandsNothingOver) {
  peer().quality = 0;
  peer().status = {RecReservationState_IDLE, 1, 1};
  start();
  const int32_t s = now() + 20;
  add_timer(s, s + 1200, 0x400);
  const uint32_t second = add_timer(s + 300, s + 900, 0x401);
  tuner_reply();
  advance(s - 5 - now());
  recorder(0);
  advance(s + 300 - 25 - now());
  EXPECT_TRUE(peer().added.empty());
  EXPECT_EQ(own(second).briscaXNo, 0u);
  EXPECT_EQ(err_count(), 0u);
}

// An error record from another instance lands in the error list and is saved at once.
TEST_F(HandOver, ErrorRecordIsKeptOverARestart) {
  start();
  ReservationInfo r{};
  ASSERT_EQ(ReservationInfo_Initialize(&r, now() - 600, now() - 60, 1, 0x400, kReservationEventNone, nullptr,
                                       0, 0, nullptr, nullptr, 0), kRsvOk);
  r.reservationId = 5;
  ReservationInfo_SetErrorInfo(&r, REC_ERR_NOTIFY_TYPE_HDD_FULL);
  r.xsrsInfo.titleLength = 250;  // outside bytes are made safe
  EXPECT_EQ(RecScheduler_SetReservationErrResult(&r), 0u);
  EXPECT_EQ(err_count(), 1u);
  restart();
  EXPECT_EQ(err_count(), 1u);
  EXPECT_EQ(first_err_type(), uint32_t(REC_ERR_NOTIFY_TYPE_HDD_FULL));
}

// A cancel goes to the holder first; its result is awaited, a refusal keeps both records.
TEST_F(HandOver, CancelOfAHandedOverReservation) {
  start();
  const int32_t s = now() + 60;
  const uint32_t id = add_timer(s, s + 600);
  advance(45);
  ASSERT_EQ(own(id).briscaXNo, 1u);
  peer().deleteResult = DRTPF_RECORDER_RSRV_ERR_ON_RECORDING;
  EXPECT_EQ(RecScheduler_CancelReservation(id), DRTPF_RECORDER_RSRV_ERR_CANNOT_CANCEL);
  EXPECT_EQ(count(), 1u);
  peer().deleteResult = 0;
  peer().reportOnDelete = true;
  EXPECT_EQ(RecScheduler_CancelReservation(id), 0u);
  EXPECT_EQ(peer().deleted, (std::vector<uint32_t>{0x21, 0x21}));
  EXPECT_EQ(count(), 0u);
}

// An instance that restarted (its list lacks the copy) or died (its status call fails): the
// reservation is taken back and recorded here, the rest of it when its start has passed.
TEST_F(HandOver, LostCopiesAreTakenBack) {
  for (bool died : {false, true}) {
    SCOPED_TRACE(died ? "died" : "restarted");
    RecScheduler_Finalize();
    MacPD_removeAllSaveData();
    reset_double();
    peer() = Peer{};
    start();
    const int32_t s = now() + 60;
    const uint32_t id = add_timer(s, s + 600);
    advance(45);
    ASSERT_EQ(own(id).briscaXNo, 1u);
    advance(kRecHandOverWatchSeconds);  // still held: nothing changes
    EXPECT_EQ(own(id).briscaXNo, 1u);
    peer().status = {RecReservationState_REC, 1, 1};  // it must not be handed over again
    // A list the instance cannot give proves nothing.
    peer().listResult = 1;
    advance(kRecHandOverWatchSeconds);
    EXPECT_EQ(own(id).briscaXNo, 1u);
    peer().listResult = 0;
    if (died) {
      peer().statusResult = 0xFFFFFFFF;
    } else {
      peer().held.clear();
    }
    advance(kRecHandOverWatchSeconds);
    EXPECT_EQ(own(id).briscaXNo, 0u);
    EXPECT_EQ(state(), RecReservationState_SELECTING);
    EXPECT_EQ(d().tunerServices.size(), 1u);
    EXPECT_EQ(peer().added.size(), 1u);
  }
}

// Instance 1 reports the end of each recording with op 23, and an error with op 24 on the
// record instance 0 answered.
TEST_F(HandOver, InstanceOneReportsResultsAndErrors) {
  start(1);
  peer().resultReply.reservationId = 0x77;
  const int32_t s = now() + 10;
  const uint32_t id = add_timer(s, s + 60);
  ASSERT_EQ(state(), RecReservationState_SELECTING);
  tuner_reply();
  advance(s - 5 - now());
  recorder(0);
  // A recorder error that stops the recording.
  RecSchedRecorderNotification e{2, {REC_ERR_NOTIFY_TYPE_HDD_FULL, 1, 0}};
  RecScheduler_RecorderNotify(&e);
  ASSERT_EQ(peer().results.size(), 1u);
  EXPECT_EQ(peer().results[0].reservation_id, id);
  EXPECT_EQ(peer().results[0].instance, 1u);
  EXPECT_EQ(peer().results[0].rec_error, uint32_t(REC_ERR_NOTIFY_TYPE_HDD_FULL));
  recorder(1);
  ASSERT_EQ(peer().errResults.size(), 1u);
  EXPECT_EQ(peer().errResults[0].reservationId, 0x77u);
  EXPECT_EQ(peer().errResults[0].xsrsInfo.recErr, uint32_t(REC_ERR_NOTIFY_TYPE_HDD_FULL));
  EXPECT_EQ(count(), 0u);

  // A copy whose tuning is refused never stops a recording: its result goes at once.
  const int32_t s2 = now() + 10;
  const uint32_t id2 = add_timer(s2, s2 + 60, 0x401);
  RecSchedTunerNotification refused{0, 1, 1};
  RecScheduler_TunerNotify(&refused);
  ASSERT_EQ(peer().results.size(), 2u);
  EXPECT_EQ(peer().results[1].reservation_id, id2);
  EXPECT_EQ(peer().results[1].rec_error, uint32_t(REC_ERR_NOTIFY_TYPE_SERVICE));
  EXPECT_EQ(peer().errResults.size(), 2u);
}

}  // namespace
}  // namespace resv_test
