// The application's menus as a model of plain values, and the one menu bar that shows them in
// every window it is attached to. The model is built and changed by its owner (the
// application's menu module); update() rebuilds the toolkit's menus from it. Items with a key
// equivalent ("Ctrl+Up") answer it in any attached window that is active. Toolkit-free
// header; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn::ui {

struct Menu;

struct MenuItem {
  std::string title;
  int tag = 0;
  bool checked = false;
  bool checkable = false;
  bool hidden = false;
  bool separator = false;
  // Shown in the caption font (the programme titles of the channel menus).
  bool captionFont = false;
  // Key equivalent in the toolkit's portable text ("Ctrl+Up", "Ctrl+,"), or "".
  std::string shortcut;
  // Without an action the item is disabled.
  std::function<void()> action;
  std::shared_ptr<Menu> submenu;
  // What the item stands for, compared by the owner (a channel's reference id, ...); 0 none.
  uint64_t representedObject = 0;
};

struct Menu {
  std::string title;
  int tag = 0;
  bool enabled = true;
  // A hidden main-menu item is left out of the bar.
  bool hidden = false;
  std::vector<MenuItem> items;
  // Called before the menu opens; it may change the items (update() follows).
  std::function<void(Menu&)> willOpen;

  MenuItem* itemWithTag(int tag);
  // Checks the items with that tag (or represented object) and unchecks the others.
  void checkItemWithTag(int tag);
  void checkItemWithRepresentedObject(uint64_t object);
};

class MenuBar {
 public:
  static MenuBar& shared();
  // Drops the menus and the attached windows' bars (tests).
  static void reset();

  virtual ~MenuBar() = default;
  // The main menu's items, in order.
  virtual void setMenus(std::vector<std::shared_ptr<Menu>> menus) = 0;
  virtual const std::vector<std::shared_ptr<Menu>>& menus() const = 0;
  // The main menu's item with that tag, or null.
  virtual Menu* menuWithTag(int tag) = 0;
  // Rebuilds the toolkit's menus of every attached window from the model.
  virtual void update() = 0;
  // Gives the window (the toolkit's top-level widget) a bar with the menus: a main window's
  // own menu bar, else a bar along the window's top edge.
  virtual void attach(void* window_widget) = 0;
  // Runs the action of the item with that title path ("Channel/Up"); false when none (tests).
  virtual bool trigger(const std::vector<std::string>& path) = 0;
};

}  // namespace quarn::ui
