/*
 * Runs the application's life from launch to termination and owns its windows. Launch starts the
 * bridge server, menus, daemon link and model, then start() queues the connection or first-setup
 * window. Closing that window while active_ is set leads through windowWillClose to startPlay,
 * which sets connected_ and makes the main window. stop() clears both flags before it closes the
 * windows, so the same close handler then neither plays nor quits; a reset or a reconnection is
 * stop(), a change of defaults, and start(). Separate helpers time the daily notification and keep
 * the helper's autostart entry.
 */
#include "tv-app/shell/app_delegate.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/test_clock.h"
#include "platform/ipc/notifications.h"
#include "platform/power/power_notices.h"
#include "platform/process/supervisor.h"
#include "platform/ui/application.h"
#include "platform/ui/display_sleep.h"
#include "platform/ui/menu_bar.h"
#include "platform/ui/password_window.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/content_lists.h"
#include "tv-app/model/control.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/remote/network_interfaces.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_menus.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/shell/html_views.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/neighbours.h"
#include "tv-app/shell/quit.h"
#include "tv-app/shell/system_utility.h"
#include "tv-app/shell/tuner_link_shell.h"
#include "tv-app/shell/wd_alert.h"
#include "tv-app/shell/web_socket_server_controller.h"

namespace mirsk {

namespace {

// Japan has no daylight saving time, so a fixed offset of 32400 seconds is enough.
constexpr double kJapanOffset = 9 * 3600;
constexpr double kDay = 86400;
constexpr const char* kHelperBundleId = "tavrel.Quarn-Helper";
constexpr const char* kHelperProgram = "quarn-helper";
constexpr const char* kHelperEntryName = "quarn-helper.desktop";

quarn::UserDefaults& defaults() { return quarn::UserDefaults::standard(); }
bool UDBool(const char* key) { return defaults().boolean(key); }

// With full, the first comma-separated field of the account's comment: "A B,Room 1" gives "A B".
// An empty comment falls back to the login name, and an unknown user gives "". The password window
// shows the full form, while the daemon gets the login name.
std::string user_name(bool full) {
  const struct passwd* pw = ::getpwuid(::getuid());
  if (!pw) return "";
  if (full && pw->pw_gecos && *pw->pw_gecos) {
    std::string gecos = pw->pw_gecos;
    return gecos.substr(0, gecos.find(','));
  }
  return pw->pw_name ? pw->pw_name : "";
}

// The Exec value of a desktop entry: the path quoted, with the characters that the
// specification reserves inside quotes escaped.
std::string desktop_exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // For example /opt/a$b becomes "/opt/a\$b", quotes included. desktop_exec_program undoes this,
    // so the two must change together.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The program an entry's Exec line names (unquoted), or "".
std::string desktop_exec_program(const std::string& text) {
  // The first line that starts with Exec= decides; later ones are not read.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Exec=", 0) != 0) continue;
    std::string value = line.substr(5);
    std::string out;
    if (!value.empty() && value[0] == '"') {
      for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
        // A backslash is skipped and the character after it taken as it is, so an escaped quote
        // does not end the path.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      return out;
    }
    // An unquoted value ends at its first space, which drops arguments; with no space the whole
    // value is taken.
    return value.substr(0, value.find(' '));
  }
  return "";
}

// Made when there is none, then shown.
void showMade(std::unique_ptr<WindowController>& controller,
              const std::function<std::unique_ptr<WindowController>()>& make,
              const std::function<void(WindowController*)>& willClose) {
  // A window that exists is shown again, not remade. An empty make, or one that returns null,
  // shows nothing.
  if (!controller && make) {
    controller = make();
    if (controller) controller->will_close = willClose;
  }
  if (controller) controller->showWindow();
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Seconds until the next 05:01 in Japan, with the day changing at 05:00. At 04:00 the day five
// hours ago is yesterday, and its midnight plus 104460 s is 05:01 today: 3660 s. At exactly 05:00
// the day is today, which leads to 05:01 tomorrow: 86460 s. The result is thus always more than 60
// s.
double fiveAMFirstDelay(double now_utc) {
  // Midnight, Japan time, of the calendar day five hours ago; then 29 h 1 min on.
  const double shifted = now_utc - 18000;
  // Adding the offset makes whole days start at midnight in Japan, floor drops the time of day,
  // and subtracting the offset returns to UTC.
  const double japan_midnight = std::floor((shifted + kJapanOffset) / kDay) * kDay - kJapanOffset;
  return japan_midnight + 104460 - now_utc;
}

// The program's own home wins, then a non-empty XDG_CONFIG_HOME, then .config under HOME, the
// standard's default.
std::string autostartDirectory() {
  const std::string home = quarn::paths::quarn_home();
  if (!home.empty()) return quarn::paths::join(home, "autostart");
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    return quarn::paths::join(xdg, "autostart");
  }
  const char* user_home = std::getenv("HOME");
  return quarn::paths::join(quarn::paths::join(user_home ? user_home : "", ".config"), "autostart");
}

std::string helperDesktopEntry(const std::string& helper_path) {
  return "[Desktop Entry]\nType=Application\nName=Quarn Helper\nExec=" +
         desktop_exec_quoted(helper_path) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

namespace {
// A plain pointer that owns nothing: the constructor sets it and the destructor clears it.
AppDelegate* currentDelegate = nullptr;
}  // namespace

AppDelegate* AppDelegate::current() { return currentDelegate; }

AppDelegate::AppDelegate(DaemonAccess& daemon, Windows windows)
    : daemon_(daemon), windows_(std::move(windows)) {
  currentDelegate = this;
}

AppDelegate::~AppDelegate() {
  // Cleared only if it still points here, so that destroying an older delegate leaves a newer one
  // current.
  if (currentDelegate == this) currentDelegate = nullptr;
  // The timer's callback holds this and must not fire after the delegate is gone.
  if (fiveAMTimer_) quarn::RunLoop::main().cancel_timer(fiveAMTimer_);
  stopObserveNotifications();
}

// The order matters: the bridge server exists before its links, and the daemon is started before
// its result decides whether to go on. The two early returns come before start(), so after them
// active_ is still false and stop() has nothing to close.
void AppDelegate::applicationDidFinishLaunching() {
  willTerminate_ = false;
  struct sigaction ignore {};
  // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the process.
  // Ignored, the write fails with EPIPE instead.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // No process activity to begin on this platform.
  webSocketServerController_ = WebSocketServerController::initWithPort(
      bridgePortFromEnvironment(),
      [](const std::string& bytes) { return MirskController::sharedInstance().makeSendData(bytes); },
      [] { MirskController::sharedInstance().showDeferredAlerts(); });
  installBridgeLinks();
  AppMenus::Links menuLinks;
  // The window is read at each call, not captured now: it is made only in startPlay, and it can be
  // dropped again.
  menuLinks.mainWindow = [this] { return mainWindowController_.get(); };
  menuLinks.tunerConnectionState = [this] { return daemon_.getTunerConnectionState(); };
  menuLinks.currentProgramName = [](uint16_t onid, uint16_t sid) -> std::optional<std::string> {
    const EPGItemRef item = guideCurrentItemWithOriginalNetworkId(onid, sid);
    return item ? item->eventName() : std::nullopt;
  };
  menuLinks.quit = [] { quitApplication(); };
  menuLinks.showSettingWindow = [this] { showSettingWindow(); };
  menuLinks.showInfoPanel = [this] { showInfoPanel(); };
  menuLinks.showChannelInputWindow = [this] { showChannelInputWindow(); };
  menus_ = std::make_unique<AppMenus>(std::move(menuLinks));
  menus_->awakeFromNib();
  updateLoginItem();
  openHelper();
  const bool linked = daemon_.startDaemon();
  // The tuner link asks the server's readiness for its loopback interface and local tuner.
  setTunerServerReadyQuery([this] { return daemon_.isServerReady(); });
  // Control's tunnel ports and the model's tuner-link state.
  Control::sharedInstance().setSearchListenablePort(searchListenablePort);
  Control::sharedInstance().setTunerConnectionStateQuery([this] { return int(daemon_.getTunerConnectionState()); });
  // The connection session ends the application after a firmware update or a refused
  // mandatory one.
  ConnectionEstablishSession::sharedInstance().setTerminate([] { quitApplication(); });
  // The search manager's polling task, the server's shared interface and the disk prompt.
  setShellLink(std::make_shared<TunerLinkShell>([this] { return daemon_.ifName(); }));
  // A failed start ends the application only when it is paired with a local tuner; otherwise
  // launch goes on without the link. The alert's text depends on whether the server is installed
  // at all, and its last argument limits it to ten seconds.
  if (!linked && Control::sharedInstance().isPairedInLocalTuner()) {
    runAlertMainWithAbortTimer(localizedString("ERR_DEVICE_DISCONNECTED"),
                               localizedString(daemon_.isExistKelvaneServer()
                                                   ? "ERR_DEVICE_DISCONNECTED_INFO2"
                                                   : "ERR_DEVICE_DISCONNECTED_INFO"),
                               localizedString("OK"), "", "", 10.0);
    quitApplication();
    return;
  }
  quarn::ui::Application::activate_ignoring_other_apps();
  // The password is asked for only when the server is ready but wakeward is not. Leaving the
  // window without success quits.
  if (daemon_.isServerReady() && !daemon_.wakewardIsReady()) {
    if (!runPasswordWindow()) {
      quitApplication();
      return;
    }
  }
  // These modes belong to one run. Removing them before start() keeps a choice of the last run,
  // such as viaTunnel from reconnectToRemote, out of the new one.
  for (const char* key : {"LocalMode", "viaTunnel", "RemoteReservation", "CloudRecPlayMode"}) {
    defaults().remove(key);
  }
  defaults().synchronize();
  startObserveNotifications();
  // The guide store and the list of recordings load their saved copies now, so the guide and
  // the recordings show before the tuner answers.
  makeGuideStore();
  MediaContentList::sharedInstance();
  // Made before the model starts, so that the tuner's first change event is not missed.
  ReservationItemManager::sharedInstance();
  // The remote-viewing client's library (a missing CA file leaves remote viewing off).
  QvjfClientInitialize();
  AFLoaderLoad();
  ReceiverModelStart();
  assertionID_ = quarn::ui::inhibit_display_sleep("Quarn", "Quarn is running.");
  // Only queues connectToBrisca on the main queue.
  start();
  scheduleFiveAM(fiveAMFirstDelay(quarn::test_clock::utc_now()));
  EventHubsSenderMirskSharedInstance([this] { return mainWindowController_.get(); });
  TavrelScheduleProgramsManagerSharedInstance();
}

bool AppDelegate::runPasswordWindow() {
  // The window calls back with each password to test, and the callback accepts it when the daemon
  // returns 0. The window's own result is also 0 for success.
  const int code = quarn::ui::run_password_window(
      localizedString("AdministratorPassword"), user_name(true),
      localizedString("PasswordIsInvalid"), [this](const std::string& password) {
        return daemon_.setPassword(password, user_name(false)) == 0;
      });
  return code == 0;
}

void AppDelegate::installBridgeLinks() {
  MirskController::Links links;
  // The shared controller keeps the push function, so a strong reference there would hold the
  // server alive after applicationWillTerminate resets it. Once the server is gone, a push does
  // nothing.
  std::weak_ptr<WebSocketServerController> server = webSocketServerController_;
  links.push = [server](const std::string& bytes) {
    if (auto s = server.lock()) s->writeWebSocketFrame(bytes);
  };
  links.mainWindow = [this] { return mainWindowController_.get(); };
  links.showManagementWindow = [this](int type) { showManagementWindow(type); };
  links.selectChannelUpDown = [this](bool up) {
    // The links are installed before the menus are made, so a request can find none yet.
    if (!menus_) return;
    if (up)
      menus_->selectChannelUp();
    else
      menus_->selectChannelDown();
  };
  links.requestPresentPrograms = TavrelDtvApiClientRequestPresentPrograms;
  links.presentPrograms = TavrelDtvApiClientPresentPrograms;
  links.cloudStorageFreePlanInfo = CloudRecordApiClientCloudStorageFreePlanInfo;
  links.tunerConnectionState = [this] { return daemon_.getTunerConnectionState(); };
  links.getRecordQuality = [](int64_t* quality) {
    // Control fills a 32-bit number, while the link's output is 64 bits wide; the caller's
    // variable is written only on success.
    int32_t q = 0;
    const uint32_t rc = Control::sharedInstance().getRecordQuality(&q);
    if (rc == 0) *quality = q;
    return int(rc);
  };
  links.getRecordingParameter = [](bool* detachable) {
    return int(Control::sharedInstance().getRecordingParameter(detachable));
  };
  links.showSettingWindow = [this] { showSettingWindow(); };
  links.currentEpgItems = guideCurrentItemsWithBroadcastWaveIndex;
  links.epgItems = guideItemsWithBroadcastWaveIndex;
  links.epgItemsWithGenre = guideItemsWithGenre;
  links.epgItem = guideItemWithOriginalNetworkId;
  links.eventInfo = [] { return Control::sharedInstance().eventInfo(); };
  links.channelEventInfo = [](const Channel& channel) -> std::optional<Event> {
    Event event;
    if (Control::sharedInstance().getCurrentChannelEventInfo(channel, &event) != 0) return std::nullopt;
    return event;
  };
  links.recordingReservationItems = [] { return ReservationItemManager::sharedInstance().recordingReservationItems(); };
  links.preparingRecordingReservationItems = [] {
    return ReservationItemManager::sharedInstance().preparingRecordingReservationItems();
  };
  links.tunerModelName = [] { return ProductNameManager::sharedInstance().connectedTunerModelName(); };
  links.currentThumbnail = TavrelScheduleProgramsManagerGetCurrentThumbnail;
  links.thumbnail = TavrelScheduleProgramsManagerGetThumbnail;
  MirskController::sharedInstance().setLinks(std::move(links));

  // The pages' URLs carry the server's port and token.
  BridgeEndpoint endpoint;
  // The server's actual port is used when it has one; the port from the environment is only the
  // fallback.
  endpoint.port = webSocketServerController_->hasServer() ? webSocketServerController_->port()
                                                          : bridgePortFromEnvironment();
  endpoint.token = webSocketServerController_->token();
  setBridgeEndpoint(endpoint);
  HtmlViewLinks views;
  views.showManagementWindow = [this](int type) { showManagementWindow(type); };
  views.tunerConnectionState = [this] { return daemon_.getTunerConnectionState(); };
  views.expectedHelperVersion = [this] { return daemon_.getExpectedHelperVersion(); };
  views.firmwareVersion = [] {
    // A failed query gives version 0, even if the call had changed the variable.
    uint32_t version = 0;
    return Control::sharedInstance().getFirmwareVersion(&version) == 0 ? version : 0u;
  };
  views.isRecording = [] { return !ReservationItemManager::sharedInstance().recordingReservationItems().empty(); };
  views.errorAlert = [](const std::string& message, const std::string& info) { ErrorAlert(message, info); };
  // False as soon as termination begins, even while the daemon link still counts as started.
  views.isLinked = [this] { return daemon_.isStarted() && !willTerminate_; };
  setHtmlViewLinks(std::move(views));
}

void AppDelegate::applicationWillTerminate() {
  // Set before stop(), so that a later start() returns at once and the pages see the link as down.
  willTerminate_ = true;
  stop();
  TavrelScheduleProgramsManagerRemoveOldThumbnailCache();
  if (!AgreementViewControllerNeedsShowAgreement()) EventHubsSenderMirskSendDeactivate();
  quarn::ui::release_display_sleep(assertionID_);
  assertionID_ = 0;
  ReceiverModelStop();
  AFLoaderUnload();
  stopObserveNotifications();
  webSocketServerController_.reset();
  // The links hold this and would outlive the delegate in shared objects, so they are replaced
  // with empty ones.
  MirskController::sharedInstance().setLinks({});
  setHtmlViewLinks({});
  setShellLink(nullptr);
}

void AppDelegate::start() {
  if (willTerminate_) return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // A second start() while active is ignored, so two connection windows are not queued.
  if (active_) return;
  active_ = true;
  quarn::DispatchQueue::main().async([this] { connectToBrisca(); });
}

// The flags are cleared first, then the windows closed, then the model told to stop. Without
// active_ it does nothing, so initialize, reconnectToRemote and applicationWillTerminate can all
// call it first.
void AppDelegate::stop() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!active_) return;
  active_ = false;
  if (connected_) {
    // Saved before the windows close, because closing the panel empties this pointer. It is saved
    // only when playing had begun, so a stop during connection keeps the last choice; startPlay
    // reads it back.
    defaults().set("InformationPanelIsVisible", quarn::Value(informationPanelController_ != nullptr));
    defaults().synchronize();
    connected_ = false;
  }
  if (mainWindowController_) mainWindowController_->stopPlaying();
  // active and connected are clear: these closings neither start playing nor quit.
  for (WindowController* w :
       {connectionWindowController_.get(), channelInputWindowController_.get(),
        easySettingWindowController_.get(), informationPanelController_.get(),
        static_cast<WindowController*>(mainWindowController_.get()),
        static_cast<WindowController*>(settingWindowController_.get()),
        cloudRecSettingWindowController_.get(),
        static_cast<WindowController*>(managementHtmlWindowController_.get())}) {
    // The list was filled before the first close. Closing a window empties its owning member, but
    // dropLater keeps the object until a later turn of the main queue, so the plain pointers here
    // stay valid.
    if (w) w->close();
  }
  ChannelList::sharedInstance().saveChannelCheckedInfo();
  Control::sharedInstance().stop();
}

