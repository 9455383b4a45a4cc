// stands in for: tv-app/remote/search_manager.cpp
// The tuner link's search manager in local mode: binds the device finder, adds its model
// table, starts the search and subscribes the first accepted device.
#include "tv-app/remote/search_manager.h"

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
  if (code == 32) static_cast<BZSearchManager*>(self)->disconnected_ = true;
}

int BZSearchManager::start(const char* address) {
  if (!finder_) return -1;
  int rc = finder_->initialize(&BZSearchManager::onError, this, address, 0, false);
  if (rc != 0) return rc;
  for (const std::string& name : modelTable())
    if ((rc = finder_->addValidModelName(name.c_str())) != 0) return rc;
  return finder_->start();
}

std::vector<DevFinder::DmsDevice> BZSearchManager::devices() {
  std::vector<DevFinder::DmsDevice> list;
  if (!finder_) return list;
  uint32_t count = 0;
  finder_->getDeviceList(nullptr, 0, &count);
  list.resize(count);
  finder_->getDeviceList(list.data(), count, &count);
  list.resize(std::min<size_t>(count, list.size()));
  return list;
}

int BZSearchManager::bindFirst(IServiceEventObserver* observer, DevFinder::DmsDevice* chosen) {
  const auto list = devices();
  if (list.empty()) return -1;
  if (chosen) *chosen = list.front();
  return finder_->subscribeStateVariables(observer, list.front().udn, nullptr);
}

void BZSearchManager::term() {
  if (finder_) finder_->stop();
}
