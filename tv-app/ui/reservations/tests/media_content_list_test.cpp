// The list of recordings: the refresh's three change lists, removal with its genres and labels,
// the queries and filters, the sorts, the debounced save and the load, and reads that take the
// lock while the recordings pane removes on its own queue.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/shell/alerts.h"

namespace {

using mirsk::MediaContent;
using mirsk::MediaContentList;
using mirsk::MediaContentRef;

// Drives the shared recordings list on simulated time with a fake tuner. The fixture replaces the
// list's queues, timers and tuner calls with closures it stores and runs itself, so work the list
// puts off happens only when a test drains or advances. Tests set what the tuner holds, post its
// change event, let the delay pass and compare the notifications the list posted in return. Others
// add recordings directly and check removal, queries, sorting and saving. Only the last test
// brings in a second thread. The clock starts at this constant, and recording dates are offsets
// from it.
const double kNow = 1797400000;

// Filled by position, so the field order matters to the callers: in `{"c", kNow - 3600, 0x30, "",
// false, 2}` the 2 is the viewing state.
struct Rec {
  std::string id;
  double start = kNow - 3600;
  // The upper four bits are the main genre and the lower four the sub genre: 0x31 is main 3, sub
  // 1.
  int genre = 0x30;
  std::string label = "";
  bool recording = false;
  int viewing = 0;
  bool protection = false;
  std::string title = "録画";
  uint64_t duration = 1800;
};

// Builds a new object on each call, so two refreshes with equal values hand the list different
// objects under the same id, and "unchanged" has to come from comparing fields.
MediaContentRef rec(const Rec& r) {
  quarn::Dictionary d{{"object_id", r.id},
                      {"dc_title", r.title},
                      {"res", "http://127.0.0.1:50125/" + r.id},
                      {"res_duration", static_cast<int64_t>(r.duration)},
                      {"dc_date", quarn::Date{r.start}},
                      {"recordingState", r.recording},
                      {"viewingState", r.viewing},
                      {"protection", r.protection},
                      {"program", quarn::Dictionary{{"eventName", r.title},
                                                    {"genre", quarn::Data{static_cast<uint8_t>(r.genre)}}}}};
  // Without a label the key is left out altogether, not stored as an empty string.
  if (!r.label.empty()) d["label"] = r.label;
  return MediaContent::initWithInfo(d);
}

class Recordings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lists' workers go before the defaults they read.
    MediaContentList::destroySharedInstance();
    quarn::UserDefaults::reset_standard();
    mirsk::setGuideNowForTesting([this] { return now_; });
    MediaContentList::Hooks hooks;
    // Stores the closure instead of running it. The lock allows a call from another thread, such
    // as the queue that the last test starts.
    hooks.mainAsync = [this](std::function<void()> f) {
      std::lock_guard<std::mutex> g(lock_);
      queue_.push_back(std::move(f));
    };
    // Background work joins the same queue, so it runs on the test thread in the order it was
    // posted.
    hooks.background = hooks.mainAsync;
    // Turns the delay into a due time on the simulated clock: 500 ms asked at second 10 is due at
    // 10.5.
    hooks.mainAfter = [this](std::chrono::milliseconds d, std::function<void()> f) {
      std::lock_guard<std::mutex> g(lock_);
      delayed_.push_back({now_ + d.count() / 1000.0, std::move(f)});
    };
    MediaContentList::setHooksForTesting(hooks);
    MediaContentList::Sources sources;
    sources.mediaContentList = [this]() -> std::optional<std::vector<MediaContentRef>> { return tuner; };
    // Notes the id before answering, so a refused removal is recorded too.
    sources.removeMediaContent = [this](const MediaContent& c) {
      removed.push_back(c.object_id());
      return removeResult;
    };
    // Answers inside the call, always with storage state 2; a test sets `storageResult` to a
    // nonzero value to play a failed query.
    sources.getStorageStateAsync = [this](std::function<void(int32_t, uint8_t)> done) {
      done(storageResult, 2);
    };
    MediaContentList::setSources(sources);
    for (const char* name : {mirsk::kMediaContentAddedNotification, mirsk::kMediaContentUpdatedNotification,
                             mirsk::kMediaContentDeletedNotification, mirsk::kMediaContentListUpdatedNotification,
                             mirsk::kStorageStateMediaContentListUpdatedNotification})
      observers_.push_back(quarn::NotificationCenter::default_center().add_observer(
          name, nullptr, [this](const quarn::Notification& n) { posted.push_back(n); }));
  }
  // The observers go first, so nothing posted during the teardown reaches `posted`. The list goes
  // before its hooks and sources are replaced, since those capture this fixture.
  void TearDown() override {
    for (auto id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
    MediaContentList::destroySharedInstance();
    MediaContentList::setHooksForTesting({});
    MediaContentList::setSources({});
    mirsk::setGuideNowForTesting({});
  }
  // Creates the list when there is none, so the first call after a destroy also starts the load
  // from the defaults.
  MediaContentList& list() { return MediaContentList::sharedInstance(); }
  // Runs each closure outside the lock, because it may queue more work and the mutex is not
  // recursive. Work added on the way is run as well.
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (queue_.empty()) return;
        f = std::move(queue_.front());
        queue_.pop_front();
      }
      f();
    }
  }
  // Moves the clock through the due times one by one and drains before each, so timers set along
  // the way still fire if they fall due by the end.
  void advance(double seconds) {
    const double until = now_ + seconds;
    for (;;) {
      drain();
      std::function<void()> f;
      {
        std::lock_guard<std::mutex> g(lock_);
        auto next = delayed_.end();
        // Picks the earliest timer due by `until`; the strict comparison lets equal times fire in
        // the order they were set.
        for (auto it = delayed_.begin(); it != delayed_.end(); ++it)
          if (it->first <= until && (next == delayed_.end() || it->first < next->first)) next = it;
        if (next == delayed_.end()) break;
        // The clock shows the timer's own due time while it runs, so a follow-up delay counts from
        // there; `max` keeps time from running backwards.
        now_ = std::max(now_, next->first);
        f = std::move(next->second);
        delayed_.erase(next);
      }
      f();
    }
    now_ = until;
    drain();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& n : posted) out.push_back(n.name);
    return out;
  }
  static std::vector<std::string> ids(const std::vector<MediaContentRef>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c->object_id());
    return out;
  }
  // A refresh as the tuner's change event brings it.
  void refresh() {
    // Clears the earlier posts so that names() covers this refresh alone. One second is enough for
    // the delay: the burst below is still silent after 0.5 s and complete after 1.0 s.
    posted.clear();
    quarn::NotificationCenter::default_center().post(mirsk::kMediaContentUpdateNotification);
    advance(1.0);
  }

  std::vector<MediaContentRef> tuner;
  std::vector<std::string> removed;
  int removeResult = 0;
  int32_t storageResult = 0;
  std::vector<quarn::Notification> posted;
  double now_ = kNow;

 private:
  // Guards `queue_` and `delayed_`, and is never held while a closure runs.
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::pair<double, std::function<void()>>> delayed_;
  std::vector<uint64_t> observers_;
};

