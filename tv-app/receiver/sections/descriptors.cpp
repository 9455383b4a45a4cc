#include "tv-app/receiver/sections/descriptors.h"

#include <cstring>
#include <new>

#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/sections/descriptor_parsers.h"

using namespace quarn::receiver;

// A field through its parser, or the default when the parser fails.
#define QV_FIELD(T, parser, fallback, ...)                                                                  \
  do {                                                                                                      \
    T value{};                                                                                              \
    return parser(data_, size_ __VA_OPT__(, ) __VA_ARGS__, &value) == 0 ? value : static_cast<T>(fallback); \
  } while (0)

// A piece through its parser: the pointer, or null with *size 0.
#define QV_PIECE(parser, ...)                                           \
  do {                                                                  \
    const uint8_t* p = nullptr;                                         \
    uint32_t n = 0;                                                     \
    if (parser(data_, size_ __VA_OPT__(, ) __VA_ARGS__, &p, &n) != 0) { \
      if (size) *size = 0;                                              \
      return nullptr;                                                   \
    }                                                                   \
    if (size) *size = n;                                                \
    return p;                                                           \
  } while (0)

CDescriptor::~CDescriptor() {
  if (owned_) delete[] data_;
}

uint32_t CDescriptor::bind(const uint8_t* bytes, uint32_t size) {
  if (!bytes) return kSectionBadArgument;
  if (owned_) return kSectionWrongState;
  data_ = bytes;
  size_ = size;
  return 0;
}

uint32_t CDescriptor::copy(const uint8_t* bytes, uint32_t size) {
  if (!bytes) return kSectionBadArgument;
  if (data_ || size_ != 0) return kSectionWrongState;
  uint8_t* own = new (std::nothrow) uint8_t[size ? size : 1];
  if (!own) return kContainerNoMemory;
  std::memcpy(own, bytes, size);
  data_ = own;
  size_ = size;
  owned_ = true;
  return 0;
}

uint8_t CDescriptor::getDescriptorTag() const { QV_FIELD(uint8_t, Descriptor_getDescriptorTag, 0); }
uint8_t CDescriptor::getDescriptorLength() const { QV_FIELD(uint8_t, Descriptor_getDescriptorLength, 0); }

uint32_t CDescriptor::getPrivateData(const uint8_t** bytes, uint32_t* size) const {
  if (!bytes || !size) return kSectionBadArgument;
  *bytes = data_;
  *size = size_;
  return 0;
}

// ---- short event
uint32_t CShortEventDescriptor::getISO639LanguageCode() const {
  QV_FIELD(uint32_t, ShortEventDescriptor_getISO639LanguageCode, 0);
}
const uint8_t* CShortEventDescriptor::getEventName(uint32_t* size) const {
  QV_PIECE(ShortEventDescriptor_getEventName);
}
const uint8_t* CShortEventDescriptor::getText(uint32_t* size) const { QV_PIECE(ShortEventDescriptor_getText); }

// ---- extended event
uint8_t CExtendedEventDescriptor::getDescriptorNumber() const {
  QV_FIELD(uint8_t, ExtendedEventDescriptor_getDescriptorNumber, 0);
}
uint8_t CExtendedEventDescriptor::getLastDescriptorNumber() const {
  QV_FIELD(uint8_t, ExtendedEventDescriptor_getLastDescriptorNumber, 0);
}
uint32_t CExtendedEventDescriptor::getISO639LanguageCode() const {
  QV_FIELD(uint32_t, ExtendedEventDescriptor_getISO639LanguageCode, 0);
}
uint8_t CExtendedEventDescriptor::getLengthOfItems() const {
  QV_FIELD(uint8_t, ExtendedEventDescriptor_getLengthOfItems, 0);
}
uint32_t CExtendedEventDescriptor::getNumberOfItems() const {
  QV_FIELD(uint32_t, ExtendedEventDescriptor_getNumberOfItems, 0);
}
const uint8_t* CExtendedEventDescriptor::getItemDescription(int32_t i, uint32_t* size) const {
  QV_PIECE(ExtendedEventDescriptor_getItemDescription, i);
}
const uint8_t* CExtendedEventDescriptor::getItem(int32_t i, uint32_t* size) const {
  QV_PIECE(ExtendedEventDescriptor_getItem, i);
}
const uint8_t* CExtendedEventDescriptor::getText(uint32_t* size) const { QV_PIECE(ExtendedEventDescriptor_getText); }

// ---- component
uint8_t CComponentDescriptor::getStreamContent() const { QV_FIELD(uint8_t, ComponentDescriptor_getStreamContent, 0); }
uint8_t CComponentDescriptor::getComponentType() const { QV_FIELD(uint8_t, ComponentDescriptor_getComponentType, 0); }
uint8_t CComponentDescriptor::getComponentTag() const { QV_FIELD(uint8_t, ComponentDescriptor_getComponentTag, 0); }
uint32_t CComponentDescriptor::getISO639LanguageCode() const {
  QV_FIELD(uint32_t, ComponentDescriptor_getISO639LanguageCode, 0);
}
const uint8_t* CComponentDescriptor::getText(uint32_t* size) const { QV_PIECE(ComponentDescriptor_getText); }

