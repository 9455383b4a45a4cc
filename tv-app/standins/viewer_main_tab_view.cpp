// stands in for: tv-app/shell/main_tab_view_controller.cpp
// The main window's tab pane over the player: empty pages for the recordings and the
// reservations until the module lands; it hides for the Player tab so the picture shows.
#include <QWidget>

#include "tv-app/shell/viewer_panes.h"

namespace mirsk {

namespace {

class EmptyTabPane : public MainTabPane {
 public:
  explicit EmptyTabPane(QWidget* parent) : widget_(new QWidget(parent)) {
    widget_->setObjectName("MainTabViewController");
    widget_->setAutoFillBackground(true);
    widget_->hide();
  }
  QWidget* widget() override { return widget_; }
  void selectTabViewItemWithIdentifier(const std::string& identifier) override {
    if (identifier != "Player" && identifier != "RecordList" && identifier != "ReserveList") return;
    selected_ = identifier;
    widget_->setVisible(identifier != "Player");
  }
  std::string selectedIdentifier() override { return selected_; }

 private:
  QWidget* widget_;
  std::string selected_;
};

}  // namespace

std::unique_ptr<MainTabPane> makeMainTabViewController(QWidget* parent) {
  return std::make_unique<EmptyTabPane>(parent);
}

}  // namespace mirsk
