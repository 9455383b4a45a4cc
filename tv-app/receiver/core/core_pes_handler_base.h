// The PES handler pattern of the core: a handler follows the PMT of the selected service,
// lists the elementary streams of its medium (its components, sorted by component tag),
// chooses the default one, keeps the current one, points its platform decoder at the current
// component's PID and hands the PIDs of its medium to the platform recorder.
//
// CPESComponent is one listed stream; CCorePesHandlerBase holds what every handler shares;
// the media layers (audio, video, caption) and the concrete handlers derive from it.
//
// Threads: PMT updates arrive on the section server's dispatcher thread and change the list
// under the component lock (getLock); start, stop and the queries run on the caller's thread.
// The lists and components handed out belong to the handler: callers hold getLock while they
// read them and do not keep them across a stop or an update. Subscribing and unsubscribing
// happen outside the lock, since both may wait for the dispatcher while it waits for the lock.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/platform/pd_devices.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/section_manager.h"
#include "tv-app/receiver/sections/table_views.h"

class CSectionServer;
class CCorePesHandlerBase;

// The quality_level of a hierarchical transmission descriptor (0 or 1); kQualityLevelNone
// when the stream has none.
typedef uint32_t eComponentQualityLevel;
constexpr eComponentQualityLevel kQualityLevelNone = 0xFFFFFFFFu;
constexpr VantorMediaType kMediaTypeNone = static_cast<VantorMediaType>(0xFF);
constexpr uint16_t kPesPidNone = 0xFFFF;
constexpr uint8_t kComponentTagNone = 0xFF;

// The recorder PID list of one update keeps this many PIDs; further streams are listed but
// not recorded.
constexpr uint32_t kPesRecorderPidMax = 32;

constexpr uint32_t kPesMissing = 0xC0050005u;      // no list, no manager, already attached
constexpr uint32_t kPesNoDecoder = 0xC0050003u;    // decoder or output control missing
constexpr uint32_t kPesPassedOn = 0xC0050000u;     // ORed into failures passed on

// One selectable elementary stream: PID, component tag, quality level and media type (the
// PMT stream_type). Equal and ordered by component tag.
class IVantorComponent : public IUContainerContent {
 public:
  virtual uint8_t getComponentTag() const = 0;
  virtual uint16_t getPID() const = 0;
  virtual eComponentQualityLevel getQualityLevel() const = 0;
  virtual VantorMediaType getMediaType() const = 0;
  // PID, tag and media type all set.
  virtual bool isValid() const = 0;
  // Same PID, tag and quality level (the media type is not compared); false for null.
  virtual bool isEqualTo(const IVantorComponent* other) const = 0;
};

class CPESComponent : public IVantorComponent {
 public:
  CPESComponent() = default;
  CPESComponent(uint16_t pid, uint8_t tag, eComponentQualityLevel quality, VantorMediaType type)
      : pid_(pid), tag_(tag), quality_(quality), media_type_(type) {}

  bool operator==(const IUContainerContent& other) const override;
  bool operator<(const IUContainerContent& other) const override;
  bool operator>(const IUContainerContent& other) const override;
  uint8_t getComponentTag() const override { return tag_; }
  uint16_t getPID() const override { return pid_; }
  eComponentQualityLevel getQualityLevel() const override { return quality_; }
  VantorMediaType getMediaType() const override { return media_type_; }
  bool isValid() const override;
  bool isEqualTo(const IVantorComponent* other) const override;

  void set(uint16_t pid, uint8_t tag, eComponentQualityLevel quality, VantorMediaType type);
  void setFrom(const IVantorComponent& other);
  // All four values back to none.
  void reset() { set(kPesPidNone, kComponentTagNone, kQualityLevelNone, kMediaTypeNone); }

 private:
  uint16_t pid_ = kPesPidNone;
  uint8_t tag_ = kComponentTagNone;
  eComponentQualityLevel quality_ = kQualityLevelNone;
  VantorMediaType media_type_ = kMediaTypeNone;
};

// The PMT observer of a handler: every new PMT goes to the handler's updateComponents.
class CCorePesHandlerBaseEventListener : public IEventObserver {
 public:
  explicit CCorePesHandlerBaseEventListener(CCorePesHandlerBase* handler) : handler_(handler) {}
  uint32_t update(ISectionManager* manager, unsigned short key, unsigned char sectionNumber) override;
  uint32_t timeout(ISectionManager*, unsigned short, unsigned char) override { return 1; }
  uint32_t recovery(ISectionManager*, unsigned short, unsigned char) override { return 1; }
  uint32_t partial(ISectionManager*, unsigned short, unsigned char) override { return 1; }

 private:
  CCorePesHandlerBase* handler_;
};

// The operations every PES handler interface starts with (after the common ones).
class ICorePesHandler : public ICoreComponentBase {
 public:
  virtual uint32_t setPDLayer(IPDLayer* layer) = 0;
  virtual uint32_t unsetPDLayer() = 0;
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t setCurrentComponent(const IVantorComponent* component) = 0;
  virtual const CPESComponent* getCurrentComponent() = 0;
  virtual const IUVector* getComponentList() = 0;
  virtual const CPESComponent* getDefaultComponent() = 0;
  virtual IUNotificationCenter* getNotificationCenter() = 0;
};

