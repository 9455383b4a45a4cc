/*
 * Builds the Qt widgets and windows around the connection, setup and settings controllers. The
 * controllers hold the state: where a page can change, its builder registers a closure with
 * setOnChange that copies the state into the widgets, and user signals call back into the
 * controller. Three window classes keep a logic object and swap the view when it announces a
 * change, while the settings panes are PaneWidgets that own their controller. The closures on both
 * sides hold bare pointers, so controller and view have to be taken down in step. Signals are
 * chosen, or guarded, so that a refresh does not come back as a user's action.
 */
#include "tv-app/ui/settings/settings_views.h"

#include <cstdio>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QScreen>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/foundation/dispatch.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window_identity.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/channel_views.h"
#include "tv-app/shell/number_formatters.h"
#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/settings/channel_scan_pane.h"
#include "tv-app/ui/settings/cloud_rec_pages.h"
#include "tv-app/ui/settings/cloud_rec_setting_pane.h"
#include "tv-app/ui/settings/closing_window.h"
#include "tv-app/ui/settings/connection_controllers.h"
#include "tv-app/ui/settings/disc_burn_pane.h"
#include "tv-app/ui/settings/epg_setting_pane.h"
#include "tv-app/ui/settings/home_network_pane.h"
#include "tv-app/ui/settings/info_setting_pane.h"
#include "tv-app/ui/settings/network_mode_views.h"
#include "tv-app/ui/settings/record_setting_pane.h"
#include "tv-app/ui/settings/remote_setting_panes.h"
#include "tv-app/ui/settings/settings_images.h"
#include "tv-app/ui/settings/view_setting_pane.h"
#include "tv-app/ui/settings/setup_pages.h"
#include "tv-app/ui/settings/splash_view.h"
#include "tv-app/ui/settings/tuner_setting_panes.h"
#include "tv-app/ui/settings/tv_setting_panes.h"
#include "tv-app/ui/settings/view_text.h"

namespace mirsk {

namespace {

// The parent owns the new widget and deletes it with itself, so callers keep bare pointers. The
// object name is more than a label: EasySettingWindow::showPage finds buttons by it, so a renamed
// "doneButton" would no longer get the focus.
template <typename T>
T* named(QWidget* parent, const char* name) {
  auto* w = new T(parent);
  w->setObjectName(name);
  return w;
}

QPushButton* button(QWidget* parent, const char* name, const std::string& titleKey) {
  auto* b = named<QPushButton>(parent, name);
  b->setText(text(titleKey));
  return b;
}

// An empty name or one without a readable file clears the label, so a gap in an animation shows
// nothing instead of the frame before it.
void showImage(QLabel* label, const std::string& name) {
  if (name.empty() || !settingsImageExists(name)) {
    label->clear();
    return;
  }
  label->setPixmap(QPixmap(QString::fromStdString(settingsImagePath(name))));
}

using WindowWidget = ClosingWindow<QWidget>;

// Controllers give frames with the origin at the bottom left, Qt wants it at the top left. On a
// screen 1080 high, a frame with y 100 and height 370 gets the top 1080 - 100 - 370 = 610.
// Fractions are cut off by the casts to int.
QRect topLeft(const quarn::ui::Rect& r, double screenHeight) {
  const quarn::ui::Rect t = quarn::ui::topLeftFromBottomLeft(r, screenHeight);
  return QRect(int(t.x), int(t.y), int(t.width), int(t.height));
}

// Without a primary screen the rectangle is empty, and the window logic is then given a width and
// height of 0.
QRect screenRect() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect();
}

// --- Connection panes ----------------------------------------------------------------------------

QWidget* connectionPaneView(ConnectionViewController* c, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("ConnectionViewController");
  auto* layout = new QVBoxLayout(view);
  auto* title = named<QLabel>(view, "titleField");
  auto* picture = named<QLabel>(view, "shapeOfMacView");
  auto* animation = named<QLabel>(view, "animationImageView");
  auto* message = named<QLabel>(view, "messageField");
  message->setWordWrap(true);
  auto* table = named<QTableWidget>(view, "tunerTableView");
  table->setColumnCount(2);
  table->horizontalHeader()->hide();
  table->verticalHeader()->hide();
  table->setAlternatingRowColors(true);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->horizontalHeader()->setStretchLastSection(true);
  auto* buttons = new QHBoxLayout;
  auto* select = button(view, "selectTunerButton", "SelectTuner");
  auto* done = button(view, "doneButton", "GoToNext");
  auto* terminate = button(view, "terminateButton", "Quit");
  buttons->addStretch();
  for (QPushButton* b : {select, done, terminate}) buttons->addWidget(b);
  layout->addWidget(title);
  auto* pictures = new QHBoxLayout;
  pictures->addWidget(picture);
  pictures->addWidget(animation);
  pictures->addStretch();
  layout->addLayout(pictures);
  layout->addWidget(message);
  layout->addWidget(table, 1);
  layout->addLayout(buttons);
  // Set while refresh runs and read by the selection handler. It sits in a shared_ptr because both
  // closures capture by copy: a plain bool would be copied into each, and the handler would not
  // see the change.
  auto refreshing = std::make_shared<bool>(false);
  auto refresh = [=] {
    *refreshing = true;
    title->setText(text(c->titleKey()));
    message->setText(c->message() ? QString::fromStdString(messageText(*c->message())) : QString());
    showImage(picture, c->computerPicture());
    picture->setVisible(c->computerPictureShown());
    showImage(animation, c->frame());
    animation->setVisible(c->animationShown());
    const size_t rows = c->numberOfRows();
    // The row count comes first, as setItem ignores a row outside the table. The table takes each
    // new item over and deletes the one it replaces, so nothing has to be freed here.
    table->setRowCount(int(rows));
    for (size_t r = 0; r < rows; ++r) {
      for (int col = 0; col < 2; ++col) {
        const ConnectionViewController::Cell cell = c->cell(r, col);
        // A cell holds either a text key, which is looked up, or a finished string, which is shown
        // as it is.
        table->setItem(int(r), col, new QTableWidgetItem(cell.isKey ? text(cell.text) : QString::fromStdString(cell.text)));
      }
    }
    // The controller's choice wins over whatever the table had selected. Both calls can send
    // itemSelectionChanged, which is why the flag is still set here.
    if (c->selectedRow()) {
      table->selectRow(int(*c->selectedRow()));
    } else {
      table->clearSelection();
    }
    table->setVisible(c->tableShown());
    table->setEnabled(c->tableEnabled());
    select->setVisible(c->selectTunerButtonShown());
    select->setEnabled(c->selectTunerButtonEnabled());
    done->setVisible(c->doneButtonShown());
    terminate->setVisible(c->terminateButtonShown());
    // A height of 0 or less sets no limit, and the view keeps the size it was given.
    if (c->viewHeight() > 0) view->setFixedHeight(c->viewHeight());
    *refreshing = false;
  };
  QObject::connect(table, &QTableWidget::itemSelectionChanged, view, [=] {
    // Without this check the refresh would report its own half-restored selection as the user's
    // and overwrite the controller's selected row.
    if (*refreshing) return;
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    // Selection is by single whole rows, so there is at most one range and its top row is the
    // chosen row; an empty selection goes to the controller as no row.
    c->selectRow(ranges.isEmpty() ? std::nullopt : std::optional<size_t>(size_t(ranges.first().topRow())));
  });
  QObject::connect(select, &QPushButton::clicked, view, [c] { c->selectTunerButtonPressed(); });
  QObject::connect(done, &QPushButton::clicked, view, [c] { c->done(); });
  QObject::connect(terminate, &QPushButton::clicked, view, [c] { c->terminateButtonPressed(); });
  // The first refresh is called by hand: the controller can report to this view only from now on,
  // and the widgets would otherwise stay blank until its next change.
  c->setOnChange(refresh);
  refresh();
  return view;
}

QWidget* reconnectionPaneView(ReConnectionViewController* c, QWidget* parent) {
  // Unlike connectionPaneView, this builder does not refresh at the end: the labels stay empty
  // until the controller reports its first change. ConnectionWindow calls awake() once the pane is
  // built.
  auto* view = new QWidget(parent);
  view->setObjectName("ReConnectionViewController");
  auto* stack = new QStackedLayout(view);
  // StackAll keeps all layers visible at once and puts the current widget on top, so the splash
  // can lie over the network tuner's pane without that pane being hidden.
  stack->setStackingMode(QStackedLayout::StackAll);
  // The network tuner's pane: the computer, the animation and the message.
  auto* brisca = named<QWidget>(view, "briscaConnectionView");
  auto* layout = new QVBoxLayout(brisca);
  auto* picture = named<QLabel>(brisca, "shapeOfMacView");
  auto* animation = named<QLabel>(brisca, "animationImageView");
  auto* horizontal = named<QLabel>(brisca, "animationImageViewHorizontal");
  auto* message = named<QLabel>(brisca, "messageField");
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignCenter);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(picture);
  row->addWidget(animation);
  row->addWidget(horizontal);
  row->addStretch();
  layout->addStretch();
  layout->addLayout(row);
  layout->addWidget(message);
  layout->addStretch();
  stack->addWidget(brisca);
  // The pane decides on the splash when it awakes, after this view is built: the splash view is
  // made at the first change that shows it, and raised over the network tuner's pane.
  auto splash = std::make_shared<QPointer<QWidget>>();
  c->setOnChange([=] {
    // The QPointer reads as null until the splash is made, and again if Qt deletes it, so later
    // changes with splashShown() still true do not build a second one.
    if (c->splashShown() && !*splash) {
      *splash = makeSplashView(view);
      stack->insertWidget(0, *splash);
      stack->setCurrentWidget(*splash);
    }
    message->setText(c->message() ? QString::fromStdString(messageText(*c->message())) : QString());
    showImage(picture, c->computerPicture());
    // The direction can differ from one change to the next. The frame goes into the label for the
    // current direction and the other label is hidden on each change, so the two are not seen
    // together.
    QLabel* shown = c->horizontalAnimation() ? horizontal : animation;
    QLabel* hidden = c->horizontalAnimation() ? animation : horizontal;
    showImage(shown, c->frame());
    shown->setVisible(c->animationShown());
    hidden->setVisible(false);
  });
  return view;
}

