// The list of recordings: the refresh with its added, updated and deleted lists, removal,
// queries, sidebar filters and sorts, and the debounced save and the load of "recItems".
#include "tv-app/model/media_content_list.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/value_json.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/genres.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"

namespace mirsk {

namespace {

std::mutex& configLock() {
  static std::mutex m;
  return m;
}
MediaContentList::Sources& sources() {
  static MediaContentList::Sources s;
  return s;
}
MediaContentList::Hooks& hooks() {
  static MediaContentList::Hooks h;
  return h;
}
MediaContentList::Sources currentSources() {
  std::lock_guard<std::mutex> g(configLock());
  return sources();
}
MediaContentList::Hooks currentHooks() {
  std::lock_guard<std::mutex> g(configLock());
  MediaContentList::Hooks h = hooks();
  if (!h.mainAsync) h.mainAsync = [](std::function<void()> f) { quarn::DispatchQueue::main().async(std::move(f)); };
  if (!h.mainAfter)
    h.mainAfter = [](std::chrono::milliseconds d, std::function<void()> f) {
      quarn::DispatchQueue::main().after(d, std::move(f));
    };
  if (!h.background) h.background = [](std::function<void()> f) { quarn::DispatchQueue::global().async(std::move(f)); };
  return h;
}

std::mutex& singletonLock() {
  static std::mutex m;
  return m;
}
MediaContentList*& singleton() {
  static MediaContentList* p = nullptr;
  return p;
}

constexpr double kRecentSeconds = 691200;  // eight days

double startOf(const MediaContent& c) { return c.values().startDate ? c.values().startDate->seconds : -1e300; }

quarn::Array archives(const std::vector<MediaContentRef>& list) {
  quarn::Array out;
  for (const MediaContentRef& c : list) out.push_back(c->encodeWithCoder());
  return out;
}

}  // namespace

struct MediaContentList::Core {
  mutable std::mutex lock;  // the three sets
  std::vector<MediaContentRef> contents;
  std::vector<std::shared_ptr<MediaContentGenre>> genres;
  std::vector<std::shared_ptr<MediaContentLabel>> labels;
  std::atomic<bool> saving{false};
  std::atomic<uint64_t> saveGeneration{0};
  std::optional<quarn::NotificationCenter::ObserverId> updateObserver;  // main thread
  quarn::NotificationCenter::ObserverId initializedObserver = 0;