class CCorePesHandlerBase : public CCoreComponentBase {
 public:
  // Notification types on the handler's centre.
  static constexpr uint32_t kNoteComponents = 0;
  static constexpr uint32_t kNoteDecoderInfo = 1;

  uint32_t init() override;
  uint32_t fin() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  // 0xC0030008 when started (or starting); a subscription failure ORed with 0xC0050000.
  virtual uint32_t start();
  // 0xC0030008 when not started; an unsubscription failure ORed with 0xC0050000 (still
  // started). Detaches the decoder, empties the components and the recorder's list.
  virtual uint32_t stop();
  // See the source: an equal component changes nothing; a new media type queries its decoder.
  virtual uint32_t setCurrentComponent(const IVantorComponent* component);
  virtual const CPESComponent* getCurrentComponent() { return current_; }
  virtual const IUVector* getComponentList() { return list_; }
  virtual const CPESComponent* getDefaultComponent() { return default_; }
  // Rebuilds the list from a PMT (dispatcher thread); posts type 0 and tells the recorder.
  virtual uint32_t updateComponents(const CPmt* pmt);
  virtual bool isDefaultComponent(uint8_t tag) = 0;
  virtual bool isSupportedMediaType(VantorMediaType type) { return type == media_type_; }
  virtual uint32_t queryDecoder(VantorMediaType) { return 0; }
  virtual IPDPesDecoder* getDecoder() = 0;
  virtual bool isTargetPrefecture(const CPmt*, LoopHandle*) { return true; }
  virtual uint32_t setPidListToRecorder(uint32_t, uint16_t*) { return 0; }
  // The quality_level of the stream's hierarchical transmission descriptor, or none.
  virtual eComponentQualityLevel getQualityLevel(const CPmt* pmt, LoopHandle* handle);

  const CPESComponent* getComponent(uint32_t index) const;
  const CPESComponent* getComponentAt(uint32_t index) const { return getComponent(index); }
  // The listed component with the same tag, or null.
  const CPESComponent* findComponent(const IVantorComponent& component) const;
  IUNotificationCenter* getNotificationCenter() { return center_; }
  uint32_t addComponent(uint16_t pid, uint8_t tag, eComponentQualityLevel quality, VantorMediaType type);
  void clearComponents();
  uint32_t startPMTWaiting();
  uint32_t stopPMTWaiting();
  VantorMediaType currentMediaType() const { return media_type_; }
  bool isStarted() { CLLocker guard(getLock()); return started_; }

 protected:
  CCorePesHandlerBase(const CCoreComponentType& type, CreateInterface create, DestroyInterface destroy,
                      VantorMediaType mediaType, CSectionServer* server);
  ~CCorePesHandlerBase() override;

  // The notification centre (two types from 0) and the two notes sent by the interface; the
  // media layers call it from their init. 0 or 0xC003000A.
  uint32_t createNotifications();
  void destroyNotifications();
  void post(uint32_t type);
  // Releases the held recorder; the media layers call it from unsetPDLayer.
  void releaseRecorder();

  IPDLayer* layer_ = nullptr;
  IPDRecorder* recorder_ = nullptr;
  VantorMediaType media_type_;  // getLock()

 private:
  CUVector* list_ = nullptr;                       // getLock()
  CPESComponent* current_ = nullptr;               // getLock()
  CCorePesHandlerBaseEventListener* observer_ = nullptr;
  CSectionServer* server_;
  CPESComponent* default_ = nullptr;               // getLock()
  CUNotificationCenter* center_ = nullptr;
  CUNotification* notes_[2] = {nullptr, nullptr};
  bool started_ = false;                           // getLock()
  bool changing_ = false;                          // getLock(): a start or stop is under way
};

// The interface operations every PES handler shares, forwarding to the handler.
template <class Interface, class Handler>
class CCorePesHandlerInterfaceOf : public CCoreInterfaceOf<Interface, Handler> {
 public:
  using CCoreInterfaceOf<Interface, Handler>::CCoreInterfaceOf;
  uint32_t setPDLayer(IPDLayer* layer) override { return this->component_->setPDLayer(layer); }
  uint32_t unsetPDLayer() override { return this->component_->unsetPDLayer(); }
  uint32_t start() override { return this->component_->start(); }
  uint32_t stop() override { return this->component_->stop(); }
  uint32_t setCurrentComponent(const IVantorComponent* c) override { return this->component_->setCurrentComponent(c); }
  const CPESComponent* getCurrentComponent() override { return this->component_->getCurrentComponent(); }
  const IUVector* getComponentList() override { return this->component_->getComponentList(); }
  const CPESComponent* getDefaultComponent() override { return this->component_->getDefaultComponent(); }
  IUNotificationCenter* getNotificationCenter() override { return this->component_->getNotificationCenter(); }
};
