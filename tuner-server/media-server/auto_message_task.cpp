#include "tuner-server/media-server/auto_message_task.h"

#include <atomic>

#include "tuner-server/media-server/cds_info_manager.h"
#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/events/model_event.h"

namespace {

// The built-in source: nothing in this host receives auto-display messages yet.
class NoAutoDisplayMessage : public AutoDisplayMessageSource {
 public:
  bool Current(AutoDisplayMessage*) override { return false; }
};
NoAutoDisplayMessage g_no_message;
std::atomic<AutoDisplayMessageSource*> g_source{&g_no_message};

constexpr uint32_t kEventSelectChannelCompleted = 0x20210000;
constexpr uint32_t kEventEpgUpdatePf = 0x20210007;
constexpr uint32_t kEventErrorEvent = 0x2021000E;
constexpr uint32_t kEventAutoDisplayMessage = 0x20210014;
constexpr uint32_t kEventPlayTsOutStatusChange = 0x2021009B;
constexpr uint32_t kEventInputSourceChanged = 0x2021008A;

constexpr uint32_t kCdsOk = 0;
constexpr uint32_t kCdsBadArgument = 402;
constexpr uint32_t kCdsModelFailed = 501;

// A duration unit of the broadcast is 6 seconds.
constexpr uint32_t kDurationUnitMs = 6000;
constexpr uint8_t kUntilCancelled = 255;

struct WriteLock {
  explicit WriteLock(_pmo_rwl_t* l) : lock(l) { pmo_rwl_write_lock(lock); }
  ~WriteLock() { pmo_rwl_write_unlock(lock); }
  _pmo_rwl_t* lock;
};

}  // namespace

AutoDisplayMessageSource& AutoDisplayMessage_Source() { return *g_source.load(); }
void AutoDisplayMessage_SetSource(AutoDisplayMessageSource* source) {
  g_source.store(source ? source : &g_no_message);
}

IContentDirectoryService_BaseTask::IContentDirectoryService_BaseTask() {
  pthread_mutex_init(&start_mutex_, nullptr);
  pmo_cond_init(&start_cond_);
  pmo_rwl_init(&lock_);
}

IContentDirectoryService_BaseTask::~IContentDirectoryService_BaseTask() {
  pmo_rwl_destroy(&lock_);
  pthread_cond_destroy(&start_cond_);
  pthread_mutex_destroy(&start_mutex_);
}

uint32_t IContentDirectoryService_BaseTask::SetCDSInfoManager(
    ContentDirectoryService_InfomationManager* manager) {
  if (!manager) DMS_LOG(1, "%s: invalid arg\n", __func__);
  manager_ = manager;
  return kCdsOk;
}

uint32_t IContentDirectoryService_BaseTask::SetPropertyUpdateCallback(UpdateCallback callback) {
  WriteLock lock(&lock_);
  if (!callback) {
    DMS_LOG(1, "%s: arg is null\n", __func__);
    return kCdsBadArgument;
  }
  callback_ = callback;
  return kCdsOk;
}

ContentDirectoryService_Task_AutoMessage::ContentDirectoryService_Task_AutoMessage() {
  pthread_mutex_init(&display_mutex_, nullptr);
  pmo_cond_init(&display_cond_);
}

ContentDirectoryService_Task_AutoMessage::~ContentDirectoryService_Task_AutoMessage() {
  Shutdown();
  pthread_cond_destroy(&display_cond_);
  pthread_mutex_destroy(&display_mutex_);
}

uint32_t ContentDirectoryService_Task_AutoMessage::Initialize() {
  WriteLock lock(&lock_);
  if (task_id_ >= 0) return kCdsOk;
  // Created after the start-up has released its tasks (the media server asks for it), so it
  // runs at once and waits on its own start condition.
  int32_t id = pmo_task_create("CDS_InfoManager_AutoMessage", &Entry, PMO_TASK_STATE_RUNNING,
                               -6, 1024, this);
  if (id < 0) return kCdsModelFailed;
  task_id_ = id;
  return kCdsOk;
}

void ContentDirectoryService_Task_AutoMessage::Shutdown() {
  int32_t id;
  {
    WriteLock lock(&lock_);
    id = task_id_;
    task_id_ = -1;
  }
  if (id < 0) return;
  pthread_mutex_lock(&start_mutex_);
  quit_ = true;
  pthread_cond_broadcast(&start_cond_);
  pthread_mutex_unlock(&start_mutex_);
  pthread_mutex_lock(&display_mutex_);
  in_display_ = false;
  pthread_cond_broadcast(&display_cond_);
  pthread_mutex_unlock(&display_mutex_);
  pmo_task_join(id);
  pthread_mutex_lock(&start_mutex_);
  quit_ = false;
  task_state_ = 0;
  pthread_mutex_unlock(&start_mutex_);
}

void ContentDirectoryService_Task_AutoMessage::Entry(_pmo_taskinfo_t* task) {
  reinterpret_cast<ContentDirectoryService_Task_AutoMessage*>(task->args[0])->Task();
}

