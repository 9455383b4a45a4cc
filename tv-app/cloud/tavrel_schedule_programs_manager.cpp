#include "tv-app/cloud/tavrel_schedule_programs_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/cloud/tavrel_dtv_api_client.h"
#include "tv-app/cloud/tdac.h"

namespace mirsk {

namespace {

SharedLinks<TavrelScheduleProgramsManager::Links>& sharedLinks() {
  static auto* links = new SharedLinks<TavrelScheduleProgramsManager::Links>;
  return *links;
}

// "yyyy-MM-dd'T'HH:mm:ss" in the computer's local time zone.
std::optional<double> startOf(const quarn::Value& program) {
  const quarn::Value* v = program.find("start_time");
  if (!v || !v->string()) return std::nullopt;
  struct tm tm {};
  int used = 0;
  if (std::sscanf(v->string()->c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &used) != 6 ||
      size_t(used) != v->string()->size())
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  if (t == time_t(-1)) return std::nullopt;
  return double(t);
}

// Hours, minutes and seconds separated by ":"; 0 with fewer than three parts.
double durationOf(const quarn::Value& program) {
  const quarn::Value* v = program.find("duration");
  if (!v || !v->string()) return 0;
  std::vector<std::string> parts;
  std::stringstream in(*v->string());
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  if (parts.size() < 3) return 0;
  auto n = [](const std::string& s) { return double(std::strtoll(s.c_str(), nullptr, 10)); };
  return n(parts[0]) * 3600 + n(parts[1]) * 60 + n(parts[2]);
}

std::optional<double> endOf(const quarn::Value& program) {
  const std::optional<double> start = startOf(program);
  if (!start) return std::nullopt;
  return *start + durationOf(program);
}

bool onAir(const quarn::Value& program, double now) {
  const std::optional<double> start = startOf(program);
  return start && *start < now && now < *start + durationOf(program);
}

bool isService(const quarn::Value& program, uint16_t serviceId) {
  const quarn::Value* id = program.find("service_id");
  return id && id->is_number() && id->to_integer() == int64_t(serviceId);
}

uint64_t numberOf(const quarn::Value* v) {
  return v && v->is_number() && v->to_integer() >= 0 ? uint64_t(v->to_integer()) : 0;
}

// The image entry: the second of "resized_images" when there are at least two, else the first.
std::optional<std::string> imageURLOf(const quarn::Value& program) {
  const quarn::Value* images = program.find("resized_images");
  if (!images || !images->array() || images->array()->empty()) return std::nullopt;
  const quarn::Array& a = *images->array();
  const quarn::Value* url = a[a.size() >= 2 ? 1 : 0].find("url");
  if (!url || !url->string()) return std::nullopt;
  return *url->string();
}

// The main genre code of a programme: its category through the table, else the first content
// descriptor's level-1 nibble, else 255.
int genreCodeOf(const quarn::Value& program) {
  const quarn::Value* category = program.find("category_id_level_1");
  if (category && !category->is_null())
    return TavrelScheduleProgramsManager::convertKadokawaEPGCategoriesToAribMainGenreCode(category->to_integer());
  const quarn::Value* contents = program.find("contents");
  if (!contents || !contents->array() || contents->array()->empty()) return 255;
  const quarn::Value* nibble = contents->array()->front().find("content_nibble_level_1");
  if (!nibble || nibble->is_null()) return 255;
  return int(nibble->to_integer());
}

bool isPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

void TavrelScheduleProgramsManager::Cache::writeIndexLocked() const {
  if (folder.empty() || !list) return;
  const std::string text = thumbnailCacheIndexText(*list);
  if (!quarn::paths::write_file_atomically(quarn::paths::join(folder, kThumbnailCacheIndexName), text.data(),
                                           text.size()))
    std::fprintf(stderr, "programme thumbnails: the cache index could not be written\n");
}

void TavrelScheduleProgramsManager::Cache::removeFileLocked(const std::string& name) const {
  if (folder.empty() || !isThumbnailFileName(name)) return;
  const std::string path = quarn::paths::join(folder, name);
  if (isPlainFile(path)) ::unlink(path.c_str());
}

void TavrelScheduleProgramsManager::setSharedLinks(Links links) { sharedLinks().set(std::move(links)); }

TavrelScheduleProgramsManager& TavrelScheduleProgramsManager::sharedInstance() {
  // Never destroyed: the process's last timers and queries may still reach it.
  static TavrelScheduleProgramsManager* manager =
      new TavrelScheduleProgramsManager(TavrelDtvApiClient::sharedInstance(), CloudEnv::standard(),
                                        nullptr, sharedLinks().get(), cloudCacheFolder());
  return *manager;
}

TavrelScheduleProgramsManager::TavrelScheduleProgramsManager(TavrelDtvApiClient& client, CloudEnv env,
                                                             quarn::UserDefaults* defaults, Links links,
                                                             std::string cacheFolder)
    : client_(client), env_(std::move(env)), defaults_(defaults), links_(std::move(links)),
      cache_(std::make_shared<Cache>()) {
  cache_->folder = std::move(cacheFolder);
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  observers_.push_back(center.add_observer(kTavrelDtvApiClientDidReceiveRequestAuthenticateNotification, nullptr,
                                           [this](const quarn::Notification&) {
                                             for (int i = 1; i <= 3; ++i) setup(i);
                                           }));
  observers_.push_back(center.add_observer(kTavrelDtvApiClientDidReceiveCurrentScheduleProgramsNotification, nullptr,
                                           [this](const quarn::Notification& n) { currentScheduleArrived(n); }));
  observers_.push_back(center.add_observer(kTavrelDtvApiClientDidReceiveScheduleProgramNotification, nullptr,
                                           [this](const quarn::Notification& n) { scheduleProgramArrived(n); }));
  observers_.push_back(
      center.add_observer("InitializedNotification", nullptr, [this](const quarn::Notification&) { initialized(); }));
  for (int i = 1; i <= 3; ++i) setup(i);
  std::shared_ptr<Cache> cache = cache_;
  env_.onBackground([cache] {
    std::vector<ThumbnailCacheRecord> records;
    std::vector<uint8_t> bytes;
    const std::string path = quarn::paths::join(cache->folder, kThumbnailCacheIndexName);
    if (!cache->folder.empty() && isPlainFile(path) && quarn::paths::read_file(path, bytes)) {
      if (auto read = thumbnailCacheIndexFromText(std::string(bytes.begin(), bytes.end()))) {
        // A record naming anything but a thumbnail file of the folder is dropped.
        for (ThumbnailCacheRecord& r : *read)
          if (isThumbnailFileName(r.thumbnailFileName)) records.push_back(std::move(r));
      } else {
        std::fprintf(stderr, "programme thumbnails: the cache index is not readable; starting empty\n");
      }
    }
    std::lock_guard<std::mutex> g(cache->lock);
    if (!cache->list) cache->list = std::move(records);
  });
}

TavrelScheduleProgramsManager::~TavrelScheduleProgramsManager() {
  alive_->store(false);
  for (auto id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
}

bool TavrelScheduleProgramsManager::cacheLoaded() const {
  std::lock_guard<std::mutex> g(cache_->lock);
  return cache_->list.has_value();
}

std::vector<ThumbnailCacheRecord> TavrelScheduleProgramsManager::cacheRecords() const {
  std::lock_guard<std::mutex> g(cache_->lock);
  return cache_->list.value_or(std::vector<ThumbnailCacheRecord>{});
}

void TavrelScheduleProgramsManager::setup(int broadcastIndex) {
  if (broadcastIndex < 1 || broadcastIndex > 3 || !links_.checkedServiceIds) return;
  const std::vector<uint16_t> ids = links_.checkedServiceIds(broadcastIndex);
  if (!ids.empty()) client_.requestCurrentScheduleProgramsWithServiceIds(ids, broadcastIndex);
}

std::shared_ptr<const quarn::Array> TavrelScheduleProgramsManager::currentSchedule(int broadcastIndex) const {
  if (broadcastIndex < 1 || broadcastIndex > 3) return nullptr;
  std::lock_guard<std::mutex> g(scheduleLock_);
  return current_[broadcastIndex - 1];
}

void TavrelScheduleProgramsManager::currentScheduleArrived(const quarn::Notification& n) {
  const quarn::Value* json = n.user_info.find("json");
  const int broadcastIndex = int(n.user_info.find("broadcastIndex") ? n.user_info.find("broadcastIndex")->to_integer() : 0);
  auto programs = std::make_shared<const quarn::Array>(json && json->array() ? *json->array() : quarn::Array{});
  if (broadcastIndex >= 1 && broadcastIndex <= 3) {
    std::lock_guard<std::mutex> g(scheduleLock_);
    current_[broadcastIndex - 1] = programs;
  }
  std::optional<double> earliest;
  for (const quarn::Value& p : *programs)
    if (const std::optional<double> end = endOf(p); end && (!earliest || *end < *earliest)) earliest = end;
  const double wait = std::max(kScheduleRerequestMinimum, earliest ? *earliest - env_.now() : 0);
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  env_.after(wait, [this, alive, broadcastIndex] {
    if (alive->load()) setup(broadcastIndex);
  });
}

void TavrelScheduleProgramsManager::scheduleProgramArrived(const quarn::Notification& n) {
  const quarn::Value* json = n.user_info.find("json");
  if (!json || !json->array() || json->array()->empty()) return;
  const uint64_t serviceId = numberOf(n.user_info.find("serviceId"));
  const uint64_t broadcastIndex = numberOf(n.user_info.find("broadcastIndex"));
  const uint64_t eventId = numberOf(n.user_info.find("eventId"));
  {
    std::lock_guard<std::mutex> g(programsLock_);
    for (auto it = schedulePrograms_.begin(); it != schedulePrograms_.end(); ++it) {
      if (it->serviceId == serviceId && it->broadcastIndex == broadcastIndex && it->eventId == eventId) {
        schedulePrograms_.erase(it);
        break;
      }
    }
    schedulePrograms_.push_back({json->array()->front(), serviceId, broadcastIndex, eventId});
  }
  quarn::NotificationCenter::default_center().post(
      kUpdateProgramThumbnailNotification, this,
      quarn::Value(quarn::Dictionary{{"serviceId", quarn::Value(serviceId)},
                                     {"broadcastIndex", quarn::Value(broadcastIndex)},
                                     {"eventId", quarn::Value(eventId)}}));
}

bool TavrelScheduleProgramsManager::showsThumbnail() const {
  const quarn::Value v = defaults().object(kShowsThumbnailKey);
  return v.is_null() ? true : v.to_bool();
}

std::string TavrelScheduleProgramsManager::thumbnailKey() { return cloudCacheKey(defaults(), kThumbnailCacheKey); }

quarn::Data TavrelScheduleProgramsManager::getCurrentThumbnail(uint16_t serviceId, int broadcastIndex) {
  const std::shared_ptr<const quarn::Array> schedule = currentSchedule(broadcastIndex);
  std::optional<quarn::Data> result;
  if (schedule) {
    const double now = env_.now();
    for (const quarn::Value& p : *schedule) {
      if (!isService(p, serviceId) || !onAir(p, now)) continue;
      const uint64_t eventId = numberOf(p.find("event_id"));
      const std::optional<std::string> url = imageURLOf(p);
      if (url && showsThumbnail())
        result = getThumbnailCore(serviceId, uint64_t(broadcastIndex), eventId, *url, startOf(p).value_or(0));
      if (!result) result = genreIcon(genreCodeOf(p));
    }
  }
  if (!result && links_.imageJPEG) result = links_.imageJPEG(kProgramThumbnailDefaultImage);
  return result.value_or(quarn::Data{});
}

std::optional<quarn::Data> TavrelScheduleProgramsManager::getThumbnail(uint16_t serviceId, int broadcastIndex,
                                                                       uint16_t eventId) {
  std::optional<quarn::Value> program;
  {
    std::lock_guard<std::mutex> g(programsLock_);
    for (const ScheduleRecord& r : schedulePrograms_)
      if (r.serviceId == serviceId && r.broadcastIndex == uint64_t(broadcastIndex) && r.eventId == eventId) {
        program = r.json;
        break;
      }
  }
  if (!program) {
    client_.requestScheduleProgramsWithChannel(serviceId, broadcastIndex, eventId);
    return std::nullopt;
  }
  const std::optional<std::string> url = imageURLOf(*program);
  if (!url || !showsThumbnail()) return std::nullopt;
  return getThumbnailCore(serviceId, uint64_t(broadcastIndex), eventId, *url, startOf(*program).value_or(0));
}

std::optional<quarn::Data> TavrelScheduleProgramsManager::getThumbnailCore(uint64_t serviceId, uint64_t broadcastIndex,
                                                                           uint64_t eventId, const std::string& url,
                                                                           double startTime) {
  std::optional<std::string> cachedName;
  bool cached = false;
  {
    std::lock_guard<std::mutex> g(cache_->lock);
    if (cache_->list)
      for (const ThumbnailCacheRecord& r : *cache_->list)
        if (r.serviceId == serviceId && r.broadcastIndex == broadcastIndex && r.eventId == eventId) {
          cached = true;
          if (!r.thumbnailFileName.empty()) cachedName = r.thumbnailFileName;
          break;
        }
  }
  if (cached) {
    if (!cachedName || cache_->folder.empty()) return std::nullopt;
    const std::string path = quarn::paths::join(cache_->folder, *cachedName);
    std::vector<uint8_t> bytes;
    const std::string key = thumbnailKey();
    if (key.size() != 16 || !isPlainFile(path) || !quarn::paths::read_file(path, bytes)) return std::nullopt;
    return decryptWithKeyByte(bytes, reinterpret_cast<const uint8_t*>(key.data()));
  }
  const std::optional<std::vector<uint8_t>> downloaded = env_.fetchNow(cloudDownloadRequest(defaults(), url));
  if (!downloaded) return std::nullopt;
  const std::string key = thumbnailKey();
  const std::string name = thumbnailFileName(broadcastIndex, serviceId, eventId);
  std::lock_guard<std::mutex> g(cache_->lock);
  std::optional<CloudBytes> enciphered;
  if (key.size() == 16) enciphered = encryptWithKeyByte(*downloaded, reinterpret_cast<const uint8_t*>(key.data()));
  const bool written = enciphered && !cache_->folder.empty() &&
                       quarn::paths::write_file_atomically(quarn::paths::join(cache_->folder, name), enciphered->data(),
                                                           enciphered->size());
  // Recorded only once its file is there: a record without its file would answer none for that
  // programme, without a download, until it aged out.
  if (written && cache_->list) {
    cache_->list->push_back({serviceId, broadcastIndex, eventId, double(int64_t(startTime)), name});
    cache_->writeIndexLocked();
  } else if (!written) {
    std::fprintf(stderr, "programme thumbnails: %s could not be written; not cached\n", name.c_str());
  }
  return downloaded;
}

std::string TavrelScheduleProgramsManager::getCurrentEventName(uint16_t serviceId, int broadcastIndex) {
  const std::shared_ptr<const quarn::Array> schedule = currentSchedule(broadcastIndex);
  std::string name;
  if (!schedule) return name;
  const double now = env_.now();
  for (const quarn::Value& p : *schedule) {
    if (!isService(p, serviceId) || !onAir(p, now)) continue;
    const quarn::Value* title = p.find("name");
    const quarn::Value* sub = p.find("sub_name");
    name = title && title->string() ? *title->string() : "";
    if (sub && sub->string() && *sub->string() != name) name += " " + *sub->string();
  }
  return name;
}

std::optional<std::string> TavrelScheduleProgramsManager::genreIconSimple(int code) {
  static const char* kNames[] = {"pc_genre_news",    "pc_genre_sports",      "pc_genre_wideshow", "pc_genre_drama",
                                 "pc_genre_music",   "pc_genre_variety",     "pc_genre_movie",    "pc_genre_anime",
                                 "pc_genre_documentary", "pc_genre_theater", "pc_genre_hobby",    "pc_genre_welfare"};
  if (code == 255) return std::nullopt;
  return code >= 0 && code <= 11 ? kNames[code] : "pc_genre_other";
}

std::optional<std::string> TavrelScheduleProgramsManager::genreIconRich(int code) {
  static const char* kNames[] = {"img_news",  "img_sports",      "img_wideshow", "img_drama",
                                 "img_music", "img_variety",     "img_movie",    "img_anime",
                                 "img_documentary", "img_theater", "img_hobby",  "img_welfare"};
  if (code == 255) return std::nullopt;
  return code >= 0 && code <= 11 ? kNames[code] : "img_other";
}

std::optional<quarn::Data> TavrelScheduleProgramsManager::genreIcon(int code) {
  const std::optional<std::string> name = showsThumbnail() ? genreIconRich(code) : genreIconSimple(code);
  if (!name || !links_.imageJPEG) return std::nullopt;
  return links_.imageJPEG(*name);
}

int TavrelScheduleProgramsManager::convertKadokawaEPGCategoriesToAribMainGenreCode(int64_t id) {
  static const struct {
    int64_t first, last;
    int code;
  } kRanges[] = {{10000, 20059, 1}, {30000, 34001, 3}, {41000, 46001, 7}, {50000, 52001, 6}, {60000, 60013, 4},
                 {70000, 70009, 5}, {80000, 80011, 2}, {81000, 81014, 0}, {82000, 82008, 11}, {83000, 83012, 8},
                 {84000, 84007, 9}, {85000, 85017, 10}, {86000, 90004, 15}};
  for (const auto& r : kRanges)
    if (id >= r.first && id <= r.last) return r.code;
  return 0;
}

void TavrelScheduleProgramsManager::removeOldThumbnailCache() {
  const double oldest = env_.now() - kThumbnailCacheLifetime;
  std::lock_guard<std::mutex> g(cache_->lock);
  if (!cache_->list) return;
  bool changed = false;
  for (auto it = cache_->list->begin(); it != cache_->list->end();) {
    if (it->startTime < oldest) {
      cache_->removeFileLocked(it->thumbnailFileName);
      it = cache_->list->erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) cache_->writeIndexLocked();
}

void TavrelScheduleProgramsManager::initialized() {
  std::lock_guard<std::mutex> g(cache_->lock);
  if (cache_->list)
    for (const ThumbnailCacheRecord& r : *cache_->list) cache_->removeFileLocked(r.thumbnailFileName);
  cache_->list = std::vector<ThumbnailCacheRecord>{};
  cache_->writeIndexLocked();
}

quarn::UserDefaults& TavrelScheduleProgramsManager::defaults() const {
  return defaults_ ? *defaults_ : quarn::UserDefaults::standard();
}

}  // namespace mirsk