// ---- audio component
uint8_t CAudioComponentDescriptor::getStreamContent() const {
  QV_FIELD(uint8_t, AudioComponentDescriptor_getStreamContent, 0);
}
uint8_t CAudioComponentDescriptor::getComponentType() const {
  QV_FIELD(uint8_t, AudioComponentDescriptor_getComponentType, 0);
}
uint8_t CAudioComponentDescriptor::getComponentTag() const {
  QV_FIELD(uint8_t, AudioComponentDescriptor_getComponentTag, 0);
}
uint8_t CAudioComponentDescriptor::getStreamType() const {
  QV_FIELD(uint8_t, AudioComponentDescriptor_getStreamType, 0);
}
uint8_t CAudioComponentDescriptor::getSimulcastGroupTag() const {
  QV_FIELD(uint8_t, AudioComponentDescriptor_getSimulcastGroupTag, 0);
}
uint8_t CAudioComponentDescriptor::getQualityIndicator() const {
  QV_FIELD(uint8_t, AudioComponentDescriptor_getQualityIndicator, 0);
}
uint8_t CAudioComponentDescriptor::getSamplingERate() const {
  QV_FIELD(uint8_t, AudioComponentDescriptor_getSamplingRate, 0);
}
uint32_t CAudioComponentDescriptor::getISO639LanguageCode() const {
  QV_FIELD(uint32_t, AudioComponentDescriptor_getISO639LanguageCode, 0);
}
uint32_t CAudioComponentDescriptor::getISO639LanguageCode2() const {
  QV_FIELD(uint32_t, AudioComponentDescriptor_getISO639LanguageCode2, 0);
}
bool CAudioComponentDescriptor::getEsMultiLingualFlag() const {
  QV_FIELD(uint8_t, AudioComponentDescriptor_getEsMultiLingualFlag, 0);
}
bool CAudioComponentDescriptor::getMainComponentFlag() const {
  QV_FIELD(uint8_t, AudioComponentDescriptor_getMainComponentFlag, 0);
}
const uint8_t* CAudioComponentDescriptor::getText(uint32_t* size) const { QV_PIECE(AudioComponentDescriptor_getText); }

// ---- content
uint32_t CContentDescriptor::getLoopCount() const { QV_FIELD(uint32_t, ContentDescriptor_getLoopCount, 0); }
uint8_t CContentDescriptor::getNibble(int32_t i) const { QV_FIELD(uint8_t, ContentDescriptor_getNibble, 0, i); }
uint8_t CContentDescriptor::getNibbleLevel1(int32_t i) const {
  QV_FIELD(uint8_t, ContentDescriptor_getNibbleLevel1, 0, i);
}
uint8_t CContentDescriptor::getNibbleLevel2(int32_t i) const {
  QV_FIELD(uint8_t, ContentDescriptor_getNibbleLevel2, 0, i);
}
uint8_t CContentDescriptor::getUserNibble(int32_t i) const { QV_FIELD(uint8_t, ContentDescriptor_getUserNibble, 0, i); }

// ---- parental rating
uint32_t CParentalRateDescriptor::getLoopCount() const { QV_FIELD(uint32_t, ParentalRateDescriptor_getLoopCount, 0); }
uint32_t CParentalRateDescriptor::getCountryCode(int32_t i) const {
  QV_FIELD(uint32_t, ParentalRateDescriptor_getCountryCode, 0, i);
}
uint8_t CParentalRateDescriptor::getRating(int32_t i) const {
  QV_FIELD(uint8_t, ParentalRateDescriptor_getRating, 0, i);
}

// ---- event group
uint8_t CEventGroupDescriptor::getGroupType() const { QV_FIELD(uint8_t, EventGroupDescriptor_getGroupType, 0); }
uint8_t CEventGroupDescriptor::getEventCount() const { QV_FIELD(uint8_t, EventGroupDescriptor_getEventCount, 0); }
uint16_t CEventGroupDescriptor::getServiceId(int32_t i) const {
  QV_FIELD(uint16_t, EventGroupDescriptor_getServiceId, 0, i);
}
uint16_t CEventGroupDescriptor::getEventId(int32_t i) const {
  QV_FIELD(uint16_t, EventGroupDescriptor_getEventId, 0, i);
}
uint32_t CEventGroupDescriptor::getOtherNetworkEventCount() const {
  QV_FIELD(uint32_t, EventGroupDescriptor_getOtherNetworkEventCount, 0);
}
uint16_t CEventGroupDescriptor::getOtherNetworkEvent_OriginalNetworkId(int32_t i) const {
  QV_FIELD(uint16_t, EventGroupDescriptor_getOtherNetworkOriginalNetworkId, 0, i);
}
uint16_t CEventGroupDescriptor::getOtherNetworkEvent_TransportStreamId(int32_t i) const {
  QV_FIELD(uint16_t, EventGroupDescriptor_getOtherNetworkTransportStreamId, 0, i);
}
uint16_t CEventGroupDescriptor::getOtherNetworkEvent_ServiceId(int32_t i) const {
  QV_FIELD(uint16_t, EventGroupDescriptor_getOtherNetworkServiceId, 0, i);
}
uint16_t CEventGroupDescriptor::getOtherNetworkEvent_EventId(int32_t i) const {
  QV_FIELD(uint16_t, EventGroupDescriptor_getOtherNetworkEventId, 0, i);
}

