/*
 * Relays calls to the DSM-CC component and posts that component's notifications again on the
 * layer's own centre under different type numbers. initialize obtains the component and registers
 * one callback per notification type; until then the operations answer kVantorNoComponent. Each
 * callback ends in forward, which drops the event unless start has raised started_. finalize
 * undoes the registration and also runs from the destructor. The two functions at the end work
 * only on the caller's bytes and share no state with the class.
 */
#include "tv-app/receiver/vantor/vantor_browser.h"

#include <new>

#include "tv-app/receiver/core/arib_dsmcc.h"

namespace {
constexpr uint32_t kDsmccTypes = 4;
}

uint32_t CVantorBrowser::initialize(ICoreFactory* factory, CUNotificationCenter* centre) {
  centre_ = centre;
  if (notification_ == nullptr) notification_ = new (std::nothrow) CUNotification(this, 0, 0);
  if (notification_ == nullptr) return kVantorNoMemory;
  if (factory == nullptr) return kVantorNoObject;
  ICoreComponentBase* face = nullptr;
  const uint32_t r = factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, 15, "CoreArib::Dsmcc"), &face);
  if (core_failed(r)) return r;
  if (face == nullptr) return kVantorNoObject;
  // The cast is unchecked: it relies on type {0, 15} naming the DSM-CC component.
  dsmcc_ = static_cast<ICoreAribDsmcc*>(face);
  dsmcc_centre_ = dsmcc_->getNotificationCenter();
  if (dsmcc_centre_ == nullptr) return kVantorNoObject;
  // The position in this array is the component's notification type, so the order matters: index 1
  // registers onDii for type 1. finalize needs the same order to withdraw the same pairs.
  const UNotificationCallback callbacks[kDsmccTypes] = {onPmt, onDii, onDdb, onList};
  for (uint32_t type = 0; type < kDsmccTypes; ++type) {
    const uint32_t added = dsmcc_centre_->addObserver(callbacks[type], this, type);
    // Callbacks added before a failure stay registered; dsmcc_centre_ is already set, so finalize
    // still withdraws them.
    if (core_failed(added)) return added;
  }
  return 0;
}

uint32_t CVantorBrowser::finalize() {
  started_.store(false);
  if (dsmcc_centre_ != nullptr) {
    const UNotificationCallback callbacks[kDsmccTypes] = {onPmt, onDii, onDdb, onList};
    for (uint32_t type = 0; type < kDsmccTypes; ++type) dsmcc_centre_->removeObserver(callbacks[type], this, type);
    dsmcc_centre_ = nullptr;
  }
  // Deleted only after the callbacks are withdrawn, because forward writes into this object.
  // Clearing the pointer lets finalize run a second time from the destructor.
  delete notification_;
  notification_ = nullptr;
  return 0;
}

// Rewrites the one notification object for each event: a component event of type 1 with value v
// goes out as type 31 with value v. Events that arrive while stopped are dropped, not kept for
// later.
void CVantorBrowser::forward(uint32_t type, IUNotification* n) {
  if (!started_.load() || centre_ == nullptr || notification_ == nullptr || n == nullptr) return;
  notification_->setType(type);
  notification_->setValue(n->getValue());
  centre_->postNotification(notification_);
}

uint32_t CVantorBrowser::start() {
  if (dsmcc_ == nullptr) return kVantorNoComponent;
  // Raised before the component starts, so events posted during its start already pass forward.
  started_.store(true);
  return dsmcc_->start();
}

uint32_t CVantorBrowser::stop() {
  if (dsmcc_ == nullptr) return kVantorNoComponent;
  // Lowered first, so events the component posts while stopping are dropped.
  started_.store(false);
  return dsmcc_->stop();
}

