// ARIB STD-B24 8-unit coded text (captions, superimposed text, PSI/SI descriptors) turned into
// attributed text entries in Shift-JIS, and the data-unit parser that dispatches one data unit
// of a caption statement to the text engine, the DRCS copier or the bitmap copier.
//
// The parser keeps four slots for the process: 0 captions, 1 superimposed text, 2 prepared by
// initialisation type 1, 3 PSI/SI text. Slots 0 and 1 are used from one task (the caption
// model); slot 3 is serialised by a process-wide lock; every other piece of conversion state
// lives on the caller's stack. The caller owns every buffer; nothing is written past the
// output capacity it gives.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Results of the text services.
enum : uint32_t {
  ARIBTEXT_OK = 0,
  ARIBTEXT_E_ARGUMENT = 0x80000001,
  ARIBTEXT_E_NO_ROOM = 0x80000005,
  ARIBTEXT_E_MALFORMED = 0x8000003F,
};

// Type word of a text conversion: bits 0-3 the slot, 0x10 format-keeping call (management data
// of this PES), 0x100 roll-up mode, 0x1000 the slot's display-format record is reset.
enum : uint32_t {
  ARIBTEXT_TYPE_SLOT_MASK = 0x0F,
  ARIBTEXT_TYPE_FORMAT_KEEPING = 0x10,
  ARIBTEXT_TYPE_ROLLUP = 0x100,
  ARIBTEXT_TYPE_FORMAT_RESET = 0x1000,
  ARIBTEXT_TYPE_PSISI = 3,
};

// Flag bytes of a text entry.
enum : uint8_t {
  TEXTINFO_A_FLASHING = 0x01,
  TEXTINFO_A_FLASHING_INVERTED = 0x02,
  TEXTINFO_A_UNDERLINE = 0x04,
  TEXTINFO_A_ENCLOSURE = 0x08,
  TEXTINFO_A_APB = 0x10,
  TEXTINFO_A_APF = 0x20,
  TEXTINFO_A_APD = 0x40,
  TEXTINFO_A_APU = 0x80,

  TEXTINFO_B_APR = 0x01,
  TEXTINFO_B_APS = 0x02,
  TEXTINFO_B_PAPF = 0x04,
  TEXTINFO_B_DEL = 0x08,
  TEXTINFO_B_CS = 0x10,
  TEXTINFO_B_EXTERNAL_SET = 0x20,
  TEXTINFO_B_SYMBOLS = 0x40,
  TEXTINFO_B_ORNAMENT = 0x80,

  TEXTINFO_C_RASTER = 0x01,
  TEXTINFO_C_ROLLUP_FIRST = 0x02,
  TEXTINFO_C_HSPACE = 0x04,
  TEXTINFO_C_VSPACE = 0x08,
  TEXTINFO_C_REPEAT_TO_EOL = 0x10,
  TEXTINFO_C_NEW_POSITION = 0x20,
  TEXTINFO_C_INVERTED = 0x40,
  TEXTINFO_C_FORMAT_KEEPING = 0x80,

  TEXTINFO_D_NON_SPACING = 0x01,
};

// Header of one text entry (host byte order), followed by `text_length` bytes of text: Shift-JIS,
// or, when flags_b has TEXTINFO_B_SYMBOLS, 16-bit private code points least significant byte
// first. Consumers read these bytes as laid out here; text handed out as Unicode takes the
// Shift-JIS through DRTPF_GFX_SJIS2Unicode and the symbols through
// quarn::broadcast::aribtext::entry_symbol_unicode (platform/broadcast/aribtext_tables.h).
struct TextInfo {
  uint32_t size;  // 60 + text_length
  uint32_t fixed32;  // always 32
  uint8_t char_size;
  uint8_t size_mode;  // 0 normal, 4 middle, 5 small, 1 double height, 2 double width, 3 both
  uint8_t foreground;  // palette << 4 | index
  uint8_t background;
  uint8_t half_foreground;
  uint8_t half_background;
  uint16_t reserved14;
  uint8_t flags_a;
  uint8_t flags_b;
  uint8_t flags_c;
  uint8_t flags_d;
  uint8_t raster_colour;
  uint8_t ornament_colour;  // 0xFF without ornament
  uint8_t writing_format;
  uint8_t horizontal_spacing;
  uint8_t vertical_spacing;
  uint8_t sound;  // PRA built-in sound, 0xFF none
  uint8_t scroll_mode;  // 0xFF none
  uint8_t scroll_speed;  // 0xFF none
  uint8_t font;
  uint8_t reserved29[3];  // 0xFF
  int16_t active_x;  // ACPS, -1 unset
  int16_t active_y;
  int16_t display_x;  // SDP
  int16_t display_y;
  int16_t display_width;  // SDF
  int16_t display_height;
  uint32_t wait_ms;  // TIME
  uint16_t aps_position;  // first parameter byte * 256 + second
  uint16_t drcs_code;  // 0 when the entry is no DRCS character
  uint8_t drcs_kind;  // 0x30 one-byte DRCS, 0x31 two-byte DRCS
  uint8_t enclosure;
  uint8_t papf_count;
  uint8_t reserved55;
  uint32_t text_length;
};
static_assert(sizeof(TextInfo) == 60, "text entry header is 60 bytes");

