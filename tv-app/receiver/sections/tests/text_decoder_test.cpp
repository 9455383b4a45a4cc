// The SI text decoder: the converters' rules as a table, the decoder's contract, every text the
// test-broadcast generator writes decoded both ways, and libaribb24 as a second opinion.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/broadcast/aribtext_convert.h"
#include "platform/broadcast/aribtext_tables.h"
#include "platform/broadcast/eight_unit_converters.h"
#include "platform/broadcast/psisi_char_decoder.h"
#include "platform/broadcast/special_char.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"

#ifdef RECEIVER_TEXT_HAVE_ARIBB24
// The library's headers declare C functions without extern "C".
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Two uppercase digits per byte with no separator, so {0x4E, 0x9C} gives "4E9C". Comparing such
// strings instead of byte arrays makes a failed expectation print both sequences in full. buf
// needs room for the two digits and the terminating null.
std::string hex(const uint8_t* b, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%02X", b[i]);
    s += buf;
  }
  return s;
}

// One decoder run: the result codes of parse() and getDecodedData() beside the bytes. The codes
// are kept rather than checked in decode(), so that each test decides which of them matter to it.
struct Decoded {
  uint32_t parse = 0, data = 0;
  Bytes bytes;  // including the terminator
};

// Runs the sequence the decoder expects: init, parse, ask for the length, then fetch into a buffer
// of just that length. A null special picks the additional-symbol function that matches the output
// type, Shift_JIS or UTF-16. The checks inside are EXPECT because gtest's ASSERT macros can't be
// used in a function that returns a value.
Decoded decode(const Bytes& in, int32_t type, EightUnitConvertSpecial special = nullptr, int32_t standard = 0) {
  if (special == nullptr) {
    special = type == kPsiSiDecodeSjis ? RariVazad_SjisEightUnitCodeConverter_convertSpecial
                                       : Arib_Utf16EightUnitCodeConverter_convertSpecial;
  }
  CPsiSiCharDecoder d;
  Decoded r;
  EXPECT_EQ(d.init(type, special, standard), 0u);
  r.parse = d.parse(in.data(), static_cast<uint32_t>(in.size()));
  uint32_t length = 0;
  EXPECT_EQ(d.getDecodedLength(&length), 0u);
  // Filled with 0xEE so that a byte the decoder leaves unwritten shows up as EE in the comparison
  // and can't pass for a zero of the terminator.
  r.bytes.assign(length, 0xEE);
  r.data = d.getDecodedData(r.bytes.data(), length);
  return r;
}

