#include "tuner-server/runtime/macpd/macpd_wrapper.h"

#include <memory>

#include "platform/foundation/notification_center.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_streams.h"

using Link = UsbOstraDriverInterProcComm;

namespace {

std::mutex g_instance_mutex;
std::unique_ptr<MacPDWrapper> g_instance;

// known_serial: the selected tuner's serial as the driver gave it when the tuner was taken.
void InstallHostDriverLink(const std::string& known_serial) {
  MacPDHostDriverLink link;
  link.selected_tuner_index = [] { return MacPDWrapper::getInstance().tunerIndex(); };
  // A tuner's serial does not change while it stays selected, and this link is replaced with
  // every change of tuner: the serial read when the tuner was taken answers at once. Asking the
  // driver again would make the caller (the administration server, on the main loop) wait
  // behind every other call on the driver link, tens of seconds when the driver is busy.
  link.get_serial_str = [known_serial](int32_t index, std::string* serial) -> MacPDret_t {
    if (!known_serial.empty()) {
      *serial = known_serial;
      return MacPD_RET_NOERROR;
    }
    return KQ730RetToMacPDret(Link::getSerialStr(static_cast<uint32_t>(index), serial));
  };
  link.set_rec_content_save_path = [](const char* path, uint32_t length) {
    return KQ730RetToMacPDret(Link::setRecContentSavePath(path, length));
  };
  MacPD_setHostDriverLink(std::move(link));
}

}  // namespace

MacPDret_t KQ730RetToMacPDret(int32_t code) {
  switch (code) {
    case 0: case -100: case -102: case -200: case -202: case -203: case -300:
    case -404: case -405: case -500: case -501: case -600:
      return code;
    case -201:
      return MacPD_RET_INTERNAL_ERROR_NO_TUNER;
    default:
      return MacPD_RET_INTERNAL_ERROR;
  }
}

MacPDWrapper::MacPDWrapper() = default;

void MacPDWrapper::start() {
  Link::connectToUsbOstraDriverServer(this);
  Link::registTunerDetectionNotification();
}

MacPDWrapper& MacPDWrapper::getInstance() {
  MacPDWrapper* created = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (!g_instance) {
      g_instance.reset(new MacPDWrapper());
      created = g_instance.get();
    }
  }
  // Started outside the lock: the link's thread reaches getInstance through the delegate.
  if (created) created->start();
  return *g_instance;
}

void MacPDWrapper::InitMacPDWrapper() { getInstance(); }

void MacPDWrapper::ConnectedToServer() { ConnectToSelectedTuner(); }

void MacPDWrapper::ConnectToSelectedTuner() {
  int32_t index = -1;
  std::string serial;
  uint32_t vid = 0, pid = 0;
  if (Link::getSelectedTunerInfo(&index, &serial, &vid, &pid) == 0 && index != -1)
    Connected(serial, index, vid, pid);
}

void MacPDWrapper::Connected(const std::string& serial, int32_t index, uint32_t, uint32_t) {
  // Taking a tuner and installing its link is one step against a concurrent disconnection.
  std::lock_guard<std::mutex> change(changeMutex_);
  {
    std::lock_guard<std::mutex> lock(serialMutex_);
    if (mCountOfTuner_ != 0) return;
    // A tuner is only taken while its driver proxy answers; after a loss of the proxy the
    // reconnection asks for the selected tuner again.
    if (!Link::isConnectedToServer()) return;
    serial_ = serial;
    tunerIndex_ = index;
    mCountOfTuner_ = 1;
    ++selection_;
  }
  InstallHostDriverLink(serial);
}

void MacPDWrapper::clearSelection() {
  serial_.clear();
  tunerIndex_ = -1;
  mCountOfTuner_ = 0;
  ++selection_;
  lnaSupport_ = -1;
}

int32_t MacPDWrapper::knownLNASupport(uint64_t* selection) const {
  std::lock_guard<std::mutex> lock(serialMutex_);
  if (selection) *selection = selection_;
  return lnaSupport_;
}

void MacPDWrapper::keepLNASupport(uint64_t selection, bool supported) {
  std::lock_guard<std::mutex> lock(serialMutex_);
  // An answer about a tuner that has gone meanwhile is not kept for the next one.
  if (selection == selection_ && mCountOfTuner_ != 0) lnaSupport_ = supported ? 1 : 0;
}

void MacPDWrapper::Disconnected(const std::string& serial, int32_t) {
  {
    // The count drops with the selection, under the same lock, and the link goes before a
    // Connected can install a new one: a tuner connected right after is never lost.
    std::lock_guard<std::mutex> change(changeMutex_);
    {
      std::lock_guard<std::mutex> lock(serialMutex_);
      if (mCountOfTuner_ == 0 || serial != serial_) return;
      clearSelection();
    }
    MacPD_setHostDriverLink({});
  }
  // Observers may connect a tuner again at once.
  quarn::NotificationCenter::default_center().post(MacPDWrapperDidDisconnectNotification);
}

void MacPDWrapper::DisconnectedFromServer() {
  std::lock_guard<std::mutex> change(changeMutex_);
  {
    std::lock_guard<std::mutex> lock(serialMutex_);
    clearSelection();
  }
  MacPD_setHostDriverLink({});
}

std::string MacPDWrapper::serial() const {
  std::lock_guard<std::mutex> lock(serialMutex_);
  return serial_;
}

void MacPD_InitTuner(bool passThrough) {
  MacPDWrapper::getInstance().setPassThrough(passThrough);
}

int32_t MacPD_getTunerConnectionState(void) {
  MacPDWrapper& w = MacPDWrapper::getInstance();
  if (w.countOfTuner() == 0) return 2;
  return w.tunerIndex() < 0 ? 1 : 0;
}

bool MacPD_hasTranscoder(void) { return !MacPDWrapper::getInstance().isPassThrough(); }

void MacPD_NotifyDeviceConnected(const char* serial, int32_t index, uint32_t vendorId,
                                 uint32_t productId) {
  MacPDWrapper::getInstance().Connected(serial ? serial : "", index, vendorId, productId);
}

void MacPD_NotifyDeviceDisConnected(const char* serial, int32_t index) {
  MacPDWrapper::getInstance().Disconnected(serial ? serial : "", index);
}

void MacPD_notifyMortalError(void) {
  quarn::NotificationCenter::default_center().post(MacPDWrapperDidDisconnectNotification);
}

// The later-system behaviour is the one this host has.
bool MacPD_isElCapitanOrMore(void) { return true; }

MacPDret_t MacPD_linkCheck(uint32_t* tunerIndex) {
  if (MacPD_getTunerConnectionState() != 0) return MacPD_RET_INTERNAL_ERROR_NO_TUNER;
  int32_t index = MacPDWrapper::getInstance().tunerIndex();
  if (index < 0) return MacPD_RET_INTERNAL_ERROR;
  if (tunerIndex) *tunerIndex = static_cast<uint32_t>(index);
  return MacPD_RET_NOERROR;
}

bool MacPDWrapper::waitForRetry(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  return !waitCancelled_.wait_for(lock, interval, [this] { return waitsCancelled_; });
}

void MacPDWrapper::cancelWaits() {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    waitsCancelled_ = true;
  }
  waitCancelled_.notify_all();
}

void MacPD_cancelWaits(void) {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (g_instance) g_instance->cancelWaits();
}

void MacPD_shutdownTuner(void) {
  Link::shutdown();
  MacPD_setHostDriverLink({});
  MacPD_resetStreams();
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  g_instance.reset();
}
