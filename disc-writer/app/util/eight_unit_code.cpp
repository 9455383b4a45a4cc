/*
 * Converts text to and from the 8-unit code of Japanese broadcasting, with Shift-JIS as the step
 * between it and UTF-8. For encoding, EightUnitCodeEncoder_Encode() joins a converter that splits
 * the Shift-JIS into characters with a callback that writes each one; EightUnitEncoderState
 * carries the active sets and size from one callback to the next. Decoding goes through one of two
 * shared CPsiSiCharDecoder objects, each behind its own lock and tied to its own handling of
 * external characters, and then through iconv.
 */
#include "disc-writer/app/util/eight_unit_code.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/broadcast/psisi_char_decoder.h"
#include "platform/broadcast/special_char.h"

namespace {

// Half-width katakana 0xA1-0xDF as JIS X 0208 (row << 8 | cell).
constexpr uint16_t kHalfKana[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565,
    0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F, 0x2531, 0x2533,
    0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564,
    0x2566, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

bool isAlnum(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// Shift-JIS pair → JIS X 0208 row and cell bytes.
void sjisToJis(uint8_t s1, uint8_t s2, uint8_t& row, uint8_t& cell) {
  // Each lead byte covers two JIS rows: a second byte below 0x9F means the odd one, from 0x9F the
  // even one. Lead bytes skip 0xA0-0xDF, hence the larger offset from 0xE0, and second bytes skip
  // 0x7F, hence the extra one from 0x80. For 0x88 0x9F the row is 0x18 << 1 = 0x30 and the cell
  // 0x9F - 0x7E = 0x21.
  int r = ((s1 - (s1 >= 0xE0 ? 0xB0 : 0x70)) << 1);
  if (s2 < 0x9F) {
    r -= 1;
    cell = static_cast<uint8_t>(s2 - (s2 >= 0x80 ? 0x20 : 0x1F));
  } else {
    cell = static_cast<uint8_t>(s2 - 0x7E);
  }
  row = static_cast<uint8_t>(r);
}

struct Replacement {
  int row, cell;
  const char* utf8;
};

// The readable texts of the caption font's external characters; every other cell of rows 85,
// 86 and 90-94 is dropped.
constexpr Replacement kReplacements[] = {
    {90, 48, "[HD]"},  {90, 49, "[SD]"}, {90, 50, "[P]"},  {90, 51, "[W]"},  {90, 52, "[MV]"}, {90, 53, "[手]"},
    {90, 54, "[字]"},  {90, 55, "[双]"}, {90, 56, "[デ]"}, {90, 57, "[S]"},  {90, 58, "[二]"}, {90, 59, "[多]"},
    {90, 60, "[解]"},  {90, 61, "[SS]"}, {90, 62, "[B]"},  {90, 63, "[N]"},  {90, 64, "■"},    {90, 65, "●"},
    {90, 66, "[天]"},  {90, 67, "[交]"}, {90, 68, "[映]"}, {90, 69, "[無]"}, {90, 70, "[料]"}, {90, 71, "[鍵]"},
    {90, 72, "[前]"},  {90, 73, "[後]"}, {90, 74, "[再]"}, {90, 75, "[新]"}, {90, 76, "[初]"}, {90, 77, "[終]"},
    {90, 78, "[生]"},  {90, 79, "[販]"}, {90, 80, "[声]"}, {90, 81, "[吹]"}, {90, 82, "[PPV]"}, {90, 83, "（秘）"},
    {90, 84, "他"},    {94, 65, "(1)"},  {94, 66, "(2)"},  {94, 67, "(3)"},  {94, 68, "(4)"},  {94, 69, "(5)"},
    {94, 70, "(6)"},   {94, 71, "(7)"},  {94, 72, "(8)"},  {94, 73, "(9)"},
};

}  // namespace

// Walks the Shift-JIS up to its length or the first zero byte. A nonzero result from output ends
// the walk and is returned as it is, which is how a full buffer reaches the caller.
int SjisEightUnitCodeEncoder_convert(const uint8_t* s, size_t length, EightUnitSpecialEncoder special,
                                     EightUnitOutputFunc output, void* user) {
  size_t i = 0;
  while (i < length && s[i] != 0) {
    const uint8_t b = s[i];
    uint8_t first = 0, second = 0, set = EUC_SET_KANJI, size = EUC_SIZE_NSZ;
    if (b == 0x0A || b == 0x0D) {
      i += (b == 0x0D && i + 1 < length && s[i + 1] == 0x0A) ? 2 : 1;
      first = 0x0D;
      set = EUC_SET_LINE_BREAK;
    } else if (b < 0x20) {
      ++i;
      continue;
    } else if (b == 0x20) {
      ++i;
      first = second = 0x21;
      size = EUC_SIZE_MSZ;
    } else if (b == 0x7E) {
      ++i;
      first = 0x21, second = 0x41;
    } else if (b >= 0x21 && b <= 0x7D) {
      ++i;
      first = b;
      set = EUC_SET_ALNUM;
      // Size is what separates half from full width within this set: "A" is 0x41 at EUC_SIZE_MSZ,
      // while the full-width letter 0x82 0x60 becomes the same 0x41 at EUC_SIZE_NSZ further down.
      size = isAlnum(b) ? EUC_SIZE_MSZ : EUC_SIZE_NSZ;
    } else if (b >= 0xA1 && b <= 0xDF) {
      uint16_t jis = kHalfKana[b - 0xA1];
      ++i;
      const uint8_t mark = i < length ? s[i] : 0;
      const bool voicable = b == 0xB3 || (b >= 0xB6 && b <= 0xC4) || (b >= 0xCA && b <= 0xCE);
      if (mark == 0xDE && voicable) {
        // JIS X 0208 puts a voiced kana one cell after the plain one and, for 0xCA-0xCE, the
        // semi-voiced one two after; the voiced form of 0xB3 lies elsewhere, so it is given
        // outright.
        jis = b == 0xB3 ? 0x2574 : static_cast<uint16_t>(jis + 1);
        ++i;
      } else if (mark == 0xDF && b >= 0xCA && b <= 0xCE) {
        jis = static_cast<uint16_t>(jis + 2);
        ++i;
      }
      first = static_cast<uint8_t>(jis >> 8), second = static_cast<uint8_t>(jis);
    } else {
      // A lead byte with nothing after it ends the walk without an error.
      if (i + 1 >= length) break;
      const uint8_t t = s[i + 1];
      i += 2;
      int row = 0, cell = 0;
      // Full-width kana, digits and Latin letters go to one-byte sets instead of the two-byte
      // kanji set. 0x7F is no valid second byte, so the offset changes there: 0x7E gives 0x5F and
      // 0x80 gives 0x60.
      if (b == 0x83 && t >= 0x40 && t <= 0x96 && t != 0x7F) {
        set = EUC_SET_KATAKANA;
        first = static_cast<uint8_t>(t < 0x7F ? t - 0x1F : t - 0x20);
      } else if (b == 0x82 && ((t >= 0x4F && t <= 0x58) || (t >= 0x60 && t <= 0x79))) {
        set = EUC_SET_ALNUM;
        first = static_cast<uint8_t>(t - 0x1F);
      } else if (b == 0x82 && t >= 0x81 && t <= 0x9A) {
        set = EUC_SET_ALNUM;
        first = static_cast<uint8_t>(t - 0x20);
      } else if (b == 0x82 && t >= 0x9F && t <= 0xF1) {
        set = EUC_SET_HIRAGANA;
        first = static_cast<uint8_t>(t - 0x7E);
      } else if (special && special(s + i - 2, 2, &row, &cell) == 0) {
        set = EUC_SET_ADDITIONAL;
        first = static_cast<uint8_t>(row + 0x20), second = static_cast<uint8_t>(cell + 0x20);
      } else {
        uint8_t r = 0, c = 0;
        sjisToJis(b, t, r, c);
        if (r > 0x74 || (r >= 0x29 && r <= 0x2F) || r < 0x21 || c < 0x21 || c > 0x7E) continue;
        first = r, second = c;
      }
    }
    if (const int result = output(user, first, second, set, size); result != 0) return result;
  }
  return EUC_OK;
}

// Writes one character, preceded only by what the state lacks: an escape if its set isn't in
// place, a shift if that set isn't active, a size byte if the size differs. The state changes only
// after the whole sequence is copied, so EUC_FULL leaves no half character and no state the output
// doesn't match.
int EightUnitCodeEncoder_EncodeFunc(void* user, uint8_t first, uint8_t second, uint8_t set, uint8_t size) {
  auto* st = static_cast<EightUnitEncoderState*>(user);
  // The longest case is an additional character: 4 escape bytes, 1 shift, 1 size and 2 code bytes,
  // 8 in all.
  uint8_t seq[12];
  uint32_t n = 0;
  bool right = false;
  switch (set) {
    case EUC_SET_KANJI:
      if (st->g[0] != set) seq[n++] = 0x1B, seq[n++] = 0x24, seq[n++] = 0x42;
      if (st->gl != 0) seq[n++] = 0x0F;
      break;
    case EUC_SET_ADDITIONAL:
      if (st->g[3] != set) seq[n++] = 0x1B, seq[n++] = 0x24, seq[n++] = 0x2B, seq[n++] = 0x3B;
      // This shift serves one character, so it is written each time and gl stays as it was. The
      // set shares g[3] with katakana, and each has to send its escape again after the other was
      // used.
      seq[n++] = 0x1D;
      break;
    case EUC_SET_ALNUM:
      if (st->g[1] != set) seq[n++] = 0x1B, seq[n++] = 0x29, seq[n++] = 0x4A;
      if (st->gl != 1) seq[n++] = 0x0E;
      break;
    case EUC_SET_HIRAGANA:
      if (st->g[2] != set) seq[n++] = 0x1B, seq[n++] = 0x2A, seq[n++] = 0x30;
      if (st->gr != 2) seq[n++] = 0x1B, seq[n++] = 0x7D;
      right = true;
      break;
    case EUC_SET_KATAKANA:
      if (st->g[3] != set) seq[n++] = 0x1B, seq[n++] = 0x2B, seq[n++] = 0x31;
      if (st->gr != 3) seq[n++] = 0x1B, seq[n++] = 0x7C;
      right = true;
      break;
    default:
      break;
  }
  if (size != st->size) seq[n++] = size;
  const bool two = set == EUC_SET_KANJI || set == EUC_SET_ADDITIONAL;
  seq[n++] = static_cast<uint8_t>(right ? first | 0x80 : first);
  if (two) seq[n++] = second;
  // With >= one byte of the capacity stays unused: a sequence of 8 doesn't fit an empty buffer of
  // 8.
  if (st->length + n >= st->capacity) return EUC_FULL;
  std::memcpy(st->out + st->length, seq, n);
  st->length += n;
  switch (set) {
    case EUC_SET_KANJI: st->g[0] = set, st->gl = 0; break;
    case EUC_SET_ADDITIONAL: st->g[3] = set; break;
    case EUC_SET_ALNUM: st->g[1] = set, st->gl = 1; break;
    case EUC_SET_HIRAGANA: st->g[2] = set, st->gr = 2; break;
    case EUC_SET_KATAKANA: st->g[3] = set, st->gr = 3; break;
    default: break;
  }
  st->size = size;
  return EUC_OK;
}

int EightUnitCodeEncoder_Encode(const uint8_t* sjis, size_t sjis_length, uint8_t* out, uint32_t* length,
                                EightUnitConverter converter, EightUnitSpecialEncoder special) {
  // These sets count as already in place, so a leading hiragana takes a single byte with no
  // escape. *length is the capacity going in and the bytes written coming out, also when the
  // result is an error.
  EightUnitEncoderState st{out, 0, *length, {EUC_SET_KANJI, EUC_SET_ALNUM, EUC_SET_HIRAGANA, EUC_SET_KATAKANA},
                           0, 2, EUC_SIZE_NSZ};
  const int result = converter(sjis, sjis_length, special, &EightUnitCodeEncoder_EncodeFunc, &st);
  *length = st.length;
  return result;
}

// Returns 0 for a pair it knows, else 1, and the encoder then tries its plain mapping. Rows and
// cells count from 1. Odd rows start at second byte 0x40 and step over 0x7F; even rows start at
// 0x9F, so 0xF2 0x9F is row 90, cell 1.
int RariVazad_SjisEightUnitCodeEncoder_convertSpecial(const uint8_t* s, int count, int* row, int* cell) {
  if (count != 2 || !s || !row || !cell) return 1;
  const uint8_t lead = s[0], t = s[1];
  auto in = [t](int lo, int hi) { return t >= lo && t <= hi; };
  int r = 0;
  if (lead == 0xF0 && in(0x40, 0x9E) && t != 0x7F) r = 85;
  else if (lead == 0xF0 && in(0x9F, 0xC9)) r = 86;
  else if (lead == 0xF2 && (in(0x9F, 0xA9) || in(0xAE, 0xAF) || in(0xB2, 0xC6) || in(0xCB, 0xF2))) r = 90;
  else if (lead == 0xF3 && in(0x40, 0x70)) r = 91;
  else if (lead == 0xF3 && in(0x9F, 0xF9)) r = 92;
  else if (lead == 0xF4 && (in(0x40, 0x6C) || in(0x6F, 0x7E) || in(0x80, 0x9B))) r = 93;
  else if (lead == 0xF4 && in(0x9F, 0xFB)) r = 94;
  else return 1;
  *row = r;
  *cell = (r % 2 == 1) ? (t <= 0x7E ? t - 0x3F : t - 0x40) : t - 0x9E;
  return 0;
}

// Returning 0 with a count of 0 is how a known cell without a text gets dropped; 1 means the
// position is outside the external rows. out needs room for the longest text, 6 bytes in
// Shift-JIS.
int ReZed_SjisEightUnitCodeConverter_convertSpecial(int row, int cell, uint8_t* out, int* count) {
  const bool known = row == 85 || row == 86 || (row >= 90 && row <= 94);
  if (!known || cell < 1 || cell > 94 || !out || !count) return 1;
  *count = 0;
  for (const Replacement& r : kReplacements) {
    if (r.row != row || r.cell != cell) continue;
    const std::string sjis = tolva::utf8ToSjisLossy(r.utf8);
    std::memcpy(out, sjis.data(), sjis.size());
    *count = static_cast<int>(sjis.size());
  }
  return 0;
}

namespace tolva {

namespace {

// Converts with iconv; a sequence the target cannot hold (or a broken one in the source)
// becomes "?" for the source character: lead byte and, for UTF-8, its continuation bytes.
std::string convertLossy(const char* to, const char* from, std::string in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  const bool fromUtf8 = std::strcmp(from, "UTF-8") == 0;
  std::string out;
  char buffer[256];
  char* src = in.data();
  size_t left = in.size();
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    // E2BIG only says that buffer is full, and the next turn carries on. On other errors iconv
    // leaves src at the offending sequence; stepping past it keeps the loop moving and gives one
    // "?" for a three-byte UTF-8 character, not three.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += '?';
      ++src, --left;
      while (fromUtf8 && left > 0 && (static_cast<uint8_t>(*src) & 0xC0) == 0x80) ++src, --left;
    }
  }
  iconv_close(cd);
  return out;
}

// One shared Shift-JIS decoder and its lock: made on first use, kept for the process.
struct SharedDecoder {
  // Held from parse() through getDecodedData(), because the result stays in the decoder between
  // these calls.
  std::mutex lock;
  std::unique_ptr<CPsiSiCharDecoder> decoder;
};

// 8-unit bytes through the decoder (made on first use with `special`) to UTF-8; nothing when
// the data is empty or a step gives an error (a result whose two top bits are both set).
std::optional<std::string> decodeWith(SharedDecoder& shared, EightUnitConvertSpecial special,
                                      const uint8_t* bytes, size_t size) {
  if (size == 0 || size > UINT32_MAX) return std::nullopt;
  const auto failed = [](uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; };
  std::lock_guard<std::mutex> hold(shared.lock);
  // special counts only on this first use, so each SharedDecoder has to be passed the same one
  // every time. A decoder whose init() fails isn't stored, and the next call tries again.
  if (!shared.decoder) {
    auto decoder = std::make_unique<CPsiSiCharDecoder>();
    if (failed(decoder->init(kPsiSiDecodeSjis, special, 0))) return std::nullopt;
    shared.decoder = std::move(decoder);
  }
  CPsiSiCharDecoder& d = *shared.decoder;
  if (failed(d.parse(bytes, static_cast<uint32_t>(size)))) return std::nullopt;
  uint32_t length = 0;
  if (failed(d.getDecodedLength(&length)) || length == 0) return std::nullopt;
  std::vector<uint8_t> sjis(length, 0);
  if (failed(d.getDecodedData(sjis.data(), length))) return std::nullopt;
  const size_t end = std::find(sjis.begin(), sjis.end(), 0) - sjis.begin();
  return convertLossy("UTF-8", "CP932", std::string(reinterpret_cast<const char*>(sjis.data()), end));
}

// ReZed's converter in the form the decoder calls (a one-byte count where ReZed takes an int).
int32_t reZedSpecial(uint8_t row, uint8_t cell, uint8_t* out, uint8_t* count) {
  int n = 0;
  const int r = ReZed_SjisEightUnitCodeConverter_convertSpecial(row, cell, out, &n);
  if (count) *count = static_cast<uint8_t>(n);
  return r;
}

}  // namespace

std::string utf8ToSjisLossy(const std::string& text) {
  std::string in;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xC2\xA5") == 0) {
      in += '\\';
      ++i;
    } else {
      in += text[i];
    }
  }
  return convertLossy("CP932", "UTF-8", std::move(in));
}

