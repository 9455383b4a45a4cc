// What the reservation and recordings list panes share: their table with the delete keys and
// the row under the pointer, the selection carried over a reload, and the feeding of the disk
// usage bar from the tuner's storage figures. Main thread.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>
#include <QVariant>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace mirsk {

class DiskUsageView;

// The table: Backspace and Delete without Shift, Control, Alt or Meta call onDelete; every
// other key goes to the standard handling. Pointer moves over the rows and leaving the rows
// call onHoveredRow with the row (-1 for none).
class DeleteKeyTableView : public QTableView {
 public:
  explicit DeleteKeyTableView(QWidget* parent = nullptr);
  std::function<void()> onDelete;
  std::function<void(int row)> onHoveredRow;

 protected:
  void keyPressEvent(class QKeyEvent* event) override;
  bool viewportEvent(class QEvent* event) override;
};

// A title or play-state column whose cell shows a square button (the cell's height as side) on
// the hovered row: after the fitted text for a title cell (at min(text width, width - height -
// 4) + 4), over the whole cell for a play-state cell, where the state image shows otherwise. A
// click on the button calls onPressed with the row.
class HoverButtonDelegate : public QStyledItemDelegate {
 public:
  enum class Kind { Title, PlayState };
  HoverButtonDelegate(Kind kind, QObject* parent) : QStyledItemDelegate(parent), kind_(kind) {}
  // The row whose button shows (-1 for none).
  std::function<int()> buttonRow;
  std::function<void(int row)> onPressed;
  // The button's rectangle in a cell.
  QRect buttonRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  Kind kind_;
};

// The small picture a table shows for a named image ("ic_lock", "ic_error", ...); none for an
// empty name.
QVariant listImageDecoration(const std::string& name);

// The table's context menu: delete, protect and remove protection (the last two only when
// `canProtect`).
void addListContextMenu(QTableView& table, bool canProtect, std::function<void()> remove,
                        std::function<void()> protect, std::function<void()> unprotect);

// The selected rows, in ascending order.
std::set<int> selectedRows(const QTableView& table);
// After a reload: the rows the table kept that still exist, and the rows now holding the items
// of `ids` (found by `rowOf`, -1 when gone), are selected; the smallest of the latter is
// scrolled into view.
void reselectRows(QTableView& table, const std::set<int>& keptRows, const std::vector<std::string>& ids,
                  const std::function<int(const std::string& id)>& rowOf);

// The tuner's storage queries, each answering on the main thread.
struct StorageLinks {
  std::function<void(std::function<void(int64_t total, int64_t used, int64_t free)>)> capacity;
  std::function<void(std::function<void(int result, uint8_t state)>)> state;
};
// Unset members become Control's queries.
StorageLinks withDefaults(StorageLinks links);
// The capacity query feeds the bar (the reservations' megabytes as the reserved part); then the
// state query sets its connected state when it succeeds. Nothing happens once `alive` is gone.
void updateDiskUsageView(DiskUsageView* view, const StorageLinks& links, std::weak_ptr<bool> alive);

}  // namespace mirsk
