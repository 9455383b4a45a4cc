// Saved channel lists for the recorder's process tests: the channel map of the test broadcast
// (use_test_broadcast points QUARN_TUNER_MAP at it) written into an instance's store as a scan
// leaves it, so quarn-server finds a service to take the date from and its recorder loads its
// reservation lists; and the model log levels an instance starts with. Leaves the tuner
// server's bundle as the main one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/live/tests/list_fixture.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace rec_test {

inline bool save_instance_lists(int instance) {
  const char* map_path = std::getenv("QUARN_TUNER_MAP");
  if (!map_path) return false;
  const std::vector<live_lists::MapStream> map = live_lists::read_map(map_path);
  if (map.empty()) return false;
  quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
  quarn::UserDefaults::reset_standard();
  MacPD_resetHostState();
  MacPD_setSavedDataInstance(instance);
  live_lists::save_lists(map);
  uint32_t length = 0;
  const bool saved = MacPD_isExistSavedData("/data/TRServiceInfoList.dat", &length) && length > 0;
  MacPD_resetHostState();
  quarn::UserDefaults::reset_standard();
  return saved;
}

inline bool save_instance0_lists() { return save_instance_lists(0); }

// Model log levels for an instance's next start, as its initial settings carry them: a list
// "module:level;..." (e.g. "0x88:3", the schedule model's information lines).
inline bool save_model_log_levels(int instance, const std::string& list) {
  constexpr size_t kModelLevels = 376, kModelLevelsSize = 100;
  if (list.size() >= kModelLevelsSize) return false;
  quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
  quarn::UserDefaults::reset_standard();
  MacPD_resetHostState();
  MacPD_setSavedDataInstance(instance);
  DRTPF_PD_InitSet_Initialize();
  static uint8_t block[kInitSetSize];
  DRTPF_PD_InitSet_GetInitialSetting(block);
  std::memset(block + kModelLevels, 0, kModelLevelsSize);
  std::memcpy(block + kModelLevels, list.data(), list.size());
  DRTPF_PD_InitSet_SetInitialSetting(block);
  const bool saved = DRTPF_PD_InitSet_Save() == 0;
  MacPD_resetHostState();
  quarn::UserDefaults::reset_standard();
  return saved;
}

}  // namespace rec_test
