// The download core component ("CoreArib::Download", id 16): keeps the latest download-trigger
// section (SDTT) of four common-data key pairs (0xFFF7/8, 0xFFF9/A, 0xFFFB/C, 0xFFFD/E) and
// collects station logos: the SDT's logo transmission descriptors say which logo (logo_id,
// version, download_data_id) each service uses, and the CDT sections of that download_data_id
// deliver the logo data per logo type (the CDT's section number). Notifications on its own
// centre: 2 a trigger slot was replaced (value: the SDTT's table_id_extension), 3 a logo type
// of a logo was stored (logo type | 1 << 8 | version << 10 | logo_id << 22).
//
// Threads: section events arrive on the section server's dispatcher, start/stop/getters on
// the caller's thread. The component mutex guards the logo table, the trigger slots and the
// state; it is never held across a subscription (which may wait for the dispatcher) nor while
// a notification is posted.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/section_manager.h"
#include "tv-app/receiver/vantor/download_modules.h"

class CCoreAribFactory;
class CSectionServer;

constexpr uint32_t kDownloadWrongType = 0xC0030004u;
constexpr uint32_t kDownloadNotLogo = 0xC0030002u;
constexpr uint32_t kDownloadRefused = 0xC0030007u;
constexpr uint32_t kDownloadNoEntry = 0xC003F000u;
constexpr uint32_t kDownloadNothing = 0xC0030028u;

class ICoreAribDownload : public ICoreComponentBase {
 public:
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  virtual uint32_t start(VantorBroadcastType broadcastType, bool variant) = 0;
  virtual uint32_t stop() = 0;
  // A new copy of a trigger slot that the caller owns and deletes (`strong`: the 0xFFF7/8
  // slot of terrestrial).
  virtual uint32_t getDownloadTriggerInfo(VantorBroadcastType broadcastType, bool strong,
                                          CDownloadTriggerInfo** out) = 0;
  virtual uint32_t getDownloadedModuleSize(VantorDownloadType logoType, uint32_t* out, uint16_t logoId) = 0;
  virtual uint32_t getDownloadedModule(VantorDownloadType logoType, CDownloadedModule* module, uint16_t logoId) = 0;
};

class IDownloadEventHandler {
 public:
  virtual uint32_t updateSdt(const CSdt* sdt) = 0;
  virtual uint32_t updateSdtt(const CSdtt* sdtt) = 0;
  virtual uint32_t updateCdt(const CCdt* cdt) = 0;
  virtual ~IDownloadEventHandler() = default;
};

class CCoreAribDownload : public CCoreComponentBase, public IDownloadEventHandler {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  static constexpr uint32_t kMaxLogos = 48;
  static constexpr uint32_t kMaxServices = 48;
  static constexpr uint32_t kLogoSlots = 6;
  static constexpr uint32_t kLogoDataRoom = 1500;

  class CSdtListener;
  class CSdttListener;
  class CCdtListener;

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;

  IUNotificationCenter* getNotificationCenter() { return center_.get(); }
  uint32_t start(VantorBroadcastType broadcastType, bool variant);
  uint32_t stop();
  uint32_t getDownloadTriggerInfo(VantorBroadcastType broadcastType, bool strong, CDownloadTriggerInfo** out);
  uint32_t getDownloadedModuleSize(VantorDownloadType logoType, uint32_t* out, uint16_t logoId);
  uint32_t getDownloadedModule(VantorDownloadType logoType, CDownloadedModule* module, uint16_t logoId);

  uint32_t updateSdt(const CSdt* sdt) override;
  uint32_t updateSdtt(const CSdtt* sdtt) override;
  uint32_t updateCdt(const CCdt* cdt) override;

 private:
  struct LogoService {
    uint16_t original_network_id = 0xFFFF, transport_stream_id = 0xFFFF, service_id = 0xFFFF;
  };
  struct LogoSlot {
    uint16_t length = 0;  // 0: nothing received
    uint8_t data[kLogoDataRoom];
  };
  struct LogoEntry {
    uint16_t logo_id = 0, logo_version = 0, download_data_id = 0;
    uint8_t number_of_services = 0;
    LogoService services[kMaxServices];
    LogoSlot slots[kLogoSlots];
    bool subscribed = false;
  };
  struct Subscription {
    VantorSectionType type;
    IEventObserver* observer;
    uint16_t key;
  };

  CCoreAribDownload(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribDownload() override;
  void post(uint32_t type, uint32_t value);
  LogoEntry* findLogo_locked(uint16_t logoId);
  const LogoSlot* filledSlot_locked(VantorDownloadType logoType, uint16_t logoId, const LogoEntry** entry);
  // Slot index of a trigger key (-1 for a key of no pair).
  static int slotOfKey(uint16_t key);

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  std::unique_ptr<CUNotificationCenter> center_;
  std::unique_ptr<CUNotification> notification_;
  std::unique_ptr<CSdtListener> sdt_listener_;
  std::unique_ptr<CSdttListener> sdtt_listener_, sdtt_strong_listener_;
  std::unique_ptr<CCdtListener> cdt_listener_;
  VantorBroadcastType broadcast_type_ = -1;
  bool variant_ = false;
  bool running_ = false;
  std::vector<Subscription> subscriptions_;  // those start made, in order
  std::unique_ptr<CDownloadTriggerInfo> triggers_[4];
  std::vector<std::unique_ptr<LogoEntry>> logos_;  // at most kMaxLogos
};
