// The recorder's registration installs the back end's recorder entries: before the recorder
// or its scheduler runs they answer as an idle recorder would (no play-out, lists not ready,
// no volume, no title to list, read or edit), and the error classes are the recorder's own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tuner-server/events/dms_peers.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

TEST(RecorderPeers, RegistrationInstallsTheRecorderEntries) {
  ASSERT_EQ(pmo_libinit(), 0);
  DRTPF_Model_Dms_ResetPeers();
  const dms_peers_t defaults = dms_peers();
  DRTPF_Model_Recorder_Register();
  const dms_peers_t& p = dms_peers();
  EXPECT_NE(p.playout_open, defaults.playout_open);
  EXPECT_NE(p.recorder_reservations_ready, defaults.recorder_reservations_ready);
  EXPECT_NE(p.recorder_err_situation, defaults.recorder_err_situation);

  uint32_t status[2] = {0, 7};
  ASSERT_EQ(p.playout_status(status), 0u);
  EXPECT_EQ(status[0], 1u) << "nothing plays out before a title is opened";
  EXPECT_EQ(p.recorder_reservations_ready(), 0u) << "the scheduler has loaded no list";
  uint8_t source = 9;
  uint16_t service = 9;
  EXPECT_EQ(p.recorder_status_with_service(&source, &service), 0u);
  EXPECT_EQ(source, 0);
  uint8_t hdd = 0;
  EXPECT_NE(p.recorder_hdd_state(&hdd), 0u) << "the recorder does not run";
  dms_title_info_t info{};
  EXPECT_NE(p.recorder_title_info(12345, &info), 0u);
  // The title list's entries: no titles, no record to edit; a packet is 192 bytes.
  std::vector<rec_event_t> titles(1);
  EXPECT_EQ(p.recorder_get_rec_list(15000, &titles), 0u);
  EXPECT_TRUE(titles.empty());
  auto record = std::make_unique<rec_event_t>();
  EXPECT_NE(p.recorder_title_record(12345, record.get()), 0u);
  EXPECT_NE(p.recorder_update_title_record(12345, record.get()), 0u);
  uint32_t max = 7;
  EXPECT_EQ(p.recorder_resume_offset_max(12345, &max), 0u);
  EXPECT_EQ(max, 0u);
  uint64_t bytes = 0;
  ASSERT_EQ(p.recorder_packet_to_byte(0x01000000u, &bytes), 0u);
  EXPECT_EQ(bytes, uint64_t{0x01000000u} * 192);
  for (uint32_t code : {0u, 0x80000005u, 0x8000000Au})
    EXPECT_EQ(p.recorder_err_situation(code), DRTPF_Model_Recorder_TypeOfErrSituation(code));
  DRTPF_Model_Dms_ResetPeers();
  pmo_runtime_reset();
}

}  // namespace
