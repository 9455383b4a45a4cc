// The recording album: adding, removing and moving items, ordering by sort descriptors, and
// its dictionary form.
#include "disc-writer/app/ui/wd_album.h"

#include <gtest/gtest.h>

namespace albumtest {

struct Rec {
  int64_t id;
  std::string title;
  bool operator==(const Rec& o) const { return id == o.id && title == o.title; }
};
// WDAlbum finds this by argument-dependent lookup, since it sits in Rec's own namespace. A key
// other than Title or ID gives null, and two nulls compare as equal, so such a descriptor leaves
// the order to the next one.
quarn::Value albumSortValue(const Rec& r, const std::string& key) {
  if (key == "Title") return r.title;
  if (key == "ID") return r.id;
  return {};
}
// containsItem() compares this number alone, while addItem() and removeItem() use ==, which also
// looks at the title.
int64_t albumIntegerValue(const Rec& r) { return r.id; }

}  // namespace albumtest

namespace tolva {
namespace {

using albumtest::Rec;

std::vector<int64_t> ids(const std::vector<Rec>& items) {
  std::vector<int64_t> out;
  for (const Rec& r : items) out.push_back(r.id);
  return out;
}

TEST(WDAlbumTest, StartsEmptyAndUntitled) {
  WDAlbum<int64_t> album;
  EXPECT_EQ(album.count(), 0u);
  EXPECT_EQ(album.name(), "名称未設定プレイリスト");
  EXPECT_EQ(album.index(), 0);
  EXPECT_TRUE(album.sortDescriptors().empty());
  EXPECT_FALSE(album.shuffle());
  EXPECT_FALSE(album.repeat());
  EXPECT_TRUE(album.userObject().is_null());
}

TEST(WDAlbumTest, AddsOnceRemovesEveryCopyAndIndexesWithinTheList) {
  WDAlbum<Rec> album;
  const Rec a{1, "b"}, b{2, "a"}, c{3, "c"};
  EXPECT_TRUE(album.addItem(a));
  EXPECT_TRUE(album.addItem(b));
  EXPECT_TRUE(album.addItem(a)) << "already present: still YES";
  EXPECT_EQ(ids(album.contents()), (std::vector<int64_t>{1, 2}));
  // Two items make 0 and 1 the valid indexes; -1 and 2 are the nearest misses on either side and
  // yield nullopt.
  EXPECT_FALSE(album.itemAtIndex(-1));
  EXPECT_FALSE(album.itemAtIndex(2));
  EXPECT_EQ(album.itemAtIndex(1), b);
  EXPECT_TRUE(album.containsItem(Rec{2, "other title"}));
  EXPECT_FALSE(album.containsItem(c));
  // changeItem() removes a and appends c, so the new item takes the last place, not the one a had:
  // {1, 2} becomes {2, 3}.
  album.changeItem(a, c);
  EXPECT_EQ(ids(album.contents()), (std::vector<int64_t>{2, 3}));
  // setContents() keeps duplicates, unlike addItem(), which sets up two copies of a for one
  // removeItem() to clear.
  album.setContents({a, b, a});
  EXPECT_TRUE(album.removeItem(a));
  EXPECT_EQ(ids(album.contents()), (std::vector<int64_t>{2}));
}

TEST(WDAlbumTest, SortDescriptorsOrderAdditionsAndClearingKeepsTheOrder) {
  WDAlbum<Rec> album;
  album.addItem({1, "m"});
  album.addItem({2, "z"});
  album.setSortDescriptors(std::vector<WDSortDescriptor>{{"Title", true}});
  album.addItem({3, "a"});
  EXPECT_EQ(ids(album.contents()), (std::vector<int64_t>{3, 1, 2})) << "lands at its sorted place";
  album.setSortDescriptors(std::vector<WDSortDescriptor>{{"Title", false}});
  EXPECT_EQ(ids(album.contents()), (std::vector<int64_t>{2, 1, 3}));
  // No descriptors: the order stays and additions go to the end.
  album.setSortDescriptors(std::nullopt);
  EXPECT_TRUE(album.sortDescriptors().empty());
  album.addItem({4, "b"});
  EXPECT_EQ(ids(album.contents()), (std::vector<int64_t>{2, 1, 3, 4}));
  // A sorted copy leaves the album as it is; ties keep their order.
  album.addItem({5, "b"});
  // 4 and 5 share the title "b"; the stable sort keeps 4 ahead because it was added first.
  EXPECT_EQ(ids(album.sortedContentsUsingDescriptors({{"Title", true}})), (std::vector<int64_t>{3, 4, 5, 1, 2}));
  EXPECT_EQ(ids(album.sortedContentsUsingDescriptors({})), (std::vector<int64_t>{2, 1, 3, 4, 5}));
  EXPECT_EQ(ids(album.contents()), (std::vector<int64_t>{2, 1, 3, 4, 5}));
}

TEST(WDAlbumTest, MovesItemsThroughTheListOperations) {
  WDAlbum<int64_t> album;
  album.setContents({10, 20, 30, 40, 50});
  EXPECT_EQ(album.moveContent(50, 0), 0);
  EXPECT_EQ(album.contents(), (std::vector<int64_t>{50, 10, 20, 30, 40}));
  // 30 goes first: taken from 3 and aimed at 5, it lands at 4, since its own removal shifts the
  // end. 10 is then aimed at 4 and lands at 3, directly before 30, which gives location 3 and
  // length 2.
  const MoveRange range = album.moveContents({10, 30}, 5);
  EXPECT_EQ(album.contents(), (std::vector<int64_t>{50, 20, 40, 10, 30}));
  EXPECT_EQ(range.location, 3);
  EXPECT_EQ(range.length, 2);
  EXPECT_EQ(album.moveContents({99}, 0).location, kNotFound);
  EXPECT_EQ(album.moveContent(99, 0), -1);
}

TEST(WDAlbumTest, DictionaryFormRoundTripsAndReadsDefaults) {
  WDAlbum<int64_t> album;
  album.setName("Disc 1");
  album.setIndex(3);
  album.setContents({7, 8});
  album.setShuffle(true);
  album.setRepeat(true);
  album.setSortDescriptors(std::vector<WDSortDescriptor>{{"ID", false}});
  album.setUserObject("tag");
  quarn::Dictionary d = album.dictionary();
  EXPECT_EQ(d.at("Object"), quarn::Value("tag"));
  // An unreadable descriptor is skipped.
  d.at("SortDescriptors").array()->push_back(quarn::Value(42));
  const auto back = WDAlbum<int64_t>::albumWithDictionary(d);
  EXPECT_EQ(back.name(), "Disc 1");
  EXPECT_EQ(back.index(), 3);
  // albumWithDictionary() doesn't sort. The descending ID descriptor had already turned {7, 8}
  // into {8, 7} when it was set, and that stored order is read back.
  EXPECT_EQ(back.contents(), (std::vector<int64_t>{8, 7})) << "as the descriptor ordered them";
  EXPECT_TRUE(back.shuffle());
  EXPECT_TRUE(back.repeat());
  EXPECT_EQ(back.sortDescriptors(), (std::vector<WDSortDescriptor>{{"ID", false}}));
  EXPECT_EQ(back.userObject(), quarn::Value("tag"));

  WDAlbum<int64_t> plain;
  // A null user object is left out of the dictionary rather than written as null.
  EXPECT_EQ(plain.dictionary().count("Object"), 0u);
  const auto empty = WDAlbum<int64_t>::albumWithDictionary(quarn::Dictionary{});
  EXPECT_EQ(empty.name(), "名称未設定プレイリスト");
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_FALSE(empty.shuffle());
  // A null value returns before any key is looked up; the empty dictionary above goes through the
  // lookups and ends with the same defaults.
  EXPECT_EQ(WDAlbum<int64_t>::albumWithDictionary({}).name(), "名称未設定プレイリスト");

  WDAlbum<int64_t> low, high;
  low.setIndex(1);
  high.setIndex(2);
  EXPECT_EQ(low.compare(high), -1);
  EXPECT_EQ(high.compare(low), 1);
  EXPECT_EQ(low.compare(low), 0);
}

}  // namespace
}  // namespace tolva
