// BZSearchManager, the tuner link's connection manager on the home network: it binds the
// device finder that it is given, fills its model table in, starts the search and subscribes
// the first accepted device's events. Network error 32 counts as a disconnection of the tuner;
// 33 (a time-out) is ignored.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/service_provider.h"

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

  // The provider's events go through eventRaised, which logs the record and hands it to the
  // sink (the application model's receiver once it exists).
  using EventSink = std::function<void(const _ServiceProviderEventArg&)>;
  void setEventSink(EventSink sink);
  // setNativeTransportImpl: the provider reports to this manager over the given device finder.
  void setProvider(IServiceProvider* provider, bool isLocal, uint16_t port);
  // Subscribes the provider to the device's events, then starts its cache: the first non-zero
  // result.
  int bind(const DevFinder::DmsDevice& device);
  // After pairing: the recordings mode (multi-folder off, no cloud play) creates the provider's
  // content finder.
  void donePairing();

 private:
  static void onError(void* self, int32_t code);

  static void eventRaised(void* self, _ServiceProviderEventArg arg);

  std::shared_ptr<DevFinder> finder_;
  std::atomic<bool> disconnected_{false};
  IServiceProvider* provider_ = nullptr;
  std::mutex sinkLock_;
  EventSink sink_;
};
