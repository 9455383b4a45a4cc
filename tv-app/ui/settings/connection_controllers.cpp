/*
 * Finds a tuner, follows the connection session and shows its progress in one of several panes.
 * Device notifications and session reports are passed to the main queue, where they reach the
 * virtual tunerDeviceChanged() and updateAppearances(); the latter maps the state to a message and
 * may call searchFailed() or searchFinished(). The subclasses differ in those hooks: one lists
 * tuners for the user, the other picks the paired tuner again. The window chooses the pane from
 * the pairing and the stored mode, and closes itself shortly after the session reaches state 5.
 */
#include "tv-app/ui/settings/connection_controllers.h"

#include <algorithm>
#include <cstdio>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control_model.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/settings/settings_images.h"

namespace mirsk {

namespace {

// The format must hold exactly one unsigned conversion. Numbers start at 1, so
// "K730_fl_%02u_data_mac" begins with K730_fl_01_data_mac.
std::vector<std::string> numbered(const char* format, unsigned count) {
  std::vector<std::string> out;
  for (unsigned i = 1; i <= count; ++i) {
    char b[64];
    std::snprintf(b, sizeof b, format, i);
    out.push_back(b);
  }
  return out;
}

// The fields are, in order, the key, the format argument, the prefix and whether the text takes
// the argument.
PaneMessage key(const char* k) { return PaneMessage{k, "", "", false}; }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A personal computer sharing its tuner: named by its friendly name.
bool isSharedPC(const std::string& model) {
  return contains(model, "NTX-KQ730") || contains(model, "NTX-M100") || contains(model, "NTX-D602") ||
         contains(model, "NTX-D603");
}

}  // namespace

// An empty own serial is ruled out first; otherwise it would match any device that announces none.
bool isOwnTuner(const TunerDevice& d, const std::optional<std::string>& ownSerial) {
  if (ownSerial && !ownSerial->empty() && d.serialNumber() == *ownSerial) return true;
  // The local media server publishes no serial number in its description: a local-tuner device
  // announced without one is this computer's.
  return d.serialNumber().empty() && (contains(d.modelName(), "NTX-M100") || contains(d.modelName(), "NTX-KQ730"));
}

// The argument is used only when hasFormat is set, and a text without "%@" stays as it is. The
// prefix goes before the localised text and is not translated.
std::string messageText(const PaneMessage& m) {
  std::string text = localizedString(m.key);
  if (m.hasFormat) {
    // The text's one "%@" takes the argument (the table's text is ours: no other directive).
    const size_t at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, m.formatArgument);
  }
  return m.prefix + text;
}

// An empty message in the result means that the pane keeps the one it shows. The two flags ask the
// caller to run searchFailed() or searchFinished().
StateMessage messageForSessionState(int64_t state, const std::string& errorDomain, int64_t errorCode,
                                    bool notFoundLocal, const std::string& bundleName) {
  const PaneMessage notFound = key(notFoundLocal ? "CN-EM-014_KQ730" : "CN-EM-014");
  StateMessage out;
  switch (state) {
    case 0:
    case 1:
      out.message = key("FindingBrisca");
      break;
    case 2:
    case 4:
      out.message = key("FoundBrisca");
      break;
    case 3:
      out.message = key("CN-IM-002");
      break;
    case 5:
      out.message = key("BriscaConnectedMessage");
      break;
    case 6:
      // The codes below have a meaning only in the session's own error domain. An error from
      // elsewhere shows the not-found text without marking the search as failed.
      if (errorDomain != kEstablishSessionErrorDomain) {
        out.message = notFound;
        break;
      }
      // Code 8, for example, gives "CN-EM-005" and marks the search as failed, while codes 3 and 4
      // change only the message and leave the animation alone.
      switch (errorCode) {
        case 2:
          out.message = notFound;
          out.searchFailed = true;
          break;
        case 3:
          out.message = key("CN-EM-012");
          break;
        case 4:
          // The bundle name takes the place of "%@" in this text.
          out.message = PaneMessage{"UserConfirmationResetText", bundleName, "", true};
          break;
        case 5:
        case 6:
          out.message = key("CN-EM-010");
          out.searchFailed = true;
          break;
        case 7:
          out.message = key("CN-EM-22");
          out.searchFailed = true;
          break;
        case 8:
          out.message = key("CN-EM-005");
          out.searchFailed = true;
          break;
        // The same text as code 2, but without searchFailed.
        default:
          out.message = notFound;
          break;
      }
      break;
    case 7:
      // No message is set here, because searchFinished() picks the text and differs between the
      // panes.
      out.searchFinished = true;
      break;
    default:
      break;
  }
  return out;
}

