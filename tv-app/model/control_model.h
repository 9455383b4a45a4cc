// ControlModel, the receiver model's facade for one connection. Its full form (create) owns the
// receiver engine's receiver and observer, the network-tuner transport and the search manager,
// re-creates the receiver for another source type replaying the settings cache, and turns the
// manager's and the transport's callbacks into device-delegate calls and cautions. Its tuner
// operations do not go through the receiver engine: device information and firmware come from
// the connection manager; power, SIM and firmware requests from the native transport; the
// tuner's Wi-Fi setting, its remote-access port rules and the remote-viewing account from the
// control point's settings operations. All run on the caller's thread and block while the
// tuner answers. The remote-viewing account's fields stay opaque bytes (enciphered by the
// tuner): they are stored in "FdAccount" as they came and never logged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/event.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/network-tuner/dmx_param.h"
#include "tv-app/network-tuner/provider_settings.h"
#include "tv-app/receiver-control/control/client_main_control.h"
#include "tv-app/receiver-control/control/velmora_notes.h"
#include "tv-app/receiver/platform/pd_clients.h"
#include "tv-app/remote/connection_manager.h"
#include "tv-app/remote/search_manager.h"

class NativeTransportImpl;
class IServiceProvider;

namespace mirsk {

class ConnectionManager;
class ControlModel;
class TransportLink;
class ProviderSettingsClient;
class TransportTunerClient;
class VelmoraObserver;

inline constexpr const char* kControlModelOutputVolumeDidChangeNotification =
    "ControlModelOutputVolumeDidChangeNotification";
inline constexpr const char* kTunerDeviceListChangedNotification = "TunerDeviceListChangedNotification";
inline constexpr const char* kVelmoraInformationCaution = "VelmoraInformation::CAUTION";
inline constexpr uint32_t kControlNotSupported = 0x80000001;
inline constexpr uint32_t kControlNoProvider = 0x80000003;
inline constexpr const char* kFdAccountKey = "FdAccount";

// The tuner's Wi-Fi setting and one port transfer rule of the remote-access setting, as the
// service provider's settings operations take them.
using CWlanInfo = ::CWlanInfo;
using PortTransRule = DMXParam::PortTransRule;

// The remote-viewing account as the tuner returns it: five opaque byte fields.
struct FdXmppAccount {
  quarn::Data server, port, userName, password, resourceId;
};

// The control point's tuner settings operations (answers 0 or the control point's error).
class TunerSettingsClient {
 public:
  virtual ~TunerSettingsClient() = default;
  virtual uint32_t getWlanInfo(CWlanInfo& info) = 0;
  virtual uint32_t setWlanInfo(const CWlanInfo& info) = 0;
  virtual uint32_t getRemoteSetting(uint32_t& mask, PortTransRule& udp, PortTransRule& tcp) = 0;
  virtual uint32_t setRemoteSetting(uint32_t mask, const PortTransRule& udp, const PortTransRule& tcp) = 0;
  virtual uint32_t getFdXmppAccount(FdXmppAccount& account) = 0;
};

// The tuner's reception state as the native transport reads it.
struct TunerSignalStatus {
  bool locked = false;
  int8_t cnr = 127;  // 127 when unknown
  double ber = 0;
  uint32_t frequency = 0;
  uint32_t agc = 0;
  uint32_t bitrate = 0;
  bool needNetworkStationSearch = false;
};

// The native transport's tuner operations (answers unchanged; 0x80000001 where unsupported).
class TunerTransportClient {
 public:
  virtual ~TunerTransportClient() = default;
  virtual uint32_t GetTunerState(TunerSignalStatus& /*status*/) { return 0x80000001; }
  virtual uint32_t GetVersionInformation(uint16_t* protocol, uint16_t* other) = 0;
  virtual uint32_t FirmwareUpdateRequest(const std::string& pathUtf8) = 0;
  virtual uint32_t FirmwareRebootRequest() = 0;
  virtual uint32_t TunerInitializeRequest() = 0;
  virtual uint32_t GetBatteryState(uint32_t* percent, bool* charging, int32_t* milliVolt) = 0;
  virtual uint32_t GetUsbPowerState(bool* powered) = 0;
  virtual uint32_t StartBatteryMonitoring(uint16_t interval) = 0;
  virtual uint32_t StopBatteryMonitoring() = 0;
  virtual uint32_t GetSimInsertion(uint8_t* inserted) = 0;
  virtual uint32_t SetOneSegOnlyStatus(bool oneSegOnly) = 0;
};

// What the model tells the connection's owner (Control) of the tuner device.
class DeviceDelegate {
 public:
  virtual ~DeviceDelegate() = default;
  virtual void deviceFound() = 0;
  virtual void deviceSearchTimeOver() = 0;
  virtual void deviceConnectionFailed(void* device, int reason) = 0;
  virtual void deviceDisconnected(void* device) = 0;
  virtual void deviceUncommunicatable(void* device) = 0;
};

// The transport's side of a channel switch: the dual-mono request and the opening of the
// channel's URL (the native transport in the product, a double in tests).
class ChannelTransport {
 public:
  virtual ~ChannelTransport() = default;
  virtual uint32_t setDualMonoMode(uint8_t mode) = 0;
  virtual uint32_t setChannel(const DMXParam::Channel& channel) = 0;
};

// The transport's side of recorded playback and of the recording settings (the native
// transport in the product, a double in tests).
class ContentTransport {
 public:
  virtual ~ContentTransport() = default;
  virtual uint32_t setDualMonoMode(uint8_t mode) = 0;
  virtual uint32_t setMediaContent(const DMXParam::DmsContent& content, uint64_t offset) = 0;
  virtual uint32_t pauseStreamRecv(bool pause) = 0;
  virtual uint32_t setRecordQuality(int32_t quality) = 0;
  virtual uint32_t getRecordQuality(int32_t* quality) = 0;
  virtual uint32_t setRecordParameter(bool detachable) = 0;
  virtual uint32_t getRecordParameter(bool* detachable) = 0;
};

class BroadcastMail;
class ReceiverMessage;
using MediaContentSet = std::vector<MediaContentRef>;

inline constexpr const char* kWillSelectMediaContentNotification = "WillSelectMediaContentNotification";
inline constexpr const char* kDidSelectMediaContentNotification = "DidSelectMediaContentNotification";
inline constexpr const char* kDmsReservationObjectIdKey = "DmsReservationObjectId";
inline constexpr const char* kCloudRecordQualityKey = "UDKeyForCloudRecordQuality";

// The channel and the cloud services' usage-event channel record: a channel with the record's
// original network id, service id, three-digit and physical numbers and frequency (reference
// id and broadcast type from them, everything else empty), and the record of those five
// fields of a channel (both texts empty, the flag clear).
struct ChannelInfo;
ChannelRef channelWithChannelInfo(const ChannelInfo& info);
ChannelInfo channelInfoOf(const Channel& channel);

inline constexpr const char* kWillSelectChannelNotification = "WillSelectChannelNotification";
inline constexpr const char* kDidSelectChannelNotification = "DidSelectChannelNotification";
inline constexpr const char* kControlModelDidStopPreviewNotification = "ControlModelDidStopPreviewNotification";

// The channel scan's progress (the channel scan controller): the dictionary carries
// "progress" (0 to 1) and "channelList" while scanning, "Cancelled" ("YES") when the scan was
// stopped; the model rides beside it as the dictionaries' "model".
class ScanDelegate {
 public:
  virtual ~ScanDelegate() = default;
  virtual void scanScanning(const quarn::Dictionary& info, ControlModel* model) = 0;
  virtual void scanFinished(const quarn::Dictionary& info, ControlModel* model) = 0;
};

// Told of each programme update of a service, before the notification.
class ProgramUpdateDelegate {
 public:
  virtual ~ProgramUpdateDelegate() = default;
  virtual void programUpdateWithServiceId(uint16_t serviceId) = 0;
};

// The receiver engine's factory as the model uses it: ClientMainControl in the product, a
// double in tests.
class ReceiverFactory {
 public:
  virtual ~ReceiverFactory() = default;
  // Null when no receiver can be made.
  virtual IReceiverControl* createReceiver(ReceiverCreateParam& param) = 0;
  virtual void destroyReceiver(IReceiverControl* receiver) = 0;
};
// ClientMainControl's table; null when it cannot be created.
std::unique_ptr<ReceiverFactory> makeClientMainControl();

// The model's facade for one tuner connection. The full form (create) owns the receiver and
// its observer, the network-tuner transport and the connection manager; its delegates are not
// owned and must outlive the model (or be cleared). The model does not lock: construction,
// re-creation and termination must not overlap. Engine notes arrive on the receiver's task
// thread, receiving-status reports on the global queue.
class ControlModel : public ConnectionDelegate, public ServiceObserverDelegate {
 public:
  struct SurfaceFullsegVideo {
    void* surface = nullptr;
    RectPoint src_crop{}, dst_position{}, dst_crop{};
    int32_t angle = 0;
  };
  struct SurfaceFullsegCaption {
    void* surface = nullptr;
    RectPoint dst_position{};
    int32_t layout = 0;
  };
  // The settings a receiver re-creation replays.
  struct SetValueCache {
    SurfaceFullsegVideo videoOutputPosition;
    SurfaceFullsegCaption fullsegSubtitleOutputPosition;
    SurfaceFullsegCaption fullsegTextSuperOutputPosition;
    int32_t playEsIndexOnMultiVideoEs = 0;
    int32_t playEsIndexOnMultiAudioEs = 0;
    int32_t subtitleSetting = 0;
    int32_t textSuperSetting = 0;
    int16_t parentalPinSetting = 0;
    uint8_t parentalAgeSetting = 0;
    int32_t dualMonoSetting = 0;
    float volume = 0.0f;
    bool mute = false;
  };
  struct Options {
    int32_t streamSourceType = 260;  // 259 or 260
    bool enableFullsegBML = false;
    DeviceDelegate* deviceDelegate = nullptr;
    bool inLocal = true;
    uint16_t hostPort = 0;
    uint16_t port = 0;  // not used
    uint16_t upnpPort = 0;
    bool isCloudRecPlayMode = false;
    // Whether the tuner-server link is up (the shell's DaemonAccess); none answers 0.
    std::function<int()> tunerConnectionState;
    // Whether the tuner server is ready (recreateVelmora); none answers false.
    std::function<bool()> isServerReady;
  };
  using FactoryMaker = std::function<std::unique_ptr<ReceiverFactory>()>;

