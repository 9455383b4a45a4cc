/*
 * Builds the move window's widgets, forwards the user's actions to the controller and paints the
 * state the controller hands back through render. A click, an edit or a drop thus changes nothing
 * here by itself, except in Qt's own controls; the controller decides and renders anew. While a
 * render or a column correction runs, rendering_ keeps the selection and header handlers from
 * reporting the program's own changes as the user's. The constructor registers the window as the
 * view last, and the destructor unregisters it.
 */
#include "disc-writer/app/ui/qt/move_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <atomic>
#include <set>

#include "disc-writer/app/ui/info_panel_controller.h"
#include "disc-writer/app/ui/move_list.h"
#include "disc-writer/app/ui/qt/capacity_bar.h"
#include "disc-writer/app/util/app_utilities.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "platform/ui/application.h"
#include "platform/ui/window_identity.h"

namespace tolva {

namespace {

// The list's columns by identifier, in their first order.
const char* const kColumns[] = {"StateIcon", "ServiceName", "Title", "RecordStartTime", "VideoQuality", "Size"};
// Six at present. The header's logical numbers index kColumns, so the cell texts in reloadTable
// must follow the same order, wherever the user has dragged the columns.
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

QString q(const std::string& s) { return QString::fromStdString(s); }

// Three results are possible: nullopt when the type is absent, a default Value when its bytes are
// not valid JSON, and otherwise the parsed value. The controller can therefore tell a missing
// payload from a broken one.
std::optional<quarn::Value> plist(const QMimeData* data, const char* type) {
  if (!data || !data->hasFormat(type)) return std::nullopt;
  quarn::Value v;
  if (!quarn::from_json(data->data(type).toStdString(), &v)) return quarn::Value();
  return v;
}

// The list: rows dragged as "MoveItem", drops between rows handed to the controller.
class MoveTable : public QTableWidget {
 public:
  MoveTable(MoveWindowController& controller, QWidget* parent) : QTableWidget(0, kColumnCount, parent), c_(controller) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // Without overwriting, Qt offers positions between rows, which is what dropEvent turns into an
    // insertion row.
    setDragDropOverwriteMode(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(16);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setStretchLastSection(true);
  }

  // Qt compares a drag with these types before it tracks the drop indicator, so a type missing
  // here would leave dragMoveEvent without a current position.
  QStringList mimeTypes() const override { return {kMoveItemType, kMediaContentItemType, kLibraryItemType}; }

 protected:
  // Qt passes one item per selected cell, so the set reduces them to distinct rows in ascending
  // order. With rows 4 and 2 selected, twelve items come in and the JSON array [2,4] goes out. The
  // drag takes ownership of the returned object.
  QMimeData* mimeData(const QList<QTableWidgetItem*>& items) const override {
    std::set<int> rows;
    for (const QTableWidgetItem* item : items) rows.insert(item->row());
    quarn::Array numbers;
    for (int r : rows) numbers.push_back(static_cast<int64_t>(r));
    auto* data = new QMimeData;
    data->setData(kMoveItemType, QByteArray::fromStdString(quarn::to_json(quarn::Value(numbers))));
    return data;
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (accepts(e->mimeData())) e->acceptProposedAction();
    else e->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    // The base class runs first because it computes dropIndicatorPosition; asked earlier, that
    // would still describe the previous mouse position. Its own verdict on the event is then
    // replaced below, and a drop onto a row, instead of between rows, is refused.
    QTableWidget::dragMoveEvent(e);
    if (accepts(e->mimeData()) && dropIndicatorPosition() != QAbstractItemView::OnItem) {
      e->setDropAction(Qt::MoveAction);
      e->accept();
    } else {
      e->ignore();
    }
  }
  void dropEvent(QDropEvent* e) override {
    const QModelIndex at = indexAt(e->position().toPoint());
    int row = rowCount();
    // The result is the index to insert before. In a list of five, the upper edge of row 2 gives
    // 2, its lower edge gives 3, and the empty area below the rows gives 5, the end.
    switch (dropIndicatorPosition()) {
      case QAbstractItemView::AboveItem: row = at.row(); break;
      case QAbstractItemView::BelowItem: row = at.row() + 1; break;
      case QAbstractItemView::OnViewport: row = rowCount(); break;
      case QAbstractItemView::OnItem: e->ignore(); return;
    }
    const QMimeData* data = e->mimeData();
    // The drop's handling may reload this table: the event is answered first.
    const std::optional<quarn::Value> media = plist(data, kMediaContentItemType);
    const std::optional<quarn::Value> moved = plist(data, kMoveItemType);
    // Qt's startDrag removes the dragged rows itself when a drag ends as a move. Answering with a
    // copy prevents that, so a reorder within this table is left to the controller and the render
    // that follows.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // A type the drag did not carry arrives as nullopt. A drag holding only the library type
    // passes validation but reaches the controller with both values empty.
    c_.acceptDrop(media, moved, row);
  }
  // Plain Up and Down go to the controller in place of Qt's own cursor movement. With a modifier
  // such as Shift they fall through to the table, which extends the selection.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->modifiers() == Qt::NoModifier && e->key() == Qt::Key_Down) return c_.downArrowKey();
    if (e->modifiers() == Qt::NoModifier && e->key() == Qt::Key_Up) return c_.upArrowKey();
    QTableWidget::keyPressEvent(e);
  }

