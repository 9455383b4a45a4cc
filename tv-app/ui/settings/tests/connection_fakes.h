// A settings context whose session, pairing, tuner model and Control are plain values the test
// sets, and a manual clock for its timers: what the connection and setup tests share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk::testing {

struct FakeWorld {
  int64_t state = 0, errorCode = 0;
  std::string domain = kEstablishSessionErrorDomain;
  std::vector<std::pair<int, std::function<void(int64_t)>>> observers;
  int nextToken = 1, starts = 0, stops = 0, terminates = 0, scanStarts = 0, cancels = 0;
  bool paired = false, local = false, ready = false, tunnel = false, recording = false;
  std::optional<std::string> model, udn, serial;
  bool remotable = false, cloud = false, brisca = true, kq730 = false, attenuator = false;
  std::vector<TunerDevice> selected;
  std::vector<std::string> alerts;
  uint8_t area = 23;
  bool areaCleared = false;
  int32_t scanAnswer = 0;
  int64_t scanMask = 0;
  uint8_t scanArea = 0;
  size_t channels = 0;
  quarn::ui::ManualScheduler clock;

  void setState(int64_t s, int64_t code = 0) {
    state = s;
    errorCode = code;
    for (auto& o : observers) o.second(s);
  }

  SettingsContext context() {
    SettingsContext c;
    c.timers = &clock;
    c.startSession = [this] { return ++starts, true; };
    c.sessionState = [this] { return state; };
    c.sessionErrorCode = [this] { return errorCode; };
    c.sessionErrorDomain = [this] { return domain; };
    c.addSessionObserver = [this](std::function<void(int64_t)> o) {
      observers.emplace_back(nextToken, std::move(o));
      return nextToken++;
    };
    c.removeSessionObserver = [this](int token) {
      for (auto it = observers.begin(); it != observers.end(); ++it)
        if (it->first == token) {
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
    c.getAttenuator = [](bool* on) { return *on = true, 0; };
    c.setAttenuator = [](bool) { return -1; };
    c.areaCode = [this] { return area; };
    c.setAreaCode = [this](uint8_t a) { area = a; };
    c.clearAreaCode = [this] { areaCleared = true; };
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
    return c;
  }
};

// Runs the main queue's waiting work.
inline void drainMain() {
  for (int i = 0; i < 5; ++i) quarn::RunLoop::main().run_once(1);
}

}  // namespace mirsk::testing
