#include "platform/gl/video_layer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cstdio>

namespace quarn::gl {

namespace {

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
  // Every paint covers the whole widget: the toolkit need not clear its framebuffer first.
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);
  clock_.start();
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

void VideoLayer::viewDrawn() {
  if (paintAsked_.exchange(true)) return;
  QMetaObject::invokeMethod(this, [this] {
    paintAsked_ = false;
    update();
  }, Qt::QueuedConnection);
}

void VideoLayer::setupGL() {
  OpenGLManager& m = OpenGLManager::sharedinstance();
  m.setRootContext(context());
  m.setCurrentContext(2);
  m.setView(this);
  m.createFbo(kViewWidth, kViewHeight);
  setUp_ = true;
}

void VideoLayer::cleanupGL() {
  if (!setUp_) return;
  setUp_ = false;
  if (context()) makeCurrent();
  OpenGLManager::sharedinstance().destroyAll();
  if (context()) doneCurrent();
}

void VideoLayer::paintGL() {
  OpenGLManager& m = OpenGLManager::sharedinstance();
  if (setUp_ && m.lockNSetCurrentContext(2) == kContextExisted) {
    m.drawFbo();
    m.unlock(2);
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  ++paints_;
  measureFps(clock_.elapsed() / 1000.0);
}

void VideoLayer::measureFps(double layerTime) {
  if (callNum_ == 0) {
    measureStartTime_ = layerTime;
    callNum_ = 1;
    return;
  }
  if (++callNum_ == kFpsFrames) {
    const double span = layerTime - measureStartTime_;
    if (span > 0) {
      fps_ = kFpsFrames / span;
      std::fprintf(stderr, "video layer: fps=%f\n", fps_);
    }
    callNum_ = 0;
  }
}

}  // namespace quarn::gl