// Keeps the order of the names. Missing pictures shorten the animation, and an empty list makes
// stepAnimation() show an empty frame name.
std::vector<std::string> availableImages(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (settingsImageExists(n)) out.push_back(n);
  }
  return out;
}

std::vector<std::string> baseFrameNames() { return numbered("bz_fl_%u_data_mac_reverse", 11); }
std::vector<std::string> tunnelFrameNames() { return numbered("bz_fl_%u_data_mac", 11); }
std::vector<std::string> localTunerFrameNames() { return numbered("K730_fl_%02u_data_mac", 13); }

// --- BaseConnectionViewController --------------------------------------------------------------

BaseConnectionViewController::BaseConnectionViewController(SettingsContext context) : context_(std::move(context)) {}

BaseConnectionViewController::~BaseConnectionViewController() {
  *alive_ = false;
  // Work already queued on the main thread is not withdrawn by this; it finds its weak reference
  // to alive_ expired and does nothing.
  detach();
}

// The ids are set to 0 once removed, so a second call is harmless: the window calls this when it
// closes and the destructor calls it again.
void BaseConnectionViewController::detach() {
  animationTimer_.cancel();
  mAnimating = false;
  if (deviceObserver_) quarn::NotificationCenter::default_center().remove_observer(deviceObserver_);
  deviceObserver_ = 0;
  if (sessionObserver_ && context_.removeSessionObserver) context_.removeSessionObserver(sessionObserver_);
  sessionObserver_ = 0;
}

std::vector<TunerDevice> BaseConnectionViewController::devicesOf(const quarn::Notification& n, bool* add) {
  std::vector<TunerDevice> out;
  const quarn::Dictionary* info = n.user_info.dictionary();
  // Written before the early return, so the caller gets a value even when the notification holds
  // no device list. A missing "add" counts as false.
  if (add) *add = info && info->count("add") && info->at("add").to_bool();
  if (!info || !info->count("deviceList") || !info->at("deviceList").array()) return out;
  for (const quarn::Value& v : *info->at("deviceList").array()) {
    const quarn::Dictionary* d = v.dictionary();
    // Entries that are no dictionary are skipped, and a missing or non-text field becomes "".
    if (!d) continue;
    auto text = [d](const char* k) {
      return d->count(k) && d->at(k).string() ? *d->at(k).string() : std::string();
    };
    out.emplace_back(text("modelName"), text("serialNumber"), text("udn"), text("networkInterface"),
                     text("friendlyName"));
  }
  return out;
}

// The device observer is added before the session starts, so that announcements made right at the
// start are not missed.
void BaseConnectionViewController::awake() {
  stopAnimation();
  computerPicture_ = context_.isNoteType && context_.isNoteType() ? "bz_macbook" : "bz_imac";
  mAnimationImages = availableImages(baseFrameNames());
  startAnimation();
  std::weak_ptr<bool> alive = alive_;
  deviceObserver_ = quarn::NotificationCenter::default_center().add_observer(
      kTunerDeviceListChangedNotification, nullptr, [this, alive](const quarn::Notification& n) {
        bool add = false;
        // The list is copied out on the notifying thread, as the notification is only borrowed for
        // the length of this call.
        std::vector<TunerDevice> devices = devicesOf(n, &add);
        // Reported from the search's ticks: handled on the main thread.
        quarn::DispatchQueue::main().async([this, alive, add, devices] {
          if (alive.lock()) tunerDeviceChanged(add, devices);
        });
      });
  if (context_.startSession) context_.startSession();
  if (context_.addSessionObserver) {
    // The reported state is ignored: updateAppearances() reads the current one when it runs, so
    // several queued reports all show the latest.
    sessionObserver_ = context_.addSessionObserver([this, alive](int64_t) {
      quarn::DispatchQueue::main().async([this, alive] {
        if (alive.lock()) updateAppearances();
      });
    });
  }
  // Shows the present state at once, without waiting for a first report.
  updateAppearances();
}

// A paired computer goes by the kind of tuner it is paired with; an unpaired one goes by whether
// its own server is ready.
bool BaseConnectionViewController::notFoundLocal() const {
  const bool paired = context_.hasBeenDonePairing && context_.hasBeenDonePairing();
  if (paired) return context_.isPairedInLocalTuner && context_.isPairedInLocalTuner();
  return context_.isServerReady && context_.isServerReady();
}

