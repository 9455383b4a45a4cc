// The recordings pane of the main window's tab "RecordList": the tuner's recordings from the
// list of recordings in a sortable table beside a sidebar of filters ("Common": all and recent
// recordings; "Genre": one entry per main genre), with a search field, the count of listed
// recordings and, for network tuner boxes, the disk usage bar. From it the user plays a
// recording, protects or unprotects recordings and deletes them after a confirmation (never
// while a recording is in progress). On a disc-burnable tuner it hands selected recordings to
// the disc writer (context menu) and lets rows be dragged out as recording dictionaries.
// Deletions run on the pane's serial queue (one worker thread). Main thread, apart from that
// queue.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "tv-app/model/media_content.h"
#include "tv-app/ui/reservations/list_pane_support.h"
#include "tv-app/ui/reservations/recording_cells.h"

class QAction;
class QLineEdit;
class QMimeData;
class QStandardItemModel;
class QTreeView;

namespace mirsk {

class DiscWriterHandOff;
class DiskUsageView;

// The tags of the disc-writer items of the recordings' context menu.
inline constexpr int kDiscBurnSeparatorTag = 201;
inline constexpr int kDiscBurnMenuItemTag = 202;

inline constexpr const char* kRecordColumns[] = {"errorColumn",    "playStateColumn", "titleColumn",
                                                 "dateColumn",     "durationColumn",  "serviceColumn",
                                                 "genreColumn",    "labelColumn",     "protectionColumn"};
inline constexpr const char* kRecordSortKeys[] = {"contentSortKeyError",   "contentSortKeyState",   "contentSortKeyTitle",
                                                  "contentSortKeyDate",    "contentSortKeyDuration", "contentSortKeyService",
                                                  "contentSortKeyGenre",   "contentSortKeyLabel",   "contentSortKeyProtection"};
inline constexpr int kRecordColumnCount = 9;
inline constexpr const char* kViewerActionQueueLabel = "tavrel.corp.Mirsk.ViewerAction";

// The value a column shows for a recording: a text, or an image name (or empty) for the error,
// play-state and protection columns. Unknown identifiers give empty.
std::string recordColumnValue(const std::string& column, const MediaContent& content);

using RecordListModel = ListTableModel<MediaContentRef>;

class RecordListViewController : public QWidget {
 public:
  struct Links {
    // Plays a recording in the viewer (the main window's play with gotoViewer); unset: nothing.
    std::function<void(const MediaContentRef&)> play;
    // The delete confirmation; true for the first button (default: the alert, Cancel default).
    std::function<bool()> confirmDelete;
    // The error alert of a message key (default ErrorAlert).
    std::function<void(const std::string& key)> errorAlert;
    // Control's edit of a recording (default Control's).
    std::function<void(const MediaContent&, const quarn::Dictionary&)> editMediaContent;
    StorageLinks storage;
    // Defaults: Control's remote-reservation mode; the product name manager's tuner.
    std::function<bool()> isRemoteReservation;
    std::function<bool()> isNetworkTunerBox;
    // Defaults: the product name manager's connected tuner (disc-burnable flag, model name);
    // Control's local pairing.
    std::function<bool()> connectedTunerDiscBurnable;
    std::function<std::optional<std::string>()> connectedTunerModelName;
    std::function<bool()> isPairedInLocalTuner;
    // The reservations being recorded (default the reservation manager's): the hand-off's
    // window of a recording in progress.
    std::function<std::vector<ReservationItemRef>()> recordingReservationItems;
  };

  explicit RecordListViewController(Links links = {}, QWidget* parent = nullptr);
  ~RecordListViewController() override;

  void updateTable();
  void updateDiskUsage();
  // The search field's action: the keyword and a new table.
  void searchContents(const std::string& keyword);
  // A sidebar child by its text ("AllProgram"'s, "RecentRecordProgram"'s or a genre name).
  void selectSidebarItem(const std::string& item);
  void deleteSelectedContents();
  void protectSelectedContents();
  void unProtectSelectedContents();
  void tableDoubleClicked(const QModelIndex& index);
  void setMouseOveredRowIndex(int row);
  // The title cell's info button: the recording's information popover, whose edits are saved
  // on the queue when it closes.
  void showInfo(int row);
  // The play-state cell's play button.
  void playContent(int row);
  QWidget* detailPopover() const { return detailPopover_; }
  const std::optional<RecordInfo>& targetContent() const { return targetContent_; }
  int mouseOveredRowIndex() const { return mouseOveredRowIndex_; }
  // The "ADD_DISC_BURN" item: the selected recordings' dictionaries, in row order, to the disc
  // writer (launched when it does not run).
  void addDiscBurnSelectedContents();
  // The hand-off is offered (decided when the pane loads): the context menu has its separator
  // and item, and rows drag out.
  bool offersDiscBurn() const { return discBurnAction_ != nullptr; }
  QAction* discBurnAction() const { return discBurnAction_; }
  // Enables the item while a row is selected.
  void validateMenuItems();
  // The drag's pasteboard of the rows: the type "MediaContentItem" with the array of their
  // dictionaries; null, refusing the drag, when the tuner is not disc-burnable.
  QMimeData* mimeDataForRows(const std::vector<int>& rows) const;
  const DiscWriterHandOff& discWriter() const { return *discWriter_; }
  // The last hand-over's DiscWriterHandOff::Result as a number (none before the first).
  std::optional<int> lastDiscBurnResult() const { return lastDiscBurnResult_; }
  // Waits until the queued deletions have run (tests, shutdown).
  void waitForActions();

  DeleteKeyTableView* tableView() const { return tableView_; }
  QTreeView* sidebarOutlineView() const { return sidebar_; }
  QLineEdit* searchField() const { return searchField_; }
  RecordListModel* model() const { return model_; }
  DiskUsageView* diskUsageView() const { return diskUsageView_; }
  const std::vector<MediaContentRef>& contents() const { return model_->items(); }
  std::string recContentsCount() const;
  const std::optional<std::string>& leftAreaSelectedItem() const { return leftAreaSelectedItem_; }

 private:
  std::vector<MediaContentRef> selectedContents() const;
  void buildSidebar();
  void setUpDiscBurn();

  Links links_;
  DeleteKeyTableView* tableView_;
  RecordListModel* model_;
  QTreeView* sidebar_;
  QStandardItemModel* sidebarModel_;
  QLineEdit* searchField_;
  DiskUsageView* diskUsageView_;
  std::string searchString_;
  std::optional<std::string> leftAreaSelectedItem_;
  int mouseOveredRowIndex_ = -1;
  QWidget* detailPopover_ = nullptr;
  std::optional<RecordInfo> targetContent_;
  std::unique_ptr<DiscWriterHandOff> discWriter_;
  QAction* discBurnAction_ = nullptr;
  std::optional<int> lastDiscBurnResult_;
  std::unique_ptr<quarn::DispatchQueue> actionQueue_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  std::shared_ptr<bool> alive_;
};

}  // namespace mirsk
