// Programme items and their day lists: the broadcast day from 05:00 Japan time, fillers,
// re-basing, genre decoding, shared events, on-air state, labels and the keyed archive.
#include <stdlib.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "tv-app/ui/epg/tests/guide_fixture.h"

namespace guide_test {
namespace {

using mirsk::EPGItems;

class Items : public Guide {};

// In seconds. Japan has no daylight saving time, so adding this to one 05:00 gives the next day's
// 05:00.
const double kDay = 86400;

TEST_F(Items, DayListsOfTheBroadcastDay) {
  const double day0 = jst(2026, 12, 16, 5);
  // A Span in expected is start, length and whether it is a real programme; false marks a filler.
  // In the first case the programmes come out of order and are sorted: 05:00 to 09:00 is a filler
  // of 4 * 3600, and the gap from 09:30 to 10:00 one of 1800. In the last case the programme runs
  // from 04:30 to 05:30, so day 1 opens with a filler of 1800 up to 05:30. No filler follows a
  // service's last programme.
  struct Case {
    const char* what;
    double now;
    std::vector<Programme> programmes;
    size_t day;
    std::vector<Span> expected;
  } cases[] = {
      {"fillers before and between programmes",
       jst(2026, 12, 16, 12),
       {{jst(2026, 12, 16, 10), 3600}, {jst(2026, 12, 16, 9), 1800}},
       0,
       {{day0, 4 * 3600, false},
        {jst(2026, 12, 16, 9), 1800, true},
        {jst(2026, 12, 16, 9, 30), 1800, false},
        {jst(2026, 12, 16, 10), 3600, true}}},
      {"no filler between overlapping programmes",
       jst(2026, 12, 16, 12),
       {{day0, 7200}, {day0 + 3600, 3600}},
       0,
       {{day0, 7200, true}, {day0 + 3600, 3600, true}}},
      {"a programme ten minutes before the day start is dropped",
       jst(2026, 12, 16, 12),
       {{day0 - 600, 1200}, {day0 + 600, 600}},
       0,
       {{day0, 600, false}, {day0 + 600, 600, true}}},
      {"five minutes before the day start the previous broadcast day is current",
       day0 - 300,
       {{day0 - 600, 1200}},
       0,
       {{day0 - kDay, kDay - 600, false}, {day0 - 600, 1200, true}}},
      {"a programme at a day end belongs to the next day",
       jst(2026, 12, 16, 12),
       {{day0 + kDay - 1800, 1800}, {day0 + kDay, 1800}},
       1,
       {{day0 + kDay, 1800, true}}},
      {"a programme across the day start stays on its day; the next begins with a filler",
       jst(2026, 12, 16, 12),
       {{day0 + kDay - 1800, 3600}, {day0 + kDay + 1800, 600}},
       1,
       {{day0 + kDay, 1800, false}, {day0 + kDay + 1800, 600, true}}},
  };
  for (const Case& c : cases) {
    // The clock must be set before the lists are built, because the current time decides which
    // broadcast day gets index 0.
    setNow(c.now);
    mirsk::EPGDayList items;
    for (const Programme& p : c.programmes) items.push_back(item(p));
    auto lists = EPGItems::epgItemsWithOriginalNetworkId(0x7FE0, 0x400, items);
    EXPECT_EQ(spans(lists->epgItemsAtIndex(c.day)), c.expected) << c.what;
    // Once a service has a programme, its eight days all have a list, if only an empty one; index
    // 8 is past the end.
    for (size_t d = 0; d < 8; ++d) ASSERT_TRUE(lists->epgItemsAtIndex(d)) << c.what;
    EXPECT_FALSE(lists->epgItemsAtIndex(8)) << c.what;
  }
}

TEST_F(Items, TwoProgrammesWithOneStartAreBothKept) {
  const double s = jst(2026, 12, 16, 13);
  // The third programme starts at 13:15, just where the longer of the first two ends, so no filler
  // comes between them and the day holds four items.
  auto lists = EPGItems::epgItemsWithOriginalNetworkId(
      0x7FE0, 0x400, {item({s, 600, 1}), item({s, 900, 2}), item({s + 900, 60, 3})});
  auto day = lists->epgItemsAtIndex(0);
  ASSERT_EQ(day->size(), 4u);  // the filler from 05:00, both, then the third
  EXPECT_EQ((*day)[1]->eventId(), 1u);
  EXPECT_EQ((*day)[2]->eventId(), 2u);
  for (size_t d = 1; d < 8; ++d) EXPECT_TRUE(lists->epgItemsAtIndex(d)->empty());
}

TEST_F(Items, AServiceWithoutProgrammesHasNoLists) {
  auto lists = EPGItems::epgItemsWithOriginalNetworkId(0x7FE0, 0x400, {});
  // Here even days 0 to 7 give no list, unlike the empty days of a service that has programmes.
  for (size_t d = 0; d < 9; ++d) EXPECT_FALSE(lists->epgItemsAtIndex(d));
  EXPECT_FALSE(lists->epgItemsPerIndex());
}

TEST_F(Items, ReBasingDropsTheDaysThatAreOverAndKeepsEmptyOnes) {
  const double day0 = jst(2026, 12, 16, 5);
  // Day 0 empty (nothing after the base today), day 1 and day 2 with programmes.
  auto lists = EPGItems::epgItemsWithOriginalNetworkId(
      0x7FE0, 0x400, {item({day0 + kDay + 3600, 600, 1}), item({day0 + 2 * kDay, 600, 2})});
  ASSERT_TRUE(lists->epgItemsAtIndex(0)->empty());
  // Day 1 holds a filler from 05:00, the programme at 06:00 and a filler from 06:10 to day 2's
  // programme, which starts at 05:00.
  auto held = lists->epgItemsAtIndex(1);
  setNow(jst(2026, 12, 17, 6));  // the next broadcast day
  lists->reloadData();
  // The empty front list is kept: the lists stay where they were.
  EXPECT_TRUE(lists->epgItemsAtIndex(0)->empty());
  EXPECT_EQ(lists->epgItemsAtIndex(1), held);
  // The clock is now in the broadcast day of the 18th, so the list of the 17th is over and day 2's
  // list moves from index 2 to index 1.
  setNow(jst(2026, 12, 18, 6));
  lists->reloadData();
  // Now day 1's list (which began yesterday) goes; an empty list is appended at the end.
  EXPECT_TRUE(lists->epgItemsAtIndex(0)->empty());
  // Day 2's programme starts exactly at 05:00, so it is itself the first item, with no filler
  // before it.
  EXPECT_EQ(spans(lists->epgItemsAtIndex(1)).front().start, day0 + 2 * kDay);
  EXPECT_TRUE(lists->epgItemsAtIndex(7)->empty());
  EXPECT_FALSE(lists->epgItemsAtIndex(8));
  // The list a reader held before stays whole (filler, programme, filler).
  EXPECT_EQ(held->size(), 3u);
}

TEST_F(Items, ReBasingDropsYesterdaysList) {
  auto lists = EPGItems::epgItemsWithOriginalNetworkId(
      0x7FE0, 0x400, {item({jst(2026, 12, 16, 13), 600, 1}), item({jst(2026, 12, 17, 13), 600, 2})});
  // One minute into the new broadcast day is enough for the list of the 16th to go.
  setNow(jst(2026, 12, 17, 5, 1));
  lists->reloadData();
  // Item 0 is what fills the time before 13:00, so the programme is item 1.
  EXPECT_EQ((*lists->epgItemsAtIndex(0))[1]->eventId(), 2u);
  for (size_t d = 1; d < 8; ++d) EXPECT_TRUE(lists->epgItemsAtIndex(d)->empty());
}

TEST_F(Items, Genres) {
  // The high four bits of a byte are the main genre and the low four the sub genre: 0x31 is main
  // 3, sub 1. genre() is the main genre of the first decoded byte, so 0xC0, 0xE1, 0x52 gives 5,
  // and 255 when no byte was decoded. 0xBF is the highest byte still decoded and gives 11.
  struct Case {
    std::vector<int> bytes;
    uint8_t genre;
    size_t decoded;
  } cases[] = {
      {{0x31}, 3, 1},
      {{0xC0, 0xE1, 0x52}, 5, 1},  // bytes from 0xC0 are skipped
      {{0xC0, 0xFF}, 255, 0},
      {{}, 255, 0},
      {{0xBF, 0x01}, 11, 2},
  };
  for (const Case& c : cases) {
    auto i = item({jst(2026, 12, 16, 13), 600, 1, "x", c.bytes});
    EXPECT_EQ(i->genre(), c.genre);
    EXPECT_EQ(i->genres().size(), c.decoded);
  }
  auto i = item({jst(2026, 12, 16, 13), 600, 1, "x", {0x31}});
  EXPECT_EQ(i->genres()[0].find("main")->to_integer(), 3);
  EXPECT_EQ(i->genres()[0].find("sub")->to_integer(), 1);
}

TEST_F(Items, AFillerFromThreeKeys) {
  // With exist false, the event id and name passed here are ignored; just the start and duration
  // count, giving the end 100 + 50 = 150.
  auto f = mirsk::EPGItem::epgItemWithInfo(
      {{"exist", false}, {"startTime", quarn::Date{100}}, {"duration", 50}, {"eventId", 9}, {"eventName", "x"}});
  EXPECT_FALSE(f->exist());
  EXPECT_EQ(f->eventId(), 0u);
  EXPECT_FALSE(f->eventName());
  EXPECT_EQ(f->serviceId(), 0u);
  EXPECT_EQ(f->endTime()->seconds, 150);
  EXPECT_EQ(f->genre(), 255);
}

TEST_F(Items, ASharedEventTakesItsContentFromTheStoreOnceThere) {
  setChannels({channel(0x7FE0, 0x400, 11), channel(0x7FE0, 0x401, 12)});
  const double s = jst(2026, 12, 16, 13);
  // Event 5 of service 0x401 refers to event 7 of service 0x400. Its own name and genres are
  // erased below, so whatever content it shows later must come from the store.
  quarn::Dictionary shared = info({s, 600, 5, "unused", {}, 0x7FE0, 0x401});
  shared["share"] = true;
  shared["refer_serviceId"] = 0x400;
  shared["refer_eventId"] = 7;
  shared.erase("eventName");
  shared.erase("genres");
  auto sharer = mirsk::EPGItem::epgItemWithInfo(shared);
  EXPECT_FALSE(sharer->eventName());
  EXPECT_TRUE(sharer->genres().empty());
  // Asking before the store has the event matters: if this 255 were remembered, the check for
  // genre 0 after the reload would fail.
  EXPECT_EQ(sharer->genre(), 255);
  EXPECT_FALSE(sharer->sharedEpgItem());

  programmes[{0x7FE0, 0x400}] = {{s, 600, 7, "ニュース", {0x01}}};
  // Loads service 0x400 alone; the sharer made earlier must now find event 7 without being built
  // again.
  mirsk::EPGItemManager::sharedInstance().reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  ASSERT_TRUE(sharer->sharedEpgItem());
  EXPECT_EQ(sharer->eventName(), "ニュース");
  EXPECT_EQ(sharer->genre(), 0);
  // The own fields stay in the dictionary form.
  EXPECT_FALSE(sharer->info().count("eventName"));
  EXPECT_EQ(sharer->info().at("refer_eventId").to_integer(), 7);
}

TEST_F(Items, OnAirStateAndLabelsInJapanTime) {
  // The host's zone never shifts a broadcast time.
  const char* old = getenv("TZ");
  // Copied because a later setenv may invalidate the text getenv returned; after that, old just
  // tells whether TZ was set.
  const std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  // Makes the C library take up the changed TZ.
  tzset();
  setChannels({channel(0x7FE0, 0x400, 11, "テレビ")});
  // 21:05 in Japan is 07:05 in New York on this date, so a label made in the host's zone would
  // show the wrong hour. 5400 seconds later it is 22:35.
  const double s = jst(2026, 12, 16, 21, 5);
  auto i = item({s, 5400});
  struct Case {
    double now;
    int state;
  } cases[] = {{s - 1, 0}, {s, 1}, {s + 5399, 1}, {s + 5400, 2}};
  for (const Case& c : cases) {
    setNow(c.now);
    EXPECT_EQ(i->onAirState(), c.state);
  }
  EXPECT_EQ(i->minuteString(), "05");
  EXPECT_NE(i->dateLabelString().find("21:05"), std::string::npos);
  EXPECT_NE(i->dateLabelString().find("22:35"), std::string::npos);
  const std::string info = i->epgItemInfoDateLabelString();
  // rfind from position 0 that returns 0 tests for a prefix; 水 is Wednesday.
  EXPECT_EQ(info.rfind("2026/12/16(水) 21:05", 0), 0u) << info;
  EXPECT_NE(info.find("(90"), std::string::npos) << info;
  EXPECT_NE(i->epgItemInfoDateServiceLabelString().find("テレビ"), std::string::npos);
  // TZ belongs to the whole process, so it is put back for later tests, or unset if there was
  // none. The checks above are EXPECT, which go on after a failure; a failing ASSERT would return
  // before this line.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(Items, GenreColourFollowsTheTickedRows) {
  auto of = [](int byte) { return item({jst(2026, 12, 16, 13), 600, 1, "x", {byte}}); };
  EXPECT_TRUE(of(0x30)->drawsGenre());  // no ticked list: every genre
  // These are row numbers, not genres: 0 and 3 are the genres of the same number, while 12 stands
  // for genre 15.
  quarn::UserDefaults::standard().set("EpgCheckedGenre", quarn::Array{0, 3, 12});
  EXPECT_TRUE(of(0x30)->drawsGenre());
  EXPECT_FALSE(of(0x40)->drawsGenre());
  // Genre 15 (row 12) comes only from a kept cache: bytes above 0xBF are not decoded.
  EXPECT_TRUE(mirsk::EPGItem::initWithCoder(quarn::Dictionary{{"exist", true}, {"genre", 15}})->drawsGenre());
  // The byte is not decoded, so the genre is 255 and ticked row 12 does not apply.
  EXPECT_FALSE(of(0xF0)->drawsGenre());
  EXPECT_FALSE(of(0xC0)->drawsGenre());  // 255: no row
  EXPECT_FALSE(of(0xB0)->drawsGenre());  // 11, not ticked
}

TEST_F(Items, ArchiveRoundTrip) {
  setChannels({channel(0x7FE0, 0x400, 11)});
  const double s = jst(2026, 12, 16, 13);
  quarn::Dictionary d = info({s, 600, 7, "[無料]ドラマ＃１２", {0x31, 0x52}});
  d["component_video"] = quarn::Array{quarn::Dictionary{{"type", 0xB3}, {"tag", 0}}};
  d["items"] = quarn::Array{quarn::Dictionary{{"name", "出演"}, {"text", "誰か"}}};
  auto original = mirsk::EPGItem::epgItemWithInfo(d);
  EXPECT_EQ(original->fuzzyEventName(), "ドラマ");
  // The results are dropped; the calls make sure that the item is archived after its derived
  // values have been asked for.
  original->genre();
  original->minuteString();
  // Through the JSON text the defaults keep.
  const std::string json = quarn::to_json(original->encodeWithCoder());
  // The shortened name is not archived; the restored item has to work it out again from the event
  // name.
  EXPECT_EQ(json.find("fuzzy"), std::string::npos);
  quarn::Value back;
  ASSERT_TRUE(quarn::from_json(json, &back));
  // JSON has no date type, so the start time travels as a number; comparing info() below checks
  // that it comes back as the original holds it.
  EXPECT_TRUE(back.find("startTime")->is_number());
  auto restored = mirsk::EPGItem::initWithCoder(back);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->info(), original->info());
  EXPECT_EQ(restored->fuzzyEventName(), "ドラマ");
  EXPECT_EQ(restored->genre(), 3);
  EXPECT_EQ(restored->minuteString(), "00");
  // An archive that is not a dictionary gives no item.
  EXPECT_FALSE(mirsk::EPGItem::initWithCoder(quarn::Value("not an archive")));

  // A whole service: the lists come back re-based on the day of restoring.
  auto lists = EPGItems::epgItemsWithOriginalNetworkId(0x7FE0, 0x400, {original, item({s + kDay, 600, 8})});
  quarn::Value archive;
  ASSERT_TRUE(quarn::from_json(quarn::to_json(lists->encodeWithCoder()), &archive));
  auto same_day = EPGItems::initWithCoder(archive);
  EXPECT_EQ(spans(same_day->epgItemsAtIndex(0)), spans(lists->epgItemsAtIndex(0)));
  EXPECT_EQ(spans(same_day->epgItemsAtIndex(1)), spans(lists->epgItemsAtIndex(1)));
  // lists is not reloaded after this change, so its index 1 is still the 17th, which the newly
  // restored copy must have at index 0.
  setNow(s + kDay);
  auto next_day = EPGItems::initWithCoder(archive);
  EXPECT_EQ(spans(next_day->epgItemsAtIndex(0)), spans(lists->epgItemsAtIndex(1)));
  EXPECT_EQ(next_day->originalNetworkId(), 0x7FE0);
  EXPECT_EQ(next_day->serviceId(), 0x400);
}

}  // namespace
}  // namespace guide_test
