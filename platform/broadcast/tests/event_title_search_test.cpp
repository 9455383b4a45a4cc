// Series-title normalisation on Shift-JIS bytes. The titles are written in UTF-8 and turned into
// CP932 by iconv, a converter of its own, so the table reads as text while the routine sees
// the bytes a broadcast gives.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/broadcast/event_title_search.h"

namespace {

std::string convert(const std::string& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1)) << in;
  out.resize(out.size() - dst_left);
  return out;
}
std::string sjis(const std::string& utf8) { return convert(utf8, "CP932", "UTF-8"); }
std::string utf8(const std::string& sjis_bytes) { return convert(sjis_bytes, "UTF-8", "CP932"); }

// Normalises the bytes in a buffer with room to spare; the result's bytes as the length says.
std::string normalise(const std::string& bytes) {
  std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
  buffer.resize(bytes.size() + 8, 0);
  uint32_t length = static_cast<uint32_t>(bytes.size());
  EXPECT_EQ(RecorderUty_GetEventTitleForSearch(buffer.data(), &length), 0u);
  EXPECT_EQ(buffer[length], 0) << "the title stays zero-terminated";
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(buffer.data())), length);
  return std::string(buffer.begin(), buffer.begin() + length);
}

TEST(EventTitle, TitlesOfOneSeriesLoseTheirDecorations) {
  struct Case {
    const char* title;
    const char* expected;
  } cases[] = {
      {"[無料]ドラマ＃１２", "ドラマ"},
      {"[無料][無料]ニュース", "[無料]ニュース"},  // one prefix at most
      {"［無］アニメ", "アニメ"},
      {"【無料】映画", "映画"},
      {"（無料）映画", "映画"},
      {"無料≫映画", "映画"},
      {"ドラマ#7", "ドラマ"},
      {"ドラマ第12話", "ドラマ第"},  // 12話 goes first, so no digits are left after 第
      {"第十二話", "第"},
      {"ドラマ第３", "ドラマ"},
      {"ドラマ第三", "ドラマ"},
      {"ドラマ第", "ドラマ第"},
      {"アニメ（１２）", "アニメ"},
      {"アニメ(12)", "アニメ"},
      {"アニメ（再）", "アニメ（再）"},
      {"アニメ（）", "アニメ（）"},
      {"映画「前編」", "映画"},
      {"「」", ""},
      {"映画『後編』ほか", "映画ほか"},
      {"ドラマ【新】", "ドラマ"},
      {"ドラマ［終］", "ドラマ"},
      {"ドラマ＜新終＞", "ドラマ"},
      {"ドラマ【字】", "ドラマ【字】"},
      {"ニュース―特集", "ニュースー特集"},
      {"ニュース－特集─続", "ニュースー特集ー続"},
      {"#1 タイトル", " タイトル"},
      {"歌「一」と「二」", "歌と"},  // every run goes, one after another
      {"ニュース", "ニュース"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8(normalise(sjis(c.title))), c.expected) << c.title;
  }
}

TEST(EventTitle, OnlyTheFirst128BytesTakePart) {
  // 65 two-byte characters (130 bytes): 64 stay.
  std::string long_title;
  for (int i = 0; i < 65; ++i) long_title += sjis("あ");
  EXPECT_EQ(normalise(long_title), long_title.substr(0, 128));
  // One byte more in front: the two-byte character at byte 127 would be split and goes whole.
  EXPECT_EQ(normalise("x" + long_title), ("x" + long_title).substr(0, 127));
  // A marker behind byte 128 is not seen.
  std::string marked(127, 'a');
  EXPECT_EQ(normalise(marked + "#12"), marked + "#");
}

TEST(EventTitle, AMarkerAcrossTwoCharactersIsNoMarker) {
  // "メu」": メ is 83 81 and u is 75, so the bytes of 「 (81 75) appear across the two.
  const std::string straddling = sjis("メu」");
  ASSERT_NE(straddling.find("\x81\x75"), std::string::npos);
  EXPECT_EQ(normalise(straddling), straddling);
  // The same marker on a character boundary is one.
  EXPECT_EQ(utf8(normalise(sjis("メ「u」"))), "メ");
}

TEST(EventTitle, OneTrimStepWithEachKindOfMarker) {
  const char* const digits[] = {"1", "2", ""};
  struct Case {
    const char* title;
    const char* open;
    const char* close;
    const char* const* set;
    const char* expected;
  } cases[] = {
      {"a<12>b<3>c<21>", "<", ">", digits, "ab<3>c"},
      {"a<x>b", "<", ">", nullptr, "ab"},
      {"a<12", "<", ">", digits, "a<12"},  // no closing marker
      {"a^12^b^", "^", nullptr, digits, "a^b^"},
      {"12$a$21$", nullptr, "$", digits, "a$"},
      {"$12", nullptr, "$", digits, "$12"},  // nothing before the marker
      {"a12b", nullptr, nullptr, digits, "a12b"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(c.title, c.title + std::strlen(c.title) + 1);
    uint32_t length = static_cast<uint32_t>(buffer.size() - 1);
    TrimEventTitleForSearch(buffer.data(), &length, c.open, c.close, c.set);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), length), c.expected) << c.title;
  }
}

}  // namespace
