#include "tv-app/remote/search_manager.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "tv-app/cloud/baidu_repository.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"
#include "tv-app/remote/dms_device_text.h"
#include "tv-app/remote/product_name_manager.h"

namespace mirsk {

namespace {

quarn::UserDefaults& defaults() { return quarn::UserDefaults::standard(); }

std::string dotted(IpAddressV4 address) {
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  char text[16];
  snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

std::shared_ptr<BZSearchManager> BZSearchManager::create() {
  std::shared_ptr<BZSearchManager> manager(new BZSearchManager());
  std::weak_ptr<BZSearchManager> weak = manager;
  manager->pairingObserver_ = quarn::NotificationCenter::default_center().add_observer(
      kDonePairingAuthentification, nullptr, [weak](const quarn::Notification&) {
        quarn::DispatchQueue::main().async([weak] {
          if (auto m = weak.lock()) m->donePairing();
        });
      });
  return manager;
}

std::vector<std::string> BZSearchManager::readInterfaces() {
  const auto names = getLocalAreaNetworkInterface();
  if (!names) return {};
  return std::vector<std::string>(names->begin(), names->end());
}

BZSearchManager::BZSearchManager() {
  auto link = shellLink();
  if (link) mPollingTask = link->makeTicks(1.0);
  mAllIfList = readInterfaces();
  const std::optional<std::string> lastPaired = defaults().string(kUDKeyForLastPairedIF);
  if (isTunerServerReady()) {
    std::optional<std::string> shared = link ? link->serverIfName() : std::nullopt;
    if (shared && shared->empty()) shared.reset();
    mSearchingIfName = shared ? shared : lastPaired;
  } else {
    mSearchingIfName = lastPaired;
  }
}

BZSearchManager::~BZSearchManager() {
  if (pairingObserver_) quarn::NotificationCenter::default_center().remove_observer(pairingObserver_);
  stop();
  if (mDevFinder) mDevFinder->stop();
}

void BZSearchManager::setServiceObserverDelegate(ServiceObserverDelegate* delegate) {
  serviceObserverDelegate_ = delegate;
}

void BZSearchManager::setNativeTransportImpl(ConnectionTransport* transport) {
  mImpl = transport;
  if (!transport) return;
  mIsLocalNonCloud = transport->getIsLocal();
  mDevFinder = transport->getDevFinder();
  mServiceProvider = transport->getServiceProvider();
  if (mServiceProvider)
    mServiceProvider->setObserver(this, &BZSearchManager::serviceProviderEventHandler, mDevFinder,
                                  mIsLocalNonCloud, transport->getUpnpPort());
  if (mDevFinder)
    for (const std::string& code : ProductNameManager::modelNameSet())
      mDevFinder->addValidModelName(code.c_str());
  std::optional<std::string> first;
  bool known = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    mSearchCount = 0;
    mTotalSearchCount = 0;
    mNotifiedSearchStatus = false;
    if (mAllIfList.empty()) mAllIfList = readInterfaces();
    if (mAllIfList.empty()) {
      // Reported below, outside the lock.
    } else {
      first = mSearchingIfName;
      known = first && std::find(mAllIfList.begin(), mAllIfList.end(), *first) != mAllIfList.end();
    }
  }
  if (allIfList().empty()) {
    if (auto* d = connectionDelegate()) d->ConnectFailed(kConnectFailedNoInterface);
    return;
  }
  if (isLocal() && !known) {
    initializeDevFinder();
  } else {
    initializeDevFinder(first.value_or(""));
  }
}

void BZSearchManager::setCloudRecPlayMode(bool mode) {
  mIsCloudRecPlayMode = mode;
  if (mode && mServiceProvider) mServiceProvider->changeMultiDirRecMode(false, true);
}

void BZSearchManager::initializeDevFinder() {
  std::string next;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (mAllIfList.empty()) return;
    auto at = mSearchingIfName ? std::find(mAllIfList.begin(), mAllIfList.end(), *mSearchingIfName)
                               : mAllIfList.end();
    next = (at == mAllIfList.end() || at + 1 == mAllIfList.end()) ? mAllIfList.front() : *(at + 1);
    mSearchingIfName = next;
  }
  initializeDevFinder(next);
}

void BZSearchManager::initializeDevFinder(const std::string& name) {
  if (!mDevFinder) return;
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  if (isLocal()) {
    address = dotted(getInterfaceIPAddress(name.c_str()));
  } else if (mImpl) {
    port = mImpl->getHostPort();
  }
  ++initializations_;
  const int rc = mDevFinder->initialize(&BZSearchManager::devFinderEventHandler, this,
                                        address.c_str(), port, !isLocal());
  if (rc != 0) {
    fprintf(stderr, "search manager: the control point cannot start on %s (%s): %d\n", name.c_str(),
            address.c_str(), rc);
    if (auto* d = connectionDelegate()) d->ConnectFailed(kConnectFailedBinding);
    return;
  }
  if (isLocal()) mDevFinder->start();
  start();
}

void BZSearchManager::start() {
  mConnected = false;
  if (mPollingTask) mPollingTask->start([this] { return listingDevicesProc(); });
}

void BZSearchManager::stop() {
  if (mPollingTask) mPollingTask->stop();
}

bool BZSearchManager::listingDevicesProc() {
  const bool r = updateDeviceList();
  if (isLocal()) {
    bool rotate = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (mSearchCount++ >= uint32_t(kTicksPerInterface - 1)) {
        mSearchCount = 0;
        rotate = true;
      }
    }
    if (rotate) {
      std::weak_ptr<BZSearchManager> weak = weak_from_this();
      quarn::DispatchQueue::main().async([weak] {
        auto m = weak.lock();
        if (!m) return;
        m->stop();
        if (m->mDevFinder) m->mDevFinder->stop();
        m->initializeDevFinder();
      });
    }
  }
  return r;
}

