// BZSearchManager, the tuner link's connection manager on the home network: it binds the
// device finder that it is given, fills its model table in, starts the search and subscribes
// the first accepted device's events. Network error 32 counts as a disconnection of the tuner;
// 33 (a time-out) is ignored.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tv-app/network-tuner/dev_finder.h"

class BZSearchManager {
 public:
  explicit BZSearchManager(std::shared_ptr<DevFinder> finder);
  ~BZSearchManager();

  // The model names the manager accepts.
  static const std::vector<std::string>& modelTable();

  // Local mode: initialize on address (127.0.0.1 or the LAN address) with port 0, the model
  // table, then the search. The first failing result.
  int start(const char* address);
  // The accepted devices found so far.
  std::vector<DevFinder::DmsDevice> devices();
  // Subscribes the observer to the first accepted device's events: its result, -1 without one.
  int bindFirst(IServiceEventObserver* observer, DevFinder::DmsDevice* chosen = nullptr);
  void term();

  bool disconnected() const { return disconnected_; }

 private:
  static void onError(void* self, int32_t code);

  std::shared_ptr<DevFinder> finder_;
  std::atomic<bool> disconnected_{false};
};