// ---- data content (0xC7)
uint16_t CDataContentDescriptor::getDataComponentID() const {
  QV_FIELD(uint16_t, DataContentDescriptor_getDataComponentId, 0);
}
uint8_t CDataContentDescriptor::getEntryComponent() const {
  QV_FIELD(uint8_t, DataContentDescriptor_getEntryComponent, 0);
}
uint8_t CDataContentDescriptor::getSelectorLength() const {
  uint32_t n = 0;
  getSelectorByte(&n);
  return static_cast<uint8_t>(n);
}
uint8_t CDataContentDescriptor::getNumOfComponentRef() const {
  QV_FIELD(uint8_t, DataContentDescriptor_getNumOfComponentRef, 0);
}
uint32_t CDataContentDescriptor::getISO639LanguageCode() const {
  QV_FIELD(uint32_t, DataContentDescriptor_getISO639LanguageCode, 0);
}
const uint8_t* CDataContentDescriptor::getSelectorByte(uint32_t* size) const {
  QV_PIECE(DataContentDescriptor_getSelectorByte);
}
const uint8_t* CDataContentDescriptor::getComponentRef(uint32_t* size) const {
  QV_PIECE(DataContentDescriptor_getComponentRef);
}
const uint8_t* CDataContentDescriptor::getText(uint32_t* size) const { QV_PIECE(DataContentDescriptor_getText); }

// A field of the selector bytes through its parser, or 0.
#define QV_SELECTOR_FIELD(T, parser, ...)                                                          \
  do {                                                                                             \
    uint32_t n = 0;                                                                                \
    const uint8_t* selector = getSelectorByte(&n);                                                 \
    T value{};                                                                                     \
    return selector && parser(selector, n __VA_OPT__(, ) __VA_ARGS__, &value) == 0 ? value : T{0}; \
  } while (0)
uint8_t CDataContentDescriptor::getDocumentResolution() const {
  QV_SELECTOR_FIELD(uint8_t, AdditionalAribBxmlInfo_getDocumentResolution);
}
uint8_t CDataContentDescriptor::getContentIdFlag() const {
  QV_SELECTOR_FIELD(uint8_t, DataContentDescriptor_getContentIdFlag);
}
uint8_t CDataContentDescriptor::getAssociatedContentsFlag() const {
  QV_SELECTOR_FIELD(uint8_t, DataContentDescriptor_getAssociatedContentsFlag);
}
uint32_t CDataContentDescriptor::getContentId() const {
  QV_SELECTOR_FIELD(uint32_t, DataContentDescriptor_getContentId);
}
uint16_t CDataContentDescriptor::getContentVersion() const {
  QV_SELECTOR_FIELD(uint16_t, DataContentDescriptor_getContentVersion);
}
uint8_t CDataContentDescriptor::getNumOfLanguages() const {
  QV_SELECTOR_FIELD(uint8_t, DataContentDescriptor_getNumOfLanguages);
}
uint8_t CDataContentDescriptor::getLanguageTag(int32_t i) const {
  QV_SELECTOR_FIELD(uint8_t, DataContentDescriptor_getLanguageTag, i);
}
uint32_t CDataContentDescriptor::getISO639LanguageCodeOfCaption(int32_t i) const {
  QV_SELECTOR_FIELD(uint32_t, DataContentDescriptor_getISO639LanguageCodeOfCaption, i);
}

