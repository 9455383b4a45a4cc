// BZSearchManager: the tuner link's connection manager. In local mode it searches the usable
// network interfaces one after another for media servers of the accepted tuner models (seven
// one-second listing ticks per interface, 32 per interface in all, then SearchFinished), in
// tunnel mode it lists what the tunnel's control point on 127.0.0.1 finds. It binds the device
// the user selects, watches the bound interface and reports a lost link once, completes the
// pairing on "DonePairingAuthentification", answers the paired tuner's device information and
// performs its lock actions.
//
// Threads: the ticks run on the shell's polling task (a background queue) and send their
// delegate messages there; every change of the search itself (stopping the ticks, moving to
// another interface, SearchFinished, the lost link) is queued on the main queue, and
// selectDevice, the link watch and pairing completion run there. Create it with create():
// queued work holds the manager weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/dms_cache.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/remote/connection_manager.h"
#include "tv-app/remote/lock_brisca_manager.h"
#include "tv-app/remote/network_interfaces.h"
#include "tv-app/remote/shell_link.h"

namespace mirsk {

class BaiduRepository;

inline constexpr const char* kDonePairingAuthentification = "DonePairingAuthentification";
inline constexpr const char* kUDKeyUDN = "UDN";
inline constexpr const char* kUDKeyForLastPairedIF = "UDKeyForLastPairedIF";
inline constexpr const char* kUDKeyBaiduStorageAccountUserId = "BaiduStorageAccountUserId";
inline constexpr const char* kUDKeyPariedTunerSerialNumber = "PariedTunerSerialNumber";

// Receives the service provider's events (the receiver model).
class ServiceObserverDelegate {
 public:
  virtual ~ServiceObserverDelegate() = default;
  virtual void serviceEventObserverEventRaised(const _ServiceProviderEventArg* event) = 0;
};

class BZSearchManager : public ConnectionManager,
                        public std::enable_shared_from_this<BZSearchManager> {
 public:
  static constexpr uint32_t kMaxDevices = 64;
  static constexpr int kTicksPerInterface = 7;
  static constexpr int kTicksPerSearch = 32;

  // Creation: reads the usable interfaces and the interface to search first, and observes
  // "DonePairingAuthentification".
  static std::shared_ptr<BZSearchManager> create();
  ~BZSearchManager() override;
  BZSearchManager(const BZSearchManager&) = delete;
  BZSearchManager& operator=(const BZSearchManager&) = delete;

  // Weak: the owner keeps the delegate alive while the manager runs.
  void setServiceObserverDelegate(ServiceObserverDelegate* delegate);
  // Start-up: registers with the service provider, fills the model table in and starts the
  // search (ConnectFailed 4 without a usable interface, 5 when the control point cannot start).
  void setNativeTransportImpl(ConnectionTransport* transport) override;
  void setCloudRecPlayMode(bool mode);
  void term() override;

  void getConnectedTunerInfo(std::optional<quarn::Dictionary>* out) override;
  void getConnectedTunerInfoImmediately(std::optional<quarn::Dictionary>* out) override;
  // On the main thread.
  void selectDevice(const TunerDevice& device) override;

  bool lockBrisca(const std::string& uniqueID) override;
  void unlockBrisca(const std::string& uniqueID) override;
  bool checkLockBrisca() override;
  bool lockBriscaForContent(const std::string& uniqueID, const std::string& contentRes) override;
  void unlockBriscaForContent(const std::string& uniqueID, const std::string& contentRes) override;
  bool checkLockBriscaForContent(const std::string& contentRes) override;

  // The paired tuner's cloud storage account: its user id on the tuner (from the defaults in
  // cloud-recording playback mode) and the account's figures {"UsedSize", "TotalSize"} read
  // with the stored id through the manager's own object-store client (zero on any failure).
  std::string baiduStorageAccountUserId() override;
  void setBaiduStorageAccountUserID(const std::string& userId) override;
  quarn::Dictionary baiduStorageStorageQuota() override;
  quarn::Dictionary baiduStorageDownloadQuota() override;

  // The listing ticks.
  void start();
  void stop();
  void initializeDevFinder();
  void initializeDevFinder(const std::string& name);
  bool listingDevicesProc();
  bool updateDeviceList();
  int bind();
  void checkSelectedIfAlive();
  void notifyDisconnect();
  void donePairing();
  void notifyEvent(const _ServiceProviderEventArg* event);

  static void serviceProviderEventHandler(void* context, _ServiceProviderEventArg event);
  static void devFinderEventHandler(void* context, int32_t event);

  // What tests and the probes read.
  std::vector<TunerDevice> foundDevices() const;
  std::optional<std::string> searchingIfName() const;
  std::vector<std::string> allIfList() const;
  uint64_t devFinderInitializations() const { return initializations_; }
  const DevFinder::DmsDevice& dmsDevice() const { return mDmsDevice; }

  // The 16-key device information from the bound device's record, its description's record
  // and its information container.
  static quarn::Dictionary tunerInformation(const DevFinder::DmsDevice& device,
                                            const DevFinder::DmsDevice& described,
                                            const BzInfoContainer& container);

 private:
  BZSearchManager();
  std::shared_ptr<BriscaLockActions> lockActions();
  static std::vector<std::string> readInterfaces();
  bool isLocal() const { return mIsLocalNonCloud; }

  // Guards the fields the ticks share with the main thread.
  mutable std::mutex lock_;
  DevFinder::DmsDevice mDmsDevice{};
  std::vector<TunerDevice> mDeviceList;
  std::vector<std::string> mAllIfList;
  std::optional<std::string> mSearchingIfName;
  uint32_t mSearchCount = 0;
  uint64_t mTotalSearchCount = 0;
  bool mNotifiedSearchStatus = false;

  std::shared_ptr<DevFinder> mDevFinder;
  IServiceProvider* mServiceProvider = nullptr;
  std::unique_ptr<ShellLink::Ticks> mPollingTask;
  std::atomic<bool> mIsLocalNonCloud{true};
  std::atomic<bool> mIsCloudRecPlayMode{false};
  std::atomic<bool> mIsSendDisconnectedCall{false};
  std::mutex infoLock_;  // the cached device information
  std::optional<quarn::Dictionary> mTunerInfo;
  std::shared_ptr<BriscaLockActions> lockActions_;
  // Read on the control point's threads, cleared by the model's termination.
  std::atomic<ServiceObserverDelegate*> serviceObserverDelegate_{nullptr};
  quarn::NotificationCenter::ObserverId pairingObserver_ = 0;
  uint64_t aliveGeneration_ = 0;  // cancels earlier delayed link checks (main thread only)
  std::atomic<uint64_t> initializations_{0};
  std::mutex repositoryLock_;  // one caller at a time in the object-store client
  std::unique_ptr<BaiduRepository> mBaiduRepository;
};

}  // namespace mirsk
