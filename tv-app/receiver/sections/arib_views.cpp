#include "tv-app/receiver/sections/arib_views.h"

#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/sections/arib_tables.h"
#include "tv-app/receiver/sections/view_read.h"

using namespace quarn::receiver;

using quarn::receiver::sections::bind_in_loop;

namespace {

template <typename Piece>
const uint8_t* piece_or_null(uint32_t* size, Piece piece) {
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  if (piece(&p, &n) != 0 || !p) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = n;
  return p;
}

}  // namespace

// ---------------------------------------------------------------- CNbit

uint8_t CNbit::getSectionSyntaxIndicator() const { QV_SECTION_FIELD(uint8_t, NBIT_getSectionSyntaxIndicator, 0); }
uint16_t CNbit::getSectionLength() const { QV_SECTION_FIELD(uint16_t, NBIT_getSectionLength, 0); }
uint16_t CNbit::getOriginalNetworkId() const { QV_SECTION_FIELD(uint16_t, NBIT_getOriginalNetworkId, 0); }
uint8_t CNbit::getCurrentNextIndicator() const { QV_SECTION_FIELD(uint8_t, NBIT_getCurrentNextIndicator, 0); }
uint32_t CNbit::getNumberOfLoopEntities() const {
  QV_SECTION_FIELD(uint32_t, NBIT_getNumberOfInformationLoopEntities, 0);
}
uint32_t CNbit::getLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfLoopEntities(), handle);
}
uint16_t CNbit::getInformationId(LoopHandle h) const { QV_SECTION_FIELD(uint16_t, NBIT_getInformationID, 0, entry(h)); }
uint8_t CNbit::getInformationType(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, NBIT_getInformationType, 0, entry(h));
}
uint8_t CNbit::getDescriptionBodyLocation(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, NBIT_getDescriptionBodyLocation, 0, entry(h));
}
uint8_t CNbit::getNumberOfKeys(LoopHandle h) const { QV_SECTION_FIELD(uint8_t, NBIT_getNumberOfKeys, 0, entry(h)); }
uint32_t CNbit::getKeyLoopHandle(LoopHandle h, uint32_t index, LoopHandle* key) const {
  return handleFor(index, getNumberOfKeys(h), key);
}
uint16_t CNbit::getKeyId(LoopHandle h, LoopHandle key) const {
  QV_SECTION_FIELD(uint16_t, NBIT_getKeyID, 0, entry(h), entry(key));
}
uint32_t CNbit::getDescriptor(LoopHandle h, CBoardInformationDescriptor* d, uint32_t index) const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!d || NBIT_getContentsLoopDescriptors(bytes(), length(), entry(h), &loop, &size) != 0) return kSectionBadArgument;
  return bind_in_loop(loop, size, 0xDB, index, d) ? 0 : kSectionNothingMore;
}

// ---------------------------------------------------------------- CLdt

uint16_t CLdt::getOriginalServiceId() const { QV_SECTION_FIELD(uint16_t, LDT_getOriginalServiceId, 0); }
uint16_t CLdt::getTransportStreamId() const { QV_SECTION_FIELD(uint16_t, LDT_getTransportStreamId, 0); }
uint16_t CLdt::getOriginalNetworkId() const { QV_SECTION_FIELD(uint16_t, LDT_getOriginalNetworkId, 0); }
uint32_t CLdt::getNumberOfLoopEntities() const {
  QV_SECTION_FIELD(uint32_t, LDT_getNumberOfDescriptionIdLoopEntities, 0);
}
uint32_t CLdt::getLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfLoopEntities(), handle);
}
uint16_t CLdt::getDescriptionId(LoopHandle h) const { QV_SECTION_FIELD(uint16_t, LDT_getDescriptionId, 0, entry(h)); }
uint32_t CLdt::getDescriptor(LoopHandle h, CExtendedEventDescriptor* d, uint32_t index) const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!d || LDT_getDescriptionIdLoopDescriptors(bytes(), length(), entry(h), &loop, &size) != 0 ||
      !bind_in_loop(loop, size, 0x4E, index, d))
    return kSectionNoLoop;
  return 0;
}
const uint8_t* CLdt::getDescriptors(LoopHandle h, uint32_t* size) const {
  return piece_or_null(size, [&](const uint8_t** p, uint32_t* n) {
    return LDT_getDescriptionIdLoopDescriptors(bytes(), length(), entry(h), p, n);
  });
}