// EasySettingIsDone chooses between the connection window and the setup wizard. Neither branch
// calls startPlay: that happens when the window shown here closes.
void AppDelegate::connectToBrisca() {
  if (menus_) menus_->hideWhileConnecting(UDBool("EasySettingIsDone"));
  if (UDBool("EasySettingIsDone")) {
    connectionWindowController_ = windows_.connection();
    connectionWindowController_->will_close = [this](WindowController* w) { windowWillClose(w); };
    connectionWindowController_->showWindow();
  } else {
    // The wizard runs in local mode; the flag is set before its window is made so that the window
    // can find it.
    defaults().set("LocalMode", quarn::Value(true));
    easySettingWindowController_ = windows_.easySetting();
    easySettingWindowController_->will_close = [this](WindowController* w) { windowWillClose(w); };
    easySettingWindowController_->showWindow();
  }
}

void AppDelegate::startPlay() {
  // From here on, closing the main window quits the application.
  connected_ = true;
  if (!mainWindowController_) {
    mainWindowController_ = windows_.main();
    mainWindowController_->will_close = [this](WindowController* w) { windowWillClose(w); };
    // The application's menus, with their key equivalents, are the main window's menu bar.
    if (void* widget = mainWindowController_->windowWidget()) quarn::ui::MenuBar::shared().attach(widget);
  }
  const bool remote_reservation = Control::sharedInstance().isRemoteReservation();
  // For remote reservation the main window is made but stays hidden, and the management window
  // takes its place.
  if (!remote_reservation) mainWindowController_->showWindow();
  if (!managementHtmlWindowController_) {
    managementHtmlWindowController_ = windows_.management();
    managementHtmlWindowController_->will_close = [this](WindowController* w) { windowWillClose(w); };
  }
  if (remote_reservation) {
    managementHtmlWindowController_->showWindow();
    // The page change is queued, so it takes effect after startPlay has finished.
    showManagementWindow(6);
  }
  if (menus_) {
    menus_->setupChannelMenu();
    menus_->updateSettingCheckmarks();
  }
  mainWindowController_->setLevel(UDBool("FLOATING_WINDOW") ? 23 : 0);
  if (menus_) menus_->unhideAll();
  // Brings back the panel that stop() recorded as open.
  if (UDBool("InformationPanelIsVisible")) showInfoPanel();
  Control::sharedInstance().refleshFdAccount();
}

