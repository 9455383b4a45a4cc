/*
 * Shows the recordings in a table and turns mouse, keyboard and menu input into play, edit, delete
 * and hand-over calls. Search text, sidebar choice, sort header and list notifications all end in
 * updateTable, which has MediaContentList filter and sort, gives the result to model_ and restores
 * the selection; the other methods then read the rows back through contents(). Deletions and the
 * popover's edits are jobs on the serial actionQueue_, so they run in the order they were queued.
 * Callbacks that can arrive late hold a weak pointer to alive_ and do nothing once the destructor
 * has reset it.
 */
#include "tv-app/ui/reservations/record_list_pane.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>
#include <utility>

#include "tv-app/model/control.h"
#include "tv-app/model/genres.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/disc_writer.h"
#include "tv-app/ui/reservations/disk_usage_view.h"
#include "tv-app/ui/reservations/recording_cells.h"

namespace mirsk {

namespace {

// Main genres 0 to 12 get one sidebar row each; a number without a name gives a row with empty
// text.
constexpr int kGenreCount = 13;

}  // namespace

std::string recordColumnValue(const std::string& column, const MediaContent& c) {
  if (column == "errorColumn") return c.hasRecordError() ? "ic_error" : "";
  if (column == "playStateColumn") return playStateImageName(c);
  if (column == "titleColumn") return c.dc_title();
  if (column == "dateColumn") return recordDateString(c, false);
  if (column == "durationColumn") return recordDurationString(c);
  if (column == "serviceColumn") return recordServiceString(c);
  // Only the low eight bits select the genre, so 0x105 is looked up as 5 and -1 as 255. A genre
  // without a name shows as empty text.
  if (column == "genreColumn") return mainGenreString(static_cast<unsigned>(c.genreMain() & 0xFF)).value_or("");
  if (column == "labelColumn") return c.labelText().value_or("");
  if (column == "protectionColumn") return c.isProtected() ? "ic_lock" : "";
  return "";
}

// Builds the pane in an order that matters: the links get their defaults first, then the model and
// table are made, and only then is the sidebar filled, because selecting its first entry already
// refreshes the table.
RecordListViewController::RecordListViewController(Links links, QWidget* parent)
    : QWidget(parent),
      links_(std::move(links)),
      discWriter_(std::make_unique<DiscWriterHandOff>(quarn::RunLoop::main())),
      actionQueue_(quarn::DispatchQueue::serial(kViewerActionQueueLabel)),
      alive_(std::make_shared<bool>(true)) {
  // Each link left empty gets a default here, so the rest of the class calls them without
  // checking. The exception is play, which may stay empty and is tested before each call.
  if (!links_.confirmDelete)
    links_.confirmDelete = [] { return confirmListDeletion("DeleteContentsConfirmation"); };
  if (!links_.errorAlert) links_.errorAlert = [](const std::string& key) { ErrorAlert(key, ""); };
  if (!links_.recordingReservationItems)
    links_.recordingReservationItems = [] { return ReservationItemManager::sharedInstance().recordingReservationItems(); };
  if (!links_.editMediaContent)
    links_.editMediaContent = [](const MediaContent& c, const quarn::Dictionary& edits) {
      Control::sharedInstance().editMediaContent(c, edits);
    };
  if (!links_.isRemoteReservation)
    links_.isRemoteReservation = [] { return Control::sharedInstance().isRemoteReservation(); };
  if (!links_.isNetworkTunerBox)
    links_.isNetworkTunerBox = [] { return ProductNameManager::sharedInstance().connectedTunerIsBrisca(); };
  if (!links_.connectedTunerDiscBurnable)
    links_.connectedTunerDiscBurnable = [] { return ProductNameManager::sharedInstance().connectedTunerDiscBurnable(); };
  if (!links_.connectedTunerModelName)
    links_.connectedTunerModelName = [] { return ProductNameManager::sharedInstance().connectedTunerModelName(); };
  if (!links_.isPairedInLocalTuner)
    links_.isPairedInLocalTuner = [] { return Control::sharedInstance().isPairedInLocalTuner(); };
  links_.storage = withDefaults(std::move(links_.storage));

  QVBoxLayout* column = setUpListPane(*this, "RecordListViewController");
  auto* top = new QHBoxLayout;
  top->setContentsMargins(6, 4, 6, 4);
  auto* count = new QLabel(this);
  count->setObjectName("recContentsCount");
  searchField_ = new QLineEdit(this);
  searchField_->setObjectName("searchField");
  searchField_->setClearButtonEnabled(true);
  top->addWidget(count, 1);
  top->addWidget(searchField_);
  column->addLayout(top);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName("splitView");
  sidebar_ = new QTreeView(split);
  sidebar_->setObjectName("sidebarOutlineView");
  sidebar_->setHeaderHidden(true);
  // The user can neither collapse nor expand the groups; buildSidebar opens them once and they
  // stay open.
  sidebar_->setRootIsDecorated(false);
  sidebar_->setItemsExpandable(false);
  sidebar_->setMaximumWidth(320);
  sidebarModel_ = new QStandardItemModel(this);
  sidebar_->setModel(sidebarModel_);
  tableView_ = new DeleteKeyTableView(split);
  tableView_->setObjectName("tableView");
  // The columns are created in the order of kRecordColumns. updateTable relies on this when it
  // uses a header section number as an index into kRecordSortKeys.
  model_ = new RecordListModel(
      {std::begin(kRecordColumns), std::end(kRecordColumns)}, {"errorColumn", "playStateColumn", "protectionColumn"},
      [](const std::string& column, const MediaContentRef& c) { return recordColumnValue(column, *c); }, this);
  setUpListTable(*tableView_, model_, model_->column("titleColumn"), model_->column("dateColumn"),
                 {model_->column("errorColumn"), model_->column("playStateColumn"),
                  model_->column("protectionColumn")},
                 Qt::DescendingOrder);
  tableView_->onDelete = [this] { deleteSelectedContents(); };
  tableView_->onHoveredRow = [this](int row) { setMouseOveredRowIndex(row); };
  auto* title = new HoverButtonDelegate(HoverButtonDelegate::Kind::Title, this);
  // The delegate asks for the hovered row through this callback instead of storing it, so a change
  // of mouseOveredRowIndex_ only needs a repaint. The value -1 stands for no row.
  title->buttonRow = [this] { return mouseOveredRowIndex_; };
  title->onPressed = [this](int row) { showInfo(row); };
  tableView_->setItemDelegateForColumn(model_->column("titleColumn"), title);
  auto* playState = new HoverButtonDelegate(HoverButtonDelegate::Kind::PlayState, this);
  // In remote-reservation mode the play button never shows.
  playState->buttonRow = [this] { return links_.isRemoteReservation() ? -1 : mouseOveredRowIndex_; };
  playState->onPressed = [this](int row) { playContent(row); };
  tableView_->setItemDelegateForColumn(model_->column("playStateColumn"), playState);
  split->addWidget(sidebar_);
  split->addWidget(tableView_);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  column->addWidget(split, 1);
  diskUsageView_ = new DiskUsageView(this);
  column->addWidget(diskUsageView_);

  // The label is refreshed from the model's reset signal, so a refill by search, sidebar, sorting
  // or notification updates the count without calling it by name.
  auto updateCount = [this, count] { count->setText(QString::fromStdString(recContentsCount())); };
  QObject::connect(model_, &QAbstractItemModel::modelReset, count, updateCount);
  // The view does not sort by itself here: a click on a header fetches the list again in the new
  // order. Connecting after setUpListTable keeps the initial sort setting from starting a refill
  // through this connection.
  QObject::connect(tableView_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                   [this](int, Qt::SortOrder) { updateTable(); });
  QObject::connect(tableView_, &QAbstractItemView::doubleClicked, this,
                   [this](const QModelIndex& index) { tableDoubleClicked(index); });
  QObject::connect(searchField_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { searchContents(text.toStdString()); });

  // Notifications may come on any thread: the work runs on the main thread while the pane lives.
  auto onMain = [this](std::function<void()> work) {
    // The weak pointer is tested when the work runs, not when it is posted, so work still waiting
    // when the pane goes away is dropped. The queued connection also defers notifications that
    // come on the main thread, so the poster never runs the work inside its own call.
    return [this, work, alive = std::weak_ptr<bool>(alive_)](const quarn::Notification&) {
      QMetaObject::invokeMethod(
          this, [work, alive] { if (alive.lock()) work(); }, Qt::QueuedConnection);
    };
  };
  // The first disk usage query and its two observers wait for the event loop, so they start after
  // the constructor has returned. Qt discards the call if the pane is destroyed before that.
  QMetaObject::invokeMethod(
      this,
      [this, onMain] {
        updateDiskUsage();
        auto& center = quarn::NotificationCenter::default_center();
        for (const char* name : {kStorageStateMediaContentListUpdatedNotification, kReservationItemDidReloadNotification})
          observers_.push_back(center.add_observer(name, nullptr, onMain([this] { updateDiskUsage(); })));
      },
      Qt::QueuedConnection);
  // Needs tableView_ and model_ in place: choosing the first entry runs selectSidebarItem and
  // through it updateTable.
  buildSidebar();
  updateTable();
  updateCount();
  observers_.push_back(quarn::NotificationCenter::default_center().add_observer(
      kMediaContentListUpdatedNotification, nullptr, onMain([this] { updateTable(); })));
  // Only the view is hidden; the notifications keep calling updateDiskUsage on it.
  if (!links_.isNetworkTunerBox()) diskUsageView_->hide();
  addListContextMenu(
      *tableView_, true, [this] { deleteSelectedContents(); }, [this] { protectSelectedContents(); },
      [this] { unProtectSelectedContents(); });
  // Comes after the context menu is set up, so the separator and the disc item are appended behind
  // the actions the table already has.
  setUpDiscBurn();
}

// Order matters: removing the observers stops new notifications, resetting alive_ disarms
// callbacks already posted, and the queue goes last.
RecordListViewController::~RecordListViewController() {
  for (auto id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
  // From here on a closing popover returns at its first test, before it touches targetContent_ or
  // actionQueue_, and so saves nothing.
  alive_.reset();
  actionQueue_.reset();  // joins the worker after the deletion in progress
}

// Fills the two groups of the sidebar. An entry carries no key of its own: its displayed,
// localized text is what selectSidebarItem receives and what the list is filtered by.
void RecordListViewController::buildSidebar() {
  auto* common = new QStandardItem();
  common->setFlags(Qt::ItemIsEnabled);
  common->setSizeHint(QSize(0, 1));  // the "Common" header is invisible
  for (const char* key : {"AllProgram", "RecentRecordProgram"}) {
    auto* child = new QStandardItem(QString::fromStdString(localizedString(key)));
    child->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    child->setSizeHint(QSize(0, 27));
    common->appendRow(child);
  }
  auto* genre = new QStandardItem(QString::fromStdString(localizedString("Genre")));
  genre->setFlags(Qt::ItemIsEnabled);
  genre->setSizeHint(QSize(0, 27));
  QFont bold = genre->font();
  bold.setBold(true);
  bold.setPointSize(11);
  genre->setFont(bold);
  genre->setForeground(QColor::fromRgbF(0.43137f, 0.43137f, 0.43137f));
  for (unsigned i = 0; i < kGenreCount; ++i) {
    auto* child = new QStandardItem(QString::fromStdString(genreName(i).value_or("")));
    child->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    child->setSizeHint(QSize(0, 27));
    genre->appendRow(child);
  }
  // "Common" must be row 0, since the initial selection below is looked up by position.
  sidebarModel_->appendRow(common);
  sidebarModel_->appendRow(genre);
  // Must follow both appendRow calls, as the user has no means to open a group that was left
  // closed.
  sidebar_->expandAll();
  // Entries have a valid parent and headers do not, so a header that becomes current leaves the
  // filter unchanged.
  QObject::connect(sidebar_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex& current, const QModelIndex&) {
                     if (current.isValid() && current.parent().isValid())
                       selectSidebarItem(current.data().toString().toStdString());
                   });
  // Row 0 within row 0 is the "AllProgram" entry. It is made current after the connection above,
  // so the filter is set through the same path as a user's click.
  const QModelIndex all = sidebarModel_->index(0, 0, sidebarModel_->index(0, 0));
  sidebar_->selectionModel()->setCurrentIndex(all, QItemSelectionModel::ClearAndSelect);
}

// Counts the rows listed after filtering, not all recordings: 12 matches give "12 " followed by
// the localized unit.
std::string RecordListViewController::recContentsCount() const {
  return std::to_string(contents().size()) + " " + localizedString("ListItemCount");
}

// Translates selected row numbers into recordings of the current list. With three items, rows 0 to
// 2 pass and a row 3 is skipped.
std::vector<MediaContentRef> RecordListViewController::selectedContents() const {
  std::vector<MediaContentRef> out;
  for (int r : selectedRows(*tableView_))
    if (r >= 0 && static_cast<size_t>(r) < contents().size()) out.push_back(contents()[static_cast<size_t>(r)]);
  return out;
}

// Replaces the whole list and puts the selection back. The selected ids and rows are taken before
// setItems, because afterwards the old row numbers refer to a different list.
void RecordListViewController::updateTable() {
  std::vector<std::string> selectedIds;
  for (const MediaContentRef& c : selectedContents()) selectedIds.push_back(c->object_id());
  const std::set<int> keptRows = selectedRows(*tableView_);
  const QHeaderView* header = tableView_->horizontalHeader();
  const int section = header->sortIndicatorSection();
  // Key 0 and descending order apply when the header's sort section lies outside 0 to 8.
  int key = 0;
  bool ascending = false;
  if (section >= 0 && section < kRecordColumnCount) {
    // The section is the column's logical index, so it matches the key table even if columns are
    // moved on screen. Section 3, "dateColumn", gives "contentSortKeyDate".
    key = MediaContentList::convertSortKeyNameToKey(kRecordSortKeys[section]);
    ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
  }
  // After the refill the same row number may hold another recording, so no row counts as hovered
  // until the table reports one again.
  mouseOveredRowIndex_ = -1;
  model_->setItems(
      MediaContentList::sharedInstance().filteredSortedMediaContents(searchString_, key, ascending, leftAreaSelectedItem_));
  reselectRows(*tableView_, keptRows, selectedIds, [this](const std::string& id) {
    // Runs after setItems and so searches the new list. A recording that was deleted or filtered
    // out gives -1; if an id occurred twice, the first row would win.
    for (size_t i = 0; i < contents().size(); ++i)
      if (contents()[i]->object_id() == id) return static_cast<int>(i);
    return -1;
  });
}

void RecordListViewController::updateDiskUsage() { updateDiskUsageView(diskUsageView_, links_.storage, alive_); }

// Called for each change of the field's text, including the clear button, which passes an empty
// keyword. The sidebar filter stays in force beside it.
void RecordListViewController::searchContents(const std::string& keyword) {
  searchString_ = keyword;
  updateTable();
}

void RecordListViewController::selectSidebarItem(const std::string& item) {
  leftAreaSelectedItem_ = item;
  updateTable();
}

// Refuses, asks, then queues the removal. The selection is read once the confirmation has
// returned, and an empty one queues nothing.
void RecordListViewController::deleteSelectedContents() {
  // Looks at the whole list, not the selection: one recording in progress blocks the deletion of
  // finished ones too.
  if (!MediaContentList::sharedInstance().recordingContents().empty()) {
    links_.errorAlert("BlockDeleteContentsRecording");
    return;
  }
  if (!links_.confirmDelete()) return;
  std::vector<MediaContentRef> items = selectedContents();
  if (items.empty()) return;
  // The store takes the deletions from any thread; the table follows its update notification.
  actionQueue_->async([items = std::move(items)] {
    // The job owns its list and uses no member of the pane, so the selection or table may change
    // while it runs.
    for (const MediaContentRef& c : items) MediaContentList::sharedInstance().removeMediaContent(c);
  });
}

// Sends one edit per recording with "protection" as its only entry. Unlike deletions, these calls
// are made directly on the calling thread, not on actionQueue_.
void RecordListViewController::protectSelectedContents() {
  for (const MediaContentRef& c : selectedContents()) links_.editMediaContent(*c, {{"protection", true}});
}

void RecordListViewController::unProtectSelectedContents() {
  for (const MediaContentRef& c : selectedContents()) links_.editMediaContent(*c, {{"protection", false}});
}

void RecordListViewController::tableDoubleClicked(const QModelIndex& index) {
  if (links_.isRemoteReservation()) return;
  if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= contents().size()) return;
  if (links_.play) links_.play(contents()[static_cast<size_t>(index.row())]);
}

