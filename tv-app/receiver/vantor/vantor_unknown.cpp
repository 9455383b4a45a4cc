/*
 * Keeps the layer's busy status under a mutex and deletes a reference-counted object on its last
 * release.
 */
#include "tv-app/receiver/vantor/vantor_unknown.h"

uint32_t CVantorStatus::setVantorStatusToStart() {
  CLLocker guard(&mutex_);
  // Test and set share one lock hold, so two racing starters cannot both get 0.
  if (state_ != kVantorStatusStopped) return kVantorBusy;
  state_ = kVantorStatusStarted;
  return 0;
}

uint32_t CVantorStatus::setVantorStatusToStop() {
  CLLocker guard(&mutex_);
  state_ = kVantorStatusStopped;
  return 0;
}

uint32_t CVantorStatus::getVantorStatus(eVantorStatus* out) {
  if (out == nullptr) return kVantorNullArgument;
  CLLocker guard(&mutex_);
  *out = state_;
  return 0;
}

uint32_t CVantorStatus::lock() { return mutex_.lock() ? 0 : 0xC0030008u; }

void CVantorStatus::unlock() { mutex_.unlock(); }

void CVantorStatus::setVantorStatus(eVantorStatus state) {
  CLLocker guard(&mutex_);
  state_ = state;
}

uint32_t CVantorUnknown::release() {
  // fetch_sub returns the old count, so 1 gives 0 here; the local stays readable after the delete.
  const uint32_t left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}
