#include "platform/broadcast/psisi_char_decoder.h"

#include <string.h>

#include "platform/broadcast/eight_unit_converters.h"

CPsiSiCharDecoder::~CPsiSiCharDecoder() { release(); }

void CPsiSiCharDecoder::release() {
  if (parser_ != nullptr) {
    if (parsed_) EightUnitCodeParser_clear(parser_, entities_);
    EightUnitCodeParser_delete(parser_);
  }
  EightUnitCodeConverterInterface_delete(converter_);
  parser_ = nullptr;
  converter_ = nullptr;
  entities_ = nullptr;
  parsed_ = false;
  decodeType_ = 0;
  decodedLength_ = 0;
  terminatorSize_ = 0;
}

uint32_t CPsiSiCharDecoder::init(int32_t decodeType, EightUnitConvertSpecial additionalSymbol, int32_t standard) {
  release();
  if (additionalSymbol == nullptr) return kPsiSiDecodeNoMemory;
  if (decodeType == kPsiSiDecodeUtf16LE || decodeType == kPsiSiDecodeUtf16BE) {
    converter_ = Utf16EightUnitCodeConverter_create(additionalSymbol);
    terminatorSize_ = 2;
  } else if (decodeType == kPsiSiDecodeSjis) {
    converter_ = SjisEightUnitCodeConverter_create(additionalSymbol);
    terminatorSize_ = 1;
  }
  MemoryResource memory;
  if (converter_ != nullptr && MemoryResource_allocMemory(&memory, EightUnitCodeParser_PSISI_getMemorySize()) == 0) {
    parser_ = EightUnitCodeParser_PSISI_create(standard == 1 ? 1 : 0, memory);
    if (parser_ == nullptr) MemoryResource_release(memory);
  }
  if (parser_ == nullptr || converter_ == nullptr) {
    release();
    return kPsiSiDecodeNoMemory;
  }
  decodeType_ = decodeType;
  return 0;
}

uint32_t CPsiSiCharDecoder::parse(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr && length != 0) return kPsiSiDecodeBadArgument;
  if (decodeType_ == 0) return kPsiSiDecodeNotInitialised;
  if (parsed_) EightUnitCodeParser_clear(parser_, entities_);
  entities_ = nullptr;
  parsed_ = false;
  decodedLength_ = terminatorSize_;
  if (length == 0) return 0;
  const int32_t r = EightUnitCodeParser_parse(parser_, bytes, length, &entities_);
  parsed_ = true;
  decodedLength_ = collectTextEntry(nullptr) + terminatorSize_;
  return r == 0 ? 0 : kPsiSiDecodePartial;
}

uint32_t CPsiSiCharDecoder::getDecodedLength(uint32_t* length) const {
  if (length == nullptr) return kPsiSiDecodeBadArgument;
  *length = decodedLength_;
  return 0;
}

uint32_t CPsiSiCharDecoder::getDecodedData(uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return kPsiSiDecodeBadArgument;
  if (size < decodedLength_) return kPsiSiDecodeNoMemory;
  memset(buffer, 0, size);
  const uint32_t written = collectTextEntry(buffer);
  if (written + terminatorSize_ != decodedLength_) return kPsiSiDecodeLengthMismatch;
  if (decodeType_ == kPsiSiDecodeUtf16LE) {
    for (uint32_t k = 0; k + 1 < decodedLength_; k += 2) {
      const uint8_t t = buffer[k];
      buffer[k] = buffer[k + 1];
      buffer[k + 1] = t;
    }
  }
  return 0;
}

uint32_t CPsiSiCharDecoder::collectTextEntry(uint8_t* out) const {
  uint32_t total = 0;
  for (const EightUnitCodeEntity* e = entities_; e != nullptr; e = e->next) {
    uint8_t window[kEightUnitConverterWindow];
    uint8_t n = sizeof window;
    int32_t r = 1;
    const EightUnitCodeConverterInterface* c = converter_;
    if (e->kind == kEightUnitReturn) {
      r = EightUnitCodeConverterInterface_convertReturn(c, window, &n);
    } else if (e->kind == kEightUnitSpace) {
      // Middle and small size take the half-width space.
      const uint8_t width = (e->size == 1 || e->size == 2) ? 1 : 0;
      r = EightUnitCodeConverterInterface_convertSpace(c, width, window, &n);
    } else if (e->kind == kEightUnitCharacter) {
      const uint8_t v1 = static_cast<uint8_t>(e->u.value[1]);
      const uint8_t v2 = static_cast<uint8_t>(e->u.value[2]);
      switch (e->u.value[0]) {
        case kEightUnitSetKanji:
          r = EightUnitCodeConverterInterface_convertKanji1(c, v1, v2, e->size, window, &n);
          break;
        case kEightUnitSetAlphanumeric:
          r = EightUnitCodeConverterInterface_convertAlphabetNumber(c, v1, e->size, window, &n);
          break;
        case kEightUnitSetHiragana:
          r = EightUnitCodeConverterInterface_convertHirakana(c, v1, e->size, window, &n);
          break;
        case kEightUnitSetKatakana:
          r = EightUnitCodeConverterInterface_convertKatakana(c, v1, e->size, window, &n);
          break;
        case kEightUnitSetJisX0201Katakana:
          r = EightUnitCodeConverterInterface_convertJIS_X0201(c, v1, e->size, window, &n);
          break;
        case kEightUnitSetAdditionalSymbols:
          r = EightUnitCodeConverterInterface_convertSpecial(c, v1, v2, window, &n);
          break;
        default:
          break;
      }
    }
    if (r != 0 || n > sizeof window) continue;
    if (out != nullptr) memcpy(out + total, window, n);
    total += n;
  }
  return total;
}
