#include "platform/gl/opengl_manager.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int kContexts = 3;

struct Context {
  QOpenGLContext* context = nullptr;
  std::recursive_mutex lock;
  int depth = 0;  // nested locks on the owning thread
  int width = 0;
  int height = 0;
  GLuint framebuffer = 0;  // this context's framebuffer object over the view texture
  int draws = 0;
};

struct Manager {
  std::mutex create;  // creation and destruction of the root and the view
  QGuiApplication* app = nullptr;  // ours, when no application existed
  QOpenGLContext* root = nullptr;
  QOffscreenSurface* surface = nullptr;
  std::recursive_mutex root_lock;
  GLuint view_texture = 0;
  int view_width = 0;
  int view_height = 0;
  Context contexts[kContexts];
};

Manager& manager() {
  static Manager m;
  return m;
}

thread_local int t_current = -1;

int g_argc = 1;
char g_arg0[] = "quarn";
char* g_argv[] = {g_arg0, nullptr};

QSurfaceFormat legacyFormat() {
  QSurfaceFormat f;
  f.setRenderableType(QSurfaceFormat::OpenGL);
  f.setVersion(2, 1);
  f.setProfile(QSurfaceFormat::NoProfile);
  f.setDepthBufferSize(0);
  f.setStencilBufferSize(0);
  return f;
}

// Flips rows read bottom-up by glReadPixels.
void flipRows(std::vector<uint8_t>* rgba, int width, int height) {
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> tmp(row);
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* a = rgba->data() + static_cast<size_t>(y) * row;
    uint8_t* b = rgba->data() + static_cast<size_t>(height - 1 - y) * row;
    std::copy(a, a + row, tmp.begin());
    std::copy(b, b + row, a);
    std::copy(tmp.begin(), tmp.end(), b);
  }
}

}  // namespace

int OpenGLManagerLockNSetCurrentContext(int index) {
  if (index < 0 || index >= kContexts) return 1001;
  Manager& m = manager();
  if (!m.root || !m.surface) return 1000;
  m.root_lock.lock();
  Context& c = m.contexts[index];
  c.lock.lock();
  if (!c.context) {
    c.context = new QOpenGLContext();
    c.context->setFormat(m.root->format());
    c.context->setShareContext(m.root);
    if (!c.context->create()) {
      std::fprintf(stderr, "gl: context %d could not be created\n", index);
      delete c.context;
      c.context = nullptr;
      c.lock.unlock();
      m.root_lock.unlock();
      return 1000;
    }
  }
  ++c.depth;
  t_current = index;
  return c.context->makeCurrent(m.surface) ? 0 : 1;
}

int OpenGLManagerUnlock(int index) {
  if (index < 0 || index >= kContexts) return 1002;
  Manager& m = manager();
  Context& c = m.contexts[index];
  if (c.depth <= 0) return 1002;
  // Released on the outermost unlock, so that another thread can make it current next.
  if (--c.depth == 0 && c.context) {
    c.context->doneCurrent();
    t_current = -1;
  }
  c.lock.unlock();
  m.root_lock.unlock();
  return 0;
}