  // The full initialiser; null when no receiver factory can be made, or in tunnel mode with a
  // stored "UDN" when the transport has no service provider.
  static std::unique_ptr<ControlModel> create(const Options& options,
                                              FactoryMaker factory = makeClientMainControl);

  // The tuner operations over the given parts alone (no receiver). None of the three is
  // owned; each may be none.
  ControlModel(ConnectionManager* connectionManager, TunerSettingsClient* serviceProvider,
               TunerTransportClient* transport);
  ~ControlModel() override;
  ControlModel(const ControlModel&) = delete;
  ControlModel& operator=(const ControlModel&) = delete;

  // Receiver management.
  bool remakeReceiverControlWithStreamSourceType(int32_t type);
  bool recreateVelmora(bool isOriginalMpeg2);
  int32_t currentStreamSourceType() const { return currentStreamSourceType_.load(); }
  bool finalizing() const { return finalizing_.load(); }
  bool isLocal() const { return inLocal_; }
  std::shared_ptr<IServiceProvider> getServiceProvider();
  // The receiver for one call (a counted reference), or none.
  std::shared_ptr<IReceiverControl> currentReceiver() const;
  NativeTransportImpl* nativeTransport() const { return mNativeTransport.get(); }
  ConnectionManager* connectionManager() const { return connectionManager_; }

