// The programme search: calendar days from 00:00 Japan time, programmes only, the filters, the
// guide order, day marks in the result pairs, and cancellation.
#include <atomic>
#include <thread>

#include "platform/foundation/notification_center.h"
#include "tv-app/ui/epg/epg_colors.h"
#include "tv-app/ui/epg/epg_search_operation.h"
#include "tv-app/ui/epg/tests/guide_fixture.h"

namespace guide_test {
namespace {

using mirsk::EPGSearchOperation;

class Search : public Guide {
 protected:
  void SetUp() override {
    Guide::SetUp();
    observer_ = quarn::NotificationCenter::default_center().add_observer(
        mirsk::kEPGSearchOperationDidFinishNotification, nullptr, [this](const quarn::Notification& n) {
          ++finished;
          lastInfo = n.user_info;
          lastSender = n.sender;
        });
  }
  void TearDown() override {
    quarn::NotificationCenter::default_center().remove_observer(observer_);
    Guide::TearDown();
  }
  // Runs a search of the given services.
  std::vector<mirsk::EPGSearchHit> run(std::vector<mirsk::EPGItemsRef> services, uint8_t genre,
                                       std::optional<std::string> word) {
    EPGSearchOperation op(std::move(services));
    op.setGenre(genre);
    op.setSearchWord(std::move(word));
    op.main();
    EXPECT_EQ(lastSender, &op);
    return op.results().value_or(std::vector<mirsk::EPGSearchHit>{});
  }
  static std::vector<uint16_t> ids(const std::vector<mirsk::EPGSearchHit>& hits) {
    std::vector<uint16_t> out;
    for (const auto& h : hits) out.push_back(h.item->eventId());
    return out;
  }
  mirsk::EPGItemsRef service(uint16_t onid, uint16_t sid, std::vector<Programme> programmes) {
    mirsk::EPGDayList items;
    for (Programme& p : programmes) {
      p.onid = onid;
      p.sid = sid;
      items.push_back(item(p));
    }
    return mirsk::EPGItems::epgItemsWithOriginalNetworkId(onid, sid, items);
  }
  std::atomic<int> finished{0};
  quarn::Value lastInfo;
  const void* lastSender = nullptr;
  uint64_t observer_ = 0;
};

TEST_F(Search, CancelledBeforeItStartsPostsOnceWithoutResults) {
  EPGSearchOperation op({service(0x7FE0, 0x400, {{jst(2026, 12, 16, 13), 600, 1}})});
  op.setGenre(255);
  op.cancel();
  op.main();
  EXPECT_EQ(finished.load(), 1);
  EXPECT_TRUE(lastInfo.is_null());
  EXPECT_FALSE(op.results());
}

TEST_F(Search, WhatIsFoundAndWhere) {
  setChannels({channel(0x7FE0, 0x400, 11), channel(0x4, 0x65, 101)});
  const double noon = jst(2026, 12, 16, 12);
  auto tr = service(0x7FE0, 0x400,
                    {{jst(2026, 12, 16, 9), 600, 1, "朝のニュース", {0x01}},      // ended today
                     {jst(2026, 12, 16, 23, 30), 3600, 2, "深夜ドラマ", {0x31}},  // across midnight
                     {jst(2026, 12, 17, 2), 600, 3, "ニュース", {0x01}},          // day 1 by calendar
                     {jst(2026, 12, 18, 13), 600, 4, "ドラマ", {0x31}}});
  auto bs = service(0x4, 0x65, {{jst(2026, 12, 18, 13), 600, 5, "ドラマ", {0x31}}});
  // A shared event in the store's lists is never a hit.
  quarn::Dictionary shared = info({jst(2026, 12, 16, 14), 600, 6, "共有", {0x31}, 0x7FE0, 0x401});
  shared["share"] = true;
  auto sharer = mirsk::EPGItems::epgItemsWithOriginalNetworkId(0x7FE0, 0x401, {mirsk::EPGItem::epgItemWithInfo(shared)});
  setNow(noon);

  // Genre 255 without a word keeps the programme that ended this morning; no filler is a hit.
  auto all = run({tr, bs, sharer}, 255, std::nullopt);
  EXPECT_EQ(ids(all), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  // Day marks ride on each day's first hit: day 0, day 1 (02:00 of the 17th), day 2.
  EXPECT_EQ(all[0].index, 0);
  EXPECT_FALSE(all[1].index);
  EXPECT_EQ(all[2].index, 1);
  EXPECT_EQ(all[3].index, 2);
  EXPECT_FALSE(all[4].index);  // the BS programme of the same time comes after the terrestrial one
  EXPECT_EQ(all[3].item->originalNetworkId(), 0x7FE0);
  EXPECT_EQ(lastInfo.find("results")->to_integer(), 5);

  // With a genre or a word, ended programmes go.
  EXPECT_EQ(ids(run({tr, bs}, 0, std::nullopt)), (std::vector<uint16_t>{3}));
  EXPECT_EQ(ids(run({tr, bs}, 255, std::string("ニュース"))), (std::vector<uint16_t>{3}));
  // The genre left at its first value 0 searches main genre 0.
  EPGSearchOperation fresh({tr});
  fresh.main();
  EXPECT_EQ(ids(*fresh.results()), (std::vector<uint16_t>{3}));
  // A day without hits adds nothing; day 2's first hit is marked 2 though day 1 had none.
  auto dramas = run({tr, bs}, 3, std::nullopt);
  EXPECT_EQ(ids(dramas), (std::vector<uint16_t>{2, 4, 5}));
  EXPECT_EQ(dramas[0].index, 0);
  EXPECT_EQ(dramas[1].index, 2);
  // The items themselves carry no mark: a second search marks its own pairs.
  EXPECT_EQ(run({tr, bs}, 3, std::nullopt)[1].index, 2);
}

TEST_F(Search, AReBaseDuringASearchLeavesItsListsWhole) {
  std::vector<Programme> week;
  for (int d = 0; d < 8; ++d)
    for (int h = 0; h < 24; ++h) week.push_back({jst(2026, 12, 16, 5) + d * 86400 + h * 3600, 3600,
                                                 static_cast<uint16_t>(d * 24 + h)});
  auto lists = service(0x7FE0, 0x400, week);
  std::atomic<bool> stop{false};
  std::thread rebase([&] {
    while (!stop) lists->reloadData();
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(run({lists}, 255, std::nullopt).size(), week.size() - 5);  // 00:00-04:00 of day 8 stay out
  stop = true;
  rebase.join();
}

TEST(GuidePalette, NamedColoursFromOneTable) {
  using namespace mirsk::guide_colors;
  EXPECT_EQ(epgBorderColor(0.5), (mirsk::GuideColor{20, 22, 24, 0.5}));
  EXPECT_EQ(epgBorderColor(), (mirsk::GuideColor{20, 22, 24, 1.0}));
  EXPECT_EQ(epgBorderColor(), epgStartMinuteBackgroundColor());
  EXPECT_EQ(timeLineBackgroundColor(), (mirsk::GuideColor{80, 82, 84, 1.0}));
  EXPECT_EQ(epgWatchingBackgroundColor(0.8), (mirsk::GuideColor{40, 140, 240, 0.8}));
  EXPECT_EQ(epgReservedBackgroundColor(), (mirsk::GuideColor{65, 30, 30, 1.0}));
  EXPECT_EQ(epgRecordingBackgroundColor(), (mirsk::GuideColor{160, 20, 20, 1.0}));
}

}  // namespace
}  // namespace guide_test