bool BZSearchManager::updateDeviceList() {
  if (!mDevFinder) return true;
  DevFinder::DmsDevice records[kMaxDevices];
  uint32_t count = 0;
  if (mDevFinder->getDeviceList(records, kMaxDevices, &count) != 0) return true;
  count = std::min(count, kMaxDevices);
  std::vector<TunerDevice> added, removed;
  bool finished = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    const std::string ifName = mSearchingIfName.value_or("");
    std::vector<TunerDevice> now;
    for (uint32_t i = 0; i < count; ++i)
      now.emplace_back(dmsText(records[i].modelName), dmsText(records[i].serialNumber),
                       dmsText(records[i].udn), ifName, dmsText(records[i].friendlyName));
    for (const auto& d : now)
      if (std::find(mDeviceList.begin(), mDeviceList.end(), d) == mDeviceList.end() &&
          std::find(added.begin(), added.end(), d) == added.end())
        added.push_back(d);
    for (const auto& d : mDeviceList)
      if (std::find(now.begin(), now.end(), d) == now.end()) removed.push_back(d);
    mDeviceList.insert(mDeviceList.end(), added.begin(), added.end());
    mDeviceList.erase(std::remove_if(mDeviceList.begin(), mDeviceList.end(),
                                     [&](const TunerDevice& d) {
                                       return std::find(removed.begin(), removed.end(), d) !=
                                              removed.end();
                                     }),
                      mDeviceList.end());
    finished = ++mTotalSearchCount > uint64_t(kTicksPerSearch) * mAllIfList.size();
  }
  if (auto* d = connectionDelegate()) {
    if (!added.empty()) d->DeviceListChanged(kDeviceListAdded, added);
    if (!removed.empty()) d->DeviceListChanged(kDeviceListRemoved, removed);
  }
  if (!finished) return false;
  std::weak_ptr<BZSearchManager> weak = weak_from_this();
  quarn::DispatchQueue::main().async([weak] {
    auto m = weak.lock();
    if (!m) return;
    {
      std::lock_guard<std::mutex> g(m->lock_);
      if (m->mNotifiedSearchStatus) return;
      m->mNotifiedSearchStatus = true;
    }
    m->stop();
    if (auto* d = m->connectionDelegate()) d->SearchFinished();
  });
  return true;
}

