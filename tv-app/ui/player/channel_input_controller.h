// ChannelInputController: the logic of the channel number window, without a toolkit. The user
// types a three-digit channel number, optionally followed by one branch digit, and picks a
// broadcast type; done() selects that channel in the main window, or reports why it can't:
// a wrong number of digits keeps the window open with an alert; a stored channel that can't be
// played, or a number not stored for a type that has channels, pushes a screen error; a type
// without any stored channel shows an alert. Every outcome but the first closes the window.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tv-app/model/channel.h"

namespace mirsk {

class ChannelInputController {
 public:
  // What the window reaches beyond the channel list. An empty function takes the product's
  // default (the connected model's name, Control's screen errors, the shell's error alert);
  // selectChannel has none: the window's maker passes the main window's.
  struct Services {
    std::function<std::optional<std::string>()> connectedTunerModelName;
    // selectChannel:gotoViewer: with YES.
    std::function<void(const ChannelRef&)> selectChannel;
    std::function<void(uint32_t mainCode)> pushScreenError;
    std::function<void(const std::string& messageKey, const std::string& informativeKey)> errorAlert;
  };
  // One segment of the broadcast-type control; the tag is the channel list's broadcast index.
  struct Segment {
    std::string label;
    unsigned tag;
  };

  explicit ChannelInputController(Services services);

  // "TR" alone with the model "NTX-A150"; else "TR", "BS" and "CS".
  std::vector<Segment> segments() const;
  // The localisation keys of the window's title and buttons.
  static constexpr const char* kTitleKey = "ChannelInputWindowTitle";
  static constexpr const char* kDoneKey = "SelectChannelButton";
  static constexpr const char* kCancelKey = "Cancel";

  // The done button with the field's text and the selected segment's tag: true when the
  // window closes.
  bool done(const std::string& text, unsigned broadcastIndex);

 private:
  Services services_;
};

}  // namespace mirsk
