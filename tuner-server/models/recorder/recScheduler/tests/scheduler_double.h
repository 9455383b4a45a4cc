// A test double of the scheduler's host interface: timers on the real timer table (their
// expiries are queued and handed to the scheduler by the test, as the recorder task would),
// storage on the real persistence handles under the per-instance names, and a record of every
// other call. One instance per test; reset by the fixture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tuner-server/entry/start_options.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/recScheduler/rec_timer.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_persistence.h"

namespace resv_test {

struct TimerSet {
  uint32_t id, seconds, type;
  int64_t context;
};
struct ErrorCall {
  uint32_t type, situation, flag, reservationId;
};

struct Double {
  std::mutex mutex;
  std::vector<RecSchedTimerNotification> expired;  // guarded by mutex (timer task)
  std::vector<TimerSet> timersSet;
  std::vector<uint32_t> events;                    // NotifyEvent kinds
  std::vector<ErrorCall> errors;
  std::vector<uint16_t> tunerServices;              // SetTuner calls
  int recStarts = 0, recStops = 0, listLoaded = 0;
  std::vector<uint32_t> addResults, addIds, modifyResults;
  std::vector<uint32_t> stateChanges;
  std::map<uint32_t, RecSchedEpgEvent> epg;         // by event id
  // Storage.
  int32_t handle = -1, errHandle = -1;
  int failWriteAfter = -1;  // the nth write of the reservation list fails (counted from 0)
  int writes = 0;
  bool failCommit = false;  // the close that writes the reservation list out fails
};

Double& d();
// Everything recorded back to empty.
void reset_double();

std::string list_name();
std::string err_name();
RecSchedulerHostInterface host_interface();

// A fixture's start: the runtime, the injected clock at `clock` (UTC seconds), instance 0's
// empty saved data and the double reset; then the timer table with its task.
void start_scheduler_test(pmo_time_t clock);
// Its end: the scheduler and the timer task stopped, the runtime reset.
void end_scheduler_test();
// Moves the clock on (at least one second) and waits for the timer task's next pass; the
// expiries stay queued.
void tick(int64_t seconds);
// Hands every queued expiry to the scheduler, as the recorder task would.
void deliver();

}  // namespace resv_test
