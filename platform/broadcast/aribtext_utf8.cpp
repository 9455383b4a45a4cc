// ARIB 8-unit coded text to UTF-8.
#include <cstring>

#include "platform/broadcast/aribtext_convert.h"
#include "platform/broadcast/aribtext_tables.h"

namespace quarn::broadcast::aribtext {
namespace {

constexpr uint16_t kMiddleDot = 0x30FB;
// Marks an empty position in KUTEN2UNICODE; kanji_code_point turns it into the middle dot.
constexpr uint16_t kNoCharacter = 0xFEFF;

// These are the stand-alone forms, which differ from the combining characters kanji_code_point
// returns for the same marks.
constexpr uint16_t NO_SPACING_CHARSET[7] = {0x00B4, 0xFF40, 0x00A8, 0xFF3E, 0xFFE3, 0xFF3F, 0x25EF};

// Row 1 cells 13 to 18: the non-spacing marks, given as combining characters.
constexpr uint16_t kCombiningMarks[6] = {0x0301, 0x0300, 0x0308, 0x0302, 0x0305, 0x0332};

}  // namespace

// Both tables are indexed by code - 0x77, so their order must follow the codes.
const uint16_t HIRAGANA_AUXILIARY[8] = {0x309D, 0x309E, 0x30FC, 0x3002, 0x300C, 0x300D, 0x3001, 0x30FB};
const uint16_t KATAKANA_AUXILIARY[8] = {0x30FD, 0x30FE, 0x30FC, 0x3002, 0x300C, 0x300D, 0x3001, 0x30FB};

// A result of 0 tells kanji_code_point to go on to its normal lookup, so a cell without a narrow
// form still yields a character.
uint16_t middle_row1_form(int cell) {
  switch (cell) {
    case 2: return 0xFF64;
    case 3: return 0xFF61;
    case 4: return ',';
    case 5: return '.';
    case 6: return 0xFF65;
    case 7: return ':';
    case 8: return ';';
    case 9: return '?';
    case 10: return '!';
    case 31: return '/';
    case 35: return '|';
    case 42: return '(';
    case 43: return ')';
    case 46: return '[';
    case 47: return ']';
    case 48: return '{';
    case 49: return '}';
    case 54: return 0xFF62;
    case 55: return 0xFF63;
    case 60: return '+';
    case 61: return '-';
    case 65: return '=';
    case 67: return '<';
    case 68: return '>';
    case 79: return 0x00A5;
    case 80: return '$';
    case 83: return '%';
    case 84: return '#';
    case 85: return '&';
    case 86: return '*';
    case 87: return 0x0040;
    default: return 0;
  }
}

// The order of the tests matters: the range check keeps the table index in bounds, the middle-size
// forms come before the general tables, and rows from 85 up must leave before KUTEN2UNICODE is
// read.
char32_t kanji_code_point(int row, int cell, int size) {
  if (row < 1 || row > 94 || cell < 1 || cell > 94) return 0;
  if (size == 1) {
    // These cells are the digits, capitals and small letters, and adding 0x20 gives their ASCII
    // code: cell 33 becomes 0x41, the letter A.
    if (row == 3 && ((cell >= 16 && cell <= 25) || (cell >= 33 && cell <= 58) ||
                     (cell >= 65 && cell <= 90))) {
      return static_cast<uint16_t>(cell + 0x20);
    }
    if (row == 1) {
      if (uint16_t v = middle_row1_form(cell)) return v;
    }
  }
  if (row == 1 && cell >= 13 && cell <= 18) return kCombiningMarks[cell - 13];
  if (row == 2 && cell == 94) return 0x20DD;
  // Rows 85 to 94 of the kanji set are the additional kanji and symbols of broadcast text,
  // not the characters JIS X 0213 puts there.
  if (row >= 85) return symbol_unicode(row, cell);
  // The table is flat with 94 cells to a row: row 16, cell 1 is entry 15 * 94 + 0 = 1410.
  const uint16_t v = KUTEN2UNICODE[(row - 1) * 94 + (cell - 1)];
  return v == kNoCharacter ? kMiddleDot : v;
}

namespace {

// Digits and letters become ASCII in every size but normal, while symbols do so only in middle
// size. The rest take the full-width form, 0xFEE0 higher: 0x41 becomes U+FF21.
uint16_t alnum_code_point(uint8_t b, int size) {
  const bool digit = b >= 0x30 && b <= 0x39;
  const bool letter = (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
  if (size != 0 && (digit || letter)) return b;
  if (size == 1) {
    // The set has a yen sign and an overline where ASCII has backslash and tilde, so these two
    // codes can't use the plain offset.
    if (b == 0x5C) return 0x00A5;
    if (b == 0x7E) return 0x203E;
    return b;
  }
  if (b == 0x5C) return 0xFFE5;
  if (b == 0x7E) return 0xFFE3;
  return static_cast<uint16_t>(b + 0xFEE0);
}

// Returns the number of bytes stored, at most four, and leaves it to the caller to provide the
// room. U+3042 becomes E3 81 82.
size_t encode_utf8(char32_t cp, char* o) {
  if (cp < 0x80) {
    o[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = static_cast<char>(0xC0 | (cp >> 6));
    o[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    o[0] = static_cast<char>(0xE0 | (cp >> 12));
    o[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  // The enclosed letters and ideographs of the programme marks and some additional kanji lie
  // above the BMP.
  o[0] = static_cast<char>(0xF0 | (cp >> 18));
  o[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  o[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  o[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// A parameter not listed here puts the size back to normal.
int szx_size(uint8_t p) {
  switch (p) {
    case 0x41: return 3;
    case 0x44: return 4;
    case 0x45: return 5;
    default: return 0;
  }
}

// Finds `marker` at or after `from`; the position just past it, or 0 when absent.
size_t skip_past(const uint8_t* src, size_t len, size_t from, const uint8_t* marker, size_t n) {
  // A match ends at least n bytes into the text, so 0 can't be mistaken for a found position.
  for (size_t k = from; k + n <= len; ++k) {
    if (std::memcmp(src + k, marker, n) == 0) return k + n;
  }
  return 0;
}

bool starts_with(const uint8_t* src, size_t len, size_t at, const uint8_t* marker, size_t n) {
  return at + n <= len && std::memcmp(src + at, marker, n) == 0;
}

constexpr uint8_t kXcs0[4] = {0x9B, 0x30, 0x20, 0x66};
constexpr uint8_t kXcs1[4] = {0x9B, 0x31, 0x20, 0x66};

// Position after an ACS block that starts with `opening` at `at`, or 0.
size_t skip_acs_block(const uint8_t* src, size_t len, size_t at, uint8_t opening) {
  // The closing sequence carries the opening parameter plus one: a block opened with 0x32 ends at
  // 0x33.
  const uint8_t open[4] = {0x9B, opening, 0x20, 0x69};
  const uint8_t close[4] = {0x9B, static_cast<uint8_t>(opening + 1), 0x20, 0x69};
  if (!starts_with(src, len, at, open, 4)) return 0;
  return skip_past(src, len, at + 4, close, 4);
}

// Walks the text once, turning each printable code into an Entity for the writer and applying
// control codes to its own state. Each handler moves i_ past what it consumed and returns true, or
// returns false to end the decoding; text already written stays. The source and the writer belong
// to the caller and must outlive the decoder.
class Decoder {
 public:
  Decoder(Utf8Writer& conv, const uint8_t* src, size_t len)
      : conv_(conv), src_(src), len_(len) {
    // With gl_ at 0 and gr_ at 2, text without any escape reads bytes 0x21..0x7E as two-byte kanji
    // and 0xA1..0xFE as hiragana.
    g_[0].cell = kSetKanji;
    g_[1].cell = kSetAlnum;
    g_[2].cell = kSetHiragana;
    g_[3].cell = kSetKatakana;
  }

  void run() {
    while (i_ < len_ && step()) {
    }
  }

 private:
  // Must hold for n = k + 1 before at(k) is read, since at() does no check of its own.
  bool has(size_t n) const { return i_ + n <= len_; }
  uint8_t at(size_t k) const { return src_[i_ + k]; }

  bool emit(int kind, int set, uint8_t first, uint8_t second, int size) {
    Entity e{kind, set, first, second, size};
    // Only a full buffer stops the decoding. The writer's 2, for counting or for an entity without
    // text, counts as success.
    return conv_.add(e) != 0;
  }

  // Picks the code set from the half the byte lies in, then consumes one or two bytes as that set
  // requires.
  bool character(uint8_t b) {
    uint32_t set;
    if (b < 0x80) {
      // A single shift overrides the locked set for one left-half character and is then cleared.
      set = ss2_ ? g_[2].cell : ss3_ ? g_[3].cell : g_[gl_].cell;
      ss2_ = ss3_ = false;
    } else {
      set = g_[gr_].cell;
    }
    const uint8_t c7 = b & 0x7F;
    if (set == kSetKanji || set == kSetKanjiPlane2 || set == kSetSymbols) {
      if (!has(2)) return false;
      const uint8_t second = at(1) & 0x7F;
      // An invalid second byte becomes cell 0, which gives no text for kanji, yet both bytes are
      // consumed so the pairs that follow stay aligned. For a valid pair such as 0x30 0x21, the
      // result is row 16, cell 1.
      const uint8_t cell = (second >= 0x21 && second <= 0x7E) ? second - 0x20 : 0;
      if (!emit(Entity::kCharacter, static_cast<int>(set), c7 - 0x20, cell, size_)) {
        return false;
      }
      i_ += 2;
      // Replacement text for receivers without the external set follows the symbol between
      // XCS 0 and XCS 1: the symbol itself is kept and the replacement skipped.
      if (starts_with(src_, len_, i_, kXcs0, 4)) {
        const size_t end = skip_past(src_, len_, i_ + 4, kXcs1, 4);
        // Without the closing XCS 1 the end of the replacement is unknown, so decoding stops; the
        // symbol has already been emitted.
        if (end == 0) return false;
        i_ = end;
      }
      return true;
    }
    // DRCS-0 characters take two bytes and have no text form, so they are passed over without
    // calling the writer.
    if (set == kSetDrcs0) {
      if (!has(2)) return false;
      i_ += 2;
      return true;
    }
    i_ += 1;
    if (set == kSetMacro) {
      // Codes 0x60..0x6F are consumed without output, and the set's other codes leave one ASCII
      // space.
      if (c7 >= 0x60 && c7 <= 0x6F) return true;
      return emit(Entity::kSpace, static_cast<int>(set), 0, 0, 1);
    }
    return emit(Entity::kCharacter, static_cast<int>(set), c7, 0, size_);
  }

  // The G buffer and the position change only once the final byte is known to name a set.
  bool designate(size_t used, uint8_t final_byte, int bytes, int g) {
    CharSet cell;
    if (designated_set(final_byte, bytes, &cell) != 0) return false;
    g_[g] = cell;
    i_ += used;
    return true;
  }

  // Handles the locking shifts, which take two bytes, and then the designations, which take three
  // to five.
  bool escape() {
    if (!has(2)) return false;
    const uint8_t p1 = at(1);
    switch (p1) {
      case 0x6E: gl_ = 2; i_ += 2; return true;
      case 0x6F: gl_ = 3; i_ += 2; return true;
      case 0x7C: gr_ = 3; i_ += 2; return true;
      case 0x7D: gr_ = 2; i_ += 2; return true;
      case 0x7E: gr_ = 1; i_ += 2; return true;
      default: break;
    }
    if (!has(3)) return false;
    const uint8_t p2 = at(2);
    // The intermediate byte 0x28..0x2B selects G0..G3, and a following 0x20 puts the final byte
    // one place later. ESC 0x28 0x4A puts the alphanumeric set in G0.
    if (p1 >= 0x28 && p1 <= 0x2B) {
      if (p2 == 0x20) return has(4) && designate(4, at(3), 1, p1 - 0x28);
      return designate(3, p2, 1, p1 - 0x28);
    }
    if (p1 != 0x24) return false;
    if (p2 >= 0x28 && p2 <= 0x2B) {
      if (!has(4)) return false;
      if (at(3) == 0x20) return has(5) && designate(5, at(4), 2, p2 - 0x28);
      // G0 takes a two-byte set through the short form handled last, so 0x28 is accepted here only
      // together with 0x20.
      if (p2 == 0x28) return false;
      return designate(4, at(3), 2, p2 - 0x28);
    }
    // ESC 0x24 0x42 ends here and puts kanji in G0.
    return designate(3, p2, 2, 0);
  }

  bool csi() {
    if (!has(2)) return false;
    // This control comes in pairs, and everything between the two is dropped along with them.
    if (at(1) == 0x6F) {
      static constexpr uint8_t kEnd[2] = {0x9B, 0x6F};
      const size_t end = skip_past(src_, len_, i_ + 2, kEnd, 2);
      if (end == 0) return false;
      i_ = end;
      return true;
    }
    static constexpr uint8_t kAcs0[3] = {0x30, 0x20, 0x69};
    if (starts_with(src_, len_, i_ + 1, kAcs0, 3)) {
      static constexpr uint8_t kAcs1[4] = {0x9B, 0x31, 0x20, 0x69};
      // The search begins after the four bytes of the opening sequence, and the text up to the
      // closing one is skipped.
      size_t end = skip_past(src_, len_, i_ + 4, kAcs1, 4);
      if (end == 0) return false;
      // Further blocks are skipped only when they follow directly, each search starting where the
      // last block ended.
      for (;;) {
        size_t next = skip_acs_block(src_, len_, end, 0x32);
        if (next == 0) next = skip_acs_block(src_, len_, end, 0x34);
        if (next == 0) break;
        end = next;
      }
      i_ = end;
      return true;
    }
    // Other sequences end at the first byte in 0x53..0x6F, as parameters and separators lie below
    // that range. An XCS 0 that reaches this point loses only its own four bytes, so the text
    // after it is decoded.
    for (size_t k = i_ + 1; k < len_; ++k) {
      if (src_[k] >= 0x53 && src_[k] <= 0x6F) {
        i_ = k + 1;
        return true;
      }
    }
    return false;
  }

  bool macro() {
    if (!has(2)) return false;
    // A lone end marker is passed over; 0x40 and 0x41 open a definition whose body must not be
    // decoded as text.
    if (at(1) == 0x4F) return skip(2);
    if (at(1) != 0x40 && at(1) != 0x41) return false;
    static constexpr uint8_t kEnd[2] = {0x95, 0x4F};
    const size_t end = skip_past(src_, len_, i_ + 2, kEnd, 2);
    if (end == 0) return false;
    i_ = end;
    return true;
  }

  // Refuses to step beyond the end, so a control cut off before its last parameter ends the
  // decoding.
  bool skip(size_t n) {
    if (!has(n)) return false;
    i_ += n;
    return true;
  }

  // Handles one character or control sequence. run() calls it only while a byte is left, so the
  // first read needs no check.
  bool step() {
    const uint8_t b = at(0);
    if ((b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) return character(b);
    switch (b) {
      case 0x20:
        ++i_;
        return emit(Entity::kSpace, -1, 0, 0, size_);
      case 0x0D:
        // A carriage return alone makes the line break; 0x0A is skipped below, so a pair of the
        // two gives one break.
        ++i_;
        return emit(Entity::kLineBreak, -1, 0, 0, size_);
      case 0x00: case 0x0C: case 0x7F: case 0x08: case 0x09: case 0x0A: case 0x0B:
      case 0x99: case 0x9A:
        return skip(1);
      case 0x91: case 0x93: case 0x97: case 0x98: case 0x16:
        return skip(2);
      case 0x90:
        // A first parameter of 0x20 announces a second one, making the control three bytes long.
        return has(2) && skip(at(1) == 0x20 ? 3 : 2);
      case 0x1C:
        if (!has(3) || at(1) < 0x40 || at(1) > 0x7F || at(2) < 0x40 || at(2) > 0x7F) return false;
        return skip(3);
      case 0x9D:
        return has(3) && at(1) == 0x20 && skip(3);
      // The size stays in force until the next size control and decides between full-width and
      // narrow forms in the writer.
      case 0x88: size_ = 2; return skip(1);
      case 0x89: size_ = 1; return skip(1);
      case 0x8A: size_ = 0; return skip(1);
      case 0x8B:
        if (!has(2)) return false;
        size_ = szx_size(at(1));
        return skip(2);
      // Controls with no text form: BEL, CAN, RS and US stand alone, WMM takes one parameter,
      // CDC one (or 0x20 and one), and a macro definition runs to its MACRO 0x4F.
      case 0x07: case 0x18: case 0x1E: case 0x1F:
        return skip(1);
      case 0x94:
        return skip(2);
      case 0x92:
        return has(2) && skip(at(1) == 0x20 ? 3 : 2);
      case 0x95: return macro();
      case 0x9B: return csi();
      case 0x1B: return escape();
      case 0x0E: gl_ = 1; return skip(1);
      case 0x0F: gl_ = 0; return skip(1);
      // Setting one single shift cancels the other, so the later of two in a row wins.
      case 0x19: ss2_ = true; ss3_ = false; return skip(1);
      case 0x1D: ss3_ = true; ss2_ = false; return skip(1);
      default:
        // The codes 0x80..0x87 stand alone and leave no text. Any other code has an unknown
        // length, so decoding ends rather than reading its parameters as characters.
        if (b >= 0x80 && b <= 0x87) return skip(1);
        return false;
    }
  }

  Utf8Writer& conv_;
  const uint8_t* src_;
  size_t len_;
  size_t i_ = 0;
  CharSet g_[4];
  // These are indexes into g_, not set numbers, so a new designation takes effect at once for a
  // half that already points to that buffer.
  int gl_ = 0;
  int gr_ = 2;
  bool ss2_ = false;
  bool ss3_ = false;
  int size_ = 0;
};

}  // namespace

// Works in three steps: the entity becomes up to two code points, these are encoded in a local
// buffer, and the bytes are then counted or copied.
int Utf8Writer::add(const Entity& e) {
  char32_t cps[2];
  size_t n = 0;
  switch (e.kind) {
    case Entity::kLineBreak:
      cps[n++] = 0x000D;
      cps[n++] = 0x000A;
      break;
    case Entity::kSpace:
      // Normal and the double sizes take the full-width space, middle and small the ASCII one.
      cps[n++] = (e.size == 1 || e.size == 2) ? 0x0020 : 0x3000;
      break;
    case Entity::kCharacter:
      switch (e.set) {
        case kSetKanji:
          if (e.first >= 1 && e.first <= 94 && e.second >= 1 && e.second <= 94) {
            if (char32_t cp = kanji_code_point(e.first, e.second, e.size)) cps[n++] = cp;
          }
          break;
        case kSetAlnum:
          if (e.first >= 0x21 && e.first <= 0x7E) cps[n++] = alnum_code_point(e.first, e.size);
          break;
        case kSetHiragana:
          if (e.first >= 0x21 && e.first <= 0x7E) {
            // The kana follow their Unicode blocks in order up to 0x76: hiragana 0x21 gives
            // U+3041, and katakana 0x21 gives U+30A1 by its own offset.
            cps[n++] = e.first < 0x77 ? static_cast<uint16_t>(e.first + 0x3020)
                                      : HIRAGANA_AUXILIARY[e.first - 0x77];
          }
          break;
        case kSetKatakana:
          if (e.first >= 0x21 && e.first <= 0x7E) {
            cps[n++] = e.first < 0x77 ? static_cast<uint16_t>(e.first + 0x3080)
                                      : KATAKANA_AUXILIARY[e.first - 0x77];
          }
          break;
        case kSetJisKana:
          if (e.first >= 0x21 && e.first <= 0x7E) {
            // The half-width katakana run from U+FF61 for 0x21 to U+FF9F for 0x5F.
            cps[n++] = e.first < 0x60 ? static_cast<uint16_t>(0xFF61 + (e.first - 0x21)) : 0x0020;
          }
          break;
        case kSetSymbols:
          if (char32_t cp = symbol_unicode(e.first, e.second)) cps[n++] = cp;
          break;
        default:  // plane 2, DRCS, mosaic and macro sets have no text form
          break;
      }
      break;
    default:
      break;
  }
  // An entity without text is no failure, even with a full buffer, so the decoder carries on.
  if (n == 0) return 2;
  // Large enough for two code points of four bytes each.
  char bytes[8];
  size_t nbytes = 0;
  for (size_t k = 0; k < n; ++k) nbytes += encode_utf8(cps[k], bytes + nbytes);
  // Without a buffer the capacity is ignored, so the length is that of the full text.
  if (buffer_ == nullptr) {
    length_ += nbytes;
    return 2;
  }
  // One entity is appended whole or not at all, with a byte to spare for the NUL.
  if (capacity_ <= length_ || capacity_ - length_ <= nbytes) return 0;
  // A three-byte character needs a capacity of four: with three, nothing is copied, because the
  // NUL would have no place.
  std::memcpy(buffer_ + length_, bytes, nbytes);
  length_ += nbytes;
  return 1;
}

void Utf8Writer::terminate() {
  if (buffer_ != nullptr && length_ < capacity_) buffer_[length_] = '\0';
}

bool is_non_spacing_utf16(uint16_t value) {
  for (uint16_t v : NO_SPACING_CHARSET) {
    if (v == value) return true;
  }
  return false;
}

// The cell is written only on success, so a caller must not use it after a result of 1.
int designated_set(uint8_t f, int byte_count, CharSet* cell) {
  int set = -1;
  if (byte_count == 2) {
    switch (f) {
      case 0x42: case 0x39: set = kSetKanji; break;
      case 0x3A: set = kSetKanjiPlane2; break;
      case 0x3B: set = kSetSymbols; break;
      case 0x40: set = kSetDrcs0; break;
      default: break;
    }
  } else if (byte_count == 1) {
    switch (f) {
      case 0x4A: case 0x36: set = kSetAlnum; break;
      case 0x30: case 0x37: set = kSetHiragana; break;
      case 0x31: case 0x38: set = kSetKatakana; break;
      case 0x49: set = kSetJisKana; break;
      case 0x70: set = kSetMacro; break;
      default:
        // The single codes above are matched first, so only the rest of 0x41..0x4F map to DRCS:
        // 0x41 gives 7 and 0x4F gives 21.
        if (f >= 0x41 && f <= 0x4F) set = kSetDrcs1 + (f - 0x41);
        else if (f >= 0x32 && f <= 0x35) set = kSetMosaicA + (f - 0x32);
        break;
    }
  }
  if (set < 0) return 1;
  cell->cell = static_cast<uint32_t>(set);
  return 0;
}

int to_utf8(char* out, int capacity, const uint8_t* src, int length) {
  // A missing source with no positive length counts as empty text and gives an empty string.
  if (src == nullptr) {
    if (length > 0) return -1;
    if (out != nullptr && capacity > 0) out[0] = '\0';
    return 0;
  }
  if (length < 0) return -1;
  // A negative capacity is treated as zero, since the cast would otherwise turn it into a huge
  // size.
  Utf8Writer conv(out, capacity > 0 ? static_cast<size_t>(capacity) : 0);
  Decoder(conv, src, static_cast<size_t>(length)).run();
  conv.terminate();
  // Text cut short by a full buffer or an unknown code still returns the length reached, not an
  // error. To size a buffer, call first without one and add a byte for the NUL.
  return static_cast<int>(conv.length());
}

}  // namespace quarn::broadcast::aribtext