void AppDelegate::postEpgNotification() {
  quarn::NotificationCenter::default_center().post(kFiveAMNotification);
  // The timer fires once, so each firing sets the next. A fixed day keeps the time found by
  // fiveAMFirstDelay.
  scheduleFiveAM(kDay);
}

void AppDelegate::scheduleFiveAM(double delay_seconds) {
  // Under the test clock the day passes `rate` times faster.
  const double real_ms = delay_seconds * 1000 / quarn::test_clock::rate();
  fiveAMTimer_ = quarn::RunLoop::main().add_timer(
      std::chrono::milliseconds(static_cast<int64_t>(real_ms)), std::chrono::milliseconds(0),
      [this] { postEpgNotification(); });
}

// Returns to the defaults of a new installation, apart from keys with the persistent prefix.
// stop() comes first because it writes defaults itself, and start() last so that connectToBrisca
// reads what is left.
void AppDelegate::initialize() {
  stop();
  quarn::NotificationCenter::default_center().post(kInitializedNotification, this);
  for (const std::string& key : defaults().keys()) {
    if (key.rfind(kPersistentKeyPrefix, 0) != 0) defaults().remove(key);
  }
  start();
}

void AppDelegate::reconnectToRemote() {
  stop();
  // Set between stop() and start(), so that the new connection is made with it and the old one is
  // already closed.
  defaults().set("viaTunnel", quarn::Value(true));
  start();
}

