// Descriptor objects: CDescriptor holds the bytes of one descriptor (tag byte first), either
// bound to bytes someone else owns (typically the section a section manager holds; valid only
// while those bytes are unchanged, so read it at once) or as its own copy. One class per
// descriptor kind reads its fields through the field parsers (descriptor_parsers.h) and gives
// the listed default when a field cannot be read, so callers read any field without checking.
// Accessors taking a `size` out-parameter return a pointer into the held bytes, or null.
#pragma once

#include <stdint.h>

namespace quarn::receiver {

// Result codes of the descriptor objects and the table views.
constexpr uint32_t kSectionBadArgument = 0xC0020004u;
constexpr uint32_t kSectionBadHandle = 0xC0020005u;
constexpr uint32_t kSectionNotInLoop = 0xC0020006u;
constexpr uint32_t kSectionNoLoop = 0xC0020007u;
constexpr uint32_t kSectionWrongState = 0xC0020008u;
constexpr uint32_t kSectionNothingMore = 0xC0020028u;
constexpr uint32_t kSectionNoMatch = 0xC002F001u;
constexpr uint32_t kContainerNoMemory = 0xC006000Au;

}  // namespace quarn::receiver

class CDescriptor {
 public:
  CDescriptor() = default;
  virtual ~CDescriptor();
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;

  // Refers to the bytes without copying. An object that holds its own copy is not bound again
  // (0xC0020008), so that the copy is never lost.
  uint32_t bind(const uint8_t* bytes, uint32_t size);
  // Copies the bytes into the object; 0xC0020008 when it already holds bytes.
  uint32_t copy(const uint8_t* bytes, uint32_t size);
  uint8_t getDescriptorTag() const;
  uint8_t getDescriptorLength() const;
  // The held bytes from the tag byte and the held size.
  uint32_t getPrivateData(const uint8_t** bytes, uint32_t* size) const;

 protected:
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  bool owned_ = false;
};

class CShortEventDescriptor : public CDescriptor {  // 0x4D
 public:
  uint32_t getISO639LanguageCode() const;
  const uint8_t* getEventName(uint32_t* size) const;
  const uint8_t* getText(uint32_t* size) const;
};

class CExtendedEventDescriptor : public CDescriptor {  // 0x4E
 public:
  uint8_t getDescriptorNumber() const;
  uint8_t getLastDescriptorNumber() const;
  uint32_t getISO639LanguageCode() const;
  uint8_t getLengthOfItems() const;
  uint32_t getNumberOfItems() const;
  const uint8_t* getItemDescription(int32_t i, uint32_t* size) const;
  const uint8_t* getItem(int32_t i, uint32_t* size) const;
  const uint8_t* getText(uint32_t* size) const;
};

class CComponentDescriptor : public CDescriptor {  // 0x50
 public:
  uint8_t getStreamContent() const;
  uint8_t getComponentType() const;
  uint8_t getComponentTag() const;
  uint32_t getISO639LanguageCode() const;
  const uint8_t* getText(uint32_t* size) const;
};

class CAudioComponentDescriptor : public CDescriptor {  // 0xC4
 public:
  uint8_t getStreamContent() const;
  uint8_t getComponentType() const;
  uint8_t getComponentTag() const;
  uint8_t getStreamType() const;
  uint8_t getSimulcastGroupTag() const;
  uint8_t getQualityIndicator() const;
  uint8_t getSamplingERate() const;
  uint32_t getISO639LanguageCode() const;
  uint32_t getISO639LanguageCode2() const;
  bool getEsMultiLingualFlag() const;
  bool getMainComponentFlag() const;
  const uint8_t* getText(uint32_t* size) const;
};

class CContentDescriptor : public CDescriptor {  // 0x54
 public:
  uint32_t getLoopCount() const;
  uint8_t getNibble(int32_t i) const;
  uint8_t getNibbleLevel1(int32_t i) const;
  uint8_t getNibbleLevel2(int32_t i) const;
  uint8_t getUserNibble(int32_t i) const;
};