// ---- digital copy control
uint8_t CDigitalCopyControlDescriptor::getDigitalRecordingControlData() const {
  QV_FIELD(uint8_t, DigitalCopyControlDescriptor_getDigitalRecordingControlData, 0);
}
uint8_t CDigitalCopyControlDescriptor::getMaximumBitRateFlag() const {
  QV_FIELD(uint8_t, DigitalCopyControlDescriptor_getMaximumBitRateFlag, 0);
}
uint8_t CDigitalCopyControlDescriptor::getComponentControlFlag() const {
  QV_FIELD(uint8_t, DigitalCopyControlDescriptor_getComponentControlFlag, 0);
}
uint8_t CDigitalCopyControlDescriptor::getMaximumBitRate() const {
  QV_FIELD(uint8_t, DigitalCopyControlDescriptor_getMaximumBitRate, 0);
}
uint8_t CDigitalCopyControlDescriptor::getComponentControlLength() const {
  QV_FIELD(uint8_t, DigitalCopyControlDescriptor_getComponentControlLength, 0);
}
uint32_t CDigitalCopyControlDescriptor::getNumberOfComponentControlLoops() const {
  QV_FIELD(uint32_t, DigitalCopyControlDescriptor_getNumberOfComponentControlLoops, 0);
}
uint8_t CDigitalCopyControlDescriptor::getCopyControlType() const {
  uint8_t user = 0, v = 0;
  if (DigitalCopyControlDescriptor_getUserDefined(data_, size_, &user) != 0) return 0;
  DigitalCopyControlDescriptor_getCopyControlType(user, &v);
  return v;
}
uint8_t CDigitalCopyControlDescriptor::getAPSControlData() const {
  uint8_t user = 0, v = 0;
  if (DigitalCopyControlDescriptor_getUserDefined(data_, size_, &user) != 0) return 0;
  DigitalCopyControlDescriptor_getAPSControlData(user, &v);
  return v;
}
uint8_t CDigitalCopyControlDescriptor::getComponentTag(int32_t i) const {
  QV_FIELD(uint8_t, DigitalCopyControlDescriptor_getComponentTag, 0, i);
}
uint8_t CDigitalCopyControlDescriptor::getComponentDigitalRecordingControlData(int32_t i) const {
  QV_FIELD(uint8_t, DigitalCopyControlDescriptor_getComponentDigitalRecordingControlData, 0, i);
}
uint8_t CDigitalCopyControlDescriptor::getComponentMaximumBitRateFlag(int32_t i) const {
  QV_FIELD(uint8_t, DigitalCopyControlDescriptor_getComponentMaximumBitRateFlag, 0, i);
}
uint8_t CDigitalCopyControlDescriptor::getComponentMaximumBitRate(int32_t i) const {
  QV_FIELD(uint8_t, DigitalCopyControlDescriptor_getComponentMaximumBitRate, 0, i);
}
uint8_t CDigitalCopyControlDescriptor::getComponentCopyControlType(int32_t i) const {
  uint8_t user = 0, v = 0;
  if (DigitalCopyControlDescriptor_getComponentUserDefined(data_, size_, i, &user) != 0) return 0;
  DigitalCopyControlDescriptor_getCopyControlType(user, &v);
  return v;
}
uint8_t CDigitalCopyControlDescriptor::getComponentAPSControlData(int32_t i) const {
  uint8_t user = 0, v = 0;
  if (DigitalCopyControlDescriptor_getComponentUserDefined(data_, size_, i, &user) != 0) return 0;
  DigitalCopyControlDescriptor_getAPSControlData(user, &v);
  return v;
}

// ---- content availability
uint8_t CContentAvailabilityDescriptor::getCopyRestrictionMode() const {
  QV_FIELD(uint8_t, ContentAvailabilityDescriptor_getCopyRestrictionMode, 0xFF);
}
uint8_t CContentAvailabilityDescriptor::getImageConstraintToken() const {
  QV_FIELD(uint8_t, ContentAvailabilityDescriptor_getImageConstraintToken, 0xFF);
}
uint8_t CContentAvailabilityDescriptor::getRetentionMode() const {
  QV_FIELD(uint8_t, ContentAvailabilityDescriptor_getRetentionMode, 0xFF);
}
uint8_t CContentAvailabilityDescriptor::getRetentionState() const {
  QV_FIELD(uint8_t, ContentAvailabilityDescriptor_getRetentionState, 0xFF);
}
uint8_t CContentAvailabilityDescriptor::getEncryptionMode() const {
  QV_FIELD(uint8_t, ContentAvailabilityDescriptor_getEncryptionMode, 0xFF);
}

// ---- hierarchical transmission
uint8_t CHierarchicalTransmissionDescriptor::getQualityLevel() const {
  QV_FIELD(uint8_t, HierarchicalTransmissionDescriptor_getQualityLevel, 0);
}
uint16_t CHierarchicalTransmissionDescriptor::getReferencePID() const {
  QV_FIELD(uint16_t, HierarchicalTransmissionDescriptor_getReferencePID, 0);
}

// ---- target region
uint8_t CTargetRegionDescriptor::getRegionSpecType() const {
  QV_FIELD(uint8_t, TargetRegionDescriptor_getRegionSpecType, 0);
}
const uint8_t* CTargetRegionDescriptor::getBsPrefectureSpec(uint32_t* size) const {
  QV_PIECE(TargetRegionDescriptor_getBsPrefectureSpec);
}

// ---- data component (0xFD)
uint16_t CDataComponentDescriptor::getDataComponentID() const {
  QV_FIELD(uint16_t, DataComponentDescriptor_getDataComponentId, 0);
}
uint32_t CDataComponentDescriptor::getAdditionalDataComponentInfoLength() const {
  uint32_t n = 0;
  getAdditionalDataComponentInfo(&n);
  return n;
}
const uint8_t* CDataComponentDescriptor::getAdditionalDataComponentInfo(uint32_t* size) const {
  QV_PIECE(DataComponentDescriptor_getAdditionalDataComponentInfo);
}

