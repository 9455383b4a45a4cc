#include "platform/gl/video_layer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <algorithm>
#include <cstdio>

namespace quarn::gl {

namespace {

constexpr int kFramePeriodMs = 16;
constexpr int kFpsFrames = 101;

}  // namespace

VideoLayer::VideoLayer(QWidget* parent) : QOpenGLWidget(parent) {
  // The slot contexts are made current on the renderer's threads.
  QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
  // A legacy 2.1 context: the stream renderer's shaders are GLSL 1.20.
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(2, 1);
  format.setProfile(QSurfaceFormat::NoProfile);
  setFormat(format);
  clock_.start();
  nextFrame_.setSingleShot(true);
  nextFrame_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&nextFrame_, &QTimer::timeout, this, [this] { nextFrame(); });
  QObject::connect(this, &QOpenGLWidget::frameSwapped, this, [this] { scheduleNextFrame(); });
}

VideoLayer::~VideoLayer() { cleanupGL(); }

bool VideoLayer::makeRootCurrent() {
  if (!context()) return false;
  if (QOpenGLContext::currentContext() != context()) makeCurrent();
  return QOpenGLContext::currentContext() == context();
}

void VideoLayer::initializeGL() {
  // The toolkit drops the context when the widget changes windows: the shared contexts go
  // with it and the next context sets them up again.
  if (watchedContext_ != context()) {
    watchedContext_ = context();
    QObject::connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { cleanupGL(); });
  }
  setupGL();
}

void VideoLayer::setupGL() {
  OpenGLManager& m = OpenGLManager::sharedinstance();
  paintedDraws_ = -1;
  m.setRootContext(context());
  m.setCurrentContext(2);
  m.setView(this);
  m.createFbo(kViewWidth, kViewHeight);
  setUp_ = true;
}

void VideoLayer::cleanupGL() {
  if (!setUp_) return;
  setUp_ = false;
  nextFrame_.stop();
  if (context()) makeCurrent();
  OpenGLManager::sharedinstance().destroyAll();
  if (context()) doneCurrent();
}

void VideoLayer::paintGL() {
  OpenGLManager& m = OpenGLManager::sharedinstance();
  lastPaintMs_ = clock_.elapsed();
  // Read before the copy: a picture finished during it is painted at the next refresh.
  paintedDraws_ = pictureDraws();
  if (setUp_ && m.lockNSetCurrentContext(2) == kContextExisted) {
    m.drawFbo();
    m.unlock(2);
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  ++paints_;
  measureFps(lastPaintMs_ / 1000.0);
}

int VideoLayer::pictureDraws() { return DrawCount(0) + DrawCount(1); }

void VideoLayer::nextFrame() {
  if (!setUp_) return;
  // The refresh repaints only when a context has drawn into the shared framebuffer since the
  // last paint: copying an unchanged framebuffer shows the same pixels and, in a software
  // OpenGL, cost most of a processor while no picture came (a still, a dialog, no signal).
  // The overlays and the window system ask for their own repaints.
  if (pictureDraws() == paintedDraws_) {
    // Still a display refresh: the frame rate counts it as a paint would.
    measureFps(clock_.elapsed() / 1000.0);
    nextFrame_.start(kFramePeriodMs);
    return;
  }
  update();
}

void VideoLayer::scheduleNextFrame() {
  if (!setUp_ || nextFrame_.isActive()) return;
  const qint64 since = clock_.elapsed() - lastPaintMs_;
  nextFrame_.start(static_cast<int>(std::clamp<qint64>(kFramePeriodMs - since, 0, kFramePeriodMs)));
}

void VideoLayer::measureFps(double layerTime) {
  if (callNum_ == 0) {
    measureStartTime_ = layerTime;
    callNum_ = 1;
    return;
  }
  if (++callNum_ == kFpsFrames) {
    const double span = layerTime - measureStartTime_;
    if (span > 0) fps_ = kFpsFrames / span;
    callNum_ = 0;
  }
}

}  // namespace quarn::gl
