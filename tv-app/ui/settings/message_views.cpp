// Thin Qt views of the messages pane: a tab widget over the broadcaster-mail table, the board
// tab with its scan button and its window-modal sheet over the settings window, and the
// receiver-message table.
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "tv-app/shell/alerts.h"
#include "tv-app/ui/settings/message_panes.h"
#include "tv-app/ui/settings/settings_views.h"

namespace mirsk {

namespace {

// An empty key gives an empty string without a lookup, so the sheet's label and button can be
// refreshed while the controller has no text for them.
QString messageText(const std::string& key) { return key.empty() ? QString() : QString::fromStdString(localizedString(key)); }

// A widget owning the pane's controller (freed after the child widgets' signals are gone).
class MessagePaneWidget : public QWidget {
 public:
  MessagePaneWidget(SettingsContext context, QWidget* parent)
      : QWidget(parent), controller_(std::make_unique<MessageViewController>(std::move(context))) {}
  ~MessagePaneWidget() override {
    // The controllers' callbacks point at child widgets: drop them before the children go.
    controller_->broadcastMailViewController().setOnChange(nullptr);
    controller_->boardMessageViewController().setOnChange(nullptr);
    controller_->receiverMessageViewController().setOnChange(nullptr);
  }
  MessageViewController* controller() const { return controller_.get(); }

