// The guide store: one-service reloads, queries, the full reload on its worker, the debounced
// save and the load of "epgItems", and the filters and order the search shares.
#include <thread>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value_json.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/ui/epg/tests/guide_fixture.h"

namespace guide_test {
namespace {

using mirsk::EPGItemManager;

class Store : public Guide {
 protected:
  EPGItemManager& store() { return EPGItemManager::sharedInstance(); }
  // Runs the main-thread hops of full reloads until `reloads` reload notifications came.
  bool runReloads(size_t reloads) {
    for (int i = 0; i < 2000; ++i) {
      drain();
      if (count(mirsk::kEpgItemDidReloadNotification) >= reloads) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  const double s = jst(2026, 12, 16, 13);
};

TEST_F(Store, OneServiceReloads) {
  setChannels({channel(0x7FE0, 0x400, 11), channel(0x4, 0x65, 101)});
  programmes[{0x7FE0, 0x400}] = {{s, 600, 1}};
  programmes[{0x4, 0x65}] = {{s, 600, 2, "BS", {}, 0x4, 0x65}};
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x999);  // no such channel
  store().reloadEpgItemsWithBroadcastWaveIndex(8, 0x400);  // type 8 reloads nothing
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x65);   // a BS service is not terrestrial
  EXPECT_TRUE(store().epgItems().empty());
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  store().reloadEpgItemsWithBroadcastWaveIndex(2, 0x65);
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  auto entries = store().epgItems();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->serviceId(), 0x65);  // the reloaded one moves to the end
  EXPECT_EQ(entries[1]->serviceId(), 0x400);
  // A nil programme list keeps the entry.
  programmes.erase({0x7FE0, 0x400});
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  EXPECT_EQ(store().epgItems().size(), 2u);
}

TEST_F(Store, Queries) {
  setChannels({channel(0x7FE0, 0x400, 11), channel(0x4, 0x65, 101)});
  const double day = 86400;
  programmes[{0x7FE0, 0x400}] = {{s - 600, 600, 1, "前"}, {s, 600, 2, "今"}, {s + 3 * day, 600, 3, "後", {0x31}}};
  programmes[{0x4, 0x65}] = {{s, 1200, 4, "BS", {0x31}, 0x4, 0x65}};
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  store().reloadEpgItemsWithBroadcastWaveIndex(2, 0x65);

  EXPECT_EQ(store().epgItemWithOriginalNetworkId(0x7FE0, 0x400, 3)->eventName(), "後");  // on day 3
  EXPECT_FALSE(store().epgItemWithOriginalNetworkId(0x7FE0, 0x401, 3));
  // Event id 0 (a time reservation's, a recording's without programme) finds no filler.
  ASSERT_FALSE((*store().epgItemsWithOriginalNetworkId(0x7FE0, 0x400, 0))[0]->exist());
  EXPECT_FALSE(store().epgItemWithOriginalNetworkId(0x7FE0, 0x400, 0));
  EXPECT_FALSE(store().epgItemsWithOriginalNetworkId(0x7FE0, 0x401, 0));
  // Exactly at a start a programme is not current yet; exactly at its end it still is.
  setNow(s);
  EXPECT_EQ(store().currentEpgItemWithOriginalNetworkId(0x7FE0, 0x400)->eventId(), 1u);
  setNow(s + 1);
  EXPECT_EQ(store().currentEpgItemWithOriginalNetworkId(0x7FE0, 0x400)->eventId(), 2u);
  EXPECT_EQ(store().currentEpgItemWithBroadcastWaveIndex(1, 0x65)->eventId(), 4u);
  EXPECT_FALSE(store().currentEpgItemWithBroadcastWaveIndex(0, 0x65));
  EXPECT_EQ(store().currentEpgItemsWithBroadcastWaveIndex(0).size(), 2u);
  EXPECT_EQ(store().currentEpgItemsWithBroadcastWaveIndex(2).size(), 1u);
  // A wave's day: the ticked channels' lists joined in the channel store's order.
  EXPECT_EQ(store().epgItemsWithBroadcastWaveIndex(1, 0).size(),
            store().epgItemsWithOriginalNetworkId(0x7FE0, 0x400, 0)->size());
  EXPECT_EQ(store().epgItemsWithBroadcastWaveIndex(9, 0).size(),
            store().epgItemsWithOriginalNetworkId(0x7FE0, 0x400, 0)->size() +
                store().epgItemsWithOriginalNetworkId(0x4, 0x65, 0)->size());
  auto by_genre = store().epgItemsWithGenre(3);
  ASSERT_EQ(by_genre.size(), 8u);
  EXPECT_EQ(by_genre[0].size(), 1u);
  EXPECT_EQ(by_genre[3].size(), 1u);
}

TEST_F(Store, WatchingNeedsTheEventOnTheCurrentChannel) {
  auto tv = channel(0x7FE0, 0x400, 11);
  setChannels({tv});
  programmes[{0x7FE0, 0x400}] = {{s, 600, 2}};
  quarn::Dictionary on_air{{"ProgramEventId", 2}};
  EPGItemManager::Sources sources;
  sources.programList = [this](uint16_t, uint16_t) -> std::optional<mirsk::EPGDayList> {
    return mirsk::EPGDayList{item({s, 600, 2})};
  };
  sources.eventInfo = [&]() -> std::optional<quarn::Dictionary> { return on_air; };
  EPGItemManager::setSources(sources);
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  drain();  // the new store asks for the programme on air on the main thread
  auto programme = store().epgItemWithOriginalNetworkId(0x7FE0, 0x400, 2);
  EXPECT_FALSE(store().isWatchingEpgItem(programme));  // no current channel
  mirsk::ChannelList::sharedInstance().setCurrentChannel(tv);
  EXPECT_TRUE(store().isWatchingEpgItem(programme));
  quarn::NotificationCenter::default_center().post(mirsk::kWillSelectChannelNotification);
  drain();
  EXPECT_FALSE(store().isWatchingEpgItem(programme));
  quarn::NotificationCenter::default_center().post(mirsk::kProgramUpdateWithServiceIdNotification);
  drain();
  EXPECT_TRUE(store().isWatchingEpgItem(programme));
  on_air["ProgramEventId"] = 3;
  quarn::NotificationCenter::default_center().post(mirsk::kProgramUpdateWithServiceIdNotification);
  drain();
  EXPECT_FALSE(store().isWatchingEpgItem(programme));
}

TEST_F(Store, AFullReloadWalksEveryChannelOnItsWorker) {
  std::vector<mirsk::ChannelRef> channels;
  for (uint16_t i = 0; i < 25; ++i) {
    channels.push_back(channel(0x7FE0, static_cast<uint16_t>(0x400 + i), 11 + i));
    programmes[{0x7FE0, static_cast<uint16_t>(0x400 + i)}] = {{s, 600, i}};
  }
  setChannels(channels);
  store();
  drain();
  posted.clear();
  auto& center = quarn::NotificationCenter::default_center();
  center.post(mirsk::kEpgNotification);
  center.post(mirsk::kEpgNotification);  // a second waits for the first
  ASSERT_TRUE(runReloads(2));
  EXPECT_EQ(store().epgItems().size(), 25u);
  EXPECT_EQ(count(mirsk::kEpgTableVeiewReloadNotification), 4u);  // two per reload
  // The two reloads did not interleave: each one's notifications end with its reload.
  size_t reload_at = 0;
  for (size_t k = 0; k < posted.size(); ++k)
    if (posted[k].first == mirsk::kEpgItemDidReloadNotification) reload_at = reload_at ? reload_at : k;
  size_t before = 0;
  for (size_t k = 0; k < reload_at; ++k) before += posted[k].first == mirsk::kEpgTableVeiewReloadNotification;
  EXPECT_EQ(before, 2u);
}

// Guide events keep coming while a reload walks the services (one a wave for every fetch of the
// guide): they make one more reload after it, not one each, and it reads what changed meanwhile.
TEST_F(Store, GuideEventsDuringAReloadMakeOneMoreReload) {
  std::vector<mirsk::ChannelRef> channels;
  for (uint16_t i = 0; i < 5; ++i) {
    channels.push_back(channel(0x7FE0, static_cast<uint16_t>(0x400 + i), 11 + i));
    programmes[{0x7FE0, static_cast<uint16_t>(0x400 + i)}] = {{s, 600, i}};
  }
  setChannels(channels);
  store();
  drain();
  posted.clear();
  auto& center = quarn::NotificationCenter::default_center();
  // The guide changes as the first reload ends, on this thread (where the reloads read it),
  // before the reload it makes reads anything: waiting for the first reload's end and then
  // changing it could come after the next reload had already read the service.
  bool changed = false;
  const auto observer =
      center.add_observer(mirsk::kEpgItemDidReloadNotification, nullptr, [&](const quarn::Notification&) {
        if (changed) return;
        changed = true;
        EXPECT_FALSE(store().epgItemWithOriginalNetworkId(0x7FE0, 0x404, 40));
        programmes[{0x7FE0, 0x404}] = {{s, 600, 4}, {s + 600, 600, 40}};
      });
  for (int k = 0; k < 12; ++k) center.post(mirsk::kEpgNotification);
  const bool ran = runReloads(2);
  center.remove_observer(observer);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(changed);
  ASSERT_TRUE(store().waitForReloads(std::chrono::seconds(10)));
  drain();
  EXPECT_EQ(count(mirsk::kEpgItemDidReloadNotification), 2u);
  EXPECT_TRUE(store().epgItemWithOriginalNetworkId(0x7FE0, 0x404, 40));
  // A later event starts a reload again.
  center.post(mirsk::kEpgNotification);
  ASSERT_TRUE(runReloads(3));
  ASSERT_TRUE(store().waitForReloads(std::chrono::seconds(10)));
}

// A new connection's guide event may come before Control has the channel list: that reload
// finds no channel, and the connection (the list then set) asks every service again. Other
// device notices reload nothing.
TEST_F(Store, TheConnectionReloadsWhatAGuideEventBeforeTheChannelListMissed) {
  programmes[{0x7FE0, 0x400}] = {{s, 600, 1}};
  programmes[{0x7FE0, 0x401}] = {{s, 600, 2}};
  store();
  drain();
  posted.clear();
  auto& center = quarn::NotificationCenter::default_center();
  center.post(mirsk::kEpgNotification);
  ASSERT_TRUE(runReloads(1));
  ASSERT_TRUE(store().waitForReloads(std::chrono::seconds(10)));  // its worker has ended
  EXPECT_TRUE(store().epgItems().empty());

  setChannels({channel(0x7FE0, 0x400, 11), channel(0x7FE0, 0x401, 12)});
  auto device = [&](const char* type) {
    center.post(mirsk::kControlDeviceNotification, nullptr,
                quarn::Value(quarn::Dictionary{{mirsk::kControlDeviceNotificationType, std::string(type)}}));
  };
  device(mirsk::kControlDeviceFound);
  device(mirsk::kControlDeviceConnectionFail);
  EXPECT_TRUE(store().waitForReloads(std::chrono::milliseconds(0)));  // none started
  EXPECT_TRUE(store().epgItems().empty());

  device(mirsk::kControlDeviceConnected);
  ASSERT_TRUE(runReloads(2));
  EXPECT_EQ(store().epgItems().size(), 2u);
  programmes[{0x7FE0, 0x401}] = {{s, 600, 2}, {s + 600, 600, 3}};
  device(mirsk::kControlDeviceReconnected);
  ASSERT_TRUE(runReloads(3));
  EXPECT_TRUE(store().epgItemWithOriginalNetworkId(0x7FE0, 0x401, 3));
}

TEST_F(Store, SavesTenSecondsAfterTheLastReloadAndLoadsAgain) {
  setChannels({channel(0x7FE0, 0x400, 11), channel(0x7FE0, 0x401, 12)});
  programmes[{0x7FE0, 0x400}] = {{s, 600, 1}, {s + 86400, 600, 2}};
  programmes[{0x7FE0, 0x401}] = {{s, 600, 3}};
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  store().saveEpgItemsIfIdle();
  advance(5);
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x401);
  store().saveEpgItemsIfIdle();
  advance(9.5);
  EXPECT_FALSE(defaults.array(mirsk::kEpgItemsDefaultsKey));  // the first save was superseded
  advance(1);
  auto blobs = defaults.array(mirsk::kEpgItemsDefaultsKey);
  ASSERT_TRUE(blobs);
  ASSERT_EQ(blobs->size(), 2u);

