// The toolkit's menus made from the menu model of menu_bar.h: the menu bar builds its menus
// with it, and a view pops a model menu up with it (a context menu). Only Qt views include
// this header. Main thread only.
#pragma once

#include <memory>

#include <QMenu>

#include "platform/ui/menu_bar.h"

namespace quarn::ui {

// Empties the toolkit's menu and fills it from the model: hidden items left out, separators,
// submenus, check marks, key equivalents; an item without an action is disabled. A model menu
// with a willOpen hook (the menu or one of its submenus) runs it before the toolkit's menu
// shows and refills from the changed model.
void fillQMenu(QMenu* menu, const std::shared_ptr<Menu>& model);

}  // namespace quarn::ui