  // Teardown: once; a second call does nothing.
  void term();
  void saveTsInfo() {}
  void resetTsInfo();

  // The connection manager's side.
  void selectDevice(const TunerDevice& device);
  void setPassTunerDisconnect(bool pass);
  bool passTunerDisconnect() const { return passTunerDisconnect_.load(); }
  void setTunerSIMManager(std::shared_ptr<void> manager);
  std::shared_ptr<void> tunerSIMManager();

  // ConnectionDelegate
  void DeviceListChanged(int kind, const std::vector<TunerDevice>& devices) override;
  void SearchFinished() override;
  void Connected() override;
  void ConnectFailed(int reason) override;
  void setPassDisconnect(bool pass) override { setPassTunerDisconnect(pass); }
  // ServiceObserverDelegate (the control point's events).
  void serviceEventObserverEventRaised(const _ServiceProviderEventArg* event) override;
  void Disconnected() { Disconnected(false); }
  void Disconnected(bool serverError);
  void Uncommunicatable();
  void tunnelClosed(uint32_t reason);
  // An engine note (from the observer, on the receiver's task thread).
  int32_t notify(const IVelmoraNote* note);
  // Not owned; cleared by its owner.
  void setProgramUpdateDelegate(ProgramUpdateDelegate* delegate) { programUpdateDelegate_.store(delegate); }
  ProgramUpdateDelegate* programUpdateDelegate() const { return programUpdateDelegate_.load(); }
  // The last signal-status dictionary (none before the first): "EventSignalLevelCnrValueInChar",
  // "EventSignalLevelLockValueInBOOL", "EventSignalLevelBerValueInDouble",
  // "EventSignalLevelFreqValueInUInt", "EventSignalLevelAgcCValueInUInt", and the bit rate
  // (transport reports) or the affiliation-scan request (updateSignalStatus).
  std::optional<quarn::Dictionary> signalStatus() const;
  // Reads the tuner state and keeps it as the signal status; posts nothing; a failed read
  // keeps the old one.
  void updateSignalStatus();
  // The transport's reports (on its reporting thread): the tuner status becomes the signal
  // status and "EventSignalStatusNotification"; the battery "EventBatteryStatusNotification".
  void tunerStatusArrived(const TunerSignalStatus& status);
  void batteryStatusArrived(bool charging, int32_t percent, int32_t milliVolt);
  // The tuner-busy caution (main code 512).
  void raiseTunerBusyNotification();

