// Shift-JIS text engine and data-unit parser for ARIB STD-B24 8-unit coded text.
#include "tuner-server/broadcast/aribtext/arib_text.h"

#include <cstring>
#include <mutex>

#include "platform/broadcast/aribtext_convert.h"
#include "platform/broadcast/aribtext_tables.h"

namespace {

// Code-set numbers of the Shift-JIS engine.
enum : uint8_t {
  kSetAlnum = 0,
  kSetHiragana = 1,
  kSetKatakana = 2,
  kSetJisKana = 3,
  kSetKanji = 4,
  kSetKanjiPlane2 = 5,
  kSetSymbols = 6,
  kSetMacro = 7,
  kSetMosaicA = 8,
  kSetMosaicD = 11,
  // From here the numbers equal the designation's final byte after & 0x7F, which is why
  // designate_drcs can store that byte directly. 0x40 takes two bytes per character, 0x41 to 0x4F
  // take one.
  kSetDrcs0 = 0x40,
  kSetDrcs1 = 0x41,
  kSetDrcs15 = 0x4F,
};

// Default macros 0x60..0x6F: the sets designated to G0..G3.
constexpr uint8_t gset_table[16][4] = {
    {4, 0, 1, 7},          {4, 2, 1, 7},          {4, 0x41, 1, 7},       {8, 10, 11, 7},
    {8, 9, 11, 7},         {8, 0x41, 11, 7},      {0x41, 0x42, 0x43, 7}, {0x44, 0x45, 0x46, 7},
    {0x47, 0x48, 0x49, 7}, {0x4A, 0x4B, 0x4C, 7}, {0x4D, 0x4E, 0x4F, 7}, {4, 0x42, 1, 7},
    {4, 0x43, 1, 7},       {4, 0x44, 1, 7},       {2, 1, 0, 7},          {0, 8, 0x41, 7},
};

namespace aribtext = quarn::broadcast::aribtext;

// Shift-JIS of the katakana middle dot: what an additional symbol without a value becomes.
constexpr uint16_t kSjisMiddleDot = 0x8145;
// Replaces the Shift-JIS dot inside a symbol run, where the entry's text is 16-bit code points and
// a Shift-JIS value would be misread.
constexpr uint16_t kUnicodeMiddleDot = 0x30FB;

// Decoder state of one slot. It outlives a call: text_parse_locked rebuilds it at the start of
// caption and superimposed data, while slots 2 and 3 go on with the designations and colours the
// previous call left.
struct CodeSetState {
  uint8_t gl;  // index of the buffer (0..3) invoked into GL
  uint8_t gr;  // index of the buffer invoked into GR
  uint8_t g[4];  // code-set number designated to G0..G3
  // Non-zero while the next GL character is to come from G2 or G3. Setting one clears the other,
  // and the GL character that uses the shift clears both.
  uint8_t single_shift2, single_shift3;
  uint8_t foreground, background, half_foreground, half_background;
  uint8_t char_size;
  uint8_t size_mode;
  uint8_t horizontal_spacing, vertical_spacing;
  uint8_t raster_colour;
  uint8_t writing_format;
  // From 2 up, the number of copies of the next character, put back to 1 once they are written. 0
  // and 1 both give one copy; an RPC operand of zero additionally marks the entry with
  // TEXTINFO_C_REPEAT_TO_EOL.
  uint8_t repeat_count;
  uint8_t underline;
  uint8_t flashing;  // 0 off, else the flag A bit of the flashing kind in force
  uint8_t enclosure;
  uint8_t ornament_on;
  uint8_t scroll_on;
  uint8_t external_set_on;
  // Set while the last character belonged to a run of additional symbols. It decides both which
  // rows may continue the run and which middle dot stands in for a symbol without a table row.
  uint8_t symbol_run;
  uint8_t ornament_colour;
  // High nibble of the colours set after it: palette 2 with colour 7 gives 0x27. Colours already
  // stored keep their old palette.
  uint8_t palette;
  uint8_t font;
  uint8_t set_marks;  // 2: SHS set, 4: SVS set
  uint8_t polarity;
  int16_t display_x, display_y, display_width, display_height;
};

// The part of a caption state that outlives the rebuild at the start of each data unit. A
// format-keeping call resets it and collects its CSI settings here; later calls in the same slot
// start from it.
struct DisplayFormat {
  uint8_t char_size;
  uint8_t writing_format;
  uint8_t horizontal_spacing, vertical_spacing;
  uint8_t set_marks;
  int16_t display_x, display_y, display_width, display_height;
};

struct ParserSlot {
  uint64_t kind;
  CodeSetState state;
};

// Process-wide parser state: the four slots, the display-format records of captions and
// superimposed text, and the roll-up marks that span calls.
struct ParserGlobals {
  ParserSlot slots[4];
  DisplayFormat formats[2];  // manager_caption, manager_super
  // True once the first entry of a roll-up sequence has been marked; it keeps later roll-up calls
  // from marking theirs. A slot 0 call with data but without the roll-up type ends the sequence
  // and clears it.
  bool rollup_ini;
  // The same kind of mark for the first SSM of a roll-up sequence, set in apply_csi and cleared
  // together with rollup_ini.
  bool bfirst_ssm;
};

// The -1 values reach the entry headers through the state until SDF or SDP gives a size or a
// position.
constexpr DisplayFormat kFormatDefaults = {36, 0, 0, 0, 0, -1, -1, -1, -1};

void reset_display_format(DisplayFormat* f) { *f = kFormatDefaults; }

// Starting state of slots 0 to 2. Members not assigned here are zero, so no shift, repeat, scroll
// or symbol run is pending. With GL on G0 and GR on G2, byte 0x24 starts a kanji pair while 0xA4
// is one hiragana.
constexpr CodeSetState caption_defaults() {
  CodeSetState s{};
  s.g[0] = kSetKanji;
  s.g[1] = kSetAlnum;
  s.g[2] = kSetHiragana;
  s.g[3] = kSetMacro;
  s.gl = 0;
  s.gr = 2;
  s.foreground = 0x07;
  s.background = 0x08;
  s.half_foreground = 0x0F;
  s.half_background = 0x1E;
  s.char_size = 36;
  s.raster_colour = 8;
  s.font = 1;
  return s;
}

// Differs from the caption defaults in G3, which holds katakana instead of the macro set, and in
// leaving the colours and the character size at zero.
constexpr CodeSetState psisi_defaults() {
  CodeSetState s{};
  s.g[0] = kSetKanji;
  s.g[1] = kSetAlnum;
  s.g[2] = kSetHiragana;
  s.g[3] = kSetKatakana;
  s.gl = 0;
  s.gr = 2;
  s.font = 1;
  return s;
}

void DataUnitParser_CAPTION_Initialization(CodeSetState* s) { *s = caption_defaults(); }

void DataUnitParser_PSISI_Initialization(CodeSetState* s) { *s = psisi_defaults(); }

// The slots as the process starts: a use converts from its defaults even before any
// initialisation call (a zeroed state would designate the alphanumeric set everywhere).
constexpr ParserGlobals initial_parser() {
  ParserGlobals g{};
  for (int k = 0; k < 3; ++k) g.slots[k].state = caption_defaults();
  g.slots[3].kind = 2;
  g.slots[3].state = psisi_defaults();
  g.formats[0] = g.formats[1] = kFormatDefaults;
  return g;
}

// Constant initialisation puts the defaults in place before any constructor of a static object
// runs, so there is no initialisation order to respect.
constinit ParserGlobals gParser = initial_parser();
std::mutex gPsiSiLock;  // serialises slot 3

// Caption defaults plus the format carried by the slot's display-format record.
void caption_state_from_format(CodeSetState* s, const DisplayFormat& f) {
  // The defaults must come first, since they overwrite the whole state. Colours, designations,
  // underline, scrolling and pending shifts are therefore lost here; the carried format is all
  // that survives.
  DataUnitParser_CAPTION_Initialization(s);
  s->char_size = f.char_size;
  s->writing_format = f.writing_format;
  s->horizontal_spacing = f.horizontal_spacing;
  s->vertical_spacing = f.vertical_spacing;
  s->set_marks = f.set_marks;
  s->display_x = f.display_x;
  s->display_y = f.display_y;
  s->display_width = f.display_width;
  s->display_height = f.display_height;
}

void execute_default_macro(CodeSetState* s, uint8_t macro) {
  // The low nibble picks the row: macro 0x61 gives row 1, {4, 2, 1, 7}, so kanji, katakana,
  // hiragana and macro go to G0 to G3. Every row keeps the macro set in G3, so a later macro stays
  // reachable there.
  const uint8_t* row = gset_table[macro & 0x0F];
  for (int k = 0; k < 4; ++k) s->g[k] = row[k];
  s->gl = 0;
  s->gr = 2;
}

// Code-set number for a designation's final byte, or -1 for a refused one (mosaic and
// proportional sets 0x32..0x38 among them).
int final_byte_set(uint8_t f) {
  switch (f) {
    case 0x4A: return kSetAlnum;
    case 0x30: return kSetHiragana;
    case 0x31: return kSetKatakana;
    case 0x49: return kSetJisKana;
    case 0x42: case 0x39: return kSetKanji;
    case 0x3A: return kSetKanjiPlane2;
    case 0x3B: return kSetSymbols;
    default: return -1;
  }
}

// One conversion's state. The attribute-changed mark and the remembered non-spacing character
// live here, so conversions in different slots or tasks never see each other's.
struct Conversion {
  int slot_no;
  CodeSetState* st;
  bool format_keeping;
  bool rollup;
  uint8_t* out;
  size_t capacity;
  // The header is written last, when the entry is closed. Until then its sizeof(TextInfo) bytes
  // stay reserved here and the text grows behind them.
  size_t header_pos;  // where the entry being built has its header
  size_t text_len;  // its text so far
  size_t count;  // end of the last closed entry
  // Header of the entry being built. It collects marks that belong to this entry alone; lasting
  // attributes are copied in from the state on closing.
  TextInfo work;
  // An attribute or format change has been made since the last close. It makes the end of the
  // parse write an entry even when no text followed the change.
  bool bsave;
  // A non-spacing character is being held back for the repeated character that follows it; its
  // code is in nospacing_charset.
  bool has_nospacing;
  uint16_t nospacing_charset;