TEST_F(Recordings, RefreshReportsWhatAppearedChangedAndVanished) {
  list().start();
  list().start();  // a second start adds no second observation
  tuner = {rec({"a"}), rec({"b"}), rec({"c"})};
  refresh();
  // Empty change lists post nothing, hence no updated or deleted notification here.
  EXPECT_EQ(names(), (std::vector<std::string>{mirsk::kMediaContentAddedNotification,
                                               mirsk::kMediaContentListUpdatedNotification,
                                               mirsk::kStorageStateMediaContentListUpdatedNotification}));
  EXPECT_EQ(ids(MediaContentList::contentsOf(posted[0])), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(posted[2].user_info.find("storageState")->to_integer(), 2);

  // Unchanged: only the two list notifications.
  tuner = {rec({"a"}), rec({"b"}), rec({"c"})};
  refresh();
  EXPECT_EQ(names(), (std::vector<std::string>{mirsk::kMediaContentListUpdatedNotification,
                                               mirsk::kStorageStateMediaContentListUpdatedNotification}));

  // b's label changes (not compared), c is watched, a vanishes, d appears; the storage query fails.
  storageResult = 5;
  tuner = {rec({"b", kNow - 3600, 0x30, "新しい"}), rec({"c", kNow - 3600, 0x30, "", false, 2}), rec({"d"})};
  refresh();
  ASSERT_EQ(names(), (std::vector<std::string>{mirsk::kMediaContentAddedNotification,
                                               mirsk::kMediaContentUpdatedNotification,
                                               mirsk::kMediaContentDeletedNotification,
                                               mirsk::kMediaContentListUpdatedNotification,
                                               mirsk::kStorageStateMediaContentListUpdatedNotification}));
  EXPECT_EQ(ids(MediaContentList::contentsOf(posted[0])), (std::vector<std::string>{"d"}));
  auto updated = MediaContentList::contentsOf(posted[1]);
  ASSERT_EQ(ids(updated), (std::vector<std::string>{"c"}));
  EXPECT_EQ(updated[0]->playbackState(), 2);  // the new object
  EXPECT_EQ(ids(MediaContentList::contentsOf(posted[2])), (std::vector<std::string>{"a"}));
  // A failed storage query still posts its notification, with the error in place of the state.
  EXPECT_EQ(posted[4].user_info.find("err")->to_integer(), 5);
  EXPECT_FALSE(posted[4].user_info.find("storageState"));

  // A burst of two notifications gives two refreshes.
  posted.clear();
  quarn::NotificationCenter::default_center().post(mirsk::kMediaContentUpdateNotification);
  quarn::NotificationCenter::default_center().post(mirsk::kMediaContentUpdateNotification);
  advance(0.5);
  EXPECT_TRUE(posted.empty());
  advance(0.5);
  const std::vector<std::string> seen = names();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(mirsk::kMediaContentListUpdatedNotification)), 2);

  // After the reset no refresh comes until the next start.
  quarn::NotificationCenter::default_center().post("InitializedNotification");
  EXPECT_EQ(list().count(), 0u);
  refresh();
  EXPECT_TRUE(posted.empty());
}