  // Settings: the engine's result unchanged unless said otherwise; -1 or 0x80000000 without a
  // receiver as each operation's contract gives; cached values are written before the call.
  uint32_t setAreaCode(uint8_t code);
  uint32_t setSegmentChange(int32_t state, bool isManual);
  uint32_t setVolume(float volume, int32_t segment);
  uint32_t setMute(bool mute, int32_t segment);
  uint32_t setAudioDelay(int32_t delay);
  uint32_t setFont(int32_t kind, const char* path);
  uint32_t setFilePath(int32_t kind, const char* path, uint32_t size);
  uint32_t setVideoOutputPosition(void* surface, RectPoint inCropRect, RectPoint dstPosition,
                                  RectPoint outCropRect, int32_t angle, bool isOneseg);
  uint32_t setFullsegSubtitleOutputPosition(void* surface, RectPoint dstPosition, int32_t layout);
  uint32_t setFullsegTextSuperOutputPosition(void* surface, RectPoint dstPosition, int32_t layout);
  uint32_t setOnesegSubtitleOutputPosition(void* surface, RectPoint dstPosition, int32_t layout,
                                           uint32_t backgroundColor, uint32_t backgroundColorEmpty);
  uint32_t repaintVideo();
  uint32_t setParentalPin(int16_t pin);
  uint32_t getParentalPin(int16_t* pin);
  uint32_t clearParentalPin();
  uint32_t setParentalAge(uint8_t age);
  uint32_t getParentalAge(uint8_t* age);
  uint32_t clearParentalAge();
  uint32_t unlockParental(int16_t pin);
  uint32_t setPlayEsIndexOnMultiVideoEs(int32_t index);
  uint32_t setPlayEsIndexOnMultiAudioEs(int32_t index);
  // Always 0.
  uint32_t setDualMonoMode(int32_t mode);
  uint32_t setSubtitleSetting(int32_t setting);
  uint32_t setTextSuperSetting(int32_t setting);
  uint32_t setFullhdRendering(bool on);
  bool setCloudRecPlayMode(bool on);
  uint32_t getAutoMessage(IReceiverParam* param);
  uint32_t getSubtitleInfo(IReceiverParam* param);
  uint32_t getTextSuperInfo(IReceiverParam* param);
  uint32_t setAudioStereoMode(IReceiverParam* param);
  uint32_t setMovieQualityImprovement(IReceiverParam* param);
  // 0 with the value, or -1 for any failure or a null pointer.
  int getPcr(uint64_t* pcr);
  bool parentalUnlocked() const { return parentalUnlocked_.load(); }
  void setParentalUnlocked(bool unlocked) { parentalUnlocked_.store(unlocked); }
  int32_t segmentSelectMode() const { return segmentSelectMode_.load(); }
  int32_t nextSelectChannelDualMonoMode() const { return nextSelectChannelDualMonoMode_.load(); }
  // A copy: the setters write the cache on whichever thread calls them.
  SetValueCache setValueCache() const {
    std::lock_guard<std::mutex> g(setValueCacheLock_);
    return setValueCache_;
  }
  // Kept for the interface: not supported (0x80000005), no effect.
  uint32_t deleteNvram(int32_t /*kind*/ = 0, const uint16_t* /*networkIds*/ = nullptr) { return 0x80000005; }
  uint32_t setStoragePath(const char* /*storagePath*/ = nullptr, const char* /*cachePath*/ = nullptr) {
    return 0x80000005;
  }
  uint32_t executeBmlOperateRam(int32_t /*affiliationId*/ = 0, const uint16_t* /*networkIdArray*/ = nullptr,
                                int32_t* /*resultIdArray*/ = nullptr) {
    return 0x80000005;
  }
  uint32_t setBmlFirstRequiredInfo(const char* /*makerId*/ = nullptr, const char* /*makerIdForHTML*/ = nullptr,
                                   const char* /*userAgent*/ = nullptr,
                                   const char* /*userAgentForHTML*/ = nullptr, const char* /*imei*/ = nullptr,
                                   bool /*enableRotationFlag*/ = false) {
    return 0x80000005;
  }
  uint32_t setBmlOutputPosition(void* /*surface*/ = nullptr, RectPoint /*inCropRect*/ = {},
                                RectPoint /*dstPosition*/ = {}, RectPoint /*outCropRect*/ = {},
                                int32_t /*angle*/ = 0, bool /*isOneseg*/ = false) {
    return 0x80000005;
  }
  // Kept for the interface: answers 0 and does nothing.
  uint32_t setCaptionView(void* /*view*/, int32_t /*type*/) { return 0; }

