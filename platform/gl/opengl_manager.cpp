/*
 * Keeps a share group of GL contexts and guards it so that one thread can draw into a shared
 * texture while another shows it. A caller locks a slot and makes it current, binds the shared
 * texture as its target, draws, reports the picture to the layer and unlocks. The root lock comes
 * first, then the slot's lock, and a small mutex for sizes and counts last. Contexts sit in
 * atomics, so a slot can be checked without a lock and checked again under the root lock before it
 * is locked or filled. A headless layer, pixel readback and C entry points build on the manager.
 */
#include "platform/gl/opengl_manager.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/gl/fbo_renderer.h"

namespace quarn::gl {

namespace {

constexpr uint32_t kSlots = 3;
constexpr uint32_t kRootSlot = 2;

// A slot is empty while its context is null, and it goes back to empty when its context is
// destroyed, keeping its surface for a later one.
struct Slot {
  // Slot 2 holds the root itself (not owned); slots 0 and 1 own theirs.
  std::atomic<QOpenGLContext*> context{nullptr};
  QOffscreenSurface* surface = nullptr;  // made on the main thread with the root
  std::recursive_mutex lock;             // slot 2 uses the root's
  GLuint framebuffer = 0;                // this context's framebuffer object over the shared texture
  double width = 0, height = 0;          // the viewport last given
  int draws = 0;
};

// Locks the calling thread holds per slot (an unlock of a lock it never took is refused), and
// the slot it made current last.
thread_local int t_depth[kSlots] = {0, 0, 0};
thread_local int t_current = -1;

// Flips rows read bottom-up by glReadPixels.
void flipRows(std::vector<uint8_t>* rgba, int width, int height) {
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> tmp(row);
  // Half the rows are enough, as each step swaps two: with height 720, row 0 trades with 719 and
  // the last step swaps 359 with 360. The middle row of an odd height stays.
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* a = rgba->data() + static_cast<size_t>(y) * row;
    uint8_t* b = rgba->data() + static_cast<size_t>(height - 1 - y) * row;
    std::copy(a, a + row, tmp.begin());
    std::copy(b, b + row, a);
    std::copy(tmp.begin(), tmp.end(), b);
  }
}

}  // namespace

struct OpenGLManager::Impl {
  std::recursive_mutex rootLock;
  std::atomic<QOpenGLContext*> root{nullptr};
  QSurfaceFormat format;
  std::atomic<Layer*> layer{nullptr};
  FboRenderer* fbo = nullptr;
  Slot table[kSlots];
  std::mutex sizes;  // viewport sizes and draw counts

  QOpenGLContext* context(uint32_t slot) { return table[slot].context.load(); }
  // For slot 2 this is the root lock itself, so taking both locks takes one mutex twice; that
  // works because it is recursive, and each path must release it twice.
  std::recursive_mutex& slotLock(uint32_t slot) { return slot == kRootSlot ? rootLock : table[slot].lock; }

  // Creates the slot's context sharing the root; the root lock held.
  uint32_t create_locked(uint32_t slot) {
    Slot& s = table[slot];
    QOpenGLContext* root_context = root.load();
    if (!root_context) return kNoRoot;
    if (slot == kRootSlot) {
      s.context = root_context;
      return kContextCreated;
    }
    if (!s.surface) return kSlotFailed;
    auto* c = new QOpenGLContext();
    c->setFormat(format);
    c->setShareContext(root_context);
    if (!c->create()) {
      std::fprintf(stderr, "gl: the context of slot %u could not be created\n", slot);
      delete c;
      return kSlotFailed;
    }
    // Published only after create succeeded, since other threads read this pointer without a lock.
    s.context = c;
    return kContextCreated;
  }

  // Makes the slot's existing context current on this thread.
  bool makeCurrent(uint32_t slot) {
    QOpenGLContext* c = context(slot);
    if (!c) return false;
    if (QOpenGLContext::currentContext() == c) return true;
    bool ok = false;
    if (slot == kRootSlot) {
      // Only the layer knows the surface the root draws to, so without a layer the root cannot be
      // made current here.
      Layer* l = layer.load();
      ok = l && l->makeRootCurrent();
    } else {
      ok = c->makeCurrent(table[slot].surface);
    }
    if (ok) t_current = static_cast<int>(slot);
    return ok;
  }