// ---------------------------------------------------------------- CSdtt

uint16_t CSdtt::getTransportStreamId() const { QV_SECTION_FIELD(uint16_t, SDTT_getTransportStreamId, 0); }
uint16_t CSdtt::getOriginalNetworkId() const { QV_SECTION_FIELD(uint16_t, SDTT_getOriginalNetworkId, 0); }
uint16_t CSdtt::getServiceId() const { QV_SECTION_FIELD(uint16_t, SDTT_getServiceId, 0); }
uint32_t CSdtt::getNumberOfLoopEntities() const { QV_SECTION_FIELD(uint8_t, SDTT_getNumberOfContents, 0); }
uint32_t CSdtt::getLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfLoopEntities(), handle);
}
uint8_t CSdtt::getGroupId(LoopHandle h) const { QV_SECTION_FIELD(uint8_t, SDTT_getGroup, 0, entry(h)); }
uint16_t CSdtt::getTargetVersion(LoopHandle h) const { QV_SECTION_FIELD(uint16_t, SDTT_getTargetVersion, 0, entry(h)); }
uint16_t CSdtt::getNewVersion(LoopHandle h) const { QV_SECTION_FIELD(uint16_t, SDTT_getNewVersion, 0, entry(h)); }
uint8_t CSdtt::getDownloadLevel(LoopHandle h) const { QV_SECTION_FIELD(uint8_t, SDTT_getDownloadLevel, 0, entry(h)); }
uint8_t CSdtt::getVersionIndicator(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, SDTT_getVersionIndicator, 0, entry(h));
}
uint32_t CSdtt::getNumberOfScheduleEntries(LoopHandle h) const {
  QV_SECTION_FIELD(uint32_t, SDTT_getNumberOfSchedules, 0, entry(h));
}
uint8_t CSdtt::getScheduleTimeShiftInformation(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, SDTT_getScheduleTimeShiftInformation, 0, entry(h));
}
const uint8_t* CSdtt::getStartTime(LoopHandle h, uint32_t schedule, uint32_t* size) const {
  return piece_or_null(size, [&](const uint8_t** p, uint32_t* n) {
    return schedule > 0x7FFFFFFFu
               ? -1
               : SDTT_getStartTime(bytes(), length(), entry(h), static_cast<int32_t>(schedule), p, n);
  });
}
const uint8_t* CSdtt::getDuration(LoopHandle h, uint32_t schedule, uint32_t* size) const {
  return piece_or_null(size, [&](const uint8_t** p, uint32_t* n) {
    return schedule > 0x7FFFFFFFu ? -1
                                  : SDTT_getDuration(bytes(), length(), entry(h), static_cast<int32_t>(schedule), p, n);
  });
}
uint32_t CSdtt::getDescriptor(LoopHandle h, CDownloadContentDescriptor* d, uint32_t index) const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!d || SDTT_getContentsLoopDescriptors(bytes(), length(), entry(h), &loop, &size) != 0) return kSectionBadArgument;
  return loop && bind_in_loop(loop, size, 0xC9, index, d) ? 0 : kSectionNothingMore;
}

// ---------------------------------------------------------------- CCdt

