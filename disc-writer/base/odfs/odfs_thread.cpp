/*
 * Runs a derived ThreadProc on a POSIX thread and brings its 32-bit result back through the
 * thread's exit value. The public calls take the state lock and leave the work to the Impl
 * methods. The stop flag sits under its own lock, so the body can still poll it while Join waits
 * with the state lock held.
 */
#include "disc-writer/base/odfs/odfs_thread.h"

CThread::CThread(void* param) : m_param(param) {}

CThread::~CThread() {
  // A finished thread is joined too, so that its system resources are given back.
  if (m_state.load() != kIdle) {
    Stop();
    Join();
  }
}

bool CThread::Run() {
  ODFS::CAutoLock hold(m_stateLock);
  return RunImpl();
}

bool CThread::Stop() {
  ODFS::CAutoLock hold(m_stateLock);
  return StopImpl();
}

bool CThread::Join() {
  ODFS::CAutoLock hold(m_stateLock);
  return JoinImpl();
}

bool CThread::IsTerminated() {
  ODFS::CAutoLock hold(m_stopLock);
  return m_stopRequested != 0;
}

bool CThread::InMySelf() {
  ODFS::CAutoLock hold(m_stateLock);
  return m_state.load() == kRunning && pthread_equal(m_thread, pthread_self());
}

int32_t CThread::GetResult() {
  ODFS::CAutoLock hold(m_stateLock);
  return m_state.load() == kRunning ? -1 : m_result;
}

bool CThread::RunImpl() {
  if (m_state.load() != kIdle) return false;
  // Set before the thread exists: a body that ends at once stores kFinished, which a later store
  // here would overwrite.
  m_state.store(kRunning);
  if (pthread_create(&m_thread, nullptr, &CThread::Entry, this) != 0) {
    m_state.store(kIdle);
    return false;
  }
  return true;
}

bool CThread::StopImpl() {
  switch (m_state.load()) {
    case kRunning: {
      ODFS::CAutoLock hold(m_stopLock);
      m_stopRequested = 1;
      return true;
    }
    case kFinished:
      return true;
    default:
      return false;
  }
}

bool CThread::JoinImpl() {
  if (m_state.load() == kIdle) return false;
  void* exit_value = nullptr;
  pthread_join(m_thread, &exit_value);
  // Undoes the cast made in Entry; a result of 0xFFFFFFFF becomes -1.
  m_result = static_cast<int32_t>(reinterpret_cast<uintptr_t>(exit_value));
  m_state.store(kIdle);
  m_thread = pthread_t{};
  return true;
}

void* CThread::Entry(void* self) {
  CThread* thread = static_cast<CThread*>(self);
  const uint32_t result = thread->ThreadProc();
  thread->m_state.store(kFinished);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}