 private:
  // The rule itself works on plain type names and lives in the controller; this only converts Qt's
  // format list for it.
  bool accepts(const QMimeData* data) const {
    std::vector<std::string> types;
    for (const QString& f : data->formats()) types.push_back(f.toStdString());
    return MoveWindowController::validateDrop(types);
  }
  MoveWindowController& c_;
};

}  // namespace

// Both references are kept, so the controller and the defaults must outlive the window; even the
// destructor still calls the controller.
MoveWindow::MoveWindow(MoveWindowController& controller, quarn::UserDefaults& defaults)
    : controller_(controller), defaults_(defaults) {
  quarn::ui::setWindowIdentity(this, kMoveWindowIdentity);
  auto* content = new QWidget(this);
  auto* layout = new QVBoxLayout(content);
  auto* choices = new QGridLayout;
  formatPopUp_ = new QComboBox(content);
  formatPopUp_->setObjectName("MoveFormatType");
  // The tag travels as item data, so the handler and render look entries up by tag and do not
  // depend on their order in the menu.
  formatPopUp_->addItem(q(localizedString("BD")), kFormatTagBD);
  formatPopUp_->addItem(q(localizedString("DVD")), kFormatTagDVD);
  drivePopUp_ = new QComboBox(content);
  drivePopUp_->setObjectName("Drive");
  ejectButton_ = new QPushButton(q(localizedString("Eject")), content);
  ejectButton_->setObjectName("Eject");
  titleField_ = new QLineEdit(content);
  titleField_->setObjectName("DiscTitle");
  qualityPopUp_ = new QComboBox(content);
  qualityPopUp_->setObjectName("VideoQuality");
  formatCheckBox_ = new QCheckBox(q(localizedString("MSG_MOVE_FORMAT_DISC")), content);
  formatCheckBox_->setObjectName("Format");
  choices->addWidget(new QLabel(q(localizedString("MoveFormat")), content), 0, 0);
  choices->addWidget(formatPopUp_, 0, 1);
  choices->addWidget(new QLabel(q(localizedString("Drive")), content), 0, 2);
  choices->addWidget(drivePopUp_, 0, 3);
  choices->addWidget(ejectButton_, 0, 4);
  choices->addWidget(new QLabel(q(localizedString("DiscTitle")), content), 1, 0);
  choices->addWidget(titleField_, 1, 1, 1, 3);
  choices->addWidget(new QLabel(q(localizedString("VideoQuality")), content), 2, 0);
  choices->addWidget(qualityPopUp_, 2, 1);
  choices->addWidget(formatCheckBox_, 2, 2, 1, 3);
  layout->addLayout(choices);

  table_ = new MoveTable(controller_, content);
  table_->setObjectName("MoveList");
  QStringList headers;
  for (const char* id : kColumns) headers << (std::string(id) == "StateIcon" ? QString() : q(localizedString(id)));
  table_->setHorizontalHeaderLabels(headers);
  table_->setColumnWidth(0, 20);
  layout->addWidget(table_, 1);

  auto* state = new QHBoxLayout;
  spinner_ = new QProgressBar(content);
  // An empty range makes Qt draw a busy indicator with no percentage.
  spinner_->setRange(0, 0);
  spinner_->setMaximumWidth(60);
  spinner_->hide();
  driveState_ = new QLabel(content);
  driveState_->setObjectName("DriveState");
  state->addWidget(spinner_);
  state->addWidget(driveState_, 1);
  layout->addLayout(state);

  bar_ = new CapacityBar(content);
  // The scale runs past the warning mark at 100, which leaves a fifth as much again to show
  // contents that exceed it.
  bar_->indicator().setMinimunValue(0);
  bar_->indicator().setMaximumValue(120);
  bar_->indicator().setWarningValue(100);
  layout->addWidget(bar_);
  auto* figures = new QGridLayout;
  // Puts a caption in row 0 and its value label beneath it in row 1, and returns the value label,
  // which render fills later.
  auto figure = [&](const char* key, const char* name, int column) {
    figures->addWidget(new QLabel(q(localizedString(key)), content), 0, column);
    auto* label = new QLabel(content);
    label->setObjectName(name);
    figures->addWidget(label, 1, column);
    return label;
  };
  contentsSize_ = figure("ContentsSize", "ContentsSize", 0);
  freeSpace_ = figure("FreeDiscSpace", "FreeDiscSpace", 1);
  discType_ = figure("DiscType", "DiscType", 2);
  discCount_ = figure("NeedsDiscCount", "NeedsDiscCount", 3);
  layout->addLayout(figures);
  startButton_ = new QPushButton(q(localizedString("StartMove")), content);
  startButton_->setObjectName("StartMove");
  // The shortcut belongs to the button, so it does nothing while render has the button disabled.
  startButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(startButton_);
  layout->addLayout(buttons);
  setCentralWidget(content);

  auto* toolbar = addToolBar("MoveWindowToolBar");
  toolbar->setObjectName("MoveWindowToolBar");
  toolbar->setMovable(false);
  QAction* info = toolbar->addAction(q(localizedString("Info")));
  info->setObjectName("info");
  info->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
  // Application scope lets the key work while another of the program's windows is active.
  info->setShortcutContext(Qt::ApplicationShortcut);
  QObject::connect(info, &QAction::triggered, this, [] { InfoPanelController::sharedInstance().show(); });
  QAction* remove = toolbar->addAction(q(localizedString("Delete")));
  remove->setShortcut(QKeySequence(Qt::Key_Delete));
  // While the title field has the focus, QLineEdit claims Delete for editing, so the recordings
  // are not touched.
  remove->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(remove, &QAction::triggered, this, [this] { controller_.deleteSelected(); });
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
  QObject::connect(close, &QShortcut::activated, this, [this] { this->close(); });

  // The activated and clicked signals come from the user's actions only, so render can set these
  // controls without calling the controller back.
  QObject::connect(formatPopUp_, &QComboBox::activated, this,
                   [this](int i) { controller_.formatChosen(formatPopUp_->itemData(i).toInt()); });
  QObject::connect(qualityPopUp_, &QComboBox::activated, this,
                   [this](int i) { controller_.qualityChosen(qualityPopUp_->itemData(i).toInt()); });
  // Unlike the two menus above, this passes the position in the list and not the drive number
  // stored as item data.
  QObject::connect(drivePopUp_, &QComboBox::activated, this, [this](int i) { controller_.driveChosen(i); });
  QObject::connect(ejectButton_, &QPushButton::clicked, this, [this] { controller_.ejectDisc(); });
  QObject::connect(formatCheckBox_, &QCheckBox::clicked, this, [this](bool on) { controller_.formatToggled(on); });
  // textChanged also fires for setText, so a render that alters the title reports the new text
  // back through titleEdited.
  QObject::connect(titleField_, &QLineEdit::textChanged, this,
                   [this](const QString& t) { controller_.titleEdited(t.toStdString()); });
  QObject::connect(startButton_, &QPushButton::clicked, this, [this] { controller_.startMove(); });
  // render clears and sets the selection itself; without the guard each of those steps would reach
  // the controller as a user's choice.
  QObject::connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (rendering_) return;
    std::vector<size_t> rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows()) rows.push_back(static_cast<size_t>(i.row()));
    controller_.selectionChanged(rows);
  });
  // The header has already moved the section when this runs, so the column is looked up at its new
  // position. If the correction for a move from 0 to 3 is 0, moveSection(3, 0) undoes it. That
  // call emits sectionMoved again, hence the flag around it.
  QObject::connect(table_->horizontalHeader(), &QHeaderView::sectionMoved, this, [this](int, int from, int to) {
    if (rendering_) return;
    QHeaderView* header = table_->horizontalHeader();
    const int logical = header->logicalIndex(to);
    if (auto back = columnMoveCorrection(kColumns[logical], from, to, false)) {
      rendering_ = true;
      header->moveSection(to, *back);
      rendering_ = false;
    }
  });
  // Clicking the column that leads the current sort reverses its direction; another column starts
  // ascending. With Title ascending, a click on Title gives descending, and a click on Size then
  // gives Size ascending. The icon column does not sort.
  QObject::connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) {
    if (logical <= 0 || logical >= kColumnCount) return;
    const std::vector<WDSortDescriptor>& now = controller_.list().album().sortDescriptors();
    const bool same = !now.empty() && now.front().key == kColumns[logical];
    const bool ascending = same ? !now.front().ascending : true;
    controller_.sortDescriptorsChanged({WDSortDescriptor{kColumns[logical], ascending}});
  });

  // The stored frame, else the centre of the screen.
  resize(720, 480);
  const std::optional<std::string> frame = defaults_.string(kMoveWindowFrameKey);
  // A missing or unreadable frame keeps the size set above and is centred: on a 1920 by 1080 area
  // starting at 0,0 the window moves to 600,300.
  if (!frame || !restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*frame)))) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  }
  // Typing goes to the disc title first.
  titleField_->setFocus();
  // Every widget and connection exists by now, so the controller is free to render at once.
  controller_.setView(this);
}