  // The channel road. switchChannel: 0 when the switch was started, -1 without a receiver;
  // "WillSelectChannelNotification" on the caller's thread, then (after the dual-mono request
  // on the global queue) the transport opens the URL and "DidSelectChannelNotification" follows
  // on the main queue with the engine's answer in "err", and the guide-cache refresh is moved to
  // 180 s later. "Channel" in both is the channel's archive.
  int switchChannel(const Channel& channel, int64_t videoQuality);
  // Appends the stream parameters to the URL field, keeping at most its first 511 bytes and
  // never a partial UTF-8 character.
  void addUrlParameter(DMXParam::Channel* channel, int64_t videoQuality);
  void addUrlParameterRec(DMXParam::DmsContent* content, int64_t videoQuality);
  static void setDualMonoStr(std::string* text, int32_t dualMonoSetting);
  // A quality above 8 (or below 0) leaves the text unchanged.
  static void setVideoQualityStr(std::string* text, int64_t videoQuality);
  static void appendBounded(char* field, size_t size, const std::string& text);
  int startPreview();
  int stopPreview();
  DMXParam::Channel lastSelectedChannel() const;
  void setLastSelectedChannel(const DMXParam::Channel& channel);
  uint64_t lastStartOffset() const { return lastStartOffset_.load(); }
  // The guide-cache refresh (counted; the guide's model takes it over).
  // Cancels the pending delayed refresh, then refreshes the provider's guide cache (counted).
  void updateEpgCache();
  int epgCacheUpdates() const { return epgCacheUpdates_.load(); }
  // The delayed calls of the refresh: schedule answers an id that cancel takes (default: a
  // timer on the main run loop).
  struct Scheduler {
    std::function<uint64_t(std::chrono::milliseconds, std::function<void()>)> schedule;
    std::function<void(uint64_t)> cancel;
  };
  void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }
  // Tests: the transport of the channel road and the receiver (not owned); a model without a
  // receiver type takes `streamSourceType` with it.
  void setChannelTransport(ChannelTransport* transport) { channelTransport_ = transport; }
  void setReceiverControlForTesting(IReceiverControl* receiver, bool inLocal = true, int32_t streamSourceType = 260);
  // Whether the model works through the remote tunnel's remotable tuner.
  bool deliveryOutside() const;

  // Channel scans and lists (the control point's result unchanged; 0x80000003 without one).
  int setChannelScanDelegate(ScanDelegate* delegate);
  uint32_t channelScan(int32_t wave, uint8_t areaCode, bool rescan);
  uint32_t finishChannelScan();
  uint32_t abortChannelScan();
  // 0 to 39, else -1 without a call.
  uint32_t startRelayStationSearch(int32_t channel);
  // Terrestrial, BS and CS in that order; 0x80000000 without a control point. With canFail a
  // failed wave returns its code at once and out is untouched; without it every wave read is
  // delivered and the CS query's result returned.
  uint32_t getChannelList(ChannelArray* out, bool canFail);
  std::optional<ChannelArray> getChannelList();
  // 255 when it fails or there is no control point.
  uint8_t getAreaCode();
  // 0xFFFFFFFF when the engine does not know the frequency or there is no receiver.
  uint32_t physicalChannelNumberFromFrequency(uint32_t frequency);
  // Hands the terrestrial channel records to the engine (wave flag 1); the engine's result
  // (0x80000002 for an empty list).
  uint32_t setChannelList(const IReceiverParam::Channel* records, int count);
  // The engine's programmes of a service in a window; none without a receiver or when the
  // engine fails. The records go with the list.
  using ProgramList = std::shared_ptr<CReceiverProgramList>;
  ProgramList getEventList(uint16_t networkId, uint16_t serviceId, int64_t start, int32_t duration,
                           uint32_t countLimit);
  // The programme on air on the viewed channel, from the control point; none on failure.
  std::optional<Event> getWatchingEventWithSegment(bool oneseg);
  bool isChannelScanning() const { return isChannelScanning_.load(); }
  void setIsChannelScanning(bool scanning) { isChannelScanning_.store(scanning); }
  bool isEpgScanning() const { return isEpgScanning_.load(); }
  // A guide update this application started is running: from the asking for its start (until
  // a refusal) to its stop or its end (finished or cancelled). The tuner's own updates, whose
  // progress the control point reports the same way, do not count.
  bool isEpgUpdateRunning() const { return epgUpdateRunning_.load(); }
  void scanProgressEventRaised(const _ServiceProviderEventArg& event);
  void detectTsIdDoesNotMatchToSelectedChannel();
  // Tests: the control point of the scans and lists.
  void setServiceProviderForTesting(std::shared_ptr<IServiceProvider> provider) {
    serviceProviderForTesting_ = std::move(provider);
  }

