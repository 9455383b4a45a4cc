// AppDelegate: the TV application's delegate. It runs the launch sequence (signals, the
// HTML views' web-socket server, the helper launcher's autostart entry and start, the link to
// tuner server 0, the administrator-password window, display-sleep inhibition, the daily
// "FiveAMNotification"), shows the setup wizard or the connection window, starts playing when
// that window closes, stops and starts viewing, resets the application's settings and tidies
// up at quit. It owns the top-level window controllers.
//
// Main thread, except start(), which may come from any thread (start and stop hold the
// delegate's lock). The delegate must outlive the main loop's work it schedules.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/shell/window_controllers.h"

namespace quarn::power {
class PowerNotices;
}
namespace quarn::ipc {
class DistributedNotificationCenter;
}

namespace mirsk {

class AppMenus;
class DaemonAccess;

inline constexpr const char* kFiveAMNotification = "FiveAMNotification";
inline constexpr const char* kInitializedNotification = "InitializedNotification";
// Posted before the application quits after a tuner reset (the guide store empties itself).
inline constexpr const char* kBriscaInitializedNotification = "BriscaInitializedNotification";
inline constexpr const char* kTunerSettingIdentifier = "HontaiSetting";
inline constexpr const char* kInfoSettingIdentifier = "InfoSetting";
inline constexpr const char* kPersistentKeyPrefix = "Persistent+";

// Seconds from now_utc (seconds since 1970) to the first "FiveAMNotification": 05:01 Japan
// time (UTC+9, whatever the host's zone) of the day after the broadcast day now runs, which
// begins at 05:00.
double fiveAMFirstDelay(double now_utc);

// The autostart folder of the desktop session: $QUARN_HOME/autostart when QUARN_HOME is set,
// else $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::string autostartDirectory();
// Text of the desktop entry that starts the helper at login.
std::string helperDesktopEntry(const std::string& helper_path);

class AppDelegate {
 public:
  // Window makers; each defaults to the window module's own.
  struct Windows {
    std::function<std::unique_ptr<WindowController>()> connection = makeConnectionWindowController;
    std::function<std::unique_ptr<WindowController>()> easySetting = makeEasySettingWindowController;
    std::function<std::unique_ptr<MainWindowController>()> main = makeMainWindowController;
    std::function<std::unique_ptr<ManagementHtmlWindowController>()> management =
        makeManagementHtmlWindowController;
    std::function<std::unique_ptr<SettingWindowController>()> setting = makeSettingWindowController;
    std::function<std::unique_ptr<WindowController>(std::function<MainWindowController*()>)> channelInput =
        makeChannelInputWindowController;
    std::function<std::unique_ptr<WindowController>()> informationPanel = makeInformationPanelController;
    std::function<std::unique_ptr<WindowController>()> cloudRecSetting = makeCloudRecSettingWindowController;
  };

  AppDelegate(DaemonAccess& daemon, Windows windows);
  ~AppDelegate();
  // The delegate that lives now (the last one made), null while there is none.
  static AppDelegate* current();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  void applicationWillTerminate();

  void start();
  void stop();
  void connectToBrisca();
  void startPlay();
  void postEpgNotification();
  // The reset: stop, "InitializedNotification", every key of the domain but "Persistent+..."
  // removed, start.
  void initialize();
  void reconnectToRemote();
  void showManagementWindow(int page);
  void windowWillClose(WindowController* window);
  // The helper's autostart entry: written when missing; entries of another copy of the
  // helper are removed.
  void updateLoginItem();
  // Starts the helper launcher when none runs.
  void openHelper();

  bool active() const { return active_; }
  bool connected() const { return connected_; }
  bool willTerminate() const { return willTerminate_; }
  uint32_t assertionID() const { return assertionID_; }