  size_t text_pos() const { return header_pos + sizeof(TextInfo) + text_len; }
  bool header_fits() const { return header_pos + sizeof(TextInfo) <= capacity; }
};

enum class Status { kOk, kMalformed, kNoRoom };

// Copies the state's attributes into the working entry, writes its header and starts a new
// working entry.
void reset_textdata(Conversion& c) {
  // The caller must make sure that the header fits. Existing text proves it, because text is
  // stored behind the reserved header; an entry without text needs a header_fits check first.
  TextInfo& w = c.work;
  const CodeSetState& s = *c.st;
  w.char_size = s.char_size;
  w.size_mode = s.size_mode;
  w.foreground = s.foreground;
  w.background = s.background;
  w.half_foreground = s.half_foreground;
  w.half_background = s.half_background;
  w.raster_colour = s.raster_colour;
  w.writing_format = s.writing_format;
  w.horizontal_spacing = s.horizontal_spacing;
  w.vertical_spacing = s.vertical_spacing;
  w.font = s.font;
  w.display_x = s.display_x;
  w.display_y = s.display_y;
  w.display_width = s.display_width;
  w.display_height = s.display_height;
  // Flags are added to those already in the working entry, so marks set directly by a C1 code or a
  // CSI sequence survive. Clearing an attribute in the state alone would leave such a mark
  // standing.
  if (s.set_marks & 2) w.flags_c |= TEXTINFO_C_HSPACE;
  if (s.set_marks & 4) w.flags_c |= TEXTINFO_C_VSPACE;
  if (s.underline) w.flags_a |= TEXTINFO_A_UNDERLINE;
  // The state holds the flag bit itself, so the kind of flashing needs no translation here.
  if (s.flashing) w.flags_a |= s.flashing;
  if (s.enclosure) {
    w.flags_a |= TEXTINFO_A_ENCLOSURE;
    w.enclosure = s.enclosure;
  }
  if (s.ornament_on) {
    w.flags_b |= TEXTINFO_B_ORNAMENT;
    w.ornament_colour = s.ornament_colour;
  }
  if (s.polarity) w.flags_c |= TEXTINFO_C_INVERTED;
  w.text_length = static_cast<uint32_t>(c.text_len);
  w.size = static_cast<uint32_t>(sizeof(TextInfo) + c.text_len);
  std::memcpy(c.out + c.header_pos, &w, sizeof w);
  c.count = c.header_pos + sizeof(TextInfo) + c.text_len;
  // The next header starts right behind this entry's text. With header_pos 0 and 4 bytes of text,
  // both count and header_pos become sizeof(TextInfo) + 4.
  c.header_pos = c.count;
  c.text_len = 0;
  // Marks for a single entry, such as the symbol, repeat and DRCS fields, end here. The lasting
  // attributes return from the state when the next entry is closed.
  DataUnitParser_TextInfo_Init(&c.work);
  c.bsave = false;
}

// Called before an attribute changes, so the text gathered so far keeps the old attributes. With
// no text nothing is written, and several changes in a row end up in one entry.
void close_if_text(Conversion& c) {
  if (c.text_len > 0) reset_textdata(c);
}

// Closes the working entry whether or not it holds text; its header must fit.
Status close_always(Conversion& c) {
  if (!c.header_fits()) return Status::kNoRoom;
  reset_textdata(c);
  return Status::kOk;
}

// Writes up to two bytes of a 16-bit code, lead byte first.
size_t put_code(uint8_t* g, uint16_t code) {
  g[0] = static_cast<uint8_t>(code >> 8);
  g[1] = static_cast<uint8_t>(code);
  return 2;
}

struct CharResult {
  Status status = Status::kOk;
  size_t consumed = 0;
  size_t written = 0;
  int set = -1;  // code set the character came from; -1 for the space
  uint16_t drcs_code = 0;
  // Non-zero tells handle_character that the character is a DRCS reference, to be filed as an
  // entry of its own instead of as text.
  uint8_t drcs_kind = 0;
};

// Converts one character at `p` (and its repeats) into `o`, which has `room` bytes.
CharResult convert_normal_character(Conversion& c, const uint8_t* p, size_t remaining, uint8_t* o,
                                    size_t room) {
  CharResult r;
  CodeSetState& s = *c.st;
  const uint8_t b = p[0];
  // Drops the top bit so that GL and GR bytes look up the same cells: 0xA4 becomes 0x24.
  const uint8_t b7 = b & 0x7F;
  uint8_t g[2];
  size_t glen = 0;
  r.consumed = 1;
  if (b == 0x20) {
    // Slot 3 gets a one-byte space, the other slots the two-byte Shift-JIS one. Neither goes
    // through a code set, so a pending single shift stays pending.
    if (c.slot_no == 3) {
      g[0] = 0x20;
      glen = 1;
    } else {
      glen = put_code(g, 0x8140);
    }
  } else {
    int set;
    if (b < 0x80) {
      if (s.single_shift2) {
        set = s.g[2];
      } else if (s.single_shift3) {
        set = s.g[3];
      } else {
        set = s.g[s.gl];
      }
      // A single shift covers one GL character. GR characters take the other branch and leave it
      // pending.
      s.single_shift2 = s.single_shift3 = 0;
    } else {
      set = s.g[s.gr];
    }
    r.set = set;
    // Fetches the second byte of a pair. It fails at the end of the data and for a cell outside
    // 0x21..0x7E; the top bit is ignored, so a pair may come through GL or GR.
    auto second_byte = [&](uint8_t* cell) {
      if (remaining < 2) return false;
      *cell = p[1] & 0x7F;
      r.consumed = 2;
      return *cell >= 0x21 && *cell <= 0x7E;
    };
    uint8_t cell = 0;
    switch (set) {
      case kSetAlnum:
        // A zero code means no mapping. It leaves glen at 0, which the test after the switch turns
        // into a malformed result.
        if (const uint16_t code = aribtext::alnum_to_sjis(b7)) glen = put_code(g, code);
        // Slot 3 text in size mode 4, set by code 0x89, takes the byte itself instead of the
        // two-byte form: 0x41 is stored as the single byte 0x41.
        if (c.slot_no == 3 && s.size_mode == 4) {
          g[0] = b7;
          glen = 1;
        }
        break;
      case kSetHiragana:
        glen = put_code(g, aribtext::hiragana_to_sjis(b7));
        break;
      case kSetKatakana:
        glen = put_code(g, aribtext::katakana_to_sjis(b7));
        break;
      case kSetJisKana:
        g[0] = aribtext::jis_kana_to_sjis(b7);
        glen = 1;
        break;
      case kSetKanji:
        if (!second_byte(&cell) || kanji1_to_sjis(b7, cell, g, &glen) != 0) {
          r.status = Status::kMalformed;
          return r;
        }
        break;
      case kSetKanjiPlane2:
        // Plane-2 kanji have no Shift-JIS form: the JIS X 0208 rule would give unrelated
        // plane-1 characters. The pair is consumed and nothing is written.
        if (!second_byte(&cell)) {
          r.status = Status::kMalformed;
          return r;
        }
        // Returns here because glen is still 0, which the test after the switch would report as
        // malformed.
        return r;
      case kSetSymbols: {
        // Rows 85 to 94 are accepted, so first bytes 0x75 to 0x7E: 0x7A gives row 90.
        const int row = b7 - 0x20;
        if (!second_byte(&cell) || row < 85 || row > 94) {
          r.status = Status::kMalformed;
          return r;
        }
        const int idx = aribtext::symbol_row_index(row);
        uint16_t value;
        if (idx >= 0) {
          // The table holds 94 cells for each row it covers: index 1 with cell 0x23 reads element
          // 94 + 2 = 96.
          value = aribtext::SPECIAL_UNICODE_CHARSET[idx * 94 + (cell - 0x21)];
        } else {
          value = s.symbol_run ? kUnicodeMiddleDot : kSjisMiddleDot;
        }
        // Byte order tells the two kinds of value apart: code point 0x30FB is stored as FB 30,
        // Shift-JIS 0x8145 as 81 45.
        if (idx >= 0 || s.symbol_run) {
          g[0] = static_cast<uint8_t>(value);  // private code points: low byte first
          g[1] = static_cast<uint8_t>(value >> 8);
          glen = 2;
        } else {
          glen = put_code(g, value);
        }
        break;
      }
      case kSetMacro:
        // The byte changes the designations and produces no text, so it must leave before the glen
        // test.
        execute_default_macro(&s, b7);
        return r;
      default:
        if (set >= kSetMosaicA && set <= kSetMosaicD) {
          // Mosaic sets are converted as rows of the kanji table: sets 8 to 11 become rows 0x37 to
          // 0x3A, with the byte as the cell.
          kanji1_to_sjis(static_cast<uint8_t>(set + 0x2F), b7, g, &glen);
        } else if (set >= kSetDrcs1 && set <= kSetDrcs15) {
          // The set number goes into the high byte: set 0x41 with byte 0x21 gives 0x4121.
          r.drcs_code = static_cast<uint16_t>(set * 256 + b7);
          r.drcs_kind = 0x30;
          return r;
        } else if (set == kSetDrcs0) {
          if (remaining < 2) {
            r.status = Status::kMalformed;
            return r;
          }
          r.consumed = 2;
          // Two-byte DRCS codes drop the top bit of both bytes: B0 A1 gives 0x3021.
          r.drcs_code = static_cast<uint16_t>(((p[0] << 8) | p[1]) & 0x7F7F);
          r.drcs_kind = 0x31;
          return r;
        }
        break;
    }
    if (glen == 0) {
      r.status = Status::kMalformed;
      return r;
    }
  }

  // Repeating to the end of the line is left to the reader of the entry, through its flag; only a
  // counted repeat is written out here.
  const bool repeat_mode = s.repeat_count >= 2 && !(c.work.flags_c & TEXTINFO_C_REPEAT_TO_EOL);
  const size_t copies = repeat_mode ? s.repeat_count : 1;
  if (repeat_mode && glen == 2 && !c.has_nospacing &&
      is_no_spacing_charset_sjis(static_cast<uint16_t>(g[0] << 8 | g[1]))) {
    // A non-spacing mark is drawn over the character that follows: it is put before each
    // copy of that character instead of being repeated on its own.
    c.has_nospacing = true;
    c.nospacing_charset = static_cast<uint16_t>(g[0] << 8 | g[1]);
    // The repeat count is left as it is, so it applies to the character that follows. With a count
    // of 3, a mark and a two-byte character become three mark-and-character pairs, 12 bytes.
    return r;
  }
  for (size_t k = 0; k < copies; ++k) {
    const size_t need = glen + (c.has_nospacing ? 2 : 0);
    // The subtraction cannot wrap, since written never exceeds room. Copies that already fit stay
    // in the output and are counted by the caller even though the status is kNoRoom.
    if (room - r.written < need) {
      r.status = Status::kNoRoom;
      break;
    }
    if (c.has_nospacing) {
      r.written += put_code(o + r.written, c.nospacing_charset);
    }
    std::memcpy(o + r.written, g, glen);
    r.written += glen;
  }
  // A repeat serves one character, and so does the held mark; without this the next character
  // would be repeated too.
  if (repeat_mode) {
    s.repeat_count = 1;
    c.has_nospacing = false;
  }
  return r;
}

// Decimal value of a CSI parameter (low nibble of each byte up to the first absent one).
int csi_decimal(const uint8_t* p, int n) {
  // Bytes 30 33 36 FF give 36. A parameter with no digits gives 0.
  int v = 0;
  for (int k = 0; k < n && p[k] != 0xFF; ++k) v = v * 10 + (p[k] & 0x0F);
  return v;
}

// Carries out one CSI function on parameters already split by apply_csi. What must last goes into
// the state, what concerns the current entry into w. The caller closes earlier text first, so that
// text is not touched.
uint32_t csictl_parser(uint8_t f, const uint8_t p1[4], const uint8_t p2[4], TextInfo* w,
                       CodeSetState* s) {
  const int v1 = csi_decimal(p1, 4);
  const int v2 = csi_decimal(p2, 4);
  switch (f) {
    case 0x53:  // SWF
      s->writing_format = static_cast<uint8_t>(v1);
      w->writing_format = s->writing_format;
      return 0;
    case 0x56:  // SDF
      s->display_width = static_cast<int16_t>(v1);
      s->display_height = static_cast<int16_t>(v2);
      return 0;
    case 0x57:  // SSM
      // Character cells must be square: 36;36 sets size 36, 36;24 is refused. The size cannot
      // change while scrolling is on.
      if (s->scroll_on || v1 != v2) return ARIBTEXT_E_MALFORMED;
      s->char_size = static_cast<uint8_t>(v1);
      return 0;
    case 0x58:  // SHS
      s->horizontal_spacing = static_cast<uint8_t>(v1);
      w->horizontal_spacing = s->horizontal_spacing;
      // Recording that a spacing was set keeps an explicit zero apart from no setting at all, on
      // this entry and on later ones.
      s->set_marks |= 2;
      w->flags_c |= TEXTINFO_C_HSPACE;
      return 0;
    case 0x59:  // SVS
      s->vertical_spacing = static_cast<uint8_t>(v1);
      w->vertical_spacing = s->vertical_spacing;
      s->set_marks |= 4;
      w->flags_c |= TEXTINFO_C_VSPACE;
      return 0;
    case 0x5F:  // SDP
      s->display_x = static_cast<int16_t>(v1);
      s->display_y = static_cast<int16_t>(v2);
      return 0;
    case 0x61:  // ACPS
      // The active position goes to this entry alone; nothing in the state repeats it on the next
      // one.
      w->active_x = static_cast<int16_t>(v1);
      w->active_y = static_cast<int16_t>(v2);
      return 0;
    case 0x63:  // ORN
      if (p1[0] == '1') {
        s->ornament_on = 1;
        // The second parameter is two pairs of digits, palette then colour: "0105" gives 1 * 16 +
        // 5 = 0x15. Absent digits count as 0.
        s->ornament_colour = static_cast<uint8_t>(csi_decimal(p2, 2) * 16 + csi_decimal(p2 + 2, 2));
        w->ornament_colour = s->ornament_colour;
        w->flags_b |= TEXTINFO_B_ORNAMENT;
        return 0;
      }
      if (p1[0] == '0') {
        s->ornament_on = 0;
        return 0;
      }
      return ARIBTEXT_E_MALFORMED;
    case 0x65:  // CFS
      s->font = p1[0] & 0x0F;
      return 0;
    case 0x66:  // XCS
      // Here '0' switches on and '1' switches off, the reverse of ORN. Switching off is malformed
      // unless the set is on.
      if (p1[0] == '0') {
        s->external_set_on = 1;
        w->flags_b |= TEXTINFO_B_EXTERNAL_SET;
        return 0;
      }
      if (p1[0] == '1' && s->external_set_on) {
        s->external_set_on = 0;
        return 0;
      }
      return ARIBTEXT_E_MALFORMED;
    case 0x67:  // SCR
      // Scrolling starts with modes 1 to 4. Until mode 0 ends it, apply_csi,
      // apply_control_function and the main loop refuse many codes.
      if (p1[0] >= '1' && p1[0] <= '4') {
        s->scroll_on = 1;
        w->scroll_mode = p1[0] & 0x0F;
        w->scroll_speed = static_cast<uint8_t>(v2);
        w->flags_a = 0;
        w->flags_b &= static_cast<uint8_t>(~(TEXTINFO_B_APR | TEXTINFO_B_APS | TEXTINFO_B_PAPF));
        w->aps_position = 0;
        w->enclosure = 0;
        w->papf_count = 0;
        w->active_x = w->active_y = -1;
        // Clearing the flags in w is not enough: reset_textdata would put these three attributes
        // back from the state when the entry is closed.
        s->underline = 0;
        s->flashing = 0;
        s->enclosure = 0;
        return 0;
      }
      if (p1[0] == '0' && s->scroll_on) {
        s->scroll_on = 0;
        return 0;
      }
      return ARIBTEXT_E_MALFORMED;
    case 0x68:  // PRA
      w->sound = static_cast<uint8_t>(v1);
      return 0;
    case 0x6E:  // RCS
      s->raster_colour = static_cast<uint8_t>(v1);
      w->raster_colour = s->raster_colour;
      w->flags_c |= TEXTINFO_C_RASTER;
      return 0;
    default:
      return ARIBTEXT_E_MALFORMED;
  }
}

// Codes whose effect is an attribute change. 0x95, 0x9B and 0x9D lie in the same range but are
// dispatched separately.
bool is_c1_attribute(uint8_t b) {
  return (b >= 0x80 && b <= 0x8B) || b == 0x90 || b == 0x91 || b == 0x93 ||
         (b >= 0x97 && b <= 0x9A);
}

bool is_control_function(uint8_t b) {
  return (b >= 0x08 && b <= 0x0D) || b == 0x16 || b == 0x1C || b == 0x7F || b == 0x9D;
}

// Applies one C1 attribute code at src[i]; sets *used to the bytes it takes.
Status apply_c1(Conversion& c, const uint8_t* src, size_t len, size_t i, size_t* used) {
  CodeSetState& s = *c.st;
  const uint8_t b = src[i];
  const bool has_p = i + 1 < len;
  const uint8_t p = has_p ? src[i + 1] : 0;
  *used = 1;
  // Codes 0x80 to 0x87 carry the colour themselves: 0x83 under palette 1 gives 0x13.
  if (b <= 0x87) {
    s.foreground = static_cast<uint8_t>(s.palette << 4 | (b & 0x0F));
    return Status::kOk;
  }
  switch (b) {
    case 0x88: s.size_mode = 5; return Status::kOk;
    case 0x89: s.size_mode = 4; return Status::kOk;
    case 0x8A: s.size_mode = 0; return Status::kOk;
    case 0x99:
      // The working entry holds no text yet: an attribute switched off again leaves no mark.
      s.underline = 0;
      c.work.flags_a &= static_cast<uint8_t>(~TEXTINFO_A_UNDERLINE);
      return Status::kOk;
    case 0x9A:
      s.underline = 1;
      c.work.flags_a |= TEXTINFO_A_UNDERLINE;
      return Status::kOk;
    default: break;
  }
  // The codes left at this point all take an operand, so a code at the very end of the data is
  // malformed.
  if (!has_p) return Status::kMalformed;
  *used = 2;
  switch (b) {
    case 0x8B:  // SZX
      if (p == 0x41) s.size_mode = 1;
      else if (p == 0x44) s.size_mode = 2;
      else if (p == 0x45) s.size_mode = 3;
      else return Status::kMalformed;
      return Status::kOk;
    case 0x90:  // COL
      // The three-byte form selects a palette and changes no colour by itself; it shows in colours
      // set afterwards.
      if (p == 0x20) {
        if (i + 2 >= len) return Status::kMalformed;
        s.palette = src[i + 2] & 0x0F;
        *used = 3;
        return Status::kOk;
      }
      {
        // The operand's high nibble chooses the target and its low nibble the colour: 0x57 under
        // palette 2 sets the background to 0x27.
        const uint8_t colour = static_cast<uint8_t>(s.palette << 4 | (p & 0x0F));
        if (p >= 0x40 && p <= 0x4F) s.foreground = colour;
        else if (p >= 0x50 && p <= 0x5F) s.background = colour;
        else if (p >= 0x60 && p <= 0x6F) s.half_foreground = colour;
        else if (p >= 0x70 && p <= 0x7F) s.half_background = colour;
        else return Status::kMalformed;
      }
      return Status::kOk;
    case 0x91:  // FLC
      if (p == 0x40) {
        s.flashing = TEXTINFO_A_FLASHING;
      } else if (p == 0x47) {
        s.flashing = TEXTINFO_A_FLASHING_INVERTED;
      } else if (p == 0x4F) {
        s.flashing = 0;
        // Both kinds of flashing are taken off the working entry too, because on closing the state
        // can add flags but not remove them.
        c.work.flags_a &= static_cast<uint8_t>(~(TEXTINFO_A_FLASHING | TEXTINFO_A_FLASHING_INVERTED));
        return Status::kOk;
      } else {
        return Status::kMalformed;
      }
      c.work.flags_a |= s.flashing;
      return Status::kOk;
    case 0x93:  // POL
      if (p == 0x41) {
        s.polarity = 1;
        c.work.flags_c |= TEXTINFO_C_INVERTED;
      } else if (p == 0x40) {
        s.polarity = 0;
        c.work.flags_c &= static_cast<uint8_t>(~TEXTINFO_C_INVERTED);
      } else {
        return Status::kMalformed;
      }
      return Status::kOk;
    case 0x97:  // HLC
      if (p < 0x40 || p > 0x4F) return Status::kMalformed;
      // The low nibble is the enclosure pattern; operand 0x40 gives 0 and switches the enclosure
      // off.
      s.enclosure = p & 0x0F;
      c.work.enclosure = s.enclosure;
      if (s.enclosure) c.work.flags_a |= TEXTINFO_A_ENCLOSURE;
      else c.work.flags_a &= static_cast<uint8_t>(~TEXTINFO_A_ENCLOSURE);
      return Status::kOk;
    case 0x98:  // RPC
      // The low six bits are the count: 0x43 asks for 3 copies, 0x40 for repetition to the end of
      // the line.
      s.repeat_count = p & 0x3F;
      if (s.repeat_count == 0) c.work.flags_c |= TEXTINFO_C_REPEAT_TO_EOL;
      return Status::kOk;
    default:
      return Status::kMalformed;
  }
}

// Control functions that each yield one entry without text.
Status apply_control_function(Conversion& c, const uint8_t* src, size_t len, size_t i,
                              size_t* used) {
  CodeSetState& s = *c.st;
  const uint8_t b = src[i];
  // While scrolling, 0x0C and 0x7F are the two functions let through.
  if (s.scroll_on && b != 0x0C && b != 0x7F) return Status::kMalformed;
  *used = 1;
  if (b == 0x16) *used = 2;
  if (b == 0x1C) *used = 3;
  if (b == 0x9D) {
    *used = 3;
    // With fewer than three bytes left this test is passed over, and the length test that follows
    // refuses the sequence.
    if (i + 2 < len && src[i + 1] != 0x20) return Status::kMalformed;
  }
  // Must come before the first close and before the operands are read: a cut-off sequence then
  // writes no entry and reads nothing past the end.
  if (i + *used > len) return Status::kMalformed;
  // Ends whatever entry is open, even an empty one, so that the function gets an entry to itself.
  // On success two entries are written, this one and the function's own.
  if (Status st = close_always(c); st != Status::kOk) return st;
  if (b == 0x0C && c.slot_no <= 1 && !c.rollup) {
    // Clearing the screen starts the page again from the defaults and the carried format.
    caption_state_from_format(c.st, gParser.formats[c.slot_no]);
  }
  // Taken after the close, so w is the freshly initialised entry that stands for this function.
  TextInfo& w = c.work;
  switch (b) {
    case 0x08: w.flags_a |= TEXTINFO_A_APB; break;
    case 0x09: w.flags_a |= TEXTINFO_A_APF; break;
    case 0x0A: w.flags_a |= TEXTINFO_A_APD; break;
    case 0x0B: w.flags_a |= TEXTINFO_A_APU; break;
    case 0x0C:
      w.flags_b |= TEXTINFO_B_CS;
      // Needed for the cases in which the state was not rebuilt above: roll-up captions and slots
      // 2 and 3.
      c.st->flashing = 0;
      break;
    case 0x0D: w.flags_b |= TEXTINFO_B_APR; break;
    case 0x16:
      w.flags_b |= TEXTINFO_B_PAPF;
      // The operand is offset by 0x40: 0x45 gives a count of 5.
      w.papf_count = static_cast<uint8_t>(src[i + 1] - 0x40);
      break;
    case 0x1C:
      w.flags_b |= TEXTINFO_B_APS;
      w.aps_position = static_cast<uint16_t>(src[i + 1] << 8 | src[i + 2]);
      break;
    case 0x7F: w.flags_b |= TEXTINFO_B_DEL; break;
    // The low six bits count tenths of a second: operand 0x4A gives 10, so 1000 ms.
    case 0x9D: w.wait_ms = static_cast<uint32_t>(src[i + 2] & 0x3F) * 100; break;
    default: break;
  }
  return close_always(c);
}

Status apply_escape(Conversion& c, const uint8_t* src, size_t len, size_t i, size_t* used) {
  CodeSetState& s = *c.st;
  // Bounds-checked read of the k-th byte after the escape; it fails instead of reading past the
  // end.
  auto at = [&](size_t k, uint8_t* v) {
    if (i + k >= len) return false;
    *v = src[i + k];
    return true;
  };
  uint8_t p1, p2, p3, p4;
  if (!at(1, &p1)) return Status::kMalformed;
  *used = 2;
  switch (p1) {
    // Locking shifts move GL or GR to another buffer and leave the designations in G0 to G3 as
    // they are.
    case 0x6E: s.gl = 2; return Status::kOk;  // LS2
    case 0x6F: s.gl = 3; return Status::kOk;  // LS3
    case 0x7E: s.gr = 1; return Status::kOk;  // LS1R
    case 0x7D: s.gr = 2; return Status::kOk;  // LS2R
    case 0x7C: s.gr = 3; return Status::kOk;  // LS3R
    default: break;
  }
  // Designation of a set (by its final byte) or of a DRCS set (final & 0x7F) into G0..G3.
  auto designate = [&](int g, uint8_t f, size_t n) {
    const int set = final_byte_set(f);
    // A refused final byte leaves the old designation in place, and the malformed status ends the
    // parse.
    if (set < 0) return Status::kMalformed;
    s.g[g] = static_cast<uint8_t>(set);
    *used = n;
    return Status::kOk;
  };
  auto designate_drcs = [&](int g, uint8_t f, uint8_t kind, size_t n) {
    s.g[g] = f & 0x7F;
    c.work.drcs_kind = kind;
    *used = n;
    return Status::kOk;
  };
  if (!at(2, &p2)) return Status::kMalformed;
  if (p1 >= 0x28 && p1 <= 0x2B) {
    // Bytes 0x28 to 0x2B name G0 to G3: 1B 29 4A puts the alphanumeric set into G1, and 1B 29 20
    // 41 puts DRCS set 0x41 there.
    if (p2 != 0x20) return designate(p1 - 0x28, p2, 3);
    if (!at(3, &p3)) return Status::kMalformed;
    return designate_drcs(p1 - 0x28, p3, 0x30, 4);
  }
  if (p1 != 0x24) return Status::kMalformed;
  // Short form without a buffer byte, which goes to G0: 1B 24 42 designates kanji.
  if (p2 < 0x28 || p2 > 0x2B) return designate(0, p2, 3);
  if (!at(3, &p3)) return Status::kMalformed;
  // Long form with a buffer byte: 1B 24 29 3B puts the symbols into G1. An extra 0x20 selects a
  // DRCS set, as in 1B 24 2A 20 40 for G2.
  if (p3 != 0x20) return designate(p2 - 0x28, p3, 4);
  if (!at(4, &p4)) return Status::kMalformed;
  return designate_drcs(p2 - 0x28, p4, 0x31, 5);
}

Status apply_csi(Conversion& c, const uint8_t* src, size_t len, size_t i, size_t* used) {
  CodeSetState& s = *c.st;
  uint8_t p1[4], p2[4];
  // 0xFF marks a digit that was not sent; csi_decimal stops at it.
  std::memset(p1, 0xFF, sizeof p1);
  std::memset(p2, 0xFF, sizeof p2);
  size_t j = i + 1;
  // Reads up to four parameter bytes and their terminator, advancing j. A fifth byte that is no
  // terminator, or the end of the data, makes it fail.
  auto read_param = [&](uint8_t* p, bool allow_semicolon, uint8_t* ended_by) {
    for (int n = 0;; ++n) {
      if (j >= len) return false;
      const uint8_t b = src[j++];
      if (b == 0x20 || (allow_semicolon && b == 0x3B)) {
        *ended_by = b;
        return true;
      }
      if (n == 4) return false;
      p[n] = b;
    }
  };
  uint8_t ended = 0;
  // For 9B 33 36 3B 33 36 20 57, p1 and p2 both hold 36, the final byte is 0x57 and used is 8.
  if (!read_param(p1, true, &ended)) return Status::kMalformed;
  if (ended == 0x3B && !read_param(p2, false, &ended)) return Status::kMalformed;
  if (j >= len) return Status::kMalformed;
  const uint8_t f = src[j++];
  *used = j - i;
  if (f < 0x53 || f > 0x6E) return Status::kMalformed;
  const bool caption = c.slot_no <= 1;
  switch (f) {
    case 0x61:  // ACPS
    case 0x6E:  // RCS
    case 0x68:  // PRA
      if (f == 0x6E && s.scroll_on) return Status::kMalformed;
      // These three get an entry of their own: earlier text is closed first, and the new entry is
      // closed at once, without text.
      close_if_text(c);
      if (csictl_parser(f, p1, p2, &c.work, &s) != 0) return Status::kMalformed;
      return close_always(c);
    case 0x53: case 0x56: case 0x58: case 0x59: case 0x5F:  // SWF SDF SHS SVS SDP
    case 0x57: case 0x63: case 0x65: case 0x66: case 0x67:  // SSM ORN CFS XCS SCR
      break;
    default:
      return Status::kMalformed;
  }
  if (s.scroll_on && (f == 0x53 || f == 0x56 || f == 0x58 || f == 0x59 || f == 0x5F)) {
    return Status::kMalformed;
  }
  if (f == 0x65 && caption) return Status::kMalformed;
  close_if_text(c);
  // SWF starts a caption state again from the defaults. This has to happen before csictl_parser,
  // or the carried writing format would overwrite the new one.
  if (f == 0x53 && caption) caption_state_from_format(c.st, gParser.formats[c.slot_no]);
  if (csictl_parser(f, p1, p2, &c.work, &s) != 0) return Status::kMalformed;
  c.bsave = true;
  // format_keeping is set for slots 0 and 1 alone, so slot_no is a valid index into the two format
  // records.
  if (c.format_keeping) {
    DisplayFormat& fmt = gParser.formats[c.slot_no];
    switch (f) {
      case 0x56: fmt.display_width = s.display_width; fmt.display_height = s.display_height; break;
      case 0x57: fmt.char_size = s.char_size; break;
      case 0x58: fmt.horizontal_spacing = s.horizontal_spacing; fmt.set_marks |= 2; break;
      case 0x59: fmt.vertical_spacing = s.vertical_spacing; fmt.set_marks |= 4; break;
      case 0x53: fmt.writing_format = s.writing_format; break;
      case 0x5F: fmt.display_x = s.display_x; fmt.display_y = s.display_y; break;
      default: break;
    }
  } else if (f == 0x5F) {
    c.work.flags_c |= TEXTINFO_C_NEW_POSITION;
  }
  // The first SSM of a roll-up sequence in slot 0 is marked once; bfirst_ssm keeps later ones, in
  // this call or the next, from being marked.
  if (f == 0x57 && c.slot_no == 0 && c.format_keeping && c.rollup && !gParser.bfirst_ssm) {
    c.work.flags_c |= TEXTINFO_C_ROLLUP_FIRST;
    gParser.rollup_ini = true;
    gParser.bfirst_ssm = true;
  }
  return Status::kOk;
}

Status apply_macro(Conversion& c, const uint8_t* src, size_t len, size_t i, size_t* used) {
  if (i + 5 > len) return Status::kMalformed;
  const uint8_t* m = src + i;
  // Accepts a definition with no body that names one of the default macros, as in 95 40 61 95 4F.
  // Anything between the name and the closing 95 4F is malformed.
  if ((m[1] != 0x40 && m[1] != 0x41) || (m[2] & 0xF0) != 0x60 || m[3] != 0x95 || m[4] != 0x4F) {
    return Status::kMalformed;
  }
  // Runs the default macro at once. The open entry can stay open, since designations do not show
  // in its header and its text is already converted.
  execute_default_macro(c.st, m[2]);
  *used = 5;
  return Status::kOk;
}

// A character: opens or ends a run of additional symbols, converts it and files it.
Status handle_character(Conversion& c, const uint8_t* src, size_t len, size_t i, size_t* used) {
  CodeSetState& s = *c.st;
  const uint8_t b = src[i];
  const uint8_t b7 = b & 0x7F;
  int set;
  if (b < 0x80) {
    // Looks up the set as convert_normal_character will, but leaves the single shift pending;
    // clearing it here would make the conversion pick the wrong set.
    set = s.single_shift2 ? s.g[2] : s.single_shift3 ? s.g[3] : s.g[s.gl];
  } else {
    set = s.g[s.gr];
  }
  bool in_run;
  if (s.symbol_run) {
    // A run is continued by more rows than can open it: first byte 0x77 keeps a run going but does
    // not start one.
    in_run = set == kSetSymbols && b7 >= 0x75;
  } else {
    in_run = set == kSetSymbols && (b7 == 0x75 || b7 == 0x76 || b7 >= 0x7A);
  }
  // The entry's symbol flag must match the run: symbols are 16-bit code points, everything
  // else Shift-JIS, and one entry never mixes them (an entry closed inside a run, by a control
  // or an escape, gets the flag again on its successor).
  const bool flagged = (c.work.flags_b & TEXTINFO_B_SYMBOLS) != 0;
  if (in_run != flagged) {
    close_if_text(c);
    if (in_run) c.work.flags_b |= TEXTINFO_B_SYMBOLS;
    else c.work.flags_b &= static_cast<uint8_t>(~TEXTINFO_B_SYMBOLS);
  }
  s.symbol_run = in_run;

  // Must be computed after the possible close above, which moves header_pos.
  const size_t pos = c.text_pos();
  // More than two bytes must be free behind the reserved header. This also proves that the header
  // fits and that capacity - pos cannot wrap.
  if (pos + 2 >= c.capacity) return Status::kNoRoom;
  CharResult r = convert_normal_character(c, src + i, len - i, c.out + pos, c.capacity - pos);
  *used = r.consumed;
  if (r.status == Status::kMalformed) return r.status;
  // Only the first code written is tested, which is enough for a repeat: there the held mark comes
  // before the first copy.
  if (r.written >= 2 && !(c.work.flags_d & TEXTINFO_D_NON_SPACING) &&
      (r.set == kSetKanji || r.set == kSetKanjiPlane2 || r.set == 10 || r.set == 11) &&
      is_no_spacing_charset_sjis(static_cast<uint16_t>(c.out[pos] << 8 | c.out[pos + 1]))) {
    c.work.flags_d |= TEXTINFO_D_NON_SPACING;
  }
  if (r.drcs_code != 0 || r.drcs_kind != 0) {
    if (c.text_len > 0) {
      // The text before the DRCS character must not carry a DRCS kind left by an earlier
      // designation.
      c.work.drcs_code = 0;
      c.work.drcs_kind = 0;
      reset_textdata(c);
    }
    if (!c.header_fits()) return Status::kNoRoom;
    c.work.drcs_code = r.drcs_code;
    c.work.drcs_kind = r.drcs_kind;
    reset_textdata(c);
    return Status::kOk;
  }
  // Done before the status is checked, so the copies that fitted before kNoRoom are still part of
  // the entry.
  c.text_len += r.written;
  if (r.status != Status::kOk) return r.status;
  // The repeat mark concerns one character, so that character's entry ends here and the next text
  // starts without the mark.
  if (c.work.flags_c & TEXTINFO_C_REPEAT_TO_EOL) reset_textdata(c);
  return Status::kOk;
}

uint32_t to_result(Status s) {
  switch (s) {
    case Status::kOk: return ARIBTEXT_OK;
    case Status::kNoRoom: return ARIBTEXT_E_NO_ROOM;
    default: return ARIBTEXT_E_MALFORMED;
  }
}

// Converts one data unit in the slot named by type. The caller must hold gPsiSiLock for slot 3.
// Errors found in the data still leave the entries closed so far in out, with *count at their end.
uint32_t text_parse_locked(uint32_t type, const uint8_t* src, size_t length, uint8_t* out,
                           size_t capacity, size_t* count) {
  const int slot_no = static_cast<int>(type & ARIBTEXT_TYPE_SLOT_MASK);
  if (slot_no > 3 || out == nullptr || count == nullptr) return ARIBTEXT_E_ARGUMENT;
  *count = 0;
  Conversion c{};
  c.slot_no = slot_no;
  c.st = &gParser.slots[slot_no].state;
  c.out = out;
  c.capacity = capacity;
  c.rollup = (type & 0xF00) == ARIBTEXT_TYPE_ROLLUP;
  DataUnitParser_TextInfo_Init(&c.work);
  const bool has_data = src != nullptr && length > 0;
  // Slots 2 and 3 restart the size and the font only; everything else carries on from the previous
  // call.
  if (slot_no >= 2) {
    c.st->size_mode = 0;
    c.st->font = 1;
  } else {
    c.format_keeping = (type & 0xF0) == ARIBTEXT_TYPE_FORMAT_KEEPING;
    DisplayFormat& fmt = gParser.formats[slot_no];
    // A format-keeping call starts its record afresh and fills it as it parses. This happens even
    // without data, so an empty call can reset the format.
    if (c.format_keeping || (type & 0xF000) == ARIBTEXT_TYPE_FORMAT_RESET) reset_display_format(&fmt);
    if (has_data) caption_state_from_format(c.st, fmt);
    if (c.format_keeping) c.work.flags_c |= TEXTINFO_C_FORMAT_KEEPING;
  }
  if (!has_data) return ARIBTEXT_OK;
  if (capacity < sizeof(TextInfo)) return ARIBTEXT_E_NO_ROOM;
  if (c.rollup) {
    if (!gParser.rollup_ini) {
      c.work.flags_c |= TEXTINFO_C_ROLLUP_FIRST;
      gParser.rollup_ini = true;
    }
  } else if (slot_no == 0) {
    // An ordinary caption call ends the roll-up sequence, and the next roll-up call is marked as
    // the first again. Slot 1 leaves the marks alone.
    gParser.rollup_ini = false;
    gParser.bfirst_ssm = false;
  }

  Status status = Status::kOk;
  size_t i = 0;
  while (i < length && status == Status::kOk) {
    const uint8_t b = src[i];
    size_t used = 1;
    // Character bytes of GL and GR. 0x7F is a control function, while 0xA0 and 0xFF fall through
    // to the malformed case.
    if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) {
      status = handle_character(c, src, length, i, &used);
    } else if (is_c1_attribute(b)) {
      const bool allowed_while_scrolling = b <= 0x8A || b == 0x90 || b == 0x93 || b == 0x98;
      if (c.st->scroll_on && !allowed_while_scrolling) {
        status = Status::kMalformed;
      } else {
        // Closing comes before the change, or the text already gathered would take on the new
        // attribute.
        close_if_text(c);
        status = apply_c1(c, src, length, i, &used);
        if (status == Status::kOk) c.bsave = true;
      }
    } else if (is_control_function(b)) {
      status = apply_control_function(c, src, length, i, &used);
    } else if (b == 0x1B) {
      close_if_text(c);
      status = apply_escape(c, src, length, i, &used);
    } else if (b == 0x95) {
      status = apply_macro(c, src, length, i, &used);
    } else if (b == 0x9B) {
      status = apply_csi(c, src, length, i, &used);
    } else {
      switch (b) {
        case 0x00: break;
        // Shifts affect how later bytes are read, not how an entry looks, so the entry stays open.
        case 0x0E: c.st->gl = 1; break;  // LS1
        case 0x0F: c.st->gl = 0; break;  // LS0
        case 0x19: c.st->single_shift2 = 1; c.st->single_shift3 = 0; break;  // SS2
        case 0x1D: c.st->single_shift3 = 1; c.st->single_shift2 = 0; break;  // SS3
        case 0x1A:
          // Two bytes are written directly, without handle_character, so the room for them is
          // checked here.
          if (c.text_pos() + 2 > capacity) {
            status = Status::kNoRoom;
          } else {
            c.out[c.text_pos()] = 0x31;
            c.out[c.text_pos() + 1] = 0x41;
            c.text_len += 2;
            c.bsave = true;
          }
          break;
        default: status = Status::kMalformed; break;
      }
    }
    i += used;
  }
  // Runs after a failure too: text gathered before a malformed byte is closed and counted, which
  // lets DRTPF_DataUnitParser_Parse report a partial result as success.
  if (c.text_len > 0 || c.bsave) {
    if (c.header_fits()) {
      reset_textdata(c);
    } else if (status == Status::kOk) {
      status = Status::kNoRoom;
    }
  }
  *count = c.count;
  return to_result(status);
}

}  // namespace

