/*
 * Turns 8-unit coded text into a linked list of entities (characters, sizes, colours, cursor
 * moves, nested blocks), and dispatches single characters to a set of converter functions.
 * EightUnitCodeParser_parse resets the code state and starts a Run, whose step() takes one
 * character or control at a time, changes the shared state in the parser and appends entities from
 * a fixed pool. The handle and its pool both lie in the memory the caller gives. One list can be
 * out at a time: parse, read, clear, then parse again.
 */
#include "platform/broadcast/eight_unit_parser.h"

#include <stdlib.h>
#include <string.h>

#include "platform/broadcast/aribtext_convert.h"

namespace {

constexpr uint32_t kEntityBlockSize = 59;
// Also the limit on one text: every character, recorded control and binary chunk takes one entity,
// and a text that needs more fails to parse.
constexpr uint32_t kPsiSiEntities = 1024;
constexpr uint32_t kCaptionEntities = 16384;
// Added to the pool's size by memory_size(); it holds the parser handle and up to three bytes lost
// in aligning it.
constexpr uint32_t kHandleSlack = 99;
// Alternative texts (XCS) and ACS blocks nest by recursion; deeper nesting than any
// broadcaster writes is refused so that crafted input cannot exhaust the stack.
constexpr int kMaxNesting = 8;

static_assert(sizeof(EightUnitCodeEntity) <= kEntityBlockSize, "an entity fits a pool block");

// The designations and shifts that decide what a byte means. It is a plain value, so an
// alternative text can be bracketed by copying it out and back.
struct CodeState {
  // The set designated to each of G0..G3.
  uint8_t g[4];
  // Index into g of the set that bytes below 0x80 use; gr is the same for bytes from 0x80 up.
  uint8_t gl;
  uint8_t gr;
  // Pending single shift to G2, cleared by the next character below 0x80; ss3 does the same for
  // G3. step() sets one and clears the other, so at most one is pending.
  uint8_t ss2;
  uint8_t ss3;
};

}  // namespace

#pragma pack(push, 4)
// Packed to 4 because create() aligns the handle to no more than 4, even where pointers are eight
// bytes wide.
struct EightUnitCodeParser {
  // The caller's block that this handle lies in, kept so that delete can release it.
  MemoryResource memory;
  MemoryBlockManager* pool;
  int32_t mode;
  int32_t variant;
  CodeState state;
  // The current character size, stamped on characters, spaces and deletes as they are added.
  uint8_t size;
  // Set while a list is with the caller; parse refuses to start until clear has reset it.
  uint8_t outstanding;
  EightUnitCodeEntity* list;
};
#pragma pack(pop)
static_assert(sizeof(EightUnitCodeParser) + 3 <= kHandleSlack, "the handle fits the slack the size formula adds");

