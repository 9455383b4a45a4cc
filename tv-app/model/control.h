// Control: the application's one entry to the receiver model. It owns at most one
// ControlModel at a time (the model of the current connection), the twelve function
// controllers that share that model, the remote-viewing client while the application works
// through the remote tunnel, and a worker thread with a run loop of its own for slow tuner
// queries. It turns the connection callbacks of the model and of the tunnel client into
// "ControlDeviceNotification" and "QvjfClientNotification" on the default notification
// centre (object: the Control).
//
// The pieces Control reaches outside its floor (the model's construction, the tunnel client,
// the port search, the channel list and the delayed calls on the main queue) are hooks with
// the product's defaults, which tests replace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/function_controllers.h"
#include "tv-app/model/image.h"
#include "tv-app/model/model_ref.h"
#include "tv-app/remote/qvjf_client.h"

namespace mirsk {

class MediaContent;
class ImageManager;

inline constexpr const char* kControlDeviceNotification = "ControlDeviceNotification";
inline constexpr const char* kControlDeviceNotificationType = "ControlDeviceNotificationType";
inline constexpr const char* kControlDeviceFound = "ControlDeviceNotification_DeviceFound";
inline constexpr const char* kControlDeviceSearchFinished = "ControlDeviceNotification_DeviceSearchFinished";
inline constexpr const char* kControlDeviceConnected = "ControlDeviceNotification_DeviceConnected";
inline constexpr const char* kControlDeviceReconnected = "ControlDeviceNotification_DeviceReconnected";
// Spelt so.
inline constexpr const char* kControlDeviceNoNetwork = "ControlDeviceNotification_DeviceNoNetwokr";
inline constexpr const char* kControlDeviceConnectionFail = "ControlDeviceNotification_DeviceConnectionFail";
inline constexpr const char* kControlDevicePairingAuthenticated =
    "ControlDeviceNotification_DevicePairingAuthenticated";
inline constexpr const char* kControlDeviceParingAuthenticationFail =
    "ControlDeviceNotification_DeviceParingAuthenticationFail";
inline constexpr const char* kQvjfClientNotification = "QvjfClientNotification";
inline constexpr const char* kQvjfClientNotificationType = "QvjfClientNotificationType";
// The channel list is not ready yet.
inline constexpr uint32_t kChannelListNotReady = 0x80000007;

class Control : public DeviceDelegate, public QvjfClientDelegate {
 public:
  // What Control reaches outside its floor. An empty hook takes the product's default.
  struct Hooks {
    // The model of a connection (default ControlModel::create); null when none can be made.
    std::function<std::unique_ptr<ControlModel>(const ControlModel::Options&)> makeModel;
    // The tunnel client (default makeQvjfClient).
    std::function<std::unique_ptr<QvjfClient>(const quarn::Dictionary& account, const quarn::Dictionary& portMap,
                                              QvjfClientDelegate* delegate, const std::set<uint32_t>& allowedLocalIp)>
        makeTunnelClient;
    // The first port at or above `first` that can be listened on, skipping `excluded`
    // (default: the first port itself; the shell installs its port search at launch).
    std::function<uint16_t(uint16_t first, const std::vector<uint16_t>& excluded)> searchListenablePort;
    // The model's channel list and area code (default: the model's getChannelList and
    // getAreaCode).
    std::function<uint32_t(ControlModel&, ChannelArray* list, bool canFail)> getChannelList;
    std::function<uint8_t(ControlModel&)> getAreaCode;
    // Runs work on the main queue after the delay (default DispatchQueue::main().after).
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    // The tuner-server link's state for the model (the shell's DaemonAccess).
    std::function<int()> tunerConnectionState;
    // Seconds of a monotonic clock, for the storage capacity cache (default the steady clock).
    std::function<double()> now;
  };

