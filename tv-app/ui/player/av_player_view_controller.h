// AVPlayerViewController: the main player's logic, without a toolkit. It keeps the current
// playback source, starts, stops and restarts live viewing (through Control) and recorded
// playback (through the recorded-playback controller), and answers the engine's events about
// the picture: a conditional-access alternative message (an alert), a parentally restricted
// programme (the passcode prompt), the first frame (the data tunnel), a stream that must be
// restarted, and a reload of the reservations, after which it moves the viewer to a channel
// being recorded when no tuner is free (with a self-closing alert of 5 s).
//
// Notifications may come on any thread: their work is posted to the main thread's scheduler,
// except the end of a modal prompt, which is asked for on the notifying thread. The view it
// plays in is an AVPlayerViewHost (the Qt player view, or a test's fake).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/notification_center.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/player/playback_source.h"
#include "tv-app/ui/player/player_services.h"

namespace mirsk {

// What the main player needs of its view.
class AVPlayerViewHost {
 public:
  virtual ~AVPlayerViewHost() = default;
  // The video view exists (a parental stop waits for one otherwise).
  virtual bool hasVideoView() = 0;
  // The OSD panel shows the recorded-playback display (YES) or the live one.
  virtual void switchOsd(bool recorded) = 0;
  virtual void closeAutoMessage() = 0;
  virtual bool canCloseAutoMessage() = 0;
  // The player goes: the view releases its video layer and forgets the controller.
  virtual void cleanup() = 0;
};

inline constexpr const char* kCaAlternativeNotification = "CaAlternativeNotification";
inline constexpr const char* kParentalLockNotification = "ParentalLockNotification";
inline constexpr const char* kChSwitchRestartNotification = "CH_SWITCH_RESTART";
inline constexpr const char* kFirstFrameNotification = "kFIRST_FRAME_DISPLAYED";
inline constexpr double kSelectRecordChannelAlertSeconds = 5;

class AVPlayerViewController {
 public:
  AVPlayerViewController(PlayerServices& services, quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main(),
                         quarn::NotificationCenter& center = quarn::NotificationCenter::default_center());
  ~AVPlayerViewController();
  AVPlayerViewController(const AVPlayerViewController&) = delete;
  AVPlayerViewController& operator=(const AVPlayerViewController&) = delete;

  void setHost(AVPlayerViewHost* host) { host_ = host; }
  AVPlayerViewHost* host() const { return host_; }
  // selectChannel:gotoViewer: NO on the main window (the move to a recorded channel).
  void setSelectChannel(std::function<void(ChannelRef)> select) { selectChannel_ = std::move(select); }

  void setSource(PlaybackSourceRef source);
  const PlaybackSourceRef& source() const { return source_; }
  const PlaybackSourceRef& lastPlayedSource() const { return lastPlayedSource_; }
  // 0, or the non-zero result that ended the start.
  int start();
  void stop();
  void restart();
  void selectSource(const PlaybackSourceRef& source);
  void sizeChanged(double width, double height);
  void dismissAutoMessage();
  bool needsParentalStop() const { return needsParentalStop_; }
  bool passcodePromptOpen() const { return passcodeOpen_.load(); }

  // Notification handlers (the centre calls them; tests may too).
  void alternativeChannelWillSelect(const quarn::Notification& n);
  void parentalLockedProgramWillSelect(const quarn::Notification& n);
  void handlePlaybackError();
  void notificationToFirstFrameNotified();
  void reservationItemDidReloadNotification();
  void reservationItemDidReloadNotificationOnMainThread();

 private:
  // The source is written on the main thread and read by notifying threads under the lock.
  void assignSource(PlaybackSourceRef source);
  void moveToChannel(const ChannelRef& channel, const std::string& messageKey);
  void runParentalPrompt(PlaybackSourceRef held);
  void resumeAfterParental(const PlaybackSourceRef& held);
  void deleteSelectRecordChannelAlert();

  PlayerServices& services_;
  quarn::ui::Scheduler& scheduler_;
  quarn::NotificationCenter& center_;
  AVPlayerViewHost* host_ = nullptr;
  std::function<void(ChannelRef)> selectChannel_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  // Work posted to the main thread checks this before touching the controller.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  std::mutex sourceLock_;
  PlaybackSourceRef source_;
  PlaybackSourceRef lastPlayedSource_;
  bool needsParentalStop_ = false;

  // The modal prompts: at most one of each on screen. The running ones may be ended from the
  // notifying thread, under the lock.
  std::mutex promptLock_;
  std::unique_ptr<ModalPrompt> passcodePrompt_;
  std::atomic<bool> passcodeOpen_{false};
  bool passcodeRunning_ = false;
  std::unique_ptr<ModalPrompt> eaAlternativeAlert_;
  bool eaAlternativeRunning_ = false;
  std::unique_ptr<ModalPrompt> selectRecordChannelAlert_;
  bool selectRecordChannelRunning_ = false;
  quarn::ui::TimerHandle selectRecordChannelAlertTimer_;
};

}  // namespace mirsk
