/*
 * Builds the channel list, progress and coloured widgets and the plain functions behind them. The
 * functions that update a widget find its parts by object name, so the names set at creation must
 * match those lookups. A channel list keeps its channels in a child object beside the table, and a
 * tick travels from the table row through that array to the shared channel object and then to one
 * process-wide handler. The coloured views draw on a process-wide counter.
 */
#include "tv-app/shell/channel_views.h"

#include <atomic>
#include <cstdio>

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "tv-app/model/channel_list.h"
#include "tv-app/shell/alerts.h"

namespace mirsk {

namespace {

std::atomic<uint64_t> g_colored{0};
std::function<void()> g_checkedChanged;

// The channels a list shows, in row order, kept with the view.
class ListedChannels : public QObject {
 public:
  explicit ListedChannels(QObject* parent) : QObject(parent) { setObjectName("listedChannels"); }
  ChannelArray channels;
};

// ListedChannels has no Q_OBJECT macro, so the type does not narrow the search: the object name
// alone finds it and must stay unique below the view.
ListedChannels* listed(QWidget* view) { return view->findChild<ListedChannels*>("listedChannels"); }

constexpr const char* kTypeProperty = "broadcastType";

}  // namespace

std::string progressLabel(double progress) {
  char b[32];
  // The cast cuts off instead of rounding, so 0.999 shows "99%" and "100%" appears only once
  // progress reaches 1.
  std::snprintf(b, sizeof b, "%d%%", static_cast<int>(progress * 100));
  return b;
}

ChannelArray channelsOfBroadcastType(const ChannelArray& channels, int64_t type) {
  if (type != 1 && type != 2 && type != 4) return channels;
  ChannelArray out;
  for (const ChannelRef& c : channels) {
    if (c && int64_t(c->broadcastType()) == type) out.push_back(c);
  }
  return out;
}

ViewColor coloredViewColor(uint64_t n) {
  // Repeats after eight: 0 is black, 5 (bits 0 and 2) is red plus blue, 7 is white and 8 is black
  // again.
  return ViewColor{uint8_t(n & 1 ? 255 : 0), uint8_t(n & 2 ? 255 : 0), uint8_t(n & 4 ? 255 : 0)};
}

// Returns the count before the increase, so the first view gets 0; being atomic, it never gives
// two callers the same index.
uint64_t takeColoredViewIndex() { return g_colored.fetch_add(1); }
void resetColoredViewIndexForTesting() { g_colored = 0; }

QWidget* makeChannelListView(int64_t broadcastType, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("ChannelListViewController");
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  // Must exist before setChannelListBroadcastType below, which stores the rows' channels in it.
  // The view owns it as its parent.
  new ListedChannels(view);
  auto* table = new QTableWidget(0, 2, view);
  table->setObjectName("channelTable");
  table->setHorizontalHeaderLabels({QString::fromStdString(localizedString("ChannelNumberColumn")),
                                    QString::fromStdString(localizedString("ServiceNameColumn"))});
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  layout->addWidget(table);
  setChannelListBroadcastType(view, broadcastType);
  QObject::connect(table, &QTableWidget::itemChanged, view, [view](QTableWidgetItem* item) {
    ListedChannels* rows = listed(view);
    if (item->column() != 0 || !rows || item->row() < 0 || size_t(item->row()) >= rows->channels.size()) return;
    const ChannelRef& channel = rows->channels[size_t(item->row())];
    if (!channel) return;
    const bool on = item->checkState() == Qt::Checked;
    // itemChanged reports any change of an item, not just its tick; without this test an unrelated
    // change would rebuild the menu.
    if (channel->checked() == on) return;
    channel->setChecked(on);
    if (g_checkedChanged) g_checkedChanged();
  });
  // Runs while the view is being destroyed, so the lambda captures nothing of it and goes to the
  // store directly.
  QObject::connect(view, &QObject::destroyed, [] { ChannelList::sharedInstance().saveChannelCheckedInfo(); });
  return view;
}

void setChannelCheckedChangedHandler(std::function<void()> handler) { g_checkedChanged = std::move(handler); }

void setChannelListBroadcastType(QWidget* view, int64_t broadcastType) {
  auto* table = view ? view->findChild<QTableWidget*>("channelTable") : nullptr;
  if (!table) return;
  view->setProperty(kTypeProperty, qlonglong(broadcastType));
  const ChannelArray channels =
      channelsOfBroadcastType(ChannelList::sharedInstance().filteredChannelListALL(), broadcastType);
  // Filling the table emits itemChanged for the items; blocked, the refill cannot be taken for the
  // user's ticks.
  const QSignalBlocker quiet(table);
  // Row i of the table must stay channels[i], as the tick handler finds the channel by row number.
  // Both are replaced together here, and sorting the table on its own would break the match.
  if (ListedChannels* rows = listed(view)) rows->channels = channels;
  table->setRowCount(int(channels.size()));
  for (size_t i = 0; i < channels.size(); ++i) {
    const ChannelRef& c = channels[i];
    auto* number = new QTableWidgetItem(QString::fromStdString(c->displayChannel()));
    number->setData(Qt::UserRole, int(c->serviceId()));
    number->setFlags(number->flags() | Qt::ItemIsUserCheckable);
    number->setCheckState(c->checked() ? Qt::Checked : Qt::Unchecked);
    // The table takes ownership of the item and deletes the one it replaces.
    table->setItem(int(i), 0, number);
    table->setItem(int(i), 1, new QTableWidgetItem(QString::fromStdString(c->serviceName().value_or(""))));
  }
  if (!channels.empty()) table->scrollToTop();
}

QWidget* makeProgressView(QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("ProgressViewController");
  auto* layout = new QVBoxLayout(view);
  auto* bar = new QProgressBar(view);
  bar->setObjectName("progressBar");
  // A thousand steps make the bar finer than the label: progress 0.125 sets the bar to 125 while
  // the label reads "12%".
  bar->setRange(0, 1000);
  bar->setTextVisible(false);
  auto* label = new QLabel(view);
  label->setObjectName("persentField");
  label->setAlignment(Qt::AlignCenter);
  layout->addStretch();
  layout->addWidget(bar);
  layout->addWidget(label);
  layout->addStretch();
  setProgressViewProgress(view, 0);
  return view;
}

void setProgressViewProgress(QWidget* view, double progress) {
  if (!view) return;
  if (auto* bar = view->findChild<QProgressBar*>("progressBar")) bar->setValue(int(progress * 1000));
  if (auto* label = view->findChild<QLabel*>("persentField")) label->setText(QString::fromStdString(progressLabel(progress)));
}

QWidget* makeColoredView(QWidget* parent) {
  auto* view = new QWidget(parent);
  const ViewColor c = coloredViewColor(takeColoredViewIndex());
  // Without this a child widget would not paint its palette's window colour, and the view would
  // show its parent's background.
  view->setAutoFillBackground(true);
  QPalette p = view->palette();
  p.setColor(QPalette::Window, QColor(c.red, c.green, c.blue));
  view->setPalette(p);
  return view;
}

}  // namespace mirsk
