// The reservation windows' logic, toolkit-free: the shared editor (label, protection, repetition
// by weekdays and weeks or by one of five repeat types, earlier failures, the preview of the
// single recordings with their overlap marks, the store command and the layout heights) and its
// two windows, the programme reservation window and the time reservation window. A Qt view
// (reservation_windows.h) binds the fields, calls the setters on user input, redraws on
// `changed`, and shows the alert and closes the window when the controller says so.
//
// Main thread only. The store command's create or update blocks while the tuner answers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/reservation_item.h"

namespace mirsk {

// What the view does for the controller.
struct ReservationWindowView {
  virtual ~ReservationWindowView() = default;
  // An alert over the window with the message and one "OK"; the window stays open.
  virtual void showAlert(const std::string& message) = 0;
  // The window closes (the store succeeded, or cancel).
  virtual void close() = 0;
};

class ReservationWindowController {
 public:
  virtual ~ReservationWindowController() = default;
  ReservationWindowController(const ReservationWindowController&) = delete;
  ReservationWindowController& operator=(const ReservationWindowController&) = delete;

  // Sunday 1 ... Saturday 64 of a moment in Japan time.
  static uint8_t dayOfWeek(double utc_seconds);
  static uint8_t dayOfWeek(const std::optional<quarn::Date>& date);
  // "[TR |BS |CS ]%03u[-%u] name"; empty without a channel.
  static std::string serviceStringFromMChannel(const ChannelRef& channel, bool addBroadcastType = true);
  // The localised message of a check code; empty for 0 and unknown codes.
  static std::string reservationErrorString(int code);
  // The clock of the windows (default the process clock, the shared test clock included).
  static void setNowForTesting(std::function<double()> now);
  static double now();

  void setView(ReservationWindowView* view) { view_ = view; }
  // Called after every change of a field the view shows.
  std::function<void()> changed;

  // The reservation the window was opened with (or the default one); never changed.
  const ReservationItemRef& reservationItem() const { return reservationItem_; }
  bool isEdit() const { return isEdit_; }
  const std::optional<std::string>& title() const { return title_; }
  bool canEdit() const { return canEdit_; }
  virtual void setCanEdit(bool v);

  const std::string& labelString() const { return labelString_; }
  void setLabelString(std::string label);
  // The label field's change: past 40 UTF-16 units the last accepted label comes back.
  void labelTextDidChange(const std::string& identifier);
  bool canEditLabel() const { return canEditLabel_; }
  bool protect() const { return protect_; }
  void setProtect(bool v);
  bool canEditProtect() const { return canEditProtect_; }

  // Weekday mode.
  uint8_t startday() const { return startday_; }
  uint8_t reservationDay() const { return reservationDay_; }
  bool repeatOn() const { return repeatOn_; }
  void setRepeatOn(bool v);
  // Index 0 Sunday ... 6 Saturday.
  bool reserveOn(int weekday) const { return reserveOn_[weekday]; }
  void setReserveOn(int weekday, bool v);
  bool canChangeReserveOn(int weekday) const { return canChangeReserveOn_[weekday]; }
  void updateCanChangeReservationDay();
  // "無制限" then "1 週" ... "99 週".
  const std::vector<std::string>& repeatWeekCounts() const { return repeatWeekCounts_; }
  int64_t selectedRepeatWeekIndex() const { return selectedRepeatWeekIndex_; }
  void setSelectedRepeatWeekIndex(int64_t i);
  int64_t repeatWeekCount() const { return repeatWeekCount_; }

  // Type mode.
  bool isRepeatTypeLimited() const { return isRepeatTypeLimited_; }
  const std::vector<RepeatTypeObject>& repeatTypes() const { return repeatTypes_; }
  std::optional<int32_t> selectedRepeatType() const { return selectedRepeatType_; }
  void selectRepeatType(int32_t type);

  const std::optional<std::string>& previousErrorString() const { return previousErrorString_; }
  const std::optional<std::string>& errorCountString() const { return errorCountString_; }
  const std::vector<ScheduledReservation>& scheduledReservations() const { return scheduledReservations_; }
  void updateScheduledReservation();

  // The reservation of the window's fields; each window passes its own fields as overrides.
  virtual ReservationItemRef newReservationItem();
  ReservationItemRef newReservationItem(const quarn::Dictionary& overrides);
  // The store button: checks, then creates or updates; success closes the window, a refusal
  // shows the alert. Answers whether the window closed.
  virtual bool storeReservation() = 0;
  bool setReservation(const ReservationItemRef& reservation);
  void cancel();

  // The window's layout, measured from the bottom-left (the default frame and origins as the
  // layout file has them, recorded once): repetition off in weekday mode hides all but 30
  // points of the repeat view, and no failure text hides the error view; the top edge stays.
  struct Layout {
    quarn::ui::Rect window;
    double errorY = 0, baseY = 0, repeatY = 0, limitedY = 0;
  };
  struct LayoutDefaults {
    quarn::ui::Rect window;
    double errorY = 0, baseY = 0, repeatY = 0, limitedY = 0;
    double repeatHeight = 0, errorHeight = 0;
  };
  void recordLayoutDefaults(const LayoutDefaults& defaults);
  bool viewDefaultPositionRead() const { return defaults_.has_value(); }
  // The frame and origins for the current fields; `current` is the window's frame now.
  std::optional<Layout> updateLayout(const quarn::ui::Rect& current) const;