  static Control& sharedInstance();
  // Tests: stops the running connection, stops and joins the worker and drops the singleton
  // and its hooks; the next sharedInstance() starts afresh.
  static void resetForTesting();
  // Whether c is the living shared instance (for blocks that outlived a reset).
  static bool isSharedInstance(const Control* c);
  // Replaces the hooks (tests, and the shell at launch for the port search and link state).
  void setHooks(Hooks hooks);
  void setSearchListenablePort(std::function<uint16_t(uint16_t, const std::vector<uint16_t>&)> search);
  void setTunerConnectionStateQuery(std::function<int()> query);

  ~Control() override;

  // Life cycle. start: YES when a connection was started or one already runs; NO while an old
  // tunnel client is still being released, or when no model can be made (local road).
  bool start(int64_t streamSourceTypeForView);
  void startControlModelWithHostPort(uint16_t hostPort, uint16_t port);
  // Always YES.
  bool stop();
  bool remakeReceiverControlWithStreamSourceTypeForView(int64_t type);
  void setControlModelToEachFunctionController(ControlModel* model);
  // The local road at launch: start(1), then the first tuner device listed is selected.
  bool connectLocal();
  // Only the selection of the first tuner device listed, for a start made later.
  void watchFirstDevice();
  // The tuner device chosen (by the connection views): remembered for the log and handed to
  // the current model; nothing without a model.
  void selectDevice(const TunerDevice& device);

  // DeviceDelegate (the model's callbacks).
  void deviceFound() override;
  void deviceSearchTimeOver() override;
  void deviceFoundWith(uint64_t index, int64_t status);
  void deviceConnectionSuccessed(uint64_t index);
  void deviceConnectionFailed(void* device, int reason) override;
  void deviceDisconnected(void* device) override;
  void deviceUncommunicatable(void* device) override;
  void devicePairingAuthenticationSuccessed();
  void devicePairingAuthenticationFailed();
  // The channel list refresh of a successful connection (retried while it is not ready, at
  // most 60 s, then DeviceConnectionFail with reason 5).
  void updateChannelListAsyncWithConnectionNotify();
  void updateChannelList();

  // QvjfClientDelegate (the tunnel client's callbacks).
  void qvjfClientLoggedIn(bool ok) override;
  void qvjfClientDisconnected() override;
  void qvjfClientConfirmedPeerPresence(bool ok) override;
  void qvjfClientTunnelFailed() override;
  void qvjfClientStartedWithHostPort(uint32_t hostPort, uint32_t port) override;
  void qvjfClientStartedDataTunnel() override;
  void qvjfClientTunnelClosed(const std::string& name) override;

  // Modes and state.
  bool viaTunnel() const;
  bool isRemoteReservation() const;
  bool isPairedInLocalTuner() const;
  // 0 "LocalMode", 1 "viaTunnel", 2 "RemoteReservation", 3 "CloudRecPlayMode" (the first that
  // is YES), -1 none.
  int64_t getConnectionMode() const;
  bool isDataTunnelStart() const;
  void dataTunnelStart();
  std::optional<quarn::Dictionary> accountInfo() const;
  bool isLocal() const;
  // A guide update this application started runs (ControlModel::isEpgUpdateRunning).
  bool isEpgUpdateRunning() const;
  int64_t currentStreamSourceType() const;
  void setPassDisconnect(bool pass);
  bool hasStarted() const { return hasStarted_.load(); }
  bool hasConnected() const { return isTunerConnected_.load(); }
  bool reconnecting() const { return isReconnect_.load(); }
  void setReconnecting(bool reconnecting) { isReconnect_.store(reconnecting); }
  uint16_t strmPortLocal() const { return strmPortLocal_; }
  uint16_t upnpPortLocal() const { return upnpPortLocal_; }
  uint16_t dataPortLocal() const { return dataPortLocal_; }
  uint16_t eventingPortStart() const { return eventingPortStart_; }
  uint16_t eventingPortLocal() const { return eventingPortLocal_; }
  uint16_t eventingPortRemote() const { return eventingPortRemote_; }
  // The port map of the last tunnel start.
  const quarn::Dictionary& portMap() const { return portMap_; }
  bool tunnelClientExists();
  // The current receiver model for one call, or none.
  ModelRef controlModel() const;