// Leaves early for an unchanged row, so moving the mouse within one row causes no repaint. A real
// change repaints the viewport, which lets both button delegates ask for the row again.
void RecordListViewController::setMouseOveredRowIndex(int row) {
  if (row == mouseOveredRowIndex_) return;
  mouseOveredRowIndex_ = row;
  tableView_->viewport()->update();
}

namespace {

// The information popover of one recording: its texts, the label field (at most 40
// characters), the protection switch and the play button.
class RecordInfoPopover : public QFrame {
 public:
  // Keeps a reference to info and writes edits straight into it, so the caller's RecordInfo must
  // outlive the popover. The closed callback runs once, on the first hide.
  RecordInfoPopover(QWidget* parent, RecordInfo& info, bool remote, std::function<void()> play,
                    std::function<void()> closed)
      : QFrame(parent, Qt::Popup), info_(info), closed_(std::move(closed)) {
    setObjectName("detailPopover");
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QString::fromStdString(info.title), this);
    title->setObjectName("titleTextField");
    QFont big = title->font();
    big.setPointSize(16);
    title->setFont(big);
    title->setWordWrap(true);
    column->addWidget(title);
    for (const std::string* text : {&info.time, &info.service, &info.genre})
      column->addWidget(new QLabel(QString::fromStdString(*text), this));
    auto* error = new QLabel(QString::fromStdString(info.error), this);
    error->setObjectName("errorTextField");
    error->setStyleSheet("color: #c02020;");
    error->setVisible(info.hasError);
    column->addWidget(error);
    auto* description = new QTextEdit(this);
    description->setObjectName("descriptionTextView");
    description->setReadOnly(true);
    description->setPlainText(QString::fromStdString(info.eventDescription));
    column->addWidget(description, 1);
    label_ = new QLineEdit(QString::fromStdString(info.label.value_or("")), this);
    label_->setObjectName("recContentLabel");
    // Keeps the label as it was on opening, before any edit reaches info.
    info.tmpLabel = info.label;
    // Each edit is stored, passed through labelTextDidChange and read back; if that left another
    // text, the field is set to it. setText does not emit textEdited, so the correction does not
    // call this handler again.
    QObject::connect(label_, &QLineEdit::textEdited, this, [this](const QString& text) {
      info_.label = text.toStdString();
      info_.labelTextDidChange();
      const QString kept = QString::fromStdString(info_.label.value_or(""));
      if (kept != text) label_->setText(kept);
    });
    column->addWidget(label_);
    auto* protect = new QCheckBox(QString::fromStdString(localizedString("Protect")), this);
    protect->setObjectName("protectButton");
    protect->setChecked(info.isProtected);
    QObject::connect(protect, &QCheckBox::toggled, this, [this](bool on) { info_.isProtected = on; });
    column->addWidget(protect);
    auto* playButton = new QPushButton(QString::fromStdString(localizedString("Play")), this);
    playButton->setObjectName("recInfoPlayButton");
    playButton->setVisible(!remote);
    // Closing hides the popover and so also triggers the saving of its edits, after playback has
    // been requested.
    QObject::connect(playButton, &QPushButton::clicked, this, [this, play = std::move(play)] {
      play();
      close();
    });
    column->addWidget(playButton);
    resize(360, info.hasError ? 420 : 400);
  }
  QLineEdit* label() const { return label_; }

