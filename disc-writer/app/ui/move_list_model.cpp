/*
 * Fills the album from ready records or from a hand-over's dictionaries. A hand-over passes
 * through newRecordings(), which drops those already known by "Url", and then through
 * addItemIDs(), which applies the limit and the movable test, calls back and raises at most one
 * alert. The first recording really added then supplies the temporary volume.
 */
#include "disc-writer/app/ui/move_list_model.h"

#include <algorithm>

#include "disc-writer/app/ui/alerts.h"
#include "disc-writer/app/ui/move_defaults.h"

namespace tolva {

namespace {

std::string urlOf(const TSRecordedFile& recording) {
  // Recordings without a "Url" text all give "", so the comparisons below take them for the same
  // recording.
  const quarn::Value* url = recording.valueForKey("Url");
  return url && url->is_string() ? *url->string() : std::string();
}

}  // namespace

quarn::Value albumSortValue(const RecordingRef& recording, const std::string& key) {
  const quarn::Value* v = recording ? recording->valueForKey(key) : nullptr;
  return v ? *v : quarn::Value();
}

std::vector<RecordingRef> MoveListModel::addItemIDs(const std::vector<RecordingRef>& recordings,
                                                    const std::function<void()>& changed) {
  std::vector<RecordingRef> added;
  if (recordings.empty()) return added;
  bool full = false, refused = false;
  for (const RecordingRef& r : recordings) {
    // Tested before each recording: with 98 listed and three movable ones given, the first is
    // added and the second ends the walk.
    if (album_.count() >= kMoveListLimit) {
      full = true;
      break;
    }
    if (r && r->canMove()) {
      album_.addItem(r);
      added.push_back(r);
    } else {
      refused = true;
    }
  }
  if (changed) changed();
  // A refusal is reported as a full list when the list ends up full: 98 listed, then a refused and
  // a movable recording.
  if (full || (refused && album_.count() >= kMoveListLimit))
    ErrorAlert("ERR_MOVE_CONTENTS_FULL", "ERR_MOVE_CONTENTS_FULL_INFO");
  else if (refused)
    ErrorAlert("ERR_MOVE_CONTENTS_INVALID", "ERR_MOVE_CONTENTS_INVALID_INFO");
  return added;
}

void MoveListModel::removeItemIDs(const std::vector<RecordingRef>& recordings) {
  for (const RecordingRef& r : recordings) album_.removeItem(r);
}

bool MoveListModel::containsFile(const TSRecordedFile& recording) const {
  const std::string url = urlOf(recording);
  for (const RecordingRef& r : album_.contents())
    if (r && urlOf(*r) == url) return true;
  return false;
}

std::vector<RecordingRef> MoveListModel::moveContentsCanMove() const {
  std::vector<RecordingRef> out;
  for (const RecordingRef& r : album_.contents())
    if (r && r->canMove()) out.push_back(r);
  return out;
}

std::vector<RecordingRef> MoveListModel::newRecordings(const quarn::Value& contents) const {
  std::vector<RecordingRef> fresh;
  const quarn::Array* items = contents.array();
  if (!items) return fresh;
  for (const quarn::Value& item : *items) {
    const quarn::Dictionary* info = item.dictionary();
    if (!info) continue;
    auto recording = std::make_shared<TSRecordedFile>(*info);
    if (containsFile(*recording)) continue;
    // Two dictionaries with one "Url" are one recording: the first stands.
    const std::string url = urlOf(*recording);
    // The album does not hold the fresh ones yet, so containsFile() cannot find a repeat within
    // the same hand-over.
    if (std::any_of(fresh.begin(), fresh.end(), [&](const RecordingRef& r) { return urlOf(*r) == url; })) continue;
    fresh.push_back(std::move(recording));
  }
  return fresh;
}

std::vector<RecordingRef> MoveListModel::sendToContents(const quarn::Value& contents, quarn::UserDefaults& defaults,
                                                        const std::function<void()>& changed) {
  const std::vector<RecordingRef> fresh = newRecordings(contents);
  if (fresh.empty()) return {};
  // Cleared only when something new came; a hand-over of known recordings leaves the user's
  // sorting alone.
  album_.setSortDescriptors(std::vector<WDSortDescriptor>{});
  std::vector<RecordingRef> added = addItemIDs(fresh, changed);
  if (!added.empty()) {
    // Taken from the added ones, so a refused recording does not choose the volume.
    const quarn::Value* volume = added.front()->valueForKey("TempVolumePath");
    if (volume && volume->is_string()) storeMoveTempVolumePath(defaults, *volume->string());
  }
  return added;
}

}  // namespace tolva
