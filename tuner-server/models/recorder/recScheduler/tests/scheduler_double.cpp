#include "tuner-server/models/recorder/recScheduler/tests/scheduler_double.h"

#include <cstring>

namespace resv_test {

Double& d() {
  static Double s;
  return s;
}

void reset_double() {
  Double& x = d();
  std::lock_guard<std::mutex> lock(x.mutex);
  x.expired.clear();
  x.timersSet.clear();
  x.events.clear();
  x.errors.clear();
  x.tunerServices.clear();
  x.recStarts = x.recStops = x.listLoaded = 0;
  x.addResults.clear();
  x.addIds.clear();
  x.modifyResults.clear();
  x.stateChanges.clear();
  x.epg.clear();
  x.handle = x.errHandle = -1;
  x.failWriteAfter = -1;
  x.writes = 0;
  x.failCommit = false;
}

std::string list_name() {
  return g_options.procnum == 0 ? "/data/RecReservation.data"
                                : "/data/RecReservation_" + std::to_string(g_options.procnum) + ".data";
}
std::string err_name() {
  return g_options.procnum == 0 ? "/data/RecReservationErr.data"
                                : "/data/RecReservationErr_" + std::to_string(g_options.procnum) + ".data";
}

namespace {

void on_expiry(void*, uint32_t timer_id, uint32_t type, uint32_t transaction) {
  std::lock_guard<std::mutex> lock(d().mutex);
  d().expired.push_back({0, transaction, timer_id, type});
}

uint32_t SetTimer(uint32_t seconds, uint32_t type, int64_t context, uint32_t transaction) {
  const uint32_t id = rec_timer_set(on_expiry, nullptr, type, seconds, transaction);
  std::lock_guard<std::mutex> lock(d().mutex);
  d().timersSet.push_back({id, seconds, type, context});
  return id;
}
uint32_t ChangeTimer(uint32_t id, uint32_t seconds, uint32_t type, int64_t context) {
  const uint32_t r = rec_timer_modify(id, nullptr, nullptr, type, seconds);
  std::lock_guard<std::mutex> lock(d().mutex);
  d().timersSet.push_back({id, seconds, type, context});
  return r;
}
void CancelTimer(uint32_t id, uint32_t, uint32_t) { rec_timer_kill(id); }

// The adaptor's storage: mode 1 writes, 0 reads (the persistence handles count the other way).
uint32_t open_blob(int32_t* h, const std::string& name, uint32_t mode) {
  return MacPersistenceOpen(name.c_str(), mode == 1 ? 0 : 1, h) < 0 ? 1 : 0;
}
uint32_t close_blob(int32_t* h, uint32_t commit) {
  uint32_t r = 0;
  if (commit) {
    r = MacPersistenceClose(*h) < 0 ? 1 : 0;
  } else {
    MacPersistenceDiscard(*h);
  }
  *h = -1;
  return r;
}
uint32_t read_blob(int32_t h, void* bytes, uint32_t length) {
  uint32_t n = 0;
  return MacPersistenceRead(h, bytes, length, &n) < 0 || n != length ? 1 : 0;
}

uint32_t StorageOpen(uint32_t mode) {
  d().writes = 0;
  return open_blob(&d().handle, list_name(), mode);
}
uint32_t StorageClose(uint32_t commit) {
  const uint32_t r = close_blob(&d().handle, commit);
  return commit && d().failCommit ? 1 : r;
}
uint32_t StorageWrite(const void* bytes, uint32_t length) {
  if (d().failWriteAfter >= 0 && d().writes++ >= d().failWriteAfter) return 1;
  return MacPersistenceWrite(d().handle, bytes, length) < 0 ? 1 : 0;
}
uint32_t StorageRead(void* bytes, uint32_t length) { return read_blob(d().handle, bytes, length); }
uint32_t ErrStorageOpen(uint32_t mode) { return open_blob(&d().errHandle, err_name(), mode); }
uint32_t ErrStorageClose(uint32_t commit) { return close_blob(&d().errHandle, commit); }
uint32_t ErrStorageWrite(const void* bytes, uint32_t length) {
  return MacPersistenceWrite(d().errHandle, bytes, length) < 0 ? 1 : 0;
}
uint32_t ErrStorageRead(void* bytes, uint32_t length) { return read_blob(d().errHandle, bytes, length); }

void NotifyAdd(uint32_t result, uint32_t id, uint32_t) {
  d().addResults.push_back(result);
  d().addIds.push_back(id);
}
void NotifyModify(uint32_t result, uint32_t, uint32_t) { d().modifyResults.push_back(result); }
uint32_t GetCurrentServiceId(uint16_t* s) {
  *s = 0;
  return 0;
}
uint32_t GetEpgEvent(uint8_t, uint16_t, uint16_t event_id, RecSchedEpgEvent* ev, uint32_t* undetermined) {
  auto it = d().epg.find(event_id);
  if (it == d().epg.end()) return 1;
  *ev = it->second;
  *undetermined = 0;
  return 0;
}
uint32_t GetCurrentRecEpgEvent(uint16_t, RecSchedEpgEvent*) { return 1; }
uint32_t GetLatestRecEpgPfEvent(uint16_t, RecSchedEpgEvent*, RecSchedEpgEvent*) { return 1; }
uint32_t EpgSearchStart() { return 0; }
void* EpgSearchBegin(uint8_t, uint16_t, int32_t) { return nullptr; }
void* EpgSearchEnd() { return nullptr; }
void* EpgSearchNext(void*) { return nullptr; }
void* EpgSearchPrev(void*) { return nullptr; }
uint32_t EpgSearchDereference(void*, RecSchedEpgEvent*) { return 1; }
void EpgSearchFinish() {}
uint32_t SetTuner(uint8_t, uint16_t service, uint32_t, int32_t, uint32_t, const char*, uint32_t, uint8_t) {
  d().tunerServices.push_back(service);
  return 0;
}
uint32_t RequestRecStart() {
  d().recStarts += 1;
  return 0;
}
uint32_t RequestOtrStart(uint32_t, uint32_t, const char*, uint32_t, uint8_t) { return 1; }
uint32_t RequestRecStop() {
  d().recStops += 1;
  return 0;
}
uint32_t RequestDetectEventEnd(uint32_t) { return 0; }
void NotifyListLoaded() { d().listLoaded += 1; }
void NotifyEvent(uint32_t kind, const void*) { d().events.push_back(kind); }
void NotifyError(uint32_t type, uint32_t situation, uint32_t flag, const ReservationInfo* r) {
  d().errors.push_back({type, situation, flag, r ? r->reservationId : 0});
}
void NotifyOtrTimerChanged(uint32_t, uint32_t) {}
void NotifyStateChange(uint32_t counter) { d().stateChanges.push_back(counter); }
bool IsThumbNearestRec() { return true; }
void CanselThumb() {}
void SendSysLog(uint16_t, uint32_t, const char*, uint32_t, const char*, uint32_t) {}

}  // namespace

RecSchedulerHostInterface host_interface() {
  return RecSchedulerHostInterface{
      NotifyAdd, NotifyModify, GetCurrentServiceId, GetEpgEvent, nullptr, GetCurrentRecEpgEvent,
      GetLatestRecEpgPfEvent, EpgSearchStart, EpgSearchBegin, EpgSearchEnd, EpgSearchNext,
      EpgSearchPrev, EpgSearchDereference, EpgSearchFinish, SetTimer, ChangeTimer, CancelTimer,
      SetTuner, RequestRecStart, RequestOtrStart, RequestRecStop, RequestDetectEventEnd,
      StorageOpen, StorageClose, StorageWrite, StorageRead, ErrStorageOpen, ErrStorageClose,
      ErrStorageWrite, ErrStorageRead, NotifyListLoaded, NotifyEvent, NotifyError,
      NotifyOtrTimerChanged, NotifyStateChange, IsThumbNearestRec, CanselThumb, SendSysLog};
}

void start_scheduler_test(pmo_time_t clock) {
  ASSERT_EQ(pmo_libinit(), 0);
  start_options_reset();
  pmo_clock_inject(clock, 0);
  MacPersistenceResetForTests();
  MacPD_setSavedDataInstance(0);
  MacPD_removeAllSaveData();  // the saved lists of the test before
  reset_double();
  rec_timer_init();
  ASSERT_EQ(rec_timer_spawn(), 0);
}

void end_scheduler_test() {
  RecScheduler_Finalize();
  rec_timer_stop();
  start_options_reset();
  pmo_runtime_reset();
}

void tick(int64_t seconds) {
  // The task must be in its timed wait, or it would start its next wait from the new time.
  while (pmo_clock_waiters() < 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const uint64_t passes = rec_timer_passes();
  pmo_clock_advance_ms(seconds * 1000);
  while (rec_timer_passes() < passes + 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void deliver() {
  std::vector<RecSchedTimerNotification> due;
  {
    std::lock_guard<std::mutex> lock(d().mutex);
    due.swap(d().expired);
  }
  for (const auto& n : due) RecScheduler_TimerNotify(&n);
}

}  // namespace resv_test
