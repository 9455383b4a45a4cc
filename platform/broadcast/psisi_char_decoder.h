// CPsiSiCharDecoder: SI text (ARIB 8-unit code) to UTF-16 (little- or big-endian) or Shift_JIS.
// The 8-unit parser in its PSI/SI mode splits the bytes into entities and a code converter
// turns each character, space and line break into output bytes; the decoder owns both and the
// parser's memory block. `parse` then `getDecodedLength` then `getDecodedData`: the entities of
// the last parse stay with the decoder until the next parse, init or destruction. One decoder
// is used by one thread at a time.
#pragma once

#include <stdint.h>

#include "platform/broadcast/eight_unit_parser.h"
#include "platform/broadcast/memory_block.h"

enum PsiSiCharDecodeType : int32_t {
  kPsiSiDecodeUtf16LE = 1,
  kPsiSiDecodeUtf16BE = 2,
  kPsiSiDecodeSjis = 3,
};

constexpr uint32_t kPsiSiDecodeNoMemory = 0xC006000Au;
constexpr uint32_t kPsiSiDecodeBadArgument = 0xC0060005u;
constexpr uint32_t kPsiSiDecodeLengthMismatch = 0xC0060007u;
constexpr uint32_t kPsiSiDecodeNotInitialised = 0xC0060008u;
// Success with a remark: the parser met bytes it could not read; what it read is decoded.
constexpr uint32_t kPsiSiDecodePartial = 0x4006F001u;

class CPsiSiCharDecoder {
 public:
  CPsiSiCharDecoder() = default;
  virtual ~CPsiSiCharDecoder();
  CPsiSiCharDecoder(const CPsiSiCharDecoder&) = delete;
  CPsiSiCharDecoder& operator=(const CPsiSiCharDecoder&) = delete;

  // Types 1 and 2 take the UTF-16 converter, 3 the Shift_JIS one, each with the given
  // additional-symbol function; standard 1 parses in the Latin variant. 0, or 0xC006000A when
  // the parser or the converter cannot be made (everything released).
  uint32_t init(int32_t decodeType, EightUnitConvertSpecial additionalSymbol, int32_t standard);
  uint32_t parse(const uint8_t* bytes, uint32_t length);
  uint32_t getDecodedLength(uint32_t* length) const;
  // Zero-fills `size` bytes of `buffer` and writes the text; the terminator stays zero.
  uint32_t getDecodedData(uint8_t* buffer, uint32_t size);

 private:
  void release();
  // Converts the current entities; writes to `out` when given (room for the decoded length).
  uint32_t collectTextEntry(uint8_t* out) const;

  int32_t decodeType_ = 0;
  EightUnitCodeConverterInterface* converter_ = nullptr;
  EightUnitCodeParser* parser_ = nullptr;
  EightUnitCodeEntity* entities_ = nullptr;
  bool parsed_ = false;
  uint32_t decodedLength_ = 0;
  uint32_t terminatorSize_ = 0;
};