// UTF-16 big-endian (terminator dropped) to UTF-8.
std::string utf8_of_utf16be(const Bytes& b) {
  std::string s;
  // Works on whole two-byte units; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t cp = static_cast<char32_t>(b[i] << 8 | b[i + 1]);
    // The first zero unit ends the text, so anything behind a terminator never reaches the result.
    if (cp == 0) break;
    // A high surrogate is joined with the unit after it: D840 DC0B gives 0x10000 + (0x40 << 10) +
    // 0x0B = U+2000B. The bound on i + 3 keeps the read of the low unit inside the buffer, and the
    // extra step of 2 makes the loop pass over both units.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < b.size()) {
      const char32_t lo = static_cast<char32_t>(b[i + 2] << 8 | b[i + 3]);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Three bytes cover the kana, kanji and full-width forms: U+3041 becomes E3 81 81.
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Only joined surrogate pairs get here: U+2000B becomes F0 A0 80 8B.
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

// Shorthand for tests that care only about the text. The result codes are dropped, so an empty
// string can mean either that nothing was decoded or that the parse gave up early.
std::string utf8_text(const Bytes& in) { return utf8_of_utf16be(decode(in, kPsiSiDecodeUtf16BE).bytes); }

// One conversion function call: the output as hex, or "fail".
using Call = std::function<int32_t(uint8_t*, uint8_t*)>;
// len goes in as the size of out and is read back as the number of bytes written. Any nonzero
// return becomes "fail", which lets failures stand in the same table column as the hex results.
std::string run(const Call& f) {
  uint8_t out[32] = {};
  uint8_t len = 32;
  if (f(out, &len) != 0) return "fail";
  return hex(out, len);
}

TEST(TextConverters, RulesOfSizeSpaceKanaAndLatin) {
  // A JIS X 0208 position without a character, and an additional symbol above U+FFFF, taken
  // from the shared tables.
  std::pair<uint8_t, uint8_t> empty_cell{0, 0};
  // The table is flat, 94 cells to a row, and 0xFEFF marks a position without a character. Index k
  // maps to row k / 94 + 1 and cell k % 94 + 1, so k = 94 is 2-1. The scan ends at the first such
  // position, since rows count from 1 and a nonzero row means "found".
  for (int k = 0; k < 94 * 94 && empty_cell.first == 0; ++k) {
    if (quarn::broadcast::aribtext::KUTEN2UNICODE[k] == 0xFEFF) {
      empty_cell = {static_cast<uint8_t>(k / 94 + 1), static_cast<uint8_t>(k % 94 + 1)};
    }
  }
  ASSERT_NE(empty_cell.first, 0);
  struct {
    uint8_t row = 0, cell = 0;
    std::string pair;
  } wide;
  // Looks for the first symbol outside the BMP; once wide.row is set, the inner condition keeps
  // the remaining rows from being searched. The expected surrogates are computed here
  // independently of the converter: a code point U+1F130 would give "D83CDD30".
  for (int row : {90, 91, 92, 93, 94}) {
    for (int cell = 1; cell <= 94 && wide.row == 0; ++cell) {
      const char32_t cp = quarn::broadcast::aribtext::symbol_unicode(row, cell);
      if (cp < 0x10000) continue;
      const uint16_t hi = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
      const uint16_t lo = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      const uint8_t b[4] = {uint8_t(hi >> 8), uint8_t(hi), uint8_t(lo >> 8), uint8_t(lo)};
      wide = {static_cast<uint8_t>(row), static_cast<uint8_t>(cell), hex(b, 4)};
    }
  }
  ASSERT_NE(wide.row, 0);
  // These small factories bind the arguments of one converter call and leave only the output
  // pointers open, so that run() can treat converters of different signatures alike. They capture
  // by value because the returned Call outlives the factory's own parameters. The size argument s
  // is 0 for normal, 1 for middle and 2 for small.
  auto kanji = [](uint8_t r, uint8_t c, uint8_t s) {
    return Call([=](uint8_t* o, uint8_t* l) { return Utf16EightUnitCodeConverter_convertKanji1(r, c, s, o, l); });
  };
  auto alnum = [](uint8_t c, uint8_t s) {
    return Call([=](uint8_t* o, uint8_t* l) { return Utf16EightUnitCodeConverter_convertAlphabetNumber(c, s, o, l); });
  };
  auto sj_kanji = [](uint8_t r, uint8_t c, uint8_t s) {
    return Call([=](uint8_t* o, uint8_t* l) { return convertEightUnitCodeToSJIS_KANJI_1(r, c, s, o, l); });
  };
  auto sj_alnum = [](uint8_t c, uint8_t s) {
    return Call([=](uint8_t* o, uint8_t* l) { return convertEightUnitCodeToSJIS_ALPHABET_NUMBER(c, s, o, l); });
  };
  // For the converters that take a size argument but are tested at one size only; 0 is normal
  // size.
  auto one = [](int32_t (*f)(uint8_t, uint8_t, uint8_t*, uint8_t*), uint8_t c) {
    return Call([=](uint8_t* o, uint8_t* l) { return f(c, 0, o, l); });
  };
  // For the converters with a single input byte. For the space converters that byte isn't a
  // character but the choice of width: 0 gives the full-width space, 1 the half-width one, and 2
  // is refused.
  auto plain = [](int32_t (*f)(uint8_t, uint8_t*, uint8_t*), uint8_t c) {
    return Call([=](uint8_t* o, uint8_t* l) { return f(c, o, l); });
  };
  // The rows sit mostly at the borders of the rules. Katakana 0x60 in Shift_JIS would be 0x8340 +
  // 0x3F = 0x837F, but 0x7F is not a valid second byte, so 0x8380 is wanted. Kanji 2-1 is 819F
  // because even rows start at second byte 0x9F, and 63-1 is E040 because the first byte jumps
  // from 0x9F to 0xE0 there. Kanji A turns into ASCII in middle size only, while alphanumeric A
  // does so in small size too.
  const struct {
    const char* what;
    Call call;
    const char* want;
  } cases[] = {
      {"kanji A middle", kanji(3, 33, 1), "0041"},
      {"kanji A small keeps full width", kanji(3, 33, 2), "FF21"},
      {"kanji A normal", kanji(3, 33, 0), "FF21"},
      {"kanji 1-2 middle", kanji(1, 2, 1), "FF64"},
      {"kanji 1-79 middle", kanji(1, 79, 1), "00A5"},
      {"kanji 1-13 combining in middle", kanji(1, 13, 1), "0301"},
      {"kanji 1-18 combining", kanji(1, 18, 0), "0332"},
      {"kanji 2-94 enclosing circle", kanji(2, 94, 0), "20DD"},
      {"kanji 16-1", kanji(16, 1, 0), "4E9C"},
      {"kanji without character", kanji(empty_cell.first, empty_cell.second, 0), "30FB"},
      {"kanji row 95", kanji(95, 1, 0), "fail"},
      {"kanji cell 0", kanji(16, 0, 0), "fail"},
      {"alnum A middle", alnum(0x41, 1), "0041"},
      {"alnum A small", alnum(0x41, 2), "0041"},
      {"alnum A normal", alnum(0x41, 0), "FF21"},
      {"alnum # middle", alnum(0x23, 1), "FF03"},
      {"alnum # normal", alnum(0x23, 0), "FF03"},
      {"alnum yen", alnum(0x5C, 1), "FFE5"},
      {"alnum tilde", alnum(0x7E, 0), "007E"},
      {"alnum out of set", alnum(0x20, 0), "fail"},
      {"hiragana a", one(Utf16EightUnitCodeConverter_convertHirakana, 0x21), "3041"},
      {"hiragana 0x77", one(Utf16EightUnitCodeConverter_convertHirakana, 0x77), "309D"},
      {"hiragana 0x78", one(Utf16EightUnitCodeConverter_convertHirakana, 0x78), "309E"},
      {"hiragana 0x79", one(Utf16EightUnitCodeConverter_convertHirakana, 0x79), "30FC"},
      {"katakana a", one(Utf16EightUnitCodeConverter_convertKatakana, 0x21), "30A1"},
      {"katakana 0x77", one(Utf16EightUnitCodeConverter_convertKatakana, 0x77), "30FD"},
      {"katakana 0x7E", one(Utf16EightUnitCodeConverter_convertKatakana, 0x7E), "30FB"},
      {"JIS X 0201 0x21", one(Utf16EightUnitCodeConverter_convertJIS_X0201, 0x21), "FF61"},
      {"JIS X 0201 0x5F", one(Utf16EightUnitCodeConverter_convertJIS_X0201, 0x5F), "FF9F"},
      {"JIS X 0201 0x60", one(Utf16EightUnitCodeConverter_convertJIS_X0201, 0x60), "0020"},
      {"space full", plain(Utf16EightUnitCodeConverter_convertSpace, 0), "3000"},
      {"space half", plain(Utf16EightUnitCodeConverter_convertSpace, 1), "0020"},
      {"space other", plain(Utf16EightUnitCodeConverter_convertSpace, 2), "fail"},
      {"return", Call([](uint8_t* o, uint8_t* l) { return Utf16EightUnitCodeConverter_convertReturn(o, l); }),
       "000D000A"},
      {"Latin 0x41", plain(Utf16EightUnitCodeConverter_convertLatin, 0x41), "00C1"},
      {"Latin euro", plain(Utf16EightUnitCodeConverter_convertLatin, 0x24), "20AC"},
      {"Latin OE", plain(Utf16EightUnitCodeConverter_convertLatin, 0x3C), "0152"},
      {"Latin Y diaeresis", plain(Utf16EightUnitCodeConverter_convertLatin, 0x3E), "0178"},
      {"Latin out of set", plain(Utf16EightUnitCodeConverter_convertLatin, 0x80), "fail"},
      {"Latin special 0x21", plain(Utf16EightUnitCodeConverter_convertLatin_special, 0x21), "266A"},
      {"Latin special 0x38", plain(Utf16EightUnitCodeConverter_convertLatin_special, 0x38), "fail"},
      {"symbol above the BMP as a pair", Call([&](uint8_t* o, uint8_t* l) {
         // Captured by reference, and the want column points into wide.pair, so wide has to stay
         // alive and unchanged until the loop over the cases is done.
         return Arib_Utf16EightUnitCodeConverter_convertSpecial(wide.row, wide.cell, o, l);
       }),
       wide.pair.c_str()},
      {"SJIS kanji 16-1", sj_kanji(16, 1, 0), "889F"},
      {"SJIS kanji 2-1 even row", sj_kanji(2, 1, 0), "819F"},
      {"SJIS kanji 63-1", sj_kanji(63, 1, 0), "E040"},
      {"SJIS kanji A middle", sj_kanji(3, 33, 1), "41"},
      {"SJIS kanji 1-2 middle", sj_kanji(1, 2, 1), "A4"},
      {"SJIS kanji 1-6 middle", sj_kanji(1, 6, 1), "A5"},
      {"SJIS kanji 1-79 middle", sj_kanji(1, 79, 1), "5C"},
      {"SJIS kanji 1-16 middle", sj_kanji(1, 16, 1), "5E"},
      {"SJIS kanji 1-18 middle", sj_kanji(1, 18, 1), "5F"},
      {"SJIS kanji 1-16 normal", sj_kanji(1, 16, 0), "814F"},
      {"SJIS alnum A", sj_alnum(0x41, 0), "8260"},
      {"SJIS alnum a", sj_alnum(0x61, 0), "8281"},
      {"SJIS alnum A middle", sj_alnum(0x41, 1), "41"},
      {"SJIS alnum quote middle", sj_alnum(0x22, 1), "8168"},
      {"SJIS alnum backslash", sj_alnum(0x5C, 0), "818F"},
      {"SJIS alnum tilde", sj_alnum(0x7E, 0), "8150"},
      {"SJIS katakana a", one(convertEightUnitCodeToSJIS_KATAKANA, 0x21), "8340"},
      {"SJIS katakana 0x60 skips 0x7F", one(convertEightUnitCodeToSJIS_KATAKANA, 0x60), "8380"},
      {"SJIS katakana 0x77", one(convertEightUnitCodeToSJIS_KATAKANA, 0x77), "8152"},
      {"SJIS hiragana a", one(convertEightUnitCodeToSJIS_HIRAKANA, 0x21), "829F"},
      {"SJIS hiragana 0x74", one(convertEightUnitCodeToSJIS_HIRAKANA, 0x74), "8140"},
      {"SJIS hiragana 0x78", one(convertEightUnitCodeToSJIS_HIRAKANA, 0x78), "8155"},
      {"SJIS JIS X 0201 0x21", one(convertEightUnitCodeToSJIS_JIS_X0201, 0x21), "A1"},
      {"SJIS JIS X 0201 0x60", one(convertEightUnitCodeToSJIS_JIS_X0201, 0x60), "20"},
      {"SJIS space half", plain(SjisEightUnitCodeConverter_convertSpace, 1), "20"},
      {"SJIS space full", plain(SjisEightUnitCodeConverter_convertSpace, 0), "8140"},
      {"SJIS Latin", plain(SjisEightUnitCodeConverter_convertLatin, 0x41), "C1"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.call), c.want) << c.what;
}

// An empty text is a success, not an error, even though data() of an empty vector may be a null
// pointer. The terminator is one unit of the output type: two bytes for UTF-16, one for Shift_JIS.
TEST(PsiSiCharDecoder, EmptyTextGivesOnlyTheTerminator) {
  const Decoded u = decode({}, kPsiSiDecodeUtf16LE);
  EXPECT_EQ(u.parse, 0u);
  EXPECT_EQ(u.data, 0u);
  EXPECT_EQ(hex(u.bytes.data(), u.bytes.size()), "0000");
  const Decoded s = decode({}, kPsiSiDecodeSjis);
  EXPECT_EQ(hex(s.bytes.data(), s.bytes.size()), "00");
}

TEST(PsiSiCharDecoder, ByteOrderOfTheTypes) {
  // "亜A" (kanji, then alphanumeric in middle size), a space and a line break.
  const Bytes in = {0x30, 0x21, 0x89, 0x0E, 0x41, 0x20, 0x0D};
  // Traced through: 30 21 is kanji 16-1, U+4E9C. 0x89 switches to middle size and 0x0E shifts to
  // the alphanumeric set, so 0x41 gives U+0041 and 0x20 the half-width U+0020. 0x0D gives the two
  // units 000D 000A. The little-endian result is the same units with the bytes of each one
  // swapped.
  const Decoded le = decode(in, kPsiSiDecodeUtf16LE);
  const Decoded be = decode(in, kPsiSiDecodeUtf16BE);
  const Decoded sj = decode(in, kPsiSiDecodeSjis);
  EXPECT_EQ(hex(be.bytes.data(), be.bytes.size()), "4E9C00410020000D000A0000");
  EXPECT_EQ(hex(le.bytes.data(), le.bytes.size()), "9C4E410020000D000A000000");
  EXPECT_EQ(hex(sj.bytes.data(), sj.bytes.size()), "889F41200D0A00");
}

TEST(PsiSiCharDecoder, TheCallersAdditionalSymbolFunctionDecides) {
  // Additional kanji 85-1 and the symbol 94-29: the JIS X 0213 hook's own code points, the
  // shared table's otherwise.
  const Bytes in = {0x75, 0x21, 0x7E, 0x3D};
  // Each byte is its row or cell number plus 0x20: 0x75 0x21 is 85-1 and 0x7E 0x3D is 94-29. The
  // hook answers U+3402 and U+3251.
  const Decoded jis = decode(in, kPsiSiDecodeUtf16BE, Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial);
  EXPECT_EQ(hex(jis.bytes.data(), jis.bytes.size()), "340232510000");
  const Decoded own = decode(in, kPsiSiDecodeUtf16BE);
  uint8_t unit[4];
  uint8_t n = 0;
  // The expected bytes come from calling the default hook directly, so this check follows the
  // shared table if its entry changes. Only the first n bytes are compared, which is the character
  // for 85-1.
  ASSERT_EQ(Arib_Utf16EightUnitCodeConverter_convertSpecial(85, 1, unit, &n), 0);
  EXPECT_EQ(hex(own.bytes.data(), n), hex(unit, n));
}

// The steps share one decoder and depend on their order: each call checks the state left by those
// before it.
TEST(PsiSiCharDecoder, ResultsOfTheContract) {
  CPsiSiCharDecoder d;
  const uint8_t text[] = {0x30, 0x21};
  EXPECT_EQ(d.parse(text, 2), kPsiSiDecodeNotInitialised);
  // Types 0 and 4 are refused with the no-memory code, and a refused init leaves the decoder
  // uninitialised, as the parse after them shows.
  EXPECT_EQ(d.init(0, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0), kPsiSiDecodeNoMemory);
  EXPECT_EQ(d.init(4, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0), kPsiSiDecodeNoMemory);
  EXPECT_EQ(d.parse(text, 2), kPsiSiDecodeNotInitialised);
  ASSERT_EQ(d.init(kPsiSiDecodeUtf16BE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0), 0u);
  EXPECT_EQ(d.parse(nullptr, 2), kPsiSiDecodeBadArgument);
  EXPECT_EQ(d.getDecodedLength(nullptr), kPsiSiDecodeBadArgument);
  ASSERT_EQ(d.parse(text, 2), 0u);
  uint32_t length = 0;
  ASSERT_EQ(d.getDecodedLength(&length), 0u);
  // Two bytes for U+4E9C and two for the terminator.
  EXPECT_EQ(length, 4u);
  uint8_t buf[8];
  EXPECT_EQ(d.getDecodedData(nullptr, 8), kPsiSiDecodeBadArgument);
  // One byte short of the four needed. The call is refused, and the text stays available for the
  // larger buffer below.
  EXPECT_EQ(d.getDecodedData(buf, 3), kPsiSiDecodeNoMemory);
  // Nonzero filler, so that the zeros expected behind the text must have been written by the
  // decoder.
  memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(d.getDecodedData(buf, 8), 0u);
  EXPECT_EQ(hex(buf, 8), "4E9C000000000000");  // the whole buffer zero-filled

  // A text broken off by a BEL keeps what came before it.
  const uint8_t broken[] = {0x30, 0x21, 0x07, 0x30, 0x22};
  // The kanji 30 22 behind the BEL is not decoded: the length is again 4, one character and the
  // terminator. Callers therefore get usable text together with the partial result code.
  EXPECT_EQ(d.parse(broken, sizeof broken), kPsiSiDecodePartial);
  ASSERT_EQ(d.getDecodedLength(&length), 0u);
  EXPECT_EQ(length, 4u);
  // The parser was freed for the next text.
  EXPECT_EQ(d.parse(text, 2), 0u);
}

TEST(PsiSiCharDecoder, UnknownCharactersContributeNothing) {
  // Kanji row 95 does not exist; DRCS and mosaic characters have no text form.
  EXPECT_EQ(utf8_text({0x7F, 0x30, 0x21}), "亜");  // DEL, then kanji
  // The first escape sequence designates a DRCS set to G0 and the second a mosaic set; each is
  // followed by one character, 0x21. Both characters vanish without a replacement mark, and the
  // escape bytes leave no trace in the text either.
  EXPECT_EQ(utf8_text({0x1B, 0x28, 0x20, 0x41, 0x21, 0x1B, 0x28, 0x32, 0x21, 0x0F}), "");
  // Latin variant: alphanumerics in middle size, Latin extension characters give nothing.
  const Decoded latin = decode({0x41, 0xC1}, kPsiSiDecodeUtf16BE, nullptr, 1);
  EXPECT_EQ(utf8_of_utf16be(latin.bytes), "A");
}

// Every text of the generator's default broadcast: service, stream, network and broadcaster
// names, linkage and board messages, programme names, texts and extended items.
std::vector<std::string> generator_texts() {
  // A constant is passed instead of the current time, and the guide below is built from the spec's
  // own now_utc, so this helper reads no clock itself.
  const quarn::tsgen::BroadcastSpec spec = quarn::tsgen::default_preset(1800000000);
  std::vector<std::string> texts = {"受信機へのお知らせ", "全受信機へのお知らせ"};
  for (const auto& ts : spec.streams) {
    texts.insert(texts.end(), {ts.network_name, ts.ts_name, ts.broadcaster_name});
    for (const auto& s : ts.services) {
      texts.push_back(s.name);
      texts.push_back(s.linkage_message);
      for (const auto& p : quarn::tsgen::programme_guide(spec.now_utc, s)) {
        texts.insert(texts.end(), {p.name, p.text, p.description, p.cast});
      }
    }
  }
  // Drops empty strings and repeats but keeps the order of first appearance. The linear search for
  // each text is enough for a list of this size.
  std::vector<std::string> unique;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    bool seen = false;
    for (const std::string& u : unique) seen = seen || u == t;
    if (!seen) unique.push_back(t);
  }
  return unique;
}

