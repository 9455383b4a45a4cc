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
constexpr uint32_t kEpgEventNoDescriptorMemory = 0xC006000Au;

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

  // A new descriptor object of a kept tag holding a copy of `data`, counted but not yet in the
  // event (addDescriptorListAtLast appends it). 0xC0060007 for another tag or a null argument;
  // 0xC006000A when memory is short; the copy's failure otherwise (*out null on failure).
  uint32_t createDescriptor(uint8_t tag, const uint8_t* data, uint32_t size, CDescriptor** out);
  // Empty descriptor objects of one kind, counted; 0xC006000A (*out null) when memory is short.
  uint32_t createShortEventDescriptor(CShortEventDescriptor** out);
  uint32_t createComponentDescriptor(CComponentDescriptor** out);
  uint32_t createAudioComponentDescriptor(CAudioComponentDescriptor** out);
  uint32_t createDataContentsDescriptor(CDataContentDescriptor** out);
  uint32_t createContentDescriptor(CContentDescriptor** out);
  uint32_t createDigitalCopyControlDescriptor(CDigitalCopyControlDescriptor** out);
  uint32_t createParentalRateDescriptor(CParentalRateDescriptor** out);
  uint32_t createCAContractInfoDescriptor(CCAContractInfoDescriptor** out);
  uint32_t createEventGroupDescriptor(CEventGroupDescriptor** out);
  uint32_t createComponentGroupDescriptor(CComponentGroupDescriptor** out);
  uint32_t createSeriesDescriptor(CSeriesDescriptor** out);
  uint32_t createExtendedEventDescriptor(CExtendedEventDescriptor** out);
  uint32_t createLdtLinkageDescriptor(CLdtLinkageDescriptor** out);
  // Appends an object made by a create call (the event owns it from then on); 0xC0060004 for
  // null, 0xC0060021 without a vector.
  uint32_t addDescriptorListAtLast(CDescriptor* descriptor);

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
  const CComponentGroupDescriptor* getComponentGroupDescriptor(uint32_t i) const;
  const CSeriesDescriptor* getSeriesDescriptor() const;

  uint8_t startTime[5] = {};
  uint8_t duration[3] = {};
  uint16_t serviceId = 0;
  uint16_t eventId = 0;
  uint8_t status = 0;  // 0 never filled, 1 no event in the slot, 2 event present
  uint8_t freeCaMode = 0;

 private:
  template <typename T>
  const T* find(uint8_t tag, Kind kind, uint32_t i) const;
  template <typename T>
  uint32_t createEmpty(Kind kind, T** out);

  uint8_t counts_[kKindCount] = {};
  std::vector<CDescriptor*>* descriptors_ = nullptr;
};
