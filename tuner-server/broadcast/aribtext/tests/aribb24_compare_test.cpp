// Cross-check of the UTF-8 converter against libaribb24, an independent ARIB text decoder.
#include <gtest/gtest.h>

// The library's headers declare C functions without extern "C".
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

#include <map>
#include <string>
#include <vector>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"

namespace {

class Aribb24 {
 public:
  Aribb24() : instance_(arib_instance_new(nullptr)), decoder_(arib_get_decoder(instance_)) {}
  ~Aribb24() { arib_instance_destroy(instance_); }
  Aribb24(const Aribb24&) = delete;
  Aribb24& operator=(const Aribb24&) = delete;

  std::string decode(const std::vector<uint8_t>& in) {
    char out[1024] = {};
    arib_initialize_decoder(decoder_);
    const size_t n = arib_decode_buffer(decoder_, in.data(), in.size(), out, sizeof out - 1);
    arib_finalize_decoder(decoder_);
    return std::string(out, n);
  }

 private:
  arib_instance_t* instance_;
  arib_decoder_t* decoder_;
};

std::string ours(const std::vector<uint8_t>& in) {
  char out[1024];
  const int n = EightUnitCodeToUTF8(out, sizeof out, in.data(), static_cast<int>(in.size()));
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

std::string cps(const std::string& s) {
  std::string r;
  char buf[16];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%02X", c);
    r += buf;
  }
  return r;
}

std::string utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

// Kanji cells where the converter follows its own rules instead of plain JIS: the combining
// marks, the overline, the em dash, the yen sign and the enclosing circle.
const std::map<std::pair<int, int>, uint32_t> kKanjiExceptions = {
    {{1, 13}, 0x0301}, {{1, 14}, 0x0300}, {{1, 15}, 0x0308}, {{1, 16}, 0x0302},
    {{1, 17}, 0x0305}, {{1, 18}, 0x0332}, {{1, 29}, 0x2014}, {{1, 79}, 0x00A5},
    {{2, 94}, 0x20DD},
};
// Cells where JIS X 0213:2004 and the reference's JIS X 0208 table name different characters.
const std::map<std::pair<int, int>, uint32_t> kJisVariants = {{{1, 32}, 0xFF3C}, {{1, 61}, 0x2212}};

// Every kanji cell the reference knows (JIS X 0208, rows 1 to 84) must convert alike.
TEST(Aribb24Compare, KanjiSetAgrees) {
  Aribb24 ref;
  int agreed = 0;
  for (int row = 1; row <= 84; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      const std::vector<uint8_t> in = {uint8_t(row + 0x20), uint8_t(cell + 0x20)};
      const std::string mine = ours(in);
      const std::string theirs = ref.decode(in);
      const auto key = std::make_pair(row, cell);
      if (auto e = kKanjiExceptions.find(key); e != kKanjiExceptions.end()) {
        EXPECT_EQ(cps(mine), cps(utf8(e->second))) << row << "-" << cell;
      } else if (auto v = kJisVariants.find(key); v != kJisVariants.end()) {
        EXPECT_EQ(cps(mine), cps(utf8(v->second))) << row << "-" << cell;
      } else if (!theirs.empty()) {
        EXPECT_EQ(cps(mine), cps(theirs)) << row << "-" << cell;
        ++agreed;
      }
    }
  }
  EXPECT_GT(agreed, 6800);  // JIS X 0208 has 6,879 characters
}

TEST(Aribb24Compare, KanaAndAlphanumericAgree) {
  Aribb24 ref;
  struct Set {
    const char* name;
    std::vector<uint8_t> prefix;  // invokes the set into GR
  } sets[] = {{"hiragana", {}}, {"katakana", {0x1B, 0x7C}}, {"alphanumeric", {0x1B, 0x7E}}};
  for (const Set& set : sets) {
    for (int b = 0xA1; b <= 0xFE; ++b) {
      const std::string name = set.name;
      // Hiragana 0x74..0x76 (undefined in the broadcast set) and the alphanumeric yen sign and
      // overline are converted by the converter's own rules.
      if (name == "hiragana" && b >= 0xF4 && b <= 0xF6) continue;
      if (name == "alphanumeric" && (b == 0xDC || b == 0xFE)) continue;
      std::vector<uint8_t> in = set.prefix;
      in.push_back(uint8_t(b));
      EXPECT_EQ(cps(ours(in)), cps(ref.decode(in))) << set.name << " " << b;
    }
  }
}

// Programme texts mixing the sets, designations, shifts and spaces.
TEST(Aribb24Compare, MixedTextsAgree) {
  Aribb24 ref;
  const std::vector<std::vector<uint8_t>> texts = {
      {0x46, 0x7C, 0x4B, 0x5C, 0xA4, 0xCE, 0x3F, 0x37, 0xCA, 0xB9, 0x20, 0x0E, 0x4E, 0x48, 0x4B, 0x0F,
       0x25, 0x4B, 0x25, 0x65, 0x21, 0x3C, 0x25, 0x39},
      {0x1B, 0x7C, 0xA2, 0xCB, 0xE1, 0x30, 0x21, 0x0E, 0x31, 0x32, 0x0F, 0x37, 0x6E, 0x19, 0xA4},
      {0x1B, 0x28, 0x31, 0x21, 0x22, 0x1B, 0x24, 0x42, 0x30, 0x21},
      {0x1B, 0x29, 0x30, 0x0E, 0x22, 0x24, 0x0F, 0x1B, 0x7D, 0xA2, 0x1D, 0x24},
  };
  for (const auto& t : texts) EXPECT_EQ(cps(ours(t)), cps(ref.decode(t)));
}

// The additional symbols and kanji are compared cell by cell in broadcast_text_test.cpp.

}  // namespace