  void doneCurrent(uint32_t slot) {
    QOpenGLContext* c = context(slot);
    if (c && QOpenGLContext::currentContext() == c) c->doneCurrent();
    if (t_current == static_cast<int>(slot)) t_current = -1;
  }

  // Empties a slot: its framebuffer object, its context; both locks held.
  void destroy_locked(uint32_t slot) {
    Slot& s = table[slot];
    QOpenGLContext* c = s.context.load();
    if (!c) return;
    if (slot == kRootSlot) {
      // The root itself stays with its layer; only the second reference goes.
      if (s.framebuffer && makeCurrent(slot)) glDeleteFramebuffers(1, &s.framebuffer);
      s.framebuffer = 0;
      s.context = nullptr;
      return;
    }
    // A framebuffer object belongs to the one context it was made in, so that context has to be
    // current for the deletion; in another context the same number could name a different object.
    if (s.framebuffer && (QOpenGLContext::currentContext() == c || c->makeCurrent(s.surface))) {
      glDeleteFramebuffers(1, &s.framebuffer);
    }
    if (QOpenGLContext::currentContext() == c) c->doneCurrent();
    s.framebuffer = 0;
    // Cleared before the delete, so that a thread checking the slot from now on finds it empty.
    s.context = nullptr;
    delete c;
    if (t_current == static_cast<int>(slot)) t_current = -1;
    std::lock_guard<std::mutex> g(sizes);
    s.width = s.height = 0;
    s.draws = 0;
  }
};

OpenGLManager::OpenGLManager() : impl_(new Impl) {}

OpenGLManager& OpenGLManager::sharedinstance() {
  // Made once, under the static's own guard, and kept for the life of the process.
  static OpenGLManager* manager = new OpenGLManager();
  return *manager;
}

uint32_t OpenGLManager::validatePreConditions(uint32_t slot) {
  if (slot >= kSlots) return kBadSlot;
  return impl_->context(slot) ? kOk : kSlotFailed;
}

// The root is borrowed: its owner deletes it, after destroyAll has dropped the slots that share
// it. A repeated call keeps the surfaces made earlier.
uint32_t OpenGLManager::setRootContext(QOpenGLContext* root) {
  std::lock_guard<std::recursive_mutex> g(impl_->rootLock);
  impl_->format = root->format();
  impl_->root = root;
  impl_->table[kRootSlot].context = root;
  // Offscreen surfaces belong to the toolkit's main thread: made here, used by the renderer.
  for (uint32_t i = 0; i < kRootSlot; ++i) {
    if (impl_->table[i].surface) continue;
    auto* surface = new QOffscreenSurface();
    surface->setFormat(impl_->format);
    surface->create();
    impl_->table[i].surface = surface;
  }
  return kOk;
}

uint32_t OpenGLManager::createFbo(int width, int height) {
  std::lock_guard<std::recursive_mutex> g(impl_->rootLock);
  if (impl_->fbo) return kNoRoot;
  impl_->fbo = new FboRenderer();
  impl_->fbo->initGL(width, height);
  return kOk;
}

uint32_t OpenGLManager::drawFbo() {
  if (const uint32_t v = validatePreConditions(kRootSlot)) return v;
  std::lock_guard<std::recursive_mutex> g(impl_->rootLock);
  if (!impl_->fbo || !impl_->fbo->isInitialized()) return kNoRoot;
  GLint bound = 0;
  // The target is whatever the caller has bound, which need not be 0: a QOpenGLWidget paints into
  // a framebuffer of its own.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  impl_->fbo->drawGLOntoFbo(static_cast<unsigned>(bound));
  return kOk;
}

uint32_t OpenGLManager::setView(Layer* layer) {
  if (!layer) return kBadSlot;
  std::lock_guard<std::recursive_mutex> g(impl_->rootLock);
  impl_->layer = layer;
  return kOk;
}

uint32_t OpenGLManager::lock(uint32_t slot) {
  if (const uint32_t v = validatePreConditions(slot)) return v;
  impl_->rootLock.lock();
  // The slot may have gone while this thread waited (a teardown on the main thread).
  if (!impl_->context(slot)) {
    impl_->rootLock.unlock();
    return kSlotFailed;
  }
  // Root first, then slot, as in destroyContext and destroyAll; the opposite order here could
  // deadlock with them.
  impl_->slotLock(slot).lock();
  ++t_depth[slot];
  return kOk;
}