  std::optional<quarn::Dictionary> tunerInfo();
  std::optional<quarn::Dictionary> tunerInfoImmediately();
  int getFirmwareVersion(uint32_t* version);
  int getProtocolVersion(uint16_t* version);
  int getTunerSystemVersion(std::string* version);
  int getTunerModelName(std::string* name);
  int updateFirmware(const std::string& path);
  void rebootTuner();
  int resetTuner();
  int getBatteryStatus(uint32_t* percent, bool* isCharging);
  int getBatteryPercent(uint32_t* percent, bool* isCharging, int32_t* miliVolt);
  int getUsbPowerStatusOfTuner(bool* powered);
  int setIntervalOfTunerBatteryStateEvent(uint16_t interval);
  int getSimInsertion(uint8_t* inserted);
  int setOneSegOnlyMode(bool oneSegOnly);

  // The four address buffers hold 4 bytes each, the SSID buffer 33.
  int getNetworkSetting(uint8_t* mode, int* channel2GHz, int* channel5GHz, bool* useDHCP,
                        uint8_t* ipAddress, uint8_t* subnetMask, uint8_t* gateway, uint8_t* dns,
                        char* ssid, uint8_t* ssidLength, uint8_t* freq);
  // An SSID over 32 or a passphrase over 64 bytes is refused (0x80000001) and nothing is sent.
  int setNetworkSetting(uint8_t mode, int channel2GHz, int channel5GHz, bool useDHCP,
                        const uint8_t* ipAddress, const uint8_t* subnetMask, const uint8_t* gateway,
                        const uint8_t* dns, const char* ssid, uint8_t ssidLength, const char* pass,
                        uint8_t passLength, uint8_t freq);
  int getRemoteNetworkSetting(uint32_t* mask, quarn::Dictionary* udpStatic, quarn::Dictionary* tcpStatic);
  // A host over 1023 bytes is refused (0x80000001) and nothing is sent.
  int setRemoteNetworkSetting(uint32_t mask, const std::optional<quarn::Dictionary>& udpStatic,
                              const std::optional<quarn::Dictionary>& tcpStatic);

  static std::optional<quarn::Dictionary> FdAccount();
  int getFdAccount(std::optional<quarn::Dictionary>* account);
  int refleshFdAccount();

  std::string baiduStorageAccountUserId();
  void setBaiduStorageAccountUserId(const std::string& id);
  quarn::Dictionary baiduStorageStorageQuota();
  quarn::Dictionary baiduStorageDownloadQuota();
  quarn::Dictionary baiduStoragePlanStatus();
  bool lockBrisca(const std::string& uniqueID);
  void unlockBrisca(const std::string& uniqueID);
  bool checkLockBrisca();
  bool lockBriscaForContent(const std::string& uniqueID, const std::string& contentRes);
  void unlockBriscaForContent(const std::string& uniqueID, const std::string& contentRes);
  bool checkLockBriscaForContent(const std::string& contentRes);

  // --- Recorded contents (0 or the provider's code; -1 without provider or receiver) ---
  // A failure (0x80000007: not cached yet) and an empty answer both leave out as it was.
  int getMediaContentList(std::optional<MediaContentSet>* out);
  int removeMediaContent(const MediaContent& content);
  // "label", "protection", "resumeOffset", "viewingState"; the server edit runs on the global
  // queue and is not awaited; the list's own object takes the offset and the state at once.
  int editMediaContent(const MediaContent& content, const quarn::Dictionary& editedItems);
  // 0 when requested: "WillSelectMediaContentNotification" at once, then on the main queue the
  // transport opens the recording and "DidSelectMediaContentNotification" carries the engine's
  // answer (a failed open posts nothing more).
  int selectMediaContentToPlay(const MediaContentRef& content, uint64_t startPosition, int64_t videoQuality,
                               bool forTrickplay);
  // 90 kHz ticks: the engine's position times 90 plus the start position; -1 on failure.
  int64_t getCurrentPositionOfMedia();
  int pause();
  int resume();
  std::optional<quarn::Data> getLogo(uint16_t serviceId, uint16_t originalNetworkId);
  // Up to 6 tries, 1 s apart while the tuner has it not ready; blocks meanwhile.
  std::optional<quarn::Data> thumbnailWithObjectId(const std::string& objectId);
  // The waits between thumbnail tries (default: sleeping the calling thread).
  void setSleep(std::function<void(std::chrono::milliseconds)> sleep) { sleep_ = std::move(sleep); }
  // Tests: the transport of recorded playback and of the recording settings (not owned).
  void setContentTransport(ContentTransport* transport) { contentTransport_ = transport; }