 private:
  // Destroyed once the destructor body has cleared the three callbacks, and before the QWidget
  // base class deletes the child widgets.
  std::unique_ptr<MessageViewController> controller_;
};

// Both message tables share this layout and the same column keys. The header loop reads keys[i]
// for each column, so columns must not exceed 3.
QTableWidget* messageTable(QWidget* parent, const char* name, int columns) {
  auto* table = new QTableWidget(0, columns, parent);
  table->setObjectName(name);
  const char* keys[3] = {BroadcastMailViewController::kTitleColumn, BroadcastMailViewController::kDateColumn,
                         BroadcastMailViewController::kTypeColumn};
  QStringList headers;
  for (int i = 0; i < columns; ++i) headers << messageText(keys[i]);
  table->setHorizontalHeaderLabels(headers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->hide();
  return table;
}

void fillTable(QTableWidget* table, const std::vector<MessageRow>& rows, bool withWave) {
  // Refilling is not a selection by the user.
  const QSignalBlocker block(table);
  table->setRowCount(int(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const MessageRow& row = rows[r];
    auto* title = new QTableWidgetItem(QString::fromStdString(row.title));
    QFont font = title->font();
    // Unread messages stand out in bold. The font starts from the item's own, so only the weight
    // differs between rows.
    font.setBold(!row.read);
    title->setFont(font);
    table->setItem(int(r), 0, title);
    // A row without a receive time gets an empty cell. Otherwise the seconds are shown in local
    // time: 0 reads 1970/01/01 00:00 on a machine set to UTC.
    const QString date = row.receiveTime
                             ? QDateTime::fromSecsSinceEpoch(qint64(*row.receiveTime)).toString("yyyy/MM/dd HH:mm")
                             : QString();
    table->setItem(int(r), 1, new QTableWidgetItem(date));
    if (withWave) table->setItem(int(r), 2, new QTableWidgetItem(QString::fromStdString(row.waveName)));
  }
}

// Builds the board page and ties it to c in both directions: the button signals call the
// controller, and its change callback redraws everything from its state. The view keeps no state
// of its own, so a new control needs a line in refresh.
QWidget* boardView(BoardMessageViewController* c, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("BoardMessageViewController");
  auto* layout = new QVBoxLayout(view);
  auto* table = new QTableWidget(0, 1, view);
  table->setObjectName("boardTable");
  table->setHorizontalHeaderLabels({messageText("BoardTitle")});
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(table, 1);
  auto* scan = new QPushButton(messageText("ScanButton"), view);
  scan->setObjectName("scanButton");
  layout->addWidget(scan, 0, Qt::AlignRight);

  // The progress sheet: window-modal over the settings window once it is shown.
  auto* sheet = new QDialog(view);
  sheet->setObjectName("progressSheet");
  sheet->setWindowModality(Qt::WindowModal);
  // Without a close button, the sheet is ended by its own button or by a key such as Escape, which
  // arrives as rejected.
  sheet->setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* sheetLayout = new QVBoxLayout(sheet);
  auto* message = new QLabel(sheet);
  message->setObjectName("progressMessageField");
  auto* indicator = new QProgressBar(sheet);
  indicator->setObjectName("indicator");
  auto* cancel = new QPushButton(sheet);
  cancel->setObjectName("cancelButton");
  sheetLayout->addWidget(message);
  sheetLayout->addWidget(indicator);
  sheetLayout->addWidget(cancel, 0, Qt::AlignRight);

  // The widgets and the controller are captured as plain pointers, so this callback must be
  // cleared before they are deleted. The pane's destructor does that.
  auto refresh = [c, view, table, scan, sheet, message, indicator, cancel] {
    scan->setEnabled(c->scanButtonEnabled());
    table->setRowCount(int(c->boards().size()));
    for (size_t r = 0; r < c->boards().size(); ++r)
      table->setItem(int(r), 0, new QTableWidgetItem(QString::fromStdString(c->boards()[r])));
    message->setText(messageText(c->sheetMessageKey()));
    // The key "OK" is itself the text to show; other keys are looked up.
    cancel->setText(c->sheetButtonKey() == "OK" ? QStringLiteral("OK") : messageText(c->sheetButtonKey()));
    // Running: a busy bar; stopped: a full one.
    indicator->setRange(0, c->indicatorRunning() ? 0 : 1);
    indicator->setValue(c->indicatorRunning() ? 0 : 1);
    // The controller's wish is compared with what is on screen, so repeated changes during a scan
    // neither reopen nor hide the sheet again.
    if (c->sheetShown() && !sheet->isVisible()) {
      // The view is built before it sits in its final window, so the sheet moves to the real
      // top-level window when it is first needed. The flags are passed along because setParent()
      // without them would turn the dialog into an embedded child.
      if (sheet->parentWidget() != view->window()) sheet->setParent(view->window(), sheet->windowFlags());
      sheet->open();
    } else if (!c->sheetShown() && sheet->isVisible()) {
      // hide() does not emit rejected, so a sheet closed by the controller does not come back as a
      // cancel.
      sheet->hide();
    }
  };
  // Naming view as the context object ends these connections when the view is destroyed.
  QObject::connect(scan, &QPushButton::clicked, view, [c] { c->startScan(); });
  QObject::connect(cancel, &QPushButton::clicked, view, [c] { c->cancelScan(); });
  // A key that would close the sheet goes through the same end.
  QObject::connect(sheet, &QDialog::rejected, view, [c] {
    // The check skips cancelScan() when the controller has already put the sheet away.
    if (c->sheetShown()) c->cancelScan();
  });
  c->setOnChange(refresh);
  // Draws the starting state, since the callback runs only on later changes.
  refresh();
  return view;
}

}  // namespace

// Builds the whole pane and returns it. The parent owns the widget, and the widget owns the
// controller that the lambdas below point at.
QWidget* makeMessageSettingPane(SettingsContext context, QWidget* parent) {
  auto* pane = new MessagePaneWidget(std::move(context), parent);
  pane->setObjectName("MessageViewController");
  MessageViewController* c = pane->controller();
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tabs = new QTabWidget(pane);
  tabs->setObjectName("tabView");
  layout->addWidget(tabs);

  BroadcastMailViewController* mail = &c->broadcastMailViewController();
  ReceiverMessageViewController* receiver = &c->receiverMessageViewController();
  auto* mailTable = messageTable(tabs, "BroadcastMailViewController", 3);
  auto* receiverTable = messageTable(tabs, "ReceiverMessageViewController", 3);
  // The callbacks are set before awake(), so changes reported while it runs already reach the
  // tables.
  mail->setOnChange([mail, mailTable] { fillTable(mailTable, mail->rows(), true); });
  receiver->setOnChange([receiver, receiverTable] { fillTable(receiverTable, receiver->rows(), false); });
  QObject::connect(mailTable, &QTableWidget::itemSelectionChanged, pane, [mail, mailTable] {
    // currentRow() is -1 when no cell is current, which would become a huge size_t. Otherwise a
    // single row index is passed on: row 2 gives {2}.
    if (mailTable->currentRow() >= 0) mail->tableViewSelectionDidChange({size_t(mailTable->currentRow())});
  });
  QObject::connect(receiverTable, &QTableWidget::itemSelectionChanged, pane, [receiver, receiverTable] {
    if (receiverTable->currentRow() >= 0)
      receiver->tableViewSelectionDidChange({size_t(receiverTable->currentRow())});
  });
  QWidget* board = boardView(&c->boardMessageViewController(), tabs);

  c->awake();
  for (const MessageViewController::Tab& t : c->tabs()) {
    // The controller decides which tabs exist and in what order. An identifier other than the
    // first two falls through to the receiver table, so a new kind of tab needs its own branch
    // here.
    QWidget* page = t.identifier == "BroadcastMail" ? static_cast<QWidget*>(mailTable)
                    : t.identifier == "BoardMessage" ? board
                                                     : static_cast<QWidget*>(receiverTable);
    page->setProperty("identifier", QString::fromStdString(t.identifier));
    tabs->addTab(page, messageText(t.labelKey));
  }
  // addTab() moves a page into the tab widget's inner stack, so a board whose parent is still tabs
  // was never added. Left visible, it would be drawn as a loose child on top of the tabs.
  if (board->parentWidget() == tabs) board->hide();  // the tab left out (NTX-A150)
  return pane;
}

}  // namespace mirsk
