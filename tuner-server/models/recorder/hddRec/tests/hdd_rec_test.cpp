// The HDD recording task recording the default broadcast from the simulated tuner's stream
// through the device recorder's copy path into a temporary title store: statuses and events,
// the title described from the EIT, the cluster files through ffprobe, a loss of lock with its
// no-data marks and trouble bit, a late start, and a title another instance adds meanwhile.
#include <gtest/gtest.h>

#include <sstream>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/recorder/hddFs/hdd_fs_internal.h"
#include "tuner-server/models/recorder/hddRec/tests/hdd_rec_fixture.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"

using namespace hdd_rec_test;

namespace {

// The guide's programme on the air at the stream's start.
quarn::tsgen::Programme programme_at_start() {
  const auto spec = quarn::tsgen::default_preset(kStreamUtc);
  const auto& svc = spec.streams[0].services[0];
  const int64_t jst = kStreamUtc + 9 * 3600;
  for (const auto& p : quarn::tsgen::programme_guide(kStreamUtc, svc))
    if (p.start_jst <= jst && jst < p.start_jst + p.duration) return p;
  return {};
}

// Packets per stream type of the cluster files, as ffprobe reads them ("codec:count" lines),
// and the programme numbers it finds.
std::string probe(const std::string& file) {
  return quarn::testing::command_output(
      "ffprobe -v error -count_packets -show_entries stream=codec_type,codec_name,nb_read_packets:program=program_num "
      "-of compact=p=0:nk=1 '" + file + "' 2>&1");
}

}  // namespace

class HddRecRecording : public HddRecTest {};

TEST_F(HddRecRecording, RecordsTheServiceWithItsStatusesEventsAndProgrammeInformation) {
  start();
  // The title is described from the EIT while it records.
  ASSERT_TRUE(quarn::testing::wait_for(
      [&] { return !params(kRecContentsEventTitleEitUpdated).empty(); }, 30));
  // End-time detection with the programme's duration known answers at once, and once.
  EXPECT_EQ(DRTPF_Model_HddRec_SetEndTimeDetection(1), 0u);
  pass(6);
  EXPECT_EQ(params(NOTIFY_REC_EIT_UPDATED, true).size(), 1u);
  EXPECT_TRUE(params(NOTIFY_REC_EIT_TIMEOUT, true).empty());
  psi_analyze_eit_t first{}, latest{};
  EXPECT_EQ(DRTPF_Model_HddRec_GetEitInfo(&first, &latest), 0u);
  EXPECT_EQ(latest.service_id, kService);
  const RecordedTitle t = stop();
  ASSERT_NE(t.number, 0u);

  EXPECT_EQ(params(M_NOTIFY_REC_STATUS_CHANGE), (std::vector<uint64_t>{2, 3, 4, 1, 0}));
  EXPECT_EQ(params(NOTIFY_REC_FINALIZED, true).size(), 1u);
  EXPECT_EQ(params(kRecContentsEventTitleEitUpdated).size(), 1u);
  EXPECT_TRUE(params(DATETIME_REQUEST_UPDATE_TOT).size() >= 2u);
  psi_analyze_tot_t tot{};
  EXPECT_EQ(DRTPF_Model_HddRec_GetTotInfo(&tot), 0u);
  {
    std::lock_guard<std::mutex> lk(error_mu());
    EXPECT_TRUE(error_calls().empty());
  }

  const quarn::tsgen::Programme p = programme_at_start();
  ASSERT_NE(p.event_id, 0);
  const hddfs::TitleEntry e = entry(t.number);
  const hddfs::Title2 t2 = title2(t.number);
  EXPECT_FALSE(e.recording());
  EXPECT_EQ(e.serviceId, kService);
  EXPECT_EQ(e.eventId, p.event_id);
  EXPECT_TRUE(e.flags & hddfs::kTitleEventIdValid);
  EXPECT_GT(e.nameLength, 0u);
  EXPECT_EQ(std::string(t2.title, t2.titleLength), p.name);
  EXPECT_EQ(t2.scheduledStartTime, uint32_t(p.start_jst));
  EXPECT_EQ(t2.scheduledEndTime, uint32_t(p.start_jst + p.duration));
  EXPECT_EQ(t2.contentNibble[0], uint8_t(p.genre.level1 << 4 | p.genre.level2));
  EXPECT_EQ(t2.contentNibble[1], 0xFF);
  EXPECT_EQ(t2.recordedState, 0u);
  EXPECT_GT(e.length, 45000u * 4);  // seconds of 45 kHz

  // ffprobe reads the cluster file as the service, with video and audio packets.
  const std::string out = probe(path("recording_data/ttsData000/00000.bin"));
  EXPECT_NE(out.find(std::to_string(kService)), std::string::npos) << out;
  std::istringstream lines(out);
  std::string line;
  uint64_t video = 0, audio = 0;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
    for (size_t i = 0; i + 2 < f.size(); i++) {
      const uint64_t n = std::strtoull(f[i + 2].c_str(), nullptr, 10);
      if (f[i] == "mpeg2video" && f[i + 1] == "video") video = std::max(video, n);
      if (f[i] == "aac" && f[i + 1] == "audio") audio = std::max(audio, n);
    }
  }
  EXPECT_GT(video, 60u) << out;
  EXPECT_GT(audio, 60u) << out;
}

