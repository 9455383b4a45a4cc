// Private sections of ISO/IEC 13818-1 (long form with section_syntax_indicator 1, short form
// with 0) and descriptor loops, read in place from the caller's buffer.
// Conventions of the parser family: (bytes, buffer length, [index,] out-parameters), result 0
// or -1; a null pointer, a zero length or a buffer too short for the field fails, and on
// failure no out-parameter is written. A *_checkValidity function answers -1 only for a null
// pointer or out-parameter or a zero length; otherwise it answers 0 and writes its verdict: 0
// valid, -1 invalid. "Long form only" getters fail on a short-form section.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Valid: private_section_length readable, at most 4093 and within the buffer; a short-form
// section needs nothing more; a long-form one needs private_section_length above 8,
// section_number <= last_section_number and a CRC-32 over the whole section of 0.
int32_t PrivateSection_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
int32_t PrivateSection_getTableId(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t PrivateSection_getSectionSyntaxIndicator(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t PrivateSection_getPrivateIndicator(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t PrivateSection_getPrivateSectionLength(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t PrivateSection_getTableIdExtension(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t PrivateSection_getVersionNumber(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t PrivateSection_getCurrentNextIndicator(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t PrivateSection_getSectionNumber(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t PrivateSection_getLastSectionNumber(const uint8_t* section, uint32_t length, uint8_t* out);
// Long form: from offset 8, private_section_length - 9 bytes (the CRC_32 excluded); short
// form: from offset 3, private_section_length bytes. The buffer must hold the whole section.
int32_t PrivateSection_getPrivateData(const uint8_t* section, uint32_t length, const uint8_t** data,
                                      uint32_t* size);
// Long form: the CRC_32 field, the last four bytes of the section.
int32_t PrivateSection_getCRC32(const uint8_t* section, uint32_t length, uint32_t* out);

// Verdict -1 when only 1 byte remains or fewer than descriptor_length + 2.
int32_t Descriptor_checkValidity(const uint8_t* bytes, uint32_t remaining, int32_t* verdict);
int32_t Descriptor_getDescriptorTag(const uint8_t* bytes, uint32_t size, uint8_t* out);
int32_t Descriptor_getDescriptorLength(const uint8_t* bytes, uint32_t size, uint8_t* out);
// The descriptor_length bytes from offset 2.
int32_t Descriptor_getPrivateData(const uint8_t* bytes, uint32_t size, const uint8_t** payload, uint32_t* length);

// The index-th descriptor (from 0) of the loop with that tag, or of any tag for tag -1: a
// pointer to its tag byte and its size (descriptor_length + 2). A malformed descriptor before
// it ends the search with -1.
int32_t getDescriptorFromDescriptors(const uint8_t* loop, uint32_t size, int16_t tag, int32_t index,
                                     const uint8_t** descriptor, uint32_t* descriptorSize);
// The number of descriptors of a loop that they use up exactly; an empty loop has 0.
int32_t getNumberOfDescriptors(const uint8_t* loop, uint32_t size, uint32_t* count);

#ifdef __cplusplus
}
#endif
