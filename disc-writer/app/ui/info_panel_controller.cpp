/*
 * Holds the panel's state and hands it to the view after each change. show(), setTarget() and the
 * update notification all lead to updateDisplay(), which copies the recording's texts into the
 * state and locks editing. Edits travel the other way: the view reports their end, the text is cut
 * to length, and the target hears of it before the view is told.
 */
#include "disc-writer/app/ui/info_panel_controller.h"

#include <memory>

#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/util/app_utilities.h"
#include "platform/foundation/notification_center.h"

namespace tolva {

namespace {

// Both static accessors share this one holder. It is filled on first use and can be emptied, after
// which the next sharedInstance() builds a new controller, so references from before a reset must
// not be kept.
std::unique_ptr<InfoPanelController>& shared() {
  static std::unique_ptr<InfoPanelController> controller;
  return controller;
}

// The first `limit` characters (code points) of a UTF-8 text.
std::string firstCharacters(const std::string& text, size_t limit) {
  size_t count = 0, at = 0;
  while (at < text.size() && count < limit) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length of the sequence: 0x41 moves one byte on, 0xC3 two, 0xE3
    // three, 0xF0 four.
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  // A sequence cut off at the end of the text can carry the offset past the size; the clamp then
  // yields the whole text.
  return text.substr(0, std::min(at, text.size()));
}

size_t characterCount(const std::string& text) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter counts
  // once.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string textOf(const TSRecordedFile& file, const char* key) {
  const quarn::Value* v = file.valueForKey(key);
  return v ? v->to_text().value_or("") : std::string();
}

}  // namespace

InfoPanelController& InfoPanelController::sharedInstance() {
  if (!shared()) shared() = std::make_unique<InfoPanelController>();
  return *shared();
}

void InfoPanelController::resetSharedInstance() { shared().reset(); }

InfoPanelController::InfoPanelController(quarn::NotificationCenter* center)
    : center_(center ? center : &quarn::NotificationCenter::default_center()) {
  // Nothing posts it today; a poster would refresh the panel.
  observer_ = center_->add_observer(kUpdateInfoNotificationName, nullptr,
                                    [this](const quarn::Notification&) { updateDisplay(); });
}

// The observer's closure holds this, so it must be gone before the object is.
InfoPanelController::~InfoPanelController() { center_->remove_observer(observer_); }

void InfoPanelController::changed() {
  if (view_) view_->infoPanelChanged(state_);
}

void InfoPanelController::show() {
  state_.visible = true;
  state_.key = true;
  updateDisplay();
}

void InfoPanelController::setTarget(std::shared_ptr<InfoPanelTarget> target) {
  target_ = std::move(target);
  updateDisplay();
}

void InfoPanelController::updateDisplay() {
  std::shared_ptr<TSRecordedFile> file = target_ ? target_->infoItem() : nullptr;
  if (file) {
    state_.title = file->title();
    state_.serviceName = file->channelInfoString();
    state_.recordDate = file->recordedDate();
    state_.videoQuality = textOf(*file, "VideoQuality");
    state_.fileSize = file->fileSize();
    state_.genre = textOf(*file, "GenreMainName");
    state_.eventText = textOf(*file, "EventDetailInfo");
    // This also tells the view, hence the return: the call below would tell it a second time.
    setEditable(false);
    return;
  }
  // Without a recording the view must still hear of the flags that show() has set.
  changed();
}

void InfoPanelController::setEditable(bool flag) {
  state_.editable = flag;
  changed();
}

void InfoPanelController::controlTextDidEndEditing(const std::string& titleText) {
  if (!state_.editable) return;
  // A text of 100 characters passes through the cut unchanged; one of 101 loses its last.
  std::string text = characterCount(titleText) > 99 ? firstCharacters(titleText, 100) : titleText;
  state_.title = text;
  // The committed text is kept apart from the shown one, which the next updateDisplay() replaces
  // with the recording's own title.
  title_ = text;
  if (target_) target_->panelValueChanged("title", title_);
  changed();
}

void InfoPanelController::textDidEndEditing(const std::string& eventText) {
  if (!state_.editable) return;
  std::string text = characterCount(eventText) > 999 ? firstCharacters(eventText, 1000) : eventText;
  state_.eventText = text;
  event_ = text;
  if (target_) target_->panelValueChanged("event", event_);
  changed();
}

void InfoPanelController::endEditing(const std::optional<std::string>& pendingTitle, const std::string& eventText) {
  if (pendingTitle)
    controlTextDidEndEditing(*pendingTitle);
  else
    textDidEndEditing(eventText);
}

void InfoPanelController::windowWillClose() { state_.visible = state_.key = false; changed(); }

std::string InfoPanelController::propertyStringFromList(const std::vector<int64_t>& numbers) {
  std::string out;
  for (int64_t n : numbers) {
    // The number is narrowed before the choice: 256 becomes 0 and gives "EXP_0X00", while 6 or -1
    // matches no case and adds no line.
    const int8_t v = static_cast<int8_t>(n);
    const char* key = nullptr;
    switch (v) {
      case 0: key = "EXP_0X00"; break;
      case 1: key = "EXP_0X01"; break;
      case 2: key = "EXP_0X02"; break;
      case 3: key = "EXP_0X03"; break;
      case 4: key = "EXP_0X04"; break;
      case 5: key = "EXP_0X05"; break;
      case 16: key = "EXP_0X10"; break;
      case 17: key = "EXP_0X11"; break;
      default: continue;
    }
    if (!out.empty()) out += "\n";
    out += localizedString(key);
  }
  return out;
}

std::string InfoPanelController::detailStringFromInfo(const quarn::Dictionary& info) {
  std::string out;
  const quarn::Value first = valueForKeys(info, {"EventText", "eventText", "description"});
  // A single blank counts as no text, so it leaves no empty paragraph at the top.
  if (const std::string* s = first.string(); s && !s->empty() && *s != " ") out += *s + "\n\n";
  const quarn::Value d(info);
  const quarn::Value* extended = d.find("ExtendedEvent");
  if (extended && extended->array()) {
    for (const quarn::Value& item : *extended->array()) {
      const quarn::Value* description = item.find("ItemDescription");
      const quarn::Value* text = item.find("Item");
      // An item needs both parts; one with only a heading or only a text is left out.
      if (!description || !text) continue;
      out += "***" + description->to_text().value_or("") + "***" + "\n" + text->to_text().value_or("") + "\n\n";
    }
  }
  return out;
}

}  // namespace tolva
