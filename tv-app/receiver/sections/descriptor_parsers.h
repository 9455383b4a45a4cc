// Field parsers of single descriptors (ISO/IEC 13818-1, ARIB STD-B10, STD-B21), read in place
// from the tag byte. Conventions: (descriptor, buffer size, [index,] out), result 0 or -1, 1
// where the descriptor's kind does not carry the field; no out-parameter written on failure;
// indexes from 0. Texts and byte strings come back as a pointer into the descriptor and a
// length, undecoded (ARIB 8-unit code). Every length derived from descriptor_length (private
// data, texts, module info) fails when it would be negative or run past the buffer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const uint8_t* QvBytes;

// ---- extended broadcaster (0xCE); fields after the type only for broadcaster types 1 and 2
int32_t ExtendedBroadcasterDescriptor_getBroadcasterType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ExtendedBroadcasterDescriptor_getNumberOfBroadcasterIdLoop(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ExtendedBroadcasterDescriptor_getAffiliationId(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);
int32_t ExtendedBroadcasterDescriptor_getOriginalNetworkId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out);
int32_t ExtendedBroadcasterDescriptor_getBroadcasterId(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);
int32_t ExtendedBroadcasterDescriptor_getPrivateDataByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- LDT linkage (0xDC)
int32_t LDTLinkageDescriptor_getOriginalServiceId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t LDTLinkageDescriptor_getTransportStreamId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t LDTLinkageDescriptor_getOriginalNetworkId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t LDTLinkageDescriptor_getNumberOfDescriptionIdLoop(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t LDTLinkageDescriptor_getDescriptionId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out);
int32_t LDTLinkageDescriptor_getDescriptionType(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);

