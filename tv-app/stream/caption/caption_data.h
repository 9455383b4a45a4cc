// Readers of the caption transmission structures of ARIB STD-B24 (data group, caption
// management data, caption statement data, data unit, DRCS data structure). Each is a plain
// function over a byte range the caller owns: it allocates nothing and answers 0 on success or
// kCaptionReadFailed (-1 as unsigned) for a null pointer, a zero length or data too short for
// the field, changing nothing then. Validity checks answer 0 and report validity through an
// out integer (0 valid, -1 invalid). Pointers handed out point into the caller's bytes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define kCaptionReadFailed 0xFFFFFFFFu

// Data group: id (6 bits), version (2 bits), link numbers, 16-bit size, data, CRC_16.
uint32_t DataGroup_checkValidity(const uint8_t* group, uint32_t length, int32_t* validity);
uint32_t DataGroup_getDataGroupId(const uint8_t* group, uint32_t length, uint8_t* id);
// 1 with a null pointer and size 0 for a group without data bytes.
uint32_t DataGroup_getDataGroupDataByte(const uint8_t* group, uint32_t length, const uint8_t** data,
                                        uint32_t* size);

// Caption management data (the data bytes of a management group).
uint32_t CaptionManagementData_getNumberOfLanguages(const uint8_t* data, uint32_t length, uint8_t* count);
// The bytes from language entry n to the end of the data.
uint32_t CaptionManagementData_getLanguageData(const uint8_t* data, uint32_t length, uint8_t n,
                                               const uint8_t** entry, uint32_t* size);
// The readers of one language entry (from CaptionManagementData_getLanguageData).
uint32_t CaptionManagementData_getLanguageTag(const uint8_t* entry, uint32_t size, uint8_t* tag);
uint32_t CaptionManagementData_getLanguageLanguageTag(const uint8_t* entry, uint32_t size, uint8_t* tag);
uint32_t CaptionManagementData_getLanguageDMF(const uint8_t* entry, uint32_t size, uint8_t* dmf);
uint32_t CaptionManagementData_getLanguageISO639Code(const uint8_t* entry, uint32_t size, uint32_t* code);
uint32_t CaptionManagementData_getLanguageFormat(const uint8_t* entry, uint32_t size, uint8_t* format);
uint32_t CaptionManagementData_getLanguageRollupMode(const uint8_t* entry, uint32_t size, uint8_t* mode);
// The data-unit loop after the languages; a loop length of 0 gives a null pointer.
uint32_t CaptionManagementData_getDataUnit(const uint8_t* data, uint32_t length, const uint8_t** units,
                                           uint32_t* size);

// Caption statement data (the data bytes of a statement group).
uint32_t CaptionData_getTMD(const uint8_t* data, uint32_t length, uint8_t* tmd);
// The five STM bytes; only for TMD 01 and 10.
uint32_t CaptionData_getSTM(const uint8_t* data, uint32_t length, const uint8_t** stm);
uint32_t CaptionData_getDataUnit(const uint8_t* data, uint32_t length, const uint8_t** units, uint32_t* size);
// Data units in a loop; each must start with 0x1F and fit.
uint32_t CaptionData_getNumberOfDataUnitLoops(const uint8_t* units, uint32_t size, uint32_t* count);
// Data unit n of a loop, header included (size + 5 bytes).
uint32_t CaptionData_getDataUnitData(const uint8_t* units, uint32_t size, uint32_t n, const uint8_t** unit,
                                     uint32_t* unitSize);

// Data unit: separator 0x1F, parameter, 24-bit size, data.
uint32_t DataUnit_checkValidity(const uint8_t* unit, uint32_t length, int32_t* validity);
uint32_t DataUnit_getDataUnitParameter(const uint8_t* unit, uint32_t length, uint8_t* parameter);
uint32_t DataUnit_getDataUnitDataByte(const uint8_t* unit, uint32_t length, const uint8_t** data,
                                      uint32_t* size);

// DRCS data structure (the data of a 0x30 or 0x31 unit).
uint32_t DrcsDataStructure_getNumberOfCode(const uint8_t* data, uint32_t length, uint8_t* count);
uint32_t DrcsDataStructure_getCharacterCode(const uint8_t* data, uint32_t length, uint8_t n, uint16_t* code);
uint8_t DrcsDataStructure_getSetOfCharacterCode(uint16_t code);
uint8_t DrcsDataStructure_getValueOfCharacterCode(uint16_t code);
uint32_t DrcsDataStructure_getNumberOfFont(const uint8_t* data, uint32_t length, uint8_t n, uint8_t* count);
uint32_t DrcsDataStructure_getDepth(const uint8_t* data, uint32_t length, uint8_t n, uint8_t f, uint8_t* depth);
uint32_t DrcsDataStructure_getWidth(const uint8_t* data, uint32_t length, uint8_t n, uint8_t f, uint8_t* width);
uint32_t DrcsDataStructure_getHeight(const uint8_t* data, uint32_t length, uint8_t n, uint8_t f,
                                     uint8_t* height);
uint32_t DrcsDataStructure_getPatternData(const uint8_t* data, uint32_t length, uint8_t n, uint8_t f,
                                          const uint8_t** pattern, uint32_t* size);
// The smallest b with 2^b >= depth + 2.
uint32_t DrcsDataStructure_convertDepthToBitsPixel(uint8_t depth);

#ifdef __cplusplus
}
#endif
