// The programme search over a full guide: 60 services of 8 broadcast days of 30-minute
// programmes (23,040 items with titles, descriptions and genres), searched for a word that
// one programme in eight holds. The anchor, in the same run: one pass over the same items that
// looks for the word in each title with a plain substring search. Counters: `items_per_second`
// of the search and `ratio` = search seconds / scan seconds.
// Run: build/bin/bench_guide_search
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/ui/epg/epg_search_operation.h"

namespace {

std::vector<mirsk::EPGItemsRef> full_guide(size_t* items) {
  const double base = mirsk::EPGItems::broadcastDayStart(mirsk::guideNow());
  const char* const titles[] = {"朝のニュース", "ドラマ「春」", "アニメ＃１２", "映画劇場", "天気予報",
                                "音楽の時間",   "スポーツ中継", "旅の番組"};
  std::vector<mirsk::EPGItemsRef> guide;
  *items = 0;
  for (uint16_t s = 0; s < 60; ++s) {
    mirsk::EPGDayList list;
    for (int k = 0; k < 8 * 48; ++k) {
      list.push_back(mirsk::EPGItem::epgItemWithInfo(
          {{"exist", true},
           {"startTime", quarn::Date{base + k * 1800.0}},
           {"duration", 1800},
           {"eventId", k + 1},
           {"eventName", std::string(titles[(k + s) % 8]) + " 第" + std::to_string(k) + "回"},
           {"eventDescription", "番組の説明です。出演者と内容の紹介。"},
           {"genres", quarn::Array{(k % 12) << 4}},
           {"originalNetworkId", 0x7FE0},
           {"serviceId", 0x400 + s}}));
      ++*items;
    }
    guide.push_back(mirsk::EPGItems::epgItemsWithOriginalNetworkId(0x7FE0, 0x400 + s, list));
  }
  return guide;
}

void BM_GuideWordSearch(benchmark::State& state) {
  size_t items = 0;
  const std::vector<mirsk::EPGItemsRef> guide = full_guide(&items);
  const std::string word = "ニュース";
  double search = 0;
  size_t hits = 0;
  for (auto _ : state) {
    mirsk::EPGSearchOperation op(guide);
    op.setGenre(255);
    op.setSearchWord(word);
    search += bench::wall_seconds([&] { op.main(); });
    hits = op.results() ? op.results()->size() : 0;
  }
  std::vector<std::string> titles;
  for (const auto& service : guide)
    for (const auto& day : *service->epgItemsPerIndex())
      for (const auto& item : *day)
        if (item->exist()) titles.push_back(*item->eventName());
  size_t found = 0;
  const double anchor = bench::best_seconds(5, [&] {
    found = 0;
    for (const std::string& t : titles) found += t.find(word) != std::string::npos;
  });
  benchmark::DoNotOptimize(found);
  const double per_round = search / double(state.iterations());
  state.counters["items_per_second"] = double(items) / per_round;
  state.counters["ratio"] = per_round / anchor;
  state.counters["hits"] = double(hits);
}
BENCHMARK(BM_GuideWordSearch)->Unit(benchmark::kMillisecond);

}  // namespace
