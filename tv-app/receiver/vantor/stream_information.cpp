#include "tv-app/receiver/vantor/stream_information.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>


namespace {

template <typename F>
void for_each_node(IUList* list, F f) {
  if (list == nullptr) return;
  IUIteratorHandle* h = list->createIterator();
  if (h == nullptr) return;
  do {
    if (f(static_cast<CCurrentNextEventGroupNode*>(list->getIteratorObject(h)))) break;
  } while (list->iteratorNext(&h) == 0);
  list->disposeIterator(h);
}

template <class Interface>
Interface* component(ICoreFactory* factory, const CCoreComponentType& type) {
  ICoreComponentBase* out = nullptr;
  if (factory->getCoreComponentInterfaceWithType(type, &out) != 0) return nullptr;
  return static_cast<Interface*>(out);
}

// Copies the fields and the descriptors of a cleared event.
void copy_event(CEPGEvent* to, const CEPGEvent& from) {
  for (uint32_t i = 0; i < from.getCountOfDescriptors(); ++i) {
    CDescriptor* d = nullptr;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (from.getDescriptorObject(i, &d) == 0 && d != nullptr && d->getPrivateData(&bytes, &size) == 0)
      to->setDescriptor(bytes, size);
  }
  memcpy(to->startTime, from.startTime, sizeof to->startTime);
  memcpy(to->duration, from.duration, sizeof to->duration);
  to->serviceId = from.serviceId;
  to->eventId = from.eventId;
  to->status = from.status;
  to->freeCaMode = from.freeCaMode;
}

}  // namespace

// ---------------------------------------------------------------- CCurrentNextEventGroupNode

uint32_t CCurrentNextEventGroupNode::initialize() {
  for (CEPGEvent& e : events_) {
    const uint32_t r = e.initialize();
    if (r != 0) return r;
  }
  return 0;
}

void CCurrentNextEventGroupNode::clearEvents() {
  present->clearAllEPGEventInfo();
  next->clearAllEPGEventInfo();
  for (uint32_t i = 0; i < laterCount && i < kLaterEvents; ++i) later[i].clearAllEPGEventInfo();
}

// ---------------------------------------------------------------- CVantorStreamInformation

CVantorStreamInformation::~CVantorStreamInformation() { finalize(); }

uint32_t CVantorStreamInformation::initialize(ICoreFactory* factory, IUNotificationCenter* centre) {
  if (factory == nullptr || centre == nullptr) return kStreamInfoNoMemory;
  factory_ = factory;
  centre_ = centre;
  service_ = component<ICoreAribService>(factory, CCoreAribService::s_componentType_);
  eit_ = component<ICoreAribEitCollector>(factory, CCoreAribEitCollector::s_componentType_);
  tot_ = component<ICoreAribTotReceiver>(factory, CCoreAribTotReceiver::s_componentType_);
  service_centre_ = service_ != nullptr ? service_->getNotificationCenter() : nullptr;
  eit_centre_ = eit_ != nullptr ? eit_->getNotificationCenter() : nullptr;
  tot_centre_ = tot_ != nullptr ? tot_->getNotificationCenter() : nullptr;
  pcr_note_ = new (std::nothrow) CUNotification(this, kStreamNotePcrPid);
  event_note_ = new (std::nothrow) CUNotification(this, kStreamNoteEventInformation);
  date_note_ = new (std::nothrow) CUNotification(this, kStreamNoteDateTime);
  parental_note_ = new (std::nothrow) CUNotification(this, kStreamNoteParentalRate);
  {
    CLLocker guard(&mutex_);
    group_ = CUContainerFactory::createList();
    if (group_ != nullptr) group_->initialize(false);  // the object deletes its nodes
  }
  if (!service_centre_ || !eit_centre_ || !tot_centre_ || !pcr_note_ || !event_note_ || !date_note_ ||
      !parental_note_ || !group_) {
    finalize();
    return kStreamInfoNoMemory;
  }
  const uint32_t service_types[] = {2, 3}, eit_types[] = {0, 1}, tot_type = 0;
  bool ok = service_centre_->addObserver(pmtUpdateNotify, this, service_types[0]) == 0 &&
            service_centre_->addObserver(parentalRateUpdateNotify, this, service_types[1]) == 0 &&
            eit_centre_->addObserver(eitCollectorNotify, this, eit_types[0]) == 0 &&
            eit_centre_->addObserver(eitCollectorNotify, this, eit_types[1]) == 0 &&
            tot_centre_->addObserver(totUpdateNotify, this, tot_type) == 0;
  if (!ok) {
    finalize();
    return kStreamInfoNoMemory;
  }
  return 0;
}

void CVantorStreamInformation::unregister() {
  const uint32_t two = 2, three = 3, zero = 0, one = 1;
  if (service_centre_) {
    service_centre_->removeObserver(pmtUpdateNotify, this, two);
    service_centre_->removeObserver(parentalRateUpdateNotify, this, three);
  }
  if (eit_centre_) {
    eit_centre_->removeObserver(eitCollectorNotify, this, zero);
    eit_centre_->removeObserver(eitCollectorNotify, this, one);
  }
  if (tot_centre_) tot_centre_->removeObserver(totUpdateNotify, this, zero);
}

