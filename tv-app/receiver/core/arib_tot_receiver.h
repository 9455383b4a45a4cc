// The TOT receiver core component ("CoreArib::TotReceiver", id 10): while started it watches
// the TOT, keeps the five JST_time bytes of the latest one as broadcast and posts type 0 on
// every TOT and type 1 on every time-out of the TOT manager. The bytes are written under the
// component lock; readers of the record hold getLock while they read it.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/section_manager.h"

class CCoreAribFactory;
class CSectionServer;
class CCoreAribTotReceiver;

// 16-bit MJD, then hours, minutes and seconds in BCD; all 0xFF until the first TOT.
struct CCoreAribDateTimeInformation {
  uint8_t bytes[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};
static_assert(sizeof(CCoreAribDateTimeInformation) == 5, "the TOT's JST_time field");

class ICoreAribTotReceiver : public ICoreComponentBase {
 public:
  virtual uint32_t startReceive() = 0;
  virtual uint32_t stopReceive() = 0;
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  // The component's own record (changed in place by each TOT); 0xC0030005 for a null out.
  virtual uint32_t getLatestDateTimeInformation(CCoreAribDateTimeInformation** out) = 0;
};

class CCoreAribTotEventListener : public IEventObserver {
 public:
  explicit CCoreAribTotEventListener(CCoreAribTotReceiver* receiver) : receiver_(receiver) {}
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  uint32_t timeout(ISectionManager* manager, unsigned short, unsigned char) override;

 private:
  CCoreAribTotReceiver* receiver_;
};

class CCoreAribTotReceiver : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;

  uint32_t startReceive();
  uint32_t stopReceive();
  IUNotificationCenter* getNotificationCenter() { return center_; }
  uint32_t getLatestDateTimeInformation(CCoreAribDateTimeInformation** out);

  uint32_t updateTOT(ISectionManager* manager);
  uint32_t timeoutTOT(ISectionManager* manager);

 private:
  CCoreAribTotReceiver(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribTotReceiver() override;
  void post(uint32_t type);
  void destroyParts();

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  CCoreAribTotEventListener* listener_ = nullptr;
  CUNotificationCenter* center_ = nullptr;
  CUNotification* notification_ = nullptr;
  CCoreAribDateTimeInformation* latest_ = nullptr;
  bool running_ = false;   // getLock()
  bool starting_ = false;  // getLock(): a subscription is being made
};