  void add_locked(const MediaContentRef& c) {
    if (std::find(contents.begin(), contents.end(), c) == contents.end()) contents.push_back(c);
    const int64_t main = c->genreMain();
    if (std::none_of(genres.begin(), genres.end(), [&](const auto& g) { return g->main() == main; }))
      genres.push_back(MediaContentGenre::mediaContentGenreWithMain(main, c->genreSub()));
    const std::optional<std::string>& label = c->labelText();
    if (label && !label->empty() &&
        std::none_of(labels.begin(), labels.end(), [&](const auto& l) { return l->name() == label; }))
      labels.push_back(MediaContentLabel::mediaContentLabelWithString(*label));
  }
};

MediaContentList& MediaContentList::sharedInstance() {
  std::lock_guard<std::mutex> g(singletonLock());
  if (singleton() == nullptr) singleton() = new MediaContentList();
  return *singleton();
}

void MediaContentList::destroySharedInstance() {
  MediaContentList* p = nullptr;
  {
    std::lock_guard<std::mutex> g(singletonLock());
    p = singleton();
    singleton() = nullptr;
  }
  delete p;
}

void MediaContentList::setSources(Sources s) {
  std::lock_guard<std::mutex> g(configLock());
  sources() = std::move(s);
}

void MediaContentList::setHooksForTesting(Hooks h) {
  std::lock_guard<std::mutex> g(configLock());
  hooks() = std::move(h);
}

std::vector<MediaContentRef> MediaContentList::contentsOf(const quarn::Notification& n) {
  std::vector<MediaContentRef> out;
  const quarn::Value* list = n.user_info.find(kMediaContentArrayKey);
  if (list == nullptr || !list->is_array()) return out;
  for (const quarn::Value& v : *list->array())
    if (MediaContentRef c = MediaContent::initWithCoder(v)) out.push_back(std::move(c));
  return out;
}

MediaContentList::MediaContentList() : core_(std::make_shared<Core>()) {
  core_->initializedObserver = quarn::NotificationCenter::default_center().add_observer(
      kInitializedNotification, nullptr, [this](const quarn::Notification&) { Initialized(); });
  load();
}

MediaContentList::~MediaContentList() {
  auto& center = quarn::NotificationCenter::default_center();
  center.remove_observer(core_->initializedObserver);
  if (core_->updateObserver) center.remove_observer(*core_->updateObserver);
  clearAllMediaContentsSet();
}

void MediaContentList::start() {
  if (core_->updateObserver) return;
  std::weak_ptr<Core> weak = core_;
  core_->updateObserver = quarn::NotificationCenter::default_center().add_observer(
      kMediaContentUpdateNotification, nullptr, [weak, self = this](const quarn::Notification&) {
        // Any thread: hand over to the main thread at once, refresh a second later there (a
        // burst of notifications gives as many refreshes).
        Hooks h = currentHooks();
        h.mainAsync([weak, self, h] {
          h.mainAfter(std::chrono::seconds(1), [weak, self] {
            if (weak.lock()) self->contentUpdateOnMainThread();
          });
        });
      });
}

void MediaContentList::contentUpdateOnMainThread() {
  update();
  auto& center = quarn::NotificationCenter::default_center();
  center.post(kMediaContentListUpdatedNotification, nullptr);
  Sources src = currentSources();
  if (!src.getStorageStateAsync) return;
  std::weak_ptr<Core> weak = core_;
  src.getStorageStateAsync([weak, self = this](int32_t result, uint8_t state) {
    if (!weak.lock()) return;
    quarn::Dictionary info;
    if (result != 0) info["err"] = static_cast<int64_t>(result);
    else info["storageState"] = static_cast<int64_t>(state);
    quarn::NotificationCenter::default_center().post(kStorageStateMediaContentListUpdatedNotification, self,
                                                     std::move(info));
  });
}

void MediaContentList::update() {
  const std::vector<MediaContentRef> before = contents();
  clearAllMediaContentsSet();
  Sources src = currentSources();
  std::vector<MediaContentRef> now;
  if (src.mediaContentList) {
    if (auto list = src.mediaContentList()) now = std::move(*list);
  }
  for (const MediaContentRef& c : now) addMediaContent(c);

  std::vector<MediaContentRef> added, updated, deleted;
  for (const MediaContentRef& c : now) {
    auto old = std::find_if(before.begin(), before.end(),
                            [&](const MediaContentRef& o) { return o->object_id() == c->object_id(); });
    if (old == before.end()) {
      added.push_back(c);
      continue;
    }
    const MediaContent& o = **old;
    if (o.values().isRecording != c->values().isRecording || o.recordingState() != c->recordingState() ||
        o.playbackState() != c->playbackState() || o.isProtected() != c->isProtected() ||
        o.values().canPlayContent != c->values().canPlayContent)
      updated.push_back(c);
  }
  for (const MediaContentRef& o : before) {
    if (std::none_of(now.begin(), now.end(), [&](const MediaContentRef& c) { return c->object_id() == o->object_id(); }))
      deleted.push_back(o);
  }
  auto& center = quarn::NotificationCenter::default_center();
  const std::pair<const char*, const std::vector<MediaContentRef>*> posts[] = {
      {kMediaContentAddedNotification, &added},
      {kMediaContentUpdatedNotification, &updated},
      {kMediaContentDeletedNotification, &deleted}};
  for (const auto& [name, list] : posts) {
    if (!list->empty()) center.post(name, this, quarn::Dictionary{{kMediaContentArrayKey, archives(*list)}});
  }
}

void MediaContentList::addMediaContent(const MediaContentRef& content) {
  if (!content) return;
  {
    std::lock_guard<std::mutex> g(core_->lock);
    core_->add_locked(content);
  }
  saveIfIdle();
}

void MediaContentList::removeMediaContent(const MediaContentRef& content) {
  if (!content || content->isProtected()) return;
  removeMediaContentWithoutProtectedCheck(content);
}

int MediaContentList::removeMediaContentWithoutProtectedCheck(const MediaContentRef& content) {
  if (!content) return -1;
  Sources src = currentSources();
  const int result = src.removeMediaContent ? src.removeMediaContent(*content) : -1;
  if (result != 0) return result;
  std::lock_guard<std::mutex> g(core_->lock);
  auto& list = core_->contents;
  list.erase(std::remove(list.begin(), list.end(), content), list.end());
  const int64_t main = content->genreMain();
  if (std::none_of(list.begin(), list.end(), [&](const MediaContentRef& c) { return c->genreMain() == main; })) {
    auto& g2 = core_->genres;
    g2.erase(std::remove_if(g2.begin(), g2.end(), [&](const auto& x) { return x->main() == main; }), g2.end());
  }
  const std::optional<std::string> label = content->labelText();
  if (std::none_of(list.begin(), list.end(), [&](const MediaContentRef& c) { return c->labelText() == label; })) {
    auto& l = core_->labels;
    l.erase(std::remove_if(l.begin(), l.end(), [&](const auto& x) { return x->name() == label; }), l.end());
  }
  return 0;
}

void MediaContentList::clearAllMediaContentsSet() {
  std::lock_guard<std::mutex> g(core_->lock);
  core_->contents.clear();
  core_->genres.clear();
  core_->labels.clear();
}

size_t MediaContentList::count() const {
  std::lock_guard<std::mutex> g(core_->lock);
  return core_->contents.size();
}

std::vector<MediaContentRef> MediaContentList::contents() const {
  std::lock_guard<std::mutex> g(core_->lock);
  return core_->contents;
}

std::vector<std::shared_ptr<MediaContentGenre>> MediaContentList::genres() const {
  std::lock_guard<std::mutex> g(core_->lock);
  return core_->genres;
}

std::vector<std::shared_ptr<MediaContentLabel>> MediaContentList::labels() const {
  std::lock_guard<std::mutex> g(core_->lock);
  return core_->labels;
}

std::vector<MediaContentRef> MediaContentList::recordingContents() const {
  std::vector<MediaContentRef> out;
  for (const MediaContentRef& c : contents())
    if (c->values().isRecording) out.push_back(c);
  return out;
}

MediaContentRef MediaContentList::mediaContentHoldsMediaContentList(const std::string& id) const {
  std::lock_guard<std::mutex> g(core_->lock);
  for (const MediaContentRef& c : core_->contents)
    if (c->object_id() == id) return c;
  return nullptr;
}

MediaContentRef MediaContentList::mediaContentWithObjectId(const std::string& id) const {
  MediaContentRef own = mediaContentHoldsMediaContentList(id);
  return own ? MediaContent::mediaContentWithMediaContent(*own) : nullptr;
}

namespace {
const char* const kSortKeyNames[] = {"contentSortKeyDate",    "contentSortKeyTitle",      "contentSortKeyDuration",
                                     "contentSortKeyService", "contentSortKeyGenre",      "contentSortKeyLabel",
                                     "contentSortKeyState",   "contentSortKeyProtection", "contentSortKeyError"};
}

int MediaContentList::convertSortKeyNameToKey(const std::string& name) {
  for (int k = 0; k < 9; ++k)
    if (name == kSortKeyNames[k]) return k;
  return 0;
}

std::function<bool(const MediaContent&, const MediaContent&)> MediaContentList::sortDescriptor(int key,
                                                                                            bool ascending) {
  if (key < 0 || key > 8) key = 0;
  // -1, 0 or 1 of the key's own property (before the start date).
  auto primary = [key](const MediaContent& a, const MediaContent& b) -> int {
    auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    const MediaContent::Values &va = a.values(), &vb = b.values();
    switch (key) {
      case 1: return cmp(va.dc_title, vb.dc_title);
      case 2: return cmp(va.res_duration, vb.res_duration);
      case 3:
        if (int c = cmp(va.broadcastType, vb.broadcastType)) return c;
        if (int c = cmp(va.channelNumber, vb.channelNumber)) return c;
        return cmp(va.channelBranch, vb.channelBranch);
      case 4: return cmp(va.genreMain, vb.genreMain);
      case 5: return cmp(a.labelText().value_or(""), b.labelText().value_or(""));
      case 6: return cmp(a.playbackState(), b.playbackState());
      case 7: return cmp(a.isProtected(), b.isProtected());
      case 8: return cmp(va.hasRecordError, vb.hasRecordError);
      default: return 0;
    }
  };
  return [primary, ascending](const MediaContent& a, const MediaContent& b) {
    int c = primary(a, b);
    if (c == 0) c = startOf(a) < startOf(b) ? -1 : (startOf(b) < startOf(a) ? 1 : 0);
    return ascending ? c < 0 : c > 0;
  };
}

std::vector<MediaContentRef> MediaContentList::contentsInDuration(quarn::Date from, quarn::Date to) const {
  std::vector<MediaContentRef> out;
  for (const MediaContentRef& c : contents()) {
    const auto& start = c->values().startDate;
    if (start && from.seconds <= start->seconds && start->seconds <= to.seconds) out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(), [](const MediaContentRef& a, const MediaContentRef& b) {
    return startOf(*a) > startOf(*b);
  });
  return out;
}

std::vector<MediaContentRef> MediaContentList::genreFilteredContents(const std::string& name) const {
  const int64_t index = genreIndex(name);
  std::vector<MediaContentRef> out;
  for (const MediaContentRef& c : contents())
    if (c->genreMain() == index) out.push_back(c);
  return out;
}

std::vector<MediaContentRef> MediaContentList::filteredContents(const std::optional<std::string>& item) const {
  if (!item || *item == localizedString("AllProgram")) return contents();
  if (*item == localizedString("RecentRecordProgram")) {
    const double now = guideNow();
    return contentsInDuration(quarn::Date{now - kRecentSeconds}, quarn::Date{now});
  }
  return genreFilteredContents(*item);
}

std::vector<MediaContentRef> MediaContentList::filteredSortedMediaContents(const std::string& keyword, int key,
                                                                           bool ascending,
                                                                           const std::optional<std::string>& item) const {
  std::vector<MediaContentRef> out;
  for (const MediaContentRef& c : filteredContents(item))
    if (keyword.empty() || c->containsKeyword(keyword)) out.push_back(c);
  auto order = sortDescriptor(key, ascending);
  std::stable_sort(out.begin(), out.end(), [&](const MediaContentRef& a, const MediaContentRef& b) { return order(*a, *b); });
  return out;
}

std::vector<MediaContentRef> MediaContentList::sortedMediaContents(int key, bool ascending) const {
  return filteredSortedMediaContents("", key, ascending, std::nullopt);
}

// ---- saving and loading ----

void MediaContentList::saveIfIdle() {
  const uint64_t generation = ++core_->saveGeneration;
  if (core_->saving.load()) return;
  std::weak_ptr<Core> weak = core_;
  currentHooks().mainAfter(std::chrono::seconds(10), [weak, generation, self = this] {
    auto core = weak.lock();
    if (!core || core->saveGeneration.load() != generation) return;  // superseded
    self->save();
  });
}

void MediaContentList::save() {
  if (core_->saving.load()) return;
  std::shared_ptr<Core> core = core_;
  currentHooks().background([core] {
    bool expected = false;
    if (!core->saving.compare_exchange_strong(expected, true)) return;
    std::vector<MediaContentRef> snapshot;
    {
      std::lock_guard<std::mutex> g(core->lock);
      snapshot = core->contents;
    }
    quarn::Array blobs;
    for (const MediaContentRef& c : snapshot) {
      const std::string json = quarn::to_json(c->encodeWithCoder());
      blobs.push_back(quarn::Data(json.begin(), json.end()));
    }
    quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
    defaults.set(kRecItemsDefaultsKey, std::move(blobs));
    defaults.synchronize();
    core->saving.store(false);
  });
}

bool MediaContentList::load() {
  std::optional<quarn::Array> blobs = quarn::UserDefaults::standard().array(kRecItemsDefaultsKey);
  if (!blobs) return false;
  std::weak_ptr<Core> weak = core_;
  Hooks h = currentHooks();
  for (const quarn::Value& blob : *blobs) {
    const quarn::Data* data = blob.data();
    if (data == nullptr) continue;
    quarn::Value archive;
    if (!quarn::from_json(std::string(data->begin(), data->end()), &archive)) continue;
    MediaContentRef c = MediaContent::initWithCoder(archive);
    if (!c) continue;
    h.mainAsync([weak, c, self = this] {
      if (weak.lock()) self->addMediaContent(c);
    });
  }
  return true;
}

void MediaContentList::Initialized() {
  if (core_->updateObserver) {
    quarn::NotificationCenter::default_center().remove_observer(*core_->updateObserver);
    core_->updateObserver.reset();
  }
  clearAllMediaContentsSet();
}

}  // namespace mirsk
