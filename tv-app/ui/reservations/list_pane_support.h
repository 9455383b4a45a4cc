// What the reservation and recordings list panes share: their table with the delete keys and
// the row under the pointer, the selection carried over a reload, and the feeding of the disk
// usage bar from the tuner's storage figures. Main thread.
#pragma once

#include <QAbstractTableModel>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVariant>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QVBoxLayout;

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

// The small picture a table shows// The small picture a table shows for a named image ("ic_lock", "ic_error", ...); none for an
// empty name.
QVariant listImageDecoration(const std::string& name);
// The localised title of a column identifier.
std::string listColumnTitle(const std::string& identifier);

// A table model over a list of items, the columns by identifier: each cell's value comes from
// `value`; image columns give it as the image's name (kImageNameRole, empty for none) with a
// small picture as decoration, the others as the displayed text.
template <typename Ref>
class ListTableModel : public QAbstractTableModel {
 public:
  static constexpr int kImageNameRole = Qt::UserRole + 1;
  using Value = std::function<std::string(const std::string& column, const Ref& item)>;

  ListTableModel(std::vector<std::string> columns, std::set<std::string> imageColumns, Value value, QObject* parent)
      : QAbstractTableModel(parent), columns_(std::move(columns)), images_(std::move(imageColumns)), value_(std::move(value)) {}

  void setItems(std::vector<Ref> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
  }
  const std::vector<Ref>& items() const { return items_; }
  // Rows dragged out of the table: the pasteboard of the rows (ascending), or null to refuse
  // the drag; unset, nothing is dragged. `types` are the pasteboard types it declares.
  void setDragData(QStringList types, std::function<QMimeData*(const std::vector<int>& rows)> make) {
    dragTypes_ = std::move(types);
    dragData_ = std::move(make);
  }
  int column(const std::string& identifier) const {
    for (size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i] == identifier) return static_cast<int>(i);
    return -1;
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() < 0 ||
        index.column() >= columnCount())
      return {};
    const std::string& id = columns_[static_cast<size_t>(index.column())];
    const std::string v = value_(id, items_[static_cast<size_t>(index.row())]);
    const bool image = images_.count(id) != 0;
    switch (role) {
      case Qt::DisplayRole: return image ? QVariant() : QVariant(QString::fromStdString(v));
      case kImageNameRole: return image ? QVariant(QString::fromStdString(v)) : QVariant();
      case Qt::DecorationRole: return image ? listImageDecoration(v) : QVariant();
      default: return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (dragData_ && index.isValid()) f |= Qt::ItemIsDragEnabled;
    return f;
  }
  QStringList mimeTypes() const override { return dragTypes_; }
  // Copy and link only: a move would let the view remove the dragged rows from the list.
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::LinkAction; }
  QMimeData* mimeData(const QModelIndexList& indexes) const override {
    if (!dragData_) return nullptr;
    std::set<int> rows;
    for (const QModelIndex& i : indexes)
      if (i.isValid() && i.row() < rowCount()) rows.insert(i.row());
    return dragData_(std::vector<int>(rows.begin(), rows.end()));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
      return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromStdString(listColumnTitle(columns_[static_cast<size_t>(section)]));
  }

 private:
  std::vector<std::string> columns_;
  std::set<std::string> images_;
  Value value_;
  std::vector<Ref> items_;
  QStringList dragTypes_;
  std::function<QMimeData*(const std::vector<int>& rows)> dragData_;
};

// The table's context menu: delete, protect and remove protection (the last two only when
// `canProtect`).
void addListContextMenu(QTableView& table, bool canProtect, std::function<void()> remove,
                        std::function<void()> protect, std::function<void()> unprotect);

// A list pane's own set-up: its name, a white background and the vertical layout, without
// margins, that holds its parts.
QVBoxLayout* setUpListPane(QWidget& pane, const char* name);
// The lists' table set-up over their model: whole rows selected, several at once, nothing
// edited, no row numbers, clickable sort headers sorted by "dateColumn" in `dateOrder`, the
// image columns narrow and the title and date wide.
void setUpListTable(QTableView& table, QAbstractItemModel* model, int titleColumn, int dateColumn,
                    const std::vector<int>& imageColumns, Qt::SortOrder dateOrder);
// The delete confirmation with the message of `messageKey`, Cancel the default: true for OK.
bool confirmListDeletion(const char* messageKey);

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
