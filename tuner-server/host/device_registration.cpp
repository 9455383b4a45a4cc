// The device layer, the headless view and the sub-microcontroller model's services entered in
// the start-up's registration table, so that the process runs them in the start-up's order.
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/device/submicom/submicom.h"
#include "tuner-server/host/startup.h"
#include "tuner-server/models/core/headless_view.h"
#include "tuner-server/events/model_event.h"

namespace {

void pd_set_log_level(uint8_t module, uint8_t level) { DRTPF_PD_SetLogLevel(module, level); }

// One model event to the sub-microcontroller model: the type word and three parameters,
// everything else 0.
void submicom_send_event(uint32_t type, uint64_t p1, uint64_t p2, uint64_t p3) {
  _event_t event{};
  drtpfevent_initializeHeader(&event, type, 0, 0);
  event.params[0] = p1;
  event.params[1] = p2;
  event.params[2] = p3;
  Submicom_SendEvent(&event);
}

void submicom_pwr_led_ctrl(uint8_t mode) { DRTPF_Submicom_SendEvent_PwrLEDCtrl(mode); }

}  // namespace

void Brisca_RegisterDeviceLayer() {
  // The sub-microcontroller model itself is registered once, with all its entry points, among
  // the built-in models; only its services are entered here.
  brisca_startup_services_t services = Brisca_StartupServices();
  services.pd_set_log_level = pd_set_log_level;
  services.pd_initialize = DRTPF_PD_Initialize;
  services.view_preinitialize = DRTPF_View_PreInitialize;
  services.submicom_send_event = submicom_send_event;
  services.submicom_pwr_led_ctrl = submicom_pwr_led_ctrl;
  Brisca_SetStartupServices(services);
}
