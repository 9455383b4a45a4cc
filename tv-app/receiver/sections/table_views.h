// Table views: typed access to one section that its owner (a section manager) holds, without
// copying. A view keeps a pointer to the owner's section pointer and to the owner's length, so
// it always reads the section the owner holds now; the owner must outlive the view and must
// not replace the section while a view reads it. Value accessors give their listed default
// when the field cannot be read; descriptor accessors bind the caller's descriptor object to
// the bytes inside the section (read it before the owner replaces the section).
#pragma once

#include <stdint.h>

#include "tv-app/receiver/sections/descriptors.h"

// One entry of a table's loop: 0xFFFF0000 unset, 0x10000 | index once set.
typedef uint32_t LoopHandle;
constexpr LoopHandle kLoopHandleUnset = 0xFFFF0000u;

class CSection {
 public:
  CSection(const uint8_t* const* section, const uint32_t* length) : section_(section), length_(length) {}
  virtual ~CSection() = default;
  CSection(const CSection&) = delete;
  CSection& operator=(const CSection&) = delete;

  uint8_t getTableId() const;                // 0xFF on failure
  uint16_t getTableIdExtension() const;      // 0
  uint8_t getVersionNumber() const;          // 0
  uint8_t getSectionNumber() const;          // 0xFF
  uint8_t getLastSectionNumber() const;      // 0xFF
  uint16_t getPrivateSectionLength() const;  // 0xFFFF
  // Long form: the bytes after the 8-byte header up to the CRC_32; short form: after the
  // 3-byte header. 0xC0020007 on failure.
  uint32_t getPrivateData(const uint8_t** data, uint32_t* size) const;
  // Sets the handle to name `index`; 0xC0020005 (handle unchanged) when it holds neither the
  // unset value nor a valid handle.
  uint32_t getLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint32_t getIndex(LoopHandle handle) const;

  const uint8_t* bytes() const { return section_ ? *section_ : nullptr; }
  uint32_t length() const { return section_ && *section_ && length_ ? *length_ : 0; }

 protected:
  // getLoopHandle after checking index < count (0xC0020004 otherwise).
  uint32_t handleFor(uint32_t index, uint32_t count, LoopHandle* handle) const;
  int32_t entry(LoopHandle handle) const { return static_cast<int32_t>(getIndex(handle)); }

 private:
  const uint8_t* const* section_;
  const uint32_t* length_;
};

class CPat : public CSection {
 public:
  using CSection::CSection;
  uint16_t getTransportStreamId() const;
  uint32_t getProgramLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint32_t getNumberOfLoopEntities() const;
  uint16_t getProgramNumber(LoopHandle handle) const;  // 0
  uint16_t getPID(LoopHandle handle) const;            // 0xFFFF
};

class CPmt : public CSection {
 public:
  using CSection::CSection;
  uint16_t getProgramNumber() const;
  uint32_t getEsLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint32_t getNumberOfLoopEntities() const;
  uint16_t getPCRPID() const;  // 0xFFFF
  // CA_PID of the programme-loop CA descriptor of CA_system_id 0x0005; 0x1FFF without one.
  uint16_t getECMPID() const;
  uint8_t getStreamType(LoopHandle handle) const;      // 0xFF
  uint16_t getElementaryPID(LoopHandle handle) const;  // 0xFFFF
  uint8_t getComponentTag(LoopHandle handle) const;    // 0xFF
  // First private-data byte of the programme-loop CA descriptor with that CA_system_id; 0.
  uint8_t getParentalRate(uint16_t caSystemId) const;
  uint8_t getParentalRate() const { return getParentalRate(0x0005); }
  uint8_t getMmbiParentalRate() const { return getParentalRate(0x000F); }
  // 0, or 0xC0020028 when the loop cannot be read or holds no such descriptor.
  uint32_t getDescriptor(LoopHandle handle, CCADescriptor* d, uint32_t index) const;
  uint32_t getDescriptor(LoopHandle handle, CDigitalCopyControlDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CHierarchicalTransmissionDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CTargetRegionDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CDataComponentDescriptor* d) const;
  uint32_t getDescriptor(CCADescriptor* d, uint32_t index) const;
  uint32_t getDescriptor(CDigitalCopyControlDescriptor* d) const;
  uint32_t getDescriptor(CContentAvailabilityDescriptor* d) const;
  // The first with that CA_system_id and transmission_type 7.
  uint32_t getDescriptor(CAccessControlDescriptor* d, uint16_t caSystemId) const;
  uint32_t getDescriptorMmbiCas(CCADescriptor* d, uint16_t caSystemId) const;

 private:
  uint32_t esDescriptor(LoopHandle handle, uint8_t tag, uint32_t index, CDescriptor* d) const;
  uint32_t programDescriptor(uint8_t tag, uint32_t index, CDescriptor* d) const;
};

class CCat : public CSection {
 public:
  using CSection::CSection;
  // The first descriptor of the loop of that kind whose CA_system_id matches (an access
  // control descriptor must also have transmission_type 7): 0; 0xC0020004 for a null object;
  // 0xC0020007 without a readable loop; 0xC002F001 when none matches.
  virtual uint32_t getDescriptor(CCADescriptor* d, uint16_t caSystemId) const;
  virtual uint32_t getDescriptor(CCAServiceDescriptor* d, uint16_t caSystemId) const;
  virtual uint32_t getDescriptor(CAccessControlDescriptor* d, uint16_t caSystemId) const;
};