// The two shared decoders: external characters as the caption font's Shift-JIS user area, or
// as readable texts.
namespace {
SharedDecoder eightUnitParser;
SharedDecoder eightUnitParserSJis;
}  // namespace

std::optional<std::string> stringWith8UnitCode(const std::vector<uint8_t>& data) {
  return decodeWith(eightUnitParser, &RariVazad_SjisEightUnitCodeConverter_convertSpecial, data.data(), data.size());
}

std::optional<std::string> stringWith8UnitCode(const uint8_t* bytes, int length) {
  // Checked before the cast, as a negative length would turn into a huge size_t.
  if (!bytes || length < 1) return std::nullopt;
  return decodeWith(eightUnitParser, &RariVazad_SjisEightUnitCodeConverter_convertSpecial, bytes,
                    static_cast<size_t>(length));
}

std::optional<std::string> stringWith8UnitCodeSJIS(const std::vector<uint8_t>& data) {
  return decodeWith(eightUnitParserSJis, &reZedSpecial, data.data(), data.size());
}

std::optional<std::string> stringWith8UnitCodeSJIS(const uint8_t* bytes, int length) {
  if (!bytes || length < 1) return std::nullopt;
  return decodeWith(eightUnitParserSJis, &reZedSpecial, bytes, static_cast<size_t>(length));
}