void BZSearchManager::selectDevice(const TunerDevice& device) {
  stop();
  bool moved = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (device.networkInterface() != mSearchingIfName.value_or("")) {
      // The search and the link watch follow the device to its interface, and pairing stores
      // that interface as the last paired one.
      mSearchingIfName = device.networkInterface();
      moved = true;
    }
    setDmsText(mDmsDevice.udn, device.udn());
    setDmsText(mDmsDevice.modelName, device.modelName());
    setDmsText(mDmsDevice.serialNumber, device.serialNumber());
    setDmsText(mDmsDevice.friendlyName, device.friendlyName());
  }
  if (moved) initializeDevFinder(device.networkInterface());
  if (const int rc = bind(); rc != 0) {
    fprintf(stderr, "search manager: binding %s failed: %d\n", device.udn().c_str(), rc);
    if (auto* d = connectionDelegate()) d->ConnectFailed(kConnectFailedBinding);
    return;
  }
  mConnected = true;
  if (auto* d = connectionDelegate()) d->Connected();
  std::weak_ptr<BZSearchManager> weak = weak_from_this();
  quarn::DispatchQueue::main().async([weak] {
    if (auto m = weak.lock()) m->checkSelectedIfAlive();
  });
}

int BZSearchManager::bind() {
  if (!mDevFinder || !mServiceProvider) return -1;
  const std::string udn = dmsText(mDmsDevice.udn);
  if (int rc = mDevFinder->subscribeStateVariables(mServiceProvider->asServiceEventObserver(),
                                                   udn.c_str(), nullptr);
      rc != 0)
    return rc;
  return int(mServiceProvider->startDmsCache(udn.c_str()));
}

void BZSearchManager::checkSelectedIfAlive() {
  if (!isLocal() || !mImpl) return;
  const uint64_t generation = ++aliveGeneration_;
  const auto names = getLocalAreaNetworkInterface();
  const std::optional<std::string> watched = searchingIfName();
  if (!names || names->empty() || !watched || !names->count(*watched)) {
    notifyDisconnect();
    return;
  }
  std::weak_ptr<BZSearchManager> weak = weak_from_this();
  quarn::DispatchQueue::main().after(std::chrono::milliseconds(1000), [weak, generation] {
    auto m = weak.lock();
    if (m && m->aliveGeneration_ == generation) m->checkSelectedIfAlive();
  });
}

void BZSearchManager::notifyDisconnect() {
  std::weak_ptr<BZSearchManager> weak = weak_from_this();
  quarn::DispatchQueue::main().async([weak] {
    auto m = weak.lock();
    if (!m || !m->mImpl || m->mIsSendDisconnectedCall) return;
    m->mIsSendDisconnectedCall = true;
    m->mImpl->streamRecvError(4, 30);
  });
}

void BZSearchManager::devFinderEventHandler(void* context, int32_t event) {
  if (event == 32 && context) static_cast<BZSearchManager*>(context)->notifyDisconnect();
}

void BZSearchManager::serviceProviderEventHandler(void* context, _ServiceProviderEventArg event) {
  if (context) static_cast<BZSearchManager*>(context)->notifyEvent(&event);
}

void BZSearchManager::notifyEvent(const _ServiceProviderEventArg* event) {
  if (ServiceObserverDelegate* d = serviceObserverDelegate_.load()) d->serviceEventObserverEventRaised(event);
}

