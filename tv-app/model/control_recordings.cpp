// Control's recorded contents and image caches: the content list with the pruning of
// thumbnails, removal and editing, the logo cache in the user defaults and the two thumbnail
// caches in files of the caches folder.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/paths.h"
#include "tv-app/model/control.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/image_manager.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/receiver_message.h"
#include "tv-app/model/recording_stores.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/model/standard_defaults.h"

namespace mirsk {

namespace {

constexpr const char* kLogoImagesKey = "logoImages";
constexpr const char* kThumbnailImagesKey = "thumbnailImages";
constexpr const char* kThumbnailSmallImagesKey = "thumbnailSmallImages";
constexpr const char* kThumbnailBigFile = "thumbnailBigCache.bin";
constexpr const char* kThumbnailSmallFile = "thumbnailSmallCache.bin";
constexpr uint32_t kBigWidth = 144, kBigHeight = 81, kSmallWidth = 96, kSmallHeight = 54;
constexpr auto kThumbnailSaveDelay = std::chrono::milliseconds(10000);
// Thumbnail data that does not decode is tried once more without its bytes 20 to 37.
constexpr size_t kRepairFrom = 20, kRepairTo = 38;

std::string cacheFile(const char* name) { return quarn::paths::join(quarn::paths::cache_dir(), name); }

std::optional<quarn::Data> readRegularFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return quarn::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stored cache of one size: the user-defaults copy once (then dropped, so that the next
// save moves it to its file), else the file.
std::optional<quarn::Data> storedThumbnails(const char* key, const char* file) {
  if (auto data = defaults().data(key)) {
    defaults().remove(key);
    return data;
  }
  return readRegularFile(cacheFile(file));
}

void writeCache(const std::shared_ptr<ImageManager>& cache, const char* file) {
  if (!cache) return;
  const auto data = cache->getEncryptedData();
  if (!data) return;
  quarn::paths::make_dirs(quarn::paths::cache_dir());
  if (!quarn::paths::write_file_atomically(cacheFile(file), data->data(), data->size()))
    fprintf(stderr, "control: the thumbnail cache %s could not be written\n", file);
}

std::optional<Image> decodeThumbnail(const quarn::Data& data) {
  if (auto image = decodeImage(data)) return image;
  if (data.size() < kRepairTo) return std::nullopt;
  quarn::Data repaired(data.begin(), data.begin() + kRepairFrom);
  repaired.insert(repaired.end(), data.begin() + kRepairTo, data.end());
  return decodeImage(repaired);
}

// Whether a load or a save holds the caches now.
bool busy(std::mutex& m) {
  if (!m.try_lock()) return true;
  m.unlock();
  return false;
}

std::string logoName(uint16_t serviceId, uint16_t originalNetworkId) {
  char name[16];
  snprintf(name, sizeof name, "%04x-%04x", serviceId, originalNetworkId);
  return name;
}

}  // namespace

quarn::DispatchQueue& Control::imageQueue() {
  std::lock_guard<std::mutex> g(imageCachesLock_);
  if (!imageQueue_) imageQueue_ = quarn::DispatchQueue::serial("control.images");
  return *imageQueue_;
}

void Control::stopImageQueue() {
  std::unique_ptr<quarn::DispatchQueue> queue;
  {
    std::lock_guard<std::mutex> g(imageCachesLock_);
    queue = std::move(imageQueue_);
  }
  // Joins the work under way (it may take the caches' lock); the work not started is dropped.
  queue.reset();
}

void startRecordingStores() {
  static std::once_flag sourcesSet;
  std::call_once(sourcesSet, [] {
    MediaContentList::Sources sources;
    sources.mediaContentList = [] { return Control::sharedInstance().mediaContentList(); };
    sources.removeMediaContent = [](const MediaContent& c) { return Control::sharedInstance().removeMediaContent(c); };
    sources.getStorageStateAsync = [](std::function<void(int32_t, uint8_t)> done) {
      Control::sharedInstance().getStorageStateAsync(
          [done = std::move(done)](int result, uint8_t state) { done(result, state); });
    };
    MediaContentList::setSources(std::move(sources));

    ReservationItemManager::Sources reservations;
    reservations.reservationList = [] { return Control::sharedInstance().reservationList(); };
    reservations.createReservation = [](const ReservationItem& item) {
      return Control::sharedInstance().createReservation(item);
    };
    reservations.updateReservation = [](const ReservationItem& item) {
      return Control::sharedInstance().updateReservation(item);
    };
    reservations.deleteReservation = [](const ReservationItem& item) {
      return Control::sharedInstance().deleteReservation(item);
    };
    reservations.getStorageState = [](uint8_t* state) { return Control::sharedInstance().getStorageState(state); };
    reservations.getStorageCapacity = [](int64_t* freeMegabytes) {
      int64_t total = 0, used = 0;
      double bitrate = 0;
      return Control::sharedInstance().getStorageCapacity(&total, &used, freeMegabytes, &bitrate);
    };
    reservations.storageQuota = [] { return Control::sharedInstance().baiduStorageStorageQuota(); };
    ReservationItemManager::setSources(std::move(reservations));

    setGuideStoreSources(
        [](uint16_t originalNetworkId, uint16_t serviceId) {
          return Control::sharedInstance().programListWithOriginalNetworkId(originalNetworkId, serviceId);
        },
        []() -> std::optional<quarn::Dictionary> {
          std::optional<Event> event = Control::sharedInstance().eventInfo();
          if (!event) return std::nullopt;
          return event->dictionalize();
        });
  });
  MediaContentList::sharedInstance().start();
  BroadcastMailReceiver::sharedInstance();
}

std::optional<MediaContentSet> Control::mediaContentList() {
  const ModelRef model = controlModel();
  if (!model) return std::nullopt;
  // An empty answer leaves the list as it starts: a tuner without recordings has an empty
  // list, and only a failure gives none.
  std::optional<MediaContentSet> list = MediaContentSet{};
  if (model->getMediaContentList(&list) != 0 || !list) return std::nullopt;
  std::shared_ptr<ImageManager> big, small;
  {
    std::lock_guard<std::mutex> g(imageCachesLock_);
    big = thumbnailImageManager_;
    small = thumbnailSmallImageManager_;
  }
  if (big && small && list->size() < big->count()) {
    std::vector<std::string> ids;
    for (const auto& c : *list) ids.push_back(c->object_id());
    imageQueue().async([big, small, ids] {
      big->deleteImageNotIncludedInNameArray(ids);
      small->deleteImageNotIncludedInNameArray(ids);
    });
  }
  return list;
}

int Control::removeMediaContent(const MediaContent& content) {
  {
    std::lock_guard<std::mutex> g(imageCachesLock_);
    for (const auto& cache : {thumbnailImageManager_, thumbnailSmallImageManager_})
      if (cache) cache->deleteImage(content.object_id());
  }
  const ModelRef m = controlModel();
  return m ? m->removeMediaContent(content) : -1;
}

int Control::editMediaContent(const MediaContent& content, const quarn::Dictionary& edited_items) {
  const ModelRef m = controlModel();
  return m ? m->editMediaContent(content, edited_items) : -1;
}

std::optional<Image> Control::logoImageWithServiceId(uint16_t serviceId, uint16_t originalNetworkId) {
  std::optional<quarn::Data> data;
  if (const ModelRef model = controlModel()) data = model->getLogo(serviceId, originalNetworkId);
  const std::string name = logoName(serviceId, originalNetworkId);
  std::shared_ptr<ImageManager> logos;
  {
    std::lock_guard<std::mutex> g(imageCachesLock_);
    logos = logoImageManager_;
  }
  if (!data) return logos ? logos->imageNamed(name) : std::nullopt;
  std::optional<Image> image = decodeImage(*data);
  if (logos && logos->addImage(image, name) == ImageManager::kDone) {
    if (auto archive = logos->getEncryptedData()) defaults().set(kLogoImagesKey, quarn::Data(*archive));
  }
  return image;
}

std::optional<Image> Control::cachedThumbnail(const std::string& objectId, bool small) {
  std::shared_ptr<ImageManager> cache;
  {
    std::lock_guard<std::mutex> g(imageCachesLock_);
    if (!thumbnailImageManager_ || !thumbnailSmallImageManager_) return std::nullopt;
    cache = small ? thumbnailSmallImageManager_ : thumbnailImageManager_;
  }
  return cache->imageNamed(objectId);
}

void Control::addThumbnails(const std::string& objectId, const quarn::Data& data) {
  std::shared_ptr<ImageManager> big, small;
  {
    std::lock_guard<std::mutex> g(imageCachesLock_);
    big = thumbnailImageManager_;
    small = thumbnailSmallImageManager_;
  }
  const struct {
    std::shared_ptr<ImageManager> cache;
    uint32_t width, height;
  } sizes[] = {{small, kSmallWidth, kSmallHeight}, {big, kBigWidth, kBigHeight}};
  for (const auto& s : sizes) {
    if (!s.cache) continue;
    const std::optional<Image> image = decodeThumbnail(data);
    if (!image) continue;
    if (auto scaled = scaledImage(*image, s.width, s.height)) s.cache->addImageWithoutHashCheck(*scaled, objectId);
  }
}

std::optional<Image> Control::thumbnailImageWithObjectId(const std::string& objectId, bool small) {
  if (busy(thumbnailSaveMutex_)) return std::nullopt;
  {
    std::lock_guard<std::mutex> g(imageCachesLock_);
    if (!thumbnailImageManager_ || !thumbnailSmallImageManager_) return std::nullopt;
  }
  if (auto image = cachedThumbnail(objectId, small)) return image;
  const ModelRef model = controlModel();
  const std::optional<quarn::Data> data = model ? model->thumbnailWithObjectId(objectId) : std::nullopt;
  if (!data) return std::nullopt;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  imageQueue().async([this, alive, objectId, data] {
    auto a = alive.lock();
    if (!a || !a->load()) return;
    addThumbnails(objectId, *data);
    quarn::DispatchQueue::main().async([this, alive] {
      auto a = alive.lock();
      if (a && a->load()) saveThumbnailIfIdle();
    });
  });
  return std::nullopt;
}

std::optional<quarn::Data> Control::thumbnailDataWithObjectId(const std::string& objectId) {
  if (busy(thumbnailSaveMutex_)) return std::nullopt;
  std::shared_ptr<ImageManager> big;
  {
    std::lock_guard<std::mutex> g(imageCachesLock_);
    big = thumbnailImageManager_;
  }
  if (!big) return std::nullopt;
  if (auto image = big->imageNamed(objectId))
    if (auto jpeg = JPEGRepresentationOfImage(*image)) return quarn::Data(std::move(*jpeg));
  const ModelRef model = controlModel();
  return model ? model->thumbnailWithObjectId(objectId) : std::nullopt;
}

void Control::loadThumbnail() {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  imageQueue().async([this, alive] {
    auto a = alive.lock();
    if (!a || !a->load()) return;
    std::lock_guard<std::mutex> hold(thumbnailSaveMutex_);
    std::lock_guard<std::mutex> g(imageCachesLock_);
    if (!logoImageManager_) logoImageManager_ = std::make_shared<ImageManager>(defaults().data(kLogoImagesKey));
    if (!thumbnailImageManager_)
      thumbnailImageManager_ =
          std::make_shared<ImageManager>(storedThumbnails(kThumbnailImagesKey, kThumbnailBigFile));
    if (!thumbnailSmallImageManager_)
      thumbnailSmallImageManager_ =
          std::make_shared<ImageManager>(storedThumbnails(kThumbnailSmallImagesKey, kThumbnailSmallFile));
  });
}

void Control::saveThumbnail() {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  imageQueue().async([this, alive] {
    auto a = alive.lock();
    if (!a || !a->load()) return;
    std::lock_guard<std::mutex> hold(thumbnailSaveMutex_);
    std::shared_ptr<ImageManager> big, small;
    {
      std::lock_guard<std::mutex> g(imageCachesLock_);
      big = thumbnailImageManager_;
      small = thumbnailSmallImageManager_;
    }
    writeCache(big, kThumbnailBigFile);
    writeCache(small, kThumbnailSmallFile);
  });
}

void Control::saveThumbnailIfIdle() {
  // A newer request replaces the pending save.
  const uint64_t generation = ++thumbnailSaveGeneration_;
  if (busy(thumbnailSaveMutex_)) return;
  runAfter(kThumbnailSaveDelay, [this, generation] {
    if (generation == thumbnailSaveGeneration_.load()) saveThumbnail();
  });
}

}  // namespace mirsk
