// The live-TV on-screen display: the programme's title, the line of broadcast type, channel and
// service, the start and end times ("HH:mm" in Japan time), a progress bar of the programme
// with the recorded share in red, and the buttons that start and stop a direct recording.
//
// TvOsdLogic is the toolkit-free controller: it reads Control (or what a test gives), follows
// the engine's notifications and drives a TvOsdDisplay. Notifications may come on any thread;
// the display changes only on the scheduler's thread, and the 1 s progress refresh runs there.
// The logic must outlive nothing it posts: work posted after cleanup() does nothing.
//
// TvOsdView and TvOsdViewController (Qt) are the thin view and its binding in the OSD panel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/ui/menu_bar.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/event.h"
#include "tv-app/model/media_content.h"
#include "tv-app/ui/player/osd_panel.h"
#include "tv-app/ui/player/playback_source.h"

class QMenu;
class QPushButton;

namespace mirsk {

inline constexpr const char* kUpToCurrentProgEndKey = "UpToCurrentProgEnd";
inline constexpr const char* kUpToNextProgEndKey = "UpToNextProgEnd";
inline constexpr const char* kDoTerminateRecConfirmationKey = "DoTerminateRecConfirmation";
inline constexpr double kLiveOsdProgressInterval = 1.0;

// What the live OSD shows; the view implements it, tests record it.
class TvOsdDisplay {
 public:
  virtual ~TvOsdDisplay() = default;
  virtual void setEventInfo(const std::string& title, const std::string& broadcastType,
                            const std::string& threeDigit, const std::string& serviceName,
                            const std::string& startTime, const std::string& endTime) = 0;
  virtual void setProgress(double progress) = 0;
  virtual void setRecProgressEnabled(bool enabled, double redValue) = 0;
  // The record button hidden while recording, the stop button while not.
  virtual void setRecordingButtonState(bool recording) = 0;
  virtual void enableRecButtons(bool enabled) = 0;
  virtual void hideRecButtons(bool hidden) = 0;
  // An alert with the text as its informative text.
  virtual void showError(const std::string& text) = 0;
};

class TvOsdLogic {
 public:
  // What the logic reads and asks; an empty member takes the product's (Control, the channel
  // list, the recordings list, the product manager, the guide store, the direct recording
  // controller, the string table, the guide's clock).
  struct Sources {
    std::function<std::optional<Event>()> eventInfo;
    std::function<ChannelRef()> currentChannel;
    std::function<std::vector<MediaContentRef>()> recordingContents;
    std::function<std::optional<std::string>()> connectedTunerModelName;
    std::function<bool()> isPairedInLocalTuner;
    std::function<bool()> isManualRecEnabled;
    std::function<EPGItemRef(uint16_t onid, uint16_t sid, uint16_t eventId)> epgItem;
    std::function<int64_t(int which)> startRecording;
    std::function<int64_t()> stopRecording;
    // Runs a blocking request off the main thread (default: the global queue).
    std::function<void(std::function<void()>)> background;
    std::function<double()> now;  // UTC seconds
    std::function<std::string(const std::string& key)> localized;
    // The application delegate's context channel menu with its check marks refreshed, or none.
    std::function<std::shared_ptr<quarn::ui::Menu>()> contextChannelMenu;
  };

