/*
 * Builds the channel number window and turns its buttons and close events into calls on the input
 * logic and on the window's owner. Done passes the field's text and the checked segment to logic_
 * and closes the window only when that returns true. Done, Cancel and the window's own close
 * button all end in the widget's close event, whose callback notifies the owner once per showing,
 * guarded by closed_. The widgets are kept between showings, so the text and segment stay as the
 * user left them.
 */
#include "tv-app/ui/player/channel_input_window_controller.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/window_identity.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/player/number_formatters.h"

namespace mirsk {

namespace {

class InputWindowWidget : public QWidget {
 public:
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (onClose) onClose();
    e->accept();
  }
};

QString text(const char* key) { return QString::fromStdString(localizedString(key)); }

}  // namespace

struct ChannelInputWindowController::View {
  // Turns null by itself if the widget is deleted; the raw pointers below are to its children and
  // are valid only as long as it is.
  QPointer<InputWindowWidget> window;
  QButtonGroup* broadcastTypeSelector = nullptr;
  QLineEdit* channelField = nullptr;
  QPushButton* doneButton = nullptr;
  QPushButton* cancelButton = nullptr;
};

ChannelInputWindowController::ChannelInputWindowController(ChannelInputController::Services services)
    : logic_(std::move(services)) {}

ChannelInputWindowController::~ChannelInputWindowController() {
  if (view_ && view_->window) {
    // The callback captures the controller, so it is dropped before the deletion. The window has
    // no parent that would delete it.
    view_->window->onClose = nullptr;
    delete view_->window.data();
  }
}

void ChannelInputWindowController::build() {
  view_ = std::make_unique<View>();
  auto* w = new InputWindowWidget;
  view_->window = w;
  quarn::ui::setWindowIdentity(w, "ChannelInputWindowController");
  w->setWindowTitle(text(ChannelInputController::kTitleKey));
  w->onClose = [this] {
    // A further close event before the next showWindow() doesn't notify the owner again.
    if (closed_) return;
    closed_ = true;
    notifyWillClose();
  };
  auto* column = new QVBoxLayout(w);
  auto* segments = new QHBoxLayout;
  view_->broadcastTypeSelector = new QButtonGroup(w);
  view_->broadcastTypeSelector->setExclusive(true);
  for (const ChannelInputController::Segment& s : logic_.segments()) {
    auto* b = new QPushButton(QString::fromStdString(s.label), w);
    b->setCheckable(true);
    // The tag becomes the button's id, so checkedId() in done() is the broadcast index itself: 1
    // for "BS".
    view_->broadcastTypeSelector->addButton(b, static_cast<int>(s.tag));
    segments->addWidget(b);
  }
  if (auto* first = view_->broadcastTypeSelector->button(0)) first->setChecked(true);
  column->addLayout(segments);
  view_->channelField = new QLineEdit(w);
  // A line edit doesn't own its validator, so the field is made its parent.
  view_->channelField->setValidator(new ThreeDigitNumberFormatter(view_->channelField));
  column->addWidget(view_->channelField);
  auto* buttons = new QHBoxLayout;
  view_->cancelButton = new QPushButton(text(ChannelInputController::kCancelKey), w);
  view_->doneButton = new QPushButton(text(ChannelInputController::kDoneKey), w);
  view_->doneButton->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(view_->cancelButton);
  buttons->addWidget(view_->doneButton);
  column->addLayout(buttons);
  QObject::connect(view_->doneButton, &QPushButton::clicked, w, [this] { done(); });
  // With a validator set, returnPressed comes only for acceptable text; a click on the done button
  // has no such filter, so logic_ checks the text itself.
  QObject::connect(view_->channelField, &QLineEdit::returnPressed, w, [this] { done(); });
  QObject::connect(view_->cancelButton, &QPushButton::clicked, w, [this] { close(); });
}

void ChannelInputWindowController::showWindow() {
  if (!view_) build();
  closed_ = false;
  view_->window->show();
  view_->window->raise();
  view_->window->activateWindow();
  view_->channelField->setFocus();
}

void ChannelInputWindowController::close() {
  if (!view_ || !view_->window || closed_) return;
  // The close event tells the owner first, then the window hides.
  view_->window->close();
}

void ChannelInputWindowController::done() {
  // checkedId() is -1 with no button checked, which is taken as index 0.
  const int index = view_->broadcastTypeSelector->checkedId();
  if (logic_.done(view_->channelField->text().toStdString(), index < 0 ? 0u : static_cast<unsigned>(index))) close();
}

QWidget* ChannelInputWindowController::window() const { return view_ ? view_->window.data() : nullptr; }
QButtonGroup* ChannelInputWindowController::broadcastTypeSelector() const {
  return view_ ? view_->broadcastTypeSelector : nullptr;
}
QLineEdit* ChannelInputWindowController::channelField() const { return view_ ? view_->channelField : nullptr; }
QPushButton* ChannelInputWindowController::doneButton() const { return view_ ? view_->doneButton : nullptr; }
QPushButton* ChannelInputWindowController::cancelButton() const { return view_ ? view_->cancelButton : nullptr; }

std::unique_ptr<WindowController> makeChannelInputWindowController(std::function<MainWindowController*()> mainWindow) {
  ChannelInputController::Services services;
  // The main window is asked for at each selection, not when the controller is made; without one
  // the selection is dropped.
  services.selectChannel = [mainWindow = std::move(mainWindow)](const ChannelRef& channel) {
    if (MainWindowController* main = mainWindow ? mainWindow() : nullptr) main->selectChannel(channel, true);
  };
  return std::make_unique<ChannelInputWindowController>(std::move(services));
}

}  // namespace mirsk