void AppDelegate::showManagementWindow(int page) {
  quarn::DispatchQueue::main().async([this, page] {
    // Tested when the work runs, not when it is queued. Before the first startPlay there is no
    // management window, and the request is dropped.
    if (!managementHtmlWindowController_) return;
    managementHtmlWindowController_->showWindow();
    managementHtmlWindowController_->changeHtml(page);
  });
}

SettingWindowController* AppDelegate::settingWindowController() {
  // Made on first use, and again after a close has dropped it. Without a factory the result is
  // null, which the callers check.
  if (!settingWindowController_ && windows_.setting) {
    settingWindowController_ = windows_.setting();
    if (settingWindowController_)
      settingWindowController_->will_close = [this](WindowController* w) { windowWillClose(w); };
  }
  return settingWindowController_.get();
}

void AppDelegate::showSettingWindow() {
  if (SettingWindowController* settings = settingWindowController()) settings->showWindow();
}

void AppDelegate::showSettingWindowWithIdentifier(const std::string& identifier,
                                                  const std::optional<std::string>& subIdentifier) {
  if (SettingWindowController* settings = settingWindowController())
    settings->showWindowWithIdentifier(identifier, subIdentifier);
}

void AppDelegate::showCloudRecSettingWindow() {
  showMade(cloudRecSettingWindowController_, windows_.cloudRecSetting, [this](WindowController* w) { windowWillClose(w); });
}