  // The twelve function controllers, in creation order; never null.
  ChannelScanController* channelScanController() const { return channelScanController_.get(); }
  RelayStatioinSearchController* relayStationSearchController() const { return relayStationSearchController_.get(); }
  NetworkSettingController* networkSettingController() const { return networkSettingController_.get(); }
  AffiliationSearchController* affiliationSearchController() const { return affiliationSearchController_.get(); }
  ScreenErrorController* screenErrorController() const { return screenErrorController_.get(); }
  PairingController* pairingController() const { return pairingController_.get(); }
  DeviceSearchController* deviceSearchController() const { return deviceSearchController_.get(); }
  VideoOutputController* videoOutputController() const { return videoOutputController_.get(); }
  CaptionController* captionController() const { return captionController_.get(); }
  RecPlayController* playController() const { return playController_.get(); }
  DirectRecordController* directRecordController() const { return directRecordController_.get(); }
  AudioOutputController* audioOutputController() const { return audioOutputController_.get(); }
  std::vector<FunctionController*> functionControllers() const;

  // Worker jobs: `query` runs on the worker thread under the object's lock (so stop waits for
  // it), then `result` on the main queue.
  void postToWorker(std::function<void()> query, std::function<void()> result);
  // The worker thread's loop (tests).
  quarn::RunLoop* workerRunLoop() const { return workerLoop_.get(); }

  // Receiver settings kept in the user defaults (a message to an absent model answers 0).
  uint32_t setAudioEsSetting(int64_t index);
  int getAudioEsSetting(int64_t* index) const;
  uint32_t setVideoEsSetting(int64_t index);
  int getVideoEsSetting(uint8_t* index) const;
  uint32_t setAudioDualMonoSetting(int64_t choice);
  int getAudioDualMonoSetting(uint32_t* choice) const;
  uint8_t areaCode() const;
  uint32_t setAreaCode(uint8_t code);
  int clearAreaCode();
  // The PIN is kept as a value because the engine replays and compares it; it goes nowhere
  // but to the engine. Accepted when it lies in -1..9999 taken as 16 bits, else -1.
  uint32_t setParentalPin(int64_t pin);
  int16_t parentalPin() const;
  uint32_t clearParentalPin();
  // Accepted when -1 or 4..20 taken as signed 8 bits, else -1.
  uint32_t setParentalAge(int64_t age);
  int8_t parentalAge() const;
  uint32_t clearParentalAge();
  uint32_t unlockParental(int16_t pin);
  bool parentalUnlocked() const;
  void setParentalUnlocked(bool unlocked);
  // YES when stored, NO when unchanged.
  bool setDeinterlaceUDSetting(bool on);
  bool getDeinterlaceUDSetting() const;
  uint32_t applyDeinterlaceSetting(bool on);
  int setOneSegOnlyMode(bool oneSegOnly);
  int getPcr(uint64_t* pcr);
  // Re-applies every stored setting to the current model, through the setters.
  void loadSavedSetting();
  // Forgets the stored settings, the last channels and the pairing.
  void ClearAllData();