MoveWindow::~MoveWindow() { controller_.setView(nullptr); }

void MoveWindow::render(const MoveWindowState& s) {
  rendering_ = true;
  setWindowTitle(q(s.title));
  // An unknown tag gives index -1, which leaves the menu without a selection.
  formatPopUp_->setCurrentIndex(formatPopUp_->findData(s.formatTag));
  // The quality menu: the DVD-VR qualities, or the one BD entry.
  const bool dvd = qualityPopUp_->count() == 3;
  if (dvd != s.dvdQualityMenu) {
    qualityPopUp_->clear();
    if (s.dvdQualityMenu) {
      qualityPopUp_->addItem(q(localizedString("VideoQualityHigh")), kQualityHigh);
      qualityPopUp_->addItem(q(localizedString("VideoQualityStandard")), kQualityStandard);
      qualityPopUp_->addItem(q(localizedString("VideoQualityJustFit")), kQualityJustFit);
    } else {
      qualityPopUp_->addItem(q(localizedString("VideoQualityAsRecorded")), 0);
    }
  }
  // A quality the menu lacks makes findData return -1, which becomes 0, the first entry.
  qualityPopUp_->setCurrentIndex(std::max(0, qualityPopUp_->findData(s.videoQuality)));
  qualityPopUp_->setEnabled(s.qualityEnabled);
  // Setting the text moves the cursor to the end, so equal text is left alone; otherwise a render
  // during typing would disturb the user's editing.
  if (titleField_->text().toStdString() != s.discTitle) titleField_->setText(q(s.discTitle));
  formatCheckBox_->setChecked(s.format);
  formatCheckBox_->setEnabled(s.formatEnabled);
  drivePopUp_->clear();
  for (const DriveItem& d : s.drives) drivePopUp_->addItem(q(d.name), d.number);
  drivePopUp_->setCurrentIndex(s.selectedDriveIndex);
  driveState_->setText(q(s.driveStateText));
  spinner_->setVisible(s.waiting);
  for (QWidget* w : std::initializer_list<QWidget*>{formatPopUp_, drivePopUp_, ejectButton_}) w->setEnabled(!s.waiting);
  startButton_->setEnabled(s.startEnabled);
  contentsSize_->setText(q(s.contentsSize));
  freeSpace_->setText(q(s.freeSpace));
  discType_->setText(q(s.discType));
  discCount_->setText(q(s.discCount));
  // Written goes in before planned because the planned limit depends on it: with 30 written, a
  // planned 200 is held to 90, as the scale ends at 120.
  bar_->indicator().setWrittenValue(s.capacityWritten);
  bar_->indicator().setDoubleValue(s.capacityPlanned);
  bar_->refresh();
  reloadTable(s);
  rendering_ = false;
}