// Collecting does not touch started_: without start, the resulting events still end in forward.
uint32_t CVantorBrowser::startCollect() { return dsmcc_ ? dsmcc_->startCollect() : kVantorNoComponent; }
uint32_t CVantorBrowser::stopCollect() { return dsmcc_ ? dsmcc_->stopCollect() : kVantorNoComponent; }
uint32_t CVantorBrowser::subscribe(uint16_t pid) { return dsmcc_ ? dsmcc_->subscribe(pid) : kVantorNoComponent; }
uint32_t CVantorBrowser::unsubscribe(uint16_t pid) { return dsmcc_ ? dsmcc_->unsubscribe(pid) : kVantorNoComponent; }

uint32_t CVantorBrowser::getPmtSize(unsigned* size, uint16_t key) {
  return dsmcc_ ? dsmcc_->getPmtSize(size, key) : kVantorNoComponent;
}
uint32_t CVantorBrowser::getDsmccDiiSize(unsigned* size, uint16_t pid) {
  return dsmcc_ ? dsmcc_->getDsmccDiiSize(size, pid) : kVantorNoComponent;
}
uint32_t CVantorBrowser::getDsmccDdbSize(unsigned* size, uint16_t pid, uint16_t moduleId) {
  return dsmcc_ ? dsmcc_->getDsmccDdbSize(size, pid, moduleId) : kVantorNoComponent;
}
uint32_t CVantorBrowser::getDsmccDescriptorListSize(unsigned* size, uint16_t pid) {
  return dsmcc_ ? dsmcc_->getDsmccDescriptorListSize(size, pid) : kVantorNoComponent;
}
uint32_t CVantorBrowser::copyPmtData(uint8_t* buffer, unsigned* size, uint16_t key) {
  return dsmcc_ ? dsmcc_->copyPmtData(buffer, size, key) : kVantorNoComponent;
}
uint32_t CVantorBrowser::copyDsmccDiiData(uint8_t* buffer, unsigned* size, uint16_t pid) {
  return dsmcc_ ? dsmcc_->copyDsmccDiiData(buffer, size, pid) : kVantorNoComponent;
}
uint32_t CVantorBrowser::copyDsmccDdbData(uint8_t* buffer, unsigned* size, uint16_t pid, uint16_t moduleId) {
  return dsmcc_ ? dsmcc_->copyDsmccDdbData(buffer, size, pid, moduleId) : kVantorNoComponent;
}
uint32_t CVantorBrowser::copyDsmccDescriptorListData(uint8_t* buffer, unsigned* size, uint16_t pid) {
  return dsmcc_ ? dsmcc_->copyDsmccDescriptorListData(buffer, size, pid) : kVantorNoComponent;
}

// ---- synchronised PES data ----

int32_t SynchronizedPesData_checkValidity(const uint8_t* data, uint32_t length, int32_t* result) {
  // The return value only tells whether the arguments were usable; the verdict on the data goes to
  // *result, which stays untouched on -1.
  if (data == nullptr || length == 0 || result == nullptr) return -1;
  const bool identifier = data[0] == 0x80 || data[0] == 0x81;
  *result = identifier && length > 2 && length >= uint32_t(data[2] & 0x0F) + 3 ? 0 : -1;
  return 0;
}

int32_t SynchronizedPesData_getSynchronizedPesDataByte(const uint8_t* data, uint32_t length, uint8_t** bytes,
                                                       uint32_t* count) {
  if (data == nullptr || length == 0 || bytes == nullptr || count == nullptr) return -1;
  if (length > 2) {
    // The low four bits give 0 to 15 further header bytes after the first three. With data[2] =
    // 0x05 the header is 8 bytes: a length of 12 yields 4 bytes at data + 8, a length of 8 yields
    // none. The address points into the caller's buffer, so it lives only as long as that buffer.
    // The data identifier is not looked at here.
    const uint32_t header = uint32_t(data[2] & 0x0F) + 3;
    if (length >= header) {
      *count = length - header;
      *bytes = *count ? const_cast<uint8_t*>(data + header) : nullptr;
      return *count ? 0 : 1;
    }
  }
  *bytes = nullptr;
  *count = 0;
  return 1;
}
