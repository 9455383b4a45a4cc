// What the connection, setup and scan panes ask of the rest of the application, gathered in
// one place so that tests can answer in its stead: the connection session, the pairing and the
// paired tuner's model, Control, the tuner-server link and the machine. productContext() is the
// product's answers; a test copies it and replaces the members it fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "tv-app/remote/tuner_device.h"

namespace mirsk {

class ChannelScanDelegate;

struct SettingsContext {
  // The connection session (ConnectionEstablishSession).
  std::function<bool()> startSession;
  std::function<int64_t()> sessionState;
  std::function<int64_t()> sessionErrorCode;
  std::function<std::string()> sessionErrorDomain;
  std::function<int(std::function<void(int64_t)>)> addSessionObserver;
  std::function<void(int)> removeSessionObserver;

  // The pairing controller and the tuner link.
  std::function<bool()> hasBeenDonePairing;
  std::function<std::optional<std::string>()> pairedTunerUDN;
  // Control.
  std::function<bool()> isPairedInLocalTuner;
  std::function<bool()> viaTunnel;
  std::function<bool()> isRemoteReservation;
  std::function<void()> stopControl;
  std::function<void(const TunerDevice&)> selectTuner;
  std::function<std::string()> baiduStorageAccountUserId;
  std::function<int(bool*)> getAttenuator;
  std::function<int(bool)> setAttenuator;
  std::function<uint8_t()> areaCode;
  std::function<void(uint8_t)> setAreaCode;
  std::function<void()> clearAreaCode;
  std::function<int32_t(ChannelScanDelegate*, int64_t mask, uint8_t area)> startScan;
  std::function<void()> cancelScan;
  // The stored channels' service ids and broadcast types, in list order.
  std::function<size_t()> channelCount;
  std::function<bool()> isRecordingReservation;
  // The tuner-server link (DaemonAccess).
  std::function<bool()> isServerReady;
  // The paired model (ProductNameManager).
  std::function<std::optional<std::string>()> connectedTunerModelName;
  std::function<bool()> connectedTunerRemotable;
  std::function<bool()> isCloudRecSupported;
  std::function<bool()> connectedTunerIsBrisca;
  std::function<bool()> isKQ730;
  std::function<bool()> connectedTunerHasAttenuator;
  // The machine and the application.
  std::function<std::optional<std::string>()> ownTunerSerialNumber;
  std::function<bool()> isNoteType;
  std::function<std::string()> bundleName;
  std::function<void()> terminate;
  // Alerts with one "OK" button (a sheet on the main window in the product).
  std::function<void(const std::string& key)> alertSheet;
};

const SettingsContext& productContext();

}  // namespace mirsk
