/*
 * Wraps the control point behind plain calls: most methods take the action lock, pass the work to
 * dmc_ and copy results into fixed-size structures. The browse methods only build argument lists,
 * and all of them end in invoke(), where the locking, the logging and the error handling sit.
 * After a network-level failure a flag makes invoke() refuse further actions, and only
 * initialize() clears it. The expected order is initialize(), start(), choosing a device, actions,
 * then stop() or finish().
 */
#include "tv-app/network-tuner/dev_finder.h"

#include <stdio.h>
#include <string.h>

#include "platform/defaults/user_defaults.h"

namespace {

constexpr const char* kDefaultVendorDomain = "schemas-tavrel-com";

// The array size is deduced from the field, so longer text is cut to fit with its terminator: a
// 32-byte model name keeps at most 31 bytes.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  snprintf(field, N, "%s", text.c_str());
}

void fill(DevFinder::DmsDevice& out, const UpnpDevice& d) {
  // Clearing the whole structure first leaves no stale bytes behind the terminators that snprintf
  // writes.
  memset(&out, 0, sizeof out);
  put(out.udn, d.UDN);
  put(out.friendlyName, d.friendlyName);
  put(out.manufacturer, d.manufacturer);
  put(out.modelName, d.modelName);
  put(out.modelNumber, d.modelNumber);
  put(out.serialNumber, d.serialNumber);
}

// The callback code of a network-level failure, 0 for results that are not reported.
int32_t network_error_code(int rc) {
  switch (rc) {
    case -207: return 33;  // timed out
    case -205: case -204: case -203: case -202: case -201: case -200: return 32;
    default: return 0;  // -206 (listen failure), SOAP faults and other codes
  }
}

}  // namespace

// The action lock is held through a shared pointer, so a content loader that borrowed it can keep
// using it even after this object is gone.
DevFinder::DevFinder(DevManager::Downloader download)
    : dmc_(std::make_shared<Dmc>(std::move(download))), actionLock_(std::make_shared<Mutex>()) {
  auto domain = quarn::UserDefaults::standard().string("VendorDomain");
  // An empty setting counts as a missing one; otherwise the service ids would be built with an
  // empty domain part.
  vendorDomain_ = domain && !domain->empty() ? *domain : kDefaultVendorDomain;
}

DevFinder::~DevFinder() {
  dmc_->stopSearch();
  dmc_->term();
  started_ = false;
}

std::string DevFinder::vendorServiceId(const char* name) const {
  return "urn:" + vendorDomain_ + ":serviceId:" + name;
}

int DevFinder::initialize(ErrorCallback callback, void* userData, const char* address,
                          uint16_t port, bool viaTunnel) {
  callback_ = callback;
  userData_ = userData;
  // This is the one place where actions are allowed again after a network failure.
  networkErrorNotified_ = false;
  PortInfo info{};
  if (address)
    sscanf(address, "%hhu.%hhu.%hhu.%hhu", &info.address[0], &info.address[1], &info.address[2],
           &info.address[3]);
  info.port = port;
  viaTunnel_ = viaTunnel;
  return dmc_->init(info);
}

// A second start without a stop in between gives -1. A search that fails to start leaves started_
// false, so the call can simply be repeated.
int DevFinder::start() {
  if (started_) return -1;
  const int rc = dmc_->startSearch();
  if (rc != 0) return rc;
  started_ = true;
  return 0;
}

int DevFinder::stop() {
  dmc_->stopSearch();
  started_ = false;
  return 0;
}

int DevFinder::finish() {
  // No new search may go out while the library shuts down.
  dmc_->stopSearch();
  return dmc_->term();
}

int DevFinder::setDeviceLocation(const char* location) {
  if (!location) return -1;
  DevManager::Device entry;
  entry.location = location;
  {
    // Waits for a running description download to end.
    Lock l(dmc_->devices().tableLock());
  }
  // A failed download returns before setDevice(), so the control point is not given a device whose
  // description could not be fetched.
  const int rc = dmc_->devices().downloadDeviceXml(entry);
  if (rc != 0) return rc;
  dmc_->setDevice(entry);
  return 0;
}

// Both lengths are ignored; only the two pointers are passed on.
int DevFinder::setDeviceLocation(const char* udn, uint32_t, const char* location, uint32_t) {
  return dmc_->setDeviceLocaton(udn, location);
}

int DevFinder::getDeviceLocation(char* udnBuf, uint32_t udnSize, char* locationBuf,
                                 uint32_t locationSize) {
  return dmc_->getChooseDeviceLocaton(udnBuf, udnSize, locationBuf, locationSize);
}

int DevFinder::addValidModelName(const char* modelName) {
  Lock l(*actionLock_);
  return dmc_->devices().addValidModelName(modelName);
}