void BZSearchManager::donePairing() {
  ProductNameManager& models = ProductNameManager::sharedInstance();
  std::string udn, model, serial, ifName;
  {
    std::lock_guard<std::mutex> g(lock_);
    udn = dmsText(mDmsDevice.udn);
    model = dmsText(mDmsDevice.modelName);
    serial = dmsText(mDmsDevice.serialNumber);
    ifName = mSearchingIfName.value_or("");
  }
  defaults().set(kUDKeyUDN, udn);
  models.setConnectedTunerModelName(model);
  defaults().set(kUDKeyForLastPairedIF, ifName);
  ConnectionDelegate* delegate = connectionDelegate();
  if (delegate) delegate->setPassDisconnect(!(models.connectedTunerIsBrisca() || models.isKQ730()));
  bool daily = models.useDailyContentsFolder();
  if (models.isB900T()) {
    // Per-day folders from firmware 33 on; the option set decides when the version is unknown.
    std::optional<quarn::Dictionary> info;
    getConnectedTunerInfo(&info);
    if (info && info->count("firmwareRevisionInt"))
      daily = uint32_t(info->at("firmwareRevisionInt").to_integer()) > 0x20FFFFFFu;
  }
  if (!mIsCloudRecPlayMode && mServiceProvider) mServiceProvider->changeMultiDirRecMode(daily, false);
  std::weak_ptr<BZSearchManager> weak = weak_from_this();
  quarn::DispatchQueue::main().async([weak] {
    auto m = weak.lock();
    ConnectionDelegate* d = m ? m->connectionDelegate() : nullptr;
    if (!d) return;
    d->getStorageStateAsync([weak](int error, int state) {
      if (error != 0 || state != 1) return;
      quarn::DispatchQueue::main().async([weak] {
        auto m = weak.lock();
        auto link = shellLink();
        if (!m || !link) return;
        link->alert("CN-IA-001", "", "OK", "", false);
        if (link->alert("HddInitializeConfirmation", "", "OK", "Cancel", true) == 1000)
          if (auto* d = m->connectionDelegate()) d->formatDrive();
      });
    });
  });
  if (!delegate || delegate->getConnectionMode() == 0) {
    defaults().set(kUDKeyBaiduStorageAccountUserId, baiduStorageAccountUserId());
    defaults().set(kUDKeyPariedTunerSerialNumber, serial);
  }
  defaults().synchronize();
  if (models.isCloudRecSupported() && !mIsCloudRecPlayMode &&
      !(delegate && delegate->isRemoteReservation())) {
    LockBriscaManager& locks = LockBriscaManager::sharedInstance();
    locks.setTarget(shared_from_this());
    locks.startLockBriscaTimer();
  }
}

void BZSearchManager::getConnectedTunerInfo(std::optional<quarn::Dictionary>* out) {
  if (!out) return;
  std::lock_guard<std::mutex> g(infoLock_);
  if (!mTunerInfo) {
    std::optional<quarn::Dictionary> fresh;
    getConnectedTunerInfoImmediately(&fresh);
    mTunerInfo = fresh.value_or(quarn::Dictionary{});
  }
  *out = mTunerInfo;
}

void BZSearchManager::getConnectedTunerInfoImmediately(std::optional<quarn::Dictionary>* out) {
  if (!out) return;
  out->reset();
  if (!mConnected || !mDevFinder) return;
  DevFinder::DmsDevice device;
  {
    std::lock_guard<std::mutex> g(lock_);
    device = mDmsDevice;
  }
  const std::string udn = dmsText(device.udn);
  // The tuner's information container "32", browsed afresh: one tuner-information item and an
  // item per network interface of the tuner. The provider's cache takes the fresh copy too.
  ActionArguments in{{"ObjectID", "32"},     {"BrowseFlag", "BrowseDirectChildren"},
                     {"Filter", "*"},        {"StartingIndex", "0"},
                     {"RequestedCount", "0"}, {"SortCriteria", ""}};
  ActionArguments answer = vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
  if (mDevFinder->invoke(udn.c_str(), vendor::kContentDirectory, "Browse", in, answer) != 0) return;
  const std::string result = vendor::valueOf(answer, "Result");
  if (mServiceProvider)
    mServiceProvider->updateDmsCache(kCdsInformation, result.c_str(),
                                     vendor::valueOf(answer, "UpdateID").c_str(),
                                     uint32_t(vendor::readDecimal(vendor::valueOf(answer, "NumberReturned"))),
                                     true);
  BzInfoContainer container;
  if (getInfoContainer(result.c_str(), container) != 0) return;
  // The description's texts of the bound device; an unknown device gives none.
  DevFinder::DmsDevice described{};
  if (mDevFinder->getDevice(udn.c_str(), described) != 0) return;
  *out = tunerInformation(device, described, container);
}