uint32_t OpenGLManager::unlock(uint32_t slot) {
  if (slot >= kSlots) return kBadSlot;
  if (t_depth[slot] <= 0) return kSlotFailed;  // this thread holds no lock of the slot
  // The context is released at the outermost unlock and while both locks are still held, since a
  // context can be current on only one thread at a time and the next holder will want it. Locked
  // twice, slot 0 goes from depth 2 to 1 and stays current, then from 1 to 0 and is released.
  if (--t_depth[slot] == 0 && slot != kRootSlot) impl_->doneCurrent(slot);
  impl_->slotLock(slot).unlock();
  impl_->rootLock.unlock();
  return kOk;
}

bool OpenGLManager::contextExist(uint32_t slot) { return slot < kSlots && impl_->context(slot) != nullptr; }

// Holds the root lock just for creation and returns with no lock held; lockNSetCurrentContext is
// the form that keeps them.
uint32_t OpenGLManager::setCurrentContext(uint32_t slot) {
  if (slot >= kSlots) return kBadSlot;
  if (!impl_->root.load()) return kNoRoot;
  uint32_t result = kContextExisted;
  if (!impl_->context(slot)) {
    std::lock_guard<std::recursive_mutex> g(impl_->rootLock);
    // Checked again, as another thread may have filled the slot while this one waited; the result
    // then stays kContextExisted.
    if (!impl_->context(slot)) {
      result = impl_->create_locked(slot);
      if (result != kContextCreated) return result == kNoRoot ? kNoRoot : kSlotFailed;
    }
  }
  return impl_->makeCurrent(slot) ? result : kSlotFailed;
}

uint32_t OpenGLManager::lockNSetCurrentContext(uint32_t slot) {
  if (slot >= kSlots) return kBadSlot;
  if (!impl_->root.load()) return kNoRoot;
  // Created and made current under the locks, so that a teardown never deletes a context
  // this thread made current without them.
  impl_->rootLock.lock();
  // destroyAll may have cleared the root while this thread waited for the lock.
  if (!impl_->root.load()) {
    impl_->rootLock.unlock();
    return kNoRoot;
  }
  if (!impl_->context(slot) && impl_->create_locked(slot) != kContextCreated) {
    impl_->rootLock.unlock();
    return kSlotFailed;
  }
  impl_->slotLock(slot).lock();
  ++t_depth[slot];
  if (!impl_->makeCurrent(slot)) {
    // Nothing held and nothing current: the caller's unlock answers 1002 and releases nothing.
    --t_depth[slot];
    impl_->slotLock(slot).unlock();
    impl_->rootLock.unlock();
    return kSlotFailed;
  }
  // One success value, also when the context was made just now; ReadView compares against it.
  return kContextExisted;
}

uint32_t OpenGLManager::updateView(uint32_t slot, double width, double height) {
  if (slot >= kSlots) return kBadSlot;
  std::lock_guard<std::mutex> g(impl_->sizes);
  Slot& s = impl_->table[slot];
  // Qt's contexts follow their surfaces' sizes themselves: only the size is kept.
  s.width = width;
  s.height = height;
  return kOk;
}