// ---- service
uint8_t CServiceDescriptor::getServiceType() const { QV_FIELD(uint8_t, ServiceDescriptor_getServiceType, 0); }
uint32_t CServiceDescriptor::getServiceProviderNameLength() const {
  uint32_t n = 0;
  getServiceProviderName(&n);
  return n;
}
uint32_t CServiceDescriptor::getServiceNameLength() const {
  uint32_t n = 0;
  getServiceName(&n);
  return n;
}
const uint8_t* CServiceDescriptor::getServiceProviderName() const { return getServiceProviderName(nullptr); }
const uint8_t* CServiceDescriptor::getServiceName() const { return getServiceName(nullptr); }
const uint8_t* CServiceDescriptor::getServiceProviderName(uint32_t* size) const {
  QV_PIECE(ServiceDescriptor_getServiceProviderName);
}
const uint8_t* CServiceDescriptor::getServiceName(uint32_t* size) const { QV_PIECE(ServiceDescriptor_getServiceName); }

// ---- service list
uint32_t CServiceListDescriptor::getNumberOfService() const {
  QV_FIELD(uint32_t, ServiceListDescriptor_getNumberOfService, 0xFFFFFFFFu);
}
uint16_t CServiceListDescriptor::getServiceId(int32_t i) const {
  QV_FIELD(uint16_t, ServiceListDescriptor_getServiceId, 0xFFFF, i);
}
uint8_t CServiceListDescriptor::getServiceType(int32_t i) const {
  QV_FIELD(uint8_t, ServiceListDescriptor_getServiceType, 0xFF, i);
}

// ---- satellite delivery system
uint32_t CSatelliteDeliverySystemDescriptor::getFrequency() const {
  QV_FIELD(uint32_t, SatelliteDeliverySystemDescriptor_getFrequency, 0);
}
uint16_t CSatelliteDeliverySystemDescriptor::getOrbitalPosition() const {
  QV_FIELD(uint16_t, SatelliteDeliverySystemDescriptor_getOrbitalPosition, 0xFFFF);
}
uint8_t CSatelliteDeliverySystemDescriptor::getWestEastFlag() const {
  QV_FIELD(uint8_t, SatelliteDeliverySystemDescriptor_getWestEastFlag, 0xFF);
}
uint8_t CSatelliteDeliverySystemDescriptor::getPolarization() const {
  QV_FIELD(uint8_t, SatelliteDeliverySystemDescriptor_getPolarization, 0xFF);
}
uint8_t CSatelliteDeliverySystemDescriptor::getModulation() const {
  QV_FIELD(uint8_t, SatelliteDeliverySystemDescriptor_getModulation, 0);
}
uint32_t CSatelliteDeliverySystemDescriptor::getSymbolRate() const {
  QV_FIELD(uint32_t, SatelliteDeliverySystemDescriptor_getSymbolRate, 0);
}
uint8_t CSatelliteDeliverySystemDescriptor::getFecInner() const {
  QV_FIELD(uint8_t, SatelliteDeliverySystemDescriptor_getFecInner, 0);
}
uint32_t CSatelliteDeliverySystemDescriptor::toFrequency(uint32_t bcd, uint32_t divisions) {
  const uint64_t n = toDecimal(bcd, 8);
  uint32_t hz = static_cast<uint32_t>(n * 10000u - 10678000000ull);  // modulo 2^32
  for (uint32_t k = 0; k < divisions; ++k) hz /= 1000;
  return hz;
}
uint32_t CSatelliteDeliverySystemDescriptor::toDecimal(uint32_t bcd, uint32_t digits) {
  uint32_t value = 0, scale = 1;
  for (uint32_t k = 0; k < digits && k < 8; ++k) {
    value += ((bcd >> (4 * k)) & 0x0F) * scale;
    scale *= 10;
  }
  return value;
}

// ---- TS information
uint8_t CTsInformationDescriptor::getRemoteControlKeyId() const {
  QV_FIELD(uint8_t, TsInformationDescriptor_getRemoteControlKeyId, 0xFF);
}
uint8_t CTsInformationDescriptor::getTransmissionTypeCount() const {
  QV_FIELD(uint8_t, TsInformationDescriptor_getTransmissionTypeCount, 0xFF);
}
const uint8_t* CTsInformationDescriptor::getTsName(uint32_t* size) const {
  QV_PIECE(TsInformationDescriptor_getTsName);
}
uint8_t CTsInformationDescriptor::getTransmissionTypeInfo(int32_t i) const {
  QV_FIELD(uint8_t, TsInformationDescriptor_getTransmissionTypeInfo, 0xFF, i);
}
uint8_t CTsInformationDescriptor::getNumOfService(int32_t i) const {
  QV_FIELD(uint8_t, TsInformationDescriptor_getNumOfService, 0xFF, i);
}
uint16_t CTsInformationDescriptor::getServiceId(int32_t i, int32_t j) const {
  QV_FIELD(uint16_t, TsInformationDescriptor_getServiceId, 0xFFFF, i, j);
}

