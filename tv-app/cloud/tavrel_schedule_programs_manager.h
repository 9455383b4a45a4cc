// TavrelScheduleProgramsManager: what the TV-programme web service tells about scheduled
// programmes, turned into pictures for the HTML pages: the thumbnail of the programme on air on
// a channel, or of a given programme, from an enciphered cache on disk or downloaded and
// cached, else a genre icon, else a default image; and the name of the programme on air.
//
// Its data comes from the client's two schedule notifications (posted by nothing in this
// application: the client's schedule requests send nothing), so here the kept schedules stay
// empty while the cache index is still loaded at start, purged at exit and emptied on reset.
//
// Files, in the cache folder: the index (thumbnail_cache_index.h) and one file per thumbnail,
// the image bytes enciphered with AES-128-ECB under the 16-character "ThumbnailCacheKey".
//
// Threads: queries run on the caller's thread (downloads block it); handlers on the posting
// thread. Three locks, never held together: the schedules', the single programmes' and the
// cache index's (released during a download). The manager outlives the client's notifications
// it observes (it removes its observers when it goes); the client outlives the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "tv-app/cloud/cloud_env.h"
#include "tv-app/cloud/thumbnail_cache_index.h"

namespace quarn {
class UserDefaults;
}

namespace mirsk {

class TavrelDtvApiClient;

inline constexpr const char* kUpdateProgramThumbnailNotification = "UpdateProgramThumbnailNotification";
inline constexpr const char* kShowsThumbnailKey = "ShowsThumbnailKey";
inline constexpr const char* kProgramThumbnailDefaultImage = "buhin_06_2";
// A cached thumbnail goes at the first exit this long after its programme's start.
inline constexpr double kThumbnailCacheLifetime = 172800;
// A wave's schedule is asked for again when its first programme ends, but never sooner than
// this: an end that is absent or past would otherwise ask again at once, without end.
inline constexpr double kScheduleRerequestMinimum = 60;

class TavrelScheduleProgramsManager {
 public:
  struct Links {
    // The service ids of the user's ticked channels of wave 1, 2 or 3.
    std::function<std::vector<uint16_t>(int broadcastIndex)> checkedServiceIds;
    // The JPEG data (at full quality) of a bundle image by name; none when there is none.
    std::function<std::optional<quarn::Data>(const std::string& name)> imageJPEG;
  };

  // The one manager, made on first use with the shared client and the links installed before.
  static TavrelScheduleProgramsManager& sharedInstance();
  static void setSharedLinks(Links links);

  // defaults none: the application's standard domain at each use. cacheFolder "" keeps nothing on disk. Reads the index in the background (cacheLoaded()).
  TavrelScheduleProgramsManager(TavrelDtvApiClient& client, CloudEnv env, quarn::UserDefaults* defaults, Links links,
                                std::string cacheFolder);
  ~TavrelScheduleProgramsManager();
  TavrelScheduleProgramsManager(const TavrelScheduleProgramsManager&) = delete;
  TavrelScheduleProgramsManager& operator=(const TavrelScheduleProgramsManager&) = delete;

  // Image data, never none: a thumbnail, a genre icon, or the default image (empty data when
  // even that cannot be read).
  quarn::Data getCurrentThumbnail(uint16_t serviceId, int broadcastIndex);
  std::optional<quarn::Data> getThumbnail(uint16_t serviceId, int broadcastIndex, uint16_t eventId);
  std::optional<quarn::Data> getThumbnailCore(uint64_t serviceId, uint64_t broadcastIndex, uint64_t eventId,
                                              const std::string& url, double startTime);
  std::string getCurrentEventName(uint16_t serviceId, int broadcastIndex);

  std::optional<quarn::Data> genreIcon(int code);
  // The bundle image names of a main genre code; none for 255 (no genre).
  static std::optional<std::string> genreIconSimple(int code);
  static std::optional<std::string> genreIconRich(int code);
  static int convertKadokawaEPGCategoriesToAribMainGenreCode(int64_t categoryId);

  void removeOldThumbnailCache();

  // For tests: the index has been read at start; a copy of it.
  bool cacheLoaded() const;
  std::vector<ThumbnailCacheRecord> cacheRecords() const;
  const std::string& cacheFolder() const { return cache_->folder; }

 private:
  struct Cache {
    std::string folder;
    mutable std::mutex lock;
    std::optional<std::vector<ThumbnailCacheRecord>> list;  // none until read at start
    void writeIndexLocked() const;
    void removeFileLocked(const std::string& name) const;
  };
  struct ScheduleRecord {
    quarn::Value json;
    uint64_t serviceId, broadcastIndex, eventId;
  };

  void setup(int broadcastIndex);
  void currentScheduleArrived(const quarn::Notification& n);
  void scheduleProgramArrived(const quarn::Notification& n);
  void initialized();
  bool showsThumbnail() const;
  std::string thumbnailKey();
  std::shared_ptr<const quarn::Array> currentSchedule(int broadcastIndex) const;

  TavrelDtvApiClient& client_;
  CloudEnv env_;
  // The domain given, or (none) the application's standard domain as it is at each use: a test
  // may make a new one while the shared objects live on.
  quarn::UserDefaults* defaults_;
  quarn::UserDefaults& defaults() const;
  Links links_;
  std::shared_ptr<Cache> cache_;

  mutable std::mutex scheduleLock_;
  std::shared_ptr<const quarn::Array> current_[3];
  std::mutex programsLock_;
  std::vector<ScheduleRecord> schedulePrograms_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace mirsk
