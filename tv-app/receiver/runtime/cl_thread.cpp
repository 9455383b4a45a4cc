#include "tv-app/receiver/runtime/cl_thread.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <new>

namespace {

// Unlocks a cmc mutex when the scope ends, also when a cancelled thread unwinds through it.
class Unlocker {
 public:
  explicit Unlocker(cmc_mutex_t* m) : m_(m) { cmc_mutex_lock(m_); }
  ~Unlocker() { cmc_mutex_unlock(m_); }
  Unlocker(const Unlocker&) = delete;
  Unlocker& operator=(const Unlocker&) = delete;

 private:
  cmc_mutex_t* m_;
};

constexpr int kPriorityLeave = 8;

// Applies priority 1-7 to a thread: min + (p - 1) * (max - min) / 6 of its policy's range.
bool apply_priority(pthread_t thread, int priority) {
  if (priority < 1 || priority > 7) return false;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(thread, &policy, &param) != 0) return false;
  const int lo = sched_get_priority_min(policy);
  const int hi = sched_get_priority_max(policy);
  if (lo == -1 || hi == -1) return false;
  param.sched_priority = lo + (priority - 1) * (hi - lo) / 6;
  return pthread_setschedparam(thread, policy, &param) == 0;
}

}  // namespace

// ---- CLThreadImpl ----

CLThreadImpl::CLThreadImpl(CLThread* owner) : owner_(owner) {
  cmc_mutex_init(&mutex_);
  cmc_signal_init(&ended_);
}

CLThreadImpl::~CLThreadImpl() {
  // The owner joined the thread before (terminate); a cancelled or never-joined thread is
  // detached so its resources go back to the system.
  if (has_thread_) pthread_detach(thread_);
  cmc_signal_term(&ended_);
  cmc_mutex_term(&mutex_);
}

void* CLThreadImpl::body(void* self) {
  auto* impl = static_cast<CLThreadImpl*>(self);
  const unsigned result = impl->owner_->task();
  Unlocker hold(&impl->mutex_);
  impl->terminated_state_ = result;
  impl->running_ = false;
  pthread_cond_broadcast(&impl->ended_);
  return nullptr;
}

void CLThreadImpl::reap_locked() {
  // Another caller's join ends soon: wait for it rather than join twice.
  while (joining_) cmc_signal_receive(&ended_, &mutex_, 0xFFFFFFFFu);
  if (has_thread_ && !running_) {
    // task() has returned: the thread is ending on its own and the join is short.
    pthread_join(thread_, nullptr);
    has_thread_ = false;
  }
}

bool CLThreadImpl::run(int priority) {
  Unlocker hold(&mutex_);
  if (running_) return false;
  // A thread whose task returned but that was never joined is joined now, so its handle is
  // not lost when the new one is created.
  reap_locked();
  terminated_state_ = 0;
  running_ = true;
  if (pthread_create(&thread_, nullptr, &CLThreadImpl::body, this) != 0) {
    running_ = false;
    return false;
  }
  has_thread_ = true;
  if (priority != kPriorityLeave) {
    if (!apply_priority(thread_, priority)) {
      pthread_cancel(thread_);
      running_ = false;
      return false;
    }
    priority_ = priority;
  }
  return true;
}

unsigned CLThreadImpl::terminate(unsigned /*timeout*/) {
  pthread_t joinee{};
  {
    Unlocker hold(&mutex_);
    if (!has_thread_ || joining_) {
      // Nothing to join, or another caller joins: wait for the task's end all the same.
      while (running_ || joining_) cmc_signal_receive(&ended_, &mutex_, 0xFFFFFFFFu);
      return 0;
    }
    if (pthread_equal(thread_, pthread_self())) return 0;  // a thread cannot join itself
    joinee = thread_;
    joining_ = true;  // the handle stays known (isSameContext) until the join is done
  }
  pthread_join(joinee, nullptr);
  Unlocker hold(&mutex_);
  has_thread_ = false;
  joining_ = false;
  pthread_cond_broadcast(&ended_);
  return 0;
}

void CLThreadImpl::exit() {
  bool self = false;
  {
    Unlocker hold(&mutex_);
    if (!running_ || !has_thread_ || joining_) return;
    self = pthread_equal(thread_, pthread_self());
    if (!self) {
      // The handle stays, so that terminate() or the next run() joins the cancelled thread.
      if (pthread_cancel(thread_) == 0) running_ = false;
      return;
    }
    running_ = false;
  }
  pthread_cancel(pthread_self());
  pthread_testcancel();
}

bool CLThreadImpl::isSameContext() {
  Unlocker hold(&mutex_);
  return has_thread_ && pthread_equal(thread_, pthread_self());
}

bool CLThreadImpl::setPriority(int priority) {
  if (priority == kPriorityLeave) return true;
  Unlocker hold(&mutex_);
  if (!has_thread_ || !apply_priority(thread_, priority)) return false;
  priority_ = priority;
  return true;
}

int CLThreadImpl::getPriority() {
  Unlocker hold(&mutex_);
  return priority_;
}

void CLThreadImpl::setStackSize(unsigned size) {
  Unlocker hold(&mutex_);
  stack_size_ = size;
}

unsigned CLThreadImpl::getStackSize() {
  Unlocker hold(&mutex_);
  return stack_size_;
}

bool CLThreadImpl::getRunning() {
  Unlocker hold(&mutex_);
  return running_;
}

