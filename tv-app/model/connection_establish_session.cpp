// ConnectionEstablishSession: the attempt's listener, the connected handling with the
// firmware check, the update dialogs and the update procedure.
#include "tv-app/model/connection_establish_session.h"

#include <cctype>
#include <cstdio>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/test_clock.h"
#include "tv-app/model/content_lists.h"
#include "tv-app/model/control.h"
#include "tv-app/model/firmware_files.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/remote/qis_downloader.h"
#include "tv-app/remote/shell_link.h"

namespace mirsk {

namespace {

// Carries one connection attempt through a numeric state that observers hear. Outside
// CloudRecPlayMode, start sets state 1, makes a Listener and starts Control; the Listener turns
// Control's notifications into setState calls. A connected notification leads through
// deviceConnected and the information download to firmwareInformationArrived, which either sets
// state 5 or queues a question whose acceptance leads to runUpdate. States 5 and 6 drop the
// Listener, and its lowered alive flag silences late answers. lock_ guards the session pointer,
// the observer list and the terminate function, and is let go before callbacks run.
std::mutex& sessionLock() {
  static std::mutex m;
  return m;
}
std::unique_ptr<ConnectionEstablishSession>& sessionInstance() {
  static std::unique_ptr<ConnectionEstablishSession> s;
  return s;
}

// With no shell to ask, the answer is 1001. The update questions go on only at 1000, so a question
// nobody can see counts as declined.
int alert(const char* message, const char* informative, const char* first, const char* second, bool defaultCancel) {
  auto link = shellLink();
  return link ? link->alert(message, informative, first, second, defaultCancel) : 1001;
}

bool httpUrl(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

}  // namespace

// Walks both texts together and stops at the first difference. For "1.10" against "1.9" the "1"
// and "." match, then the runs "10" and "9" are compared as numbers, which gives 1 where a plain
// text comparison would give -1.
int compareVersionNumeric(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isdigit(static_cast<unsigned char>(a[i])) && isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string x = a.substr(i, ie - i), y = b.substr(j, je - j);
      // Leading zeros go, so "007" becomes "7". A run of zeros alone has no other digit to find;
      // the minimum then takes its whole length and leaves an empty text, which makes "00" equal
      // to "0".
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      // Without leading zeros the longer run is the larger number, and equal lengths compare as
      // text. Nothing is converted to an integer, so a long digit run cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // One text ran out with all before it equal: the one with something left is the greater, so
  // "1.2" comes before "1.2.0".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The listener of one attempt: Control's device notifications, and the firmware download.
struct ConnectionEstablishSession::Listener : std::enable_shared_from_this<Listener> {
  explicit Listener(ConnectionEstablishSession* owner) : owner(owner) {
    observer = quarn::NotificationCenter::default_center().add_observer(
        kControlDeviceNotification, nullptr, [this](const quarn::Notification& n) { handle(n); });
  }
  ~Listener() { stop(); }
  // Hears nothing more (also from within its own delivery).
  void stop() {
    // The flag goes down before the observer is removed, so a delivery or download answer that
    // checks it from now on does nothing. Zeroing the id lets the destructor call stop again
    // without a second removal.
    alive->store(false);
    if (observer) quarn::NotificationCenter::default_center().remove_observer(observer);
    observer = 0;
  }
  void handle(const quarn::Notification& n) {
    if (!alive->load()) return;
    const quarn::Dictionary* info = n.user_info.dictionary();
    const auto it = info ? info->find(kControlDeviceNotificationType) : quarn::Dictionary::const_iterator();
    // A notification without a dictionary, or whose type is missing or not a string, gives an
    // empty type and ends in the logging branch.
    const std::string type = info && it != info->end() && it->second.string() ? *it->second.string() : "";
    if (type == kControlDeviceSearchFinished) {
      // State 7 does not end the attempt: the listener stays, and a connected notification that
      // follows is still handled.
      owner->setState(7, 0);
    } else if (type == kControlDeviceFound || type == kControlDevicePairingAuthenticated) {
    } else if (type == kControlDeviceConnected) {
      // Being connected does not set state 5 by itself; deviceConnected decides whether the
      // firmware check comes first.
      owner->deviceConnected();
    } else if (type == kControlDeviceConnectionFail) {
      owner->setState(6, 5);
    } else if (type == kControlDeviceParingAuthenticationFail) {
      owner->setState(6, 6);
    } else if (type == kControlDeviceNoNetwork) {
      owner->setState(6, 7);
    } else {
      fprintf(stderr, "kControlDeviceNotification_???\n");
    }
  }
  void startDownloadFirmwareUpdateInfo() {
    const auto model = ProductNameManager::sharedInstance().connectedTunerModelName();
    const auto url = model ? firmwareInfoURL(*model) : std::nullopt;
    if (!url) {
      // No information server set: nothing to offer.
      owner->setState(5, 0);
      return;
    }
    downloader = std::make_unique<QisDownloader>(url);
    // Marks this download's answers. If a second download raises the counter to 2, an answer that
    // still carries 1 is dropped by the comparison in current.
    const uint64_t attempt = ++downloads;
    // The download answers on a global-queue thread while the main thread may drop the
    // listener: each answer holds the listener through a counted reference for its call (and
    // lets it go on the main queue, where the listener's end belongs).
    std::weak_ptr<Listener> weak = weak_from_this();
    ConnectionEstablishSession* session = owner;
    auto current = [weak, attempt]() -> std::shared_ptr<Listener> {
      std::shared_ptr<Listener> self = weak.lock();
      if (!self || !self->alive->load() || self->downloads.load() != attempt) return nullptr;
      return self;
    };
    auto letGo = [](std::shared_ptr<Listener> self) { quarn::DispatchQueue::main().async([self] {}); };
    downloader->setCompletion([current, letGo, session](const std::vector<uint8_t>& data) {
      std::shared_ptr<Listener> self = current();
      if (!self) return;
      // The alive flag goes along because the question is asked later on the main queue, when this
      // listener may already have been stopped.
      session->firmwareInformationArrived(data, self->alive);
      letGo(std::move(self));
    });
    downloader->setFailure([current, letGo, session](const QisDownloaderError&) {
      std::shared_ptr<Listener> self = current();
      if (!self) return;
      // A failed download does not fail the connection: the tuner is connected, there is just no
      // update to offer.
      session->setState(5, 0);
      letGo(std::move(self));
    });
    downloader->startDownload();
  }

  // Not owned: the session holds the listener, not the other way round.
  ConnectionEstablishSession* owner;
  quarn::NotificationCenter::ObserverId observer = 0;
  std::unique_ptr<QisDownloader> downloader;
  // Counts the downloads started: only the latest one's answer is taken.
  std::atomic<uint64_t> downloads{0};
  // Shared apart from the listener, so a queued question can still read it after the listener is
  // gone.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

ConnectionEstablishSession& ConnectionEstablishSession::sharedInstance() {
  std::lock_guard<std::mutex> g(sessionLock());
  auto& s = sessionInstance();
  if (!s) s.reset(new ConnectionEstablishSession());
  return *s;
}

void ConnectionEstablishSession::resetForTesting() {
  // Declared outside the block, so the old instance is destroyed after sessionLock is released.
  std::unique_ptr<ConnectionEstablishSession> old;
  {
    std::lock_guard<std::mutex> g(sessionLock());
    old = std::move(sessionInstance());
  }
}

bool ConnectionEstablishSession::hasSession() const {
  std::lock_guard<std::mutex> g(lock_);
  return session_ != nullptr;
}

bool ConnectionEstablishSession::start() {
  Control& control = Control::sharedInstance();
  // This mode makes no listener and checks no firmware: state 5 is announced before Control is
  // even started.
  if (quarn::UserDefaults::standard().boolean("CloudRecPlayMode")) {
    setState(5, 0);
    return control.start(0);
  }
  // A Control that already runs leaves the state and the current session untouched.
  if (control.hasStarted()) return false;
  setState(1, 0);
  {
    std::lock_guard<std::mutex> g(lock_);
    // The listener registers before Control starts, so notifications posted during the start are
    // heard too.
    session_ = std::make_shared<Listener>(this);
  }
  return control.start(0);
}

void ConnectionEstablishSession::setState(int64_t state, int64_t errorCode) {
  // The code is stored before the state, so a reader who sees the new state 6 does not read the
  // error code from before it.
  errorCode_ = errorCode;
  state_ = state;
  std::vector<StateObserver> observers;
  std::shared_ptr<Listener> dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Copied so that observers run without lock_, which is not recursive; they may add or remove
    // observers themselves. One removed by another thread meanwhile may still get this call.
    for (auto& o : observers_) observers.push_back(o.second);
    // States 5 and 6 end the attempt. The listener goes once this call returns, since the
    // call may come from its own notification or download.
    if (state == 5 || state == 6) dropped = std::move(session_);
  }
  for (auto& o : observers) o(state);
  if (dropped) {
    dropped->stop();
    quarn::DispatchQueue::main().async([dropped] {});
  }
}

int ConnectionEstablishSession::addStateObserver(StateObserver observer) {
  std::lock_guard<std::mutex> g(lock_);
  // Tokens count up from 1, so a removed observer's token is not handed to the next one.
  observers_.emplace_back(nextToken_, std::move(observer));
  return nextToken_++;
}

void ConnectionEstablishSession::removeStateObserver(int token) {
  std::lock_guard<std::mutex> g(lock_);
  std::erase_if(observers_, [token](const auto& o) { return o.first == token; });
}

void ConnectionEstablishSession::setTerminate(std::function<void()> terminate) {
  std::lock_guard<std::mutex> g(lock_);
  terminate_ = std::move(terminate);
}

void ConnectionEstablishSession::terminate() {
  std::function<void()> t;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Copied out so that the function runs without lock_ and may itself call back into this
    // object.
    t = terminate_;
  }
  if (t) {
    t();
  } else {
    fprintf(stderr, "connection session: the application ends here\n");
  }
}

void ConnectionEstablishSession::deviceConnected() {
  Control& control = Control::sharedInstance();
  ProductNameManager& models = ProductNameManager::sharedInstance();
  if (control.viaTunnel() || !models.connectedTunerFirmwareUpdatable()) {
    setState(5, 0);
  } else {
    std::shared_ptr<Listener> listener;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The copied pointer keeps the listener allocated while it starts the download, even if
      // another thread ends the attempt now.
      listener = session_;
    }
    if (listener) {
      listener->startDownloadFirmwareUpdateInfo();
    } else {
      setState(5, 0);
    }
  }
  uint32_t version = 0;
  // Independent of the state decision above. The limit is inclusive: 0x20FFFFFF shows the message,
  // 0x21000000 does not, and a version that cannot be read shows nothing.
  if (models.isB900T() && control.getFirmwareVersion(&version) == 0 && version <= 0x20FFFFFF) {
    quarn::DispatchQueue::main().async([] { alert("FIRMWARE_UPDATE_ENCOURAGE_B900T", "", "Close", "", false); });
  }
}

void ConnectionEstablishSession::firmwareInformationArrived(const std::vector<uint8_t>& data,
                                                           std::shared_ptr<std::atomic<bool>> attempt) {
  // The question goes to the main queue; an attempt that ended meanwhile (a failed connection
  // after the answer came) asks nothing.
  auto stillOn = [attempt] { return !attempt || attempt->load(); };
  std::optional<std::string> tuner;
  if (auto info = Control::sharedInstance().tunerInfo()) {
    const auto it = info->find("firmwareRevision");
    // Without a known tuner revision both comparisons below are false, and the attempt ends in
    // state 5.
    if (it != info->end() && it->second.string()) tuner = *it->second.string();
  }
  std::optional<std::string> web, url, force;
  // A nonzero result clears all three values, so a half-read answer cannot lead to an offer.
  if (getFwVerAndUrl(FirmwareBytes(data.begin(), data.end()), &web, &url, &force) != 0) web = url = force = std::nullopt;
  // An update file that is not fetched over http or https counts as absent.
  if (url && !httpUrl(*url)) url.reset();
  // Strictly newer only: web "1.10" over tuner "1.9" is needed, an equal version is not.
  const bool needed = tuner && web && compareVersionNumeric(*web, *tuner) > 0;
  // The force value is a version as well: with force "1.4" a tuner at "1.3" must update, while one
  // at "1.4" or "1.5" is merely offered a newer version.
  const bool forced = tuner && force && compareVersionNumeric(*force, *tuner) > 0;
  if (forced && url) {
    quarn::DispatchQueue::main().async([this, stillOn, u = *url] {
      if (!stillOn()) return;
      if (alert("FIRMWARE_UPDATE_CONFIRM_FORCE", "", "OK", "FIRMWARE_UPDATE_CONFIRM_FORCE_TERMINATE_APP", true) == 1000) {
        runUpdate(u);
      } else {
        // Declining a forced update ends the application, whereas declining an optional one goes
        // on to state 5.
        terminate();
      }
    });
  } else if (!forced && needed && url) {
    quarn::DispatchQueue::main().async([this, stillOn, u = *url] {
      if (!stillOn()) return;
      if (alert("FIRMWARE_UPDATE_CONFIRM", "", "OK", "Cancel", true) == 1000) {
        runUpdate(u);
      } else {
        setState(5, 0);
      }
    });
  } else {
    // Also reached when an update is due but has no usable URL.
    setState(5, 0);
  }
}

// Both refusals, for a recording and for a near reservation, return to state 5 and keep the
// application running. Once the update has been requested, the application ends whether or not the
// request succeeded.
void ConnectionEstablishSession::runUpdate(const std::string& url) {
  ReservationItemManager& reservations = ReservationItemManager::sharedInstance();
  for (const auto& item : reservations.recordingReservationItems()) {
    if (item->scheduleState() >= 1 && item->scheduleState() <= 3) {
      alert("FIRMWARE_UPDATE_FAILED_FOR_RECORDING", "", "OK", "", false);
      setState(5, 0);
      return;
    }
  }
  const double now = quarn::test_clock::utc_now();
  for (const auto& item : reservations.sortedReservationItems()) {
    const std::optional<quarn::Date> start = item->startTime();
    // Both ends are exclusive: at now = 1000 a start between 1000 and 1360 blocks the update, and
    // one at exactly 1360 does not. Items without a start time or with no records remaining are
    // passed over.
    if (start && item->remainingRecordCount() != 0 && start->seconds > now && start->seconds < now + 360) {
      alert("FIRMWARE_UPDATE_FAILED_FOR_RESERVATION", "", "OK", "", false);
      setState(5, 0);
      return;
    }
  }
  // Control answers -1 when it has no model, which is reported as a failed update.
  const int rc = Control::sharedInstance().startFirmwareUpdate(url);
  if (rc != 0) {
    alert("FIRMWARE_UPDATE_FAILED", "", "OK", "", false);
  } else {
    const auto model = ProductNameManager::sharedInstance().connectedTunerModelName();
    const bool a220 = model && *model == "NTX-A220CW";
    alert(a220 ? "FIRMWARE_UPDATE_SUCCEED_A220CW" : "FIRMWARE_UPDATE_SUCCEED",
          a220 ? "FIRMWARE_UPDATE_SUCCEED_INFO_A220CW" : "FIRMWARE_UPDATE_SUCCEED_INFO", "OK", "", false);
  }
  terminate();
}

}  // namespace mirsk
