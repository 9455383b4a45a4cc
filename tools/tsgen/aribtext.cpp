#include "tools/tsgen/aribtext.h"

#include <iconv.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/broadcast/aribtext_tables.h"

namespace quarn::tsgen {
namespace {

constexpr uint8_t kKanji = 0x42, kAlnum = 0x4A, kHiragana = 0x30, kKatakana = 0x31,
                  kJisKatakana = 0x49;

constexpr uint32_t code(uint8_t set, int row, int cell) {
  return static_cast<uint32_t>(set) << 16 | static_cast<uint32_t>(row) << 8 | static_cast<uint32_t>(cell);
}

class Iconv {
 public:
  explicit Iconv(const char* from) : cd_(iconv_open("UTF-32BE", from)) {}
  ~Iconv() { if (ok()) iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The one code point that `in` decodes to, or 0 (none, several, or an error).
  char32_t one(const uint8_t* in, size_t n) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char src[4];
    for (size_t i = 0; i < n; ++i) src[i] = static_cast<char>(in[i]);
    uint8_t dst[16];
    char* ip = src;
    char* op = reinterpret_cast<char*>(dst);
    size_t il = n, ol = sizeof dst;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return 0;
    if (sizeof dst - ol != 4) return 0;
    return static_cast<char32_t>(dst[0]) << 24 | dst[1] << 16 | dst[2] << 8 | dst[3];
  }

 private:
  iconv_t cd_;
};

using Table = std::unordered_map<char32_t, uint32_t>;

void add(Table& t, char32_t cp, uint32_t c) {
  if (cp != 0) t.emplace(cp, c);  // the first source to name a code point wins
}

// Row 13 and the rows from 85 on differ between JIS X 0208 extensions and the broadcast sets
// (the broadcast puts its additional symbols there), so only rows that the kanji set shares
// are taken from the vendor and JIS X 0213 converters.
bool shared_kanji_row(int row) { return row != 13 && row < 85; }

Table build_table() {
  Table t;
  // Positions whose common Unicode forms the converters disagree on: the forms that decoders of
  // the broadcast produce for them.
  add(t, 0x203E, code(kKanji, 1, 17));
  add(t, 0x2014, code(kKanji, 1, 29));
  add(t, 0x00A5, code(kKanji, 1, 79));
  add(t, 0xFF5F, code(kKanji, 2, 54));
  add(t, 0xFF60, code(kKanji, 2, 55));
  Iconv euc("EUC-JP"), cp932("CP932"), x0213("EUC-JISX0213");
  for (int row = 1; row <= 94; ++row)
    for (int cell = 1; cell <= 94; ++cell) {
      const uint8_t e[2] = {static_cast<uint8_t>(0xA0 + row), static_cast<uint8_t>(0xA0 + cell)};
      if (euc.ok() && row < 85) add(t, euc.one(e, 2), code(kKanji, row, cell));
    }
  // Variants that other converters give the same JIS X 0208 positions (wave dash, dashes,
  // minus, yen and not signs), then additional symbols and kanji, then JIS X 0213 as the last
  // resort (a JIS X 0213 code is one that broadcast decoders cannot read).
  for (int row = 1; row <= 84; ++row)
    for (int cell = 1; cell <= 94 && cp932.ok() && shared_kanji_row(row); ++cell) {
      int j1 = row + 0x20, j2 = cell + 0x20;
      uint8_t s1 = static_cast<uint8_t>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
      uint8_t s2 = static_cast<uint8_t>(j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E));
      const uint8_t s[2] = {s1, s2};
      add(t, cp932.one(s, 2), code(kKanji, row, cell));
    }
  // The additional symbols and kanji, from the text library's table: broadcasters write them
  // as rows 85, 86 and 90 to 94 of the kanji set, which receivers read without a designation.
  // A symbol without a Unicode character is reached through its private-use code point.
  for (int row : quarn::broadcast::aribtext::kSymbolRows)
    for (int cell = 1; cell <= 94; ++cell)
      add(t, quarn::broadcast::aribtext::symbol_unicode(row, cell), code(kKanji, row, cell));
  for (int row = 1; row <= 84; ++row)
    for (int cell = 1; cell <= 94 && x0213.ok() && shared_kanji_row(row); ++cell) {
      const uint8_t e[2] = {static_cast<uint8_t>(0xA0 + row), static_cast<uint8_t>(0xA0 + cell)};
      add(t, x0213.one(e, 2), code(kKanji, row, cell));
    }
  return t;
}

const Table& table() {
  static const Table t = build_table();  // immutable once built
  return t;
}

// Decodes one UTF-8 sequence at s[i]; returns U+FFFD for malformed input.
char32_t next_utf8(std::string_view s, size_t& i) {
  auto b = static_cast<uint8_t>(s[i++]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0 || b >= 0xF8) return 0xFFFD;
  char32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (static_cast<uint8_t>(s[i++]) & 0x3F);
  }
  return cp;
}

bool two_byte(uint8_t set) { return set == kKanji; }

