// Recording across the two tuner-server processes: quarn-server -p 0 and -p 1 beside
// UsbOstraDriver on one fast test clock, over the paced test broadcast with video and audio.
// This process reserves through instance 0 as a third instance (operation 21) and reads both
// lists (operation 25). One run of the two instances serves every check:
//   1. two overlapping reservations: the nearest goes to instance 1 at its selection, instance 0
//      records the other; instance 1's result (operation 23) finishes instance 0's record; both
//      titles play (video and audio), carry their programme's name and start, and both lists
//      end empty;
//   2. a third reservation inside both, made while both record, is abandoned past its end when
//      instance 0 is free again: error 10 in the saved error list, one mail;
//   3. instance 1 killed while it records a handed-over reservation: instance 0 takes it back
//      and records its rest.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/models/recorder/recScheduler/reservation_info.h"
#include "tuner-server/models/recorder/tests/instances_client.h"
#include "tuner-server/models/recorder/tests/process_recording.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

using rec_test::find;
using rec_test::list_of;
using rec_test::reserve;

// The tuner server's saved data of an instance, read or written by `use` in this process.
template <typename F>
auto with_saved_data(uint32_t instance, F use) {
  quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
  quarn::UserDefaults::reset_standard();
  MacPD_resetHostState();
  MacPD_setSavedDataInstance(instance);
  auto result = use();
  MacPD_resetHostState();
  quarn::UserDefaults::reset_standard();
  quarn::Bundle::reset_main();
  return result;
}

std::vector<uint8_t> saved(const char* name) {
  uint32_t length = 0;
  if (!MacPD_isExistSavedData(name, &length) || length == 0) return {};
  std::vector<uint8_t> bytes(length);
  uint32_t got = 0;
  MacPD_LoadData(name, bytes.data(), length, &got);
  bytes.resize(got);
  return bytes;
}

// Instance 0's saved error list.
std::vector<ReservationInfo> saved_error_list() {
  const std::vector<uint8_t> b = with_saved_data(0, [] { return saved("/data/RecReservationErr.data"); });
  std::vector<ReservationInfo> out;
  uint32_t count = 0;
  if (b.size() < 4) return out;
  std::memcpy(&count, b.data(), 4);
  for (uint32_t i = 0; i < count && 4 + (i + 1) * kReservationStoredSize <= b.size(); ++i) {
    ReservationInfo r;
    if (ReservationInfo_Deserialize(&r, b.data() + 4 + i * kReservationStoredSize, kReservationStoredSize) == kRsvOk)
      out.push_back(r);
  }
  return out;
}