  // --- Programme guide, reservations and recording control ---
  uint32_t getProgramList(std::optional<std::vector<EPGItemRef>>* out, uint16_t originalNetworkId,
                          uint16_t serviceId);
  static EPGItemRef epgItemWithReseiverParamProgram(const DMXParam::Program& program, uint16_t originalNetworkId,
                                                    uint16_t serviceId);
  uint32_t startEpgScanWithBroadcastWave(int32_t wave);
  uint32_t stopEpgScanWithBroadcastWave(int32_t wave);
  uint32_t getCurrentProgramInfo(int32_t wave, uint16_t networkId, uint16_t serviceId, DMXParam::Program* out);
  uint32_t getReservationList(std::optional<std::vector<ReservationItemRef>>* out);
  static ReservationItemRef reservationItemWithReseiverParamDmsReservation(const DMXParam::DmsReservation* record);
  // Action 0 create, 1 update, 2 delete. A text that does not fit its field (an object id over
  // 511 or a label over 120 bytes) is refused with 0x80000001 and nothing is sent.
  uint32_t reserveWithReservationItem(const ReservationItem& item, int32_t action, ReservationItemRef* newItem);
  uint32_t createReservation(const ReservationItem& item, ReservationItemRef* newItem);
  uint32_t updateReservation(const ReservationItem& item, ReservationItemRef* newItem);
  uint32_t deleteReservation(const ReservationItem& item, ReservationItemRef* newItem);
  int saveReservationList() { return 0; }
  // 0x80000001 unless the guide item or the event describes a programme.
  uint32_t startDirectRecordingWithChannel(const Channel& channel, const std::optional<Event>& eventInfo,
                                           const EPGItemRef& epgItem, bool useCloudStorage);
  uint32_t stopRecordingWithObjectId(const std::optional<std::string>& objectId);
  uint32_t getRecordState(int32_t* state, int32_t* wave, uint16_t* serviceId);
  uint32_t getRecordStateVarsatile(int32_t* state, int32_t* wave, uint16_t* serviceId);
  uint32_t setRecordQuality(int32_t quality);
  uint32_t getRecordQuality(int32_t* quality);
  uint32_t setRecordingParameter(bool detachable);
  uint32_t getRecordingParameter(bool* detachable);

  // --- Tuner storage, mail, messages and device state (0x80000003 without provider) ---
  uint32_t getStorageState(uint8_t* state);
  uint32_t getStorageStateStateVarsatile(uint8_t* state);
  uint32_t getStorageCapacity(int64_t* total, int64_t* used, int64_t* free, double* assumedBitrate);
  // The provider's storage formatting (Control's formatDrive).
  uint32_t formatTunerStorage();
  uint32_t startBoardScan();
  uint32_t stopBoardScan();
  // The board titles the last stopped board scan collected.
  uint32_t getBoardTitles(std::vector<std::string>* out);
  uint32_t getEmmMails(std::optional<std::vector<std::shared_ptr<BroadcastMail>>>* out);
  uint32_t getReceiverMessages(std::optional<std::vector<std::shared_ptr<ReceiverMessage>>>* out);
  int getIntensity(uint32_t* intensity);
  uint32_t getAttenuator(bool* on);
  uint32_t setAttenuator(bool on);
  uint32_t getWiFiLevel();
  // ConnectionDelegate: the storage state through Control's worker; the disk prompt's format.
  void getStorageStateAsync(std::function<void(int error, int state)> done) override;
  void formatDrive() override { formatTunerStorage(); }

 private:
  ControlModel();
  // The receiver of the source type, initialised and observed; null when none can be made.
  std::shared_ptr<IReceiverControl> makeReceiver(int32_t type, bool enableFullsegBML);
  void publishReceiver(std::shared_ptr<IReceiverControl> receiver);
  void retireReceiver();
  void setTunerModule();
  uint32_t setOnReceiver(IReceiverParam& param);
  void stopTransport();
  void postCaution(quarn::Dictionary info);
  static void onTunerStatus(void* self, const void* status);
  static void onReceivingStatus(void* self, int32_t type, int32_t command);

