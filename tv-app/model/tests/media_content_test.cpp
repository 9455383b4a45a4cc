// The media content: cloud contents, port copies, record errors, genres, keyword search, the
// filters, archives and the lazy channel look-up.
#include <thread>

#include "platform/ui/strings.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/tests/model_values.h"

namespace {

using mirsk::MediaContent;
using mirsk::MediaContentRef;
using model_test::make;
using model_test::ModelValues;

// The complete content that the tests start from. Its network id, service id and channel number
// equal the defaults of model_test::Spec, so a channel from make() can be found for it. The first
// genre byte, 0x5A, splits into main genre 5 and sub genre 10.
quarn::Dictionary info() {
  return {{"object_id", "bz:2a"},
          {"dc_title", "Title"},
          {"res", "http://192.168.1.5:40080/rec/2a.bz1?quality=1"},
          {"res_duration", 1800},
          {"original_mpeg2", 3},
          {"broadcastWave", 0},
          {"serviceName", "Quarn"},
          {"serviceId", 0x0400},
          {"originalNetworkId", 0x7FE1},
          {"threeDigitNumber", 11},
          {"dc_date", quarn::Date{1800000000}},
          {"label", "Mine"},
          {"recordedState", 0},
          {"viewingState", 1},
          {"canPlayContent", 1},
          {"program",
           quarn::Dictionary{{"eventId", 0x1234},
                             {"eventName", "Evening News"},
                             {"eventDescription", "Today"},
                             {"eventExtendedDescriptions", quarn::Array{"Cast Ｓｕｚｕｋｉ"}},
                             {"genre", quarn::Data{0x5A, 0x00}},
                             {"ca.pay_service", true}}}};
}

// Replaces one top-level key of info(). A nested value such as "program" is replaced whole, so the
// caller must carry over the inner keys it wants to keep.
MediaContentRef with(const char* key, quarn::Value v) {
  auto d = info();
  d[key] = std::move(v);
  return MediaContent::initWithInfo(d);
}

TEST_F(ModelValues, CloudContentAndPortCopies) {
  EXPECT_TRUE(with("res", "https://c.example/a/1.m3u8")->isCloudContent());
  // The same address with a query after .m3u8 no longer counts as cloud content.
  EXPECT_FALSE(with("res", "https://c.example/a/1.m3u8?x")->isCloudContent());
  auto m = MediaContent::initWithInfo(info());
  EXPECT_TRUE(m->originalMpeg2());
  // Only the port changes, 40080 to 51000; host, path and query stay. Giving a port also clears
  // originalMpeg2 in the copy.
  auto copy = MediaContent::mediaContentWithMediaContent(*m, 51000);
  EXPECT_EQ(copy->res(), "http://192.168.1.5:51000/rec/2a.bz1?quality=1");
  EXPECT_FALSE(copy->originalMpeg2());
  // Port 0 leaves the address alone but still clears the flag. Only the call without a port
  // argument keeps it.
  auto same = MediaContent::mediaContentWithMediaContent(*m, 0);
  EXPECT_EQ(same->res(), m->res());
  EXPECT_FALSE(same->originalMpeg2());
  EXPECT_TRUE(MediaContent::mediaContentWithMediaContent(*m)->originalMpeg2());
  // The end date is derived from the start and the duration: 1800000000 + 1800.
  EXPECT_EQ(m->values().endDate->seconds, 1800001800);
}

TEST_F(ModelValues, RecordErrorsAndGenre) {
  // 0x2000 alone gives CB-EM-012, but 0x2004 gives CB-EM-003, so the lower bit takes precedence.
  // State 0 still returns the CB-EM-011 text, therefore hasRecordError() has to be asked before
  // the text is shown.
  const struct {
    int32_t state;
    const char* key;
    bool error;
  } cases[] = {{0x3, "CB-EM-002", true}, {0x2004, "CB-EM-003", true}, {0x2000, "CB-EM-012", true},
               {0x400, "CB-EM-011", true}, {0, "CB-EM-011", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    auto m = with("recordedState", c.state);
    EXPECT_EQ(m->recordError(), quarn::ui::localized_string(c.key));
    EXPECT_EQ(m->hasRecordError(), c.error);
    EXPECT_EQ(m->recordingState(), c.error ? 2 : 0);
  }
  auto m = MediaContent::initWithInfo(info());
  EXPECT_EQ(m->genreMain(), 5);
  EXPECT_EQ(m->genreSub(), 10);
  // The auto variable is a copy, taken before the temporary dictionary from info() is gone, so
  // erasing the genre affects this test alone.
  auto program = *info().at("program").dictionary();
  program.erase("genre");
  auto none = with("program", program);
  EXPECT_EQ(none->genreMain(), 0);
  EXPECT_EQ(none->genreSub(), 0);
}

TEST_F(ModelValues, KeywordSearch) {
  auto m = MediaContent::initWithInfo(info());
  EXPECT_TRUE(m->containsKeyword(""));
  EXPECT_TRUE(m->containsKeyword("ＮＥＷＳ"));     // full-width capitals find "News"
  EXPECT_TRUE(m->containsKeyword("quarn"));       // the service name
  EXPECT_TRUE(m->containsKeyword("suzuki"));      // a full-width extended item
  EXPECT_FALSE(m->containsKeyword("sports"));
  auto empty = MediaContent::initWithInfo({});
  // A content built from an empty dictionary has no texts to search and simply does not match.
  EXPECT_FALSE(empty->containsKeyword("x"));
}

TEST_F(ModelValues, Filters) {
  auto m = MediaContent::initWithInfo(info());
  auto label = mirsk::MediaContentLabel::mediaContentLabelWithString("Mine");
  EXPECT_TRUE(label->pass(*m));
  EXPECT_FALSE(mirsk::MediaContentLabel("Yours").pass(*m));
  EXPECT_TRUE(*label == mirsk::MediaContentLabel("Mine"));
  EXPECT_EQ(label->name(), "Mine");

  auto genre = mirsk::MediaContentGenre::mediaContentGenreWithMain(5, 1);
  EXPECT_TRUE(genre->pass(*m));  // the sub genre is not compared
  // Equality ignores the sub genre just as pass() does: 5/1 equals 5/7, and both accept the
  // content's 5/10.
  EXPECT_TRUE(*genre == mirsk::MediaContentGenre(5, 7));
  EXPECT_FALSE(mirsk::MediaContentGenre(3, 10).pass(*m));
  // Filters that compare equal must also have equal hashes, or hashed containers would hold
  // duplicates.
  EXPECT_EQ(genre->hash(), mirsk::MediaContentGenre(5, 7).hash());

  auto state = mirsk::MediaContentPlaybackState::mediaContentWithPlaybackState(1);
  EXPECT_TRUE(state->pass(*m));
  // The filter can be changed in place. The content's viewingState is 1, so it passes before this
  // call and fails after it.
  state->setPlaybackState(2);
  EXPECT_FALSE(state->pass(*m));
  EXPECT_FALSE(state->name());
  EXPECT_TRUE(mirsk::MediaContentAll::mediaContentAll()->pass(*m));
}

TEST_F(ModelValues, MediaContentArchiveRoundTrip) {
  auto m = MediaContent::initWithInfo(info());
  m->setChecked(true);
  EXPECT_FALSE(m->cashed());
  quarn::Dictionary archive = m->encodeWithCoder();
  // Recomputing would give 1800001800, so reading back 5 proves that the archived value is used.
  archive["_endDate"] = quarn::Date{5};  // the archived end date is kept, not recomputed
  // These two flags are not archived. After decoding, cashed() is true and canPlayContent is
  // false, although info() set it to 1.
  EXPECT_FALSE(archive.count("_canPlayContent") || archive.count("_cashed"));
  auto back = MediaContent::initWithCoder(archive);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->cashed());
  EXPECT_FALSE(back->values().canPlayContent);
  EXPECT_EQ(back->values().endDate->seconds, 5);
  EXPECT_EQ(back->object_id(), "bz:2a");
  EXPECT_EQ(back->values().eventExtendedDescriptions, m->values().eventExtendedDescriptions);
  EXPECT_EQ(back->genreSub(), 10);
  EXPECT_EQ(back->playbackState(), 1);
  EXPECT_TRUE(back->checked());
  EXPECT_EQ(back->description(), m->description());
  // The mark belongs to the decoded object; a copy made from it starts without it.
  EXPECT_FALSE(MediaContent::mediaContentWithMediaContent(*back)->cashed());
  // A value of the wrong kind falls back to 0 for that field only, whereas an archive that is no
  // dictionary is rejected as a whole.
  archive["_serviceId"] = "wrong kind";
  EXPECT_EQ(MediaContent::initWithCoder(archive)->serviceId(), 0);
  EXPECT_FALSE(MediaContent::initWithCoder(quarn::Value(3)));
}

TEST_F(ModelValues, ChannelLookupIsCachedOnceFound) {
  auto m = MediaContent::initWithInfo(info());
  EXPECT_FALSE(m->channel());  // no list yet: asked again next time
  mirsk::ChannelList::sharedInstance().setChannelList(mirsk::ChannelArray{make({.sid = 0x0400})}, 13);
  std::vector<std::thread> threads;
  std::vector<mirsk::ChannelRef> seen(4);
  // The four threads race for the first successful look-up. Each writes its own slot of a vector
  // sized beforehand, and the slots are read only after every join, so the test itself needs no
  // lock.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = m->channel(); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0]);
  for (const auto& c : seen) EXPECT_EQ(c, seen[0]);
  // With the list taken away a new look-up could not succeed, so the same answer must come from
  // the content's own stored result.
  mirsk::ChannelList::sharedInstance().setChannelList(std::nullopt, 13);
  EXPECT_EQ(m->channel(), seen[0]);
  EXPECT_FALSE(m->epgItem());
}

}  // namespace
