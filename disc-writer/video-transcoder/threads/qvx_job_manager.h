// The codecs' worker pools. A QvxThreadManager is one job: a fixed set of worker threads that
// run the same entry on different task records; a QvxJobManager is a numbered set of jobs.
// One owner thread drives a job at a time: AddTask once per record (blocking until a worker
// is idle), then WaitForCompletion, which returns when every worker is idle again. The pool
// never frees or copies a record: each must stay alive and unchanged until that wait returned.
// Results: 0; -1 allocation failure; -2 bad argument; -3 null arguments to a multiple wait;
// -5 not set up; -6 a primitive failed or timed out.
#pragma once

#include <stdint.h>

#include "platform/threads/qvx_thread_lib.h"

namespace QvxThreadLib {

typedef void* (*QvxJobEntry)(void* task);

// The worker count for `requested` workers on `processors` logical processors: the request
// when it fits; else the processor count above 63; else the candidate from the processor count
// to 63 that divides the request best (the smaller one on equal remainders).
uint32_t ChooseWorkerCount(uint32_t requested, uint32_t processors);

class QvxThreadManager {
 public:
  QvxThreadManager() = default;
  ~QvxThreadManager();
  QvxThreadManager(const QvxThreadManager&) = delete;
  QvxThreadManager& operator=(const QvxThreadManager&) = delete;

  // Creates the workers (ChooseWorkerCount of the request on this thread's processors); after
  // the first failure no further worker is made and that code is returned.
  int Initialize(QvxJobEntry entry, uint32_t requestedWorkers);
  int AddTask(void* task);
  int WaitForCompletion();
  uint32_t WorkerCount() const { return count_; }

 private:
  uint32_t count_ = 0;
  QvxThread** workers_ = nullptr;
  QvxEvent** done_ = nullptr;
};

class QvxJobManager {
 public:
  QvxJobManager() = default;
  ~QvxJobManager() { dispose(); }
  QvxJobManager(const QvxJobManager&) = delete;
  QvxJobManager& operator=(const QvxJobManager&) = delete;

  int Initialize(uint32_t jobCount);
  int CreateJob(uint32_t jobIndex, uint32_t workerCount, QvxJobEntry entry);
  int AddTask(uint32_t jobIndex, void* task);
  int WaitForCompletion(uint32_t jobIndex);
  // Stops and joins every worker and forgets the jobs.
  void dispose();

  uint32_t JobCount() const { return count_; }
  // The workers of a job (0 when there is none).
  uint32_t WorkerCount(uint32_t jobIndex) const;

 private:
  uint32_t count_ = 0;
  QvxThreadManager** jobs_ = nullptr;
};

}  // namespace QvxThreadLib