// ---- system management
uint8_t CSystemManagementDescriptor::getBroadcastingFlag() const {
  QV_FIELD(uint8_t, SystemManagementDescriptor_getBroadcastingFlag, 0xFF);
}
uint8_t CSystemManagementDescriptor::getBroadcastingIdentifier() const {
  QV_FIELD(uint8_t, SystemManagementDescriptor_getBroadcastingIdentifier, 0xFF);
}
uint8_t CSystemManagementDescriptor::getAdditionalBroadcastingIdentification() const {
  QV_FIELD(uint8_t, SystemManagementDescriptor_getAdditionalBroadcastingIdentification, 0xFF);
}
const uint8_t* CSystemManagementDescriptor::getAdditionalIdentificationInfo(uint32_t* size) const {
  QV_PIECE(SystemManagementDescriptor_getAdditionalIdentificationInfo);
}

// ---- SI parameter
uint8_t CSiParameterDescriptor::getParameterVersion() const {
  QV_FIELD(uint8_t, SIParameterDescriptor_getParameterVersion, 0);
}
uint16_t CSiParameterDescriptor::getUpdateTime() const { QV_FIELD(uint16_t, SIParameterDescriptor_getUpdateTime, 0); }
bool CSiParameterDescriptor::getLoopDescription(uint8_t tableId, const uint8_t** description, uint32_t* size) const {
  uint32_t count = 0;
  if (!description || !size || SIParameterDescriptor_getNumberOfTableIdLoops(data_, size_, &count) != 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t id = 0;
    if (SIParameterDescriptor_getTableId(data_, size_, static_cast<int32_t>(i), &id) != 0) return false;
    if (id == tableId)
      return SIParameterDescriptor_getTableDescription(data_, size_, static_cast<int32_t>(i), description, size) == 0;
  }
  return false;
}
uint8_t CSiParameterDescriptor::get_EIT_ScheduleBasicRange(uint8_t mediaType) const {
  const uint8_t* description = nullptr;
  uint32_t size = 0;
  uint8_t range = 0;
  if (getLoopDescription(0x50, &description, &size) &&
      SIParameterDescriptor_EIT_getEitScheduleRange(description, size, mediaType, &range) == 0)
    return range;
  switch (mediaType) {
    case 1:
      return 8;
    case 2:
      return 3;
    case 3:
      return 2;
    default:
      return 0;
  }
}
uint8_t CSiParameterDescriptor::get_EIT_ScheduleExtensionRange(uint8_t mediaType) const {
  const uint8_t* description = nullptr;
  uint32_t size = 0;
  uint8_t range = 0;
  if (getLoopDescription(0x58, &description, &size) &&
      SIParameterDescriptor_EIT_getEitScheduleRange(description, size, mediaType, &range) == 0)
    return range;
  return 0;
}

// ---- SI prime TS
uint16_t CSiPrimeTsDescriptor::getNetworkID() const { QV_FIELD(uint16_t, SIPrimeDescriptor_getNetworkId, 0); }
uint16_t CSiPrimeTsDescriptor::getTSID() const { QV_FIELD(uint16_t, SIPrimeDescriptor_getTransportStreamId, 0); }

// ---- extended broadcaster
uint8_t CExtendedBroadcasterDescriptor::getBroadcasterType() const {
  QV_FIELD(uint8_t, ExtendedBroadcasterDescriptor_getBroadcasterType, 0);
}
uint16_t CExtendedBroadcasterDescriptor::getTerrestrialBroadcasterId() const {
  QV_FIELD(uint16_t, ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId, 0);
}
uint8_t CExtendedBroadcasterDescriptor::getNumberOfAffiliationIdLoop() const {
  QV_FIELD(uint8_t, ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop, 0);
}
uint8_t CExtendedBroadcasterDescriptor::getAffiliationId(int32_t i) const {
  QV_FIELD(uint8_t, ExtendedBroadcasterDescriptor_getAffiliationId, 0xFF, i);
}
uint8_t CExtendedBroadcasterDescriptor::getNumberOfBroadcasterIdLoop() const {
  QV_FIELD(uint8_t, ExtendedBroadcasterDescriptor_getNumberOfBroadcasterIdLoop, 0);
}
uint16_t CExtendedBroadcasterDescriptor::getOriginalNetworkId(int32_t i) const {
  QV_FIELD(uint16_t, ExtendedBroadcasterDescriptor_getOriginalNetworkId, 0, i);
}
uint8_t CExtendedBroadcasterDescriptor::getBroadcasterId(int32_t i) const {
  QV_FIELD(uint8_t, ExtendedBroadcasterDescriptor_getBroadcasterId, 0, i);
}

