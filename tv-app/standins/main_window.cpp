// stands in for: tv-app/ui/player/main_window_controller.cpp
// The main window: no player yet. Shown, it is a black window of the player's size with the
// player's HTML overlay (the live preview page), the hidden tab view of the lists (empty pages)
// and the application's menus, and it tunes the
// last channel (or the first) through Control (listing the store's channels first); a channel
// it is asked to select becomes the store's current one and is tuned.
#include <cstdio>

#include "platform/ui/menu_bar.h"
#include "platform/ui/plain_window.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/shell/html_views.h"
#include "tv-app/shell/main_tab_view_controller.h"
#include "tv-app/standins/window_standins.h"

namespace mirsk {

namespace {

class MainWindowStandIn : public MainWindowController {
 public:
  void showWindow() override {
    if (!window_) {
      window_ = quarn::ui::PlainWindow::create("Quarn", 960, 540, "MainWindow");
      window_->willClose = [this] {
        shown_ = false;
        notifyWillClose();
      };
      quarn::ui::MenuBar::shared().attach(window_->widget());
      html_ = std::make_unique<PlayerHtmlView>(window_->widget());
      MainTabViewController::Links tabs;
      tabs.isRemoteReservation = [] { return Control::sharedInstance().isRemoteReservation(); };
      tabs_ = std::make_unique<MainTabViewController>(window_->widget(), std::move(tabs));
    }
    shown_ = true;
    window_->show();
    Control& control = Control::sharedInstance();
    // The store's channels, in its order, for the outside checks to compare.
    for (const auto& c : ChannelList::sharedInstance().channels().value_or(ChannelArray{}))
      fprintf(stderr, "main window: channel %u %u %s\n", c->channelRefId(), unsigned{c->serviceId()},
              c->url().value_or("").c_str());
    ChannelRef channel = control.lastChannel();
    if (!channel) channel = control.firstChannel();
    control.setNextChannel(channel);
    fprintf(stderr, "main window: switching to %s: %d\n", channel ? channel->description().c_str() : "(none)",
            control.switchChannel());
  }
  void close() override {
    if (!shown_) return;
    window_->close();
  }
  void stopPlaying() override {}
  void setLevel(int level) override {
    if (window_) window_->setStaysOnTop(level > 0);
  }
  void selectChannel(ChannelRef channel, bool, bool) override {
    if (!channel) return;
    ChannelList::sharedInstance().setCurrentChannel(channel);
    Control& control = Control::sharedInstance();
    control.setNextChannel(channel);
    fprintf(stderr, "main window: selecting %s: %d\n", channel->description().c_str(), control.switchChannel());
  }
  PlayerHtmlViewController* playerHtmlViewController() override { return html_.get(); }
  MainTabViewController* mainTabViewController() override { return tabs_.get(); }

 private:
  std::unique_ptr<quarn::ui::PlainWindow> window_;
  std::unique_ptr<PlayerHtmlView> html_;
  std::unique_ptr<MainTabViewController> tabs_;
  bool shown_ = false;
};

}  // namespace

std::unique_ptr<MainWindowController> makeMainWindowController() {
  return std::make_unique<MainWindowStandIn>();
}

}  // namespace mirsk