void BaseConnectionViewController::updateAppearances() {
  if (!hasMessageField_) return;
  const int64_t state = context_.sessionState ? context_.sessionState() : 0;
  // States above 7 change nothing on the pane.
  if (state > 7) return;
  const StateMessage m = messageForSessionState(
      state, context_.sessionErrorDomain ? context_.sessionErrorDomain() : kEstablishSessionErrorDomain,
      context_.sessionErrorCode ? context_.sessionErrorCode() : 0, notFoundLocal(),
      context_.bundleName ? context_.bundleName() : "");
  // The message goes first, because the two hooks after it may replace it or hide parts of the
  // pane.
  if (m.message) setMessage(m.message);
  if (m.searchFailed) searchFailed();
  if (m.searchFinished) searchFinished();
  changed();
}

void BaseConnectionViewController::searchFinished() {
  setMessage(key(notFoundLocal() ? "CN-EM-014_KQ730" : "CN-EM-014"));
}

void BaseConnectionViewController::setMessage(std::optional<PaneMessage> message) {
  message_ = std::move(message);
  changed();
}

void BaseConnectionViewController::setFrame(std::string frame) {
  frame_ = std::move(frame);
  changed();
}

void BaseConnectionViewController::startAnimation() {
  mAnimating = true;
  runAnimation();
}

void BaseConnectionViewController::stopAnimation() {
  mAnimating = false;
  // Back to 0, so the next start begins at the same frame as the first one did.
  mAnimatingCount = 0;
  animationTimer_.cancel();
}

// The timer calls this virtual method on every tick instead of stepAnimation(), which lets a
// subclass end the loop.
void BaseConnectionViewController::runAnimation() { stepAnimation(mAnimationImages); }

void BaseConnectionViewController::stepAnimation(const std::vector<std::string>& frames) {
  // Drops a tick that is still pending, so calling this twice does not leave two loops running.
  animationTimer_.cancel();
  if (!mAnimating) return;
  // The count rises before it is used: with 11 frames the first step shows index 1, and after
  // index 10 it wraps to 0. The size test also covers a list that was swapped for a shorter or
  // empty one.
  ++mAnimatingCount;
  if (mAnimatingCount >= static_cast<int32_t>(frames.size())) mAnimatingCount = 0;
  setFrame(frames.empty() ? std::string() : frames[size_t(mAnimatingCount)]);
  std::weak_ptr<bool> alive = alive_;
  quarn::ui::Scheduler& timers = context_.scheduler();
  // At 0.1 seconds a frame, 11 frames take 1.1 seconds.
  animationTimer_ = quarn::ui::TimerHandle(timers, timers.after(0.1, [this, alive] {
    if (!alive.lock()) return;
    // The timer has fired, so the handle lets go of it before the next step sets a new one.
    animationTimer_.release();
    runAnimation();
  }));
}

// --- ConnectionViewController ------------------------------------------------------------------

void ConnectionViewController::awake() {
  // Set before the base's awake(), which calls this class's updateAppearances(), where own_
  // decides whether the select button is shown.
  own_ = context_.isServerReady && context_.isServerReady();
  BaseConnectionViewController::awake();
  {
    std::lock_guard<std::mutex> g(devicesLock_);
    devices_.clear();
    selectedRow_.reset();
  }
  selectEnabled_ = false;
  terminateShown_ = false;
  if (own_) {
    // Replaces the message that the base's awake() has just set from the session state.
    setMessage(key("ConnectingTuner"));
    mAnimationImages = availableImages(localTunerFrameNames());
    selectShown_ = false;
    // The animation already runs with the base's frames; stopping it resets the count for the new
    // list.
    stopAnimation();
    startAnimation();
  }
  changed();
}

void ConnectionViewController::updateAppearances() {
  // Runs first because in state 7 it leads to searchFinished(), which may set terminateShown_; the
  // title below then changes to the failure in the same pass.
  BaseConnectionViewController::updateAppearances();
  if (sessionState() == 5) {
    done();
    return;
  }
  if (!terminateShown_) {
    titleKey_ = "BriscaProcessingConnection";
    doneShown_ = false;
    // The computer's own tuner is chosen without the list.
    selectShown_ = !own_;
  } else {
    titleKey_ = "BriscaFailed";
  }
  changed();
}