  // Channel switching and the viewing segment.
  void setNextChannel(ChannelRef channel);
  ChannelRef nextChannel() const;
  // The model's result, or -1 when nothing can be tuned.
  int switchChannel();
  int getVideoQuality(int64_t* quality) const;
  int getVideoQualityPeer(int64_t* quality) const;
  void setVideoQualitySetting(int64_t setting);
  int getVideoQualitySetting(uint8_t* setting) const;
  void setVideoQualitySettingPeer(int64_t setting);
  int getVideoQualitySettingPeer(uint8_t* setting) const;
  // Returns the one-segment flag.
  bool setSegmentChange(bool oneseg, bool subDecode);
  int32_t segmentDecodeState() const { return currentSegmentState_.load(); }
  bool getSegmentState() const { return false; }
  int64_t viewMode() const { return 1; }
  ChannelRef lastChannelALL() const;
  ChannelRef lastChannelTR() const { return lastChannelALL(); }
  ChannelRef lastChannelBS() const { return nullptr; }
  ChannelRef lastChannelCS() const { return nullptr; }
  ChannelRef firstChannel() const;
  ChannelRef lastChannel() const;
  struct VideoSizeInfo {
    int64_t width = 1280, height = 720;
    uint8_t aspectWidth = 16, aspectHeight = 9;
  };
  VideoSizeInfo videoSizeInfo() const { return {}; }
  int startStreamTranafer();
  int stopStreamTransfer();
  // Kept for the interface; they do nothing and answer 0 (the other forms below).
  int selectChannelWithUp() { return 0; }
  int selectChannelWithDown() { return 0; }

  // The tuner's firmware update from the file at the URL; 0 or the model's error (-1 without
  // a model).
  int startFirmwareUpdate(const std::string& url);
  int getFirmwareVersion(uint32_t* version);

  // Forwarding accessors (nil, NO or 0 without a model).
  std::optional<quarn::Dictionary> tunerInfo();
  std::optional<quarn::Dictionary> tunerInfoImmediately();
  int refleshFdAccount();
  int getFdAccount(std::optional<quarn::Dictionary>* account);
  int setRemoteNetworkSetting(uint32_t mask, const std::optional<quarn::Dictionary>& udpStatic,
                              const std::optional<quarn::Dictionary>& tcpStatic);
  int getRemoteNetworkSetting(uint32_t* mask, quarn::Dictionary* udpStatic, quarn::Dictionary* tcpStatic);
  std::string baiduStorageAccountUserId();
  void setBaiduStorageAccountUserId(const std::string& id);
  quarn::Dictionary baiduStorageStorageQuota();
  quarn::Dictionary baiduStorageDownloadQuota();
  bool lockBrisca(const std::string& uniqueID);
  void unlockBrisca(const std::string& uniqueID);
  bool checkLockBrisca();
  bool lockBriscaForContent(const std::string& uniqueID, const std::string& contentRes);
  void unlockBriscaForContent(const std::string& uniqueID, const std::string& contentRes);
  bool checkLockBriscaForContent(const std::string& contentRes);

  // Kept for the interface; they do nothing.
  bool deviceSearching() const { return false; }
  int64_t countOfDetectedDevice() const { return 1; }
  int makeMarkOnCurrentDevice() { return 1; }
  int stopFirmwareUpdate() { return 0; }
  // The pairing controller's savePairingInfo.
  void savePairingInfo() { pairingController_->savePairingInfo(); }
  void startConnection(double /*retryInterval*/, int64_t /*retry*/) {}
  void disconnect() {}
  std::optional<quarn::Dictionary> deviceInformation(uint64_t /*index*/) const { return std::nullopt; }
  std::optional<quarn::Dictionary> connectedDeviceInformation() const { return std::nullopt; }
  void setMarkForCurrentDevice(bool /*mark*/) {}
  void setProgramUpdateDelegate(ProgramUpdateDelegate* /*delegate*/) {}
  ProgramUpdateDelegate* programUpdateDelegate() const { return nullptr; }
  std::optional<quarn::Array> emmSchedules() const { return std::nullopt; }
  int startEmmScan(int64_t /*wave*/) { return 0; }
  int stopEmmScan() { return 0; }
  int setTimestamps(const quarn::Array& /*timestamps*/) { return 0; }
  int selectChannelWithChannelUniqId(uint32_t /*channelRefId*/) { return 0; }
  int selectChannelWithServiceId(uint16_t /*serviceId*/, uint16_t /*originalNetworkId*/) { return 0; }
  int selectChannelWithThreeDigitNumber(uint16_t /*threeDigitNumber*/, uint8_t /*branchNumber*/) { return 0; }
  int selectChannelWithFrequency(uint32_t /*frequency*/) { return 0; }

