// The player view's video layer: a QOpenGLWidget whose context is the root of the shared
// OpenGL contexts (platform/gl/opengl_manager.h). When its context is made (the widget's first
// show) it hands the context to the manager and builds the shared 1280 x 720 framebuffer in
// it; every paint copies that framebuffer, upright, over the whole widget under the root lock,
// and every finished frame asks for the next one (at most one per display refresh, 60 Hz),
// painted once a context has drawn into the framebuffer since the last paint, so the
// renderer's pictures appear without the renderer touching the widget. The overlays of the
// player are the widget's children.
//
// Main thread only; cleanupGL (also on destruction, and when the toolkit drops the context)
// releases the shared contexts, after which a new context sets the manager up again.
#pragma once

#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QTimer>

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

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void setupGL();
  void measureFps(double layerTime);
  void scheduleNextFrame();
  // At a display refresh: a paint when the framebuffer was drawn into since the last one,
  // else the next refresh.
  void nextFrame();
  // The draws into the shared framebuffer so far (OpenGLManager::drawCount of slots 0 and 1).
  static int pictureDraws();

  bool setUp_ = false;
  const QOpenGLContext* watchedContext_ = nullptr;
  int paints_ = 0;
  int callNum_ = 0;
  double measureStartTime_ = 0;
  double fps_ = 0;
  QElapsedTimer clock_;
  qint64 lastPaintMs_ = -1;
  int paintedDraws_ = -1;  // pictureDraws() at the last paint
  QTimer nextFrame_;
};

}  // namespace quarn::gl