uint16_t CCdt::getDownloadDataId() const { QV_SECTION_FIELD(uint16_t, CDT_getDownloadDataId, 0); }
uint16_t CCdt::getOriginalNetworkId() const { QV_SECTION_FIELD(uint16_t, CDT_getOriginalNetworkId, 0); }
uint8_t CCdt::getDataType() const { QV_SECTION_FIELD(uint8_t, CDT_getDataType, 0); }
uint16_t CCdt::getDescriptorsLoopLength() const { QV_SECTION_FIELD(uint16_t, CDT_getDescriptorsLoopLength, 0); }
uint8_t CCdt::getLogoType() const { QV_SECTION_FIELD(uint8_t, CDT_getLogoType, 0); }
uint16_t CCdt::getLogoId() const { QV_SECTION_FIELD(uint16_t, CDT_getLogoId, 0); }
uint16_t CCdt::getLogoVersion() const { QV_SECTION_FIELD(uint16_t, CDT_getLogoVersion, 0); }
const uint8_t* CCdt::getDescriptor() const {
  const uint8_t* p = nullptr;
  return CDT_getDescriptor(bytes(), length(), &p) == 0 ? p : nullptr;
}
const uint8_t* CCdt::getDataModuleByte(uint32_t* size) const {
  return piece_or_null(size,
                       [&](const uint8_t** p, uint32_t* n) { return CDT_getDataModuleByte(bytes(), length(), p, n); });
}
const uint8_t* CCdt::getLogoData(uint32_t* size) const {
  return piece_or_null(size, [&](const uint8_t** p, uint32_t* n) { return CDT_getLogoData(bytes(), length(), p, n); });
}

// ---------------------------------------------------------------- CEmmIndividualMessage

uint32_t CEmmIndividualMessage::getLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfLoopEntities(), handle);
}
uint32_t CEmmIndividualMessage::getNumberOfLoopEntities() const {
  QV_SECTION_FIELD(uint32_t, EMMIndividualMessage_getNumberOfEmmLoopEntities, 0);
}
uint64_t CEmmIndividualMessage::getCardId(LoopHandle h) const {
  QV_SECTION_FIELD(uint64_t, EMMIndividualMessage_getCardId, 0, entry(h));
}
uint8_t CEmmIndividualMessage::getProtocolNumber(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, EMMIndividualMessage_getProtocolNumber, 0, entry(h));
}
uint8_t CEmmIndividualMessage::getCaBroadcasterGroupId(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, EMMIndividualMessage_getCaBroadcasterGroupId, 0, entry(h));
}
uint8_t CEmmIndividualMessage::getMessageId(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, EMMIndividualMessage_getMessageId, 0, entry(h));
}
uint8_t CEmmIndividualMessage::getMessageControl(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, EMMIndividualMessage_getMessageControl, 0, entry(h));
}
const uint8_t* CEmmIndividualMessage::getMessageArea(LoopHandle h, uint32_t* size) const {
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  if (EMMIndividualMessage_getMessageArea(bytes(), length(), entry(h), &p, &n) != 0) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = n;
  return p;
}

// ---------------------------------------------------------------- CEmmCommonMessage

uint8_t CEmmCommonMessage::getCaBroadcasterGroupId() const {
  QV_SECTION_FIELD(uint8_t, EMMCommonMessage_getCaBroadcasterGroupId, 0);
}
uint8_t CEmmCommonMessage::getDeletionStatus() const {
  QV_SECTION_FIELD(uint8_t, EMMCommonMessage_getDeletionStatus, 0);
}
uint8_t CEmmCommonMessage::getDisplayingDuration1() const {
  QV_SECTION_FIELD(uint8_t, EMMCommonMessage_getDisplayingDuration1, 0);
}
uint8_t CEmmCommonMessage::getDisplayingDuration2() const {
  QV_SECTION_FIELD(uint8_t, EMMCommonMessage_getDisplayingDuration2, 0);
}
uint8_t CEmmCommonMessage::getDisplayingDuration3() const {
  QV_SECTION_FIELD(uint8_t, EMMCommonMessage_getDisplayingDuration3, 0);
}
uint8_t CEmmCommonMessage::getDisplayingCycle() const {
  QV_SECTION_FIELD(uint8_t, EMMCommonMessage_getDisplayingCycle, 0);
}
uint8_t CEmmCommonMessage::getFormatNumber() const { QV_SECTION_FIELD(uint8_t, EMMCommonMessage_getFormatNumber, 0); }
const uint8_t* CEmmCommonMessage::getMessageArea(uint32_t* size) const {
  return piece_or_null(
      size, [&](const uint8_t** p, uint32_t* n) { return EMMCommonMessage_getMessageArea(bytes(), length(), p, n); });
}

