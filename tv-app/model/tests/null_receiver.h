// A receiver engine that takes every call and answers 0: the base of the tests' engine doubles,
// which override only the calls they watch or answer.
#pragma once

#include "tv-app/receiver-control/control/receiver_control.h"

namespace mirsk_test {

struct NullReceiver : IReceiverControl {
  uint32_t init() override { return 0; }
  uint32_t term() override { return 0; }
  uint32_t addObserver(IVelmoraObserver*) override { return 0; }
  uint32_t removeObserver(IVelmoraObserver*) override { return 0; }
  uint32_t get(IReceiverParam*) override { return 0; }
  uint32_t set(IReceiverParam*) override { return 0; }
  uint32_t execute(IReceiverParam*) override { return 0; }
};

}  // namespace mirsk_test