uint32_t OpenGLManager::setDrawable() {
  const int current = t_current;
  // No slot was made current on this thread through the manager: nothing is bound, and the answer
  // tells only whether slot 0 holds a context.
  if (current < 0) return validatePreConditions(0);
  const auto slot = static_cast<uint32_t>(current);
  if (const uint32_t v = validatePreConditions(slot)) return v;
  std::lock_guard<std::recursive_mutex> g(impl_->rootLock);
  if (!impl_->fbo) return kNoRoot;
  Slot& s = impl_->table[slot];
  // The renderer's own framebuffer object was made in the root context, so the root can bind it
  // directly.
  if (slot == kRootSlot) {
    glBindFramebuffer(GL_FRAMEBUFFER, impl_->fbo->fbo());
    return kOk;
  }
  // Made at the slot's first use and kept until destroy_locked: the texture is shared, the
  // framebuffer object over it is not.
  if (!s.framebuffer) {
    glGenFramebuffers(1, &s.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, impl_->fbo->texture(), 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
  return kOk;
}

uint32_t OpenGLManager::drawView(uint32_t slot) {
  if (const uint32_t v = validatePreConditions(slot)) return v;
  Layer* layer = impl_->layer.load();
  if (!layer) return kNoLayer;
  // The picture is complete before the layer may sample it.
  if (t_current == static_cast<int>(slot)) glFinish();
  {
    // Released before the root lock is taken: destroy_locked takes this mutex with the root lock
    // held, so nesting them the other way round could deadlock.
    std::lock_guard<std::mutex> g(impl_->sizes);
    ++impl_->table[slot].draws;
  }
  // The layer is cleared only under the root lock, which a drawing slot holds.
  std::lock_guard<std::recursive_mutex> root(impl_->rootLock);
  if ((layer = impl_->layer.load())) layer->viewDrawn();
  return kOk;
}

uint32_t OpenGLManager::destroyContext(uint32_t slot) {
  if (const uint32_t v = validatePreConditions(slot)) return v;
  std::lock_guard<std::recursive_mutex> root(impl_->rootLock);
  std::lock_guard<std::recursive_mutex> own(impl_->slotLock(slot));
  impl_->destroy_locked(slot);
  return kOk;
}

void OpenGLManager::destroyAll() {
  std::lock_guard<std::recursive_mutex> g(impl_->rootLock);
  if (impl_->fbo) {
    // Its objects were made in the root context, and makeCurrent reaches that through the layer
    // and slot 2, so this comes before either is cleared.
    if (impl_->makeCurrent(kRootSlot)) impl_->fbo->cleanupGL();
    delete impl_->fbo;
    impl_->fbo = nullptr;
  }
  // Slots 0 and 1 go before slot 2. Their surfaces are deleted further down, as destroy_locked may
  // still make a context current on one.
  for (uint32_t i = 0; i < kSlots; ++i) {
    std::lock_guard<std::recursive_mutex> own(impl_->slotLock(i));
    impl_->destroy_locked(i);
  }
  impl_->layer = nullptr;
  for (uint32_t i = 0; i < kRootSlot; ++i) {
    delete impl_->table[i].surface;
    impl_->table[i].surface = nullptr;
  }
  {
    std::lock_guard<std::mutex> s(impl_->sizes);
    for (Slot& slot : impl_->table) slot.width = slot.height = 0;
  }
  impl_->root = nullptr;
}

unsigned OpenGLManager::sharedTexture() const {
  std::lock_guard<std::recursive_mutex> g(impl_->rootLock);
  return impl_->fbo ? impl_->fbo->texture() : 0;
}

// Both pointers must be valid; a slot out of range gives 0 x 0. Fractions are cut off, so a width
// of 639.5 is reported as 639.
void OpenGLManager::recordedViewSize(uint32_t slot, int* width, int* height) const {
  *width = *height = 0;
  if (slot >= kSlots) return;
  std::lock_guard<std::mutex> g(impl_->sizes);
  *width = static_cast<int>(impl_->table[slot].width);
  *height = static_cast<int>(impl_->table[slot].height);
}

int OpenGLManager::drawCount(uint32_t slot) const {
  if (slot >= kSlots) return 0;
  std::lock_guard<std::mutex> g(impl_->sizes);
  return impl_->table[slot].draws;
}

void OpenGLManager::viewSize(int* width, int* height) const {
  std::lock_guard<std::recursive_mutex> g(impl_->rootLock);
  *width = impl_->fbo ? impl_->fbo->width() : 0;
  *height = impl_->fbo ? impl_->fbo->height() : 0;
}

namespace {

// The headless view: the root context on an offscreen surface, and the application object
// when none existed.
struct Headless : Layer {
  // Set only when CreateHeadlessView made the application; otherwise it stays null, and deleting
  // it leaves the host's own object alone.
  QGuiApplication* app = nullptr;
  QOffscreenSurface* surface = nullptr;
  QOpenGLContext* root = nullptr;
  bool makeRootCurrent() override { return root && surface && root->makeCurrent(surface); }
  void viewDrawn() override {}
};

std::mutex g_headless_lock;
Headless* g_headless = nullptr;
// QGuiApplication keeps using argc and argv after its constructor, so they must outlive it and
// cannot be locals.
int g_argc = 1;
char g_arg0[] = "quarn";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

bool CreateHeadlessView(int width, int height) {
  std::lock_guard<std::mutex> guard(g_headless_lock);
  if (g_headless) return true;
  // Slot contexts are made current on the renderer's threads, not the one that made them.
  QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
  auto* h = new Headless();
  if (!QCoreApplication::instance()) {
    // Without a display to connect to, constructing QGuiApplication can end the process, so this
    // case is answered with false beforehand.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
      delete h;
      return false;
    }
    h->app = new QGuiApplication(g_argc, g_argv);
  }
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(2, 1);
  format.setProfile(QSurfaceFormat::NoProfile);
  h->surface = new QOffscreenSurface();
  h->surface->setFormat(format);
  h->surface->create();
  h->root = new QOpenGLContext();
  h->root->setFormat(format);
  if (!h->surface->isValid() || !h->root->create() || !h->root->makeCurrent(h->surface)) {
    delete h->root;
    delete h->surface;
    delete h->app;
    delete h;
    return false;
  }
  OpenGLManager& m = OpenGLManager::sharedinstance();
  m.setRootContext(h->root);
  m.setView(h);
  m.createFbo(width, height);
  // Left current on this thread, the root could not be made current on another.
  h->root->doneCurrent();
  g_headless = h;
  return true;
}

void Shutdown() {
  std::lock_guard<std::mutex> guard(g_headless_lock);
  if (!g_headless) return;
  // Runs first, while the layer, root and surface still exist, as destroyAll makes the root
  // current through them. The application goes last, after the objects that depend on it.
  OpenGLManager::sharedinstance().destroyAll();
  Headless* h = g_headless;
  g_headless = nullptr;
  h->root->doneCurrent();
  delete h->root;
  delete h->surface;
  delete h->app;
  delete h;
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
  OpenGLManager& m = OpenGLManager::sharedinstance();
  if (m.lockNSetCurrentContext(0) != kContextExisted) return false;
  bool ok = m.setDrawable() == kOk;
  int w = 0, h = 0;
  m.viewSize(&w, &h);
  if (ok) {
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    ok = ReadFramebuffer(static_cast<unsigned>(bound), w, h, rgba);
  }
  if (width) *width = w;
  if (height) *height = h;
  // Reached on failure too, so the locks and the context are given back whether or not the read
  // worked.
  m.unlock(0);
  return ok;
}

void RecordedViewSize(uint32_t slot, int* width, int* height) {
  OpenGLManager::sharedinstance().recordedViewSize(slot, width, height);
}

int DrawCount(uint32_t slot) { return OpenGLManager::sharedinstance().drawCount(slot); }

}  // namespace quarn::gl

using quarn::gl::OpenGLManager;

extern "C" {
// The C entry points forward to the one manager and so share its locks and per-thread state with
// C++ callers.
uint32_t OpenGLManagerContextExist(uint32_t slot) { return OpenGLManager::sharedinstance().contextExist(slot) ? 1 : 0; }
uint32_t OpenGLManagerSetCurrentContext(uint32_t slot) { return OpenGLManager::sharedinstance().setCurrentContext(slot); }
uint32_t OpenGLManagerLockNSetCurrentContext(uint32_t slot) {
  return OpenGLManager::sharedinstance().lockNSetCurrentContext(slot);
}
uint32_t OpenGLManagerLock(uint32_t slot) { return OpenGLManager::sharedinstance().lock(slot); }
uint32_t OpenGLManagerUnlock(uint32_t slot) { return OpenGLManager::sharedinstance().unlock(slot); }
uint32_t OpenGLManagerUpdateView(uint32_t slot, float width, float height) {
  return OpenGLManager::sharedinstance().updateView(slot, width, height);
}
uint32_t OpenGLManagerSetDrawable(void) { return OpenGLManager::sharedinstance().setDrawable(); }
uint32_t OpenGLManagerDrawView(uint32_t slot) { return OpenGLManager::sharedinstance().drawView(slot); }
uint32_t OpenGLManagerDestroyContext(uint32_t slot) { return OpenGLManager::sharedinstance().destroyContext(slot); }
}