class CParentalRateDescriptor : public CDescriptor {  // 0x55
 public:
  uint32_t getLoopCount() const;
  uint32_t getCountryCode(int32_t i) const;
  uint8_t getRating(int32_t i) const;
};

class CEventGroupDescriptor : public CDescriptor {  // 0xD6
 public:
  uint8_t getGroupType() const;
  uint8_t getEventCount() const;
  uint16_t getServiceId(int32_t i) const;
  uint16_t getEventId(int32_t i) const;
  uint32_t getOtherNetworkEventCount() const;
  uint16_t getOtherNetworkEvent_OriginalNetworkId(int32_t i) const;
  uint16_t getOtherNetworkEvent_TransportStreamId(int32_t i) const;
  uint16_t getOtherNetworkEvent_ServiceId(int32_t i) const;
  uint16_t getOtherNetworkEvent_EventId(int32_t i) const;
};

class CSeriesDescriptor : public CDescriptor {};                     // 0xD5
class CComponentGroupDescriptor : public CDescriptor {};             // 0xD9
class CTerrestrialDeliverySystemDescriptor : public CDescriptor {};  // 0xFA
class CNetworkNameDescriptor : public CDescriptor {};                // 0x40

class CDataContentDescriptor : public CDescriptor {  // 0xC7
 public:
  uint16_t getDataComponentID() const;
  uint8_t getEntryComponent() const;
  uint8_t getSelectorLength() const;
  uint8_t getNumOfComponentRef() const;
  uint32_t getISO639LanguageCode() const;
  const uint8_t* getSelectorByte(uint32_t* size) const;
  const uint8_t* getComponentRef(uint32_t* size) const;
  const uint8_t* getText(uint32_t* size) const;
  // From the selector bytes: the BML selector's document_resolution, its content id flag,
  // associated contents flag, content id and content version, the caption selector's
  // languages (0 when unreadable).
  uint8_t getDocumentResolution() const;
  uint8_t getContentIdFlag() const;
  uint8_t getAssociatedContentsFlag() const;
  uint32_t getContentId() const;
  uint16_t getContentVersion() const;
  uint8_t getNumOfLanguages() const;
  uint8_t getLanguageTag(int32_t i) const;
  uint32_t getISO639LanguageCodeOfCaption(int32_t i) const;
};

class CDigitalCopyControlDescriptor : public CDescriptor {  // 0xC1
 public:
  uint8_t getDigitalRecordingControlData() const;
  uint8_t getMaximumBitRateFlag() const;
  uint8_t getComponentControlFlag() const;
  uint8_t getMaximumBitRate() const;
  uint8_t getComponentControlLength() const;
  uint32_t getNumberOfComponentControlLoops() const;
  uint8_t getCopyControlType() const;
  uint8_t getAPSControlData() const;
  uint8_t getComponentTag(int32_t i) const;
  uint8_t getComponentDigitalRecordingControlData(int32_t i) const;
  uint8_t getComponentMaximumBitRateFlag(int32_t i) const;
  uint8_t getComponentMaximumBitRate(int32_t i) const;
  uint8_t getComponentCopyControlType(int32_t i) const;
  uint8_t getComponentAPSControlData(int32_t i) const;
};

class CContentAvailabilityDescriptor : public CDescriptor {  // 0xDE; defaults 0xFF
 public:
  uint8_t getCopyRestrictionMode() const;
  uint8_t getImageConstraintToken() const;
  uint8_t getRetentionMode() const;
  uint8_t getRetentionState() const;
  uint8_t getEncryptionMode() const;
};

class CHierarchicalTransmissionDescriptor : public CDescriptor {  // 0xC0
 public:
  uint8_t getQualityLevel() const;
  uint16_t getReferencePID() const;
};

class CTargetRegionDescriptor : public CDescriptor {  // 0xC6
 public:
  uint8_t getRegionSpecType() const;
  // The 7-byte prefecture bit map (size 7), or null and size 0.
  const uint8_t* getBsPrefectureSpec(uint32_t* size) const;
};