class CNit : public CSection {
 public:
  using CSection::CSection;
  uint16_t getNetworkId() const;
  uint32_t getLengthOfNetworkDescriptors() const;
  uint32_t getNumberOfNetworkDescriptors() const;
  uint32_t getNumberOfTSLoopEntities() const;
  uint32_t getTSLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint16_t getTransportStreamId(LoopHandle handle) const;
  uint16_t getOriginalNetworkId(LoopHandle handle) const;
  // No loop: 0xC0020007; no such descriptor: 0xC0020006 (network name, system management and
  // service list answer 0xC0020007 in both cases).
  uint32_t getDescriptor(CNetworkNameDescriptor* d) const;
  uint32_t getDescriptor(CCaEmmTsDescriptor* d, uint32_t index) const;
  uint32_t getDescriptor(CSystemManagementDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CServiceListDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CTsInformationDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CTerrestrialDeliverySystemDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CSatelliteDeliverySystemDescriptor* d) const;
};

class CSdt : public CSection {
 public:
  using CSection::CSection;
  uint16_t getTransportStreamId() const;
  uint16_t getOriginalNetworkId() const;
  uint32_t getServiceLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint32_t getNumberOfServiceLoopEntities() const;
  uint16_t getServiceId(LoopHandle handle) const;
  uint8_t getEITUserDefinedFlags(LoopHandle handle) const;
  uint8_t getH_EITFlag(LoopHandle handle) const;
  uint8_t getM_EITFlag(LoopHandle handle) const;
  uint8_t getL_EITFlag(LoopHandle handle) const;
  uint8_t getEITScheduleFlag(LoopHandle handle) const;
  uint8_t getEITPresentFollowingFlag(LoopHandle handle) const;
  uint8_t getRunningStatus(LoopHandle handle) const;
  uint8_t getFreeCAMode(LoopHandle handle) const;
  uint32_t getDescriptorsLoopLength(LoopHandle handle) const;
  // 0, or 0xC0020007 when the loop cannot be read or holds no such descriptor (0xC0020028 for
  // the logo transmission descriptor).
  uint32_t getDescriptor(LoopHandle handle, CServiceDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CDigitalCopyControlDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CLinkageDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CLogoTransmissionDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CCAContractInfoDescriptor* d, uint32_t index) const;
};

class CEit : public CSection {
 public:
  using CSection::CSection;
  uint16_t getServiceId() const;
  uint16_t getTransportStreamId() const;
  uint16_t getOriginalNetworkId() const;
  uint8_t getSegmentLastSectionNumber() const;
  uint8_t getLastTableId() const;
  uint32_t getNumberOfLoopEntities() const;
  uint32_t getLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint16_t getEventId(LoopHandle handle) const;
  const uint8_t* getStartTime(LoopHandle handle, uint8_t* length) const;  // 5 bytes, MJD and BCD
  const uint8_t* getDuration(LoopHandle handle, uint8_t* length) const;   // 3 bytes, BCD
  uint8_t getRunningStatus(LoopHandle handle) const;
  uint8_t getFreeCAMode(LoopHandle handle) const;
  // The event's descriptors_loop_length; `count` receives the number of its descriptors.
  uint32_t getLengthOfDescriptorsLoopInEvent(LoopHandle handle, uint32_t* count) const;
  // Descriptor n of the event (any tag): true when found.
  bool getDescriptorSet(LoopHandle handle, uint32_t n, const uint8_t** bytes, uint32_t* length) const;
  // Descriptor n with that tag in the event's loop: true when found.
  bool findDescriptorInDescriptorSet(LoopHandle handle, uint32_t n, const uint8_t** bytes, uint32_t* length,
                                     uint8_t tag) const;
  bool bindDescriptor(LoopHandle handle, uint32_t n, CShortEventDescriptor* d) const;
  bool bindDescriptor(LoopHandle handle, uint32_t n, CComponentDescriptor* d) const;
  bool bindDescriptor(LoopHandle handle, uint32_t n, CAudioComponentDescriptor* d) const;
};

class CTot : public CSection {
 public:
  using CSection::CSection;
  // The 5 JST_time bytes (16-bit MJD, BCD hours, minutes, seconds); null under 8 bytes.
  const unsigned char* getJstTime(unsigned char* length) const;
};

class CBit : public CSection {
 public:
  using CSection::CSection;
  uint16_t getOriginalNetworkId() const;
  uint32_t getFirstDescriptorsLength() const;
  uint32_t getNumberOfFirstDescriptors() const;
  uint32_t getLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint32_t getNumberOfLoopEntities() const;
  uint8_t getBroadcasterId(LoopHandle handle) const;
  uint32_t getDescriptor(CSiParameterDescriptor* d) const;
  uint32_t getDescriptor(CSiPrimeTsDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CSiParameterDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CExtendedBroadcasterDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle handle, CServiceListDescriptor* d) const;
};