class Encoder {
 public:
  explicit Encoder(TextStart start) {
    g_ = {kKanji, kAlnum, kHiragana, start == TextStart::kCaption ? uint8_t{0x70} : kKatakana};
  }

  void put(char32_t cp) {
    if (cp == '\n') { w_.u8(0x0D); return; }
    if (cp == '\r') return;
    // Half-width text is the alphanumeric set (and SP) in middle size; everything else is
    // written in normal size, where SP would be a full-width space.
    if (cp == 0x20) { size(kMiddle); w_.u8(0x20); return; }
    if (cp >= 0x21 && cp <= 0x7E && cp != '\\' && cp != '~') { size(kMiddle); emit(kAlnum, static_cast<uint8_t>(cp)); return; }
    if (cp >= 0xFF61 && cp <= 0xFF9F) { size(kNormal); emit(kJisKatakana, static_cast<uint8_t>(cp - 0xFF61 + 0x21)); return; }
    size(kNormal);
    if (cp == '\\') cp = 0xFF3C;
    if (cp == '~') cp = 0xFF5E;
    uint32_t c = arib_two_byte_code(cp);
    if (c == 0) { ++substituted_; c = code(kKanji, 2, 14); }
    const uint8_t set = static_cast<uint8_t>(c >> 16), row = static_cast<uint8_t>(c >> 8),
                  cell = static_cast<uint8_t>(c);
    if (set == kKanji && row == 4 && cell <= 83) { emit(kHiragana, 0x20 + cell); return; }
    if (set == kKanji && row == 5 && cell <= 86) { emit(kKatakana, 0x20 + cell); return; }
    if (set == kKanji) {
      // Long vowel, full stop, brackets, comma and middle dot exist in both kana sets too.
      static constexpr std::pair<uint16_t, uint8_t> kKanaExtras[] = {
          {0x011C, 0x79}, {0x0103, 0x7A}, {0x0136, 0x7B}, {0x0137, 0x7C}, {0x0102, 0x7D}, {0x0106, 0x7E}};
      uint8_t gr = g_[gr_];
      for (auto [kuten, byte] : kKanaExtras)
        if (kuten == (c & 0xFFFF) && (gr == kHiragana || gr == kKatakana)) { emit(gr, byte); return; }
    }
    emit(set, 0x20 + row, 0x20 + cell);
  }

  EncodedText finish() { return {w_.take(), substituted_}; }

 private:
  static constexpr uint8_t kNormal = 0x8A, kMiddle = 0x89;  // NSZ, MSZ
  void size(uint8_t s) {
    if (size_ != s) w_.u8(s);
    size_ = s;
  }
  uint8_t size_ = kNormal;

  void emit(uint8_t set, uint8_t b1, uint8_t b2 = 0) {
    int via = invoked(set);
    if (via < 0) via = invoke(set);
    uint8_t high = via == kGr ? 0x80 : 0;
    w_.u8(b1 | high);
    if (two_byte(set)) w_.u8(b2 | high);
  }

  // kGl or kGr when a buffer holding `set` is invoked there, else -1.
  int invoked(uint8_t set) const {
    if (g_[gl_] == set) return kGl;
    if (g_[gr_] == set) return kGr;
    return -1;
  }

  // Designates `set` into its usual buffer when needed and invokes that buffer.
  int invoke(uint8_t set) {
    int buf = set == kKanji ? 0 : set == kAlnum ? 1 : set == kHiragana ? 2 : 3;
    if (g_[buf] != set) {
      w_.u8(0x1B);
      if (two_byte(set)) {
        w_.u8(0x24);
        if (buf != 0) w_.u8(0x28 + buf);
      } else {
        w_.u8(0x28 + buf);
      }
      w_.u8(set);
      g_[buf] = set;
    }
    if (buf == gl_) return kGl;  // designated into a buffer that is already invoked
    if (buf == gr_) return kGr;
    switch (buf) {
      case 0: w_.u8(0x0F); gl_ = 0; return kGl;                 // LS0
      case 1: w_.u8(0x0E); gl_ = 1; return kGl;                 // LS1
      case 2: w_.u8(0x1B).u8(0x7D); gr_ = 2; return kGr;        // LS2R
      default: w_.u8(0x1B).u8(0x7C); gr_ = 3; return kGr;      // LS3R
    }
  }

  static constexpr int kGl = 0, kGr = 1;
  std::array<uint8_t, 4> g_{};
  int gl_ = 0, gr_ = 2;
  ByteWriter w_;
  int substituted_ = 0;
};

}  // namespace

uint32_t arib_two_byte_code(char32_t cp) {
  const Table& t = table();
  auto it = t.find(cp);
  return it == t.end() ? 0 : it->second;
}

EncodedText encode_arib_text(std::string_view utf8, TextStart start) {
  Encoder enc(start);
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = next_utf8(utf8, i);
    enc.put(cp);
  }
  return enc.finish();
}

Bytes arib(std::string_view utf8, TextStart start) { return encode_arib_text(utf8, start).bytes; }

}  // namespace quarn::tsgen