QWidget* selectPaneView(SelectConnectionViewController* c, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("SelectConnectionViewController");
  auto* layout = new QVBoxLayout(view);
  auto* tab = named<QLabel>(view, "tabView");
  // Not meant for the eye: the hidden label carries the tab's identifier as text.
  tab->setText(QString::fromStdString(c->tab()));
  tab->hide();
  layout->addStretch();
  const std::string shown = c->tab();
  // The fields remote and cloud say under which tab a choice is offered. With the table below,
  // ALL_TAB offers all four, REMOTE_TAB the first three, and CLOUD_TAB home and cloud; a tab with
  // another name offers none.
  struct Choice {
    const char* name;
    const char* key;
    SelectConnectionViewController::Mode mode;
    bool remote, cloud;
  };
  const Choice choices[] = {
      {"homeModeButton", "HomeMode", SelectConnectionViewController::Mode::Home, true, true},
      {"remoteModeButton", "RemoteMode", SelectConnectionViewController::Mode::Remote, true, false},
      {"remoteReservationModeButton", "RemoteReservationMode", SelectConnectionViewController::Mode::RemoteReservation,
       true, false},
      {"cloudModeButton", "CloudMode", SelectConnectionViewController::Mode::Cloud, false, true},
  };
  // The keyboard reaches the offered choices: the first takes the focus, Tab moves along them
  // in their order and Space presses the one with the focus.
  QPushButton* previous = nullptr;
  for (const Choice& ch : choices) {
    const bool offered = shown == "ALL_TAB" || (shown == "REMOTE_TAB" && ch.remote) || (shown == "CLOUD_TAB" && ch.cloud);
    if (!offered) continue;
    QPushButton* b = button(view, ch.name, ch.key);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoDefault(false);
    // Copied out because ch refers into a local array that is gone by the time of the click.
    const auto mode = ch.mode;
    QObject::connect(b, &QPushButton::clicked, view, [c, mode] { c->choose(mode); });
    layout->addWidget(b);
    if (previous) {
      QWidget::setTabOrder(previous, b);
    } else {
      // Focus given to the view passes on to the first offered button; ConnectionWindow::build
      // relies on this when it calls setFocus on the pane. With no choice offered there is no
      // proxy.
      view->setFocusProxy(b);
    }
    previous = b;
  }
  layout->addStretch();
  return view;
}

// --- Setup pages ---------------------------------------------------------------------------------

QWidget* agreementPageView(AgreementViewController* c, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("AgreementViewController");
  auto* layout = new QVBoxLayout(view);
  auto* agreement = named<QTextBrowser>(view, "agreementTextView");
  agreement->setReadOnly(true);
  agreement->setOpenExternalLinks(false);
  const QString link = text("CollectLogAgreement2").toHtmlEscaped();
  // The three texts are escaped before they are joined, so an & or < in a translation shows as a
  // character and the anchor is the only markup. The link serves as both target and visible text.
  agreement->setHtml(text("CollectLogAgreement1").toHtmlEscaped() + "<a href=\"" + link +
                     "\" style=\"color:blue;text-decoration:underline\">" + link + "</a>" +
                     text("CollectLogAgreement3").toHtmlEscaped());
  auto* footer = named<QLabel>(view, "agreementTextFooter");
  footer->setText(text("Setting_CollectLog_TextFooter"));
  footer->setWordWrap(true);
  auto* check = named<QCheckBox>(view, "agreementCheckBox");
  check->setText(text("Setting_CollectLog_CheckBox"));
  auto* checkFooter = named<QLabel>(view, "agreementCheckboxFooter");
  checkFooter->setText(text("Setting_CollectLog_CheckboxFooter"));
  auto* next = button(view, "agreementNextButton", "GoToNext");
  // As the default button it is pressed by Return as well as by a click.
  next->setDefault(true);
  next->setAutoDefault(true);
  layout->addWidget(agreement, 1);
  layout->addWidget(footer);
  layout->addWidget(check);
  layout->addWidget(checkFooter);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(next);
  layout->addLayout(row);
  // The footer under the check box and the next button belong to the first run. When firstRun() is
  // false both are hidden, which suits the same view inside makeAgreementSettingPane, where no
  // page follows.
  auto refresh = [=] {
    check->setChecked(c->checked());
    checkFooter->setVisible(c->firstRun());
    next->setVisible(c->firstRun());
  };
  // The clicked signal is sent for the user's action and not for setChecked, so the refresh above
  // can set the box without a guard. The other check boxes in these panes are connected through
  // the same signal and gain the same.
  QObject::connect(check, &QCheckBox::clicked, view, [c](bool on) { c->checkAgreement(on); });
  QObject::connect(next, &QPushButton::clicked, view, [c] { c->done(); });
  c->setOnChange(refresh);
  refresh();
  return view;
}

// Serves both guide pages and is also the fallback of makePageView. The content is fixed when the
// view is built, so no refresh is registered. A className() other than GuideViewController gets
// the network guide's text, and an empty picture leaves the image area blank.
QWidget* guidePageView(FinishingViewController* c, const std::string& picture, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName(QString::fromStdString(c->className()));
  auto* layout = new QVBoxLayout(view);
  auto* message = named<QLabel>(view, "guideMessageField");
  message->setWordWrap(true);
  message->setText(text(c->className() == "GuideViewController" ? "GuideMessage" : "NetworkGuideMessage"));
  auto* image = named<QLabel>(view, "shapeOfMacImageView");
  showImage(image, picture);
  auto* next = button(view, "doneButton", "GoToNext");
  next->setDefault(true);
  next->setAutoDefault(true);
  layout->addWidget(message);
  layout->addWidget(image, 1, Qt::AlignCenter);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(next);
  layout->addLayout(row);
  QObject::connect(next, &QPushButton::clicked, view, [c] { c->done(); });
  return view;
}

// The cloud-recording pages: a message and the page's buttons in a row, each button calling the
// page's done with itself as the sender.
QWidget* cloudRecPageView(FinishingViewController* page, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName(QString::fromStdString(page->className()));
  auto* layout = new QVBoxLayout(view);
  auto* message = named<QLabel>(view, "messageField");
  message->setWordWrap(true);
  layout->addWidget(message, 1);
  auto* row = new QHBoxLayout;
  row->addStretch();
  layout->addLayout(row);
  // Adds one button to the row and wires it to its action. The capture by reference holds because
  // the lambda is called only while this function runs; the action itself is moved into the
  // connection and lasts until the button or the view goes. The button is returned so that the
  // caller can make it the default or change its text.
  auto add = [&](const char* name, const char* key, std::function<void()> action) {
    QPushButton* b = button(view, name, key);
    row->addWidget(b);
    QObject::connect(b, &QPushButton::clicked, view, std::move(action));
    return b;
  };
  // The page's dynamic type picks the texts and buttons. The last branch takes the pages that have
  // no sender to tell apart: their one button calls done() without an argument, and className()
  // chooses between the logged-in and the registered message.
  if (auto* g = dynamic_cast<CloudRecGuideViewController*>(page)) {
    using S = CloudRecGuideViewController::Sender;
    message->setText(text("CloudRecGuideMessage"));
    QPushButton* skip = add("skipButton", "CloudRecSkipButton", [g] { g->done(S::kSkip); });
    add("settingButton", "CloudRecGuideSettingButton", [g] { g->done(S::kSetting); })->setDefault(true);
    auto refresh = [g, skip] { skip->setVisible(!g->skipButtonHidden()); };
    // The callback is in place before viewWillAppear(), so a change reported there reaches the
    // skip button.
    g->setOnChange(refresh);
    g->viewWillAppear();
  } else if (auto* i = dynamic_cast<CloudRecIntroductionViewController*>(page)) {
    using S = CloudRecIntroductionViewController::Sender;
    message->setText(text("CloudRecIntroductionMessage"));
    add("loginButton", "CloudRecIntroductionLoginButton", [i] { i->done(S::kLogin); });
    add("startButton", "CloudRecIntroductionStartButton", [i] { i->done(S::kStart); })->setDefault(true);
  } else if (auto* l = dynamic_cast<CloudRecLoggingInViewController*>(page)) {
    using S = CloudRecLoggingInViewController::Sender;
    message->setText(text("CloudRecLoggingInMessage"));
    add("backButton", "CloudRecBackButton", [l] { l->done(S::kBack); });
    add("skipButton", "CloudRecSkipButton", [l] { l->done(S::kSkip); });
    add("loginButton", "CloudRecIntroductionLoginButton", [l] { l->done(S::kLogin); })
        ->setText(text("CloudRecLoggingInLoginButton"));
  } else {
    message->setText(text(page->className() == kCloudRecLoggedInViewController ? "CloudRecLoggedInMessage"
                                                                                : "CloudRecRegisteredMessage"));
    add("doneButton", "CloudRecDoneButton", [page] { page->done(); })->setDefault(true);
  }
  return view;
}

