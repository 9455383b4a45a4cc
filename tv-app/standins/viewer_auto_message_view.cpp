// stands in for: tv-app/ui/player/auto_message_view.cpp
// The broadcast auto-message overlay of the player: empty, with no message to close, until its
// module lands.
#include "tv-app/standins/viewer_overlay_widget.h"
#include "tv-app/ui/player/viewer_overlays.h"

namespace mirsk {

namespace {

class EmptyAutoMessage : public AutoMessageOverlay {
 public:
  explicit EmptyAutoMessage(QWidget* parent) : widget_(standins::emptyOverlay(parent, "AutoMessageView")) {}
  QWidget* widget() override { return widget_; }
  void closeAutoMessage() override {}
  bool canCloseAutoMessage() override { return false; }

 private:
  QWidget* widget_;
};

}  // namespace

std::unique_ptr<AutoMessageOverlay> makeAutoMessageView(QWidget* parent) {
  return std::make_unique<EmptyAutoMessage>(parent);
}

}  // namespace mirsk
