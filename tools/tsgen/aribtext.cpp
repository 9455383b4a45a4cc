#include "tools/tsgen/aribtext.h"

#include <iconv.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn::tsgen {
namespace {

constexpr uint8_t kKanji = 0x42, kAlnum = 0x4A, kHiragana = 0x30, kKatakana = 0x31,
                  kJisKatakana = 0x49, kAdditional = 0x3B;

// Additional symbols with a code point of their own: {row, first cell, first code point, count}.
// The others of rows 85, 86 and 90 to 94 get private-use code points in table order (below).
struct Run { uint8_t row, cell; char32_t cp; uint8_t count; };
constexpr Run kListedSymbols[] = {
    {85, 3, 0x4EFD, 1}, {85, 4, 0x4EFF, 1}, {85, 5, 0x4F9A, 1}, {85, 6, 0x4FC9, 1},
    {85, 7, 0x509C, 1}, {85, 8, 0x511E, 1}, {85, 9, 0x51BC, 1}, {85, 11, 0x5307, 1},
    {85, 12, 0x5361, 1}, {85, 13, 0x536C, 1}, {85, 16, 0x544D, 1}, {85, 17, 0x5496, 1},
    {85, 18, 0x549C, 1}, {85, 19, 0x54A9, 1}, {85, 20, 0x550E, 1}, {85, 21, 0x554A, 1},
    {85, 22, 0x5672, 1}, {85, 23, 0x56E4, 1}, {85, 24, 0x5733, 1}, {85, 25, 0x5734, 1},
    {85, 26, 0x585A, 1}, {85, 27, 0x5880, 1}, {85, 28, 0x59E4, 1}, {85, 29, 0x5A23, 1},
    {85, 30, 0x5A55, 1}, {85, 31, 0x5BEC, 1}, {85, 34, 0x5EAC, 1}, {85, 35, 0x5F34, 1},
    {85, 36, 0x5F45, 1}, {85, 37, 0x5FB7, 1}, {85, 38, 0x6017, 1}, {85, 40, 0x6130, 1},
    {85, 41, 0x6624, 1}, {85, 42, 0x66C8, 1}, {85, 43, 0x66D9, 1}, {85, 44, 0x66FA, 1},
    {85, 45, 0x66FB, 1}, {85, 48, 0x6911, 1}, {85, 49, 0x693B, 1}, {85, 50, 0x6A45, 1},
    {85, 51, 0x6A91, 1}, {85, 52, 0x6ADB, 1}, {85, 56, 0x6BF1, 1}, {85, 57, 0x6CE0, 1},
    {85, 58, 0x6D2E, 1}, {85, 59, 0x6D77, 1}, {85, 60, 0x6DBF, 1}, {85, 61, 0x6DCA, 1},
    {85, 62, 0x6DF8, 1}, {85, 63, 0x6E1A, 1}, {85, 64, 0x6F5E, 1}, {85, 65, 0x6FF9, 1},
    {85, 66, 0x7064, 1}, {85, 69, 0x7147, 1}, {85, 70, 0x71C1, 1}, {85, 71, 0x7200, 1},
    {85, 72, 0x739F, 1}, {85, 73, 0x73A8, 1}, {85, 74, 0x73C9, 1}, {85, 75, 0x73D6, 1},
    {85, 76, 0x741B, 1}, {85, 77, 0x7421, 1}, {85, 78, 0x7422, 1}, {85, 79, 0x7426, 1},
    {85, 80, 0x742A, 1}, {85, 81, 0x742C, 1}, {85, 82, 0x7439, 1}, {85, 83, 0x744B, 1},
    {85, 85, 0x7575, 1}, {85, 86, 0x7581, 1}, {85, 87, 0x7772, 1}, {85, 89, 0x78C8, 1},
    {85, 90, 0x78E0, 1}, {85, 91, 0x7947, 1}, {85, 92, 0x79AE, 1},
    {86, 2, 0x79DA, 1}, {86, 3, 0x7A1E, 1}, {86, 4, 0x7B7F, 1}, {86, 5, 0x7C31, 1},
    {86, 7, 0x7D8B, 1}, {86, 8, 0x7FA1, 1}, {86, 9, 0x8118, 1}, {86, 10, 0x813A, 1},
    {86, 12, 0x82AE, 1}, {86, 13, 0x845B, 1}, {86, 14, 0x84DC, 1}, {86, 15, 0x84EC, 1},
    {86, 16, 0x8559, 1}, {86, 17, 0x85CE, 1}, {86, 18, 0x8755, 1}, {86, 19, 0x87EC, 1},
    {86, 20, 0x880B, 1}, {86, 21, 0x88F5, 1}, {86, 22, 0x89D2, 1}, {86, 23, 0x8AF6, 1},
    {86, 24, 0x8DCE, 1}, {86, 25, 0x8FBB, 1}, {86, 26, 0x8FF6, 1}, {86, 27, 0x90DD, 1},
    {86, 28, 0x9127, 1}, {86, 29, 0x912D, 1}, {86, 30, 0x91B2, 1}, {86, 31, 0x9233, 1},
    {86, 32, 0x9288, 1}, {86, 33, 0x9321, 1}, {86, 34, 0x9348, 1}, {86, 35, 0x9592, 1},
    {86, 36, 0x96DE, 1}, {86, 37, 0x9903, 1}, {86, 38, 0x9940, 1}, {86, 39, 0x9AD9, 1},
    {86, 40, 0x9BD6, 1}, {86, 41, 0x9DD7, 1}, {86, 42, 0x9EB4, 1}, {86, 43, 0x9EB5, 1},
    {92, 11, 0x33A1, 1}, {92, 12, 0x33A5, 1}, {92, 13, 0x339D, 1}, {92, 14, 0x33A0, 1},
    {92, 15, 0x33A4, 1}, {92, 17, 0x2488, 9}, {92, 42, 0x3233, 1}, {92, 43, 0x3236, 1},
    {92, 44, 0x3232, 1}, {92, 45, 0x3231, 1}, {92, 46, 0x3239, 1}, {92, 48, 0x25B6, 1},
    {92, 49, 0x25C0, 1}, {92, 50, 0x3016, 1}, {92, 51, 0x3017, 1}, {92, 86, 0x00AE, 1},
    {92, 87, 0x00A9, 1},
    {93, 1, 0x322A, 7}, {93, 8, 0x3237, 1}, {93, 9, 0x337E, 1}, {93, 10, 0x337D, 1},
    {93, 11, 0x337C, 1}, {93, 12, 0x337B, 1}, {93, 15, 0x3036, 1}, {93, 39, 0x2113, 1},
    {93, 40, 0x338F, 1}, {93, 41, 0x3390, 1}, {93, 42, 0x33CA, 1}, {93, 43, 0x339E, 1},
    {93, 44, 0x33A2, 1}, {93, 45, 0x3371, 1}, {93, 48, 0x00BD, 1}, {93, 50, 0x2153, 1},
    {93, 51, 0x2154, 1}, {93, 52, 0x00BC, 1}, {93, 53, 0x00BE, 1}, {93, 54, 0x2155, 6},
    {93, 61, 0x215B, 1}, {93, 64, 0x2600, 3}, {93, 72, 0x2666, 1}, {93, 73, 0x2665, 1},
    {93, 74, 0x2663, 1}, {93, 75, 0x2660, 1}, {93, 78, 0x203C, 1}, {93, 90, 0x266C, 1},
    {94, 1, 0x2160, 12}, {94, 13, 0x2470, 16}, {94, 65, 0x2460, 16}, {94, 81, 0x2776, 10},
};

// The broadcast marks of row 90 as the Unicode standard encodes them (enclosed letters and
// ideographs); accepted beside their private-use code points.
constexpr char32_t kRow90FromCell48[] = {
    0x1F14A, 0x1F14C, 0x1F13F, 0x1F146, 0x1F14B, 0x1F210, 0x1F211, 0x1F212, 0x1F213,
    0x1F142, 0x1F214, 0x1F215, 0x1F216, 0x1F14D, 0x1F131, 0x1F13D, 0x2B1B,  0x2B24,
    0x1F217, 0x1F218, 0x1F219, 0x1F21A, 0x1F21B, 0x26BF,  0x1F21C, 0x1F21D, 0x1F21E,
    0x1F21F, 0x1F220, 0x1F221, 0x1F222, 0x1F223, 0x1F224, 0x1F225, 0x1F14E,
};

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
  // minus, yen and not signs), then additional symbols, then JIS X 0213 as the last resort.
  for (int row = 1; row <= 84; ++row)
    for (int cell = 1; cell <= 94 && cp932.ok() && shared_kanji_row(row); ++cell) {
      int j1 = row + 0x20, j2 = cell + 0x20;
      uint8_t s1 = static_cast<uint8_t>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
      uint8_t s2 = static_cast<uint8_t>(j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E));
      const uint8_t s[2] = {s1, s2};
      add(t, cp932.one(s, 2), code(kKanji, row, cell));
    }
  unsigned n = 0;
  for (int row : {85, 86, 90, 91, 92, 93, 94})
    for (int cell = 1; cell <= 94; ++cell) {
      char32_t listed = 0;
      for (const Run& r : kListedSymbols)
        if (r.row == row && cell >= r.cell && cell < r.cell + r.count) listed = r.cp + (cell - r.cell);
      if (listed == 0) {
        add(t, 0xE000 + (n / 128) * 256 + 0x80 + (n % 128), code(kAdditional, row, cell));
        ++n;
      } else {
        add(t, listed, code(kAdditional, row, cell));
      }
    }
  for (size_t i = 0; i < std::size(kRow90FromCell48); ++i)
    t[kRow90FromCell48[i]] = code(kAdditional, 90, 48 + static_cast<int>(i));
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

bool two_byte(uint8_t set) { return set == kKanji || set == kAdditional; }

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
