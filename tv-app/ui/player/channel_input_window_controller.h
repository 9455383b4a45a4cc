// The channel number window's Qt view over ChannelInputController: the broadcast-type segments
// (exclusive buttons tagged with the broadcast index), the number field with its
// ThreeDigitNumberFormatter, and the done and cancel buttons. The widget is made at the first
// showWindow and deleted with the controller. Main thread only.
#pragma once

#include <memory>

#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/player/channel_input_controller.h"

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QWidget;

namespace mirsk {

class ChannelInputWindowController : public WindowController {
 public:
  explicit ChannelInputWindowController(ChannelInputController::Services services);
  ~ChannelInputWindowController() override;

  void showWindow() override;
  void close() override;

  // The window and its controls (null before the first showWindow), for tests.
  QWidget* window() const;
  QButtonGroup* broadcastTypeSelector() const;
  QLineEdit* channelField() const;
  QPushButton* doneButton() const;
  QPushButton* cancelButton() const;

 private:
  struct View;
  void build();
  void done();

  ChannelInputController logic_;
  std::unique_ptr<View> view_;
  bool closed_ = false;
};

}  // namespace mirsk