void AppDelegate::showInfoPanel() {
  showMade(informationPanelController_, windows_.informationPanel, [this](WindowController* w) { windowWillClose(w); });
}

void AppDelegate::showChannelInputWindow() {
  const auto make = [this]() -> std::unique_ptr<WindowController> {
    // showMade can test only the wrapper, which is never empty, so the factory inside has to be
    // tested here.
    if (!windows_.channelInput) return nullptr;
    return windows_.channelInput([this] { return mainWindowController_.get(); });
  };
  showMade(channelInputWindowController_, make, [this](WindowController* w) { windowWillClose(w); });
}

// A controller reports its closing from inside its own code, so deleting it there would return
// into a dead object. Ownership passes to a queued empty task that frees it later. The member is
// null at once, so the window can be made anew straight away.
template <typename T>
void AppDelegate::dropLater(std::unique_ptr<T>& controller) {
  std::shared_ptr<T> kept(controller.release());
  quarn::DispatchQueue::main().async([kept] {});
}

void AppDelegate::windowWillClose(WindowController* window) {
  // A null window would equal the first member that is empty and be taken for that window's
  // closing.
  if (!window) return;
  if (window == mainWindowController_.get()) {
    dropLater(mainWindowController_);
    // dropLater has emptied the member by now, but the controller itself lives on until the queue
    // runs. During stop() connected_ is false, and the closing ends nothing.
    if (connected_) quitApplication();
    return;
  }
  if (window == connectionWindowController_.get()) {
    dropLater(connectionWindowController_);
    // Queued so that the connection window finishes closing before the main window is made. A
    // closing caused by stop() finds active_ false and does not play.
    if (active_) quarn::DispatchQueue::main().async([this] { startPlay(); });
    return;
  }
  if (window == easySettingWindowController_.get()) {
    dropLater(easySettingWindowController_);
    // The wizard's results are kept only if it closed while active, not when stop() closed it. The
    // done flag is written after the channels and the pairing, so the next start takes the
    // connection window.
    if (active_) {
      ChannelList::sharedInstance().saveChannelCheckedInfo();
      Control::sharedInstance().savePairingInfo();
      Control::sharedInstance().makeMarkOnCurrentDevice();
      defaults().set("EasySettingIsDone", quarn::Value(true));
      defaults().synchronize();
      // An open settings window was built before the setup, so its tool bar is made again for the
      // present connection.
      if (settingWindowController_)
        settingWindowController_->remakeToolBar(Control::sharedInstance().hasConnected() ? kTunerSettingIdentifier
                                                                                          : kInfoSettingIdentifier);
      // Playing starts, then the guide of the new set is collected (whether the wizard scanned
      // or found the lists filled already), so that the guide window has its programmes.
      quarn::DispatchQueue::main().async([this] {
        startPlay();
        setupGuide_ = startGuideCollectionAfterSetup();
      });
    }
    return;
  }
  if (window == settingWindowController_.get()) return dropLater(settingWindowController_);
  if (window == informationPanelController_.get()) return dropLater(informationPanelController_);
  if (window == channelInputWindowController_.get()) return dropLater(channelInputWindowController_);
  // Unlike the others, this controller is not dropped: closing it only hides the window from use,
  // and showManagementWindow shows the same one again.
  if (window == managementHtmlWindowController_.get()) {
    // In the remote-reservation mode this window is the application's life while playing; a
    // closing during stop (not connected) ends nothing, as for the main window.
    if (connected_ && Control::sharedInstance().isRemoteReservation()) quitApplication();
    return;
  }
  if (window == cloudRecSettingWindowController_.get()) dropLater(cloudRecSettingWindowController_);
}