void OpenGLManagerSetDrawable() {
  Manager& m = manager();
  if (t_current < 0 || !m.view_texture) return;
  Context& c = m.contexts[t_current];
  if (!c.framebuffer) {
    glGenFramebuffers(1, &c.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m.view_texture, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
}

int OpenGLManagerDrawView(int index) {
  if (index < 0 || index >= kContexts) return 1001;
  Manager& m = manager();
  if (!m.view_texture) return 1003;
  glFlush();
  ++m.contexts[index].draws;
  return 0;
}

void OpenGLManagerUpdateView(int index, int width, int height) {
  if (index < 0 || index >= kContexts) return;
  Context& c = manager().contexts[index];
  std::lock_guard<std::recursive_mutex> lock(c.lock);
  c.width = width;
  c.height = height;
}

bool OpenGLManagerContextExist(int index) {
  if (index < 0 || index >= kContexts) return false;
  Context& c = manager().contexts[index];
  std::lock_guard<std::recursive_mutex> lock(c.lock);
  return c.context != nullptr;
}

void OpenGLManagerDestroyContext(int index) {
  if (index < 0 || index >= kContexts) return;
  Manager& m = manager();
  std::lock_guard<std::recursive_mutex> root(m.root_lock);
  Context& c = m.contexts[index];
  std::lock_guard<std::recursive_mutex> lock(c.lock);
  if (!c.context) return;
  if (c.framebuffer && m.surface && c.context->makeCurrent(m.surface)) {
    glDeleteFramebuffers(1, &c.framebuffer);
    c.context->doneCurrent();
  }
  c.framebuffer = 0;
  delete c.context;
  c.context = nullptr;
  c.depth = 0;
  c.width = c.height = 0;
  c.draws = 0;
  if (t_current == index) t_current = -1;
}

namespace quarn::gl {

bool CreateHeadlessView(int width, int height) {
  Manager& m = manager();
  std::lock_guard<std::mutex> guard(m.create);
  if (m.root) return true;
  // Contexts are made current on the renderer's threads, not the one that created them.
  QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
  if (!QCoreApplication::instance()) {
    if (!std::getenv("DISPLAY")) return false;
    m.app = new QGuiApplication(g_argc, g_argv);
  }
  m.surface = new QOffscreenSurface();
  m.surface->setFormat(legacyFormat());
  m.surface->create();
  m.root = new QOpenGLContext();
  m.root->setFormat(legacyFormat());
  if (!m.surface->isValid() || !m.root->create() || !m.root->makeCurrent(m.surface)) {
    delete m.root;
    m.root = nullptr;
    delete m.surface;
    m.surface = nullptr;
    return false;
  }
  glGenTextures(1, &m.view_texture);
  glBindTexture(GL_TEXTURE_2D, m.view_texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glFinish();
  m.root->doneCurrent();
  m.view_width = width;
  m.view_height = height;
  return true;
}

void Shutdown() {
  Manager& m = manager();
  for (int i = 0; i < kContexts; ++i) OpenGLManagerDestroyContext(i);
  std::lock_guard<std::mutex> guard(m.create);
  std::lock_guard<std::recursive_mutex> root(m.root_lock);
  if (m.root && m.surface && m.root->makeCurrent(m.surface)) {
    glDeleteTextures(1, &m.view_texture);
    m.root->doneCurrent();
  }
  m.view_texture = 0;
  delete m.root;
  m.root = nullptr;
  delete m.surface;
  m.surface = nullptr;
  delete m.app;
  m.app = nullptr;
}

bool ReadFramebuffer(unsigned framebuffer, int width, int height, std::vector<uint8_t>* rgba) {
  if (!rgba || width <= 0 || height <= 0) return false;
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  rgba->assign(static_cast<size_t>(width) * height * 4, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba->data());
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  flipRows(rgba, width, height);
  return glGetError() == GL_NO_ERROR;
}

bool ReadView(std::vector<uint8_t>* rgba, int* width, int* height) {
  Manager& m = manager();
  const int locked = OpenGLManagerLockNSetCurrentContext(0);
  if (locked == 1000 || locked == 1001) return false;  // nothing was locked
  if (locked != 0) {
    OpenGLManagerUnlock(0);
    return false;
  }
  OpenGLManagerSetDrawable();
  const bool ok = ReadFramebuffer(m.contexts[0].framebuffer, m.view_width, m.view_height, rgba);
  if (width) *width = m.view_width;
  if (height) *height = m.view_height;
  OpenGLManagerUnlock(0);
  return ok;
}

void RecordedViewSize(int index, int* width, int* height) {
  *width = *height = 0;
  if (index < 0 || index >= kContexts) return;
  Context& c = manager().contexts[index];
  std::lock_guard<std::recursive_mutex> lock(c.lock);
  *width = c.width;
  *height = c.height;
}

int DrawCount(int index) {
  if (index < 0 || index >= kContexts) return 0;
  Context& c = manager().contexts[index];
  std::lock_guard<std::recursive_mutex> lock(c.lock);
  return c.draws;
}

}  // namespace quarn::gl
