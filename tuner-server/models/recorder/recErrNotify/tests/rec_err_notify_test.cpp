// The recording-error notification against the real mail storage and a stand-in dispatcher
// queue: the handler table cell by cell, one mail per reservation and the mail's text.
#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

uint8_t g_state = 0;
uint32_t system_state(uint8_t* s) {
  *s = g_state;
  return 0;
}

pmo_time_t at(int hour, int minute) {
  _pmo_datetime_t d{};
  d.year = 2026;
  d.month = 12;
  d.day = 16;
  d.hour = hour;
  d.minute = minute;
  pmo_time_t t = 0;
  pmo_datetime_to_time(&d, &t);
  return t;
}

class RecErrNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pmo_libinit(), 0);
    DRTPF_Model_ResetQueueIds();
    DRTPF_Model_ResetPeers();
    pmo_clock_inject(1797390000, 0);
    gModelQueue = pmo_msgq_create(kModelEventSize, 64, kModelQueueName);
    ASSERT_GT(gModelQueue.load(), 0);
    ASSERT_EQ(DRTPF_Model_Mail_Initialize(), 0u);
    model_peers_t p{};
    p.system_get_state = system_state;
    DRTPF_Model_SetPeers(p);
    g_state = 0;
    rec_err_notify_reset();
  }
  void TearDown() override {
    DRTPF_Model_Mail_Stop();
    DRTPF_Model_Mail_Clear();
    pmo_clock_release();
    pmo_runtime_reset();
    DRTPF_Model_ResetQueueIds();
    DRTPF_Model_ResetPeers();
    rec_err_notify_reset();
  }

  // The codes posted since the last call.
  static std::vector<uint32_t> codes() {
    std::vector<uint32_t> out;
    _event_t e;
    while (pmo_msgq_read_timed(gModelQueue.load(), &e, 0) == 1)
      if (e.header.type == M_NOTIFY_REC_ERROR) out.push_back(static_cast<uint32_t>(e.params[0]));
    return out;
  }
  // The recording mails: {type, text}, oldest first.
  static std::vector<std::pair<uint8_t, std::string>> mails() {
    std::vector<std::pair<uint8_t, std::string>> out;
    DRTPF_MailRecord_t* r = nullptr;
    if (DRTPF_Model_Mail_GetMail(kRecErrMailAccount, &r) != 0) return out;
    for (; r; r = r->pNext)
      out.emplace_back(r->mail.mail_type, std::string(reinterpret_cast<const char*>(r->mail.message),
                                                       r->mail.message_length ? r->mail.message_length - 1 : 0));
    DRTPF_Model_Mail_ReleaseMail(kRecErrMailAccount);
    return out;
  }
  static RecErrNotifyInfo record(uint32_t type, uint32_t situation, uint32_t id, uint32_t suppress = 0) {
    RecErrNotifyInfo info;
    DRTPF_Model_RecErrNotify_InitRecErrNotifyInfo(&info);
    info.errorType = type;
    info.errorSituation = situation;
    info.suppress = suppress;
    info.mail.reservationId = id;
    info.mail.startTime = static_cast<uint32_t>(at(20, 0));
    info.mail.endTime = static_cast<uint32_t>(at(21, 0));
    return info;
  }
};

constexpr uint32_t kOtr = kRecErrReservationNone;

TEST_F(RecErrNotify, TableCellsGiveTheirCodeAndMail) {
  struct Case {
    uint32_t type, situation;
    uint8_t state;
    uint32_t id, suppress, code;
    uint8_t mail;
  };
  const Case cases[] = {
      {1, 1, 0, kOtr, 0, 0x00020064, 0},       // no error, one-touch start
      {1, 1, 12, 7, 0, 0, 0},                  // no error, reserved start in standby: nothing
      {1, 3, 0, 7, 0, 0x00020190, 0},          // no error at the end
      {2, 1, 0, 7, 0, 0x800200C9, 13},         // no volume, reserved start
      {2, 1, 0, 7, 1, 0, 13},                  // ... suppressed: the mail only
      {2, 1, 12, 7, 0, 0, 13},                 // ... in standby: the mail only
      {2, 2, 12, 7, 0, 0, 14},                 // no volume while recording in standby
      {2, 2, 0, 7, 0, 0x8002012D, 14},         // ... viewing: code and mail
      {2, 2, 0, kOtr, 0, 0x8002012D, 0},       // ... a one-touch recording gets no mail
      {2, 5, 0, kOtr, 0, 0x80020259, 0},       // no volume when the list loads
      {3, 1, 0, 7, 0, 0x800200CA, 15},         // volume failure
      {4, 1, 0, kOtr, 0, 0x80020067, 0},       // full volume, one-touch start: no mail
      {4, 4, 0, 7, 0, 0x800201F7, 0},          // full volume at activation
      {5, 1, 0, 7, 0, 0x800200C9, 13},         // still detecting: as no volume
      {5, 4, 0, 7, 0, 0x800201F5, 0},          // ... at activation
      {5, 2, 0, 7, 0, 0, 0},                   // ... while recording, viewing: no handler
      {6, 1, 12, 7, 0, 0, 19},                 // title number at its maximum
      {7, 1, 0, 7, 0, 0x800200CE, 9},          // no signal
      {9, 1, 0, 7, 0, 0, 0},                   // service error of a reservation: no handler
      {9, 1, 0, kOtr, 0, 0x8002006C, 0},       // ... of a one-touch start
      {10, 3, 0, 7, 0, 0x8002019B, 10},        // past its end
      {10, 5, 0, 7, 0, 0x80020261, 10},        // past its end when the list loads
      {11, 1, 0, 7, 0, 0, 11},                 // started in the middle
      {12, 2, 0, 7, 0, 0, 12},                 // aborted
      {12, 2, 0, kOtr, 0, 0, 0},               // ... a one-touch recording: no mail
      {13, 2, 12, kOtr, 0, 0, 20},             // a reservation stops the one-touch recording
      {13, 2, 12, 7, 0, 0, 0},                 // ... only for the one-touch recording
      {13, 2, 0, kOtr, 0, 0x80020138, 0},
      {13, 4, 0, kOtr, 0, 0x80020200, 0},
      {14, 1, 0, kOtr, 0, 0x80020071, 0},      // reservation start during a one-touch start
      {15, 1, 0, 7, 0, 0, 0},                  // invalid type
      {2, 6, 0, 7, 0, 0, 0},                   // invalid situation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " situation " << c.situation << " state "
                                      << int(c.state) << " id " << c.id << " suppress " << c.suppress);
    DRTPF_Model_Mail_AllDelete(kRecErrMailAccount);
    rec_err_notify_reset();
    g_state = c.state;
    DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(record(c.type, c.situation, c.id, c.suppress));
    const auto posted = codes();
    if (c.code) {
      EXPECT_EQ(posted, std::vector<uint32_t>{c.code});
    } else {
      EXPECT_TRUE(posted.empty());
    }
    const auto m = mails();
    if (c.mail) {
      ASSERT_EQ(m.size(), 1u);
      EXPECT_EQ(m[0].first, c.mail);
      EXPECT_EQ(m[0].second.rfind(rec_err_notify_mail_text(c.mail), 0), 0u) << m[0].second;
    } else {
      EXPECT_TRUE(m.empty());
    }
  }
}

