// The channel store: list replacement, the current channel, per-area archives, ticks, short
// ids, the preset table and readers while another thread replaces the list.
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/tests/model_values.h"

namespace {

using mirsk::Channel;
using mirsk::ChannelArray;
using mirsk::ChannelList;
using mirsk::ChannelRef;
using model_test::make;
using model_test::ModelValues;
using model_test::Spec;

// The store is one shared instance, so whatever a test leaves in it, observers included, outlasts
// that test unless something clears it.
ChannelList& store() { return ChannelList::sharedInstance(); }

// Builds new Channel objects on every call, so two calls give equal content under different
// pointers. The order is deliberately unsorted (41, 11, 101), and tests rely on index 1 being
// service 0x0400 with id 0x7FE10400.
ChannelArray three() {
  return {make({.sid = 0x0408, .number = 41, .key = 4}), make({.sid = 0x0400, .number = 11}),
          make({.onid = 4, .sid = 101, .number = 101})};
}

// Replacing a list with an equivalent one must be silent: observers hear nothing, and pointers
// taken earlier stay the store's own objects. The lambda counts only the call made after a change,
// since each change is announced twice, first with prior set.
TEST_F(ModelValues, ListDifferingOnlyInTicksOrIntensityKeepsTheOldObjects) {
  int changes = 0;
  int token = store().addObserver([&](const std::string& key, bool prior) {
    if (key == "channels" && !prior) ++changes;
  });
  ChannelArray first = three();
  store().setChannelList(first, 13);
  ASSERT_EQ(changes, 1);
  ChannelRef kept = store().channelWithId(0x7FE10400);
  // The tick is set on the listed object itself, not through the store, so the store must not
  // overwrite it from the next incoming list.
  kept->setChecked(true);

  // Same three services, but with another intensity for 0x0408 and ticks that contradict the
  // store: 0x0400 arrives unticked although the kept object is ticked. The kept object's tick
  // wins.
  ChannelArray again = {make({.sid = 0x0408, .number = 41, .intensity = 7, .key = 4}),
                        make({.sid = 0x0400, .number = 11, .checked = false}),
                        make({.onid = 4, .sid = 101, .number = 101, .checked = true})};
  store().setChannelList(again, 13);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(store().channelWithId(0x7FE10400), kept);
  EXPECT_TRUE(store().channelWithId(0x7FE10400)->checked());

  // Sorted by sortId: terrestrial by number, then BS.
  auto list = *store().channels();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->serviceId(), 0x0400);
  EXPECT_EQ(list[2]->serviceId(), 101);
  // The observer captures a local by reference, so it has to go before the test returns; a later
  // change would otherwise write to a dead variable.
  store().removeObserver(token);
}

// Records the exact nesting of announcements, "?" for the call before a change and "!" for the one
// after it. The current channel changes inside the list's pair, so an observer told "channels!"
// already finds the matching current channel.
TEST_F(ModelValues, CurrentChannelKeptOrDroppedAcrossAReplacement) {
  std::vector<std::string> told;
  int token = store().addObserver([&](const std::string& key, bool prior) {
    told.push_back(key + (prior ? "?" : "!"));
  });
  store().setChannelList(three(), 13);
  store().setCurrentChannel(store().channelWithId(0x7FE10400));
  told.clear();

  ChannelArray renamed = three();
  // A new name is a real difference, unlike a tick or an intensity, so the new objects replace the
  // old ones. The current channel follows by id and becomes the new list's object, not the old
  // one.
  renamed[1] = make({.sid = 0x0400, .number = 11, .name = "New name"});
  store().setChannelList(renamed, 13);
  EXPECT_EQ(store().currentChannel(), renamed[1]);
  EXPECT_EQ(told, (std::vector<std::string>{"channels?", "currentChannel?", "currentChannel!", "channels!"}));

  told.clear();
  // Service 0x0400 is missing here, so there is nothing to carry over and the current channel
  // becomes empty. The announcements are the same as when it is kept.
  store().setChannelList(ChannelArray{make({.onid = 4, .sid = 101, .number = 101})}, 13);
  EXPECT_FALSE(store().currentChannel());
  EXPECT_EQ(told, (std::vector<std::string>{"channels?", "currentChannel?", "currentChannel!", "channels!"}));
  store().removeObserver(token);
}