// ---- logo transmission
uint8_t CLogoTransmissionDescriptor::getLogoTransmissionType() const {
  QV_FIELD(uint8_t, LogoTransmissionDescriptor_getLogoTransmissionType, 0xFF);
}
uint16_t CLogoTransmissionDescriptor::getLogoId() const {
  QV_FIELD(uint16_t, LogoTransmissionDescriptor_getLogoId, 0xFFFF);
}
uint16_t CLogoTransmissionDescriptor::getLogoVersion() const {
  QV_FIELD(uint16_t, LogoTransmissionDescriptor_getLogoVersion, 0xFFFF);
}
uint16_t CLogoTransmissionDescriptor::getDownloadDataId() const {
  QV_FIELD(uint16_t, LogoTransmissionDescriptor_getDownloadDataId, 0xFFFF);
}
const uint8_t* CLogoTransmissionDescriptor::getLogoChar(uint32_t* size) const {
  QV_PIECE(LogoTransmissionDescriptor_getLogoChar);
}

// ---- linkage
uint16_t CLinkageDescriptor::getTransportStreamId() const {
  QV_FIELD(uint16_t, LinkageDescriptor_getTransportStreamId, 0);
}
uint16_t CLinkageDescriptor::getOriginalNetworkId() const {
  QV_FIELD(uint16_t, LinkageDescriptor_getOriginalNetworkId, 0);
}
uint16_t CLinkageDescriptor::getServiceId() const { QV_FIELD(uint16_t, LinkageDescriptor_getServiceId, 0); }
uint8_t CLinkageDescriptor::getLinkageType() const { QV_FIELD(uint8_t, LinkageDescriptor_getLinkageType, 0xFF); }
const uint8_t* CLinkageDescriptor::getPrivateDataByte(uint32_t* size) const {
  QV_PIECE(LinkageDescriptor_getPrivateDataByte);
}

// ---- LDT linkage
uint16_t CLdtLinkageDescriptor::getOriginalServiceId() const {
  QV_FIELD(uint16_t, LDTLinkageDescriptor_getOriginalServiceId, 0xFFFF);
}
uint16_t CLdtLinkageDescriptor::getTransportStreamId() const {
  QV_FIELD(uint16_t, LDTLinkageDescriptor_getTransportStreamId, 0xFFFF);
}
uint16_t CLdtLinkageDescriptor::getOriginalNetworkId() const {
  QV_FIELD(uint16_t, LDTLinkageDescriptor_getOriginalNetworkId, 0xFFFF);
}
uint32_t CLdtLinkageDescriptor::getLengthOfDescriptionIdLoop() const {
  QV_FIELD(uint32_t, LDTLinkageDescriptor_getNumberOfDescriptionIdLoop, 0);
}
uint16_t CLdtLinkageDescriptor::getDescriptionId(int32_t i) const {
  QV_FIELD(uint16_t, LDTLinkageDescriptor_getDescriptionId, 0xFFFF, i);
}
uint8_t CLdtLinkageDescriptor::getDescriptionType(int32_t i) const {
  QV_FIELD(uint8_t, LDTLinkageDescriptor_getDescriptionType, 0xFF, i);
}

// ---- board information
const uint8_t* CBoardInformationDescriptor::getTitle(uint32_t* size) const {
  QV_PIECE(BoardInformationDescriptor_getTitle);
}
const uint8_t* CBoardInformationDescriptor::getText(uint32_t* size) const {
  QV_PIECE(BoardInformationDescriptor_getText);
}

// ---- download content
bool CDownloadContentDescriptor::getReboot() const { QV_FIELD(uint8_t, DownloadContentDescriptor_getReboot, 0); }
bool CDownloadContentDescriptor::getAddOn() const { QV_FIELD(uint8_t, DownloadContentDescriptor_getAddOn, 0); }
uint32_t CDownloadContentDescriptor::getComponentSize() const {
  QV_FIELD(uint32_t, DownloadContentDescriptor_getComponentSize, 0);
}
uint32_t CDownloadContentDescriptor::getDownloadId() const {
  QV_FIELD(uint32_t, DownloadContentDescriptor_getDownloadId, 0);
}
uint32_t CDownloadContentDescriptor::getTimeOutValueDII() const {
  QV_FIELD(uint32_t, DownloadContentDescriptor_getTimeOutValueDII, 0);
}
uint32_t CDownloadContentDescriptor::getLeakRate() const {
  QV_FIELD(uint32_t, DownloadContentDescriptor_getLeakRate, 0);
}
uint8_t CDownloadContentDescriptor::getComponentTag() const {
  QV_FIELD(uint8_t, DownloadContentDescriptor_getComponentTag, 0);
}
const uint8_t* CDownloadContentDescriptor::getCompatibilityDescriptor(uint32_t* size) const {
  QV_PIECE(DownloadContentDescriptor_getCompatibilityDescriptor);
}
uint32_t CDownloadContentDescriptor::getNumOfModules() const {
  QV_FIELD(uint32_t, DownloadContentDescriptor_getNumberOfModules, 0);
}
uint16_t CDownloadContentDescriptor::getModuleId(uint32_t j) const {
  if (j > 0x7FFFFFFFu) return 0;
  QV_FIELD(uint16_t, DownloadContentDescriptor_getModuleId, 0, static_cast<int32_t>(j));
}
uint32_t CDownloadContentDescriptor::getModuleSize(uint32_t j) const {
  if (j > 0x7FFFFFFFu) return 0;
  QV_FIELD(uint32_t, DownloadContentDescriptor_getModuleSize, 0, static_cast<int32_t>(j));
}
const uint8_t* CDownloadContentDescriptor::getModuleInfo(int j, uint8_t* length) const {
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  if (DownloadContentDescriptor_getModuleInfo(data_, size_, j, &p, &n) != 0 || n == 0) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = static_cast<uint8_t>(n);
  return p;
}
const uint8_t* CDownloadContentDescriptor::getPrivateDataByte(uint32_t* size) const {
  QV_PIECE(DownloadContentDescriptor_getPrivateData);
}
uint32_t CDownloadContentDescriptor::getISO639LanguageCode() const {
  QV_FIELD(uint32_t, DownloadContentDescriptor_getISO639LanguageCode, 0);
}
const uint8_t* CDownloadContentDescriptor::getText(uint32_t* size) const {
  QV_PIECE(DownloadContentDescriptor_getText);
}