 protected:
  // Saving hangs on the hide event, so a click outside the popup counts as much as close(). The
  // exchange empties closed_ before calling it, so a second hide finds nothing to run.
  void hideEvent(QHideEvent* event) override {
    QFrame::hideEvent(event);
    if (closed_) std::exchange(closed_, nullptr)();
  }

 private:
  // Refers to the pane's targetContent_, which showInfo replaces only after closing the previous
  // popover.
  RecordInfo& info_;
  QLineEdit* label_;
  std::function<void()> closed_;
};

}  // namespace

// Opens the popover for one row; a row outside the list does nothing and leaves an open popover
// alone.
void RecordListViewController::showInfo(int row) {
  if (row < 0 || static_cast<size_t>(row) >= contents().size()) return;
  // Must come before targetContent_ is replaced: closing runs the old popover's callback at once,
  // and that copies targetContent_ to save its edits.
  if (detailPopover_) detailPopover_->close();
  targetContent_ = RecordInfo::initWithMediaContent(contents()[static_cast<size_t>(row)]);
  auto* popover = new RecordInfoPopover(
      this, *targetContent_, links_.isRemoteReservation(),
      [this, c = targetContent_->content] {
        if (links_.play) links_.play(c);
      },
      [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock() || !targetContent_) return;
        // Closing saves the edits on the queue, after any deletion before them.
        actionQueue_->async([info = *targetContent_, edit = links_.editMediaContent] { info.saveContentChanges(edit); });
        // The callback runs inside the popover's own hideEvent, so the object may only be deleted
        // later, from the event loop.
        if (detailPopover_) detailPopover_->deleteLater();
        detailPopover_ = nullptr;
      });
  // The closing callback already schedules the deletion, so Qt must not delete the popover on
  // close as well.
  popover->setAttribute(Qt::WA_DeleteOnClose, false);
  detailPopover_ = popover;
  // The popup is a window of its own, so the title cell's top right corner is converted to screen
  // coordinates.
  const QRect cell = tableView_->visualRect(model_->index(row, model_->column("titleColumn")));
  popover->move(tableView_->viewport()->mapToGlobal(QPoint(cell.right(), cell.top())));
  popover->show();
}

