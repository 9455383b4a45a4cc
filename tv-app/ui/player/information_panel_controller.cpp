/*
 * Collects the texts of the programme being watched and puts them into a Qt tool window. A
 * notification posts a task to the scheduler, the task calls updateAppearances(), and that hands a
 * fresh texts() to the show callback, which fills the fields. The controller builds the window
 * before the logic, because awake() shows a first set of texts at once. On destruction the logic
 * goes first, so that no refresh reaches a window that is gone.
 */
#include "tv-app/ui/player/information_panel_controller.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <map>

#include "platform/ui/window_identity.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/ui/player/af_loader.h"

namespace mirsk {

namespace {

constexpr const char* kProgramUpdateWithServiceId = "ProgramUpdateWithServiceIdNotification";

// Members are filled one by one, so a caller may replace a single source and keep the rest. The
// defaults look up the shared objects at each call, and texts() can call all four members without
// testing them.
InformationPanelLogic::Sources withDefaults(InformationPanelLogic::Sources s) {
  if (!s.eventInfo) s.eventInfo = [] { return Control::sharedInstance().eventInfo(); };
  if (!s.lastChannel) s.lastChannel = [] { return Control::sharedInstance().lastChannelALL(); };
  if (!s.channels) s.channels = [] { return ChannelList::sharedInstance().channels(); };
  if (!s.currentChannel) s.currentChannel = [] { return ChannelList::sharedInstance().currentChannel(); };
  return s;
}

// Turns a close, whether by the user or through close(), into one callback. Accepting the event
// hides the widget, so the same window can be shown again.
class PanelWindow : public QWidget {
 public:
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (onClose) onClose();
    e->accept();
  }
};

}  // namespace

InformationPanelLogic::InformationPanelLogic(Sources sources, std::function<void(const InformationPanelTexts&)> show,
                                             quarn::ui::Scheduler& scheduler)
    : sources_(withDefaults(std::move(sources))),
      show_(std::move(show)),
      scheduler_(scheduler),
      self_(std::make_shared<InformationPanelLogic*>(this)) {}

InformationPanelLogic::~InformationPanelLogic() {
  auto& center = quarn::NotificationCenter::default_center();
  // A refresh already posted holds only a weak reference to self_, so it finds nothing to call
  // once this has run.
  for (auto id : observers_) center.remove_observer(id);
  *self_ = nullptr;
}

void InformationPanelLogic::awake() {
  auto& center = quarn::NotificationCenter::default_center();
  // The handler captures the weak reference and the scheduler instead of this, so it reads no
  // member on the notifying thread. A second awake() would register both observers again.
  std::weak_ptr<InformationPanelLogic*> weak = self_;
  quarn::ui::Scheduler* scheduler = &scheduler_;
  for (const char* name : {kDidSelectChannelNotification, kProgramUpdateWithServiceId})
    observers_.push_back(center.add_observer(name, nullptr, [weak, scheduler](const quarn::Notification&) {
      scheduler->post([weak] {
        const auto self = weak.lock();
        if (self && *self) (*self)->updateAppearances();
      });
    }));
  updateAppearances();
}

InformationPanelTexts InformationPanelLogic::texts() const {
  InformationPanelTexts t;
  const std::optional<Event> event = sources_.eventInfo();
  ChannelRef channel = sources_.lastChannel();
  // Only a channel of the list that is also its current one.
  if (channel) {
    const ChannelRef current = sources_.currentChannel();
    const std::optional<ChannelArray> list = sources_.channels();
    // Null list entries are skipped, and an absent list counts as not containing the channel.
    const bool listed = list && std::any_of(list->begin(), list->end(),
                                            [&](const ChannelRef& c) { return c && c->isEqual(*channel); });
    // The channel rows and the event rows are filled independently. If the last channel is A while
    // the list's current one is B, type, channel and service name stay empty, but the event's
    // title is still shown.
    if (!listed || !current || !current->isEqual(*channel)) channel = nullptr;
  }
  if (channel) {
    t.broadcastType = channel->displayBroadcastTypeName().value_or("");
    t.channel = channel->displayChannel();
    t.serviceName = channel->displayServiceName().value_or("");
  }
  if (event) {
    t.title = event->eventName.value_or("");
    const std::string date = dateStringFromEventInfo(*event);
    // A date text that starts with '-' leaves the date row empty.
    if (!date.empty() && date[0] != '-') t.date = date;
    t.description = detailStringFromEventInfo(*event);
  }
  return t;
}

void InformationPanelLogic::updateAppearances() {
  if (show_) show_(texts());
}

// The labels and the description are children of the window and live only as long as it does; the
// QPointer turns null if Qt deletes the window.
struct InformationPanelController::View {
  QPointer<PanelWindow> window;
  std::map<std::string, QLabel*> fields;
  QTextEdit* description = nullptr;
};

InformationPanelController::InformationPanelController(InformationPanelLogic::Sources sources,
                                                       quarn::ui::Scheduler& scheduler)
    : sources_(std::move(sources)), scheduler_(scheduler) {}

