// DiskUsageView: how full the tuner's recording disk is, as the two-part bar (white used, red
// reserved, black free), its legend and the recordable time left, with a label for the case
// without a disk. The reservation and recordings lists feed it. Main thread.
#pragma once

#include <cstdint>
#include <string>

#include <QWidget>

class QLabel;

namespace mirsk {

class DoubleProgressView;

// The bar's figures from the disk's sizes in megabytes: used / total and reserved / total (both
// 0 for a total of 0), and the recordable hours, max(free - reserved, 0) divided by 1024 with
// the remainder dropped, then by 10.5.
struct DiskUsageFigures {
  double progress1 = 0, progress2 = 0, remainingTime = 0;
};
DiskUsageFigures diskUsageFigures(int64_t totalMegabytes, int64_t usedMegabytes, int64_t freeMegabytes,
                                  int64_t reservedMegabytes);

class DiskUsageView : public QWidget {
 public:
  explicit DiskUsageView(QWidget* parent = nullptr);

  // An unchanged value does nothing (a value that is not a number always counts as changed).
  void setProgress1(double value);
  void setProgress2(double value);
  void setRemainingTime(double hours);
  void setIsConnected(bool connected);
  void setIsSmallMode(bool small);

  double progress1() const { return progress1_; }
  double progress2() const { return progress2_; }
  double remainingTime() const { return remainingTime_; }
  bool isConnected() const { return isConnected_; }
  bool isSmallMode() const { return isSmallMode_; }
  // Connected and not in small mode: the usage elements show.
  bool showHDDUsage() const { return isConnected_ && !isSmallMode_; }

  DoubleProgressView* diskUsageBar() const { return diskUsageBar_; }
  QLabel* remainingTimeText() const { return remainingTimeText_; }
  QLabel* noHddLabel() const { return noHddLabel_; }

 protected:
  void resizeEvent(class QResizeEvent* event) override;

 private:
  void updateVisibility();

  double progress1_ = 1.0, progress2_ = 0, remainingTime_ = 0;
  bool isConnected_ = false, isSmallMode_ = false;
  QLabel* hddLabel_;
  DoubleProgressView* diskUsageBar_;
  QWidget* recordColor_;
  QLabel* recordLabel_;
  QWidget* reserveColor_;
  QLabel* reserveLabel_;
  QLabel* remainingTimeText_;
  QLabel* noHddLabel_;
};

// The localised "AvailableRecTime" filled with the hours.
std::string availableRecTimeText(double hours);

}  // namespace mirsk
