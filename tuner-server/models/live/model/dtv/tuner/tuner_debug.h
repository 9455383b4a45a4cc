// The tuner model's rows of the debug console: its quality thresholds, interference
// canceller, attenuator, LNA and the viewing unit.
#pragma once

#include <cstdint>

// Adds the rows to the console's table (before it is sorted); the table's result.
int32_t DbgSh_RegisterTunerRows();