// Does not test for remote reservation itself; in that mode the delegate is given row -1 and
// offers no button to press.
void RecordListViewController::playContent(int row) {
  if (row < 0 || static_cast<size_t>(row) >= contents().size()) return;
  if (links_.play) links_.play(contents()[static_cast<size_t>(row)]);
}

// Decides once, at construction, whether the hand-over is offered. Each early return leaves
// discBurnAction_ null, which is what offersDiscBurn reports.
void RecordListViewController::setUpDiscBurn() {
  if (!links_.connectedTunerDiscBurnable()) return;
  // These two models hand recordings over only when the local tuner is the paired one.
  const std::optional<std::string> model = links_.connectedTunerModelName();
  // Other models, and a tuner whose model name is not known, go on without a pairing test.
  if (model && (*model == "NTX-KQ730" || *model == "NTX-M100") && !links_.isPairedInLocalTuner()) return;
  model_->setDragData({kMediaContentItemType}, [this](const std::vector<int>& rows) { return mimeDataForRows(rows); });
  tableView_->setDragEnabled(true);
  // Rows can be dragged out but nothing can be dropped on the table, and with copy as the default
  // action a drag is not meant to move the recording.
  tableView_->setDragDropMode(QAbstractItemView::DragOnly);
  tableView_->setDefaultDropAction(Qt::CopyAction);
  auto* separator = new QAction(tableView_);
  separator->setSeparator(true);
  separator->setData(kDiscBurnSeparatorTag);
  tableView_->addAction(separator);
  discBurnAction_ = new QAction(QString::fromStdString(localizedString("ADD_DISC_BURN")), tableView_);
  discBurnAction_->setData(kDiscBurnMenuItemTag);
  QObject::connect(discBurnAction_, &QAction::triggered, this, [this] { addDiscBurnSelectedContents(); });
  tableView_->addAction(discBurnAction_);
  QObject::connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { validateMenuItems(); });
  // A model reset clears the selection without emitting selectionChanged, so the item would stay
  // enabled after a refill if only the selection were watched.
  QObject::connect(model_, &QAbstractItemModel::modelReset, this, [this] { validateMenuItems(); });
  validateMenuItems();
}