TEST_F(HddRecRecording, ALossOfLockGivesNoDataMarksAndRecovers) {
  start();
  pass(8);
  {
    std::lock_guard<std::mutex> lk(feed().mu);
    feed().lost = true;
  }
  ASSERT_EQ(DRTPF_Model_HddRec_ChgTunerLocked(0), 0u);
  ASSERT_TRUE(quarn::testing::wait_for(
      [&] {
        const auto r = params(kHddRecEventNoneTs);
        return std::find(r.begin(), r.end(), kHddRecNoDataUnlocked) != r.end();
      },
      30));
  // Longer than the device's 6.5 s of latency, so that the marks lie beyond the data.
  pass(10);
  {
    std::lock_guard<std::mutex> lk(feed().mu);
    feed().lost = false;
  }
  ASSERT_EQ(DRTPF_Model_HddRec_ChgTunerLocked(1), 0u);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return params(kHddRecEventNoneTs).size() >= 2; }, 30));
  pass(4);
  const RecordedTitle t = stop();
  ASSERT_NE(t.number, 0u);
  EXPECT_EQ(params(kHddRecEventNoneTs), (std::vector<uint64_t>{kHddRecNoDataUnlocked, 0}));
  EXPECT_TRUE(title2(t.number).recordedState & 0x80u);
  EXPECT_FALSE(title2(t.number).recordedState & 0x1u);

  // The title holds a no-data mark of reason 0x01 between recorded data before and after.
  uint32_t title = t.number;
  ASSERT_EQ(DRTPF_Model_HddFs_OpenPlayTitle(&title, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  std::vector<uint8_t> buf(4 << 20);
  bool mark = false, data_after = false;
  const uint32_t length = entry(t.number).length;
  for (uint32_t at = 0; at < length; at += 22500) {
    HddFsReadReq r{};
    r.buffer = buf.data();
    r.size = uint32_t(buf.size());
    r.time = at;
    if (DRTPF_Model_HddFs_Read(&r, nullptr) != 0) continue;
    if (r.flags & kReadNoData) {
      if (r.size == kHddRecNoDataUnlocked) mark = true;
    } else if (mark && r.buffer != nullptr) {
      data_after = true;
    }
  }
  EXPECT_EQ(DRTPF_Model_HddFs_ClosePlayTitle(0), 0u);
  EXPECT_TRUE(mark);
  EXPECT_TRUE(data_after);
}

TEST_F(HddRecRecording, ALateStartAndAnotherInstancesTitleLeaveTheirMarksOnTheRightTitle) {
  start(kService, 30);
  pass(3);
  // Another instance opens a title after this recording's: it is now the list's last one.
  uint32_t own = 0;
  {
    uint32_t count = 0;
    hddfs::TitleEntry* e = nullptr;
    hddfs::Title2* t2 = nullptr;
    ASSERT_EQ(DRTPF_Model_HddFs_GetTitleList(&count, &own, &e, &t2), 0u);
    hddfs::lock_data();
    e[count] = hddfs::TitleEntry{};
    e[count].used = 1;
    e[count].flags = hddfs::kTitleRecording;
    e[count].uniqueId = 9999;
    e[count].mapNum = 14999;
    e[count].serviceId = 0x0401;
    t2[count] = hddfs::Title2{};
    t2[count].contentNibble[0] = t2[count].contentNibble[1] = t2[count].contentNibble[2] = 0xFF;
    hddfs::set_title_count(count + 1);
    hddfs::recompute_checksums();
    hddfs::unlock_data();
    DRTPF_Model_HddFs_ReleaseTitleList();
  }
  ASSERT_NE(own, 0u);
  pass(4);
  const RecordedTitle t = stop();
  EXPECT_EQ(t.number, own);
  EXPECT_NE(t.uid, 9999u);
  EXPECT_EQ(HddRec_LastFinishedUid(), entry(own).uniqueId);
  const hddfs::Title2 mine = title2(own);
  const hddfs::Title2 other = title2(own + 1);
  EXPECT_EQ(mine.recordedState & 0x1u, 0x1u);
  EXPECT_GT(mine.titleLength, 0u);
  EXPECT_EQ(other.recordedState, 0u);
  EXPECT_EQ(other.titleLength, 0u);
  EXPECT_EQ(entry(own + 1).uniqueId, 9999u);
  EXPECT_EQ(entry(own + 1).nameLength, 0u);
}

TEST_F(HddRecRecording, AFullStorageStopsTheRecordingThroughTheCallbackOnce) {
  start();
  pass(3);
  HddFs_SetSimulation(kHddSimFull);
  ASSERT_TRUE(quarn::testing::wait_for(
      [] {
        std::lock_guard<std::mutex> lk(error_mu());
        return !error_calls().empty();
      },
      30));
  pass(3);  // more data and the write error's escape reach the task
  HddFs_SetSimulation(kHddSimNone);
  const RecordedTitle t = stop();
  EXPECT_NE(t.number, 0u);
  std::lock_guard<std::mutex> lk(error_mu());
  ASSERT_EQ(error_calls().size(), 1u);
  EXPECT_EQ(error_calls()[0].reason, 4u);
  EXPECT_EQ(error_calls()[0].stop, 1u);
  EXPECT_EQ(error_calls()[0].during, 1u);
}
