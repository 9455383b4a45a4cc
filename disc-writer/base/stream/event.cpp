/*
 * Builds events and threads on pthreads and hands them out as records tagged with a kind.
 * CreateEvent and CreateThread pair a record with its object, and CAMEvent and CloseHandle choose
 * what to do by the kind. An event's state is a flag guarded by its mutex. A thread object is
 * shared by its running thread and its handle, and the fields under m_guard settle which of the
 * two deletes it.
 */
#include "disc-writer/base/stream/event.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/stream/last_error.h"

CEvent::CEvent(bool manualReset) : m_manualReset(manualReset ? 1 : 0) {
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Time-outs are measured on the monotonic clock; on the default real-time clock, setting the
  // system time would stretch or shorten a wait.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&m_cond, &attributes);
  pthread_condattr_destroy(&attributes);
}

CEvent::~CEvent() {
  pthread_cond_destroy(&m_cond);
  pthread_mutex_destroy(&m_mutex);
}

bool CEvent::Signal() {
  if (const int error = pthread_mutex_lock(&m_mutex)) {
    SetLastError(static_cast<uint32_t>(error));
    return false;
  }
  // Waking the waiter before setting the flag works because both happen under the mutex: the
  // waiter cannot look at the flag until the unlock below.
  const int error = pthread_cond_signal(&m_cond);
  m_signalled = 1;
  pthread_mutex_unlock(&m_mutex);
  if (error) SetLastError(static_cast<uint32_t>(error));
  return error == 0;
}

bool CEvent::Reset() {
  if (const int error = pthread_mutex_lock(&m_mutex)) {
    SetLastError(static_cast<uint32_t>(error));
    return false;
  }
  m_signalled = 0;
  pthread_mutex_unlock(&m_mutex);
  return true;
}

int32_t CEvent::Wait(uint32_t milliseconds) {
  if (const int error = pthread_mutex_lock(&m_mutex)) {
    SetLastError(static_cast<uint32_t>(error));
    return -1;
  }
  // The deadline is on the disc writer's clock, so that a test's clock can end the wait.
  const auto deadline = tolva::steady_now() + std::chrono::milliseconds(milliseconds);
  // Only the flag or the deadline ends the wait: a condition may wake without a signal.
  while (!m_signalled) {
    const int error = milliseconds == INFINITE ? pthread_cond_wait(&m_cond, &m_mutex)
                                               : tolva::wait_until(&m_cond, &m_mutex, deadline);
    if (error == ETIMEDOUT) {
      // A signal can arrive between the deadline and the moment the mutex is regained; it counts
      // as signalled and is not lost to a time-out.
      if (m_signalled) break;
      pthread_mutex_unlock(&m_mutex);
      return WAIT_TIMEOUT;
    }
    if (error != 0) {
      pthread_mutex_unlock(&m_mutex);
      return -1;
    }
  }
  // Cleared while the mutex is still held, so one signal lets one waiter through. Signals do not
  // add up: two before a wait satisfy just one wait.
  if (!m_manualReset) m_signalled = 0;
  pthread_mutex_unlock(&m_mutex);
  return 0;
}

QvHandle* CreateEvent(int32_t) {
  QvHandle* record = new (std::nothrow) QvHandle{QV_HANDLE_EVENT, nullptr};
  if (!record) return nullptr;
  record->object = new (std::nothrow) CEvent(false);
  if (!record->object) {
    delete record;
    return nullptr;
  }
  return record;
}

CThreadImpl::CThreadImpl(QvThreadProc proc, void* argument, QvHandle* owner)
    : m_proc(proc), m_argument(argument), m_owner(owner) {}

bool CThreadImpl::Start() {
  const int error = pthread_create(&m_thread, nullptr, &CThreadImpl::pthreadProc, this);
  if (error) SetLastError(static_cast<uint32_t>(error));
  return error == 0;
}

// Once the thread has returned, the system may give its id to another thread, so 0 is handed out
// instead.
pthread_t CThreadImpl::ThreadId() {
  std::lock_guard<std::mutex> hold(m_guard);
  return m_returned ? pthread_t{} : m_thread;
}

void CThreadImpl::Join() {
  {
    std::lock_guard<std::mutex> hold(m_guard);
    if (m_joined || m_detached) return;
    m_joined = true;
  }
  // Runs without m_guard, because the ending thread needs that lock in pthreadProc to set
  // m_returned; holding it here would deadlock.
  pthread_join(m_thread, nullptr);
}