TEST_F(Recordings, RemovalKeepsGenresAndLabelsWhileShared) {
  // Main genres are 0, 0, 3 and 7, which makes three; the labels are two distinct texts.
  auto news1 = rec({"n1", kNow, 0x01, "家族"});
  auto news2 = rec({"n2", kNow, 0x05, "家族"});  // main genre 0 too, another sub genre
  auto drama = rec({"d", kNow, 0x31, "私"});
  auto kept = rec({"p", kNow, 0x72, "", false, 0, true});
  for (auto& c : {news1, news2, drama, kept}) list().addMediaContent(c);
  EXPECT_EQ(list().genres().size(), 3u);
  EXPECT_EQ(list().labels().size(), 2u);  // the empty label is none

  list().removeMediaContent(kept);  // protected: kept, the tuner not asked
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(list().count(), 4u);
  // n2 still carries main genre 0 and the same label, so both counts stay. The drama is the last
  // holder of its genre and label, and its removal lowers each by one.
  list().removeMediaContent(news1);
  EXPECT_EQ(list().genres().size(), 3u);
  EXPECT_EQ(list().labels().size(), 2u);
  list().removeMediaContent(drama);
  EXPECT_EQ(list().genres().size(), 2u);
  EXPECT_EQ(list().labels().size(), 1u);
  removeResult = -1;  // the tuner refuses: nothing changes
  list().removeMediaContentWithoutProtectedCheck(kept);
  EXPECT_EQ(list().count(), 2u);
  removeResult = 0;
  list().removeMediaContentWithoutProtectedCheck(kept);
  EXPECT_EQ(ids(list().contents()), (std::vector<std::string>{"n2"}));
  // p appears twice, once refused and once accepted; the attempt stopped by the protection never
  // reached the tuner.
  EXPECT_EQ(removed, (std::vector<std::string>{"n1", "d", "p", "p"}));
}

TEST_F(Recordings, QueriesAndFilters) {
  // 691,200 seconds are 8 × 86,400, exactly eight days; the next recording lies one second beyond
  // that.
  auto exactly = rec({"edge", kNow - 691200, 0x30});
  auto older = rec({"old", kNow - 691201, 0x30});
  auto recording = rec({"live", kNow, 0x01, "", true});
  for (auto& c : {exactly, older, recording}) list().addMediaContent(c);
  EXPECT_EQ(ids(list().recordingContents()), (std::vector<std::string>{"live"}));
  auto copy = list().mediaContentWithObjectId("edge");
  ASSERT_TRUE(copy);
  // This query hands out a copy, so changing its state leaves the held object alone; the `Holds`
  // query below answers the held object itself.
  EXPECT_NE(copy, exactly);
  copy->setPlaybackStateWithoutVelmraUpdate(2);
  EXPECT_EQ(exactly->playbackState(), 0);
  EXPECT_EQ(list().mediaContentHoldsMediaContentList("edge"), exactly);
  EXPECT_FALSE(list().mediaContentWithObjectId("none"));

  // Orders by id, so the check does not depend on the order in which the filter answers.
  auto sorted = [](std::vector<MediaContentRef> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a->object_id() < b->object_id(); });
    return ids(v);
  };
  EXPECT_EQ(sorted(list().filteredContents(mirsk::localizedString("RecentRecordProgram"))),
            (std::vector<std::string>{"edge", "live"}));  // exactly eight days ago included
  EXPECT_EQ(list().filteredContents(std::nullopt).size(), 3u);
  EXPECT_EQ(list().filteredContents(mirsk::localizedString("AllProgram")).size(), 3u);
  // Both ends of the range count: "old" starts exactly at the lower one and "live" at the upper
  // one.
  EXPECT_EQ(ids(list().contentsInDuration(quarn::Date{kNow - 691201}, quarn::Date{kNow})),
            (std::vector<std::string>{"live", "edge", "old"}));  // newest first
}

