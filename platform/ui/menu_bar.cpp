/*
 * Turns the menu model into Qt menus, always in that direction: nothing a user does in a Qt menu
 * is written back except through an item's action or a willOpen hook. The bar object holds the
 * model and weak pointers to the bars it made, one for each attached window. update() only
 * schedules a rebuild, which empties each living bar and fills it again. trigger() walks the model
 * directly and needs no window.
 */
#include "platform/ui/menu_bar.h"

#include "platform/ui/menu_qt.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>
#include <QFont>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

namespace quarn::ui {

// Searches this menu's own items, not its submenus, and returns the first match. The pointer goes
// stale as soon as items grows or is replaced.
MenuItem* Menu::itemWithTag(int t) {
  for (MenuItem& i : items)
    if (i.tag == t) return &i;
  return nullptr;
}

// Touches the model alone; the bars show the new marks after update(). A tag that no item has
// clears every mark.
void Menu::checkItemWithTag(int t) {
  for (MenuItem& i : items) i.checked = i.tag == t;
}

void Menu::checkItemWithRepresentedObject(uint64_t object) {
  for (MenuItem& i : items) i.checked = i.representedObject == object;
}

namespace {

void hookWillOpen(QMenu* q, const std::shared_ptr<Menu>& model);

// Recurses into submenus, connecting the hook of each one that has it. The hook of the menu passed
// in is left to the caller, because a refill on opening must not connect it a second time.
void fillMenu(QMenu* q, const std::shared_ptr<Menu>& model) {
  q->clear();
  q->setEnabled(model->enabled);
  for (const MenuItem& item : model->items) {
    if (item.hidden) continue;
    if (item.separator) {
      q->addSeparator();
      continue;
    }
    if (item.submenu) {
      QMenu* sub = q->addMenu(QString::fromStdString(item.title));
      fillMenu(sub, item.submenu);
      if (item.submenu->willOpen) hookWillOpen(sub, item.submenu);
      continue;
    }
    QAction* a = q->addAction(QString::fromStdString(item.title));
    // Qt ignores setChecked() on an action that is not checkable, so a checked item is made
    // checkable first.
    a->setCheckable(item.checkable || item.checked);
    a->setChecked(item.checked);
    a->setEnabled(static_cast<bool>(item.action));
    if (!item.shortcut.empty()) {
      a->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
      a->setShortcutContext(Qt::ApplicationShortcut);
    }
    if (item.captionFont) {
      QFont f = a->font();
      f.setPointSize(14);
      a->setFont(f);
    }
    // The connection holds its own copy of the function, so it doesn't depend on the model's item,
    // which may be changed or removed before the next rebuild.
    auto action = item.action;
    if (action) QObject::connect(a, &QAction::triggered, [action] { action(); });
  }
}

void hookWillOpen(QMenu* q, const std::shared_ptr<Menu>& model) {
  QPointer<QMenu> guard(q);
  // The connection lives with the toolkit's menu, which fillMenu's clear() of its parent frees.
  QObject::connect(q, &QMenu::aboutToShow, q, [guard, model] {
    if (!guard) return;
    // The hook runs first, so the refill below already shows what it changed.
    model->willOpen(*model);
    fillMenu(guard, model);
  });
}

}  // namespace

void fillQMenu(QMenu* menu, const std::shared_ptr<Menu>& model) {
  fillMenu(menu, model);
  if (model->willOpen) hookWillOpen(menu, model);
}

namespace {

class QtMenuBar : public MenuBar {
 public:
  void setMenus(std::vector<std::shared_ptr<Menu>> menus) override {
    menus_ = std::move(menus);
    update();
  }
  const std::vector<std::shared_ptr<Menu>>& menus() const override { return menus_; }
  Menu* menuWithTag(int tag) override {
    for (auto& m : menus_)
      if (m->tag == tag) return m.get();
    return nullptr;
  }
  void update() override {
    // Later, on the main loop: an item's own action may be what asks for the update, and its
    // toolkit action must outlive its signal.
    if (pending_ || !QCoreApplication::instance()) return;
    // Several updates in one turn of the loop collapse into a single rebuild. The flag drops
    // before rebuild() runs, so a later request schedules a new one.
    pending_ = true;
    QTimer::singleShot(0, [this] {
      pending_ = false;
      rebuild();
    });
  }
  void rebuild() {
    for (auto it = bars_.begin(); it != bars_.end();) {
      // The pointer turns null once a window has been destroyed together with its bar; such
      // entries are dropped here.
      if (!*it) {
        it = bars_.erase(it);
        continue;
      }
      fill(*it);
      ++it;
    }
  }
  void attach(void* window_widget) override {
    auto* window = static_cast<QWidget*>(window_widget);
    // The window owns the bar as its parent, which is why bars_ keeps only weak pointers.
    auto* bar = new QMenuBar(window);
    bar->setObjectName("MenuBar");
    bar->setNativeMenuBar(false);
    bars_.push_back(bar);
    fill(bar);
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
      // The main window lays its bar out above the toolbar and the central widget.
      main->setMenuBar(bar);
      return;
    }
    // There is no main-window layout to place the bar here, so it takes the window's current width
    // and its own preferred height, and is raised above the widgets already there.
    bar->adjustSize();
    bar->setGeometry(0, 0, window->width(), bar->sizeHint().height());
    bar->raise();
  }
  // For {"Channel", "Up"}, depth 0 picks the menu and runs its willOpen hook, and depth 1 finds
  // the item and runs its action. An empty path or a menu title alone gives false. Where titles
  // repeat on a level, the last one counts.
  bool trigger(const std::vector<std::string>& path) override {
    const std::vector<MenuItem>* items = nullptr;
    for (size_t depth = 0; depth < path.size(); ++depth) {
      if (depth == 0) {
        Menu* found = nullptr;
        for (auto& m : menus_)
          if (m->title == path[0] && !m->hidden) found = m.get();
        if (!found) return false;
        if (found->willOpen) found->willOpen(*found);
        items = &found->items;
        continue;
      }
      const MenuItem* hit = nullptr;
      for (const MenuItem& i : *items)
        if (i.title == path[depth]) hit = &i;
      if (!hit) return false;
      if (depth + 1 == path.size()) {
        if (!hit->action || hit->hidden) return false;
        // Copied because the action may replace the menus, and with them the item that hit points
        // to.
        auto action = hit->action;
        action();
        return true;
      }
      if (!hit->submenu) return false;
      items = &hit->submenu->items;
    }
    return false;
  }

 private:
  void fill(QMenuBar* bar) {
    bar->clear();
    for (const auto& m : menus_) {
      if (m->hidden) continue;
      fillQMenu(bar->addMenu(QString::fromStdString(m->title)), m);
    }
  }

  std::vector<std::shared_ptr<Menu>> menus_;
  std::vector<QPointer<QMenuBar>> bars_;
  bool pending_ = false;
};

std::unique_ptr<QtMenuBar>& instance() {
  static std::unique_ptr<QtMenuBar> bar;
  return bar;
}

}  // namespace

// Created on first use, and anew on the first call after reset(); a reference kept across reset()
// still means the retired bar.
MenuBar& MenuBar::shared() {
  if (!instance()) instance() = std::make_unique<QtMenuBar>();
  return *instance();
}

void MenuBar::reset() {
  // A rebuild may still be waiting on the loop: keep the old bar alive but empty.
  static std::vector<std::unique_ptr<QtMenuBar>> retired;
  if (instance()) retired.push_back(std::move(instance()));
}

}  // namespace quarn::ui