// ---------------------------------------------------------------- CDsmccDii

const uint8_t* CDsmccDii::getUserNetworkMessage(uint32_t* size) const {
  return piece_or_null(
      size, [&](const uint8_t** p, uint32_t* n) { return PrivateSection_getPrivateData(bytes(), length(), p, n); });
}

#define QV_DII_FIELD(T, parser, ...)                                                    \
  do {                                                                                  \
    uint32_t size = 0;                                                                  \
    const uint8_t* m = getUserNetworkMessage(&size);                                    \
    T value{};                                                                          \
    return m && parser(m, size __VA_OPT__(, ) __VA_ARGS__, &value) == 0 ? value : T{0}; \
  } while (0)

uint32_t CDsmccDii::getTransactionId() const { QV_DII_FIELD(uint32_t, DII_getTransactionId); }
uint32_t CDsmccDii::getDownloadId() const { QV_DII_FIELD(uint32_t, DII_getDownloadId); }
uint8_t CDsmccDii::getDataEventId() const { return static_cast<uint8_t>(getDownloadId() >> 28); }
uint16_t CDsmccDii::getBlockSize() const { QV_DII_FIELD(uint16_t, DII_getBlockSize); }
uint32_t CDsmccDii::getTCDownloadScenario() const { QV_DII_FIELD(uint32_t, DII_getTCDownloadScenario); }
uint16_t CDsmccDii::getNumberOfModules() const { QV_DII_FIELD(uint16_t, DII_getNumberOfModules); }
uint16_t CDsmccDii::getModuleId(uint32_t k) const {
  if (k > 0x7FFFFFFFu) return 0;
  QV_DII_FIELD(uint16_t, DII_getModuleId, static_cast<int32_t>(k));
}
uint32_t CDsmccDii::getModuleSize(uint32_t k) const {
  if (k > 0x7FFFFFFFu) return 0;
  QV_DII_FIELD(uint32_t, DII_getModuleSize, static_cast<int32_t>(k));
}
uint8_t CDsmccDii::getModuleVersion(uint32_t k) const {
  if (k > 0x7FFFFFFFu) return 0;
  QV_DII_FIELD(uint8_t, DII_getModuleVersion, static_cast<int32_t>(k));
}
uint8_t CDsmccDii::getModuleInfoLength(uint32_t k) const {
  if (k > 0x7FFFFFFFu) return 0;
  QV_DII_FIELD(uint8_t, DII_getModuleInfoLength, static_cast<int32_t>(k));
}
uint16_t CDsmccDii::getPrivateDataLength() const { QV_DII_FIELD(uint16_t, DII_getPrivateDataLength); }

const uint8_t* CDsmccDii::getCompatibilityDescriptor(uint32_t* length) const {
  uint32_t size = 0;
  const uint8_t* m = getUserNetworkMessage(&size);
  return piece_or_null(
      length, [&](const uint8_t** p, uint32_t* n) { return m ? DII_getCompatibilityDescriptor(m, size, p, n) : -1; });
}
const uint8_t* CDsmccDii::getModuleInfoByte(uint32_t k, uint32_t* out) const {
  uint32_t size = 0;
  const uint8_t* m = getUserNetworkMessage(&size);
  return piece_or_null(out, [&](const uint8_t** p, uint32_t* n) {
    return m && k <= 0x7FFFFFFFu ? DII_getModuleInfoByte(m, size, static_cast<int32_t>(k), p, n) : -1;
  });
}
const uint8_t* CDsmccDii::getPrivateDataByte(uint32_t* out) const {
  uint32_t size = 0;
  const uint8_t* m = getUserNetworkMessage(&size);
  return piece_or_null(out,
                       [&](const uint8_t** p, uint32_t* n) { return m ? DII_getPrivateDataByte(m, size, p, n) : -1; });
}
