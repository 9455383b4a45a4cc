// stands in for: tv-app/remote/search_manager.cpp
// The tuner link's search manager in local mode: binds the device finder, adds its model
// table, starts the search and subscribes the first accepted device.
#include "tv-app/remote/search_manager.h"

#include <stdio.h>

// Takes a device finder through its life: start() prepares it and begins the search, devices()
// copies out what it has found, bindFirst() or bind() subscribes to a device, and term() stops it,
// also on destruction. bind() needs setProvider() first. Callbacks arrive in static functions that
// get the manager back from a void pointer.
BZSearchManager::BZSearchManager(std::shared_ptr<DevFinder> finder) : finder_(std::move(finder)) {}

BZSearchManager::~BZSearchManager() { term(); }

const std::vector<std::string>& BZSearchManager::modelTable() {
  static const std::vector<std::string> table{
      "NTX-A150", "NTX-A200W", "NTX-A210W", "NTX-A220CW", "NTX-A410", "NTX-A411", "NTX-B900T",
      "NTX-C530", "NTX-C540",  "NTX-D602",  "NTX-D603",   "NTX-E100", "NTX-KQ730", "NTX-M100",
      "NTX-S100"};
  return table;
}

void BZSearchManager::onError(void* self, int32_t code) {
  // Other codes are ignored.
  if (code == 32) static_cast<BZSearchManager*>(self)->disconnected_ = true;
}

int BZSearchManager::start(const char* address) {
  if (!finder_) return -1;
  int rc = finder_->initialize(&BZSearchManager::onError, this, address, 0, false);
  if (rc != 0) return rc;
  // The first model name refused ends start() with its code, before the search begins.
  for (const std::string& name : modelTable())
    if ((rc = finder_->addValidModelName(name.c_str())) != 0) return rc;
  return finder_->start();
}

std::vector<DevFinder::DmsDevice> BZSearchManager::devices() {
  std::vector<DevFinder::DmsDevice> list;
  if (!finder_) return list;
  uint32_t count = 0;
  // This call, with no buffer, only asks for the count; the next one fills the list.
  finder_->getDeviceList(nullptr, 0, &count);
  list.resize(count);
  finder_->getDeviceList(list.data(), count, &count);
  // The number may change between the calls: with room for 3, a new count of 2 trims the list to
  // 2, and 5 leaves it at 3.
  list.resize(std::min<size_t>(count, list.size()));
  return list;
}

int BZSearchManager::bindFirst(IServiceEventObserver* observer, DevFinder::DmsDevice* chosen) {
  const auto list = devices();
  // Also covers a missing finder, for which devices() returns an empty list, so finder_ can be
  // used below.
  if (list.empty()) return -1;
  if (chosen) *chosen = list.front();
  return finder_->subscribeStateVariables(observer, list.front().udn, nullptr);
}

void BZSearchManager::term() {
  if (finder_) finder_->stop();
}

void BZSearchManager::setEventSink(EventSink sink) {
  std::lock_guard<std::mutex> g(sinkLock_);
  sink_ = std::move(sink);
}

void BZSearchManager::eventRaised(void* self, _ServiceProviderEventArg arg) {
  auto* m = static_cast<BZSearchManager*>(self);
  fprintf(stderr, "search manager: event %u/%u (%u, %u, %u, %u)\n", arg.type, arg.subType,
          arg.param[0], arg.param[1], arg.param[2], arg.param[3]);
  std::lock_guard<std::mutex> g(m->sinkLock_);
  // The sink runs with sinkLock_ held, so it must not call setEventSink, which takes the same
  // non-recursive mutex.
  if (m->sink_) m->sink_(arg);
}

void BZSearchManager::setProvider(IServiceProvider* provider, bool isLocal, uint16_t port) {
  provider_ = provider;
  if (provider_) provider_->setObserver(this, &BZSearchManager::eventRaised, finder_, isLocal, port);
}

int BZSearchManager::bind(const DevFinder::DmsDevice& device) {
  if (!finder_ || !provider_) return -1;
  if (int rc = finder_->subscribeStateVariables(provider_->asServiceEventObserver(), device.udn,
                                                nullptr);
      rc != 0)
    return rc;
  // Reached only once the subscription has succeeded.
  return int(provider_->startDmsCache(device.udn));
}

void BZSearchManager::donePairing() {
  if (provider_) provider_->changeMultiDirRecMode(false, false);
}