  WindowController* connectionWindowController() const { return connectionWindowController_.get(); }
  WindowController* easySettingWindowController() const { return easySettingWindowController_.get(); }
  MainWindowController* mainWindowController() const { return mainWindowController_.get(); }
  ManagementHtmlWindowController* managementHtmlWindowController() const {
    return managementHtmlWindowController_.get();
  }
  WebSocketServerController* webSocketServerController() const { return webSocketServerController_.get(); }
  // Made on first use.
  SettingWindowController* settingWindowController();
  // The settings window when one was made (none is made here).
  SettingWindowController* existingSettingWindowController() const { return settingWindowController_.get(); }
  WindowController* informationPanelController() const { return informationPanelController_.get(); }
  WindowController* channelInputWindowController() const { return channelInputWindowController_.get(); }

  // The windows the menus and the pages open.
  void showSettingWindow();
  void showSettingWindowWithIdentifier(const std::string& identifier,
                                       const std::optional<std::string>& subIdentifier = std::nullopt);
  void showInfoPanel();
  // Made on first use, kept until it closes.
  void showCloudRecSettingWindow();
  WindowController* cloudRecSettingWindowController() const { return cloudRecSettingWindowController_.get(); }
  void showChannelInputWindow();

  // The application's notification handling (its own module).
  void startObserveNotifications();
  void stopObserveNotifications();
  void VelmoraInformationCautionNotification(const quarn::Notification& n);
  void didSelectChannel(const quarn::Notification& n);
  void hddDisconnected(const quarn::Notification& n);
  void scanWillStart(const quarn::Notification& n);
  void scanDidEnd(const quarn::Notification& n);
  void serverWillDeleteAllContents(const quarn::Notification& n);
  void recordingReservationItemIncreased(const quarn::Notification& n);
  void systemWillSleep();
  void systemDidAwake();
  void tolvaStartMove();

  // What the handlers reach that tests replace: alerts, waits and the playing recording.
  struct HandlerHooks {
    // The internal-error alert (no title, the informative text, "OK").
    std::function<void(const std::string& informative)> alert;
    // The self-aborting alert (message, informative, seconds); quits follow where said.
    std::function<void(const std::string& message, const std::string& informative, double seconds)> abortingAlert;
    std::function<void(const std::string& message)> errorAlert;
    // Runs work on a global queue after the delay.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> afterOnGlobal;
    // Blocks the calling thread.
    std::function<void(std::chrono::milliseconds)> sleep;
    // A recording plays now.
    std::function<bool()> playingContent;
  };
  void setHandlerHooks(HandlerHooks hooks) { hooks_ = std::move(hooks); }
  // The menus (built at launch).
  AppMenus* menus() const { return menus_.get(); }

 private:
  void scheduleFiveAM(double delay_seconds);
  // The JSON bridge's links to the delegate, its windows and the web-socket server.
  void installBridgeLinks();
  // Keeps a dropped controller alive until the current pass of the main loop ends.
  template <typename T>
  void dropLater(std::unique_ptr<T>& controller);
  bool runPasswordWindow();

  DaemonAccess& daemon_;
  Windows windows_;
  std::recursive_mutex lock_;
  std::atomic<bool> active_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> willTerminate_{false};
  uint32_t assertionID_ = 0;
  quarn::RunLoop::TimerId fiveAMTimer_ = 0;

  std::unique_ptr<WindowController> connectionWindowController_;
  std::unique_ptr<WindowController> channelInputWindowController_;
  std::unique_ptr<WindowController> easySettingWindowController_;
  std::unique_ptr<WindowController> informationPanelController_;
  std::unique_ptr<MainWindowController> mainWindowController_;
  std::unique_ptr<SettingWindowController> settingWindowController_;
  // The guide collection after the setup (startGuideCollectionAfterSetup).
  std::shared_ptr<void> setupGuide_;
  std::unique_ptr<ManagementHtmlWindowController> managementHtmlWindowController_;
  std::shared_ptr<WebSocketServerController> webSocketServerController_;
  std::unique_ptr<AppMenus> menus_;
  HandlerHooks hooks_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  std::unique_ptr<quarn::ipc::DistributedNotificationCenter> distributed_;
  std::unique_ptr<quarn::power::PowerNotices> powerNotices_;
  std::unique_ptr<WindowController> cloudRecSettingWindowController_;
};

}  // namespace mirsk
