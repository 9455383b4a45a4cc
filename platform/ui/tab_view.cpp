/*
 * Implements TabView over a QTabWidget, using each tab's text as its identifier, so there is no
 * separate map to keep in step. Operations that name a tab resolve it to an index through indexOf
 * at the time of the call, as indexes shift when tabs are removed. The widget is held by a
 * QPointer, which turns null if a parent widget deletes it first.
 */
#include "platform/ui/tab_view.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>

namespace quarn::ui {

namespace {

class QtTabView : public TabView {
 public:
  explicit QtTabView(void* parent) : w_(new QTabWidget(static_cast<QWidget*>(parent))) {
    w_->tabBar()->hide();
    w_->setDocumentMode(true);
    if (parent) w_->setGeometry(static_cast<QWidget*>(parent)->rect());
  }
  ~QtTabView() override {
    // Gone with its parent, or the toolkit has ended (an owner freed at process exit).
    if (!w_ || !QCoreApplication::instance()) return;
    delete w_.data();
  }

  void addTab(const std::string& identifier, void* page_widget) override {
    // The empty page starts without a parent; addTab gives it one.
    QWidget* page = page_widget ? static_cast<QWidget*>(page_widget) : new QWidget();
    w_->addTab(page, QString::fromStdString(identifier));
  }
  bool removeTab(const std::string& identifier) override {
    const int i = indexOf(identifier);
    if (i < 0) return false;
    // Fetched before removeTab, which only detaches the page and leaves it to be deleted here;
    // afterwards index i may name the next tab.
    QWidget* page = w_->widget(i);
    w_->removeTab(i);
    delete page;
    return true;
  }
  bool selectTab(const std::string& identifier) override {
    const int i = indexOf(identifier);
    if (i < 0) return false;
    w_->setCurrentIndex(i);
    return true;
  }
  std::optional<std::string> selectedIdentifier() const override {
    const int i = w_->currentIndex();
    // The index is -1 while there are no tabs.
    if (i < 0) return std::nullopt;
    return w_->tabText(i).toStdString();
  }
  std::vector<std::string> identifiers() const override {
    std::vector<std::string> out;
    for (int i = 0; i < w_->count(); ++i) out.push_back(w_->tabText(i).toStdString());
    return out;
  }
  void* page(const std::string& identifier) const override {
    const int i = indexOf(identifier);
    return i < 0 ? nullptr : w_->widget(i);
  }
  void setHidden(bool hidden) override { w_->setHidden(hidden); }
  bool isHidden() const override { return w_->isHidden(); }
  void* widget() override { return w_.data(); }

 private:
  // Linear search, exact and case-sensitive; if an identifier was added twice, the first tab is
  // found.
  int indexOf(const std::string& identifier) const {
    const QString name = QString::fromStdString(identifier);
    for (int i = 0; i < w_->count(); ++i)
      if (w_->tabText(i) == name) return i;
    return -1;
  }

  QPointer<QTabWidget> w_;
};

}  // namespace

std::unique_ptr<TabView> TabView::create(void* parent_widget) { return std::make_unique<QtTabView>(parent_widget); }

}  // namespace quarn::ui
