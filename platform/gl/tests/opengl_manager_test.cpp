// The shared OpenGL contexts under Xvfb (Mesa llvmpipe): the answers before set-up, without a
// layer, for bad slots and after teardown; a lock that cannot be taken leaves nothing held or
// current; a picture drawn into the shared framebuffer on a renderer thread appears
// upright in the video layer's framebuffer; and the shown layer repaints at a refresh only
// once a picture was drawn since its last paint.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "platform/gl/opengl_manager.h"
#include "platform/gl/video_layer.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::gl::OpenGLManager;

class GlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<quarn::testing::Xvfb>();
    ASSERT_TRUE(xvfb_->ok());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    xvfb_.reset();
  }

 private:
  std::unique_ptr<quarn::testing::Xvfb> xvfb_;
  int argc_ = 1;
  char arg0_[16] = "platform_gl";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<QApplication> app_;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

// A layer that only makes a plain root current (no widget), for the answers without one.
struct PlainLayer : quarn::gl::Layer {
  QOpenGLContext* root = nullptr;
  QOffscreenSurface* surface = nullptr;
  bool makeRootCurrent() override { return root->makeCurrent(surface); }
  void viewDrawn() override { ++drawn; }
  int drawn = 0;
};

TEST(OpenGLManagerTest, AnswersBeforeSetupWithoutALayerAndAfterTeardown) {
  // Before any root: a picture drawn now is simply not shown.
  EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(0), 1000u);
  EXPECT_EQ(OpenGLManagerSetCurrentContext(0), 1000u);
  EXPECT_EQ(OpenGLManagerUnlock(0), 1002u);  // never locked
  EXPECT_EQ(OpenGLManagerDrawView(0), 1002u);
  // Slots above 2 are refused, never read or written.
  for (uint32_t bad : {3u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(OpenGLManagerContextExist(bad), 0u);
    EXPECT_EQ(OpenGLManagerUpdateView(bad, 640, 360), 1001u);
    EXPECT_EQ(OpenGLManagerSetCurrentContext(bad), 1001u);
    EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(bad), 1001u);
    EXPECT_EQ(OpenGLManagerLock(bad), 1001u);
    EXPECT_EQ(OpenGLManagerUnlock(bad), 1001u);
    EXPECT_EQ(OpenGLManagerDrawView(bad), 1001u);
    EXPECT_EQ(OpenGLManagerDestroyContext(bad), 1001u);
  }

  // A root without a layer.
  OpenGLManager& m = OpenGLManager::sharedinstance();
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext root;
  ASSERT_TRUE(root.create());
  ASSERT_TRUE(root.makeCurrent(&surface));
  ASSERT_EQ(m.setRootContext(&root), 0u);
  ASSERT_EQ(m.createFbo(), 0u);
  EXPECT_EQ(m.createFbo(), 1000u);  // the first framebuffer stays
  EXPECT_EQ(m.setView(nullptr), 1001u);
  root.doneCurrent();
  EXPECT_EQ(OpenGLManagerLock(1), 1002u);  // slot 1 is empty
  EXPECT_FALSE(OpenGLManagerContextExist(0));
  // The first lock creates slot 0 and answers 1, as every later one does.
  EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(0), 1u);
  EXPECT_TRUE(OpenGLManagerContextExist(0));
  EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(0), 1u);
  EXPECT_EQ(OpenGLManagerSetDrawable(), 0u);
  EXPECT_EQ(OpenGLManagerDrawView(0), 1003u);  // no layer: no flush
  EXPECT_EQ(OpenGLManagerUnlock(0), 0u);
  EXPECT_EQ(OpenGLManagerUnlock(0), 0u);
  EXPECT_EQ(OpenGLManagerUnlock(0), 1002u);  // a second unlock of the outer lock
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);  // released with the outermost unlock
  EXPECT_EQ(OpenGLManagerUpdateView(0, 1280, 720), 0u);
  int w = 0, h = 0;
  quarn::gl::RecordedViewSize(0, &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);

  // The root slot cannot be made current without a layer: the call answers 1002, leaves no
  // context current and holds no lock, so its unlock is refused and another thread still
  // takes the root lock.
  EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(2), 1002u);
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
  EXPECT_EQ(OpenGLManagerUnlock(2), 1002u);
  uint32_t otherLock = 9, otherUnlock = 9;
  std::thread other([&] {
    otherLock = OpenGLManagerLock(2);
    otherUnlock = OpenGLManagerUnlock(2);
  });
  other.join();
  EXPECT_EQ(otherLock, 0u);
  EXPECT_EQ(otherUnlock, 0u);

  PlainLayer layer;
  layer.root = &root;
  layer.surface = &surface;
  ASSERT_EQ(m.setView(&layer), 0u);
  EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(0), 1u);
  EXPECT_EQ(OpenGLManagerDrawView(0), 0u);
  EXPECT_EQ(OpenGLManagerUnlock(0), 0u);
  EXPECT_EQ(quarn::gl::DrawCount(0), 1);
  EXPECT_EQ(layer.drawn, 1);  // the layer hears of each finished drawing

  // A renderer thread that asks for the lock while the main thread tears its slot down gets
  // 1002 and holds nothing: its unlock is refused instead of releasing locks it never took.
  ASSERT_EQ(OpenGLManagerLock(2), 0u);
  uint32_t locked = 0, unlocked = 0;
  QOpenGLContext* currentAfter = reinterpret_cast<QOpenGLContext*>(1);
  std::thread renderer([&] {
    locked = OpenGLManagerLock(0);
    unlocked = OpenGLManagerUnlock(0);
    currentAfter = QOpenGLContext::currentContext();
  });
  EXPECT_EQ(OpenGLManagerDestroyContext(0), 0u);
  EXPECT_EQ(OpenGLManagerUnlock(2), 0u);
  renderer.join();
  EXPECT_EQ(locked, 1002u);
  EXPECT_EQ(unlocked, 1002u);
  EXPECT_EQ(currentAfter, nullptr);

  ASSERT_TRUE(root.makeCurrent(&surface));
  m.destroyAll();
  root.doneCurrent();
  EXPECT_EQ(OpenGLManagerDrawView(0), 1002u);  // the slot is empty, not "no layer"
  EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(0), 1000u);
}

