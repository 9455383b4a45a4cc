/*
 * Turns disk sizes into bar fractions and recordable hours, and shows them in a row of widgets
 * with a legend. diskUsageFigures is a plain calculation that the view does not call itself: its
 * results enter through the setters, which pass changed values on to the bar and the text.
 * Connection state and width together decide, in updateVisibility, which widgets are seen.
 */
#include "tv-app/ui/reservations/disk_usage_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tv-app/shell/alerts.h"
#include "tv-app/ui/player/small_views.h"

namespace mirsk {

DiskUsageFigures diskUsageFigures(int64_t total, int64_t used, int64_t free, int64_t reserved) {
  DiskUsageFigures f;
  // A total of 0 would mean dividing by zero, so both fractions keep their default of 0.
  if (total != 0) {
    f.progress1 = static_cast<double>(used) / static_cast<double>(total);
    f.progress2 = static_cast<double>(reserved) / static_cast<double>(total);
  }
  // The division by 1024 is done in integers, before the conversion to double. Free 110000 and
  // reserved 2000 leave 108000, which gives 105 and then 10.0 hours; if more is reserved than
  // free, the result is 0.
  f.remainingTime = static_cast<double>(std::max<int64_t>(free - reserved, 0) / 1024) / 10.5;
  return f;
}

std::string availableRecTimeText(double hours) {
  // The format is ours (a resource) and takes one floating-point figure: it is filled at its
  // first "%.1f" only, so that no other conversion is ever read.
  std::string format = localizedString("AvailableRecTime");
  char figure[32];
  // snprintf cuts an overlong figure to the buffer and still terminates it.
  std::snprintf(figure, sizeof figure, "%.1f", hours);
  const size_t at = format.find("%.1f");
  // A text without the placeholder still shows the hours, appended after a space.
  if (at == std::string::npos) return format + " " + figure;
  return format.replace(at, 4, figure);
}

namespace {

QWidget* swatch(QWidget* parent, const char* color) {
  auto* w = new QWidget(parent);
  w->setFixedSize(12, 12);
  w->setAutoFillBackground(true);
  w->setStyleSheet(QString("background-color: %1;").arg(color));
  return w;
}

}  // namespace

DiskUsageView::DiskUsageView(QWidget* parent) : QWidget(parent) {
  setObjectName("DiskUsageView");
  setAutoFillBackground(true);
  // The background rule selects by object name, so it must match the name set above; it colours
  // this widget and not its children, while the label rule reaches every label inside.
  setStyleSheet("QWidget#DiskUsageView { background-color: #404040; } QLabel { color: white; }");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  hddLabel_ = new QLabel(QString::fromStdString(localizedString("Hdd")), this);
  diskUsageBar_ = new DoubleProgressView(this);
  diskUsageBar_->setObjectName("diskUsageBar");
  diskUsageBar_->setMinimumSize(100, 12);
  recordColor_ = swatch(this, "white");
  recordLabel_ = new QLabel(QString::fromStdString(localizedString("Recorded")), this);
  reserveColor_ = swatch(this, "red");
  reserveLabel_ = new QLabel(QString::fromStdString(localizedString("Reserved")), this);
  remainingTimeText_ = new QLabel(this);
  remainingTimeText_->setObjectName("remainingTimeText");
  noHddLabel_ = new QLabel(QString::fromStdString(localizedString("NoHdd")), this);
  noHddLabel_->setObjectName("noHddLabel");
  row->addWidget(hddLabel_);
  row->addWidget(diskUsageBar_, 1);
  row->addWidget(recordColor_);
  row->addWidget(recordLabel_);
  row->addWidget(reserveColor_);
  row->addWidget(reserveLabel_);
  row->addWidget(remainingTimeText_);
  row->addWidget(noHddLabel_);
  // The setters skip values equal to the stored ones, so the defaults are pushed to the widgets
  // directly. Otherwise a first setProgress1(1.0) would never reach the bar.
  diskUsageBar_->setProgress1(progress1_);
  diskUsageBar_->setProgress2(progress2_);
  remainingTimeText_->setText(QString::fromStdString(availableRecTimeText(remainingTime_)));
  updateVisibility();
}

void DiskUsageView::setProgress1(double value) {
  if (value == progress1_) return;
  progress1_ = value;
  diskUsageBar_->setProgress1(value);
}

void DiskUsageView::setProgress2(double value) {
  if (value == progress2_) return;
  progress2_ = value;
  diskUsageBar_->setProgress2(value);
}

void DiskUsageView::setRemainingTime(double hours) {
  if (hours == remainingTime_) return;
  remainingTime_ = hours;
  remainingTimeText_->setText(QString::fromStdString(availableRecTimeText(hours)));
}

void DiskUsageView::setIsConnected(bool connected) {
  isConnected_ = connected;
  updateVisibility();
}

void DiskUsageView::setIsSmallMode(bool small) {
  isSmallMode_ = small;
  updateVisibility();
}

void DiskUsageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Each resize sets the mode again, replacing any value set by hand: a width of 499 is small, 500
  // is not.
  setIsSmallMode(event->size().width() < 500);
}

// The label for a missing disk depends on the connection alone, so it also shows in small mode.
// With a disk connected in small mode, none of these widgets is visible.
void DiskUsageView::updateVisibility() {
  const bool show = showHDDUsage();
  // The casts give every element the same type, which the braced list needs in a range for.
  for (QWidget* w : {static_cast<QWidget*>(hddLabel_), static_cast<QWidget*>(diskUsageBar_), recordColor_,
                     static_cast<QWidget*>(recordLabel_), reserveColor_, static_cast<QWidget*>(reserveLabel_),
                     static_cast<QWidget*>(remainingTimeText_)})
    w->setVisible(show);
  noHddLabel_->setVisible(!isConnected_);
}

}  // namespace mirsk
