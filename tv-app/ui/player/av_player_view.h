// The main player's Qt view: a black view holding the video layer (the QOpenGLWidget that shows
// the shared framebuffer; none where the platform has no OpenGL) and above it the player's
// overlays, bottom to top: subtitles,
// superimposed text, the broadcast auto-message, the channel-change insert, the screen-error
// message and the OSD panel;
// views added later (the main window's tab pane) lie above them all. Every overlay fills the
// view. The view tells its controller its size and passes horizontal swipes on.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QPointer>

#include "platform/gl/video_layer.h"
#include "tv-app/ui/player/av_player_view_controller.h"
#include "tv-app/ui/player/viewer_overlays.h"

namespace mirsk {

class InsertOverlay;

class AVPlayerView : public QWidget, public AVPlayerViewHost {
 public:
  AVPlayerView(AVPlayerViewController& controller, QWidget* parent = nullptr);
  ~AVPlayerView() override;

  bool hasVideoView() override { return !cleanedUp_; }
  void switchOsd(bool recorded) override;
  void closeAutoMessage() override;
  bool canCloseAutoMessage() override;

  OsdController* osdController() { return osdControlPanel_ ? osdControlPanel_->osdController() : nullptr; }
  // Adds a view above every overlay, filling this view.
  void addSubview(QWidget* view);
  // The overlays in their order, bottom to top.
  std::vector<QWidget*> overlays() const;
  // Releases the video layer and the overlays' resources and forgets the controller; the view
  // shows nothing afterwards.
  void cleanup() override;
  // The video layer, or null without OpenGL or after cleanup.
  quarn::gl::VideoLayer* videoLayer() const { return layer_; }
  // A horizontal swipe's delta (the card pages follow it).
  std::function<void(double delta)> horizontalSwiped;

 protected:
  void resizeEvent(class QResizeEvent* event) override;
  void wheelEvent(class QWheelEvent* event) override;

 private:
  AVPlayerViewController* controller_;
  quarn::gl::VideoLayer* layer_ = nullptr;
  QWidget* subtitleView_ = nullptr;
  QWidget* textsuperView_ = nullptr;
  std::unique_ptr<AutoMessageOverlay> autoMessageView_;
  std::unique_ptr<InsertOverlay> insertView_;
  QWidget* errorMessageView_ = nullptr;
  std::unique_ptr<OsdControlPanelOverlay> osdControlPanel_;
  std::vector<QPointer<QWidget>> subviews_;
  bool cleanedUp_ = false;
};

}  // namespace mirsk
