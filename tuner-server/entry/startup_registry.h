// The registration table of the tuner server's start-up: models and the device layer enter
// their entry points here as their subsystems are built, and the start-up calls whatever is
// registered in its fixed order. A model or service that is not registered is simply absent:
// its step is skipped and its waits count as done.
#pragma once

#include <cstdint>

// One model's entry points; null entries are skipped.
struct brisca_model_t {
  const char* name;  // one of the names in kBriscaModelOrder (startup.cpp)
  uint32_t (*initialize)();
  uint32_t (*spawn)();
  void (*stop)();    // ends the model's tasks (process stop)
  uint32_t (*finalize)();
  uint32_t (*clear)(uint32_t clearType);  // models without a clear kind ignore it
};

// Services of the device layer and the system model the sequence calls; null = absent.
struct brisca_startup_services_t {
  uint32_t (*initset_initialize)();
  uint32_t (*pref_initialize)();
  const uint8_t* (*initset_block)();  // the 4,096-byte initial-setting block
  void (*pd_set_log_level)(uint8_t module, uint8_t level);
  void (*model_set_log_level)(uint8_t module, uint8_t level);
  uint32_t (*pd_initialize)();
  int32_t (*pd_tuner_initialize)(uint32_t* ready);  // sets *ready when done
  uint32_t (*view_preinitialize)();
  uint32_t (*system_get_state)(uint8_t* state);
  int (*system_is_sysclk_set)();
  uint32_t (*dtv_dispatcher_get_state)(uint32_t* state);
  int (*demux_is_display_video)();
  int (*panel_backlight_on)();
  uint32_t (*system_mount_partition)();
  uint32_t (*usb_detect_updater)();
  void (*show_version)();
  // A model event to the sub-microcontroller model (type word and p1 to p3, the rest 0).
  void (*submicom_send_event)(uint32_t type, uint64_t p1, uint64_t p2, uint64_t p3);
  void (*submicom_pwr_led_ctrl)(uint8_t mode);
};

// Registers a model under its name; false for a name outside the fixed order.
bool Brisca_RegisterModel(const brisca_model_t& model);
// The entry points registered under that name; false when none are.
bool Brisca_RegisteredModel(const char* name, brisca_model_t* out);
void Brisca_SetStartupServices(const brisca_startup_services_t& services);
// The services in force (a copy).
brisca_startup_services_t Brisca_StartupServices();
// Forgets every registration and the spawned list (tests).
void Brisca_ResetRegistry();
// The models' Initialize and Spawn in the fixed order; the OR of their results.
uint32_t DRTPF_Model_Initialize();
uint32_t DRTPF_Model_Spawn();
// Every registered model's Finalize (the preference manager's result is not counted) and
// Clear(clearType), each in its fixed order; the OR of their results. Clear runs in every
// start mode.
uint32_t DRTPF_Model_Finalize();
uint32_t DRTPF_Model_Clear(uint32_t clearType);

// Stops the spawned models in reverse spawn order and forgets them.
void Brisca_StopSpawnedModels();
