/*
 * Pairs a table of registrations with key grabs held by the X server, and turns incoming presses
 * back into table entries. The first registration opens the connection, installs the error handler
 * and hooks the connection into the run loop; later ones reuse it. A registration enters the table
 * only after a round trip has shown that no variant was refused, and removing it releases the same
 * variants. The state is in unlocked globals.
 */
#include "platform/ui/hot_keys.h"

#include <X11/Xlib.h>
#include <sys/epoll.h>

#include <map>

#include "platform/foundation/run_loop.h"

namespace quarn::ui::hot_keys {

namespace {

struct Grab {
  unsigned keycode;
  unsigned mask;
  std::function<void()> on_press;
};

Display* g_display = nullptr;
std::map<uint32_t, Grab> g_grabs;
uint32_t g_next = 1;
bool g_refused = false;

// The lock keys must not hide a press: each combination is grabbed with and without them.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Replaces Xlib's default handler, which would end the process on a refused grab. Xlib ignores the
// returned value.
int on_x_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) g_refused = true;
  return 0;
}

unsigned x_mask(unsigned modifiers) {
  unsigned m = 0;
  if (modifiers & kShift) m |= ShiftMask;
  if (modifiers & kControl) m |= ControlMask;
  if (modifiers & kAlt) m |= Mod1Mask;
  if (modifiers & kSuper) m |= Mod4Mask;
  return m;
}

void dispatch() {
  // A callback may call reset(), so the connection is checked again before each event.
  while (g_display && XPending(g_display) > 0) {
    XEvent ev;
    XNextEvent(g_display, &ev);
    if (ev.type != KeyPress) continue;
    // Ctrl pressed with Num Lock on arrives as ControlMask | Mod2Mask and is compared as
    // ControlMask; any other extra modifier still prevents a match.
    const unsigned state = ev.xkey.state & ~(LockMask | Mod2Mask);
    for (auto& [ref, grab] : g_grabs) {
      if (grab.keycode == ev.xkey.keycode && grab.mask == state) {
        auto cb = grab.on_press;  // the callback may unregister itself
        if (cb) cb();
        // Stopping here also means the iterator is not used after the callback has erased entries.
        break;
      }
    }
  }
}

bool open_display() {
  if (g_display) return true;
  g_display = XOpenDisplay(nullptr);
  if (!g_display) return false;
  XSetErrorHandler(on_x_error);
  RunLoop::main().add_fd(ConnectionNumber(g_display), EPOLLIN, [](uint32_t) { dispatch(); });
  return true;
}

void ungrab(const Grab& g) {
  Window root = DefaultRootWindow(g_display);
  for (unsigned extra : kLockVariants) XUngrabKey(g_display, g.keycode, g.mask | extra, root);
}

}  // namespace

uint32_t register_key(unsigned keysym, unsigned modifiers, std::function<void()> on_press) {
  if (!open_display()) return 0;
  const KeyCode code = XKeysymToKeycode(g_display, keysym);
  if (code == 0) return 0;
  Grab g{code, x_mask(modifiers), std::move(on_press)};
  Window root = DefaultRootWindow(g_display);
  g_refused = false;
  for (unsigned extra : kLockVariants) {
    XGrabKey(g_display, code, g.mask | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  // The refusal (BadAccess: another client holds the grab) comes back asynchronously.
  XSync(g_display, False);
  // Some variants may have been granted before another was refused, so all of them are given back.
  if (g_refused) {
    ungrab(g);
    XSync(g_display, False);
    g_refused = false;
    return 0;
  }
  const uint32_t ref = g_next++;
  g_grabs.emplace(ref, std::move(g));
  return ref;
}

void unregister_key(uint32_t reference) {
  auto it = g_grabs.find(reference);
  if (it == g_grabs.end()) return;
  ungrab(it->second);
  XFlush(g_display);
  g_grabs.erase(it);
}

void reset() {
  if (!g_display) return;
  for (auto& [ref, g] : g_grabs) ungrab(g);
  g_grabs.clear();
  // The descriptor must leave the loop before XCloseDisplay closes it.
  RunLoop::main().remove_fd(ConnectionNumber(g_display));
  XCloseDisplay(g_display);
  g_display = nullptr;
}

}  // namespace quarn::ui::hot_keys
