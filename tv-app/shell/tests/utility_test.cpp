// The shared and system utility functions: the Parts' edge cases as tables.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/foundation/run_loop.h"
#include "platform/ui/strings.h"
#include "tools/testing/testing.h"
#include "tv-app/shell/system_utility.h"
#include "tv-app/shell/ui_utility.h"

namespace {

TEST(UiUtilityTest, GenreColoursAndIcons) {
  EXPECT_EQ(mirsk::genreColor(0), (mirsk::GenreColor{100, 118, 53, 1.0}));
  EXPECT_EQ(mirsk::genreColorWithAlpha(10, 0.5), (mirsk::GenreColor{108, 94, 65, 0.5}));
  EXPECT_EQ(mirsk::genreColor(200), (mirsk::GenreColor{100, 102, 104, 1.0}));
  EXPECT_FALSE(mirsk::genreColor(255));
  EXPECT_EQ(mirsk::genreIcon(0), "ic_jenre_news");
  EXPECT_EQ(mirsk::genreIconSidebar(15), "ic_sidebar_jenre_other");
  EXPECT_EQ(mirsk::genreIcon(0x107), "ic_jenre_anime");  // low 8 bits
  EXPECT_FALSE(mirsk::genreIcon(255));
}

TEST(UiUtilityTest, DateTexts) {
  // Programme texts are in Japan time on a host in any zone.
  setenv("TZ", "America/New_York", 1);
  tzset();
  mirsk::Event e;
  e.startDate = quarn::Date{1800000000};  // 2027-01-15 08:00:00 UTC, 17:00 in Japan
  e.duration = 3599;
  EXPECT_EQ(mirsk::dateStringFromEventInfo(e), "1/15 (金) 17:00 〜 17:59");
  e.duration = 59;
  EXPECT_NE(mirsk::dateStringFromEventInfo(e).find("〜 --:--"), std::string::npos);
  e.startDate.reset();
  EXPECT_EQ(mirsk::dateStringFromEventInfo(e), "--/--(-) --:-- 〜 --:--");
  const double ten = 1800000000 - 7 * 3600;  // 10:00 in Japan
  EXPECT_EQ(mirsk::dateString(ten, ten + 44 * 60 + 31, false, false, true), "10:00 〜 10:44（45 分）");
  EXPECT_EQ(mirsk::dateString(ten, ten + 44 * 60 + 29, false, false, true), "10:00 〜 10:44（44 分）");
  EXPECT_EQ(mirsk::dateString(ten, std::nullopt, true, false, true), "2027/01/15 10:00 〜 ");
  EXPECT_EQ(mirsk::dateString(std::nullopt, ten, true, true, true), "");
  EXPECT_EQ(mirsk::dateString(ten, ten + 600, true, true, false), "2027/01/15(金) 10:00 〜 10:10");
  // An English-speaking viewer's weekday, range mark and minutes.
  quarn::ui::set_string_language("en");
  EXPECT_EQ(mirsk::dateString(ten, ten + 44 * 60 + 31, true, true, true), "2027/01/15(Fri) 10:00 – 10:44 (45 min)");
  quarn::ui::set_string_language("");
  EXPECT_EQ(mirsk::japanDateString(1800000000, "%Y/%m/%d %H:%M"), "2027/01/15 17:00");
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(mirsk::dateByRoundedDownToMinute(1800000059.9), 1800000000);
}

TEST(UiUtilityTest, WavesSegmentsAndStrings) {
  const struct {
    unsigned id;
    int wave;
  } waves[] = {{4, 1}, {6, 2}, {7, 2}, {32736, 0}, {0x200, 0}};
  for (auto w : waves) EXPECT_EQ(mirsk::convertOriginalNetworkIdToBroadcastWaveIndex(w.id), w.wave) << w.id;
  EXPECT_TRUE(mirsk::isOneseg(0x0188));
  EXPECT_FALSE(mirsk::isOneseg(0x0108));
  EXPECT_EQ(mirsk::tokenize(",,a,,b,", ","), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(mirsk::tokenize("", ","), std::vector<std::string>{});
  EXPECT_EQ(mirsk::tokenize("x, \n y", ","), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(mirsk::halfwidthString("ＡＢＣ　１２３"), "ABC 123");
  EXPECT_EQ(mirsk::fullwidthString("A1 "), "Ａ１　");
  const struct {
    const char* text;
    bool four;
  } digits[] = {{"0123", true}, {"9999", true}, {"123", false}, {"12345", false}, {"12 4", false}, {"12a4", false}};
  for (auto d : digits) EXPECT_EQ(mirsk::isFourDigit(d.text), d.four) << d.text;
}

TEST(UiUtilityTest, FuzzySearchKey) {
  EXPECT_EQ(mirsk::stringForFuzzySearch("ニュース"), "ニュース");          // four characters: whole
  EXPECT_EQ(mirsk::stringForFuzzySearch("ドラマ特別編第一話"), "ドラマ特別");  // the first five
  EXPECT_FALSE(mirsk::stringForFuzzySearch(std::string(65, 'x') + std::string("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめも")));
  EXPECT_FALSE(mirsk::stringForFuzzySearch(std::nullopt));
}

TEST(UiUtilityTest, PerformBlockOnMainThreadRunsLaterInOrder) {
  std::vector<int> order;
  mirsk::performBlockOnMainThread([&] { order.push_back(1); });
  mirsk::performBlockOnMainThread([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());  // later, even on the main thread
  quarn::RunLoop::main().run_once(0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SystemUtilityTest, PortsAndUrls) {
  // Two ports excluded; the next free one answers.
  uint16_t first = 0;
  for (uint16_t p = 50000; p < 60000 && !first; p += 7) {
    if (mirsk::isListenable(p) && mirsk::isListenable(p + 1) && mirsk::isListenable(p + 2)) first = p;
  }
  ASSERT_NE(first, 0);
  EXPECT_EQ(mirsk::searchListenablePort(first, {first, static_cast<uint16_t>(first + 1)}), first + 2);
  EXPECT_EQ(mirsk::searchListenablePort(65535, {}), 65535);
  const struct {
    const char* url;
    std::optional<std::string> out;
  } urls[] = {
      {"http://192.168.0.5:50125/content/1.ts", "http://192.168.0.5:50200/content/1.ts"},
      {"https://h:1/x", "https://h:50200/x"},
      {"file:///tmp/x", std::nullopt},
      {"ftp://h:21/x", std::nullopt},
  };
  for (auto& u : urls) EXPECT_EQ(mirsk::changeUrlPort(u.url, 50200), u.out) << u.url;
}

TEST(SystemUtilityTest, VersionsAndVolumes) {
  const std::string dir = quarn::testing::home();
  std::ofstream(dir + "/os-release") << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
  EXPECT_EQ(mirsk::systemVersion(dir + "/os-release"), "12");
  EXPECT_TRUE(mirsk::isMoreThanMacOSHighSierra("12"));
  EXPECT_FALSE(mirsk::isMoreThanMacOSHighSierra("10.13.6"));
  EXPECT_TRUE(mirsk::isMoreThanMacOSHighSierra("11.2"));
  EXPECT_FALSE(mirsk::isMoreThanMacOSCatalina("10.15.7"));
  EXPECT_FALSE(mirsk::getMacOSMajorVersion());
  EXPECT_TRUE(mirsk::isAccessibleAtPath(dir));
  EXPECT_FALSE(mirsk::isAccessibleAtPath(""));
  EXPECT_FALSE(mirsk::isRecordableAtPath(""));
  EXPECT_GT(mirsk::getDiskFreeMegabytesAt(dir), 0u);
  EXPECT_EQ(mirsk::getDiskFreeMegabytesAt(dir + "/none"), 0u);
  EXPECT_FALSE(mirsk::recordabilityAt(""));
  EXPECT_TRUE(mirsk::createDirectoriesWithAttributes(dir, "", 0755));
  EXPECT_TRUE(mirsk::createDirectoriesWithAttributes(dir, "a/b", 0755));
  std::ofstream(dir + "/file") << "x";
  EXPECT_FALSE(mirsk::createDirectoriesWithAttributes(dir, "file/c", 0755));
  EXPECT_FALSE(mirsk::createDirectoriesWithAttributes(dir + "/none", "a", 0755));
  EXPECT_EQ(mirsk::recFilePathFor(dir), dir + "/Quarn Server/Rec");
  struct stat st;
  ASSERT_EQ(stat((dir + "/Quarn Server/Rec").c_str(), &st), 0);
  EXPECT_EQ(mirsk::recFilePathFor("/"), dir + "/Quarn Server/Rec");  // QUARN_HOME roots it
  uint8_t mac[6];
  EXPECT_FALSE(mirsk::getMacAddress(nullptr));
  EXPECT_FALSE(mirsk::getMacAddress(mac, "no-such-if0"));
}

}  // namespace
