// The information panel: the details of the recording selected in the move window (title,
// channel, recording date, video quality, file size, genre, programme description). One
// controller for the process; the move window makes itself the panel's target whenever rows
// are selected, and the menu's and the toolbar's "info" opens it. Read-only: every update
// makes it not editable and nothing makes it editable; an edit, while editable, is cut (title
// 100 characters, description 1000) and committed under "title" or "event".
//
// Toolkit-free: the panel is the state below, which a view shows; the view forwards the ends
// of its edits and the panel's close and resign. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace quarn {
class NotificationCenter;
}

namespace tolva {

class TSRecordedFile;

inline constexpr const char* kUpdateInfoNotificationName = "UpdateInfoNotificationName";

// What the panel shows: the recording under "Item" of the target's info, and who hears of the
// panel's committed edits ("title", "event").
class InfoPanelTarget {
 public:
  virtual ~InfoPanelTarget() = default;
  // The recording under "Item", or null when the info holds none.
  virtual std::shared_ptr<TSRecordedFile> infoItem() = 0;
  virtual void panelValueChanged(const std::string& key, const std::string& value) {
    (void)key;
    (void)value;
  }
};

struct InfoPanelState {
  bool visible = false;
  bool key = false;
  std::string title, recordDate, serviceName, genre, videoQuality, fileSize, eventText;
  bool editable = false;
};

class InfoPanelView {
 public:
  virtual ~InfoPanelView() = default;
  virtual void infoPanelChanged(const InfoPanelState& state) = 0;
};

class InfoPanelController {
 public:
  static InfoPanelController& sharedInstance();
  // Drops the process's controller (tests).
  static void resetSharedInstance();

  explicit InfoPanelController(quarn::NotificationCenter* center = nullptr);
  ~InfoPanelController();
  InfoPanelController(const InfoPanelController&) = delete;
  InfoPanelController& operator=(const InfoPanelController&) = delete;

  void setView(InfoPanelView* view) { view_ = view; }
  const InfoPanelState& window() const { return state_; }

  // Makes the panel key and brings it to the front, then updates it.
  void show();
  // The target (kept until the next one); the panel shows its recording.
  void setTarget(std::shared_ptr<InfoPanelTarget> target);
  // Fills the fields from the target's recording; without one the fields stay as they are.
  void updateDisplay();
  bool isEditable() const { return state_.editable; }
  void setEditable(bool flag);

  // Ends of edits (effective only while editable).
  void controlTextDidEndEditing(const std::string& titleText);
  void textDidEndEditing(const std::string& eventText);
  // Commits a pending title edit, else the description.
  void endEditing(const std::optional<std::string>& pendingTitle, const std::string& eventText);
  void windowWillClose();
  const std::string& title() const { return title_; }
  const std::string& event() const { return event_; }

  // The localised "EXP_0X.." texts of the numbers (as signed 8-bit values), one per line.
  static std::string propertyStringFromList(const std::vector<int64_t>& numbers);
  // The event text and the extended event's items of a programme dictionary.
  static std::string detailStringFromInfo(const quarn::Dictionary& info);

 private:
  void changed();

  quarn::NotificationCenter* center_;
  uint64_t observer_ = 0;
  InfoPanelView* view_ = nullptr;
  InfoPanelState state_;
  std::string title_, event_;
  std::shared_ptr<InfoPanelTarget> target_;
};

}  // namespace tolva