class CDataComponentDescriptor : public CDescriptor {  // 0xFD
 public:
  uint16_t getDataComponentID() const;
  uint32_t getAdditionalDataComponentInfoLength() const;
  const uint8_t* getAdditionalDataComponentInfo(uint32_t* size) const;
};

class CServiceDescriptor : public CDescriptor {  // 0x48
 public:
  uint8_t getServiceType() const;
  uint32_t getServiceProviderNameLength() const;
  uint32_t getServiceNameLength() const;
  const uint8_t* getServiceProviderName() const;
  const uint8_t* getServiceName() const;
  const uint8_t* getServiceProviderName(uint32_t* size) const;
  const uint8_t* getServiceName(uint32_t* size) const;
};

class CServiceListDescriptor : public CDescriptor {  // 0x41
 public:
  uint32_t getNumberOfService() const;  // 0xFFFFFFFF when unreadable
  uint16_t getServiceId(int32_t i) const;
  uint8_t getServiceType(int32_t i) const;
};

class CSatelliteDeliverySystemDescriptor : public CDescriptor {  // 0x43
 public:
  uint32_t getFrequency() const;  // the raw BCD value
  uint16_t getOrbitalPosition() const;
  uint8_t getWestEastFlag() const;
  uint8_t getPolarization() const;
  uint8_t getModulation() const;
  uint32_t getSymbolRate() const;
  uint8_t getFecInner() const;
  // The 8 BCD digits (10 kHz units) as the intermediate frequency after a 10.678 GHz local
  // oscillator in Hz (unsigned 32-bit arithmetic), divided by 1000 `divisions` times.
  static uint32_t toFrequency(uint32_t bcd, uint32_t divisions);
  // The decimal value of the lowest `digits` BCD digits.
  static uint32_t toDecimal(uint32_t bcd, uint32_t digits);
};

class CTsInformationDescriptor : public CDescriptor {  // 0xCD
 public:
  uint8_t getRemoteControlKeyId() const;
  uint8_t getTransmissionTypeCount() const;
  const uint8_t* getTsName(uint32_t* size) const;
  uint8_t getTransmissionTypeInfo(int32_t i) const;
  uint8_t getNumOfService(int32_t i) const;
  uint16_t getServiceId(int32_t i, int32_t j) const;
};

class CSystemManagementDescriptor : public CDescriptor {  // 0xFE
 public:
  uint16_t getSystemManagementId() const { return 0xFFFF; }
  uint8_t getBroadcastingFlag() const;
  uint8_t getBroadcastingIdentifier() const;
  uint8_t getAdditionalBroadcastingIdentification() const;
  const uint8_t* getAdditionalIdentificationInfo(uint32_t* size) const;
};

class CSiParameterDescriptor : public CDescriptor {  // 0xD7
 public:
  uint8_t getParameterVersion() const;
  uint16_t getUpdateTime() const;
  // The table description of the first table-id loop with that table_id.
  bool getLoopDescription(uint8_t tableId, const uint8_t** description, uint32_t* size) const;
  // Days of EIT schedule for a media type (1 television, 2 sound, 3 data) from the table
  // description of 0x50 (defaults 8, 3, 2, else 0) and of 0x58 (default 0).
  uint8_t get_EIT_ScheduleBasicRange(uint8_t mediaType) const;
  uint8_t get_EIT_ScheduleExtensionRange(uint8_t mediaType) const;
};

class CSiPrimeTsDescriptor : public CDescriptor {  // 0xDA
 public:
  uint16_t getNetworkID() const;
  uint16_t getTSID() const;
};

class CExtendedBroadcasterDescriptor : public CDescriptor {  // 0xCE
 public:
  uint8_t getBroadcasterType() const;
  uint16_t getTerrestrialBroadcasterId() const;
  uint8_t getNumberOfAffiliationIdLoop() const;
  uint8_t getAffiliationId(int32_t i) const;
  uint8_t getNumberOfBroadcasterIdLoop() const;
  uint16_t getOriginalNetworkId(int32_t i) const;
  uint8_t getBroadcasterId(int32_t i) const;
};