TEST_F(ModelValues, AreaCodesStoreArchivesAnd255StoresNothing) {
  auto& defaults = quarn::UserDefaults::standard();
  store().setChannelList(three(), 13);
  ASSERT_TRUE(defaults.array(mirsk::channelListKeyForAreaCode(13)));
  EXPECT_EQ(store().channelListWithAreaCode(13)->size(), 3u);

  // Area 255 empties the list on view and leaves an empty tick dictionary, but the archive written
  // for area 13 stays.
  store().setChannelList(three(), 255);
  EXPECT_FALSE(store().channels());
  EXPECT_FALSE(store().channelListWithAreaCode(255));
  EXPECT_FALSE(defaults.contains(mirsk::channelListKeyForAreaCode(255)));
  EXPECT_EQ(defaults.dictionary(mirsk::kChannelCheckedInfoKey), quarn::Dictionary{});
  EXPECT_EQ(store().channelLists().size(), 1u);  // area 13 is still stored

  // The archives read back; one that does not read is skipped.
  defaults.set(mirsk::channelListKeyForAreaCode(14), quarn::Array{quarn::Value("broken")});
  // Area 14 now holds an array whose element is a string, not a channel. Loading must pass over it
  // without losing area 13.
  store().reset();
  store().loadChannelList();
  EXPECT_EQ(store().channelLists().size(), 1u);
  EXPECT_EQ(store().channelListWithAreaCode(13)->size(), 3u);
}

// Ticks are written as part of setChannelList, under the decimal form of network id * 65536 +
// service id: 4 * 65536 + 101 = 262245. Unticked channels are stored too, as false.
TEST_F(ModelValues, TicksAreSavedByChannelRefId) {
  ChannelArray list = three();
  list[0]->setChecked(true);
  store().setChannelList(list, 13);
  auto ticks = quarn::UserDefaults::standard().dictionary(mirsk::kChannelCheckedInfoKey);
  ASSERT_TRUE(ticks);
  EXPECT_EQ(ticks->at("2145453064"), quarn::Value(true));  // 0x7FE10408
  EXPECT_EQ(ticks->at("262245"), quarn::Value(false));     // 0x00040065
}

// The id belongs to the service, so a renamed 0x0400 still gets 1. clearAll forgets the
// assignments but not the counter: the same service then gets 3, not 1, so an old id is not soon
// handed to another service.
TEST_F(ModelValues, ShortIdsAreKeptPerServiceAndGoOnAfterClearAll) {
  EXPECT_EQ(make({.sid = 0x0400})->shortChannelRefId(), 1);
  EXPECT_EQ(make({.sid = 0x0401})->shortChannelRefId(), 2);
  EXPECT_EQ(make({.sid = 0x0400, .name = "again"})->shortChannelRefId(), 1);
  store().clearAll();
  EXPECT_EQ(make({.sid = 0x0400})->shortChannelRefId(), 3);
}

TEST_F(ModelValues, ASettingsResetClearsTheStore) {
  store().setChannelList(three(), 13);
  store().setCurrentChannel(store().channelWithId(0x7FE10400));
  // The checks follow with no run loop turned, so the store must have cleared itself by the time
  // post returns.
  quarn::NotificationCenter::default_center().post("InitializedNotification");
  EXPECT_FALSE(store().channels());
  EXPECT_FALSE(store().currentChannel());
  EXPECT_TRUE(store().channelLists().empty());
  EXPECT_FALSE(quarn::UserDefaults::standard().contains(mirsk::channelListKeyForAreaCode(13)));
  EXPECT_TRUE(store().arrayForShortChannelRefId().empty());
}

