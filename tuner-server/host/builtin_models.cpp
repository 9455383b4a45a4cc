// The models and device-layer services built into this library so far, entered in the
// start-up's registration table.
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/host/startup.h"
#include "tuner-server/models/core/model_dispatcher.h"
#include "tuner-server/models/core/timer_model.h"

void Brisca_RegisterBuiltinModels() {
  Brisca_RegisterModel({"Dispatcher", DRTPF_Model_Dispatcher_Initialize,
                        DRTPF_Model_Dispatcher_Spawn, DRTPF_Model_Dispatcher_Stop});
  Brisca_RegisterModel({"Timer", DRTPF_Model_Timer_Initialize, DRTPF_Model_Timer_Spawn,
                        DRTPF_Model_Timer_Stop});
  brisca_startup_services_t services = Brisca_StartupServices();
  services.pd_tuner_initialize = DRTPF_PD_Tuner_Initialize;
  Brisca_SetStartupServices(services);
}
