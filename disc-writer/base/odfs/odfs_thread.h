// The base of the disc library's worker threads. Run starts ThreadProc on a thread of its own;
// the body polls IsTerminated() and returns once Stop has asked it to; Join waits for it and
// keeps its result, after which the object can run again. States: idle -(Run)-> running
// -(ThreadProc returns)-> finished -(Join)-> idle; Join also takes running to idle by waiting.
// The state lock guards Run, Stop, Join, GetResult and InMySelf and is held while Join waits,
// so a thread body must not call them; the stop request has a lock of its own. A derived class
// stops and joins its thread in its own destructor: by the time this base's destructor runs,
// the derived part the body uses is gone.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "disc-writer/base/odfs/my_lock.h"

class CThread {
 public:
  explicit CThread(void* param);
  virtual ~CThread();
  virtual uint32_t ThreadProc() = 0;

  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  bool Run();
  // Running: asks the body to return (true); finished: true; idle: false.
  bool Stop();
  // Running or finished: waits for the thread, keeps its result, back to idle (true); idle: false.
  bool Join();
  bool IsTerminated();
  bool InMySelf();
  // The result of the last joined run (-1 before any, and while running).
  int32_t GetResult();
  bool Resume() { return false; }
  int SetPriority(int) { return 0; }
  int GetPriority() { return 0; }

 protected:
  void* m_param;

 private:
  enum State { kIdle, kRunning, kFinished };
  bool RunImpl();
  bool StopImpl();
  bool JoinImpl();
  static void* Entry(void* self);

  pthread_t m_thread{};
  int32_t m_result = -1;
  std::atomic<int> m_state{kIdle};
  ODFS::CMyLock m_stateLock;
  ODFS::CMyLock m_stopLock;
  unsigned char m_stopRequested = 0;
};