void ContentDirectoryService_Task_AutoMessage::Task() {
  for (;;) {
    pthread_mutex_lock(&start_mutex_);
    task_state_ = 1;
    while (!start_flag_ && !quit_) pthread_cond_wait(&start_cond_, &start_mutex_);
    if (quit_) {
      pthread_mutex_unlock(&start_mutex_);
      return;
    }
    task_state_ = 2;
    const uint64_t seq = start_seq_;
    const uint32_t cycle = cycle_;
    uint8_t durations[3] = {durations_[0], durations_[1], durations_[2]};
    pthread_mutex_lock(&display_mutex_);
    in_display_ = true;
    pthread_mutex_unlock(&display_mutex_);
    pthread_mutex_unlock(&start_mutex_);

    counter_ = 0;
    while (counter_ < cycle) {
      display_state_ = 0;
      SendProperyState();
      if (!Sleep(durations[0])) break;
      display_state_ = display_type_.load();
      SendProperyState();
      if (!Sleep(durations[1])) break;
      display_state_ = 0;
      SendProperyState();
      if (!Sleep(durations[2])) break;
      ++counter_;
    }
    display_state_ = 0;
    counter_ = 0;
    pthread_mutex_lock(&start_mutex_);
    if (start_seq_ == seq) start_flag_ = false;
    pthread_mutex_unlock(&start_mutex_);
  }
}

bool ContentDirectoryService_Task_AutoMessage::Sleep(uint8_t duration) {
  return duration == kUntilCancelled ? SuperSleepInfinity() : SuperSleep(duration);
}

bool ContentDirectoryService_Task_AutoMessage::SuperSleep(uint32_t duration) {
  pthread_mutex_lock(&display_mutex_);
  bool go_on = in_display_;
  if (go_on && duration > 0) {
    // The runtime's timed wait runs on its monotonic clock (the test clock included); a
    // wake-up before the time ran out is a stop.
    int32_t r = pmo_cond_wait_timed(&display_cond_, &display_mutex_, duration * kDurationUnitMs);
    go_on = r == PMO_COND_TIMEDOUT && in_display_;
  }
  pthread_mutex_unlock(&display_mutex_);
  return go_on;
}

bool ContentDirectoryService_Task_AutoMessage::SuperSleepInfinity() {
  pthread_mutex_lock(&display_mutex_);
  while (in_display_) pthread_cond_wait(&display_cond_, &display_mutex_);
  pthread_mutex_unlock(&display_mutex_);
  return false;
}

void ContentDirectoryService_Task_AutoMessage::StartTask() {
  pthread_mutex_lock(&start_mutex_);
  start_flag_ = true;
  ++start_seq_;
  pthread_cond_signal(&start_cond_);
  pthread_mutex_unlock(&start_mutex_);
}

void ContentDirectoryService_Task_AutoMessage::StopTask() {
  counter_ = 0;
  pthread_mutex_lock(&display_mutex_);
  in_display_ = false;
  pthread_cond_broadcast(&display_cond_);
  pthread_mutex_unlock(&display_mutex_);
  pthread_mutex_lock(&start_mutex_);
  start_flag_ = false;
  pthread_mutex_unlock(&start_mutex_);
}

uint32_t ContentDirectoryService_Task_AutoMessage::Reset() {
  AutoDisplayMessage m;
  if (!AutoDisplayMessage_Source().Current(&m)) return kCdsModelFailed;
  display_type_ = m.kind == 0 ? 1 : m.kind == 1 ? 2 : 0;
  pthread_mutex_lock(&start_mutex_);
  for (int i = 0; i < 3; ++i) durations_[i] = m.durations[i];
  cycle_ = m.cycle;
  pthread_mutex_unlock(&start_mutex_);
  return kCdsOk;
}

void ContentDirectoryService_Task_AutoMessage::InactivateAutoMessage() {
  display_state_ = 0;
  display_type_ = 0;
  running_ = false;
  counter_ = 0;
  pthread_mutex_lock(&start_mutex_);
  cycle_ = 0;
  for (uint8_t& d : durations_) d = 0;
  pthread_mutex_unlock(&start_mutex_);
  StopTask();
}

bool ContentDirectoryService_Task_AutoMessage::JudgeContinueDisplay() {
  AutoDisplayMessage m;
  return AutoDisplayMessage_Source().Current(&m);
}

uint32_t ContentDirectoryService_Task_AutoMessage::SendProperyState() {
  if (!callback_ || !manager_) return kCdsBadArgument;
  ContentDirectoryService_UpdateProperty update;
  update.type = 1;
  update.name = "bz:display";
  update.value = display_state_;
  return (manager_->*callback_)(update);
}

void ContentDirectoryService_Task_AutoMessage::StopDisplay() {
  InactivateAutoMessage();
  SendProperyState();
}

uint32_t ContentDirectoryService_Task_AutoMessage::ManageTask(const _event_t* event) {
  if (!event) return kCdsBadArgument;
  WriteLock lock(&lock_);
  switch (event->header.type) {
    case kEventSelectChannelCompleted:
    case kEventInputSourceChanged:
      StopDisplay();
      break;
    case kEventEpgUpdatePf: {
      pthread_mutex_lock(&display_mutex_);
      bool in_cycle = in_display_;
      pthread_mutex_unlock(&display_mutex_);
      if (running_ && !in_cycle) {
        StopTask();
        StartTask();
      }
      break;
    }
    case kEventErrorEvent:
      if (!JudgeContinueDisplay()) StopDisplay();
      break;
    case kEventAutoDisplayMessage:
      switch (event->params[1]) {
        case 0:
        case 1:  // display direction
          StopTask();
          if (Reset() != kCdsOk) {
            InactivateAutoMessage();
            SendProperyState();
          } else {
            running_ = true;
            StartTask();
          }
          break;
        case 2:  // erase direction
          StopDisplay();
          break;
        default:
          break;
      }
      break;
    case kEventPlayTsOutStatusChange: {
      uint64_t state = event->params[0];
      if (state == 0 || state == 1 || state == 10 || state == 11) StopDisplay();
      break;
    }
    default:
      break;
  }
  return kCdsOk;
}
