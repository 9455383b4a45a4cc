// The ARIB STD-B24 8-unit code parser: turns an 8-unit byte string (caption statement, SI
// text) into a list of character and control entities, and the converter interface through
// which entities become text.
//
// A parser lives in one memory block its creator supplies (EightUnitCodeParser_*_getMemorySize
// bytes): the handle sits at the block's first aligned address and the entity pool after it,
// so parsing never calls the general allocator. The block must outlive the parser;
// EightUnitCodeParser_delete hands it back through the resource's release function. A list
// returned by parse stays valid until EightUnitCodeParser_clear or delete. One parser is used
// by one thread at a time.
#pragma once

#include <stdint.h>

#include "platform/broadcast/memory_block.h"

#ifdef __cplusplus
extern "C" {
#endif

// Code-set numbers of the G buffers and of character entities.
enum EightUnitCodeSet {
  kEightUnitSetKanji = 0,
  kEightUnitSetKanjiPlane2 = 1,
  kEightUnitSetAlphanumeric = 2,
  kEightUnitSetHiragana = 3,
  kEightUnitSetKatakana = 4,
  kEightUnitSetJisX0201Katakana = 5,
  kEightUnitSetAdditionalSymbols = 6,
  kEightUnitSetDrcs1 = 7,  // DRCS-1 .. DRCS-15 are 7 .. 21 (22 is also a one-byte DRCS)
  kEightUnitSetDrcs0 = 23,
  kEightUnitSetMosaicA = 24,  // mosaic A .. D are 24 .. 27
  kEightUnitSetMacro = 28,
  kEightUnitSetLatinExtension = 29,
  kEightUnitSetLatinSpecial = 30,
};

// Entity kinds.
enum EightUnitCodeKind {
  kEightUnitCharacter = 1,  // value 0 set, 1 code (or row), 2 cell; size; list 0 the XCS alternative
  kEightUnitSpace = 2,      // size
  kEightUnitDelete = 3,     // size
  kEightUnitNul = 4,
  kEightUnitClearScreen = 5,
  kEightUnitForeground = 6,  // value 0 index
  kEightUnitReturn = 7,      // APR
  kEightUnitTime = 8,        // value 0 milliseconds
  kEightUnitFlash = 9,       // value 0: 0 normal phase, 1 inverted phase, 2 stop
  kEightUnitAcsBlock = 10,   // list 0 main, list 1 binary of the 2..3 part, list 2 of the 4..5 part
  kEightUnitBinaryBlock = 11,  // list 0 the chunks
  kEightUnitBinaryChunk = 12,  // length, bytes
  kEightUnitForegroundHalftone = 13,
  kEightUnitBackgroundHalftone = 14,
  kEightUnitBackground = 15,
  kEightUnitPalette = 16,
  kEightUnitAPB = 17,
  kEightUnitAPF = 18,
  kEightUnitAPD = 19,
  kEightUnitAPU = 20,
  kEightUnitPAPF = 21,  // value 0 count
  kEightUnitAPS = 22,   // value 0 row, 1 column
  kEightUnitPOL = 23,
  kEightUnitRPC = 24,
  kEightUnitUnderline = 25,  // 1 STL, 0 SPL
  kEightUnitHLC = 26,
  kEightUnitSWF = 27,  // width, height, vertical
  kEightUnitRCS = 28,
  kEightUnitACPS = 29,
  kEightUnitSDF = 30,
  kEightUnitSDP = 31,
  kEightUnitSSM = 32,
  kEightUnitSHS = 33,
  kEightUnitSVS = 34,
  kEightUnitCFS = 35,
  kEightUnitORN = 36,
  kEightUnitSCR = 37,
  kEightUnitPRA = 38,
  kEightUnitCharacterSize = 39,  // 0 normal, 1 middle, 2 small, 3 double height, 4 double width, 5 both
};

// One entity, a block of the parser's pool (whose blocks are 4-aligned, hence the packing).
#pragma pack(push, 4)
typedef struct EightUnitCodeEntity {
  struct EightUnitCodeEntity* next;
  uint8_t kind;
  uint8_t size;    // the character size in force (characters, SP, DEL)
  uint8_t length;  // bytes of a binary chunk
  uint8_t reserved;
  union {
    struct {
      struct EightUnitCodeEntity* list[3];
      int32_t value[3];
    } u;
    uint8_t bytes[32];
  };
} EightUnitCodeEntity;
#pragma pack(pop)

typedef struct EightUnitCodeParser EightUnitCodeParser;

enum { kEightUnitModePsiSi = 1, kEightUnitModeCaption = 2, kEightUnitModeOnesegCaption = 3 };

uint32_t EightUnitCodeParser_PSISI_getMemorySize(void);
uint32_t EightUnitCodeParser_Caption_getMemorySize(void);
// variant 1 is the Latin variant. Null when the block is smaller than the size above.
EightUnitCodeParser* EightUnitCodeParser_PSISI_create(int32_t variant, MemoryResource memory);
EightUnitCodeParser* EightUnitCodeParser_Caption_create(int32_t variant, MemoryResource memory);
// Switch a caption parser to one-seg or full caption mode: 0, or 1 for a PSI/SI parser.
int32_t EightUnitCodeParser_change_OnesegCaption(EightUnitCodeParser* parser);
int32_t EightUnitCodeParser_change_Caption(EightUnitCodeParser* parser);
// 0 with the list in *list; 1 when a list is still outstanding, the input is empty, the pool
// runs out or the bytes break a rule (the partial list is in *list and stays outstanding).
int32_t EightUnitCodeParser_parse(EightUnitCodeParser* parser, const uint8_t* bytes, uint32_t length,
                                  EightUnitCodeEntity** list);
// 1 when `list` is not the outstanding list; else frees it with all sub-lists, 0.
int32_t EightUnitCodeParser_clear(EightUnitCodeParser* parser, EightUnitCodeEntity* list);
void EightUnitCodeParser_delete(EightUnitCodeParser* parser);

// Converter functions: each writes its bytes to `out` and their count to *length and answers
// 0, or 1 for a code outside its set (nothing written). `flag` is the character size.
typedef uint32_t (*EightUnitGetBufferSize)(void);
typedef int32_t (*EightUnitConvertTwoByte)(uint8_t row, uint8_t cell, uint8_t flag, uint8_t* out,
                                           uint8_t* length);
typedef int32_t (*EightUnitConvertSized)(uint8_t code, uint8_t flag, uint8_t* out, uint8_t* length);
typedef int32_t (*EightUnitConvertOne)(uint8_t code, uint8_t* out, uint8_t* length);
typedef int32_t (*EightUnitConvertSpecial)(uint8_t row, uint8_t cell, uint8_t* out, uint8_t* length);
typedef int32_t (*EightUnitConvertReturn)(uint8_t* out, uint8_t* length);

typedef struct EightUnitCodeConverterInterface {
  EightUnitGetBufferSize getBufferSize;
  EightUnitConvertTwoByte convertKanji1;
  EightUnitConvertSized convertAlphabetNumber;
  EightUnitConvertSized convertKatakana;
  EightUnitConvertSized convertHirakana;
  EightUnitConvertSized convertJIS_X0201;
  EightUnitConvertSpecial convertSpecial;
  EightUnitConvertOne convertSpace;  // code: 0 full width, 1 half width
  EightUnitConvertReturn convertReturn;
  EightUnitConvertOne convertLatin;
  EightUnitConvertOne convertLatinSpecial;
} EightUnitCodeConverterInterface;

// Null when memory is short or a function is missing.
EightUnitCodeConverterInterface* EightUnitCodeConverterInterface_create(
    EightUnitGetBufferSize getBufferSize, EightUnitConvertTwoByte convertKanji1,
    EightUnitConvertSized convertAlphabetNumber, EightUnitConvertSized convertKatakana,
    EightUnitConvertSized convertHirakana, EightUnitConvertSized convertJIS_X0201,
    EightUnitConvertSpecial convertSpecial, EightUnitConvertOne convertSpace,
    EightUnitConvertReturn convertReturn, EightUnitConvertOne convertLatin,
    EightUnitConvertOne convertLatinSpecial);
void EightUnitCodeConverterInterface_delete(EightUnitCodeConverterInterface* converter);

// The wrappers answer -1 without converting when `length` is null or the capacity it holds is
// below getBufferSize; otherwise the function's result, the produced length in *length.
uint32_t EightUnitCodeConverterInterface_getBufferSize(const EightUnitCodeConverterInterface* c);
int32_t EightUnitCodeConverterInterface_convertKanji1(const EightUnitCodeConverterInterface* c, uint8_t row,
                                                      uint8_t cell, uint8_t flag, uint8_t* out, uint8_t* length);
int32_t EightUnitCodeConverterInterface_convertAlphabetNumber(const EightUnitCodeConverterInterface* c,
                                                              uint8_t code, uint8_t flag, uint8_t* out,
                                                              uint8_t* length);
int32_t EightUnitCodeConverterInterface_convertKatakana(const EightUnitCodeConverterInterface* c, uint8_t code,
                                                        uint8_t flag, uint8_t* out, uint8_t* length);
int32_t EightUnitCodeConverterInterface_convertHirakana(const EightUnitCodeConverterInterface* c, uint8_t code,
                                                        uint8_t flag, uint8_t* out, uint8_t* length);
int32_t EightUnitCodeConverterInterface_convertJIS_X0201(const EightUnitCodeConverterInterface* c, uint8_t code,
                                                         uint8_t flag, uint8_t* out, uint8_t* length);
int32_t EightUnitCodeConverterInterface_convertSpecial(const EightUnitCodeConverterInterface* c, uint8_t row,
                                                       uint8_t cell, uint8_t* out, uint8_t* length);
int32_t EightUnitCodeConverterInterface_convertSpace(const EightUnitCodeConverterInterface* c, uint8_t width,
                                                     uint8_t* out, uint8_t* length);
int32_t EightUnitCodeConverterInterface_convertReturn(const EightUnitCodeConverterInterface* c, uint8_t* out,
                                                      uint8_t* length);
int32_t EightUnitCodeConverterInterface_convertLatin(const EightUnitCodeConverterInterface* c, uint8_t code,
                                                     uint8_t* out, uint8_t* length);
int32_t EightUnitCodeConverterInterface_convertLatinSpecial(const EightUnitCodeConverterInterface* c,
                                                            uint8_t code, uint8_t* out, uint8_t* length);

#ifdef __cplusplus
}
#endif
