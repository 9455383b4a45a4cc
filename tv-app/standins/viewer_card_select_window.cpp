// stands in for: tv-app/ui/cards/card_select_window_controller.cpp
// The card-select window: no card pages yet, so showing it does nothing until its module lands.
#include "tv-app/shell/viewer_panes.h"

namespace mirsk {

namespace {

class NoCardWindow : public CardSelectWindow {
 public:
  void show(double) override {}
};

}  // namespace

std::unique_ptr<CardSelectWindow> makeCardSelectWindowController() { return std::make_unique<NoCardWindow>(); }

}  // namespace mirsk
