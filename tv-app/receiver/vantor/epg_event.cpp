#include "tv-app/receiver/vantor/epg_event.h"

#include <string.h>

#include <new>

namespace {

// The kind a kept tag is counted as, or -1.
int kind_of(uint8_t tag) {
  switch (tag) {
    case 0x4D: return CEPGEvent::kShortEvent;
    case 0x4E: return CEPGEvent::kExtendedEvent;
    case 0x50: return CEPGEvent::kComponent;
    case 0x54: return CEPGEvent::kContent;
    case 0x55: return CEPGEvent::kParentalRate;
    case 0xC1: return CEPGEvent::kDigitalCopyControl;
    case 0xC4: return CEPGEvent::kAudioComponent;
    case 0xC7: return CEPGEvent::kDataContent;
    case 0xCB: return CEPGEvent::kContractInfo;
    case 0xD5: return CEPGEvent::kSeries;
    case 0xD6: return CEPGEvent::kEventGroup;
    case 0xD9: return CEPGEvent::kComponentGroup;
    case 0xDC: return CEPGEvent::kLdtLinkage;
    default: return -1;
  }
}

CDescriptor* create(uint8_t tag) {
  switch (tag) {
    case 0x4D: return new (std::nothrow) CShortEventDescriptor;
    case 0x4E: return new (std::nothrow) CExtendedEventDescriptor;
    case 0x50: return new (std::nothrow) CComponentDescriptor;
    case 0x54: return new (std::nothrow) CContentDescriptor;
    case 0x55: return new (std::nothrow) CParentalRateDescriptor;
    case 0xC1: return new (std::nothrow) CDigitalCopyControlDescriptor;
    case 0xC4: return new (std::nothrow) CAudioComponentDescriptor;
    case 0xC7: return new (std::nothrow) CDataContentDescriptor;
    case 0xCB: return new (std::nothrow) CCAContractInfoDescriptor;
    case 0xD5: return new (std::nothrow) CSeriesDescriptor;
    case 0xD6: return new (std::nothrow) CEventGroupDescriptor;
    case 0xD9: return new (std::nothrow) CComponentGroupDescriptor;
    case 0xDC: return new (std::nothrow) CLdtLinkageDescriptor;
    default: return nullptr;
  }
}

}  // namespace

CEPGEvent::~CEPGEvent() { finalize(); }

uint32_t CEPGEvent::initialize() {
  if (descriptors_ != nullptr) return 0;
  descriptors_ = new (std::nothrow) std::vector<CDescriptor*>;
  if (descriptors_ == nullptr) return kEpgEventNoMemory;
  descriptors_->reserve(8);
  return 0;
}

void CEPGEvent::finalize() {
  clearAllEPGEventInfo();
  delete descriptors_;
  descriptors_ = nullptr;
}

void CEPGEvent::clearAllEPGEventInfo() {
  memset(startTime, 0, sizeof startTime);
  memset(duration, 0, sizeof duration);
  serviceId = eventId = 0;
  status = freeCaMode = 0;
  memset(counts_, 0, sizeof counts_);
  if (descriptors_ != nullptr) {
    for (CDescriptor* d : *descriptors_) delete d;
    descriptors_->clear();
  }
}

uint32_t CEPGEvent::setDescriptor(const uint8_t* data, uint32_t size) {
  if (data == nullptr || size == 0) return kEpgEventBadDescriptor;
  const int kind = kind_of(data[0]);
  if (kind < 0) return kEpgEventTagNotKept;
  if (descriptors_ == nullptr) return kEpgEventNoVector;
  CDescriptor* d = create(data[0]);
  if (d == nullptr) return kEpgEventNoMemory;
  const uint32_t r = d->copy(data, size);
  if (r != 0) {
    delete d;
    return r;
  }
  descriptors_->push_back(d);
  ++counts_[kind];
  return 0;
}

uint32_t CEPGEvent::getDescriptorObject(uint32_t index, CDescriptor** out) const {
  if (out == nullptr) return kEpgEventBadDescriptor;
  *out = nullptr;
  if (descriptors_ == nullptr || index >= descriptors_->size()) return kEpgEventBadDescriptor;
  *out = (*descriptors_)[index];
  return 0;
}

uint32_t CEPGEvent::getDescriptorFromTag(uint8_t tag, uint32_t index, CDescriptor** out) const {
  if (out == nullptr) return kEpgEventBadDescriptor;
  *out = nullptr;
  if (descriptors_ == nullptr || descriptors_->empty()) return kEpgEventBadDescriptor;
  uint32_t seen = 0;
  for (CDescriptor* d : *descriptors_) {
    if (d->getDescriptorTag() != tag) continue;
    if (seen++ == index) {
      *out = d;
      return 0;
    }
  }
  return kEpgEventBadDescriptor;
}

template <typename T>
const T* CEPGEvent::find(uint8_t tag, Kind kind, uint32_t i) const {
  if (i >= counts_[kind]) return nullptr;
  CDescriptor* d = nullptr;
  if (getDescriptorFromTag(tag, i, &d) != 0) return nullptr;
  return static_cast<const T*>(d);
}

