#include "tv-app/ui/reservations/list_pane_support.h"

#include <algorithm>

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "tv-app/model/control.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/reservations/disk_usage_view.h"

namespace mirsk {

DeleteKeyTableView::DeleteKeyTableView(QWidget* parent) : QTableView(parent) {
  setMouseTracking(true);
}

void DeleteKeyTableView::keyPressEvent(QKeyEvent* event) {
  const auto held = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && !held) {
    if (onDelete) onDelete();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

bool DeleteKeyTableView::viewportEvent(QEvent* event) {
  if (onHoveredRow) {
    if (event->type() == QEvent::MouseMove)
      onHoveredRow(rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y()));
    else if (event->type() == QEvent::Leave)
      onHoveredRow(-1);
  }
  return QTableView::viewportEvent(event);
}

QRect HoverButtonDelegate::buttonRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect cell = option.rect;
  const int h = cell.height();
  if (kind_ == Kind::PlayState) return QRect(cell.x(), cell.y(), h, h);
  const int text = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
  return QRect(cell.x() + std::min(text, cell.width() - h - 4) + 4, cell.y(), h, h);
}

void HoverButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool hovered = buttonRow && buttonRow() == index.row();
  if (kind_ == Kind::PlayState && hovered) {
    // The play button stands in for the state image.
    QStyleOptionViewItem plain = option;
    plain.icon = QIcon();
    plain.features &= ~QStyleOptionViewItem::HasDecoration;
    QStyledItemDelegate::paint(painter, plain, QModelIndex());
  } else {
    QStyledItemDelegate::paint(painter, option, index);
  }
  if (!hovered) return;
  const QRect r = buttonRect(option, index).adjusted(2, 2, -2, -2);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor(60, 120, 220));
  painter->drawEllipse(r);
  painter->setBrush(Qt::white);
  if (kind_ == Kind::PlayState) {
    const QPointF c = QRectF(r).center();
    const double s = r.height() / 4.0;
    const QPointF tri[3] = {{c.x() - s * 0.7, c.y() - s}, {c.x() - s * 0.7, c.y() + s}, {c.x() + s, c.y()}};
    painter->drawPolygon(tri, 3);
  } else {
    const QRectF dot(QRectF(r).center().x() - 1, r.y() + r.height() * 0.2, 2, 2);
    painter->drawRect(dot);
    painter->drawRect(QRectF(dot.x(), dot.y() + 4, 2, r.height() * 0.45));
  }
  painter->restore();
}

bool HoverButtonDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
  if (event->type() == QEvent::MouseButtonRelease && buttonRow && buttonRow() == index.row() && onPressed) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && buttonRect(option, index).contains(mouse->position().toPoint())) {
      onPressed(index.row());
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

std::string listColumnTitle(const std::string& identifier) { return localizedString(identifier); }

QVariant listImageDecoration(const std::string& name) {
  if (name.empty()) return {};
  QPixmap p(12, 12);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  QColor c(230, 140, 20);
  if (name == "ic_error" || name == "ic_rec") c = QColor(220, 40, 40);
  else if (name == "ic_lock") c = QColor(90, 90, 90);
  else if (name == "ic_new") c = QColor(40, 120, 220);
  else if (name == "ic_halfway") c = QColor(120, 170, 230);
  painter.setBrush(c);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(1, 1, 10, 10);
  return p;
}

void addListContextMenu(QTableView& table, bool canProtect, std::function<void()> remove,
                        std::function<void()> protect, std::function<void()> unprotect) {
  table.setContextMenuPolicy(Qt::ActionsContextMenu);
  const auto add = [&table](const char* key, std::function<void()> run, bool enabled) {
    auto* action = new QAction(QString::fromStdString(localizedString(key)), &table);
    action->setEnabled(enabled);
    QObject::connect(action, &QAction::triggered, &table, [run = std::move(run)] { run(); });
    table.addAction(action);
  };
  add("DeleteMenu", std::move(remove), true);
  add("ProtectMenu", std::move(protect), canProtect);
  add("UnprotectMenu", std::move(unprotect), canProtect);
}

QVBoxLayout* setUpListPane(QWidget& pane, const char* name) {
  pane.setObjectName(name);
  pane.setAutoFillBackground(true);
  QPalette pal = pane.palette();
  pal.setColor(QPalette::Window, Qt::white);
  pane.setPalette(pal);
  auto* column = new QVBoxLayout(&pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

void setUpListTable(QTableView& table, QAbstractItemModel* model, int titleColumn, int dateColumn,
                    const std::vector<int>& imageColumns, Qt::SortOrder dateOrder) {
  table.setModel(model);
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.setSelectionMode(QAbstractItemView::ExtendedSelection);
  table.setEditTriggers(QAbstractItemView::NoEditTriggers);
  table.verticalHeader()->hide();
  table.horizontalHeader()->setSortIndicatorShown(true);
  table.horizontalHeader()->setSectionsClickable(true);
  for (int column : imageColumns) table.setColumnWidth(column, 64);
  table.setColumnWidth(titleColumn, 240);
  table.setColumnWidth(dateColumn, 200);
  table.horizontalHeader()->setSortIndicator(dateColumn, dateOrder);
}

bool confirmListDeletion(const char* messageKey) {
  constexpr int kAlertFirstButton = 1000;
  return AlertDialogWithDefaultCancelButton(messageKey, "", "OK", "Cancel") == kAlertFirstButton;
}

std::set<int> selectedRows(const QTableView& table) {
  std::set<int> rows;
  if (table.selectionModel())
    for (const QModelIndex& i : table.selectionModel()->selectedRows()) rows.insert(i.row());
  return rows;
}

void reselectRows(QTableView& table, const std::set<int>& keptRows, const std::vector<std::string>& ids,
                  const std::function<int(const std::string&)>& rowOf) {
  QAbstractItemModel* model = table.model();
  QItemSelectionModel* selection = table.selectionModel();
  const auto select = [&](int row) {
    selection->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  for (int row : keptRows)
    if (row < model->rowCount()) select(row);
  int first = -1;
  for (const std::string& id : ids) {
    const int row = rowOf(id);
    if (row < 0) continue;
    select(row);
    if (first < 0 || row < first) first = row;
  }
  if (first >= 0) table.scrollTo(model->index(first, 0));
}

StorageLinks withDefaults(StorageLinks links) {
  if (!links.capacity)
    links.capacity = [](std::function<void(int64_t, int64_t, int64_t)> done) {
      Control::sharedInstance().getStorageCapacityAsync(
          [done](int, int64_t total, int64_t used, int64_t free, double) { done(total, used, free); });
    };
  if (!links.state)
    links.state = [](std::function<void(int, uint8_t)> done) {
      Control::sharedInstance().getStorageStateAsync(std::move(done));
    };
  return links;
}

void updateDiskUsageView(DiskUsageView* view, const StorageLinks& links, std::weak_ptr<bool> alive) {
  const int64_t reserved = static_cast<int64_t>(ReservationItemManager::sharedInstance().bytes() >> 20);
  links.capacity([view, reserved, state = links.state, alive](int64_t total, int64_t used, int64_t free) {
    if (!alive.lock()) return;
    const DiskUsageFigures f = diskUsageFigures(total, used, free, reserved);
    view->setProgress1(f.progress1);
    view->setProgress2(f.progress2);
    view->setRemainingTime(f.remainingTime);
    state([view, alive](int result, uint8_t s) {
      if (!alive.lock() || result != 0) return;
      view->setIsConnected(s == 2);
    });
  });
}

}  // namespace mirsk