// Leaves one autostart entry for this copy's helper. Entries are judged by the program they name,
// not by file name, so a renamed entry still counts; those that name a helper at another path are
// removed.
void AppDelegate::updateLoginItem() {
  const std::string helper = GetHelperPath();
  if (helper.empty()) return;
  const std::string dir = autostartDirectory();
  if (!quarn::paths::make_dirs(dir, 0700)) return;
  bool present = false;
  if (DIR* d = ::opendir(dir.c_str())) {
    // Collected first and deleted after the directory is closed, so that the listing does not
    // change while it is being read.
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // The length test comes first because size() - 8 would wrap around for a short name such as
      // "..". A leftover ending in .desktop.tmp is passed over too.
      if (name.size() < 8 || name.compare(name.size() - 8, 8, ".desktop") != 0) continue;
      const std::string path = quarn::paths::join(dir, name);
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      const std::string program = desktop_exec_program(text.str());
      // The whole path must match. With the helper at /a/quarn-helper, an entry for
      // /b/quarn-helper is stale, while one for an unrelated program is left alone.
      if (program == helper) {
        present = true;
      } else if (base_name(program).find(kHelperProgram) != std::string::npos) {
        stale.push_back(path);  // a helper of another copy of the application
      }
    }
    ::closedir(d);
    for (const std::string& path : stale) ::unlink(path.c_str());
  }
  if (present) return;
  const std::string path = quarn::paths::join(dir, kHelperEntryName);
  const std::string temp = path + ".tmp";
  {
    // Written beside the final name and then renamed, so that a session starting meanwhile does
    // not read half an entry. The inner block closes the stream, which flushes its text, before
    // the rename.
    std::ofstream out(temp, std::ios::trunc);
    out << helperDesktopEntry(helper);
    if (!out) return;
  }
  ::rename(temp.c_str(), path.c_str());
}

// Starts the helper for this session, since the autostart entry takes effect only at a later
// login. Nothing happens if the program is not found or one is already running.
void AppDelegate::openHelper() {
  quarn::process::Supervisor supervisor;
  supervisor.add_application(kHelperBundleId, kHelperProgram);
  if (supervisor.program_path(kHelperProgram).empty()) return;
  if (supervisor.count(kHelperBundleId) > 0) return;
  supervisor.launch(kHelperProgram, {});
}

}  // namespace mirsk