InformationPanelController::~InformationPanelController() {
  logic_.reset();
  if (view_ && view_->window) {
    // The callback captures this, so it is detached before the window is deleted. The window has
    // no Qt parent, which makes this the place that frees it.
    view_->window->onClose = nullptr;
    delete view_->window.data();
  }
}

void InformationPanelController::build() {
  view_ = std::make_unique<View>();
  auto* w = new PanelWindow;
  view_->window = w;
  quarn::ui::setWindowIdentity(w, "InformationPanelController");
  w->setWindowFlag(Qt::Tool);
  w->setWindowTitle(QString::fromStdString(localizedString("ProgramInfoPanelTitle")));
  w->onClose = [this] {
    // Gives one notifyWillClose() per showing: further close events are ignored until showWindow()
    // clears the flag.
    if (closed_) return;
    closed_ = true;
    notifyWillClose();
  };
  auto* form = new QFormLayout(w);
  const QFont arib = AFLoader::sharedLoader().aribFontWithSize(13.0);
  // The first string is both the Qt object name and the key used by show() and field(). The two
  // must match: show() looks up with operator[], which would yield a null label for an unknown
  // key.
  const std::pair<const char*, const char*> rows[] = {{"broadcastTypeField", "ProgramBroadcastTypeLabel"},
                                                      {"channelField", "ProgramChannelLabel"},
                                                      {"serviceNameField", "ProgramServiceNameLabel"},
                                                      {"titleField", "ProgramTitleLabel"},
                                                      {"dateField", "ProgramDateLabel"}};
  for (const auto& [name, caption] : rows) {
    auto* field = new QLabel(w);
    field->setObjectName(name);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (std::string(name) == "titleField") field->setFont(arib);
    view_->fields[name] = field;
    form->addRow(QString::fromStdString(localizedString(caption)), field);
  }
  view_->description = new QTextEdit(w);
  view_->description->setObjectName("descriptionView");
  view_->description->setReadOnly(true);
  view_->description->setFont(arib);
  view_->description->setStyleSheet(QStringLiteral("QTextEdit { color: white; background: #202020; }"));
  view_->description->document()->setDocumentMargin(5.0);
  form->addRow(QString::fromStdString(localizedString("ProgramDescriptionLabel")), view_->description);
  w->resize(420, 360);
  // Comes last because awake() calls show() straight away, and show() needs every field and the
  // description in place.
  logic_ = std::make_unique<InformationPanelLogic>(sources_, [this](const InformationPanelTexts& t) { show(t); },
                                                   scheduler_);
  logic_->awake();
}

void InformationPanelController::show(const InformationPanelTexts& t) {
  if (!view_) return;
  view_->fields["broadcastTypeField"]->setText(QString::fromStdString(t.broadcastType));
  view_->fields["channelField"]->setText(QString::fromStdString(t.channel));
  view_->fields["serviceNameField"]->setText(QString::fromStdString(t.serviceName));
  view_->fields["titleField"]->setText(QString::fromStdString(t.title));
  view_->fields["dateField"]->setText(QString::fromStdString(t.date));
  QTextEdit* d = view_->description;
  // Replacing the text drops the earlier block formats, so the spacing below has to be applied
  // again on each refresh.
  d->setPlainText(QString::fromStdString(t.description));
  // Line spacing 3 over the whole text, then back to its start.
  QTextCursor all(d->document());
  all.select(QTextCursor::Document);
  QTextBlockFormat spacing;
  spacing.setLineHeight(3.0, QTextBlockFormat::LineDistanceHeight);
  all.mergeBlockFormat(spacing);
  // A new cursor also drops any selection, so each refresh brings the reader back to the top.
  QTextCursor start(d->document());
  start.movePosition(QTextCursor::Start);
  d->setTextCursor(start);
  d->ensureCursorVisible();
}

void InformationPanelController::showWindow() {
  if (!view_) build();
  closed_ = false;
  // The logic keeps observing while the window is closed; this call also picks up changes that
  // came without a notification.
  logic_->updateAppearances();
  view_->window->show();
  view_->window->raise();
}

void InformationPanelController::close() {
  if (!view_ || !view_->window || closed_) return;
  // Goes through closeEvent(), so the flag and the notification are handled as for a close by the
  // user.
  view_->window->close();
}

QWidget* InformationPanelController::window() const { return view_ ? view_->window.data() : nullptr; }

QLabel* InformationPanelController::field(const char* name) const {
  if (!view_) return nullptr;
  // Uses find() so that asking for an unknown name gives null without adding an entry to the map.
  auto it = view_->fields.find(name);
  return it == view_->fields.end() ? nullptr : it->second;
}

QTextEdit* InformationPanelController::descriptionView() const { return view_ ? view_->description : nullptr; }

std::unique_ptr<WindowController> makeInformationPanelController() {
  return std::make_unique<InformationPanelController>();
}

}  // namespace mirsk
