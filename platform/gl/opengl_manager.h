// The shared OpenGL contexts the video renderer draws in: a root context and contexts 0 to 2
// shared with it, each with its lock, over Qt's QOpenGLContext (GL 2.1, compatibility). Until a
// player view hands over its framebuffer, the view is a headless framebuffer object (1280 x 720
// by default) that CreateHeadlessView makes; its colour texture is shared by every context,
// each of which binds it through a framebuffer object of its own (framebuffer objects are not
// shared between contexts).
//
// No Qt header is included here. The host creates the view on the thread that runs Qt's GUI
// (it makes the application object when none exists); the renderer then locks and draws from
// any thread. Shutdown destroys everything, after every renderer let go of its contexts.
#pragma once

#include <stdint.h>

#include <vector>

// Results: 0 success; 1000 no root context yet, 1001 index above 2, 1002 an unlock failed,
// 1003 the view has no layer yet.
int OpenGLManagerLockNSetCurrentContext(int index);
int OpenGLManagerUnlock(int index);
// Binds the view's framebuffer in the current context.
void OpenGLManagerSetDrawable();
int OpenGLManagerDrawView(int index);
void OpenGLManagerUpdateView(int index, int width, int height);
bool OpenGLManagerContextExist(int index);
void OpenGLManagerDestroyContext(int index);

namespace quarn::gl {

// The root context and the headless view; false when no OpenGL context can be had (no display).
bool CreateHeadlessView(int width = 1280, int height = 720);
// Destroys the contexts, the view and the application object CreateHeadlessView made.
void Shutdown();

// Reads the view's pixels through context 0 (taking its lock): RGBA, top row first.
bool ReadView(std::vector<uint8_t>* rgba, int* width, int* height);
// Reads a framebuffer of the current context (its lock held): RGBA, top row first.
bool ReadFramebuffer(unsigned framebuffer, int width, int height, std::vector<uint8_t>* rgba);
// The size UpdateView last recorded for a context (0 x 0 when none).
void RecordedViewSize(int index, int* width, int* height);
// How many times DrawView flushed context index to the view.
int DrawCount(int index);

}  // namespace quarn::gl
