// The recorder's interface entries for the TV application and the media server: the
// remaining-time formulas, the locked list access, the volume's invalidation, the recorded
// index's title lock and fixed answers, and the output's queries while nothing is open.
#include <atomic>
#include <cstring>
#include <thread>

#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/models/recorder/hddPlayTsOut/hdd_play_ts_out.h"
#include "tuner-server/models/recorder/recGlue/rec_glue.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recMain/recorder_playout.h"
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_scheduler_adaptor.h"
#include "tuner-server/models/recorder/tests/recorder_fixture.h"

namespace rec_test {
namespace {

constexpr uint16_t kService = 0x0400;

TEST(RecorderRemainTime, ThePartsFormulas) {
  struct Case {
    const char* what;
    int quality;  // -1: the broadcast-rate form
    uint64_t clusters;
    int32_t minutes;
  } cases[] = {
      {"1,000 clusters at the broadcast rate", -1, 1000, 186},
      {"1 cluster at the broadcast rate", -1, 1, 0},
      {"DR", 0, 1000, 263},
      {"AVC high", 1, 1000, 565},
      {"AVC middle", 2, 1000, 771},
      {"AVC low", 3, 1000, 1205},
      {"1 cluster in DR", 0, 1, 0},
      {"unknown quality", 4, 1000, 0},
      {"keep-setting quality", 5, 1000, 0},
  };
  for (const Case& c : cases) {
    int32_t minutes = -7;
    const uint32_t r =
        c.quality < 0
            ? DRTPF_Model_Recorder_GetStorageRemainTime(static_cast<uint32_t>(c.clusters), &minutes)
            : DRTPF_Model_Recorder_GetStorageRemainTimeWithRecQuality(static_cast<uint32_t>(c.quality),
                                                                      c.clusters, &minutes);
    EXPECT_EQ(r, 0u) << c.what;
    EXPECT_EQ(minutes, c.minutes) << c.what;
  }
  EXPECT_EQ(DRTPF_Model_Recorder_GetStorageRemainTime(1000, nullptr), 0x80000001u);
  uint64_t bytes = 0;
  EXPECT_EQ(DRTPF_Model_Recorder_Cluster2Byte(3, &bytes), 0u);
  EXPECT_EQ(bytes, 3u * 33554432u);
}

class RecorderInterface : public RecorderHarness {
 protected:
  void SetUp() override {
    RecorderHarness::SetUp();
    lists_wave() = 1;
    lists().set(0x7FE1, 0x7FE1, 557, 1, {{kService, 1, "\x1b\x24\x42\x25\x46"}});
  }
  uint32_t add_reservation(int64_t start) {
    _event_t r{};
    EXPECT_TRUE(request(M_RECORDER_REQUEST_ADD_TIMER_RESERVATION, &r, DRTPF_Model_Recorder_Compose(1, kService),
                        start, start + 600, 0));
    EXPECT_EQ(r.params[0], 0u);
    return static_cast<uint32_t>(r.params[1]);
  }
};

// The glue's service look-up: the channel's frequency, transport stream and network of a
// terrestrial and a satellite list; an engineering service, an absent service and an absent
// list are refused with nothing written.
TEST_F(RecorderInterface, GlueServiceInfoReadsTheServicesChannel) {
  install_list_peers();
  struct Case {
    const char* what;
    uint8_t wave;         // the list held
    uint8_t asked_wave;   // the source asked
    uint16_t service;
    uint8_t type;
    uint32_t result, mhz;
  } cases[] = {
      {"terrestrial", 1, 1, kService, 1, 0, 557},
      {"BS", 2, 2, 101, 1, 0, 11727},
      {"engineering service", 2, 2, 101, 0xA4, 0x80000001u, 0},
      {"service not listed", 1, 1, 0x0999, 1, 0x80000001u, 0},
      {"no list of that source", 1, 3, kService, 1, 0x80000001u, 0},
  };
  for (const Case& c : cases) {
    lists_wave() = c.wave;
    const uint16_t listed = c.service == 0x0999 ? kService : c.service;
    lists().set(0x7FE1, 0x7FE2, c.wave == 1 ? 557 : 11727, c.wave, {{listed, c.type, "x"}});
    uint32_t mhz = 7;
    uint16_t ts = 7, nid = 7;
    EXPECT_EQ(DRTPF_Model_RecGlue_GetServiceInfo(c.asked_wave, c.service, &mhz, &ts, &nid), c.result) << c.what;
    EXPECT_EQ(mhz, c.result == 0 ? c.mhz : 7u) << c.what;
    EXPECT_EQ(ts, c.result == 0 ? 0x7FE2 : 7) << c.what;
    EXPECT_EQ(nid, c.result == 0 ? 0x7FE1 : 7) << c.what;
  }
  // Every out may be left out.
  lists_wave() = 1;
  lists().set(0x7FE1, 0x7FE1, 557, 1, {{kService, 1, "x"}});
  EXPECT_EQ(DRTPF_Model_RecGlue_GetServiceInfo(1, kService, nullptr, nullptr, nullptr), 0u);
}

TEST_F(RecorderInterface, ListsAreHeldUntilReleasedAndTakenAgain) {
  start_recorder();
  const uint32_t id = add_reservation(now() + 3600);
  for (int round = 0; round < 2; ++round) {
    ReservationList* list = nullptr;
    ASSERT_EQ(DRTPF_Model_Recorder_AcquireList(&list), 0u) << round;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ReservationList_Count(list), 1u);
    // Held: another caller's query waits for the release.
    std::atomic<bool> answered{false};
    std::thread other([&] {
      uint32_t count = 0;
      DRTPF_Model_Recorder_GetListCount(&count);
      answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered.load()) << round;
    DRTPF_Model_Recorder_ReleaseList();
    other.join();
    EXPECT_TRUE(answered.load());

    ReservationList* errors = nullptr;
    ASSERT_EQ(DRTPF_Model_Recorder_AcquireErrList(&errors), 0u) << round;
    EXPECT_EQ(ReservationList_Count(errors), 0u);
    DRTPF_Model_Recorder_ReleaseErrList();
  }
  EXPECT_TRUE(DRTPF_Model_Recorder_CanCancelReservations(&id, 1));
  EXPECT_EQ(RecSchedAdaptor_CanCancelReservations(&id, 1), DRTPF_Model_Recorder_CanCancelReservations(&id, 1));
  uint32_t state = 0;
  EXPECT_EQ(DRTPF_Model_Recorder_GetRecReservationStateNoLock(id, &state),
            DRTPF_Model_Recorder_GetRecReservationState(id, &state));
  uint32_t event = 0;
  uint16_t service = 0;
  DRTPF_Model_Recorder_GetEventIdAndServiceId(id, &event, &service);
  EXPECT_EQ(service, kService);
}

TEST_F(RecorderInterface, InvalidHddMarksTheVolumeAbsentAndAnswersNotSupported) {
  start_recorder();
  uint32_t state = 99;
  // The task's volume selection has ended (whatever it found).
  ASSERT_TRUE(live_test::eventually([&] {
    return DRTPF_Model_Recorder_Hdd_StateInfo(&state) == 0 && state != 1;
  }, 5000));
  const size_t before = seen(M_NOTIFY_RECLIST_MESSAGE).size();
  EXPECT_EQ(DRTPF_Model_Recorder_InvalidHdd(), 0x8000003Fu);
  EXPECT_EQ(DRTPF_Model_Recorder_Hdd_StateInfo(&state), 0u);
  EXPECT_EQ(state, 0u);  // no volume
  uint32_t detecting = 7;
  EXPECT_EQ(DRTPF_Model_Recorder_HddConnected(&detecting), 0u);
  EXPECT_EQ(detecting, 0u);
  ASSERT_TRUE(wait_seen(M_NOTIFY_RECLIST_MESSAGE, before + 1, 5000));
  const _event_t m = seen(M_NOTIFY_RECLIST_MESSAGE).back();
  EXPECT_EQ(m.params[0], 0u);
  EXPECT_EQ(m.params[1], 0u);
}

TEST_F(RecorderInterface, FixedAnswersAndTheTitleLock) {
  start_recorder();
  // Nothing recorded: an empty date list; the sizes in bytes are those of GetHddSize.
  RecDateListEntry dates[4];
  uint32_t count = 9;
  EXPECT_EQ(DRTPF_Model_Recorder_GetRecDateList(dates, &count, 4), 0u);
  EXPECT_EQ(count, DRTPF_Model_RecContents_GetRecDateCount());
  uint64_t total = 0, free_bytes = 0, total2 = 0, free2 = 0;
  const uint32_t sized = DRTPF_Model_Recorder_GetHddSize(&total, &free_bytes);
  EXPECT_EQ(DRTPF_Model_Recorder_GetHddSizeByte(&total2, &free2), sized);
  if (sized == 0) EXPECT_EQ(total2, total);

  EXPECT_EQ(DRTPF_Model_Recorder_UpdateTitleInfoByUid(), 0x8000003Fu);
  rec_event_t* title = new rec_event_t();
  EXPECT_EQ(DRTPF_Model_Recorder_GetLatestTitleInfo(nullptr), 0x80000001u);
  EXPECT_EQ(DRTPF_Model_Recorder_GetLatestTitleInfo(title), 0x80000002u);
  EXPECT_EQ(DRTPF_Model_Recorder_GetPlayingTitleInfo(title), 0x80000002u);
  EXPECT_EQ(DRTPF_Model_Recorder_UpdateTitleInfo(0, title), 0x80000001u);  // no title 0
  // An unknown title releases the index's lock at once; a held lock blocks the index.
  EXPECT_EQ(DRTPF_Model_RecContents_GetTitleAndContinue(0x7777, title), 0x80000001u);
  EXPECT_EQ(DRTPF_Model_Recorder_GetStatus(), 0u);  // would wait for ever on a lock left held
  DRTPF_Model_RecContents_Lock();
  std::atomic<bool> answered{false};
  std::thread other([&] {
    DRTPF_Model_RecContents_GetRecStatus();
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(answered.load());
  DRTPF_Model_RecContents_Unlock();
  other.join();
  delete title;

  EXPECT_EQ(DRTPF_Model_RecContents_IsPlaying(), 0u);
  EXPECT_EQ(DRTPF_Model_RecContents_IsPlayingWithContentId(0), 1u);
  EXPECT_EQ(DRTPF_Model_RecContents_IsPlayingWithContentId(5), 0u);
  EXPECT_EQ(DRTPF_Model_RecContents_IsMounted(0), 0u);
  psi_analyze_eit_t following{};
  EXPECT_EQ(DRTPF_Model_RecContents_GetEitFollowingInfo(nullptr), 0x80000001u);
  EXPECT_EQ(DRTPF_Model_RecContents_GetEitFollowingInfo(&following), 0x80000002u);  // not recording
  const uint8_t thumb[4] = {1, 2, 3, 4};
  EXPECT_EQ(DRTPF_Model_RecContents_SetThumbnailData(1, nullptr, 4), 0x80000001u);
  EXPECT_EQ(DRTPF_Model_RecContents_SetThumbnailData(1, thumb, 0), 0x80000001u);

  // The TOT record: none before the first, then the one set.
  psi_analyze_tot_t tot{}, got{};
  EXPECT_EQ(DRTPF_Model_Recorder_GetTotInfo(&got), 0x80000002u);
  const uint8_t jst[5] = {0xEA, 0x2A, 0x12, 0x00, 0x00};
  std::memcpy(tot.JST_time, jst, 5);
  EXPECT_EQ(DRTPF_Model_Recorder_SetTotInfo(&tot), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_GetTotInfo(&got), 0u);
  EXPECT_EQ(std::memcmp(got.JST_time, jst, 5), 0);

  // The output with nothing open.
  hdd_play_ts_out_none_ts_list_t none{};
  EXPECT_EQ(DRTPF_Model_Recorder_GetNoneTsListPlayTsOut(&none), -1);
  uint32_t position = 5;
  EXPECT_EQ(DRTPF_Model_Recorder_GetPlaytimePlayTsOut(nullptr, nullptr), 0x80000001u);
  EXPECT_EQ(DRTPF_Model_Recorder_GetPlaytimePlayTsOut(&position, nullptr), 0u);
  EXPECT_EQ(position, 0u);
  uint32_t high = 0, low = 0;
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_GetPCR(&high, &low), 0x80000002u);  // not playing
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_GetNoneTsList(&none), 0u);
  EXPECT_EQ(none.count, 0u);
  DRTPF_Model_HddPlayTsOut_FinishAndWait();  // not playing: returns at once
}

TEST_F(RecorderInterface, ImmediateStartAndStopGoThroughTheRecordersQueue) {
  start_recorder();
  // Nothing is watched in the harness: the scheduler's start is refused and nothing records,
  // but the request is served on the recorder's task (the stop after it as well).
  EXPECT_EQ(DRTPF_Model_Recorder_RequestStartOtr(), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_RequestStopRec(), 0u);
  EXPECT_TRUE(live_test::eventually([] { return pmo_msgq_count(gRecorderQueue.load()) == 0; }, 5000));
  EXPECT_FALSE(DRTPF_Model_Recorder_IsNowOnOtrProcess());
}

}  // namespace
}  // namespace rec_test
