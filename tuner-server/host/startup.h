// The start-up sequence of the embedded software (Cmain) over the registration table of
// startup_registry.h; with nothing registered it still runs through to the release of the held
// tasks.
#pragma once

#include <cstdint>

#include "tuner-server/entry/startup_registry.h"

// Registers the models built into this library.
void Brisca_RegisterBuiltinModels();
// Registers the device layer, the headless view and the sub-microcontroller model.
void Brisca_RegisterDeviceLayer();

// The embedded software's entry: 0 after a completed start-up, 2147483647 after help, version
// or an unhandled option, -1 when it was stopped before it completed.
int32_t Cmain(int argc, char** argv);

// Ends every wait of a running Cmain (it then returns -1) and the SystemInitializeTask.
void Brisca_RequestStop();
// Ends the start-up's own task and stops the spawned models.
void Brisca_StopModels();
// Forgets the registrations and the start-up's state (tests).
void Brisca_ResetStartup();
// True once Cmain released the held tasks.
bool Brisca_StartupCompleted();
