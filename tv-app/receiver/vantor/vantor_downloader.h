// The Vantor layer's downloader of the broadcast's common data (CVantorDownloader): channel
// logos, the guide's genre, feature and keyword tables and the terrestrial frequency-change
// information. One run (start..stop) follows the download triggers the Download component
// reports and judges them by the versions the caller holds (notification 41); when asked to
// collect it tunes the broadcast type's engineering service, subscribes the announced
// carousels through the DSM-CC component (a carousel announced before the engineering
// service's PMT names it is subscribed when the PMT comes) and reports each module as it
// arrives (42); it gives each awaited module a time budget counted down by the broadcast time
// and reports once when no budget is left (43). The caller reads a module with getDownloadedModule.
//
// Threads: the component handlers run on the threads their components post on (the section
// server's dispatcher, the TOT receiver's thread); start, stop and the getters on the caller's
// thread. One downloader mutex guards the entries, the group records, the flags and the
// stored TOT time; it is a leaf lock: never held while a component is called or a
// notification is posted. A second mutex serialises the posts of the one notification
// object. The factory's components and the layer's centre outlive initialize..finalize;
// finalize runs after stop, while the components post nothing for the downloader.
#pragma once

#include <stdint.h>

#include <memory>

#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/download_modules.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

class ICoreAribDownload;
class ICoreAribDsmcc;
class ICoreAribTotReceiver;
class ICoreAribServiceDataStorage;
class ICoreAribTuner;
class ICoreAribStream;
class ICoreAribService;

constexpr uint32_t kDownloaderNoComponent = 0xC004000Au;
constexpr uint32_t kDownloaderWrongKind = 0xC004F000u;
constexpr uint32_t kDownloaderNoChannel = 0xC0040007u;
constexpr uint32_t kDownloaderNoModule = 0xC0040028u;

class IVantorDownloader {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorDownloader() = default;
  // collect, broadcast type, the versions held for the BS, CS, terrestrial and terrestrial-
  // common groups (0xFFFF none), the receiver's area and the model selector of the Download
  // component.
  virtual uint32_t start(bool collect, VantorBroadcastType type, uint16_t bsVersion, uint16_t csVersion,
                         uint16_t terrestrialVersion, uint16_t commonVersion, eAreaCode area, bool variant) = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t getDownloadedModule(VantorDownloadType kind, CDownloadedModule* module, uint16_t id) = 0;
  virtual uint32_t getDownloadTriggerInfo(VantorBroadcastType type, bool common, CDownloadTriggerInfo** out) = 0;
};

class CVantorDownloader : public IVantorDownloader, public CVantorUnknown {
 public:
  static constexpr uint32_t kGroups = 4;
  enum Group : uint32_t { kGroupBs = 0, kGroupCs = 1, kGroupTerrestrial = 2, kGroupCommon = 3 };

  explicit CVantorDownloader(CVantorStatus* status);
  ~CVantorDownloader() override;

  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }

  // Looks up the Download, DSM-CC, TOT receiver, service data storage, tuner, stream and
  // service components and registers the handlers; 0xC004000A (none kept) when one is missing.
  uint32_t initialize(ICoreFactory* factory, CUNotificationCenter* centre);
  // Withdraws the handlers and frees the stored TOT time; 0.
  uint32_t finalize();

  uint32_t start(bool collect, VantorBroadcastType type, uint16_t bsVersion, uint16_t csVersion,
                 uint16_t terrestrialVersion, uint16_t commonVersion, eAreaCode area, bool variant) override;
  uint32_t stop() override;
  uint32_t getDownloadedModule(VantorDownloadType kind, CDownloadedModule* module, uint16_t id) override;
  uint32_t getDownloadTriggerInfo(VantorBroadcastType type, bool common, CDownloadTriggerInfo** out) override;
  uint32_t getDownloadedModuleSize(VantorDownloadType kind, uint32_t* size, uint16_t id);

  // The handlers (registered on the components' centres by initialize; public for tests).
  void onDownload(uint32_t type, uint32_t value);
  void onDsmcc(uint32_t type, uint32_t value);
  void onTotUpdate();
  void onTotTimeout();

  // The name of a carousel module kind (8-24), or null.
  static const char* moduleName(VantorDownloadType kind);

 private:
  struct ManagementInfo {
    std::unique_ptr<CDownloadTriggerInfo> trigger;
    uint16_t version = 0xFFFF;
    uint8_t componentTag = 0xFF;
    bool subscribed = false;  // the DSM-CC component follows componentTag's carousel
    uint16_t diiPid = 0x1FFF;
  };
  struct DataInfo {
    int32_t group = -1;  // -1: not announced
    uint16_t moduleId = 0xFFFF;
    uint32_t moduleSize = 0;
    uint32_t budget = 0;
  };
  struct Post {
    uint32_t type = 0, value = 0;
    bool wanted = false;
  };

  void post(uint32_t type, uint32_t value);
  void takeTrigger(Group group, VantorBroadcastType type);
  void subscribeGroup(Group group);
  void takeDii(uint16_t pid);
  void takeModule(uint16_t pid, uint16_t moduleId);
  // Counts the budgets down by `seconds`; the 43 to post when nothing is left (first time).
  Post completion_locked(uint32_t seconds);
  void completion(uint32_t seconds);
  uint32_t notification42_locked(VantorDownloadType kind) const;

  static void downloadCallback(void* self, IUNotification* n);
  static void dsmccCallback(void* self, IUNotification* n);
  static void totUpdateCallback(void* self, IUNotification* n);
  static void totTimeoutCallback(void* self, IUNotification* n);

  ICoreAribDownload* download_ = nullptr;
  ICoreAribDsmcc* dsmcc_ = nullptr;
  ICoreAribTotReceiver* tot_ = nullptr;
  ICoreAribServiceDataStorage* storage_ = nullptr;
  ICoreAribTuner* tuner_ = nullptr;
  ICoreAribStream* stream_ = nullptr;
  ICoreAribService* service_ = nullptr;
  CUNotificationCenter* centre_ = nullptr;
  bool registered_ = false;  // the handlers are on the components' centres
  CUNotification notification_;
  CLMutex post_mutex_;

  CLMutex mutex_;  // the downloader mutex
  bool collecting_ = false;
  bool completionReported_ = false;
  eAreaCode area_ = kAreaCodeUnset, wideArea_ = kAreaCodeUnset;
  CVantorChannel engineering_;
  bool haveTime_ = false;  // the time of day of the last TOT, in seconds
  uint32_t lastTime_ = 0;
  ManagementInfo groups_[kGroups];
  DataInfo entries_[kVantorDownloadTypeCount];
};
