// A settings context whose session, pairing, tuner model and Control are plain values the test
// sets, and a manual clock for its timers: what the connection and setup tests share.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/network_setting_controller.h"
#include "tv-app/model/receiver_message.h"
#include "tv-app/ui/settings/settings_context.h"
#include "tv-app/ui/settings/tuner_setting_panes.h"

namespace mirsk::testing {

// Tests set the fields, hand `context()` to the controller under test and then read the counters
// and lists. The context's functions hold a pointer to this object and read the fields when
// called, so a change made after `context()` still counts, and the world must stay in place and
// outlive the controllers.
struct FakeWorld {
  int64_t state = 0, errorCode = 0;
  std::string domain = kEstablishSessionErrorDomain;
  // Token and callback pairs in the order they were added; an empty list shows that the
  // controllers have unsubscribed.
  std::vector<std::pair<int, std::function<void(int64_t)>>> observers;
  int nextToken = 1, starts = 0, stops = 0, terminates = 0, scanStarts = 0, cancels = 0;
  bool paired = false, local = false, ready = false, tunnel = false, recording = false;
  std::optional<std::string> model, udn, serial;
  bool remotable = false, cloud = false, brisca = true, kq730 = false, attenuator = false;
  std::vector<TunerDevice> selected;
  // Keys given to `alertSheet`; the messages of `alert`, which needs an answer, go to `modal`
  // instead.
  std::vector<std::string> alerts;
  uint8_t area = 23;
  bool areaCleared = false;
  int32_t scanAnswer = 0;
  int64_t scanMask = 0;
  uint8_t scanArea = 0;
  size_t channels = 0;
  // Timers and posted callbacks wait here until the test moves the clock or runs the posted work,
  // so no test sleeps.
  quarn::ui::ManualScheduler clock;

  // The tuner pane and the intensity tab.
  bool b900t = false, wifi = false, playing = false, protectedContent = false;
  size_t recordingContents = 0;
  uint32_t intensity = 0;
  int intensityReads = 0, storageReads = 0, resets = 0, formats = 0, deletes = 0, stopViews = 0;
  // The attenuator's -1 means that `setAttenuator` reports this value unless a test sets another.
  int resetAnswer = 0, attenuatorAnswer = -1;
  uint32_t formatAnswer = 0;
  bool deleteAnswer = true, attenuatorOn = true;
  struct Storage {
    int result = 0;
    int64_t total = 0, used = 0, free = 0;
    double bitrate = 0;
  } storage;
  uint64_t reservedBytes = 0;
  std::optional<std::string> recVolume;
  bool setRecVolumeAnswer = true;
  std::vector<std::string> volumeSets;
  std::vector<std::string> mounted;
  // Set while a mount watch is held and null again once its token is released; a test calls it to
  // play a volume coming or going.
  std::function<void()> mountChanged;
  int mountWatches = 0;
  // The settings window: the tuner link and setup state, the model's pane flags.
  bool connected = false, easyDone = false, qualitySettable = false, discBurnable = false;
  int64_t connectionState = 0;
  // The information pane: the tuner's information, the model table's display names, the
  // application initialisations asked for.
  std::optional<quarn::Dictionary> info;
  std::map<std::string, std::string> shownNames;
  int initializes = 0;
  // The home-network pane: the server's interface and share name, the descriptions offered.
  std::optional<std::string> ifName, shareName;
  std::vector<std::string> ifNameSets;
  quarn::Array interfaces;
  // The guide update: the answers to its start and stop, how often the last channel played.
  // The tuner's recording settings: stored values, the read's answer, what was sent.
  int32_t recordQuality = 3;
  bool detachableParameter = true;
  int recordReadAnswer = 0;
  std::vector<int32_t> qualitiesSent;
  std::vector<bool> parametersSent;
  // The disc writer's temporary volume changes sent.
  std::vector<std::string> tempVolumePosts;
  int epgStartAnswer = 0, epgStopAnswer = 0, epgStarts = 0, epgStops = 0, lastChannelPlays = 0;
  // The viewing pane's full-HD rendering and the player's restarts.
  bool fullHd = false;
  int playerRestarts = 0;
  // Modal alerts: the message keys shown, answered from `answers` (then 1000).
  std::vector<std::string> modal;
  // Used up from the front: with {1001} the first alert answers 1001 and the second 1000.
  std::vector<int> answers;
  // The machine's answers for the volume checks, by path.
  std::vector<std::string> directories, lowSpeed, notRecordable, inaccessible;
  // One figure for all paths; the volume asked about makes no difference.
  uint64_t freeMegabytes = 100000;
  // The connection-mode panes: the network-setting controller (null: none) and the Wi-Fi level.
  NetworkSettingController* network = nullptr;
  int64_t wifiLevel = 0;
  int wifiReads = 0;
  // The messages pane: the board scan's answers and the boards collected, the receiver's
  // messages (none: the read fails).
  int boardStartAnswer = 0, boardStarts = 0, boardStops = 0;
  std::vector<std::string> boards;
  // An empty list is a successful read without messages, which differs from no value at all.
  std::optional<std::vector<std::shared_ptr<ReceiverMessage>>> receiverMessages;