TEST_F(ModelValues, ShortIdCounterWrapSkipsZeroAndIdsInUse) {
  // The argument sets the next id to give, which puts the wrap two calls away: 0xFFFE, 0xFFFF,
  // then 1.
  store().reset(0xFFFE);
  EXPECT_EQ(store().getShortChannelRefIdFromChannelRefId(100), 0xFFFE);
  EXPECT_EQ(store().getShortChannelRefIdFromChannelRefId(101), 0xFFFF);
  // The counter wraps: 0 marks an unset entry and is never given; ids in use are skipped.
  EXPECT_EQ(store().getShortChannelRefIdFromChannelRefId(102), 1);

  store().reset();
  std::set<uint16_t> ids;
  // Takes all 65535 non-zero ids. The counter must be wider than 16 bits, because a uint16_t could
  // never exceed 0xFFFF and the loop would not end.
  for (uint32_t ref = 1; ref <= 0xFFFF; ++ref) ids.insert(store().getShortChannelRefIdFromChannelRefId(ref));
  EXPECT_EQ(ids.size(), 0xFFFFu);
  EXPECT_FALSE(ids.count(0));
  // Every id is taken: a new service gets none rather than another's id, and keeps asking.
  EXPECT_EQ(store().getShortChannelRefIdFromChannelRefId(0x10000), 0);
  // Running out affects new services only; one that already has an id still gets it.
  EXPECT_EQ(store().getShortChannelRefIdFromChannelRefId(1), 1);
}

TEST_F(ModelValues, LookupsAndViews) {
  ChannelArray list = {make({.sid = 0x0400, .number = 11, .checked = true}),
                       make({.sid = 0x0598, .number = 611, .type = 0xC0}),
                       make({.sid = 0x0401, .number = 11, .branch = 2}),
                       make({.onid = 4, .sid = 101, .number = 101, .checked = true}),
                       make({.onid = 7, .sid = 0x100, .number = 55, .type = 0xA1}),
                       make({.onid = 0x200, .sid = 0x8001, .number = 0, .checked = true})};
  store().setChannelList(list, 13);
  // This look-up hands out a copy, so ticking the result does not reach the list; channelWithId,
  // by contrast, returns the listed object.
  ChannelRef copy = store().channelWith(11, 2, 0);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, list[2]);
  copy->setChecked(true);
  EXPECT_FALSE(list[2]->checked());

  EXPECT_EQ(store().channelWithServiceId(101, 4), list[3]);
  // The second argument is not simply matched against the network id: 5 finds 0x0400, whose
  // network id is 0x7FE1.
  EXPECT_EQ(store().channelWithServiceId(0x0400, 5), list[0]);
  EXPECT_FALSE(store().channelWithServiceIdBroadcast(101, 3));
  EXPECT_EQ(store().ChannelWithAnotherSegment(*list[1]), list[0]);
  EXPECT_EQ(store().ChannelWithAnotherSegment(*list[0]), list[1]);
  // The partner is sought among the listed channels, and none of them is on network 0x7FE2.
  EXPECT_FALSE(store().ChannelWithAnotherSegment(*make({.onid = 0x7FE2, .sid = 0x0408})));
  EXPECT_EQ(store().filteredChannelListCS().size(), 0u);
  EXPECT_EQ(store().filteredThreeDigitChannelListCS().size(), 1u);
  EXPECT_EQ(store().filteredChannelListOneseg().size(), 1u);
  // Three channels are ticked, 0x0400, 101 and 0x8001, and each of these two views picks out just
  // one.
  EXPECT_EQ(store().checkedChannelListTR().size(), 1u);
  EXPECT_EQ(store().checkedChannelListTmm().size(), 1u);
  // These types yield no list at all, which callers must tell apart from an empty one.
  for (int64_t type : {3, 5, 6, 7}) EXPECT_FALSE(store().checkedChannelListWithBroadcastType(type));
  EXPECT_EQ(store().channelWithShortChannelRefId(list[3]->shortChannelRefId()), list[3]);
  // The last channel is remembered by id and looked up in the present list. Only the one-segment
  // key is stored, so the full-segment look-up finds nothing.
  quarn::UserDefaults::standard().set(mirsk::kLastChannelOneKey, int64_t{0x7FE10598});
  EXPECT_EQ(store().lastChanneWithSegment(true), list[1]);
  EXPECT_FALSE(store().lastChannelFullseg());
}