void ConnectionViewController::tunerDeviceChanged(bool add, const std::vector<TunerDevice>& list) {
  // With its own tuner the pane keeps no list. It selects the first matching device in the report,
  // whether that was an addition or a removal.
  if (own_) {
    const std::optional<std::string> serial = context_.ownTunerSerialNumber ? context_.ownTunerSerialNumber()
                                                                            : std::nullopt;
    for (const TunerDevice& d : list) {
      if (isOwnTuner(d, serial)) {
        if (context_.selectTuner) context_.selectTuner(d);
        break;
      }
    }
    return;
  }
  {
    std::lock_guard<std::mutex> g(devicesLock_);
    // The selection is remembered as a device and not as a row, since adding and sorting move the
    // rows. With A and C listed and C selected in row 1, adding B moves the selection to row 2.
    std::optional<TunerDevice> selected;
    if (selectedRow_ && *selectedRow_ < devices_.size()) selected = devices_[*selectedRow_];
    for (const TunerDevice& d : list) {
      // Removal looks for a device that isEqualTo() accepts, while an addition is compared by UDN
      // alone.
      auto at = std::find_if(devices_.begin(), devices_.end(), [&](const TunerDevice& x) { return x.isEqualTo(d); });
      if (add) {
        // A device announced again (the same UDN) is listed once.
        const bool listed = std::any_of(devices_.begin(), devices_.end(),
                                        [&](const TunerDevice& x) { return x.udn() == d.udn(); });
        if (!listed) devices_.push_back(d);
      } else if (at != devices_.end()) {
        devices_.erase(at);
      }
    }
    sortDevices();
    // If the selected device is gone from the list, no row is selected and the select button is
    // disabled.
    selectedRow_.reset();
    if (selected) {
      for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].isEqualTo(*selected)) selectedRow_ = i;
      }
    }
    selectEnabled_ = selectedRow_.has_value();
  }
  // Called after the lock is released: a listener that reads the rows through numberOfRows() or
  // cell() takes the same mutex.
  changed();
}

// The caller must hold devicesLock_. Devices equal in model and serial keep the order in which
// they were added.
void ConnectionViewController::sortDevices() {
  std::stable_sort(devices_.begin(), devices_.end(), [](const TunerDevice& a, const TunerDevice& b) {
    if (a.modelName() != b.modelName()) return a.modelName() < b.modelName();
    return a.serialNumber() < b.serialNumber();
  });
}

size_t ConnectionViewController::numberOfRows() const {
  std::lock_guard<std::mutex> g(devicesLock_);
  return devices_.size();
}

std::vector<TunerDevice> ConnectionViewController::devices() const {
  std::lock_guard<std::mutex> g(devicesLock_);
  return devices_;
}

ConnectionViewController::Cell ConnectionViewController::cell(size_t row, int column) const {
  std::lock_guard<std::mutex> g(devicesLock_);
  // The list can shrink between the counting of the rows and this read, so a row past the end
  // gives an empty cell.
  if (row >= devices_.size()) return {};
  const TunerDevice& d = devices_[row];
  const bool pc = isSharedPC(d.modelName());
  if (column == 0) return {pc ? d.friendlyName() : d.serialNumber(), false};
  if (column == 1) {
    if (pc) return {"SharedPC", true};
    if (contains(d.modelName(), "NTX-S100")) return {"Vekta", true};
    return {d.modelName(), false};
  }
  return {};
}

void ConnectionViewController::selectRow(std::optional<size_t> row) {
  {
    std::lock_guard<std::mutex> g(devicesLock_);
    // A row outside the list clears the selection.
    selectedRow_ = row && *row < devices_.size() ? row : std::nullopt;
    selectEnabled_ = selectedRow_.has_value();
  }
  changed();
}

void ConnectionViewController::selectTunerButtonPressed() {
  // The device is copied under the lock, and the selection is cleared before selectTuner runs
  // outside it. A second press then finds no row and selects nothing.
  std::optional<TunerDevice> device;
  {
    std::lock_guard<std::mutex> g(devicesLock_);
    if (selectedRow_ && *selectedRow_ < devices_.size()) device = devices_[*selectedRow_];
    selectedRow_.reset();
    tableEnabled_ = false;
    selectEnabled_ = false;
  }
  changed();
  if (device && context_.selectTuner) context_.selectTuner(*device);
}

