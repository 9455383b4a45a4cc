// The tuner server's embedded runtime: tasks, message queues, locks and conditions, clock
// and stopwatches, memory zones, console, flight recorder and runtime start.
#pragma once

#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_mzone.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