  // --- Accessors beside the function controllers (control_accessors.cpp) ---
  // The cloud-recording service's default user id of the connected tuner: "qvx_" and the
  // lowercase SHA-224 of "model_serial" in hex (60 characters); empty without tuner
  // information.
  std::string defaultUserAccount();
  // The programme on air on the viewed channel (the segment flag of the user defaults); none
  // without a model or on failure.
  std::optional<Event> eventInfo();
  // The programme now on air on a channel, asked of the model with the channel's wave (CS 4,
  // BS 2, any other type 1): 0 and the event, or the model's code with `event` left as it was
  // (0x80000003 without a model or control point).
  uint32_t getCurrentChannelEventInfo(const Channel& channel, Event* event);
  std::optional<quarn::Dictionary> signalStatus() const;
  // Forwarded to the model (0 without one).
  int getNetworkSetting(uint8_t* mode, int* channel2GHz, int* channel5GHz, bool* useDHCP, uint8_t* ipAddress,
                        uint8_t* subnetMask, uint8_t* gateway, uint8_t* dns, char* ssid, uint8_t* ssidLength,
                        uint8_t* freq);
  int setNetworkSetting(uint8_t mode, int channel2GHz, int channel5GHz, bool useDHCP, const uint8_t* ipAddress,
                        const uint8_t* subnetMask, const uint8_t* gateway, const uint8_t* dns, const char* ssid,
                        uint8_t ssidLength, const char* pass, uint8_t passLength, uint8_t freq);
  quarn::Dictionary baiduStoragePlanStatus();

  // --- Recorded contents and the image caches (control_recordings.cpp) ---
  // The model's list (none on failure, an empty list for a tuner without recordings); the
  // thumbnails of recordings no longer listed are dropped in the background.
  std::optional<MediaContentSet> mediaContentList();
  // Deletes the recording's two thumbnails, then the recording (-1 without a model).
  int removeMediaContent(const MediaContent& content);
  // The edited user properties of a recording ("label", "resumeOffset", "viewingState",
  // "protection") to its media server; 0, or -1 without a model or media server link.
  int editMediaContent(const MediaContent& content, const quarn::Dictionary& edited_items);
  // The tuner's logo (kept in the logo cache, user default "logoImages"), else the cached one.
  std::optional<Image> logoImageWithServiceId(uint16_t serviceId, uint16_t originalNetworkId);
  // The cached thumbnail (96 x 54 small, 144 x 81 large); when there is none the tuner's is
  // fetched, scaled and cached in the background and a later request answers it. None while
  // the caches are loaded or saved.
  std::optional<Image> thumbnailImageWithObjectId(const std::string& objectId, bool small);
  // JPEG data of the large cached thumbnail, else the tuner's own thumbnail data.
  std::optional<quarn::Data> thumbnailDataWithObjectId(const std::string& objectId);
  // The caches in files "thumbnailBigCache.bin" and "thumbnailSmallCache.bin" of the caches
  // folder (migrated once from the user defaults), loaded and saved in the background.
  void loadThumbnail();
  void saveThumbnail();
  // A save 10 s later unless a load or save runs now; a pending one is replaced.
  void saveThumbnailIfIdle();
  // Held while the thumbnail caches are loaded or saved.
  std::mutex& thumbnailSaveMutex() { return thumbnailSaveMutex_; }