// The count covers every accepted device, not just those that fit: with six accepted and room for
// four, four entries are filled and count is 6. Callers must limit their loop to the capacity, and
// may pass a null array to learn the size first.
int DevFinder::getDeviceList(DmsDevice* array, uint32_t capacity, uint32_t* count) {
  Lock l(*actionLock_);
  const auto table = dmc_->devices().copyTable();
  uint32_t i = 0;
  for (const auto& [key, entry] : table) {
    if (entry.state != DevManager::kAccepted) continue;
    if (array && i < capacity) fill(array[i], entry.device);
    ++i;
  }
  if (count) *count = i;
  return 0;
}

// Looks in a copy of the table and, unlike the list above, does not check the state, so a device
// that was not accepted can be returned as well.
int DevFinder::getDevice(const char* key, DmsDevice& device) {
  if (!key) return -1;
  const auto table = dmc_->devices().copyTable();
  const auto it = table.find(key);
  if (it == table.end()) return -1;
  fill(device, it->second.device);
  return 0;
}

int DevFinder::getSubscribedDevice(DmsDevice& device) {
  Lock l(*actionLock_);
  fill(device, dmc_->getChosenDevice());
  return 0;
}

int DevFinder::getServiceList(const char*, DmsService*, uint32_t, uint32_t*) {
  Lock l(*actionLock_);
  return -1;
}

// The choice applies to a whole device, so the service id is ignored. Holding the action lock
// keeps the change of device from overlapping an action or a content transfer.
int DevFinder::subscribeStateVariables(IServiceEventObserver* observer, const char* udn,
                                       const char*) {
  if (!udn) return -1;
  Lock l(*actionLock_);
  return dmc_->choose(observer, udn);
}

int DevFinder::unsubscribeStateVariables(const char* udn, const char*) {
  Lock l(*actionLock_);
  dmc_->release(udn);
  return 0;
}

int DevFinder::resubscribe() { return dmc_->resubscribe(); }

// The flag is set before the callback runs, so an action sent from inside the callback is already
// refused. Codes that map to 0, such as SOAP faults, neither set it nor reach the owner.
void DevFinder::notifyError(int32_t libraryCode) {
  const int32_t code = network_error_code(libraryCode);
  if (code == 0) return;
  networkErrorNotified_ = true;
  if (callback_) callback_(userData_, code);
}

int DevFinder::invoke(const char* udn, const char* serviceId, const char* actionName,
                      const ActionArguments& in, ActionArguments& out) {
  if (networkErrorNotified_) return kRefused;
  int rc;
  {
    Lock l(*actionLock_);
    rc = dmc_->invoke(udn, serviceId, actionName, in, out);
  }
  // The action's name only: its arguments carry passphrases and account texts.
  if (rc != 0) fprintf(stderr, "dev finder: %s failed: %d\n", actionName ? actionName : "", rc);
  notifyError(rc);
  return rc;
}

// Asks for everything in one answer, since a requested count of 0 means no limit. Null texts
// become empty ones, because a std::string must not be built from a null pointer.
int DevFinder::browse(const char* objectId, const char* browseFlag, ActionArguments& out) {
  const ActionArguments in{{"ObjectID", objectId ? objectId : ""},
                           {"BrowseFlag", browseFlag ? browseFlag : ""},
                           {"Filter", "*"},
                           {"StartingIndex", "0"},
                           {"RequestedCount", "0"},
                           {"SortCriteria", ""}};
  return invoke(nullptr, kContentDirectory, "Browse", in, out);
}

int DevFinder::browseMetadata(const char* objectId, ActionArguments& out) {
  return browse(objectId, "BrowseMetadata", out);
}

// Fetches one page: a start of 40 and a count of 20 ask for the children 40 to 59. The caller
// moves the start forward itself.
int DevFinder::browseDirectChildren(const char* objectId, uint32_t startingIndex,
                                    uint32_t requestedCount, const char* filter,
                                    ActionArguments& out) {
  const ActionArguments in{{"ObjectID", objectId ? objectId : ""},
                           {"BrowseFlag", "BrowseDirectChildren"},
                           {"Filter", filter ? filter : ""},
                           {"StartingIndex", std::to_string(startingIndex)},
                           {"RequestedCount", std::to_string(requestedCount)},
                           {"SortCriteria", ""}};
  return invoke(nullptr, kContentDirectory, "Browse", in, out);
}

int DevFinder::browseRecordSchedules(uint32_t startingIndex, uint32_t requestedCount,
                                     ActionArguments& out) {
  const ActionArguments in{{"Filter", "*"},
                           {"StartingIndex", std::to_string(startingIndex)},
                           {"RequestedCount", std::to_string(requestedCount)},
                           {"SortCriteria", ""}};
  // The service id is a temporary string that lives until this whole call has returned, so the
  // pointer stays valid throughout the action.
  return invoke(nullptr, vendorServiceId("X_ScheduledRecording").c_str(),
                "X_BrowseRecordSchedules", in, out);
}

int DevFinder::getEventPortNum() { return dmc_->getEventPortNum(); }
