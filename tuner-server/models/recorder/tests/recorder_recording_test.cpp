// A reservation recorded end to end in the live harness: the simulated tuner (driver proxy in
// this process, paced), a tsgen broadcast longer than any recording here, channel lists made
// from its map, a temporary recording volume; the title checked with libaribb24 and ffprobe.
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>

#include "tools/testing/testing.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/live/tests/driver_fixture.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/services/mac_storage.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/tests/recorder_fixture.h"
#include "tuner-server/models/recorder/tests/recording_fixture.h"
#include "tuner-server/runtime/macpd/macpd_storage_manager.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "platform/foundation/paths.h"
#include "platform/tuner-device/sim_tuner.h"

namespace rec_test {
namespace {

std::string aribb24_decode(const char* bytes, size_t n) {
  arib_instance_t* inst = arib_instance_new(nullptr);
  arib_decoder_t* dec = arib_get_decoder(inst);
  char out[1024] = {};
  arib_initialize_decoder(dec);
  const size_t len = arib_decode_buffer(dec, reinterpret_cast<const unsigned char*>(bytes), n, out, sizeof out - 1);
  arib_finalize_decoder(dec);
  arib_instance_destroy(inst);
  // libaribb24 keeps the full-width alphanumerics and spaces that the system's converter
  // shows as ASCII (the ARIB display rule); fold them alike before comparing.
  std::string folded;
  const std::string text(out, len);
  for (size_t i = 0; i < text.size();) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (i + 2 < text.size() && b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) {
      folded += ' ';
      i += 3;
    } else if (i + 2 < text.size() && b(0) == 0xEF && (b(1) == 0xBC || b(1) == 0xBD)) {
      const uint32_t cp = 0xF000 | (uint32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      if (cp >= 0xFF01 && cp <= 0xFF5E) {
        folded += static_cast<char>(cp - 0xFF01 + 0x21);
      } else {
        folded.append(text, i, 3);
      }
      i += 3;
    } else {
      folded += text[i++];
    }
  }
  return folded;
}

TEST_F(RecorderRecording, ATimerReservationRecordsItsTitleAndFinalizes) {
  if (getenv("REC_LOG")) RecSchedLog_SetLevel(3);
  start_recorder();
  const uint32_t key = DRTPF_Model_Recorder_Compose(1, channel_.service_id);
  // About 40 s ahead; a timer reservation lasts at least 60 s. The runtime clock is moved over
  // the waits, while the stream (real time) is recorded for some seconds. Each move stops more
  // than the tolerance of its timing check short of the step it waits for, so that a step taken
  // at once on the move, not at its time, fails the check.
  const int64_t start = now() + 40, end = start + 60;
  _event_t r{};
  (void)key;
  // As the media-server back end asks: a timer reservation with a label, recorded once.
  RecRequest* rr = DRTPF_Model_Recorder_AllocateRecRequest();
  ASSERT_NE(rr, nullptr);
  RecRequest_Initialize(rr, kReservationIdNone, 2, 1, channel_.service_id, -1, static_cast<int32_t>(start),
                        static_cast<int32_t>(end), 0, 0, 0, 0, "title", 5, "my label", 8, 0, 0, 1, nullptr, 0, 0);
  ASSERT_TRUE(request(M_RECORDER_REQUEST_ADD_RESERVATION_EX, &r, reinterpret_cast<uintptr_t>(rr)));
  ASSERT_EQ(r.params[0], 0u);
  EXPECT_NE(rr->reservationId, kReservationIdNone);
  DRTPF_Model_Recorder_FreeRecRequest(rr);
  pmo_clock_advance_ms((start - 18 - now()) * 1000);

  // The recording unit is asked for at start - 15: tuning, then tuned.
  ASSERT_TRUE(wait_seen(M_NOTIFY_REC_STATUS_CHANGE, 1, 15000));
  EXPECT_NEAR(static_cast<double>(now()), static_cast<double>(start - 15), 2.0);
  ASSERT_TRUE(wait_seen(M_NOTIFY_REC_STATUS_CHANGE, 2, 15000));
  // Recording from just before the start.
  pmo_clock_advance_ms((start - 8 - now()) * 1000);
  ASSERT_TRUE(wait_seen(M_NOTIFY_REC_STATUS_CHANGE, 3, 15000));
  EXPECT_NEAR(static_cast<double>(now()), static_cast<double>(start - 5), 2.0);
  // The index announces the recording before the scheduler hears that it started and times
  // the stop from the clock as it reads it then: the clock is moved only once the scheduler
  // records, or the move lands before that and the end looks reached.
  ASSERT_TRUE(live_test::eventually([] { return RecScheduler_DebugState() == RecReservationState_REC; }, 15000));
  // The stop at end + 2 (the stream records meanwhile, about 4 s of it).
  pmo_clock_advance_ms((end - 2 - now()) * 1000);
  ASSERT_TRUE(wait_seen(NOTIFY_REC_FINALIZED, 1, 20000));
  EXPECT_NEAR(static_cast<double>(now()), static_cast<double>(end + 2), 3.0);
  std::vector<uint32_t> statuses;
  for (const _event_t& e : seen(M_NOTIFY_REC_STATUS_CHANGE)) statuses.push_back(static_cast<uint32_t>(e.params[0]));
  EXPECT_EQ(statuses, (std::vector<uint32_t>{2, 3, 4, 0}));
  uint32_t count = 99;
  EXPECT_EQ(DRTPF_Model_Recorder_GetListCount(&count), 0u);
  EXPECT_EQ(count, 0u);

  // The title: its programme name as broadcast, converted as libaribb24 reads it.
  ASSERT_EQ(DRTPF_Model_RecContents_GetTitleCount(), 1u);
  uint32_t uid = 0;
  ASSERT_EQ(DRTPF_Model_RecContents_GetContentIdFromIndex(0, &uid), 0u);
  auto title = std::make_unique<rec_event_t>();
  ASSERT_EQ(DRTPF_Model_Recorder_GetTitleInfoByUid(uid, title.get()), 0u);
  EXPECT_GT(title->nameLength, 0u);
  EXPECT_EQ(std::string(title->title), aribb24_decode(title->name, title->nameLength));
  EXPECT_FALSE(std::string(title->title).empty());
  EXPECT_EQ(title->serviceId, channel_.service_id);
  EXPECT_EQ(title->waveType, 1u);
  EXPECT_EQ(std::string(title->label), "my label");
  EXPECT_GT(title->length, 0);

  // The stream file: ffprobe finds the service with video and audio, as long as the title.
  const std::string file = find_file(root_, std::to_string(uid) + ".ts").empty()
                               ? find_file(quarn::testing::home(), std::to_string(uid) + ".ts")
                               : find_file(root_, std::to_string(uid) + ".ts");
  ASSERT_FALSE(file.empty());
  const std::string streams = quarn::testing::command_output(
      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file + "' 2>/dev/null");
  EXPECT_NE(streams.find("video"), std::string::npos) << streams;
  EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
  const std::string duration = quarn::testing::command_output(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "' 2>/dev/null");
  EXPECT_NEAR(std::atof(duration.c_str()), title->length, 1.5) << duration;

  // The date filter of the title list counts in Japan time. The start comes from the
  // simulated device, which keeps the host's clock, not the injected one: in the runtime's
  // seconds (UTC + 9 h on any host) it lies within the minutes this test has run, and its date
  // is the day the list is filtered by.
  const int64_t japanNow = static_cast<int64_t>(time(nullptr)) + 9 * 3600;
  EXPECT_LE(static_cast<int64_t>(title->startTime), japanNow);
  EXPECT_GT(static_cast<int64_t>(title->startTime), japanNow - 600);
  _pmo_datetime_t dt{};
  pmo_time_to_datetime(title->startTime, &dt);
  char day[9];
  std::snprintf(day, sizeof day, "%04d%02d%02d", dt.year, dt.month, dt.day);
  auto list = std::make_unique<rec_event_t[]>(2);
  uint32_t listed = 0;
  EXPECT_EQ(DRTPF_Model_Recorder_GetRecList(list.get(), &listed, 2, day), 0u);
  EXPECT_EQ(listed, 1u);
  EXPECT_EQ(DRTPF_Model_Recorder_GetRecList(list.get(), &listed, 2, "20240105"), 0u);
  EXPECT_EQ(listed, 0u);
  // A recording in progress is not deletable; a finished title is.
  EXPECT_EQ(DRTPF_Model_Recorder_DeleteTitleByUid(uid), 0u);
  EXPECT_EQ(DRTPF_Model_RecContents_GetTitleCount(), 0u);
}

// The driver goes on recording when the tuner server dies: the recorder's start stops what a
// previous run left recording, so that title is finished and listed.
TEST_F(RecorderRecording, ARecordingLeftByAPreviousRunIsFinishedAtStart) {
  DRTPF_PD_Tuner_SetSource(0, 1);
  DRTPF_PD_Tuner_SetServiceid(0, channel_.service_id);
  uint8_t locked = 0;
  ASSERT_EQ(DRTPF_PD_Tuner_SetChannel(0, channel_.mhz, &locked), 0);
  ASSERT_EQ(DRTPF_PD_MACCONTENTS_Initialize(), 0u);
  pd_mac_contents_rec_setting_t setting{};
  uint32_t id = 0;
  bool flag = false;
  ASSERT_EQ(DRTPF_PD_MACCONTENTS_SetRecordingInfo(&id, setting, &flag), 0u);
  ASSERT_EQ(DRTPF_PD_MACCONTENTS_StartRecording(), 0u);
  ASSERT_TRUE(wait_recorded(2.0, id));
  pd_mac_contents_status_t status{};
  ASSERT_EQ(DRTPF_PD_MACCONTENTS_GetRecordStetus(&status), 0u);
  ASSERT_NE(status.recordingState, 0);

  start_recorder();
  EXPECT_TRUE(live_test::eventually([] {
    pd_mac_contents_status_t s{};
    return DRTPF_PD_MACCONTENTS_GetRecordStetus(&s) == 0 && s.recordingState == 0;
  }, 10000));
  auto title = std::make_unique<rec_event_t>();
  ASSERT_EQ(DRTPF_Model_Recorder_GetTitleInfoByUid(id, title.get()), 0u);
  EXPECT_GE(title->length, 2);
  EXPECT_EQ(DRTPF_Model_RecContents_GetRecStatus(), 0u);
}

// A reservation whose title cannot be made (the volume is full) or whose service is unknown: the
// error is reported, a started recording process is finalized and the tuner given back, and
// the next reservation is armed.
TEST_F(RecorderOnFullVolume, AFailedStartReportsFinalizesAndArmsTheNext) {
  start_recorder();
  const int64_t start = now() + 40, end = start + 60;
  _event_t r{};
  ASSERT_TRUE(request(M_RECORDER_REQUEST_ADD_TIMER_RESERVATION, &r,
                      DRTPF_Model_Recorder_Compose(1, channel_.service_id), start, end, 0));
  ASSERT_EQ(r.params[0], 0u);
  // An unknown service after it.
  ASSERT_TRUE(request(M_RECORDER_REQUEST_ADD_TIMER_RESERVATION, &r, DRTPF_Model_Recorder_Compose(1, 0x0999),
                      end + 100, end + 200, 0));
  ASSERT_EQ(r.params[0], 0u);
  // And a third one, to be armed after both failed.
  ASSERT_TRUE(request(M_RECORDER_REQUEST_ADD_TIMER_RESERVATION, &r,
                      DRTPF_Model_Recorder_Compose(1, channel_.service_id), end + 1000, end + 1100, 0));
  ASSERT_EQ(r.params[0], 0u);

  // The clock is moved to each step's time (channel selection at start - 15, the recording's
  // start at start - 5): their timing is checked above.
  pmo_clock_advance_ms((start - 15 - now()) * 1000);
  ASSERT_TRUE(wait_seen(M_NOTIFY_REC_STATUS_CHANGE, 2, 20000));  // tuning, tuned
  pmo_clock_advance_ms((start - 5 - now()) * 1000);
  ASSERT_TRUE(wait_seen(NOTIFY_REC_FINALIZED, 1, 20000));
  auto errors = seen(M_NOTIFY_REC_ERROR);
  ASSERT_FALSE(errors.empty());
  // The full volume cannot be selected: the recording finds either no volume (2) or, where the
  // start-up volume stayed selected, a full one (4, that volume being measured full as well).
  EXPECT_TRUE(errors[0].params[0] == 0x800200C9u || errors[0].params[0] == 0x800200CBu) << errors[0].params[0];
  EXPECT_EQ(DRTPF_Model_RecContents_GetRecStatus(), 0u);
  EXPECT_EQ(DRTPF_Model_RecContents_GetTitleCount(), 0u);

  // The unknown service: refused at its selection and dropped; a reserved start has no
  // notice for a service error.
  const size_t before = seen(M_NOTIFY_REC_ERROR).size();
  pmo_clock_advance_ms((end + 100 - 15 - now()) * 1000);
  ASSERT_TRUE(live_test::eventually([] {
    uint32_t count = 0;
    return DRTPF_Model_Recorder_GetListCount(&count) == 0 && count == 1;
  }, 20000));
  EXPECT_EQ(seen(M_NOTIFY_REC_ERROR).size(), before);
  // The third reservation is the one armed now: its channel selection at its start - 15.
  uint32_t id = 0, state = 0;
  RecScheduler_NearestStatus(&id, &state);
  EXPECT_EQ(state, static_cast<uint32_t>(RecReservationState_IDLE));
}

}  // namespace
}  // namespace rec_test