  // State and code are stored before the observers run, so one that asks for the error code gets
  // the new one. Leaving out the code sets it back to 0. The observers are called directly from
  // the loop over the list, so they must not add or remove observers during the call.
  void setState(int64_t s, int64_t code = 0) {
    state = s;
    errorCode = code;
    for (auto& o : observers) o.second(s);
  }

  // Each call builds a new context over the same world; contexts made from one world therefore
  // share its state and counters.
  SettingsContext context() {
    SettingsContext c;
    c.timers = &clock;
    // The comma counts the call first and then yields true; the same form is used below wherever a
    // call is both counted and answered.
    c.startSession = [this] { return ++starts, true; };
    c.sessionState = [this] { return state; };
    c.sessionErrorCode = [this] { return errorCode; };
    c.sessionErrorDomain = [this] { return domain; };
    c.addSessionObserver = [this](std::function<void(int64_t)> o) {
      // The stored token and the returned one are the same number, since the increment comes after
      // both. Tokens are not reused after a removal.
      observers.emplace_back(nextToken, std::move(o));
      return nextToken++;
    };
    c.removeSessionObserver = [this](int token) {
      for (auto it = observers.begin(); it != observers.end(); ++it)
        if (it->first == token) {
          // Erasing invalidates the iterator, so the loop must end here. An unknown token falls
          // through without effect.
          observers.erase(it);
          break;
        }
    };
    c.hasBeenDonePairing = [this] { return paired; };
    c.pairedTunerUDN = [this] { return udn; };
    c.isPairedInLocalTuner = [this] { return local; };
    c.viaTunnel = [this] { return tunnel; };
    c.isRemoteReservation = [] { return false; };
    c.stopControl = [this] { ++stops; };
    c.selectTuner = [this](const TunerDevice& d) { selected.push_back(d); };
    c.baiduStorageAccountUserId = [] { return std::string(); };
    // Writes the value through the pointer, then answers 0 for success.
    c.getAttenuator = [this](bool* on) { return *on = attenuatorOn, 0; };
    // The requested value is ignored and `attenuatorOn` stays as it was; a test sees only the
    // answer.
    c.setAttenuator = [this](bool) { return attenuatorAnswer; };
    c.intensityAsync = [this](std::function<void(uint32_t)> done) {
      ++intensityReads;
      // The intensity is read when the posted work runs, so a value set between the request and
      // the run is the one delivered.
      clock.post([this, done] { done(intensity); });
    };
    c.getStorageCapacityAsync = [this](SettingsContext::StorageCallback done) {
      ++storageReads;
      // Copied at the time of the request, unlike the intensity: changing `storage` afterwards
      // affects the next read, not this one.
      const Storage s = storage;
      clock.post([s, done] { done(s.result, s.total, s.used, s.free, s.bitrate); });
    };
    c.resetTuner = [this] { return ++resets, resetAnswer; };
    c.formatDrive = [this] { return ++formats, formatAnswer; };
    c.isPlayingContent = [this] { return playing; };
    c.stopViewing = [this] { ++stopViews; };
    c.reservedHddBytes = [this] { return reservedBytes; };
    c.recordingContentCount = [this] { return recordingContents; };
    c.anyContentProtected = [this] { return protectedContent; };
    c.recVolumePath = [this] { return recVolume; };
    c.setRecVolumePath = [this](const std::string& p) {
      // The attempt is recorded even when it is refused, but `recVolume` changes only when it is
      // accepted.
      volumeSets.push_back(p);
      if (setRecVolumeAnswer) recVolume = p;
      return setRecVolumeAnswer;
    };
    c.deleteAllContent = [this] { return ++deletes, deleteAnswer; };
    c.isB900T = [this] { return b900t; };
    c.connectedTunerHasWiFi = [this] { return wifi; };
    c.mountedVolumePaths = [this] { return mounted; };
    c.watchMounts = [this](std::function<void()> changed) -> std::shared_ptr<void> {
      ++mountWatches;
      mountChanged = std::move(changed);
      // The allocated int merely gives the pointer something to own. Its deleter is what matters:
      // dropping the last reference clears `mountChanged`, so the token must not outlive the
      // world. There is room for one callback, and a second watch replaces the first.
      return std::shared_ptr<void>(new int(0), [this](void* token) {
        delete static_cast<int*>(token);
        mountChanged = nullptr;
      });
    };
    // Captures nothing and is copied into the functions below, because this local is gone by the
    // time they are called.
    auto listed = [](const std::vector<std::string>& v, const std::string& p) {
      for (const std::string& x : v) if (x == p) return true;
      return false;
    };
    c.volumeQueries.isDirectory = [this, listed](const std::string& p) { return listed(directories, p); };
    c.volumeQueries.isLowSpeedUSB = [this, listed](const std::string& p) { return listed(lowSpeed, p); };
    // This list and `inaccessible` name the exceptions: with all lists empty, a path is recordable
    // and accessible, but neither a directory nor a low-speed drive.
    c.volumeQueries.isRecordable = [this, listed](const std::string& p) { return !listed(notRecordable, p); };
    // For example, "/Volumes/A" gives "/Volumes/A/Quarn Server/Rec"; no path is without a folder.
    c.volumeQueries.recFolderFor = [](const std::string& p) { return std::optional<std::string>(p + "/Quarn Server/Rec"); };
    c.volumeQueries.isAccessible = [this, listed](const std::string& p) { return !listed(inaccessible, p); };
    c.volumeQueries.diskFreeMegabytes = [this](const std::string&) { return freeMegabytes; };
    c.alert = [this](const std::string& message, const std::string&, const std::string&, const std::string&, bool) {
      modal.push_back(message);
      // Running out of answers is not an error, so a test that doesn't care about the reply can
      // leave the list empty.
      if (answers.empty()) return 1000;
      const int a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
    c.areaCode = [this] { return area; };
    c.setAreaCode = [this](uint8_t a) { area = a; };
    c.clearAreaCode = [this] { areaCleared = true; };
    // The delegate is not kept, so no scan reports back by itself: the test calls the pane's
    // `scanScanning` and `scanFinished`. Mask and area are recorded even when `scanAnswer` refuses
    // the start.
    c.startScan = [this](ChannelScanDelegate*, int64_t mask, uint8_t a) {
      ++scanStarts;
      scanMask = mask;
      scanArea = a;
      return scanAnswer;
    };
    c.cancelScan = [this] { ++cancels; };
    c.channelCount = [this] { return channels; };
    c.isRecordingReservation = [this] { return recording; };
    c.isServerReady = [this] { return ready; };
    c.hasConnected = [this] { return connected; };
    c.easySettingIsDone = [this] { return easyDone; };
    c.tunerConnectionState = [this] { return connectionState; };
    c.connectedTunerRecordingQualitySettable = [this] { return qualitySettable; };
    c.connectedTunerDiscBurnable = [this] { return discBurnable; };
    c.tunerInfo = [this] { return info; };
    // The return type is spelled out because the two returns, an empty optional and a string,
    // would not deduce to one type.
    c.shownNameFromModelName = [this](const std::string& n) -> std::optional<std::string> {
      auto it = shownNames.find(n);
      if (it == shownNames.end()) return std::nullopt;
      return it->second;
    };
    c.initializeApplication = [this] { ++initializes; };
    c.ifName = [this] { return ifName; };
    c.setIfName = [this](const std::string& n) {
      // The list shows each write, while the stored name is what `ifName` reads back afterwards.
      ifNameSets.push_back(n);
      ifName = n;
    };
    c.shareName = [this] { return shareName; };
    c.selectableNetworkInterfaces = [this] { return interfaces; };
    c.getRecordQuality = [this](int32_t* q) {
      // On a failed read the caller's variable stays untouched, so a test can tell whether the
      // caller looks at the answer before using the value.
      if (recordReadAnswer == 0) *q = recordQuality;
      return recordReadAnswer;
    };
    c.setRecordQuality = [this](int32_t q) { return qualitiesSent.push_back(q), 0; };
    c.getRecordingParameter = [this](bool* d) {
      if (recordReadAnswer == 0) *d = detachableParameter;
      return recordReadAnswer;
    };
    c.setRecordingParameter = [this](bool d) { return parametersSent.push_back(d), 0; };
    c.postMoveTempVolumeChanged = [this](const std::string& p) { tempVolumePosts.push_back(p); };
    c.startEpgScanAll = [this] { return ++epgStarts, epgStartAnswer; };
    c.stopEpgScanAll = [this] { return ++epgStops, epgStopAnswer; };
    c.playLastChannel = [this] { ++lastChannelPlays; };
    c.fullHdRendering = [this] { return fullHd; };
    // True only for a real change: with `fullHd` false, storing true assigns it and answers true,
    // and storing true again answers false without writing.
    c.storeFullHdRendering = [this](bool on) { return on != fullHd && (fullHd = on, true); };
    c.restartPlayer = [this] { ++playerRestarts; };
    c.connectedTunerModelName = [this] { return model; };
    c.connectedTunerRemotable = [this] { return remotable; };
    c.isCloudRecSupported = [this] { return cloud; };
    c.connectedTunerIsBrisca = [this] { return brisca; };
    c.isKQ730 = [this] { return kq730; };
    c.connectedTunerHasAttenuator = [this] { return attenuator; };
    c.ownTunerSerialNumber = [this] { return serial; };
    c.isNoteType = [] { return false; };
    c.bundleName = [] { return std::string("Quarn"); };
    c.terminate = [this] { ++terminates; };
    c.alertSheet = [this](const std::string& key) { alerts.push_back(key); };
    c.networkSettingController = [this] { return network; };
    c.getWiFiLevel = [this] { return ++wifiReads, wifiLevel; };
    c.startBoardScan = [this] { return ++boardStarts, boardStartAnswer; };
    // Stopping succeeds every time; only the start's answer can be set.
    c.stopBoardScan = [this] { return ++boardStops, 0; };
    c.boardTitles = [this] { return boards; };
    c.receiverMessages = [this] { return receiverMessages; };
    return c;
  }
};

// The settings window's frame as the panes resize it.
struct FakeWindow : SettingWindowFrame {
  // An origin away from zero lets a test notice a resize that loses the window's position.
  quarn::ui::Rect f{100, 200, 600, 400};
  quarn::ui::Rect frame() const override { return f; }
  void setFrame(const quarn::ui::Rect& r) override { f = r; }
};

// The names of the notifications posted while it lives.
struct Posted {
  // The callbacks hold a pointer to this object, so it must stay where it was built. `seen` takes
  // the names in the order they arrive, across all the names watched.
  explicit Posted(std::vector<std::string> names) {
    for (const std::string& name : names) {
      ids.push_back(quarn::NotificationCenter::default_center().add_observer(
          name, nullptr, [this](const quarn::Notification& n) { seen.push_back(n.name); }));
    }
  }
  // The notification center outlives this object; an observer left behind would write into a
  // destroyed list at the next post.
  ~Posted() {
    for (auto id : ids) quarn::NotificationCenter::default_center().remove_observer(id);
  }
  std::vector<quarn::NotificationCenter::ObserverId> ids;
  std::vector<std::string> seen;
};

// The tuner's Wi-Fi record as a settings client answers it: what it holds, what was sent.
struct FakeWlan : TunerSettingsClient {
  // The record is filled in even when `readAnswer` reports a failure, so a caller has to go by the
  // answer and not by the contents.
  uint32_t getWlanInfo(CWlanInfo& info) override {
    info = stored;
    return readAnswer;
  }
  // Kept even when `writeAnswer` refuses it. `stored` is not updated, so a later read gives the
  // old record until the test changes it.
  uint32_t setWlanInfo(const CWlanInfo& info) override {
    sent.push_back(info);
    return writeAnswer;
  }
  // This call and the two below report success and leave their output arguments as the caller
  // passed them.
  uint32_t getRemoteSetting(uint32_t&, PortTransRule&, PortTransRule&) override { return 0; }
  uint32_t setRemoteSetting(uint32_t, const PortTransRule&, const PortTransRule&) override { return 0; }
  uint32_t getFdXmppAccount(FdXmppAccount&) override { return 0; }
  CWlanInfo stored{};
  uint32_t readAnswer = 0, writeAnswer = 0;
  std::vector<CWlanInfo> sent;
};

// A settings world whose network-setting controller talks to a ControlModel over the fake client.
struct NetworkWorld : FakeWorld {
  // Links the chain from controller to model to fake client, then publishes the controller through
  // the base's `network`, which the context reads on each call.
  NetworkWorld() {
    controller.setControlModel(&model);
    network = &controller;
  }
  // Runs before the members are destroyed, so the controller lets go of the model while both still
  // exist.
  ~NetworkWorld() { controller.setControlModel(nullptr); }
  void tunerIn(int32_t mode, uint8_t ch24, uint8_t ch5, bool dhcp = true) {
    // Starting from an empty record keeps fields of an earlier call from showing through.
    wlan.stored = CWlanInfo{};
    wlan.stored.mode = mode;
    wlan.stored.channel24 = ch24;
    wlan.stored.channel5 = ch5;
    wlan.stored.dhcp = dhcp ? 1 : 0;
    // The bytes are copied in the order written, the first part of the address at index 0. They
    // are filled in with DHCP on as well, so a test can check what is shown in either case.
    const uint8_t ip[4] = {192, 168, 3, 7}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 3, 1}, dns[4] = {8, 8, 8, 8};
    std::memcpy(wlan.stored.ipAddress, ip, 4);
    std::memcpy(wlan.stored.subnetMask, mask, 4);
    std::memcpy(wlan.stored.gateway, gw, 4);
    std::memcpy(wlan.stored.dns, dns, 4);
    // The band is the same whatever the mode and channels; a test that needs another sets
    // `wlan.stored.band` after this call.
    wlan.stored.band = 5;
  }
  void run() { clock.runPosted(); }
  // Declared before the model, which takes its address, and so destroyed after it.
  FakeWlan wlan;
  // Hides the base's `model`, the paired tuner's name: on a NetworkWorld, `model` means this
  // object, while the context's `connectedTunerModelName` still reads the base's field. To set the
  // name, write `FakeWorld::model`.
  ControlModel model{nullptr, &wlan, nullptr};
  NetworkSettingController controller{nullptr};
};

// Runs the main queue's waiting work.
inline void drainMain() {
  // Several turns, because a task may post another that a single turn could leave waiting. The
  // fixed count ends the loop even if tasks keep posting more.
  for (int i = 0; i < 5; ++i) quarn::RunLoop::main().run_once(1);
}

}  // namespace mirsk::testing