quarn::Dictionary BZSearchManager::tunerInformation(const DevFinder::DmsDevice& device,
                                                    const DevFinder::DmsDevice& described,
                                                    const BzInfoContainer& container) {
  const BzTunerInfo& tuner = container.tuner;
  uint8_t version[3] = {0, 0, 0};
  sscanf(tuner.bz_fwVersion.c_str(), "%hhu.%hhu.%hhu", &version[0], &version[1], &version[2]);
  // The three interfaces' hardware addresses ("xx-xx-xx-xx-xx-xx"), chosen by the item's LAN type.
  uint8_t wired[6] = {}, wlan24[6] = {}, wlan5[6] = {};
  for (const BzNetworkInfo& n : container.networks) {
    uint8_t* to = n.bz_lanType == "WIRED"     ? wired
                  : n.bz_lanType == "WLAN2.4" ? wlan24
                  : n.bz_lanType == "WLAN5"   ? wlan5
                                              : nullptr;
    if (!to) continue;
    uint8_t mac[6] = {};
    if (sscanf(n.bz_macAddress.c_str(), "%02hhx-%02hhx-%02hhx-%02hhx-%02hhx-%02hhx", &mac[0], &mac[1],
               &mac[2], &mac[3], &mac[4], &mac[5]) == 6)
      std::memcpy(to, mac, sizeof mac);
  }
  auto macText = [](const uint8_t* m) {
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return std::string(text);
  };
  const std::string& s = tuner.bz_storageState;
  const int storageState = s == "UNINITIALIZED" ? 1 : s == "READY" ? 2 : 0;
  char revision[16];
  snprintf(revision, sizeof revision, "%d.%d.%d", version[0], version[1], version[2]);
  quarn::Dictionary info;
  info["manufacturer"] = dmsText(described.manufacturer);
  info["modelNumber"] = dmsText(device.modelName);
  info["serialNumber"] = dmsText(device.serialNumber);
  info["friendlyName"] = dmsText(device.friendlyName);
  info["firmwareRevision"] = std::string(revision);
  info["firmwareRevisionInt"] =
      int64_t(uint32_t(version[0]) << 24 | uint32_t(version[1]) << 16 | uint32_t(version[2]) << 8);
  info["WifiMacAddreess2GHz"] = macText(wlan24);
  info["WifiMacAddreess5GHz"] = macText(wlan5);
  info["WifiMacAddreessEther"] = macText(wired);
  info["attenuater"] = int(vendor::readFlag(tuner.bz_attenuator));
  info["powerSupply"] = int(vendor::readFlag(tuner.bz_powerSupply));
  info["storageState"] = storageState;
  info["storageTotal"] = int64_t(uint32_t(vendor::readDecimal(tuner.bz_storageTotal)));
  info["storageUsed"] = int64_t(uint32_t(vendor::readDecimal(tuner.bz_storageUsed)));
  info["storageFree"] = int64_t(uint32_t(vendor::readDecimal(tuner.bz_storageFree)));
  info["assumedBitrate"] = std::strtod(tuner.bz_storageAssumedBitrate.c_str(), nullptr);
  return info;
}

std::shared_ptr<BriscaLockActions> BZSearchManager::lockActions() {
  std::lock_guard<std::mutex> g(lock_);
  if (!lockActions_ && mDevFinder) {
    std::weak_ptr<DevFinder> finder = mDevFinder;
    const std::string udn = dmsText(mDmsDevice.udn);
    lockActions_ = std::make_shared<BriscaLockActions>(
        mDevFinder->vendorServiceId("X_BriscaControl"),
        [finder, udn](const char* serviceId, const char* action, const ActionArguments& in,
                      ActionArguments& out) {
          auto f = finder.lock();
          return f ? f->invoke(udn.c_str(), serviceId, action, in, out) : -1;
        });
  }
  return lockActions_;
}

bool BZSearchManager::lockBrisca(const std::string& id) {
  auto a = lockActions();
  return a && a->lockBrisca(id);
}
void BZSearchManager::unlockBrisca(const std::string& id) {
  if (auto a = lockActions()) a->unlockBrisca(id);
}
bool BZSearchManager::checkLockBrisca() {
  auto a = lockActions();
  return a && a->checkLockBrisca();
}
bool BZSearchManager::lockBriscaForContent(const std::string& id, const std::string& res) {
  auto a = lockActions();
  return a && a->lockBriscaForContent(id, res);
}
void BZSearchManager::unlockBriscaForContent(const std::string& id, const std::string& res) {
  if (auto a = lockActions()) a->unlockBriscaForContent(id, res);
}
bool BZSearchManager::checkLockBriscaForContent(const std::string& res) {
  auto a = lockActions();
  return a && a->checkLockBriscaForContent(res);
}