uint32_t CVantorStreamInformation::finalize() {
  unregister();
  {
    CLLocker guard(&mutex_);
    if (group_ != nullptr) deleteAllNodes();
    delete group_;
    group_ = nullptr;
  }
  delete pcr_note_;
  delete event_note_;
  delete date_note_;
  delete parental_note_;
  pcr_note_ = event_note_ = date_note_ = parental_note_ = nullptr;
  service_ = nullptr;
  eit_ = nullptr;
  tot_ = nullptr;
  service_centre_ = eit_centre_ = tot_centre_ = nullptr;
  factory_ = nullptr;
  centre_ = nullptr;
  return 0;
}

VantorStandard CVantorStreamInformation::getVantorStandard() {
  return factory_ != nullptr ? factory_->getVantorStandard() : 0;
}

uint16_t CVantorStreamInformation::getCurrentServiceId() {
  CVantorChannel current;
  if (service_ == nullptr || !service_->getCurrentService(&current)) return 0;
  return current.service_id;
}

const CEPGEvent* CVantorStreamInformation::getCurrentEventInformation(uint16_t serviceId) {
  CLLocker guard(&mutex_);
  CCurrentNextEventGroupNode* node = find(serviceId);
  return node != nullptr ? node->present : nullptr;
}

const CEPGEvent* CVantorStreamInformation::getNextEventInformation(uint16_t serviceId) {
  CLLocker guard(&mutex_);
  CCurrentNextEventGroupNode* node = find(serviceId);
  return node != nullptr ? node->next : nullptr;
}

const CEPGEvent* CVantorStreamInformation::getFollowingNextEventInformation(uint16_t serviceId, uint32_t* count) {
  if (count != nullptr) *count = 0;
  CLLocker guard(&mutex_);
  CCurrentNextEventGroupNode* node = find(serviceId);
  if (node == nullptr) return nullptr;
  if (count != nullptr) *count = node->laterCount;
  return node->later;
}

bool CVantorStreamInformation::copyEventInformation(uint16_t serviceId, VantorEventCopier copy, CEPGEvent** present,
                                                    CEPGEvent** next, CEPGEvent** later, uint32_t max,
                                                    uint32_t* laterCount) {
  if (present != nullptr) *present = nullptr;
  if (next != nullptr) *next = nullptr;
  if (laterCount != nullptr) *laterCount = 0;
  if (copy == nullptr) return false;
  CLLocker guard(&mutex_);
  CCurrentNextEventGroupNode* node = find(serviceId);
  if (node == nullptr) return false;
  if (present != nullptr) *present = copy(node->present);
  if (next != nullptr) *next = copy(node->next);
  if (later != nullptr && laterCount != nullptr) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->laterCount && n < max; ++i) {
      if (node->later[i].status != 2) break;
      CEPGEvent* c = copy(&node->later[i]);
      if (c == nullptr) break;
      later[n++] = c;
    }
    *laterCount = n;
  }
  return true;
}

uint32_t CVantorStreamInformation::getBroadcastMail(VantorBroadcastMail*) { return kStreamInfoNotSupported; }

uint32_t CVantorStreamInformation::setRestrictionRate(uint8_t limit) {
  return service_ != nullptr ? service_->setRestrictionRate(limit) : kStreamInfoNoComponent;
}

uint32_t CVantorStreamInformation::getParentalRate(uint8_t* rate) {
  return service_ != nullptr ? service_->getParentalRate(rate) : kStreamInfoNoComponent;
}

uint32_t CVantorStreamInformation::suspendParentalControl(bool suspend) {
  return service_ != nullptr ? service_->suspendParentalControl(suspend) : kStreamInfoNoComponent;
}

uint32_t CVantorStreamInformation::isSuspendedParentalControl(bool* out) {
  return service_ != nullptr ? service_->isSuspendedParentalControl(out) : kStreamInfoNoComponent;
}

// ---------------------------------------------------------------- the service group

CCurrentNextEventGroupNode* CVantorStreamInformation::find(uint16_t serviceId) {
  CCurrentNextEventGroupNode* found = nullptr;
  for_each_node(group_, [&](CCurrentNextEventGroupNode* n) {
    if (n != nullptr && n->serviceId == serviceId) found = n;
    return found != nullptr;
  });
  return found;
}

uint32_t CVantorStreamInformation::appendNode(uint16_t serviceId) {
  if (group_ == nullptr) return kStreamInfoNoMemory;
  auto* node = new (std::nothrow) CCurrentNextEventGroupNode(serviceId);
  if (node == nullptr) return kStreamInfoNoMemory;
  uint32_t r = node->initialize();
  if (r == 0) r = group_->addObjectAtLast(node);
  if (r != 0) {
    delete node;
    return core_failed(r) ? r : kStreamInfoNoMemory;
  }
  return 0;
}

void CVantorStreamInformation::deleteAllNodes() {
  while (group_->getSize() != 0) {
    auto* node = static_cast<CCurrentNextEventGroupNode*>(group_->getFirstObject());
    group_->removeFirstObject();
    delete node;
  }
}

