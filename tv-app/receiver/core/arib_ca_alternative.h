// The CA-alternative service component ("CoreArib::CaAlternative", id 13): collects the CA
// replacement announcements (SDT linkage descriptors of type 3) of the SDT actual, and on
// request the SDTs other, into a cache of at most 201 services (most recently updated first)
// and keeps 60 numbered messages of up to 160 bytes (ARIB 8-unit text as broadcast). Posts
// type 0 with value 1 after an SDT actual, 2 after an SDT other was taken.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/section_manager.h"
#include "tv-app/receiver/vantor/vantor_channel.h"

class CCoreAribFactory;
class CSectionServer;
class CSdt;
class CCoreAribCaAlternative;

constexpr uint32_t kCaAlternativeNoItem = 0xC0030028u;

struct VantorCaAlternativeInfo {
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t service_id;
  uint8_t message_number;
  uint8_t message_length;
  uint8_t message[160];
};

class ICoreAribCaAlternative : public ICoreComponentBase {
 public:
  virtual uint32_t start(bool withOther) = 0;
  virtual uint32_t stop() = 0;
  virtual bool findCache(const CVantorChannel* channel) const = 0;
  // 0xC0030004 for an empty argument; 0xC0030028 when the channel has no item.
  virtual uint32_t getCaAlternativeInfo(VantorCaAlternativeInfo* info, const CVantorChannel* channel) const = 0;
  virtual IUNotificationCenter* getNotificationCenter() const = 0;
};

class CCoreAribSdtEventListener : public IEventObserver {
 public:
  explicit CCoreAribSdtEventListener(CCoreAribCaAlternative* component) : component_(component) {}
  uint32_t update(ISectionManager* manager, unsigned short key, unsigned char sectionNumber) override;
  bool operator==(const IUContainerContent& other) const override { return this == &other; }

 private:
  CCoreAribCaAlternative* component_;
};

class CCoreAribCaAlternative : public CCoreComponentBase {
 public:
  static constexpr uint32_t kMaxItems = 201;
  static constexpr uint32_t kMessages = 60;
  static constexpr uint32_t kMessageBytes = 160;
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  class CCacheItem : public IUContainerContent {
   public:
    bool operator==(const IUContainerContent&) const override { return false; }
    bool operator<(const IUContainerContent&) const override { return false; }
    bool operator>(const IUContainerContent&) const override { return false; }
    uint16_t network_id = 0, transport_stream_id = 0, service_id = 0;
    uint16_t alt_network_id = 0, alt_transport_stream_id = 0, alt_service_id = 0;
    uint8_t message_number = 0;
  };

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }

  uint32_t start(bool withOther);
  uint32_t stop();
  // Under the component mutex, like every other reader of the cache.
  bool findCache(const CVantorChannel* channel) const;
  uint32_t getCaAlternativeInfo(VantorCaAlternativeInfo* info, const CVantorChannel* channel) const;
  IUNotificationCenter* getNotificationCenter() const { return center_; }

  // Dispatcher thread.
  void handleSdt(ISectionManager* manager);

 private:
  struct Message {
    uint8_t length = 0;
    uint8_t text[kMessageBytes] = {};
  };
  CCoreAribCaAlternative(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribCaAlternative() override;
  void destroyParts();
  CCacheItem* find(uint16_t onid, uint16_t tsid, uint16_t sid) const;
  uint32_t takeSdt(const CSdt* sdt);

  CUList* cache_ = nullptr;
  Message* messages_ = nullptr;
  mutable CLMutex mutex_;
  CCoreAribFactory* factory_;
  CSectionServer* server_;
  CUNotificationCenter* center_ = nullptr;
  CUNotification* notification_ = nullptr;
  CCoreAribSdtEventListener* listener_ = nullptr;
  bool with_other_ = false;
  bool started_ = false;  // subscriptions of start are in place (the caller's thread)
};
