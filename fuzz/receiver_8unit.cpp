// Fuzz target: the 8-unit code parser, the SI text decoder and the caption structure readers.
// Byte 0 picks the use (PSI/SI, caption, one-seg caption or Latin parse, UTF-16 or Shift_JIS
// decoding, data group and unit readers); the rest is the input.
#include <cstddef>
#include <cstdint>

#include "platform/broadcast/eight_unit_parser.h"
#include "platform/broadcast/psisi_char_decoder.h"
#include "platform/broadcast/special_char.h"
#include "tv-app/stream/caption/caption_data.h"

namespace {

size_t walk(const EightUnitCodeEntity* e, int depth) {
  size_t n = 0;
  for (; e != nullptr; e = e->next) {
    ++n;
    if (e->kind != kEightUnitBinaryChunk && depth < 16) {
      for (int k = 0; k < 3; ++k) n += walk(e->u.list[k], depth + 1);
    }
  }
  return n;
}

void parse(bool caption, int variant, bool oneseg, const uint8_t* b, uint32_t n) {
  MemoryResource m;
  const uint32_t size = caption ? EightUnitCodeParser_Caption_getMemorySize() : EightUnitCodeParser_PSISI_getMemorySize();
  if (MemoryResource_allocMemory(&m, size) != 0) return;
  EightUnitCodeParser* p = caption ? EightUnitCodeParser_Caption_create(variant, m) : EightUnitCodeParser_PSISI_create(variant, m);
  if (p == nullptr) {
    MemoryResource_release(m);
    return;
  }
  if (oneseg) EightUnitCodeParser_change_OnesegCaption(p);
  EightUnitCodeEntity* list = nullptr;
  EightUnitCodeParser_parse(p, b, n, &list);
  walk(list, 0);
  EightUnitCodeParser_clear(p, list);
  EightUnitCodeParser_delete(p);
}

void decode(int32_t type, const uint8_t* b, uint32_t n) {
  CPsiSiCharDecoder d;
  const EightUnitConvertSpecial special = type == kPsiSiDecodeSjis ? RariVazad_SjisEightUnitCodeConverter_convertSpecial
                                                                   : Arib_Utf16EightUnitCodeConverter_convertSpecial;
  if (d.init(type, special, 0) != 0) return;
  d.parse(b, n);
  uint32_t length = 0;
  d.getDecodedLength(&length);
  static uint8_t out[1 << 16];
  if (length <= sizeof out) d.getDecodedData(out, length);
}

void readers(const uint8_t* b, uint32_t n) {
  int32_t valid = 0;
  DataGroup_checkValidity(b, n, &valid);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (DataGroup_getDataGroupDataByte(b, n, &data, &size) != 0) {
    data = b;
    size = n;
  }
  uint8_t count = 0;
  if (CaptionManagementData_getNumberOfLanguages(data, size, &count) == 0) {
    for (uint8_t k = 0; k < count; ++k) {
      const uint8_t* e = nullptr;
      uint32_t es = 0;
      uint32_t iso = 0;
      uint8_t v = 0;
      if (CaptionManagementData_getLanguageData(data, size, k, &e, &es) != 0) break;
      CaptionManagementData_getLanguageISO639Code(e, es, &iso);
      CaptionManagementData_getLanguageFormat(e, es, &v);
    }
  }
  const uint8_t* units = nullptr;
  uint32_t us = 0;
  CaptionManagementData_getDataUnit(data, size, &units, &us);
  if (CaptionData_getDataUnit(data, size, &units, &us) == 0 && us != 0) {
    uint32_t n_units = 0;
    if (CaptionData_getNumberOfDataUnitLoops(units, us, &n_units) == 0) {
      for (uint32_t k = 0; k < n_units; ++k) {
        const uint8_t* u = nullptr;
        uint32_t len = 0;
        const uint8_t* body = nullptr;
        uint32_t bs = 0;
        if (CaptionData_getDataUnitData(units, us, k, &u, &len) != 0) break;
        DataUnit_getDataUnitDataByte(u, len, &body, &bs);
      }
    }
  }
  uint8_t codes = 0;
  if (DrcsDataStructure_getNumberOfCode(b, n, &codes) == 0) {
    for (uint8_t c = 0; c < codes; ++c) {
      uint8_t fonts = 0;
      if (DrcsDataStructure_getNumberOfFont(b, n, c, &fonts) != 0) break;
      for (uint8_t f = 0; f < fonts; ++f) {
        const uint8_t* pattern = nullptr;
        uint32_t ps = 0;
        DrcsDataStructure_getPatternData(b, n, c, f, &pattern, &ps);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t* b = data + 1;
  const uint32_t n = static_cast<uint32_t>(size - 1);
  switch (data[0] % 7) {
    case 0: parse(false, 0, false, b, n); break;
    case 1: parse(true, 0, false, b, n); break;
    case 2: parse(true, 0, true, b, n); break;
    case 3: parse(false, 1, false, b, n); break;
    case 4: decode(kPsiSiDecodeUtf16LE, b, n); break;
    case 5: decode(kPsiSiDecodeSjis, b, n); break;
    default: readers(b, n); break;
  }
  return 0;
}