// ---- linkage (0x4A)
int32_t LinkageDescriptor_getTransportStreamId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t LinkageDescriptor_getOriginalNetworkId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t LinkageDescriptor_getServiceId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t LinkageDescriptor_getLinkageType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t LinkageDescriptor_getPrivateDataByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- content (0x54)
int32_t ContentDescriptor_getLoopCount(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t ContentDescriptor_getNibble(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);
int32_t ContentDescriptor_getNibbleLevel1(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);
int32_t ContentDescriptor_getNibbleLevel2(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);
int32_t ContentDescriptor_getUserNibble(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);

// ---- short event (0x4D)
int32_t ShortEventDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t ShortEventDescriptor_getEventName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t ShortEventDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- extended event (0x4E)
int32_t ExtendedEventDescriptor_getDescriptorNumber(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ExtendedEventDescriptor_getLastDescriptorNumber(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ExtendedEventDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t ExtendedEventDescriptor_getLengthOfItems(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ExtendedEventDescriptor_getNumberOfItems(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t ExtendedEventDescriptor_getItemDescription(const uint8_t* d, uint32_t size, int32_t i, QvBytes* p, uint32_t* n);
int32_t ExtendedEventDescriptor_getItem(const uint8_t* d, uint32_t size, int32_t i, QvBytes* p, uint32_t* n);
int32_t ExtendedEventDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- component (0x50)
int32_t ComponentDescriptor_getStreamContent(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ComponentDescriptor_getComponentType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ComponentDescriptor_getComponentTag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ComponentDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out);
// From byte 8, descriptor_length - 6 bytes; null and 0 when there is no text.
int32_t ComponentDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- audio component (0xC4)
int32_t AudioComponentDescriptor_getStreamContent(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AudioComponentDescriptor_getComponentType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AudioComponentDescriptor_getComponentTag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AudioComponentDescriptor_getStreamType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AudioComponentDescriptor_getSimulcastGroupTag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AudioComponentDescriptor_getEsMultiLingualFlag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AudioComponentDescriptor_getMainComponentFlag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AudioComponentDescriptor_getQualityIndicator(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AudioComponentDescriptor_getSamplingRate(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AudioComponentDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out);
// 0xFFFFFFFF when ES_multi_lingual_flag is 0.
int32_t AudioComponentDescriptor_getISO639LanguageCode2(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t AudioComponentDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- service (0x48)
int32_t ServiceDescriptor_getServiceType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ServiceDescriptor_getServiceProviderName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t ServiceDescriptor_getServiceName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- event group (0xD6)
int32_t EventGroupDescriptor_getGroupType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t EventGroupDescriptor_getEventCount(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t EventGroupDescriptor_getServiceId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out);
int32_t EventGroupDescriptor_getEventId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out);
// Other-network events: group types 4 and 5 only (else a count of 0).
int32_t EventGroupDescriptor_getOtherNetworkEventCount(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t EventGroupDescriptor_getOtherNetworkOriginalNetworkId(const uint8_t* d, uint32_t size, int32_t i,
                                                              uint16_t* out);
int32_t EventGroupDescriptor_getOtherNetworkTransportStreamId(const uint8_t* d, uint32_t size, int32_t i,
                                                              uint16_t* out);
int32_t EventGroupDescriptor_getOtherNetworkServiceId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out);
int32_t EventGroupDescriptor_getOtherNetworkEventId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out);

// ---- parental rating (0x55)
int32_t ParentalRateDescriptor_getLoopCount(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t ParentalRateDescriptor_getCountryCode(const uint8_t* d, uint32_t size, int32_t i, uint32_t* out);
int32_t ParentalRateDescriptor_getRating(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);

// ---- board information (0xDB)
int32_t BoardInformationDescriptor_getTitle(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t BoardInformationDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- satellite delivery system (0x43)
int32_t SatelliteDeliverySystemDescriptor_getFrequency(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t SatelliteDeliverySystemDescriptor_getOrbitalPosition(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t SatelliteDeliverySystemDescriptor_getWestEastFlag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t SatelliteDeliverySystemDescriptor_getPolarization(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t SatelliteDeliverySystemDescriptor_getModulation(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t SatelliteDeliverySystemDescriptor_getSymbolRate(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t SatelliteDeliverySystemDescriptor_getFecInner(const uint8_t* d, uint32_t size, uint8_t* out);

// ---- terrestrial delivery system (0xFA)
int32_t TerrestrialDeliverySystemDescriptor_getAreaCode(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t TerrestrialDeliverySystemDescriptor_getNumberOfFrequencies(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t TerrestrialDeliverySystemDescriptor_getFrequency(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out);

// ---- target region (0xC6): the BS prefecture specification is a 7-byte bit map from byte 3
int32_t TargetRegionDescriptor_getRegionSpecType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t TargetRegionDescriptor_getBsPrefectureSpec(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- hierarchical transmission (0xC0)
int32_t HierarchicalTransmissionDescriptor_getQualityLevel(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t HierarchicalTransmissionDescriptor_getReferencePID(const uint8_t* d, uint32_t size, uint16_t* out);

// ---- logo transmission (0xCF); 1 when the transmission type does not carry the field
int32_t LogoTransmissionDescriptor_getLogoTransmissionType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t LogoTransmissionDescriptor_getLogoId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t LogoTransmissionDescriptor_getLogoVersion(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t LogoTransmissionDescriptor_getDownloadDataId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t LogoTransmissionDescriptor_getLogoChar(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- CA service (0xCC); every field needs the tag byte 0xCC
int32_t CaServiceDescriptor_getCA_system_ID(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t CaServiceDescriptor_getCA_broadcaster_group_id(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t CaServiceDescriptor_getMessageControl(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t CaServiceDescriptor_getNumberOfService(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t CaServiceDescriptor_getServiceId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out);

// ---- CA EMM TS (0xCA)
int32_t CaEmmTsDescriptor_getCaSystemId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t CaEmmTsDescriptor_getTransportStreamId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t CaEmmTsDescriptor_getOriginalNetworkId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t CaEmmTsDescriptor_getPowerSupplyPeriod(const uint8_t* d, uint32_t size, uint8_t* out);

// ---- service list (0x41)
int32_t ServiceListDescriptor_getNumberOfService(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t ServiceListDescriptor_getServiceId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out);
int32_t ServiceListDescriptor_getServiceType(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);

// ---- TS information (0xCD)
int32_t TsInformationDescriptor_getRemoteControlKeyId(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t TsInformationDescriptor_getTransmissionTypeCount(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t TsInformationDescriptor_getTsName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
uint32_t LengthFromHeadToBeginOfInfoIndexTransmissionTypeLoop(const uint8_t* d, uint32_t size, int32_t t);
int32_t TsInformationDescriptor_getTransmissionTypeInfo(const uint8_t* d, uint32_t size, int32_t t, uint8_t* out);
int32_t TsInformationDescriptor_getNumOfService(const uint8_t* d, uint32_t size, int32_t t, uint8_t* out);
int32_t TsInformationDescriptor_getServiceId(const uint8_t* d, uint32_t size, int32_t t, int32_t j, uint16_t* out);

// ---- data component (0xFD)
int32_t DataComponentDescriptor_getDataComponentId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t DataComponentDescriptor_getAdditionalDataComponentInfo(const uint8_t* d, uint32_t size, QvBytes* p,
                                                               uint32_t* n);

// ---- stream identifier (0x52)
int32_t StreamIdentifierDescriptor_getComponentTag(const uint8_t* d, uint32_t size, uint8_t* out);

// ---- system management (0xFE)
int32_t SystemManagementDescriptor_getBroadcastingFlag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t SystemManagementDescriptor_getBroadcastingIdentifier(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t SystemManagementDescriptor_getAdditionalBroadcastingIdentification(const uint8_t* d, uint32_t size,
                                                                           uint8_t* out);
int32_t SystemManagementDescriptor_getAdditionalIdentificationInfo(const uint8_t* d, uint32_t size, QvBytes* p,
                                                                   uint32_t* n);

// ---- SI parameter (0xD7) and SI prime TS (0xDA)
int32_t SIParameterDescriptor_getParameterVersion(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t SIParameterDescriptor_getUpdateTime(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t SIParameterDescriptor_getNumberOfTableIdLoops(const uint8_t* d, uint32_t size, uint32_t* count);
int32_t SIParameterDescriptor_getTableId(const uint8_t* d, uint32_t size, int32_t index, uint8_t* out);
int32_t SIParameterDescriptor_getTableDescription(const uint8_t* d, uint32_t size, int32_t index, QvBytes* p,
                                                  uint32_t* n);
// Readers of one table description.
int32_t SIParameterDescriptor_getTableCycle(const uint8_t* description, uint32_t length, uint8_t* out);
int32_t SIParameterDescriptor_EIT_getMEitTableCycle(const uint8_t* description, uint32_t length, uint8_t* out);
int32_t SIParameterDescriptor_EIT_getLEitTableCycle(const uint8_t* description, uint32_t length, uint8_t* out);
int32_t SIParameterDescriptor_EIT_getNumberOfMEitEvent(const uint8_t* description, uint32_t length, uint8_t* out);
int32_t SIParameterDescriptor_EIT_getNumberOfLEitEvent(const uint8_t* description, uint32_t length, uint8_t* out);
int32_t SIParameterDescriptor_getSdttCdtTableCycle(const uint8_t* description, uint32_t length, uint16_t* out);
// Entries of 4 + 2 x (low 2 bits of byte 3) bytes; byte 1 of the first entry whose media_type
// (top 2 bits of byte 0) matches. Every entry must lie inside the description.
int32_t SIParameterDescriptor_EIT_getEitScheduleRange(const uint8_t* description, uint32_t length, uint8_t mediaType,
                                                      uint8_t* out);
int32_t SIPrimeDescriptor_getNetworkId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t SIPrimeDescriptor_getTransportStreamId(const uint8_t* d, uint32_t size, uint16_t* out);

// ---- download content (0xC9, ARIB STD-B21)
int32_t DownloadContentDescriptor_getReboot(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DownloadContentDescriptor_getAddOn(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DownloadContentDescriptor_getCompatibilityFlag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DownloadContentDescriptor_getModuleInfoFlag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DownloadContentDescriptor_getTextInfoFlag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DownloadContentDescriptor_getComponentSize(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t DownloadContentDescriptor_getDownloadId(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t DownloadContentDescriptor_getTimeOutValueDII(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t DownloadContentDescriptor_getLeakRate(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t DownloadContentDescriptor_getComponentTag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DownloadContentDescriptor_getCompatibilityDescriptor(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
// 0 modules when module_info_flag is clear.
int32_t DownloadContentDescriptor_getNumberOfModules(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t DownloadContentDescriptor_getModuleId(const uint8_t* d, uint32_t size, int32_t j, uint16_t* out);
int32_t DownloadContentDescriptor_getModuleSize(const uint8_t* d, uint32_t size, int32_t j, uint32_t* out);
int32_t DownloadContentDescriptor_getModuleInfo(const uint8_t* d, uint32_t size, int32_t j, QvBytes* p, uint32_t* n);
int32_t DownloadContentDescriptor_getPrivateData(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t DownloadContentDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t DownloadContentDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- CA (0x09) and access control (0xF6): tag and descriptor_length >= 4 required
int32_t CaDescriptor_getCA_system_ID(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t CaDescriptor_getCA_PID(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t CaDescriptor_getPrivateDataByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t AccessControlDescriptor_getCA_system_ID(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t AccessControlDescriptor_getTransmissionType(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t AccessControlDescriptor_getPID(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t AccessControlDescriptor_getPrivateDataByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- CA contract information (0xCB)
int32_t CaContractInfoDescriptor_getCA_system_ID(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t CaContractInfoDescriptor_getCA_unit_id(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t CaContractInfoDescriptor_getComponentTag(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t CaContractInfoDescriptor_getContractVerificationInfo(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t CaContractInfoDescriptor_getFeeName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);

// ---- digital copy control (0xC1)
int32_t DigitalCopyControlDescriptor_getDigitalRecordingControlData(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DigitalCopyControlDescriptor_getMaximumBitRateFlag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DigitalCopyControlDescriptor_getComponentControlFlag(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DigitalCopyControlDescriptor_getUserDefined(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DigitalCopyControlDescriptor_getMaximumBitRate(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DigitalCopyControlDescriptor_getComponentControlLength(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DigitalCopyControlDescriptor_getNumberOfComponentControlLoops(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t DigitalCopyControlDescriptor_getComponentTag(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);
int32_t DigitalCopyControlDescriptor_getComponentDigitalRecordingControlData(const uint8_t* d, uint32_t size, int32_t i,
                                                                             uint8_t* out);
int32_t DigitalCopyControlDescriptor_getComponentMaximumBitRateFlag(const uint8_t* d, uint32_t size, int32_t i,
                                                                    uint8_t* out);
int32_t DigitalCopyControlDescriptor_getComponentUserDefined(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out);
int32_t DigitalCopyControlDescriptor_getComponentMaximumBitRate(const uint8_t* d, uint32_t size, int32_t i,
                                                                uint8_t* out);
// The two halves of a 4-bit user_defined value: copy_control_type (bits 3-2), APS_control_data (bits 1-0).
int32_t DigitalCopyControlDescriptor_getCopyControlType(uint8_t userDefined, uint8_t* out);
int32_t DigitalCopyControlDescriptor_getAPSControlData(uint8_t userDefined, uint8_t* out);

// ---- content availability (0xDE); each fails for a zero descriptor_length
int32_t ContentAvailabilityDescriptor_getCopyRestrictionMode(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ContentAvailabilityDescriptor_getImageConstraintToken(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ContentAvailabilityDescriptor_getRetentionMode(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ContentAvailabilityDescriptor_getRetentionState(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t ContentAvailabilityDescriptor_getEncryptionMode(const uint8_t* d, uint32_t size, uint8_t* out);

// ---- data content (0xC7)
int32_t DataContentDescriptor_getDataComponentId(const uint8_t* d, uint32_t size, uint16_t* out);
int32_t DataContentDescriptor_getEntryComponent(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DataContentDescriptor_getSelectorByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t DataContentDescriptor_getNumOfComponentRef(const uint8_t* d, uint32_t size, uint8_t* out);
int32_t DataContentDescriptor_getComponentRef(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t DataContentDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out);
int32_t DataContentDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
int32_t DataContentDescriptor_getSelectorLength(const uint8_t* d, uint32_t size, uint8_t* out);
// text_length is read only when the descriptor holds it.
int32_t DataContentDescriptor_getTextCharacter(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n);
// Over the selector bytes of a data content descriptor (data broadcasting).
int32_t DataContentDescriptor_getDocumentResolution(const uint8_t* selector, uint32_t length, uint8_t* out);
int32_t DataContentDescriptor_getContentIdFlag(const uint8_t* selector, uint32_t length, uint8_t* out);
int32_t DataContentDescriptor_getAssociatedContentsFlag(const uint8_t* selector, uint32_t length, uint8_t* out);
int32_t DataContentDescriptor_getContentId(const uint8_t* selector, uint32_t length, uint32_t* out);
int32_t DataContentDescriptor_getContentVersion(const uint8_t* selector, uint32_t length, uint16_t* out);

// ---- additional data-broadcasting information (the BML selector of a data content
// descriptor): over the selector bytes. The entry-point fields fail without an entry point;
// the carousel readers fail for a transmission_format other than 0.
int32_t AdditionalAribBxmlInfo_getTransmissionFormat(const uint8_t* b, uint32_t length, uint8_t* out);
int32_t AdditionalAribBxmlInfo_getEntryPointFlag(const uint8_t* b, uint32_t length, uint8_t* out);
int32_t AdditionalAribBxmlInfo_getAutoStartFlag(const uint8_t* b, uint32_t length, uint8_t* out);
int32_t AdditionalAribBxmlInfo_getDocumentResolution(const uint8_t* b, uint32_t length, uint8_t* out);
int32_t AdditionalAribBxmlInfo_getUseXml(const uint8_t* b, uint32_t length, uint8_t* out);
int32_t AdditionalAribBxmlInfo_getDefaultVersionFlag(const uint8_t* b, uint32_t length, uint8_t* out);
int32_t AdditionalAribBxmlInfo_getIndependentFlag(const uint8_t* b, uint32_t length, uint8_t* out);
int32_t AdditionalAribBxmlInfo_getStyleForTvFlag(const uint8_t* b, uint32_t length, uint8_t* out);
// Only when default_version_flag is clear.
int32_t AdditionalAribBxmlInfo_getBmlMajorVersion(const uint8_t* b, uint32_t length, uint16_t* out);
int32_t AdditionalAribBxmlInfo_getBmlMinorVersion(const uint8_t* b, uint32_t length, uint16_t* out);
// The carousel information: at byte 1 without an entry point; with one at byte 2 when the
// default version flag is set, else at byte 10 when use_xml is set, else at byte 6.
int32_t AdditionalAribBxmlInfo_getCarouselInfo(const uint8_t* b, uint32_t length, uint8_t* out);
int32_t AdditionalAribBxmlInfo_getOndemandRetrievalFlag(const uint8_t* b, uint32_t length, uint8_t* out);
int32_t AdditionalAribBxmlInfo_getFileStorableFlag(const uint8_t* b, uint32_t length, uint8_t* out);

// ---- the caption selector of a data content descriptor: num_languages, then per language
// language_tag (3 bits) and ISO_639_language_code, 4 bytes each; over the selector bytes.
int32_t DataContentDescriptor_getNumOfLanguages(const uint8_t* selector, uint32_t length, uint8_t* out);
int32_t DataContentDescriptor_getLanguageTag(const uint8_t* selector, uint32_t length, int32_t i, uint8_t* out);
int32_t DataContentDescriptor_getISO639LanguageCodeOfCaption(const uint8_t* selector, uint32_t length, int32_t i,
                                                             uint32_t* out);

#ifdef __cplusplus
}
#endif
