// ARIB STD-B24 8-unit coded text to UTF-8, without attributes: programme, service, title and
// message texts. The tuner server's names for the shared converter of
// platform/broadcast/aribtext_convert.h, each a thin entry over it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/broadcast/aribtext_convert.h"

// One thing to emit.
using EightUnitCodeEntity = quarn::broadcast::aribtext::Entity;
// A G buffer: holds one code-set number.
using CharSet = quarn::broadcast::aribtext::CharSet;
// Appends UTF-8 to a caller's buffer (or only counts when there is none): AddTextEntry gives 1
// appended, 0 no room, 2 counted only or nothing to emit; Terminate puts the NUL.
class EUCTOUTF8_EightUnitCodeConverter : public quarn::broadcast::aribtext::Utf8Writer {
 public:
  using Utf8Writer::Utf8Writer;
  int AddTextEntry(const EightUnitCodeEntity& entity) { return add(entity); }
  void Terminate() { terminate(); }
};

extern "C" {

// Code-set numbers of the UTF-8 converter.
enum : uint32_t {
  EUC_SET_KANJI = quarn::broadcast::aribtext::kSetKanji,
  EUC_SET_KANJI_PLANE2 = quarn::broadcast::aribtext::kSetKanjiPlane2,
  EUC_SET_ALNUM = quarn::broadcast::aribtext::kSetAlnum,
  EUC_SET_HIRAGANA = quarn::broadcast::aribtext::kSetHiragana,
  EUC_SET_KATAKANA = quarn::broadcast::aribtext::kSetKatakana,
  EUC_SET_JIS_KANA = quarn::broadcast::aribtext::kSetJisKana,
  EUC_SET_SYMBOLS = quarn::broadcast::aribtext::kSetSymbols,
  EUC_SET_DRCS1 = quarn::broadcast::aribtext::kSetDrcs1,  // DRCS-1 .. DRCS-15 are 7 .. 21
  EUC_SET_DRCS15 = quarn::broadcast::aribtext::kSetDrcs15,
  EUC_SET_DRCS0 = quarn::broadcast::aribtext::kSetDrcs0,
  EUC_SET_MOSAIC_A = quarn::broadcast::aribtext::kSetMosaicA,  // mosaic A .. D are 24 .. 27
  EUC_SET_MOSAIC_D = quarn::broadcast::aribtext::kSetMosaicD,
  EUC_SET_MACRO = quarn::broadcast::aribtext::kSetMacro,
};

// Converts `length` bytes of 8-unit code into `out` (capacity bytes, NUL-terminated when
// anything fits) and returns the UTF-8 bytes produced without the NUL; with no buffer it only
// counts. -1 for a negative length or a missing source with a positive length.
int EightUnitCodeToUTF8(char* out, int capacity, const uint8_t* src, int length);

// Stores the code-set number of a designation's final byte (byte_count 1 or 2) in `cell`:
// 0, or 1 for a final byte of no set.
int IndicateControl(uint8_t final_byte, int byte_count, CharSet* cell);

// 1 for the seven non-spacing UTF-16 characters.
int is_no_spacing_charset(uint16_t value);

}  // extern "C"