  // --- Programme guide, reservations and recording control (control_guide.cpp) ---
  std::optional<std::vector<EPGItemRef>> programListWithOriginalNetworkId(uint16_t originalNetworkId,
                                                                          uint16_t serviceId);
  void updateEpgCache();
  std::optional<std::vector<ReservationItemRef>> reservationList();
  // The tuner's new reservation, or null on failure.
  ReservationItemRef createReservation(const ReservationItem& item);
  ReservationItemRef updateReservation(const ReservationItem& item);
  ReservationItemRef deleteReservation(const ReservationItem& item);
  uint32_t stopRecordingWithObjectId(const std::optional<std::string>& objectId);
  uint32_t setRecordQuality(int32_t quality);
  uint32_t getRecordQuality(int32_t* quality);
  uint32_t setRecordingParameter(bool detachable);
  uint32_t getRecordingParameter(bool* detachable);
  uint32_t startEpgScanALl();
  uint32_t startEpgScanTR();
  uint32_t startEpgScanBS();
  uint32_t startEpgScanCS();
  uint32_t stopEpgScanAll();
  uint32_t stopEpgScanTR();
  uint32_t stopEpgScanBS();
  uint32_t stopEpgScanCS();
  // The channel being recorded (a copy from the wave's channel list) and its wave index 0..2;
  // none and -1 when nothing records. 1 without an out channel, else 0 or the model's error.
  int getRecordingChannel(ChannelRef* channel, int64_t* broadcastIndex);
  int getRecordingChannelStateVarsatile(ChannelRef* channel, int64_t* broadcastIndex);

  // --- Tuner storage, mail, messages and device state (control_storage.cpp) ---
  uint32_t getStorageState(uint8_t* state);
  uint32_t getStorageStateStateVarsatile(uint8_t* state);
  // The query on the worker, the result on the main queue; 0 at once.
  int getStorageStateAsync(std::function<void(int result, uint8_t state)> done);
  // Through the tunnel figures read less than 5 s ago are answered again (under a lock).
  uint32_t getStorageCapacity(int64_t* total, int64_t* used, int64_t* free, double* assumedBitrate);
  int getStorageCapacityAsync(
      std::function<void(int result, int64_t total, int64_t used, int64_t free, double assumedBitrate)> done);
  uint32_t formatDrive();
  uint32_t startBoardScan();
  uint32_t stopBoardScan();
  // The titles of the board the last stopped board scan collected; empty when there is none
  // or it cannot be read.
  std::vector<std::string> boardTitles();
  std::optional<std::vector<std::shared_ptr<BroadcastMail>>> emmMails();
  std::optional<std::vector<std::shared_ptr<ReceiverMessage>>> receiverMessages();
  // 0 on failure.
  uint32_t intensity();
  void intensityAsync(std::function<void(uint32_t intensity)> done);
  // The out value is written only on success.
  uint32_t getAttenuator(bool* on);
  uint32_t setAttenuator(bool on);
  uint32_t getWiFiLevel();
  int getBatteryStatus(uint32_t* percent, bool* isCharging);
  // The level (0 low, 1 middle, 2 high) of the battery's millivolts.
  int getBatteryLevel(uint32_t* level, bool* isCharging);
  static uint32_t convertMiliVoltToBatteryLevel(int32_t miliVolt);
  int getUsbPowerStatusOfTuner(bool* powered);
  int setIntervalOfTunerBatteryStateEvent(uint16_t interval);
  int getProtocolVersion(uint16_t* version);
  int getTunerSystemVersion(std::string* version);
  int getTunerModelName(std::string* name);
  void rebootTuner();
  int resetTuner();

 private:
  Control();
  void initialized();
  void post(const char* type, quarn::Dictionary extra = {});
  void postQvjf(const char* type);
  void runAfter(std::chrono::milliseconds delay, std::function<void()> work);
  std::unique_ptr<ControlModel> makeModel(const ControlModel::Options& options);
  ControlModel::Options modelOptions() const;
  void channelListAttempt(uint64_t generation, int attempt);
  void startWorker();
  void stopWorker();