QWidget* channelScanPaneView(ChannelScanViewController* c, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("ChannelScanViewController");
  auto* layout = new QVBoxLayout(view);
  auto* message = named<QLabel>(view, "messageField");
  message->setWordWrap(true);
  // The area and the broadcast types on rows of their own: the type buttons' texts need the
  // page's width in either language.
  auto* form = new QGridLayout;
  auto* areaLabel = named<QLabel>(view, "areaLabel");
  areaLabel->setText(text("AreaSelectLabel"));
  auto* area = named<QComboBox>(view, "areaButton");
  // Each entry carries its area tag as item data. The refresh and the handler both go through that
  // tag, so the order of the list can change without touching them.
  for (const ChannelScanViewController::AreaItem& item : ChannelScanViewController::areaItems())
    area->addItem(text(item.titleKey), item.tag);
  auto* typeLabel = named<QLabel>(view, "broadcastTypeLabel");
  typeLabel->setText(text("ScanBroadcastTypeLabel"));
  auto* selector = named<QWidget>(view, "broadcastTypeSelector");
  auto* segments = new QHBoxLayout(selector);
  segments->setContentsMargins(0, 0, 0, 0);
  auto* group = new QButtonGroup(selector);
  group->setExclusive(true);
  const std::vector<std::string> labels = c->segmentLabels();
  // The first of four segments is "all" (tag 3); the others are TR, BS and CS (0, 1, 2).
  for (size_t i = 0; i < labels.size(); ++i) {
    // With a single label the button gets tag 0, the tag that TR has among four. The controller
    // deals in these tags and not in button positions.
    const int tag = labels.size() == 1 ? 0 : (i == 0 ? 3 : int(i) - 1);
    auto* b = new QPushButton(text(labels[i]), selector);
    b->setObjectName(QString("segment%1").arg(tag));
    b->setCheckable(true);
    group->addButton(b, tag);
    segments->addWidget(b);
  }
  form->addWidget(areaLabel, 0, 0);
  form->addWidget(area, 0, 1, Qt::AlignLeft);
  form->addWidget(typeLabel, 1, 0);
  form->addWidget(selector, 1, 1, Qt::AlignLeft);
  form->setColumnStretch(1, 1);
  auto* attenuator = named<QCheckBox>(view, "attenuatorCheckBox");
  attenuator->setText(text("Attenuator"));
  auto* result = named<QWidget>(view, "resultBaseView");
  auto* resultLayout = new QVBoxLayout(result);
  resultLayout->setContentsMargins(0, 0, 0, 0);
  auto* start = named<QPushButton>(view, "startCanncelButton");
  auto* done = named<QPushButton>(view, "doneButton");
  done->setText(text(c->doneButtonTitle()));
  layout->addWidget(message);
  layout->addLayout(form);
  layout->addWidget(attenuator);
  layout->addWidget(result, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(start);
  row->addStretch();
  row->addWidget(done);
  layout->addLayout(row);

  // What the result area holds at the moment. The field views is the resultViews() count that the
  // widget was built for; it starts at -1, so the first refresh finds a count of zero or more to
  // be different and builds a view.
  struct Shown {
    ChannelScanViewController::Result kind = ChannelScanViewController::Result::ChannelList;
    int views = -1;
    QWidget* widget = nullptr;
  };
  // Shared, because a closure that is not mutable cannot change its own copies, and this state has
  // to last from one refresh to the next.
  auto shown = std::make_shared<Shown>();
  auto refreshing = std::make_shared<bool>(false);
  auto refresh = [=] {
    *refreshing = true;
    message->setVisible(c->messageShown());
    message->setText(text(c->messageKey()));
    start->setText(text(c->startButtonTitle()));
    start->setEnabled(c->startButtonEnabled());
    done->setVisible(c->doneButtonShown());
    area->setEnabled(c->areaEnabled());
    // findData answers -1 for a tag that is not in the list, and the box then shows no area.
    area->setCurrentIndex(area->findData(c->selectedAreaTag()));
    selector->setEnabled(c->segmentsEnabled());
    // A tag without a button, possible when there is a single segment, leaves the checks as they
    // are.
    if (QAbstractButton* b = group->button(c->selectedSegmentTag())) b->setChecked(true);
    attenuator->setVisible(c->attenuatorShown());
    attenuator->setEnabled(c->attenuatorEnabled());
    attenuator->setChecked(c->attenuatorChecked());
    // resultViews() works as a generation count: the widget is thrown away and rebuilt when the
    // number changes, even if the kind is the same, and is updated in place otherwise. If the
    // count goes from 1 to 2 with Progress both times, the old progress view is deleted and a new
    // one takes its place.
    if (shown->views != c->resultViews()) {
      // A fresh result view: the progress or the channel list.
      delete shown->widget;
      shown->kind = c->result();
      shown->views = c->resultViews();
      shown->widget = shown->kind == ChannelScanViewController::Result::Progress
                          ? makeProgressView(result)
                          : makeChannelListView(c->resultBroadcastType(), result);
      resultLayout->addWidget(shown->widget);
    }
    // Asks the stored kind and not c->result(), so the setter matches the widget that is really
    // there even if the result changes without a new count.
    if (shown->kind == ChannelScanViewController::Result::Progress) {
      setProgressViewProgress(shown->widget, c->progress());
    } else {
      setChannelListBroadcastType(shown->widget, c->resultBroadcastType());
    }
    *refreshing = false;
  };
  // The activated signal is sent for the user's pick and not for setCurrentIndex, so the refresh
  // does not come back here as a choice.
  QObject::connect(area, QOverload<int>::of(&QComboBox::activated), view,
                   [c, area](int index) { c->selectArea(area->itemData(index).toInt()); });
  QObject::connect(group, &QButtonGroup::idClicked, view, [c](int tag) { c->selectBroadcastType(tag); });
  QObject::connect(attenuator, &QCheckBox::clicked, view, [c](bool on) { c->attenuatorChecked(on); });
  QObject::connect(start, &QPushButton::clicked, view, [c] { c->toggleStartCanncel(); });
  QObject::connect(done, &QPushButton::clicked, view, [c] { c->done(); });
  c->setOnChange(refresh);
  refresh();
  return view;
}

// --- Settings panes ------------------------------------------------------------------------------

// A pane's widget that owns its controller (freed before the child widgets) and tells it when
// it is about to show.
template <typename Controller>
class PaneWidget : public QWidget {
 public:
  PaneWidget(std::unique_ptr<Controller> controller, QWidget* parent)
      : QWidget(parent), controller_(std::move(controller)) {}
  Controller* controller() const { return controller_.get(); }
  // Optional; builders that need a step at each showing set it once their widgets exist.
  std::function<void()> on_show;

 protected:
  void showEvent(QShowEvent* e) override {
    // Qt also sends a show event when a minimised window comes back, so on_show can run many times
    // in a pane's life and has to bear repetition.
    QWidget::showEvent(e);
    if (on_show) on_show();
  }

 private:
  // As a member it is destroyed while the QWidget base still holds the children, so a change
  // reported from the controller's destructor would still find live widgets.
  std::unique_ptr<Controller> controller_;
};

QWidget* waveIntensityPaneView(WaveIntensityViewController* c, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("WaveIntensityViewController");
  auto* layout = new QVBoxLayout(view);
  auto* intensity = named<QLabel>(view, "intensityTextFiled");
  QFont big = intensity->font();
  big.setPixelSize(36);
  intensity->setFont(big);
  intensity->setAlignment(Qt::AlignCenter);
  layout->addWidget(intensity);
  // Four paragraphs matched by index to aboutKeys(): the refresh reads entries 0 to 3, so the
  // controller has to supply at least four.
  QLabel* about[4];
  for (int i = 0; i < 4; ++i) {
    // The temporary string lasts to the end of the statement, which is long enough, as
    // setObjectName copies the characters.
    about[i] = named<QLabel>(view, ("aboutWaveIntensity" + std::to_string(i)).c_str());
    about[i]->setWordWrap(true);
    layout->addWidget(about[i]);
  }
  auto* box = named<QGroupBox>(view, "attenuatorBox");
  auto* boxLayout = new QVBoxLayout(box);
  auto* check = named<QCheckBox>(box, "attenuatorCheckBox");
  check->setText(text("Attenuator"));
  boxLayout->addWidget(check);
  layout->addWidget(box);
  layout->addStretch();
  auto refresh = [=] {
    intensity->setText(QString::fromStdString(c->intensity()));
    for (int i = 0; i < 4; ++i) about[i]->setText(text(c->aboutKeys()[size_t(i)]));
    box->setVisible(c->attenuatorShown());
    check->setVisible(c->attenuatorShown());
    check->setEnabled(c->attenuatorEnabled());
    check->setChecked(c->attenuatorOn());
  };
  QObject::connect(check, &QCheckBox::clicked, view, [c](bool on) { c->attenuatorChecked(on); });
  c->setOnChange(refresh);
  refresh();
  return view;
}

QWidget* tvSettingPaneView(TvSettingViewController* c, QWidget* parent) {
  auto* tabs = named<QTabWidget>(parent, "tabView");
  const std::vector<TvSettingViewController::Tab> items = TvSettingViewController::tabs();
  for (const TvSettingViewController::Tab& t : items) {
    // An identifier other than ChannelScan gets the intensity pane, so a new kind of tab needs a
    // branch of its own here.
    QWidget* page = t.identifier == "ChannelScan" ? channelScanPaneView(&c->scanPane(), tabs)
                                                  : waveIntensityPaneView(&c->intensityPane(), tabs);
    // The identifier is stored on the page itself, so the handler below finds it from the widget
    // and does not depend on the order of the tabs.
    page->setProperty("identifier", QString::fromStdString(t.identifier));
    tabs->addTab(page, text(t.labelKey));
  }
  // Connected after the tabs were added: the first addTab makes its page current and sends
  // currentChanged, and that signal then does not reach the controller as a switch.
  QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [c, tabs](int index) {
    if (QWidget* page = tabs->widget(index)) c->selectTab(page->property("identifier").toString().toStdString());
  });
  return tabs;
}

// The layout installs itself on the group box given as its parent, so callers add their widgets
// through layout().
QGroupBox* box(QWidget* parent, const char* name) {
  auto* b = named<QGroupBox>(parent, name);
  new QVBoxLayout(b);
  return b;
}

