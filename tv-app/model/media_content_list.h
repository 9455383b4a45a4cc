// MediaContentList: the application's one store of the recordings the connected tuner holds.
// It mirrors the model's contents list (refreshed after each "MediaContentUpdateNotification")
// and answers look-ups by object id. Defined by the reservations interface
// (tv-app/ui/reservations).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tv-app/model/media_content.h"

namespace mirsk {

inline constexpr const char* kMediaContentUpdateNotification = "MediaContentUpdateNotification";
inline constexpr const char* kMediaContentListUpdatedNotification = "MediaContentListUpdatedNotification";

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

  // The one store; the first call makes it.
  static MediaContentList& sharedInstance();
  static void setSources(Sources sources);

  // Observes "MediaContentUpdateNotification" (once, however often it is called).
  void start();
  void update();

  size_t count() const;
  std::vector<MediaContentRef> contents() const;
  // A copy of the recording, or null.
  MediaContentRef mediaContentWithObjectId(const std::string& object_id) const;
  // The store's own object, or null.
  MediaContentRef mediaContentHoldsMediaContentList(const std::string& object_id) const;

  struct Core;  // the state background work shares
  MediaContentList(const MediaContentList&) = delete;
  MediaContentList& operator=(const MediaContentList&) = delete;

 private:
  MediaContentList();
  ~MediaContentList();

  std::shared_ptr<Core> core_;
};

}  // namespace mirsk
