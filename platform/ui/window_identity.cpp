/*
 * Keeps one string as a window's object name and X11 role and reads it back from the object name;
 * a null window is ignored, or gives "".
 */
#include "platform/ui/window_identity.h"

#include <QString>
#include <QWidget>

namespace quarn::ui {

void setWindowIdentity(QWidget* window, const std::string& controller_class_name) {
  if (!window) return;
  const QString name = QString::fromStdString(controller_class_name);
  window->setObjectName(name);
  window->setWindowRole(name);
}

std::string windowIdentity(const QWidget* window) {
  return window ? window->objectName().toStdString() : std::string();
}

}  // namespace quarn::ui