void ConnectionViewController::searchFinished() {
  // With tuners in the list the end of the search is ignored, so the user can still choose one. In
  // own-tuner mode the list stays empty and the pane goes to its final state.
  if (numberOfRows() != 0) return;
  setMessage(own_ ? PaneMessage{"CN-EM-014_KQ730", "", "\n\n\n", false} : key("CN-EM-014"));
  animationShown_ = false;
  pictureShown_ = false;
  doneShown_ = false;
  selectShown_ = false;
  // Makes updateAppearances() show the failure title and leave the buttons as set here.
  terminateShown_ = true;
  stopAnimation();
  changed();
  if (context_.stopControl) context_.stopControl();
}

void ConnectionViewController::searchFailed() {
  animationShown_ = false;
  pictureShown_ = false;
  changed();
}

void ConnectionViewController::terminateButtonPressed() {
  if (context_.terminate) context_.terminate();
}

// --- ReConnectionViewController ----------------------------------------------------------------

void ReConnectionViewController::awake() {
  const bool local = context_.isPairedInLocalTuner && context_.isPairedInLocalTuner();
  splash_ = local;
  const bool ready = context_.isServerReady && context_.isServerReady();
  // Set before the base's awake(), because its startAnimation() calls this class's runAnimation(),
  // which draws only in states 1 and 3.
  mConnectionState = 1;
  horizontal_ = ready;
  BaseConnectionViewController::awake();
  // Set again because the base's awake() also updates the appearance, and a session that has
  // already failed puts the state to 0 through searchFailed().
  mConnectionState = 1;
  if (ready) {
    setMessage(key("ConnectingTuner"));
    // The running animation takes up the new frames at its next tick.
    mAnimationImages = availableImages(localTunerFrameNames());
  }
  changed();
}

void ReConnectionViewController::runAnimation() {
  switch (mConnectionState) {
    case 0:
      // No new timer is set in this state, so the loop ends here.
      animationShown_ = false;
      mAnimating = false;
      changed();
      break;
    case 1:
    case 3:
      BaseConnectionViewController::runAnimation();
      break;
    default:
      break;
  }
}

void ReConnectionViewController::searchFinished() {
  BaseConnectionViewController::searchFinished();
  animationShown_ = false;
  changed();
  if (context_.stopControl) context_.stopControl();
}

// Only the state changes; the next animation tick, within about 0.1 seconds, hides the picture and
// stops.
void ReConnectionViewController::searchFailed() { mConnectionState = 0; }

// Removals are ignored, and nothing is selected without a stored UDN. The first device with that
// UDN is taken and the rest of the report is skipped.
void ReConnectionViewController::tunerDeviceChanged(bool add, const std::vector<TunerDevice>& devices) {
  if (!add) return;
  const std::optional<std::string> udn = context_.pairedTunerUDN ? context_.pairedTunerUDN() : std::nullopt;
  if (!udn) return;
  for (const TunerDevice& d : devices) {
    if (d.udn() == *udn) {
      if (context_.selectTuner) context_.selectTuner(d);
      return;
    }
  }
}

// --- SelectConnectionViewController ------------------------------------------------------------

std::string SelectConnectionViewController::tab() const {
  const bool remote = context_.connectedTunerRemotable && context_.connectedTunerRemotable();
  const bool cloud = context_.isCloudRecSupported && context_.isCloudRecSupported();
  const auto model = context_.connectedTunerModelName ? context_.connectedTunerModelName() : std::nullopt;
  // The NTX-B900T gets the remote tab whatever it supports. Both features together, or neither,
  // give "ALL_TAB".
  if ((remote && !cloud) || (model && *model == "NTX-B900T")) return "REMOTE_TAB";
  if (cloud && !remote) return "CLOUD_TAB";
  return "ALL_TAB";
}

// All four flags are written, so none is left over from an earlier choice. Home sets only
// LocalMode, while RemoteReservation sets both viaTunnel and RemoteReservation. The window reads
// the same keys to decide whether to ask, so they are stored before on_chosen runs.
void SelectConnectionViewController::choose(Mode mode) {
  quarn::UserDefaults& d = quarn::UserDefaults::standard();
  d.set("LocalMode", quarn::Value(mode == Mode::Home));
  d.set("viaTunnel", quarn::Value(mode == Mode::Remote || mode == Mode::RemoteReservation));
  d.set("RemoteReservation", quarn::Value(mode == Mode::RemoteReservation));
  d.set("CloudRecPlayMode", quarn::Value(mode == Mode::Cloud));
  d.synchronize();
  if (on_chosen) on_chosen();
}

