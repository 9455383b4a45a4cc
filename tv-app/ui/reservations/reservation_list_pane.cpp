/*
 * Builds the reservation list pane: a sortable table, the disk usage view and a button for new
 * timer reservations, filled from the shared reservation manager. A user action changes nothing in
 * the table itself. It goes to the manager or a window, and a reload notification later rebuilds
 * the rows through updateTable. The hover row, the info button row and the selection are row
 * numbers, so they hold only until the next rebuild, which resets or remaps them. The table, the
 * manager calls made here and the disk usage view belong to the main thread; only deletions go to
 * the serial queue.
 */
#include "tv-app/ui/reservations/reservation_list_pane.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "tv-app/model/control.h"
#include "tv-app/model/genres.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/reservation_windows.h"
#include "tv-app/ui/reservations/disk_usage_view.h"
#include "tv-app/ui/reservations/recording_cells.h"

namespace mirsk {

namespace {


}  // namespace

std::string reservationColumnValue(const std::string& column, const ReservationItem& item, bool multiRec) {
  if (column == "titleColumn") return item.title().value_or("");
  if (column == "dateColumn") return reservationDateString(item, false);
  if (column == "durationColumn") return reservationDurationString(item);
  if (column == "serviceColumn") return reservationServiceString(item);
  if (column == "genreColumn") {
    // A reservation that is not for a programme has no guide genre, and a programme the guide no
    // longer offers leaves the cell empty as well.
    if (item.type() != ReservationItem::kProgramReservation) return "";
    const EPGItemRef programme = item.epgItem();
    return programme ? mainGenreString(programme->genre()).value_or("") : "";
  }
  if (column == "labelColumn") return item.label().value_or("");
  if (column == "protectionColumn") return item.desiredPriority() == 1 ? "ic_lock" : "";
  if (column == "errorColumn") return item.failRecordState() != 0 ? "ic_error" : "";
  // The clash icon is held back when the tuner can record several programmes at once, even if the
  // reservation carries the flag.
  if (column == "duplicationColumn") return item.isDuplicated() && !multiRec ? "ic_chofuku" : "";
  return "";
}

bool reservationShowsInfoButton(const ReservationItem& item) {
  return item.type() == ReservationItem::kProgramReservation && item.remainingRecordCount() > 0;
}

ReservationListViewController::ReservationListViewController(Links links, QWidget* parent)
    : QWidget(parent),
      links_(std::move(links)),
      actionQueue_(quarn::DispatchQueue::serial(kReservationListViewActionQueueLabel)),
      alive_(std::make_shared<bool>(true)) {
  // Each unset link gets its default here, so the methods below call these links without testing
  // them. The exception is showInfo, which may stay unset and is tested where it is used.
  if (!links_.confirmDelete)
    links_.confirmDelete = [] { return confirmListDeletion("DeleteReservationsConfirmation"); };
  if (!links_.openReservation) links_.openReservation = [](const ReservationItemRef& r) { runReservationWindow(r); };
  if (!links_.addTimerReservation) links_.addTimerReservation = [] { runTimeReservationWindow(); };
  links_.storage = withDefaults(std::move(links_.storage));
  // The lambdas capture the shared instance through this reference, not a local copy, so they stay
  // valid after the constructor returns. They ask the manager at each call, so an answer can
  // change when another tuner is connected.
  const auto& product = ProductNameManager::sharedInstance();
  if (!links_.isMultiRecSupported) links_.isMultiRecSupported = [&product] { return product.isMultiRecSupported(); };
  if (!links_.isProtectAtRsvSupported)
    links_.isProtectAtRsvSupported = [&product] { return product.isProtectAtRsvSupported(); };
  if (!links_.isNetworkTunerBox) links_.isNetworkTunerBox = [&product] { return product.connectedTunerIsBrisca(); };
  QVBoxLayout* column = setUpListPane(*this, "ReservationListViewController");
  tableView_ = new ReservationTableView(this);
  tableView_->setObjectName("tableView");
  // The cell callback reads multiRec_ when a value is asked for, which is why updateTable
  // refreshes that field before it hands over the new items.
  model_ = new ReservationListModel(
      {std::begin(kReservationColumns), std::end(kReservationColumns)},
      {"protectionColumn", "errorColumn", "duplicationColumn"},
      [this](const std::string& column, const ReservationItemRef& r) {
        return reservationColumnValue(column, *r, multiRec_);
      },
      this);
  setUpListTable(*tableView_, model_, model_->column("titleColumn"), model_->column("dateColumn"),
                 {model_->column("protectionColumn"), model_->column("errorColumn"),
                  model_->column("duplicationColumn")},
                 Qt::AscendingOrder);
  tableView_->onHoveredRow = [this](int row) { setMouseOveredRowIndex(row); };
  titleDelegate_ = new HoverButtonDelegate(HoverButtonDelegate::Kind::Title, this);
  // The delegate fetches the button's row through this callback, so setMouseOveredRowIndex only
  // has to change infoButtonRow_ and repaint.
  titleDelegate_->buttonRow = [this] { return infoButtonRow_; };
  titleDelegate_->onPressed = [this](int row) { showInfo(row); };
  tableView_->setItemDelegateForColumn(model_->column("titleColumn"), titleDelegate_);
  tableView_->onDelete = [this] { deleteSelectedReservations(); };
  column->addWidget(tableView_, 1);
  diskUsageView_ = new DiskUsageView(this);
  column->addWidget(diskUsageView_);
  auto* add = new QPushButton(QString::fromStdString(localizedString("NewTimeReservation")), this);
  add->setObjectName("addTimerReservation");
  QObject::connect(add, &QPushButton::clicked, this, [this] { addTimerReservation(); });
  column->addWidget(add, 0, Qt::AlignLeft);

  // Connected after the table's setup, so sort indicator changes made during the setup do not
  // trigger a rebuild. The first fill is the explicit updateTable call further down.
  QObject::connect(tableView_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                   [this](int, Qt::SortOrder) { updateTable(); });
  QObject::connect(tableView_, &QAbstractItemView::doubleClicked, this,
                   [this](const QModelIndex& index) { tableDoubleClicked(index); });

  // Notifications may come on any thread: the work runs on the main thread, never after the
  // pane is gone.
  auto& center = quarn::NotificationCenter::default_center();
  // Wraps a member function as a notification handler. The handler holds alive_ weakly: a strong
  // reference would keep the flag up after the destructor's reset, and queued work would then run
  // on a destroyed pane.
  auto onMain = [this](void (ReservationListViewController::*work)()) {
    return [this, work, alive = std::weak_ptr<bool>(alive_)](const quarn::Notification&) {
      QMetaObject::invokeMethod(
          this, [this, work, alive] { if (alive.lock()) (this->*work)(); }, Qt::QueuedConnection);
    };
  };
  // The first disk usage query waits for the event loop, so the constructor returns without it.
  // The storage observer is added in the same step, after that query.
  QMetaObject::invokeMethod(
      this,
      [this, onMain] {
        updateDiskUsage();
        observers_.push_back(quarn::NotificationCenter::default_center().add_observer(
            kStorageStateMediaContentListUpdatedNotification, nullptr, onMain(&ReservationListViewController::updateDiskUsage)));
      },
      Qt::QueuedConnection);
  updateTable();
  observers_.push_back(center.add_observer(kReservationItemDidReloadNotification, nullptr,
                                           [this, alive = std::weak_ptr<bool>(alive_)](const quarn::Notification&) {
                                             QMetaObject::invokeMethod(
                                                 this,
                                                 [this, alive] {
                                                   if (!alive.lock()) return;
                                                   updateTable();
                                                   updateDiskUsage();
                                                 },
                                                 Qt::QueuedConnection);
                                           }));
  if (!links_.isNetworkTunerBox()) diskUsageView_->hide();
  // Read once, since the context menu below is built from it. A change of this feature does not
  // reach an existing pane, whereas multiRec_ is read anew at each table update.
  canEditProtect_ = links_.isProtectAtRsvSupported();
  addListContextMenu(
      *tableView_, canEditProtect_, [this] { deleteSelectedReservations(); },
      [this] { protectSelectedReservations(); }, [this] { unProtectSelectedReservations(); });
}

// The order matters: removing the observers stops new notifications, resetting alive_ turns work
// already posted into a no-op, and only then does the queue go. The queued deletions hold their
// own references and never touch the pane.
ReservationListViewController::~ReservationListViewController() {
  for (auto id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
  alive_.reset();
  actionQueue_.reset();  // joins the worker after the deletion in progress
}

std::string ReservationListViewController::reservationsCount() const {
  return std::to_string(reservations().size()) + " " + localizedString("ListItemCount");
}

ReservationItems ReservationListViewController::selectedReservations() const {
  ReservationItems out;
  for (int r : selectedRows(*tableView_))
    if (r >= 0 && static_cast<size_t>(r) < reservations().size()) out.push_back(reservations()[static_cast<size_t>(r)]);
  return out;
}

// Rebuilds the rows in the header's current sort order and keeps the selection. Ids and row
// numbers are collected before setItems, because afterwards the old rows can no longer be mapped
// to reservations. A reservation without an id is remembered by its row number alone.
void ReservationListViewController::updateTable() {
  std::vector<std::string> selectedIds;
  for (const ReservationItemRef& r : selectedReservations())
    if (r->object_id()) selectedIds.push_back(*r->object_id());
  const std::set<int> keptRows = selectedRows(*tableView_);

  const QHeaderView* header = tableView_->horizontalHeader();
  const int section = header->sortIndicatorSection();
  ReservationItems list;
  ReservationItemManager& manager = ReservationItemManager::sharedInstance();
  // The section is the logical column index, which indexes kReservationSortKeys in parallel with
  // kReservationColumns: section 1 is dateColumn and sorts by reservationSortKeyDate. Without a
  // valid section, such as -1, the manager gets key 0 and descending order.
  if (section >= 0 && section < kReservationColumnCount)
    list = manager.sortedReservationItems(ReservationItemManager::convertSortKeyNameToKey(kReservationSortKeys[section]),
                                          header->sortIndicatorOrder() == Qt::AscendingOrder);
  else
    list = manager.sortedReservationItems(0, false);

  // The old row numbers may now mean other reservations, so the hover state is dropped. It also
  // makes the next hover report count as a change, even for the same row.
  mouseOveredRowIndex_ = -1;
  infoButtonRow_ = -1;
  multiRec_ = links_.isMultiRecSupported();
  model_->setItems(std::move(list));
  // The finder gives the new row of a remembered id, or -1 when that reservation has left the
  // list.
  reselectRows(*tableView_, keptRows, selectedIds, [this](const std::string& id) {
    const auto& rs = reservations();
    for (size_t i = 0; i < rs.size(); ++i)
      if (rs[i]->object_id() == id) return static_cast<int>(i);
    return -1;
  });
}

void ReservationListViewController::updateDiskUsage() {
  updateDiskUsageView(diskUsageView_, links_.storage, alive_);
}

void ReservationListViewController::deleteSelectedReservations() {
  if (!links_.confirmDelete()) return;
  // Read after the confirmation returns, so the deletion works on the selection as it stands then.
  // The list moves into the queued block, whose references keep the reservations alive through any
  // rebuild.
  ReservationItems items = selectedReservations();
  if (items.empty()) return;
  // The tuner's requests block: they run one after another on the queue, and each accepted
  // delete's bookkeeping goes to the main thread. The table follows the manager's reload.
  actionQueue_->async([items = std::move(items)] {
    for (const ReservationItemRef& r : items) ReservationItemManager::deleteReservationItemFromWorker(r);
  });
}

void ReservationListViewController::protectSelectedReservations() {
  // The loop runs over a copy of the selection, so a table rebuild caused by an update cannot
  // disturb it.
  for (const ReservationItemRef& r : selectedReservations()) {
    r->setProtect();
    ReservationItemManager::sharedInstance().updateReservationItem(r);
  }
}

void ReservationListViewController::unProtectSelectedReservations() {
  for (const ReservationItemRef& r : selectedReservations()) {
    r->setUnprotect();
    ReservationItemManager::sharedInstance().updateReservationItem(r);
  }
}

void ReservationListViewController::tableDoubleClicked(const QModelIndex& index) {
  if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= reservations().size()) return;
  // Holds its own reference, because the list may be rebuilt while the edit window is open.
  const ReservationItemRef r = reservations()[static_cast<size_t>(index.row())];
  if (r->type() == ReservationItem::kProgramReservation || r->type() == ReservationItem::kTimeReservation)
    links_.openReservation(r);
}

// Tracks the pointer's row and derives the button's row from it. Over row 3 with a programme
// reservation that has 2 recordings left, both become 3; with 0 left, the button's row is -1. An
// unchanged row returns early and saves a repaint.
void ReservationListViewController::setMouseOveredRowIndex(int row) {
  if (row == mouseOveredRowIndex_) return;
  mouseOveredRowIndex_ = row;
  infoButtonRow_ = -1;
  if (row >= 0 && static_cast<size_t>(row) < reservations().size() &&
      reservationShowsInfoButton(*reservations()[static_cast<size_t>(row)]))
    infoButtonRow_ = row;
  tableView_->viewport()->update();
}

void ReservationListViewController::showInfo(int row) {
  if (row < 0 || static_cast<size_t>(row) >= reservations().size()) return;
  const EPGItemRef programme = reservations()[static_cast<size_t>(row)]->epgItem();
  if (!programme || !links_.showInfo) return;
  // Rebuilds the cell geometry so that buttonRect can place the button. The rectangle from
  // visualRect is in the table viewport's coordinates.
  QStyleOptionViewItem option;
  option.initFrom(tableView_);
  const QModelIndex index = model_->index(row, model_->column("titleColumn"));
  option.rect = tableView_->visualRect(index);
  links_.showInfo(programme, titleDelegate_->buttonRect(option, index));
}

// The queue is serial, so an empty synchronous block returns only after the deletions queued
// before it. Bookkeeping they posted to the main thread may still be pending.
void ReservationListViewController::waitForActions() { actionQueue_->sync([] {}); }

// The cast to QWidget* comes before the conversion to void*, so the receiver must cast back to
// QWidget*. The pane has no parent here, which leaves ownership to the caller.
void* makeReservationListView() { return static_cast<QWidget*>(new ReservationListViewController()); }

}  // namespace mirsk