// ---- CA
uint16_t CCADescriptor::getCASystemId() const { QV_FIELD(uint16_t, CaDescriptor_getCA_system_ID, 0); }
uint16_t CCADescriptor::getCAPID() const { QV_FIELD(uint16_t, CaDescriptor_getCA_PID, 0); }
const uint8_t* CCADescriptor::getPrivateDataByte(uint32_t* size) const { QV_PIECE(CaDescriptor_getPrivateDataByte); }
uint8_t CCADescriptor::getEmmTransferType() const {
  uint32_t n = 0;
  const uint8_t* p = getPrivateDataByte(&n);
  return p && n > 0 ? p[0] : 0;
}

// ---- CA service
uint16_t CCAServiceDescriptor::getCASystemId() const { QV_FIELD(uint16_t, CaServiceDescriptor_getCA_system_ID, 0); }
uint8_t CCAServiceDescriptor::getCABroadcasterGroupId() const {
  QV_FIELD(uint8_t, CaServiceDescriptor_getCA_broadcaster_group_id, 0);
}
uint8_t CCAServiceDescriptor::getMessageControl() const { QV_FIELD(uint8_t, CaServiceDescriptor_getMessageControl, 0); }
uint32_t CCAServiceDescriptor::getNumberOfService() const {
  QV_FIELD(uint32_t, CaServiceDescriptor_getNumberOfService, 0);
}
uint16_t CCAServiceDescriptor::getServiceId(int32_t i) const {
  QV_FIELD(uint16_t, CaServiceDescriptor_getServiceId, 0, i);
}

// ---- CA EMM TS
uint16_t CCaEmmTsDescriptor::getCaSystemId() const { QV_FIELD(uint16_t, CaEmmTsDescriptor_getCaSystemId, 0xFFFF); }
uint16_t CCaEmmTsDescriptor::getTransportStreamId() const {
  QV_FIELD(uint16_t, CaEmmTsDescriptor_getTransportStreamId, 0xFFFF);
}
uint16_t CCaEmmTsDescriptor::getOriginalNetworkId() const {
  QV_FIELD(uint16_t, CaEmmTsDescriptor_getOriginalNetworkId, 0xFFFF);
}
uint8_t CCaEmmTsDescriptor::getPowerSupplyPeriod() const {
  QV_FIELD(uint8_t, CaEmmTsDescriptor_getPowerSupplyPeriod, 0xFF);
}

// ---- CA contract info
uint16_t CCAContractInfoDescriptor::getCASystemId() const {
  QV_FIELD(uint16_t, CaContractInfoDescriptor_getCA_system_ID, 0);
}
uint8_t CCAContractInfoDescriptor::getCAUnitId() const { QV_FIELD(uint8_t, CaContractInfoDescriptor_getCA_unit_id, 0); }
const uint8_t* CCAContractInfoDescriptor::getComponentTag(uint32_t* size) const {
  QV_PIECE(CaContractInfoDescriptor_getComponentTag);
}
const uint8_t* CCAContractInfoDescriptor::getContractVerificationInfo(uint32_t* size) const {
  QV_PIECE(CaContractInfoDescriptor_getContractVerificationInfo);
}
const uint8_t* CCAContractInfoDescriptor::getFeeName(uint32_t* size) const {
  QV_PIECE(CaContractInfoDescriptor_getFeeName);
}

// ---- access control
uint16_t CAccessControlDescriptor::getCASystemId() const {
  QV_FIELD(uint16_t, AccessControlDescriptor_getCA_system_ID, 0);
}
uint8_t CAccessControlDescriptor::getTransmissionType() const {
  QV_FIELD(uint8_t, AccessControlDescriptor_getTransmissionType, 0);
}
uint16_t CAccessControlDescriptor::getPid() const { QV_FIELD(uint16_t, AccessControlDescriptor_getPID, 0); }