void MoveWindow::reloadTable(const MoveWindowState& s) {
  // Rows come from the controller and not from the state, and sizeCell takes the same index, so
  // table rows and positions in the contents must stay equal.
  const std::vector<RecordingRef> contents = controller_.moveContents();
  table_->setRowCount(static_cast<int>(contents.size()));
  for (size_t row = 0; row < contents.size(); ++row) {
    const TSRecordedFile& r = *contents[row];
    const quarn::Value* quality = r.valueForKey("VideoQuality");
    // One text per entry of kColumns, in that order. The icon cell has no text, and a quality that
    // is missing or not a string leaves its cell blank.
    const std::string texts[] = {"", r.channelInfoString(), r.title(), r.recordedDate(),
                                 quality && quality->is_string() ? *quality->string() : "", controller_.sizeCell(row)};
    for (int c = 0; c < kColumnCount; ++c) {
      auto* item = new QTableWidgetItem(q(texts[c]));
      // The table owns its items and deletes the one previously in the cell.
      table_->setItem(static_cast<int>(row), c, item);
    }
  }
  table_->clearSelection();
  for (size_t row : s.selectedRows) table_->selectRow(static_cast<int>(row));
  if (!s.selectedRows.empty()) table_->scrollToItem(table_->item(static_cast<int>(s.selectedRows.front()), 0));
}

