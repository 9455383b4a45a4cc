/*
 * Runs task records on fixed pools of worker threads and chooses how many workers a pool gets. A
 * job index leads to one pool, where AddTask waits for an idle worker's done event and starts the
 * record on that worker, and WaitForCompletion waits on the done events of the whole pool. The
 * arrays start zero-filled, so a null slot marks a job or worker that is not set up. Initialize
 * must precede CreateJob, and CreateJob the first task.
 */
#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"

#include <stdlib.h>

#include <new>

#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

namespace QvxThreadLib {

// 68 requested on 8 processors: 8 leaves 4, 11 leaves 2 and 17 leaves 0, so 17 is returned.
uint32_t ChooseWorkerCount(uint32_t requested, uint32_t processors) {
  if (requested <= processors) return requested;
  if (processors > 63) return processors;
  // 100 exceeds any remainder by a divisor up to 63, so the first candidate is always accepted.
  uint32_t best = processors, bestRemainder = 100;
  for (uint32_t c = processors == 0 ? 1 : processors; c <= 63; ++c) {
    const uint32_t r = requested % c;
    if (r < bestRemainder) {
      bestRemainder = r;
      best = c;
    }
  }
  return best;
}

QvxThreadManager::~QvxThreadManager() {
  if (workers_) {
    for (uint32_t i = 0; i < count_; ++i) {
      if (done_) done_[i] = nullptr;
      delete workers_[i];  // stops, joins and deletes its events
    }
  }
  free(workers_);
  free(done_);
}

int QvxThreadManager::Initialize(QvxJobEntry entry, uint32_t requestedWorkers) {
  if (workers_) return -2;
  const uint32_t n = ChooseWorkerCount(requestedWorkers, QVX_PI_LogicalProcessors());
  // Zero workers is a success without arrays; later AddTask calls then return -5.
  if (n == 0) return 0;
  workers_ = static_cast<QvxThread**>(calloc(n, sizeof(QvxThread*)));
  done_ = static_cast<QvxEvent**>(calloc(n, sizeof(QvxEvent*)));
  if (!workers_ || !done_) {
    free(workers_);
    free(done_);
    workers_ = nullptr;
    done_ = nullptr;
    return -1;
  }
  // Set before any worker exists, so that the destructor also covers a partly built pool.
  count_ = n;
  for (uint32_t i = 0; i < n; ++i) {
    QvxThread* t = new (std::nothrow) QvxThread;
    if (!t) return -1;
    // Stored before its Initialize, so a worker that fails there is still deleted by the
    // destructor; its done_ slot stays null, which makes AddTask and WaitForCompletion return -5.
    workers_[i] = t;
    const int r = t->Initialize(entry);
    if (r != 0) return r;
    done_[i] = t->DoneEvent();
  }
  return 0;
}

int QvxThreadManager::AddTask(void* task) {
  if (!workers_ || !done_ || count_ == 0) return -5;
  for (uint32_t i = 0; i < count_; ++i)
    if (!done_[i]) return -5;
  // The first idle worker's done event is consumed: that worker is busy until its task ends.
  int index = -1;
  const int r = QvxEvent::Wait(done_, int(count_), QvxEvent::kInfinite, false, &index);
  if (r != 0) return r;
  if (index < 0 || uint32_t(index) >= count_) return -6;
  return workers_[index]->Start(task);
}

int QvxThreadManager::WaitForCompletion() {
  if (!workers_ || !done_ || count_ == 0) return -5;
  for (uint32_t i = 0; i < count_; ++i)
    if (!done_[i]) return -5;
  int r;
  if (count_ == 1) {
    r = done_[0]->Wait(QvxEvent::kInfinite);
  } else {
    int index = 0;
    r = QvxEvent::Wait(done_, int(count_), QvxEvent::kInfinite, true, &index);
  }
  // Every worker counts as idle for the next batch again.
  for (uint32_t i = 0; i < count_ && r == 0; ++i) r = workers_[i]->Complete();
  return r;
}

int QvxJobManager::Initialize(uint32_t jobCount) {
  dispose();
  if (jobCount == 0) return 0;
  jobs_ = static_cast<QvxThreadManager**>(calloc(jobCount, sizeof(QvxThreadManager*)));
  if (!jobs_) return -1;
  count_ = jobCount;
  return 0;
}

int QvxJobManager::CreateJob(uint32_t jobIndex, uint32_t workerCount, QvxJobEntry entry) {
  if (jobIndex >= count_ || !jobs_) return -2;
  if (jobs_[jobIndex]) return -2;  // each index is created once per Initialize
  if (!entry) return -2;
  jobs_[jobIndex] = new (std::nothrow) QvxThreadManager;
  if (!jobs_[jobIndex]) return -1;
  // On failure the pool keeps its slot, so this index stays taken until dispose or the next
  // Initialize.
  return jobs_[jobIndex]->Initialize(entry, workerCount);
}

int QvxJobManager::AddTask(uint32_t jobIndex, void* task) {
  // count_ is 0 whenever jobs_ is null, so the index check also guards the array access below.
  if (!task || jobIndex >= count_) return -2;
  if (!jobs_[jobIndex]) return -5;
  return jobs_[jobIndex]->AddTask(task);
}

int QvxJobManager::WaitForCompletion(uint32_t jobIndex) {
  if (jobIndex >= count_) return -2;
  if (!jobs_[jobIndex]) return -5;
  return jobs_[jobIndex]->WaitForCompletion();
}

uint32_t QvxJobManager::WorkerCount(uint32_t jobIndex) const {
  return jobIndex < count_ && jobs_[jobIndex] ? jobs_[jobIndex]->WorkerCount() : 0;
}

void QvxJobManager::dispose() {
  if (jobs_) {
    for (uint32_t i = 0; i < count_; ++i) delete jobs_[i];
    free(jobs_);
  }
  jobs_ = nullptr;
  count_ = 0;
}

}  // namespace QvxThreadLib
