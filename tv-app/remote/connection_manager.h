// The connection manager of one tuner connection, as the receiver model owns it: its delegate
// (the receiver model's connection messages and the few answers of the receiver control the
// manager asks for), the stream transport as the manager sees it, and the base class whose
// answers stand where a manager does not replace them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/remote/lock_brisca_manager.h"
#include "tv-app/remote/tuner_device.h"

class DevFinder;
class IServiceProvider;

namespace mirsk {

// DeviceListChanged kinds.
inline constexpr int kDeviceListAdded = 0;
inline constexpr int kDeviceListRemoved = 1;
// ConnectFailed reasons.
inline constexpr int kConnectFailedNoInterface = 4;
inline constexpr int kConnectFailedBinding = 5;

class ConnectionDelegate {
 public:
  virtual ~ConnectionDelegate() = default;
  virtual void DeviceListChanged(int kind, const std::vector<TunerDevice>& devices) = 0;
  virtual void SearchFinished() = 0;
  virtual void Connected() = 0;
  virtual void ConnectFailed(int reason) = 0;

  // What pairing completion asks of the receiver model and its receiver control; a delegate
  // that answers none of these leaves the pass-disconnect setting alone, shows no disk prompt
  // and counts as home-network mode without remote reservation.
  virtual void setPassDisconnect(bool) {}
  // Calls done(error, state) once, on any thread; state 1 is a disk that is not initialised.
  virtual void getStorageStateAsync(std::function<void(int error, int state)> done) { done(-1, 0); }
  virtual void formatDrive() {}
  virtual bool isRemoteReservation() { return false; }
  // 0 home network, 1 tunnel, 2 remote reservation, 3 cloud-recording playback.
  virtual int getConnectionMode() { return 0; }
};

// The stream transport of the connection (the network-tuner transport implements it).
class ConnectionTransport {
 public:
  virtual ~ConnectionTransport() = default;
  virtual bool getIsLocal() = 0;
  virtual std::shared_ptr<DevFinder> getDevFinder() = 0;
  virtual IServiceProvider* getServiceProvider() = 0;
  virtual uint16_t getUpnpPort() = 0;
  virtual uint16_t getHostPort() = 0;
  // A receive error of the connection (status 4, command 30: the link is lost).
  virtual void streamRecvError(uint32_t status, uint32_t command) = 0;
};

class ConnectionManager : public LockTarget {
 public:
  ~ConnectionManager() override = default;

  virtual void setNativeTransportImpl(ConnectionTransport* transport) { mImpl = transport; }
  virtual void term() {}
  // Leaves the output alone.
  virtual void getConnectedTunerInfo(std::optional<quarn::Dictionary>* /*out*/) {}
  virtual void getConnectedTunerInfoImmediately(std::optional<quarn::Dictionary>* out) {
    getConnectedTunerInfo(out);
  }
  virtual std::vector<TunerDevice> getDeviceList() { return {}; }
  virtual void selectDevice(const TunerDevice&) {}

  // The paired tuner's storage account; until the cloud services exist, these answer "" and
  // empty quotas.
  virtual std::string baiduStorageAccountUserId() { return ""; }
  virtual void setBaiduStorageAccountUserID(const std::string&) {}
  virtual quarn::Dictionary baiduStorageStorageQuota() { return {}; }
  virtual quarn::Dictionary baiduStorageDownloadQuota() { return {}; }
  // The account's plan ("IsFreePlan", "IsFreePlanExpired").
  virtual quarn::Dictionary baiduStoragePlanStatus() { return {}; }

  bool lockBrisca(const std::string&) override { return false; }
  void unlockBrisca(const std::string&) override {}
  bool checkLockBrisca() override { return false; }
  bool lockBriscaForContent(const std::string&, const std::string&) override { return false; }
  void unlockBriscaForContent(const std::string&, const std::string&) override {}
  bool checkLockBriscaForContent(const std::string&) override { return false; }

  ConnectionDelegate* connectionDelegate() const { return connectionDelegate_; }
  void setConnectionDelegate(ConnectionDelegate* delegate) { connectionDelegate_ = delegate; }
  bool connected() const { return mConnected; }

 protected:
  ConnectionTransport* mImpl = nullptr;
  std::atomic<bool> mConnected{false};
  ConnectionDelegate* connectionDelegate_ = nullptr;
};

}  // namespace mirsk