void CThreadImpl::Detach() {
  bool returned;
  {
    std::lock_guard<std::mutex> hold(m_guard);
    // The null owner tells pthreadProc that the handle is closed.
    m_owner = nullptr;
    // A joined thread's id is no longer valid, so it must not be detached.
    if (!m_joined) {
      pthread_detach(m_thread);
      m_detached = true;
    }
    returned = m_returned;
  }
  // Deletes after the lock is released, since the mutex is part of the object. If the handle
  // closes first, returned is false here and pthreadProc deletes; if the thread returns first, it
  // sees an owner and leaves the object to this line.
  if (returned) delete this;
}

void* CThreadImpl::pthreadProc(void* self) {
  CThreadImpl* impl = static_cast<CThreadImpl*>(self);
  impl->m_proc(impl->m_argument);
  bool closed;
  {
    std::lock_guard<std::mutex> hold(impl->m_guard);
    impl->m_returned = true;
    closed = impl->m_owner == nullptr;
  }
  if (closed) delete impl;
  return nullptr;
}

QvHandle* CreateThread(QvThreadProc proc, void* argument, pthread_t* threadId) {
  QvHandle* record = new (std::nothrow) QvHandle{QV_HANDLE_THREAD, nullptr};
  if (!record) {
    SetLastError(ENOMEM);
    return nullptr;
  }
  // The owner must be set before the thread starts, or a quick thread would take its handle for
  // closed and delete the object.
  CThreadImpl* impl = new (std::nothrow) CThreadImpl(proc, argument, record);
  if (!impl) {
    SetLastError(ENOMEM);
    delete record;
    return nullptr;
  }
  record->object = impl;
  if (!impl->Start()) {
    // Never started: nothing else knows the object.
    delete impl;
    delete record;
    return nullptr;
  }
  // A thread that has already returned gives the id 0 here, though the handle is good.
  if (threadId) *threadId = impl->ThreadId();
  return record;
}

int CloseHandle(QvHandle* record) {
  if (!record) return 0;
  switch (record->kind) {
    case QV_HANDLE_FILE:
      if (auto* file = static_cast<QvFileHandle*>(record->object)) {
        // Read before fclose, which makes the stream unusable. When fd is the stream's own
        // descriptor, fclose has closed it, and a second close could hit a descriptor just opened
        // by another thread.
        const int stream_fd = file->stream ? fileno(file->stream) : -1;
        if (file->stream) std::fclose(file->stream);
        if (file->fd >= 0 && file->fd != stream_fd) ::close(file->fd);
        delete file;
      }
      break;
    case QV_HANDLE_THREAD:
      if (auto* impl = static_cast<CThreadImpl*>(record->object)) impl->Detach();
      break;
    case QV_HANDLE_NONE:
      return 1;
    default:
      break;
  }
  delete record;
  return 1;
}

CAMEvent::CAMEvent() : m_handle(CreateEvent(0)) {}
CAMEvent::CAMEvent(int32_t) : CAMEvent() {}

CAMEvent::CAMEvent(QvHandle* handle) : m_handle(handle) {}

CAMEvent::~CAMEvent() {
  if (!m_handle) return;
  if (m_handle->kind != QV_HANDLE_EVENT) {
    CloseHandle(m_handle);
    return;
  }
  delete static_cast<CEvent*>(m_handle->object);
  delete m_handle;
}

bool CAMEvent::Wait(uint32_t milliseconds) {
  // Without a record there is nothing to wait for, so Wait succeeds at once, while Signal and
  // Reset give false.
  if (!m_handle || !m_handle->object) return true;
  switch (m_handle->kind) {
    case QV_HANDLE_EVENT:
      return static_cast<CEvent*>(m_handle->object)->Wait(milliseconds) == 0;
    case QV_HANDLE_THREAD:
      static_cast<CThreadImpl*>(m_handle->object)->Join();
      return true;
    default:
      return true;
  }
}

bool CAMEvent::Signal() {
  return m_handle && m_handle->kind == QV_HANDLE_EVENT && static_cast<CEvent*>(m_handle->object)->Signal();
}

bool CAMEvent::Reset() {
  return m_handle && m_handle->kind == QV_HANDLE_EVENT && static_cast<CEvent*>(m_handle->object)->Reset();
}
