// The move window's list of recordings: one album of recording records, filled by the TV
// application's hand-over and by drops, holding at most 99 recordings. Adding reports a full
// list or refused recordings (those still being recorded) through the error alerts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/ui/wd_album.h"
#include "platform/foundation/value.h"

namespace quarn {
class UserDefaults;
}

namespace tolva {

using RecordingRef = std::shared_ptr<TSRecordedFile>;

// Sorting reads the recording's own values.
quarn::Value albumSortValue(const RecordingRef& recording, const std::string& key);

inline constexpr size_t kMoveListLimit = 99;

class MoveListModel {
 public:
  WDAlbum<RecordingRef>& album() { return album_; }
  const WDAlbum<RecordingRef>& album() const { return album_; }

  // Adds the movable recordings in order while the list holds fewer than 99; shows
  // "ERR_MOVE_CONTENTS_FULL" or "ERR_MOVE_CONTENTS_INVALID" as the walk found, after
  // `changed` (the window shows the list as it now stands). The recordings added.
  std::vector<RecordingRef> addItemIDs(const std::vector<RecordingRef>& recordings,
                                       const std::function<void()>& changed = {});
  void removeItemIDs(const std::vector<RecordingRef>& recordings);

  // A recording in the list has the same "Url".
  bool containsFile(const TSRecordedFile& recording) const;
  std::vector<RecordingRef> moveContentsCanMove() const;

  // The recordings of a hand-over's "contents" (or a "MediaContentItem" drop) that are not in
  // the list yet: dictionaries only, one per "Url".
  std::vector<RecordingRef> newRecordings(const quarn::Value& contents) const;

  // The hand-over: the new recordings are added in the order they came (the sort descriptors
  // cleared first); the first added one's "TempVolumePath" becomes "MoveTempVolumePath" when
  // it names an existing directory. The recordings added.
  std::vector<RecordingRef> sendToContents(const quarn::Value& contents, quarn::UserDefaults& defaults,
                                           const std::function<void()>& changed = {});

 private:
  WDAlbum<RecordingRef> album_;
};

}  // namespace tolva
