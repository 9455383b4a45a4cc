// Saved channel lists for the recorder's process tests: the default test broadcast's
// terrestrial channel (27, services 0x0400 and 0x0401) as a scan leaves it in instance 0's
// store, so quarn-server finds a service to take the date from and its recorder loads its
// reservation lists.
#pragma once

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace rec_test {

inline bool save_instance0_lists() {
  quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
  quarn::UserDefaults::reset_standard();
  MacPD_resetHostState();
  DtvChannelInfo ch{};
  ch.nid = ch.tsid = 0x7FE1;
  ch.frequencyIndex = 77;
  ch.remote_control_key_id = 1;
  ch.numberOfServiceData = 2;
  DtvServiceInfo sv[2] = {};
  for (int i = 0; i < 2; i++) {
    sv[i].service_id = uint16_t(0x0400 + i);
    sv[i].direct_selection_number = sv[i].fourColumnNumber = uint16_t(11 + i);
    sv[i].service_type = 1;
  }
  MacPD_setSavedDataInstance(0);
  const bool saved = MacPD_SaveData("/data/TRChannelInfoList.dat", &ch, sizeof ch) &&
                     MacPD_SaveData("/data/TRServiceInfoList.dat", sv, sizeof sv);
  MacPD_resetHostState();
  quarn::UserDefaults::reset_standard();
  return saved;
}

}  // namespace rec_test