void MoveWindow::bringToFront() {
  show();
  raise();
  activateWindow();
  quarn::ui::Application::activate_ignoring_other_apps();
}

void MoveWindow::runStartPanel(const std::function<void(std::function<void()> finish)>& begin) {
  QDialog panel(this);
  quarn::ui::setWindowIdentity(&panel, "StartMoveCorePanel");
  panel.setWindowTitle(q(localizedString("MSG_MOVE_START_MOVE_CORE")));
  auto* layout = new QVBoxLayout(&panel);
  layout->addWidget(new QLabel(q(localizedString("MSG_MOVE_START_MOVE_CORE")), &panel));
  auto* spinner = new QProgressBar(&panel);
  spinner->setRange(0, 0);
  layout->addWidget(spinner);
  panel.setModal(true);
  // The engine's thread only raises a flag; the panel's run looks at it every 20 ms and ends
  // on the main thread.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  begin([finished] { *finished = true; });
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, &panel, [&panel, finished] {
    if (*finished) panel.done(0);
  });
  poll.start();
  // Work that finished inside begin never opens the panel. If the flag rises just after this
  // check, the timer sees it on its next tick once the panel's loop runs.
  if (!*finished) panel.exec();
}

void MoveWindow::terminate() { quarn::ui::Application::quit(); }

void MoveWindow::closeEvent(QCloseEvent* event) {
  // Once a close has been agreed, further close events are accepted without asking the controller
  // or saving the frame again.
  if (closing_) return event->accept();
  if (!controller_.windowShouldClose()) return event->ignore();
  closing_ = true;
  // The geometry is binary and the setting is a string, hence Base64, which the constructor
  // decodes. It is saved before windowWillClose, which may begin the shutdown.
  defaults_.set(kMoveWindowFrameKey, saveGeometry().toBase64().toStdString());
  event->accept();
  controller_.windowWillClose();
}

}  // namespace tolva