extern "C" {

void DataUnitParser_TextInfo_Init(TextInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->size = sizeof(TextInfo);
  info->fixed32 = 32;
  // Signed fields within these 24 bytes read as -1, meaning not set. The offset and length are
  // tied to the layout of TextInfo and must follow any change to it.
  std::memset(reinterpret_cast<uint8_t*>(info) + 20, 0xFF, 24);
}

int is_no_spacing_charset_sjis(uint16_t code) { return aribtext::is_non_spacing_sjis(code) ? 1 : 0; }

int kanji1_to_sjis(uint8_t row, uint8_t cell, uint8_t out[2], size_t* written) {
  return aribtext::kanji_to_sjis(row, cell, out, written);
}

uint32_t text_parse(uint32_t type, const uint8_t* src, size_t length, uint8_t* out, size_t capacity,
                    size_t* count) {
  // Slot 3 is the one slot converted under a lock. Calls for the other slots are not serialised
  // here, so the caller has to keep them apart.
  if ((type & ARIBTEXT_TYPE_SLOT_MASK) == 3) {
    std::lock_guard<std::mutex> lock(gPsiSiLock);
    return text_parse_locked(type, src, length, out, capacity, count);
  }
  return text_parse_locked(type, src, length, out, capacity, count);
}

uint32_t DRTPF_DataUnitParser_Init(uint32_t type) {
  switch (type) {
    case 0:
      for (int k = 0; k < 2; ++k) {
        std::memset(&gParser.slots[k], 0, sizeof gParser.slots[k]);
        DataUnitParser_CAPTION_Initialization(&gParser.slots[k].state);
        reset_display_format(&gParser.formats[k]);
      }
      gParser.rollup_ini = false;
      gParser.bfirst_ssm = false;
      return ARIBTEXT_OK;
    case 1:
      gParser.slots[2].kind = 1;
      DataUnitParser_CAPTION_Initialization(&gParser.slots[2].state);
      return ARIBTEXT_OK;
    // Nothing to do: slot 3 starts from its defaults and is reset by DRTPF_DataUnitParser_Parse
    // when the type is exactly ARIBTEXT_TYPE_PSISI.
    case 2:
      return ARIBTEXT_OK;
    default:
      return ARIBTEXT_E_ARGUMENT;
  }
}

uint32_t drcs_parse(const uint8_t* src, size_t length, uint32_t kind, uint8_t* out, size_t capacity,
                    size_t* count) {
  if (count == nullptr || out == nullptr || (src == nullptr && length > 0)) return ARIBTEXT_E_ARGUMENT;
  *count = 0;
  // Comparing length first keeps capacity - length from wrapping.
  if (length > capacity || capacity - length < sizeof(DrcsUnitInfo)) return ARIBTEXT_E_NO_ROOM;
  // The size field covers header and payload, the last field the payload alone. The pattern data
  // is copied behind the header unchanged.
  DrcsUnitInfo h{kind, static_cast<uint32_t>(length + sizeof h), static_cast<uint32_t>(length)};
  std::memcpy(out, &h, sizeof h);
  if (length > 0) std::memcpy(out + sizeof h, src, length);
  *count = length + sizeof h;
  return ARIBTEXT_OK;
}

uint32_t bitmap_parse(uint32_t type, const uint8_t* src, size_t length, uint32_t raster_colour,
                      uint8_t* out, size_t capacity, size_t* count) {
  if (count == nullptr || out == nullptr) return ARIBTEXT_E_ARGUMENT;
  *count = 0;
  const int slot_no = static_cast<int>(type & ARIBTEXT_TYPE_SLOT_MASK);
  if (slot_no > 3) return ARIBTEXT_E_ARGUMENT;
  if (src == nullptr || length < 5) return ARIBTEXT_E_MALFORMED;
  // The data starts with x and y, two bytes each, then a count and that many flashing colours; the
  // bitmap follows. With length 20 and a count of 3, 12 bytes of bitmap remain.
  const size_t n = src[4];
  if (5 + n > length) return ARIBTEXT_E_MALFORMED;
  BitmapUnitInfo h{};
  for (size_t k = 0; k < n; ++k) {
    const uint8_t colour = src[5 + k];
    if (colour >= 0x80) return ARIBTEXT_E_MALFORMED;
    // One bit for each of 128 colours: colour 37 sets bit 5 of word 1. The test above keeps the
    // index within words 0 to 3.
    h.flashing_colours[colour / 32] |= 1u << (colour % 32);
  }
  // The display area comes from the slot's state, so text parsed earlier in that slot decides it.
  // For slot 3 the caller has to hold the lock.
  const CodeSetState& s = gParser.slots[slot_no].state;
  const size_t data_length = length - 5 - n;
  h.kind = 0x35;
  h.size = static_cast<uint32_t>(data_length + sizeof h);
  // Coordinates are sent high byte first and are signed: FF FE gives -2.
  h.x = static_cast<int16_t>(src[0] << 8 | src[1]);
  h.y = static_cast<int16_t>(src[2] << 8 | src[3]);
  h.display_x = s.display_x;
  h.display_y = s.display_y;
  h.display_width = s.display_width;
  h.display_height = s.display_height;
  h.raster_colour = raster_colour;
  h.data_length = static_cast<uint32_t>(data_length);
  if (data_length > capacity || capacity - data_length < sizeof h) return ARIBTEXT_E_NO_ROOM;
  std::memcpy(out, &h, sizeof h);
  if (data_length > 0) std::memcpy(out + sizeof h, src + 5 + n, data_length);
  *count = data_length + sizeof h;
  return ARIBTEXT_OK;
}

uint32_t DRTPF_DataUnitParser_Parse(int32_t type, uint8_t parameter, const uint8_t* src,
                                    size_t length, uint8_t* out, size_t capacity, size_t* count) {
  if (capacity < 1 || type < 0 || (type & ARIBTEXT_TYPE_SLOT_MASK) > 3 || out == nullptr ||
      count == nullptr) {
    return ARIBTEXT_E_ARGUMENT;
  }
  *count = 0;
  const uint32_t t = static_cast<uint32_t>(type);
  const int slot_no = static_cast<int>(t & ARIBTEXT_TYPE_SLOT_MASK);
  // Created unlocked, and locked for slot 3 alone; its destructor releases the lock on every
  // return path.
  std::unique_lock<std::mutex> lock(gPsiSiLock, std::defer_lock);
  if (slot_no == 3) {
    lock.lock();
    // An exact match is required: slot 3 with further type bits set continues with the state of
    // the previous call.
    if (t == ARIBTEXT_TYPE_PSISI) {
      std::memset(&gParser.slots[3], 0, sizeof gParser.slots[3]);
      gParser.slots[3].kind = 2;
      DataUnitParser_PSISI_Initialization(&gParser.slots[3].state);
    }
  }
  switch (parameter) {
    case 0x35:
      return bitmap_parse(t, src, length, gParser.slots[slot_no].state.raster_colour, out, capacity,
                          count);
    case 0x30:
    case 0x31:
      return drcs_parse(src, length, parameter, out, capacity, count);
    default: {
      // Calls the inner function because the lock may be held already; text_parse would lock the
      // same non-recursive mutex a second time.
      const uint32_t r = text_parse_locked(t, src, length, out, capacity, count);
      // Entries completed before a malformed byte are worth delivering, so the error is reported
      // only when nothing was produced. Lack of room is still reported.
      if (r == ARIBTEXT_E_MALFORMED && *count > 0) return ARIBTEXT_OK;
      return r;
    }
  }
}

}  // extern "C"