 protected:
  ReservationWindowController();
  // The shared filling; each window extends it and calls it from its constructor.
  virtual void initWithReservationItem(const ReservationItemRef& r);
  // When the layout file loads: the repeat mode is taken from the model.
  void awakeFromNib();
  void notify();
  void setStartday(uint8_t day) { startday_ = day; }

  ReservationItemRef reservationItem_;
  bool isEdit_ = false;
  std::optional<std::string> title_;
  bool canEdit_ = false;
  ReservationWindowView* view_ = nullptr;

 private:
  std::string labelString_, tmpLabelString_;
  bool canEditLabel_ = false;
  bool protect_ = false;
  bool canEditProtect_ = false;
  uint8_t startday_ = 0;
  uint8_t reservationDay_ = 0;
  bool repeatOn_ = false;
  std::array<bool, 7> reserveOn_{};
  std::array<bool, 7> canChangeReserveOn_{};
  std::vector<std::string> repeatWeekCounts_;
  int64_t selectedRepeatWeekIndex_ = 0;
  int64_t repeatWeekCount_ = 0;
  bool isRepeatTypeLimited_ = false;
  std::vector<RepeatTypeObject> repeatTypes_;
  std::optional<int32_t> selectedRepeatType_;
  std::optional<std::string> previousErrorString_, errorCountString_;
  std::vector<ScheduledReservation> scheduledReservations_;
  std::optional<LayoutDefaults> defaults_;
  bool filling_ = false;
};

// The programme (EPG) reservation window: a new reservation of a guide programme, or an
// existing programme reservation to edit; adds the follow-programme flag.
class ProgramReservationWindowController final : public ReservationWindowController {
 public:
  explicit ProgramReservationWindowController(const EPGItemRef& epgItem);
  explicit ProgramReservationWindowController(const ReservationItemRef& reservation);

  // The default reservation of a programme: follows it, records once, not protected.
  static ReservationItemRef reservationItemWithEPGItem(const EPGItem& item);
  // "yyyy/MM/dd(EEE) HH:mm 〜 HH:mm" in Japan time; a missing end is the present moment.
  static std::string dateStringFromDate(const std::optional<quarn::Date>& start, const std::optional<quarn::Date>& end);

  const std::string& date() const { return date_; }
  const std::string& serviceName() const { return serviceName_; }
  const std::optional<std::string>& genre() const { return genre_; }
  bool timeMigration() const { return timeMigration_; }
  void setTimeMigration(bool v);
  bool canEditTimeMigration() const { return canEditTimeMigration_; }
  void setCanEdit(bool v) override;

  ReservationItemRef newReservationItem() override;
  bool storeReservation() override;

 private:
  void initWithReservationItem(const ReservationItemRef& r) override;
  std::string date_, serviceName_;
  std::optional<std::string> genre_;
  bool timeMigration_ = false;
  bool canEditTimeMigration_ = false;
};

// The time (manual) reservation window: a wave, a service of it, a start and an end.
class TimeReservationWindowController final : public ReservationWindowController {
 public:
  // A manual reservation to edit, or null for a new one on the channel being watched.
  explicit TimeReservationWindowController(const ReservationItemRef& reservation);

  // Now rounded down to the minute on the channel being watched (or the first ticked one).
  static ReservationItemRef reservationItemWithCurrentViewing();

  const std::vector<int64_t>& selectableBroadcastTypes() const { return selectableBroadcastTypes_; }
  const std::vector<std::string>& broadcastTypeNames() const { return broadcastTypeNames_; }
  int64_t selectedBroadcastTypeIndex() const { return selectedBroadcastTypeIndex_; }
  void setSelectedBroadcastTypeIndex(int64_t i);
  const ChannelArray& selectableServices() const { return selectableServices_; }
  const std::vector<std::string>& serviceNames() const { return serviceNames_; }
  int64_t selectedServiceIndex() const { return selectedServiceIndex_; }
  void setSelectedServiceIndex(int64_t i);
  const std::optional<double>& startTime() const { return startTime_; }
  void setStartTime(double start);
  const std::optional<double>& endTime() const { return endTime_; }
  void setEndTime(double end);
  double minStartTime() const { return minStartTime_; }
  double maxStartTime() const { return maxStartTime_; }
  double minEndTime() const { return minEndTime_; }
  double maxEndTime() const { return maxEndTime_; }
  bool isStartDateInitialized() const { return isStartDateInitialized_; }
  // The service texts (without the wave) of a wave's ticked channels.
  static std::vector<std::string> serviceNamesArray(int64_t broadcastType);

  ReservationItemRef newReservationItem() override;
  bool storeReservation() override;

 private:
  void initWithReservationItem(const ReservationItemRef& r) override;
  std::vector<int64_t> selectableBroadcastTypes_;
  std::vector<std::string> broadcastTypeNames_;
  int64_t selectedBroadcastTypeIndex_ = 0;
  ChannelArray selectableServices_;
  std::vector<std::string> serviceNames_;
  int64_t selectedServiceIndex_ = 0;
  std::optional<double> startTime_, endTime_;
  double minStartTime_ = 0, maxStartTime_ = 0, minEndTime_ = 0, maxEndTime_ = 0;
  bool isStartDateInitialized_ = false;
};

}  // namespace mirsk