void BZSearchManager::term() {
  if (ProductNameManager::sharedInstance().isCloudRecSupported() && !mIsCloudRecPlayMode) {
    LockBriscaManager& locks = LockBriscaManager::sharedInstance();
    locks.stopLockBriscaTimer();
    locks.drain();
    // The renewal's target is this connection's manager: the next connection sets its own.
    locks.setTarget(nullptr);
    std::shared_ptr<BriscaLockActions> actions;
    {
      std::lock_guard<std::mutex> g(lock_);
      actions = lockActions_;
    }
    if (actions) actions->forgetUnsupported();
  }
  stop();
  ++aliveGeneration_;
  if (mDevFinder) {
    const std::string udn = dmsText(mDmsDevice.udn);
    mDevFinder->unsubscribeStateVariables(udn.empty() ? nullptr : udn.c_str(), nullptr);
    mDevFinder->finish();
  }
  if (mServiceProvider) mServiceProvider->stopDmsCache();
  mImpl = nullptr;
}

std::vector<TunerDevice> BZSearchManager::foundDevices() const {
  std::lock_guard<std::mutex> g(lock_);
  return mDeviceList;
}

std::optional<std::string> BZSearchManager::searchingIfName() const {
  std::lock_guard<std::mutex> g(lock_);
  return mSearchingIfName;
}

std::vector<std::string> BZSearchManager::allIfList() const {
  std::lock_guard<std::mutex> g(lock_);
  return mAllIfList;
}

std::string BZSearchManager::baiduStorageAccountUserId() {
  ConnectionDelegate* delegate = connectionDelegate();
  // Cloud-recording playback runs without the tuner: the id paired last.
  if (delegate && delegate->getConnectionMode() == 3)
    return defaults().string(kUDKeyBaiduStorageAccountUserId).value_or("");
  std::shared_ptr<DevFinder> finder;
  std::string udn;
  {
    std::lock_guard<std::mutex> g(lock_);
    finder = mDevFinder;
    udn = dmsText(mDmsDevice.udn);
  }
  if (!finder) return "";
  ActionArguments answer = vendor::outArguments({"UserID"});
  const int rc = finder->invoke(udn.c_str(), finder->vendorServiceId(vendor::kBriscaControl).c_str(),
                                "X_GetBaiduStorageAccountUserID", {}, answer);
  if (rc != 0) {
    fprintf(stderr, "search manager: X_GetBaiduStorageAccountUserID failed: %d\n", rc);
    return "";
  }
  return vendor::valueOf(answer, "UserID");
}

void BZSearchManager::setBaiduStorageAccountUserID(const std::string& userId) {
  std::shared_ptr<DevFinder> finder;
  std::string udn;
  {
    std::lock_guard<std::mutex> g(lock_);
    finder = mDevFinder;
    udn = dmsText(mDmsDevice.udn);
  }
  if (!finder) return;
  ActionArguments none;
  const int rc = finder->invoke(udn.c_str(), finder->vendorServiceId(vendor::kBriscaControl).c_str(),
                                "X_SetBaiduStorageAccountUserID", {{"UserID", userId}}, none);
  if (rc != 0) fprintf(stderr, "search manager: X_SetBaiduStorageAccountUserID failed: %d\n", rc);
}

namespace {

quarn::Dictionary storageFigures(uint64_t used, uint64_t total) {
  quarn::Dictionary figures;
  figures["UsedSize"] = int64_t(used);
  figures["TotalSize"] = int64_t(total);
  return figures;
}

}  // namespace

quarn::Dictionary BZSearchManager::baiduStorageStorageQuota() {
  const std::string id = defaults().string(kUDKeyBaiduStorageAccountUserId).value_or("");
  BaiduQuota quota;
  if (!id.empty()) {
    std::lock_guard<std::mutex> g(repositoryLock_);
    if (!mBaiduRepository) mBaiduRepository = std::make_unique<BaiduRepository>();
    if (mBaiduRepository->getQuota(id, quota) != 0) quota = {};
  }
  return storageFigures(quota.used, quota.total);
}

quarn::Dictionary BZSearchManager::baiduStorageDownloadQuota() {
  const std::string id = defaults().string(kUDKeyBaiduStorageAccountUserId).value_or("");
  BaiduQuota flow;
  if (!id.empty()) {
    std::lock_guard<std::mutex> g(repositoryLock_);
    if (!mBaiduRepository) mBaiduRepository = std::make_unique<BaiduRepository>();
    if (mBaiduRepository->getDownloadFlow(id, flow) != 0) flow = {};
  }
  return storageFigures(flow.used, flow.total);
}

}  // namespace mirsk
