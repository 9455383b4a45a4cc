// The recorded-contents index's remaining entries on a store with two recordings, one finished
// and one still recording (live harness, the simulated tuner paced): the overrun check of the
// recording title, the thumbnail read with its size query, the fixed answers of the entries
// this host has nothing to do for, and the TOT filter requests through the recorder's task.
#include <cstring>
#include <vector>

#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/tests/recording_fixture.h"

namespace rec_test {
namespace {

class RecContentsEntries : public RecorderRecording {
 protected:
  // A second reservation brought to its recording, which goes on: the recording title's id,
  // 0 on failure.
  uint32_t start_recording() {
    const int64_t start = now() + 40, end = start + 60;
    end_ = end;
    if (!reserve(start, end, "second")) return 0;
    pmo_clock_advance_ms((start - 5 - now()) * 1000);
    uint32_t uid = 0;
    if (!quarn::testing::wait_for([&] { return DRTPF_Model_RecContents_GetRecordingTitleId(&uid) == 0; }, 30))
      return 0;
    return wait_recorded(0.5, uid) ? uid : 0;
  }
  int64_t end_ = 0;
};

TEST_F(RecContentsEntries, OnAStoreWithAFinishedAndARecordingTitle) {
  const uint32_t finished = record_reserved(1);
  ASSERT_NE(finished, 0u);
  EXPECT_EQ(DRTPF_Model_RecContents_IsOverrunRecording(), 0u) << "nothing records";
  const uint32_t recording = start_recording();
  ASSERT_NE(recording, 0u);
  ASSERT_NE(recording, finished);
  EXPECT_EQ(DRTPF_Model_RecContents_GetTitleCount(), 2u);

  // The overrun check reads the recording title's length: not negative while it grows.
  EXPECT_EQ(DRTPF_Model_RecContents_IsOverrunRecording(), 0u);
  rec_event_t* title = new rec_event_t{};
  ASSERT_EQ(DRTPF_Model_RecContents_GetTitle(recording, title), 0u);
  title->length = -1;
  ASSERT_EQ(DRTPF_Model_RecContents_ModifyTitle(recording, *title), 0u);
  EXPECT_EQ(DRTPF_Model_RecContents_IsOverrunRecording(), 1u) << "a negative length";
  title->length = 0;
  ASSERT_EQ(DRTPF_Model_RecContents_ModifyTitle(recording, *title), 0u);
  EXPECT_EQ(DRTPF_Model_RecContents_IsOverrunRecording(), 0u);
  delete title;

  // The thumbnail of the finished title: a size query without a buffer, then the bytes; a
  // title without one and an unknown title give the device layer's refusal.
  std::vector<uint8_t> thumb(600);
  for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = uint8_t(i * 7);
  ASSERT_EQ(DRTPF_Model_RecContents_SetThumbnailData(finished, thumb.data(), uint32_t(thumb.size())), 0u);
  uint32_t length = 0;
  EXPECT_EQ(DRTPF_Model_RecContents_ReadThumbnailData(finished, nullptr, &length, 0), 0u);
  EXPECT_EQ(length, thumb.size()) << "the size query";
  std::vector<uint8_t> got(1000, 0xEE);
  length = 0;
  EXPECT_EQ(DRTPF_Model_RecContents_ReadThumbnailData(finished, got.data(), &length, uint32_t(got.size())), 0u);
  ASSERT_EQ(length, thumb.size());
  EXPECT_EQ(std::memcmp(got.data(), thumb.data(), thumb.size()), 0);
  EXPECT_NE(DRTPF_Model_RecContents_ReadThumbnailData(finished + recording + 100, got.data(), &length,
                                                      uint32_t(got.size())),
            0u);

  // Fixed answers, with a recording running.
  struct Fixed {
    const char* name;
    uint32_t (*call)();
    uint32_t result;
  } fixed[] = {
      {"GetLastPlayTitleNum", DRTPF_Model_RecContents_GetLastPlayTitleNum, 0},
      {"GetTitleList", DRTPF_Model_RecContents_GetTitleList, 0x8000003F},
      {"Write", DRTPF_Model_RecContents_Write, 0x8000003F},
      {"Read", DRTPF_Model_RecContents_Read, 0x8000003F},
      {"ReleaseTitleList", DRTPF_Model_RecContents_ReleaseTitleList, 0},
      {"ModifyTitleList", DRTPF_Model_RecContents_ModifyTitleList, 0},
      {"CloseRecTitle", DRTPF_Model_RecContents_CloseRecTitle, 0},
      {"SyncRecTitle", DRTPF_Model_RecContents_SyncRecTitle, 0},
      {"WriteThumbnailData", DRTPF_Model_RecContents_WriteThumbnailData, 0},
      {"ChangeThumbErrState", DRTPF_Model_RecContents_ChangeThumbErrState, 0},
  };
  for (const Fixed& f : fixed) EXPECT_EQ(f.call(), f.result) << f.name;
  EXPECT_EQ(DRTPF_Model_RecContents_StartTotFilter(1, channel_.service_id), 0u);
  DRTPF_Model_RecContents_StopTotFilter();
  // Through the recorder's task (internal requests 13 and 14): the recording goes on.
  EXPECT_EQ(DRTPF_Model_Recorder_StartTotFilter(1, channel_.service_id), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_StopTotFilter(), 0u);
  EXPECT_EQ(DRTPF_Model_RecContents_GetRecStatus(), 4u);
  EXPECT_EQ(DRTPF_Model_RecContents_GetTitleCount(), 2u);

  // The recording runs to its end before the harness stops.
  pmo_clock_advance_ms((end_ + 2 - now()) * 1000);
  EXPECT_TRUE(wait_seen(NOTIFY_REC_FINALIZED, 2, 20000));
}

}  // namespace
}  // namespace rec_test