TEST_F(Recordings, Sorts) {
  // a and b share a title to show the tie: ascending puts a before b, and descending is the exact
  // reverse. Durations of 600, 300 and 900 give b, a, c for key 2, and an unknown key such as 9
  // sorts like key 0.
  auto a = rec({"a", kNow - 300, 0x30, "", false, 0, false, "同じ", 600});
  auto b = rec({"b", kNow - 200, 0x10, "", false, 0, false, "同じ", 300});
  auto c = rec({"c", kNow - 100, 0x20, "", false, 0, false, "別", 900});
  for (auto& x : {a, b, c}) list().addMediaContent(x);
  EXPECT_EQ(MediaContentList::convertSortKeyNameToKey("contentSortKeyDuration"), 2);
  EXPECT_EQ(MediaContentList::convertSortKeyNameToKey("other"), 0);
  struct Case {
    int key;
    bool ascending;
    std::vector<std::string> order;
  } cases[] = {
      {0, true, {"a", "b", "c"}},  {0, false, {"c", "b", "a"}}, {9, true, {"a", "b", "c"}},
      {1, true, {"c", "a", "b"}},  {1, false, {"b", "a", "c"}}, {2, true, {"b", "a", "c"}},
      {4, true, {"b", "c", "a"}},
  };
  for (const Case& k : cases) EXPECT_EQ(ids(list().sortedMediaContents(k.key, k.ascending)), k.order) << k.key;
  EXPECT_EQ(ids(list().filteredSortedMediaContents("別", 0, true, std::nullopt)), (std::vector<std::string>{"c"}));
}

TEST_F(Recordings, OneSaveTenSecondsAfterTheLastAddAndALoadAtCreation) {
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  list().addMediaContent(rec({"a"}));
  // The second add comes at 5 s and moves the save to 15 s. Nothing is stored at 14.9 s, although
  // ten seconds from the first add have passed, and both recordings are there at 15.1 s.
  advance(5);
  list().addMediaContent(rec({"b", kNow, 0x30, "ラベル"}));
  advance(9.9);
  EXPECT_FALSE(defaults.array(mirsk::kRecItemsDefaultsKey));
  advance(0.2);
  auto blobs = defaults.array(mirsk::kRecItemsDefaultsKey);
  ASSERT_TRUE(blobs);
  EXPECT_EQ(blobs->size(), 2u);

  blobs->push_back(quarn::Data{'n', 'o'});  // a blob that does not parse adds nothing
  defaults.set(mirsk::kRecItemsDefaultsKey, *blobs);
  MediaContentList::destroySharedInstance();
  EXPECT_EQ(list().count(), 0u);  // added on the main queue
  drain();
  EXPECT_EQ(list().count(), 2u);
  EXPECT_EQ(list().mediaContentHoldsMediaContentList("b")->labelText(), "ラベル");
  defaults.remove(mirsk::kRecItemsDefaultsKey);
  EXPECT_FALSE(list().load());
}

// The recordings pane removes on its own serial queue while the main thread reads the sets for
// its queries and refreshes; every read takes the store's lock.
TEST_F(Recordings, ReadsTakeTheLockWhileThePaneRemoves) {
  // Twelve main genres and seven labels are shared among the 100 recordings, so entries leave
  // those sets only when their last holder goes.
  std::vector<MediaContentRef> all;
  for (int i = 0; i < 100; ++i) {
    all.push_back(rec({"r" + std::to_string(i), kNow - i, 0x10 * (i % 12), "l" + std::to_string(i % 7)}));
    list().addMediaContent(all.back());
  }
  auto pane = quarn::DispatchQueue::serial("tavrel.corp.Mirsk.ViewerAction");
  std::atomic<int> done{0};
  // Each closure copies its `c`, because the loop variable has moved on by the time the queue runs
  // it.
  for (const auto& c : all)
    pane->async([&, c] {
      list().removeMediaContent(c);
      ++done;
    });
  // The results are discarded; the point is reading while the other thread changes the same sets.
  // The atomic counter ends the loop after the last removal.
  while (done.load() < 100) {
    (void)list().sortedMediaContents(3, true);
    (void)list().genres().size();
    (void)list().labels().size();
    (void)list().recordingContents();
  }
  // Releases the queue before `done`, which its closures refer to; left to scope exit, the counter
  // would go first.
  pane.reset();
  EXPECT_EQ(list().count(), 0u);
  EXPECT_TRUE(list().genres().empty());
  EXPECT_TRUE(list().labels().empty());
}

}  // namespace
