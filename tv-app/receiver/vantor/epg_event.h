// CEPGEvent: one EIT event of the library, its fixed fields as broadcast (start time as five
// MJD/BCD bytes, duration as three BCD bytes) and its descriptors as descriptor objects that
// hold their own copies of the bytes. Descriptors are counted by kind; the indexed getters
// find the i-th descriptor of a kind. Equal only to itself as container content.
#pragma once

#include <stdint.h>

#include <vector>

#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/sections/descriptors.h"

constexpr uint32_t kEpgEventNoMemory = 0xC003000Au;
constexpr uint32_t kEpgEventBadDescriptor = 0xC0060004u;
constexpr uint32_t kEpgEventTagNotKept = 0xC0060007u;
constexpr uint32_t kEpgEventNoVector = 0xC0060021u;

class CEPGEvent : public IUContainerContent {
 public:
  // Descriptor kinds the event keeps, in counter order.
  enum Kind : int {
    kShortEvent, kComponent, kAudioComponent, kDataContent, kContent, kDigitalCopyControl, kParentalRate,
    kContractInfo, kEventGroup, kComponentGroup, kSeries, kExtendedEvent, kLdtLinkage, kKindCount
  };

  CEPGEvent() = default;
  ~CEPGEvent() override;
  CEPGEvent(const CEPGEvent&) = delete;
  CEPGEvent& operator=(const CEPGEvent&) = delete;

  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  uint32_t initialize();
  void finalize();
  // Zeroes the fields and the counters and deletes every descriptor.
  void clearAllEPGEventInfo();
  // Copies one raw descriptor (tag byte first) into a new object of its kind.
  uint32_t setDescriptor(const uint8_t* data, uint32_t size);
  uint32_t getCountOfDescriptors() const { return descriptors_ == nullptr ? 0 : uint32_t(descriptors_->size()); }
  uint32_t getDescriptorObject(uint32_t index, CDescriptor** out) const;
  uint32_t getDescriptorFromTag(uint8_t tag, uint32_t index, CDescriptor** out) const;
  uint8_t getCount(Kind kind) const { return counts_[kind]; }

  const CShortEventDescriptor* getShortEventDescriptor() const;
  const CComponentDescriptor* getComponentDescriptor(uint32_t i) const;
  const CAudioComponentDescriptor* getAudioComponentDescriptor(uint32_t i) const;
  const CDataContentDescriptor* getDataContentDescriptor(uint32_t i) const;
  const CContentDescriptor* getContentDescriptor() const;
  const CDigitalCopyControlDescriptor* getDigitalCopyControlDescriptor() const;
  const CParentalRateDescriptor* getParentalRateDescriptor() const;
  const CCAContractInfoDescriptor* getCAContractInfoDescriptor() const;
  const CEventGroupDescriptor* getEventGroupDescriptor(uint32_t i) const;
  const CExtendedEventDescriptor* getExtendedEventDescriptor(uint32_t i) const;
  const CLdtLinkageDescriptor* getLdtLinkageDescriptor() const;

  uint8_t startTime[5] = {};
  uint8_t duration[3] = {};
  uint16_t serviceId = 0;
  uint16_t eventId = 0;
  uint8_t status = 0;  // 0 never filled, 1 no event in the slot, 2 event present
  uint8_t freeCaMode = 0;

 private:
  template <typename T>
  const T* find(uint8_t tag, Kind kind, uint32_t i) const;

  uint8_t counts_[kKindCount] = {};
  std::vector<CDescriptor*>* descriptors_ = nullptr;
};
