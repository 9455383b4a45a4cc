// The player view's video layer: a QOpenGLWidget whose context is the root of the shared
// OpenGL contexts (platform/gl/opengl_manager.h). When its context is made (the widget's first
// show) it hands the context to the manager and builds the shared 1280 x 720 framebuffer in
// it; every paint copies that framebuffer, upright, over the whole widget under the root lock.
// It paints when something asks for it and never on a timer of its own: a context that
// finished drawing into the shared framebuffer (a new picture, a cleared view) asks through the
// manager, and the toolkit asks on a resize or a new context. The overlays of the player (captions,
// OSD, pages) are the widget's children, which the toolkit composes over the last paint without
// a new one. Every 101 paints the frame rate is logged ("video layer: fps=...").
//
// Main thread only, but for viewDrawn (any drawing thread); cleanupGL (also on destruction, and
// when the toolkit drops the context) releases the shared contexts, after which a new context
// sets the manager up again.
#pragma once

#include <QElapsedTimer>
#include <QOpenGLWidget>

#include <atomic>

#include "platform/gl/opengl_manager.h"

namespace quarn::gl {

class VideoLayer : public QOpenGLWidget, public Layer {
 public:
  explicit VideoLayer(QWidget* parent = nullptr);
  ~VideoLayer() override;

  // Gives the shared contexts up (the renderer's pictures then go nowhere).
  void cleanupGL();
  bool isSetUp() const { return setUp_; }
  // Paints so far, and the last frames-per-second measurement (0 before the first).
  int paintCount() const { return paints_; }
  double framesPerSecond() const { return fps_; }

  bool makeRootCurrent() override;
  // Asks for one paint on the main thread; draws that come before it share it.
  void viewDrawn() override;

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void setupGL();
  void measureFps(double layerTime);

  bool setUp_ = false;
  const QOpenGLContext* watchedContext_ = nullptr;
  int paints_ = 0;
  int callNum_ = 0;
  double measureStartTime_ = 0;
  double fps_ = 0;
  QElapsedTimer clock_;
  std::atomic<bool> paintAsked_{false};
};

}  // namespace quarn::gl
