// The shared OpenGL contexts between the stream layer's video renderer and the player's video
// layer. One manager per process keeps the share group: the root context (the video layer's,
// also held as slot 2) and the slot contexts 0 and 1 that share it, made on first use; the
// shared 1280 x 720 framebuffer texture, built in the root context; and one recursive lock per
// context, always taken root first, which serialises the renderer's drawing into the shared
// framebuffer (slot 0, on its own thread) and the layer's copying of it to the screen (slot 2,
// the main thread).
//
// Framebuffer objects are not shared between contexts: each context draws into the shared
// texture through a framebuffer object of its own, which SetDrawable binds.
//
// The layer side is either the player view (platform/gl/video_layer.h, a QOpenGLWidget whose
// context becomes the root) or, for tools and tests without a window, a headless view that
// CreateHeadlessView makes. No Qt header is included here; the contexts' owner thread is the
// one that runs Qt's GUI, and the slot contexts are made current on the renderer's threads.
//
// Results (unsigned 32-bit): 0 success; 1 and 2 success of making a slot current (it existed /
// it was made now); 1000 no root context, no shared framebuffer, or a second framebuffer;
// 1001 slot above 2, or no layer given; 1002 the slot holds no context, a context call failed,
// or an unlock of a lock the calling thread does not hold; 1003 drawing with no layer.
#pragma once

#include <stdint.h>

#include <vector>

extern "C" {
uint32_t OpenGLManagerContextExist(uint32_t slot);
uint32_t OpenGLManagerSetCurrentContext(uint32_t slot);
// Makes the slot current (creating it), then takes root and slot locks: 1 on success. A lock
// that cannot be taken (the slot went meanwhile) answers 1002 and leaves no context current.
uint32_t OpenGLManagerLockNSetCurrentContext(uint32_t slot);
uint32_t OpenGLManagerLock(uint32_t slot);
// Releases the slot and root locks the calling thread holds (1002 when it holds none); the
// outermost unlock of slot 0 or 1 also releases the context from the thread, so that another
// renderer thread can make it current.
uint32_t OpenGLManagerUnlock(uint32_t slot);
uint32_t OpenGLManagerUpdateView(uint32_t slot, float width, float height);
// Binds the shared framebuffer in the current slot context.
uint32_t OpenGLManagerSetDrawable(void);
// Waits for the slot's drawing to finish (so the layer never samples a half-drawn picture) and
// tells the layer that the shared framebuffer changed.
uint32_t OpenGLManagerDrawView(uint32_t slot);
uint32_t OpenGLManagerDestroyContext(uint32_t slot);
}

class QOpenGLContext;

namespace quarn::gl {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kContextExisted = 1;
inline constexpr uint32_t kContextCreated = 2;
inline constexpr uint32_t kNoRoot = 1000;
inline constexpr uint32_t kBadSlot = 1001;
inline constexpr uint32_t kSlotFailed = 1002;
inline constexpr uint32_t kNoLayer = 1003;
inline constexpr int kViewWidth = 1280;
inline constexpr int kViewHeight = 720;

// What the manager needs of the layer that shows the shared framebuffer.
class Layer {
 public:
  virtual ~Layer() = default;
  // Makes the root context current on the calling (main) thread; false when it cannot.
  virtual bool makeRootCurrent() = 0;
  // A slot context finished drawing into the shared framebuffer (DrawView): called on the
  // drawing thread with the root lock held, so it must only note the change and return.
  virtual void viewDrawn() = 0;
};

class OpenGLManager {
 public:
  static OpenGLManager& sharedinstance();

  // The layer's context becomes the root (and slot 2). Main thread, the root current: the
  // offscreen surfaces of slots 0 and 1 are made here.
  uint32_t setRootContext(QOpenGLContext* root);
  // Builds the shared framebuffer (width x height) and the layer's drawing program in the
  // context current on the calling thread; 1000 when one exists. A missing shader file, one
  // that does not compile or a program that does not link ends the process (exit status 1).
  uint32_t createFbo(int width = kViewWidth, int height = kViewHeight);
  // Draws the shared framebuffer into the framebuffer bound in the current (root) context.
  uint32_t drawFbo();
  uint32_t setView(Layer* layer);
  uint32_t lock(uint32_t slot);
  uint32_t unlock(uint32_t slot);
  bool contextExist(uint32_t slot);
  uint32_t setCurrentContext(uint32_t slot);
  uint32_t lockNSetCurrentContext(uint32_t slot);
  uint32_t updateView(uint32_t slot, double width, double height);
  uint32_t setDrawable();
  uint32_t drawView(uint32_t slot);
  uint32_t destroyContext(uint32_t slot);
  // Releases the layer, the shared framebuffer and every slot; the manager can be set up again.
  // Main thread, in the root context when it still exists.
  void destroyAll();
  uint32_t validatePreConditions(uint32_t slot);

  // The shared framebuffer's texture and size (0 when none), for reading it back.
  unsigned sharedTexture() const;
  void viewSize(int* width, int* height) const;
  void recordedViewSize(uint32_t slot, int* width, int* height) const;
  int drawCount(uint32_t slot) const;

 private:
  OpenGLManager();
  struct Impl;
  Impl* impl_;
};

// A headless view for tools and tests without a window: a root context on an offscreen
// surface (making the toolkit's application object when none exists: false without a display)
// with the shared framebuffer and a layer that draws nothing. Idempotent.
bool CreateHeadlessView(int width = kViewWidth, int height = kViewHeight);
// Tears the headless view down (destroyAll and the application object it made).
void Shutdown();

// Reads the shared framebuffer through slot 0 (taking its locks): RGBA, top row first.
bool ReadView(std::vector<uint8_t>* rgba, int* width, int* height);
// Reads a framebuffer of the current context (its lock held): RGBA, top row first.
bool ReadFramebuffer(unsigned framebuffer, int width, int height, std::vector<uint8_t>* rgba);
// The size UpdateView last recorded for a slot (0 x 0 when none).
void RecordedViewSize(uint32_t slot, int* width, int* height);
// How many times DrawView flushed the slot.
int DrawCount(uint32_t slot);

}  // namespace quarn::gl
