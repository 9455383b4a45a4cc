// AutoMessageView: the player's overlay of the broadcast auto-display message, a thin Qt view
// over AutoMessage. It observes "AutoMessageNotification" (any thread) and applies each on the
// main thread; it is hidden while no message is shown and lets the mouse through.
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <memory>

#include "platform/foundation/notification_center.h"
#include "platform/ui/canvas_qt.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/ui/player/af_loader.h"
#include "tv-app/ui/player/auto_message.h"
#include "tv-app/ui/player/viewer_overlays.h"

namespace mirsk {

namespace {

constexpr const char* kAutoMessageNotification = "AutoMessageNotification";

// An empty string means the caption font is not loaded. Only the family name leaves this function;
// the size is needed just to ask the loader for a font.
std::string captionFontFamily(double size) {
  const AFLoader& loader = AFLoader::sharedLoader();
  return loader.loaded() ? loader.aribFontWithSize(size).family().toStdString() : std::string();
}

// Hands each notification's value over to the main thread, where AutoMessage interprets it and the
// widget shows or hides itself to match. Painting only reads that state.
class AutoMessageView : public QWidget {
 public:
  explicit AutoMessageView(QWidget* parent) : QWidget(parent) {
    setObjectName("AutoMessageView");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(parent ? parent->rect() : QRect());
    hide();
    // The callback keeps a weak reference, because a block already queued for the main thread can
    // outlive the view; received runs only if the flag still exists by then.
    std::weak_ptr<bool> alive = alive_;
    observer_ = quarn::NotificationCenter::default_center().add_observer(
        kAutoMessageNotification, nullptr, [this, alive](const quarn::Notification& n) {
          std::fprintf(stderr, "AutoMessageNotification: %s\n", n.name.c_str());
          const quarn::Dictionary* info = n.user_info.dictionary();
          auto it = info ? info->find("autoMessage") : quarn::Dictionary::const_iterator();
          // A missing entry becomes an empty value, which is no dictionary, so AutoMessage treats
          // it as an erase.
          quarn::Value message = info && it != info->end() ? it->second : quarn::Value();
          performBlockOnMainThread([this, alive, message = std::move(message)] {
            if (alive.lock()) received(message);
          });
        });
  }
  ~AutoMessageView() override {
    // The flag goes first, so blocks still waiting for the main thread find it expired and leave
    // the dying view alone.
    alive_.reset();
    quarn::NotificationCenter::default_center().remove_observer(observer_);
  }

  void closeAutoMessage() {
    std::fprintf(stderr, "close\n");
    message_.close();
    // AutoMessage ignores the close of a message that is not erasable, so the widget hides only if
    // the message has really gone.
    if (!message_.shown()) hide();
  }
  bool canCloseAutoMessage() const { return message_.canCloseAutoMessage(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    quarn::ui::PainterCanvas canvas(painter, width(), height());
    // The inner textAttributes call serves only to get the point size for this width; its family
    // is left empty because the family is what is being looked up.
    message_.draw(canvas, alpha_,
                  captionFontFamily(AutoMessage::textAttributes(width(), alpha_, "").font.pointSize));
  }

 private:
  void received(const quarn::Value& message) {
    message_.receive(message);
    if (message_.shown()) {
      // State and alpha are set before the widget is shown, so the first paint already draws the
      // new message.
      alpha_ = 1.0;
      show();
      raise();
      update();
    } else {
      hide();
    }
  }

  AutoMessage message_;
  double alpha_ = 1.0;
  quarn::NotificationCenter::ObserverId observer_ = 0;
  // The view holds the only lasting strong reference; observers and queued blocks hold weak ones.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<AutoMessageOverlay> makeAutoMessageView(QWidget* parent) {
  // The parent owns the widget; the handle, dropped before the parent's children, does not.
  struct Handle : AutoMessageOverlay {
    explicit Handle(AutoMessageView* view) : view(view) {}
    QWidget* widget() override { return view; }
    void closeAutoMessage() override { view->closeAutoMessage(); }
    bool canCloseAutoMessage() override { return view->canCloseAutoMessage(); }
    AutoMessageView* view;
  };
  // The handle keeps a plain pointer, so it must not be used once the parent has deleted the
  // widget.
  return std::make_unique<Handle>(new AutoMessageView(parent));
}

}  // namespace mirsk
