#include "platform/threads/qvx_thread_lib.h"

#include <limits.h>

#include <new>
#include <vector>

namespace QvxThreadLib {

QvxEvent::QvxEvent(bool manualReset, bool initialState)
    : event_(QVXDSL_EVENT_Create(manualReset ? 1 : 0, initialState ? 1 : 0)) {}

QvxEvent::~QvxEvent() { QVXDSL_EVENT_Delete(event_); }

int QvxEvent::Set() {
  if (!event_) return -5;
  return QVXDSL_EVENT_Set(event_) == 0 ? 0 : -6;
}

int QvxEvent::Reset() {
  if (!event_) return -5;
  return QVXDSL_EVENT_Reset(event_) == 0 ? 0 : -6;
}

int QvxEvent::Wait(int ms) {
  if (!event_) return -5;
  return QVXDSL_EVENT_WaitSingle(event_, ms) == 0 ? 0 : -6;
}

namespace {

// An unsigned count above the signed range (0xFFFFFFFF among them) means no limit.
int signed_limit(uint32_t ms) { return ms > uint32_t(INT_MAX) ? -1 : int(ms); }

}  // namespace

int QvxEvent::Wait(uint32_t ms) { return Wait(signed_limit(ms)); }

int QvxEvent::Wait(QvxEvent** events, int count, uint32_t ms, bool waitAll, int* index) {
  return Wait(events, count, signed_limit(ms), waitAll, index);
}

int QvxEvent::Wait(QvxEvent** events, int count, int ms, bool waitAll, int* index) {
  if (!events || !index || count < 0) return -3;
  std::vector<QVXDSL_EVENT> handles;
  try {
    handles.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (!events[i]) return -3;
    handles.push_back(events[i]->event_);
  }
  QVXDSL_EVENT dummy = nullptr;
  QVXDSL_EVENT* array = handles.empty() ? &dummy : handles.data();
  return QVXDSL_EVENT_WaitMultiple(array, count, ms, waitAll ? 1 : 0, index) == 0 ? 0 : -6;
}

QvxRecursiveMutex::~QvxRecursiveMutex() { QVXDSL_RECURSIVE_MUTEX_Delete(mutex_); }

int QvxRecursiveMutex::Initialize() {
  if (mutex_) return 0;
  mutex_ = QVXDSL_RECURSIVE_MUTEX_Create();
  return mutex_ ? 0 : -6;
}

int QvxRecursiveMutex::Lock() {
  if (!mutex_) return -5;
  QVXDSL_RECURSIVE_MUTEX_Lock(mutex_);
  return 0;
}

int QvxRecursiveMutex::Unlock() {
  if (!mutex_) return -5;
  QVXDSL_RECURSIVE_MUTEX_Unlock(mutex_);
  return 0;
}

QvxThread::~QvxThread() {
  if (thread_) {
    stop_->Set();
    QVXDSL_THREAD_DestroyHandle(thread_);
  }
  delete start_;
  delete stop_;
  delete complete_;
}

int QvxThread::Initialize(WorkFunction work) {
  if (thread_) return -6;
  if (make_events() != 0) return -1;
  if (!work) return -2;
  work_ = work;
  return start_thread();
}

int QvxThread::Initialize(Entry entry) {
  if (thread_) return -6;
  if (make_events() != 0) return -1;
  if (!entry) return -2;
  entry_ = entry;
  return start_thread();
}

int QvxThread::make_events() {
  if (!start_) start_ = new (std::nothrow) QvxEvent(false, false);
  if (!stop_) stop_ = new (std::nothrow) QvxEvent(false, false);
  if (!complete_) complete_ = new (std::nothrow) QvxEvent(false, true);
  return start_ && stop_ && complete_ && start_->valid() && stop_->valid() && complete_->valid() ? 0 : -1;
}

int QvxThread::start_thread() {
  thread_ = QVXDSL_THREAD_CreateHandle(&QvxThread::thread_proc, this);
  if (!thread_) return -6;
  if (QVXDSL_THREAD_Start(thread_) != 0) {
    QVXDSL_THREAD_DestroyHandle(thread_);
    thread_ = nullptr;
    return -6;
  }
  return 0;
}

int QvxThread::Start(void* argument) {
  if (!thread_) return -5;
  pthread_mutex_lock(&argumentMutex_);
  argument_ = argument;
  pthread_mutex_unlock(&argumentMutex_);
  return start_->Set();
}

int QvxThread::Stop() {
  if (!thread_) return -5;
  return stop_->Set();
}

int QvxThread::Complete() {
  if (!thread_) return -5;
  return complete_->Set();
}

int QvxThread::SetName(const char* name) {
  if (!thread_) return -5;
  return QVXDSL_THREAD_SetName(thread_, name) == 0 ? 0 : -6;
}

int QvxThread::WaitComplete(int ms) {
  if (!thread_) return -5;
  return complete_->Wait(ms);
}

void* QvxThread::thread_proc(void* p) {
  auto* self = static_cast<QvxThread*>(p);
  QvxEvent* events[2] = {self->start_, self->stop_};
  for (;;) {
    int index = -1;
    if (QvxEvent::Wait(events, 2, -1, false, &index) != 0) break;
    if (index == 1) break;
    pthread_mutex_lock(&self->argumentMutex_);
    void* argument = self->argument_;
    pthread_mutex_unlock(&self->argumentMutex_);
    if (argument) {
      if (self->entry_) self->entry_(argument);
      else self->work_(argument);
      self->complete_->Set();
    }
  }
  return nullptr;
}

}  // namespace QvxThreadLib

QvCritSec::QvCritSec() {
  pthread_mutexattr_init(&attr_);
  pthread_mutexattr_settype(&attr_, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr_);
}

QvCritSec::~QvCritSec() {
  pthread_mutex_destroy(&mutex_);
  pthread_mutexattr_destroy(&attr_);
}

void QvCritSec::Lock() { pthread_mutex_lock(&mutex_); }
void QvCritSec::Unlock() { pthread_mutex_unlock(&mutex_); }