// --- ConnectionWindowController ----------------------------------------------------------------

ConnectionWindowController::ConnectionWindowController(SettingsContext context, double w, double h)
    : context_(std::move(context)), w_(w), h_(h) {
  frame_ = standardRect(w, h);
  const bool paired = context_.hasBeenDonePairing && context_.hasBeenDonePairing();
  const bool local = context_.isPairedInLocalTuner && context_.isPairedInLocalTuner();
  if (paired) {
    quarn::UserDefaults& d = quarn::UserDefaults::standard();
    const bool anyMode = d.boolean("LocalMode") || d.boolean("viaTunnel") || d.boolean("RemoteReservation") ||
                         d.boolean("CloudRecPlayMode");
    const bool choice = (context_.connectedTunerRemotable && context_.connectedTunerRemotable()) ||
                        (context_.isCloudRecSupported && context_.isCloudRecSupported());
    // The choice is offered only while no mode is stored and the tuner supports remote viewing or
    // cloud recording; otherwise a paired computer goes straight to reconnecting.
    if (!anyMode && choice) {
      pane_ = PaneKind::Select;
      select_ = std::make_unique<SelectConnectionViewController>(context_);
      // After the choice's action has returned: the choice pane goes with the call.
      std::weak_ptr<bool> alive = alive_;
      select_->on_chosen = [this, alive] {
        quarn::DispatchQueue::main().async([this, alive] {
          if (alive.lock()) showConnectionViewController();
        });
      };
    } else {
      pane_ = PaneKind::ReConnection;
      // A tuner in this computer gets the large frame without a title.
      if (local) {
        titled_ = false;
        frame_ = largeRect(w, h);
      }
      connection_ = std::make_unique<ReConnectionViewController>(context_);
    }
  } else {
    pane_ = PaneKind::Connection;
    connection_ = std::make_unique<ConnectionViewController>(context_);
  }
  std::weak_ptr<bool> alive = alive_;
  if (context_.addSessionObserver) {
    observer_ = context_.addSessionObserver([this, alive](int64_t state) {
      quarn::DispatchQueue::main().async([this, alive, state] {
        if (alive.lock()) stateChanged(state);
      });
    });
  }
  // The session may have connected before the observer was added, so the present state is handled
  // once here.
  stateChanged(context_.sessionState ? context_.sessionState() : 0);
}

ConnectionWindowController::~ConnectionWindowController() {
  *alive_ = false;
  // A close still pending must not reach a window that is gone.
  closeTimer_.cancel();
  if (observer_ && context_.removeSessionObserver) context_.removeSessionObserver(observer_);
}

// Destroys the choice pane together with its on_chosen function, so it must not be called directly
// from that function.
void ConnectionWindowController::showConnectionViewController() {
  select_.reset();
  if (context_.isPairedInLocalTuner && context_.isPairedInLocalTuner()) {
    titled_ = false;
    frame_ = largeRect(w_, h_);
  }
  pane_ = PaneKind::ReConnection;
  connection_ = std::make_unique<ReConnectionViewController>(context_);
  if (on_change) on_change();
}

void ConnectionWindowController::stateChanged(int64_t state) {
  // A further report of state 5 does not restart the two seconds, and a closed window sets no
  // timer. Leaving state 5 does not cancel a close that is already pending.
  if (state != 5 || closed_ || closeTimer_.active()) return;
  std::weak_ptr<bool> alive = alive_;
  quarn::ui::Scheduler& timers = context_.scheduler();
  closeTimer_ = quarn::ui::TimerHandle(timers, timers.after(2.0, [this, alive] {
    if (!alive.lock()) return;
    // The handle is given up before close runs, and nothing is touched after close, because the
    // owner may delete the window in it.
    closeTimer_.release();
    if (close) close();
  }));
}

// The window object may outlive its closing, so the timer, the observer and the pane's own
// observers and animation stop here. The id is set to 0 so the destructor does not remove the
// observer a second time.
void ConnectionWindowController::windowWillClose() {
  closed_ = true;
  closeTimer_.cancel();
  if (observer_ && context_.removeSessionObserver) context_.removeSessionObserver(observer_);
  observer_ = 0;
  if (connection_) connection_->detach();
}

}  // namespace mirsk
