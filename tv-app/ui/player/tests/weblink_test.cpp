// The search command of the on-screen displays: the address a description offers (full-width
// forms, https before http, the end of an address, "www" and "ani." with "http://" in front),
// only http and https addresses with a host opened, and the web search for the name without
// its ARIB external characters at the engine of the setting.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/player/weblink_utility.h"

using namespace mirsk;

namespace {

class Weblink : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::UserDefaults::reset_standard();
    WeblinkUtility::setOpener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    WeblinkUtility::setOpener({});
    quarn::UserDefaults::reset_standard();
  }
  std::vector<std::string> opened;
};

std::string search(const std::string& engine, const std::string& encodedName) {
  // "Bangumi"'s text, percent-encoded, a space and the name.
  std::string word;
  for (unsigned char c : localizedString("Bangumi")) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    word += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return engine + "search?ie=UTF-8&q=" + word + "%20" + encodedName;
}

}  // namespace

TEST_F(Weblink, AddressesInDescriptions) {
  struct Case {
    const char* description;
    std::string opened;
  };
  const std::vector<Case> cases = {
      // Full-width, ended by an ideographic space.
      {"詳しくは\xE3\x80\x80ｈｔｔｐｓ：／／ｗｗｗ．ｅｘａｍｐｌｅ．ｊｐ／ｐ１\xE3\x80\x80まで", "https://www.example.jp/p1"},
      {"http://a.example/old and https://b.example/new", "https://b.example/new"},
      {"http://a.example/x\rnext line", "http://a.example/x"},
      {"http://a.example/y\nnext line", "http://a.example/y"},
      {"番組サイト www.example.jp/abc をご覧ください", "http://www.example.jp/abc"},
      {"ani.example.jp/top", "http://ani.example.jp/top"},
  };
  for (const Case& c : cases) {
    opened.clear();
    EXPECT_TRUE(WeblinkUtility::openWebForEventName("Name", c.description)) << c.description;
    EXPECT_EQ(opened, std::vector<std::string>{c.opened}) << c.description;
  }
}

TEST_F(Weblink, TextThatIsNoWebAddressSearchesForTheName) {
  for (const char* description : {"", "no address here", "http:nohost", "http:///path", "https://", "http://a b"}) {
    opened.clear();
    EXPECT_TRUE(WeblinkUtility::openWebForEventName("News", description)) << description;
    ASSERT_EQ(opened.size(), 1u) << description;
    if (std::string(description) == "http://a b") {
      EXPECT_EQ(opened[0], "http://a");  // the address ends at the space
    } else {
      EXPECT_EQ(opened[0], search(kDefaultWebSearchEngineAddress, "News")) << description;
    }
  }
}

TEST_F(Weblink, SearchDropsExternalCharactersAndUsesTheSetting) {
  // U+25B6 is an ARIB external character.
  EXPECT_TRUE(WeblinkUtility::openWebFoGoogleSearch("\xE2\x96\xB6" "ニュース"));
  EXPECT_EQ(opened, std::vector<std::string>{search(kDefaultWebSearchEngineAddress,
                                                    "%E3%83%8B%E3%83%A5%E3%83%BC%E3%82%B9")});
  opened.clear();
  quarn::UserDefaults::standard().set(kWebSearchEngineAddressKey, "https://search.example/");
  EXPECT_TRUE(WeblinkUtility::openWebFoGoogleSearch("A&B"));
  EXPECT_EQ(opened, std::vector<std::string>{search("https://search.example/", "A%26B")});
  // Nothing left to search for.
  opened.clear();
  EXPECT_FALSE(WeblinkUtility::openWebFoGoogleSearch("\xE2\x96\xB6"));
  EXPECT_FALSE(WeblinkUtility::openWebForEvent(std::nullopt));
  EXPECT_TRUE(opened.empty());
}

TEST_F(Weblink, EventsAndRecordingsGiveTheirNameAndDetails) {
  Event e;
  e.eventName = "Drama";
  e.eventDescription = "see ";
  e.extendedDescription = "https://drama.example/";
  EXPECT_TRUE(WeblinkUtility::openWebForEvent(e));
  auto recording = MediaContent::initWithInfo(
      {{"object_id", "V1"},
       {"program", quarn::Dictionary{{"eventName", "Film"},
                                     {"eventDescription", "at"},
                                     {"eventExtendedDescriptions", quarn::Array{quarn::Value(" www.film.example")}}}}});
  ASSERT_TRUE(recording);
  EXPECT_TRUE(WeblinkUtility::openWebForMediaContent(recording.get()));
  EXPECT_FALSE(WeblinkUtility::openWebForMediaContent(nullptr));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://drama.example/", "http://www.film.example"}));
}
