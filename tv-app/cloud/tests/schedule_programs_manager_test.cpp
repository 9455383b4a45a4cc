// The programme manager with the client's two schedule notifications posted by the test: which
// programme is on air, which picture it answers (thumbnail, genre icon, default image), the
// enciphered cache on disk with its index, its purge at exit and its reset, and when a wave is
// asked for again.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/cloud/tavrel_dtv_api_client.h"
#include "tv-app/cloud/tavrel_schedule_programs_manager.h"
#include "tv-app/cloud/tdac.h"
#include "tv-app/cloud/tests/manual_env.h"

namespace {

using mirsk::TavrelScheduleProgramsManager;

std::string text(const std::optional<quarn::Data>& d) { return d ? std::string(d->begin(), d->end()) : "(none)"; }
std::string text(const quarn::Data& d) { return std::string(d.begin(), d.end()); }

// "yyyy-MM-ddTHH:mm:ss" of a moment in the local time zone.
std::string localTime(double t) {
  const time_t s = time_t(t);
  struct tm tm {};
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

quarn::Dictionary programme(int64_t serviceId, int64_t eventId, double start, const std::string& duration) {
  return quarn::Dictionary{{"service_id", serviceId}, {"event_id", eventId}, {"start_time", localTime(start)},
                           {"duration", duration}, {"name", "News"}};
}

quarn::Array images(int n) {
  quarn::Array a;
  for (int i = 0; i < n; ++i)
    a.push_back(quarn::Dictionary{{"url", "https://img.example/" + std::to_string(i)}, {"width", 160}, {"height", 90}});
  return a;
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = quarn::paths::join(quarn::testing::home(), "caches");
    ASSERT_TRUE(quarn::paths::make_dirs(folder));
    env.answerNow = [](const mirsk::QisRequest& r) -> std::optional<std::vector<uint8_t>> {
      const std::string body = "jpeg of " + r.url;
      return std::vector<uint8_t>(body.begin(), body.end());
    };
    make();
    observer = center().add_observer(mirsk::kUpdateProgramThumbnailNotification, nullptr,
                                     [this](const quarn::Notification& n) { updates.push_back(n.user_info); });
  }
  void TearDown() override { center().remove_observer(observer); }
  static quarn::NotificationCenter& center() { return quarn::NotificationCenter::default_center(); }

  void make() {
    manager.reset();
    TavrelScheduleProgramsManager::Links links;
    links.checkedServiceIds = [this](int wave) {
      setups.push_back(wave);
      return std::vector<uint16_t>{1024};
    };
    // The image's name stands for its JPEG data.
    links.imageJPEG = [](const std::string& name) { return quarn::Data(name.begin(), name.end()); };
    manager = std::make_unique<TavrelScheduleProgramsManager>(client, env.env(), &defaults, links, folder);
    env.drain();
    ASSERT_TRUE(manager->cacheLoaded());
  }
  void postSchedule(int wave, quarn::Array programmes) {
    center().post(mirsk::kTavrelDtvApiClientDidReceiveCurrentScheduleProgramsNotification, &client,
                  quarn::Value(quarn::Dictionary{{"json", std::move(programmes)}, {"broadcastIndex", wave}}));
  }
  std::string thumbPath(const std::string& name) { return quarn::paths::join(folder, name); }

  quarn::UserDefaults defaults{"tavrel.Kelvane"};
  cloudtest::ManualEnv env;
  mirsk::TavrelDtvApiClient client{env.env(), &defaults};  // not configured: sends nothing
  std::string folder;
  std::unique_ptr<TavrelScheduleProgramsManager> manager;
  std::vector<int> setups;
  std::vector<quarn::Value> updates;
  quarn::NotificationCenter::ObserverId observer = 0;
};

TEST_F(Manager, TheProgrammeOnAirGivesItsSecondPictureItsGenreOrTheDefault) {
  const double now = env.clock;
  quarn::Dictionary onAir = programme(1024, 4660, now - 60, "00:30:00");
  onAir["resized_images"] = images(3);
  onAir["sub_name"] = "Evening";
  // Ends exactly now: not on air.
  quarn::Dictionary ended = programme(1032, 7, now - 1800, "00:30:00");
  ended["resized_images"] = images(1);
  ended["category_id_level_1"] = 84005;
  // On air without pictures: its genre.
  quarn::Dictionary theatre = programme(1040, 8, now - 10, "01:00:00");
  theatre["category_id_level_1"] = 84005;
  quarn::Dictionary music = programme(1048, 9, now - 10, "1:0:0");
  music["contents"] = quarn::Array{quarn::Dictionary{{"content_nibble_level_1", 4}}};
  quarn::Dictionary plain = programme(1056, 10, now - 10, "01:00:00");  // no genre at all
  quarn::Dictionary same = programme(1064, 11, now - 10, "01:00:00");
  same["sub_name"] = "News";
  postSchedule(1, {onAir, ended, theatre, music, plain, same});

  EXPECT_EQ(text(manager->getCurrentThumbnail(1024, 1)), "jpeg of https://img.example/1");
  EXPECT_EQ(text(manager->getCurrentThumbnail(1032, 1)), "buhin_06_2");
  EXPECT_EQ(text(manager->getCurrentThumbnail(1040, 1)), "img_theater");
  EXPECT_EQ(text(manager->getCurrentThumbnail(1048, 1)), "img_music");
  EXPECT_EQ(text(manager->getCurrentThumbnail(1056, 1)), "buhin_06_2") << "\"contents\" absent: 255, no icon";
  EXPECT_EQ(text(manager->getCurrentThumbnail(1024, 2)), "buhin_06_2") << "another wave's schedule is empty";
  ASSERT_EQ(env.nowRequests.size(), 1u);
  EXPECT_FALSE(env.nowRequests[0].httpsOnly) << "a picture's address may be http";
  EXPECT_EQ(manager->getCurrentEventName(1024, 1), "News Evening");
  EXPECT_EQ(manager->getCurrentEventName(1064, 1), "News") << "a subtitle equal to the name is left out";
  EXPECT_EQ(manager->getCurrentEventName(1032, 1), "");
}

TEST_F(Manager, WithThumbnailsOffNothingIsDownloadedAndTheIconsAreSimple) {
  defaults.set(mirsk::kShowsThumbnailKey, quarn::Value(false));
  quarn::Dictionary p = programme(1024, 4660, env.clock - 60, "00:30:00");
  p["resized_images"] = images(2);
  p["category_id_level_1"] = 10000;
  postSchedule(1, {p});
  EXPECT_EQ(text(manager->getCurrentThumbnail(1024, 1)), "pc_genre_sports");
  center().post(mirsk::kTavrelDtvApiClientDidReceiveScheduleProgramNotification, &client,
                quarn::Value(quarn::Dictionary{{"serviceId", 1024}, {"broadcastIndex", 1}, {"eventId", 4660},
                                               {"json", quarn::Array{p}}}));
  EXPECT_FALSE(manager->getThumbnail(1024, 1, 4660));
  EXPECT_TRUE(env.nowRequests.empty());
}

TEST_F(Manager, CategoriesMapToMainGenres) {
  const struct {
    int64_t id;
    int code;
  } cases[] = {{10000, 1}, {20059, 1}, {20060, 0}, {84005, 9}, {84007, 9}, {84008, 0}, {86000, 15},
               {90004, 15}, {90005, 0}, {81000, 0}, {82008, 11}, {-1, 0}, {99999, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TavrelScheduleProgramsManager::convertKadokawaEPGCategoriesToAribMainGenreCode(c.id), c.code) << c.id;
  EXPECT_EQ(TavrelScheduleProgramsManager::genreIconRich(9), "img_theater");
  EXPECT_EQ(TavrelScheduleProgramsManager::genreIconRich(15), "img_other");
  EXPECT_EQ(TavrelScheduleProgramsManager::genreIconSimple(7), "pc_genre_anime");
  EXPECT_FALSE(TavrelScheduleProgramsManager::genreIconSimple(255));
}

TEST_F(Manager, AThumbnailIsCachedEncipheredAndServedFromDiskAfterARestart) {
  EXPECT_EQ(text(manager->getThumbnailCore(211, 2, 4660, "https://img.example/a", env.clock)), "jpeg of https://img.example/a");
  const std::vector<uint8_t> onDisk = quarn::testing::read_bytes(thumbPath("2-211-4660.thumb"));
  const std::string key = *defaults.string(mirsk::kThumbnailCacheKey);
  ASSERT_EQ(key.size(), 16u);
  EXPECT_NE(text(onDisk), "jpeg of https://img.example/a") << "the file is enciphered";
  EXPECT_EQ(text(mirsk::decryptWithKeyByte(onDisk, reinterpret_cast<const uint8_t*>(key.data()))),
            "jpeg of https://img.example/a");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Served from the cache, also by a manager of the next run, which reads the index.
  make();
  ASSERT_EQ(manager->cacheRecords().size(), 1u);
  EXPECT_EQ(manager->cacheRecords()[0].thumbnailFileName, "2-211-4660.thumb");
  EXPECT_EQ(text(manager->getThumbnailCore(211, 2, 4660, "https://img.example/b", env.clock)),
            "jpeg of https://img.example/a");
  EXPECT_EQ(env.nowRequests.size(), 1u);
  // A record whose file has gone answers none, without downloading again.
  ASSERT_EQ(::unlink(thumbPath("2-211-4660.thumb").c_str()), 0);
  EXPECT_FALSE(manager->getThumbnailCore(211, 2, 4660, "https://img.example/b", env.clock));
  EXPECT_EQ(env.nowRequests.size(), 1u);
}

TEST_F(Manager, AThumbnailThatCannotBeWrittenIsNotRecordedSoTheNextRequestDownloadsAgain) {
  // A folder where the file would go: the write fails.
  ASSERT_TRUE(quarn::paths::make_dirs(thumbPath("1-1024-7.thumb")));
  EXPECT_EQ(text(manager->getThumbnailCore(1024, 1, 7, "https://img.example/x", env.clock)), "jpeg of https://img.example/x");
  EXPECT_TRUE(manager->cacheRecords().empty());
  EXPECT_EQ(text(manager->getThumbnailCore(1024, 1, 7, "https://img.example/x", env.clock)), "jpeg of https://img.example/x");
  EXPECT_EQ(env.nowRequests.size(), 2u);
  // A failed download records nothing either.
  env.answerNow = nullptr;
  EXPECT_FALSE(manager->getThumbnailCore(1024, 1, 8, "https://img.example/y", env.clock));
  EXPECT_TRUE(manager->cacheRecords().empty());
}

TEST_F(Manager, ExitPurgesPast48HoursAndTheResetEmptiesFolderAndIndex) {
  const double hour = 3600;
  manager->getThumbnailCore(1, 1, 47, "https://img.example/47", env.clock - 47 * hour);
  manager->getThumbnailCore(1, 1, 49, "https://img.example/49", env.clock - 49 * hour);
  manager->removeOldThumbnailCache();
  EXPECT_TRUE(quarn::testing::read_bytes(thumbPath("1-1-47.thumb")).size() > 0);
  EXPECT_TRUE(quarn::testing::read_bytes(thumbPath("1-1-49.thumb")).empty());
  ASSERT_EQ(manager->cacheRecords().size(), 1u);
  EXPECT_EQ(manager->cacheRecords()[0].eventId, 47u);

  center().post("InitializedNotification");
  EXPECT_TRUE(quarn::testing::read_bytes(thumbPath("1-1-47.thumb")).empty());
  EXPECT_TRUE(manager->cacheRecords().empty());
  const std::string index = quarn::testing::read_text(thumbPath(mirsk::kThumbnailCacheIndexName));
  EXPECT_EQ(mirsk::thumbnailCacheIndexFromText(index), std::vector<mirsk::ThumbnailCacheRecord>{}) << index;
}

TEST_F(Manager, TheIndexReadAtStartKeepsOnlyRecordsOfThumbnailFiles) {
  std::vector<mirsk::ThumbnailCacheRecord> records = {{1024, 1, 5, 1700000000, "1-1024-5.thumb"},
                                                      {1024, 1, 6, 1700000000, "../../defaults/tavrel.Kelvane.json"},
                                                      {1024, 1, 7, 1700000000, "/etc/passwd"},
                                                      {1024, 1, 8, 1700000000, "1-1024-8.thumb.x"}};
  const std::string index = mirsk::thumbnailCacheIndexText(records);
  ASSERT_TRUE(quarn::paths::write_file_atomically(thumbPath(mirsk::kThumbnailCacheIndexName), index.data(), index.size()));
  make();
  EXPECT_EQ(manager->cacheRecords(), std::vector<mirsk::ThumbnailCacheRecord>{records[0]});
  // A file that is not the index's form gives an empty cache.
  const std::string broken = "<plist><array><dict><key>serviceId</key><integer>x</integer></dict></array></plist>";
  ASSERT_TRUE(quarn::paths::write_file_atomically(thumbPath(mirsk::kThumbnailCacheIndexName), broken.data(), broken.size()));
  make();
  EXPECT_TRUE(manager->cacheRecords().empty());
}

TEST_F(Manager, ASingleProgrammeIsKeptAndAnnouncedAnEmptyOneChangesNothing) {
  center().post(mirsk::kTavrelDtvApiClientDidReceiveScheduleProgramNotification, &client,
                quarn::Value(quarn::Dictionary{{"serviceId", 1024}, {"broadcastIndex", 1}, {"eventId", 5}, {"json", quarn::Array{}}}));
  EXPECT_TRUE(updates.empty());
  EXPECT_FALSE(manager->getThumbnail(1024, 1, 5));
  quarn::Dictionary p = programme(1024, 5, env.clock + 3600, "00:30:00");
  p["resized_images"] = images(1);
  center().post(mirsk::kTavrelDtvApiClientDidReceiveScheduleProgramNotification, &client,
                quarn::Value(quarn::Dictionary{{"serviceId", 1024}, {"broadcastIndex", 1}, {"eventId", 5}, {"json", quarn::Array{p}}}));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0], quarn::Value(quarn::Dictionary{{"serviceId", 1024}, {"broadcastIndex", 1}, {"eventId", 5}}));
  EXPECT_EQ(text(manager->getThumbnail(1024, 1, 5)), "jpeg of https://img.example/0");
}

TEST_F(Manager, AWaveIsAskedForAgainWhenItsFirstProgrammeEndsButNotWithinAMinute) {
  setups.clear();
  const double now = env.clock;
  postSchedule(2, {programme(101, 1, now - 100, "00:10:00"), programme(102, 2, now - 100, "00:20:00")});
  postSchedule(3, {programme(201, 1, now - 7200, "00:10:00")});  // already ended
  postSchedule(1, {quarn::Dictionary{{"service_id", 1}}});         // no start: no end
  std::vector<double> delays = env.timerDelays();
  std::sort(delays.begin(), delays.end());
  EXPECT_EQ(delays, (std::vector<double>{60, 60, 500}));
  env.advance(60);
  EXPECT_EQ(setups, (std::vector<int>{3, 1}));
  env.advance(440);
  EXPECT_EQ(setups, (std::vector<int>{3, 1, 2}));
}

}  // namespace