// What the decoder makes of a text the generator wrote: the generator writes ASCII in the
// alphanumeric set in middle size, where digits and letters stay ASCII but the symbols are
// always full width (the yen sign at 0x5C as U+FFE5, the tilde as ASCII).
std::string expected_text(const std::string& t) {
  std::string s;
  for (unsigned char c : t) {
    const bool symbol = c > 0x20 && c < 0x7F && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (!symbol || c == '~') {
      s += static_cast<char>(c);
      continue;
    }
    // Full-width forms lie 0xFEE0 above ASCII: '!' is 0x21 + 0xFEE0 = U+FF01, written as EF BC 81.
    // The same sum for 0x5C would give U+FF3C, a full-width backslash, hence the separate case for
    // the yen sign.
    const char32_t cp = c == 0x5C ? 0xFFE5 : c + 0xFEE0;
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// The additional symbols as the ordinary Shift_JIS codes of rows 85 to 94, which the shared
// Shift_JIS table reads back as those symbols.
int32_t ordinary_sjis_special(uint8_t row, uint8_t cell, uint8_t* out, uint8_t* length) {
  // Has the signature of the decoder's special hook, so it can be passed to decode() directly. Row
  // and cell are turned into JIS bytes by adding 0x20, so row 85 becomes 0x75. As with the other
  // converters, nonzero means failure, and *length is then left alone.
  size_t n = 0;
  if (quarn::broadcast::aribtext::kanji_to_sjis(uint8_t(row + 0x20), uint8_t(cell + 0x20), out, &n) != 0) return 1;
  *length = static_cast<uint8_t>(n);
  return 0;
}

TEST(PsiSiCharDecoder, GeneratorTextsDecodeToUtf16AndShiftJis) {
  const std::vector<std::string> texts = generator_texts();
  // Guards the loop below: with an empty or nearly empty list it would pass without testing much.
  ASSERT_GT(texts.size(), 10u);
  for (const std::string& t : texts) {
    const quarn::tsgen::EncodedText enc = quarn::tsgen::encode_arib_text(t);
    // A character the encoder had to substitute could no longer match expected_text(), so such a
    // text is stopped here, before the decoder could be blamed for it.
    ASSERT_EQ(enc.substituted, 0) << t;
    const Decoded be = decode(enc.bytes, kPsiSiDecodeUtf16BE);
    EXPECT_EQ(be.parse, 0u) << t;
    EXPECT_EQ(be.data, 0u) << t;
    EXPECT_EQ(utf8_of_utf16be(be.bytes), expected_text(t));
    // The Shift_JIS text read back through the shared Shift_JIS table gives the same UTF-16.
    const Decoded sj = decode(enc.bytes, kPsiSiDecodeSjis, ordinary_sjis_special);
    EXPECT_EQ(sj.data, 0u) << t;
    // The capacity is handed over in bytes, units.size() * 2, while count comes back in 16-bit
    // units; the two must not be mixed up when this is changed.
    std::vector<uint16_t> units(sj.bytes.size() * 2 + 2);
    size_t count = 0;
    ASSERT_EQ(quarn::broadcast::aribtext::sjis_to_utf16(sj.bytes.data(), sj.bytes.size(), units.data(),
                                                        units.size() * 2, &count),
              0);
    Bytes back;
    // The units are laid out high byte first, whatever the byte order of the host, because
    // utf8_of_utf16be() reads them that way.
    for (size_t k = 0; k < count; ++k) {
      back.push_back(static_cast<uint8_t>(units[k] >> 8));
      back.push_back(static_cast<uint8_t>(units[k]));
    }
    back.push_back(0);
    back.push_back(0);
    EXPECT_EQ(utf8_of_utf16be(back), expected_text(t)) << "through Shift_JIS";
  }
}

#ifdef RECEIVER_TEXT_HAVE_ARIBB24
// Owns one libaribb24 instance for the life of a test. The decoder is obtained from the instance
// and is not released separately. Copying is disabled because two owners would destroy the same
// instance twice.
class Aribb24 {
 public:
  Aribb24() : instance_(arib_instance_new(nullptr)), decoder_(arib_get_decoder(instance_)) {}
  ~Aribb24() { arib_instance_destroy(instance_); }
  Aribb24(const Aribb24&) = delete;
  Aribb24& operator=(const Aribb24&) = delete;

  std::string decode(const Bytes& in) {
    char out[1024] = {};
    // Initialise and finalise enclose each text, so that a character set or size selected in one
    // text doesn't carry over into the next. This lets the tests reuse one object for thousands of
    // single characters.
    arib_initialize_decoder(decoder_);
    const size_t n = arib_decode_buffer(decoder_, in.data(), in.size(), out, sizeof out - 1);
    arib_finalize_decoder(decoder_);
    return std::string(out, n);
  }

 private:
  // Must be declared before decoder_: members are initialised in declaration order, and decoder_
  // is fetched from instance_.
  arib_instance_t* instance_;
  arib_decoder_t* decoder_;
};

// Overload for the UTF-8 strings compared below. In hex, combining marks and look-alike characters
// can be told apart in a failure message.
std::string hex(const std::string& s) { return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// JIS X 0208 rows 1 to 84: every cell libaribb24 knows decodes alike, except the cells where
// the conversion rules give combining marks, the enclosing circle, the yen sign, the em dash
// and the JIS X 0213 forms of the shared table.
TEST(PsiSiCharDecoderVsAribb24, KanjiSetAgrees) {
  // Serves as a set: only the presence of a key is tested, and the bool is never read.
  const std::map<std::pair<int, int>, bool> own = {
      {{1, 13}, true}, {{1, 14}, true}, {{1, 15}, true}, {{1, 16}, true}, {{1, 17}, true}, {{1, 18}, true},
      {{1, 29}, true}, {{1, 32}, true}, {{1, 61}, true}, {{1, 79}, true}, {{2, 94}, true}};
  Aribb24 ref;
  int agreed = 0;
  for (int row = 1; row <= 84; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      if (own.count({row, cell}) != 0) continue;
      // No escape sequence is needed, because the kanji set is the one in force for bytes 0x21 to
      // 0x7E at the start of a text. Row 16, cell 1 becomes 30 21.
      const Bytes in = {uint8_t(row + 0x20), uint8_t(cell + 0x20)};
      const std::string theirs = ref.decode(in);
      // An empty answer means the reference has no character for the cell, so there is nothing to
      // compare.
      if (theirs.empty()) continue;
      EXPECT_EQ(hex(utf8_text(in)), hex(theirs)) << row << "-" << cell;
      ++agreed;
    }
  }
  // Since cells without a reference character are skipped, a reference that returned nothing would
  // let the loop pass. This floor on the number of compared cells rules that out.
  EXPECT_GT(agreed, 6800);
}

// The kana and alphanumeric sets through GR; hiragana 0x74..0x76 (no character in the set)
// and the alphanumeric yen sign and tilde follow the converter's own rules.
TEST(PsiSiCharDecoderVsAribb24, KanaAndAlphanumericAgree) {
  Aribb24 ref;
  const struct {
    const char* name;
    // The bytes that bring each set into GR. Hiragana is there from the start of a text; 1B 7C is
    // the locking shift of G3, katakana, and 1B 7E that of G1, alphanumeric.
    Bytes prefix;
  } sets[] = {{"hiragana", {}}, {"katakana", {0x1B, 0x7C}}, {"alphanumeric", {0x1B, 0x7E}}};
  for (const auto& set : sets) {
    const std::string name = set.name;
    // GR codes are the set's own codes with the top bit set, so 0xA1 to 0xFE covers 0x21 to 0x7E.
    // The bytes skipped below are 0xF4 to 0xF6 for hiragana 0x74 to 0x76, and 0xDC and 0xFE for
    // the yen sign and tilde. The text stays in normal size, where both decoders give full-width
    // alphanumerics, so nothing has to be widened.
    for (int b = 0xA1; b <= 0xFE; ++b) {
      if (name == "hiragana" && b >= 0xF4 && b <= 0xF6) continue;
      if (name.rfind("alphanumeric", 0) == 0 && (b == 0xDC || b == 0xFE)) continue;
      Bytes in = set.prefix;
      in.push_back(uint8_t(b));
      EXPECT_EQ(hex(utf8_text(in)), hex(ref.decode(in))) << set.name << " " << b;
    }
  }
}

// The additional symbols of rows 90 to 94 and kanji of rows 85 and 86, where libaribb24 has
// the character and the shared table does not name another (those cells are listed by the
// shared library's own comparison).
TEST(PsiSiCharDecoderVsAribb24, AdditionalSymbolsAgreeWhereTheReferenceHasThem) {
  // Row and cell pairs left out of the comparison. A change of the shared table at one of these
  // positions goes unnoticed by this test.
  const std::pair<int, int> differ[] = {{85, 26}, {85, 37}, {85, 59}, {85, 63}, {85, 78}, {90, 3},
                                        {90, 32}, {91, 2},  {91, 3},  {91, 4},  {91, 5},  {91, 27},
                                        {92, 86}, {92, 87}, {93, 61}};
  Aribb24 ref;
  int agreed = 0;
  for (int row : {85, 86, 90, 91, 92, 93, 94}) {
    for (int cell = 1; cell <= 94; ++cell) {
      bool known = false;
      for (const auto& d : differ) known = known || (d.first == row && d.second == cell);
      const Bytes in = {uint8_t(row + 0x20), uint8_t(cell + 0x20)};
      const std::string theirs = ref.decode(in);
      if (known || theirs.empty()) continue;
      EXPECT_EQ(hex(utf8_text(in)), hex(theirs)) << row << "-" << cell;
      ++agreed;
    }
  }
  // The same guard as in the kanji test: it fails if too few cells were compared for the agreement
  // to mean anything.
  EXPECT_GE(agreed, 470);
}

// libaribb24 keeps the alphanumerics and the space full width in middle size, so ours are
// widened the same way before the whole texts are compared.
std::string widened(const std::string& t) {
  // Takes decoded output, not the generator's text. Printable ASCII is moved up by 0xFEE0, so 'A'
  // becomes U+FF21, and the space is set apart because its full-width form is U+3000 instead of
  // U+FF00. Symbols the decoder has already made full width are multi-byte here and pass through
  // untouched.
  std::string s;
  for (unsigned char c : t) {
    if (c < 0x20 || c > 0x7E) {
      s += static_cast<char>(c);
      continue;
    }
    const char32_t cp = c == 0x20 ? 0x3000 : c + 0xFEE0;
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(PsiSiCharDecoderVsAribb24, GeneratorTextsAgree) {
  Aribb24 ref;
  for (const std::string& t : generator_texts()) {
    // Both decoders get the same encoded bytes, so whole texts with their shifts and size changes
    // are compared, not just single characters as in the tests above.
    const Bytes in = quarn::tsgen::arib(t);
    EXPECT_EQ(widened(utf8_text(in)), ref.decode(in)) << t;
  }
}
#endif

}  // namespace
