// Saved channel lists for the recorder's process tests: the channel map of the test broadcast
// (use_test_broadcast points QUARN_TUNER_MAP at it) written into an instance's store as a scan
// leaves it, so quarn-server finds a service to take the date from and its recorder loads its
// reservation lists. Leaves the tuner server's bundle as the main one.
#pragma once

#include <cstdlib>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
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

}  // namespace rec_test