std::optional<std::vector<uint8_t>> eightUnitCode(const std::string& text, int maxLength,
                                                  EightUnitSpecialEncoder special) {
  const std::string sjis = utf8ToSjisLossy(text);
  // A positive maxLength is a hard limit, and text that doesn't fit is cut between characters. 0
  // means no limit: the buffer starts at a guess, 52 bytes for 10 of Shift-JIS, and doubles until
  // all fits. A negative one gets the same guess but no second try, and a full buffer gives none.
  std::vector<uint8_t> out(maxLength > 0 ? static_cast<size_t>(maxLength) : 2 * sjis.size() + 32);
  for (;;) {
    // Set again on each turn, since the call overwrites it with the bytes written; every try
    // encodes from the start.
    uint32_t length = static_cast<uint32_t>(out.size());
    const int result = EightUnitCodeEncoder_Encode(reinterpret_cast<const uint8_t*>(sjis.data()), sjis.size(),
                                                   out.data(), &length, &SjisEightUnitCodeEncoder_convert, special);
    if (result == EUC_FULL && maxLength == 0) {
      out.resize(out.size() * 2);
      continue;
    }
    if (result != EUC_OK && (result != EUC_FULL || maxLength < 0)) return std::nullopt;
    out.resize(length);
    return out;
  }
}

}  // namespace tolva
