// The stream information object of the Vantor layer (CVantorStreamInformation): the present,
// next and later events of a group of services (one CCurrentNextEventGroupNode per service),
// the current service id, the broadcast date and time of the latest TOT and the parental
// operations of the service component, with the stream notifications announcing changes:
//   20 events of a service refreshed (value: service id), 22 parental rate (value: the rate),
//   23 date and time taken from a TOT, 24 PCR PID after a PMT (value: the PID).
// It observes the service component (its types 2 and 3), the present/following EIT collector
// (0 and 1) and the TOT receiver (0).
//
// Threads: the observers run on the section dispatcher, the getters on the engine's threads.
// The group mutex guards the nodes and the date bytes; the returned events and the date stay
// owned by the object and callers copy what they need at once.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/arib_eit_collector.h"
#include "tv-app/receiver/core/arib_service.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/broadcast_mail_record.h"
#include "tv-app/receiver/vantor/epg_event.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

constexpr uint32_t kStreamInfoNotSupported = 0xC0040001u;
constexpr uint32_t kStreamInfoNoComponent = 0xC0040005u;
constexpr uint32_t kStreamInfoNoMemory = 0xC004000Au;
constexpr uint32_t kStreamInfoNotInGroup = 0x28u;  // not a failure

// Stream notification types.
constexpr uint32_t kStreamNoteEventInformation = 20;
constexpr uint32_t kStreamNoteParentalRate = 22;
constexpr uint32_t kStreamNoteDateTime = 23;
constexpr uint32_t kStreamNotePcrPid = 24;

class CCurrentNextEventGroupNode : public IUContainerContent {
 public:
  static constexpr uint32_t kLaterEvents = 8;
  explicit CCurrentNextEventGroupNode(uint16_t serviceId) : serviceId(serviceId) {}
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  // Initialises the ten events; the first failure.
  uint32_t initialize();
  // Clears the present, next and counted later events.
  void clearEvents();

  uint16_t serviceId;
  CEPGEvent* present = &events_[0];
  CEPGEvent* next = &events_[1];
  CEPGEvent* later = &events_[2];
  uint32_t laterCount = 0;

 private:
  CEPGEvent events_[2 + kLaterEvents];
};

// Makes a caller-owned copy of an event (null when memory is short).
typedef CEPGEvent* (*VantorEventCopier)(const CEPGEvent* event);

class IVantorStreamInformation {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorStreamInformation() = default;
  virtual VantorStandard getVantorStandard() = 0;
  virtual uint16_t getCurrentServiceId() = 0;
  virtual const uint8_t* getDate() = 0;
  virtual const CEPGEvent* getCurrentEventInformation(uint16_t serviceId) = 0;
  virtual const CEPGEvent* getNextEventInformation(uint16_t serviceId) = 0;
  virtual const CEPGEvent* getFollowingNextEventInformation(uint16_t serviceId, uint32_t* count) = 0;
  // Copies of a service's events made with `copy` under the group mutex, so that the
  // collector's refresh on the dispatcher cannot change them meanwhile; each out may be null.
  // present and next get the two slots whatever their status; later gets at most `max` events,
  // up to the first whose status is not 2, and *laterCount their number. False when the service is not in the group.
  virtual bool copyEventInformation(uint16_t serviceId, VantorEventCopier copy, CEPGEvent** present,
                                    CEPGEvent** next, CEPGEvent** later, uint32_t max, uint32_t* laterCount) = 0;
  virtual uint32_t getBroadcastMail(VantorBroadcastMail* mail) = 0;
  virtual uint32_t setRestrictionRate(uint8_t limit) = 0;
  virtual uint32_t getParentalRate(uint8_t* rate) = 0;
  virtual uint32_t suspendParentalControl(bool suspend) = 0;
  virtual uint32_t isSuspendedParentalControl(bool* out) = 0;
};

class CVantorStreamInformation : public IVantorStreamInformation, public CVantorUnknown {
 public:
  explicit CVantorStreamInformation(CVantorStatus* status) : CVantorUnknown(status) {}
  ~CVantorStreamInformation() override;

  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }

  // Takes components 2, 8 and 10 from the factory and registers on their centres; 0xC004000A
  // when one is missing or memory is short (nothing stays registered then).
  uint32_t initialize(ICoreFactory* factory, IUNotificationCenter* centre);
  uint32_t finalize();

  VantorStandard getVantorStandard() override;
  // The service component's current service id, 0 without one.
  uint16_t getCurrentServiceId() override;
  // Five bytes: MJD and BCD time of the latest TOT (all 0xFF before the first).
  const uint8_t* getDate() override { return date_; }
  // Null when the service is not in the group.
  const CEPGEvent* getCurrentEventInformation(uint16_t serviceId) override;
  const CEPGEvent* getNextEventInformation(uint16_t serviceId) override;
  const CEPGEvent* getFollowingNextEventInformation(uint16_t serviceId, uint32_t* count) override;
  bool copyEventInformation(uint16_t serviceId, VantorEventCopier copy, CEPGEvent** present, CEPGEvent** next,
                            CEPGEvent** later, uint32_t max, uint32_t* laterCount) override;
  // No mail source yet: 0xC0040001.
  uint32_t getBroadcastMail(VantorBroadcastMail* mail) override;
  uint32_t setRestrictionRate(uint8_t limit) override;
  uint32_t getParentalRate(uint8_t* rate) override;
  uint32_t suspendParentalControl(bool suspend) override;
  uint32_t isSuspendedParentalControl(bool* out) override;

  // n = 0 empties the group; otherwise appends a node per id (on a failure the group is empty).
  uint32_t setServiceGroup(const uint16_t* serviceIds, uint8_t n);
  uint32_t addServiceToServiceGroup(uint16_t serviceId);
  // 0x28 when the id is not in the group.
  uint32_t removeServiceFromServiceGroup(uint16_t serviceId);
  bool containsServiceInServiceGroup(uint16_t serviceId);
  uint32_t getCountOfServicesInServiceGroup();

  // The channel of the current selection (the live stream writes it).
  CVantorChannel channel;

  // Observer entries (dispatcher thread).
  static void pmtUpdateNotify(void* self, IUNotification* note);
  static void parentalRateUpdateNotify(void* self, IUNotification* note);
  static void eitCollectorNotify(void* self, IUNotification* note);
  static void totUpdateNotify(void* self, IUNotification* note);

 private:
  CCurrentNextEventGroupNode* find(uint16_t serviceId);  // mutex held
  uint32_t appendNode(uint16_t serviceId);                // mutex held
  void deleteAllNodes();                                  // mutex held
  void refreshEvents(uint16_t serviceId);
  void unregister();

  ICoreFactory* factory_ = nullptr;
  IUNotificationCenter* centre_ = nullptr;
  ICoreAribService* service_ = nullptr;
  IUNotificationCenter* service_centre_ = nullptr;
  CUNotification* pcr_note_ = nullptr;
  ICoreAribEitCollector* eit_ = nullptr;
  IUNotificationCenter* eit_centre_ = nullptr;
  CUNotification* event_note_ = nullptr;
  ICoreAribTotReceiver* tot_ = nullptr;
  IUNotificationCenter* tot_centre_ = nullptr;
  CUNotification* date_note_ = nullptr;
  CUNotification* parental_note_ = nullptr;
  uint8_t date_[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // mutex_
  CUList* group_ = nullptr;                            // mutex_
  CLMutex mutex_;
};