class CLogoTransmissionDescriptor : public CDescriptor {  // 0xCF
 public:
  uint8_t getLogoTransmissionType() const;
  uint16_t getLogoId() const;
  uint16_t getLogoVersion() const;
  uint16_t getDownloadDataId() const;
  const uint8_t* getLogoChar(uint32_t* size) const;
};

class CLinkageDescriptor : public CDescriptor {  // 0x4A
 public:
  uint16_t getTransportStreamId() const;
  uint16_t getOriginalNetworkId() const;
  uint16_t getServiceId() const;
  uint8_t getLinkageType() const;  // 0xFF when unreadable
  const uint8_t* getPrivateDataByte(uint32_t* size) const;
};

class CLdtLinkageDescriptor : public CDescriptor {  // 0xDC
 public:
  uint16_t getOriginalServiceId() const;  // ids 0xFFFF when unreadable
  uint16_t getTransportStreamId() const;
  uint16_t getOriginalNetworkId() const;
  uint32_t getLengthOfDescriptionIdLoop() const;  // number of description entries
  uint16_t getDescriptionId(int32_t i) const;
  uint8_t getDescriptionType(int32_t i) const;  // 0xFF when unreadable
};

class CBoardInformationDescriptor : public CDescriptor {  // 0xDB
 public:
  const uint8_t* getTitle(uint32_t* size) const;
  const uint8_t* getText(uint32_t* size) const;
};

class CDownloadContentDescriptor : public CDescriptor {  // 0xC9
 public:
  bool getReboot() const;
  bool getAddOn() const;
  uint32_t getComponentSize() const;
  uint32_t getDownloadId() const;
  uint32_t getTimeOutValueDII() const;
  uint32_t getLeakRate() const;
  uint8_t getComponentTag() const;
  const uint8_t* getCompatibilityDescriptor(uint32_t* size) const;
  uint32_t getNumOfModules() const;
  uint16_t getModuleId(uint32_t j) const;
  uint32_t getModuleSize(uint32_t j) const;
  const uint8_t* getModuleInfo(int j, uint8_t* length) const;
  const uint8_t* getPrivateDataByte(uint32_t* size) const;
  uint32_t getISO639LanguageCode() const;
  const uint8_t* getText(uint32_t* size) const;
};

class CCADescriptor : public CDescriptor {  // 0x09
 public:
  uint16_t getCASystemId() const;
  uint16_t getCAPID() const;
  const uint8_t* getPrivateDataByte(uint32_t* size) const;
  uint8_t getEmmTransferType() const;  // first private data byte
};

class CCAServiceDescriptor : public CDescriptor {  // 0xCC
 public:
  uint16_t getCASystemId() const;
  uint8_t getCABroadcasterGroupId() const;
  uint8_t getMessageControl() const;
  uint32_t getNumberOfService() const;
  uint16_t getServiceId(int32_t i) const;
};

class CCaEmmTsDescriptor : public CDescriptor {  // 0xCA
 public:
  uint16_t getCaSystemId() const;
  uint16_t getTransportStreamId() const;
  uint16_t getOriginalNetworkId() const;
  uint8_t getPowerSupplyPeriod() const;
};

class CCAContractInfoDescriptor : public CDescriptor {  // 0xCB
 public:
  uint16_t getCASystemId() const;
  uint8_t getCAUnitId() const;
  const uint8_t* getComponentTag(uint32_t* size) const;
  const uint8_t* getContractVerificationInfo(uint32_t* size) const;
  const uint8_t* getFeeName(uint32_t* size) const;
};

class CAccessControlDescriptor : public CDescriptor {  // 0xF6
 public:
  uint16_t getCASystemId() const;
  uint8_t getTransmissionType() const;
  uint16_t getPid() const;
};
