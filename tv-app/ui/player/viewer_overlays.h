// The overlays the main player stacks on its video view, bottom to top (caption views of
// subtitles and superimposed text, the broadcast auto-message view, the screen-error message
// view, the OSD panel), and the windows and panes the main window opens, as the viewer's Qt
// views hold them. Each maker is defined by the module of its overlay; every overlay fills its
// parent and lets the mouse through where it draws nothing.
#pragma once

#include <memory>

class QWidget;

namespace mirsk {

// The caption views are tv-app/ui/player/caption_view.h's (makeCaptionView).
QWidget* makeErrorMessageView(QWidget* parent);

class AutoMessageOverlay {
 public:
  virtual ~AutoMessageOverlay() = default;
  virtual QWidget* widget() = 0;
  virtual void closeAutoMessage() = 0;
  virtual bool canCloseAutoMessage() = 0;
};
std::unique_ptr<AutoMessageOverlay> makeAutoMessageView(QWidget* parent);

class OsdController;

class OsdControlPanelOverlay {
 public:
  virtual ~OsdControlPanelOverlay() = default;
  // The current OSD's controller, as the HTML bridge drives it; null before the first switch.
  virtual OsdController* osdController() { return nullptr; }
  virtual QWidget* widget() = 0;
  // The recorded-playback display (YES) or the live one.
  virtual void switchOsd(bool recorded) = 0;
  virtual void cleanup() = 0;
};
std::unique_ptr<OsdControlPanelOverlay> makeOsdControlPanel(QWidget* parent);

}  // namespace mirsk
