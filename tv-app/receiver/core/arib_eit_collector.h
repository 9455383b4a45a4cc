// The present/following EIT collector core component ("CoreArib::EitCollector", id 8). For
// each service a client watches it subscribes to the present/following EIT of the service (the
// L-EIT for a partial-reception service, the other-stream EIT for a service of another stream,
// the N-, M- and W-EITs under standard 2), keeps copies of the (up to four) sections of the
// latest complete segment and fills CEPGEvent records from them on request.
// Bus notifications (value: the service id): 0 events collected, 1 events being renewed.
//
// Threads: clients call from their own threads; section events arrive on the dispatcher. The
// list lock (recursive) guards the records; notifications are posted while it is held, so a
// bus observer may read the events back. stopCollection unsubscribes after releasing it.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/section_manager.h"
#include "tv-app/receiver/vantor/epg_event.h"

class CCoreAribFactory;
class CSectionServer;
class CCoreAribEitCollector;

class ICoreAribEitCollector : public ICoreComponentBase {
 public:
  // 0xC0030023 when the service is watched already; a subscription failure leaves no record.
  virtual uint32_t startCollection(unsigned short serviceId, bool otherStream) = 0;
  // 0xC0030004 when the service is not watched.
  virtual uint32_t stopCollection(unsigned short serviceId) = 0;
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  // 0xC0030004 (and the event's state 0) when the service is not watched or has no section.
  virtual uint32_t createCurrentEventInformation(unsigned short serviceId, CEPGEvent* event) = 0;
  virtual uint32_t createNextEventInformation(unsigned short serviceId, CEPGEvent* event) = 0;
  // `count` must be the events of section 2, or those of sections 2 and 3 together.
  virtual uint32_t createFollowingNextEventInformation(unsigned short serviceId, CEPGEvent* events,
                                                       unsigned count) = 0;
  virtual uint32_t getFollowingNextEventInformation(unsigned short serviceId, unsigned& count) = 0;
};

// The bus: a notification centre whose operations hold a lock of their own.
class CCoreAribEitCollectorBus : public CUNotificationCenter {
 public:
  uint32_t addObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) override;
  uint32_t removeObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) override;
  bool hasObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) override;
  uint32_t postNotification(CUNotification* notification) override;

 private:
  CLMutex lock_;
};

// One watched service: its id, its other-stream flag and copies of sections 0 to 3 of the
// latest complete segment, each with a view over its copy.
class CCoreAribEitCollectorCurrentNextEvent : public IUContainerContent {
 public:
  CCoreAribEitCollectorCurrentNextEvent(unsigned short serviceId, bool otherStream);
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  void clearSections();
  void setSection(unsigned index, const CEit* view);
  // Null while the section is missing.
  const CEit* section(unsigned index) const { return lengths_[index] != 0 ? views_[index].get() : nullptr; }

  unsigned short serviceId;
  bool otherStream;

 private:
  std::vector<uint8_t> copies_[4];
  const uint8_t* addresses_[4] = {};
  uint32_t lengths_[4] = {};
  std::unique_ptr<CEit> views_[4];
};

class CCoreAribEitCollectorEitEventListener : public IEventObserver {
 public:
  explicit CCoreAribEitCollectorEitEventListener(CCoreAribEitCollector* collector) : collector_(collector) {}
  uint32_t update(ISectionManager* manager, unsigned short key, unsigned char) override;
  uint32_t partial(ISectionManager* manager, unsigned short key, unsigned char) override;

 private:
  CCoreAribEitCollector* collector_;
};

// Fills `count` events from an EIT section (state 2 for an event, 1 for a slot without one).
// 0xC0030005 for an empty argument; otherwise the last failing descriptor intake, or 0.
uint32_t CoreAribEitUtility_getEPGEventsFromEit(const CEit* eit, CEPGEvent* events, unsigned count);

class CCoreAribEitCollector : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }

  uint32_t startCollection(unsigned short serviceId, bool otherStream);
  uint32_t stopCollection(unsigned short serviceId);
  IUNotificationCenter* getNotificationCenter() { return bus_; }
  uint32_t createCurrentEventInformation(unsigned short serviceId, CEPGEvent* event);
  uint32_t createNextEventInformation(unsigned short serviceId, CEPGEvent* event);
  uint32_t createFollowingNextEventInformation(unsigned short serviceId, CEPGEvent* events, unsigned count);
  uint32_t getFollowingNextEventInformation(unsigned short serviceId, unsigned& count);

  // Dispatcher entries.
  uint32_t updated(ISectionManager* manager, unsigned short serviceId);
  uint32_t completed(ISectionManager* manager, unsigned short serviceId);
  // Stores copies of two given sections as present and following and posts type 0.
  uint32_t collected(unsigned short serviceId, const CEit* present, const CEit* following);
  // Section type of a service's present/following EIT (not under standard 2).
  static VantorSectionType presentFollowingType(unsigned short serviceId, bool otherStream);

 private:
  CCoreAribEitCollector(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribEitCollector() override;
  void destroyParts();
  CCoreAribEitCollectorCurrentNextEvent* find(unsigned short serviceId);  // list lock held
  void remove(CCoreAribEitCollectorCurrentNextEvent* record);           // list lock held
  uint32_t unsubscribeAll(unsigned short serviceId, bool otherStream);
  uint32_t fillOne(unsigned short serviceId, unsigned index, CEPGEvent* event);
  void post(CUNotification* notification, unsigned short serviceId);

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  CCoreAribEitCollectorEitEventListener* listener_ = nullptr;
  CCoreAribEitCollectorBus* bus_ = nullptr;
  CUNotification* collected_ = nullptr;
  CUNotification* renewing_ = nullptr;
  CUList* list_ = nullptr;
  CLMutex list_lock_;
};
