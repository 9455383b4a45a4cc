// The recorder's checks before a one-touch recording starts: the error type each volume,
// video, title-count and service state gives, and a refused start reported and not prepared.
#include <gtest/gtest.h>

#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recMain/recorder_model_internal.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

TEST(OtrStartChecks, ErrorTypeOfEachState) {
  struct Case {
    const char* name;
    RecorderOtrCheck check;
    uint32_t kind;
  };
  auto mounted = [](uint32_t mute, uint32_t titles, uint32_t space, bool known, uint8_t type) {
    RecorderOtrCheck c;
    c.mounted = 1;
    c.videoMute = mute;
    c.titleCount = titles;
    c.space = space;
    c.serviceKnown = known;
    c.serviceType = type;
    return c;
  };
  RecorderOtrCheck detecting;
  detecting.detecting = 1;
  RecorderOtrCheck absent;
  const Case cases[] = {
      {"ready, digital TV", mounted(0, 0, 1, true, 0x01), 1},
      {"ready, temporary video", mounted(0, 0, 1, true, 0xA1), 1},
      {"ready, engineering video", mounted(0, 0, 1, true, 0xA5), 1},
      {"14,999 titles", mounted(0, 14999, 1, true, 0x01), 1},
      {"space not measurable", mounted(0, 0, 0x80000001, true, 0x01), 1},
      {"still detecting", detecting, 5},
      {"no volume", absent, 2},
      {"no volume before an unknown service", absent, 2},
      {"video muted before the title limit", mounted(1, 15000, 0, true, 0x01), 7},
      {"15,000 titles", mounted(0, 15000, 1, true, 0x01), 6},
      {"title limit before a full volume", mounted(0, 15000, 0, true, 0x01), 6},
      {"full volume", mounted(0, 0, 0, true, 0x01), 4},
      {"full volume before the service", mounted(0, 0, 0, false, 0xC0), 4},
      {"data service", mounted(0, 0, 1, true, 0xC0), 9},
      {"audio service", mounted(0, 0, 1, true, 0x02), 9},
      {"service not in the lists", mounted(0, 0, 1, false, 0x01), 9},
  };
  for (const Case& c : cases) EXPECT_EQ(recorder_otr_error_kind(c.check), c.kind) << c.name;
}

uint32_t system_state(uint8_t* s) {
  *s = 0;
  return 0;
}

// Without a volume (the model has not mounted one) the start is refused: the one-touch start's
// code of a volume still being detected goes to the dispatcher, no mail, nothing is prepared.
TEST(OtrStartChecks, RefusedStartIsReportedAndNotPrepared) {
  ASSERT_EQ(pmo_libinit(), 0);
  DRTPF_Model_ResetQueueIds();
  DRTPF_Model_ResetPeers();
  pmo_clock_inject(1797390000, 0);
  gModelQueue = pmo_msgq_create(kModelEventSize, 16, kModelQueueName);
  gRecorderQueue = pmo_msgq_create(kModelEventSize, 16, "Recorder");
  ASSERT_GT(gModelQueue.load(), 0);
  ASSERT_GT(gRecorderQueue.load(), 0);
  ASSERT_EQ(DRTPF_Model_Mail_Initialize(), 0u);
  model_peers_t p{};
  p.system_get_state = system_state;
  DRTPF_Model_SetPeers(p);
  rec_err_notify_reset();

  EXPECT_EQ(DRTPF_Model_Recorder_StartOtr(0xFFFF, 0, "title", 1, 0), 0x80000002u);
  std::vector<uint32_t> codes;
  _event_t e;
  while (pmo_msgq_read_timed(gModelQueue.load(), &e, 0) == 1)
    if (e.header.type == M_NOTIFY_REC_ERROR) codes.push_back(static_cast<uint32_t>(e.params[0]));
  EXPECT_EQ(codes, std::vector<uint32_t>{0x80020068});
  EXPECT_NE(pmo_msgq_read_timed(gRecorderQueue.load(), &e, 0), 1) << "a refused start prepared a recording";
  DRTPF_MailRecord_t* mail = nullptr;
  if (DRTPF_Model_Mail_GetMail(kRecErrMailAccount, &mail) == 0) {
    EXPECT_EQ(mail, nullptr);
    DRTPF_Model_Mail_ReleaseMail(kRecErrMailAccount);
  }

  DRTPF_Model_Mail_Stop();
  DRTPF_Model_Mail_Clear();
  pmo_clock_release();
  pmo_runtime_reset();
  DRTPF_Model_ResetQueueIds();
  DRTPF_Model_ResetPeers();
  rec_err_notify_reset();
}

}  // namespace
