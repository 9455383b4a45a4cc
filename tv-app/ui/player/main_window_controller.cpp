// The application's main window: its controller over the Qt window and the viewer's services.
// Shown the first time, the window plays the last channel (or the first stored one).
#include <QCoreApplication>
#include <QWidget>
#include <cstdio>

#include "platform/ui/web_view.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/shell/html_views.h"
#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/player/av_player_view.h"
#include "tv-app/ui/player/main_window_qt.h"

namespace mirsk {

namespace {

class QtMainWindowController : public MainWindowController {
 public:
  QtMainWindowController()
      : services_(makeModelPlayerServices()), view_(std::make_unique<MainWindowQt>()), logic_(*view_, *services_) {
    view_->attach(logic_);
    // The transparent HTML overlay lies above the whole player, its tab pane included.
    html_ = std::make_unique<PlayerHtmlView>(view_->playerView());
    static_cast<QWidget*>(html_->webView().widget())->raise();
    logic_.will_close = [this](WindowController*) { notifyWillClose(); };
    logic_.awakeFromNib();
  }
  ~QtMainWindowController() override {
    logic_.prepairToClose();
    view_->detach();
    // At quit the shell may drop the window after the toolkit has gone (work left on the main
    // queue): its widgets cannot be destroyed then, and the process ends anyway.
    if (!QCoreApplication::instance()) (void)view_.release();
  }

  void showWindow() override {
    logic_.showWindow();
    if (played_) return;
    played_ = true;
    // The store's channels, in its order, for the checks from outside to compare.
    for (const auto& c : ChannelList::sharedInstance().channels().value_or(ChannelArray{}))
      std::fprintf(stderr, "main window: channel %u %u %s\n", c->channelRefId(), unsigned{c->serviceId()},
                   c->url().value_or("").c_str());
    Control& control = Control::sharedInstance();
    ChannelRef channel = control.lastChannel();
    if (!channel) channel = control.firstChannel();
    if (channel) logic_.selectChannel(channel, true);
  }
  void close() override { logic_.close(); }
  void stopPlaying() override { logic_.stopPlaying(); }
  void setLevel(int level) override { logic_.setLevel(level); }
  void selectChannel(ChannelRef channel, bool gotoViewer, bool forcePlay) override {
    logic_.selectChannel(std::move(channel), gotoViewer, forcePlay);
  }
  void playMediaContent(const MediaContentRef& content, bool gotoViewer) override {
    logic_.play(std::make_shared<RecSource>(content), gotoViewer);
  }
  MediaContentRef playingMediaContent() override {
    const PlaybackSourceRef source = logic_.playerViewController()->playingSource();
    return source && source->isRec ? source->content : nullptr;
  }
  bool isFullScreen() const override { return view_->isFullScreen(); }
  std::optional<std::pair<double, double>> frameSize() const override {
    const QSize size = view_->frameGeometry().size();
    return std::pair<double, double>(size.width(), size.height());
  }
  void* windowWidget() override { return static_cast<QWidget*>(view_.get()); }
  PlayerHtmlViewController* playerHtmlViewController() override { return html_.get(); }
  OsdController* osdController() override { return view_->playerView()->osdController(); }
  bool canCloseAutoMessage() override { return logic_.playerViewController()->canCloseAutoMessage(); }
  void closeAutoMessage() override { logic_.playerViewController()->closeAutoMessage(); }
  void restartPlayingSource() override {
    PlayerViewController* player = logic_.playerViewController();
    if (player->playingSource()) player->restart();
  }

  void goToRecList() override { logic_.goToRecList(); }

  MainWindowQt& view() { return *view_; }

 private:
  std::unique_ptr<PlayerServices> services_;
  std::unique_ptr<MainWindowQt> view_;
  ViewerMainWindowController logic_;
  std::unique_ptr<PlayerHtmlView> html_;
  bool played_ = false;
};

}  // namespace

std::unique_ptr<MainWindowController> makeMainWindowController() {
  return std::make_unique<QtMainWindowController>();
}

}  // namespace mirsk
