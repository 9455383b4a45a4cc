// What the connection, setup and scan panes ask of the rest of the application, gathered in
// one place so that tests can answer in its stead: the connection session, the pairing and the
// paired tuner's model, Control, the tuner-server link and the machine. productContext() is the
// product's answers; a test copies it and replaces the members it fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/scheduler.h"
#include "tv-app/cloud/cloud_env.h"
#include "tv-app/remote/tuner_device.h"
#include "tv-app/ui/settings/volume_list.h"

namespace quarn {
class UserDefaults;
}

namespace mirsk {

class ChannelScanDelegate;
class NetworkSettingController;
class ReceiverMessage;

// Whether an answer of the context is there and says yes.
inline bool flag(const std::function<bool()>& f) { return f && f(); }

struct SettingsContext {
  // The main thread's timers (the 2 s close, the 0.1 s frames, the 5 s reads); null is the
  // main run loop's. Tests give a manual scheduler.
  quarn::ui::Scheduler* timers = nullptr;
  quarn::ui::Scheduler& scheduler() const { return timers ? *timers : quarn::ui::Scheduler::main(); }
  // Runs work off the main thread (a tuner call that may wait on the tuner); the application's
  // is a global queue. Tests give their own.
  std::function<void(std::function<void()>)> background;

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
  std::function<bool()> hasConnected;
  std::function<void()> stopControl;
  std::function<void(const TunerDevice&)> selectTuner;
  std::function<std::string()> baiduStorageAccountUserId;
  // The storage account's figures {"UsedSize", "TotalSize"} (bytes; zero when there are none):
  // the storage, and the download allowance.
  std::function<quarn::Dictionary()> baiduStorageStorageQuota;
  std::function<quarn::Dictionary()> baiduStorageDownloadQuota;
  // Opens the cloud-recording setting window (none: there is no such window).
  std::function<void()> showCloudRecSettingWindow;
  // Stores the storage account's user id (the receiver model hands it to the paired tuner), and
  // the paired tuner's default account ("" without tuner information).
  std::function<void(const std::string&)> setBaiduStorageAccountUserId;
  std::function<std::string()> defaultUserAccount;
  // The cloud services' queues, timers and transfers (none: the application's) and the defaults
  // holding the sign-in service's settings (null: the application's).
  std::function<CloudEnv()> cloudEnv;
  quarn::UserDefaults* cloudDefaults = nullptr;
  // The application's link opener (the user's browser): true when the address was handed over.
  std::function<bool(const std::string&)> openURL;
  // Brings the application to the front, above the other applications.
  std::function<void()> activateApplication;
  // The settings window is on screen without a sheet; it shows the pane of that identifier.
  std::function<bool()> settingWindowVisibleWithoutSheet;
  std::function<void(const std::string&)> showSettingWindowWithIdentifier;
  std::function<int(bool*)> getAttenuator;
  std::function<int(bool)> setAttenuator;
  // The connected tuner's information (tunerInfo), none without one.
  std::function<std::optional<quarn::Dictionary>()> tunerInfo;
  // The intensity read on Control's worker, handed over on the main queue (0 on failure).
  std::function<void(std::function<void(uint32_t)>)> intensityAsync;
  // The tuner's storage in megabytes and the assumed bit rate (megabits per second), handed
  // over on the main queue with a result code (0 success).
  using StorageCallback = std::function<void(int result, int64_t total, int64_t used, int64_t free, double bitrate)>;
  std::function<void(StorageCallback)> getStorageCapacityAsync;
  std::function<int()> resetTuner;
  std::function<uint32_t()> formatDrive;
  // A recording is being played back.
  std::function<bool()> isPlayingContent;
  // The main window stops viewing.
  std::function<void()> stopViewing;
  std::function<uint8_t()> areaCode;
  std::function<void(uint8_t)> setAreaCode;
  std::function<void()> clearAreaCode;
  std::function<int32_t(ChannelScanDelegate*, int64_t mask, uint8_t area)> startScan;
  // Whether a start's answer says the tuner is busy (another's scan runs on it, or it stays
  // busy past the control point's retries).
  std::function<bool(int32_t)> scanStartWasBusy;
  std::function<void()> cancelScan;
  // The tuner's recording quality (0 to 4) and detachable-recording parameter (0 success).
  std::function<int(int32_t*)> getRecordQuality;
  std::function<int(int32_t)> setRecordQuality;
  std::function<int(bool*)> getRecordingParameter;
  // The tuner's remote setting (Control's getRemoteNetworkSetting and setRemoteNetworkSetting):
  // its type mask and the UDP and TCP rules' port dictionaries; 0 success.
  std::function<int(uint32_t* mask, quarn::Dictionary* udp, quarn::Dictionary* tcp)> getRemoteNetworkSetting;
  std::function<int(uint32_t mask, const std::optional<quarn::Dictionary>& udp,
                    const std::optional<quarn::Dictionary>& tcp)>
      setRemoteNetworkSetting;
  std::function<int(bool)> setRecordingParameter;
  // The programme-guide collection of all three broadcast types (0: started or stopped).
  std::function<int()> startEpgScanAll;
  // The guide collection of a set of broadcast types (1 terrestrial, 2 BS, 4 CS); the types that
  // have channels in the channel list; the guide store's read of the tuner's guide.
  std::function<int(int64_t mask)> startEpgScan;
  std::function<int64_t()> scannedBroadcastTypes;
  std::function<void()> updateEpgCache;
  std::function<int()> stopEpgScanAll;
  // The network tuner's Wi-Fi setting (Control's network-setting controller; null without
  // Control) and its signal level (negative when no tuner answers).
  std::function<NetworkSettingController*()> networkSettingController;
  std::function<int64_t()> getWiFiLevel;
  // The board scan (0: started or stopped) and the board titles the tuner collected; the
  // receiver's own messages (none when they cannot be read).
  std::function<int()> startBoardScan;
  std::function<int()> stopBoardScan;
  std::function<std::vector<std::string>()> boardTitles;
  std::function<std::optional<std::vector<std::shared_ptr<ReceiverMessage>>>()> receiverMessages;
  // The main window plays Control's last channel with the viewer in front.
  std::function<void()> playLastChannel;
  // The viewing pane's settings: the picture quality asked of the tuner (0 to 3) for a direct
  // connection and for one over the tunnel (non-zero answer: none read), the local decoder's
  // full-HD rendering (stored; the store answers whether it changed; applied to the engine),
  // the parental passcode (-1 none) and age limit (-1 none; 4 to 20), the connection mode
  // (3: playback of cloud recordings).
  std::function<int(uint8_t*)> getVideoQuality, getVideoQualityPeer;
  std::function<void(int64_t)> setVideoQuality, setVideoQualityPeer;
  std::function<bool()> fullHdRendering;
  std::function<bool(bool)> storeFullHdRendering;
  std::function<void(bool)> applyFullHdRendering;
  std::function<int16_t()> parentalPin;
  std::function<void()> clearParentalPin;
  std::function<int64_t()> parentalAge;
  std::function<void(int64_t)> setParentalAge;
  std::function<void()> clearParentalAge;
  std::function<int64_t()> connectionMode;
  // The main window's player restarts its source, when it has one.
  std::function<void()> restartPlayer;
  // The passcode window run modally in that input mode (0 new, 1 switch off, 2 enter): 1 when
  // the stored passcode was entered, else 0.
  std::function<int(int mode)> runPasscodeWindow;
  // The stored channels' service ids and broadcast types, in list order.
  std::function<size_t()> channelCount;
  std::function<bool()> isRecordingReservation;
  // The bytes the reservations will record on the tuner's disk.
  std::function<uint64_t()> reservedHddBytes;
  // The list of recordings: how many record now, and whether any is delete-protected.
  std::function<size_t()> recordingContentCount;
  std::function<bool()> anyContentProtected;
  // The tuner-server link (DaemonAccess).
  std::function<bool()> isServerReady;
  // getTunerConnectionState: 0 when the tuner server holds its tuner.
  std::function<int64_t()> tunerConnectionState;
  std::function<std::optional<std::string>()> recVolumePath;
  std::function<bool(const std::string&)> setRecVolumePath;
  std::function<bool()> deleteAllContent;
  // The interface the tuner server offers its media server on, its change (the server
  // restarts), and the share name.
  std::function<std::optional<std::string>()> ifName;
  std::function<void(const std::string&)> setIfName;
  std::function<std::optional<std::string>()> shareName;
  // The interface descriptions the home network may use ("BSDName", "LocalizedDisplayName",
  // "InterfaceType"), with the off entry.
  std::function<quarn::Array()> selectableNetworkInterfaces;
  // The paired model (ProductNameManager).
  std::function<std::optional<std::string>()> connectedTunerModelName;
  std::function<bool()> connectedTunerRemotable;
  std::function<bool()> isCloudRecSupported;
  std::function<bool()> connectedTunerIsBrisca;
  std::function<bool()> isKQ730;
  std::function<bool()> connectedTunerHasAttenuator;
  std::function<bool()> isB900T;
  std::function<bool()> connectedTunerHasWiFi;
  std::function<bool()> connectedTunerRecordingQualitySettable;
  std::function<bool()> connectedTunerDiscBurnable;
  std::function<bool()> isCloudTranscodeRecording;
  // The model table's display name of a model number.
  std::function<std::optional<std::string>(const std::string&)> shownNameFromModelName;
  // The machine and the application.
  std::function<std::optional<std::string>()> ownTunerSerialNumber;
  std::function<bool()> isNoteType;
  std::function<std::string()> bundleName;
  std::function<void()> terminate;
  // The application delegate's initialize: every setting back to its first state.
  std::function<void()> initializeApplication;
  // The user-defaults flag "EasySettingIsDone": first-time setup was finished.
  std::function<bool()> easySettingIsDone;
  // The mounted local volumes' paths, and a watch of the mount table that calls back on the
  // main thread until the returned token goes.
  std::function<std::vector<std::string>()> mountedVolumePaths;
  std::function<std::shared_ptr<void>(std::function<void()>)> watchMounts;
  VolumeQueries volumeQueries;
  // The disc writer is told its temporary volume's new path.
  std::function<void(const std::string&)> postMoveTempVolumeChanged;
  // Alerts with one "OK" button (a sheet on the main window in the product).
  std::function<void(const std::string& key)> alertSheet;
  // A modal alert: 1000 for the first button, 1001 for the second; defaultCancel makes the
  // second the default button.
  std::function<int(const std::string& message, const std::string& informative, const std::string& first,
                    const std::string& second, bool defaultCancel)>
      alert;
};

const SettingsContext& productContext();

}  // namespace mirsk
