// The name of a top-level window as tests and tools find it: its objectName (what the UI probe
// looks windows up by) and its X11 window role (WM_WINDOW_ROLE, what xprop shows from outside)
// are both set to the name of the window's controller class ("ConnectionWindowController").
#pragma once

#include <string>

class QWidget;

namespace quarn::ui {

// Sets both on the window; call it before the window is first shown, when the role is written
// to the X server.
void setWindowIdentity(QWidget* window, const std::string& controller_class_name);
// The name set by setWindowIdentity (its objectName); "" for none.
std::string windowIdentity(const QWidget* window);

}  // namespace quarn::ui