  // A new store loads the saved copy (one blob broken), and posts its reload.
  blobs->push_back(quarn::Data{'{', 'x'});
  defaults.set(mirsk::kEpgItemsDefaultsKey, *blobs);
  EPGItemManager::destroySharedInstance();
  posted.clear();
  store();
  drain();
  EXPECT_EQ(count(mirsk::kEpgItemDidReloadNotification), 1u);
  auto entries = store().epgItems();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->serviceId(), 0x400);
  EXPECT_EQ(store().epgItemsWithOriginalNetworkId(0x7FE0, 0x400, 1)->size(), 2u);
  EXPECT_EQ(store().epgItemWithOriginalNetworkId(0x7FE0, 0x401, 3)->eventName(), "番組");

  // The tuner's initialisation empties the store and leaves the saved copy.
  quarn::NotificationCenter::default_center().post(mirsk::kBriscaInitializedNotification);
  EXPECT_TRUE(store().epgItems().empty());
  EXPECT_TRUE(defaults.array(mirsk::kEpgItemsDefaultsKey));
  EXPECT_TRUE(store().loadEpgItems());
  EXPECT_EQ(store().epgItems().size(), 2u);
}

TEST_F(Store, TheDailyNoticeReBasesEveryService) {
  setChannels({channel(0x7FE0, 0x400, 11)});
  programmes[{0x7FE0, 0x400}] = {{s, 600, 1}, {s + 86400, 600, 2}};
  store().reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  setNow(jst(2026, 12, 17, 5, 1));
  posted.clear();
  quarn::NotificationCenter::default_center().post("FiveAMNotification");
  EXPECT_EQ(count(mirsk::kEpgItemDidReloadNotification), 1u);
  EXPECT_EQ((*store().epgItemsWithOriginalNetworkId(0x7FE0, 0x400, 0))[1]->eventId(), 2u);
}

