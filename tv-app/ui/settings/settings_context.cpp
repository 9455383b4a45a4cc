/*
 * Fills a table of function slots with answers from the running application, so that the panes
 * need no direct tie to its singletons. Most slots are thin lambdas that look up their object at
 * the moment of the call and forward to it; those that need the application delegate or its main
 * window test for null first and otherwise do nothing or answer false. The timers, cloudEnv and
 * cloudDefaults slots stay empty, which by the struct's rules means the application's own.
 * productContext() builds the table once and hands out the same object from then on, so a caller
 * that wants other answers changes a copy.
 */
#include "tv-app/ui/settings/settings_context.h"

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/ui/application.h"
#include "platform/ui/link_opener.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/network_setting_controller.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/remote/network_interfaces.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/shell/quit.h"
#include "tv-app/shell/system_utility.h"
#include "tv-app/shell/viewer_panes.h"
#include "tv-app/ui/settings/disc_burn_pane.h"

namespace mirsk {

namespace {

// The accessors session, control and models are lambdas without captures, copied into the slots
// that use them. The copies hold no reference to this function's locals, so the slots stay valid
// after it returns, and the singletons are looked up per call rather than while the table is
// built.
SettingsContext makeProduct() {
  SettingsContext c;
  auto session = [] { return &ConnectionEstablishSession::sharedInstance(); };
  c.startSession = [session] { return session()->start(); };
  c.sessionState = [session] { return session()->state(); };
  c.sessionErrorCode = [session] { return session()->errorCode(); };
  c.sessionErrorDomain = [] { return std::string(kEstablishSessionErrorDomain); };
  // The token returned here is what removeSessionObserver takes; an observer that captures an
  // object has to be removed before that object goes.
  c.addSessionObserver = [session](std::function<void(int64_t)> o) { return session()->addStateObserver(std::move(o)); };
  c.removeSessionObserver = [session](int token) { session()->removeStateObserver(token); };

  auto control = [] { return &Control::sharedInstance(); };
  c.hasBeenDonePairing = [control] { return control()->pairingController()->hasBeenDonePairing(); };
  c.pairedTunerUDN = [control] { return control()->pairingController()->getPairedTunerUDN(); };
  c.isPairedInLocalTuner = [control] { return control()->isPairedInLocalTuner(); };
  c.viaTunnel = [control] { return control()->viaTunnel(); };
  c.isRemoteReservation = [control] { return control()->isRemoteReservation(); };
  c.hasConnected = [control] { return control()->hasConnected(); };
  c.stopControl = [control] { control()->stop(); };
  c.selectTuner = [control](const TunerDevice& d) { control()->deviceSearchController()->selectTuner(d); };
  c.baiduStorageAccountUserId = [control] { return control()->baiduStorageAccountUserId(); };
  c.baiduStorageStorageQuota = [control] { return control()->baiduStorageStorageQuota(); };
  c.baiduStorageDownloadQuota = [control] { return control()->baiduStorageDownloadQuota(); };
  c.setBaiduStorageAccountUserId = [control](const std::string& id) { control()->setBaiduStorageAccountUserId(id); };
  c.defaultUserAccount = [control] { return control()->defaultUserAccount(); };
  c.openURL = [](const std::string& url) { return quarn::ui::openLink(url); };
  c.activateApplication = [] {
    quarn::DispatchQueue::main().async([] { quarn::ui::Application::activate_ignoring_other_apps(); });
  };
  c.showCloudRecSettingWindow = [] {
    if (AppDelegate* delegate = AppDelegate::current()) delegate->showCloudRecSettingWindow();
  };
  c.settingWindowVisibleWithoutSheet = [] {
    // Without a delegate, or with a delegate that has no settings window, the answer is false, the
    // same as for a window covered by a sheet.
    AppDelegate* delegate = AppDelegate::current();
    SettingWindowController* settings = delegate ? delegate->existingSettingWindowController() : nullptr;
    return settings && settings->isVisibleWithoutSheet();
  };
  c.showSettingWindowWithIdentifier = [](const std::string& identifier) {
    if (AppDelegate* delegate = AppDelegate::current()) delegate->showSettingWindowWithIdentifier(identifier);
  };
  c.getAttenuator = [control](bool* on) { return int(control()->getAttenuator(on)); };
  c.setAttenuator = [control](bool on) { return int(control()->setAttenuator(on)); };
  c.tunerInfo = [control] { return control()->tunerInfo(); };
  c.intensityAsync = [control](std::function<void(uint32_t)> done) { control()->intensityAsync(std::move(done)); };
  c.getStorageCapacityAsync = [control](SettingsContext::StorageCallback done) {
    control()->getStorageCapacityAsync(std::move(done));
  };
  c.resetTuner = [control] { return control()->resetTuner(); };
  c.formatDrive = [control] { return control()->formatDrive(); };
  c.isPlayingContent = [] { return false; };
  c.stopViewing = [] {
    AppDelegate* delegate = AppDelegate::current();
    // A null channel with false is the request to stop; playLastChannel uses the same method with
    // the last channel and true. Without a main window there is nothing to stop.
    if (MainWindowController* main = delegate ? delegate->mainWindowController() : nullptr)
      main->selectChannel(nullptr, false);
  };
  c.areaCode = [control] { return control()->areaCode(); };
  c.setAreaCode = [control](uint8_t code) { control()->setAreaCode(code); };
  c.clearAreaCode = [control] { control()->clearAreaCode(); };
  c.startScan = [control](ChannelScanDelegate* d, int64_t mask, uint8_t area) {
    return control()->channelScanController()->startScanWithDelegate(d, mask, area);
  };
  c.cancelScan = [control] { control()->channelScanController()->cancelScan(); };
  c.scanStartWasBusy = [](int32_t rc) {
    // The answer comes signed while the codes are compared unsigned, so a code with its top bit
    // set still matches: -1, for one, is compared as 4294967295. Answers other than the two codes,
    // other failures included, count as not busy.
    const auto code = static_cast<uint32_t>(rc);
    return code == ServiceEventObserver::kBusy || code == ServiceEventObserver::kScanRunning;
  };
  c.getRecordQuality = [control](int32_t* q) { return int(control()->getRecordQuality(q)); };
  c.getRemoteNetworkSetting = [control](uint32_t* mask, quarn::Dictionary* udp, quarn::Dictionary* tcp) {
    return control()->getRemoteNetworkSetting(mask, udp, tcp);
  };
  c.setRemoteNetworkSetting = [control](uint32_t mask, const std::optional<quarn::Dictionary>& udp,
                                        const std::optional<quarn::Dictionary>& tcp) {
    return control()->setRemoteNetworkSetting(mask, udp, tcp);
  };
  c.setRecordQuality = [control](int32_t q) { return int(control()->setRecordQuality(q)); };
  c.getRecordingParameter = [control](bool* d) { return int(control()->getRecordingParameter(d)); };
  c.setRecordingParameter = [control](bool d) { return int(control()->setRecordingParameter(d)); };
  c.startEpgScanAll = [control] { return int(control()->startEpgScanALl()); };
  c.startEpgScan = [control](int64_t mask) {
    const ModelRef model = control()->controlModel();
    // Only the three broadcast bits pass: a mask of 13 (binary 1101) becomes 5, terrestrial and
    // CS. Without a control model the answer is -1, which a caller testing for 0 takes as not
    // started.
    return model ? int(model->startEpgScanWithBroadcastWave(int32_t(mask & 7))) : -1;
  };
  c.scannedBroadcastTypes = [] {
    // Types are gathered with OR, so repeats do not matter, and a value other than 1, 2 or 4 is
    // left out rather than mixed into the bits. Channels of types 4, 1, 3 and 4 give 5; an empty
    // list gives 0.
    int64_t mask = 0;
    for (const ChannelRef& ch : ChannelList::sharedInstance().filteredChannelListALL())
      if (const int64_t type = ch->broadcastType(); type == 1 || type == 2 || type == 4) mask |= type;
    return mask;
  };
  c.updateEpgCache = [control] { control()->updateEpgCache(); };
  c.stopEpgScanAll = [control] { return int(control()->stopEpgScanAll()); };
  c.networkSettingController = [control] { return control()->networkSettingController(); };
  // Narrowed to a signed 32-bit value before it is widened, so a level whose low 32 bits are all
  // set comes out as -1 and not as 4294967295; a caller's test for a negative level rests on this.
  c.getWiFiLevel = [control] { return int64_t(int32_t(control()->getWiFiLevel())); };
  // The work runs on another thread: it must not touch widgets, and whatever it captures has to
  // live until it has run. A result for the view has to be posted back to the main queue.
  c.background = [](std::function<void()> work) { quarn::DispatchQueue::global().async(std::move(work)); };
  c.startBoardScan = [control] { return int(control()->startBoardScan()); };
  c.stopBoardScan = [control] { return int(control()->stopBoardScan()); };
  c.boardTitles = [control] { return control()->boardTitles(); };
  c.receiverMessages = [control] { return control()->receiverMessages(); };
  c.playLastChannel = [control] {
    AppDelegate* delegate = AppDelegate::current();
    if (MainWindowController* main = delegate ? delegate->mainWindowController() : nullptr)
      main->selectChannel(control()->lastChannel(), true);
  };
  c.getVideoQuality = [control](uint8_t* q) { return control()->getVideoQualitySetting(q); };
  c.getVideoQualityPeer = [control](uint8_t* q) { return control()->getVideoQualitySettingPeer(q); };
  c.setVideoQuality = [control](int64_t q) { control()->setVideoQualitySetting(q); };
  c.setVideoQualityPeer = [control](int64_t q) { control()->setVideoQualitySettingPeer(q); };
  c.fullHdRendering = [control] { return control()->getDeinterlaceUDSetting(); };
  c.storeFullHdRendering = [control](bool on) { return control()->setDeinterlaceUDSetting(on); };
  c.applyFullHdRendering = [control](bool on) { control()->applyDeinterlaceSetting(on); };
  c.parentalPin = [control] { return control()->parentalPin(); };
  c.clearParentalPin = [control] { control()->clearParentalPin(); };
  c.parentalAge = [control] { return int64_t{control()->parentalAge()}; };
  c.setParentalAge = [control](int64_t age) { control()->setParentalAge(age); };
  c.clearParentalAge = [control] { control()->clearParentalAge(); };
  c.connectionMode = [control] { return control()->getConnectionMode(); };
  c.restartPlayer = [] {
    AppDelegate* delegate = AppDelegate::current();
    if (MainWindowController* main = delegate ? delegate->mainWindowController() : nullptr)
      main->restartPlayingSource();
  };
  c.runPasscodeWindow = [](int mode) {
    // The mode is cast without a range check, so callers pass 0, 1 or 2. A factory that returns no
    // window gives 0, the same answer as a passcode that was not entered.
    std::unique_ptr<ModalPrompt> window = makePasscodeWindowController(static_cast<PasscodeMode>(mode));
    return window ? window->run() : 0;
  };
  c.channelCount = [] { return ChannelList::sharedInstance().filteredChannelListALL().size(); };
  c.isRecordingReservation = [] { return ReservationItemManager::sharedInstance().recordingReservationItem() != nullptr; };
  c.reservedHddBytes = [] { return ReservationItemManager::sharedInstance().hddBytes(); };
  c.recordingContentCount = [] { return MediaContentList::sharedInstance().recordingContents().size(); };
  c.anyContentProtected = [] {
    // Stops at the first protected recording. Null entries are passed over, and an empty list
    // answers false.
    for (const MediaContentRef& content : MediaContentList::sharedInstance().contents()) {
      if (content && content->isProtected()) return true;
    }
    return false;
  };
  c.isServerReady = [] { return DaemonAccess::sharedInstance().isServerReady(); };
  c.ifName = [] { return DaemonAccess::sharedInstance().ifName(); };
  c.setIfName = [](const std::string& name) { DaemonAccess::sharedInstance().setIfName(name); };
  c.shareName = [] { return DaemonAccess::sharedInstance().shareName(); };
  // Inside the lambda the name means the free function, not the slot of the same name, as
  // makeProduct() is no member of the struct; isNoteType below works the same way.
  c.selectableNetworkInterfaces = [] { return selectableNetworkInterfaces(); };
  c.tunerConnectionState = [] { return DaemonAccess::sharedInstance().getTunerConnectionState(); };
  c.recVolumePath = [] { return DaemonAccess::sharedInstance().recVolumePath(); };
  c.setRecVolumePath = [](const std::string& path) { return DaemonAccess::sharedInstance().setRecVolumePath(path); };
  c.deleteAllContent = [] { return DaemonAccess::sharedInstance().deleteAllContent(); };

  auto models = [] { return &ProductNameManager::sharedInstance(); };
  c.connectedTunerModelName = [models] { return models()->connectedTunerModelName(); };
  c.connectedTunerRemotable = [models] { return models()->connectedTunerRemotable(); };
  c.isCloudRecSupported = [models] { return models()->isCloudRecSupported(); };
  c.connectedTunerIsBrisca = [models] { return models()->connectedTunerIsBrisca(); };
  c.isKQ730 = [models] { return models()->isKQ730(); };
  c.connectedTunerHasAttenuator = [models] { return models()->connectedTunerHasAttenuator(); };
  c.isB900T = [models] { return models()->isB900T(); };
  c.connectedTunerHasWiFi = [models] { return models()->connectedTunerHasWiFi(); };
  c.connectedTunerRecordingQualitySettable = [models] { return models()->connectedTunerRecordingQualitySettable(); };
  c.connectedTunerDiscBurnable = [models] { return models()->connectedTunerDiscBurnable(); };
  c.isCloudTranscodeRecording = [models] { return models()->isCloudTranscodeRecording(); };
  c.shownNameFromModelName = [](const std::string& name) { return ProductNameManager::shownNameFromModelName(name); };

  c.ownTunerSerialNumber = [] { return DaemonAccess::sharedInstance().serialNumber(); };
  c.isNoteType = [] { return isNoteType(); };
  c.bundleName = [] {
    // An empty info entry falls back to a fixed name, so this slot never answers an empty string.
    const std::string name = quarn::Bundle::main().info_string("CFBundleName");
    return name.empty() ? std::string("Quarn") : name;
  };
  c.terminate = [] { quitApplication(); };
  c.initializeApplication = [] {
    if (AppDelegate* delegate = AppDelegate::current()) delegate->initialize();
  };
  c.easySettingIsDone = [] { return quarn::UserDefaults::standard().boolean("EasySettingIsDone"); };
  c.mountedVolumePaths = [] { return mountedLocalVolumePaths(); };
  c.watchMounts = [](std::function<void()> changed) -> std::shared_ptr<void> {
    // The watch travels as shared_ptr<void>, which still remembers the real destructor: when the
    // last copy of the token goes, the MountWatch goes with it. A watch that could not start is
    // dropped at once and answered with null, so the caller has to test the token.
    auto watch = std::make_shared<MountWatch>(std::move(changed));
    return watch->watching() ? watch : nullptr;
  };
  c.volumeQueries = productVolumeQueries();
  c.postMoveTempVolumeChanged = [](const std::string& path) { postMoveTempVolumePathChanged(path); };
  c.alertSheet = [](const std::string& key) { AlertDialog(key, "", "OK", ""); };
  c.alert = [](const std::string& message, const std::string& informative, const std::string& first,
               const std::string& second, bool defaultCancel) {
    return defaultCancel ? AlertDialogWithDefaultCancelButton(message, informative, first, second)
                         : AlertDialog(message, informative, first, second);
  };
  return c;
}

}  // namespace

// The static is built on the first call, and the language guarantees that concurrent first calls
// build it once. It is const and shared by all callers, so the window factories copy it into the
// windows they make.
const SettingsContext& productContext() {
  static const SettingsContext context = makeProduct();
  return context;
}

}  // namespace mirsk
