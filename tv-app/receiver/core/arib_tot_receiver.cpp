#include "tv-app/receiver/core/arib_tot_receiver.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/section_server.h"

namespace {

class CCoreAribTotReceiverInterface : public CCoreInterfaceOf<ICoreAribTotReceiver, CCoreAribTotReceiver> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t startReceive() override { return component_->startReceive(); }
  uint32_t stopReceive() override { return component_->stopReceive(); }
  IUNotificationCenter* getNotificationCenter() override { return component_->getNotificationCenter(); }
  uint32_t getLatestDateTimeInformation(CCoreAribDateTimeInformation** out) override {
    return component_->getLatestDateTimeInformation(out);
  }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribTotReceiverInterface(static_cast<CCoreAribTotReceiver*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

}  // namespace

const CCoreComponentType CCoreAribTotReceiver::s_componentType_(0, 10, "CoreArib::TotReceiver");

CCoreComponentBase* CoreAribCreateTotReceiver(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribTotReceiver::create(factory, server);
}

CCoreComponentBase* CCoreAribTotReceiver::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribTotReceiver(factory, server);
}

CCoreAribTotReceiver::CCoreAribTotReceiver(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribTotReceiver::~CCoreAribTotReceiver() { destroyParts(); }

uint32_t CCoreAribTotReceiver::init() {
  listener_ = new (std::nothrow) CCoreAribTotEventListener(this);
  center_ = new (std::nothrow) CUNotificationCenter();
  notification_ = new (std::nothrow) CUNotification(nullptr, 0, 0);
  latest_ = new (std::nothrow) CCoreAribDateTimeInformation();
  if (!listener_ || !center_ || !notification_ || !latest_ || center_->initialize(2, 0) != 0) {
    destroyParts();
    return kCoreNoMemory;
  }
  const uint32_t result = CCoreComponentBase::init();
  if (core_failed(result)) {
    destroyParts();
    return result;
  }
  notification_->setSender(getInterface());
  return 0;
}

uint32_t CCoreAribTotReceiver::fin() {
  // A subscription left at the end would keep the TOT manager (and its time-out thread) past
  // the section server.
  if (isRunning()) stopReceive();
  CCoreComponentBase::fin();
  destroyParts();
  return 0;
}

void CCoreAribTotReceiver::destroyParts() {
  delete listener_;
  listener_ = nullptr;
  if (center_) center_->finalize();
  delete center_;
  center_ = nullptr;
  delete notification_;
  notification_ = nullptr;
  delete latest_;
  latest_ = nullptr;
}

bool CCoreAribTotReceiver::isRunning() {
  CLLocker guard(getLock());
  return running_;
}

uint32_t CCoreAribTotReceiver::startReceive() {
  {
    CLLocker guard(getLock());
    if (running_ || starting_) return kCoreWrongState;
    starting_ = true;
  }
  // Outside the lock: a failing subscription may wait for the dispatcher.
  const uint32_t result = server_->subscribe(kSectionTot, listener_, 0);
  CLLocker guard(getLock());
  starting_ = false;
  if (!core_failed(result)) running_ = true;
  return result;
}

uint32_t CCoreAribTotReceiver::stopReceive() {
  {
    CLLocker guard(getLock());
    if (!running_) return kCoreWrongState;
  }
  // Unsubscribing waits for the dispatcher, which may be waiting for the lock in updateTOT.
  const uint32_t result = server_->unsubscribe(kSectionTot, listener_, 0);
  CLLocker guard(getLock());
  if (!core_failed(result)) running_ = false;
  return result;
}

uint32_t CCoreAribTotReceiver::getLatestDateTimeInformation(CCoreAribDateTimeInformation** out) {
  if (out == nullptr) return kCoreEmptyArgument;
  *out = latest_;
  return 0;
}

uint32_t CCoreAribTotReceiver::updateTOT(ISectionManager* manager) {
  const CTot* tot = nullptr;
  if (manager == nullptr || core_failed(manager->getSection(&tot)) || tot == nullptr) return 0;
  unsigned char length = 0;
  const unsigned char* jst = tot->getJstTime(&length);
  if (jst == nullptr || length == 0) return 0;
  {
    CLLocker guard(getLock());
    memcpy(latest_->bytes, jst, std::min<unsigned>(length, sizeof latest_->bytes));
  }
  post(0);
  return 0;
}

uint32_t CCoreAribTotReceiver::timeoutTOT(ISectionManager*) {
  post(1);
  return 0;
}

void CCoreAribTotReceiver::post(uint32_t type) {
  // Section events come one at a time on the dispatcher thread: the one notification object
  // is never posted twice at once.
  notification_->setType(type);
  notification_->setValue(0);
  center_->postNotification(notification_);
}

uint32_t CCoreAribTotEventListener::update(ISectionManager* manager, unsigned short, unsigned char) {
  return receiver_->updateTOT(manager);
}

uint32_t CCoreAribTotEventListener::timeout(ISectionManager* manager, unsigned short, unsigned char) {
  return receiver_->timeoutTOT(manager);
}