// The mail types of instance 0's saved recording messages, oldest first.
std::vector<uint8_t> saved_recording_mail_types() {
  const std::vector<uint8_t> b = with_saved_data(0, [] { return saved("/data/MailRecKey.data"); });
  std::vector<uint8_t> types;
  if (b.size() < kMailSavedHeaderSize || b[0] != 0x7F) return types;
  uint32_t count = 0;
  std::memcpy(&count, b.data() + 4, 4);
  size_t pos = kMailSavedHeaderSize;
  for (uint32_t i = 0; i < count && pos + sizeof(DRTPF_MailDesc_t) <= b.size(); ++i) {
    DRTPF_MailDesc_t m;
    std::memcpy(&m, b.data() + pos, sizeof m);
    types.push_back(m.mail_type);
    pos += sizeof m + m.message_length;
  }
  return types;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RecInstancesRecording, BothRecordAThirdInsideBothIsAbandonedAndAKilledInstancesRestIsRecorded) {
  ASSERT_EQ(pmo_libinit(), 0);
  rec_test::ProcessRecorder p;
  std::string error;
  ASSERT_TRUE(p.start(&error)) << error << p.log();
  ASSERT_TRUE(with_saved_data(1, [] {
    live_lists::save_lists(live_lists::read_map(std::getenv("QUARN_TUNER_MAP")));
    uint32_t length = 0;
    return MacPD_isExistSavedData("/data/TRServiceInfoList.dat", &length) && length > 0;
  }));
  rec_test::SecondInstance server1(p.clock());
  ASSERT_GT(server1.pid, 0);
  TunerIFProxy_SetStartOptions(2, 1);
  auto log1 = [&] { return server1.log(); };

  std::vector<ReservationInfo> list0, list1;
  const ReservationInfo* r = nullptr;
  const bool ready = quarn::testing::wait_for(
      [&] { return TunerIFProxyClient_GetBriscaNum() == 2 && list_of(0, &list0) && list_of(1, &list1); }, 30);
  ASSERT_TRUE(ready) << p.log() << log1();

  // 1. Overlapping: the first (nearest) goes to instance 1 at its selection, which is due at
  // once; instance 0 records the second, which ends first.
  const int64_t s = p.now() + 30;
  const uint32_t first = reserve(s, s + 150, 0x0400);
  const uint32_t second = reserve(s + 20, s + 130, 0x0401);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  const bool handed = quarn::testing::wait_for([&] {
    return list_of(0, &list0) && (r = find(list0, first)) && r->briscaXNo == 1 && list_of(1, &list1) &&
           list1.size() == 1;
  }, 20);
  EXPECT_TRUE(handed) << p.log() << log1();
  // 2. While both record, a third inside both: nobody is free for it.
  quarn::testing::wait_for([&] { return p.now() > s + 25; }, 20);
  const uint32_t third = reserve(s + 50, s + 110, 0x0400);
  EXPECT_NE(third, 0u);
  // Instance 0's record of the first stays handed over until instance 1's result removes it;
  // it is never taken back.
  bool taken_back = false;
  const bool empty = quarn::testing::wait_for([&] {
    if (!list_of(0, &list0) || !list_of(1, &list1)) return false;
    if ((r = find(list0, first)) && r->briscaXNo != 1) taken_back = true;
    return list0.empty() && list1.empty();
  }, 40);
  EXPECT_TRUE(empty) << list0.size() << " " << list1.size() << p.log() << log1();
  EXPECT_FALSE(taken_back);
  EXPECT_GE(p.now(), s + 150) << "instance 0's record of the first went before it ended";
  std::vector<rec_test::StoredTitle> titles = rec_test::stored_titles(p);
  ASSERT_EQ(titles.size(), 2u) << p.log() << log1();
  for (const auto& t : titles) {
    const rec_test::Probe pr = rec_test::probe(t.title.file);
    EXPECT_TRUE(t.finished && pr.video && pr.audio) << t.title.file;
    // 150 and 110 s of the fast clock: 15 and 11 s of stream.
    EXPECT_GT(pr.duration, 9.0) << t.title.file;
    // Either instance's recorder names the title after the programme its stream carried
    // (instance 1 records from the partial stream, whose EIT gives it).
    const rec_test::StoredProgramme programme =
        rec_test::stored_programme(p.title_dir() + "/" + std::to_string(t.title.uid) + ".rec");
    EXPECT_FALSE(programme.title.empty()) << t.title.file << log1();
    EXPECT_GT(programme.start, 0) << t.title.file;
  }

  // 3. A reservation handed to instance 1, which is killed once it records.
  const int64_t s4 = p.now() + 20;
  const uint32_t fourth = reserve(s4, s4 + 80, 0x0400);
  ASSERT_NE(fourth, 0u);
  const bool handed4 = quarn::testing::wait_for([&] {
    return list_of(0, &list0) && (r = find(list0, fourth)) && r->briscaXNo == 1;
  }, 20);
  EXPECT_TRUE(handed4);
  quarn::testing::wait_for([&] { return p.now() > s4 + 15; }, 20);
  kill(server1.pid, SIGKILL);
  waitpid(server1.pid, nullptr, 0);
  server1.pid = -1;
  // Taken back within the next check (10 s) and recorded to its end here.
  bool back = false;
  const bool done4 = quarn::testing::wait_for([&] {
    if (!list_of(0, &list0)) return false;
    if ((r = find(list0, fourth)) && r->briscaXNo == 0) back = true;
    titles = rec_test::stored_titles(p);
    // Instance 1's title of it stays unfinished; instance 0 records the rest as a new one.
    return list0.empty() && titles.size() == 4 && titles.back().finished;
  }, 30);
  EXPECT_TRUE(back);
  std::string seen;
  for (const auto& t : titles)
    seen += " " + std::to_string(t.title.uid) + (t.finished ? "f" : "") + ":" + std::to_string(t.title.length);
  EXPECT_TRUE(done4) << list0.size() << " titles" << seen;
  if (titles.size() == 4) {
    const rec_test::Probe pr = rec_test::probe(titles.back().title.file);
    EXPECT_TRUE(pr.video && pr.audio) << titles.back().title.file;
    // The rest: less than the whole 8 s, more than nothing.
    EXPECT_GT(pr.duration, 1.0);
    EXPECT_LT(pr.duration, 7.5);
  }

  TunerIFProxyClient_Reset();
  TunerIFProxy_SetStartOptions(0, 1);
  p.stop();
  const std::string log0 = p.log();
  // The third was abandoned once, past its end, with the recording-error notification of an
  // end: error 10 in the saved error list and one mail of that kind.
  EXPECT_EQ(count_of(log0, "abandon reservation because of endTime"), 1u) << log0;
  EXPECT_NE(log0.find("recording error REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME (situation 3)"), std::string::npos);
  const std::vector<ReservationInfo> errors = saved_error_list();
  // Only the third: the recordings that succeeded, on either instance, leave no error record.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reservationId, third);
  EXPECT_EQ(errors[0].xsrsInfo.recErr, uint32_t(REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME));
  const std::vector<uint8_t> mails = saved_recording_mail_types();
  EXPECT_EQ(std::count(mails.begin(), mails.end(), uint8_t(10)), 1) << mails.size();
  pmo_clock_release();
  pmo_runtime_reset();
}

}  // namespace
