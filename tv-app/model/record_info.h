// RecordInfo: the information of one recording as its information popovers present it (the
// recordings pane's, which also edits the label and the protection, and the recorded-playback
// OSD's). Defined by the reservations interface (tv-app/ui/reservations). Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "tv-app/model/media_content.h"

namespace mirsk {

// The editable record behind a recording's information popover.
struct RecordInfo {
  MediaContentRef content;
  std::string title;
  // The date with the weekday, then "(" and the duration text ")".
  std::string time;
  std::string service;
  std::string genre;
  bool hasError = false;
  std::string error;
  std::string eventDescription;
  std::optional<std::string> label;
  // The last accepted label while the user types.
  std::optional<std::string> tmpLabel;
  bool isProtected = false;

  static RecordInfo initWithMediaContent(const MediaContentRef& content);
  // The user's edits: "protection" when it differs from the recording's, "label" (empty for
  // none) when it differs from the recording's label. No label and a recording without one
  // count as equal, so an untouched record sends nothing.
  quarn::Dictionary contentChanges() const;
  // Sends the edits, when there are any, through `edit` (Control's edit of a recording).
  void saveContentChanges(const std::function<void(const MediaContent&, const quarn::Dictionary&)>& edit) const;
  // After a change of the label field: a label of at most 40 UTF-16 units is accepted (kept as
  // tmpLabel); a longer one goes back to the last accepted text.
  void labelTextDidChange();
};

}  // namespace mirsk
