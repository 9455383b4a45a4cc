// What the viewer's Qt stand-ins share: an empty widget that fills its parent, draws nothing
// and lets the mouse through, as each overlay of the player is until its module lands.
#pragma once

#include <QWidget>

namespace mirsk::standins {

inline QWidget* emptyOverlay(QWidget* parent, const char* name) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  w->setAttribute(Qt::WA_NoSystemBackground);
  w->setGeometry(parent ? parent->rect() : QRect());
  return w;
}

}  // namespace mirsk::standins