namespace {

// Fills in the state a text starts from; parse calls it for each text, and SWF calls it again in
// the middle of one.
void initial_state(int32_t mode, int32_t variant, CodeState* s, uint8_t* size) {
  *s = CodeState{};
  // Variant 1 starts with the Latin sets and the middle size whatever the mode is, so it returns
  // before the mode is looked at.
  if (variant == 1) {
    s->g[0] = kEightUnitSetAlphanumeric;
    s->g[1] = kEightUnitSetAlphanumeric;
    s->g[2] = kEightUnitSetLatinExtension;
    s->g[3] = kEightUnitSetLatinSpecial;
    s->gl = 0;
    s->gr = 2;
    *size = 1;
    return;
  }
  // The common start: kanji through GL from G0, hiragana through GR from G2. The caption modes
  // then replace single entries.
  s->g[0] = kEightUnitSetKanji;
  s->g[1] = kEightUnitSetAlphanumeric;
  s->g[2] = kEightUnitSetHiragana;
  s->g[3] = kEightUnitSetKatakana;
  s->gl = 0;
  s->gr = 2;
  if (mode == kEightUnitModeCaption) {
    s->g[3] = kEightUnitSetMacro;
  } else if (mode == kEightUnitModeOnesegCaption) {
    // One-seg captions start with DRCS-1 below 0x80 and kanji above, the reverse of the usual use
    // of G0.
    s->g[2] = kEightUnitSetDrcs1;
    s->g[3] = kEightUnitSetMacro;
    s->gl = 2;
    s->gr = 0;
  }
  *size = 0;
}

// The default macro statements of ARIB STD-B24 for macro codes 0x60..0x6F: designations of
// G0..G3 followed by LS0 and LS2R.
struct DefaultMacro {
  // Count of bytes in use; parsing stops there, so the unused tail of the array is not read.
  uint8_t length;
  uint8_t bytes[20];
};
// Entry k serves macro code 0x60 + k; character() checks the range before it indexes.
constexpr DefaultMacro kDefaultMacros[16] = {
    {16, {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x4A, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {16, {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x31, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {17, {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x20, 0x41, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {16, {0x1B, 0x28, 0x32, 0x1B, 0x29, 0x34, 0x1B, 0x2A, 0x35, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {16, {0x1B, 0x28, 0x32, 0x1B, 0x29, 0x33, 0x1B, 0x2A, 0x35, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {17, {0x1B, 0x28, 0x32, 0x1B, 0x29, 0x20, 0x41, 0x1B, 0x2A, 0x35, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {19, {0x1B, 0x28, 0x20, 0x41, 0x1B, 0x29, 0x20, 0x42, 0x1B, 0x2A, 0x20, 0x43, 0x1B, 0x2B, 0x20, 0x70, 0x0F,
          0x1B, 0x7D}},
    {19, {0x1B, 0x28, 0x20, 0x44, 0x1B, 0x29, 0x20, 0x45, 0x1B, 0x2A, 0x20, 0x46, 0x1B, 0x2B, 0x20, 0x70, 0x0F,
          0x1B, 0x7D}},
    {19, {0x1B, 0x28, 0x20, 0x47, 0x1B, 0x29, 0x20, 0x48, 0x1B, 0x2A, 0x20, 0x49, 0x1B, 0x2B, 0x20, 0x70, 0x0F,
          0x1B, 0x7D}},
    {19, {0x1B, 0x28, 0x20, 0x4A, 0x1B, 0x29, 0x20, 0x4B, 0x1B, 0x2A, 0x20, 0x4C, 0x1B, 0x2B, 0x20, 0x70, 0x0F,
          0x1B, 0x7D}},
    {19, {0x1B, 0x28, 0x20, 0x4D, 0x1B, 0x29, 0x20, 0x4E, 0x1B, 0x2A, 0x20, 0x4F, 0x1B, 0x2B, 0x20, 0x70, 0x0F,
          0x1B, 0x7D}},
    {17, {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x20, 0x42, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {17, {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x20, 0x43, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {17, {0x1B, 0x24, 0x42, 0x1B, 0x29, 0x20, 0x44, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {16, {0x1B, 0x28, 0x31, 0x1B, 0x29, 0x30, 0x1B, 0x2A, 0x4A, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
    {17, {0x1B, 0x28, 0x4A, 0x1B, 0x29, 0x32, 0x1B, 0x2A, 0x20, 0x41, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D}},
};

constexpr uint8_t kXcsStart[4] = {0x9B, 0x30, 0x20, 0x66};
constexpr uint8_t kXcsEnd[4] = {0x9B, 0x31, 0x20, 0x66};
// Without the leading 0x9B, because csi() compares from the byte after it.
constexpr uint8_t kAcsStart[3] = {0x30, 0x20, 0x69};

// Position of `marker` at or after `from` in [0, end), or `end` when absent.
uint32_t find(const uint8_t* b, uint32_t from, uint32_t end, const uint8_t* marker, uint32_t n) {
  // A marker cut off by `end` counts as absent. A marker that is found starts before `end`, so
  // returning `end` cannot be mistaken for a hit.
  for (uint32_t k = from; k + n <= end; ++k) {
    if (memcmp(b + k, marker, n) == 0) return k;
  }
  return end;
}

bool starts(const uint8_t* b, uint32_t at, uint32_t end, const uint8_t* marker, uint32_t n) {
  // The bound is tested first, so memcmp does not read past the end.
  return at + n <= end && memcmp(b + at, marker, n) == 0;
}

// Sets whose characters are a row and a cell. DRCS-0 also takes two bytes, but character() treats
// it apart because its codes are kept raw.
bool two_byte_set(uint8_t set) {
  return set == kEightUnitSetKanji || set == kEightUnitSetKanjiPlane2 || set == kEightUnitSetAdditionalSymbols;
}

// The set numbers left out make character() fail, unless it has already handled them as two-byte
// sets.
bool one_byte_set(uint8_t set) {
  return (set >= 2 && set <= 5) || (set >= 7 && set <= 22) || (set >= 24 && set <= 30);
}

// A list under construction: entities are appended behind the last one (through the member,
// never through a pointer to it: the packed entity's links are only 4-aligned).
struct Builder {
  EightUnitCodeEntity* head = nullptr;
  EightUnitCodeEntity* last = nullptr;
};

// One pass over one buffer. Offsets belong to the buffer, but state, size and pool belong to the
// parser, so a second Run on a macro's bytes changes the designations of the text that called it.
class Run {
 public:
  Run(EightUnitCodeParser* p, const uint8_t* b) : p_(p), b_(b) {}

  // Parses [from, end) into `out`; false when a rule is broken or the pool runs out.
  bool parse(uint32_t from, uint32_t end, Builder& out, int depth) {
    // The outermost text is depth 0; alternative texts, ACS blocks and macro statements each add
    // one.
    if (depth > kMaxNesting) return false;
    uint32_t i = from;
    while (i < end) {
      // Every successful step moves i forward, which ends the loop. After a failure the entities
      // added so far stay in `out`, and the caller must keep them reachable so that they can be
      // freed.
      if (!step(i, end, out, depth)) return false;
    }
    return true;
  }

 private:
  EightUnitCodeEntity* add(Builder& out, uint8_t kind) {
    void* block = MemoryBlockManager_allocate(p_->pool);
    if (block == nullptr) return nullptr;
    auto* e = static_cast<EightUnitCodeEntity*>(block);
    // Blocks are reused after a clear, so old contents must go: free_list() and acs() take a null
    // link to mean no child.
    memset(e, 0, sizeof *e);
    e->kind = kind;
    if (out.last == nullptr) out.head = e;
    else out.last->next = e;
    out.last = e;
    return e;
  }

  bool add1(Builder& out, uint8_t kind, int32_t v0, int32_t v1 = 0, int32_t v2 = 0) {
    EightUnitCodeEntity* e = add(out, kind);
    if (e == nullptr) return false;
    e->u.value[0] = v0;
    e->u.value[1] = v1;
    e->u.value[2] = v2;
    return true;
  }

  // For entities that need the size but no values.
  bool sized(Builder& out, uint8_t kind) {
    EightUnitCodeEntity* e = add(out, kind);
    if (e == nullptr) return false;
    e->size = p_->size;
    return true;
  }

  bool set_size(Builder& out, uint8_t size) {
    // Later characters take the size from the parser, while the entity tells the reader of the
    // list where it changed.
    p_->size = size;
    return add1(out, kEightUnitCharacterSize, size);
  }

  // Binary bytes [from, to) as chunks of at most 32 bytes.
  bool chunks(uint32_t from, uint32_t to, Builder& out) {
    while (from < to) {
      EightUnitCodeEntity* e = add(out, kEightUnitBinaryChunk);
      if (e == nullptr) return false;
      // 70 bytes make chunks of 32, 32 and 6; an empty range makes none and leaves the list null.
      const uint32_t n = to - from < 32 ? to - from : 32;
      e->length = static_cast<uint8_t>(n);
      memcpy(e->bytes, b_ + from, n);
      from += n;
    }
    return true;
  }

  bool character(uint32_t& i, uint32_t end, Builder& out, int depth) {
    const uint8_t byte = b_[i];
    uint8_t set;
    CodeState& s = p_->state;
    if (byte < 0x80) {
      // A single shift holds for one character in the lower half. Bytes from 0x80 up go through GR
      // and leave a pending shift alone.
      if (s.ss2) set = s.g[2];
      else if (s.ss3) set = s.g[3];
      else set = s.g[s.gl];
      s.ss2 = s.ss3 = 0;
    } else {
      set = s.g[s.gr];
    }
    // With the top bit dropped, both halves use the same code positions: 0xB0 through GR means the
    // same as 0x30 would in that set.
    const uint8_t c7 = byte & 0x7F;
    if (two_byte_set(set)) {
      if (i + 2 > end) return false;
      // step() sends only 0x21..0x7E and 0xA1..0xFE here, so the row lies in 1..94.
      const uint8_t row = static_cast<uint8_t>(c7 - 0x20);
      // A second byte outside 0x21..0x7E gives cell 0, which no converter places.
      const uint8_t second = b_[i + 1] & 0x7F;
      const uint8_t cell = (second >= 0x21 && second <= 0x7E) ? static_cast<uint8_t>(second - 0x20) : 0;
      // In PSI/SI text the row alone picks the set, whichever two-byte set was designated; in
      // captions rows from 90 up are additional symbols and lower rows keep their set. Row 86
      // through the kanji set is thus a symbol in PSI/SI and stays kanji in a caption.
      if (p_->mode == kEightUnitModePsiSi) {
        set = (row >= 85 && row <= 94) ? kEightUnitSetAdditionalSymbols : kEightUnitSetKanji;
      } else if (row >= 90) {
        set = kEightUnitSetAdditionalSymbols;
      }
      EightUnitCodeEntity* e = add(out, kEightUnitCharacter);
      if (e == nullptr) return false;
      e->u.value[0] = set;
      e->u.value[1] = row;
      e->u.value[2] = cell;
      e->size = p_->size;
      i += 2;
      // An alternative text for receivers without the character follows between XCS start
      // and end; it is parsed with the designations saved and restored around it.
      if (starts(b_, i, end, kXcsStart, 4)) {
        const uint32_t close = find(b_, i + 4, end, kXcsEnd, 4);
        // A start marker without its end marker breaks the whole text.
        if (close == end) return false;
        const CodeState saved = p_->state;
        Builder alt;
        const bool ok = parse(i + 4, close, alt, depth + 1);
        // Attached before the result is looked at, so that a half-built alternative text is still
        // freed with its character.
        e->u.list[0] = alt.head;
        p_->state = saved;
        if (!ok) return false;
        i = close + 4;
      }
      return true;
    }
    // The codes are kept as plain 7-bit values, without the 0x20 taken off as for rows and cells.
    if (set == kEightUnitSetDrcs0) {
      if (i + 2 > end) return false;
      EightUnitCodeEntity* e = add(out, kEightUnitCharacter);
      if (e == nullptr) return false;
      e->u.value[0] = set;
      e->u.value[1] = c7;
      e->u.value[2] = b_[i + 1] & 0x7F;
      e->size = p_->size;
      i += 2;
      return true;
    }
    if (!one_byte_set(set)) return false;
    // Moved on before the macro runs, since the inner Run counts its own offsets in another
    // buffer.
    i += 1;
    if (set == kEightUnitSetMacro) {
      // A macro code without a default statement leaves a space of the current size.
      if (c7 < 0x60 || c7 > 0x6F) return sized(out, kEightUnitSpace);
      // The macro itself is recorded as a character, ahead of the effect of its statement.
      if (!add1(out, kEightUnitCharacter, set, c7)) return false;
      const DefaultMacro& m = kDefaultMacros[c7 - 0x60];
      // The same parser is passed on, so the designations and shifts of the statement stay in
      // force for the text after the macro.
      Run inner(p_, m.bytes);
      return inner.parse(0, m.length, out, depth + 1);
    }
    EightUnitCodeEntity* e = add(out, kEightUnitCharacter);
    if (e == nullptr) return false;
    e->u.value[0] = set;
    e->u.value[1] = c7;
    e->size = p_->size;
    return true;
  }

  bool designate(uint32_t& i, uint32_t used, uint8_t final_byte, int bytes, int g) {
    quarn::broadcast::aribtext::CharSet cell;
    // An unknown final byte fails the parse, with neither the state nor i changed.
    if (quarn::broadcast::aribtext::designated_set(final_byte, bytes, &cell) != 0) return false;
    p_->state.g[g] = static_cast<uint8_t>(cell.cell);
    // `used` is the length of the whole escape sequence, from 0x1B to the final byte.
    i += used;
    return true;
  }

  bool escape(uint32_t& i, uint32_t end) {
    if (i + 2 > end) return false;
    const uint8_t p1 = b_[i + 1];
    CodeState& s = p_->state;
    // The locking shifts take two bytes: LS2, LS3, LS1R, LS2R and LS3R in this order. They hold
    // until another shift to the same half.
    switch (p1) {
      case 0x6E: s.gl = 2; i += 2; return true;
      case 0x6F: s.gl = 3; i += 2; return true;
      case 0x7E: s.gr = 1; i += 2; return true;
      case 0x7D: s.gr = 2; i += 2; return true;
      case 0x7C: s.gr = 3; i += 2; return true;
      default: break;
    }
    if (i + 3 > end) return false;
    const uint8_t p2 = b_[i + 2];
    // 0x28..0x2B name G0..G3. A 0x20 before the final byte makes the sequence one longer: 1B 29 20
    // 41 designates G1 with four bytes.
    if (p1 >= 0x28 && p1 <= 0x2B) {
      if (p2 == 0x20) return i + 4 <= end && designate(i, 4, b_[i + 3], 1, p1 - 0x28);
      return designate(i, 3, p2, 1, p1 - 0x28);
    }
    if (p1 != 0x24) return false;
    // The two-byte sets repeat the pattern after 0x24: 1B 24 29 followed by a final byte
    // designates G1.
    if (p2 >= 0x28 && p2 <= 0x2B) {
      if (i + 4 > end) return false;
      if (b_[i + 3] == 0x20) return i + 5 <= end && designate(i, 5, b_[i + 4], 2, p2 - 0x28);
      // Without the 0x20, G0 has only the short form handled below, where the final byte directly
      // follows 0x24.
      if (p2 == 0x28) return false;
      return designate(i, 4, b_[i + 3], 2, p2 - 0x28);
    }
    return designate(i, 3, p2, 2, 0);
  }

  // The decimal parameters of a CSI between `from` and the final byte at `fin`, which must end
  // with 0x20; false for malformed parameters.
  static bool csi_parameters(const uint8_t* b, uint32_t from, uint32_t fin, int32_t* v, int* n) {
    *n = 0;
    if (fin == from || b[fin - 1] != 0x20) return false;
    int32_t cur = 0;
    bool digits = false;
    for (uint32_t k = from; k < fin - 1; ++k) {
      const uint8_t c = b[k];
      if (c >= 0x30 && c <= 0x39) {
        // The test comes before the multiplication, so the value stays at or below 1000009 and
        // cannot overflow.
        if (cur > 100000) return false;
        cur = cur * 10 + (c - 0x30);
        digits = true;
      } else if (c == 0x3B) {
        // Each number needs a digit, and v has room for three. The bytes of "170;30 " give 170 and
        // 30 with *n = 2.
        if (!digits || *n >= 3) return false;
        v[(*n)++] = cur;
        cur = 0;
        digits = false;
      } else {
        return false;
      }
    }
    // No semicolon follows the last number, so it is stored here.
    if (!digits || *n >= 3) return false;
    v[(*n)++] = cur;
    return true;
  }

  bool csi(uint32_t& i, uint32_t end, Builder& out, int depth) {
    if (i + 2 > end) return false;
    // CSI 0x6F opens raw binary data, so the bytes up to the next CSI 0x6F are copied without
    // being read as controls.
    if (b_[i + 1] == 0x6F) {
      static constexpr uint8_t kEnd[2] = {0x9B, 0x6F};
      const uint32_t close = find(b_, i + 2, end, kEnd, 2);
      if (close == end) return false;
      EightUnitCodeEntity* e = add(out, kEightUnitBinaryBlock);
      if (e == nullptr) return false;
      Builder bin;
      const bool ok = chunks(i + 2, close, bin);
      // Linked before the result is tested, so that chunks made before the pool ran out can be
      // freed.
      e->u.list[0] = bin.head;
      if (!ok) return false;
      i = close + 2;
      return true;
    }
    // ACS shares the form of an ordinary CSI, so it has to be recognised before the search for a
    // final byte.
    if (starts(b_, i + 1, end, kAcsStart, 3)) return acs(i, end, out, depth);
    uint32_t fin = i + 1;
    while (fin < end && !(b_[fin] >= 0x53 && b_[fin] <= 0x6F)) ++fin;
    // With no final byte in 0x53..0x6F there is no telling where the sequence ends, so the parse
    // fails.
    if (fin == end) return false;
    int32_t v[3] = {0, 0, 0};
    int n = 0;
    const bool ok = csi_parameters(b_, i + 1, fin, v, &n);
    const uint8_t f = b_[fin];
    // The sequence is stepped over before it is judged: bad parameters and unknown final bytes are
    // skipped without an entity, and the text goes on.
    i = fin + 1;
    if (!ok) return true;
    switch (f) {
      case 0x53: {  // SWF
        int32_t w = 0, h = 0, vertical = 0;
        switch (v[0]) {
          case 7: w = 960; h = 540; break;
          case 8: w = 960; h = 540; vertical = 1; break;
          case 9: w = 720; h = 480; break;
          case 10: w = 720; h = 480; vertical = 1; break;
          // Formats other than 7 to 10 are ignored.
          default: return true;
        }
        uint8_t size;
        // A new format puts the designations back to a start state; the size goes into a local, so
        // the current character size does not change.
        initial_state(kEightUnitModeCaption, p_->variant, &p_->state, &size);
        return add1(out, kEightUnitSWF, w, h, vertical);
      }
      // With fewer than two numbers the control is skipped and counts as success; false comes only
      // from add1, when the pool is empty.
      case 0x56: return n < 2 || add1(out, kEightUnitSDF, v[0], v[1]);
      case 0x57: return n < 2 || add1(out, kEightUnitSSM, v[0], v[1]);
      case 0x58: return add1(out, kEightUnitSHS, v[0]);
      case 0x59: return add1(out, kEightUnitSVS, v[0]);
      case 0x5F: return n < 2 || add1(out, kEightUnitSDP, v[0], v[1]);
      case 0x61: return n < 2 || add1(out, kEightUnitACPS, v[0], v[1]);
      // The second number is optional, and 0 takes its place when it is absent or 128 or more.
      case 0x63: return add1(out, kEightUnitORN, v[0], (n >= 2 && v[1] < 128) ? v[1] : 0);
      case 0x65: return add1(out, kEightUnitCFS, v[0]);
      case 0x67: return n < 2 || v[0] >= 128 || add1(out, kEightUnitSCR, v[0], v[1]);
      case 0x68: return add1(out, kEightUnitPRA, v[0]);
      case 0x6E: return v[0] >= 128 || add1(out, kEightUnitRCS, v[0]);
      default: return true;
    }
  }

  // CSI 0x30 0x20 0x69 ... CSI 0x31 0x20 0x69, then optional binary parts.
  bool acs(uint32_t& i, uint32_t end, Builder& out, int depth) {
    static constexpr uint8_t kClose[4] = {0x9B, 0x31, 0x20, 0x69};
    // The first closing marker ends the main text; the search starts behind the four bytes of the
    // opening one.
    const uint32_t close = find(b_, i + 4, end, kClose, 4);
    if (close == end) return false;
    EightUnitCodeEntity* e = add(out, kEightUnitAcsBlock);
    if (e == nullptr) return false;
    Builder main;
    // Unlike an alternative text, the main text runs on the current designations and leaves its
    // changes in force.
    const bool ok = parse(i + 4, close, main, depth + 1);
    e->u.list[0] = main.head;
    if (!ok) return false;
    i = close + 4;
    // Binary parts may follow directly, one for each of slots 1 and 2, in either order. Anything
    // else ends the block and is left to step().
    for (;;) {
      int slot;
      uint8_t opening;
      if (starts(b_, i, end, reinterpret_cast<const uint8_t*>("\x9B\x32\x20\x69"), 4)) {
        slot = 1;
        opening = 0x32;
      } else if (starts(b_, i, end, reinterpret_cast<const uint8_t*>("\x9B\x34\x20\x69"), 4)) {
        slot = 2;
        opening = 0x34;
      } else {
        return true;
      }
      // A part closes with its opening number plus one: 0x32 with 0x33, 0x34 with 0x35.
      const uint8_t closing[4] = {0x9B, static_cast<uint8_t>(opening + 1), 0x20, 0x69};
      const uint32_t part_end = find(b_, i + 4, end, closing, 4);
      // A missing end, or a second part for a slot already filled, breaks the text; overwriting
      // the link would lose the first list's blocks to the pool.
      if (part_end == end || e->u.list[slot] != nullptr) return false;
      Builder bin;
      const bool chunk_ok = chunks(i + 4, part_end, bin);
      e->u.list[slot] = bin.head;
      if (!chunk_ok) return false;
      i = part_end + 4;
    }
  }

  // Handles one character or control at i and moves i past it. False ends the whole parse.
  bool step(uint32_t& i, uint32_t end, Builder& out, int depth) {
    const uint8_t b = b_[i];
    if ((b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) return character(i, end, out, depth);
    CodeState& s = p_->state;
    // True when the n-th byte after the control lies within the text.
    auto param = [&](uint32_t n) { return i + n < end; };
    switch (b) {
      case 0x20: ++i; return sized(out, kEightUnitSpace);
      case 0x7F: ++i; return sized(out, kEightUnitDelete);
      case 0x00: ++i; return add(out, kEightUnitNul) != nullptr;
      case 0x0C: ++i; return add(out, kEightUnitClearScreen) != nullptr;
      case 0x0D: ++i; return add(out, kEightUnitReturn) != nullptr;
      case 0x08: ++i; return add(out, kEightUnitAPB) != nullptr;
      case 0x09: ++i; return add(out, kEightUnitAPF) != nullptr;
      case 0x0A: ++i; return add(out, kEightUnitAPD) != nullptr;
      case 0x0B: ++i; return add(out, kEightUnitAPU) != nullptr;
      case 0x16:
        if (!param(1)) return false;
        i += 2;
        // i is already past the parameter, hence i - 1; the low six bits are the count.
        return add1(out, kEightUnitPAPF, b_[i - 1] & 0x3F);
      case 0x1C: {
        if (!param(2)) return false;
        const uint8_t p1 = b_[i + 1], p2 = b_[i + 2];
        // Both position bytes must lie in 0x40..0x7F, and their low six bits count: 1C 42 45 gives
        // 2 and 5.
        if (p1 < 0x40 || p1 > 0x7F || p2 < 0x40 || p2 > 0x7F) return false;
        i += 3;
        return add1(out, kEightUnitAPS, p1 & 0x3F, p2 & 0x3F);
      }
      // The shifts change only the state and add no entity.
      case 0x0E: s.gl = 1; ++i; return true;
      case 0x0F: s.gl = 0; ++i; return true;
      case 0x19: s.ss2 = 1; s.ss3 = 0; ++i; return true;
      case 0x1D: s.ss3 = 1; s.ss2 = 0; ++i; return true;
      // 0 is normal, 1 middle and 2 small, so the codes 0x88..0x8A run the other way.
      case 0x88: ++i; return set_size(out, 2);
      case 0x89: ++i; return set_size(out, 1);
      case 0x8A: ++i; return set_size(out, 0);
      case 0x8B: {
        if (!param(1)) return false;
        const uint8_t p = b_[i + 1];
        i += 2;
        // 0x41, 0x44 and 0x45 give sizes 3, 4 and 5; any other parameter sets the normal size.
        return set_size(out, p == 0x41 ? 3 : p == 0x44 ? 4 : p == 0x45 ? 5 : 0);
      }
      case 0x90: {
        if (!param(1)) return false;
        const uint8_t p = b_[i + 1];
        // 0x20 announces a palette change, with the palette number in the low four bits of the
        // byte after it.
        if (p == 0x20) {
          if (!param(2)) return false;
          const uint8_t q = b_[i + 2];
          i += 3;
          return add1(out, kEightUnitPalette, q & 0x0F);
        }
        i += 2;
        // Parameters outside the table below are skipped without an entity.
        if (p < 0x40 || p > 0x7F) return true;
        static constexpr uint8_t kKinds[4] = {kEightUnitForeground, kEightUnitBackground,
                                              kEightUnitForegroundHalftone, kEightUnitBackgroundHalftone};
        // The high four bits pick the kind and the low four the colour: 0x57 gives kKinds[1],
        // background, with colour 7.
        return add1(out, kKinds[(p >> 4) - 4], p & 0x0F);
      }
      case 0x91: {
        if (!param(1)) return false;
        const uint8_t p = b_[i + 1];
        const int32_t v = p == 0x40 ? 0 : p == 0x47 ? 1 : p == 0x4F ? 2 : -1;
        // Unlike an unknown colour, an unknown flash parameter fails the parse.
        if (v < 0) return false;
        i += 2;
        return add1(out, kEightUnitFlash, v);
      }
      case 0x93:
        if (!param(1)) return false;
        i += 2;
        return add1(out, kEightUnitPOL, b_[i - 1]);
      case 0x97:
        if (!param(1)) return false;
        i += 2;
        return add1(out, kEightUnitHLC, b_[i - 1]);
      case 0x98:
        if (!param(1)) return false;
        i += 2;
        return add1(out, kEightUnitRPC, b_[i - 1] & 0x3F);
      case 0x9A: ++i; return add1(out, kEightUnitUnderline, 1);
      case 0x99: ++i; return add1(out, kEightUnitUnderline, 0);
      case 0x9D: {
        // Only the form with 0x20 is taken; any other fails the parse.
        if (!param(2) || b_[i + 1] != 0x20) return false;
        const uint8_t p = b_[i + 2];
        if (p < 0x40 || p > 0x7F) return false;
        i += 3;
        // 0x45 gives 5 * 100 = 500.
        return add1(out, kEightUnitTime, (p & 0x3F) * 100);
      }
      case 0x1B: return escape(i, end);
      case 0x9B: return csi(i, end, out, depth);
      default:
        // These eight codes set foreground colours 0 to 7 without a parameter.
        if (b >= 0x80 && b <= 0x87) {
          ++i;
          return add1(out, kEightUnitForeground, b - 0x80);
        }
        // Controls not listed, and bytes such as 0xA0 and 0xFF, fail the parse.
        return false;
    }
  }

  EightUnitCodeParser* p_;
  const uint8_t* b_;
};

// Siblings are walked in a loop and only child lists recurse, so the stack grows with the nesting
// and not with the length of the text.
void free_list(MemoryBlockManager* pool, EightUnitCodeEntity* e) {
  while (e != nullptr) {
    // Read before the block goes back to the pool.
    EightUnitCodeEntity* next = e->next;
    // A chunk holds bytes and is given no child list; the other kinds have null links unless a
    // list was attached.
    if (e->kind != kEightUnitBinaryChunk) {
      // Indexed: the packed entity's array cannot be bound to a reference.
      for (int k = 0; k < 3; ++k) free_list(pool, e->u.list[k]);
    }
    MemoryBlockManager_free(pool, e);
    e = next;
  }
}

uint32_t memory_size(uint32_t entities) {
  const uint32_t pool = MemoryBlockManager_getMemorySize(kEntityBlockSize, entities);
  // A pool size of 0 is passed on as 0, which create() takes as a failure.
  return pool == 0 ? 0 : pool + kHandleSlack;
}

// Lays out the caller's block as alignment bytes, handle, then pool. A null return does not
// release the block here.
EightUnitCodeParser* create(int32_t mode, uint32_t entities, int32_t variant, MemoryResource memory) {
  const uint32_t need = memory_size(entities);
  if (memory.data == nullptr || need == 0 || memory.size < need) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(memory.data);
  // Rounds up to a multiple of 4: 0x1001 becomes 0x1004, the worst case of three lost bytes.
  const uintptr_t at = (base + 3u) & ~static_cast<uintptr_t>(3u);
  auto* p = reinterpret_cast<EightUnitCodeParser*>(at);
  memset(p, 0, sizeof *p);
  p->memory = memory;
  const uintptr_t pool_at = at + sizeof(EightUnitCodeParser);
  MemoryResource pool_memory;
  // The pool gets what is left after the alignment bytes and the handle.
  MemoryResource_set(&pool_memory, reinterpret_cast<void*>(pool_at),
                     static_cast<uint32_t>(memory.size - (pool_at - base)), nullptr, nullptr);
  p->pool = MemoryBlockManager_create(kEntityBlockSize, entities, pool_memory);
  if (p->pool == nullptr) return nullptr;
  p->mode = mode;
  // Every value but 1 counts as variant 0.
  p->variant = variant == 1 ? 1 : 0;
  initial_state(p->mode, p->variant, &p->state, &p->size);
  return p;
}

}  // namespace

extern "C" {

// The least memory.size that the matching create function accepts.
uint32_t EightUnitCodeParser_PSISI_getMemorySize(void) { return memory_size(kPsiSiEntities); }
uint32_t EightUnitCodeParser_Caption_getMemorySize(void) { return memory_size(kCaptionEntities); }

EightUnitCodeParser* EightUnitCodeParser_PSISI_create(int32_t variant, MemoryResource memory) {
  return create(kEightUnitModePsiSi, kPsiSiEntities, variant, memory);
}

EightUnitCodeParser* EightUnitCodeParser_Caption_create(int32_t variant, MemoryResource memory) {
  return create(kEightUnitModeCaption, kCaptionEntities, variant, memory);
}

// Switches a caption parser to one-seg; a PSI/SI parser refuses. The start state is rebuilt from
// the mode by the next parse, so the change reaches whole texts only.
int32_t EightUnitCodeParser_change_OnesegCaption(EightUnitCodeParser* parser) {
  if (parser == nullptr || parser->mode == kEightUnitModePsiSi) return 1;
  parser->mode = kEightUnitModeOnesegCaption;
  return 0;
}

int32_t EightUnitCodeParser_change_Caption(EightUnitCodeParser* parser) {
  if (parser == nullptr || parser->mode == kEightUnitModePsiSi) return 1;
  parser->mode = kEightUnitModeCaption;
  return 0;
}

// Returns 1 both when it refuses to start and when the text breaks a rule. In the second case the
// list built so far is still handed out and, even if null, must be given to clear before the next
// parse.
int32_t EightUnitCodeParser_parse(EightUnitCodeParser* parser, const uint8_t* bytes, uint32_t length,
                                  EightUnitCodeEntity** list) {
  if (parser == nullptr || list == nullptr) return 1;
  *list = nullptr;
  if (parser->outstanding || bytes == nullptr || length == 0) return 1;
  // Each text starts afresh; designations, shifts and size do not carry over from the one before.
  initial_state(parser->mode, parser->variant, &parser->state, &parser->size);
  Builder out;
  Run run(parser, bytes);
  const bool ok = run.parse(0, length, out, 0);
  parser->list = out.head;
  parser->outstanding = 1;
  *list = out.head;
  return ok ? 0 : 1;
}

int32_t EightUnitCodeParser_clear(EightUnitCodeParser* parser, EightUnitCodeEntity* list) {
  // Only the very list that parse handed out is accepted, null included when parse added nothing.
  if (parser == nullptr || !parser->outstanding || list != parser->list) return 1;
  free_list(parser->pool, parser->list);
  parser->list = nullptr;
  parser->outstanding = 0;
  return 0;
}

void EightUnitCodeParser_delete(EightUnitCodeParser* parser) {
  if (parser == nullptr) return;
  // The entities go back while the pool still exists; after this the pool itself can go.
  if (parser->outstanding) EightUnitCodeParser_clear(parser, parser->list);
  MemoryBlockManager_delete(parser->pool);
  // Copied out first, because the parser lies inside the memory being released.
  const MemoryResource memory = parser->memory;
  MemoryResource_release(memory);
}

EightUnitCodeConverterInterface* EightUnitCodeConverterInterface_create(
    EightUnitGetBufferSize getBufferSize, EightUnitConvertTwoByte convertKanji1,
    EightUnitConvertSized convertAlphabetNumber, EightUnitConvertSized convertKatakana,
    EightUnitConvertSized convertHirakana, EightUnitConvertSized convertJIS_X0201,
    EightUnitConvertSpecial convertSpecial, EightUnitConvertOne convertSpace,
    EightUnitConvertReturn convertReturn, EightUnitConvertOne convertLatin,
    EightUnitConvertOne convertLatinSpecial) {
  // All eleven functions are required, so the wrappers below call them without testing for null.
  if (getBufferSize == nullptr || convertKanji1 == nullptr || convertAlphabetNumber == nullptr ||
      convertKatakana == nullptr || convertHirakana == nullptr || convertJIS_X0201 == nullptr ||
      convertSpecial == nullptr || convertSpace == nullptr || convertReturn == nullptr ||
      convertLatin == nullptr || convertLatinSpecial == nullptr) {
    return nullptr;
  }
  auto* c = static_cast<EightUnitCodeConverterInterface*>(malloc(sizeof(EightUnitCodeConverterInterface)));
  if (c == nullptr) return nullptr;
  *c = EightUnitCodeConverterInterface{getBufferSize, convertKanji1, convertAlphabetNumber, convertKatakana,
                                       convertHirakana, convertJIS_X0201, convertSpecial, convertSpace,
                                       convertReturn, convertLatin, convertLatinSpecial};
  return c;
}

// Takes null as well, since free does.
void EightUnitCodeConverterInterface_delete(EightUnitCodeConverterInterface* converter) { free(converter); }

uint32_t EightUnitCodeConverterInterface_getBufferSize(const EightUnitCodeConverterInterface* c) {
  return c == nullptr ? 0 : c->getBufferSize();
}

namespace {
// *length is the capacity of `out` on entry and the byte count on return, so a caller must set it
// again before each call. `out` itself is not tested.
bool room(const EightUnitCodeConverterInterface* c, const uint8_t* length) {
  return c != nullptr && length != nullptr && *length >= c->getBufferSize();
}
}  // namespace

int32_t EightUnitCodeConverterInterface_convertKanji1(const EightUnitCodeConverterInterface* c, uint8_t row,
                                                      uint8_t cell, uint8_t flag, uint8_t* out, uint8_t* length) {
  // -1 means that the call was refused for lack of a converter or room; other results come from
  // the conversion function. The wrappers below work the same way, and the flag is handed on as
  // the size.
  return room(c, length) ? c->convertKanji1(row, cell, flag, out, length) : -1;
}
int32_t EightUnitCodeConverterInterface_convertAlphabetNumber(const EightUnitCodeConverterInterface* c,
                                                              uint8_t code, uint8_t flag, uint8_t* out,
                                                              uint8_t* length) {
  return room(c, length) ? c->convertAlphabetNumber(code, flag, out, length) : -1;
}
int32_t EightUnitCodeConverterInterface_convertKatakana(const EightUnitCodeConverterInterface* c, uint8_t code,
                                                        uint8_t flag, uint8_t* out, uint8_t* length) {
  return room(c, length) ? c->convertKatakana(code, flag, out, length) : -1;
}
int32_t EightUnitCodeConverterInterface_convertHirakana(const EightUnitCodeConverterInterface* c, uint8_t code,
                                                        uint8_t flag, uint8_t* out, uint8_t* length) {
  return room(c, length) ? c->convertHirakana(code, flag, out, length) : -1;
}
int32_t EightUnitCodeConverterInterface_convertJIS_X0201(const EightUnitCodeConverterInterface* c, uint8_t code,
                                                         uint8_t flag, uint8_t* out, uint8_t* length) {
  return room(c, length) ? c->convertJIS_X0201(code, flag, out, length) : -1;
}
int32_t EightUnitCodeConverterInterface_convertSpecial(const EightUnitCodeConverterInterface* c, uint8_t row,
                                                       uint8_t cell, uint8_t* out, uint8_t* length) {
  // This is the function the caller gave at creation, so its results are its own.
  return room(c, length) ? c->convertSpecial(row, cell, out, length) : -1;
}
int32_t EightUnitCodeConverterInterface_convertSpace(const EightUnitCodeConverterInterface* c, uint8_t width,
                                                     uint8_t* out, uint8_t* length) {
  return room(c, length) ? c->convertSpace(width, out, length) : -1;
}
int32_t EightUnitCodeConverterInterface_convertReturn(const EightUnitCodeConverterInterface* c, uint8_t* out,
                                                      uint8_t* length) {
  // A line break can take several bytes (four in UTF-16, two in Shift_JIS), so it needs the same
  // room check.
  return room(c, length) ? c->convertReturn(out, length) : -1;
}
int32_t EightUnitCodeConverterInterface_convertLatin(const EightUnitCodeConverterInterface* c, uint8_t code,
                                                     uint8_t* out, uint8_t* length) {
  return room(c, length) ? c->convertLatin(code, out, length) : -1;
}
int32_t EightUnitCodeConverterInterface_convertLatinSpecial(const EightUnitCodeConverterInterface* c,
                                                            uint8_t code, uint8_t* out, uint8_t* length) {
  // With the Shift_JIS converter this gives 1 for every code once the room check has passed.
  return room(c, length) ? c->convertLatinSpecial(code, out, length) : -1;
}

}  // extern "C"