TEST_F(Store, FiltersAndOrder) {
  setChannels({channel(0x7FE0, 0x400, 11), channel(0x7FE0, 0x408, 12), channel(0x4, 0x65, 101)});
  setNow(s);
  auto ended = item({s - 1200, 600, 1, "ＡＢＣニュース", {0x01}});
  auto on_air = item({s - 60, 600, 2, "天気", {0x12}});
  mirsk::EPGDayList all{ended, on_air};
  EXPECT_EQ(mirsk::filterByGenre(all, 255).size(), 2u);  // 255 keeps ended programmes
  EXPECT_TRUE(mirsk::filterByGenre(all, 0).empty());     // genre 0 of the ended one
  EXPECT_EQ(mirsk::filterByWord(all, std::string()).size(), 2u);
  EXPECT_EQ(mirsk::filterByWord(all, std::nullopt).size(), 2u);
  EXPECT_TRUE(mirsk::filterByWord(all, std::string("abc")).empty());  // ended
  auto later = item({s + 60, 600, 3, "abcニュース"});
  EXPECT_EQ(mirsk::filterByWord({later}, std::string("ＡＢＣ")).size(), 1u);  // full-width capitals
  EXPECT_EQ(mirsk::filterByWord({later}, std::string("説明")).size(), 1u);    // the description

  auto tr = item({s, 600, 1, "x", {}, 0x7FE0, 0x408});
  auto tr_low = item({s, 600, 1, "x", {}, 0x7FE0, 0x400});
  auto bs = item({s, 600, 1, "x", {}, 0x4, 0x65});
  auto longer = item({s, 900, 1, "x", {}, 0x7FE0, 0x400});
  EXPECT_EQ(mirsk::epgCompare(*bs, *tr), 1);
  EXPECT_EQ(mirsk::epgCompare(*tr, *bs), -1);
  EXPECT_EQ(mirsk::epgCompare(*tr_low, *tr), -1);  // the lower channel number
  EXPECT_EQ(mirsk::epgCompare(*longer, *bs), 1);   // the earlier end first
  EXPECT_EQ(mirsk::epgCompare(*tr, *tr), 0);
}

}  // namespace
}  // namespace guide_test
