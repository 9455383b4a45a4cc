// The reference-counted base of every Vantor layer object (CVantorUnknown) and the layer's busy
// status (CVantorStatus), which at most one activity (live stream, stored stream, a scan) holds
// at a time.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver/runtime/cl_thread.h"

constexpr uint32_t kVantorNullArgument = 0xC0040004u;
constexpr uint32_t kVantorBusy = 0xC0040023u;

enum eVantorStatus : int32_t { kVantorStatusStarted = 0, kVantorStatusStopped = 1 };

class CVantorStatus {
 public:
  CVantorStatus() = default;
  virtual ~CVantorStatus() = default;
  CVantorStatus(const CVantorStatus&) = delete;
  CVantorStatus& operator=(const CVantorStatus&) = delete;

  // Stopped -> started: 0; already started: 0xC0040023.
  virtual uint32_t setVantorStatusToStart();
  virtual uint32_t setVantorStatusToStop();
  // 0, or 0xC0040004 for a null out.
  virtual uint32_t getVantorStatus(eVantorStatus* out);
  // 0, or 0xC0030008 when the mutex cannot be taken.
  virtual uint32_t lock();
  virtual void unlock();
  virtual void setVantorStatus(eVantorStatus state);

 private:
  eVantorStatus state_ = kVantorStatusStopped;  // mutex_
  CLMutex mutex_;
};

// The base of every Vantor layer interface: reference counting. A holder of an interface
// pointer it was handed by a query releases it when done.
class IVantorUnknown {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorUnknown() = default;
};

// An interface whose object lives elsewhere and counts no references (doubles and adapters).
template <class Interface>
class VantorUncounted : public Interface {
 public:
  uint32_t addRef() override { return 1; }
  uint32_t release() override { return 1; }
  uint32_t getRefCount() override { return 1; }
};

class CVantorUnknown {
 public:
  explicit CVantorUnknown(CVantorStatus* status) : status_(status) {}
  virtual ~CVantorUnknown() = default;
  CVantorUnknown(const CVantorUnknown&) = delete;
  CVantorUnknown& operator=(const CVantorUnknown&) = delete;

  virtual uint32_t addRef() { return references_.fetch_add(1) + 1; }
  // Deletes the object when the count reaches 0; the new count.
  virtual uint32_t release();
  virtual uint32_t getRefCount() { return references_.load(); }

 protected:
  CVantorStatus* status() const { return status_; }

 private:
  CVantorStatus* status_;
  std::atomic<uint32_t> references_{1};
};

// A layer object: its interface's counting forwarded to the CVantorUnknown part.
template <class Interface>
class CVantorObject : public Interface, public CVantorUnknown {
 public:
  explicit CVantorObject(CVantorStatus* status) : CVantorUnknown(status) {}
  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }
};