void CLThreadImpl::setRunning(bool running) {
  Unlocker hold(&mutex_);
  running_ = running;
}

unsigned CLThreadImpl::getTerminatedState() {
  Unlocker hold(&mutex_);
  return terminated_state_;
}

void CLThreadImpl::setTerminatedState(unsigned state) {
  Unlocker hold(&mutex_);
  terminated_state_ = state;
}

// ---- CLThread ----

CLThread::CLThread() : impl_(new (std::nothrow) CLThreadImpl(this)) {}

CLThread::~CLThread() { delete impl_; }

bool CLThread::run(ePriority priority) {
  if (!impl_ || impl_->getRunning()) return false;
  return impl_->run(priority);
}

unsigned CLThread::terminate(unsigned timeout) { return impl_ ? impl_->terminate(timeout) : 0; }

void CLThread::exit() {
  if (impl_) impl_->exit();
}

bool CLThread::isRunning() { return impl_ && impl_->getRunning(); }

unsigned CLThread::getTerminatedState() { return impl_ ? impl_->getTerminatedState() : 0; }

bool CLThread::isSameContext() { return impl_ && impl_->isSameContext(); }

bool CLThread::setPriority(ePriority priority) { return impl_ && impl_->setPriority(priority); }

int CLThread::getPriority() { return impl_ ? impl_->getPriority() : 0; }

void CLThread::setStackSize(unsigned size) {
  if (impl_) impl_->setStackSize(size);
}

unsigned CLThread::getStackSize() { return impl_ ? impl_->getStackSize() : 0; }

// ---- CLSignalImpl, CLSignal ----

CLSignalImpl::CLSignalImpl() {
  cmc_mutex_init(&mutex_);
  cmc_signal_init(&condition_);
}

CLSignalImpl::~CLSignalImpl() {
  cmc_signal_term(&condition_);
  cmc_mutex_term(&mutex_);
}

void CLSignalImpl::set() {
  Unlocker hold(&mutex_);
  flag_ = true;
  ++sets_;
  pthread_cond_broadcast(&condition_);
}

bool CLSignalImpl::wait(unsigned ms) {
  Unlocker hold(&mutex_);
  bool result = flag_;
  if (!result) {
    const uint64_t began = sets_;
    if (ms == CLSignal::kInfinite) {
      while (!flag_ && sets_ == began) pthread_cond_wait(&condition_, &mutex_);
    } else {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      timespec at{now.tv_sec + static_cast<time_t>(ms / 1000), now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L};
      if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        at.tv_sec += 1;
      }
      // A wake-up without a set() (spurious) waits on; the deadline answers whether a set()
      // came in the meantime, also one that raced with the time-out.
      while (!flag_ && sets_ == began) {
        if (pthread_cond_timedwait(&condition_, &mutex_, &at) == ETIMEDOUT) break;
      }
    }
    result = flag_ || sets_ != began;
  }
  flag_ = false;
  return result;
}

void CLSignalImpl::reset() {
  Unlocker hold(&mutex_);
  flag_ = false;
}

CLSignal::CLSignal() : impl_(new (std::nothrow) CLSignalImpl) {}

CLSignal::~CLSignal() { delete impl_; }

void CLSignal::set() {
  if (impl_) impl_->set();
}

bool CLSignal::wait(unsigned ms) { return impl_ && impl_->wait(ms); }

void CLSignal::reset() {
  if (impl_) impl_->reset();
}

// ---- CLMutexImpl, CLMutex, CLLocker ----

CLMutexImpl::CLMutexImpl() : ok_(cmc_mutex_init(&mutex_) == 0) {}

CLMutexImpl::~CLMutexImpl() {
  if (ok_) cmc_mutex_term(&mutex_);
}

bool CLMutexImpl::lock() { return ok_ && cmc_mutex_lock(&mutex_) == 0; }

void CLMutexImpl::unlock() {
  if (ok_) cmc_mutex_unlock(&mutex_);
}

bool CLMutexImpl::tryLock() { return ok_ && pthread_mutex_trylock(&mutex_) == 0; }

bool CLMutexImpl::isLocked() {
  const bool took = tryLock();
  if (took) unlock();
  return took;
}

CLMutex::CLMutex() : impl_(new (std::nothrow) CLMutexImpl) {}

CLMutex::~CLMutex() { delete impl_; }

bool CLMutex::lock() { return impl_ && impl_->lock(); }

void CLMutex::unlock() {
  if (impl_) impl_->unlock();
}

bool CLMutex::tryLock() { return impl_ && impl_->tryLock(); }

bool CLMutex::isLocked() { return impl_ && impl_->isLocked(); }

CLLocker::CLLocker(ILockObject* object, bool lockNow) : object_(object) {
  if (lockNow) lock();
}

CLLocker::~CLLocker() {
  while (held_ > 0) unlock();
}

void CLLocker::lock() const {
  if (object_ && object_->lock()) ++held_;
}

void CLLocker::unlock() const {
  // Only what this guard holds: unlocking more would release a hold of an outer scope.
  if (!object_ || held_ == 0) return;
  object_->unlock();
  --held_;
}

// ---- Mutex ----

Mutex::Mutex() { cmc_mutex_init(&mutex_); }

Mutex::~Mutex() { cmc_mutex_term(&mutex_); }

bool Mutex::lock() { return cmc_mutex_lock(&mutex_) == 0; }

bool Mutex::unlock() { return cmc_mutex_unlock(&mutex_) == 0; }
