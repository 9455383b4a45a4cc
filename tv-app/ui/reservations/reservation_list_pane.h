// The reservation list pane of the main window's tab "ReserveList": every reservation of the
// connected tuner in a sortable table over the reservation manager's list, with the disk usage
// bar below. The pane keeps no reservations of its own: changes go through the manager, and the
// table is rebuilt on the manager's reload. Deletions run on the pane's serial queue (one worker
// thread): the tuner's blocking delete request there, the manager's bookkeeping on the main
// thread. Main thread, apart from that queue.
#pragma once

#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/ui/reservations/list_pane_support.h"

namespace mirsk {

class DiskUsageView;

// The columns by identifier, in display order, and the sort key name each one sorts by.
inline constexpr const char* kReservationColumns[] = {
    "titleColumn",       "dateColumn",  "durationColumn",   "serviceColumn",    "genreColumn",
    "labelColumn",       "errorColumn", "protectionColumn", "duplicationColumn"};
inline constexpr const char* kReservationSortKeys[] = {
    "reservationSortKeyTitle",      "reservationSortKeyDate",  "reservationSortKeyDuration",
    "reservationSortKeyService",    "reservationSortKeyGenre", "reservationSortKeyLabel",
    "reservationSortKeyError",      "reservationSortKeyProtection", "reservationSortKeyDuplication"};
inline constexpr int kReservationColumnCount = 9;
inline constexpr const char* kReservationListViewActionQueueLabel = "tavrel.corp.Mirsk.reservationListViewAction";

// The value a column shows for a reservation: a text for the text columns, an image name (or
// empty) for the protection, error and duplication columns. Unknown identifiers give empty.
std::string reservationColumnValue(const std::string& column, const ReservationItem& item, bool multiRecSupported);
// The info button of the title cell shows only for programme reservations with recordings left.
bool reservationShowsInfoButton(const ReservationItem& item);

// The table's model: one row per reservation, the columns above.
using ReservationListModel = ListTableModel<ReservationItemRef>;

// The reservation table differs from the standard one only in its delete keys.
using ReservationTableView = DeleteKeyTableView;

class ReservationListViewController : public QWidget {
 public:
  // What the pane asks of the rest of the application; unset members take the defaults noted.
  struct Links {
    // The delete confirmation; true for the first button (default: the alert, Cancel default).
    std::function<bool()> confirmDelete;
    // Opens a reservation's edit window (default runReservationWindow).
    std::function<void(const ReservationItemRef&)> openReservation;
    // Runs a new time reservation's window (default runTimeReservationWindow).
    std::function<void()> addTimerReservation;
    // The storage queries (defaults: Control's).
    StorageLinks storage;
    // The paired model's features (defaults: the product name manager's).
    std::function<bool()> isMultiRecSupported;
    std::function<bool()> isProtectAtRsvSupported;
    std::function<bool()> isNetworkTunerBox;
    // Shows the programme information of a reserved programme next to the info button (unset:
    // nothing).
    std::function<void(const EPGItemRef&, const QRect& button)> showInfo;
  };

  explicit ReservationListViewController(Links links = {}, QWidget* parent = nullptr);
  ~ReservationListViewController() override;

  void updateTable();
  void updateDiskUsage();
  void deleteSelectedReservations();
  void protectSelectedReservations();
  void unProtectSelectedReservations();
  void tableDoubleClicked(const QModelIndex& index);
  // The row under the pointer (-1 for none); hiding and showing the info button follows.
  void setMouseOveredRowIndex(int row);
  int mouseOveredRowIndex() const { return mouseOveredRowIndex_; }
  // The row whose info button shows, -1 for none.
  int infoButtonRow() const { return infoButtonRow_; }
  void addTimerReservation() { links_.addTimerReservation(); }
  // The title cell's info button of a row: the reservation's programme information, when it
  // has a programme.
  void showInfo(int row);

  ReservationTableView* tableView() const { return tableView_; }
  ReservationListModel* model() const { return model_; }
  DiskUsageView* diskUsageView() const { return diskUsageView_; }
  const ReservationItems& reservations() const { return model_->items(); }
  std::string reservationsCount() const;
  bool canEditProtect() const { return canEditProtect_; }
  // Waits until the queued deletions have run (tests, shutdown).
  void waitForActions();

 private:
  ReservationItems selectedReservations() const;

  Links links_;
  ReservationTableView* tableView_;
  ReservationListModel* model_;
  DiskUsageView* diskUsageView_;
  int mouseOveredRowIndex_ = -1;
  int infoButtonRow_ = -1;
  HoverButtonDelegate* titleDelegate_ = nullptr;
  bool canEditProtect_ = false;
  bool multiRec_ = false;
  std::unique_ptr<quarn::DispatchQueue> actionQueue_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  std::shared_ptr<bool> alive_;
};

}  // namespace mirsk