TEST_F(RecErrNotify, OneMailPerReservationUntilTheNextRecording) {
  // No volume at activation, then again at its start: two notices, one mail.
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(record(2, 4, 7));
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(record(2, 1, 7));
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(record(2, 2, 7));
  EXPECT_EQ(codes(), (std::vector<uint32_t>{0x800201F5, 0x800200C9, 0x8002012D}));
  ASSERT_EQ(mails().size(), 1u);
  EXPECT_EQ(rec_err_notify_mailed_id(), 7u);
  // One-touch recordings are never held back; another reservation mails again.
  g_state = 12;
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(record(13, 2, kOtr));
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(record(13, 2, kOtr));
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(record(2, 1, 8));
  EXPECT_EQ(mails().size(), 4u);
  // Once forgotten (as a new recording does), the reservation mails again.
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(record(2, 1, 8));
  EXPECT_EQ(mails().size(), 4u);
  rec_err_notify_reset();
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(record(2, 1, 8));
  EXPECT_EQ(mails().size(), 5u);
  EXPECT_EQ(DRTPF_Model_RecErrNotify_SendMail(nullptr), 0x80000001u);
}

TEST_F(RecErrNotify, MailTextWritesTimesInTwelveHours) {
  RecErrMailRequest m{};
  m.mailType = 12;
  m.reservationId = 3;
  m.startTime = static_cast<uint32_t>(at(12, 5));
  m.endTime = static_cast<uint32_t>(at(13, 40));
  ASSERT_EQ(DRTPF_Model_RecErrNotify_SendMail(&m), 0u);
  // Before midnight, and an end not after the start.
  m.reservationId = 4;
  m.startTime = static_cast<uint32_t>(at(0, 30));
  m.endTime = m.startTime;
  ASSERT_EQ(DRTPF_Model_RecErrNotify_SendMail(&m), 0u);
  const auto list = mails();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].second, "予約録画を停止しました。\n\n\n時間 :12/16 PM  0: 5 ~ PM  1:40\n番組名:タイマー予約\n");
  EXPECT_EQ(list[1].second, "予約録画を停止しました。\n\n\n時間 :12/16 AM  0:30 ~  \n番組名:タイマー予約\n");
}

TEST_F(RecErrNotify, LongNamesAreClampedToTheirFieldAndFitTheText) {
  // 49 kanji fill the 98-byte field; each becomes 3 bytes of UTF-8. A length beyond the field
  // reads no further than it.
  RecErrMailRequest m{};
  m.mailType = 10;
  m.reservationId = 5;
  for (uint32_t i = 0; i < kRecErrNameField; i += 2) {
    m.eventName[i] = 0x30;
    m.eventName[i + 1] = 0x21;
  }
  m.eventNameLength = 0xFFFF;
  ASSERT_EQ(DRTPF_Model_RecErrNotify_SendMail(&m), 0u);
  char name[240];
  ASSERT_EQ(EightUnitCodeToUTF8(name, sizeof name, m.eventName, kRecErrNameField), 147);
  const auto list = mails();
  ASSERT_EQ(list.size(), 1u);
  const std::string tail = std::string("番組名:") + name + "\n";
  ASSERT_GE(list[0].second.size(), tail.size());
  EXPECT_EQ(list[0].second.substr(list[0].second.size() - tail.size()), tail);
}

TEST(RecErrSituation, CodesFallIntoTheirClasses) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x00020064, 1}, {0x8002006C, 1}, {0x800200C7, 1}, {0x80020071, 1}, {0x8002006D, 0},
      {0x000200C8, 2}, {0x800200CC, 0}, {0x8002012B, 2}, {0x80020138, 3}, {0x8002018F, 3},
      {0x8002019B, 4}, {0x800201F3, 4}, {0x000201F5, 5}, {0x80020200, 5}, {0x80020257, 5},
      {0x80020261, 6}, {0x800202BB, 6}, {0, 0}};
  for (const auto& [code, cls] : cases)
    EXPECT_EQ(DRTPF_Model_RecErrNotify_TypeOfErrSituation(code), cls) << std::hex << code;
}

}  // namespace