QWidget* tunerInitializePaneView(TunerInitializeViewController* c, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("TunerInitializeViewController");
  auto* layout = new QVBoxLayout(view);
  // The tuner's reset.
  QGroupBox* tunerBox = box(view, "tunerInitializeBox");
  auto* tunerField = named<QLabel>(tunerBox, "tunerInitializeField");
  tunerField->setWordWrap(true);
  auto* tunerButton = named<QPushButton>(tunerBox, "briscaInitializeButton");
  tunerBox->layout()->addWidget(tunerField);
  tunerBox->layout()->addWidget(tunerButton);
  layout->addWidget(tunerBox);
  // The inner tab view: the tuner's disk (0) or the recording folder (1).
  auto* inner = named<QStackedWidget>(view, "tabView");
  auto* diskTab = new QWidget(inner);
  auto* diskLayout = new QVBoxLayout(diskTab);
  diskLayout->setContentsMargins(0, 0, 0, 0);
  QGroupBox* initBox = box(diskTab, "hddInitializeBox");
  // The height is the controller's constant, so the box does not grow with its text; a longer text
  // that wraps to more lines has to fit into it.
  initBox->setFixedHeight(int(TunerInitializeViewController::kHddInitializeBoxHeight));
  auto* initLabel = named<QLabel>(initBox, "hddInitializeLabel");
  initLabel->setWordWrap(true);
  auto* initButton = named<QPushButton>(initBox, "hddInitializeButton");
  initBox->layout()->addWidget(initLabel);
  initBox->layout()->addWidget(initButton);
  QGroupBox* infoBox = box(diskTab, "hddInformationBox");
  infoBox->setFixedHeight(int(TunerInitializeViewController::kHddInformationBoxHeight));
  QLabel* fields[4];
  const char* fieldNames[4] = {"hddInformationField", "storageUsedTimeField", "storageFreeTimeField",
                               "storageReservedTimeField"};
  for (int i = 0; i < 4; ++i) {
    fields[i] = named<QLabel>(infoBox, fieldNames[i]);
    infoBox->layout()->addWidget(fields[i]);
  }
  diskLayout->addWidget(initBox);
  diskLayout->addWidget(infoBox);
  diskLayout->addStretch();
  auto* folderTab = new QWidget(inner);
  auto* folderLayout = new QVBoxLayout(folderTab);
  folderLayout->setContentsMargins(0, 0, 0, 0);
  QGroupBox* usbBox = box(folderTab, "hddInformationBox_Usb");
  auto* freeUsb = named<QLabel>(usbBox, "storageFreeTimeField_Usb");
  auto* volumes = named<QComboBox>(usbBox, "recVolumePopUpButton");
  usbBox->layout()->addWidget(freeUsb);
  usbBox->layout()->addWidget(volumes);
  folderLayout->addWidget(usbBox);
  folderLayout->addStretch();
  inner->addWidget(diskTab);
  inner->addWidget(folderTab);
  layout->addWidget(inner);
  auto* deleteAll = button(view, "deleteAllContentsButton", "DeleteAllContents");
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(deleteAll);
  layout->addLayout(row);
  layout->addStretch();

  auto refreshing = std::make_shared<bool>(false);
  auto refresh = [=] {
    *refreshing = true;
    tunerBox->setVisible(!c->tunerInitializeBox().hidden);
    tunerField->setText(text(c->tunerInitializeFieldKey()));
    tunerButton->setText(QString::fromStdString(c->briscaInitializeButtonTitle()));
    tunerButton->setEnabled(c->briscaInitializeButtonEnabled());
    initBox->setVisible(!c->hddInitializeBox().hidden);
    initLabel->setText(text(c->hddInitializeLabelKey()));
    initButton->setText(QString::fromStdString(c->hddInitializeButtonTitle()));
    initButton->setEnabled(c->hddInitializeButtonEnabled());
    infoBox->setTitle(text(c->hddInformationBox().titleKey));
    // The getters return references, and the pointers to them are used up within this refresh and
    // not kept. Their order has to match fieldNames.
    const std::string* texts[4] = {&c->hddInformationField(), &c->storageUsedTimeField(), &c->storageFreeTimeField(),
                                   &c->storageReservedTimeField()};
    for (int i = 0; i < 4; ++i) fields[i]->setText(QString::fromStdString(*texts[i]));
    usbBox->setTitle(text(c->hddInformationBoxUsb().titleKey));
    freeUsb->setText(QString::fromStdString(c->storageFreeTimeFieldUsb()));
    inner->setCurrentIndex(c->innerTab());
    // With the reset box hidden, the inner view is held at the height the controller gives.
    // setFixedHeight sets both the minimum and the maximum, so both have to be lifted again when
    // the box comes back, or the old height would stick.
    if (c->tunerInitializeBox().hidden) {
      inner->setFixedHeight(int(c->tabViewFrame().height));
    } else {
      inner->setMinimumHeight(0);
      inner->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // The list is rebuilt from nothing at each change, which keeps an item's position equal to its
    // index in volumeItems(); the handler passes the position on as such an index.
    volumes->clear();
    for (const TunerInitializeViewController::VolumeItem& item : c->volumeItems()) {
      volumes->addItem(QString::fromStdString(item.title), QString::fromStdString(item.path));
      // The strike goes on a copy of the box's font, set as data of the item just added, at
      // count() - 1; the other items keep their font.
      if (item.struckThrough) {
        QFont struck = volumes->font();
        struck.setStrikeOut(true);
        volumes->setItemData(volumes->count() - 1, struck, Qt::FontRole);
      }
    }
    if (c->selectedVolume()) volumes->setCurrentIndex(int(*c->selectedVolume()));
    *refreshing = false;
  };
  QObject::connect(tunerButton, &QPushButton::clicked, view, [c] { c->tunerInitClicked(); });
  QObject::connect(initButton, &QPushButton::clicked, view, [c] { c->hddInitButtonClicked(); });
  QObject::connect(deleteAll, &QPushButton::clicked, view, [c] { c->deleteAllContentsButtonClicked(); });
  QObject::connect(volumes, QOverload<int>::of(&QComboBox::activated), view, [c, refreshing](int index) {
    // The sign is tested before the cast: -1 turned into size_t would be an enormous index.
    if (!*refreshing && index >= 0) c->selectVolume(size_t(index));
  });
  c->setOnChange(refresh);
  refresh();
  return view;
}

// --- The windows ---------------------------------------------------------------------------------

class ConnectionWindow : public WindowController {
 public:
  // Takes the context by value, so the window has its own copies of the functions and does not
  // depend on the caller's object.
  explicit ConnectionWindow(SettingsContext context) : context_(std::move(context)) {}
  // The order matters. The observer goes first, so no state change is delivered to it during the
  // rest of the teardown. The logic goes before the window, because its controllers' change
  // closures hold bare pointers to the pane's labels.
  ~ConnectionWindow() override {
    *alive_ = false;
    // The token is 0 when nothing is registered. closing() sets it back to 0, so the observer is
    // removed once whether or not the window was closed before it is destroyed.
    if (stateLog_ && context_.removeSessionObserver) context_.removeSessionObserver(stateLog_);
    logic_.reset();
    deleteWindow(window_);
  }

  void showWindow() override {
    // The window is built on the first call; later calls show the same one again with its state as
    // it stands.
    if (window_) {
      window_->show();
      return;
    }
    const QRect screen = screenRect();
    // This observer writes each session state to stderr and does nothing else. It captures
    // nothing, so it does not depend on this window object.
    if (context_.addSessionObserver) {
      stateLog_ = context_.addSessionObserver([](int64_t state) {
        std::fprintf(stderr, "connection window: state %lld\n", static_cast<long long>(state));
      });
    }
    window_ = new WindowWidget;
    quarn::ui::setWindowIdentity(window_, "ConnectionWindowController");
    window_->setWindowTitle(text("Brisca"));
    logic_ = std::make_unique<ConnectionWindowController>(context_, screen.width(), screen.height());
    // The closures hold a weak pointer because the logic may call them late: once this object is
    // destroyed lock() gives null, and no member is touched.
    std::weak_ptr<bool> alive = alive_;
    logic_->close = [this, alive] {
      if (alive.lock()) close();
    };
    // A change of the logic means another pane, not new text in the same one; for the latter the
    // panes follow their own controllers.
    logic_->on_change = [this] { build(); };
    window_->on_close = [this] { closing(); };
    // build() does not wake the pane on this first call, because the window is not visible yet. It
    // is woken below, once it is on screen, and so only once.
    build();
    window_->show();
    if (auto* pane = logic_->connectionViewController()) pane->awake();
  }

  void close() override {
    // The close button arrives through on_close and the program through here. Both meet in
    // closing(), and closed_ keeps the second from doing the work again. The widget is hidden and
    // not deleted; the destructor does that.
    if (closed_) return;
    closing();
    if (window_) window_->hide();
  }

  QWidget* widget() const { return window_; }

 private:
  void closing() {
    // The flag is set before the calls below, so a close() that they set off in turn returns at
    // once.
    if (closed_) return;
    closed_ = true;
    if (stateLog_ && context_.removeSessionObserver) context_.removeSessionObserver(stateLog_);
    stateLog_ = 0;
    if (logic_) logic_->windowWillClose();
    notifyWillClose();
  }

  void build() {
    const QRect screen = screenRect();
    // Changing a shown window's flags hides it (Qt re-parents it): shown again below, so the
    // pane that follows the choice is seen and starts its connection.
    const bool shown = window_->isVisible();
    // CustomizeWindowHint drops the default decorations, so a titled window has just the parts
    // listed here; an untitled one has no frame at all.
    const Qt::WindowFlags flags = logic_->titled() ? Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                                                         Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint
                                                   : Qt::Window | Qt::FramelessWindowHint;
    // Compared first, so a window already in the right style is not hidden for nothing.
    if (window_->windowFlags() != flags) window_->setWindowFlags(flags);
    window_->setGeometry(topLeft(logic_->frame(), screen.height()));
    // build() can run from inside a click on the old pane, when a mode is chosen. The pane is
    // therefore hidden now and deleted when control is back in the event loop; deleting it here
    // would take the button away in the middle of its own signal.
    if (pane_) {
      pane_->hide();
      pane_->deleteLater();
      pane_ = nullptr;
    }
    // The choice comes first; once it is gone, the type of the connection controller picks the
    // view. If neither is there, pane_ stays null and the window is empty.
    if (auto* select = logic_->selectViewController()) {
      pane_ = selectPaneView(select, window_);
    } else if (auto* c = dynamic_cast<ConnectionViewController*>(logic_->connectionViewController())) {
      pane_ = connectionPaneView(c, window_);
    } else if (auto* r = dynamic_cast<ReConnectionViewController*>(logic_->connectionViewController())) {
      pane_ = reconnectionPaneView(r, window_);
    }
    if (pane_) {
      // The window has no layout for the pane, so the pane is fitted to it by hand at each build.
      pane_->setGeometry(QRect(QPoint(0, 0), window_->size()));
      pane_->show();
      // The choice's first button (its focus proxy) takes the keyboard.
      if (logic_->selectViewController()) pane_->setFocus(Qt::OtherFocusReason);
    }
    if (shown && !window_->isVisible()) window_->show();
    // A pane put into a window already on screen is woken here, after its view exists and has set
    // its callback, so what it reports on waking is shown.
    if (shown && !logic_->selectViewController()) {
      if (auto* pane = logic_->connectionViewController()) pane->awake();
    }
  }

  SettingsContext context_;
  WindowWidget* window_ = nullptr;
  QWidget* pane_ = nullptr;
  std::unique_ptr<ConnectionWindowController> logic_;
  int stateLog_ = 0;
  // Once true it stays true: a window object goes through closing once.
  bool closed_ = false;
  // The closures do not look at the value: they hold weak pointers to it, and those fail to lock
  // when this object is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class EasySettingWindow : public WindowController {
 public:
  explicit EasySettingWindow(SettingsContext context) : context_(std::move(context)) {}
  ~EasySettingWindow() override {
    *alive_ = false;
    logic_.reset();
    deleteWindow(window_);
  }

  void showWindow() override {
    if (window_) {
      window_->show();
      return;
    }
    window_ = new WindowWidget;
    quarn::ui::setWindowIdentity(window_, "EasySettingWindowController");
    // Titled and minimisable, without a close button.
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
    window_->on_close = [this] { closing(); };
    const QRect screen = screenRect();
    // A copy for the page factory, which then does not reach back into this window for its
    // context.
    SettingsContext context = context_;
    // Two functions steer the wizard: the first turns a page name into a controller, the second
    // gives the size of a page. A name that the factory does not list itself falls to
    // makeCloudRecPage.
    logic_ = std::make_unique<EasySettingWindowController>(
        context_, screen.width(), screen.height(),
        [context](const std::string& name) -> std::unique_ptr<FinishingViewController> {
          if (name == "AgreementViewController") return std::make_unique<AgreementViewController>();
          // An unset isNoteType counts as no, so a context that leaves the slot empty can still
          // build this page.
          if (name == "GuideViewController")
            return std::make_unique<GuideViewController>(context.isNoteType && context.isNoteType());
          // This page has no class of its own: a plain page is given the name, and makePageView
          // draws it through its fallback.
          if (name == "NetworkGuideViewController") {
            auto page = std::make_unique<FinishingViewController>();
            page->setNibName(name);
            return page;
          }
          if (name == "ConnectionViewController") return std::make_unique<ConnectionViewController>(context);
          if (name == "ChannelScanViewController") return std::make_unique<ChannelScanViewController>(context);
          return makeCloudRecPage(name, context);
        },
        [](const FinishingViewController& page) {
          // The scan page is the one with its own size. showPage() sets the geometry for each
          // page, so the window grows when the wizard reaches the scan and shrinks again after it.
          if (page.className() == "ChannelScanViewController") return quarn::ui::Rect{0, 0, 600, 470};
          return quarn::ui::Rect{0, 0, 560, 370};
        });
    std::weak_ptr<bool> alive = alive_;
    logic_->on_page = [this, alive] {
      if (!alive.lock() || !window_) return;
      // The page is replaced from inside the old page's action: build the new view later.
      quarn::DispatchQueue::main().async([this, alive] {
        // Tested again, since the window can be destroyed between the posting and the run. Two
        // page changes queued in a row do no harm: the first run shows the latest page, and the
        // second finds it already shown.
        if (alive.lock()) showPage();
      });
    };
    logic_->close = [this, alive] {
      if (alive.lock()) close();
    };
    // The first page is built straight away and not through the queue, as no earlier page is in
    // the middle of an action.
    showPage();
    window_->show();
    std::fprintf(stderr, "setup wizard: shown\n");
  }

  void close() override {
    if (closed_) return;
    closing();
    if (window_) window_->hide();
  }

  QWidget* widget() const { return window_; }

 private:
  void closing() {
    if (closed_) return;
    closed_ = true;
    notifyWillClose();
  }

  void showPage() {
    FinishingViewController* page = logic_->viewController();
    // Compares the page objects, so a repeated call for the same page keeps its view and whatever
    // the user has entered there.
    if (page == shownPage_) return;
    shownPage_ = page;
    if (pageView_) {
      pageView_->hide();
      pageView_->deleteLater();
      pageView_ = nullptr;
    }
    window_->setWindowTitle(text(logic_->titleKey()));
    const QRect screen = screenRect();
    window_->setGeometry(topLeft(logic_->frame(), screen.height()));
    // With no page left, the window has the new title and frame but no view.
    if (!page) return;
    pageView_ = makePageView(page, window_);
    pageView_->setGeometry(QRect(QPoint(0, 0), window_->size()));
    pageView_->show();
    pageView_->setFocus();
    std::fprintf(stderr, "setup wizard: page %s\n", page->className().c_str());
    // The view is complete and its callback is set by now, so what the controller reports from
    // awake() is shown. viewDidAppear() follows after the waking.
    if (auto* agreement = dynamic_cast<AgreementViewController*>(page)) agreement->awake();
    if (auto* connection = dynamic_cast<BaseConnectionViewController*>(page)) connection->awake();
    if (auto* scan = dynamic_cast<ChannelScanViewController*>(page)) scan->awake();
    page->viewDidAppear();
    // The focus, first given to the page as a whole, moves on to the button that leads further, so
    // the keyboard can go on without a click.
    if (QPushButton* next = pageView_->findChild<QPushButton*>("agreementNextButton")) next->setFocus();
    if (QPushButton* next = pageView_->findChild<QPushButton*>("doneButton")) {
      // The scan page can hide its done button, and a hidden button is of no use as the focus.
      // isVisible() is also false while the window itself is not shown, so this takes effect for
      // pages that follow the first.
      if (next->isVisible()) next->setFocus();
    }
  }

  SettingsContext context_;
  WindowWidget* window_ = nullptr;
  QWidget* pageView_ = nullptr;
  // Borrowed from logic_ and used for comparison only; the page may already be gone, so the
  // pointer is not to be followed.
  FinishingViewController* shownPage_ = nullptr;
  std::unique_ptr<EasySettingWindowController> logic_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The cloud-recording setting window: the pages one at a time, the window fitted to each.
class CloudRecSettingWindow : public WindowController {
 public:
  explicit CloudRecSettingWindow(SettingsContext context) : context_(std::move(context)) {}
  ~CloudRecSettingWindow() override {
    *alive_ = false;
    logic_.reset();
    deleteWindow(window_);
  }

  void showWindow() override {
    // A second request also brings the existing window to the front, unlike the other two windows,
    // which are merely shown again.
    if (window_) {
      window_->show();
      window_->raise();
      return;
    }
    window_ = new WindowWidget;
    quarn::ui::setWindowIdentity(window_, "CloudRecSettingWindowController");
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    window_->on_close = [this] { closing(); };
    const QRect screen = screenRect();
    SettingsContext context = context_;
    // All pages here come from makeCloudRecPage and share one size, so the size function does not
    // look at the page.
    logic_ = std::make_unique<CloudRecSettingWindowController>(
        context_, screen.width(), screen.height(),
        [context](const std::string& name) { return makeCloudRecPage(name, context); },
        [](const FinishingViewController&) { return quarn::ui::Rect{0, 0, 560, 370}; });
    std::weak_ptr<bool> alive = alive_;
    logic_->on_page = [this, alive] {
      if (!alive.lock() || !window_) return;
      // The page is replaced from inside the old page's action: build the new view later.
      quarn::DispatchQueue::main().async([this, alive] {
        if (alive.lock()) showPage();
      });
    };
    logic_->close = [this, alive] {
      if (alive.lock()) close();
    };
    // Set once, as this window keeps its title; the wizard sets a title with each new page.
    window_->setWindowTitle(text(logic_->titleKey()));
    showPage();
    window_->show();
    std::fprintf(stderr, "cloud-recording window: shown\n");
  }

  void close() override {
    if (closed_) return;
    closing();
    if (window_) window_->hide();
  }

 private:
  void closing() {
    if (closed_) return;
    closed_ = true;
    // The page on view hears that it disappears before the owner is told of the close, while the
    // logic and its page still exist.
    if (logic_ && logic_->viewController()) logic_->viewController()->viewDidDisappear();
    notifyWillClose();
  }

  void showPage() {
    FinishingViewController* page = logic_->viewController();
    // A page change posted just before the close runs after it; closed_ stops it from building a
    // view in a closed window.
    if (page == shownPage_ || closed_) return;
    shownPage_ = page;
    if (pageView_) {
      pageView_->hide();
      pageView_->deleteLater();
      pageView_ = nullptr;
    }
    const QRect screen = screenRect();
    window_->setGeometry(topLeft(logic_->frame(), screen.height()));
    if (!page) return;
    pageView_ = makePageView(page, window_);
    pageView_->setGeometry(QRect(QPoint(0, 0), window_->size()));
    pageView_->show();
    pageView_->setFocus();
    std::fprintf(stderr, "cloud-recording window: page %s\n", page->className().c_str());
    page->viewDidAppear();
  }

  SettingsContext context_;
  WindowWidget* window_ = nullptr;
  QWidget* pageView_ = nullptr;
  FinishingViewController* shownPage_ = nullptr;
  std::unique_ptr<CloudRecSettingWindowController> logic_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// The first type that fits wins, so a class derived from one of these has to be tested before its
// base. Cloud pages are recognised by name, and what is left, such as the network guide, is drawn
// as a guide without a picture. The returned view belongs to the parent; the page does not.
QWidget* makePageView(FinishingViewController* page, QWidget* parent) {
  if (auto* a = dynamic_cast<AgreementViewController*>(page)) return agreementPageView(a, parent);
  if (auto* g = dynamic_cast<GuideViewController*>(page)) return guidePageView(g, g->computerPicture(), parent);
  if (auto* c = dynamic_cast<ConnectionViewController*>(page)) return connectionPaneView(c, parent);
  if (auto* r = dynamic_cast<ReConnectionViewController*>(page)) return reconnectionPaneView(r, parent);
  if (auto* s = dynamic_cast<ChannelScanViewController*>(page)) return channelScanPaneView(s, parent);
  if (EasySettingWindowController::isCloudPage(page->className())) return cloudRecPageView(page, parent);
  return guidePageView(page, "", parent);
}

// The caller owns the window object, and destroying it deletes the widgets too. Nothing is on
// screen before showWindow() is called.
std::unique_ptr<WindowController> makeConnectionWindow(SettingsContext context) {
  return std::make_unique<ConnectionWindow>(std::move(context));
}

std::unique_ptr<WindowController> makeEasySettingWindow(SettingsContext context) {
  return std::make_unique<EasySettingWindow>(std::move(context));
}

std::unique_ptr<WindowController> makeCloudRecSettingWindow(SettingsContext context) {
  return std::make_unique<CloudRecSettingWindow>(std::move(context));
}

// Gives null for any other kind of window, the cloud-recording window among them, and for a null
// pointer.
QWidget* settingsWindowWidget(WindowController* window) {
  if (auto* c = dynamic_cast<ConnectionWindow*>(window)) return c->widget();
  if (auto* e = dynamic_cast<EasySettingWindow*>(window)) return e->widget();
  return nullptr;
}

QWidget* makeTvSettingPane(SettingsContext context, QWidget* parent) {
  auto* pane = new PaneWidget<TvSettingViewController>(std::make_unique<TvSettingViewController>(std::move(context)), parent);
  pane->setObjectName("TvSettingViewController");
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  TvSettingViewController* c = pane->controller();
  // Both inner panes wake before their views exist. Each view copies the state of its controller
  // at the end of its building, so what changed in between still shows.
  c->scanPane().awake();
  c->intensityPane().awake();
  layout->addWidget(tvSettingPaneView(c, pane));
  // The controller is told its starting tab by name, since the signal for the first tab was sent
  // before the handler was connected.
  c->selectTab("ChannelScan");
  return pane;
}

QWidget* makeTunerSettingPane(SettingsContext context, SettingWindowFrame* window, QWidget* parent) {
  auto* pane =
      new PaneWidget<TunerSettingViewController>(std::make_unique<TunerSettingViewController>(std::move(context)), parent);
  pane->setObjectName("TunerSettingViewController");
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  TunerSettingViewController* c = pane->controller();
  // The settings window is passed on and not owned here. It is set before awake(), so the
  // controller has it from the start, and the tabs are asked for after both.
  c->setSettingWindow(window);
  c->awake();
  auto* tabs = named<QTabWidget>(pane, "tabView");
  for (const TunerSettingViewController::Tab& t : c->tabs()) {
    // An identifier other than the connection tab's lands in the initialising pane, so a further
    // tab needs its own branch.
    QWidget* page = t.identifier == TunerSettingViewController::kConnectionSettingTab
                        ? connectionSettingPaneView(c->connectionSettingViewController(), tabs)
                        : tunerInitializePaneView(&c->tunerInitializeViewController(), tabs);
    page->setProperty("identifier", QString::fromStdString(t.identifier));
    tabs->addTab(page, text(t.labelKey));
  }
  QObject::connect(tabs, &QTabWidget::currentChanged, pane, [c, tabs](int index) {
    // The tab is named to the controller by the identifier stored on its page; an index without a
    // page, such as -1 for no tabs, is passed over.
    if (QWidget* page = tabs->widget(index)) c->tabViewDidSelectTabViewItem(page->property("identifier").toString().toStdString());
  });
  layout->addWidget(tabs);
  // Shown by the settings window: the window is fitted and the storage figures read.
  pane->on_show = [c] {
    c->resizeWindow();
    c->tunerInitializeViewController().viewWillAppear();
  };
  return pane;
}

QWidget* makeAgreementSettingPane(QWidget* parent) {
  auto* pane = new PaneWidget<AgreementViewController>(std::make_unique<AgreementViewController>(), parent);
  pane->setObjectName("AgreementSettingPane");
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  AgreementViewController* c = pane->controller();
  layout->addWidget(agreementPageView(c, pane));
  // Called after the view is built, so a change reported while waking reaches the check box
  // through the callback.
  c->awake();
  return pane;
}

QWidget* makeInfoSettingPane(SettingsContext context, QWidget* parent) {
  auto* pane =
      new PaneWidget<InfoSettingViewController>(std::make_unique<InfoSettingViewController>(std::move(context)), parent);
  pane->setObjectName("InfoSettingViewController");
  InfoSettingViewController* c = pane->controller();
  auto* layout = new QVBoxLayout(pane);
  auto* box = named<QGroupBox>(pane, "tunerInformationBox");
  box->setTitle(text("Setting_Info_Brisca"));
  auto* grid = new QGridLayout(box);
  struct RowView {
    // A pointer to the controller's getter, kept together with the two labels that show its
    // answer. The getter is called anew at each refresh, so no value is stored in the view.
    const InfoSettingViewController::Row& (InfoSettingViewController::*row)() const;
    QLabel *label, *field;
  };
  const char* names[6][2] = {{"nameLabel", "nameField"},
                             {"guidLabel", "guidField"},
                             {"fwVersionLabel", "fwVersionField"},
                             {"macAddressLabel", "macAddressField"},
                             {"macAddress2GHzLabel", "macAddress2GHzField"},
                             {"macAddress5GHzLabel", "macAddress5GHzField"}};
  // Runs parallel to names: entry i of both makes row i. A new row needs an entry in each, and the
  // two sizes and the loop's limit raised with it.
  const InfoSettingViewController::Row& (InfoSettingViewController::*rows[6])() const = {
      &InfoSettingViewController::name,       &InfoSettingViewController::guid,
      &InfoSettingViewController::fwVersion,  &InfoSettingViewController::macAddress,
      &InfoSettingViewController::macAddress2GHz, &InfoSettingViewController::macAddress5GHz};
  std::vector<RowView> views;
  for (int i = 0; i < 6; ++i) {
    RowView v{rows[i], named<QLabel>(box, names[i][0]), named<QLabel>(box, names[i][1])};
    // Lets the user mark the value and copy it, which a label does not allow by default.
    v.field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(v.label, i, 0);
    grid->addWidget(v.field, i, 1);
    views.push_back(v);
  }
  layout->addWidget(box);
  auto* message = named<QLabel>(pane, "messageField");
  message->setWordWrap(true);
  auto* init = button(pane, "appInitButton", "App_Initialize");
  layout->addWidget(message);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(init);
  layout->addLayout(row);
  layout->addStretch();
  auto refresh = [c, views, message, init] {
    for (const RowView& v : views) {
      const InfoSettingViewController::Row& r = (c->*v.row)();
      v.label->setText(text(r.labelKey));
      v.field->setText(QString::fromStdString(r.value));
      v.label->setEnabled(!r.grey);
      v.field->setEnabled(!r.grey);
    }
    message->setText(text(c->messageKey()));
    init->setEnabled(c->appInitButtonEnabled());
  };
  QObject::connect(init, &QPushButton::clicked, pane, [c] { c->initialize(); });
  // There is no refresh by hand here: the texts stay empty until the controller reports a change.
  // The callback has to be set before awake(), or a change reported while waking would be missed.
  c->setOnChange(refresh);
  c->awake();
  return pane;
}

QWidget* makeCloudRecSettingPane(SettingsContext context, QWidget* parent) {
  auto* pane = new PaneWidget<CloudRecSettingViewController>(
      std::make_unique<CloudRecSettingViewController>(std::move(context)), parent);
  pane->setObjectName("CloudRecSettingViewController");
  CloudRecSettingViewController* c = pane->controller();
  auto* layout = new QVBoxLayout(pane);
  auto* storage = named<QLabel>(pane, "storageTextField");
  auto* level = named<QProgressBar>(pane, "storageLevelIndicator");
  level->setRange(0, 100);
  level->setTextVisible(false);
  auto* percent = named<QLabel>(pane, "storagePerecentTextField");
  auto* remain = named<QLabel>(pane, "storageRemainTimeTextField");
  // The element type is spelled out, because a bare braced list of QLabel and QProgressBar
  // pointers has no single type to deduce.
  for (QWidget* w : std::initializer_list<QWidget*>{storage, level, percent, remain}) layout->addWidget(w);
  layout->addStretch();
  c->setOnChange([c, storage, level, percent, remain] {
    storage->setText(QString::fromStdString(c->storageText()));
    // QProgressBar ignores a value outside its range, so a figure over 100 would leave the bar
    // where it was while the texts still change.
    level->setValue(c->storagePercent());
    percent->setText(QString::fromStdString(c->storagePercentText()));
    remain->setText(QString::fromStdString(c->storageRemainTimeText()));
  });
  // The figures are read again each time the pane is about to be shown.
  pane->on_show = [c] { c->viewWillAppear(); };
  return pane;
}

QWidget* makeHomeNetworkSettingPane(SettingsContext context, QWidget* parent) {
  auto* pane = new PaneWidget<HomeNetworkSettingViewController>(
      std::make_unique<HomeNetworkSettingViewController>(std::move(context)), parent);
  pane->setObjectName("HomeNetworkSettingViewController");
  HomeNetworkSettingViewController* c = pane->controller();
  auto* layout = new QVBoxLayout(pane);
  auto* interfaces = named<QComboBox>(pane, "interfacePopUpButton");
  auto* shareName = named<QLabel>(pane, "shareNameTextField");
  auto* box = named<QGroupBox>(pane, "messageBox");
  auto* boxLayout = new QVBoxLayout(box);
  auto* message = named<QLabel>(box, "messageTextField");
  message->setWordWrap(true);
  boxLayout->addWidget(message);
  layout->addWidget(interfaces);
  layout->addWidget(shareName);
  layout->addWidget(box);
  layout->addStretch();
  auto refreshing = std::make_shared<bool>(false);
  auto refresh = [=] {
    *refreshing = true;
    // Refilled as a whole, so that a row's position is again the index into items() that
    // selectInterface() receives.
    interfaces->clear();
    for (const HomeNetworkSettingViewController::Item& item : c->items())
      interfaces->addItem(QString::fromStdString(item.title), QString::fromStdString(item.bsdName));
    if (c->selectedIndex()) interfaces->setCurrentIndex(int(*c->selectedIndex()));
    shareName->setText(QString::fromStdString(c->shareName()));
    // The text is set when the stop information first applies and is not removed later; when it no
    // longer applies, the message is only greyed out. Before the first time the box is empty.
    if (c->stopInformationShown()) message->setText(text("HomeNetworkStopInformation"));
    message->setEnabled(c->stopInformationShown());
    *refreshing = false;
  };
  QObject::connect(interfaces, QOverload<int>::of(&QComboBox::activated), pane, [c, refreshing](int index) {
    if (!*refreshing && index >= 0) c->selectInterface(size_t(index));
  });
  c->setOnChange(refresh);
  c->awake();
  return pane;
}

QWidget* makeEpgSettingPane(SettingsContext context, SettingWindowFrame* window, QWidget* parent) {
  auto* pane =
      new PaneWidget<EpgSettingViewController>(std::make_unique<EpgSettingViewController>(std::move(context)), parent);
  pane->setObjectName("EpgSettingViewController");
  EpgSettingViewController* c = pane->controller();
  c->setSettingWindow(window);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tabs = named<QTabWidget>(pane, "tabView");
  // Points into the controller that the pane owns, so it is good for as long as the pane lives and
  // is not freed here.
  EpgUpdateViewController* u = &c->updateViewController();
  auto* view = new QWidget(tabs);
  view->setObjectName("EpgUpdateViewController");
  auto* viewLayout = new QVBoxLayout(view);
  auto* indicator = named<QProgressBar>(view, "progressIndicator");
  indicator->setRange(0, 100);
  indicator->setTextVisible(false);
  auto* label = named<QLabel>(view, "progressLabel");
  auto* caution = named<QLabel>(view, "cautionLabel");
  caution->setText(text(kEpgUpdateCautionKey));
  auto* start = named<QPushButton>(view, "button");
  viewLayout->addWidget(indicator);
  viewLayout->addWidget(label);
  viewLayout->addWidget(caution);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(start);
  viewLayout->addLayout(row);
  viewLayout->addStretch();
  tabs->addTab(view, text("EpgUpdateTitle"));
  // The two tabs are told apart by this property. Both pages need it, as a page without it would
  // send an empty identifier to the controller.
  view->setProperty("identifier", QString::fromLatin1(EpgSettingViewController::kEpgUpdateTab));
  // The genre colours the guide draws (the guide's module makes the pane).
  QWidget* genre = makeGenreColorPane(tabs);
  genre->setProperty("identifier", QString::fromLatin1(EpgSettingViewController::kEpgGenreTab));
  tabs->addTab(genre, text("EpgGenreTitle"));
  layout->addWidget(tabs);
  auto refresh = [u, view, indicator, label, caution, start] {
    // The exact figures, for tools that read the pane from outside its controller.
    view->setProperty("progress", double(u->progress()));
    view->setProperty("active", u->active());
    view->setProperty("ended", QString::fromStdString(u->lastEnd()));
    // The cast drops any fraction, so 41.9 would move the bar to 41.
    indicator->setValue(int(u->indicatorValue()));
    label->setText(QString::fromStdString(u->progressLabel()));
    // The casts give the list one element type. The three widgets appear and vanish together,
    // while the button stays.
    for (QWidget* w : {static_cast<QWidget*>(indicator), static_cast<QWidget*>(label), static_cast<QWidget*>(caution)})
      w->setVisible(u->progressShown());
    start->setText(text(u->buttonTitleKey()));
    start->setEnabled(u->buttonEnabled());
  };
  QObject::connect(start, &QPushButton::clicked, pane, [u] { u->buttonCliclked(); });
  // The callback is set before awake() and the tab handler is connected after it, so waking can
  // update the view, but the tabs already added do not reach the controller as a user's switch.
  u->setOnChange(refresh);
  c->awake();
  QObject::connect(tabs, &QTabWidget::currentChanged, pane, [c, tabs](int index) {
    if (QWidget* tab = tabs->widget(index)) c->tabViewDidSelectTabViewItem(tab->property("identifier").toString().toStdString());
  });
  // currentChanged is silent when the pane is opened again on the tab it was left on, so the
  // current tab is reported at each showing. Without a current tab the update tab stands in.
  pane->on_show = [c, tabs] {
    const QWidget* tab = tabs->currentWidget();
    c->tabViewDidSelectTabViewItem(tab ? tab->property("identifier").toString().toStdString()
                                       : EpgSettingViewController::kEpgUpdateTab);
  };
  return pane;
}

QWidget* makeRecordSettingPane(SettingsContext context, QWidget* parent) {
  auto* pane = new PaneWidget<RecordSettingViewController>(
      std::make_unique<RecordSettingViewController>(std::move(context)), parent);
  pane->setObjectName("RecordSettingViewController");
  RecordSettingViewController* c = pane->controller();
  auto* layout = new QVBoxLayout(pane);
  auto* matrix = named<QWidget>(pane, "videoQualityMatrix");
  auto* matrixLayout = new QVBoxLayout(matrix);
  auto* group = new QButtonGroup(matrix);
  group->setExclusive(true);
  // The tag is at once the quality, the button's id and the end of the text key: tag 2 shows
  // REC_QUALITY_2 and goes to the controller as 2.
  for (int tag = 0; tag < 5; ++tag) {
    auto* b = new QRadioButton(text("REC_QUALITY_" + std::to_string(tag)), matrix);
    b->setObjectName(QString("quality%1").arg(tag));
    group->addButton(b, tag);
    matrixLayout->addWidget(b);
  }
  auto* detachable = named<QComboBox>(pane, "detachableRecPopupBtn");
  // The item data is the detachable tag, where 0 stands for on and 1 for off, so the tag must not
  // be read as a truth value.
  detachable->addItem(text("DETACHABLE_REC_ON"), 0);
  detachable->addItem(text("DETACHABLE_REC_OFF"), 1);
  auto* explain = named<QLabel>(pane, "detachableRecExplainText");
  explain->setWordWrap(true);
  explain->setText(text(RecordSettingViewController::kExplainKey));
  layout->addWidget(matrix);
  layout->addWidget(detachable);
  layout->addWidget(explain);
  layout->addStretch();
  auto refresh = [c, group, detachable] {
    // A quality outside 0 to 4 has no button and changes nothing here.
    if (QAbstractButton* b = group->button(c->selectedQuality())) b->setChecked(true);
    detachable->setCurrentIndex(detachable->findData(c->selectedDetachableTag()));
  };
  QObject::connect(group, &QButtonGroup::idClicked, pane, [c](int tag) { c->selectVideoQuality(tag); });
  QObject::connect(detachable, QOverload<int>::of(&QComboBox::activated), pane,
                   [c, detachable](int index) { c->selectDetachableRecSetting(detachable->itemData(index).toInt()); });
  c->setOnChange(refresh);
  c->awake();
  return pane;
}

QWidget* makeRemoteSettingPane(SettingsContext context, QWidget* parent) {
  auto* pane = new PaneWidget<RemoteSettingViewController>(
      std::make_unique<RemoteSettingViewController>(std::move(context)), parent);
  pane->setObjectName("RemoteSettingViewController");
  // The widgets work with this inner controller; the pane owns the outer one, which is woken below
  // and told of a showing in showRemoteSettingPane.
  RemoteConnectionViewController* c = pane->controller()->remoteConnectionViewController();
  auto* layout = new QVBoxLayout(pane);
  auto* tabs = named<QTabWidget>(pane, "tabView");
  layout->addWidget(tabs);
  auto* view = new QWidget(tabs);
  view->setObjectName("RemoteConnectionViewController");
  view->setProperty("identifier", RemoteSettingViewController::kRemoteConnectionTab);
  tabs->addTab(view, text(RemoteSettingViewController::kTabLabelKey));
  auto* v = new QVBoxLayout(view);
  auto* description = named<QLabel>(view, "connectionLabel");
  description->setWordWrap(true);
  description->setText(text("Brisca_Peer_Setting_Description"));
  auto* check = named<QCheckBox>(view, "remoteConnectionCheck");
  check->setText(text("Remote_Enabled"));
  v->addWidget(description);
  v->addWidget(check);
  // "ConnectionOn": the two ways through the router and the apply button; "ConnectionOff":
  // nothing more to set.
  auto* enabled = named<QStackedWidget>(view, "remoteEnabledTab");
  auto* on = new QWidget(enabled);
  on->setObjectName(RemoteConnectionViewController::kConnectionOn);
  auto* off = new QWidget(enabled);
  off->setObjectName(RemoteConnectionViewController::kConnectionOff);
  enabled->addWidget(on);
  enabled->addWidget(off);
  auto* onLayout = new QVBoxLayout(on);
  auto* mode = named<QTabWidget>(on, "modeTab");
  auto* autoPage = new QWidget(mode);
  autoPage->setObjectName(RemoteConnectionViewController::kAutoMode);
  auto* manualPage = new QWidget(mode);
  manualPage->setObjectName(RemoteConnectionViewController::kManualMode);
  mode->addTab(autoPage, text("Automatic"));
  mode->addTab(manualPage, text("Manual"));
  auto* upnp = named<QCheckBox>(autoPage, "upnpEnabledCheck");
  upnp->setText(text("UPnP_Enabled"));
  (new QVBoxLayout(autoPage))->addWidget(upnp);
  auto* grid = new QGridLayout(manualPage);
  auto* inLabel = named<QLabel>(manualPage, "internalPortLabel");
  inLabel->setText(text("In_Port_Number"));
  auto* inField = named<QLineEdit>(manualPage, "internalPortField");
  auto* outLabel = named<QLabel>(manualPage, "externalPortLabel");
  outLabel->setText(text("Out_Port_Number"));
  auto* outField = named<QLineEdit>(manualPage, "externalPortField");
  // Each field is also the parent of its validator and so deletes it.
  for (QLineEdit* f : {inField, outField}) f->setValidator(new InputNumberFormatter(5, f));
  grid->addWidget(inLabel, 0, 0);
  grid->addWidget(inField, 0, 1);
  grid->addWidget(outLabel, 1, 0);
  grid->addWidget(outField, 1, 1);
  auto* ok = button(on, "okButton", "Setting_OK");
  onLayout->addWidget(mode);
  onLayout->addWidget(ok, 0, Qt::AlignRight);
  v->addWidget(enabled);
  v->addStretch();
  auto refresh = [c, check, enabled, on, off, mode, upnp, inField, outField] {
    // setCurrentIndex sends currentChanged even when the program calls it, so without the blocker
    // on mode a refresh would call selectModeTab as if the user had switched. The blockers end
    // with the closure, and later clicks come through again.
    const QSignalBlocker b1(check), b2(mode), b3(upnp);
    check->setEnabled(c->checkEnabled());
    check->setChecked(c->checked());
    // In tunnel mode nothing beyond the check box is set up.
    enabled->setVisible(c->loaded());
    // A tab name other than kConnectionOn shows the empty page.
    enabled->setCurrentWidget(c->enabledTab() == RemoteConnectionViewController::kConnectionOn ? on : off);
    mode->setCurrentIndex(c->modeTab() == RemoteConnectionViewController::kManualMode ? 1 : 0);
    upnp->setChecked(c->upnpChecked());
    // setText puts the cursor at the end, so it is called only when the text differs; a refresh
    // after a keystroke would otherwise disturb editing in the middle of the number.
    if (inField->text().toStdString() != c->internalPortField())
      inField->setText(QString::fromStdString(c->internalPortField()));
    if (outField->text().toStdString() != c->externalPortField())
      outField->setText(QString::fromStdString(c->externalPortField()));
  };
  QObject::connect(check, &QCheckBox::clicked, pane, [c](bool checked) { c->checkBoxClicked(checked); });
  QObject::connect(mode, &QTabWidget::currentChanged, pane, [c](int index) {
    // Page 1 is the manual one, by the order of the addTab calls above; other indexes count as
    // automatic.
    c->selectModeTab(index == 1 ? RemoteConnectionViewController::kManualMode : RemoteConnectionViewController::kAutoMode);
  });
  QObject::connect(upnp, &QCheckBox::clicked, pane, [c](bool checked) { c->setUpnpChecked(checked); });
  // textEdited is sent for typing and not for setText, so the refresh does not write its own text
  // back into the controller.
  QObject::connect(inField, &QLineEdit::textEdited, pane,
                   [c](const QString& t) { c->setInternalPortField(t.toStdString()); });
  QObject::connect(outField, &QLineEdit::textEdited, pane,
                   [c](const QString& t) { c->setExternalPortField(t.toStdString()); });
  QObject::connect(ok, &QPushButton::clicked, pane, [c] { c->okClicked(); });
  c->setOnChange(refresh);
  // Woken first and then refreshed by hand, so the widgets match the state even if waking reported
  // no change.
  pane->controller()->awake();
  refresh();
  return pane;
}

// This pane sets no on_show, so a showing is announced through here. A null pointer or another
// kind of pane fails the cast, and nothing happens.
void showRemoteSettingPane(QWidget* pane) {
  if (auto* p = dynamic_cast<PaneWidget<RemoteSettingViewController>*>(pane)) p->controller()->show();
}

QWidget* makeViewSettingPane(SettingsContext context, QWidget* parent) {
  auto* pane = new PaneWidget<ViewSettingViewController>(
      std::make_unique<ViewSettingViewController>(std::move(context)), parent);
  pane->setObjectName("ViewSettingViewController");
  ViewSettingViewController* c = pane->controller();
  auto* layout = new QVBoxLayout(pane);
  // The picture quality asked of the tuner: four cells tagged 0 to 3.
  auto* videoBox = named<QGroupBox>(pane, "videoQualityBox");
  auto* videoMatrix = named<QWidget>(videoBox, "videoQualityMatrix");
  auto* videoLayout = new QVBoxLayout(videoMatrix);
  auto* videoGroup = new QButtonGroup(videoMatrix);
  videoGroup->setExclusive(true);
  for (int tag = 0; tag < 4; ++tag) {
    auto* b = new QRadioButton(text(c->qualityTitle(tag)), videoMatrix);
    b->setObjectName(QString("videoQuality%1").arg(tag));
    videoGroup->addButton(b, tag);
    videoLayout->addWidget(b);
  }
  (new QVBoxLayout(videoBox))->addWidget(videoMatrix);
  // The local decoder's viewing quality: row 0 full-HD rendering on, row 1 off.
  auto* viewingBox = named<QGroupBox>(pane, "viewingQualityBox");
  auto* viewingMatrix = named<QWidget>(viewingBox, "viewingQualityMatrix");
  auto* viewingLayout = new QVBoxLayout(viewingMatrix);
  auto* viewingGroup = new QButtonGroup(viewingMatrix);
  viewingGroup->setExclusive(true);
  for (int row = 0; row < 2; ++row) {
    auto* b = new QRadioButton(text(row == 0 ? "FULLHD_RENDERING_ON" : "FULLHD_RENDERING_OFF"), viewingMatrix);
    b->setObjectName(QString("viewingQuality%1").arg(row));
    viewingGroup->addButton(b, row);
    viewingLayout->addWidget(b);
  }
  (new QVBoxLayout(viewingBox))->addWidget(viewingMatrix);
  // The parental control: the check box and the age limit (each item's data is its age).
  auto* parentalBox = named<QGroupBox>(pane, "parentalBox");
  auto* parentalLayout = new QHBoxLayout(parentalBox);
  auto* limit = named<QCheckBox>(parentalBox, "limitCheckbox");
  limit->setText(text(ViewSettingViewController::kLimitTitleKey));
  auto* age = named<QComboBox>(parentalBox, "agePopup");
  // The age is read from the item data and not from the position: 4 stands at index 0 and 20 at
  // index 16.
  for (int a = 4; a <= 20; ++a) age->addItem(QString::number(a), a);
  parentalLayout->addWidget(limit);
  parentalLayout->addWidget(age);
  parentalLayout->addStretch();
  layout->addWidget(videoBox);
  layout->addWidget(viewingBox);
  layout->addWidget(parentalBox);
  layout->addStretch();
  auto refresh = [c, videoGroup, videoBox, videoMatrix, viewingGroup, viewingBox, parentalBox, limit, age] {
    // An exclusive group does not let its checked button be cleared, so exclusivity is lifted for
    // the loop. A tag that belongs to no button, such as -1, then leaves all four clear; with
    // exclusivity on, the former choice would stay checked.
    videoGroup->setExclusive(false);
    for (QAbstractButton* b : videoGroup->buttons()) b->setChecked(videoGroup->id(b) == c->selectedQualityTag());
    videoGroup->setExclusive(true);
    // One of the two rows is checked and the group clears the other by itself; a row without a
    // button leaves the choice alone.
    if (QAbstractButton* b = viewingGroup->button(c->viewingQualityRow())) b->setChecked(true);
    videoBox->setVisible(c->videoQualityBoxShown());
    videoMatrix->setEnabled(c->videoQualityEnabled());
    viewingBox->setVisible(c->viewingQualityBoxShown());
    parentalBox->setVisible(c->parentalBoxShown());
    limit->setChecked(c->limitChecked());
    age->setVisible(c->agePopupShown());
    // An age that is not listed, such as -1 for no limit, is not found and leaves the popup
    // without a current item.
    age->setCurrentIndex(age->findData(static_cast<int>(c->selectedAge())));
  };
  QObject::connect(videoGroup, &QButtonGroup::idClicked, pane, [c](int tag) { c->selectedViewQuality(tag); });
  QObject::connect(viewingGroup, &QButtonGroup::idClicked, pane, [c](int row) { c->selectedViewingQuality(row); });
  // The click passes no state on. The box has already flipped itself by then, and the next refresh
  // sets it to what limitChecked() says, so the controller has the last word on what is shown.
  QObject::connect(limit, &QCheckBox::clicked, pane, [c] { c->changeLimitSetting(); });
  QObject::connect(age, QOverload<int>::of(&QComboBox::activated), pane,
                   [c, age](int index) { c->selectAge(age->itemData(index).toInt()); });
  c->setOnChange(refresh);
  c->awake();
  return pane;
}

QWidget* makeDiscBurnSettingPane(SettingsContext context, QWidget* parent) {
  auto* pane = new PaneWidget<DiscBurnSettingViewController>(
      std::make_unique<DiscBurnSettingViewController>(std::move(context)), parent);
  pane->setObjectName("DiscBurnSettingViewController");
  DiscBurnSettingViewController* c = pane->controller();
  auto* layout = new QVBoxLayout(pane);
  auto* volumes = named<QComboBox>(pane, "moveTempVolumePopUpButton");
  layout->addWidget(volumes);
  layout->addStretch();
  auto refreshing = std::make_shared<bool>(false);
  auto refresh = [c, volumes, refreshing] {
    *refreshing = true;
    volumes->clear();
    for (const DiscBurnSettingViewController::Item& item : c->items()) {
      volumes->addItem(QString::fromStdString(item.title), QString::fromStdString(item.path));
      if (item.struckThrough) {
        QFont struck = volumes->font();
        struck.setStrikeOut(true);
        volumes->setItemData(volumes->count() - 1, struck, Qt::FontRole);
      }
    }
    if (c->selectedIndex()) volumes->setCurrentIndex(int(*c->selectedIndex()));
    *refreshing = false;
  };
  QObject::connect(volumes, QOverload<int>::of(&QComboBox::activated), pane, [c, refreshing](int index) {
    // The flag covers the refill, and the test against 0 covers a box without a current item,
    // before the cast to an unsigned index.
    if (!*refreshing && index >= 0) c->selectMoveTempVolume(size_t(index));
  });
  c->setOnChange(refresh);
  // There is no refresh by hand after this, so the volumes appear with the first change the
  // controller reports.
  c->awake();
  return pane;
}

// The product's entry points pass the shared context by value, so each window gets its own copy.
// The factories above take the context from the caller instead, which is where a test puts in its
// own answers.
std::unique_ptr<WindowController> makeConnectionWindowController() { return makeConnectionWindow(productContext()); }

std::unique_ptr<WindowController> makeEasySettingWindowController() { return makeEasySettingWindow(productContext()); }
std::unique_ptr<WindowController> makeCloudRecSettingWindowController() {
  return makeCloudRecSettingWindow(productContext());
}

}  // namespace mirsk
