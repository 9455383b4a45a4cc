// Table views of the NBIT, LDT, SDTT, CDT, EMM message sections and DSM-CC DII (see
// table_views.h for what a view is and what must outlive it).
#pragma once

#include <stdint.h>

#include "tv-app/receiver/sections/table_views.h"

class CNbit : public CSection {
 public:
  using CSection::CSection;
  uint8_t getSectionSyntaxIndicator() const;
  uint16_t getSectionLength() const;
  uint16_t getOriginalNetworkId() const;
  uint8_t getCurrentNextIndicator() const;
  uint32_t getNumberOfLoopEntities() const;
  uint32_t getLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint16_t getInformationId(LoopHandle handle) const;
  uint8_t getInformationType(LoopHandle handle) const;
  uint8_t getDescriptionBodyLocation(LoopHandle handle) const;
  uint8_t getNumberOfKeys(LoopHandle handle) const;
  // A handle naming key `index` of the entry (index < number_of_keys, else 0xC0020004).
  uint32_t getKeyLoopHandle(LoopHandle handle, uint32_t index, LoopHandle* key) const;
  uint16_t getKeyId(LoopHandle handle, LoopHandle key) const;
  // 0xC0020004 for a null object or no loop, 0xC0020028 when absent.
  uint32_t getDescriptor(LoopHandle handle, CBoardInformationDescriptor* d, uint32_t index) const;
};

class CLdt : public CSection {
 public:
  using CSection::CSection;
  uint16_t getOriginalServiceId() const;
  uint16_t getTransportStreamId() const;
  uint16_t getOriginalNetworkId() const;
  uint32_t getNumberOfLoopEntities() const;
  uint32_t getLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint16_t getDescriptionId(LoopHandle handle) const;
  // The index-th extended event descriptor of the entry; 0xC0020007 when absent.
  uint32_t getDescriptor(LoopHandle handle, CExtendedEventDescriptor* d, uint32_t index) const;
  // The entry's descriptor loop (null when unreadable).
  const uint8_t* getDescriptors(LoopHandle handle, uint32_t* size) const;
};

class CSdtt : public CSection {
 public:
  using CSection::CSection;
  uint16_t getTransportStreamId() const;
  uint16_t getOriginalNetworkId() const;
  uint16_t getServiceId() const;
  uint32_t getNumberOfLoopEntities() const;  // num_of_contents
  uint32_t getLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint8_t getGroupId(LoopHandle handle) const;
  uint16_t getTargetVersion(LoopHandle handle) const;
  uint16_t getNewVersion(LoopHandle handle) const;
  uint8_t getDownloadLevel(LoopHandle handle) const;
  uint8_t getVersionIndicator(LoopHandle handle) const;
  uint32_t getNumberOfScheduleEntries(LoopHandle handle) const;
  uint8_t getScheduleTimeShiftInformation(LoopHandle handle) const;
  // Schedule entries numbered from 0.
  const uint8_t* getStartTime(LoopHandle handle, uint32_t schedule, uint32_t* size) const;
  const uint8_t* getDuration(LoopHandle handle, uint32_t schedule, uint32_t* size) const;
  // 0; 0xC0020004 for a null object or an unreadable loop; 0xC0020028 when there is none.
  uint32_t getDescriptor(LoopHandle handle, CDownloadContentDescriptor* d, uint32_t index) const;
};

class CCdt : public CSection {
 public:
  using CSection::CSection;
  uint16_t getDownloadDataId() const;
  uint16_t getOriginalNetworkId() const;
  uint8_t getDataType() const;
  uint16_t getDescriptorsLoopLength() const;
  uint8_t getLogoType() const;
  uint16_t getLogoId() const;
  uint16_t getLogoVersion() const;
  const uint8_t* getDescriptor() const;
  const uint8_t* getDataModuleByte(uint32_t* size) const;
  const uint8_t* getLogoData(uint32_t* size) const;
};

class CEmmIndividualMessage : public CSection {
 public:
  using CSection::CSection;
  uint32_t getLoopHandle(uint32_t index, LoopHandle* handle) const;
  uint32_t getNumberOfLoopEntities() const;
  uint64_t getCardId(LoopHandle handle) const;
  uint8_t getProtocolNumber(LoopHandle handle) const;
  uint8_t getCaBroadcasterGroupId(LoopHandle handle) const;
  uint8_t getMessageId(LoopHandle handle) const;
  uint8_t getMessageControl(LoopHandle handle) const;
  const uint8_t* getMessageArea(LoopHandle handle, uint32_t* size) const;
};

class CEmmCommonMessage : public CSection {
 public:
  using CSection::CSection;
  uint8_t getCaBroadcasterGroupId() const;
  uint8_t getDeletionStatus() const;
  uint8_t getDisplayingDuration1() const;
  uint8_t getDisplayingDuration2() const;
  uint8_t getDisplayingDuration3() const;
  uint8_t getDisplayingCycle() const;
  uint8_t getFormatNumber() const;
  const uint8_t* getMessageArea(uint32_t* size) const;  // null when empty or unreadable
};

class CDsmccDii : public CSection {
 public:
  using CSection::CSection;
  const uint8_t* getUserNetworkMessage(uint32_t* size) const;
  const uint8_t* getDownloadInfoIndication(uint32_t* size) const { return getUserNetworkMessage(size); }
  uint32_t getTransactionId() const;
  uint32_t getDownloadId() const;
  uint8_t getDataEventId() const;  // top 4 bits of downloadId
  uint16_t getBlockSize() const;
  uint32_t getTCDownloadScenario() const;
  // From its 2-byte length field; *length = that field + 2. Null when the section is too short.
  const uint8_t* getCompatibilityDescriptor(uint32_t* length) const;
  uint16_t getNumberOfModules() const;
  uint16_t getModuleId(uint32_t module) const;
  uint32_t getModuleSize(uint32_t module) const;
  uint8_t getModuleVersion(uint32_t module) const;
  uint8_t getModuleInfoLength(uint32_t module) const;
  const uint8_t* getModuleInfoByte(uint32_t module, uint32_t* size) const;
  uint16_t getPrivateDataLength() const;
  const uint8_t* getPrivateDataByte(uint32_t* size) const;
  const uint8_t* getDsmccMessageHeader() const { return nullptr; }
  uint8_t getProtocolDiscriminator() const { return 0; }
  uint8_t getDsmccType() const { return 0; }
  uint16_t getMessageId() const { return 0; }
  uint8_t getAdaptationLength() const { return 0; }
  uint16_t getMessageLength() const { return 0; }
  const uint8_t* getDsmccAdaptationHeader() const { return nullptr; }
  uint8_t getWindowSize() const { return 0; }
  uint8_t getAckPeriod() const { return 0; }
  uint32_t getTCDownloadWindow() const { return 0; }
};