TEST(OpenGLManagerTest, ARendererThreadsPictureAppearsUprightInTheLayer) {
  quarn::gl::VideoLayer layer;
  layer.resize(320, 180);
  layer.show();
  // The first grab makes the context, which sets the shared contexts up.
  (void)layer.grabFramebuffer();
  ASSERT_TRUE(layer.isSetUp());
  ASSERT_TRUE(OpenGLManagerContextExist(2));
  // The renderer's side: the top half of the picture green, the bottom half red (GL rows
  // count from the bottom), drawn with the view's 1280 x 720 viewport.
  uint32_t results[4] = {9, 9, 9, 9};
  std::thread renderer([&] {
    results[0] = OpenGLManagerLockNSetCurrentContext(0);
    results[1] = OpenGLManagerSetDrawable();
    glViewport(0, 0, 1280, 720);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 360, 1280, 360);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    results[2] = OpenGLManagerDrawView(0);
    results[3] = OpenGLManagerUnlock(0);
  });
  renderer.join();
  EXPECT_EQ(results[0], 1u);
  EXPECT_EQ(results[1], 0u);
  EXPECT_EQ(results[2], 0u);
  EXPECT_EQ(results[3], 0u);
  const QImage grab = layer.grabFramebuffer();
  ASSERT_EQ(grab.width(), 320);
  ASSERT_EQ(grab.height(), 180);
  EXPECT_EQ(QColor(grab.pixel(160, 10)), QColor(0, 255, 0));
  EXPECT_EQ(QColor(grab.pixel(10, 170)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(grab.pixel(310, 80)), QColor(0, 255, 0));
  EXPECT_EQ(QColor(grab.pixel(310, 100)), QColor(255, 0, 0));
  // The whole shared framebuffer reads back through slot 0 the same way up.
  std::vector<uint8_t> view;
  int w = 0, h = 0;
  ASSERT_TRUE(quarn::gl::ReadView(&view, &w, &h));
  ASSERT_EQ(w, 1280);
  EXPECT_EQ(view[(10u * 1280 + 640) * 4 + 1], 255);
  EXPECT_EQ(view[(700u * 1280 + 640) * 4], 255);
  OpenGLManagerDestroyContext(0);
  layer.cleanupGL();
  EXPECT_FALSE(OpenGLManagerContextExist(2));
}

// Runs the event loop until done() holds or the milliseconds passed; whether it held.
bool runEventsUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(OpenGLManagerTest, TheShownLayerRepaintsOnlyAfterANewPicture) {
  quarn::gl::VideoLayer layer;
  layer.resize(320, 180);
  layer.show();
  ASSERT_TRUE(runEventsUntil([&] { return layer.isSetUp() && layer.paintCount() > 0; }, 10000));
  // Settled: the paints of the show are done.
  int paints = layer.paintCount();
  runEventsUntil([&] { return false; }, 300);
  paints = layer.paintCount();
  // Without a picture a third of a second repaints nothing.
  runEventsUntil([&] { return false; }, 330);
  EXPECT_EQ(layer.paintCount(), paints);
  // Pictures drawn on a renderer thread ask for a paint: three drawn before the main thread
  // runs again share one.
  std::thread renderer([] {
    for (int i = 0; i < 3; ++i) {
      OpenGLManagerLockNSetCurrentContext(0);
      OpenGLManagerSetDrawable();
      glClearColor(0, 0, 1, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      OpenGLManagerDrawView(0);
      OpenGLManagerUnlock(0);
    }
  });
  renderer.join();
  EXPECT_TRUE(runEventsUntil([&] { return layer.paintCount() > paints; }, 5000));
  runEventsUntil([&] { return false; }, 100);
  EXPECT_EQ(layer.paintCount(), paints + 1);
  paints = layer.paintCount();
  runEventsUntil([&] { return false; }, 330);
  EXPECT_EQ(layer.paintCount(), paints);
  OpenGLManagerDestroyContext(0);
  layer.cleanupGL();
}

}  // namespace