  // The full form's parts; the transport is destroyed last.
  std::unique_ptr<NativeTransportImpl> mNativeTransport;
  std::shared_ptr<ReceiverFactory> clientMainControl_;
  // The receiver has one owner, the model, which replaces it (remakeLock_ held) and ends it;
  // readers on any thread take a counted reference under receiverLock_ for each call.
  struct ReceiverEnd {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
  };
  static constexpr std::chrono::seconds kReceiverEndBound{10};
  mutable std::mutex receiverLock_;
  std::shared_ptr<IReceiverControl> receiverControl_;
  std::shared_ptr<ReceiverEnd> receiverEnd_;
  std::mutex remakeLock_;
  int32_t epgScanBroadcastWave_ = 0;
  std::shared_ptr<VelmoraObserver> velmoraObserver_;
  std::atomic<bool> parentalUnlocked_{false};
  std::atomic<bool> finalizing_{false};
  DeviceDelegate* deviceDelegate_ = nullptr;
  std::shared_ptr<BZSearchManager> mConnectionManager;
  std::unique_ptr<TransportLink> transportLink_;
  std::unique_ptr<ProviderSettingsClient> settingsClient_;
  std::unique_ptr<TransportTunerClient> tunerClient_;
  std::atomic<int32_t> segmentSelectMode_{0};
  bool inLocal_ = true;
  int32_t storageState_ = 0;
  template <class Change>
  void updateSetValueCache(Change&& change) {
    std::lock_guard<std::mutex> g(setValueCacheLock_);
    change(setValueCache_);
  }
  mutable std::mutex setValueCacheLock_;
  SetValueCache setValueCache_;
  bool mIsCloudRecPlayMode = false;
  std::atomic<bool> passTunerDisconnect_{false};
  std::atomic<int32_t> currentStreamSourceType_{0};
  std::atomic<int32_t> nextSelectChannelDualMonoMode_{0};
  std::mutex simLock_;
  std::shared_ptr<void> tunerSIMManager_;
  std::function<bool()> isServerReady_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // Counts switches and stops: a switch still on its way to the transport opens the stream only
  // while no later switch or stop came, so a stop is never undone by a switch begun before it.
  std::atomic<uint64_t> selectionTicket_{0};
  // Held by a switch's dual-mono request on the global queue, which outlives no model: term
  // closes it under the lock, so an end waits for a request running now and later ones do
  // nothing.
  struct BackgroundGate {
    std::mutex lock;
    bool open = true;
  };
  std::shared_ptr<BackgroundGate> background_ = std::make_shared<BackgroundGate>();

  // Scans, notes and events.
  std::shared_ptr<IServiceProvider> controlPoint();
  std::atomic<ProgramUpdateDelegate*> programUpdateDelegate_{nullptr};
  mutable std::mutex signalLock_;
  std::optional<quarn::Dictionary> signalStatus_;
  void runLater(std::chrono::milliseconds delay, std::function<void()> work);
  std::atomic<ScanDelegate*> scanDelegate_{nullptr};
  std::atomic<bool> isChannelScanning_{false};
  std::atomic<bool> isEpgScanning_{false};
  std::atomic<bool> epgUpdateRunning_{false};
  std::atomic<int32_t> storageStateNow_{0};
  std::shared_ptr<IServiceProvider> serviceProviderForTesting_;

  // The channel road.
  void scheduleEpgCacheUpdate();
  void cancelEpgCacheUpdate();
  mutable std::mutex lastSelectedLock_;
  DMXParam::Channel lastSelectedChannel_{};
  std::atomic<uint64_t> lastStartOffset_{0};
  std::atomic<int> epgCacheUpdates_{0};
  // Recorded playback.
  ContentTransport* contentTransport();
  ContentTransport* contentTransport_ = nullptr;
  std::unique_ptr<ContentTransport> nativeContentTransport_;
  std::function<void(std::chrono::milliseconds)> sleep_;
  std::mutex epgTimerLock_;
  uint64_t epgTimer_ = 0;
  Scheduler scheduler_;
  ChannelTransport* channelTransport_ = nullptr;
  std::unique_ptr<ChannelTransport> nativeChannelTransport_;

  // The tuner operations reach these (the full form points them at its own parts).
  ConnectionManager* connectionManager_ = nullptr;
  TunerSettingsClient* serviceProvider_ = nullptr;
  TunerTransportClient* transport_ = nullptr;
};

}  // namespace mirsk
