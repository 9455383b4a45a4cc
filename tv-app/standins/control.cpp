// stands in for: tv-app/model/control.cpp
// Control, the application model's main object: the connection-mode answers from the user
// defaults, and a local-mode receiver model that selects the first tuner device it finds.
// Stopping releases the model.
#include "tv-app/model/control.h"

#include <cstdio>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/control_model.h"
#include "tv-app/shell/daemon_access.h"

namespace mirsk {

// The model's device delegate and its device-list observer.
struct Control::Link : DeviceDelegate {
  Control* owner = nullptr;
  // Zero means no observer is registered; stop() and the destructor test it before removing one.
  quarn::NotificationCenter::ObserverId listObserver = 0;
  bool selected = false;
  std::string udn;  // of the selected device (main thread)

  // The name printed comes from udn, which the selecting block fills before it calls
  // selectDevice(); until then it is empty.
  void deviceFound() override { fprintf(stderr, "control: tuner device found: %s\n", udn.c_str()); }
  void deviceSearchTimeOver() override { fprintf(stderr, "control: the tuner search timed out\n"); }
  void deviceConnectionFailed(void*, int reason) override {
    fprintf(stderr, "control: the connection failed: %d\n", reason);
  }
  void deviceDisconnected(void*) override { fprintf(stderr, "control: the tuner was disconnected\n"); }
  void deviceUncommunicatable(void*) override { fprintf(stderr, "control: the tuner does not answer\n"); }
};

Control::Control() = default;

Control::~Control() {
  // The observer's callback captures this, so it is removed first. The model goes next,
  // explicitly, because it was given link_ as a raw delegate pointer and link_ must outlive it.
  if (link_ && link_->listObserver) quarn::NotificationCenter::default_center().remove_observer(link_->listObserver);
  model_.reset();
}

Control& Control::sharedInstance() {
  static Control control;
  return control;
}

bool Control::isPairedInLocalTuner() const {
  return quarn::UserDefaults::standard().boolean("UDKeyForPairedInLocalTuner");
}

bool Control::isRemoteReservation() const {
  auto& d = quarn::UserDefaults::standard();
  return d.boolean("viaTunnel") && d.boolean("RemoteReservation");
}

bool Control::connectLocal() {
  if (model_) return true;
  if (!link_) link_ = std::make_unique<Link>();
  link_->owner = this;
  // Cleared so that a connection made after stop() can select a device again.
  link_->selected = false;
  // The first device added is selected, on the main thread as the manager requires.
  link_->listObserver = quarn::NotificationCenter::default_center().add_observer(
      kTunerDeviceListChangedNotification, nullptr, [this](const quarn::Notification& n) {
        const quarn::Dictionary* info = n.user_info.dictionary();
        // Notifications without a true "add" are ignored, so a list change that adds nothing
        // selects nothing.
        if (!info || !info->count("add") || !info->at("add").to_bool()) return;
        const quarn::Array* list = info->count("deviceList") ? info->at("deviceList").array() : nullptr;
        if (!list || list->empty() || !list->front().dictionary()) return;
        const quarn::Dictionary& d = *list->front().dictionary();
        auto text = [&](const char* key) {
          auto it = d.find(key);
          // A missing key or a value that is not a string gives an empty string.
          return it != d.end() && it->second.string() ? *it->second.string() : std::string();
        };
        TunerDevice device(text("modelName"), text("serialNumber"), text("udn"),
                           text("networkInterface"), text("friendlyName"));
        quarn::DispatchQueue::main().async([this, device] {
          // Tested here on the main queue, not when the notification arrives: if two additions are
          // queued before either block runs, the first sets selected and the second returns. A
          // block that runs after stop() finds no model and returns too.
          if (!model_ || link_->selected) return;
          link_->selected = true;
          link_->udn = device.udn();
          fprintf(stderr, "control: selecting the tuner device %s (%s)\n", device.udn().c_str(),
                  device.modelName().c_str());
          model_->selectDevice(device);
        });
      });
  ControlModel::Options o;
  o.streamSourceType = 260;
  o.deviceDelegate = link_.get();
  o.inLocal = true;
  o.tunerConnectionState = [] { return int(DaemonAccess::sharedInstance().getTunerConnectionState()); };
  o.isServerReady = [] { return DaemonAccess::sharedInstance().isServerReady(); };
  // Created after the observer is registered, so a device list change posted during creation is
  // still caught.
  model_ = ControlModel::create(o);
  if (!model_) fprintf(stderr, "control: the receiver model could not be created\n");
  return model_ != nullptr;
}

bool Control::stop() {
  if (link_ && link_->listObserver) {
    quarn::NotificationCenter::default_center().remove_observer(link_->listObserver);
    // Zeroed so that the destructor does not remove the same observer again. link_ itself is kept,
    // and the next connectLocal() reuses it.
    link_->listObserver = 0;
  }
  if (model_) {
    // The TS information is saved while the model is still running; term() then ends it before it
    // is released. With no model, stop() skips this and still answers true.
    model_->saveTsInfo();
    model_->term();
    model_.reset();
  }
  return true;
}

void Control::refleshFdAccount() {}
int Control::makeMarkOnCurrentDevice() { return 1; }
// False as well while there is no model or the model has no connection manager.
bool Control::hasConnected() const { return model_ && model_->connectionManager() && model_->connectionManager()->connected(); }
void Control::savePairingInfo() {}
// No media server link yet: the edit goes nowhere.
int Control::editMediaContent(const MediaContent&, const quarn::Dictionary&) { return -1; }

}  // namespace mirsk
