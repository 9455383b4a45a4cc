// The UPnP control point over libupnp 1.8 and its ixml parser: DevManager keeps the table of
// known devices and describes one pending device per 100 ms tick on its own thread; Dmc owns
// the library registration, the repeating search, the chosen device with its GENA
// subscriptions (renewed by the control point 60 s before they expire) and sends SOAP actions.
// DevFinder (dev_finder.h) is the only user; it serialises the callers.
//
// Results are 0, the library's negative codes and the positive UPnP error codes of SOAP faults
// passed through, or -1 for the control point's own refusals.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <upnp/ixml.h>
#include <upnp/upnp.h>

#include "tv-app/receiver/runtime/cl_thread.h"

// The address the library is bound to.
struct PortInfo {
  uint8_t address[4];  // dotted order
  uint16_t port;       // host order; 0 lets the library choose its event port
};

struct UpnpService {
  std::string serviceType;
  std::string serviceId;
  std::string controlURL;   // as written in the description
  std::string eventSubURL;  // as written
  std::string SCPDURL;      // kept, never used
  std::string SID;          // empty while not subscribed
};

struct UpnpDevice {
  std::string deviceType, friendlyName, manufacturer, manufacturerURL, modelName, modelNumber,
      serialNumber, UDN, dlnaDoc;
  std::vector<UpnpService> services;
};

struct UpnpRoot {
  UpnpDevice device;
  std::string baseURL;
};

// Receives the evented state variables of the chosen device (the service provider).
class IServiceEventObserver {
 public:
  virtual ~IServiceEventObserver() = default;
  virtual void changedStateVariable(const char* serviceId, const std::string& name,
                                    const std::string& value) = 0;
  virtual void registerResubscribe() = 0;
};

using ActionArguments = std::vector<std::pair<std::string, std::string>>;

// The (name, value) pairs of a GENA property set: each "e:property" element from the first one
// on, its first child's name and text (empty without a text node). Other prefixes give nothing.
ActionArguments readChangedVariables(IXML_Document* changed);

class DevManager : public CLThread {
 public:
  enum State : uint32_t { kPending = 0, kRejected = 1, kAccepted = 2 };
  static constexpr size_t kMaxEntries = 256;
  static constexpr uint32_t kFirstBackoffMs = 5000;
  static constexpr uint32_t kMaxBackoffMs = 60000;

  struct Device {
    uint32_t state = kPending;
    std::string location;
    UpnpDevice device;
    std::string baseURL;
    // A failed description download waits retryAtMs (on the manager's clock) before the next
    // try, backing off from 5 s, doubling up to 60 s; other pending entries go first meanwhile.
    uint64_t retryAtMs = 0;
    uint32_t backoffMs = 0;
  };

  // Downloads a description (UpnpDownloadXmlDoc by default) and the millisecond clock of the
  // back-off (monotonic by default).
  using Downloader = std::function<int(const char* url, IXML_Document** doc)>;
  using Clock = std::function<uint64_t()>;

  explicit DevManager(Downloader download = {}, Clock clock = {});
  ~DevManager() override;

  int init();
  void term();

  int addDevice(const char* id, const char* location);
  int addDevice(const Device& device);
  int removeDevice(const char* id);
  int getDevice(const char* id, UpnpRoot& root);
  int addValidModelName(const char* name);
  // Downloads and parses the entry's description; fills its base URL, device and state.
  int downloadDeviceXml(Device& entry);
  // Describes the first pending entry whose back-off has run out: at most one download.
  void updateDevice();

  // A copy of the table taken under its lock.
  std::map<std::string, Device> copyTable();
  Mutex& tableLock() { return lock_; }

 protected:
  unsigned task() override;

 private:
  bool accepts(const std::string& modelName) const;
  // With the table lock held: true when a new entry fits, after evicting a rejected one when
  // the table is full.
  bool makeRoom();

  Downloader download_;
  Clock clock_;
  bool canceled_ = false;
  // Ends the thread's pause between ticks when term() cancels it.
  CLSignal wake_;
  Mutex lock_;
  std::map<std::string, Device> table_;
  std::vector<std::string> validNames_;
};

class Dmc {
 public:
  explicit Dmc(DevManager::Downloader download = {}, DevManager::Clock clock = {});
  ~Dmc();
  Dmc(const Dmc&) = delete;
  Dmc& operator=(const Dmc&) = delete;

  int init(const PortInfo& port);
  int term();
  int startSearch();
  int stopSearch();
  bool isSearching();
  void setSearching(bool searching);

  int setDeviceLocaton(const char* id, const char* location);
  int setDevice(const DevManager::Device& device);

  int choose(IServiceEventObserver* observer, const char* udn);
  int subscribe(IServiceEventObserver* observer, const char* udn, const char* serviceId);
  int subscribe();
  int resubscribe();
  int release(const char* udn);
  int unsubscribe(const char* udn, const char* serviceId);
  int invoke(const char* udn, const char* serviceId, const char* actionName,
             const ActionArguments& in, ActionArguments& out);
  int query(const std::string& name, std::string& value);
  int getChooseDeviceLocaton(char* udnBuf, uint32_t udnSize, char* locationBuf,
                             uint32_t locationSize);
  UpnpDevice getChosenDevice();
  int getEventPortNum();

  DevManager& devices() { return devices_; }

 private:
  static int callback(Upnp_EventType type, const void* event, void* cookie);
  int upnpCallback(Upnp_EventType type, const void* event);
  void repeatSearch();
  void receiveEvent(const char* sid, IXML_Document* changed);
  void expiredSubscription(const char* sid);
  // Subscribes one service with the requested duration; stores the SID and its renewal time.
  int subscribeService(const std::string& baseURL, UpnpService& service, int duration,
                       bool keep);
  bool boundToLoopback() const;
  // Renews every subscription of the chosen device 60 s before it expires.
  void renewDue();

  class Renewer : public CLThread {
   public:
    explicit Renewer(Dmc& owner) : owner_(owner) { wake_.reset(); }
    // Makes the task return, without waiting for the end of its pause between ticks.
    void requestStop() {
      stop_ = true;
      wake_.set();
    }

   protected:
    unsigned task() override;

   private:
    Dmc& owner_;
    std::atomic<bool> stop_{false};
    CLSignal wake_;
  };

  PortInfo binding_{};
  int handle_ = -1;
  bool registered_ = false;
  DevManager devices_;
  Mutex searchLock_;
  bool searching_ = false;
  UpnpRoot chosen_;
  IServiceEventObserver* observer_ = nullptr;
  Mutex subscriptionLock_;
  bool resubscribePending_ = false;
  bool chosenSet_ = false;
  // Renewal times (monotonic ms) and granted durations of the chosen device's SIDs.
  std::map<std::string, std::pair<uint64_t, int>> renewals_;
  Renewer renewer_;
};