uint32_t CVantorStreamInformation::setServiceGroup(const uint16_t* serviceIds, uint8_t n) {
  CLLocker guard(&mutex_);
  if (group_ == nullptr) return kStreamInfoNoMemory;
  if (n == 0) {
    deleteAllNodes();
    return 0;
  }
  if (serviceIds == nullptr) return kVantorNullArgument;
  for (uint8_t i = 0; i < n; ++i) {
    const uint32_t r = appendNode(serviceIds[i]);
    if (r != 0) {
      deleteAllNodes();
      return r;
    }
  }
  return 0;
}

uint32_t CVantorStreamInformation::addServiceToServiceGroup(uint16_t serviceId) {
  CLLocker guard(&mutex_);
  if (find(serviceId) != nullptr) return 0;
  return appendNode(serviceId);
}

uint32_t CVantorStreamInformation::removeServiceFromServiceGroup(uint16_t serviceId) {
  CLLocker guard(&mutex_);
  CCurrentNextEventGroupNode* node = find(serviceId);
  if (node == nullptr) return kStreamInfoNotInGroup;
  group_->removeObjectAt(node);
  delete node;
  return 0;
}

bool CVantorStreamInformation::containsServiceInServiceGroup(uint16_t serviceId) {
  CLLocker guard(&mutex_);
  return find(serviceId) != nullptr;
}

uint32_t CVantorStreamInformation::getCountOfServicesInServiceGroup() {
  CLLocker guard(&mutex_);
  return group_ != nullptr ? group_->getSize() : 0;
}

// ---------------------------------------------------------------- refreshes

void CVantorStreamInformation::refreshEvents(uint16_t serviceId) {
  CCurrentNextEventGroupNode* node = find(serviceId);
  if (node == nullptr) return;
  eit_->createCurrentEventInformation(serviceId, node->present);
  eit_->createNextEventInformation(serviceId, node->next);
  unsigned count = 0;
  eit_->getFollowingNextEventInformation(serviceId, count);
  node->laterCount = count;
  if (count == 0) return;
  if (count <= CCurrentNextEventGroupNode::kLaterEvents) {
    eit_->createFollowingNextEventInformation(serviceId, node->later, count);
    return;
  }
  // More later events than the node holds: they are read into a local array of the reported
  // size (the collector fills exactly that many) and the node keeps the first eight.
  fprintf(stderr, "Vantor stream information: service 0x%04x reports %u later events, keeping %u\n", serviceId,
          count, CCurrentNextEventGroupNode::kLaterEvents);
  node->laterCount = CCurrentNextEventGroupNode::kLaterEvents;
  std::unique_ptr<CEPGEvent[]> all(new (std::nothrow) CEPGEvent[count]);
  if (!all) {
    node->laterCount = 0;
    return;
  }
  for (unsigned i = 0; i < count; ++i) all[i].initialize();
  eit_->createFollowingNextEventInformation(serviceId, all.get(), count);
  for (uint32_t i = 0; i < CCurrentNextEventGroupNode::kLaterEvents; ++i) {
    node->later[i].clearAllEPGEventInfo();
    copy_event(&node->later[i], all[i]);
  }
}

void CVantorStreamInformation::eitCollectorNotify(void* self, IUNotification* note) {
  auto* info = static_cast<CVantorStreamInformation*>(self);
  const uint16_t serviceId = static_cast<uint16_t>(note->getValue());
  bool refreshed = false;
  {
    CLLocker guard(&info->mutex_);
    CCurrentNextEventGroupNode* node = info->find(serviceId);
    if (node == nullptr) return;
    if (note->getType() == 0) {
      info->refreshEvents(serviceId);
      refreshed = true;
    } else if (note->getType() == 1) {
      node->clearEvents();
    }
  }
  if (refreshed) {
    info->event_note_->setValue(serviceId);
    info->centre_->postNotification(info->event_note_);
  }
}

void CVantorStreamInformation::pmtUpdateNotify(void* self, IUNotification*) {
  auto* info = static_cast<CVantorStreamInformation*>(self);
  info->pcr_note_->setValue(info->service_->getPcrPid());
  info->centre_->postNotification(info->pcr_note_);
}

void CVantorStreamInformation::parentalRateUpdateNotify(void* self, IUNotification* note) {
  auto* info = static_cast<CVantorStreamInformation*>(self);
  info->parental_note_->setValue(note->getValue());
  info->centre_->postNotification(info->parental_note_);
}

void CVantorStreamInformation::totUpdateNotify(void* self, IUNotification*) {
  auto* info = static_cast<CVantorStreamInformation*>(self);
  CCoreAribDateTimeInformation* latest = nullptr;
  if (info->tot_->getLatestDateTimeInformation(&latest) != 0 || latest == nullptr) return;
  {
    // The TOT receiver writes its record under its lock.
    CLLocker tot_guard(info->tot_->getLock());
    CLLocker guard(&info->mutex_);
    memcpy(info->date_, latest->bytes, sizeof info->date_);
  }
  info->centre_->postNotification(info->date_note_);
}