// Header of the bitmap unit record written by bitmap_parse, followed by the picture data.
struct BitmapUnitInfo {
  uint32_t kind;  // 0x35
  uint32_t size;  // 44 + data_length
  int16_t x;
  int16_t y;
  int16_t display_x;
  int16_t display_y;
  int16_t display_width;
  int16_t display_height;
  uint32_t flashing_colours[4];  // bit (c % 32) of word (c / 32) for each flashing index c
  uint32_t raster_colour;
  uint32_t data_length;
};
static_assert(sizeof(BitmapUnitInfo) == 44, "bitmap unit header is 44 bytes");

// Header of the DRCS unit record written by drcs_parse, followed by the unit's bytes.
struct DrcsUnitInfo {
  uint32_t kind;  // 0x30 or 0x31
  uint32_t size;  // 12 + data_length
  uint32_t data_length;
};
static_assert(sizeof(DrcsUnitInfo) == 12, "DRCS unit header is 12 bytes");

// Sets a header to size 60, word 32, bytes 20 to 43 0xFF, everything else zero.
void DataUnitParser_TextInfo_Init(TextInfo* info);

// Converts one data unit's text into entries in `out`; `*count` receives the bytes of complete
// entries. 0, ARIBTEXT_E_NO_ROOM (capacity below 60, or an entry or character does not fit) or
// ARIBTEXT_E_MALFORMED (a refused control or an unconvertible character); on an error the
// entries written before it are delivered and counted. Slot 3 takes the PSI/SI lock.
uint32_t text_parse(uint32_t type, const uint8_t* src, size_t length, uint8_t* out, size_t capacity,
                    size_t* count);

// Type 0: slots 0 and 1 get the caption defaults (their display-format records and the roll-up
// marks are reset too); type 1: slot 2 gets them; type 2: nothing. Others: ARIBTEXT_E_ARGUMENT.
uint32_t DRTPF_DataUnitParser_Init(uint32_t type);

// Dispatches one data unit by its data_unit_parameter: 0x35 bitmap, 0x30/0x31 DRCS, any other
// text. A type word of exactly 3 converts PSI/SI text in a freshly initialised slot 3.
uint32_t DRTPF_DataUnitParser_Parse(int32_t type, uint8_t parameter, const uint8_t* src,
                                    size_t length, uint8_t* out, size_t capacity, size_t* count);

// Copies a DRCS data unit behind a DrcsUnitInfo header.
uint32_t drcs_parse(const uint8_t* src, size_t length, uint32_t kind, uint8_t* out, size_t capacity,
                    size_t* count);

// Copies a bitmap data unit behind a BitmapUnitInfo header filled from the unit and the slot.
uint32_t bitmap_parse(uint32_t type, const uint8_t* src, size_t length, uint32_t raster_colour,
                      uint8_t* out, size_t capacity, size_t* count);

// 1 when `code` is one of the seven non-spacing Shift-JIS codes.
int is_no_spacing_charset_sjis(uint16_t code);

// JIS X 0208 row and cell bytes (0x21..0x7E; row 0x20 is accepted) to two Shift-JIS bytes.
// 0, or 1 for bytes out of range (nothing written).
int kanji1_to_sjis(uint8_t row, uint8_t cell, uint8_t out[2], size_t* written);

}  // extern "C"