const CShortEventDescriptor* CEPGEvent::getShortEventDescriptor() const {
  return find<CShortEventDescriptor>(0x4D, kShortEvent, 0);
}
const CComponentDescriptor* CEPGEvent::getComponentDescriptor(uint32_t i) const {
  return find<CComponentDescriptor>(0x50, kComponent, i);
}
const CAudioComponentDescriptor* CEPGEvent::getAudioComponentDescriptor(uint32_t i) const {
  return find<CAudioComponentDescriptor>(0xC4, kAudioComponent, i);
}
const CDataContentDescriptor* CEPGEvent::getDataContentDescriptor(uint32_t i) const {
  return find<CDataContentDescriptor>(0xC7, kDataContent, i);
}
const CContentDescriptor* CEPGEvent::getContentDescriptor() const {
  return find<CContentDescriptor>(0x54, kContent, 0);
}
const CDigitalCopyControlDescriptor* CEPGEvent::getDigitalCopyControlDescriptor() const {
  return find<CDigitalCopyControlDescriptor>(0xC1, kDigitalCopyControl, 0);
}
const CParentalRateDescriptor* CEPGEvent::getParentalRateDescriptor() const {
  return find<CParentalRateDescriptor>(0x55, kParentalRate, 0);
}
const CCAContractInfoDescriptor* CEPGEvent::getCAContractInfoDescriptor() const {
  return find<CCAContractInfoDescriptor>(0xCB, kContractInfo, 0);
}
const CEventGroupDescriptor* CEPGEvent::getEventGroupDescriptor(uint32_t i) const {
  return find<CEventGroupDescriptor>(0xD6, kEventGroup, i);
}
const CExtendedEventDescriptor* CEPGEvent::getExtendedEventDescriptor(uint32_t i) const {
  return find<CExtendedEventDescriptor>(0x4E, kExtendedEvent, i);
}
const CLdtLinkageDescriptor* CEPGEvent::getLdtLinkageDescriptor() const {
  return find<CLdtLinkageDescriptor>(0xDC, kLdtLinkage, 0);
}

const CComponentGroupDescriptor* CEPGEvent::getComponentGroupDescriptor(uint32_t i) const {
  return find<CComponentGroupDescriptor>(0xD9, kComponentGroup, i);
}
const CSeriesDescriptor* CEPGEvent::getSeriesDescriptor() const { return find<CSeriesDescriptor>(0xD5, kSeries, 0); }

uint32_t CEPGEvent::createDescriptor(uint8_t tag, const uint8_t* data, uint32_t size, CDescriptor** out) {
  if (out == nullptr) return kEpgEventTagNotKept;
  *out = nullptr;
  const int kind = kind_of(tag);
  if (kind < 0 || data == nullptr) return kEpgEventTagNotKept;
  CDescriptor* d = create(tag);
  if (d == nullptr) return kEpgEventNoDescriptorMemory;
  const uint32_t r = d->copy(data, size);
  if (r != 0) {
    delete d;
    return r;
  }
  ++counts_[kind];
  *out = d;
  return 0;
}

template <typename T>
uint32_t CEPGEvent::createEmpty(Kind kind, T** out) {
  if (out == nullptr) return kEpgEventBadDescriptor;
  *out = new (std::nothrow) T;
  if (*out == nullptr) return kEpgEventNoDescriptorMemory;
  ++counts_[kind];
  return 0;
}

uint32_t CEPGEvent::createShortEventDescriptor(CShortEventDescriptor** o) { return createEmpty(kShortEvent, o); }
uint32_t CEPGEvent::createComponentDescriptor(CComponentDescriptor** o) { return createEmpty(kComponent, o); }
uint32_t CEPGEvent::createAudioComponentDescriptor(CAudioComponentDescriptor** o) {
  return createEmpty(kAudioComponent, o);
}
uint32_t CEPGEvent::createDataContentsDescriptor(CDataContentDescriptor** o) { return createEmpty(kDataContent, o); }
uint32_t CEPGEvent::createContentDescriptor(CContentDescriptor** o) { return createEmpty(kContent, o); }
uint32_t CEPGEvent::createDigitalCopyControlDescriptor(CDigitalCopyControlDescriptor** o) {
  return createEmpty(kDigitalCopyControl, o);
}
uint32_t CEPGEvent::createParentalRateDescriptor(CParentalRateDescriptor** o) { return createEmpty(kParentalRate, o); }
uint32_t CEPGEvent::createCAContractInfoDescriptor(CCAContractInfoDescriptor** o) {
  return createEmpty(kContractInfo, o);
}
uint32_t CEPGEvent::createEventGroupDescriptor(CEventGroupDescriptor** o) { return createEmpty(kEventGroup, o); }
uint32_t CEPGEvent::createComponentGroupDescriptor(CComponentGroupDescriptor** o) {
  return createEmpty(kComponentGroup, o);
}
uint32_t CEPGEvent::createSeriesDescriptor(CSeriesDescriptor** o) { return createEmpty(kSeries, o); }
uint32_t CEPGEvent::createExtendedEventDescriptor(CExtendedEventDescriptor** o) {
  return createEmpty(kExtendedEvent, o);
}
uint32_t CEPGEvent::createLdtLinkageDescriptor(CLdtLinkageDescriptor** o) { return createEmpty(kLdtLinkage, o); }

uint32_t CEPGEvent::addDescriptorListAtLast(CDescriptor* descriptor) {
  if (descriptor == nullptr) return kEpgEventBadDescriptor;
  if (descriptors_ == nullptr) return kEpgEventNoVector;
  descriptors_->push_back(descriptor);
  return 0;
}
