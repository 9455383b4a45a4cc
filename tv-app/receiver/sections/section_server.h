// The section server: the one entry through which the receiver library's components obtain
// sections. A component subscribes an event observer for a section type and a key; the server
// keeps one filter-observer proxy per type (index = type), which creates, shares and releases
// the managers. The server is itself the event dispatcher of every manager it creates, and
// fans settings (service, PIDs, card ids, message id, module tables) out to all managers.
//
// Lifetime: initialize (dispatcher thread, proxies) -> setPDLayer -> subscriptions ->
// unsetPDLayer -> finalize. Observers unsubscribe before the server is finalised.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/sections/filter_observer_proxy.h"

class CSectionServer : public CEventDispatcher {
 public:
  CSectionServer();
  ~CSectionServer() override;

  uint32_t initialize();
  uint32_t finalize();
  uint32_t setPDLayer(IPDLayer* layer);
  uint32_t unsetPDLayer();
  // 0xC0020004 for a type above 34, 0xC0020005 for a null observer.
  uint32_t subscribe(VantorSectionType type, IEventObserver* observer, unsigned short key);
  uint32_t unsubscribe(VantorSectionType type, IEventObserver* observer, unsigned short key);
  uint32_t setService(unsigned short serviceId);
  uint32_t setPid(unsigned short pid, VantorSectionType type);
  uint32_t setPmtPid(unsigned short pid);
  uint32_t setEmmPid(unsigned short pid);
  uint32_t setCardId(unsigned long long* ids, unsigned count);
  uint32_t setMessageId(unsigned short id);
  uint32_t setModuleInfo(unsigned short key, DsmccModule* modules, unsigned short count, unsigned short blockSize);

  unsigned short currentServiceId();
  // The proxy of a type (null before initialize or out of range).
  CFilterObserverProxy* proxy(VantorSectionType type);

 private:
  uint32_t all(uint32_t (*call)(CFilterObserverProxy*, void*), void* argument);

  CUVector* proxies_ = nullptr;  // owning, index = section type
  CLMutex lock_;
  unsigned short service_id_ = 0;
};