// Five lines give five rows, but not one each: the first gives two (0400 and 0598), the second
// none for want of a 14th field, the others one each. A surplus 15th field does no harm.
TEST_F(ModelValues, PresetTableRows) {
  const std::string csv =
      "Kanto,Tokyo,Tokyo,1,27,557143000,Quarn,7FE1,0400,0598,13,,Quarn One,7FE1\r\n"
      "Kanto,Tokyo,Tokyo,4,25,545143000,Minato,7FE2,0408,0,13,,Minato\r\n"                 // 13 fields
      "Kanto,Tokyo,Tokyo,4,25,545143000,Minato,7FE2,0408,0,13,,Minato,7FE2\r\n"
      "Kinki,Osaka,Osaka,6,24,539143000,Naniwa,zz,0420,0,27,,Naniwa,7FC1,extra\r\n"
      ",,,0,0,0,Multi,200,8001,0,0,,Multi One,0001\r\n";
  // The temporary stream closes at the end of this statement, so the table is complete on disk
  // before the store reads it. Binary mode keeps the CRLF endings as written.
  std::ofstream(quarn::testing::home() + "/channellist.csv", std::ios::binary) << csv;
  store().reset();
  auto rows = store().presetChannelInfos();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].at("threeDigitNumbr"), quarn::Value(11));
  // A one-segment service takes its full-segment partner's number plus 600: 1 * 10 + 1 = 11 gives
  // 611.
  EXPECT_EQ(rows[1].at("threeDigitNumbr"), quarn::Value(611));
  EXPECT_EQ(rows[1].at("serviceType"), quarn::Value(0xC0));
  EXPECT_EQ(rows[2].at("serviceId"), quarn::Value(0x0408));  // a line with one service gives one row
  EXPECT_EQ(rows[2].at("threeDigitNumbr"), quarn::Value(41));
  EXPECT_FALSE(rows[3].count("originalNetworkId"));           // a network id that does not scan
  EXPECT_EQ(rows[4].at("threeDigitNumbr"), quarn::Value(0));  // Tmm rows carry no number

  EXPECT_EQ(store().regions(), (std::vector<std::string>{"Kanto", "Kinki"}));
  EXPECT_EQ(store().presetChannelInfoWithRegion("Kinki", "Osaka", "Osaka").size(), 2u);  // with the Tmm row
  EXPECT_EQ(store().areaCodeWithRegion("Kanto", "Tokyo", "Tokyo"), 13);
  EXPECT_EQ(store().areaCodeWithRegion("Nowhere", "x", "y"), -1);
  auto preset = store().presetChannelListWithRegion("Kanto", "Tokyo", "Tokyo");
  // Tokyo's three rows plus the one without a region, which joins every region asked for here and
  // comes first because its number is 0.
  ASSERT_EQ(preset.size(), 4u);
  EXPECT_EQ(preset.front()->threeDigitNumbr(), 0);
  EXPECT_EQ(preset.back()->threeDigitNumbr(), 611);
  EXPECT_EQ(preset.back()->displayChannel(), "011");
}

TEST_F(ModelValues, InstalledPresetTableHoldsTheDefaultBroadcastsServices) {
  quarn::install::set_resources_dir(quarn::testing::bin_dir() + "/../share/quarn");
  store().reset();
  auto preset = store().presetChannelListWithRegion("関東", "東京都", "東京");
  std::vector<uint32_t> ids;
  for (const auto& c : preset) ids.push_back(c->channelRefId());
  // Only presence is checked, so the installed table may hold further services.
  for (uint32_t id : {0x7FE10400u, 0x7FE10401u, 0x7FE10598u, 0x7FE20408u, 0x7FE20409u, 0x7FE205A0u}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << std::hex << id;
  }
}

// The readers check no values; the test is that their calls survive constant replacement, which a
// thread sanitizer can judge more strictly.
TEST_F(ModelValues, ReadersWhileAnotherThreadReplacesTheList) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      ChannelArray list = three();
      // Every second list has a fourth channel, so successive lists really differ and the store
      // cannot keep the old objects.
      if (i % 2) list.push_back(make({.sid = static_cast<uint16_t>(0x0410 + i % 8), .number = 51}));
      store().setChannelList(list, static_cast<unsigned>(10 + i % 3));
      store().setCurrentChannel(store().channelWithId(0x7FE10400));
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        for (const auto& c : store().checkedChannelListALL()) (void)c->listLabelString();
        (void)store().channelLists();
        (void)store().currentChannel();
        (void)store().channelWith(11, 0, 0);
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  // The last pass (i = 299) leaves four channels, with number 11 sorted to the front.
  EXPECT_EQ(store().channels()->front()->serviceId(), 0x0400);
}

}  // namespace
