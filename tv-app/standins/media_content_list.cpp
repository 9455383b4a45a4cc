// stands in for: tv-app/ui/reservations/media_content_list.cpp
// The recordings store: a second after each "MediaContentUpdateNotification" it reads Control's
// contents list on the global queue, keeps it (a failed read keeps the last list) and posts
// "MediaContentListUpdatedNotification" on the main queue; without the interface's filters,
// sorting, change notifications and saved copy.
#include <chrono>
#include <mutex>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/media_content_list.h"

namespace mirsk {

namespace {

// Keeps the latest list of recordings and refreshes it in steps: a notification schedules an
// update on the main queue, the installed reader runs on the global queue, its result replaces the
// contents under the core's lock, and the change is announced from the main queue. The sources
// belong to the process and have their own lock, so they may be set before or after start(); an
// update with no reader installed does nothing.
std::mutex g_sources_lock;
MediaContentList::Sources g_sources;

}  // namespace

// Held through a shared_ptr, so a read still running on the global queue keeps the lock and the
// list alive.
struct MediaContentList::Core {
  mutable std::mutex lock;
  std::vector<MediaContentRef> contents;
  bool observing = false;
};

MediaContentList::MediaContentList() : core_(std::make_shared<Core>()) {}
MediaContentList::~MediaContentList() = default;

MediaContentList& MediaContentList::sharedInstance() {
  static MediaContentList* list = new MediaContentList;
  return *list;
}

void MediaContentList::setSources(Sources sources) {
  std::lock_guard<std::mutex> g(g_sources_lock);
  g_sources = std::move(sources);
}

void MediaContentList::start() {
  {
    std::lock_guard<std::mutex> g(core_->lock);
    // A repeated start() ends here; a second observer would run two updates for each notification.
    if (core_->observing) return;
    core_->observing = true;
  }
  quarn::NotificationCenter::default_center().add_observer(
      kMediaContentUpdateNotification, nullptr, [this](const quarn::Notification&) {
        quarn::DispatchQueue::main().after(std::chrono::seconds(1), [this] { update(); });
      });
}

void MediaContentList::update() {
  std::function<std::optional<std::vector<MediaContentRef>>()> read;
  {
    std::lock_guard<std::mutex> g(g_sources_lock);
    // Copied out so that the lock is not held while the reader runs.
    read = g_sources.mediaContentList;
  }
  if (!read) return;
  std::shared_ptr<Core> core = core_;
  quarn::DispatchQueue::global().async([core, read, this] {
    auto list = read();
    // No value means a failed read; an empty list is a value and does replace the contents, so
    // count() becomes 0.
    if (!list) return;
    {
      std::lock_guard<std::mutex> g(core->lock);
      core->contents = std::move(*list);
    }
    quarn::DispatchQueue::main().async(
        [this] { quarn::NotificationCenter::default_center().post(kMediaContentListUpdatedNotification, this); });
  });
}

size_t MediaContentList::count() const {
  std::lock_guard<std::mutex> g(core_->lock);
  return core_->contents.size();
}

std::vector<MediaContentRef> MediaContentList::contents() const {
  std::lock_guard<std::mutex> g(core_->lock);
  return core_->contents;
}

MediaContentRef MediaContentList::mediaContentHoldsMediaContentList(const std::string& object_id) const {
  std::lock_guard<std::mutex> g(core_->lock);
  for (const auto& c : core_->contents)
    if (c->object_id() == object_id) return c;
  return nullptr;
}

// The lookup releases the lock before the found entry is passed to MediaContent; an unknown id
// gives null.
MediaContentRef MediaContentList::mediaContentWithObjectId(const std::string& object_id) const {
  MediaContentRef own = mediaContentHoldsMediaContentList(object_id);
  return own ? MediaContent::mediaContentWithMediaContent(*own) : nullptr;
}

}  // namespace mirsk