// The null test makes this callable on a pane that does not offer the hand-over.
void RecordListViewController::validateMenuItems() {
  if (discBurnAction_) discBurnAction_->setEnabled(!selectedRows(*tableView_).empty());
}

// Hands over what is allowed and reports the rest. With three recordings selected and one held
// back, two dictionaries go to the disc writer and one alert follows.
void RecordListViewController::addDiscBurnSelectedContents() {
  const std::vector<ReservationItemRef> recording = links_.recordingReservationItems();
  quarn::Array contents;
  bool heldBack = false;
  for (const MediaContentRef& c : selectedContents()) {
    if (!discBurnHandOverAllowed(*c, recording)) {
      heldBack = true;
      continue;
    }
    contents.emplace_back(discBurnInfo(*c, DiscBurnFileBytes::RecordedTotalSize, recording));
  }
  // When all selected recordings were held back there is no hand-over and lastDiscBurnResult_
  // keeps its earlier value. An empty selection holds nothing back, so handOver is still called,
  // with an empty array.
  if (!contents.empty() || !heldBack) lastDiscBurnResult_ = static_cast<int>(discWriter_->handOver(std::move(contents)));
  if (heldBack) links_.errorAlert(kDiscBurnInProgressRefusal);
}

// Asks for the tuner's ability again at each drag, since it may differ from the answer at set-up.
// Rows outside the list and recordings held back are left out without an alert.
QMimeData* RecordListViewController::mimeDataForRows(const std::vector<int>& rows) const {
  if (!links_.connectedTunerDiscBurnable()) return nullptr;
  const std::vector<ReservationItemRef> recording = links_.recordingReservationItems();
  quarn::Array dictionaries;
  for (int r : rows) {
    if (r < 0 || static_cast<size_t>(r) >= contents().size()) continue;
    const MediaContent& c = *contents()[static_cast<size_t>(r)];
    // A recording in progress whose window is unknown is not dragged out until it ends.
    if (discBurnHandOverAllowed(c, recording))
      dictionaries.emplace_back(discBurnInfo(c, DiscBurnFileBytes::RecordedTotalSize, recording));
  }
  // Null also results when no row remains, for example when the only dragged recording is held
  // back.
  if (dictionaries.empty()) return nullptr;
  auto* data = new QMimeData;
  data->setData(kMediaContentItemType, QByteArray::fromStdString(discBurnPasteboardData(dictionaries)));
  return data;
}

// The queue is serial, so the empty job gets its turn only after the deletions and popover saves
// queued before it.
void RecordListViewController::waitForActions() { actionQueue_->sync([] {}); }

// Sets only play; the constructor fills in the other links. The pointer is converted to QWidget*
// before it becomes void*, so the receiver must cast it back to QWidget* and no other type. The
// pane has no parent, so the receiver must give it one or delete it.
void* makeRecordListView(std::function<void(const MediaContentRef&)> play) {
  RecordListViewController::Links links;
  links.play = std::move(play);
  return static_cast<QWidget*>(new RecordListViewController(std::move(links)));
}

}  // namespace mirsk
