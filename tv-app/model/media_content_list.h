// MediaContentList: the application's one store of the recordings the connected tuner holds.
// It mirrors the model's contents list (refreshed a second after each
// "MediaContentUpdateNotification"), keeps it over restarts in the user defaults ("recItems",
// one blob per recording) so that the recordings show before the tuner answers, tells which
// recordings appeared, changed or vanished, answers the lists' queries (recordings in progress,
// look-up by object id, sidebar filters, keyword search, sorting) and deletes recordings on the
// tuner. Defined by the reservations interface (tv-app/ui/reservations).
//
// Threads: used from the main thread, except that saves run on a background queue and the
// recordings pane deletes on its own serial queue. Every read and every change of the three sets
// (recordings, main genres, labels) takes the store's one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "tv-app/model/media_content.h"

namespace mirsk {

inline constexpr const char* kMediaContentUpdateNotification = "MediaContentUpdateNotification";
inline constexpr const char* kMediaContentAddedNotification = "MediaContentAddedNotification";
inline constexpr const char* kMediaContentUpdatedNotification = "MediaContentUpdatedNotification";
inline constexpr const char* kMediaContentDeletedNotification = "MediaContentDeletedNotification";
inline constexpr const char* kMediaContentListUpdatedNotification = "MediaContentListUpdatedNotification";
inline constexpr const char* kStorageStateMediaContentListUpdatedNotification =
    "StorageState_MediaContentListUpdatedNotification";
// The user-info key of the three change notifications: an array of the recordings' archives
// (MediaContent::encodeWithCoder), which MediaContentList::contentsOf turns back into objects.
inline constexpr const char* kMediaContentArrayKey = "mediaContentArray";
inline constexpr const char* kRecItemsDefaultsKey = "recItems";

class MediaContentList {
 public:
  // What the store asks of Control: the tuner's contents list (none when the model cannot be
  // asked), the deletion of one recording (0 on success) and the storage state, answered on the
  // main queue with (result, state). quarn-tv's start-up sets Control's.
  struct Sources {
    std::function<std::optional<std::vector<MediaContentRef>>()> mediaContentList;
    std::function<int(const MediaContent&)> removeMediaContent;
    std::function<void(std::function<void(int32_t result, uint8_t state)>)> getStorageStateAsync;
  };
  // How the store reaches the main thread, a delay and the background queue (defaults: the main
  // queue and the global queue).
  struct Hooks {
    std::function<void(std::function<void()>)> mainAsync;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> mainAfter;
    std::function<void(std::function<void()>)> background;
  };

  // The one store; the first call makes it (it starts loading the saved recordings).
  static MediaContentList& sharedInstance();
  // Tests: drops the store; the next call makes a new one.
  static void destroySharedInstance();
  static void setSources(Sources sources);
  static void setHooksForTesting(Hooks hooks);
  // The recordings of a change notification's user info.
  static std::vector<MediaContentRef> contentsOf(const quarn::Notification& notification);

  // Observes "MediaContentUpdateNotification" (once, however often it is called).
  void start();
  void update();
  void addMediaContent(const MediaContentRef& content);
  // Keeps a protected recording.
  void removeMediaContent(const MediaContentRef& content);
  // Deletes on the tuner, then from the store; the tuner's result (non-zero leaves the store).
  int removeMediaContentWithoutProtectedCheck(const MediaContentRef& content);
  void clearAllMediaContentsSet();

  size_t count() const;
  std::vector<MediaContentRef> contents() const;
  std::vector<std::shared_ptr<MediaContentGenre>> genres() const;
  std::vector<std::shared_ptr<MediaContentLabel>> labels() const;
  std::vector<MediaContentRef> recordingContents() const;
  // A copy of the recording, or null.
  MediaContentRef mediaContentWithObjectId(const std::string& object_id) const;
  // The store's own object, or null.
  MediaContentRef mediaContentHoldsMediaContentList(const std::string& object_id) const;

  // "contentSortKeyDate" 0 ... "contentSortKeyError" 8; any other name 0.
  static int convertSortKeyNameToKey(const std::string& name);
  // The order of a sort key (numbers above 8 sort as 0), with the start date as tie-break, both
  // in the given direction: true when a comes first.
  static std::function<bool(const MediaContent&, const MediaContent&)> sortDescriptor(int key, bool ascending);
  // from <= start <= to, newest first.
  std::vector<MediaContentRef> contentsInDuration(quarn::Date from, quarn::Date to) const;
  std::vector<MediaContentRef> genreFilteredContents(const std::string& genre_name) const;
  // A sidebar item: none or "AllProgram"'s text for all, "RecentRecordProgram"'s for the last
  // 691,200 s (both ends included), else a genre name.
  std::vector<MediaContentRef> filteredContents(const std::optional<std::string>& item) const;
  std::vector<MediaContentRef> filteredSortedMediaContents(const std::string& keyword, int sort_key, bool ascending,
                                                           const std::optional<std::string>& item) const;
  std::vector<MediaContentRef> sortedMediaContents(int sort_key, bool ascending) const;

  void save();
  // Cancels a pending save and, unless one runs, saves 10 s later.
  void saveIfIdle();
  // Restores "recItems" (the recordings are added on the main queue); false without the key.
  bool load();
  // The application's reset: stops refreshing and empties the sets.
  void Initialized();

  struct Core;  // the state background work shares
  MediaContentList(const MediaContentList&) = delete;
  MediaContentList& operator=(const MediaContentList&) = delete;

 private:
  MediaContentList();
  ~MediaContentList();
  void contentUpdateOnMainThread();

  std::shared_ptr<Core> core_;
};

}  // namespace mirsk