  TvOsdLogic(TvOsdDisplay& display, Sources sources,
             quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~TvOsdLogic();
  TvOsdLogic(const TvOsdLogic&) = delete;
  TvOsdLogic& operator=(const TvOsdLogic&) = delete;

  // The load: the display, the recording state and the four notifications.
  void awake();
  // Stops observing and the progress refresh (once).
  void cleanup();

  void updateAppearances();
  void updateRecState();
  void updateRecStartDate();
  void updateEventInfo();
  // The refresh's tick with {"startDate", "duration"} (or an empty dictionary).
  void progressTimerTicked(const quarn::Dictionary& userInfo);
  // (Re)starts the 1 s refresh with that information; it also ticks at once.
  void restartTimerWithUserInfo(const quarn::Dictionary& userInfo);

  // The record menu's items, as string-table keys: "UpToCurrentProgEnd" and, when the
  // programme has a next event, "UpToNextProgEnd".
  std::vector<std::string> recordMenuItems();
  // 0: up to the current programme's end, 1: up to the next one's.
  void startRecording(int which);
  // The stop confirmation's answer (the OK button returns 1, Cancel 0).
  void alertDidEnd(int returnCode);

  // "HH:mm" in Japan time, "--:--" without a date.
  static std::string stringFromDate(std::optional<quarn::Date> date);
  // The string-table key of a direct-recording result; empty for any code not in the table.
  static std::string errorKeyFromDirectRecordError(int64_t code);
  // What the channel button pops up: the context channel menu, check marks refreshed; none
  // shows nothing.
  std::shared_ptr<quarn::ui::Menu> channelMenu() const { return sources_.contextChannelMenu(); }

  std::optional<EventInfo> eventInfo() const;
  std::optional<quarn::Date> recStartDate() const;
  const quarn::Dictionary& progressUserInfo() const { return progressUserInfo_; }

 private:
  void onMain(std::function<void(TvOsdLogic&)> fn);

  TvOsdDisplay& display_;
  Sources sources_;
  quarn::ui::Scheduler& scheduler_;
  quarn::ui::TimerHandle progressTimer_;
  quarn::Dictionary progressUserInfo_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  bool cleanedUp_ = false;
  // Both are written from notification threads and read on the main thread.
  mutable std::mutex lock_;
  std::optional<EventInfo> eventInfo_;
  std::optional<quarn::Date> recStartDate_;
  std::shared_ptr<TvOsdLogic*> self_;
};

class TvOsdProgressBar;

class TvOsdView : public OsdView, public TvOsdDisplay {
 public:
  TvOsdView(QWidget* parent, FadeoutManager& manager);

  void setEventInfo(const std::string& title, const std::string& broadcastType, const std::string& threeDigit,
                    const std::string& serviceName, const std::string& startTime,
                    const std::string& endTime) override;
  void setProgress(double progress) override;
  void setRecProgressEnabled(bool enabled, double redValue) override;
  void setRecordingButtonState(bool recording) override;
  void enableRecButtons(bool enabled) override;
  void hideRecButtons(bool hidden) override;
  void showError(const std::string& text) override;
  void setTitleFont(const QFont& font) override;

  QLabel* broadcasterNameLabel() const { return broadcasterNameLabel_; }
  QLabel* broadcastTypeLabel() const { return broadcastTypeLabel_; }
  QPushButton* recButton() const { return recButton_; }
  QPushButton* recStopButton() const { return recStopButton_; }
  QPushButton* chButton() const { return chButton_; }
  TvOsdProgressBar* progressIndicator() const { return progressIndicator_; }
  // The last error alert's text (the alert is a sheet that does not block).
  const std::string& lastErrorText() const { return lastErrorText_; }

 private:
  QLabel* broadcasterNameLabel_;
  QLabel* broadcastTypeLabel_;
  QPushButton* recButton_;
  QPushButton* recStopButton_;
  QPushButton* chButton_;
  TvOsdProgressBar* progressIndicator_;
  std::string lastErrorText_;
};

class TvOsdViewController : public OsdViewController {
 public:
  TvOsdViewController(AudioOutputController* audio, FadeoutManager& manager, TvOsdLogic::Sources sources = {},
                      quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~TvOsdViewController() override;

  TvOsdView* tvView() const;
  TvOsdLogic& logic() { return *logic_; }
  void searchButtonPressed() override;
  // The programme's information brought up to date, then the popover presents it.
  void infoButtonPressed(QWidget* sender) override;
  // Pops the record menu up under the sender; its items' object names are their keys.
  void recButtonPressed(QWidget* sender);
  // The stop confirmation (a window-modal sheet); its answer goes to alertDidEnd.
  void recStopButtonPressed();
  // The menu the record button opened last (null before).
  QMenu* recordMenu() const;
  // Pops the context channel menu up at the pointer, no item preselected; nothing without one.
  void chButtonPressed();
  // The channel menu the channel button opened last (null before and when there was none).
  QMenu* channelMenu() const { return channelMenu_.get(); }
  void cleanup() override;

 private:
  std::unique_ptr<TvOsdLogic> logic_;
  std::unique_ptr<QMenu> recordMenu_;
  std::unique_ptr<QMenu> channelMenu_;
};

}  // namespace mirsk