  std::recursive_mutex lock_;
  Hooks hooks_;
  // The model: replaced under lock_ and modelMutex_, read under modelMutex_ alone (a counted
  // reference each). modelCalls_ counts the references held, which stop waits for.
  friend class ModelRef;
  void setModel(std::unique_ptr<ControlModel> model);
  std::shared_ptr<ControlModel> takeModelAfterCalls();
  mutable std::mutex modelMutex_;
  mutable std::condition_variable modelIdle_;
  mutable int modelCalls_ = 0;
  std::shared_ptr<ControlModel> controlModel_;
  std::atomic<bool> hasStarted_{false};
  std::unique_ptr<QvjfClient> qvjfClient_;
  std::recursive_mutex qvjfClientLock_;
  uint16_t eventingPortStart_ = 0;
  uint16_t eventingPortLocal_ = 0, eventingPortRemote_ = 0;
  std::atomic<bool> isReconnect_{false};
  std::atomic<bool> isTunerConnected_{false};
  std::atomic<bool> isTunnelStarted_{false};
  int64_t mStreamSourceTypeForView = 0;
  uint16_t strmPortLocal_ = 0, upnpPortLocal_ = 0, dataPortLocal_ = 0;
  quarn::Dictionary portMap_;
  std::atomic<uint64_t> channelListGeneration_{0};
  quarn::NotificationCenter::ObserverId initializedObserver_ = 0;
  quarn::NotificationCenter::ObserverId listObserver_ = 0;
  std::atomic<bool> deviceSelected_{false};
  std::mutex udnLock_;
  std::string selectedUdn_;  // of the selected device, for the log
  mutable std::mutex nextChannelLock_;
  ChannelRef nextChannel_;
  std::atomic<int32_t> currentSegmentState_{0};
  // Outlives the object in delayed blocks: they do nothing once it is cleared.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  std::unique_ptr<quarn::RunLoop> workerLoop_;
  std::thread worker_;

  // The image caches; created by loadThumbnail. Their loads, saves, additions and prunings run
  // on one serial queue of Control's, which its destruction stops and joins first.
  quarn::DispatchQueue& imageQueue();
  void stopImageQueue();
  std::unique_ptr<quarn::DispatchQueue> imageQueue_;
  std::optional<Image> cachedThumbnail(const std::string& objectId, bool small);
  void addThumbnails(const std::string& objectId, const quarn::Data& data);
  std::mutex imageCachesLock_;
  std::shared_ptr<ImageManager> logoImageManager_, thumbnailImageManager_, thumbnailSmallImageManager_;
  std::mutex thumbnailSaveMutex_;
  std::atomic<uint64_t> thumbnailSaveGeneration_{0};
  // The storage capacity cache of the tunnel.
  std::mutex hddLock_;
  int64_t hddTotal_ = 0, hddUsed_ = 0, hddFree_ = 0;
  double hddAssumedBitrate_ = 0;
  std::optional<double> lastHddCapacityGotTime_;
  int getRecordingChannelWith(bool versatile, ChannelRef* channel, int64_t* broadcastIndex);

  std::unique_ptr<ChannelScanController> channelScanController_;
  std::unique_ptr<RelayStatioinSearchController> relayStationSearchController_;
  std::unique_ptr<NetworkSettingController> networkSettingController_;
  std::unique_ptr<AffiliationSearchController> affiliationSearchController_;
  std::unique_ptr<ScreenErrorController> screenErrorController_;
  std::unique_ptr<PairingController> pairingController_;
  std::unique_ptr<DeviceSearchController> deviceSearchController_;
  std::unique_ptr<VideoOutputController> videoOutputController_;
  std::unique_ptr<CaptionController> captionController_;
  std::unique_ptr<RecPlayController> playController_;
  std::unique_ptr<DirectRecordController> directRecordController_;
  std::unique_ptr<AudioOutputController> audioOutputController_;
};

}  // namespace mirsk
