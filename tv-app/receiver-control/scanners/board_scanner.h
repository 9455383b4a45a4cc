// BoardScanner: starts and stops the Vantor layer's bulletin-board scanner and reads its board
// list. Called from the receiver's request threads.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver-control/control/receiver_result.h"
#include "tv-app/receiver/vantor/vantor_scanners.h"

class BoardScanner {
 public:
  uint32_t init(IVantorBoardScanner* scanner);
  uint32_t term();
  uint32_t start();
  uint32_t stop();
  bool isActive() const { return active_.load(); }
  uint32_t getBoardList(IUList* list);

 private:
  IVantorBoardScanner* scanner_ = nullptr;
  std::atomic<bool> active_{false};
};
