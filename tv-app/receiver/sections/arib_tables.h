// NBIT, LDT (ARIB STD-B10), SDTT, CDT (ARIB STD-B21), the EMM individual and common message
// sections and the DSM-CC DownloadInfoIndication, read in place; conventions as psi_tables.h.
// Every descriptor loop and message area handed out lies inside its entry and before the
// CRC_32; a length taken from the bytes that would not is refused (or, for the SDTT content's
// descriptor loop, gives an empty loop).
#pragma once

#include <stdint.h>

#include "tv-app/receiver/sections/section_read.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- NBIT (0xC5 board information, 0xC6 reference)
int32_t NBIT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(NBIT)
int32_t NBIT_getOriginalNetworkId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t NBIT_getNumberOfInformationLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t NBIT_getInformationID(const uint8_t* section, uint32_t length, int32_t entry, uint16_t* out);
int32_t NBIT_getInformationType(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t NBIT_getDescriptionBodyLocation(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t NBIT_getNumberOfKeys(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t NBIT_getKeyID(const uint8_t* section, uint32_t length, int32_t entry, int32_t key, uint16_t* out);
int32_t NBIT_getNumberOfDescriptor(const uint8_t* section, uint32_t length, int32_t entry, uint16_t* count);
int32_t NBIT_getContentsLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry, const uint8_t** loop,
                                        uint32_t* size);

// ---- LDT (0xC7)
int32_t LDT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(LDT)
int32_t LDT_getOriginalServiceId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t LDT_getTransportStreamId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t LDT_getOriginalNetworkId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t LDT_getNumberOfDescriptionIdLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t LDT_getDescriptionId(const uint8_t* section, uint32_t length, int32_t entry, uint16_t* out);
int32_t LDT_getDescriptionIdLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry,
                                            const uint8_t** loop, uint32_t* size);
uint32_t LengthFromLDTHeadToBeginOfDescriptionIndex(const uint8_t* section, uint32_t length, int32_t entry);

// ---- SDTT (0xC3); schedules are numbered from 0
int32_t SDTT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(SDTT)
int32_t SDTT_getTableIdExt(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t SDTT_getTransportStreamId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t SDTT_getOriginalNetworkId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t SDTT_getServiceId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t SDTT_getNumberOfContents(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t SDTT_getGroup(const uint8_t* section, uint32_t length, int32_t content, uint8_t* out);
int32_t SDTT_getTargetVersion(const uint8_t* section, uint32_t length, int32_t content, uint16_t* out);
int32_t SDTT_getNewVersion(const uint8_t* section, uint32_t length, int32_t content, uint16_t* out);
int32_t SDTT_getDownloadLevel(const uint8_t* section, uint32_t length, int32_t content, uint8_t* out);
int32_t SDTT_getVersionIndicator(const uint8_t* section, uint32_t length, int32_t content, uint8_t* out);
int32_t SDTT_getContentDescriptionLength(const uint8_t* section, uint32_t length, int32_t content, uint16_t* out);
int32_t SDTT_getScheduleDescriptionLength(const uint8_t* section, uint32_t length, int32_t content, uint16_t* out);
int32_t SDTT_getScheduleTimeShiftInformation(const uint8_t* section, uint32_t length, int32_t content, uint8_t* out);
int32_t SDTT_getNumberOfSchedules(const uint8_t* section, uint32_t length, int32_t content, uint32_t* out);
int32_t SDTT_getStartTime(const uint8_t* section, uint32_t length, int32_t content, int32_t schedule,
                          const uint8_t** out, uint32_t* size);
int32_t SDTT_getDuration(const uint8_t* section, uint32_t length, int32_t content, int32_t schedule,
                         const uint8_t** out, uint32_t* size);
// The content's descriptor loop; empty (null, 0) when its lengths cannot be read, when the
// schedule length exceeds the content length, or when the loop would leave the content entry
// or reach the CRC_32.
int32_t SDTT_getContentsLoopDescriptors(const uint8_t* section, uint32_t length, int32_t content, const uint8_t** loop,
                                        uint32_t* size);
uint32_t getOffsetOfContentsLoop(const uint8_t* section, uint32_t length, int32_t content);

// ---- CDT (0xC8); the logo functions need data_type 0x01
int32_t CDT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(CDT)
int32_t CDT_getDownloadDataId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t CDT_getOriginalNetworkId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t CDT_getDataType(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t CDT_getDescriptorsLoopLength(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t CDT_getDescriptor(const uint8_t* section, uint32_t length, const uint8_t** out);
int32_t CDT_getLogoType(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t CDT_getLogoId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t CDT_getLogoVersion(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t CDT_getLogoData(const uint8_t* section, uint32_t length, const uint8_t** out, uint32_t* size);
int32_t CDT_getDataModuleByte(const uint8_t* section, uint32_t length, const uint8_t** out, uint32_t* size);

// ---- EMM individual message section (0x85, table_id_extension 0)
int32_t EMMIndividualMessage_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(EMMIndividualMessage)
int32_t EMMIndividualMessage_getNumberOfEmmLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t EMMIndividualMessage_getCardId(const uint8_t* section, uint32_t length, int32_t entry, uint64_t* out);
int32_t EMMIndividualMessage_getMessageByteLength(const uint8_t* section, uint32_t length, int32_t entry,
                                                  uint16_t* out);
int32_t EMMIndividualMessage_getProtocolNumber(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t EMMIndividualMessage_getCaBroadcasterGroupId(const uint8_t* section, uint32_t length, int32_t entry,
                                                     uint8_t* out);
int32_t EMMIndividualMessage_getMessageId(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t EMMIndividualMessage_getMessageControl(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
// From entry offset 12, message_length - 4 bytes; fails unless message_length >= 4 and the
// entry ends inside the loop (before the CRC_32).
int32_t EMMIndividualMessage_getMessageArea(const uint8_t* section, uint32_t length, int32_t entry, const uint8_t** out,
                                            uint32_t* size);
uint32_t LengthFromHeadToBeginOfIndexEMMIndividualMessageBody(const uint8_t* section, uint32_t length, int32_t entry);

// ---- EMM common message section (0x85)
int32_t EMMCommonMessage_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(EMMCommonMessage)
int32_t EMMCommonMessage_getCaBroadcasterGroupId(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t EMMCommonMessage_getDeletionStatus(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t EMMCommonMessage_getDisplayingDuration1(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t EMMCommonMessage_getDisplayingDuration2(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t EMMCommonMessage_getDisplayingDuration3(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t EMMCommonMessage_getDisplayingCycle(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t EMMCommonMessage_getFormatNumber(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t EMMCommonMessage_getMessageLength(const uint8_t* section, uint32_t length, uint16_t* out);
// From offset 17, message_length bytes (null for 0); the area must end before the CRC_32.
int32_t EMMCommonMessage_getMessageArea(const uint8_t* section, uint32_t length, const uint8_t** out, uint32_t* size);

// ---- DSM-CC DownloadInfoIndication: over the DSM-CC message (a DII section's private data)
int32_t DII_checkValidity(const uint8_t* message, uint32_t length, int32_t* verdict);
int32_t DII_getTransactionId(const uint8_t* message, uint32_t length, uint32_t* out);
int32_t DII_getDownloadId(const uint8_t* message, uint32_t length, uint32_t* out);
int32_t DII_getBlockSize(const uint8_t* message, uint32_t length, uint16_t* out);
int32_t DII_getTCDownloadScenario(const uint8_t* message, uint32_t length, uint32_t* out);
// The compatibility descriptor from its 2-byte length field; size = that length + 2.
int32_t DII_getCompatibilityDescriptor(const uint8_t* message, uint32_t length, const uint8_t** out, uint32_t* size);
int32_t DII_getNumberOfModules(const uint8_t* message, uint32_t length, uint16_t* out);
int32_t DII_getModuleId(const uint8_t* message, uint32_t length, int32_t module, uint16_t* out);
int32_t DII_getModuleSize(const uint8_t* message, uint32_t length, int32_t module, uint32_t* out);
int32_t DII_getModuleVersion(const uint8_t* message, uint32_t length, int32_t module, uint8_t* out);
int32_t DII_getModuleInfoLength(const uint8_t* message, uint32_t length, int32_t module, uint8_t* out);
int32_t DII_getModuleInfoByte(const uint8_t* message, uint32_t length, int32_t module, const uint8_t** out,
                              uint32_t* size);
int32_t DII_getPrivateDataLength(const uint8_t* message, uint32_t length, uint16_t* out);
int32_t DII_getPrivateDataByte(const uint8_t* message, uint32_t length, const uint8_t** out, uint32_t* size);

#ifdef __cplusplus
}
#endif
