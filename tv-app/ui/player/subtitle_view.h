// The subtitle view: a transparent child widget over the video view into which one caption
// output shows ARIB captions or superimposed text. The caption decoder hands it a field with a
// timing on the output thread (through the drawable); the view composes the field at once into
// an image (characters, DRCS patterns, PNG bitmaps, enclosure lines), schedules it on the main
// scheduler for the moment the caption clock gives, and then draws it at its next redisplay,
// scaled from the caption plane to the view. It also turns the field's built-in sound number into play and
// stop notifications for the output's delegate.
//
// The view is created, shown and destroyed on the main thread; update() runs on the caption
// output thread, which must have stopped calling it before the view goes. A lock serialises
// the pending timers, the geometry, the held image and the clock between the two threads.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "platform/foundation/notification_center.h"
#include "platform/ui/canvas.h"
#include "platform/ui/scheduler.h"
#include "tv-app/stream/caption/subtitle_renderer.h"

class SubtitleField;

// The caption output's view clock, microseconds (PCR x 100 / 9).
class SubtitleViewClockInterface {
 public:
  virtual ~SubtitleViewClockInterface() = default;
  // 0 with the clock in *out (-1 when it cannot be read); -1 for a null pointer.
  virtual int GetViewClock(long long* out) const = 0;
};

// Notification names the view posts (object: the view) and observes (any sender).
inline constexpr const char* kSubtitlePlaySoundNotification = "SubtitleOutputPlayInternalSoundNotificationName";
inline constexpr const char* kSubtitleStopSoundNotification = "SubtitleOutputStopInternalSoundNotificationName";
inline constexpr const char* kDidChangeSegmentNotification = "DidChangeSegmentNotification";
inline constexpr const char* kFirstFrameDisplayedNotification = "kFIRST_FRAME_DISPLAYED";
inline constexpr const char* kWillSelectChannelNotification = "WillSelectChannelNotification";
inline constexpr const char* kWillSelectMediaContentNotification = "WillSelectMediaContentNotification";

// One composed update on its way from the output thread to the main thread.
struct SubtitleUpdateRecord {
  int64_t clock = -1;     // display time on the view clock; -1 now
  int32_t sound = -1;     // built-in sound number, negative for none
  QSize planeSize;
  QSize displaySize;
  QPoint displayPosition;
  QImage image;           // null when no composition could be made
  // Filled only while the view has a show watcher: the characters as text and their cells
  // (display rectangles, top-left, in the display area).
  std::string text;
  std::vector<QRect> cells;
};

// An update the view has shown, as its show watcher hears of it.
struct SubtitleShown {
  int64_t clock = -1;        // display time on the view clock; -1 now
  std::string text;          // the characters, UTF-8
  std::vector<QRect> cells;  // each character's cell in the view's coordinates
};

class SubtitleView;

class SubtitleViewDrawableInterface : public SubtitleDrawableInterface {
 public:
  explicit SubtitleViewDrawableInterface(SubtitleView* view) : view_(view) {}
  int32_t Update(const SubtitleTiming* timing, const SubtitleField* field) override;

 private:
  SubtitleView* view_;
};

class SubtitleView : public QWidget {
 public:
  // `scheduler` runs the view's timers and redisplays (null: the main thread's).
  explicit SubtitleView(QWidget* parent = nullptr, quarn::ui::Scheduler* scheduler = nullptr,
                        quarn::NotificationCenter* center = nullptr);
  ~SubtitleView() override;

  SubtitleDrawableInterface* interface() { return &intf_; }
  void setClock(const SubtitleViewClockInterface* clock);
  void setIsLive(bool live) { isLive_ = live; }
  void setEnableRedraw(bool on);

  // Output thread: compose the field and schedule it.
  void update(const SubtitleField* field, const SubtitleTiming* timing);
  void updateMain(SubtitleUpdateRecord record);
  // Main thread: cancel everything pending, drop the held image and redisplay (empty).
  void clearTimer();
  void initTime();
  // The broadcast time of a TOT (seconds since the epoch) with the view clock at that moment;
  // currentDate() is it advanced by the clock since, or none without both or a clock.
  void updateTOTTime(double seconds);
  std::optional<double> currentDate() const;

  // The composition of a field: display-size premultiplied RGBA, characters placed as shown.
  static QImage drawAll(const SubtitleField* field);
  // The text characters of a field as UTF-8 (the decoder's space marker as an ideographic
  // space).
  static std::string fieldText(const SubtitleField* field);

  // Told (main thread) of each update the view shows, right after it asked for its redisplay;
  // null stops it. For probes that follow what a viewer sees.
  void setShowWatcher(std::function<void(const SubtitleShown&)> watcher);

  // The view's own redisplay (after an update is shown, or a clearing), on the main queue: the
  // next paint shows the held image, once, or nothing without one. Any other paint (the
  // toolkit's expose, resize or a repaint of a widget above or below) shows what the last
  // redisplay showed.
  void requestRedisplay();

  // What the view would show now (tests): pending timers and whether an image is held.
  size_t pendingUpdates() const;
  bool holdsImage() const;

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  struct Pending {
    int64_t fireAtUs;
    SubtitleUpdateRecord record;
  };
  void updateTimer(const std::shared_ptr<uint64_t>& slot);
  void drawRect(class QPainter& painter, const QRect& dirty);

  SubtitleViewDrawableInterface intf_;
  quarn::ui::Scheduler* scheduler_;
  quarn::NotificationCenter* center_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  bool isLive_ = false;
  mutable std::mutex lock_;
  std::map<uint64_t, Pending> updateTimers_;
  const SubtitleViewClockInterface* clock_ = nullptr;
  mutable std::mutex totLock_;
  double totTime_ = -1;
  int64_t clockTime_ = -1;
  QSize drawPlaneSize_;
  QRect drawDisplayRect_;
  QImage drawImage_;
  // What the last redisplay showed, which other paints show again.
  struct Shown {
    QSize planeSize;
    QRect displayRect;
    quarn::ui::Image image;
  } shown_;
  bool redisplayRequested_ = false;
  std::function<void(const SubtitleShown&)> showWatcher_;
  std::atomic<bool> watched_{false};
  bool enableRedraw_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
